#include "text/subtitle_map32.h"

#include <algorithm>

namespace kf {

namespace {

// 0xAARRGGBB to a colour value with red in the low byte, alpha dropped.
TColor WindowsColor(uint32_t argb)
{
    return TColor(((argb >> 16) & 0xFFu) | (argb & 0xFF00u) | ((argb & 0xFFu) << 16));
}

QRect Clipped(const QRect& r, const Bitmap32& b)
{
    return r.intersected(b.BoundsRect());
}

// dst alpha := the largest alpha of src over a disc of radius r around
// each pixel of area.
void DilateAlpha(const Bitmap32& src, Bitmap32& dst, int r, const QRect& area)
{
    std::vector<std::pair<int, int>> disc;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            if (dx * dx + dy * dy <= r * r)
                disc.emplace_back(dx, dy);
    const int w = src.Width();
    const int h = src.Height();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            uint8_t a = 0;
            for (const auto& [dx, dy] : disc) {
                const int sx = x - dx;
                const int sy = y - dy;
                if (sx >= 0 && sy >= 0 && sx < w && sy < h)
                    a = std::max(a, AlphaComponent(src.Pixel(sx, sy)));
            }
            dst.SetPixel(x, y, SetAlpha(dst.Pixel(x, y), a));
        }
    }
}

// Composes the alpha of src in colour rgb onto dst ("over"), src moved by
// (ox, oy), with master alpha m.
void ComposeAlpha(const Bitmap32& src, Bitmap32& dst, TColor32 rgb, uint8_t m, int ox, int oy,
                  const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const int sx = x - ox;
            const int sy = y - oy;
            if (sx < 0 || sy < 0 || sx >= src.Width() || sy >= src.Height())
                continue;
            const uint8_t a = AlphaComponent(src.Pixel(sx, sy));
            if (a != 0)
                dst.SetPixel(x, y, MergePixel(SetAlpha(rgb, a), dst.Pixel(x, y), m));
        }
    }
}

void BlurArea(Bitmap32& bitmap, const QRect& areaIn)
{
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (w < 3 || h < 3)
        return;
    const QRect area = areaIn.intersected(QRect(1, 1, w - 2, h - 2));
    if (area.isEmpty())
        return;
    const Bitmap32 src = bitmap;
    static constexpr int k[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            TColor32 out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        sum += k[dy + 1][dx + 1] * int((src.Pixel(x + dx, y + dy) >> shift) & 0xFF);
                out |= TColor32(sum >> 4) << shift;
            }
            bitmap.SetPixel(x, y, out);
        }
    }
}

}  // namespace

void SelectResamplerKernel(Bitmap32& bitmap, const QString& kernelName)
{
    bitmap.SetResampler(ResamplerByKernelName(kernelName));
}

void BlurPass(Bitmap32& bitmap)
{
    BlurArea(bitmap, bitmap.BoundsRect());
}

TSubtitleMap32::TSubtitleMap32(const TTypeSettingEntry* style, TextEngine* engine)
    : TSubtitleMap8(style, engine)
{
}

TColor TSubtitleMap32::ShadowValue() const { return WindowsColor(Style().ShadowColor()); }
TColor TSubtitleMap32::TextValue() const { return WindowsColor(Style().TextColor()); }
TColor TSubtitleMap32::OutlineValue() const { return WindowsColor(Style().OutlineColor()); }

void TSubtitleMap32::Render(bool clear)
{
    if (!Changed)
        return;
    PrepareText();
    ThrowIfAborted(AbortCheck);
    MeasureText();
    ThrowIfAborted(AbortCheck);
    WrapToWidth();
    TrimTextAtBreaks(&Root());
    ThrowIfAborted(AbortCheck);
    MeasureText();
    ThrowIfAborted(AbortCheck);
    DrawRgba(clear);
    Changed = false;
}

