// Button highlights: each button's highlight picture as a 2-bit mask, the
// page's highlight picture composed from the masks, and its sub-picture unit.
#include <QFileInfo>
#include <algorithm>
#include <cstring>

#include "engine/menus/U_adv_menu_builder.h"
#include "engine/mux/mux_titleset.h"
#include "foundation/image_loaders.h"
#include "model/disc_limits.h"
#include "platform/errors.h"
#include "text/spu.h"
#include "text/sub_picture.h"

namespace kf {

// Does not return: the throw ends the caller's step. The message names the bare file, without its
// directories, and the line of the location passed in.
void MenuAssertionFailure(std::source_location where)
{
    throw EAssertionFailed(QStringLiteral("Assertion failure (%1, line %2)")
                               .arg(QFileInfo(QString::fromUtf8(where.file_name())).fileName())
                               .arg(where.line()));
}

// Counts whole frames, then moves on to the end of the group of 12 (PAL) or 15 frames they fall
// in. The + 1 adds a group to an exact multiple too: 480000 us of PAL is 12 frames and gives 24,
// that is 960000 us. A duration of 0 gives one full group.
int64_t GopRoundedDuration(int64_t durationUs, bool pal)
{
    // Integer steps on purpose: the IFO and the mux count the same frames.
    if (pal) {
        int64_t f = durationUs * 25 / 1000000;
        f = (f / 12 + 1) * 12;
        return f * 1000000 / 25;
    }
    // 30000/1001 frames a second, with any part of a frame dropped first: 1000000 us is 29 frames,
    // rounded to 30, which gives back 1001000 us.
    int64_t f = durationUs * 30000 / (1001 * int64_t(1000000));
    f = (f / 15 + 1) * 15;
    return f * 1000000 * 1001 / 30000;
}

// Time left until mainEnd, in whole frame groups, as milliseconds. With 200000 us left in PAL, 5
// frames become 12 and the result is 480. The lower bound of 100 takes effect when time lies far
// enough past mainEnd for the rounded value to reach 0 or less.
int32_t HighlightDurationMs(int64_t mainEnd, int64_t time, bool pal)
{
    const int64_t ms = GopRoundedDuration(mainEnd - time, pal) / 1000;
    return int32_t(std::clamp<int64_t>(ms, 100, INT32_MAX));
}

// ---- button masks -------------------------------------------------------------

TScene_Button_Renderer::TScene_Button_Renderer(TCollection* collection) : TMenu_Button(collection)
{
}

// Null when the button is in no collection or the collection's owner is not a renderer page.
TVideo_Scene_Renderer* TScene_Button_Renderer::Page() const
{
    return dynamic_cast<TVideo_Scene_Renderer*>(Collection() ? Collection()->Owner() : nullptr);
}

// Mask values are 0 background, 1 pattern, 2 and 3 the emphasis colours. Exact matches are tried
// with the background last, so a pattern colour equal to the background yields 1, not 0.
uint8_t TScene_Button_Renderer::ColorToIndex(TColor32 color) const
{
    const TColor32 c = color & 0x00FFFFFFu;
    if (c == (src_pattern & 0x00FFFFFFu))
        return 1;
    if (c == (src_emphasis1 & 0x00FFFFFFu))
        return 2;
    if (c == (src_emphasis2 & 0x00FFFFFFu))
        return 3;
    if (c == (src_background & 0x00FFFFFFu))
        return 0;
    // No exact match, as with blended edge pixels: the nearest colour by squared RGB distance
    // wins. The position in this array is the mask value returned, so its order must stay. Grey
    // 808080 is 49152 from black and 48387 from white, so of those two it takes white.
    const TColor32 order[4] = {src_background, src_pattern, src_emphasis1, src_emphasis2};
    auto dist = [c](TColor32 o) {
        const int dr = int(RedComponent(c)) - RedComponent(o);
        const int dg = int(GreenComponent(c)) - GreenComponent(o);
        const int db = int(BlueComponent(c)) - BlueComponent(o);
        return dr * dr + dg * dg + db * db;
    };
    uint8_t best = 0;
    int bestDist = dist(order[0]);
    for (uint8_t i = 1; i < 4; ++i) {
        const int d = dist(order[i]);
        if (d < bestDist) {  // strict: the earlier colour keeps a tie
            best = i;
            bestDist = d;
        }
    }
    return best;
}

// Builds the mask once; later calls return true until UnloadMask. On false there is no newly built
// mask, and BuildHighlightPicture then gives up on the whole page.
bool TScene_Button_Renderer::LoadMask()
{
    if (mask_loaded)
        return true;
    if (value().isEmpty())
        return false;
    Bitmap32 picture;
    if (LoadImageFile(&picture, GetLocalizedValue(), 0) != 1 || picture.Empty())
        return false;
    // A box of no size (the template's refused as out of range, or none
    // given): the picture, drawn for the box, gives it.
    if (Width <= 0)
        Width = int32_t(std::min<int64_t>(picture.Width(), kMaxPictureExtent));
    // Each side is filled in separately, so a box lacking only one keeps the other. The sizes are
    // written to the button itself and stay after UnloadMask.
    if (Height <= 0)
        Height = int32_t(std::min<int64_t>(picture.Height(), kMaxPictureExtent));
    const int w = GetScaledWidth(), h = GetScaledHeight();
    // Multiplied in 64 bits, so that the limit test itself cannot overflow before it refuses a
    // size.
    if (w <= 0 || h <= 0 || int64_t(w) * h > kMaxBitmapPixels)
        return false;
    const int sw = picture.Width(), sh = picture.Height();
    mask.assign(size_t(w) * size_t(h), 0);
    mask_width = w;
    mask_size = w * h;
    // Nearest neighbour at pixel centres; colours are taken as they are (an
    // opaque draw), alpha plays no part.
    for (int y = 0; y < h; ++y) {
        // The centre of row y, (y + 0.5) * sh / h, in whole numbers. Shrinking 4 rows to 2 reads
        // rows 1 and 3; the result stays below sh for the last row too.
        const int sy = sh == h ? y : int((int64_t(y) * 2 + 1) * sh / (int64_t(h) * 2));
        const TColor32* row = picture.ScanLine(sy);
        uint8_t* out = mask.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            const int sx = sw == w ? x : int((int64_t(x) * 2 + 1) * sw / (int64_t(w) * 2));
            out[x] = ColorToIndex(row[sx]);
        }
    }
    mask_loaded = true;
    return true;
}

