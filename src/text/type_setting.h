// Text styles: how a subtitle event or a menu text looks (font, colours,
// outline, shadow, margins, alignment, wrapping, and the frame size all pixel
// measures refer to), named style lists, the private font files and the
// right-to-left code-page table.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "platform/graphics/font.h"
#include "platform/graphics/text_engine.h"
#include "platform/persistent.h"

namespace kf {

using TColor32 = uint32_t;  // 0xAARRGGBB

enum E_Subtitle_Align : uint8_t {
    STTA_BOTTOM_LEFT,
    STTA_BOTTOM_CENTER,
    STTA_BOTTOM_RIGHT,
    STTA_MIDDLE_LEFT,
    STTA_MIDDLE_CENTER,
    STTA_MIDDLE_RIGHT,
    STTA_TOPLEFT,
    STTA_TOPCENTER,
    STTA_TOPRIGHT,
};

enum E_Wrap_Style : uint8_t {
    WS_SMART_EVEN,
    WS_TOP_WIDER,
    WS_EOL_WORDWRAP,
    WS_NO_WORDWRAP,
    WS_BOTTOM_WIDER,
};

enum E_TypeSettingList_Usage : uint8_t { TSU_SUBTITLE, TSU_VIDEO };

class TTypeSettingList;

class TTypeSettingEntry : public TCollectionItem {
public:
    // Joins the collection (so its count includes the new entry), then SetDefaults.
    explicit TTypeSettingEntry(TCollection* collection = nullptr);

    void SetDefaults();

    // The owning list, or null.
    TTypeSettingList* List() const;

    E_Subtitle_Align Align() const { return m_Align; }
    TColor32 TextColor() const { return m_TextColor; }
    TColor32 OutlineColor() const { return m_OutlineColor; }
    TColor32 BackGroundColor() const { return m_BackGroundColor; }
    TColor32 ShadowColor() const { return m_ShadowColor; }
    const QString& Name() const { return m_Name; }
    uint32_t CodePage() const { return m_CodePage; }
    uint16_t ShadowOffset() const { return m_ShadowOffset; }
    bool OpaqueBox() const { return m_OpaqueBox; }
    int32_t Angle() const { return m_Angle; }
    uint16_t ScaleX() const { return m_ScaleX; }
    uint16_t OutlineSize() const { return m_OutlineSize; }
    uint16_t LineBreak() const { return m_LineBreak; }
    uint16_t ScaleY() const { return m_ScaleY; }
    const TFont& Font() const { return *m_Font; }
    const QString& font_file() const { return m_font_file; }
    E_Subtitle_Align ShadowAlign() const { return m_ShadowAlign; }
    E_Wrap_Style WrapStyle() const { return m_WrapStyle; }
    uint16_t LeftMargin() const { return m_LeftMargin; }
    uint8_t CharSpacing() const { return m_CharSpacing; }
    uint8_t LineSpacing() const { return m_LineSpacing; }
    uint16_t VertMargin() const { return m_VertMargin; }
    uint16_t RightMargin() const { return m_RightMargin; }
    bool FullConnexity() const { return m_FullConnexity; }
    bool Modified() const { return m_Modified; }
    uint16_t RenderResX() const { return m_RenderResX; }
    uint16_t RenderResY() const { return m_RenderResY; }
    bool RTLReadingOrder() const { return m_RTLReadingOrder; }
    float LastScaleX() const { return m_LastScaleX; }
    float LastScaleY() const { return m_LastScaleY; }
    int32_t AntiAlias() const { return m_AntiAlias; }
    int32_t ShadowRadius() const { return m_ShadowRadius; }
    int32_t ShadowSharpness() const { return m_ShadowSharpness; }
    bool Bitmap32Renderer() const { return m_Bitmap32Renderer; }
    bool Default_style() const { return m_Default_style; }

    // Setters store the value and raise Modified when it differs.
    void SetAlign(E_Subtitle_Align v);  // values above STTA_TOPRIGHT are ignored
    void SetTextColor(TColor32 v);
    void SetOutlineColor(TColor32 v);
    void SetBackGroundColor(TColor32 v);
    void SetShadowColor(TColor32 v);
    void SetName(const QString& v);
    // Also sets RTLReadingOrder from the code page's direction.
    void SetCodePage(uint32_t v);
    void SetShadowOffset(uint16_t v);
    void SetOpaqueBox(bool v);
    void SetAngle(int32_t v);
    void SetScaleX(uint16_t v);
    void SetOutlineSize(uint16_t v);
    void SetLineBreak(uint16_t v);
    void SetScaleY(uint16_t v);
    // Copies the font and takes its colour (system colours resolved) as the
    // red, green and blue of TextColor, keeping TextColor's alpha. Null is ignored.
    void SetFont(const TFont* font);
    void SetFont(const TFont& font) { SetFont(&font); }
    // Stores the path; an existing font file there joins the private fonts.
    void Setfont_file(const QString& v);
    void SetShadowAlign(E_Subtitle_Align v);  // values above STTA_TOPRIGHT are ignored
    void SetWrapStyle(E_Wrap_Style v);        // values of 5 and above are ignored
    void SetLeftMargin(uint16_t v);
    void SetCharSpacing(uint8_t v);
    void SetLineSpacing(uint8_t v);
    void SetVertMargin(uint16_t v);
    void SetRightMargin(uint16_t v);
    void SetFullConnexity(bool v);
    void SetModified(bool v) { m_Modified = v; }
    // Only store: loading a style never rescales it.
    void SetRenderResX(uint16_t v);
    void SetRenderResY(uint16_t v);
    void SetRTLReadingOrder(bool v);
    void SetAntiAlias(int32_t v);
    void SetShadowRadius(int32_t v);
    void SetShadowSharpness(int32_t v);
    void SetBitmap32Renderer(bool v);
    // True clears the mark on every other entry of the list; no Modified.
    void SetDefault_style(bool v);

