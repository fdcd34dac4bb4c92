/*
 * Tests how a picture is fitted to a video frame, filtered, bordered in a colour and kept in a
 * stored list of settings. Most geometry tests fill the input fields of a TImageProcessing, call
 * ComputeGeometry and then read the margins and sizes it leaves in the same object, so the inputs
 * must be set before the call. The filter tests hand the generated text to libpostproc itself, so
 * a name that library does not know fails here. The colour and list tests write settings to XML
 * and read them into fresh objects, which shows what survives storage and what is worked out again
 * on loading.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libpostproc/postprocess.h>
#include <libswscale/swscale.h>
}

#include <QTemporaryDir>

#include "model/image_processing.h"
#include "platform/property_files.h"
#include "platform/property_table.h"

namespace kf {
namespace {

// Order is left, top, right, bottom, and the brace lists in the tables below rely on it. The
// defaulted comparison lets EXPECT_EQ check four margins at once.
struct Margins {
    int32_t l, t, r, b;
    bool operator==(const Margins&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Margins. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Margins& m, std::ostream* os)
{
    *os << m.l << ", " << m.t << ", " << m.r << ", " << m.b;
}

Margins Crops(const TImageProcessing& p)
{
    return {p.crop_left, p.crop_top, p.crop_right, p.crop_bottom};
}

Margins Pads(const TImageProcessing& p)
{
    return {p.pad_left, p.pad_top, p.pad_right, p.pad_bottom};
}

// One row: the target frame w x h, whether that frame is shown wide, the settings, then the source
// size sw x sh and the margins expected. Crops are in source pixels, pads in frame pixels.
struct GeometryCase {
    int32_t w, h;
    bool wide;
    EImgPaddingMethod method;
    EImgDeinterleaveMethod deint;
    int32_t sw, sh;
    Margins crops, pads;
};

TEST(ImageGeometry, FitsSourcesToTheFrame)
{
    // IPM_AUTO crops half of what pan-scan would and pads the rest. In the first row a 640x480
    // source goes into a 16:9 frame: pan-scan would keep 640 / (16/9) = 360 rows and cut 60 at top
    // and bottom, so auto cuts 30. The remaining 640x420 has aspect 1.524 and fills 720 * 1.524 /
    // 1.778 = 617 columns, leaving 51.4 a side, which becomes the even 52. Letterbox alone fills
    // 540 columns and pads 90 a side.
    const GeometryCase cases[] = {
        {720, 576, true, IPM_AUTO, IDM_NONE, 640, 480, {0, 30, 0, 30}, {52, 0, 52, 0}},
        {720, 576, true, IPM_LETTERBOX, IDM_NONE, 640, 480, {0, 0, 0, 0}, {90, 0, 90, 0}},
        {720, 576, true, IPM_PANSCAN, IDM_NONE, 640, 480, {0, 60, 0, 60}, {0, 0, 0, 0}},
        {720, 576, true, IPM_AUTO, IDM_NONE, 1280, 720, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {720, 480, true, IPM_AUTO, IDM_NONE, 1280, 544, {78, 0, 78, 0}, {0, 34, 0, 34}},
        {720, 576, false, IPM_AUTO, IDM_NONE, 1280, 720, {80, 0, 80, 0}, {0, 42, 0, 42}},
        {720, 576, false, IPM_LETTERBOX, IDM_NONE, 1920, 800, {0, 0, 0, 0}, {0, 128, 0, 128}},
        // FFmpeg's deinterlacer needs margins in steps of 8.
        {720, 576, false, IPM_AUTO, IDM_FFMPEG, 1280, 720, {80, 0, 80, 0}, {0, 48, 0, 48}},
        {720, 576, true, IPM_STRETCH, IDM_NONE, 640, 480, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << (c.wide ? " wide" : " 4:3") << " method " << c.method
                     << " source " << c.sw << "x" << c.sh);
        TImageProcessing p;
        p.target_width = c.w;
        p.target_height = c.h;
        p.padding_method = c.method;
        p.deinterleave_method = c.deint;
        // Left-over margins of an earlier source must not survive.
        p.crop_left = p.pad_top = 99;
        // The last argument is the sample aspect, 1.0 for square pixels. The call must report
        // success even for rows that end with no margins.
        EXPECT_TRUE(p.ComputeGeometry(c.sw, c.sh, c.wide, 1.0));
        EXPECT_EQ(Crops(p), c.crops);
        EXPECT_EQ(Pads(p), c.pads);
        // Sizes must agree with the margins: what is left of the source after the crop, and what
        // is left of the frame after the pads. The first row gives 640x420 scaled to 616x576.
        EXPECT_EQ(p.cropped_width, c.sw - c.crops.l - c.crops.r);
        EXPECT_EQ(p.cropped_height, c.sh - c.crops.t - c.crops.b);
        EXPECT_EQ(p.scaled_width, c.w - c.pads.l - c.pads.r);
        EXPECT_EQ(p.scaled_height, c.h - c.pads.t - c.pads.b);
        EXPECT_EQ(p.GetScaledWidth(), p.scaled_width);
        EXPECT_EQ(p.GetScaledHeight(), p.scaled_height);
    }
}

TEST(ImageGeometry, SampleAspectStretchesTheSource)
{
    // An anamorphic 720x576 PAL source (sample aspect 64/45) already fills a
    // wide frame; with square pixels it would need side bars.
    TImageProcessing p;
    p.target_width = 720;
    p.target_height = 576;
    // 720 * 64/45 = 1024, and 1024/576 is exactly 16:9, so the margins are zero and the picture is
    // already at its target size.
    p.ComputeGeometry(720, 576, true, 64.0 / 45.0);
    EXPECT_FALSE(p.HasCrop());
    EXPECT_FALSE(p.NeedsPadding());
    EXPECT_FALSE(p.NeedsScale());
    // The same object is used again, so this result must not depend on the one before. At square
    // pixels the source is 720/576 = 1.25 wide, well short of 1.78, and the picture between the
    // bars no longer measures 720x576.
    p.ComputeGeometry(720, 576, true, 1.0);
    EXPECT_TRUE(p.NeedsPadding());
    EXPECT_TRUE(p.NeedsScale());
}

TEST(ImageGeometry, UserMarginsAreAlignedUpAndNeverNegative)
{
    // Without a deinterlacer margins go up to the next even number: 3 to 4, 5 to 6, 9 to 10. With
    // FFmpeg's they go up to the next multiple of 8: 1 to 8, 9 to 16. Zero stays zero in both.
    struct Case {
        EImgDeinterleaveMethod deint;
        Margins crops, pads;
    } cases[] = {
        {IDM_NONE, {4, 6, 0, 2}, {8, 0, 0, 10}},
        {IDM_FFMPEG, {8, 8, 0, 8}, {8, 0, 0, 16}},
    };
    for (const auto& c : cases) {
        TImageProcessing p;
        p.target_width = 720;
        p.target_height = 576;
        p.padding_method = IPM_USER;
        p.deinterleave_method = c.deint;
        // ComputeGeometry writes the aligned margins back into these fields, so each case starts
        // from a new object and sets them before the call.
        p.crop_left = 3, p.crop_top = 5, p.crop_right = 0, p.crop_bottom = 1;
        p.pad_left = 7, p.pad_top = 0, p.pad_right = 0, p.pad_bottom = 9;
        p.ComputeGeometry(640, 480, true, 1.0);
        EXPECT_EQ(Crops(p), c.crops) << "deinterlacer " << c.deint;
        EXPECT_EQ(Pads(p), c.pads) << "deinterlacer " << c.deint;
        EXPECT_EQ(p.cropped_width, 640 - c.crops.l - c.crops.r);
    }

    // Negative margins round up toward zero (-7 to -6, -9 to -8) and become 0.
    TImageProcessing p;
    p.padding_method = IPM_USER;
    p.crop_left = -7, p.pad_bottom = -9, p.crop_right = -1;
    p.ComputeGeometry(640, 480, false, 1.0);
    EXPECT_EQ(Crops(p), (Margins{0, 0, 0, 0}));
    EXPECT_EQ(Pads(p), (Margins{0, 0, 0, 0}));

    // Only a right crop still counts as cropping.
    TImageProcessing right;
    // ComputeGeometry is not called here: HasCrop has to answer from the margin fields as they
    // stand.
    right.crop_right = 2;
    EXPECT_TRUE(right.HasCrop());
}

TEST(ImageGeometry, DegenerateSourcesAndTargetsGiveNoMargins)
{
    // FFmpeg reports an unknown sample aspect as 0 (or 0/0 as NaN): square pixels.
    for (double aspect : {0.0, -1.0, std::nan("")}) {
        TImageProcessing p, ref;
        // Both objects get the same frame, so a difference between them can come only from the
        // aspect.
        for (TImageProcessing* q : {&p, &ref}) {
            q->target_width = 720;
            q->target_height = 576;
        }
        p.ComputeGeometry(1280, 720, false, aspect);
        ref.ComputeGeometry(1280, 720, false, 1.0);
        EXPECT_EQ(Crops(p), Crops(ref)) << aspect;
        EXPECT_EQ(Pads(p), Pads(ref)) << aspect;
    }
    struct Case {
        int32_t w, h, sw, sh;
        EImgPaddingMethod method;
    } cases[] = {
        {720, 576, 0, 0, IPM_AUTO},        {720, 576, 640, 0, IPM_LETTERBOX},
        {720, 576, 0, 480, IPM_PANSCAN},   {0, 0, 640, 480, IPM_AUTO},
        {720, 0, 640, 480, IPM_LETTERBOX}, {720, 576, 1, 100000, IPM_AUTO},
    };
    for (const auto& c : cases) {
        TImageProcessing p;
        p.target_width = c.w;
        p.target_height = c.h;
        p.padding_method = c.method;
        p.ComputeGeometry(c.sw, c.sh, true, 1.0);
        // Exact margins are not fixed for these inputs, only their range. Where a side is 0 the
        // two bounds together force the margins on that axis to 0, so a frame of 0x0 must get no
        // pads and an empty source no crops.
        EXPECT_GE(std::min({p.crop_left, p.crop_top, p.crop_right, p.crop_bottom}), 0);
        EXPECT_GE(std::min({p.pad_left, p.pad_top, p.pad_right, p.pad_bottom}), 0);
        EXPECT_LE(p.pad_left + p.pad_right, std::max(c.w, 0));
        EXPECT_LE(p.pad_top + p.pad_bottom, std::max(c.h, 0));
        EXPECT_LE(p.crop_left + p.crop_right, std::max(c.sw, 0));
        EXPECT_LE(p.crop_top + p.crop_bottom, std::max(c.sh, 0));
    }
}

// A source far thinner or flatter than the frame keeps a picture of a few
// rows or columns, letterboxed: a resize to nothing cannot be made.
TEST(ImageGeometry, ThinSourcesKeepAPictureBetweenTheBorders)
{
    // Plain proportions would round to nothing here. Letterboxing 16384x1 into this 16:9 frame
    // gives 576 * 1.778 / 16384, about 0.06 of a row, and 1x16384 gives about 0.02 of a column.
    struct Case {
        int32_t sw, sh;
        EImgPaddingMethod method;
        EImgDeinterleaveMethod deint;
    } cases[] = {
        {16384, 16, IPM_AUTO, IDM_NONE},      {16, 16384, IPM_AUTO, IDM_NONE},
        {16384, 1, IPM_LETTERBOX, IDM_NONE},  {1, 16384, IPM_LETTERBOX, IDM_NONE},
        {16384, 16, IPM_AUTO, IDM_FFMPEG},    {8192, 2, IPM_AUTO, IDM_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " method " << c.method);
        TImageProcessing p;
        p.target_width = 720;
        p.target_height = 576;
        p.padding_method = c.method;
        p.deinterleave_method = c.deint;
        p.ComputeGeometry(c.sw, c.sh, true, 1.0);
        // The minimum must hold together with even sides and equal borders, so the widened picture
        // still sits in the middle of the frame.
        EXPECT_GE(p.scaled_width, kMinPictureSide);
        EXPECT_GE(p.scaled_height, kMinPictureSide);
        EXPECT_EQ(p.scaled_height % 2, 0);
        EXPECT_EQ(p.scaled_width % 2, 0);
        EXPECT_EQ(p.pad_top, p.pad_bottom);
        EXPECT_EQ(p.pad_left, p.pad_right);
        // Auto may crop as well as pad, and on a source of one or two rows the crop must not take
        // the last one.
        EXPECT_GE(p.cropped_width, 1);
        EXPECT_GE(p.cropped_height, 1);
        // Still letterboxed: the borders take nearly all of the frame.
        EXPECT_TRUE(p.NeedsPadding());
    }
}

TEST(ImageProcessingSettings, PaddingNeedAndTargetWidth)
{
    TImageProcessing p;
    p.pad_top = 4;
    EXPECT_TRUE(p.NeedsPadding());
    // Stretching fills the whole frame, so no padding is needed although pad_top was set to 4 just
    // before.
    p.SetPaddingMethod(IPM_STRETCH);
    EXPECT_FALSE(p.NeedsPadding());
    // 7 is no known method; the setter falls back to IPM_AUTO and does not store it.
    p.SetPaddingMethod(static_cast<EImgPaddingMethod>(7));
    EXPECT_EQ(p.padding_method, IPM_AUTO);

    // The width is rounded first, 718 to 720, and the height follows from the rounded width. Wide
    // gives 720 * 9/16 = 405, which becomes 408; 4:3 gives 720 * 3/4 = 540, which stays.
    p.SetTargetWidth(718, true);
    EXPECT_EQ(p.target_width, 720);
    EXPECT_EQ(p.target_height, 408);
    p.SetTargetWidth(718, false);
    EXPECT_EQ(p.target_width, 720);
    EXPECT_EQ(p.target_height, 540);
}

// libpostproc returns null for a filter string it cannot parse. A mode it does return belongs to
// the caller and must be freed, which matters here as the loop below asks for many.
bool AcceptedByLibpostproc(const QString& filters)
{
    pp_mode* mode = pp_get_mode_by_name_and_quality(filters.toLatin1().constData(), PP_QUALITY_MAX);
    if (mode)
        pp_free_mode(mode);
    return mode != nullptr;
}

TEST(ImageFilters, EveryCombinationIsAcceptedByLibpostproc)
{
    // Proves first that the library can say no; if it took any name, the loop below would prove
    // nothing.
    ASSERT_FALSE(AcceptedByLibpostproc(QStringLiteral("nosuchfilter")));
    // The four low bits of flags switch the four filters, giving 16 sets for each deinterlacer.
    // The inner loop counts through the enum, so a method added after IDM_AUTOMATIC would not be
    // visited until its bound is moved.
    for (int flags = 0; flags < 16; ++flags) {
        for (int d = IDM_NONE; d <= IDM_AUTOMATIC; ++d) {
            TImageProcessing p;
            p.deblock = flags & 1;
            p.dering = flags & 2;
            p.auto_brightness = flags & 4;
            p.denoise = flags & 8;
            p.deinterleave_method = static_cast<EImgDeinterleaveMethod>(d);
            const QString filters = p.GetPostprocFilterString();
            SCOPED_TRACE(filters.toStdString());
            EXPECT_EQ(p.NeedsPostprocess(), !filters.isEmpty());
            EXPECT_FALSE(filters.endsWith(','));
            if (!filters.isEmpty()) {
                EXPECT_TRUE(AcceptedByLibpostproc(filters));
            }
            // The summary and the filter string differ on purpose for IDM_FFMPEG: that
            // deinterlacer is named in the summary but adds nothing to the libpostproc string.
            // IDM_AUTOMATIC is not yet resolved, so it shows in neither.
            EXPECT_EQ(p.GetFilterSummary().isEmpty(),
                      flags == 0 && (d == IDM_NONE || d == IDM_AUTOMATIC));
            EXPECT_EQ(p.IsFfmpegDeinterlace(), d == IDM_FFMPEG);
        }
    }

    TImageProcessing all;
    all.deblock = all.dering = all.auto_brightness = all.denoise = true;
    all.deinterleave_method = IDM_MEDIAN;
    // The text is compared whole, so the order of filters is fixed too, with the deinterlacer
    // last. Deblocking alone expands to two entries, one horizontal and one vertical.
    EXPECT_EQ(all.GetPostprocFilterString(),
              "x1hdeblock:a,x1vdeblock:a,dering:a,autolevels,tmpnoise:64:128:256,mediandeint");
    EXPECT_EQ(all.GetFilterSummary(),
              "deblock, dering, adjust contrast/brightness, video noise removal, "
              "deinterleave (median value)");
    all.deinterleave_method = IDM_FFMPEG;
    EXPECT_EQ(all.GetPostprocFilterString(),
              "x1hdeblock:a,x1vdeblock:a,dering:a,autolevels,tmpnoise:64:128:256");
    EXPECT_TRUE(all.GetFilterSummary().endsWith("video noise removal, deinterleave (FFMPEG)"));

    TImageProcessing other;
    other.Assign(all);
    EXPECT_TRUE(other.SameFilters(all));
    // The scaler counts as part of the filters, so changing it alone must break the match made by
    // Assign.
    other.resample_method = IRM_LANCZOS;
    EXPECT_FALSE(other.SameFilters(all));
}

TEST(ImageFilters, ScalerNamesAndFlags)
{
    EXPECT_EQ(ResampleMethodScaleFlags(IRM_FAST_BILINEAR), SWS_FAST_BILINEAR);
    EXPECT_EQ(ResampleMethodScaleFlags(IRM_NEAREST_NEIGHBOUR), SWS_POINT);
    EXPECT_EQ(ResampleMethodScaleFlags(IRM_LBIC_CBIL), SWS_BICUBLIN);
    EXPECT_EQ(ResampleMethodScaleFlags(IRM_SPLINE), 1024);
    EXPECT_EQ(ResampleMethodName(IRM_LBIC_CBIL), "Bicubic luma, Bilinear Chroma");
    EXPECT_EQ(ResampleMethodName(IRM_NEAREST_NEIGHBOUR), "Nearest neighbour point");
    // Values outside the enum get a fixed answer, so neither lookup may index a table unchecked:
    // 11 lies past the end and -1 before the start.
    EXPECT_EQ(ResampleMethodName(static_cast<EImgResampleMethod>(11)), "Unknown");
    EXPECT_EQ(ResampleMethodScaleFlags(static_cast<EImgResampleMethod>(-1)), 1);
}

// Takes Y, Cr and Cb in that order and leaves out the fourth stored value, which plays no part in
// these comparisons.
std::array<int32_t, 3> Ycc(const TImageProcessing& p)
{
    return {p.pad_color_ycrcb[0], p.pad_color_ycrcb[1], p.pad_color_ycrcb[2]};
}

TEST(PadColor, WhiteAndBlackAndNewItems)
{
    TImageProcessing p;
    // A new item holds Y 0, which differs from the Y 16 that SetPadColor stores for black, so an
    // untouched colour can be told from a chosen one.
    EXPECT_EQ(Ycc(p), (std::array<int32_t, 3>{0, 128, 128}));
    p.SetPadColor(0xFFFFFFFF);
    // Video range runs from 16 for black to 235 for white, with 128 as neutral chroma.
    EXPECT_EQ(p.GetPadColorYCrCb(), (std::array<int32_t, 4>{235, 128, 128, 0}));
    EXPECT_EQ(p.GetPadColor(), 0xFFFFFFFFu);
    p.SetPadColor(0x00000000);
    EXPECT_EQ(Ycc(p), (std::array<int32_t, 3>{16, 128, 128}));
    // Alpha is not kept: 0x00000000 goes in and comes back opaque.
    EXPECT_EQ(p.GetPadColor(), 0xFF000000u);
}

TEST(PadColor, RoundTripIsStable)
{
    // Whatever a colour comes back as, writing that again stores the same Y Cr Cb,
    // and the colour read back is close to the one given.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) {
                const uint32_t argb = 0xFF000000u | uint32_t(r << 16 | g << 8 | b);
                TImageProcessing p;
                p.SetPadColor(argb);
                const auto first = Ycc(p);
                const uint32_t back = p.GetPadColor();
                p.SetPadColor(back);
                ASSERT_EQ(Ycc(p), first) << std::hex << argb << " read back as " << back;
                ASSERT_EQ(p.GetPadColor(), back) << std::hex << argb;
                // Blue, green and red are compared in turn. Rounding to whole video-range values
                // may move a channel by up to 3; alpha is skipped because it reads back as 0xFF.
                for (int shift : {0, 8, 16})
                    EXPECT_LE(std::abs(int((argb >> shift) & 0xFF) - int((back >> shift) & 0xFF)),
                              3)
                        << std::hex << argb << " read back as " << back;
            }
}

TEST(PadColor, SurvivesRepeatedSaveAndLoad)
{
    QTemporaryDir dir;
    TImageProcessings list;
    list.AddItem()->SetPadColor(0xFFFFFFFF);
    list.AddItem()->SetPadColor(0xFF3366CC);
    // Taken before the first save, so the checks at the end measure drift over all five cycles and
    // not just the last.
    std::array<int32_t, 3> expected[] = {Ycc(*list.GetItem(0)), Ycc(*list.GetItem(1))};
    for (int cycle = 0; cycle < 5; ++cycle) {
        XmlPropertyFile out(QStringLiteral("Kinofold"));
        WriteStoredProperties(out, QStringLiteral("img_processings"), list);
        XmlPropertyFile in(QStringLiteral("Kinofold"));
        in.LoadFromData(out.SaveToData());
        TImageProcessings next;
        ReadStoredProperties(in, QStringLiteral("img_processings"), next);
        ASSERT_EQ(next.Count(), 2);
        // Each cycle saves what the one before loaded, so a rounding error of one step per
        // conversion would add up and show.
        list.Assign(next);
    }
    EXPECT_EQ(Ycc(*list.GetItem(0)), expected[0]);
    EXPECT_EQ(Ycc(*list.GetItem(1)), expected[1]);
    EXPECT_EQ(list.GetItem(0)->GetPadColor(), 0xFFFFFFFFu);
}

TEST(ImageProcessingList, OutputFormatSetsTheTargetOfEveryItem)
{
    TImageProcessings list;
    TImageProcessing* a = list.AddItem();
    // The format reaches items already in the list. SIF is 352x240 for NTSC, and switching to PAL
    // below changes the height to 288 while the chosen format stays.
    list.SetOutput_resolution(ORM_SIF);
    EXPECT_EQ(a->target_width, 352);
    EXPECT_EQ(a->target_height, 240);
    list.SetPal(true);
    EXPECT_EQ(list.Output_resolution, ORM_SIF);
    EXPECT_EQ(a->target_height, 288);

    struct Case {
        EOutputResolutionMode mode;
        bool pal;
        int32_t w, h;
    } cases[] = {
        {ORM_FULL_D1, true, 720, 576},
        {ORM_BROADCAST_D1, false, 704, 480},
        {ORM_HALF_D1, true, 352, 576},
        {ORM_AUTOMATIC, false, 720, 480},
    };
    for (const auto& c : cases) {
        list.SetPal(c.pal);
        list.SetOutput_resolution(c.mode);
        EXPECT_EQ(a->target_width, c.w) << c.mode;
        EXPECT_EQ(a->target_height, c.h) << c.mode;
    }

    // A segment's settings come from the defaults with the deinterlacer resolved.
    TImageProcessing defaults;
    defaults.deinterleave_method = IDM_AUTOMATIC;
    defaults.denoise = true;
    // The first argument is a queue position, not an index. This pointer is still used after the
    // next GetOrAdd, so items must keep their address while the list grows.
    TImageProcessing* interlaced = list.GetOrAdd(3, defaults, true);
    TImageProcessing* progressive = list.GetOrAdd(5, defaults, false);
    EXPECT_EQ(interlaced->deinterleave_method, IDM_FFMPEG);
    EXPECT_EQ(progressive->deinterleave_method, IDM_NONE);
    EXPECT_TRUE(progressive->denoise);
    EXPECT_EQ(progressive->Queue_Pos, 5);
    EXPECT_EQ(progressive->target_width, 720);
    // Position 3 already has an item, so the same one comes back and the differing interlaced flag
    // adds no second.
    EXPECT_EQ(list.GetOrAdd(3, defaults, false), interlaced);
    TImageProcessing* found = nullptr;
    EXPECT_TRUE(list.FindByQueuePos(5, found));
    EXPECT_EQ(found, progressive);
    EXPECT_FALSE(list.FindByQueuePos(4, found));
}

TEST(ImageProcessingList, StoredKeysRoundTripThroughXml)
{
    TImageProcessings list;
    list.SetPal(true);
    list.SetOutput_resolution(ORM_HALF_D1);
    list.SetWide(true);
    TImageProcessing* p = list.AddItem();
    p->dering = p->deblock = true;
    p->resample_method = IRM_LANCZOS;
    p->deinterleave_method = IDM_CUBIC_INTERPOLATE;
    p->padding_method = IPM_USER;
    // The negative crop is deliberate: ComputeGeometry is not run here, so -2 must come back from
    // the file as it was set and not as 0.
    p->crop_left = 8, p->crop_bottom = -2, p->pad_right = 16;
    p->Queue_Pos = 2;
    p->SetPadColor(0xFF204060);

    XmlPropertyFile out(QStringLiteral("Kinofold"));
    WriteStoredProperties(out, QStringLiteral("img_processings"), list);
    const QByteArray xml = out.SaveToData();
    // Enum values are stored by name, so renumbering an enum does not change the meaning of saved
    // files, but renaming an enumerator does.
    EXPECT_TRUE(xml.contains("IDM_CUBIC_INTERPOLATE"));
    EXPECT_TRUE(xml.contains("ORM_HALF_D1"));
    XmlPropertyFile in(QStringLiteral("Kinofold"));
    in.LoadFromData(xml);
    TImageProcessings copy;
    QStringList messages;
    PropertyIOOptions options;
    // The reader reports values it could not take through this callback, so an empty list means
    // the stored keys were read without complaint. The lambda refers to messages, which must
    // outlive the read.
    options.OnLog = [&](const QString& m) { messages << m; };
    ReadStoredProperties(in, QStringLiteral("img_processings"), copy, options);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    EXPECT_TRUE(copy.Pal);
    EXPECT_TRUE(copy.Wide);
    EXPECT_EQ(copy.Output_resolution, ORM_HALF_D1);
    ASSERT_EQ(copy.Count(), 1);
    const TImageProcessing* q = copy.GetItem(0);
    EXPECT_TRUE(q->SameFilters(*p));
    EXPECT_EQ(q->padding_method, IPM_USER);
    EXPECT_EQ(Crops(*q), Crops(*p));
    EXPECT_EQ(Pads(*q), Pads(*p));
    EXPECT_EQ(q->Queue_Pos, 2);
    EXPECT_EQ(Ycc(*q), Ycc(*p));
    // The target size is not stored: the format keys give it back.
    EXPECT_EQ(q->target_width, 352);
    EXPECT_EQ(q->target_height, 576);
}

}  // namespace
}  // namespace kf