bool TScene_Button_Renderer::UnloadMask()
{
    const bool was = mask_loaded;
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<uint8_t>().swap(mask);
    mask_width = 0;
    mask_size = 0;
    mask_loaded = false;
    return was;
}

// Outside the mask everything reads as background. x needs its own test against the width, because
// a larger x would land in the next row.
uint8_t TScene_Button_Renderer::GetMaskPixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= mask_width)
        return 0;
    const int64_t i = int64_t(y) * mask_width + x;
    return i < mask_size && size_t(i) < mask.size() ? mask[size_t(i)] : 0;
}

// Keeps only the low two bits, 5 becoming 1, so that the values stay in the range
// BuildHighlightPicture insists on. Positions outside the mask are ignored.
void TScene_Button_Renderer::SetMaskPixel(int x, int y, uint8_t v)
{
    if (x < 0 || y < 0 || x >= mask_width)
        return;
    const int64_t i = int64_t(y) * mask_width + x;
    if (i < mask_size && size_t(i) < mask.size())
        mask[size_t(i)] = v & 3;
}

// Points line into the mask itself, so the pointer holds only until the mask is reloaded or
// unloaded. False past the last row is what ends the row loop in BuildHighlightPicture; line and
// length are then untouched.
bool TScene_Button_Renderer::GetMaskLine(int y, uint8_t*& line, int& length)
{
    const int64_t start = int64_t(y) * mask_width;
    if (y < 0 || mask_width <= 0 || start >= mask_size || size_t(start) >= mask.size())
        return false;
    line = mask.data() + start;
    length = int(std::min<int64_t>(mask_width, mask_size - start));
    return true;
}

// ---- the page's highlight ---------------------------------------------------------

