/*
 * Reads menu templates from INI files into a tree of pages, blocks, graphics and buttons, and
 * answers questions about it: lookup by slot, counts, play times. A list of templates can be
 * filled by hand or by a scan thread that reads names off the main thread and hands each result
 * over through the dispatcher. Listed templates from a scan hold names only; a full load brings
 * the pages, drops buttons off their page, bounds the durations and makes file names absolute.
 * Language choice comes afterwards and deletes the elements of other languages, so it belongs
 * after loading. Page render sizes only set the scale of the buttons.
 */
#include "model/menu_templates.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "foundation/U_UnicodeUtils.h"
#include "foundation/image_loaders.h"
#include "foundation/language_tables.h"
#include "model/disc_limits.h"
#include "platform/errors.h"
#include "platform/main_thread_dispatcher.h"
#include "platform/property_files.h"
#include "platform/property_table.h"

namespace kf {

namespace {

// Template files written on other systems may separate folders with '\'.
QString ExpandAgainst(const QString& folder, const QString& path)
{
    // An empty path means that nothing is set and has to stay empty; expanded, it would turn into
    // the folder itself.
    if (path.isEmpty())
        return path;
    QString p = path;
    p.replace(u'\\', PathDelim);
    QString absolute;
    WideExpandPath(folder, p, absolute);
    return absolute;
}

// GT_ALL is a wildcard on the wanted side only; an element whose own type is GT_ALL does not match
// a narrower request.
bool TypeMatches(EGraphicType wanted, EGraphicType actual)
{
    return wanted == GT_ALL || wanted == actual;
}

// Which of two elements of one slot stays: the one for lcid, else the one
// for every language, else the first.
template <class E>
bool KeepFirst(const E& a, const E& b, int32_t lcid)
{
    if (a.Locale() == lcid)
        return true;
    if (b.Locale() == lcid)
        return false;
    if (a.Locale() == 0)
        return true;
    if (b.Locale() == 0)
        return false;
    return true;
}

// Reduces every pair of one slot with different languages to one element.
template <class List, class Same>
void ReduceBySlot(List& list, int32_t lcid, Same same)
{
    // Each pass deletes at most one element and starts again, because a deletion shifts the
    // indices. With languages 0, 1031, 1033 in one slot and lcid 1033, the first pass keeps 0 over
    // 1031, the second drops 0 for 1033, and the third finds no pair and ends the loop.
    bool changed = true;
    while (changed) {
        changed = false;
        for (int i = 0; i < list.Count() && !changed; ++i) {
            for (int j = i + 1; j < list.Count(); ++j) {
                auto* a = list.GetItem(i);
                auto* b = list.GetItem(j);
                // Two elements of one slot with the same language are both kept; they are not
                // alternatives of each other.
                if (!same(*a, *b) || a->Locale() == b->Locale())
                    continue;
                // One of a and b is gone after this call, so neither pointer may be used again
                // before the next pass fetches them anew.
                list.Delete(KeepFirst(*a, *b, lcid) ? j : i);
                changed = true;
                break;
            }
        }
    }
}

}  // namespace

// With the default sort order, a Windows locale identifier has the same number as its language
// identifier, so the plain conversion is enough.
int32_t UserDefaultLCID()
{
    return int32_t(UserDefaultLangId());
}

// ---------------------------------------------------------------------------
// TMenu_Scene
// ---------------------------------------------------------------------------

TMenu_Scene::TMenu_Scene(TCollection* collection) : TCollectionItem(collection) {}

// The scale is worked out from Width as it is now, so a later change of Width needs another call.
// A page 720 wide rendered at 1920 gets a scale_h of about 2.67.
void TMenu_Scene::SetRenderWidth(int32_t w)
{
    m_render_width = w;
    buttons.render_width = w;
    // A page without a size (a broken template) keeps the unscaled boxes
    // instead of an infinite scale.
    buttons.scale_h = Width > 0 ? float(double(w) / Width) : 1.0f;
}

// Independent of the horizontal scale: 480 to 1080 gives 2.25 here, so boxes may be stretched
// differently in the two directions.
void TMenu_Scene::SetRenderHeight(int32_t h)
{
    m_render_height = h;
    buttons.render_height = h;
    buttons.scale_v = Height > 0 ? float(double(h) / Height) : 1.0f;
}

int64_t TMenu_Scene::GetTotalDuration() const
{
    return intro_duration + main_duration + outro_duration;
}

// Null when the page stands alone or sits in a collection of another class; the methods built on
// this pass the null on instead of failing.
TMenu_Scenes* TMenu_Scene::Scenes() const
{
    return dynamic_cast<TMenu_Scenes*>(Collection());
}

TMenu_Template* TMenu_Scene::Template() const
{
    TMenu_Scenes* list = Scenes();
    return list ? list->Template() : nullptr;
}

// Next is meant by number within the same style, not by position in the list. There is no wrap at
// the end, and a gap in the kind_index numbers also gives null.
TMenu_Scene* TMenu_Scene::GetNextPage() const
{
    TMenu_Scenes* list = Scenes();
    return list ? list->FindScene(style, kind_index + 1) : nullptr;
}

TMenu_Scene* TMenu_Scene::GetPrevPage() const
{
    TMenu_Scenes* list = Scenes();
    return list ? list->FindScene(style, kind_index - 1) : nullptr;
}

// One bit for each location that has a graphic on the page; buttons do not count. The number is
// taken modulo 64 to keep the shift valid, so locations 6 and 70 would share bit 6. Masks compared
// with this set must be built the same way, as LongestPlayAt does.
uint64_t TMenu_Scene::GetLocationSet() const
{
    uint64_t set = 0;
    for (int b = 0; b < blocks.Count(); ++b) {
        const TMenu_Graphics& gfx = blocks.GetItem(b)->Gfx;
        for (int g = 0; g < gfx.Count(); ++g)
            set |= uint64_t(1) << (gfx.GetItem(g)->Location() & 63);
    }
    return set;
}

// Appends to the list without clearing it, so that TMenu_Scenes can collect over several pages.
// The result is the number added here, not the size of the list.
int TMenu_Scene::ListGraphics(EMenuLocation location, EGraphicType type,
                              std::vector<TMenu_Graphic*>& list) const
{
    int added = 0;
    for (int b = 0; b < blocks.Count(); ++b) {
        const TMenu_Graphics& gfx = blocks.GetItem(b)->Gfx;
        for (int g = 0; g < gfx.Count(); ++g) {
            TMenu_Graphic* item = gfx.GetItem(g);
            if (item->Location() == location && TypeMatches(type, item->gfx_type()) &&
                item->customizable()) {
                list.push_back(item);
                ++added;
            }
        }
    }
    return added;
}

// Graphics compete only inside their own block, buttons across the whole page. The losers are
// deleted from this page, so switching to another language afterwards needs the page to be read or
// copied again.
void TMenu_Scene::SelectLocale(int32_t lcid)
{
    for (int b = 0; b < blocks.Count(); ++b)
        ReduceBySlot(blocks.GetItem(b)->Gfx, lcid,
                     [](const TMenu_Graphic& x, const TMenu_Graphic& y) { return x.IsSameSlot(y); });
    ReduceBySlot(buttons, lcid,
                 [](const TMenu_Button& x, const TMenu_Button& y) { return x.IsSameSlot(y); });
}

void TMenu_Scene::ExpandPaths(const QString& folder)
{
    thumb = ExpandAgainst(folder, thumb);
    for (int b = 0; b < blocks.Count(); ++b)
        blocks.GetItem(b)->ExpandPaths(folder);
    for (int i = 0; i < buttons.Count(); ++i)
        buttons.GetItem(i)->ExpandPath(folder);
    for (int i = 0; i < audios.Count(); ++i)
        audios.GetItem(i)->ExpandPath(folder);
}

// Compares blocks and audios by position, after the counts are known to be equal, so the index is
// valid on both sides. The render size, menu_type and pgcs do not take part.
bool TMenu_Scene::IsEqual(const TMenu_Scene& o) const
{
    if (Width != o.Width || main_duration != o.main_duration || Height != o.Height ||
        outro_duration != o.outro_duration || intro_duration != o.intro_duration ||
        name != o.name || style != o.style || kind_index != o.kind_index || thumb != o.thumb ||
        blocks.Count() != o.blocks.Count() || audios.Count() != o.audios.Count())
        return false;
    for (int i = 0; i < blocks.Count(); ++i)
        if (!blocks.GetItem(i)->IsEqual(*o.blocks.GetItem(i)))
            return false;
    for (int i = 0; i < audios.Count(); ++i)
        if (!audios.GetItem(i)->IsEqual(*o.audios.GetItem(i)))
            return false;
    return buttons.IsEqual(o.buttons);
}

QString TMenu_Scene::TemplateFolder() const
{
    TMenu_Template* t = Template();
    return t ? t->Folder() : QString();
}

TTypeSettingList* TMenu_Scene::TemplateTypeSettings() const
{
    TMenu_Template* t = Template();
    return t ? &t->TypeSettings : nullptr;
}

// A destination of another class is left to the base class. The page's own render width and height
// are not copied; menu_type and pgcs are, although Table does not list them.
void TMenu_Scene::AssignTo(TPersistent& dest) const
{
    auto* d = dynamic_cast<TMenu_Scene*>(&dest);
    if (!d) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    if (d == this)
        return;
    d->Width = Width;
    d->main_duration = main_duration;
    d->Height = Height;
    d->outro_duration = outro_duration;
    d->intro_duration = intro_duration;
    d->name = name;
    d->style = style;
    d->kind_index = kind_index;
    d->menu_type = menu_type;
    d->thumb = thumb;
    d->blocks.Assign(blocks);
    d->buttons.Assign(buttons);
    d->audios.Assign(audios);
    d->pgcs.Assign(pgcs);
}

// Built on the first call and then shared by the pages. The ranges and block and button limits
// here are the first barrier against bad files; LoadFromFile bounds the durations a second time,
// more specifically for a page part.
const PropertyTable& TMenu_Scene::Table()
{
    using T = TMenu_Scene;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            // A size no page can be drawn at is refused like any other
            // value out of range, and the standard size stays.
            .Value("Width", &T::Width, SetField(&T::Width))
            .Range(kMinPageSide, kMaxPageSide)
            .Value("main_duration", &T::main_duration, SetField(&T::main_duration))
            .Range(0, kMaxStoredTime)
            .Value("Height", &T::Height, SetField(&T::Height))
            .Range(kMinPageSide, kMaxPageSide)
            .Value("outro_duration", &T::outro_duration, SetField(&T::outro_duration))
            .Range(0, kMaxStoredTime)
            .Value("intro_duration", &T::intro_duration, SetField(&T::intro_duration))
            .Range(0, kMaxStoredTime)
            .Value("name", &T::name, SetField(&T::name))
            .Enum("style", &T::style, SetField(&T::style), EMenuStyleNames())
            .Value("kind_index", &T::kind_index, SetField(&T::kind_index))
            .Value("thumb", &T::thumb, SetField(&T::thumb))
            .Collection("blocks", [](T& o) { return &o.blocks; }, kMaxPageBlocks)
            .Collection("buttons", [](T& o) { return &o.buttons; }, kMaxPageButtons)
            .Collection("audios", [](T& o) { return &o.audios; })
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// TMenu_Scenes
// ---------------------------------------------------------------------------

TMenu_Scenes::TMenu_Scenes(TMenu_Template* owner) : TCollection(owner) {}

TMenu_Template* TMenu_Scenes::Template() const
{
    return dynamic_cast<TMenu_Template*>(Owner());
}

// The template chooses the page class through GetSceneClass. A list without a template, or a
// template that names no class, gets plain pages. The new page is constructed with this list as
// its collection.
TCollectionItem* TMenu_Scenes::CreateItem()
{
    if (TMenu_Template* t = Template())
        if (TSceneClass make = t->GetSceneClass())
            return make(this);
    return new TMenu_Scene(this);
}

// With duplicate numbers in one style the first page in list order wins.
TMenu_Scene* TMenu_Scenes::FindScene(EMenuStyle style, int32_t kindIndex) const
{
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->style == style && GetItem(i)->kind_index == kindIndex)
            return GetItem(i);
    return nullptr;
}

// n counts from 0 within the style, the result counts from 1 over the whole list, and 0 means not
// found. For pages A, B, B and style B with n = 1, the first B lowers n to 0 and the second
// returns 3. Pages of other styles leave n alone, since the style test comes first.
int TMenu_Scenes::GetSceneNumber(EMenuStyle style, int n) const
{
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->style == style && n-- == 0)
            return i + 1;
    return 0;
}

