/*
 * Holds a pixel buffer, fills it, exchanges it with QImage and transfers it onto other bitmaps.
 * The DrawTo overloads and TileTo first clip to the target and, where sizes differ, have
 * ResampleArea compute the part that shows; the result goes to CombineBlock, which applies the
 * source's draw mode, combine mode and master alpha row by row. BlendPixel and MergePixel do the
 * per-pixel arithmetic in integers. SetSize is where the size limits are enforced, so Stretched
 * and Assign go through it before they fill pixels.
 */
#include "platform/graphics/bitmap32.h"

#include <QImage>
#include <algorithm>
#include <cmath>

#include "platform/errors.h"
#include "platform/graphics/bitmap32_internal.h"

namespace kf {

using bitmap_detail::Area;
using bitmap_detail::FromQRect;

namespace {

// x / 255 rounded to nearest for 0 <= x <= 255 * 255 + 127.
inline uint32_t Div255(uint32_t x)
{
    // Adding 127 before the truncating division does the rounding: 127 gives 254 / 255 = 0, while
    // 128 gives 255 / 255 = 1.
    return (x + 127) / 255;
}

inline uint8_t EffectiveAlpha(TColor32 F, uint8_t m)
{
    // Full master alpha skips the division with the same result. Otherwise both alphas multiply:
    // 128 with m = 128 gives Div255(16384) = 64.
    return uint8_t(m == 255 ? AlphaComponent(F) : Div255(uint32_t(AlphaComponent(F)) * m));
}

}  // namespace

// Weights F by its effective alpha and B by the rest, whatever B's own alpha is, so the hidden
// colour of a transparent B still mixes in; MergePixel avoids that. Half-transparent red
// 0x80FF0000 over opaque blue 0xFF0000FF has a = 128 and na = 127 and gives 0xFF80007F.
TColor32 BlendPixel(TColor32 F, TColor32 B, uint8_t m)
{
    const uint32_t a = EffectiveAlpha(F, m);
    if (a == 0)
        return B;
    if (a == 255)
        return F;
    const uint32_t na = 255 - a;
    auto ch = [&](int shift) {
        return Div255(((F >> shift) & 0xFF) * a + ((B >> shift) & 0xFF) * na) << shift;
    };
    // With an opaque B this is Div255(255 * 255) = 255, so blending onto an opaque page keeps it
    // opaque.
    const uint32_t alpha = Div255(a * 255 + uint32_t(AlphaComponent(B)) * na);
    return (alpha << 24) | ch(16) | ch(8) | ch(0);
}

TColor32 MergePixel(TColor32 F, TColor32 B, uint8_t m)
{
    const uint32_t a = EffectiveAlpha(F, m);
    if (a == 0)
        return B;
    // A fully transparent B contributes no colour, so F is taken over with its scaled alpha
    // instead of being darkened by whatever colour B holds.
    const uint32_t ba = AlphaComponent(B);
    if (a == 255 || ba == 0)
        return SetAlpha(F, uint8_t(a));
    // Weights scaled by 255 so that the result alpha needs no early rounding.
    const uint32_t wf = a * 255;
    const uint32_t wb = ba * (255 - a);
    // Cannot be zero here, because a is at least 1, so the division below is defined. With a = 128
    // and ba = 128, wf = 32640 and wb = 16256; the total of 48896 gives a result alpha of 192. The
    // largest channel sum, about 255 * 65025, still fits 32 bits.
    const uint32_t total = wf + wb;
    auto ch = [&](int shift) {
        return ((((F >> shift) & 0xFF) * wf + ((B >> shift) & 0xFF) * wb + total / 2) / total)
               << shift;
    };
    return (Div255(total) << 24) | ch(16) | ch(8) | ch(0);
}

namespace bitmap_detail {

// Makes the same choice as CombineBlock for a single pixel. In custom mode without a handler B
// stays as it was.
void CombinePixel(const Bitmap32& s, TColor32 F, TColor32& B)
{
    switch (s.DrawMode()) {
        case dmOpaque:
            B = F;
            break;
        case dmBlend:
            B = s.CombineMode() == cmMerge ? MergePixel(F, B, s.MasterAlpha())
                                           : BlendPixel(F, B, s.MasterAlpha());
            break;
        case dmCustom:
            if (s.OnPixelCombine())
                s.OnPixelCombine()(F, B, s.MasterAlpha());
            break;
        case dmTransparent:
            // The key is compared as a whole 32-bit value, alpha included, so a pixel of the same
            // colour but another alpha is copied.
            if (F != s.OuterColor())
                B = F;
            break;
    }
}

// src points at the pixel that lands on at's top-left corner, and srcStride counts pixels, not
// bytes. The rectangle must already be clipped to dst, since rows are written without bounds
// checks.
void CombineBlock(const Bitmap32& s, const TColor32* src, int srcStride, Bitmap32& dst,
                  const Area& at)
{
    if (at.Empty())
        return;
    const int w = at.Width();
    for (int y = at.top; y < at.bottom; ++y) {
        const TColor32* sp = src + size_t(y - at.top) * size_t(srcStride);
        TColor32* dp = dst.ScanLine(y) + at.left;
        switch (s.DrawMode()) {
            case dmOpaque:
                std::copy(sp, sp + w, dp);
                break;
            case dmBlend: {
                const uint8_t m = s.MasterAlpha();
                if (s.CombineMode() == cmMerge) {
                    // Opaque and empty pixels are most of a page: no arithmetic for them.
                    for (int x = 0; x < w; ++x) {
                        const uint32_t fa = AlphaComponent(sp[x]);
                        if (fa == 0)
                            continue;
                        // MergePixel would return the source pixel here too; the test only saves
                        // the call. A master alpha below 255 still needs the arithmetic, even for
                        // opaque pixels.
                        dp[x] = m == 255 && fa == 255 ? sp[x] : MergePixel(sp[x], dp[x], m);
                    }
                } else {
                    for (int x = 0; x < w; ++x)
                        dp[x] = BlendPixel(sp[x], dp[x], m);
                }
                break;
            }
            case dmCustom: {
                const TPixelCombineEvent& e = s.OnPixelCombine();
                if (!e)
                    return;
                const uint8_t m = s.MasterAlpha();
                for (int x = 0; x < w; ++x)
                    e(sp[x], dp[x], m);
                break;
            }
            case dmTransparent: {
                const TColor32 key = s.OuterColor();
                for (int x = 0; x < w; ++x)
                    if (sp[x] != key)
                        dp[x] = sp[x];
                break;
            }
        }
    }
}

}  // namespace bitmap_detail

Bitmap32::Bitmap32(int width, int height)
{
    SetSize(width, height);
}

void Bitmap32::SetSize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    // One zero side makes both zero, so an empty bitmap has a single form and the pixel count
    // matches the sides.
    if (width == 0 || height == 0)
        width = height = 0;
    // Both limits matter: 16384 x 2048 is exactly 2^25 pixels and passes, while 16384 x 16384 has
    // allowed sides but too many pixels.
    if (width > kMaxBitmapSide || height > kMaxBitmapSide ||
        int64_t(width) * height > kMaxBitmapPixels)
        throw Error(QStringLiteral("Bitmap size %1 x %2 is too large").arg(width).arg(height));
    // An unchanged size keeps the old pixels; callers that need a blank bitmap must call Clear.
    if (width == m_width && height == m_height)
        return;
    // The new buffer is allocated before any member changes, so a failed allocation leaves the
    // bitmap intact. After the swap, earlier Bits and ScanLine pointers and Image views are
    // invalid.
    std::vector<TColor32> pixels(size_t(width) * size_t(height), 0);
    m_pixels.swap(pixels);
    m_width = width;
    m_height = height;
}

