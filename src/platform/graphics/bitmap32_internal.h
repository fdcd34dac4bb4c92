// Pieces shared by the bitmap's transfer and resampling code.
#pragma once

#include "platform/graphics/bitmap32.h"

namespace kf::bitmap_detail {

// Half-open integer rectangle.
struct Area {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
    Area Intersected(const Area& o) const
    {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom)};
    }
};

inline Area FromQRect(const QRect& r)
{
    const QRect n = r.normalized();
    return {n.left(), n.top(), n.left() + n.width(), n.top() + n.height()};
}

// Combines a block of pixels onto dst at `at` (already clipped to dst) with the
// settings (draw mode, combine mode, master alpha, colour key, callback) of
// `settings`. src points at the pixel that lands on at's top-left corner.
void CombineBlock(const Bitmap32& settings, const TColor32* src, int srcStride, Bitmap32& dst,
                  const Area& at);

// One pixel, same rules.
void CombinePixel(const Bitmap32& settings, TColor32 F, TColor32& B);

// Resamples src's area `from` to a picture of fullW x fullH and returns only the
// part `visible` of it (in that picture's coordinates), row by row.
std::vector<TColor32> ResampleArea(const Bitmap32& src, const Area& from, int fullW, int fullH,
                                   const Area& visible);

}  // namespace kf::bitmap_detail
