/*
 * Applies one set of encoding parameters to a fresh MPEG-2 codec context and checks that they
 * arrive both in its plain members and in the options FFmpeg keeps by name. The parameters start
 * as a new encoder's defaults with three flags switched on. The same set is then turned to
 * intra-only and applied to a second context, so nothing left in the first can answer for it.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <string>

#include "engine/encode/U_Encoder_50.h"
#include "engine/encode/encoder_options.h"

using namespace kf;

namespace {

// Also searches the codec's private options. An unknown name gives a readable text, so the
// comparison fails instead of the test crashing.
std::string Get(AVCodecContext* c, const char* name)
{
    uint8_t* value = nullptr;
    if (av_opt_get(c, name, AV_OPT_SEARCH_CHILDREN, &value) < 0)
        return "<missing>";
    // av_opt_get allocates the string, so it is copied before being freed.
    std::string s(reinterpret_cast<char*>(value));
    av_free(value);
    return s;
}

// The destructor frees the context even when an ASSERT leaves the test early.
struct Context {
    AVCodecContext* c = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO));
    ~Context() { avcodec_free_context(&c); }
};

}  // namespace

// The encoder's defaults land on FFmpeg 5.1's members and private options.
TEST(EncoderOptions, DefaultsReachMembersAndPrivateOptions)
{
    TFFMpeg_encoder enc;
    TEncodingParameters p = enc.Parameters;
    p.closed_gop = true;
    p.strict_gop = true;
    p.flag_qp_rd = true;
    Context ctx;
    ASSERT_TRUE(ctx.c);
    EXPECT_EQ(ApplyVideoParameters(ctx.c, p), "");
    EXPECT_EQ(ctx.c->gop_size, 12);
    EXPECT_EQ(ctx.c->max_b_frames, 2);
    EXPECT_EQ(ctx.c->rc_buffer_size, 1835008);
    EXPECT_EQ(ctx.c->rc_initial_buffer_occupancy, 1835008 * 3 / 4);
    EXPECT_EQ(ctx.c->intra_dc_precision, 0);
    EXPECT_TRUE(ctx.c->flags & AV_CODEC_FLAG_CLOSED_GOP);
    EXPECT_EQ(Get(ctx.c, "rc_eq"), "tex^qComp");
    EXPECT_EQ(Get(ctx.c, "lmin"), "118");
    EXPECT_EQ(Get(ctx.c, "lmax"), "3658");
    EXPECT_EQ(Get(ctx.c, "motion_est"), "1") << "epzs";
    EXPECT_EQ(Get(ctx.c, "mepc"), "256");
    EXPECT_EQ(Get(ctx.c, "b_strategy"), "0");
    EXPECT_EQ(Get(ctx.c, "sc_threshold"), "1000000000");
    EXPECT_EQ(Get(ctx.c, "mpv_flags"), "0x00000006") << "strict_gop (2) + qp_rd (4)";

    // Intra-only: no GOP, no B pictures; a fixed bit rate drops the buffer.
    p.intra_only = true;
    // The three flags set above stay on.
    p.rc_max_rate = 0;
    Context intra;
    EXPECT_EQ(ApplyVideoParameters(intra.c, p), "");
    EXPECT_EQ(intra.c->gop_size, 0);
    EXPECT_EQ(intra.c->max_b_frames, 0);
    EXPECT_EQ(intra.c->rc_buffer_size, 0);
}
