// The stored font object of the component library: face, size in points and
// height in pixels (96 pixels per inch), style set, pitch, character set and a
// Windows colour value (red in the low byte; negative values are system colours).
#pragma once

#include <QString>
#include <cstdint>

#include "platform/persistent.h"

namespace kf {

using TColor = int32_t;

// System colours are 0xFF000000 | index.
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008u);
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;

// The RGB value (red in the low byte) of a colour, system colours resolved to
// the standard Windows scheme.
uint32_t ColorToRGB(TColor color);

enum TFontPitch : uint8_t { fpDefault, fpVariable, fpFixed };

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = uint8_t;  // bit (1 << TFontStyle)
constexpr TFontStyles FontStyleBit(TFontStyle s) { return TFontStyles(1u << s); }

constexpr int kScreenPixelsPerInch = 96;

// The largest character a stored font may ask for, in pixels and in points:
// a file that asks for more is refused there, so no later size computation
// can overflow. The text engines draw no larger either.
constexpr int kMaxFontPixels = 4096;
constexpr int kMaxFontPoints = kMaxFontPixels * 72 / kScreenPixelsPerInch;

// Windows' MulDiv: a * b / c rounded half away from zero; -1 when c is 0.
int MulDiv(int a, int b, int c);

class TFont : public TPersistent {
public:
    TFont() = default;

    uint8_t Charset() const { return m_charset; }
    void SetCharset(uint8_t v) { m_charset = v; }
    TColor Color() const { return m_color; }
    void SetColor(TColor v) { m_color = v; }
    // Negative: character (em) height; positive: cell height; pixels.
    int Height() const { return m_height; }
    void SetHeight(int v) { m_height = v; }
    const QString& Name() const { return m_name; }
    void SetName(const QString& v) { m_name = v; }
    TFontPitch Pitch() const { return m_pitch; }
    void SetPitch(TFontPitch v) { m_pitch = v; }
    // Points, derived from Height.
    int Size() const;
    // Changes Height only when the size differs from the one Height gives, so
    // a stored Height followed by its stored Size keeps the exact Height.
    void SetSize(int points);
    TFontStyles Style() const { return m_style; }
    void SetStyle(TFontStyles v) { m_style = v; }
    bool HasStyle(TFontStyle s) const { return m_style & FontStyleBit(s); }

    void Assign(const TPersistent& source) override;
    bool operator==(const TFont& o) const;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TFont"); }

private:
    uint8_t m_charset = 1;  // DEFAULT_CHARSET
    TColor m_color = clWindowText;
    int m_height = -11;  // 8 points
    QString m_name = QStringLiteral("Tahoma");
    TFontPitch m_pitch = fpDefault;
    TFontStyles m_style = 0;
};

}  // namespace kf
