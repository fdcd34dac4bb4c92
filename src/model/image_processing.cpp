/*
 * Works out how a source picture is cropped, scaled and padded into the output frame, and turns
 * the filter settings into libswscale flags, a postprocessing string and readable text.
 * ComputeGeometry reads the target size, padding method and deinterleave method of an item and
 * writes its margins and the cropped and scaled sizes; NeedsScale compares those sizes, so it has
 * to be asked afterwards. The list derives one target size from its Pal and resolution settings
 * and copies it into its items, which are looked up by Queue_Pos. Pad colours are kept as Y, Cr,
 * Cb but go in and out as ARGB, with a conversion built to survive repeated saving and loading.
 */
#include "model/image_processing.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>

#include "platform/property_table.h"

namespace kf {

namespace {

// Pairs the display name of a scaling method with its libswscale flag.
struct ResampleInfo {
    const char* name;
    int flags;
};

// Rows are picked by the numeric value of EImgResampleMethod and stand in the same order as the
// names in TImageProcessing::Table(); a new method needs the same place in both.
constexpr ResampleInfo kResample[] = {
    {"Fast bilinear", SWS_FAST_BILINEAR},
    {"Bilinear", SWS_BILINEAR},
    {"Bicubic", SWS_BICUBIC},
    {"Experimental", SWS_X},
    {"Nearest neighbour point", SWS_POINT},
    {"Area average", SWS_AREA},
    {"Bicubic luma, Bilinear Chroma", SWS_BICUBLIN},
    {"Gaussian", SWS_GAUSS},
    {"Sinc", SWS_SINC},
    {"Lanczos", SWS_LANCZOS},
    {"Spline", SWS_SPLINE},
};

// Texts for one deinterleave method. A non-empty filter ends in a comma and a non-empty summary in
// a comma and a space, because the functions that join them cut exactly that much off the end.
struct DeinterleaveInfo {
    const char* filter;
    const char* summary;
};

// Indexed by EImgDeinterleaveMethod. The FFMPEG row has a summary but no filter, so that method
// shows in the description without adding anything to the postprocessing string.
constexpr DeinterleaveInfo kDeinterleave[] = {
    {"", ""},
    {"linblenddeint,", "deinterleave (linear blend), "},
    {"linipoldeint,", "deinterleave (linear interpolate), "},
    {"cubicipoldeint,", "deinterleave (cubic interpolate), "},
    {"mediandeint,", "deinterleave (median value), "},
    {"lowpass5,", "deinterleave (FIR lowpass 5), "},
    {"", "deinterleave (FFMPEG), "},
    {"", ""},
};

const DeinterleaveInfo& Deinterleave(EImgDeinterleaveMethod m)
{
    // A negative value becomes a huge size_t here, so one comparison catches both ends and falls
    // back to the empty first row.
    const auto i = static_cast<size_t>(m);
    return i < std::size(kDeinterleave) ? kDeinterleave[i] : kDeinterleave[0];
}

// Ceiling to a multiple of g, toward positive infinity for negative values too.
int32_t CeilToMultiple(int64_t v, int32_t g)
{
    // Division truncates toward zero, which is already the ceiling for negative values; only a
    // positive remainder needs the step up. With g = 8, 13 gives q = 1 and then 16, while -13
    // gives q = -1 and stays at -8.
    int64_t q = v / g;
    if (q * g < v)
        ++q;
    return static_cast<int32_t>(q * g);
}

// One margin: nearest integer (ties to even), truncating division, alignment,
// never negative. Non-finite values (a degenerate source) give no margin.
int32_t Margin(double value, int divisor, int32_t alignment)
{
    // The bound also keeps the result within 32 bits when it is cast in CeilToMultiple.
    if (!std::isfinite(value) || std::fabs(value) > 1e9)
        return 0;
    const auto rounded = static_cast<int64_t>(std::nearbyint(value));
    // Division comes before alignment, so the margin of one side is what gets aligned: 82 with
    // divisor 2 and alignment 2 gives 41, then 42. A negative value means there is nothing to
    // remove or fill and ends as 0.
    return std::max(0, CeilToMultiple(rounded / divisor, alignment));
}

// Forward matrix of the pad-colour conversion (rows Y, Cr, Cb).
constexpr double kY = 219.0 / 255.0;
// Chroma spans the 223 steps from 16 to 239 and luma the 219 steps from 16 to 235, the same ends
// that PadColorToYCrCb clamps to.
constexpr double kC = 223.0 / 255.0;
// Columns are R, G, B. Before scaling, the Y row adds up to 1 and the two chroma rows to 0, so a
// grey has no chroma and white reaches 219 + 16 = 235.
constexpr double kForward[3][3] = {
    {0.2989 * kY, 0.5866 * kY, 0.1145 * kY},
    {0.5 * kC, -0.41869 * kC, -0.08131 * kC},
    {-0.16874 * kC, -0.33126 * kC, 0.5 * kC},
};

// Wraps the array so that a function can return it by value.
struct Matrix3 {
    double m[3][3];
};

// The exact inverse of the forward matrix, so that converting a colour there
// and back does not drift with every save and load.
Matrix3 InverseForward()
{
    const auto& a = kForward;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    Matrix3 r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Taking the next two indices cyclically gives each cofactor with its sign already
            // right, and using j for rows and i for columns transposes the result, as an inverse
            // needs. For i = 0, j = 1 this is a[2][1] * a[0][2] - a[2][2] * a[0][1].
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3;
            const int c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            r.m[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
        }
    }
    return r;
}

int32_t ClampRound(double v, int lo, int hi)
{
    // Rounds halves away from zero, and before clamping, so the limits themselves can be reached.
    return std::clamp(static_cast<int32_t>(std::lround(v)), lo, hi);
}

}  // namespace

