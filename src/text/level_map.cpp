/*
 * Works on a frame of one-byte levels: text is read in from a bitmap, grown by outline passes,
 * given a shadow and written back. A pass reads the level buffer, fills scratch and swaps the two,
 * so its own results never feed it. The last step turns a level bitmap into an even-aligned
 * indexed rectangle with the style's colours.
 */
#include "text/level_map.h"

#include <algorithm>

#include "platform/graphics/bitmap32.h"
#include "text/sub_palette.h"

namespace kf {

TLevelBox UniteBoxes(const TLevelBox& a, const TLevelBox& b)
{
    // Without this test a default box at 0,0 would stretch the union to the frame's corner.
    if (a.IsEmpty())
        return b;
    if (b.IsEmpty())
        return a;
    return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
            std::max(a.Bottom, b.Bottom)};
}

void TLevelBuffers::Allocate(int frameWidth, int frameHeight)
{
    // Negative sizes count as 0, which leaves empty buffers and makes the passes return early.
    m_width = std::max(frameWidth, 0);
    m_height = std::max(frameHeight, 0);
    const size_t n = size_t(m_width) * size_t(m_height);
    m_levels.assign(n, 0);
    m_scratch.assign(n, 0);
}

namespace {

// A box wholly outside comes out with Right <= Left or Bottom <= Top, so callers test IsEmpty or
// let their loops run zero times.
TLevelBox ClipToFrame(const TLevelBox& box, int w, int h)
{
    return {std::max(box.Left, 0), std::max(box.Top, 0), std::min(box.Right, w),
            std::min(box.Bottom, h)};
}

}  // namespace

void TLevelBuffers::GrowOutline(const TLevelBox& boxIn, bool fullConnexity)
{
    const TLevelBox box = ClipToFrame(boxIn, m_width, m_height);
    if (box.IsEmpty())
        return;
    // Reads the old levels while the results go to scratch; otherwise a fresh outline pixel would
    // count as a neighbour and the outline would run on across the box in one pass.
    auto src = [&](int x, int y) { return m_levels[size_t(y) * size_t(m_width) + size_t(x)]; };
    for (int y = box.Top; y < box.Bottom; ++y) {
        for (int x = box.Left; x < box.Right; ++x) {
            uint8_t v = src(x, y);
            if (v == kLevelBackground) {
                bool touches = false;
                for (int dy = -1; dy <= 1 && !touches; ++dy) {
                    for (int dx = -1; dx <= 1 && !touches; ++dx) {
                        // Skips the pixel itself and, with 4 neighbours, the diagonals, where both
                        // dx and dy are non-zero.
                        if ((dx == 0 && dy == 0) || (!fullConnexity && dx != 0 && dy != 0))
                            continue;
                        const int nx = x + dx;
                        const int ny = y + dy;
                        if (nx < box.Left || nx >= box.Right || ny < box.Top || ny >= box.Bottom)
                            continue;
                        touches = src(nx, ny) != kLevelBackground;
                    }
                }
                if (touches)
                    v = kLevelOutline;
            }
            m_scratch[size_t(y) * size_t(m_width) + size_t(x)] = v;
        }
    }
    // Whole buffers change places although the pass filled just the box in scratch, so pixels
    // outside the box now show what the other buffer held.
    m_levels.swap(m_scratch);
}

void TLevelBuffers::CastShadow(const TLevelBox& boxIn, E_Subtitle_Align align, int d)
{
    const TLevelBox box = ClipToFrame(boxIn, m_width, m_height);
    if (box.IsEmpty() || d <= 0 || align == STTA_MIDDLE_CENTER || align > STTA_TOPRIGHT)
        return;
    // An align value of 2 with d = 3 gives column 2 and row 0, so sx = 3 and sy = 3: the shadow
    // falls to the right and down, as y grows downwards.
    const int column = int(align) % 3;  // 0 left, 1 centre, 2 right
    const int row = int(align) / 3;     // 0 bottom, 1 middle, 2 top
    const int sx = (column - 1) * d;
    const int sy = (row == 0 ? 1 : row == 2 ? -1 : 0) * d;
    // Scratch needs the box's present levels first, because the loop below writes shadow pixels
    // and nothing else.
    for (int y = box.Top; y < box.Bottom; ++y) {
        const size_t o = size_t(y) * size_t(m_width);
        std::copy(m_levels.begin() + ptrdiff_t(o + size_t(box.Left)),
                  m_levels.begin() + ptrdiff_t(o + size_t(box.Right)),
                  m_scratch.begin() + ptrdiff_t(o + size_t(box.Left)));
    }
    for (int y = box.Top; y < box.Bottom; ++y) {
        const int ty = y + sy;
        if (ty < box.Top || ty >= box.Bottom)
            continue;
        for (int x = box.Left; x < box.Right; ++x) {
            const int tx = x + sx;
            if (tx < box.Left || tx >= box.Right)
                continue;
            // Both tests read the old levels, so a shadow casts no further shadow and text or
            // outline is never covered.
            if (At(x, y) != kLevelBackground && At(tx, ty) == kLevelBackground)
                m_scratch[size_t(ty) * size_t(m_width) + size_t(tx)] = kLevelShadow;
        }
    }
    m_levels.swap(m_scratch);
}

void TLevelBuffers::ReadBitmap(const Bitmap32& bitmap, const TLevelBox& boxIn)
{
    // Clipped to the smaller of frame and bitmap; buffer pixels beyond that keep their levels.
    const TLevelBox box = ClipToFrame(
        boxIn, std::min(m_width, bitmap.Width()), std::min(m_height, bitmap.Height()));
    for (int y = box.Top; y < box.Bottom; ++y)
        for (int x = box.Left; x < box.Right; ++x)
            At(x, y) = BlueComponent(bitmap.Pixel(x, y));
}

void TLevelBuffers::WriteBitmap(Bitmap32& bitmap, const TLevelBox& boxIn) const
{
    const TLevelBox box = ClipToFrame(
        boxIn, std::min(m_width, bitmap.Width()), std::min(m_height, bitmap.Height()));
    for (int y = box.Top; y < box.Bottom; ++y)
        for (int x = box.Left; x < box.Right; ++x)
            bitmap.SetPixel(x, y, At(x, y));
}

bool BuildLevelSubtitleRect(const Bitmap32& levels, const TLevelBox& boxIn,
                            const TTypeSettingEntry& style, SubPictureRect& rect)
{
    const TLevelBox box = ClipToFrame(boxIn, levels.Width(), levels.Height());
    if (box.IsEmpty())
        return false;
    // Left 5 and Right 10 give x = 4 and w = 6, columns 4 to 9; Right 11 gives w = 8, columns 4 to
    // 11.
    const int x = box.Left & ~1;
    const int y = box.Top & ~1;
    const int w = (box.Right - x + 1) & ~1;
    const int h = (box.Bottom - y + 1) & ~1;
    rect = SubPictureRect::Blank(x, y, w, h);
    rect.nb_colors = 4;
    // The palette stands in level order, so a level serves as its colour index without a map.
    rect.palette = {SwapRedBlue(style.BackGroundColor()), SwapRedBlue(style.TextColor()),
                    SwapRedBlue(style.OutlineColor()), SwapRedBlue(style.ShadowColor())};
    for (int r = box.Top; r < box.Bottom; ++r) {
        for (int c = box.Left; c < box.Right; ++c) {
            const uint8_t v = BlueComponent(levels.Pixel(c, r));
            rect.Pixel(c - x, r - y) = v < 4 ? v : 0;
        }
    }
    return true;
}

}  // namespace kf