bool TVideo_Scene_Renderer::BuildHighlightPicture()
{
    // A new picture replaces the old one first, so a return of false leaves one without a
    // rectangle.
    highlight = std::make_unique<SubPicture>();
    highlight->start_display_time = 0;
    highlight->end_display_time = 0;
    highlight->forced = true;

    const int frameW = buttons.render_width, frameH = buttons.render_height;
    struct Box {
        int left, top, right, bottom;
    };
    // Boxes clipped to the frame, so that no copy runs outside the picture
    // and the unit's placement stays on screen.
    auto clipped = [&](const TMenu_Button& b) {
        return Box{std::max(b.GetScaledLeft(), 0), std::max(b.GetScaledTop(), 0),
                   std::min(b.GetScaledRight(), frameW), std::min(b.GetScaledBottom(), frameH)};
    };
    bool any = false;
    Box all{0, 0, 0, 0};
    for (int i = 0; i < buttons.Count(); ++i) {
        const Box b = clipped(*buttons.GetItem(i));
        if (b.right <= b.left || b.bottom <= b.top)
            continue;  // wholly outside
        if (!any) {
            all = b;
            any = true;
        } else {
            all = {std::min(all.left, b.left), std::min(all.top, b.top),
                   std::max(all.right, b.right), std::max(all.bottom, b.bottom)};
        }
    }
    buttons.GetColorsAsColorRef();
    SubPictureRect rect = SubPictureRect::Blank(all.left, all.top, all.right - all.left,
                                                all.bottom - all.top);
    rect.nb_colors = 4;
    rect.palette.assign(buttons.colorref.begin(), buttons.colorref.end());

    for (int i = 0; i < buttons.Count(); ++i) {
        TScene_Button_Renderer* button = Button(i);
        if (!button->mask_loaded)
            return false;  // no partial picture: the record keeps no rectangle
        const Box b = clipped(*button);
        if (b.right <= b.left || b.bottom <= b.top)
            continue;
        const int top = button->GetScaledTop(), left = button->GetScaledLeft();
        // A button at left -10 and 60 wide has b.left 0, so skip is 10, length is 50 and mask
        // columns 10 to 59 are copied.
        const int skip = b.left - left;  // mask columns left of the frame
        const int length = b.right - b.left;
        for (int row = 0;; ++row) {
            uint8_t* line = nullptr;
            int lineLength = 0;
            if (!button->GetMaskLine(row, line, lineLength))
                break;
            const int target = top + row - rect.y;
            // A row above the frame must not end the loop, since later rows may be visible.
            if (top + row < b.top || top + row >= b.bottom || target < 0 || target >= rect.h)
                continue;
            // The mask line can be shorter than the box if the button's size has changed since
            // LoadMask; n is then cut, and at 0 or less nothing is copied.
            const int n = std::min(length, lineLength - skip);
            for (int k = 0; k < n; ++k) {
                const uint8_t v = line[skip + k];
                if (v > 3)
                    throw EAssertionFailed(
                        QString::asprintf("Wrong data in line %d, button %d, line length %d, value %d",
                                          row, i, lineLength, int(v)));
            }
            // Whole runs are copied, background included, so where buttons overlap the later one
            // replaces the earlier.
            if (n > 0)
                std::memcpy(rect.bitmap.data() + size_t(target) * size_t(rect.linesize) +
                                size_t(b.left - rect.x),
                            line + skip, size_t(n));
        }
    }
    highlight->rects.push_back(std::move(rect));
    return true;
}

// Gives out the highlight unit once per loading of the page, at the first call later than the
// intro; Load arms it again. On false, unit and set are left as they were. On true the caller owns
// unit, while set points at the page's own buttons and lasts only as long as they do.
bool TVideo_Scene_Renderer::EncodeHighlight(std::unique_ptr<TSubPData>& unit,
                                            const TMenu_Buttons*& set, tmux_titleset& record,
                                            int64_t time)
{
    if (highlight_encoded || time <= intro_duration || buttons.Count() == 0)
        return false;
    BuildHighlightPicture();
    // The times are set on a copy, so the page's own picture keeps its zero times.
    SubPicture sub = *highlight;
    sub.pal = record.GetPal();
    sub.start_display_time = 0;
    sub.end_display_time = HighlightDurationMs(intro_duration + main_duration, time, sub.pal);
    auto spu = std::make_unique<TSPUH>();
    spu->Encode(sub, &record.palette);
    // Set only after Encode has returned: if it throws, the page still counts as not encoded.
    highlight_encoded = true;
    unit = std::move(spu);
    set = &buttons;
    return true;
}

}  // namespace kf
