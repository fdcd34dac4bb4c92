// The project: titlesets (one DVD title each) made of source files with their
// elementary streams, the DVD output streams, chapters, picture settings per
// segment and menu customizations, plus the project-wide settings and the
// project's own copy of the chosen menu template.
//
// Every part is created through a virtual class query (GetTitlesetClass,
// GetFileClass, GetOutputStreamClass, GetStreamClass), asked each time an item
// is made, so the input side substitutes its own subclasses while the user
// interface works with these bases.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/U_FileCluster.h"
#include "model/base_streams.h"
#include "model/chapters.h"
#include "model/disc_limits.h"
#include "model/image_processing.h"
#include "model/menu_customizers.h"
#include "platform/property_table.h"

namespace kf {

class Tinput_file;
class Tinput_files;
class Tinput_stream;
class Tinput_streams;
class Tinput_titleset;
class Tinput_titlesets;
class TMenu_Template;
class TTypeSettingList;

using TTitlesetClass = std::function<Tinput_titleset*(Tinput_titlesets*)>;
using TInputStreamClass = std::function<Tinput_stream*(Tinput_streams*)>;

template <class T>
TTitlesetClass TitlesetClassOf()
{
    return [](Tinput_titlesets* list) -> Tinput_titleset* { return new T(list); };
}
template <class T>
TInputStreamClass InputStreamClassOf()
{
    return [](Tinput_streams* list) -> Tinput_stream* { return new T(list); };
}

// How a stored picture is shown (its container's display matrix, to the
// nearest quarter turn): shown x = a*x + c*y and shown y = b*x + d*y, up to
// a shift, with a, b, c, d each -1, 0 or 1. Turned: the sides swap.
struct TPictureOrientation {
    int8_t a = 1, b = 0, c = 0, d = 1;

    bool Upright() const { return a == 1 && b == 0 && c == 0 && d == 1; }
    bool Turned() const { return a == 0; }
    bool operator==(const TPictureOrientation&) const = default;
};

class Tinput_stream : public TBase_stream {
public:
    explicit Tinput_stream(TCollection* collection = nullptr) : TBase_stream(collection) {}

    int64_t Dts_Offset = 0;
    int64_t Pts_Offset = 0;  // microseconds
    bool compress_audio = false;
    int32_t compress_audio_maxgain = 0;
    uint32_t samplerate = 0;
    double frame_rate = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int64_t Stream_Duration = 0;
    int32_t Aspect_width = 0;
    int32_t Aspect_height = 0;
    int32_t num_entries = 0;
    QString Style;
    bool Interlaced = false;
    // Read from the file each time it is opened (video only).
    TPictureOrientation orientation;
    // A video track of a few pictures (covers stored as a plain track)
    // beside one that plays; found by the analysis, never stored.
    bool cover_track = false;

    void IncEntries() { ++num_entries; }
    // Aspect_width / Aspect_height; 1 when either is 0.
    double GetSampleAspect() const;
    // Sample aspect times Width / Height, of the picture as shown (turned
    // by its orientation); 0 without a size.
    double GetDisplayAspect() const;
    // Microseconds per frame; 0 without a positive frame rate.
    int64_t GetFrameDuration() const;

    // Pictures that move over a single one, then the larger picture (never
    // MPEG-1 over a chosen stream); the richer sound.
    bool IsBetterThan(const TBase_stream* other) const override;

    void Assign(const TPersistent& source) override;
    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("Tinput_stream"); }
};

class Tinput_streams : public TCollection {
public:
    // Any owner; a Tinput_file owner gives its stream class to new items.
    explicit Tinput_streams(TPersistent* owner);

    QString title;

    Tinput_stream* GetItem(int index) const { return ItemAs<Tinput_stream>(index); }
    bool FindByStreamIndex(int32_t index, Tinput_stream*& stream) const;
    Tinput_stream* GetByStreamIndex(int32_t index) const;

    void Assign(const TPersistent& source) override;
    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("Tinput_streams"); }

protected:
    TCollectionItem* CreateItem() override;
};

class Tinput_file : public TBase_av_file {
public:
    explicit Tinput_file(TCollection* collection = nullptr);
    ~Tinput_file() override;