QString ResampleMethodName(EImgResampleMethod method)
{
    const auto i = static_cast<size_t>(method);
    return i < std::size(kResample) ? QString::fromLatin1(kResample[i].name)
                                    : QStringLiteral("Unknown");
}

int ResampleMethodScaleFlags(EImgResampleMethod method)
{
    const auto i = static_cast<size_t>(method);
    // An unknown method still gets a usable flag, the same one as the first row of the table.
    return i < std::size(kResample) ? kResample[i].flags : SWS_FAST_BILINEAR;
}

std::array<int32_t, 3> PadColorToYCrCb(uint32_t argb)
{
    // The alpha byte is ignored. Black becomes 16, 128, 128 and white 235, 128, 128.
    const double rgb[3] = {double((argb >> 16) & 0xFF), double((argb >> 8) & 0xFF),
                           double(argb & 0xFF)};
    double s[3];
    for (int i = 0; i < 3; ++i)
        s[i] = kForward[i][0] * rgb[0] + kForward[i][1] * rgb[1] + kForward[i][2] * rgb[2];
    // Chroma is rounded before 128 is added, luma after 16 is added. That matters for negative
    // halves: -0.5 rounds to -1 and gives 127, whereas rounding 127.5 would give 128.
    return {ClampRound(s[0] + 16, 16, 235), std::clamp(int32_t(std::lround(s[1])) + 128, 16, 239),
            std::clamp(int32_t(std::lround(s[2])) + 128, 16, 239)};
}

