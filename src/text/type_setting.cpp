/*
 * Keeps text styles (font, colours, margins, outline, shadow, wrapping) whose sizes belong to a
 * render resolution, and the list that finds, merges and copies them. An entry learns about its
 * neighbours through the collection it sits in, which it needs for its first name and for handing
 * over the default flag. The property tables pair names with getters and setters, so a value set
 * that way passes the setters' checks and side effects, while AssignTo writes most fields
 * directly. Setting a font path also loads that font, so ResolveFontFiles corrects the stored
 * paths and ends in that setter. The free functions cover colour distance, text direction by code
 * page and font requests.
 */
#include "text/type_setting.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/U_UnicodeUtils.h"
#include "platform/graphics/font_collection.h"
#include "platform/property_table.h"

namespace kf {

// Empty until LoadSystemFontsIntoCollection stores the folder it was given, with a trailing
// delimiter.
QString GSystemFontFolder;

namespace {

// The last name here and in kWrapNames is the highest value the matching setter lets through
// (STTA_TOPRIGHT, WS_BOTTOM_WIDER). A new value at the end needs both its name here and a higher
// bound in the setter.
const QStringList kAlignNames = {
    "STTA_BOTTOM_LEFT", "STTA_BOTTOM_CENTER", "STTA_BOTTOM_RIGHT",
    "STTA_MIDDLE_LEFT", "STTA_MIDDLE_CENTER", "STTA_MIDDLE_RIGHT",
    "STTA_TOPLEFT",     "STTA_TOPCENTER",     "STTA_TOPRIGHT"};
const QStringList kWrapNames = {"WS_SMART_EVEN", "WS_TOP_WIDER", "WS_EOL_WORDWRAP",
                                "WS_NO_WORDWRAP", "WS_BOTTOM_WIDER"};

// round(value * scale), half to even, held inside [lo, hi].
template <class V>
V Rescaled(V value, float scale)
{
    // The product is formed in double, so a 16-bit or 8-bit field cannot overflow before the
    // clamp. 62 * 1.875 = 116.25 gives 116, and 100 * 1.875 = 187.5 gives the even 188. A value of
    // 1 at scale 0.5 becomes 0, and no later scaling brings it back.
    const double r = std::nearbyint(double(value) * double(scale));
    const double lo = double(std::numeric_limits<V>::min());
    const double hi = double(std::numeric_limits<V>::max());
    // Clamping comes before the cast because converting an out-of-range double to an integer is
    // undefined. A uint8_t spacing of 120 at scale 2.5 would be 300 and stays at 255.
    return static_cast<V>(std::clamp(r, lo, hi));
}

// The existing path that equals path but for letter case, element by
// element; path itself when there is none.
QString MatchWithoutCase(const QString& path)
{
    // Walks down from the root, or from the current folder for a relative path, fixing one element
    // at a time. With /fonts/Arial.ttf on disk, /Fonts/arial.TTF first becomes /fonts and then
    // /fonts/Arial.ttf. Empty elements are dropped, so doubled slashes collapse in a matched path.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString& part : parts) {
        const QString exact = current.isEmpty() || current.endsWith(QLatin1Char('/'))
                                  ? current + part
                                  : current + QLatin1Char('/') + part;
        // An exact match wins over one that differs in case and saves listing the folder. The
        // choice at each level is final: the walk does not return to try a sibling folder.
        if (QFileInfo::exists(exact)) {
            current = exact;
            continue;
        }
        // An empty current means a relative path at its first element, so the working folder is
        // listed. Hidden and system entries count too, since a font folder may be either.
        const QStringList names = QDir(current.isEmpty() ? QStringLiteral(".") : current)
                                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                 QDir::NoDotAndDotDot);
        const auto it = std::find_if(names.begin(), names.end(), [&](const QString& n) {
            return n.compare(part, Qt::CaseInsensitive) == 0;
        });
        // One element without a match ends the search, and the caller gets its own spelling back
        // rather than a half-corrected path.
        if (it == names.end())
            return path;
        current = current.isEmpty() || current.endsWith(QLatin1Char('/'))
                      ? current + *it
                      : current + QLatin1Char('/') + *it;
    }
    return current;
}

}  // namespace