int TMenu_Scenes::CountScenesOfStyle(EMenuStyle style) const
{
    int count = 0;
    for (int i = 0; i < Count(); ++i)
        count += GetItem(i)->style == style ? 1 : 0;
    return count;
}

// A page counts only when it has every location in the mask, not just one of them. A mask of 0
// therefore counts each page.
int TMenu_Scenes::CountScenesWithLocations(uint64_t mask) const
{
    int count = 0;
    for (int i = 0; i < Count(); ++i)
        count += (GetItem(i)->GetLocationSet() & mask) == mask ? 1 : 0;
    return count;
}

int TMenu_Scenes::CountButtonsAt(EMenuLocation location) const
{
    int count = 0;
    for (int i = 0; i < Count(); ++i)
        count += GetItem(i)->buttons.CountButtonsAt(location);
    return count;
}

// Page may be null when the caller does not need it; otherwise it is set on both outcomes, to null
// when nothing matches. The button returned still belongs to its page.
TMenu_Button* TMenu_Scenes::FindButton(EMenuLocation location, int32_t param,
                                       TMenu_Scene** page) const
{
    for (int i = 0; i < Count(); ++i) {
        const TMenu_Buttons& list = GetItem(i)->buttons;
        for (int b = 0; b < list.Count(); ++b) {
            TMenu_Button* button = list.GetItem(b);
            if (button->location == location && button->param == param) {
                if (page)
                    *page = GetItem(i);
                return button;
            }
        }
    }
    if (page)
        *page = nullptr;
    return nullptr;
}