uint32_t PadColorFromYCrCb(int32_t y, int32_t cr, int32_t cb)
{
    // Computed on the first call and kept, as the matrix depends on constants alone.
    static const Matrix3 inv = InverseForward();
    const double v[3] = {double(y - 16), double(cr - 128), double(cb - 128)};
    double exact[3];
    int32_t c[3];
    for (int i = 0; i < 3; ++i) {
        exact[i] = inv.m[i][0] * v[0] + inv.m[i][1] * v[1] + inv.m[i][2] * v[2];
        c[i] = ClampRound(exact[i], 0, 255);
    }
    auto pack = [](int32_t r, int32_t g, int32_t b) {
        return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    };
    // Rounding and the range limits can make the nearest colour convert to a
    // neighbouring Y Cr Cb; prefer a close colour that converts back exactly,
    // so that saving and loading again never drifts.
    const std::array<int32_t, 3> want{y, cr, cb};
    uint32_t best = pack(c[0], c[1], c[2]);
    // The usual way out; the search below runs only when the nearest colour does not convert back
    // to the wanted values.
    if (PadColorToYCrCb(best) == want)
        return best;
    double bestDistance = 1e9;
    constexpr int kReach = 3;
    // Tries up to 7 x 7 x 7 neighbours and keeps the one closest to the unrounded colour. If none
    // converts back, best is still the nearest colour; that happens for a Cr of 240, say, since
    // the forward conversion stops at 239.
    for (int dr = -kReach; dr <= kReach; ++dr)
        for (int dg = -kReach; dg <= kReach; ++dg)
            for (int db = -kReach; db <= kReach; ++db) {
                const int32_t r = c[0] + dr, g = c[1] + dg, b = c[2] + db;
                if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
                    continue;
                const uint32_t candidate = pack(r, g, b);
                if (PadColorToYCrCb(candidate) != want)
                    continue;
                const double d = (r - exact[0]) * (r - exact[0]) + (g - exact[1]) * (g - exact[1]) +
                                 (b - exact[2]) * (b - exact[2]);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = candidate;
                }
            }
    return best;
}

TImageProcessing::TImageProcessing(TCollection* collection) : TCollectionItem(collection) {}

void TImageProcessing::SetPaddingMethod(EImgPaddingMethod method)
{
    // A number outside the enum falls back to automatic fitting.
    padding_method = (method >= IPM_AUTO && method <= IPM_USER) ? method : IPM_AUTO;
}

uint32_t TImageProcessing::GetPadColor() const
{
    return PadColorFromYCrCb(pad_color_ycrcb[0], pad_color_ycrcb[1], pad_color_ycrcb[2]);
}

void TImageProcessing::SetPadColor(uint32_t argb)
{
    const auto ycc = PadColorToYCrCb(argb);
    // The fourth element has no part in the colour and is set to 0.
    pad_color_ycrcb = {ycc[0], ycc[1], ycc[2], 0};
}