// ---- TTypeSettingEntry ----

TTypeSettingEntry::TTypeSettingEntry(TCollection* collection) : TCollectionItem(collection)
{
    // The base constructor has already received the collection, so List() can be asked for the
    // name and the usage. m_Font must exist by now as well, because the defaults are written into
    // it.
    SetDefaults();
}

// Null when the entry stands alone or sits in another kind of collection; the callers here test
// for that.
TTypeSettingList* TTypeSettingEntry::List() const
{
    return dynamic_cast<TTypeSettingList*>(Collection());
}

void TTypeSettingEntry::SetDefaults()
{
    m_Name = MakeUniqueName();
    m_RenderResX = 720;
    m_RenderResY = 576;
    const TTypeSettingList* list = List();
    // On only for an entry in a list of subtitle usage; an entry without a list, or in a video
    // list, starts with it off.
    m_Bitmap32Renderer = list && list->Usage() == TSU_SUBTITLE;
    m_Font->SetName(QStringLiteral("Tahoma"));
    m_Font->SetSize(18);
    m_Font->SetStyle(FontStyleBit(fsBold));
    m_font_file.clear();
    m_CodePage = kDefaultStyleCodePage;
    // Colours carry alpha in the top byte: the background starts fully transparent, outline and
    // text opaque, and the shadow (0x7F) about half opaque.
    m_BackGroundColor = 0x00000000;
    m_OutlineColor = 0xFF000000;
    m_ShadowColor = 0x7F000000;
    m_TextColor = 0xFFFFFFFF;
    m_LeftMargin = 75;
    m_RightMargin = 75;
    m_VertMargin = 62;
    m_Align = STTA_BOTTOM_CENTER;
    m_OutlineSize = 2;
    m_ShadowOffset = 2;
    m_ShadowAlign = STTA_BOTTOM_RIGHT;
    m_OpaqueBox = false;
    m_ScaleX = 100;
    m_ScaleY = 100;
    m_Angle = 0;
    m_CharSpacing = 0;
    m_LineSpacing = 0;
    m_LineBreak = 80;
    m_WrapStyle = WS_SMART_EVEN;
    m_FullConnexity = true;
    m_ShadowRadius = 0;
    m_ShadowSharpness = 1;
    m_LastScaleX = 1.0f;
    m_LastScaleY = 1.0f;
}

// A value past the last enumerator is ignored and the old alignment stays, so bad input cannot put
// an unnamed value in the field. SetShadowAlign and SetWrapStyle work the same way.
void TTypeSettingEntry::SetAlign(E_Subtitle_Align v)
{
    if (v <= STTA_TOPRIGHT)
        Store(m_Align, v);
}
void TTypeSettingEntry::SetTextColor(TColor32 v) { Store(m_TextColor, v); }
void TTypeSettingEntry::SetOutlineColor(TColor32 v) { Store(m_OutlineColor, v); }
void TTypeSettingEntry::SetBackGroundColor(TColor32 v) { Store(m_BackGroundColor, v); }
void TTypeSettingEntry::SetShadowColor(TColor32 v) { Store(m_ShadowColor, v); }
void TTypeSettingEntry::SetName(const QString& v) { Store(m_Name, v); }

void TTypeSettingEntry::SetCodePage(uint32_t v)
{
    Store(m_CodePage, v);
    // The reading order is derived anew on each call, even for an unchanged code page: 1255 turns
    // it on, 1252 off. To override it, call SetRTLReadingOrder afterwards. Only the low 16 bits
    // are looked up, as the table holds 16-bit page numbers.
    m_RTLReadingOrder = CodePageIsRightToLeft(v & 0xFFFF);
}

void TTypeSettingEntry::SetShadowOffset(uint16_t v) { Store(m_ShadowOffset, v); }
void TTypeSettingEntry::SetOpaqueBox(bool v) { Store(m_OpaqueBox, v); }
void TTypeSettingEntry::SetAngle(int32_t v) { Store(m_Angle, v); }
void TTypeSettingEntry::SetScaleX(uint16_t v) { Store(m_ScaleX, v); }
void TTypeSettingEntry::SetOutlineSize(uint16_t v) { Store(m_OutlineSize, v); }
void TTypeSettingEntry::SetLineBreak(uint16_t v) { Store(m_LineBreak, v); }
void TTypeSettingEntry::SetScaleY(uint16_t v) { Store(m_ScaleY, v); }

