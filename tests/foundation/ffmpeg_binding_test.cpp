/*
 * Checks the codec-number mapping and the picture helpers against FFmpeg itself. Stored codec
 * numbers go through ToAVCodecID and back through FromAVCodecID, first from a hand-written table,
 * then from the list of codecs FFmpeg reports. The picture tests fill a small YUV420P picture with
 * values that encode their own position, so a wrong offset, plane or border shows up as a wrong
 * number. The last test converts between tightly packed buffers with guard bytes behind them and
 * compares the result with a direct sws_scale run.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <set>

#include "foundation/ffmpeg_binding.h"

namespace kf {
namespace {

TEST(CodecIds, StoredNumbersTranslateBothWays) {
    struct Pair {
        int32_t stored;
        AVCodecID av;
        bool back;  // FFmpeg's id comes back as this stored number
    };
    // Rows with back set to false are mostly numbers that share an FFmpeg id with another row. For
    // example 0x15002 and 0x15003 both become AAC, but AAC comes back as 0x15002; likewise 118
    // becomes VC1, which comes back as 73. 0x15023 has no FFmpeg counterpart, and NONE comes back
    // as 0.
    const Pair pairs[] = {
        {1, AV_CODEC_ID_MPEG1VIDEO, true},     {2, AV_CODEC_ID_MPEG2VIDEO, true},
        {25, AV_CODEC_ID_DVVIDEO, true},       {74, AV_CODEC_ID_WMV3, true},
        {73, AV_CODEC_ID_VC1, true},           {6, AV_CODEC_ID_RV10, true},
        {72, AV_CODEC_ID_RV40, true},          {28, AV_CODEC_ID_H264, true},
        {65536, AV_CODEC_ID_PCM_S16LE, true},  {65537, AV_CODEC_ID_PCM_S16BE, true},
        {86016, AV_CODEC_ID_MP2, true},        {0x15001, AV_CODEC_ID_MP3, true},
        {0x15002, AV_CODEC_ID_AAC, true},      {0x15003, AV_CODEC_ID_AAC, false},
        {0x15004, AV_CODEC_ID_AC3, true},      {0x15005, AV_CODEC_ID_DTS, true},
        {0x15017, AV_CODEC_ID_COOK, true},     {0x1501B, AV_CODEC_ID_QCELP, true},
        {0x15020, AV_CODEC_ID_MLP, true},      {0x15027, AV_CODEC_ID_SPEEX, true},
        {0x17000, AV_CODEC_ID_DVD_SUBTITLE, true}, {0x17002, AV_CODEC_ID_TEXT, true},
        {0x17004, AV_CODEC_ID_SSA, true},
        {115, AV_CODEC_ID_VC1IMAGE, true},     {117, AV_CODEC_ID_INDEO5, true},
        {118, AV_CODEC_ID_VC1, false},         {119, AV_CODEC_ID_VP7, true},
        {0x15028, AV_CODEC_ID_WMAPRO, true},   {0x15029, AV_CODEC_ID_WMAVOICE, true},
        {0x1502A, AV_CODEC_ID_SIPR, false},    {0x1502B, AV_CODEC_ID_SIPR, true},
        {0x15023, AV_CODEC_ID_NONE, false},    {0, AV_CODEC_ID_NONE, true},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(ToAVCodecID(static_cast<CodecID>(p.stored)), p.av) << std::hex << p.stored;
        if (p.back) {
            EXPECT_EQ(FromAVCodecID(p.av), p.stored) << std::hex << p.stored;
        }
    }
    // These two are folded into a neighbouring text format, so they are checked in this direction
    // alone: the way back cannot tell which FFmpeg id came in.
    EXPECT_EQ(FromAVCodecID(AV_CODEC_ID_ASS), CODEC_ID_SSA);
    EXPECT_EQ(FromAVCodecID(AV_CODEC_ID_SUBRIP), CODEC_ID_TEXT);
    // Numbers nobody ever stored reach FFmpeg as nothing.
    EXPECT_EQ(ToAVCodecID(static_cast<CodecID>(116)), AV_CODEC_ID_NONE);
    // Numbers above kCodecIdFfmpegBase carry FFmpeg's own id as the offset, as the HEVC check in
    // the next test shows. An offset that names no codec must still give NONE.
    EXPECT_EQ(ToAVCodecID(static_cast<CodecID>(kCodecIdFfmpegBase + 0x7FFFFF)), AV_CODEC_ID_NONE);
}

TEST(CodecIds, EveryFFmpegCodecSurvivesARoundTrip) {
    // FFmpeg lists encoders and decoders separately and may have several for one id, so meeting a
    // number again is normal and not a clash by itself.
    std::set<int32_t> seen;
    // The iterator keeps its position in this pointer, which has to start as null.
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
        if (c->id == AV_CODEC_ID_ASS) continue;  // folded into SSA on purpose
        if (c->id == AV_CODEC_ID_SUBRIP) continue;  // read as plain text on purpose
        const CodecID ours = FromAVCodecID(c->id);
        // This also rules out two ids sharing a number, because ToAVCodecID could return just one
        // of them and the other would fail here.
        EXPECT_EQ(ToAVCodecID(ours), c->id) << c->name;
        // Distinct FFmpeg ids never share a stored number.
        if (seen.insert(ours).second) continue;
        EXPECT_EQ(FromAVCodecID(ToAVCodecID(ours)), ours) << c->name;
    }
    // HEVC has no old stored number of its own, so it is kept as the base plus FFmpeg's value.
    EXPECT_EQ(FromAVCodecID(AV_CODEC_ID_HEVC), kCodecIdFfmpegBase + AV_CODEC_ID_HEVC);
}

TEST(Pictures, CropPadAndConvert) {
    constexpr int W = 8, H = 4;
    TAvPicture src;
    ASSERT_EQ(AvPictureAlloc(&src, AV_PIX_FMT_YUV420P, W, H), 0);
    // 32 luma bytes plus two chroma planes of 4x2, 8 bytes each, make 48.
    EXPECT_EQ(AvPictureGetSize(AV_PIX_FMT_YUV420P, W, H), W * H * 3 / 2);
    // Luma holds y * 16 + x, so with x below 16 each value names its row and column. Rows are
    // stepped by linesize, which may be wider than the picture.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src.data[0][y * src.linesize[0] + x] = static_cast<uint8_t>(y * 16 + x);
    // Chroma planes are half size both ways. Plane 1 runs from 100 to 113 and plane 2 from 200 to
    // 213, so swapped planes are noticed and the values still fit a byte.
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W / 2; ++x)
                src.data[p][y * src.linesize[p] + x] = static_cast<uint8_t>(p * 100 + y * 10 + x);

    TAvPicture crop;
    // The crop takes top then left: row 2, column 4 in luma, which is row 1, column 2 in the
    // halved chroma planes. It copies no pixels but points into the source, so the result must not
    // be freed or outlive src.
    ASSERT_EQ(AvPictureCrop(&crop, &src, AV_PIX_FMT_YUV420P, 2, 4), 0);
    EXPECT_EQ(crop.data[0][0], 2 * 16 + 4);
    EXPECT_EQ(crop.data[1][0], 100 + 10 + 2);
    EXPECT_EQ(crop.data[2][0], 200 + 10 + 2);
    // A monochrome format packs eight pixels in a byte, so a left offset of 1 has no byte address
    // and is refused.
    EXPECT_EQ(AvPictureCrop(&crop, &src, AV_PIX_FMT_MONOBLACK, 0, 1), -1);
    TAvPicture rgbCrop;
    TAvPicture rgb{};
    uint8_t rgbData[3 * 4 * 2] = {};
    AvPictureFill(&rgb, rgbData, AV_PIX_FMT_RGB24, 4, 2);
    ASSERT_EQ(AvPictureCrop(&rgbCrop, &rgb, AV_PIX_FMT_RGB24, 1, 2), 0);
    // One row of 4 RGB24 pixels is 12 bytes, and two pixels to the right add 6.
    EXPECT_EQ(rgbCrop.data[0] - rgbData, 12 + 6);

    // Frame the 8x4 picture into 12x8: 2 rows above and below, 2 columns each side.
    TAvPicture dst;
    ASSERT_EQ(AvPictureAlloc(&dst, AV_PIX_FMT_YUV420P, 12, 8), 0);
    // Different values for the two chroma planes show whether each border uses its own entry.
    const int color[3] = {16, 128, 129};
    // The outer size goes in as height then width, the reverse of AvPictureAlloc, followed by the
    // four borders.
    ASSERT_EQ(AvPicturePad(&dst, &src, 8, 12, AV_PIX_FMT_YUV420P, 2, 2, 2, 2, color), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool inside = y >= 2 && y < 6 && x >= 2 && x < 10;
            // Inside the frame the source value is expected shifted by the border: the last
            // picture pixel, x 9 and y 5, must be 3 * 16 + 7 = 55.
            const int want = inside ? (y - 2) * 16 + (x - 2) : 16;
            ASSERT_EQ(dst.data[0][y * dst.linesize[0] + x], want) << x << "," << y;
        }
    EXPECT_EQ(dst.data[1][0], 128);
    // The border of 2 is one sample in chroma, so source sample (0,0) with value 100 lands at
    // (1,1).
    EXPECT_EQ(dst.data[1][1 * dst.linesize[1] + 1], 100);
    EXPECT_EQ(dst.data[2][3 * dst.linesize[2] + 5], 129);
    EXPECT_EQ(AvPicturePad(&dst, &src, 8, 12, AV_PIX_FMT_RGB24, 2, 2, 2, 2, color), -1);
    // A height of 3 is odd and also smaller than the 4 border rows.
    EXPECT_EQ(AvPicturePad(&dst, &src, 3, 12, AV_PIX_FMT_YUV420P, 2, 2, 2, 2, color), -1);

    // Layout gives the same bytes as FFmpeg's own packing.
    std::vector<uint8_t> packed(AvPictureGetSize(AV_PIX_FMT_YUV420P, W, H));
    ASSERT_EQ(AvPictureLayout(&src, AV_PIX_FMT_YUV420P, W, H, packed.data(), static_cast<int>(packed.size())),
              static_cast<int>(packed.size()));
    // Packed rows have no padding, so row 1 begins at byte 8 whatever linesize the source has.
    EXPECT_EQ(packed[1 * W + 3], 16 + 3);
    // 10 bytes cannot hold the 48 needed, and the helper has to report that with a negative
    // result.
    EXPECT_LT(AvPictureLayout(&src, AV_PIX_FMT_YUV420P, W, H, packed.data(), 10), 0);

    // Grey YUV converts to grey RGB.
    TAvPicture grey, out;
    ASSERT_EQ(AvPictureAlloc(&grey, AV_PIX_FMT_YUV420P, W, H), 0);
    // Video-range luma 126 becomes (126 - 16) * 255 / 219, about 128, and chroma 128 means no
    // colour. The tolerance of 3 below leaves room for the scaler's rounding.
    std::memset(grey.data[0], 126, static_cast<size_t>(grey.linesize[0]) * H);
    std::memset(grey.data[1], 128, static_cast<size_t>(grey.linesize[1]) * H / 2);
    std::memset(grey.data[2], 128, static_cast<size_t>(grey.linesize[2]) * H / 2);
    ASSERT_EQ(AvPictureAlloc(&out, AV_PIX_FMT_RGB24, W, H), 0);
    ASSERT_TRUE(SwsConvertPicture(&out, AV_PIX_FMT_RGB24, &grey, AV_PIX_FMT_YUV420P, W, H));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.data[0][5 * 3 + i], 128, 3);
    EXPECT_FALSE(SwsConvertPicture(&out, AV_PIX_FMT_NONE, &grey, AV_PIX_FMT_YUV420P, W, H));
    AvPictureFree(&grey);
    AvPictureFree(&out);
    AvPictureFree(&dst);
    AvPictureFree(&src);
    // Freeing also clears the plane pointers.
    EXPECT_EQ(src.data[0], nullptr);
}

// The scaler's vector code writes past the end of tightly packed lines (24
// bytes past an 8x4 RGB24 picture from YUV420P). The library is not
// instrumented, so ASan cannot see it: guard bytes after each buffer can.
TEST(Pictures, ConversionStaysInsideTightBuffers) {
    constexpr int kGuard = 256;
    constexpr uint8_t kGuardByte = 0xA5;
    const std::pair<AVPixelFormat, AVPixelFormat> pairs[] = {
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24}, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB32}, {AV_PIX_FMT_RGB32, AV_PIX_FMT_YUV420P},
        {AV_PIX_FMT_RGB24, AV_PIX_FMT_YUV420P}, {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P},
        {AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P}, {AV_PIX_FMT_GRAY8, AV_PIX_FMT_RGB32},
    };
    // Odd sizes round the chroma planes up, and widths such as 22 are not multiples of the usual
    // vector lengths, which is where writes past a line occur.
    const std::pair<int, int> sizes[] = {{8, 4}, {7, 5}, {13, 3}, {33, 17}, {2, 2}, {22, 6}};
    for (const auto& [srcFmt, dstFmt] : pairs)
        for (const auto& [w, h] : sizes) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(srcFmt)) + "->" + av_get_pix_fmt_name(dstFmt) +
                         " " + std::to_string(w) + "x" + std::to_string(h));
            const int srcSize = AvPictureGetSize(srcFmt, w, h);
            const int dstSize = AvPictureGetSize(dstFmt, w, h);
            ASSERT_GT(srcSize, 0);
            ASSERT_GT(dstSize, 0);
            std::vector<uint8_t> srcBuf(srcSize + kGuard, kGuardByte);
            std::vector<uint8_t> dstBuf(dstSize + kGuard, kGuardByte);
            // 37 is odd, so 256 neighbouring bytes all differ and a shifted read changes the
            // result.
            for (int i = 0; i < srcSize; ++i) srcBuf[i] = static_cast<uint8_t>(i * 37 + 11);
            TAvPicture src{}, dst{};
            AvPictureFill(&src, srcBuf.data(), srcFmt, w, h);
            AvPictureFill(&dst, dstBuf.data(), dstFmt, w, h);
            ASSERT_TRUE(SwsConvertPicture(&dst, dstFmt, &src, srcFmt, w, h));
            for (int i = 0; i < kGuard; ++i) {
                ASSERT_EQ(dstBuf[dstSize + i], kGuardByte) << "written " << i << " bytes past the end";
                // The source is only to be read, so its guard must be untouched as well.
                ASSERT_EQ(srcBuf[srcSize + i], kGuardByte);
            }
            // The visible bytes are what the scaler gives on roomy buffers. With
            // an odd size the scaler's chroma of the last column or row takes in
            // bytes beyond the picture, so only even sizes compare exactly.
            if (w % 2 || h % 2) continue;
            // The exact comparison below holds only while these flags give the same bytes as the
            // settings used inside SwsConvertPicture.
            SwsContext* ctx = sws_getContext(w, h, srcFmt, w, h, dstFmt, SWS_FAST_BILINEAR, nullptr,
                                             nullptr, nullptr);
            ASSERT_NE(ctx, nullptr);
            uint8_t* roomySrc[4] = {};
            uint8_t* roomyDst[4] = {};
            int srcLines[4] = {}, dstLines[4] = {};
            // 64 spare columns and 2 spare rows give the vector code space to overrun without
            // touching the wanted pixels.
            ASSERT_GE(av_image_alloc(roomySrc, srcLines, w + 64, h + 2, srcFmt, 64), 0);
            ASSERT_GE(av_image_alloc(roomyDst, dstLines, w + 64, h + 2, dstFmt, 64), 0);
            const uint8_t* srcPlanes[4] = {src.data[0], src.data[1], src.data[2], src.data[3]};
            av_image_copy(roomySrc, srcLines, srcPlanes, src.linesize, srcFmt, w, h);
            sws_scale(ctx, roomySrc, srcLines, 0, h, roomyDst, dstLines);
            std::vector<uint8_t> want(dstSize);
            // Alignment 1 drops the spare columns, giving the tight layout that AvPictureGetSize
            // counts.
            av_image_copy_to_buffer(want.data(), dstSize, roomyDst, dstLines, dstFmt, w, h, 1);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), dstBuf.begin()));
            // av_image_alloc puts all planes in one block, so freeing the first pointer releases
            // them all.
            av_freep(&roomySrc[0]);
            av_freep(&roomyDst[0]);
            sws_freeContext(ctx);
        }
}

}  // namespace
}  // namespace kf
