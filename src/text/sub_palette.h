// The 16-entry colour table of a DVD sub-picture stream, the colour-count
// histogram used to bring a picture down to four colours, and the byte-order
// conversions between our ARGB colours and the RGBA colours of rectangles.
#pragma once

#include <QString>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/persistent.h"

class QImage;
class QRect;

namespace kf {

struct SubPicture;
struct SubPictureRect;

// ARGB (blue lowest) -> RGBA (red lowest): the way to a rectangle palette.
constexpr uint32_t SwapRedBlue(uint32_t c)
{
    return (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu);
}
// RGBA -> ARGB: the way back. The same exchange of the first and third byte.
constexpr uint32_t RGBAToColor32(uint32_t c) { return SwapRedBlue(c); }

// Stored keys: color_limit, color_used, Palette_String.
class TSub_Palette : public TPersistent {
public:
    static constexpr int kEntries = 16;

    TSub_Palette() = default;
    TSub_Palette(const TSub_Palette& other) : TPersistent() { *this = other; }
    TSub_Palette& operator=(const TSub_Palette& other);

    // Another palette receives the limit, all 16 entries and the used count.
    void AssignTo(TPersistent& target) const override;
    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TSub_Palette"); }
    void Clear();
    bool IsEmpty() const { return m_color_used == 0; }
    // Entry i, 0 to 15 (ARGB).
    uint32_t GetColor(int i) const { return m_entries[size_t(i) & 15]; }
    // Loads a whole table given as RGBA values (a VobSub index brings 16);
    // entries beyond the given colours are left as they are.
    void LoadColors(std::span<const uint32_t> rgbaColours);
    int IndexOfColor(uint32_t c) const;
    int NearestColor(uint32_t c) const;
    int AddColor(uint32_t c);
    int AddRGBAColor(uint32_t rgba) { return AddColor(RGBAToColor32(rgba)); }

    uint16_t color_limit() const { return m_color_limit; }
    void set_color_limit(int limit);
    uint8_t color_used() const { return m_color_used; }
    void set_color_used(int used);
    QString Palette_String() const;
    void setPalette_String(const QString& text);

    bool operator==(const TSub_Palette& other) const;

private:
    uint16_t m_color_limit = kEntries;
    uint32_t m_entries[kEntries] = {};
    uint8_t m_color_used = 0;
};

struct TRGBA_Color_Entry {
    uint32_t color = 0;  // RGBA value of a rectangle palette
    int32_t index = 0;   // position in that palette
    int32_t count = 0;   // pixels of that index
};

class TRGBA_Color_Histogram {
public:
    void CountPixels(const SubPictureRect& rect);
    void SortByUse();
    void SortByColor(bool moveLast);
    int FindNearest(uint32_t c) const;

    std::vector<TRGBA_Color_Entry>& Items() { return m_items; }
    const std::vector<TRGBA_Color_Entry>& Items() const { return m_items; }
    int Count() const { return int(m_items.size()); }
    const TRGBA_Color_Entry& operator[](int i) const { return m_items[size_t(i)]; }

private:
    std::vector<TRGBA_Color_Entry> m_items;
};

// Draws the rectangles of a sub-picture into an ARGB32 image sized to their
// union, for previews. Answers false (empty image, empty bounds) when there
// is no rectangle.
bool DrawSubpictureRects(const SubPicture& subtitle, QImage& bitmap, QRect& bounds);

}  // namespace kf