    double aspect_ratio = 0;
    double frame_rate = 0;
    int64_t start_Dts = 0;
    int64_t start_Pts = 0;
    bool Sync_Ok = false;
    int64_t start_time = 0;

    TFileCluster& File_Cluster() const { return *m_cluster; }
    // Assigns into the owned cluster.
    virtual void SetFile_Cluster(const TFileCluster& cluster);
    Tinput_streams& streams() const { return *m_streams; }
    // The item class of streams.
    virtual TInputStreamClass GetStreamClass() const;

    TBase_stream* GetStream(int index) const override;
    int GetStreamCount() const override;
    // 1 frame rate, 3 aspect with its fraction, 100 + n delay of stream n in ms.
    QString GetInfoText(int kind) const override;

    double GetDurationDays() const;
    bool HasInterlacedVideo() const;
    Tinput_titleset* GetTitleset() const;
    int GetNextLane() const;
    // The first member that is missing or changed size; null when all are fine.
    TFileAtom* FindInvalidAtom() const;

    void Assign(const TPersistent& source) override;
    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("Tinput_file"); }

private:
    std::unique_ptr<TFileCluster> m_cluster;
    std::unique_ptr<Tinput_streams> m_streams;
};

class Tinput_files : public TBase_av_files {
public:
    Tinput_files(Tinput_titleset* owner, TTitleset_output* output, TAvFileClass itemClass);

    Tinput_file* GetItem(int index) const { return ItemAs<Tinput_file>(index); }
    TImageProcessings* ImgProcessings() const { return m_imgProcessings; }
    // The titleset forgets its picture settings before freeing them.
    void SetImgProcessings(TImageProcessings* list) { m_imgProcessings = list; }
    TFileAtom* FindInvalidAtom() const;

    QString ClassName() const override { return QStringLiteral("Tinput_files"); }

protected:
    // A file leaving the last of its segment takes the segment's time out of
    // the chapters and its picture settings with it.
    void Notify(TCollectionItem* item, TCollectionNotification action) override;

private:
    TImageProcessings* m_imgProcessings = nullptr;
};

class Tinput_titleset : public TCollectionItem {
public:
    explicit Tinput_titleset(TCollection* collection = nullptr);
    ~Tinput_titleset() override;

    TChapter_collection& Chapters() const { return *m_chapters; }
    Tinput_files& FileSet() const { return *m_fileSet; }
    TImageProcessings& img_processings() const { return *m_imgProcessings; }
    TTitleset_output& output() const { return *m_output; }
    TMenu_Customizers& snaps() const { return *m_snaps; }
    TChapter_customizer& title_menu() const { return *m_titleMenu; }
    void SetChapters(const TChapter_collection& v) { m_chapters->Assign(v); }
    void SetFileSet(const Tinput_files& v) { m_fileSet->Assign(v); }
    void Setimg_processings(const TImageProcessings& v) { m_imgProcessings->Assign(v); }
    void Setoutput(const TTitleset_output& v) { m_output->Assign(v); }
    void Setsnaps(const TMenu_Customizers& v) { m_snaps->Assign(v); }
    void Settitle_menu(std::unique_ptr<TChapter_customizer> v);

    // Item classes of FileSet and of the three output lists.
    virtual TAvFileClass GetFileClass() const;
    virtual TOutputStreamClass GetOutputStreamClass() const;

    Tinput_titlesets* Project() const;

    // Turns a stream on or off over its lane and rebuilds the output
    // streams; false when it is unsupported or already so.
    bool SetStreamEnabled(TBase_stream* stream, bool on);
    // Turns off the first input found in the output stream's slots.
    bool DisableOutputStream(const Tbase_output_stream* stream);
    int GetStreamTotal() const;
    TBase_stream* GetStreamByGlobalIndex(int n) const;
    Tinput_stream* GetVideoStream(int n) const;