// Unlike ListGraphics this does not ask whether the graphic is customizable, so it also finds
// fixed elements.
TMenu_Graphic* TMenu_Scenes::FindGraphic(EMenuLocation location, int32_t param,
                                         EGraphicType type, TMenu_Scene** page) const
{
    for (int i = 0; i < Count(); ++i) {
        const TMenu_Blocks& blocks = GetItem(i)->blocks;
        for (int b = 0; b < blocks.Count(); ++b) {
            const TMenu_Graphics& gfx = blocks.GetItem(b)->Gfx;
            for (int g = 0; g < gfx.Count(); ++g) {
                TMenu_Graphic* item = gfx.GetItem(g);
                if (item->Location() == location && item->param() == param &&
                    TypeMatches(type, item->gfx_type())) {
                    if (page)
                        *page = GetItem(i);
                    return item;
                }
            }
        }
    }
    if (page)
        *page = nullptr;
    return nullptr;
}

// Clears the list first, then lets each page of the style append to it, so the order is page
// order.
void TMenu_Scenes::ListGraphics(EMenuStyle style, EMenuLocation location,
                                std::vector<TMenu_Graphic*>& list, EGraphicType type) const
{
    list.clear();
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->style == style)
            GetItem(i)->ListGraphics(location, type, list);
}

