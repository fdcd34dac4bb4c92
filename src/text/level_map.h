// The level passes of the 4-colour text map and its hand-over to the
// sub-picture encoder. Every frame pixel holds one of four levels:
// 0 background, 1 text, 2 outline, 3 shadow.
#pragma once

#include <cstdint>
#include <vector>

#include "text/sub_picture.h"
#include "text/type_setting.h"

namespace kf {

class Bitmap32;

enum : uint8_t { kLevelBackground = 0, kLevelText = 1, kLevelOutline = 2, kLevelShadow = 3 };

// The part of the frame that text, outline and shadow cover; right and
// bottom are exclusive.
struct TLevelBox {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
};

// The union of two boxes (an empty box adds nothing).
TLevelBox UniteBoxes(const TLevelBox& a, const TLevelBox& b);

// Level buffers: one byte per frame pixel, rows of frameWidth bytes. A pass
// reads levels and writes scratch, then swaps them. The box must lie inside
// the frame.
class TLevelBuffers {
public:
    void Allocate(int frameWidth, int frameHeight);
    int FrameWidth() const { return m_width; }
    int FrameHeight() const { return m_height; }
    uint8_t& At(int x, int y) { return m_levels[size_t(y) * size_t(m_width) + size_t(x)]; }
    uint8_t At(int x, int y) const { return m_levels[size_t(y) * size_t(m_width) + size_t(x)]; }

    // One pixel of outline: every background pixel of the box that touches a
    // pixel of another level (4 neighbours, or 8 with fullConnexity) becomes
    // outline. Neighbours outside the box are not looked at.
    void GrowOutline(const TLevelBox& box, bool fullConnexity);
    // Every non-background pixel casts shadow onto the background pixel d
    // pixels away in the direction of align (none for the middle centre),
    // where that pixel lies inside the box.
    void CastShadow(const TLevelBox& box, E_Subtitle_Align align, int d);

    // The box of a level bitmap (the level in the whole pixel) to and from
    // the buffer.
    void ReadBitmap(const Bitmap32& bitmap, const TLevelBox& box);
    void WriteBitmap(Bitmap32& bitmap, const TLevelBox& box) const;

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_levels;
    std::vector<uint8_t> m_scratch;
};

// The rectangle the sub-picture encoder takes: the box of a level bitmap as
// palette indices with the style's four colours (background, text,
// outline, shadow). The corner is rounded down and the size up to even
// numbers, so the picture stays in place and inside an even-sized frame;
// the extra pixels are background. A level of 4 or more becomes 0. False
// when the box is empty or outside the bitmap.
bool BuildLevelSubtitleRect(const Bitmap32& levels, const TLevelBox& box,
                            const TTypeSettingEntry& style, SubPictureRect& rect);

}  // namespace kf