TColor32 Bitmap32::PixelS(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return m_outerColor;
    return Pixel(x, y);
}

void Bitmap32::SetPixelS(int x, int y, TColor32 c)
{
    if (x >= 0 && y >= 0 && x < m_width && y < m_height)
        SetPixel(x, y, c);
}

void Bitmap32::Clear(TColor32 color)
{
    std::fill(m_pixels.begin(), m_pixels.end(), color);
}

void Bitmap32::FillRect(const QRect& rect, TColor32 color)
{
    const Area a = FromQRect(rect).Intersected(FromQRect(BoundsRect()));
    if (a.Empty())
        return;
    for (int y = a.top; y < a.bottom; ++y)
        std::fill(ScanLine(y) + a.left, ScanLine(y) + a.right, color);
}

void Bitmap32::FillRectT(const QRect& rect, TColor32 color)
{
    const Area a = FromQRect(rect).Intersected(FromQRect(BoundsRect()));
    if (a.Empty())
        return;
    for (int y = a.top; y < a.bottom; ++y) {
        TColor32* p = ScanLine(y);
        for (int x = a.left; x < a.right; ++x)
            p[x] = BlendPixel(color, p[x]);
    }
}

void Bitmap32::ResetAlpha(uint8_t alpha)
{
    for (TColor32& p : m_pixels)
        p = SetAlpha(p, alpha);
}

