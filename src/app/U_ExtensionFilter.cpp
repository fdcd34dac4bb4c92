/*
 * Keeps a table of file extensions with descriptions, kinds and optional groups, and turns it into
 * rows, filter strings and Qt name filters for file dialogs. AddGroup and AddExtension fill the
 * table; BuildRows selects, sorts and captions the rows, and BuildFilterString and FillFileTypes
 * pass its result on in their own form. IsSupported tests a file name against the same entries,
 * but more strictly: an entry without kinds matches nothing there, while Qualifies admits it to
 * every request. Entries point to groups without owning them, so both are cleared together.
 */
#include "app/U_ExtensionFilter.h"

#include <QCollator>
#include <QFileInfo>
#include <algorithm>

namespace kf {

namespace {

// Used by BuildRows when the caller names no kinds; an entry whose kinds all lie above 3 is then
// left out.
const TFileKinds kDefaultRequest = FileKinds({0, 1, 2, 3});
const QString kMaskPrefix = QStringLiteral("*.");
// MaskList joins with this text and QtNameFilters splits by it, so the two must agree.
const QString kMaskSeparator = QStringLiteral("; ");
const QString kAnyFileMask = QStringLiteral("*.*");

// "*" takes the rest of the text, "?" one character; others compare in upper case.
bool MatchPattern(const QString& text, const QString& pattern)
{
    const QString t = text.toUpper();
    const QString p = pattern.toUpper();
    qsizetype i = 0;
    for (qsizetype j = 0; j < p.size(); ++j, ++i) {
        // Tested before the end of the text, so "jp*" accepts "jp" as well as "jpeg". Whatever
        // follows the star in the pattern is not looked at.
        if (p[j] == QLatin1Char('*'))
            return true;
        if (i >= t.size())
            return false;
        if (p[j] != QLatin1Char('?') && p[j] != t[i])
            return false;
    }
    // Text left over is a mismatch: "htm" does not accept "html".
    return i == t.size();
}

bool Qualifies(const TExtensionEntry& e, const TFileKinds& request)
{
    return e.kinds.none() || (e.kinds & request).any();
}

// Order for display, used for rows and masks. Finding groups and entries goes through CompareNames
// instead.
QCollator NameOrder()
{
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
}

// A sorted list drops repeats without regard to case, whatever the filter's
// own comparison; an unsorted one keeps every extension.
class MaskList {
public:
    explicit MaskList(bool sorted) : m_sorted(sorted) {}
    void Add(const QString& ext)
    {
        if (m_sorted && m_items.contains(ext, Qt::CaseInsensitive))
            return;
        m_items << ext;
    }
    bool IsEmpty() const { return m_items.isEmpty(); }
    // With png, JPG and jpg added in turn, a sorted list gives "*.JPG; *.png" and an unsorted one
    // "*.png; *.JPG; *.jpg".
    QString Text() const
    {
        QStringList items = m_items;
        if (m_sorted) {
            const QCollator order = NameOrder();
            std::stable_sort(items.begin(), items.end(), [&](const QString& a, const QString& b) {
                return order.compare(a, b) < 0;
            });
        }
        QStringList masks;
        for (const QString& e : items)
            masks << kMaskPrefix + e;
        return masks.join(kMaskSeparator);
    }

private:
    bool m_sorted;
    QStringList m_items;
};

QString RowName(const QString& name, const QString& mask, int options)
{
    // QtNameFilters looks for exactly this suffix to take it off again, so the format must stay
    // the same in both places.
    return options & EFO_SHOW_MASKS ? name + QStringLiteral(" (") + mask + QLatin1Char(')') : name;
}

}  // namespace

TFileKinds FileKinds(std::initializer_list<int> kinds)
{
    TFileKinds set;
    // Numbers outside the set are skipped, so -1 has no effect.
    for (int k : kinds)
        if (k >= 0 && k < int(set.size()))
            set.set(size_t(k));
    return set;
}

TExtensionFilter::TExtensionFilter() = default;
TExtensionFilter::~TExtensionFilter() = default;

void TExtensionFilter::Clear()
{
    // Frees the entries and groups, so pointers obtained earlier from AddGroup or FindEntry must
    // not be used after this.
    m_entries.clear();
    m_groups.clear();
}

// Decides when two group names or two extensions count as the same; AddGroup and FindEntry rely on
// it.
int TExtensionFilter::CompareNames(const QString& a, const QString& b) const
{
    return a.compare(b, Qt::CaseInsensitive);
}

// Looks for the group by identifier, then by name, and creates one if both fail. The group found
// takes over both values: with "Video" as 1, adding "Movies" as 1 renames it, and adding "video"
// as 5 instead renumbers it.
TExtensiongroup* TExtensionFilter::AddGroup(const QString& name, uint32_t identifier)
{
    TExtensiongroup* found = nullptr;
    // Zero means no identifier; comparing it would merge unrelated groups that have none.
    if (identifier != 0)
        for (const auto& g : m_groups)
            if (g->identifier == identifier) {
                found = g.get();
                break;
            }
    if (!found)
        for (const auto& g : m_groups)
            if (CompareNames(g->name, name) == 0) {
                found = g.get();
                break;
            }
    // Each group is allocated on its own, so pointers handed out earlier survive growth of the
    // list.
    if (!found)
        found = m_groups.emplace_back(std::make_unique<TExtensiongroup>()).get();
    found->name = name;
    found->identifier = identifier;
    return found;
}

void TExtensionFilter::AddExtension(const QString& extension, const QString& description,
                                    bool replace, TExtensiongroup* group, const TFileKinds& kinds)
{
    if (extension.isEmpty())
        return;
    TExtensionEntry* e = FindEntry(extension);
    // Without replace the first registration wins, and none of its fields change.
    if (e && !replace)
        return;
    // A replaced entry keeps its object and its place, so the order of unsorted rows does not
    // change.
    if (!e)
        e = m_entries.emplace_back(std::make_unique<TExtensionEntry>()).get();
    e->extension = extension;
    e->description = description;
    e->kinds = kinds;
    // BuildRows compares this pointer with the filter's own groups, so it must come from AddGroup
    // of the same filter or be null.
    e->group = group;
}

TExtensionEntry* TExtensionFilter::FindEntry(const QString& extension) const
{
    // Compares the stored text literally, wildcards included: "jpg" does not find an entry "jp*".
    for (const auto& e : m_entries)
        if (CompareNames(e->extension, extension) == 0)
            return e.get();
    return nullptr;
}

bool TExtensionFilter::IsSupported(const QString& fileName, const TFileKinds& kinds,
                                   uint32_t groupId) const
{
    // No kinds means no match here, whereas BuildRows falls back to its default request.
    if (kinds.none())
        return false;
    // The folder part is removed first, so the dot in "/a.b/readme" is not taken for the start of
    // an extension.
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    // Only the part after the last dot counts: "x.tar.gz" is tested as "gz". A name ending in a
    // dot gives an empty extension, which the pattern "*" still accepts.
    const QString ext = name.mid(dot + 1);
    for (const auto& e : m_entries) {
        if ((e->kinds & kinds).none())
            continue;
        // Asking for a group rules out entries that have none.
        if (groupId != 0 && (!e->group || e->group->identifier != groupId))
            continue;
        if (MatchPattern(ext, e->extension))
            return true;
    }
    return false;
}

TFileTypeItems TExtensionFilter::BuildRows(const TFileKinds& kinds, int sortMode, int options,
                                           uint32_t groupId) const
{
    const TFileKinds request = kinds.none() ? kDefaultRequest : kinds;
    const bool sortRows = sortMode == EFS_ALL || sortMode == EFS_ROWS;
    const bool sortMasks = sortMode == EFS_ALL || sortMode == EFS_MASKS;
    const bool withAll = options & EFO_ALL_SUPPORTED;
    // Gathers the extensions of the rows as they are built, for the one row that covers them all.
    MaskList all(sortMasks);
    TFileTypeItems rows;

    auto addSingle = [&](const TExtensionEntry& e, const QString& name) {
        rows.push_back({name, kMaskPrefix + e.extension});
        if (withAll)
            all.Add(e.extension);
    };
    if (options & EFO_PER_GROUP) {
        for (const auto& g : m_groups) {
            if (groupId != 0 && g->identifier != groupId)
                continue;
            MaskList masks(sortMasks);
            for (const auto& e : m_entries)
                if (e->group == g.get() && Qualifies(*e, request)) {
                    masks.Add(e->extension);
                    if (withAll)
                        all.Add(e->extension);
                }
            // A group in which nothing qualifies gets no row.
            if (!masks.IsEmpty())
                rows.push_back({g->name, masks.Text()});
        }
        // Entries without a group follow as single rows, but not when one particular group was
        // asked for.
        if (groupId == 0)
            for (const auto& e : m_entries)
                if (!e->group && Qualifies(*e, request))
                    addSingle(*e, e->description);
    } else {
        for (const auto& e : m_entries) {
            if (!Qualifies(*e, request))
                continue;
            // The name falls back from the description to the group's name and then to the
            // extension itself, as in "psd files".
            QString name = e->description;
            if (name.isEmpty() && e->group)
                name = e->group->name;
            if (name.isEmpty())
                name = e->extension + QStringLiteral(" files");
            addSingle(*e, name);
        }
    }
    // Sorted by the bare names, before RowName appends the masks, so the masks have no influence
    // on the order.
    if (sortRows) {
        const QCollator order = NameOrder();
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const TFileTypeItem& a, const TFileTypeItem& b) {
                             return order.compare(a.DisplayName, b.DisplayName) < 0;
                         });
    }
    for (TFileTypeItem& r : rows)
        r.DisplayName = RowName(r.DisplayName, r.FileMask, options);

    // The row for all supported files is put first and the one for any file last, outside the
    // sorting. The first gets its caption without masks, whatever the options say.
    TFileTypeItems out;
    if (withAll && !all.IsEmpty())
        out.push_back({AllSupportedCaption, all.Text()});
    out.insert(out.end(), rows.begin(), rows.end());
    if (options & EFO_ANY_FILE)
        out.push_back({RowName(AnyFileCaption, kAnyFileMask, options), kAnyFileMask});
    return out;
}