void TMenu_Scenes::ExpandPaths(const QString& folder)
{
    for (int i = 0; i < Count(); ++i)
        GetItem(i)->ExpandPaths(folder);
}

// The base class copies the pages; counters is not part of them and has to be carried over here. A
// source of another class leaves counters unchanged.
void TMenu_Scenes::Assign(const TPersistent& source)
{
    TCollection::Assign(source);
    if (const auto* s = dynamic_cast<const TMenu_Scenes*>(&source); s && s != this)
        counters = s->counters;
}

// ---------------------------------------------------------------------------
// TMenu_Template
// ---------------------------------------------------------------------------

TMenu_Template::TMenu_Template(TCollection* collection)
    : TCollectionItem(collection), m_locale(UserDefaultLCID())
{
}

TSceneClass TMenu_Template::GetSceneClass() const
{
    return [](TCollection* c) { return new TMenu_Scene(c); };
}

// Loading: an already fully loaded template is kept as it is. Otherwise the
// INI file is read from the root "KFT"; a names-only read leaves out the pages,
// a full read leaves out the styles when some are there already (the project's
// copy keeps its own). Success is at least one name (names only) or one page
// (full); then relative file names are resolved against the file's folder.
bool TMenu_Template::LoadFromFile(bool namesOnly)
{
    m_loadError.clear();
    // Only a full read takes this shortcut. A names-only read of a loaded template goes on,
    // replaces the names and leaves the pages in place.
    if (!namesOnly && IsLoaded())
        return true;
    const QString file = ResolveTemplateFile(m_file_name);
    if (file.isEmpty()) {
        m_loadError = QStringLiteral("Template file \"%1\" not found").arg(m_file_name);
        return false;
    }
    IniPropertyFile ini;
    try {
        if (!ini.LoadFromFile(file)) {
            m_loadError = QStringLiteral("Template file \"%1\" cannot be read").arg(file);
            return false;
        }
    } catch (const Error& e) {
        m_loadError = QStringLiteral("Template file \"%1\" refused: %2").arg(file, e.message());
        return false;
    }

    PropertyIOOptions options;
    m_ignoredValues.clear();
    int ignored = 0;
    // Counts every message but stores only the first kMaxIgnoredListed, so a badly damaged file
    // cannot grow the list without limit. The count past the limit becomes one closing line: five
    // too many give "5 more values ignored".
    const auto ignore = [this, &ignored](const QString& message) {
        if (++ignored <= kMaxIgnoredListed)
            m_ignoredValues << message;
    };
    options.OnLog = ignore;
    localized_names.Clear();
    if (namesOnly) {
        options.skip << QStringLiteral("pages");
    } else {
        pages.Clear();
    }
    if (!namesOnly && TypeSettings.Count() > 0)
        options.skip << QStringLiteral("TypeSettings");
    else
        TypeSettings.Clear();
    try {
        ReadStoredProperties(ini, QStringLiteral("KFT"), *this, options);
    } catch (const Error& e) {
        // The read may have stopped halfway, so names and pages are emptied. IsLoaded is then
        // false and a later full load does not take the half-read content for a finished one.
        m_loadError = QStringLiteral("Template file \"%1\" refused: %2").arg(file, e.message());
        localized_names.Clear();
        pages.Clear();
        return false;
    }

    // Has to run before the closing line is written, because the buttons it leaves out are counted
    // as ignored values too.
    if (!namesOnly)
        LeaveOutButtonsOffTheirPage(ignore);
    if (ignored > kMaxIgnoredListed)
        m_ignoredValues
            << QStringLiteral("%1 more values ignored").arg(ignored - kMaxIgnoredListed);
    const int count = namesOnly ? localized_names.Count() : pages.Count();
    if (count <= 0) {
        m_loadError = QStringLiteral("Template file \"%1\" holds no %2")
                          .arg(file, namesOnly ? QStringLiteral("name") : QStringLiteral("page"));
        return false;
    }
    if (!namesOnly) {
        // Counts pages, not parts: a page whose intro and main part are both shortened counts
        // once. A names-only read leaves the former count.
        m_cutPages = 0;
        for (int i = 0; i < pages.Count(); ++i) {
            TMenu_Scene* page = pages.GetItem(i);
            bool cut = false;
            for (int64_t* part : {&page->intro_duration, &page->main_duration,
                                  &page->outro_duration}) {
                const int64_t bounded = std::clamp<int64_t>(*part, 0, kMaxPagePart);
                cut |= bounded != *part;
                *part = bounded;
            }
            m_cutPages += cut ? 1 : 0;
        }
    }
    // Reached only after a successful read, so a failed one leaves the former folder. The folder
    // must be known before the three calls below, which resolve names against it.
    m_folder = WideIncludeTrailingPathDelimiter(QFileInfo(file).absolutePath());
    TypeSettings.ResolveFontFiles(m_folder);
    pages.ExpandPaths(m_folder);
    localized_names.ExpandPaths(m_folder);
    return true;
}