    bool IsPal() const;
    bool IsWide() const;
    EOutputResolutionMode GetOutputResolution() const;
    int GetFrameWidth() const { return 720; }
    int GetFrameHeight() const;
    int GetOutputWidth() const;
    int GetOutputHeight() const;
    QString GetTvStandardName() const;
    QString GetOutputResolutionName() const;
    QString GetOutputSummary() const;
    void SetPal(bool on);
    void SetWide(bool on);
    // ORM_AUTOMATIC is resolved from the first video stream that is on.
    void SetOutputResolution(EOutputResolutionMode mode);
    EOutputResolutionMode ResolveAutomaticResolution() const;

    void ApplyTemplateToTitleMenu(const TMenu_Template& menuTemplate);
    void CheckTextOverflow(TTypeSettingList& styles);

    // Copies the parts, then relinks the copied output streams to the copy's
    // own input streams.
    void Assign(const TPersistent& source) override;
    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("Tinput_titleset"); }

private:
    std::unique_ptr<TTitleset_output> m_output;
    std::unique_ptr<Tinput_files> m_fileSet;
    std::unique_ptr<TChapter_collection> m_chapters;
    std::unique_ptr<TImageProcessings> m_imgProcessings;
    std::unique_ptr<TMenu_Customizers> m_snaps;
    std::unique_ptr<TChapter_customizer> m_titleMenu;
};

class Tinput_titlesets : public TCollection {
public:
    Tinput_titlesets();
    ~Tinput_titlesets() override;

    QString Project_Name;
    bool sequential_play = false;
    QString GetProjectName() const { return Project_Name; }
    bool loop_playback = false;
    bool auto_play = false;
    QString menu_template_file;
    bool direct_tt_play = false;

    TMenu_Template& MenuTemplate() const { return *m_menuTemplate; }
    TMenu_Customizers& snaps() const { return *m_snaps; }

    // The item class of the project.
    virtual TTitlesetClass GetTitlesetClass() const;

    // Null outside the list.
    Tinput_titleset* GetTitleset(int i) const
    {
        return i >= 0 && i < Count() ? ItemAs<Tinput_titleset>(i) : nullptr;
    }
    Tinput_titleset* AddTitleset() { return static_cast<Tinput_titleset*>(Add()); }
    // Empties the template copy, the customizations, the name and the titlesets.
    void Clear() override;
    int64_t GetTotalDuration() const;
    void CheckTextOverflow();

    void Assign(const TPersistent& source) override;
    // Becomes what other holds and leaves it empty: its titlesets move over
    // as they are (a copy would not carry every field), its settings, template
    // copy and customizations are copied. This object keeps its address, so
    // whatever holds it (tree, preview, conversion run) stays valid.
    void TakeOver(Tinput_titlesets& other);
    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("Tinput_titlesets"); }

protected:
    TCollectionItem* CreateItem() override;
    // The project loses its name with its last titleset.
    void Notify(TCollectionItem* item, TCollectionNotification action) override;

private:
    std::unique_ptr<TMenu_Template> m_menuTemplate;
    std::unique_ptr<TMenu_Customizers> m_snaps;
};

// The project file's tree: the project under "segments", the style list of
// the template copy under "menu_typesettings".
void SaveProjectTree(PropertyStore& store, const Tinput_titlesets& project,
                     const PropertyIOOptions& options = {});
// Empties the project and reads the tree into it; the links between input
// and output streams are rebuilt. At most kMaxTitlesets titles are built;
// answers how many the tree holds (the caller reports a cut). Raises
// kf::Error when a title holds more chapters than a disc can. Otherwise
// nothing is checked: DropInvalidTitles and CheckTextOverflow follow, in the
// order the caller needs.
int LoadProjectTree(PropertyStore& store, Tinput_titlesets& project,
                    const PropertyIOOptions& options = {});

// A title dropped because one of its files is missing or changed.
struct TDroppedTitle {
    int number = 0;        // position from 1 in the list when it was dropped
    QString file;          // the first member file found missing or changed
    bool missing = false;  // or no regular file (a pipe, a device)
    int64_t expected_size = 0;
    int64_t actual_size = 0;
};
// Sorts each title's chapters and drops every title whose files are missing
// or changed, in order; a title that follows a dropped one moves up and is
// reported under the same number.
std::vector<TDroppedTitle> DropInvalidTitles(Tinput_titlesets& project);

}  // namespace kf