// Null changes nothing. The font is copied into the entry's own TFont, so the caller keeps its
// object. The text colour follows the font's colour as well, so a text colour of its own must be
// set after the font.
void TTypeSettingEntry::SetFont(const TFont* font)
{
    if (!font)
        return;
    // Comparing first keeps an equal font from marking the style as modified.
    if (!(*m_Font == *font)) {
        m_Font->Assign(*font);
        m_Modified = true;
    }
    // The font's colour has red in the low byte; ours in the third.
    const uint32_t rgb = ColorToRGB(font->Color());
    // Alpha stays that of the current text colour, since the font's colour has none to give. With
    // an opaque text colour, a font colour of 0x000080FF (red FF, green 80, blue 00) becomes
    // 0xFFFF8000.
    const TColor32 color = (m_TextColor & 0xFF000000u) | ((rgb & 0xFF) << 16) | (rgb & 0xFF00) |
                           ((rgb >> 16) & 0xFF);
    Store(m_TextColor, color);
}

void TTypeSettingEntry::Setfont_file(const QString& v)
{
    // The path is kept even when the file is absent or fails to load, so a style does not lose it;
    // FontFileReady tries again later and reports the outcome.
    Store(m_font_file, v);
    if (!v.isEmpty() && WideFileExists(v))
        AddPrivateFontFile(v);
}

void TTypeSettingEntry::SetShadowAlign(E_Subtitle_Align v)
{
    if (v <= STTA_TOPRIGHT)
        Store(m_ShadowAlign, v);
}

void TTypeSettingEntry::SetWrapStyle(E_Wrap_Style v)
{
    if (v <= WS_BOTTOM_WIDER)
        Store(m_WrapStyle, v);
}

void TTypeSettingEntry::SetLeftMargin(uint16_t v) { Store(m_LeftMargin, v); }
void TTypeSettingEntry::SetCharSpacing(uint8_t v) { Store(m_CharSpacing, v); }
void TTypeSettingEntry::SetLineSpacing(uint8_t v) { Store(m_LineSpacing, v); }
void TTypeSettingEntry::SetVertMargin(uint16_t v) { Store(m_VertMargin, v); }
void TTypeSettingEntry::SetRightMargin(uint16_t v) { Store(m_RightMargin, v); }
void TTypeSettingEntry::SetFullConnexity(bool v) { Store(m_FullConnexity, v); }
// This and SetRenderResY change only the recorded resolution; margins, sizes and font keep their
// numbers. SetRenderRes is the call that rescales them.
void TTypeSettingEntry::SetRenderResX(uint16_t v) { Store(m_RenderResX, v); }
void TTypeSettingEntry::SetRenderResY(uint16_t v) { Store(m_RenderResY, v); }
void TTypeSettingEntry::SetRTLReadingOrder(bool v) { Store(m_RTLReadingOrder, v); }
void TTypeSettingEntry::SetAntiAlias(int32_t v) { Store(m_AntiAlias, v); }
void TTypeSettingEntry::SetShadowRadius(int32_t v) { Store(m_ShadowRadius, v); }
void TTypeSettingEntry::SetShadowSharpness(int32_t v) { Store(m_ShadowSharpness, v); }
void TTypeSettingEntry::SetBitmap32Renderer(bool v) { Store(m_Bitmap32Renderer, v); }

// Switching the flag on takes it from the other entries of the list. Switching it off touches this
// entry alone and can leave the list without a default, which FindStyle copes with.
void TTypeSettingEntry::SetDefault_style(bool v)
{
    m_Default_style = v;
    if (!v)
        return;
    if (TTypeSettingList* list = List())
        for (int i = 0; i < list->Count(); ++i)
            if (TTypeSettingEntry* e = list->GetItem(i); e != this)
                e->m_Default_style = false;
}