// Fits a source of sw x sh pixels with sample aspect a into the target frame, shown as 16:9 when
// wide and 4:3 otherwise. Opposite margins come out equal except under IPM_USER, so the picture
// stays centred. The target size and deinterleave method must be set before the call, and a later
// change to either calls for a new one.
bool TImageProcessing::ComputeGeometry(int32_t sw, int32_t sh, bool wide, double a)
{
    const double W = target_width, H = target_height;
    // Every margin becomes a multiple of g, so IDM_FFMPEG gives coarser borders than the other
    // methods.
    const int32_t g = deinterleave_method == IDM_FFMPEG ? 8 : 2;
    // FFmpeg reports an unknown sample aspect as 0: take square pixels then.
    if (!(a > 0) || !std::isfinite(a))
        a = 1.0;
    const bool usable = W > 0 && H > 0 && sw > 0 && sh > 0;
    // Shape of one target pixel, width over height. A 720 x 576 frame shown as 4:3 gives 576 / 540
    // = 1.067, and shown as 16:9 gives 576 / 405 = 1.422.
    const double p = usable ? H / (W * (wide ? 9.0 / 16.0 : 3.0 / 4.0)) : 1.0;

    // Source columns beyond what fills the frame at full height. For 1920 x 1080 square pixels
    // into 720 x 576 at 4:3 the frame holds 1440 columns, so 480 are too many. excessHeight is the
    // same for rows and gives -360 here: when one is positive the other is negative.
    auto excessWidth = [&] { return sw - (W / H) * (p / a) * sh; };
    auto excessHeight = [&] { return sh - (H / W) * (a / p) * sw; };
    // Target columns left empty when a cw x ch picture is scaled to the full frame height;
    // missingHeight is the counterpart for rows. The test avoids a division by zero when cropping
    // leaves nothing.
    auto missingWidth = [&](double cw, double ch) {
        return cw > 0 && ch > 0 ? W - (cw / ch) * (a / p) * H : 0.0;
    };
    auto missingHeight = [&](double cw, double ch) {
        return cw > 0 && ch > 0 ? H - (ch / cw) * (p / a) * W : 0.0;
    };
    auto setCrops = [&](int32_t x, int32_t y) {
        crop_left = crop_right = x;
        crop_top = crop_bottom = y;
    };
    auto setPads = [&](int32_t x, int32_t y) {
        pad_left = pad_right = x;
        pad_top = pad_bottom = y;
    };

    EImgPaddingMethod method = padding_method;
    // Without a usable source or target there is nothing to fit.
    if (!usable && method != IPM_USER)
        method = IPM_STRETCH;

    switch (method) {
        case IPM_AUTO: {
            // Removes half of the excess, a quarter on each side, and lets borders take the rest.
            // The 1920 x 1080 example loses 120 columns per side, leaving 1680 x 1080; that lacks
            // 82 rows, so 42 are padded above and below.
            setCrops(Margin(excessWidth(), 4, g), Margin(excessHeight(), 4, g));
            const double cw = sw - crop_left - crop_right, ch = sh - crop_top - crop_bottom;
            setPads(Margin(missingWidth(cw, ch), 2, g), Margin(missingHeight(cw, ch), 2, g));
            break;
        }
        case IPM_LETTERBOX:
            setCrops(0, 0);
            // Keeps the whole source: the same example lacks 144 rows and gets 72 above and 72
            // below.
            setPads(Margin(missingWidth(sw, sh), 2, g), Margin(missingHeight(sw, sh), 2, g));
            break;
        case IPM_PANSCAN:
            setPads(0, 0);
            // Fills the whole frame: the example loses 240 columns on each side and gets no
            // borders.
            setCrops(Margin(excessWidth(), 2, g), Margin(excessHeight(), 2, g));
            break;
        case IPM_USER:
            // The user's margins are not fitted to the picture, only raised to a multiple of g,
            // with negatives set to 0. A margin of 3 becomes 4, or 8 with IDM_FFMPEG.
            for (int32_t* m : {&crop_left, &crop_top, &crop_right, &crop_bottom, &pad_left,
                               &pad_top, &pad_right, &pad_bottom})
                *m = std::max(0, CeilToMultiple(*m, g));
            break;
        case IPM_STRETCH:
        default:
            setCrops(0, 0);
            setPads(0, 0);
            break;
    }

    // However thin the source, its picture keeps a few rows and columns of
    // the frame: the borders fitted to it give way (a resize to nothing
    // cannot be made). A user's own margins stay as given.
    auto keepPicture = [g](int32_t& before, int32_t& after, int32_t side) {
        if (side <= 0 || side - before - after >= kMinPictureSide)
            return;
        // Rounds down to a multiple of g, unlike Margin, because rounding up could push the
        // picture below the minimum again.
        before = after = std::max(0, (side - kMinPictureSide) / 2 / g * g);
    };
    if (method == IPM_AUTO || method == IPM_LETTERBOX) {
        keepPicture(pad_left, pad_right, target_width);
        keepPicture(pad_top, pad_bottom, target_height);
    }

    // Comes last because keepPicture may still have changed the pads.
    cropped_width = sw - crop_left - crop_right;
    cropped_height = sh - crop_top - crop_bottom;
    scaled_width = target_width - (pad_left + pad_right);
    scaled_height = target_height - (pad_top + pad_bottom);
    return true;
}

