// The picture chain gives a disc's colours: pictures made with another
// matrix than BT.601 are converted, BT.601 ones pass untouched.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <vector>

#include "input/picture_chain.h"

namespace kf {
namespace {

// Luma weights (red, blue) of the matrices of the rows.
struct Weights {
    double kr, kb;
};
constexpr Weights kBt601{0.299, 0.114}, kBt709{0.2126, 0.0722}, kBt2020{0.2627, 0.0593};

// Y, Cb, Cr of a colour (0-1 RGB) through the matrix, in standard range
// (Y 16-235) or full range (0-255).
std::vector<int> Encode(const Weights& w, double r, double g, double b, bool full = false)
{
    const double y = w.kr * r + (1 - w.kr - w.kb) * g + w.kb * b;
    const double cb = (b - y) / (2 * (1 - w.kb)), cr = (r - y) / (2 * (1 - w.kr));
    const double black = full ? 0 : 16, luma = full ? 255 : 219, chroma = full ? 255 : 224;
    return {int(std::lround(black + luma * y)), int(std::lround(128 + chroma * cb)),
            int(std::lround(128 + chroma * cr))};
}

struct ColourRow {
    const char* name;
    int width, height, colorSpace;
    Weights made;    // the matrix the picture was made with
    bool converted;  // else the chain hands it on untouched
    bool fullRange = false;
    int pixFmt = AV_PIX_FMT_YUV420P;  // as decoded
    bool resized = false;             // to 720x576, straight from the decoded picture
};

void PrintTo(const ColourRow& row, std::ostream* os)
{
    *os << row.name;
}

class PictureColours : public ::testing::TestWithParam<ColourRow> {};

// A 75 % green picture: the colour where the matrices differ most.
TEST_P(PictureColours, GreenKeepsItsColourOnTheDisc)
{
    const ColourRow& row = GetParam();
    const int w = row.width, h = row.height;
    const std::vector<int> made = Encode(row.made, 0, 0.75, 0, row.fullRange);
    std::vector<uint8_t> planes[3] = {
        std::vector<uint8_t>(size_t(w) * h, uint8_t(made[0])),
        std::vector<uint8_t>(size_t(w / 2) * (h / 2), uint8_t(made[1])),
        std::vector<uint8_t>(size_t(w / 2) * (h / 2), uint8_t(made[2]))};
    TAvPicture in;
    for (int i = 0; i < 3; ++i) {
        in.data[i] = planes[i].data();
        in.linesize[i] = i == 0 ? w : w / 2;
    }

    TChainPlan plan;
    plan.width = plan.croppedWidth = w;
    plan.height = plan.croppedHeight = h;
    plan.pixFmt = row.pixFmt;
    plan.colorSpace = row.colorSpace;
    if (row.fullRange)
        plan.colorRange = AVCOL_RANGE_JPEG;
    if (row.resized) {
        plan.scale = true;
        plan.scaledWidth = 720;
        plan.scaledHeight = 576;
        plan.scaleFlags = SWS_BICUBIC;
    }
    TPictureChain chain;
    ASSERT_TRUE(chain.Setup(plan));
    TAvPicture out;
    ASSERT_TRUE(chain.Process(in, w, h, row.pixFmt, out));

    if (!row.converted) {
        EXPECT_EQ(out.data[0], in.data[0]) << "a BT.601 picture passes without a copy";
        EXPECT_FALSE(chain.NeedsConvert());
        return;
    }
    // The disc's BT.601 values of the same green, in the middle of the picture.
    const std::vector<int> want = Encode(kBt601, 0, 0.75, 0);
    const int x = (row.resized ? 720 : w) / 2, y = (row.resized ? 576 : h) / 2;
    EXPECT_NEAR(out.data[0][y * out.linesize[0] + x], want[0], 2);
    EXPECT_NEAR(out.data[1][y / 2 * out.linesize[1] + x / 2], want[1], 2);
    EXPECT_NEAR(out.data[2][y / 2 * out.linesize[2] + x / 2], want[2], 2);
}

INSTANTIATE_TEST_SUITE_P(
    Chain, PictureColours,
    ::testing::Values(ColourRow{"SdUndescribed", 720, 576, AVCOL_SPC_UNSPECIFIED, kBt601, false},
                      ColourRow{"Sd170m", 720, 576, AVCOL_SPC_SMPTE170M, kBt601, false},
                      ColourRow{"Sd470bg", 704, 480, AVCOL_SPC_BT470BG, kBt601, false},
                      ColourRow{"Sd709", 720, 576, AVCOL_SPC_BT709, kBt709, true},
                      ColourRow{"HdUndescribed", 1280, 720, AVCOL_SPC_UNSPECIFIED, kBt709, true},
                      ColourRow{"Hd2020Sdr", 1920, 1080, AVCOL_SPC_BT2020_NCL, kBt2020, true},
                      // Full range (Y 137, Cb 54, Cr 41) comes to the disc's standard range.
                      ColourRow{"Hd709FullRange", 1280, 720, AVCOL_SPC_BT709, kBt709, true, true},
                      // Resized straight from the decoded picture: the range is
                      // brought down once, by the resize, whether the format or
                      // the description says full range.
                      ColourRow{"Hd709FullRangeResized", 1280, 720, AVCOL_SPC_BT709, kBt709, true,
                                true, AV_PIX_FMT_YUV420P, true},
                      ColourRow{"Hd709YuvjResized", 1280, 720, AVCOL_SPC_BT709, kBt709, true, true,
                                AV_PIX_FMT_YUVJ420P, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kf

namespace kf {
namespace {

struct HdrRow {
    const char* name;
    int colorSpace, colorPrimaries, colorTrc;
};

void PrintTo(const HdrRow& row, std::ostream* os)
{
    *os << row.name;
}

class HdrDescriptions : public ::testing::TestWithParam<HdrRow> {};

// A 10-bit picture of one colour through the tone map of plan (false when the
// chain refuses it); the disc's Y, Cb, Cr in the middle.
bool ToneMapped(const TChainPlan& plan, std::vector<int>& yuv)
{
    const int w = plan.width, h = plan.height;
    std::vector<uint16_t> planes[3] = {std::vector<uint16_t>(size_t(w) * h, 400),
                                       std::vector<uint16_t>(size_t(w / 2) * (h / 2), 420),
                                       std::vector<uint16_t>(size_t(w / 2) * (h / 2), 600)};
    TAvPicture in;
    for (int i = 0; i < 3; ++i) {
        in.data[i] = reinterpret_cast<uint8_t*>(planes[i].data());
        in.linesize[i] = (i == 0 ? w : w / 2) * 2;
    }
    TPictureChain chain;
    TAvPicture out;
    if (!chain.Setup(plan) || chain.ColourRoad() != TColourRoad::ToneMap ||
        !chain.Process(in, w, h, plan.pixFmt, out))
        return false;
    const int x = plan.scaledWidth / 2, y = plan.scaledHeight / 2;
    yuv = {out.data[0][y * out.linesize[0] + x], out.data[1][y / 2 * out.linesize[1] + x / 2],
           out.data[2][y / 2 * out.linesize[2] + x / 2]};
    return true;
}

// HDR descriptions the tone map has no path for are read as BT.2020 with the
// non-constant-luminance matrix: every picture passes, as one so described.
TEST_P(HdrDescriptions, ToneMapTakesThePicturesAsBt2020)
{
    const HdrRow& row = GetParam();
    TChainPlan plan;
    plan.width = plan.croppedWidth = 64;
    plan.height = plan.croppedHeight = 36;
    plan.pixFmt = AV_PIX_FMT_YUV420P10LE;
    plan.scale = true;
    plan.scaledWidth = 32;
    plan.scaledHeight = 18;
    plan.colorTrc = row.colorTrc;
    TChainPlan described = plan;
    described.colorSpace = AVCOL_SPC_BT2020_NCL;
    described.colorPrimaries = AVCOL_PRI_BT2020;
    plan.colorSpace = row.colorSpace;
    plan.colorPrimaries = row.colorPrimaries;
    std::vector<int> got, want;
    ASSERT_TRUE(ToneMapped(described, want));
    ASSERT_TRUE(ToneMapped(plan, got)) << ToneMapFilters(plan).constData();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], 1) << "plane " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Chain, HdrDescriptions,
    ::testing::Values(
        HdrRow{"PqEbu3213Primaries", AVCOL_SPC_BT2020_NCL, AVCOL_PRI_EBU3213, AVCOL_TRC_SMPTE2084},
        HdrRow{"PqUnknownPrimaries", AVCOL_SPC_BT2020_NCL, AVCOL_PRI_UNSPECIFIED,
               AVCOL_TRC_SMPTE2084},
        HdrRow{"PqReservedPrimaries", AVCOL_SPC_BT2020_NCL, AVCOL_PRI_RESERVED,
               AVCOL_TRC_SMPTE2084},
        HdrRow{"PqConstantLuminance", AVCOL_SPC_BT2020_CL, AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084},
        HdrRow{"PqYcgco", AVCOL_SPC_YCGCO, AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084},
        HdrRow{"HlgIctcp", AVCOL_SPC_ICTCP, AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kf