// Moves the style to another resolution and scales its measures with it, each axis by its own
// ratio. From 720x576 to 1920x1080 the ratios are about 2.667 and 1.875: a left margin of 75
// becomes 200, an outline of 2 becomes 5, a vertical margin of 62 becomes 116. A zero leaves that
// axis alone.
void TTypeSettingEntry::SetRenderRes(uint16_t x, uint16_t y)
{
    // The two ratios describe the latest call only, so an axis that is not rescaled must read 1.
    m_LastScaleX = 1.0f;
    m_LastScaleY = 1.0f;
    if (x != 0 && x != m_RenderResX) {
        // With an old resolution of 0 there is no ratio to scale by, and dividing would fail, so
        // only the new resolution is recorded.
        if (m_RenderResX != 0) {
            const float s = float(x) / float(m_RenderResX);
            m_LastScaleX = s;
            m_LeftMargin = Rescaled(m_LeftMargin, s);
            m_RightMargin = Rescaled(m_RightMargin, s);
            m_ShadowOffset = Rescaled(m_ShadowOffset, s);
            m_ScaleX = Rescaled(m_ScaleX, s);
            m_OutlineSize = Rescaled(m_OutlineSize, s);
            m_CharSpacing = Rescaled(m_CharSpacing, s);
            m_LineSpacing = Rescaled(m_LineSpacing, s);
        }
        m_RenderResX = x;
    }
    if (y != 0 && y != m_RenderResY) {
        if (m_RenderResY != 0) {
            const float s = float(y) / float(m_RenderResY);
            m_LastScaleY = s;
            // The sign of the height survives the scaling: -24 at 1.875 gives -45.
            m_Font->SetHeight(Rescaled(m_Font->Height(), s));
            m_VertMargin = Rescaled(m_VertMargin, s);
            m_ScaleY = Rescaled(m_ScaleY, s);
        }
        m_RenderResY = y;
    }
}

// Gives "Default" without a check when there is no list or it has at most one entry. Otherwise the
// number starts at the entry count and climbs past names in use: with four entries, "style #4" is
// tried first, then "style #5". The loop ends because the list is finite.
QString TTypeSettingEntry::MakeUniqueName() const
{
    const TTypeSettingList* list = List();
    if (!list || list->Count() <= 1)
        return QStringLiteral("Default");
    QString name;
    int n = list->Count();
    do {
        name = QStringLiteral("style #%1").arg(n);
        ++n;
    } while (NameInUse(name));
    return name;
}

