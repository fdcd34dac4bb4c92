/*
 * Implements the stored elements of a disc menu page: graphics, animated blocks, buttons with
 * their colour schemes, audio sources and localized names. The types share one pattern: IsEqual
 * compares, AssignTo copies into a destination of the same kind, and a static Table names the
 * stored properties, with derived elements building on the TLoadable_element versions. An element
 * reaches its page by climbing from its collection to the owner, and the page supplies the
 * template folder and type settings. File names pass through LocalizePath and ResolveTemplateFile,
 * which turn a loosely written template path into an existing file. Buttons read scale, frame size
 * and neighbours from the TMenu_Buttons list that holds them, so those answers depend on
 * membership in a list.
 */
#include "model/menu_elements.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/U_UnicodeUtils.h"
#include "foundation/image_loaders.h"
#include "model/disc_limits.h"
#include "platform/property_table.h"
#include "text/sub_palette.h"

namespace kf {

namespace {

// A piece in the middle of a path is a folder and the last one is usually a file, so the walk in
// ResolveTemplateFile accepts either.
bool PathExists(const QString& p)
{
    return WideFileExists(p) || WideDirectoryExists(p);
}

// An empty folder leaves the piece as it is, so a relative path stays relative. A folder that
// already ends in the delimiter gets no second one: with a slash as delimiter, "/" and "a" give
// "/a", and "x" and "a" give "x/a".
QString JoinPiece(const QString& folder, const QString& piece)
{
    if (folder.isEmpty())
        return piece;
    if (folder.endsWith(PathDelim))
        return folder + piece;
    return folder + PathDelim + piece;
}

// Works on its own copy of the path. Code after this call has to look for one delimiter only,
// which the split and startsWith tests below rely on.
QString ToHostSeparators(QString path)
{
    path.replace(u'\\', PathDelim);
    return path;
}

// Round to nearest, ties to even, saturated to the 32-bit range (sizes come
// from template files).
int32_t RoundEven(double v)
{
    // Only NaN differs from itself. The clamp below would let it through, and converting it to an
    // integer is undefined, so it becomes 0.
    if (!(v == v))
        return 0;
    // Ties go to even under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
    v = std::nearbyint(v);
    // The clamp has to come before the cast, because converting a double outside the int32_t range
    // is undefined. Both limits are exact as doubles.
    v = std::clamp(v, double(std::numeric_limits<int32_t>::min()),
                   double(std::numeric_limits<int32_t>::max()));
    return int32_t(v);
}

// Saturates a sum formed in 64 bits; a plain cast would wrap a large coordinate round to the other
// sign.
int32_t ClampToInt32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

// Compares position by position, so the same items in another order are not equal. Item names the
// parameter type that IsEqual expects: for elements this is the base TLoadable_element, and the
// virtual override then checks the real type itself.
template <class List, class Item>
bool ItemsEqual(const List& a, const List& b)
{
    if (a.Count() != b.Count())
        return false;
    for (int i = 0; i < a.Count(); ++i)
        if (!a.GetItem(i)->IsEqual(*static_cast<const Item*>(b.GetItem(i))))
            return false;
    return true;
}

}  // namespace

// The list is a function-local static, built on the first call. A property table can therefore ask
// for it at any moment without depending on the order in which globals of different source files
// are initialised. The other name lists here work the same way.
const QStringList& EMenuLocationNames()
{
    static const QStringList names = {
        "ML_UNSPECIFIED",   "ML_PAGE_TITLE",   "ML_PAGE_BACKGROUND", "ML_PAGE_INDEX",
        "ML_PLAY_EPISODE",  "ML_PLAY_CHAPTER", "ML_SET_AUD",         "ML_SET_STT",
        "ML_RESET_STT",     "ML_PLAY",         "ML_RESUME",          "ML_BACK",
        "ML_NEXT",          "ML_PREV",         "ML_GO_CHAPTER_MENU", "ML_GO_SETTINGS_MENU",
        "ML_GO_BONUS_MENU", "ML_PLAY_ALL",     "ML_LOOP_PLAY_ALL",   "ML_AUDIO_BULLET"};
    return names;
}

const QStringList& EGraphicTypeNames()
{
    static const QStringList names = {"GT_TEXT", "GT_BITMAP", "GT_VIDEO", "GT_AUDIO", "GT_ALL"};
    return names;
}

const QStringList& EMenuStyleNames()
{
    static const QStringList names = {"MNUS_UNSPECIFIED", "MNUS_LANGUAGE",   "MNUS_TITLE",
                                      "MNUS_ROOT",        "MNUS_SETTINGS",   "MNUS_CHAPTER",
                                      "MNUS_INTRO",       "MNUS_TRANSITION", "MNUS_BONUS"};
    return names;
}

const QStringList& EMenuTransitionNames()
{
    static const QStringList names = {"TX_NONE", "TX_SCENE_OUTRO", "TX_CUSTOM"};
    return names;
}

const QStringList& EMenuPartNames()
{
    static const QStringList names = {"MNUP_NONE", "MNUP_INTRO", "MNUP_MAIN", "MNUP_OUTRO"};
    return names;
}

const QStringList& EPGCActionNames()
{
    static const QStringList names = {"PGCA_JUMPTOROOT", "PGCA_JUMPTOTITLE", "PGCA_LINKPGC",
                                      "PGCA_LINKTITLE", "PGCA_LINKCHAPTER"};
    return names;
}

const QStringList& Esnap_actionNames()
{
    static const QStringList names = {"SNAPACTION_NOCHANGES", "SNAPACTION_DELETE",
                                      "SNAPACTION_REPLACE"};
    return names;
}

// Answers an existing file or an empty string. The spelling given is tried first, so a correct
// path needs no folder listing and wins over a variant that differs only in case. Otherwise
// "Menu/BACK.png" can find "menu/back.PNG", one piece at a time.
QString ResolveTemplateFile(const QString& path)
{
    const QString p = ToHostSeparators(path);
    if (p.isEmpty())
        return {};
    if (WideFileExists(p))
        return p;
    // Templates made on systems that ignore case name files loosely: walk the
    // path piece by piece and take the first entry that matches ignoring case.
    const QStringList pieces = p.split(PathDelim);
    // Splitting an absolute path yields an empty first piece, which the loop skips, so the root
    // has to be put in place here. A relative path starts from nothing.
    QString current = p.startsWith(PathDelim) ? QString(PathDelim) : QString();
    for (const QString& piece : pieces) {
        // Empty pieces come from leading or doubled delimiters, and a single dot stays in the same
        // folder, so neither moves the walk on.
        if (piece.isEmpty() || piece == u".")
            continue;
        const QString exact = JoinPiece(current, piece);
        // The parent step is taken as written instead of being searched for among the folder's
        // entries. For other pieces an exact hit avoids the listing and keeps a looser match from
        // being picked in its place.
        if (piece == u".." || PathExists(exact)) {
            current = exact;
            continue;
        }
        TWideStringList entries;
        // While nothing has been joined yet the path is relative, so the working folder is listed.
        // A folder that can't be listed ends the search with an empty answer.
        if (!WideListFolder(current.isEmpty() ? QStringLiteral(".") : current, &entries))
            return {};
        auto it = std::find_if(entries.begin(), entries.end(), [&](const TWideStringItem& e) {
            return e.Text.compare(piece, Qt::CaseInsensitive) == 0;
        });
        if (it == entries.end())
            return {};
        // Continues with the spelling found on disk, not the one asked for; otherwise the next
        // lookup would fail on a file system that respects case.
        current = JoinPiece(current, it->Text);
    }
    // The walk accepts folders as well as files, so a path whose last piece is a folder has to be
    // turned down here.
    return WideFileExists(current) ? current : QString();
}

// ---------------------------------------------------------------------------
// TLoadable_element
// ---------------------------------------------------------------------------

TLoadable_element::TLoadable_element(TCollection* collection) : TCollectionItem(collection) {}

// First link of the comparison chain: derived elements call this and then add their own fields. It
// doesn't check the type of the other element; the overrides do that with a dynamic_cast.
bool TLoadable_element::IsEqual(const TLoadable_element& other) const
{
    // The flag as read: a copy takes it so, and must compare equal to its source.
    return m_value == other.m_value && m_name == other.m_name && work == other.work &&
           customizable() == other.customizable() && m_Locale == other.m_Locale &&
           m_constant == other.m_constant;
}

// Derived elements call this first and then cast the destination to their own type. Copying
// between different kinds therefore carries over the shared fields only: a graphic assigned to a
// button passes on its value, name, locale and flags, and leaves the button's box alone.
void TLoadable_element::AssignTo(TPersistent& dest) const
{
    auto* d = dynamic_cast<TLoadable_element*>(&dest);
    if (!d) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    // Uses the virtual setter, so a destination that overrides SetValue, as TMenu_customizer does,
    // reacts to the new value. The remaining fields are written directly.
    d->SetValue(m_value);
    d->work = work;
    d->m_name = m_name;
    // Reads the getter instead of m_customizable, so the copy stores the answer the source gives.
    // IsEqual compares the same getter.
    d->m_customizable = customizable();
    d->m_constant = m_constant;
    d->m_Locale = m_Locale;
}

// Climbs from the item to its collection and on to that collection's owner. When the owner is a
// TMenu_Block, the page is one step further up, at the owner of the block's own collection. The
// result is null for an element in no list, and for one in a block that is itself in no list.
TPersistent* TLoadable_element::GetScene() const
{
    TCollection* list = Collection();
    if (!list)
        return nullptr;
    TPersistent* owner = list->Owner();
    if (auto* block = dynamic_cast<TMenu_Block*>(owner))
        return block->Collection() ? block->Collection()->Owner() : nullptr;
    return owner;
}

// Null when there is no owner, or when the owner doesn't act as a page, so callers have to test
// the result before they use it.
IMenuPageContext* TLoadable_element::GetPageContext() const
{
    return dynamic_cast<IMenuPageContext*>(GetScene());
}

// Looks for a file in three steps: the variant for the element's locale, the plain path, and last
// the bare file name in the template folder. The first existing file wins, and an empty string
// means none was found. The disk is searched anew on each call, so a changed value or locale takes
// effect at once.
QString TLoadable_element::LocalizePath(const QString& raw) const
{
    QString path = ToHostSeparators(raw);
    if (path.isEmpty())
        return {};
    const IMenuPageContext* page = GetPageContext();
    const QString templateFolder = page ? page->TemplateFolder() : QString();
    // Relative names count from the template's folder. Without a page or a template folder the
    // path stays relative, and the lookup then starts in the working folder.
    if (!templateFolder.isEmpty() && !path.startsWith(PathDelim)) {
        QString absolute;
        WideExpandPath(templateFolder, path, absolute);
        path = absolute;
    }

    QString chosen;
    if (m_Locale != 0) {
        // Builds at least four uppercase hex digits: locale 1033 becomes 0409, so bg.png is first
        // looked up as bg_0409.png. The cast to unsigned keeps a minus sign out of the name.
        const QString code =
            QString::number(uint32_t(m_Locale), 16).toUpper().rightJustified(4, u'0');
        const QString localized = WideExtractFilePath(path, true) + WideExtractFileBaseName(path) +
                                  u'_' + code + WideExtractFileExt(path, false);
        chosen = ResolveTemplateFile(localized);
    }
    // Reached with locale 0, and also when no file exists for the locale, so a template needs
    // variants only for the pictures that differ.
    if (chosen.isEmpty())
        chosen = ResolveTemplateFile(path);
    if (!chosen.isEmpty())
        return chosen;
    // A template moved together with its files but holding stale folders:
    // look for the bare name beside the template, never in the working folder.
    if (templateFolder.isEmpty())
        return {};
    // Searches with the plain name, without the locale suffix. A stored path old/place/bg.png is
    // looked up as bg.png in the template folder.
    return ResolveTemplateFile(JoinPiece(templateFolder, WideExtractFileName(path)));
}

QString TLoadable_element::GetLocalizedValue() const
{
    return LocalizePath(m_value);
}

// An empty value means that no file is named and has to stay empty. A folder path put in its place
// would make TMenu_Graphic::HasContent report content.
void TLoadable_element::ExpandPath(const QString& folder)
{
    if (m_value.isEmpty())
        return;
    QString absolute;
    WideExpandPath(folder, ToHostSeparators(m_value), absolute);
    SetValue(absolute);
}

// Graphics, buttons and audio sources hand this table to their own builder, so a property added
// here appears in all three. The work field is copied and compared but isn't listed, so it isn't
// stored.
const PropertyTable& TLoadable_element::Table()
{
    using T = TLoadable_element;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("value", &T::value, [](T& o, const QString& v) { o.SetValue(v); })
            .Value("name", &T::name, &T::Setname)
            .Value("customizable", &T::customizable, &T::Setcustomizable)
            .Value("Locale", &T::Locale, &T::SetLocale)
            .Value("constant", &T::constant, &T::Setconstant)
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// TMenu_Graphic
// ---------------------------------------------------------------------------

TMenu_Graphic::TMenu_Graphic(TCollection* collection) : TLoadable_element(collection) {}

// Null without a page or without type settings. Otherwise the pointer refers to an entry handed
// out by the page's list, so the caller must not delete it. Style is taken here as the name of a
// type setting, not as a path.
TTypeSettingEntry* TMenu_Graphic::GetTypeSetting() const
{
    IMenuPageContext* page = GetPageContext();
    TTypeSettingList* styles = page ? page->TemplateTypeSettings() : nullptr;
    return styles ? &styles->FindStyle(m_Style) : nullptr;
}

// An audio entry answers false whatever its value, since it has nothing to draw.
bool TMenu_Graphic::HasContent() const
{
    return m_gfx_type != GT_AUDIO && !value().isEmpty();
}

// Another kind of element fails the cast and is unequal. The drawing modes, such as fit_mode and
// wrap_mode, take no part here and aren't listed in Table either; AssignTo carries them between
// objects in memory.
bool TMenu_Graphic::IsEqual(const TLoadable_element& other) const
{
    const auto* o = dynamic_cast<const TMenu_Graphic*>(&other);
    // The box is compared too: a moved or resized graphic is a change.
    return o && TLoadable_element::IsEqual(other) && m_gfx_type == o->m_gfx_type &&
           m_Location == o->m_Location && m_param == o->m_param && m_Style == o->m_Style &&
           m_Alpha == o->m_Alpha && m_src_stream_index == o->m_src_stream_index &&
           m_src_start_pts == o->m_src_start_pts && m_src_loop == o->m_src_loop &&
           m_Width == o->m_Width && m_Top == o->m_Top && m_Height == o->m_Height &&
           m_Left == o->m_Left;
}

void TMenu_Graphic::AssignTo(TPersistent& dest) const
{
    TLoadable_element::AssignTo(dest);
    auto* d = dynamic_cast<TMenu_Graphic*>(&dest);
    // The shared fields have been copied by now; a destination that isn't a graphic keeps just
    // those.
    if (!d)
        return;
    d->fit_mode = fit_mode;
    d->placement = placement;
    d->draw_mode = draw_mode;
    d->resampler_kernel = resampler_kernel;
    d->background_color = background_color;
    d->combine_mode = combine_mode;
    d->wrap_mode = wrap_mode;
    d->m_Alpha = m_Alpha;
    d->m_Width = m_Width;
    d->m_Top = m_Top;
    d->m_Height = m_Height;
    d->m_Left = m_Left;
    d->m_Location = m_Location;
    d->m_src_stream_index = m_src_stream_index;
    d->m_param = m_param;
    d->m_gfx_type = m_gfx_type;
    d->m_Style = m_Style;
    // Called through the virtual setter because a TMenu_customizer moves its time slices to the
    // new start. A direct write to the field would leave the slices at the old position.
    d->SetSrc_start_pts(m_src_start_pts);
    // The box was written straight to the fields above, so the flag is taken over from the source
    // as well and both objects agree on whether their geometry counts as set.
    d->m_geometry_set = m_geometry_set;
    d->m_src_loop = m_src_loop;
}

// Lets the file decide between picture and video: a GT_BITMAP whose file can't be loaded as an
// image answers GT_VIDEO, and a GT_VIDEO whose file can answers GT_BITMAP. Other types come back
// unchanged, and so does the declared type when the file isn't found. The stored gfx_type isn't
// altered, and each call for those two types goes to the disk.
EGraphicType TMenu_Graphic::GetResolvedType() const
{
    if (m_gfx_type != GT_BITMAP && m_gfx_type != GT_VIDEO)
        return m_gfx_type;
    const QString file = GetLocalizedValue();
    if (file.isEmpty())
        return m_gfx_type;
    const bool picture = CanLoadImage(file);
    if (m_gfx_type == GT_BITMAP && !picture)
        return GT_VIDEO;
    if (m_gfx_type == GT_VIDEO && picture)
        return GT_BITMAP;
    return m_gfx_type;
}

// Meant for a Style that holds a path, as TMenu_Block::ExpandPaths treats it for videos. It gets
// the same locale and fallback search as the value.
QString TMenu_Graphic::GetLocalizedStyle() const
{
    return LocalizePath(m_Style);
}

// Takes over the look and the box of another graphic while this one stays in its own slot:
// Location, param and src_start_pts are left as they are. The source is taken only on request and
// only when this graphic has none, so a picture already chosen is kept.
void TMenu_Graphic::TakeEntryPicture(const TMenu_Graphic& g, bool takeSource)
{
    if (takeSource && value().isEmpty()) {
        SetValue(g.value());
        // Alpha and the stream index belong to the source, so they change together with the value.
        // A graphic that keeps its own picture keeps these two as well.
        SetAlpha(g.Alpha());
        Setsrc_stream_index(g.src_stream_index());
    }
    SetStyle(g.Style());
    Setgfx_type(g.gfx_type());
    fit_mode = g.fit_mode;
    placement = g.placement;
    draw_mode = g.draw_mode;
    resampler_kernel = g.resampler_kernel;
    background_color = g.background_color;
    combine_mode = g.combine_mode;
    wrap_mode = g.wrap_mode;
    SetLeft(g.Left());
    SetTop(g.Top());
    SetWidth(g.Width());
    SetHeight(g.Height());
    Setsrc_loop(g.src_loop());
    Setname(g.name());
    // Passes on the flag as stored, whereas AssignTo copies what customizable() answers.
    Setcustomizable(g.stored_customizable());
    Setconstant(g.constant());
    SetLocale(g.Locale());
    work = g.work;
}

// Value, style and box are left out on purpose of matching: a graphic that was replaced, moved or
// resized still fills the same slot.
bool TMenu_Graphic::IsSameSlot(const TMenu_Graphic& other) const
{
    return m_Location == other.m_Location && m_param == other.m_param &&
           m_gfx_type == other.m_gfx_type;
}

// A Range call applies to the property just before it, so the two have to stay together when
// entries are moved. Sizes start at 0, while Left and Top may be negative, which lets a graphic
// begin outside the page's upper left corner.
const PropertyTable& TMenu_Graphic::Table()
{
    using T = TMenu_Graphic;
    static const PropertyTable table =
        PropertyTableBuilder<T>(TLoadable_element::Table())
            .Value("Alpha", &T::Alpha, &T::SetAlpha)
            .Value("Width", &T::Width, &T::SetWidth)
            .Range(0, kMaxPictureExtent)
            .Value("Top", &T::Top, &T::SetTop)
            .Range(-kMaxPictureExtent, kMaxPictureExtent)
            .Value("Height", &T::Height, &T::SetHeight)
            .Range(0, kMaxPictureExtent)
            .Value("Left", &T::Left, &T::SetLeft)
            .Range(-kMaxPictureExtent, kMaxPictureExtent)
            .Enum("Location", &T::Location, &T::SetLocation, EMenuLocationNames())
            .Value("src_stream_index", &T::src_stream_index, &T::Setsrc_stream_index)
            .Value("param", &T::param, &T::Setparam)
            .Enum("gfx_type", &T::gfx_type, &T::Setgfx_type, EGraphicTypeNames())
            .Value("Style", &T::Style, &T::SetStyle)
            .Value("src_start_pts", &T::src_start_pts,
                   [](T& o, int64_t v) { o.SetSrc_start_pts(v); })
            .Value("src_loop", &T::src_loop, &T::Setsrc_loop)
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// TScene_Item_Animation and TMenu_Block
// ---------------------------------------------------------------------------

TScene_Item_Animation::TScene_Item_Animation(TCollection* collection) : TCollectionItem(collection)
{
}

// The box counts in full, and so do the work field and PTS_Reset, so two keys at the same time
// with a different reset are not equal.
bool TScene_Item_Animation::IsEqual(const TScene_Item_Animation& o) const
{
    return timestamp == o.timestamp && width == o.width && alpha == o.alpha && top == o.top &&
           height == o.height && left == o.left && work == o.work && PTS_Reset == o.PTS_Reset;
}

// A destination of another type is passed to the base class before anything is written, so it
// can't end up half filled. The other plain collection items below do the same.
void TScene_Item_Animation::AssignTo(TPersistent& dest) const
{
    auto* d = dynamic_cast<TScene_Item_Animation*>(&dest);
    if (!d) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    d->timestamp = timestamp;
    d->width = width;
    d->alpha = alpha;
    d->top = top;
    d->height = height;
    d->left = left;
    d->work = work;
    d->PTS_Reset = PTS_Reset;
}

// Lists the same fields that AssignTo copies, except work, which exists in memory only.
const PropertyTable& TScene_Item_Animation::Table()
{
    using T = TScene_Item_Animation;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("timestamp", &T::timestamp, SetField(&T::timestamp))
            .Range(0, kMaxStoredTime)
            // The geometry keeps the full range: its largest value means unset.
            .Value("width", &T::width, SetField(&T::width))
            .Value("alpha", &T::alpha, SetField(&T::alpha))
            .Value("top", &T::top, SetField(&T::top))
            .Value("height", &T::height, SetField(&T::height))
            .Value("left", &T::left, SetField(&T::left))
            .Value("PTS_Reset", &T::PTS_Reset, SetField(&T::PTS_Reset))
            .Build();
    return table;
}

// Supplies the ordinary animation list. A derived block can pass its own factory to the other
// constructor and so use a different list class.
TMenu_Block::TMenu_Block(TCollection* collection)
    : TMenu_Block(collection, [](TPersistent* owner) {
          return std::make_unique<TScene_Item_Animations>(owner);
      })
{
}

// Anim is a reference to the object that m_anim owns, so m_anim has to be declared before Anim in
// the class, as members are initialised in that order. The factory receives this while the block
// is still being built: it may keep the pointer as owner but must not use the block through it.
TMenu_Block::TMenu_Block(TCollection* collection, AnimClass makeAnim)
    : TCollectionItem(collection), m_anim(makeAnim(this)), Anim(*m_anim)
{
}

// Makes the file names in a block absolute. Only bitmaps and videos are touched, because the value
// of a text graphic is the text itself and must not be turned into a path.
void TMenu_Block::ExpandPaths(const QString& folder)
{
    for (int i = 0; i < Gfx.Count(); ++i) {
        TMenu_Graphic* g = Gfx.GetItem(i);
        if (g->gfx_type() != GT_BITMAP && g->gfx_type() != GT_VIDEO)
            continue;
        g->ExpandPath(folder);
        // A video's Style is a second file path and is expanded too. For a bitmap it is left
        // alone, and an empty one stays empty so that it goes on meaning none.
        if (g->gfx_type() == GT_VIDEO && !g->Style().isEmpty()) {
            QString absolute;
            WideExpandPath(folder, ToHostSeparators(g->Style()), absolute);
            g->SetStyle(absolute);
        }
    }
}

// The plain fields are checked first, so a difference there saves the walk through both lists.
bool TMenu_Block::IsEqual(const TMenu_Block& o) const
{
    if (name != o.name || Width != o.Width || Alpha != o.Alpha || Top != o.Top ||
        Height != o.Height || Left != o.Left)
        return false;
    return ItemsEqual<TMenu_Graphics, TLoadable_element>(Gfx, o.Gfx) &&
           ItemsEqual<TScene_Item_Animations, TScene_Item_Animation>(Anim, o.Anim);
}

void TMenu_Block::AssignTo(TPersistent& dest) const
{
    auto* d = dynamic_cast<TMenu_Block*>(&dest);
    if (!d) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    // Stops before the lists are assigned to themselves, which could clear the items that are
    // about to be read.
    if (d == this)
        return;
    d->name = name;
    d->Width = Width;
    d->Alpha = Alpha;
    d->Top = Top;
    d->Height = Height;
    d->Left = Left;
    // The two lists are refilled, not exchanged. Anim is a reference bound in the constructor and
    // can't be pointed at another list, and the items then belong to the destination block.
    d->Gfx.Assign(Gfx);
    d->Anim.Assign(Anim);
}

// Both lists are registered with kMaxBlockPictures as their limit, so the number of pictures and
// of animation keys is bounded by the same constant.
const PropertyTable& TMenu_Block::Table()
{
    using T = TMenu_Block;
    static const PropertyTable table = PropertyTableBuilder<T>()
                                           .Value("name", &T::name, SetField(&T::name))
                                           .Value("Width", &T::Width, SetField(&T::Width))
                                           .Range(0, kMaxPictureExtent)
                                           .Value("Alpha", &T::Alpha, SetField(&T::Alpha))
                                           .Value("Top", &T::Top, SetField(&T::Top))
                                           .Range(-kMaxPictureExtent, kMaxPictureExtent)
                                           .Value("Height", &T::Height, SetField(&T::Height))
                                           .Range(0, kMaxPictureExtent)
                                           .Value("Left", &T::Left, SetField(&T::Left))
                                           .Range(-kMaxPictureExtent, kMaxPictureExtent)
                                           .Collection("Gfx", [](T& o) { return &o.Gfx; },
                                                       kMaxBlockPictures)
                                           .Collection("Anim", [](T& o) { return &o.Anim; },
                                                       kMaxBlockPictures)
                                           .Build();
    return table;
}

// ---------------------------------------------------------------------------
// TMenu_Button
// ---------------------------------------------------------------------------

TMenu_Button::TMenu_Button(TCollection* collection) : TLoadable_element(collection) {}

// Null for a button that is in no list or in a collection of another class. Navigation and scaling
// then fall back to the button itself and to the default ButtonFrame.
TMenu_Buttons* TMenu_Button::Buttons() const
{
    return dynamic_cast<TMenu_Buttons*>(Collection());
}

// Keeps at most one default in a list: setting it here clears it on the others. Clearing it picks
// no successor, so a list may have no default. A button outside a list changes only itself.
void TMenu_Button::SetDefault(bool v)
{
    m_Default = v;
    if (!v)
        return;
    if (TMenu_Buttons* list = Buttons())
        for (int i = 0; i < list->Count(); ++i)
            if (TMenu_Button* b = list->GetItem(i); b != this)
                b->m_Default = false;
}

// Indexes, colours and transition settings count along with the box, so a change in navigation
// order alone makes two buttons differ.
bool TMenu_Button::IsEqual(const TLoadable_element& other) const
{
    const auto* o = dynamic_cast<const TMenu_Button*>(&other);
    return o && TLoadable_element::IsEqual(other) && Width == o->Width && location == o->location &&
           param == o->param && Top == o->Top && Height == o->Height && Left == o->Left &&
           visible == o->visible && color_scheme == o->color_scheme &&
           auto_action == o->auto_action && tx_index == o->tx_index && tx_type == o->tx_type &&
           m_Default == o->m_Default && navv_index == o->navv_index &&
           navh_index == o->navh_index && src_background == o->src_background &&
           src_pattern == o->src_pattern && src_emphasis1 == o->src_emphasis1 &&
           src_emphasis2 == o->src_emphasis2 && work_fields == o->work_fields;
}

void TMenu_Button::AssignTo(TPersistent& dest) const
{
    TLoadable_element::AssignTo(dest);
    auto* d = dynamic_cast<TMenu_Button*>(&dest);
    if (!d)
        return;
    d->Width = Width;
    d->location = location;
    d->param = param;
    d->Top = Top;
    d->Height = Height;
    d->Left = Left;
    d->visible = visible;
    d->color_scheme = color_scheme;
    d->auto_action = auto_action;
    d->tx_index = tx_index;
    d->tx_type = tx_type;
    // Plain copy: copying a whole list must not clear the flag on the others.
    d->m_Default = m_Default;
    d->navv_index = navv_index;
    d->navh_index = navh_index;
    d->src_background = src_background;
    d->src_pattern = src_pattern;
    d->src_emphasis1 = src_emphasis1;
    d->src_emphasis2 = src_emphasis2;
    d->work_fields = work_fields;
    // The command goes along with a copy but takes no part in IsEqual or in Table.
    d->command = command;
}

// Sorts the list's buttons by the vertical or horizontal index and steps from this button's place,
// wrapping at both ends. The answer isn't null: a button that is alone or in no list is its own
// neighbour. The const_cast only allows a const method to hand out this button as changeable;
// nothing is changed here.
TMenu_Button* TMenu_Button::Neighbour(bool vertical, int step) const
{
    auto* self = const_cast<TMenu_Button*>(this);
    TMenu_Buttons* list = Buttons();
    if (!list || list->Count() < 2)
        return self;
    // Sorting a vector of pointers leaves the list itself in place, which matters because button
    // numbers are taken from list positions.
    std::vector<TMenu_Button*> order;
    order.reserve(size_t(list->Count()));
    for (int i = 0; i < list->Count(); ++i)
        order.push_back(list->GetItem(i));
    // Stable on list order, so buttons with equal indexes always navigate the
    // same way.
    std::stable_sort(order.begin(), order.end(), [vertical](const auto* a, const auto* b) {
        return vertical ? a->navv_index < b->navv_index : a->navh_index < b->navh_index;
    });
    const auto n = int(order.size());
    // The search succeeds, since Buttons() is the collection this button belongs to and order
    // holds all its items.
    const int pos = int(std::find(order.begin(), order.end(), self) - order.begin());
    // In C++ the remainder keeps the sign of the dividend, hence the added n. With three buttons,
    // a step of -1 from position 0 gives -1, then 2, the last button; a step of 1 from position 2
    // gives 3, then 0.
    return order[size_t(((pos + step) % n + n) % n)];
}

// Up and down follow navv_index, left and right follow navh_index. The indexes decide the target,
// not the boxes, so moving a button on the page doesn't change where the keys lead.
TMenu_Button* TMenu_Button::GetUpButton() const
{
    return Neighbour(true, -1);
}
TMenu_Button* TMenu_Button::GetDownButton() const
{
    return Neighbour(true, 1);
}
TMenu_Button* TMenu_Button::GetLeftButton() const
{
    return Neighbour(false, -1);
}
TMenu_Button* TMenu_Button::GetRightButton() const
{
    return Neighbour(false, 1);
}
// Neighbour answers a button in any case, so NumberOf isn't handed a null pointer by these four
// methods. A lone button yields its own number.
int TMenu_Button::GetUpButtonNumber() const
{
    return NumberOf(GetUpButton());
}
int TMenu_Button::GetDownButtonNumber() const
{
    return NumberOf(GetDownButton());
}
int TMenu_Button::GetLeftButtonNumber() const
{
    return NumberOf(GetLeftButton());
}
int TMenu_Button::GetRightButtonNumber() const
{
    return NumberOf(GetRightButton());
}

namespace {
// The values used for a button without a list: no scaling, in a frame of 720 x 576.
struct ButtonFrame {
    double scaleH = 1.0;
    double scaleV = 1.0;
    int32_t width = 720;
    int32_t height = 576;
};

// The scaled getters read the frame afresh on each call and keep no result, so a new scale or
// render size on the list applies to all its buttons at once.
ButtonFrame FrameOf(const TMenu_Buttons* list)
{
    if (!list)
        return {};
    return {list->scale_h, list->scale_v, list->render_width, list->render_height};
}
}  // namespace

int32_t TMenu_Button::GetScaledLeft() const
{
    return RoundEven(Left * FrameOf(Buttons()).scaleH);
}

// Clearing the lowest bit moves an odd result down to the even line before it: 51 becomes 50, and
// -3 becomes -4.
int32_t TMenu_Button::GetScaledTop() const
{
    return RoundEven(Top * FrameOf(Buttons()).scaleV) & ~1;
}

// Made even downwards like the top, so a width that rounds to 1 ends up as 0.
int32_t TMenu_Button::GetScaledWidth() const
{
    return RoundEven(Width * FrameOf(Buttons()).scaleH) & ~1;
}

int32_t TMenu_Button::GetScaledHeight() const
{
    return RoundEven(Height * FrameOf(Buttons()).scaleV) & ~1;
}

// Adds the rounded left and width instead of scaling the right edge separately, so the box keeps
// its scaled width unless the frame cuts it. With left 700 and width 40 in a frame 720 wide, 740
// is cut to 720.
int32_t TMenu_Button::GetScaledRight() const
{
    // Both parts can be near the 32-bit limit, so the sum is formed in 64 bits.
    const int64_t right = int64_t(GetScaledLeft()) + GetScaledWidth();
    return ClampToInt32(std::min<int64_t>(right, FrameOf(Buttons()).width));
}

// Works like GetScaledRight but stops two lines above the frame's height: in a frame of 576 lines,
// top 560 and height 20 give 580, which is cut to 574. With an even frame height the result stays
// even.
int32_t TMenu_Button::GetScaledBottom() const
{
    const int64_t bottom = int64_t(GetScaledTop()) + GetScaledHeight();
    return ClampToInt32(std::min<int64_t>(bottom, int64_t(FrameOf(Buttons()).height) - 2));
}

// Default is written through SetDefault, so reading a true flag into a button that is already in
// its list clears the flag on the others, and the last one read wins. AssignTo goes round this on
// purpose.
const PropertyTable& TMenu_Button::Table()
{
    using T = TMenu_Button;
    static const PropertyTable table =
        PropertyTableBuilder<T>(TLoadable_element::Table())
            .Value("Width", &T::Width, SetField(&T::Width))
            .Range(0, kMaxPictureExtent)
            .Enum("location", &T::location, SetField(&T::location), EMenuLocationNames())
            .Value("param", &T::param, SetField(&T::param))
            .Value("Top", &T::Top, SetField(&T::Top))
            .Range(-kMaxPictureExtent, kMaxPictureExtent)
            .Value("Height", &T::Height, SetField(&T::Height))
            .Range(0, kMaxPictureExtent)
            .Value("Left", &T::Left, SetField(&T::Left))
            .Range(-kMaxPictureExtent, kMaxPictureExtent)
            .Value("visible", &T::visible, SetField(&T::visible))
            .Value("color_scheme", &T::color_scheme, SetField(&T::color_scheme))
            .Value("auto_action", &T::auto_action, SetField(&T::auto_action))
            .Value("tx_index", &T::tx_index, SetField(&T::tx_index))
            .Enum("tx_type", &T::tx_type, SetField(&T::tx_type), EMenuTransitionNames())
            .Value("Default", &T::Default, &T::SetDefault)
            .Value("navv_index", &T::navv_index, SetField(&T::navv_index))
            .Value("navh_index", &T::navh_index, SetField(&T::navh_index))
            .Color("src_background", &T::src_background, SetField(&T::src_background))
            .Color("src_pattern", &T::src_pattern, SetField(&T::src_pattern))
            .Color("src_emphasis1", &T::src_emphasis1, SetField(&T::src_emphasis1))
            .Color("src_emphasis2", &T::src_emphasis2, SetField(&T::src_emphasis2))
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// Colour schemes and the button list
// ---------------------------------------------------------------------------

TColor_Scheme::TColor_Scheme(TCollection* collection) : TCollectionItem(collection) {}

// The name counts too, so two schemes with the same eight colours but different names are not
// equal.
bool TColor_Scheme::IsEqual(const TColor_Scheme& o) const
{
    return selection_background == o.selection_background &&
           selection_pattern == o.selection_pattern &&
           selection_emphasis1 == o.selection_emphasis1 &&
           selection_emphasis2 == o.selection_emphasis2 &&
           action_background == o.action_background && action_pattern == o.action_pattern &&
           action_emphasis1 == o.action_emphasis1 && action_emphasis2 == o.action_emphasis2 &&
           Name == o.Name;
}

void TColor_Scheme::AssignTo(TPersistent& dest) const
{
    auto* d = dynamic_cast<TColor_Scheme*>(&dest);
    if (!d) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    d->selection_background = selection_background;
    d->selection_pattern = selection_pattern;
    d->selection_emphasis1 = selection_emphasis1;
    d->selection_emphasis2 = selection_emphasis2;
    d->action_background = action_background;
    d->action_pattern = action_pattern;
    d->action_emphasis1 = action_emphasis1;
    d->action_emphasis2 = action_emphasis2;
    d->Name = Name;
}

const PropertyTable& TColor_Scheme::Table()
{
    using T = TColor_Scheme;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Color("selection_background", &T::selection_background,
                   SetField(&T::selection_background))
            .Color("selection_pattern", &T::selection_pattern, SetField(&T::selection_pattern))
            .Color("selection_emphasis1", &T::selection_emphasis1,
                   SetField(&T::selection_emphasis1))
            .Color("selection_emphasis2", &T::selection_emphasis2,
                   SetField(&T::selection_emphasis2))
            .Color("action_background", &T::action_background, SetField(&T::action_background))
            .Color("action_pattern", &T::action_pattern, SetField(&T::action_pattern))
            .Color("action_emphasis1", &T::action_emphasis1, SetField(&T::action_emphasis1))
            .Color("action_emphasis2", &T::action_emphasis2, SetField(&T::action_emphasis2))
            .Value("Name", &T::Name, SetField(&T::Name))
            .Build();
    return table;
}

// Fills three groups of eight bytes, four for the selection colours and four for the action
// colours. The answer is true only with three or more schemes, and schemes after the third are
// ignored. With one or two the table is filled as well, but the answer is false; with none it
// stays zeroed.
bool TColor_Schemes::BuildButtonColorTable(uint8_t (&table)[24], TSub_Palette& palette) const
{
    // A table without schemes must not carry stale bytes into a navigation pack.
    std::memset(table, 0, sizeof(table));
    const int n = Count();
    if (n == 0)
        return false;
    // Adds the colour to the caller's palette as a side effect, so the palette is complete only
    // after this method has run. The mask keeps the index within the four bits a table entry has
    // for it.
    auto index = [&palette](TColor32 c) { return uint8_t(palette.AddColor(c) & 0x0F); };
    // Takes the top four bits of the colour, the upper half of its alpha: 0x80FFFFFF gives 8 and
    // 0xFFFFFFFF gives 15.
    auto contrast = [](TColor32 c) { return uint8_t(c >> 28); };
    // Puts two four-bit values in one byte, the first in the upper half: 3 and 10 give 0x3A.
    auto pack = [](uint8_t high, uint8_t low) { return uint8_t((high << 4) | (low & 0x0F)); };
    for (int i = 0; i < 3; ++i) {
        // Missing schemes are filled with the last one: with two schemes the groups use 0, 1 and
        // 1.
        const TColor_Scheme& s = *GetItem(std::min(i, n - 1));
        uint8_t* g = table + 8 * i;
        const TColor32 colours[2][4] = {
            {s.selection_emphasis2, s.selection_emphasis1, s.selection_pattern,
             s.selection_background},
            {s.action_emphasis2, s.action_emphasis1, s.action_pattern, s.action_background}};
        for (int half = 0; half < 2; ++half) {
            const TColor32* c = colours[half];
            uint8_t* b = g + 4 * half;
            // The declarations run from left to right, so the colours enter the palette in a fixed
            // order. Calling index() inside the arguments of pack() would leave that order open,
            // and the palette could differ between compilers.
            const uint8_t e2 = index(c[0]), e1 = index(c[1]), pa = index(c[2]), bg = index(c[3]);
            // Each half stores two bytes of palette indexes followed by two bytes of contrasts, in
            // the same colour order: emphasis2, emphasis1, pattern, background.
            b[0] = pack(e2, e1);
            b[1] = pack(pa, bg);
            b[2] = pack(contrast(c[0]), contrast(c[1]));
            b[3] = pack(contrast(c[2]), contrast(c[3]));
        }
    }
    return n >= 3;
}

TMenu_Buttons::TMenu_Buttons(TPersistent* owner) : TItemClassCollection<TMenu_Button>(owner) {}

// A COLORREF keeps red in its lowest byte, hence the swap. The result is a stored copy that
// doesn't follow the four colours, so this has to be called again after one of them changes.
void TMenu_Buttons::GetColorsAsColorRef()
{
    colorref = {SwapRedBlue(background), SwapRedBlue(pattern), SwapRedBlue(emphasis1),
                SwapRedBlue(emphasis2)};
}

// The order of the locations sets the priority, not the order of the buttons. Asked for ML_PLAY
// then ML_RESUME, with resume as the first button and play as the fifth, it answers 5. Numbers
// start at 1, and 0 means no button matched.
int TMenu_Buttons::GetButtonNumberByLocations(std::initializer_list<EMenuLocation> locations) const
{
    for (EMenuLocation loc : locations)
        for (int i = 0; i < Count(); ++i)
            if (GetItem(i)->location == loc)
                return i + 1;
    return 0;
}

// Here n counts from 0 and the matches follow list order. A negative n, or one past the last
// match, answers null.
TMenu_Button* TMenu_Buttons::FindNthButtonAt(EMenuLocation location, int n) const
{
    if (n < 0)
        return nullptr;
    // The decrement runs only when the location matches, so other buttons don't use up the count.
    // With n = 1 and matches at positions 2 and 5, position 2 lowers n to 0 and position 5 is
    // returned.
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->location == location && n-- == 0)
            return GetItem(i);
    return nullptr;
}

// FindNthButtonAt finds a button for n from 0 up to one less than this count.
int TMenu_Buttons::CountButtonsAt(EMenuLocation location) const
{
    int count = 0;
    for (int i = 0; i < Count(); ++i)
        count += GetItem(i)->location == location ? 1 : 0;
    return count;
}

// colorref is compared as stored, so two lists with the same colours differ when
// GetColorsAsColorRef has run on only one of them. The highlight status and times are copied by
// Assign but not compared.
bool TMenu_Buttons::IsEqual(const TMenu_Buttons& o) const
{
    return ItemsEqual<TMenu_Buttons, TLoadable_element>(*this, o) &&
           ItemsEqual<TColor_Schemes, TColor_Scheme>(color_schemes, o.color_schemes) &&
           work_fields == o.work_fields && render_width == o.render_width &&
           render_height == o.render_height && scale_h == o.scale_h && scale_v == o.scale_v &&
           background == o.background && pattern == o.pattern && emphasis1 == o.emphasis1 &&
           emphasis2 == o.emphasis2 && colorref == o.colorref;
}

// The base class copies the buttons, then the list's own settings follow. A source of another
// collection class supplies only its items, and the settings here stay as they were.
void TMenu_Buttons::Assign(const TPersistent& source)
{
    TCollection::Assign(source);
    const auto* s = dynamic_cast<const TMenu_Buttons*>(&source);
    if (!s || s == this)
        return;
    color_schemes.Assign(s->color_schemes);
    work_fields = s->work_fields;
    render_width = s->render_width;
    render_height = s->render_height;
    scale_h = s->scale_h;
    scale_v = s->scale_v;
    background = s->background;
    pattern = s->pattern;
    emphasis1 = s->emphasis1;
    emphasis2 = s->emphasis2;
    colorref = s->colorref;
    highlight_status = s->highlight_status;
    highlight_start = s->highlight_start;
    highlight_end = s->highlight_end;
}

// Lists only what belongs to the list itself, not the buttons in it. Render size, scales, colorref
// and highlight times aren't included, so reading the properties doesn't set them.
const PropertyTable& TMenu_Buttons::Table()
{
    using T = TMenu_Buttons;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Collection("color_schemes", [](T& o) { return &o.color_schemes; })
            .Color("background", &T::background, SetField(&T::background))
            .Color("pattern", &T::pattern, SetField(&T::pattern))
            .Color("emphasis1", &T::emphasis1, SetField(&T::emphasis1))
            .Color("emphasis2", &T::emphasis2, SetField(&T::emphasis2))
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// Audio sources
// ---------------------------------------------------------------------------

TScene_audio_processing::TScene_audio_processing(TCollection* collection)
    : TCollectionItem(collection)
{
}

// Gain and read rate are compared exactly, without a tolerance.
bool TScene_audio_processing::IsEqual(const TScene_audio_processing& o) const
{
    return Gain_dB == o.Gain_dB && TimeStamp == o.TimeStamp && read_rate == o.read_rate &&
           PTS_Reset == o.PTS_Reset;
}

void TScene_audio_processing::AssignTo(TPersistent& dest) const
{
    auto* d = dynamic_cast<TScene_audio_processing*>(&dest);
    if (!d) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    d->Gain_dB = Gain_dB;
    d->TimeStamp = TimeStamp;
    d->read_rate = read_rate;
    d->PTS_Reset = PTS_Reset;
}

const PropertyTable& TScene_audio_processing::Table()
{
    using T = TScene_audio_processing;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("Gain_dB", &T::Gain_dB, SetField(&T::Gain_dB))
            .Value("TimeStamp", &T::TimeStamp, SetField(&T::TimeStamp))
            .Value("read_rate", &T::read_rate, SetField(&T::read_rate))
            .Value("PTS_Reset", &T::PTS_Reset, SetField(&T::PTS_Reset))
            .Build();
    return table;
}

// Uses the ordinary list of mixes; a derived source can pass a factory for another list class,
// just as with TMenu_Block.
Taudio_source::Taudio_source(TCollection* collection)
    : Taudio_source(collection, [](TPersistent* owner) {
          return std::make_unique<TScene_audio_processings>(owner);
      })
{
}

// mixes refers to the object owned by m_mixes, so m_mixes has to be declared first. The factory
// may keep the pointer to this unfinished object but not work with it.
Taudio_source::Taudio_source(TCollection* collection, MixesClass makeMixes)
    : TLoadable_element(collection), m_mixes(makeMixes(this)), mixes(*m_mixes)
{
}

bool Taudio_source::IsEqual(const TLoadable_element& other) const
{
    const auto* o = dynamic_cast<const Taudio_source*>(&other);
    return o && TLoadable_element::IsEqual(other) && src_stream_index == o->src_stream_index &&
           src_start_pts == o->src_start_pts &&
           ItemsEqual<TScene_audio_processings, TScene_audio_processing>(mixes, o->mixes);
}

void Taudio_source::AssignTo(TPersistent& dest) const
{
    TLoadable_element::AssignTo(dest);
    auto* d = dynamic_cast<Taudio_source*>(&dest);
    // Covers a destination that isn't an audio source, and also keeps mixes from being assigned to
    // itself.
    if (!d || d == this)
        return;
    d->src_stream_index = src_stream_index;
    d->src_start_pts = src_start_pts;
    d->mixes.Assign(mixes);
}

const PropertyTable& Taudio_source::Table()
{
    using T = Taudio_source;
    static const PropertyTable table =
        PropertyTableBuilder<T>(TLoadable_element::Table())
            .Value("src_stream_index", &T::src_stream_index, SetField(&T::src_stream_index))
            .Value("src_start_pts", &T::src_start_pts, SetField(&T::src_start_pts))
            .Collection("mixes", [](T& o) { return &o.mixes; })
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// Localized names
// ---------------------------------------------------------------------------

TLocalized_name::TLocalized_name(TCollection* collection) : TCollectionItem(collection) {}

bool TLocalized_name::IsEqual(const TLocalized_name& o) const
{
    return locale_name == o.locale_name && locale == o.locale && template_name == o.template_name &&
           Description == o.Description && Thumbnail == o.Thumbnail;
}

void TLocalized_name::AssignTo(TPersistent& dest) const
{
    auto* d = dynamic_cast<TLocalized_name*>(&dest);
    if (!d) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    d->locale_name = locale_name;
    d->locale = locale;
    d->template_name = template_name;
    d->Description = Description;
    d->Thumbnail = Thumbnail;
}

const PropertyTable& TLocalized_name::Table()
{
    using T = TLocalized_name;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("locale_name", &T::locale_name, SetField(&T::locale_name))
            .Value("locale", &T::locale, SetField(&T::locale))
            .Value("template_name", &T::template_name, SetField(&T::template_name))
            .Value("Description", &T::Description, SetField(&T::Description))
            .Value("Thumbnail", &T::Thumbnail, SetField(&T::Thumbnail))
            .Build();
    return table;
}

// Answers an entry in every case. An empty list first gains a blank one, so the call can change
// the list. The first entry with the locale wins, else the first entry of all serves as fallback:
// with 1033 and 1031 present, asking for 1036 gives the 1033 entry. A caller about to write to the
// result has to check its locale first.
TLocalized_name& Tlocalized_names::GetForLocale(int32_t lcid)
{
    if (Count() == 0)
        AddItem();
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->locale == lcid)
            return *GetItem(i);
    return *GetItem(0);
}

// Only the thumbnail names a file; the other fields are text and stay untouched. An empty
// thumbnail is skipped so that it goes on meaning none.
void Tlocalized_names::ExpandPaths(const QString& folder)
{
    for (int i = 0; i < Count(); ++i) {
        TLocalized_name* n = GetItem(i);
        if (n->Thumbnail.isEmpty())
            continue;
        QString absolute;
        WideExpandPath(folder, ToHostSeparators(n->Thumbnail), absolute);
        n->Thumbnail = absolute;
    }
}

}  // namespace kf