void TSubtitleMap32::DrawRgba(bool clear)
{
    const TTypeSettingEntry& s = Style();
    Bitmap32& A = m_LevelBitmap;
    SelectResamplerKernel(m_WorkBitmap, KernelName);
    if (clear) {
        A.Clear(s.BackGroundColor());
        DrawnBox = TLevelBox{};
    }
    TDrawContext base = MeasuringContext();
    base.ColorMapper = nullptr;
    if (!Layout(base, true)) {
        Box = TLevelBox{};
        return;
    }
    const int o = OutlineSize();
    const int d = ShadowOffset();
    const int radius = o + std::clamp(s.ShadowRadius(), 0, kMaxShadowRadius);
    const int sharpness = std::clamp(s.ShadowSharpness(), 0, kMaxShadowSharpness);
    // The spread of the shadow reaches past the box by its radius and blur.
    const int spread = radius + sharpness + d;
    const QRect box(Box.Left, Box.Top, Box.Width(), Box.Height());
    const QRect area = Clipped(box.adjusted(-spread, -spread, spread, spread), A);
    if (box.isEmpty())
        return;
    Bitmap32 S1(A.Width(), A.Height());
    Bitmap32 S2(A.Width(), A.Height());
    auto coverage = [&](TColor colour, bool ownColours) {
        S1.Clear(0);
        TDrawContext pass = base;
        pass.TargetBitmap = &S1;
        pass.CurrentFont.SetColor(colour);
        if (ownColours)
            pass.ColorMapper = [](uint32_t c) { return WindowsColor(c); };
        Root().DrawCoverage(pass);
    };
    if (s.OpaqueBox()) {
        A.FillRect(box, s.ShadowColor());
    } else {
        coverage(ShadowValue(), false);
        S2.Clear(0);
        DilateAlpha(S1, S2, radius, area);
        for (int i = 0; i < sharpness; ++i)
            BlurArea(S2, area);
        const int column = int(s.ShadowAlign()) % 3;
        const int row = int(s.ShadowAlign()) / 3;
        const int ox = (column - 1) * d;
        const int oy = (row == 0 ? 1 : row == 2 ? -1 : 0) * d;
        // Blended over what is there, so a shadow never punches a hole into
        // a picture that lies under it.
        ComposeAlpha(S2, A, s.ShadowColor() & 0x00FFFFFFu, AlphaComponent(s.ShadowColor()), ox, oy,
                     area);
    }
    if (o != 0) {
        coverage(OutlineValue(), false);
        S2.Clear(0);
        DilateAlpha(S1, S2, o, area);
        ComposeAlpha(S2, A, s.OutlineColor() & 0x00FFFFFFu, AlphaComponent(s.OutlineColor()), 0, 0,
                     area);
    }
    coverage(TextValue(), true);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const TColor32 p = S1.Pixel(x, y);
            if (AlphaComponent(p) != 0)
                A.SetPixel(x, y, MergePixel(p, A.Pixel(x, y), AlphaComponent(s.TextColor())));
        }
    }
    DrawnBox = UniteBoxes(DrawnBox, Box);
}

// ---------------------------------------------------------------- fitting

bool TextFitsStyle(const QString& text, const TTypeSettingEntry& style, TextEngine* engine)
{
    TSubtitleMap32 map(&style, engine);
    map.SetText(text);
    return map.Fits();
}

bool TruncateTextToFit(QString& text, const TTypeSettingEntry& style, TextEngine* engine)
{
    TSubtitleMap32 map(&style, engine);
    map.SetText(text);
    while (!text.isEmpty() && !map.Fits()) {
        // Whole characters only: never half of a surrogate pair.
        qsizetype cut = 1;
        if (text.size() >= 2 && text.back().isLowSurrogate() &&
            text.at(text.size() - 2).isHighSurrogate())
            cut = 2;
        text.chop(cut);
        map.SetText(text);
    }
    return !text.isEmpty();
}

bool EllipsizeTextToFit(QString& text, const TTypeSettingEntry& style, TextEngine* engine)
{
    const QString ellipsis(QChar(0x2026));
    TSubtitleMap32 map(&style, engine);
    // The start of n units with the ellipsis; never half of a surrogate pair.
    auto shortened = [&](qsizetype n) {
        if (n > 0 && text.at(n - 1).isHighSurrogate())
            --n;
        QString head = text.left(n);
        while (!head.isEmpty() && head.back().isSpace())
            head.chop(1);
        return head + ellipsis;
    };
    auto fits = [&](qsizetype n) {
        map.SetText(shortened(n));
        return map.Fits();
    };
    if (!fits(0))
        return false;
    // A longer start needs more room: the longest that fits is searched by halves.
    qsizetype lo = 0, hi = text.size() - 1;
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    text = shortened(lo);
    return true;
}

bool ShrinkFontToFit(const QString& text, TTypeSettingEntry& style, TextEngine* engine)
{
    TSubtitleMap32 map(&style, engine);
    map.SetText(text);
    while (style.Font().Size() >= kSmallestFitFontSize) {
        if (map.Fits())
            break;
        TFont font;
        font.Assign(style.Font());
        font.SetSize(style.Font().Size() - 1);
        // Setting the font takes its colour; the text colour stays.
        const TColor32 textColor = style.TextColor();
        style.SetFont(font);
        style.SetTextColor(textColor);
        map.SetStyle(style);
    }
    return style.Font().Size() >= kSmallestFitFontSize;
}

}  // namespace kf
