// The 32-bit text map: the layout of the 4-colour map drawn anti-aliased in
// full colour, with a dilated and blurred shadow and a dilated outline; and
// the functions that make a text fit a style's frame.
#pragma once

#include <QString>

#include "text/subtitle_map8.h"

namespace kf {

// Styles come from files: bounds for the shadow's spread and its blur.
constexpr int kMaxShadowRadius = 64;
constexpr int kMaxShadowSharpness = 16;

class TSubtitleMap32 : public TSubtitleMap8 {
public:
    explicit TSubtitleMap32(const TTypeSettingEntry* style = nullptr,
                            TextEngine* engine = nullptr);

    // Colours are not allocated: font-tag colours draw in their own colour.
    void Render(bool clear) override;

    // The picture: non-premultiplied ARGB.
    Bitmap32& Target() { return m_LevelBitmap; }
    const Bitmap32& Target() const { return m_LevelBitmap; }

    // The kernel used when rotated or scaled text is transformed.
    QString KernelName = QStringLiteral("TCubicKernel");

protected:
    TColor BackgroundValue() const override { return TColor(Style().BackGroundColor()); }
    TColor ShadowValue() const override;
    TColor TextValue() const override;
    TColor OutlineValue() const override;
    void DrawRgba(bool clear);
};

// Installs the named kernel on the bitmap ("TBoxKernel" for unknown names).
void SelectResamplerKernel(Bitmap32& bitmap, const QString& kernelName);
// The 3x3 blur (1 2 1 / 2 4 2 / 1 2 1, divided by 16) of every channel;
// border pixels are kept.
void BlurPass(Bitmap32& bitmap);

// engine: null for the program's engine.
bool TextFitsStyle(const QString& text, const TTypeSettingEntry& style,
                   TextEngine* engine = nullptr);
// Removes characters from the end until the text fits; false when nothing is left.
bool TruncateTextToFit(QString& text, const TTypeSettingEntry& style, TextEngine* engine = nullptr);
// Keeps the longest start of the text that fits with an ellipsis after it
// (spaces before the ellipsis dropped); false, the text as it was, when not
// even the ellipsis alone fits.
bool EllipsizeTextToFit(QString& text, const TTypeSettingEntry& style,
                        TextEngine* engine = nullptr);
// The smallest font size a fit goes down to.
inline constexpr int kSmallestFitFontSize = 3;
// Lowers the style's font size one point at a time until the text fits;
// false when even kSmallestFitFontSize points do not fit.
bool ShrinkFontToFit(const QString& text, TTypeSettingEntry& style, TextEngine* engine = nullptr);

}  // namespace kf