void TMenu_Template::LeaveOutButtonsOffTheirPage(const std::function<void(const QString&)>& note)
{
    // A box wholly outside its page has nothing on screen to select, and
    // clipped to the frame it has no size a player's highlight can take.
    // A box of no width or height is not placed on that side yet (it takes
    // its picture's size later).
    for (int p = 0; p < pages.Count(); ++p) {
        TMenu_Scene* page = pages.GetItem(p);
        // b: the button's place now, item: its place in the file.
        for (int b = 0, item = 0; b < page->buttons.Count(); ++item) {
            const TMenu_Button& button = *page->buttons.GetItem(b);
            // The right and bottom edges are added in 64 bits because Left plus Width can exceed
            // 32 bits. On a page 720 wide, Left 720 is outside; Left -100 with Width 100 ends at 0
            // and is outside too, while Width 101 still shows one column and stays.
            const bool outside = button.Left >= page->Width || button.Top >= page->Height ||
                                 (button.Width > 0 && int64_t(button.Left) + button.Width <= 0) ||
                                 (button.Height > 0 && int64_t(button.Top) + button.Height <= 0);
            if (!outside) {
                ++b;
                continue;
            }
            note(QStringLiteral("KFT\\pages\\Item%1\\buttons\\Item%2 (%3x%4 at %5,%6) lies outside "
                                "its %7x%8 page: the button is left out")
                     .arg(p)
                     .arg(item)
                     .arg(button.Width)
                     .arg(button.Height)
                     .arg(button.Left)
                     .arg(button.Top)
                     .arg(page->Width)
                     .arg(page->Height));
            // The next button moves into place b, so b is not advanced. The message above must be
            // complete by now, since button refers to the element being deleted.
            page->buttons.Delete(b);
        }
    }
}

// The language is kept, so the template can be given a new file name and loaded again for the same
// language.
void TMenu_Template::Clear()
{
    pages.Clear();
    localized_names.Clear();
    TypeSettings.Clear();
    m_folder.clear();
    m_file_name.clear();
    m_cutPages = 0;
    m_ignoredValues.clear();
}

// Exact opposite of IsLoaded: a template read for its names only still counts as empty, because it
// has no pages.
bool TMenu_Template::IsEmpty() const
{
    return localized_names.Count() == 0 || pages.Count() == 0;
}

bool TMenu_Template::IsLoaded() const
{
    return localized_names.Count() > 0 && pages.Count() > 0;
}

namespace {
// The entry for the language, else the first one in the file, so a template with some name always
// has one to show. Null only for an empty list; the entry stays owned by the list.
const TLocalized_name* NamesEntry(const Tlocalized_names& names, int32_t lcid)
{
    if (names.Count() == 0)
        return nullptr;
    for (int i = 0; i < names.Count(); ++i)
        if (names.GetItem(i)->locale == lcid)
            return names.GetItem(i);
    return names.GetItem(0);
}
}  // namespace

QString TMenu_Template::GetLocalizedName() const
{
    const TLocalized_name* n = NamesEntry(localized_names, m_locale);
    return n ? n->template_name : QString();
}

QString TMenu_Template::GetLocalizedThumbnail() const
{
    const TLocalized_name* n = NamesEntry(localized_names, m_locale);
    return n ? n->Thumbnail : QString();
}

void TMenu_Template::SelectLocale()
{
    for (int i = 0; i < pages.Count(); ++i)
        pages.GetItem(i)->SelectLocale(m_locale);
}

int TMenu_Template::CountButtonsAt(EMenuLocation location) const
{
    return pages.CountButtonsAt(location);
}

// Estimates play time by going round the pages until their buttons have covered c chapters, a
// audio and s subtitle choices. Ten chapters on a single page with six chapter buttons take two
// rounds (10, 4, -2), so that page's duration counts twice.
int64_t TMenu_Template::EstimateMenuDuration(int c, int a, int s) const
{
    const int n = pages.Count();
    if (n == 0)
        return 0;
    if (c <= 1)
        c = 0;
    // A single audio track is no choice and needs no page, unless subtitles bring up a selection
    // anyway; then it stays at 1.
    if (a <= 1 && s <= 0)
        a = 0;
    // A counter without a button anywhere would never fall, so these tests clear such counters
    // before the loop depends on them.
    if (CountButtonsAt(ML_PLAY_CHAPTER) == 0)
        c = 0;
    if (CountButtonsAt(ML_SET_AUD) == 0)
        a = 0;
    if (CountButtonsAt(ML_SET_STT) == 0)
        s = 0;

    int64_t total = 0;
    int index = 0;
    // Every counter still positive has a page with its buttons, so each round
    // of the pages lowers it; the guard only protects against arithmetic
    // surprises with huge counts.
    int64_t guard = (int64_t(std::max(c, 0)) + std::max(a, 0) + std::max(s, 0) + 1) * n * 2;
    while ((c > 0 || a > 0 || s > 0) && guard-- > 0) {
        const TMenu_Scene* page = pages.GetItem(index);
        int nc = page->buttons.CountButtonsAt(ML_PLAY_CHAPTER);
        int na = page->buttons.CountButtonsAt(ML_SET_AUD);
        int ns = page->buttons.CountButtonsAt(ML_SET_STT);
        // A page lowers the three counters together, since one page may carry several kinds of
        // buttons. The following page is then looked at in the same round, so a chapter page
        // directly followed by an audio or subtitle page adds both.
        if (c > 0 && nc > 0) {
            c -= nc;
            a -= na;
            s -= ns;
            total += page->GetTotalDuration();
            index = (index + 1) % n;
            page = pages.GetItem(index);
            nc = page->buttons.CountButtonsAt(ML_PLAY_CHAPTER);
            na = page->buttons.CountButtonsAt(ML_SET_AUD);
            ns = page->buttons.CountButtonsAt(ML_SET_STT);
        }
        if ((a > 0 || s > 0) && na + ns > 0) {
            a -= na;
            s -= ns;
            c -= nc;
            total += page->GetTotalDuration();
        }
        index = (index + 1) % n;
    }
    // Pages of these styles are added once each, whatever the counters were; with no chapters,
    // audio or subtitles to place, they are the whole result.
    for (int i = 0; i < n; ++i) {
        const TMenu_Scene* page = pages.GetItem(i);
        if (page->style == MNUS_ROOT || page->style == MNUS_TRANSITION ||
            page->style == MNUS_BONUS)
            total += page->GetTotalDuration();
    }
    return total;
}