// Leaves this entry out, so its own current name does not count as taken. Case is ignored here
// whatever the list's case setting says; comparing lengths first skips most full comparisons.
bool TTypeSettingEntry::NameInUse(const QString& name) const
{
    const TTypeSettingList* list = List();
    if (!list)
        return false;
    for (int i = 0; i < list->Count(); ++i) {
        const TTypeSettingEntry* e = list->GetItem(i);
        if (e != this && e->m_Name.size() == name.size() &&
            e->m_Name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A style without a font file is ready, as it relies on a font found by name. Otherwise the file
// is loaded on each call, and the answer is true only if it exists and yields a font.
bool TTypeSettingEntry::FontFileReady() const
{
    if (m_font_file.isEmpty())
        return true;
    return WideFileExists(m_font_file) && AddPrivateFontFile(m_font_file);
}

TColor32 TTypeSettingEntry::NearestPaletteColor(TColor32 c) const
{
    // Starting from the text colour and replacing only on a strictly smaller distance makes ties
    // go to text, then outline, shadow and background. Alpha dominates: with the default colours,
    // 0x80FFFFFF picks the shadow 0x7F000000 (distance 260611), not the white text, whose alpha is
    // 127 steps away.
    TColor32 best = m_TextColor;
    uint32_t bestDistance = ColorDistance(c, best);
    for (TColor32 candidate : {m_OutlineColor, m_ShadowColor, m_BackGroundColor}) {
        const uint32_t d = ColorDistance(c, candidate);
        if (d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

// Another kind of target is passed to the base class. For a style, the name and the default flag
// are copied as they are, with no check against the neighbours in the target's list.
void TTypeSettingEntry::AssignTo(TPersistent& dest) const
{
    auto* d = dynamic_cast<TTypeSettingEntry*>(&dest);
    if (!d) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    if (d == this)
        return;
    d->m_Align = m_Align;
    d->m_TextColor = m_TextColor;
    d->m_OutlineColor = m_OutlineColor;
    d->m_BackGroundColor = m_BackGroundColor;
    d->m_ShadowColor = m_ShadowColor;
    d->m_Name = m_Name;
    d->m_CodePage = m_CodePage;
    d->m_ShadowOffset = m_ShadowOffset;
    d->m_OpaqueBox = m_OpaqueBox;
    d->m_Angle = m_Angle;
    d->m_ScaleX = m_ScaleX;
    d->m_OutlineSize = m_OutlineSize;
    d->m_LineBreak = m_LineBreak;
    d->m_ScaleY = m_ScaleY;
    // Copies the contents, so the two styles never share one font object.
    d->m_Font->Assign(*m_Font);
    d->m_font_file = m_font_file;  // not added to the private fonts here
    d->m_ShadowAlign = m_ShadowAlign;
    d->m_WrapStyle = m_WrapStyle;
    d->m_LeftMargin = m_LeftMargin;
    d->m_CharSpacing = m_CharSpacing;
    d->m_LineSpacing = m_LineSpacing;
    d->m_VertMargin = m_VertMargin;
    d->m_RightMargin = m_RightMargin;
    d->m_FullConnexity = m_FullConnexity;
    // The plain setters are used on purpose of scale: the measures copied above already suit this
    // resolution, and SetRenderRes would scale them a second time.
    d->SetRenderResX(m_RenderResX);
    d->SetRenderResY(m_RenderResY);
    d->m_RTLReadingOrder = m_RTLReadingOrder;
    d->m_LastScaleX = m_LastScaleX;
    d->m_LastScaleY = m_LastScaleY;
    d->m_AntiAlias = m_AntiAlias;
    d->m_ShadowRadius = m_ShadowRadius;
    d->m_ShadowSharpness = m_ShadowSharpness;
    d->m_Bitmap32Renderer = m_Bitmap32Renderer;
    d->m_Default_style = m_Default_style;
}

const PropertyTable& TTypeSettingEntry::Table()
{
    using T = TTypeSettingEntry;
    // Built once, on the first call. Row order matters wherever values are applied from top to
    // bottom: SetFont rewrites the text colour and SetCodePage the reading order, so TextColor
    // stands after Font and RTLReadingOrder after CodePage.
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("Name", &T::Name, &T::SetName)
            .Value("Default_style", &T::Default_style, &T::SetDefault_style)
            .Value("RenderResX", &T::RenderResX, &T::SetRenderResX)
            .Value("RenderResY", &T::RenderResY, &T::SetRenderResY)
            .Value("Bitmap32Renderer", &T::Bitmap32Renderer, &T::SetBitmap32Renderer)
            .Object<TFont>("Font", [](T& t) { return t.m_Font.get(); },
                           [](T& t, const TFont& f) { t.SetFont(&f); })
            .Value("font_file", &T::font_file, &T::Setfont_file)
            .Value("CodePage", &T::CodePage, &T::SetCodePage)
            .Value("RTLReadingOrder", &T::RTLReadingOrder, &T::SetRTLReadingOrder)
            .Color("BackGroundColor", &T::BackGroundColor, &T::SetBackGroundColor)
            .Color("OutlineColor", &T::OutlineColor, &T::SetOutlineColor)
            .Color("ShadowColor", &T::ShadowColor, &T::SetShadowColor)
            .Color("TextColor", &T::TextColor, &T::SetTextColor)
            .Value("LeftMargin", &T::LeftMargin, &T::SetLeftMargin)
            .Value("RightMargin", &T::RightMargin, &T::SetRightMargin)
            .Value("VertMargin", &T::VertMargin, &T::SetVertMargin)
            .Enum("Align", &T::Align, &T::SetAlign, kAlignNames)
            .Value("OutlineSize", &T::OutlineSize, &T::SetOutlineSize)
            .Value("ShadowOffset", &T::ShadowOffset, &T::SetShadowOffset)
            .Enum("ShadowAlign", &T::ShadowAlign, &T::SetShadowAlign, kAlignNames)
            .Value("OpaqueBox", &T::OpaqueBox, &T::SetOpaqueBox)
            .Value("ScaleX", &T::ScaleX, &T::SetScaleX)
            .Value("ScaleY", &T::ScaleY, &T::SetScaleY)
            .Value("Angle", &T::Angle, &T::SetAngle)
            .Value("CharSpacing", &T::CharSpacing, &T::SetCharSpacing)
            .Value("LineSpacing", &T::LineSpacing, &T::SetLineSpacing)
            .Value("LineBreak", &T::LineBreak, &T::SetLineBreak)
            .Enum("WrapStyle", &T::WrapStyle, &T::SetWrapStyle, kWrapNames)
            .Value("FullConnexity", &T::FullConnexity, &T::SetFullConnexity)
            .Value("AntiAlias", &T::AntiAlias, &T::SetAntiAlias)
            .Value("ShadowRadius", &T::ShadowRadius, &T::SetShadowRadius)
            .Value("ShadowSharpness", &T::ShadowSharpness, &T::SetShadowSharpness)
            .Build();
    return table;
}

// ---- TTypeSettingList ----

TTypeSettingList::TTypeSettingList(E_TypeSettingList_Usage usage, TPersistent* owner)
    : TOwnedCollection<TTypeSettingEntry>(owner), m_Usage(usage)
{}

// Searches from the end, so of several entries with one name the latest is found. On failure index
// keeps what the caller had in it.
bool TTypeSettingList::IndexOfName(const QString& name, int& index) const
{
    const Qt::CaseSensitivity cs = m_casesensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (int i = Count() - 1; i >= 0; --i) {
        if (GetItem(i)->Name().compare(name, cs) == 0) {
            index = i;
            return true;
        }
    }
    return false;
}

TTypeSettingEntry* TTypeSettingList::FindByName(const QString& name) const
{
    int i = -1;
    return IndexOfName(name, i) ? GetItem(i) : nullptr;
}

// Always yields an entry, and may change the list to do so. The order is: the name, the first
// entry flagged as default, then entry 0, which is created in an empty list and becomes the
// default. In a list holding only "A", asking for "B" returns "A" and flags it.
TTypeSettingEntry& TTypeSettingList::FindStyle(const QString& name)
{
    if (TTypeSettingEntry* e = FindByName(name))
        return *e;
    if (Count() >= 2)
        for (int i = 0; i < Count(); ++i)
            if (GetItem(i)->Default_style())
                return *GetItem(i);
    if (Count() == 0)
        AddItem();
    TTypeSettingEntry* first = GetItem(0);
    first->SetDefault_style(true);
    return *first;
}

// Names are matched by this list's case setting. If this list has "Title" and the source has
// "Title" and "Note", "Note" is appended and "Title" changes only with overwrite. Entries appended
// early are found by later lookups, so a name that occurs twice in the source is added once.
void TTypeSettingList::Merge(const TTypeSettingList& source, bool overwrite)
{
    if (&source == this)
        return;
    for (int i = 0; i < source.Count(); ++i) {
        const TTypeSettingEntry* from = source.GetItem(i);
        if (TTypeSettingEntry* mine = FindByName(from->Name())) {
            if (overwrite)
                mine->Assign(*from);
        } else {
            AddItem()->Assign(*from);
        }
    }
}

// Needed before fonts can load from relative paths: each path is expanded against baseFolder, then
// matched without regard to case if nothing exists under the exact spelling. Entries without a
// font file are skipped.
void TTypeSettingList::ResolveFontFiles(const QString& baseFolder)
{
    for (int i = 0; i < Count(); ++i) {
        TTypeSettingEntry* e = GetItem(i);
        if (e->font_file().isEmpty())
            continue;
        // Template files written on Windows use '\'.
        QString path = e->font_file();
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QString full;
        WideExpandPath(baseFolder, path, full);
        if (!QFileInfo::exists(full))
            full = MatchWithoutCase(full);
        // Through the setter, because it also loads the font. A path that matched nothing is still
        // stored, in its expanded form.
        e->Setfont_file(full);
    }
}

void TTypeSettingList::Assign(const TPersistent& source)
{
    TCollection::Assign(source);
    // The base call deals with the collection part; the case setting and the usage exist only in
    // another style list, so any other source leaves them unchanged.
    if (const auto* other = dynamic_cast<const TTypeSettingList*>(&source)) {
        m_casesensitive = other->m_casesensitive;
        m_Usage = other->m_Usage;
    }
}

const PropertyTable& TTypeSettingList::Table()
{
    using T = TTypeSettingList;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("casesensitive", &T::casesensitive, &T::Setcasesensitive)
            .Enum("Usage", &T::Usage, &T::SetUsage, {"TSU_SUBTITLE", "TSU_VIDEO"})
            .Build();
    return table;
}

// ---- free functions ----

uint32_t ColorDistance(TColor32 a, TColor32 b)
{
    auto channel = [](TColor32 c, int shift) { return int((c >> shift) & 0xFF); };
    const int da = channel(a, 24) - channel(b, 24);
    const int dr = channel(a, 16) - channel(b, 16);
    const int dg = channel(a, 8) - channel(b, 8);
    const int db = channel(a, 0) - channel(b, 0);
    // An alpha difference weighs 65536 times as much as one in red, green or blue. Two steps of
    // alpha (262144) therefore outweigh black against white (195075). The largest sum, 4261673475,
    // still fits 32 unsigned bits, but only because the shift is done on the unsigned value.
    return (uint32_t(da * da) << 16) + uint32_t(dr * dr) + uint32_t(dg * dg) + uint32_t(db * db);
}

namespace {

struct CodePageRow {
    uint16_t codePage;
    uint8_t rightToLeft;
};

constexpr CodePageRow kCodePages[] = {
    {37, 0},    {437, 0},   {500, 0},   {708, 1},   {709, 1},   {710, 1},   {720, 1},
    {737, 0},   {775, 0},   {850, 0},   {852, 0},   {855, 0},   {857, 0},   {858, 0},
    {860, 0},   {861, 0},   {862, 1},   {863, 0},   {864, 1},   {865, 0},   {866, 0},
    {869, 0},   {870, 0},   {874, 0},   {875, 0},   {932, 0},   {936, 0},   {949, 0},
    {950, 0},   {1026, 0},  {1047, 0},  {1140, 0},  {1141, 0},  {1142, 0},  {1143, 0},
    {1144, 0},  {1145, 0},  {1146, 0},  {1147, 0},  {1148, 0},  {1149, 0},  {1200, 0},
    {1201, 0},  {1250, 0},  {1251, 0},  {1252, 0},  {1253, 0},  {1254, 0},  {1255, 1},
    {1256, 1},  {1257, 0},  {1258, 0},  {1361, 0},  {10000, 0}, {10001, 0}, {10002, 0},
    {10003, 0}, {10004, 1}, {10005, 1}, {10006, 0}, {10007, 0}, {10008, 0}, {10010, 0},
    {10017, 0}, {10021, 0}, {10029, 0}, {10079, 0}, {10081, 0}, {10082, 0}, {12000, 0},
    {12001, 0}, {20000, 0}, {20001, 0}, {20002, 0}, {20003, 0}, {20004, 0}, {20005, 0},
    {20105, 0}, {20106, 0}, {20107, 0}, {20108, 0}, {20127, 0}, {20261, 0}, {20269, 0},
    {20273, 0}, {20277, 0}, {20278, 0}, {20280, 0}, {20284, 0}, {20285, 0}, {20290, 0},
    {20297, 0}, {20420, 1}, {20423, 0}, {20424, 1}, {20833, 0}, {20838, 1}, {20866, 0},
    {20871, 0}, {20880, 0}, {20905, 0}, {20924, 0}, {20932, 0}, {20936, 0}, {21025, 0},
    {21027, 0}, {21866, 0}, {28591, 0}, {28592, 0}, {28593, 0}, {28594, 0}, {28595, 0},
    {28596, 1}, {28597, 0}, {28598, 1}, {28599, 0}, {28605, 0}, {29001, 0}, {38598, 1},
    {50220, 0}, {50221, 0}, {50222, 0}, {50225, 0}, {50227, 0}, {50229, 0}, {50930, 0},
    {50931, 0}, {50933, 0}, {50935, 0}, {50936, 0}, {50937, 0}, {50939, 0}, {51932, 0},
    {51936, 0}, {51949, 0}, {51950, 0}, {52936, 0}, {54936, 0}, {57002, 0}, {57003, 0},
    {57004, 0}, {57005, 0}, {57006, 0}, {57007, 0}, {57008, 0}, {57009, 0}, {57010, 0},
    {57011, 0}, {65000, 0}, {65001, 0},
};
// Guards against a row lost or doubled in editing; adding a code page means raising this number
// too.
static_assert(std::size(kCodePages) == 150);

}  // namespace

// A plain scan, so the result does not depend on the order of the rows. An unlisted page counts as
// left to right, and so does any number above 65535, which is why SetCodePage masks its value
// first.
bool CodePageIsRightToLeft(uint32_t codePage)
{
    for (const CodePageRow& row : kCodePages)
        if (row.codePage == codePage)
            return row.rightToLeft != 0;
    return false;
}

// True only when the load returns something; an empty result counts as failure.
bool AddPrivateFontFile(const QString& path)
{
    return !AddApplicationFontFile(path).isEmpty();
}

int ListPrivateFontFamilies(QStringList& list, uint16_t /*langId*/)
{
    // The system's families follow the program's own: a style names either,
    // and the text engine finds either by its name.
    list = ApplicationFontFamilies();
    // Private families are left out here because only the program's own may come from
    // ApplicationFontFamilies above; the contains test keeps a name both sources share from
    // appearing twice.
    for (const QString& family : QFontDatabase::families())
        if (!list.contains(family) && !QFontDatabase::isPrivateFamily(family))
            list << family;
    return static_cast<int>(list.size());
}

int ListPrivateFontFamiliesW(QStringList& list, uint16_t langId)
{
    return ListPrivateFontFamilies(list, langId);
}

QString GetFontFileFamilyName(const QString& path)
{
    return FontFileFamily(path);
}

std::unique_ptr<TextFont> CreateGPFont(const TFont& font, int renderingHint, TextEngine& engine)
{
    FontRequest r;
    r.face = font.Name();
    // Points to pixels at a fixed 96 per inch: 18 points give 24 pixels, passed as -24. In GDI a
    // negative height asks for the character height rather than the cell height.
    r.height = -static_cast<int>(std::lround(font.Size() * 96.0 / 72.0));
    r.bold = font.HasStyle(fsBold);
    r.italic = font.HasStyle(fsItalic);
    r.underline = font.HasStyle(fsUnderline);
    r.strikeOut = font.HasStyle(fsStrikeOut);
    r.renderingHint = renderingHint;
    return engine.ResolveFont(r);
}

// Estimates how many characters fit a line from the measured width of a four-letter sample, so
// wider or larger type gives a smaller number.
int EstimateLineBreak(const QString& faceName, int sizeInPoints, bool bold, bool italic,
                      TextEngine& engine)
{
    FontRequest r;
    r.face = faceName;
    r.height = -MulDiv(sizeInPoints, kScreenPixelsPerInch, 72);
    r.bold = bold;
    r.italic = italic;
    r.renderingHint = 1;  // GDI's plain drawing
    const auto font = engine.ResolveFont(r);
    const int width = static_cast<int>(engine.Measure(*font, QStringLiteral("none"), 0).advance);
    // Avoids dividing by zero when the sample has no measurable width. Otherwise the division
    // drops the fraction: a width of 40 gives 82.
    if (width < 1)
        return 60;
    return 3300 / width;
}

// Tries each file directly in the folder, hidden ones included, without entering subfolders. Files
// that do not load as fonts are passed over, so the result counts successes only. The global
// folder is set first, even if nothing loads.
int LoadSystemFontsIntoCollection(const QString& folder)
{
    GSystemFontFolder = WideIncludeTrailingPathDelimiter(folder);
    int taken = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& fi : entries)
        if (AddPrivateFontFile(fi.filePath()))
            ++taken;
    return taken;
}

}  // namespace kf
