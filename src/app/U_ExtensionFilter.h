// The file extensions the program opens, grouped for the open dialogs and
// tagged with kinds (0 still picture, 1 video, 2 audio, 4 subtitle). The
// dialogs' filters are built from it, and every place that takes a file
// asks it whether the name has a supported extension of the wanted kind.
#pragma once

#include <QString>
#include <QStringList>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace kf {

using TFileKinds = std::bitset<256>;
TFileKinds FileKinds(std::initializer_list<int> kinds);

constexpr int FK_PICTURE = 0;
constexpr int FK_VIDEO = 1;
constexpr int FK_AUDIO = 2;
constexpr int FK_SUBTITLE = 4;

// Options of a filter.
constexpr int EFO_ALL_SUPPORTED = 1;  // first row: every mask of the request
constexpr int EFO_ANY_FILE = 2;       // last row: any file
constexpr int EFO_PER_GROUP = 4;      // one row per group, else one per extension
constexpr int EFO_SHOW_MASKS = 8;     // each row's masks after its name

// Sort modes: rows and masks, rows only, masks only; any other: as added.
constexpr int EFS_ALL = 1;
constexpr int EFS_ROWS = 2;
constexpr int EFS_MASKS = 3;

class TExtensiongroup {
public:
    QString name;
    uint32_t identifier = 0;  // 0: none
};

class TExtensionEntry {
public:
    QString extension;  // without the dot; may hold "*" and "?"
    QString description;
    TFileKinds kinds;
    TExtensiongroup* group = nullptr;  // of the same filter, or none
};

// One row of a dialog's file types: what it shows and its masks ("*.a; *.b").
struct TFileTypeItem {
    QString DisplayName;
    QString FileMask;
};
using TFileTypeItems = std::vector<TFileTypeItem>;

class TExtensionFilter {
public:
    TExtensionFilter();
    virtual ~TExtensionFilter();
    TExtensionFilter(const TExtensionFilter&) = delete;
    TExtensionFilter& operator=(const TExtensionFilter&) = delete;

    QString AllSupportedCaption = QStringLiteral("All supported files");
    QString AnyFileCaption = QStringLiteral("Any files");

    // Empties groups and entries; the captions stay.
    void Clear();
    // The group of that identifier (when not 0), else of that name, else a
    // new one; it takes the name and identifier given.
    TExtensiongroup* AddGroup(const QString& name, uint32_t identifier);
    // A known extension is kept (replace false) or overwritten; empty: nothing.
    void AddExtension(const QString& extension, const QString& description, bool replace,
                      TExtensiongroup* group, const TFileKinds& kinds);
    TExtensionEntry* FindEntry(const QString& extension) const;
    // Whether the name's extension (after the last dot of its file-name part)
    // matches an entry of the kinds, in the group when groupId is not 0.
    bool IsSupported(const QString& fileName, const TFileKinds& kinds, uint32_t groupId = 0) const;

    // "name|masks|name|masks", the closing bar removed. Kinds empty: {0,1,2,3}.
    void BuildFilterString(const TFileKinds& kinds, int sortMode, int options, uint32_t groupId,
                           QString& filter) const;
    // The same rows as (name, mask) pairs; items is cleared first.
    void FillFileTypes(const TFileKinds& kinds, int sortMode, int options, uint32_t groupId,
                       TFileTypeItems& items) const;

    // 0 when equal without regard to case (case folding).
    virtual int CompareNames(const QString& a, const QString& b) const;

    const std::vector<std::unique_ptr<TExtensiongroup>>& Groups() const { return m_groups; }
    const std::vector<std::unique_ptr<TExtensionEntry>>& Entries() const { return m_entries; }

private:
    TFileTypeItems BuildRows(const TFileKinds& kinds, int sortMode, int options,
                             uint32_t groupId) const;

    std::vector<std::unique_ptr<TExtensiongroup>> m_groups;
    std::vector<std::unique_ptr<TExtensionEntry>> m_entries;
};

// Qt's name filters of file-type rows: "name (patterns)", the patterns
// separated by blanks; a name that already ends in its masks gets them once.
QStringList QtNameFilters(const TFileTypeItems& items);

}  // namespace kf