// Looks at graphics through GetLocationSet, not at buttons. The result is 0 when no page has the
// location.
int64_t TMenu_Template::LongestPlayAt(EMenuLocation location) const
{
    int64_t longest = 0;
    for (int i = 0; i < pages.Count(); ++i) {
        const TMenu_Scene* page = pages.GetItem(i);
        if (page->GetLocationSet() & (uint64_t(1) << (location & 63)))
            longest = std::max(longest, page->GetTotalDuration());
    }
    return longest;
}

int64_t TMenu_Template::LongestPage() const
{
    int64_t longest = 0;
    for (int i = 0; i < pages.Count(); ++i)
        longest = std::max(longest, pages.GetItem(i)->GetTotalDuration());
    return longest;
}

// Title pages are repeated until their episode buttons cover t titles. Ten titles on one page with
// four buttons run 10, 6, 2, -2, so its duration counts three times.
int64_t TMenu_Template::EstimateTitleMenuDuration(int t) const
{
    const int n = pages.Count();
    if (n == 0 || t < 1 || CountButtonsAt(ML_PLAY_EPISODE) == 0)
        return 0;
    // The loop below ends only because some title page has episode buttons that lower t. Episode
    // buttons on pages of another style do not help, so the count over the whole template is not
    // enough.
    bool anyTitlePage = false;
    for (int i = 0; i < n; ++i) {
        const TMenu_Scene* page = pages.GetItem(i);
        anyTitlePage |=
            page->style == MNUS_TITLE && page->buttons.CountButtonsAt(ML_PLAY_EPISODE) > 0;
    }
    if (!anyTitlePage)
        return 0;
    int64_t total = 0;
    for (int index = 0; t > 0; index = (index + 1) % n) {
        const TMenu_Scene* page = pages.GetItem(index);
        if (page->style != MNUS_TITLE)
            continue;
        // A title page without episode buttons still adds its time on each round, though it does
        // not lower t.
        total += page->GetTotalDuration();
        t -= page->buttons.CountButtonsAt(ML_PLAY_EPISODE);
    }
    return total;
}

// The language and the load error are not copied; the destination keeps its own. The file name is
// copied, which lets the destination do a full load by itself.
void TMenu_Template::AssignTo(TPersistent& dest) const
{
    auto* d = dynamic_cast<TMenu_Template*>(&dest);
    if (!d) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    if (d == this)
        return;
    d->pages.Assign(pages);
    d->m_folder = m_folder;
    d->localized_names.Assign(localized_names);
    d->m_file_name = m_file_name;
    d->TypeSettings.Assign(TypeSettings);
    d->m_cutPages = m_cutPages;
    d->m_ignoredValues = m_ignoredValues;
}