bool TImageProcessing::HasCrop() const
{
    return crop_left > 0 || crop_top > 0 || crop_right > 0 || crop_bottom > 0;
}

bool TImageProcessing::NeedsPadding() const
{
    // SetPaddingMethod leaves the margins as they are, so pads from an earlier method can still be
    // present and must not count for a stretched picture.
    if (padding_method == IPM_STRETCH)
        return false;
    return pad_left > 0 || pad_top > 0 || pad_right > 0 || pad_bottom > 0;
}

bool TImageProcessing::NeedsScale() const
{
    // Compares the source after cropping with the area between the borders; when both match, the
    // picture can be used without resizing.
    return cropped_width != scaled_width || cropped_height != scaled_height;
}

bool TImageProcessing::NeedsPostprocess() const
{
    // The range takes in the methods that have a filter in kDeinterleave. IDM_FFMPEG lies outside
    // it, so that method alone does not call for postprocessing.
    return dering || denoise || deblock || auto_brightness ||
           (deinterleave_method >= IDM_LINEAR_BLEND && deinterleave_method <= IDM_FIR_LOWPASS);
}

QString TImageProcessing::GetPostprocFilterString() const
{
    QString s;
    if (deblock)
        s += QLatin1String("x1hdeblock:a,x1vdeblock:a,");
    if (dering)
        s += QLatin1String("dering:a,");
    if (auto_brightness)
        s += QLatin1String("autolevels,");
    if (denoise)
        s += QLatin1String("tmpnoise:64:128:256,");
    s += QLatin1String(Deinterleave(deinterleave_method).filter);
    // Drops the last comma; chop leaves an empty string empty. Deblocking with linear blend gives
    // "x1hdeblock:a,x1vdeblock:a,linblenddeint".
    s.chop(1);
    return s;
}

QString TImageProcessing::GetFilterSummary() const
{
    QString s;
    if (deblock)
        s += QLatin1String("deblock, ");
    if (dering)
        s += QLatin1String("dering, ");
    if (auto_brightness)
        s += QLatin1String("adjust contrast/brightness, ");
    if (denoise)
        s += QLatin1String("video noise removal, ");
    s += QLatin1String(Deinterleave(deinterleave_method).summary);
    // Cuts the closing comma and space, and does nothing when no filter is on.
    s.chop(2);
    return s;
}

bool TImageProcessing::SameFilters(const TImageProcessing& o) const
{
    // Compares what is done to the pixels and leaves out margins, sizes, pad colour and Queue_Pos.
    // A new filter setting has to be added here, or items that differ in it count as equal.
    return resample_method == o.resample_method && deinterleave_method == o.deinterleave_method &&
           auto_brightness == o.auto_brightness && denoise == o.denoise && dering == o.dering &&
           deblock == o.deblock;
}

void TImageProcessing::SetTargetWidth(int32_t width, bool wide)
{
    auto up4 = [](int32_t v) { return v > 0 ? CeilToMultiple(v, 4) : 0; };
    target_width = up4(width);
    // Uses the width already rounded up. A width of 718 becomes 720, with a height of 540 at 4:3,
    // or 405 raised to 408 at 16:9. A width of 0 or less makes both 0.
    target_height = up4(wide ? target_width * 9 / 16 : target_width * 3 / 4);
}