void TExtensionFilter::BuildFilterString(const TFileKinds& kinds, int sortMode, int options,
                                         uint32_t groupId, QString& filter) const
{
    filter.clear();
    // Name and mask alternate, as in "Bitmap|*.bmp|PNG|*.png". The bar after the last mask is cut
    // off below; with no rows the string stays empty.
    for (const TFileTypeItem& r : BuildRows(kinds, sortMode, options, groupId))
        filter += r.DisplayName + QLatin1Char('|') + r.FileMask + QLatin1Char('|');
    filter.chop(1);
}

void TExtensionFilter::FillFileTypes(const TFileKinds& kinds, int sortMode, int options,
                                     uint32_t groupId, TFileTypeItems& items) const
{
    items = BuildRows(kinds, sortMode, options, groupId);
}

QStringList QtNameFilters(const TFileTypeItems& items)
{
    QStringList filters;
    for (const TFileTypeItem& item : items) {
        QString name = item.DisplayName;
        // Qt wants the patterns in brackets and separated by spaces. A mask already shown in the
        // caption is removed first so it does not appear twice: "Images (*.jpg; *.png)" becomes
        // "Images (*.jpg *.png)".
        const QString shown = QStringLiteral(" (") + item.FileMask + QLatin1Char(')');
        if (name.endsWith(shown))
            name.chop(shown.size());
        // "*.*" would hide the many Linux names without a dot.
        const QString patterns =
            item.FileMask == kAnyFileMask
                ? QStringLiteral("*")
                : item.FileMask.split(kMaskSeparator, Qt::SkipEmptyParts).join(QLatin1Char(' '));
        filters << name + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

}  // namespace kf