// LoadFromFile skips "pages" and "TypeSettings" by the names given here, so they must be changed
// together, and they are also the names stored in the files.
const PropertyTable& TMenu_Template::Table()
{
    using T = TMenu_Template;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Collection("localized_names", [](T& o) { return &o.localized_names; })
            .Collection("TypeSettings", [](T& o) { return &o.TypeSettings; })
            .Collection("pages", [](T& o) { return &o.pages; }, kMaxTemplatePages)
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// TMenu_Templates and the browse thread
// ---------------------------------------------------------------------------

// Shared by the list and its scan thread. The thread's calls into the main
// thread are posted, and the thread waits for them or for the stop flag, so
// an owner that stops and joins the thread on the main thread never waits on
// work that only it could run. Posted work that runs after a stop does nothing.
struct TMenu_Templates::BrowseState {
    // Guards stop and the done flag of RunOnMain. Both are changed under it, so a waiting thread
    // cannot miss the change between its test and its sleep.
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    TMenu_Templates* owner = nullptr;  // touched only on the main thread while !stop
    // This and the next two fields are set before the thread starts and not changed afterwards, so
    // the thread reads them without the lock.
    QString folder;
    int depthLimit = 1;
    std::shared_ptr<MainThreadDispatcher> dispatcher;
    // The running thread holds a reference to the state that contains it. The owner must join
    // before dropping its own reference, because destroying a joinable std::thread ends the
    // program.
    std::thread thread;

    bool Stopping()
    {
        std::lock_guard lock(mutex);
        return stop;
    }

    void RequestStop()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        cv.notify_all();
    }

    // Runs fn on the main thread and waits for it; false when stopped first.
    static bool RunOnMain(const std::shared_ptr<BrowseState>& st, std::function<void()> fn)
    {
        // On the heap and shared, because after a stop this function returns while the posted work
        // may still be queued and will write to the flag later.
        auto done = std::make_shared<bool>(false);
        st->dispatcher->Post([st, done, fn = std::move(fn)] {
            // Sets the flag in a destructor so the waiting thread wakes on the early return and on
            // an exception from fn as well.
            struct Finish {
                BrowseState* s;
                bool* d;
                ~Finish()
                {
                    {
                        std::lock_guard lock(s->mutex);
                        *d = true;
                    }
                    s->cv.notify_all();
                }
            } finish{st.get(), done.get()};
            // The owner may be destroyed once stop is set. Stopping the list and running this work
            // both happen on the main thread, so the owner cannot vanish between this test and the
            // end of fn.
            if (st->Stopping())
                return;
            fn();
        });
        std::unique_lock lock(st->mutex);
        st->cv.wait(lock, [&] { return *done || st->stop; });
        return !st->stop;
    }

    static void Scan(const std::shared_ptr<BrowseState>& st, const QString& folder, int depth)
    {
        TWideFindData data;
        TWideFindHandle handle =
            WideFindFirst(WideIncludeTrailingPathDelimiter(folder) + QStringLiteral("*.*"), data);
        if (!handle)
            return;
        do {
            const QString& name = data.FileName;
            const QString path = WideIncludeTrailingPathDelimiter(folder) + name;
            if (data.Attributes & FILE_ATTRIBUTE_DIRECTORY) {
                // A dot as first or second character rules a folder out. This covers "." and "..",
                // which would otherwise send the scan round in circles or upwards, and also names
                // such as ".cache".
                const bool hidden =
                    (name.size() > 0 && name[0] == u'.') || (name.size() > 1 && name[1] == u'.');
                // The start folder has depth 0. A limit of 1 reads it and its direct subfolders,
                // since 0 < 1 holds and 1 < 1 does not; a limit of 0 reads the start folder alone.
                if (!hidden && depth < st->depthLimit) {
                    if (st->Stopping())
                        return;
                    Scan(st, path, depth + 1);
                    if (st->Stopping())
                        return;
                }
            } else if (name.toLower().contains(QStringLiteral(".ini"))) {
                // The test takes ".ini" anywhere in the name and in any case, so "a.INI" and
                // "a.ini.txt" both get here. A file that does not load as a template is simply not
                // listed.
                AddFromScan(st, path);
            }
            if (st->Stopping())
                return;
        } while (WideFindNext(handle, data));
    }

    // The template sits in a unique_ptr inside a shared_ptr because std::function needs a copyable
    // callable, while AddLoaded wants sole ownership.
    static void AddFromScan(const std::shared_ptr<BrowseState>& st, const QString& path)
    {
        // Read here, off the main thread; the list itself changes only on the
        // main thread.
        auto tpl = std::make_shared<std::unique_ptr<TMenu_Template>>(
            std::make_unique<TMenu_Template>());
        (*tpl)->SetFileName(path);
        if (!(*tpl)->LoadFromFile(true))
            return;
        // The language is asked for on the main thread, so a change during the scan reaches
        // templates added after it. If the scan was stopped, the template is freed with the last
        // copy of this work.
        RunOnMain(st, [st, tpl] {
            (*tpl)->SetLocale(st->owner->GetLocale());
            st->owner->AddLoaded(std::move(*tpl), true);
        });
    }

    static void Run(std::shared_ptr<BrowseState> st)
    {
        try {
            Scan(st, st->folder, 0);
        } catch (...) {
            // A broken file ends the scan early; what was read stays listed.
        }
        // Posted without waiting, unlike the additions: BrowseThreadTerminated joins this very
        // thread, and waiting for it here would block both sides.
        st->dispatcher->Post([st] {
            if (!st->Stopping())
                st->owner->BrowseThreadTerminated();
        });
    }
};

TMenu_Templates::TMenu_Templates(TPersistent* owner)
    : TOwnedCollection<TMenu_Template>(owner), m_locale(UserDefaultLCID())
{
}

TMenu_Templates::~TMenu_Templates()
{
    // Dropped first so that nothing is called back while the list is being taken down.
    OnBrowseDone = nullptr;
    OnTemplateAdded = nullptr;
    if (m_browse) {
        // The stop must come before the join. The thread may be waiting for work on the main
        // thread, which is busy here, and only the stop flag releases it.
        m_browse->RequestStop();
        if (m_browse->thread.joinable())
            m_browse->thread.join();
        m_browse.reset();
    }
}

// Does nothing while a scan is running. Folder and depth limit are copied into the state, so
// changing depth_limit later affects the next scan only.
void TMenu_Templates::StartBrowsing(const QString& folder)
{
    if (m_browse)
        return;
    auto st = std::make_shared<BrowseState>();
    st->owner = this;
    st->folder = folder;
    st->depthLimit = depth_limit;
    st->dispatcher = GetMainThreadDispatcher();
    m_browse = st;
    st->thread = std::thread(&BrowseState::Run, st);
}

