// A 32-bit bitmap for composing menu pages, text and previews.
//
// Pixels are non-premultiplied 0xAARRGGBB values in native byte order, one
// 32-bit word per pixel, rows without padding: exactly the memory layout of
// QImage::Format_ARGB32, so Image() hands the pixels to Qt without a copy.
//
// Transfers follow the component library the program's pictures were designed
// with: the *source* bitmap's draw mode, combine mode, master alpha, resampler,
// wrap mode and outer colour decide how it lands on the target.
#pragma once

#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class QImage;
class QTransform;

namespace kf {

using TColor32 = uint32_t;

constexpr TColor32 Color32(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    return (TColor32(a) << 24) | (TColor32(r) << 16) | (TColor32(g) << 8) | TColor32(b);
}
constexpr uint8_t AlphaComponent(TColor32 c)
{
    return uint8_t(c >> 24);
}
constexpr uint8_t RedComponent(TColor32 c)
{
    return uint8_t(c >> 16);
}
constexpr uint8_t GreenComponent(TColor32 c)
{
    return uint8_t(c >> 8);
}
constexpr uint8_t BlueComponent(TColor32 c)
{
    return uint8_t(c);
}
constexpr TColor32 SetAlpha(TColor32 c, uint8_t a)
{
    return (c & 0x00FFFFFFu) | (TColor32(a) << 24);
}

// Pictures come from outside (templates, thumbnails): no bitmap may be larger
// than this, whatever a file declares. 2^25 pixels is 128 MiB.
constexpr int kMaxBitmapSide = 16384;
constexpr int64_t kMaxBitmapPixels = int64_t(1) << 25;

// Numbering as stored in menu templates.
enum TDrawMode : uint8_t { dmOpaque = 0, dmBlend = 1, dmCustom = 2, dmTransparent = 3 };
enum TCombineMode : uint8_t { cmBlend = 0, cmMerge = 1 };
enum TWrapMode : uint8_t { wmClamp = 0, wmRepeat = 1, wmMirror = 2 };

// How a bitmap is sampled when stretched or transformed.
enum class TResampler : uint8_t {
    Nearest,
    Box,
    Linear,
    Cosine,
    Spline,
    Mitchell,
    Cubic,
    Hermite,
    Lanczos,
    Gaussian,
    Blackman,
    Hann,
    Hamming,
};

// Kernel class names as templates and styles store them ("TCubicKernel" ...).
// Unknown names give the box kernel.
TResampler ResamplerByKernelName(const QString& name);
// "TNearestResampler" for Nearest, else the kernel's class name.
QString ResamplerName(TResampler r);
// The kernel's value at distance x (in source pixels at scale 1) and its
// half-width; Nearest answers like Box.
double KernelValue(TResampler r, double x);
double KernelRadius(TResampler r);

// One pixel combined onto another, master alpha m scaling F's alpha
// (a = round(Fa * m / 255)).
// Blend: colour C = (Fc*a + Bc*(255-a)) / 255, alpha A = a + Ba*(255-a)/255,
// i.e. "over" an opaque backdrop.
TColor32 BlendPixel(TColor32 F, TColor32 B, uint8_t m = 255);
// Merge: non-premultiplied "over" that honours B's alpha:
// A = a + Ba*(255-a)/255, C = (Fc*a + Bc*Ba*(255-a)/255) / A.
TColor32 MergePixel(TColor32 F, TColor32 B, uint8_t m = 255);

// Custom combination for dmCustom: F source, B target (updated), M master alpha.
using TPixelCombineEvent = std::function<void(TColor32 F, TColor32& B, uint8_t M)>;

class Bitmap32 {
public:
    Bitmap32() = default;
    // Cleared to 0 (transparent black). Throws kf::Error beyond the limits.
    Bitmap32(int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool Empty() const { return m_width == 0 || m_height == 0; }
    QRect BoundsRect() const { return QRect(0, 0, m_width, m_height); }

    // Negative sizes count as 0; sizes beyond the limits throw kf::Error and
    // leave the bitmap as it was. A new size clears every pixel to 0.
    void SetSize(int width, int height);
    void Delete() { SetSize(0, 0); }

    TColor32* Bits() { return m_pixels.data(); }
    const TColor32* Bits() const { return m_pixels.data(); }
    TColor32* ScanLine(int y) { return m_pixels.data() + size_t(y) * size_t(m_width); }
    const TColor32* ScanLine(int y) const { return m_pixels.data() + size_t(y) * size_t(m_width); }

    // Unchecked access; the S forms check the bounds (outside: OuterColor / ignored).
    TColor32 Pixel(int x, int y) const { return ScanLine(y)[x]; }
    void SetPixel(int x, int y, TColor32 c) { ScanLine(y)[x] = c; }
    TColor32 PixelS(int x, int y) const;
    void SetPixelS(int x, int y, TColor32 c);

    void Clear(TColor32 color = 0);
    // Writes the value into the rectangle, clipped to the bitmap.
    void FillRect(const QRect& rect, TColor32 color);
    // Blends the colour onto the rectangle (blend combination, colour's alpha).
    void FillRectT(const QRect& rect, TColor32 color);
    // Sets every pixel's alpha, colours untouched.
    void ResetAlpha(uint8_t alpha = 255);

    // Drawing settings of this bitmap when it is the source of a transfer.
    TDrawMode DrawMode() const { return m_drawMode; }
    void SetDrawMode(TDrawMode m) { m_drawMode = m; }
    TCombineMode CombineMode() const { return m_combineMode; }
    void SetCombineMode(TCombineMode m) { m_combineMode = m; }
    uint8_t MasterAlpha() const { return m_masterAlpha; }
    void SetMasterAlpha(uint8_t a) { m_masterAlpha = a; }
    // Colour of everything outside the bitmap, and the colour key of dmTransparent.
    TColor32 OuterColor() const { return m_outerColor; }
    void SetOuterColor(TColor32 c) { m_outerColor = c; }
    TWrapMode WrapMode() const { return m_wrapMode; }
    void SetWrapMode(TWrapMode m) { m_wrapMode = m; }
    TResampler Resampler() const { return m_resampler; }
    void SetResampler(TResampler r) { m_resampler = r; }
    const TPixelCombineEvent& OnPixelCombine() const { return m_onPixelCombine; }
    void SetOnPixelCombine(TPixelCombineEvent e) { m_onPixelCombine = std::move(e); }

    // Transfers of this bitmap onto dst, clipped to dst. Unscaled:
    void DrawTo(Bitmap32& dst, int x, int y) const;
    void DrawTo(Bitmap32& dst, int x, int y, const QRect& srcRect) const;
    // Stretched to dstRect (from the whole bitmap or from srcRect) with the
    // resampler; equal sizes transfer unscaled.
    void DrawTo(Bitmap32& dst, const QRect& dstRect) const;
    void DrawTo(Bitmap32& dst, const QRect& dstRect, const QRect& srcRect) const;
    // Fills area with copies of this bitmap stretched to tileWidth x tileHeight,
    // the first one at area's top-left corner.
    void TileTo(Bitmap32& dst, const QRect& area, int tileWidth, int tileHeight) const;
    // Affine transfer: the transformation maps this bitmap's coordinates to
    // dst's; every dst pixel whose centre maps back inside this bitmap is
    // sampled with the resampler (no widening) and combined as in DrawTo.
    void TransformTo(Bitmap32& dst, const QTransform& transform) const;

    // A copy resampled to the given size (pixels only; settings are copied).
    Bitmap32 Stretched(int width, int height) const;

    // A Format_ARGB32 view of the pixels (no copy). Valid while this bitmap
    // lives and keeps its size; painting on it changes this bitmap.
    QImage Image();
    QImage ConstImage() const;
    // Takes the picture converted to Format_ARGB32 (a null image empties the
    // bitmap); throws kf::Error beyond the limits. Settings are kept.
    void Assign(const QImage& image);

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<TColor32> m_pixels;
    TDrawMode m_drawMode = dmOpaque;
    TCombineMode m_combineMode = cmBlend;
    uint8_t m_masterAlpha = 255;
    TColor32 m_outerColor = 0;
    TWrapMode m_wrapMode = wmClamp;
    TResampler m_resampler = TResampler::Nearest;
    TPixelCombineEvent m_onPixelCombine;
};

}  // namespace kf