void TImageProcessing::Assign(const TPersistent& source)
{
    const auto* o = dynamic_cast<const TImageProcessing*>(&source);
    if (!o)
        return TCollectionItem::Assign(source);
    // The computed sizes are copied along with the margins, so the copy is consistent without
    // another ComputeGeometry. Queue_Pos is copied as well, and a caller that wants another place
    // must set it afterwards.
    dering = o->dering;
    auto_brightness = o->auto_brightness;
    denoise = o->denoise;
    resample_method = o->resample_method;
    deblock = o->deblock;
    deinterleave_method = o->deinterleave_method;
    padding_method = o->padding_method;
    pad_right = o->pad_right;
    crop_top = o->crop_top;
    crop_left = o->crop_left;
    pad_bottom = o->pad_bottom;
    pad_top = o->pad_top;
    pad_left = o->pad_left;
    scaled_width = o->scaled_width;
    cropped_height = o->cropped_height;
    scaled_height = o->scaled_height;
    cropped_width = o->cropped_width;
    target_height = o->target_height;
    target_width = o->target_width;
    crop_right = o->crop_right;
    crop_bottom = o->crop_bottom;
    pad_color_ycrcb = o->pad_color_ycrcb;
    Queue_Pos = o->Queue_Pos;
}

const PropertyTable& TImageProcessing::Table()
{
    using T = TImageProcessing;
    // These build a setter from a pointer to a field. The pointer is captured by value, so the
    // setters stay valid inside the static table.
    auto setInt = [](int32_t T::*field) { return [field](T& t, int32_t v) { t.*field = v; }; };
    auto setBool = [](bool T::*field) { return [field](T& t, bool v) { t.*field = v; }; };
    // The target, cropped and scaled sizes are not stored. After loading, the target has to be set
    // and ComputeGeometry run before the sizes mean anything.
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("dering", &T::dering, setBool(&T::dering))
            .Value("auto_brightness", &T::auto_brightness, setBool(&T::auto_brightness))
            .Value("denoise", &T::denoise, setBool(&T::denoise))
            .Enum("resample_method", &T::resample_method,
                  [](T& t, EImgResampleMethod v) { t.resample_method = v; },
                  {"IRM_FAST_BILINEAR", "IRM_BILINEAR", "IRM_BICUBIC", "IRM_EXPERIMENTAL",
                   "IRM_NEAREST_NEIGHBOUR", "IRM_AREA_AVERAGE", "IRM_LBIC_CBIL", "IRM_GAUSSIAN",
                   "IRM_SINC", "IRM_LANCZOS", "IRM_SPLINE"})
            .Value("deblock", &T::deblock, setBool(&T::deblock))
            .Enum(
                "deinterleave_method", &T::deinterleave_method,
                [](T& t, EImgDeinterleaveMethod v) { t.deinterleave_method = v; },
                {"IDM_NONE", "IDM_LINEAR_BLEND", "IDM_LINEAR_INTERPOLATE", "IDM_CUBIC_INTERPOLATE",
                 "IDM_MEDIAN", "IDM_FIR_LOWPASS", "IDM_FFMPEG", "IDM_AUTOMATIC"})
            .Enum("padding_method", &T::padding_method, &T::SetPaddingMethod,
                  {"IPM_AUTO", "IPM_STRETCH", "IPM_LETTERBOX", "IPM_PANSCAN", "IPM_USER"})
            .Value("pad_right", &T::pad_right, setInt(&T::pad_right))
            .Value("crop_top", &T::crop_top, setInt(&T::crop_top))
            .Value("crop_left", &T::crop_left, setInt(&T::crop_left))
            .Value("pad_bottom", &T::pad_bottom, setInt(&T::pad_bottom))
            .Value("pad_top", &T::pad_top, setInt(&T::pad_top))
            .Value("pad_left", &T::pad_left, setInt(&T::pad_left))
            .Value("crop_right", &T::crop_right, setInt(&T::crop_right))
            .Value("crop_bottom", &T::crop_bottom, setInt(&T::crop_bottom))
            .Color("pad_color", &T::GetPadColor, &T::SetPadColor)
            .Value("Queue_Pos", &T::Queue_Pos, [](T& t, uint16_t v) { t.Queue_Pos = v; })
            .Build();
    return table;
}