// The thread has posted its last work by now, so the join is short. The state is released before
// the handler is called, which allows the handler to start another scan.
void TMenu_Templates::BrowseThreadTerminated()
{
    if (!m_browse)
        return;
    if (m_browse->thread.joinable())
        m_browse->thread.join();
    m_browse.reset();
    if (OnBrowseDone)
        OnBrowseDone();
}

// The collection takes over the template. The handler comes last, so it sees the template listed
// and, where asked for, with its thumbnail.
void TMenu_Templates::AddLoaded(std::unique_ptr<TMenu_Template> tpl, bool withThumbnail)
{
    TMenu_Template* t = tpl.release();
    t->SetCollection(this);
    if (withThumbnail)
        m_thumbnails.push_back(MakeThumbnail(*t));
    if (OnTemplateAdded)
        OnTemplateAdded(t);
}

// Null when the file cannot be loaded, and nothing is added then. Otherwise the pointer returned
// belongs to the list. File names are not compared, so adding a file twice gives two entries.
TMenu_Template* TMenu_Templates::AddTemplateFile(const QString& fileName, bool namesOnly)
{
    auto tpl = std::make_unique<TMenu_Template>();
    tpl->SetFileName(fileName);
    if (!tpl->LoadFromFile(namesOnly))
        return nullptr;
    tpl->SetLocale(GetLocale());
    // Taken before the move, which leaves tpl empty.
    TMenu_Template* t = tpl.get();
    AddLoaded(std::move(tpl), IsBrowsing());
    return t;
}

// Three outcomes: the picture stretched to thumbnail size, an empty bitmap when a picture file was
// found but could not be loaded, or a white box with text when no file was found.
Bitmap32 TMenu_Templates::MakeThumbnail(const TMenu_Template& tpl) const
{
    Bitmap32 bmp;
    const TLocalized_name* entry = NamesEntry(tpl.localized_names, GetLocale());
    const QString file = entry ? ResolveTemplateFile(entry->Thumbnail) : QString();
    if (!file.isEmpty()) {
        Bitmap32 picture;
        TQelGDIPLoader loader;
        uint8_t result = ilrFailed;
        try {
            result = loader.LoadImage(&picture, file, 0);
        } catch (...) {
            result = ilrFailed;
        }
        if (result == ilrDone && !picture.Empty())
            bmp = picture.Stretched(kThumbWidth, kThumbHeight);
        return bmp;
    }
    bmp.SetSize(kThumbWidth, kThumbHeight);
    bmp.Clear(0xFFFFFFFFu);
    QImage image = bmp.Image();
    // Declared after image and so destroyed before it; a QPainter must not outlive the image it
    // paints on.
    QPainter painter(&image);
    painter.setPen(Qt::black);
    const QRect box(0, 0, kThumbWidth, kThumbHeight);
    const QString text =
        painter.fontMetrics().elidedText(QStringLiteral("NO PREVIEW"), Qt::ElideMiddle, box.width());
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
    return bmp;
}

// Only the last part of each stored path is compared, without regard to case, so name must be a
// bare file name. Backslashes are converted first, or the last part would not be found on systems
// with another separator.
TMenu_Template* TMenu_Templates::FindByFileName(const QString& name) const
{
    for (int i = 0; i < Count(); ++i) {
        QString own = GetItem(i)->FileName();
        own.replace(u'\\', PathDelim);
        if (WideExtractFileName(own).compare(name, Qt::CaseInsensitive) == 0)
            return GetItem(i);
    }
    return nullptr;
}

// Matches exactly, in any language of a template, and the first hit wins. True says that the name
// is listed, not that a full load worked; target->IsLoaded() tells that. The copy comes before the
// load because it supplies the file name, and styles copied with it are kept by the load.
bool TMenu_Templates::FindByName(const QString& name, TMenu_Template* target, bool fullLoad) const
{
    for (int i = 0; i < Count(); ++i) {
        TMenu_Template* t = GetItem(i);
        for (int k = 0; k < t->localized_names.Count(); ++k) {
            if (t->localized_names.GetItem(k)->template_name != name)
                continue;
            if (target) {
                target->Assign(*t);
                if (fullLoad)
                    target->LoadFromFile(false);
            }
            return true;
        }
    }
    return false;
}

// One entry for each template in list order, with an empty string where a template has no name, so
// positions match the list. The pointers stay owned by the list.
int TMenu_Templates::GetNames(std::vector<std::pair<QString, TMenu_Template*>>& list) const
{
    list.clear();
    for (int i = 0; i < Count(); ++i) {
        TMenu_Template* t = GetItem(i);
        const TLocalized_name* n = NamesEntry(t->localized_names, GetLocale());
        list.emplace_back(n ? n->template_name : QString(), t);
    }
    return Count();
}

// Each template holds its own copy of the language, so it is passed on here; templates added later
// receive it when they are added.
void TMenu_Templates::SetLocale(int32_t lcid)
{
    m_locale = lcid;
    for (int i = 0; i < Count(); ++i)
        GetItem(i)->SetLocale(lcid);
}

}  // namespace kf