void Bitmap32::DrawTo(Bitmap32& dst, int x, int y) const
{
    DrawTo(dst, x, y, BoundsRect());
}

void Bitmap32::DrawTo(Bitmap32& dst, int x, int y, const QRect& srcRect) const
{
    Area s = FromQRect(srcRect);
    // Clip the source to this bitmap, moving the target position along.
    const Area sc = s.Intersected(FromQRect(BoundsRect()));
    if (sc.Empty())
        return;
    // Cutting off the source's left or top edge must shift the target equally: a source rectangle
    // starting at column -5 and drawn at x = 10 begins with column 0 at x = 15.
    x += sc.left - s.left;
    y += sc.top - s.top;
    s = sc;
    const Area target{x, y, x + s.Width(), y + s.Height()};
    const Area at = target.Intersected(FromQRect(dst.BoundsRect()));
    if (at.Empty())
        return;
    // Skips what the target's edges cut off: drawn at x = -30, at.left is 0 and reading starts 30
    // columns into the source.
    const TColor32* src = ScanLine(s.top + (at.top - y)) + s.left + (at.left - x);
    bitmap_detail::CombineBlock(*this, src, m_width, dst, at);
}

void Bitmap32::DrawTo(Bitmap32& dst, const QRect& dstRect) const
{
    DrawTo(dst, dstRect, BoundsRect());
}

void Bitmap32::DrawTo(Bitmap32& dst, const QRect& dstRect, const QRect& srcRect) const
{
    Area d = FromQRect(dstRect);
    Area s = FromQRect(srcRect);
    if (d.Empty() || s.Empty())
        return;
    const Area sc = s.Intersected(FromQRect(BoundsRect()));
    if (sc.Empty())
        return;
    if (sc.left != s.left || sc.top != s.top || sc.right != s.right || sc.bottom != s.bottom) {
        // Keep the scale: shrink the target in proportion to the clipped source.
        const double fx = double(d.Width()) / s.Width();
        const double fy = double(d.Height()) / s.Height();
        // The right-hand side is evaluated in full before d changes, so all four edges use the old
        // origin. For source columns -50 to 50 on target 0 to 200, fx is 2 and the clipped source
        // 0 to 50 lands on 100 to 200.
        d = {d.left + int(std::lround((sc.left - s.left) * fx)),
             d.top + int(std::lround((sc.top - s.top) * fy)),
             d.left + int(std::lround((sc.right - s.left) * fx)),
             d.top + int(std::lround((sc.bottom - s.top) * fy))};
        s = sc;
        if (d.Empty())
            return;
    }
    if (d.Width() == s.Width() && d.Height() == s.Height()) {
        DrawTo(dst, d.left, d.top, QRect(s.left, s.top, s.Width(), s.Height()));
        return;
    }
    const Area at = d.Intersected(FromQRect(dst.BoundsRect()));
    if (at.Empty())
        return;
    // The visible part in coordinates of the stretched picture, whose origin is d's corner. Only
    // these pixels are resampled, and they come back packed, hence the row stride of
    // visible.Width() below.
    const Area visible{at.left - d.left, at.top - d.top, at.right - d.left, at.bottom - d.top};
    const std::vector<TColor32> pixels =
        bitmap_detail::ResampleArea(*this, s, d.Width(), d.Height(), visible);
    bitmap_detail::CombineBlock(*this, pixels.data(), visible.Width(), dst, at);
}