void TImageProcessings::SetOutput_resolution(EOutputResolutionMode mode)
{
    Output_resolution = mode;
    switch (mode) {
        case ORM_BROADCAST_D1:
            target_width = 704;
            break;
        case ORM_HALF_D1:
        case ORM_SIF:
            target_width = 352;
            break;
        default:
            target_width = 720;
            break;
    }
    // Only SIF halves the height: for PAL, half D1 is 352 x 576 and SIF is 352 x 288.
    if (mode == ORM_SIF)
        target_height = Pal ? 288 : 240;
    else
        target_height = Pal ? 576 : 480;
    ApplyTargetSize();
}

void TImageProcessings::SetPal(bool pal)
{
    Pal = pal;
    // The height depends on Pal, so the current mode is applied again to work it out and pass it
    // to the items.
    SetOutput_resolution(Output_resolution);
}

void TImageProcessings::SetWide(bool wide)
{
    // The frame has the same number of pixels in both shapes, so the target size does not change;
    // ComputeGeometry takes the shape as its own argument.
    Wide = wide;
    ApplyTargetSize();
}

bool TImageProcessings::FindByQueuePos(int position, TImageProcessing*& item) const
{
    for (int i = 0; i < Count(); ++i) {
        // The first match wins. Queue_Pos is an unsigned 16-bit field, so a negative position
        // finds nothing.
        if (GetItem(i)->Queue_Pos == position) {
            item = GetItem(i);
            return true;
        }
    }
    item = nullptr;
    return false;
}

TImageProcessing* TImageProcessings::GetOrAdd(int position, const TImageProcessing& defaults,
                                              bool interlaced)
{
    TImageProcessing* item = nullptr;
    // An item already at this position is returned as it is; defaults and interlaced matter only
    // for a new one.
    if (FindByQueuePos(position, item))
        return item;
    item = AddItem();
    item->Assign(defaults);
    // Must follow Assign, which has just copied the Queue_Pos of the defaults. The position has to
    // fit into 16 bits.
    item->Queue_Pos = static_cast<uint16_t>(position);
    // Automatic is settled once, when the item is made, so later calls with another interlaced
    // value do not change it.
    if (item->deinterleave_method == IDM_AUTOMATIC)
        item->deinterleave_method = interlaced ? IDM_FFMPEG : IDM_NONE;
    // Every other item carries the list's output size; a new one must too.
    if (target_width > 0) {
        item->target_width = target_width;
        item->target_height = target_height;
    }
    return item;
}

void TImageProcessings::ApplyTargetSize()
{
    for (int i = 0; i < Count(); ++i) {
        GetItem(i)->target_width = target_width;
        GetItem(i)->target_height = target_height;
    }
}

void TImageProcessings::Assign(const TPersistent& source)
{
    const auto* o = dynamic_cast<const TImageProcessings*>(&source);
    if (!o)
        return TOwnedCollection::Assign(source);
    TOwnedCollection::Assign(source);
    // Writes the fields directly, because the setters would push the list's size into every item.
    target_width = o->target_width;
    target_height = o->target_height;
    Pal = o->Pal;
    Wide = o->Wide;
    Output_resolution = o->Output_resolution;
}

const QStringList& EOutputResolutionModeNames()
{
    // The order has to match the enum's values, as the property table turns a mode into its name
    // by position.
    static const QStringList names{"ORM_FULL_D1", "ORM_BROADCAST_D1", "ORM_HALF_D1", "ORM_SIF",
                                   "ORM_AUTOMATIC"};
    return names;
}

const PropertyTable& TImageProcessings::Table()
{
    using T = TImageProcessings;
    // Pal and Output_resolution load through setters that recompute the size from both values, so
    // the target size, itself not stored, comes out right in whichever order they arrive.
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("Pal", &T::Pal, &T::SetPal)
            .Enum("Output_resolution", &T::Output_resolution, &T::SetOutput_resolution,
                  EOutputResolutionModeNames())
            .Value("Wide", &T::Wide, &T::SetWide)
            .Build();
    return table;
}

}  // namespace kf
