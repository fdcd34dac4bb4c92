/*
 * Resolves stored colour values to RGB, converts font heights between pixels and points, and
 * copies, compares and describes fonts for storage. The pixel height is the one size a font keeps:
 * points are computed from it on reading and turned back into it on writing. Both directions go
 * through the same rounded 64-bit division.
 */
#include "platform/graphics/font.h"

#include <cstdlib>

#include "platform/property_table.h"

namespace kf {

uint32_t ColorToRGB(TColor color)
{
    if (color >= 0)
        return static_cast<uint32_t>(color) & 0xFFFFFF;
    // The classic Windows scheme, as RGB values with red in the low byte.
    static constexpr uint32_t kSystem[] = {
        0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
        0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0,
        0xA0A0A0, 0x6D6D6D, 0x000000, 0x544E43, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
        0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0};
    // The low byte is the index: 0xFF000008 picks entry 8, black. Indices past the table also give
    // black.
    const uint32_t index = static_cast<uint32_t>(color) & 0xFF;
    return index < std::size(kSystem) ? kSystem[index] : 0;
}

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const int64_t p = int64_t(a) * b;
    // Adds half the divisor before dividing magnitudes; the sign follows afterwards. Height -11
    // gives (1584 + 96) / 192 = 8, so 8 points.
    const int64_t q = (std::llabs(p) * 2 + std::llabs(int64_t(c))) / (2 * std::llabs(int64_t(c)));
    return static_cast<int>(((p < 0) != (c < 0)) ? -q : q);
}

int TFont::Size() const
{
    return -MulDiv(m_height, 72, kScreenPixelsPerInch);
}

void TFont::SetSize(int points)
{
    // Several heights share a size: -10 and -11 both read as 8 points. Without this test, storing
    // 8 after -10 would change it to -11.
    if (points != Size())
        m_height = -MulDiv(points, kScreenPixelsPerInch, 72);
}

void TFont::Assign(const TPersistent& source)
{
    // A source that is not a font is left to the base class, and no field here changes.
    const auto* f = dynamic_cast<const TFont*>(&source);
    if (!f) {
        TPersistent::Assign(source);
        return;
    }
    m_charset = f->m_charset;
    m_color = f->m_color;
    m_height = f->m_height;
    m_name = f->m_name;
    m_pitch = f->m_pitch;
    m_style = f->m_style;
}

bool TFont::operator==(const TFont& o) const
{
    return m_charset == o.m_charset && m_color == o.m_color && m_height == o.m_height &&
           m_name == o.m_name && m_pitch == o.m_pitch && m_style == o.m_style;
}

const PropertyTable& TFont::Table()
{
    using T = TFont;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("Charset", &T::Charset, &T::SetCharset)
            .Color("Color", &T::Color, &T::SetColor)
            .Value("Height", &T::Height, &T::SetHeight)
            .Range(-kMaxFontPixels, kMaxFontPixels)
            .Value("Name", &T::Name, &T::SetName)
            .Enum("Pitch", &T::Pitch, &T::SetPitch, {"fpDefault", "fpVariable", "fpFixed"})
            .Value("Size", &T::Size, &T::SetSize)
            .Range(-kMaxFontPoints, kMaxFontPoints)
            .SetOf("Style", &T::Style, &T::SetStyle,
                   {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"})
            .Build();
    return table;
}

}  // namespace kf