void Bitmap32::TileTo(Bitmap32& dst, const QRect& area, int tileWidth, int tileHeight) const
{
    if (Empty() || tileWidth <= 0 || tileHeight <= 0)
        return;
    const Area full = FromQRect(area);
    const Area clip = full.Intersected(FromQRect(dst.BoundsRect()));
    if (clip.Empty())
        return;
    // Only the part of a tile that can show is made: all of it once the clip
    // spans a tile boundary, else the one piece that shows.
    auto span = [](int clipStart, int clipLen, int origin, int tile) {
        // Never negative, as the clip lies inside the area. With tiles of 10, a clip from 23 of
        // length 5 needs only columns 3 to 8 of a tile; with length 9 it crosses into the next
        // tile and the whole tile is made.
        const int first = (clipStart - origin) % tile;
        if (clipLen >= tile || first + clipLen > tile)
            return std::pair<int, int>(0, tile);
        return std::pair<int, int>(first, first + clipLen);
    };
    const auto [tx0, tx1] = span(clip.left, clip.Width(), full.left, tileWidth);
    const auto [ty0, ty1] = span(clip.top, clip.Height(), full.top, tileHeight);
    const Area part{tx0, ty0, tx1, ty1};
    std::vector<TColor32> tile;
    const TColor32* tilePixels = nullptr;
    int stride = 0;
    // At natural size the bitmap's own rows serve as the tile, so nothing is resampled or copied.
    if (tileWidth == m_width && tileHeight == m_height) {
        tilePixels = ScanLine(part.top) + part.left;
        stride = m_width;
    } else {
        tile = bitmap_detail::ResampleArea(*this, FromQRect(BoundsRect()), tileWidth, tileHeight,
                                           part);
        tilePixels = tile.data();
        stride = part.Width();
    }
    // Starts at the last tile boundary at or before the clip, keeping the pattern anchored to the
    // area's corner: top -25 with tiles of 10 and a clip from 0 starts at -5.
    const int firstRow = full.top + ((clip.top - full.top) / tileHeight) * tileHeight;
    const int firstCol = full.left + ((clip.left - full.left) / tileWidth) * tileWidth;
    for (int ty = firstRow; ty < clip.bottom; ty += tileHeight) {
        for (int tx = firstCol; tx < clip.right; tx += tileWidth) {
            const Area at = Area{tx, ty, tx + tileWidth, ty + tileHeight}.Intersected(clip);
            if (at.Empty())
                continue;
            // Subtracting part's corner turns a position within the tile into one within the piece
            // that was made.
            const TColor32* src = tilePixels + size_t(at.top - ty - part.top) * size_t(stride) +
                                  (at.left - tx - part.left);
            bitmap_detail::CombineBlock(*this, src, stride, dst, at);
        }
    }
}

Bitmap32 Bitmap32::Stretched(int width, int height) const
{
    Bitmap32 out;
    out.m_drawMode = m_drawMode;
    out.m_combineMode = m_combineMode;
    out.m_masterAlpha = m_masterAlpha;
    out.m_outerColor = m_outerColor;
    out.m_wrapMode = m_wrapMode;
    out.m_resampler = m_resampler;
    out.m_onPixelCombine = m_onPixelCombine;
    // Throws for sizes beyond the limits before any resampling. If this bitmap is empty, the
    // result keeps the requested size with cleared pixels.
    out.SetSize(width, height);
    if (out.Empty() || Empty())
        return out;
    if (width == m_width && height == m_height) {
        out.m_pixels = m_pixels;
        return out;
    }
    out.m_pixels = bitmap_detail::ResampleArea(*this, FromQRect(BoundsRect()), width, height,
                                               Area{0, 0, width, height});
    return out;
}

QImage Bitmap32::Image()
{
    if (Empty())
        return QImage();
    return QImage(reinterpret_cast<uchar*>(m_pixels.data()), m_width, m_height, m_width * 4,
                  QImage::Format_ARGB32);
}

QImage Bitmap32::ConstImage() const
{
    if (Empty())
        return QImage();
    // Given a const buffer, QImage makes its own copy when written to, so painting on this view
    // does not reach the bitmap.
    return QImage(reinterpret_cast<const uchar*>(m_pixels.data()), m_width, m_height, m_width * 4,
                  QImage::Format_ARGB32);
}

void Bitmap32::Assign(const QImage& image)
{
    if (image.isNull()) {
        SetSize(0, 0);
        return;
    }
    const QImage argb = image.format() == QImage::Format_ARGB32
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32);
    // Without this check a failed conversion would look like a 0 x 0 picture and silently empty
    // the bitmap.
    if (argb.isNull())
        throw Error(QStringLiteral("Picture conversion failed"));
    SetSize(argb.width(), argb.height());
    for (int y = 0; y < m_height; ++y) {
        // Rows are fetched one at a time because a QImage's row length in bytes may exceed its
        // width, while rows here have no padding.
        const auto* line = reinterpret_cast<const TColor32*>(argb.constScanLine(y));
        std::copy(line, line + m_width, ScanLine(y));
    }
}

}  // namespace kf