    // Rescales the style to a frame of x by y pixels (0: that axis unchanged).
    // Results that do not fit a field saturate at its limits.
    void SetRenderRes(uint16_t x, uint16_t y);

    QString MakeUniqueName() const;
    // Whether another entry of the list has that name (case-insensitive).
    bool NameInUse(const QString& name) const;
    // True when font_file is empty, or names a font file that joins the private fonts.
    bool FontFileReady() const;
    // The one of TextColor, OutlineColor, ShadowColor, BackGroundColor
    // nearest to c (the earlier on ties).
    TColor32 NearestPaletteColor(TColor32 c) const;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TTypeSettingEntry"); }

protected:
    void AssignTo(TPersistent& dest) const override;

private:
    template <class V>
    void Store(V& field, const V& value)
    {
        if (field != value) {
            field = value;
            m_Modified = true;
        }
    }

    E_Subtitle_Align m_Align = STTA_BOTTOM_LEFT;
    TColor32 m_TextColor = 0;
    TColor32 m_OutlineColor = 0;
    TColor32 m_BackGroundColor = 0;
    TColor32 m_ShadowColor = 0;
    QString m_Name;
    uint32_t m_CodePage = 0;
    uint16_t m_ShadowOffset = 0;
    bool m_OpaqueBox = false;
    int32_t m_Angle = 0;
    uint16_t m_ScaleX = 0;
    uint16_t m_OutlineSize = 0;
    uint16_t m_LineBreak = 0;
    uint16_t m_ScaleY = 0;
    std::unique_ptr<TFont> m_Font = std::make_unique<TFont>();
    QString m_font_file;
    E_Subtitle_Align m_ShadowAlign = STTA_BOTTOM_LEFT;
    E_Wrap_Style m_WrapStyle = WS_SMART_EVEN;
    uint16_t m_LeftMargin = 0;
    uint8_t m_CharSpacing = 0;
    uint8_t m_LineSpacing = 0;
    uint16_t m_VertMargin = 0;
    uint16_t m_RightMargin = 0;
    bool m_FullConnexity = false;
    bool m_Modified = false;
    uint16_t m_RenderResX = 0;
    uint16_t m_RenderResY = 0;
    bool m_RTLReadingOrder = false;
    float m_LastScaleX = 1.0f;
    float m_LastScaleY = 1.0f;
    int32_t m_AntiAlias = 0;
    int32_t m_ShadowRadius = 0;
    int32_t m_ShadowSharpness = 0;
    bool m_Bitmap32Renderer = false;
    bool m_Default_style = false;
};

class TTypeSettingList : public TOwnedCollection<TTypeSettingEntry> {
public:
    explicit TTypeSettingList(E_TypeSettingList_Usage usage = TSU_SUBTITLE,
                              TPersistent* owner = nullptr);

    bool casesensitive() const { return m_casesensitive; }
    void Setcasesensitive(bool v) { m_casesensitive = v; }
    E_TypeSettingList_Usage Usage() const { return m_Usage; }
    void SetUsage(E_TypeSettingList_Usage v) { m_Usage = v; }

    bool IndexOfName(const QString& name, int& index) const;
    TTypeSettingEntry* FindByName(const QString& name) const;
    // The entry of that name, else the list's default entry (made when needed).
    TTypeSettingEntry& FindStyle(const QString& name);
    void Merge(const TTypeSettingList& source, bool overwrite);
    // Makes every font_file absolute against baseFolder (through Setfont_file).
    void ResolveFontFiles(const QString& baseFolder);

    // Copies the entries, then casesensitive and Usage.
    void Assign(const TPersistent& source) override;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TTypeSettingList"); }

private:
    bool m_casesensitive = true;
    E_TypeSettingList_Usage m_Usage = TSU_SUBTITLE;
};

// (Δalpha² << 16) + Δred² + Δgreen² + Δblue², as an unsigned 32-bit number.
uint32_t ColorDistance(TColor32 a, TColor32 b);

bool CodePageIsRightToLeft(uint32_t codePage);

// The code page a new style starts with: 0, the system code page (text is
// decoded as UTF-8 when valid, else as 1252).
constexpr uint32_t kDefaultStyleCodePage = 0;

// The private fonts.
bool AddPrivateFontFile(const QString& path);
// Clear list, then add the family of every private font and then every
// other family the system has; answer how many.
// Family names come in the font's own default language whatever langId says.
int ListPrivateFontFamilies(QStringList& list, uint16_t langId);
int ListPrivateFontFamiliesW(QStringList& list, uint16_t langId);
// The first family of a font file; empty when it is missing or no font.
QString GetFontFileFamilyName(const QString& path);
// The font at the font's size in points (pixels: round(points * 96 / 72)),
// with its style set; never null (unknown faces fall back).
std::unique_ptr<TextFont> CreateGPFont(const TFont& font, int renderingHint = 0,
                                       TextEngine& engine = DefaultTextEngine());
// A suggested LineBreak for a font: 3300 div the pixel width of "none"; 60
// when that width is below 1.
int EstimateLineBreak(const QString& faceName, int sizeInPoints, bool bold, bool italic,
                      TextEngine& engine = DefaultTextEngine());

// Adds every regular file directly in folder to the private fonts (files that
// are not fonts are refused one by one) and remembers the folder, with a
// trailing '/', in GSystemFontFolder. Answers how many files were taken.
int LoadSystemFontsIntoCollection(const QString& folder);
extern QString GSystemFontFolder;

}  // namespace kf
