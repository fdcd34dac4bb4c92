/*
 * Feeds raw frames through a stream's picture chain (convert, crop, deinterlace, filter, orient,
 * resize, pad) and compares the result with what ffmpeg's own filters make of the same frame. A
 * fixture holds the stream and its settings. A test describes the source and the target, calls
 * SetupVideoProcessing to build the chain, then ProcessPicture to run it, and must set up again
 * for a change of source or settings to count. Comparisons are byte for byte where the two sides
 * do the same arithmetic, and by PSNR where they only come close. Later tests build further chains
 * from the stream's plan, check log texts and refusals, and exercise the plain YUV buffer helpers.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/cpu.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "av_input_test_util.h"
#include "foundation/ffmpeg_handles.h"
#include "input/av_input_file.h"
#include "input/av_input_stream.h"
#include "model/image_processing.h"
#include "support/qt_printers.h"

namespace kf {
namespace {

using namespace kf::test;
using namespace kf::avtest;

// A planar picture in an exactly sized heap block, so ASan sees any read
// past its end: tightly packed (offset bytes in, to make it unaligned), or
// laid out like a decoder's frame (longer lines, spare zeroed rows around
// each plane) for the filters that look beside the picture.
struct RawPicture {
    // Owns the memory that pic points into. A copied RawPicture would still have its pic aimed at
    // the original's block, so tests build pictures in place or hold them through a pointer.
    std::vector<uint8_t> bytes;
    TAvPicture pic;
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;

    // The offset counts only for the packed layout; a framed picture ignores it. Framed pictures
    // are taken to have three planes.
    RawPicture(const QByteArray& data, int w, int h, AVPixelFormat fmt, int offset = 0,
               bool framed = false)
        : width(w), height(h), format(fmt)
    {
        // With alignment 1 there is no padding: 320x240 in 4:2:0 gives 320 * 240 * 3 / 2 = 115200
        // bytes. On a mismatch the constructor can only record the failure and leave, as a fatal
        // assertion cannot be used in a constructor; pic then stays without planes.
        const int size = av_image_get_buffer_size(fmt, w, h, 1);
        EXPECT_EQ(size, data.size());
        if (size != data.size())
            return;
        if (!framed) {
            // The extra bytes go in front, so the last picture byte is still the last byte of the
            // block and a read past it is caught. An offset of 1 puts the start of the first row
            // on an odd address.
            bytes.assign(size_t(size + offset), 0);
            std::memcpy(bytes.data() + offset, data.constData(), size_t(size));
            av_image_fill_arrays(pic.data, pic.linesize, bytes.data() + offset, fmt, w, h, 1);
            return;
        }
        // Only describes where the planes lie inside data; the bytes themselves are copied row by
        // row further down.
        TAvPicture packed;
        av_image_fill_arrays(packed.data, packed.linesize,
                             reinterpret_cast<const uint8_t*>(data.constData()), fmt, w, h, 1);
        int lines[4] = {}, rows[4] = {};
        size_t total = 0;
        for (int i = 0; i < 3; ++i) {
            lines[i] = packed.linesize[i] + 64;
            // Rounds up, so an odd height keeps its last chroma row: 239 luma rows need 120 chroma
            // rows in 4:2:0. In 4:2:2 the shift is 0 and chroma has the full height.
            rows[i] = i == 0 ? h : AV_CEIL_RSHIFT(h, av_pix_fmt_desc_get(fmt)->log2_chroma_h);
            total += size_t(lines[i]) * size_t(rows[i] + 4);
        }
        bytes.assign(total, 0);
        uint8_t* p = bytes.data();
        for (int i = 0; i < 3; ++i) {
            // Skips two of the four spare rows, which leaves two zeroed rows above the picture and
            // two below. The 64 spare bytes at the end of a line also serve as the zeroed margin
            // to the left of the next row.
            pic.data[i] = p + 2 * lines[i];
            pic.linesize[i] = lines[i];
            for (int y = 0; y < rows[i]; ++y)
                std::memcpy(pic.data[i] + y * lines[i], packed.data[i] + y * packed.linesize[i],
                            size_t(packed.linesize[i]));
            p += size_t(lines[i]) * size_t(rows[i] + 4);
        }
    }
};

// The visible bytes of a 4:2:0 picture, tightly packed.
QByteArray Packed(const TAvPicture& p, int w, int h)
{
    // Dropping the line padding lets pictures with different line sizes be compared as plain byte
    // arrays. A w and h smaller than the picture select its top left window.
    QByteArray out(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1), 0);
    av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(out.data()), int(out.size()), p.data,
                            p.linesize, AV_PIX_FMT_YUV420P, w, h, 1);
    return out;
}

// Gives the path of a file with a single raw frame. The file carries no header, so whoever reads
// it has to repeat the same size and pixel format.
QString Frame(const char* name, const QString& size, const char* pixFmt)
{
    return FfmpegFixture(name,
                         VideoSource(size, "25", 1) +
                             QStringList{"-frames:v", "1", "-pix_fmt", pixFmt, "-f", "rawvideo"});
}

// What ffmpeg makes of a raw frame with a filter graph.
QByteArray Filtered(const char* name, const QString& source, const QString& size,
                    const char* pixFmt, const QString& graph)
{
    // The options before -i describe the headerless input, those after it the output. Swapping
    // them would make ffmpeg misread the frame. The output is yuv420p whatever the source was, the
    // same format Packed assumes.
    return ReadAll(
        FfmpegFixture(name, {"-f", "rawvideo", "-s", size, "-pix_fmt", pixFmt, "-i", source, "-vf",
                             graph, "-pix_fmt", "yuv420p", "-f", "rawvideo"}));
}

// Peak signal-to-noise ratio over all bytes, luma and chroma alike. A mean squared error of 2
// gives 10 * log10(65025 / 2), about 45.1 dB, so the limit of 45 used below allows an error of
// roughly that size.
double Psnr(const QByteArray& a, const QByteArray& b)
{
    // Zero lies below every lower limit the tests set, so a picture of the wrong size or an empty
    // one fails the comparison instead of being read out of bounds.
    if (a.size() != b.size() || a.isEmpty())
        return 0;
    double se = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        se += d * d;
    }
    // Equal pictures would divide by zero; 99 stands in for infinity and passes any limit used
    // here.
    if (se == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

// Provides a stream backed by a bare format context, with no file or decoder behind it. Settings
// stay as a test leaves them from one setup to the next, so tests that loop must set or clear
// whatever the round before changed.
class PictureChainTest : public ::testing::Test {
public:
    void SetUp() override
    {
        m_ctx = avformat_alloc_context();
        m_st = avformat_new_stream(m_ctx, nullptr);
        // Borrowed: the format context owns the AVStream and frees it in TearDown.
        stream.st = m_st;
        stream.Aspect_width = stream.Aspect_height = 1;
        // With this method the borders are exactly the pad values a test sets, and the picture
        // fills what remains of the target.
        settings.padding_method = IPM_USER;
    }
    void TearDown() override
    {
        // The order matters: the chain goes first, then the pointer is cleared, then the context
        // frees the AVStream. The stream member is destroyed after TearDown, so a pointer left in
        // place would dangle by then.
        stream.FreeProcessing();
        stream.st = nullptr;
        avformat_free_context(m_ctx);
    }
    // Changes only the codec parameters. A chain that is already built keeps its old source until
    // the next SetupVideoProcessing.
    void Source(int w, int h, AVPixelFormat fmt)
    {
        m_st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        m_st->codecpar->width = w;
        m_st->codecpar->height = h;
        m_st->codecpar->format = fmt;
    }
    // The target includes the borders: a 320x240 picture with 40 rows above and below and 8
    // columns on each side needs 336x320 to stay unscaled.
    void Target(int w, int h)
    {
        settings.target_width = w;
        settings.target_height = h;
    }

    // Public because the table in VerboseTexts reaches these through a plain PictureChainTest
    // reference, which protected access would not allow even from a derived test.
    TAV_Input_Stream stream;
    TImageProcessing settings;

private:
    AVFormatContext* m_ctx = nullptr;
    AVStream* m_st = nullptr;
};

TEST_F(PictureChainTest, CropEqualsFfmpegCrop)
{
    const QString src = Frame("in1_f420.yuv", "320x240", "yuv420p");
    const struct {
        const char* name;
        int left, top, right, bottom;
    } rows[] = {
        {"in1_f420_crop.yuv", 10, 6, 20, 4},
        // Down to the last row of the source: nothing may be read past its end.
        {"in1_f420_crop_lt.yuv", 10, 6, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The target is exactly what the margins leave, so no resize is needed. The first row
        // gives 320 - 10 - 20 = 290 by 240 - 6 - 4 = 230, the second 310 by 234. Even left and top
        // margins also fall on whole chroma samples: 10 and 6 become 5 and 3.
        const int w = 320 - r.left - r.right, h = 240 - r.top - r.bottom;
        const QByteArray expected =
            Filtered(r.name, src, "320x240", "yuv420p",
                     QString("crop=%1:%2:%3:%4").arg(w).arg(h).arg(r.left).arg(r.top));
        RawPicture in(ReadAll(src), 320, 240, AV_PIX_FMT_YUV420P);
        Source(320, 240, AV_PIX_FMT_YUV420P);
        // All four margins are written in each round, or the second row would inherit the right
        // and bottom margins of the first.
        settings.crop_left = r.left, settings.crop_top = r.top, settings.crop_right = r.right,
        settings.crop_bottom = r.bottom;
        Target(w, h);
        ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
        EXPECT_TRUE(stream.NeedsCropCopy());
        EXPECT_FALSE(stream.NeedsScaling());
        TAvPicture out;
        ASSERT_TRUE(stream.ProcessPicture(in.pic, 320, 240, AV_PIX_FMT_YUV420P, out));
        EXPECT_TRUE(Packed(out, w, h) == expected);
    }
}

TEST_F(PictureChainTest, RightAndBottomMarginsReadTheTopLeftWindow)
{
    const QString src = Frame("in1_f420.yuv", "320x240", "yuv420p");
    const QByteArray expected =
        Filtered("in1_f420_crop_rb.yuv", src, "320x240", "yuv420p", "crop=300:228:0:0");
    RawPicture in(ReadAll(src), 320, 240, AV_PIX_FMT_YUV420P);
    Source(320, 240, AV_PIX_FMT_YUV420P);
    settings.crop_right = 20, settings.crop_bottom = 12;
    Target(300, 228);
    ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
    // Without a left or top margin the planes start where the source's do; a smaller width and
    // height are enough, and no copy is made.
    EXPECT_FALSE(stream.NeedsCropCopy());
    TAvPicture out;
    ASSERT_TRUE(stream.ProcessPicture(in.pic, 320, 240, AV_PIX_FMT_YUV420P, out));
    // The result points into the source picture's own memory, so it is good only as long as the
    // source is.
    EXPECT_EQ(out.data[0], in.pic.data[0]);
    EXPECT_TRUE(Packed(out, 300, 228) == expected);
}

TEST_F(PictureChainTest, DeinterlaceAndFiltersEqualLibpostprocThroughFfmpeg)
{
    const QString src = Frame("in1_f420.yuv", "320x240", "yuv420p");
    const QByteArray data = ReadAll(src);
    Source(320, 240, AV_PIX_FMT_YUV420P);
    Target(320, 240);
    {
        SCOPED_TRACE("ffmpeg deinterlacer, unaligned source");
        RawPicture in(data, 320, 240, AV_PIX_FMT_YUV420P, 1);
        settings.deinterleave_method = IDM_FFMPEG;
        ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
        EXPECT_TRUE(stream.NeedsDeinterlace());
        TAvPicture out;
        ASSERT_TRUE(stream.ProcessPicture(in.pic, 320, 240, AV_PIX_FMT_YUV420P, out));
        EXPECT_TRUE(Packed(out, 320, 240) ==
                    Filtered("in1_f420_fd.yuv", src, "320x240", "yuv420p", "pp=fd"));
        // Guards against a chain that does nothing: the deinterlacer must have changed the
        // picture.
        EXPECT_FALSE(Packed(out, 320, 240) == data);
    }
    {
        SCOPED_TRACE("filter string");
        RawPicture in(data, 320, 240, AV_PIX_FMT_YUV420P, 0, true);
        // The settings still carry the deinterlacer from the block above; it has to go so that
        // only the filters are compared.
        settings.deinterleave_method = IDM_NONE;
        settings.deblock = settings.dering = true;
        ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
        EXPECT_TRUE(stream.NeedsPostprocessing());
        TAvPicture out;
        ASSERT_TRUE(stream.ProcessPicture(in.pic, 320, 240, AV_PIX_FMT_YUV420P, out));
        // In a filter graph the filters are split by '/' and their options by '|'.
        QString graph = settings.GetPostprocFilterString();
        // Left as they are, a comma would start a new filter in ffmpeg's graph and a colon would
        // end the argument, before the pp filter saw either.
        graph.replace(',', '/').replace(':', '|');
        // The filters look at the bytes beside each row, which are our
        // zeroed margins here and whatever ffmpeg's frame holds there: the
        // two outer columns of every plane are left out (which of them
        // differ, and by how much, depends on the processor's code path).
        QByteArray ours = Packed(out, 320, 240);
        QByteArray theirs = Filtered("in1_f420_pp.yuv", src, "320x240", "yuv420p", "pp=" + graph);
        ASSERT_EQ(ours.size(), theirs.size());
        const auto sameOuterColumns = [&](qsizetype plane, int width, int height) {
            for (int y = 0; y < height; ++y) {
                const qsizetype row = plane + qsizetype(y) * width;
                // Copies ffmpeg's bytes over ours in the two columns, so the comparison afterwards
                // can demand equality for the rest of the picture.
                ours[row] = theirs[row];
                ours[row + width - 1] = theirs[row + width - 1];
            }
        };
        sameOuterColumns(0, 320, 240);
        // The planes lie one after another in the packed array: luma takes 76800 bytes, so the
        // first chroma plane starts there and the second at 76800 + 19200 = 96000.
        sameOuterColumns(320 * 240, 160, 120);
        sameOuterColumns(320 * 240 + 160 * 120, 160, 120);
        EXPECT_TRUE(ours == theirs);
        EXPECT_FALSE(ours == data);
    }
}

TEST_F(PictureChainTest, Stretched422SourceIsCloseToFfmpegScale)
{
    const QString src = Frame("in1_f422.yuv", "718x574", "yuv422p");
    RawPicture in(ReadAll(src), 718, 574, AV_PIX_FMT_YUV422P);
    Source(718, 574, AV_PIX_FMT_YUV422P);
    settings.padding_method = IPM_STRETCH;
    settings.resample_method = IRM_BICUBIC;
    Target(720, 576);
    ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
    // Two steps are expected here: 4:2:2 has to become 4:2:0, and 718x574 has to grow to 720x576.
    EXPECT_TRUE(stream.NeedsConvert());
    EXPECT_TRUE(stream.NeedsScaling());
    TAvPicture out;
    ASSERT_TRUE(stream.ProcessPicture(in.pic, 718, 574, AV_PIX_FMT_YUV422P, out));
    const QByteArray expected =
        Filtered("in1_f422_scaled.yuv", src, "718x574", "yuv422p", "scale=720:576:flags=bicubic");
    const QByteArray single = Packed(out, 720, 576);
    EXPECT_GE(Psnr(single, expected), 45.0);

    // The scaler's own threads give the same picture.
    stream.SetScalerThreads(4);
    ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
    ASSERT_TRUE(stream.ProcessPicture(in.pic, 718, 574, AV_PIX_FMT_YUV422P, out));
    // Measured against the single-threaded picture rather than ffmpeg's, so equality is asked for
    // and not mere closeness.
    EXPECT_TRUE(Packed(out, 720, 576) == single);
}

// Start-up may tell FFmpeg that gathers are slow (GathersAreSlow): the
// resize then takes other SIMD paths, which must give the same picture, both
// for a picture halved (long filters) and one stretched a little (short).
TEST_F(PictureChainTest, ResizeWithoutGathersGivesTheSamePicture)
{
    const QString src = Frame("in1_f422.yuv", "718x574", "yuv422p");
    RawPicture in(ReadAll(src), 718, 574, AV_PIX_FMT_YUV422P);
    Source(718, 574, AV_PIX_FMT_YUV422P);
    settings.padding_method = IPM_STRETCH;
    settings.resample_method = IRM_BICUBIC;
    // Both rounds start from the real flags and differ in the one bit, so no instruction set is
    // claimed that the processor lacks.
    const int detected = av_get_cpu_flags();
    for (const auto& [w, h] : {std::pair{352, 288}, std::pair{720, 576}}) {
        SCOPED_TRACE(w);
        Target(w, h);
        QByteArray pictures[2];
        for (int slow = 0; slow < 2; ++slow) {
            av_force_cpu_flags(slow ? detected | AV_CPU_FLAG_SLOW_GATHER
                                    : detected & ~AV_CPU_FLAG_SLOW_GATHER);
            // The chain is rebuilt after each change of flags because the scaler picks its SIMD
            // routines when its context is initialised, not for each picture.
            ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
            TAvPicture out;
            ASSERT_TRUE(stream.ProcessPicture(in.pic, 718, 574, AV_PIX_FMT_YUV422P, out));
            pictures[slow] = Packed(out, w, h);
        }
        // Returns to automatic detection. The flags belong to the whole process, so a forced value
        // would otherwise reach the tests that run later.
        av_force_cpu_flags(-1);
        EXPECT_TRUE(pictures[0] == pictures[1]);
    }
    av_force_cpu_flags(-1);
}

TEST_F(PictureChainTest, BluePadGivesExactBorders)
{
    const QString src = Frame("in1_f420.yuv", "320x240", "yuv420p");
    const QByteArray data = ReadAll(src);
    RawPicture in(data, 320, 240, AV_PIX_FMT_YUV420P);
    Source(320, 240, AV_PIX_FMT_YUV420P);
    settings.pad_top = settings.pad_bottom = 40;
    settings.pad_left = settings.pad_right = 8;
    settings.SetPadColor(0xFF0000FF);
    Target(336, 320);
    ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
    ASSERT_TRUE(stream.NeedsPad());
    ASSERT_FALSE(stream.NeedsScaling());
    TAvPicture out;
    ASSERT_TRUE(stream.ProcessPicture(in.pic, 320, 240, AV_PIX_FMT_YUV420P, out));
    const auto c = settings.GetPadColorYCrCb();  // Y, Cr, Cb
    // Blue lies above the neutral 128 in Cb and below it in Cr. Since the two differ, borders
    // filled with them swapped could not pass.
    ASSERT_GT(c[2], 128);
    ASSERT_LT(c[1], 128);
    // The colour comes as Y, Cr, Cb while the planes are Y, Cb, Cr, so the last two change places.
    const int fill[3] = {c[0], c[2], c[1]};
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma planes are halved both ways: 168x160 in all, with a border 20 rows high and 4
        // columns wide around a 160x120 picture.
        const int s = plane ? 1 : 0;
        const int w = 336 >> s, h = 320 >> s, top = 40 >> s, left = 8 >> s, iw = 320 >> s,
                  ih = 240 >> s;
        // Wrong bytes are counted and checked once per plane, which keeps a failure from printing
        // a message for each pixel.
        int border = 0, inner = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t v = out.data[plane][y * out.linesize[plane] + x];
                if (y < top || y >= top + ih || x < left || x >= left + iw)
                    border += v != fill[plane];
                else
                    inner += v != in.pic.data[plane][(y - top) * in.pic.linesize[plane] + x - left];
            }
        EXPECT_EQ(border, 0) << "plane " << plane;
        EXPECT_EQ(inner, 0) << "plane " << plane;
    }
}

TEST_F(PictureChainTest, PictureAtTargetSizePassesUntouched)
{
    RawPicture in(ReadAll(Frame("in1_f420.yuv", "320x240", "yuv420p")), 320, 240,
                  AV_PIX_FMT_YUV420P);
    Source(320, 240, AV_PIX_FMT_YUV420P);
    Target(320, 240);
    ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
    TAvPicture out;
    ASSERT_TRUE(stream.ProcessPicture(in.pic, 320, 240, AV_PIX_FMT_YUV420P, out));
    // Equal pointers, not just equal bytes: with no step to do, the chain hands back the source
    // planes without copying.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out.data[i], in.pic.data[i]);
        EXPECT_EQ(out.linesize[i], in.pic.linesize[i]);
    }
}

// Every quarter turn and mirror a display matrix can ask for gives the
// picture ffmpeg's own transpose and flip filters make of it.
TEST_F(PictureChainTest, OrientationEqualsFfmpegTransposeAndFlips)
{
    const QString src = Frame("in1_f420_64x48.yuv", "64x48", "yuv420p");
    const QByteArray data = ReadAll(src);
    // The matrices with zeros in the first and last place are the transposes and swap the sides;
    // the others only mirror and keep the size. The source is not square, so mixing up width and
    // height would show.
    struct Case {
        const char* file;
        const char* graph;
        TPictureOrientation o;
    } cases[] = {
        {"in1_clock.yuv", "transpose=clock", {0, 1, -1, 0}},  // a phone's -90 degrees
        {"in1_cclock.yuv", "transpose=cclock", {0, -1, 1, 0}},
        {"in1_transposed.yuv", "transpose=cclock_flip", {0, 1, 1, 0}},
        {"in1_clock_flip.yuv", "transpose=clock_flip", {0, -1, -1, 0}},
        {"in1_hflip.yuv", "hflip", {-1, 0, 0, 1}},
        {"in1_vflip.yuv", "vflip", {1, 0, 0, -1}},
        {"in1_turned.yuv", "hflip,vflip", {-1, 0, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.graph);
        RawPicture in(data, 64, 48, AV_PIX_FMT_YUV420P, 0, true);
        Source(64, 48, AV_PIX_FMT_YUV420P);
        stream.orientation = c.o;
        // The target is given as seen after the turn. A 64x48 source turned a quarter becomes
        // 48x64, and asking for 64x48 there would bring in a resize.
        const int w = c.o.Turned() ? 48 : 64, h = c.o.Turned() ? 64 : 48;
        Target(w, h);
        ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
        EXPECT_TRUE(stream.NeedsOrient());
        EXPECT_FALSE(stream.NeedsScaling());
        TAvPicture out;
        ASSERT_TRUE(stream.ProcessPicture(in.pic, 64, 48, AV_PIX_FMT_YUV420P, out));
        EXPECT_TRUE(Packed(out, w, h) == Filtered(c.file, src, "64x48", "yuv420p", c.graph));
    }
}

// An interlaced picture kept interlaced is resized field by field, as
// ffmpeg's scaler does with interl=1; a progressive one as one picture.
TEST_F(PictureChainTest, InterlacedPicturesAreScaledFieldByField)
{
    const QString src = Frame("in1_f420_704x480.yuv", "704x480", "yuv420p");
    RawPicture in(ReadAll(src), 704, 480, AV_PIX_FMT_YUV420P);
    Source(704, 480, AV_PIX_FMT_YUV420P);
    settings.padding_method = IPM_STRETCH;
    settings.resample_method = IRM_BICUBIC;
    Target(352, 288);
    ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
    ASSERT_TRUE(stream.ScalesFields());
    const QByteArray fields = Filtered("in1_fields_scaled.yuv", src, "704x480", "yuv420p",
                                       "scale=352:288:flags=bicubic:interl=1");
    const QByteArray frame = Filtered("in1_frame_scaled.yuv", src, "704x480", "yuv420p",
                                      "scale=352:288:flags=bicubic:interl=0");
    TAvPicture out;
    ASSERT_TRUE(stream.ProcessPicture(in.pic, 704, 480, AV_PIX_FMT_YUV420P, out, true));
    const QByteArray byFields = Packed(out, 352, 288);
    // ffmpeg also moves each field's chroma siting a little: the pictures are close, not equal.
    EXPECT_GE(Psnr(byFields, fields), 35.0);
    // Shows that the flag had an effect: the result must lie nearer to ffmpeg's field-wise picture
    // than to its whole-frame one.
    EXPECT_LT(Psnr(byFields, frame), Psnr(byFields, fields));
    // Whether to go by fields is decided for each picture, so the same chain takes a progressive
    // one without a new setup.
    ASSERT_TRUE(stream.ProcessPicture(in.pic, 704, 480, AV_PIX_FMT_YUV420P, out, false));
    EXPECT_GE(Psnr(Packed(out, 352, 288), frame), 45.0);

    // A deinterlaced source has no fields left to keep.
    settings.deinterleave_method = IDM_FFMPEG;
    ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
    EXPECT_FALSE(stream.ScalesFields());
}

TEST_F(PictureChainTest, VerboseTexts)
{
    // One setup and what it should log: texts holds the lines in the order the steps report them,
    // and result is what SetupVideoProcessing returns.
    struct Row {
        const char* name;
        std::function<void(PictureChainTest&)> setup;
        QStringList texts;
        bool result;
    };
    const Row rows[] = {
        {"convert and crop",
         [](PictureChainTest& t) {
             t.Source(320, 240, AV_PIX_FMT_YUV422P);
             // Leaves 320 - 2 - 6 = 312 by 240 - 4 - 8 = 228, the target size, so no resize line
             // is expected.
             t.settings.crop_left = 2, t.settings.crop_top = 4, t.settings.crop_right = 6,
             t.settings.crop_bottom = 8;
             t.Target(312, 228);
         },
         {"Video processing: convert format Planar YUV 4:2:2, 16bpp->Planar YUV 4:2:0, 12bpp",
          "Video processing: Crop (Left:2 - Top:4 - Right:6 - Bottom:8)"},
         true},
        {"deinterlace, pad and resize",
         [](PictureChainTest& t) {
             t.Source(320, 240, AV_PIX_FMT_YUV420P);
             t.settings.deinterleave_method = IDM_FFMPEG;
             // The borders take 2 * 72 of the 576 rows and the picture is resized into the
             // remaining 720x432, the size the resampler line reports.
             t.settings.pad_top = t.settings.pad_bottom = 72;
             t.Target(720, 576);
         },
         {"Video processing: Deinterlace (320*240)",
          "Video processing: Pad (Left:0 - Top:72 - Right:0 - Bottom:72)",
          "Video processing: Fast bilinear resampler (320*240)->(720*432)"},
         true},
        {"an odd height turns the deinterlacer off",
         [](PictureChainTest& t) {
             // Setup still succeeds and logs nothing: the deinterlacer is dropped quietly, not
             // reported as an error.
             t.Source(320, 239, AV_PIX_FMT_YUV420P);
             t.settings.deinterleave_method = IDM_FFMPEG;
             t.Target(320, 239);
         },
         {},
         true},
        {"filters",
         [](PictureChainTest& t) {
             t.Source(320, 240, AV_PIX_FMT_YUV420P);
             t.settings.deblock = true;
             t.Target(320, 240);
         },
         {"Video processing: " + TImageProcessing().GetFilterSummary()},
         true},
        {"no rescaler",
         [](PictureChainTest& t) {
             t.Source(320, 240, AV_PIX_FMT_YUV420P);
             // The borders are wider than the target: 320 - 2 * 200 leaves -80 columns for the
             // picture. The pad line still appears, as it is logged before the rescaler fails.
             t.settings.pad_left = t.settings.pad_right = 200;
             t.Target(320, 240);
         },
         {"Video processing: Pad (Left:200 - Top:0 - Right:200 - Bottom:0)",
          "Cannot allocate image rescaler from (320x240) to (-80x240) flags 0x       1"},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TImageProcessing defaults;
        // Starts each row from default settings, so one row's crop or borders do not leak into the
        // next. The padding method then goes back to what SetUp chose.
        settings.Assign(defaults);
        settings.padding_method = IPM_USER;
        row.setup(*this);
        QStringList expected = row.texts;
        // The summary depends on the filters that are switched on, so the text in the table is
        // only a placeholder and the real one is taken after the row's setup has run.
        if (QString(row.name) == "filters")
            expected = {"Video processing: " + settings.GetFilterSummary()};
        {
            LogCatcher log;
            EXPECT_EQ(stream.SetupVideoProcessing(&settings, false, true), row.result);
            EXPECT_EQ(log.Texts(), expected);
            if (!row.result) {
                ASSERT_FALSE(log.lines.empty());
                EXPECT_EQ(log.lines.back().severity, EVT_ERROR);
            }
        }
        // Repeats the same setup without the verbose flag: the result must be the same, but
        // nothing may be logged, not even the error of a failed setup.
        LogCatcher quiet;
        EXPECT_EQ(stream.SetupVideoProcessing(&settings, false, false), row.result);
        EXPECT_TRUE(quiet.lines.empty());
    }
}

TEST_F(PictureChainTest, RefusesPicturesItWasNotBuiltFor)
{
    const QByteArray data = ReadAll(Frame("in1_f420.yuv", "320x240", "yuv420p"));
    RawPicture in(data, 320, 240, AV_PIX_FMT_YUV420P);
    TAvPicture untouched;
    // A marker address that is only compared, not read through. If out still holds it after a
    // refusal, the call left the caller's picture alone.
    untouched.data[0] = reinterpret_cast<uint8_t*>(0x10);
    TAvPicture out = untouched;
    // Never set up.
    EXPECT_FALSE(stream.ProcessPicture(in.pic, 320, 240, AV_PIX_FMT_YUV420P, out));

    // Built for 160x120 with a crop: a larger picture is refused, nothing read.
    Source(160, 120, AV_PIX_FMT_YUV420P);
    // 160 - 16 = 144 columns remain, so the chain consists of a crop alone.
    settings.crop_left = 16;
    Target(144, 120);
    ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
    EXPECT_FALSE(stream.ProcessPicture(in.pic, 320, 240, AV_PIX_FMT_YUV420P, out));
    // The size is right this time and only the pixel format differs, which is reason enough to
    // refuse.
    EXPECT_FALSE(stream.ProcessPicture(in.pic, 160, 120, AV_PIX_FMT_YUV422P, out));
    EXPECT_EQ(out.data[0], untouched.data[0]);

    // A setup that stopped half way (the conversion was built, the crop is impossible).
    Source(320, 240, AV_PIX_FMT_YUV422P);
    settings.crop_left = 400;
    Target(100, 100);
    EXPECT_FALSE(stream.SetupVideoProcessing(&settings, false, false));
    // The finished conversion is still there after the failure, so a step being present does not
    // mean the chain is ready. ProcessPicture has to refuse such a chain by itself.
    EXPECT_TRUE(stream.NeedsConvert());
    // 4:2:2 takes two bytes per pixel: 76800 of luma and 38400 for each chroma plane. The size and
    // format match the source, so the refusal can only come from the unfinished setup.
    RawPicture in422(QByteArray(320 * 240 * 2, '\x50'), 320, 240, AV_PIX_FMT_YUV422P);
    EXPECT_FALSE(stream.ProcessPicture(in422.pic, 320, 240, AV_PIX_FMT_YUV422P, out));
    EXPECT_EQ(out.data[0], untouched.data[0]);
    // The result tells whether there was anything to free, so the second call returns false.
    EXPECT_TRUE(stream.FreeProcessing());
    EXPECT_FALSE(stream.FreeProcessing());
}

// The encoder pool hands the chain its own picture to write the last step
// into: whatever that step is (resize, resize by fields, resize on the
// scaler's threads, borders), the picture there equals the one the chain
// makes in its own; a frame of another size is left alone.
TEST_F(PictureChainTest, LastStepWritesIntoTheCallersFrame)
{
    const QString src = Frame("in1_f420_704x480.yuv", "704x480", "yuv420p");
    RawPicture in(ReadAll(src), 704, 480, AV_PIX_FMT_YUV420P);
    struct Case {
        const char* name;
        bool pad;
        bool interlaced;
        int scalerThreads;
    } cases[] = {
        {"resize", false, false, 1},
        {"resize by fields", false, true, 1},
        {"resize on the scaler's threads", false, false, 4},
        {"resize then borders", true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source(704, 480, AV_PIX_FMT_YUV420P);
        settings.padding_method = c.pad ? IPM_USER : IPM_STRETCH;
        settings.resample_method = IRM_BICUBIC;
        // Borders of 48 above and below leave 288 - 96 = 192 rows, so the picture is resized to
        // 352x192 first and the padding becomes the last step. Without borders the resize itself
        // comes last.
        settings.pad_top = settings.pad_bottom = c.pad ? 48 : 0;
        Target(352, 288);
        stream.SetScalerThreads(c.scalerThreads);
        ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
        ASSERT_TRUE(stream.NeedsScaling());
        ASSERT_EQ(stream.NeedsPad(), c.pad);
        TPictureChain chain;
        // A second chain built from the stream's plan; it has output pictures of its own.
        ASSERT_TRUE(chain.Setup(stream.Chain().Plan()));
        ASSERT_TRUE(!c.interlaced || chain.ScalesFields());

        // Points into the chain's own output picture and is kept, so that later calls can be
        // checked for whether they wrote there.
        TAvPicture own;
        ASSERT_TRUE(chain.Process(in.pic, 704, 480, AV_PIX_FMT_YUV420P, own, c.interlaced));
        const QByteArray expected = Packed(own, 352, 288);

        AvFramePtr into = MakeAvFrame();
        into->width = 352;
        into->height = 288;
        into->format = AV_PIX_FMT_YUV420P;
        ASSERT_GE(av_frame_get_buffer(into.get(), 64), 0);
        TAvPicture got;
        ASSERT_TRUE(chain.Process(in.pic, 704, 480, AV_PIX_FMT_YUV420P, got, c.interlaced,
                                  into.get()));
        // The returned picture must be the caller's frame itself, with its line sizes, and not a
        // copy of it.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(got.data[i], into->data[i]);
            EXPECT_EQ(got.linesize[i], into->linesize[i]);
        }
        EXPECT_TRUE(Packed(got, 352, 288) == expected);
        // The chain's own picture was not written this time.
        EXPECT_TRUE(Packed(own, 352, 288) == expected);

        // 720x576 does not match the 352x288 target, so the chain must fall back to its own
        // picture.
        AvFramePtr other = MakeAvFrame();
        other->width = 720;
        other->height = 576;
        other->format = AV_PIX_FMT_YUV420P;
        ASSERT_GE(av_frame_get_buffer(other.get(), 64), 0);
        // Fills whole lines, padding included, with a known byte; any write by the chain into the
        // visible picture then shows up against blank.
        for (int i = 0; i < 3; ++i)
            std::memset(other->data[i], 0x5A, size_t(other->linesize[i]) * (i ? 288 : 576));
        const QByteArray blank = Packed(AvPictureOf(other.get()), 720, 576);
        ASSERT_TRUE(chain.Process(in.pic, 704, 480, AV_PIX_FMT_YUV420P, got, c.interlaced,
                                  other.get()));
        EXPECT_EQ(got.data[0], own.data[0]);
        EXPECT_TRUE(Packed(got, 352, 288) == expected);
        EXPECT_TRUE(Packed(AvPictureOf(other.get()), 720, 576) == blank);
    }
}

// Chains built from a stream's plan, each on a thread of its own, give the
// pictures the stream's own chain gives, whatever the order; a filter that
// keeps what it saw from picture to picture marks the plan so pictures
// stay on one chain.
TEST_F(PictureChainTest, ChainsFromOnePlanWorkSideBySideAndAgree)
{
    const QString src = FfmpegFixture(
        "in8_f422.yuv", VideoSource("320x240", "25", 1) +
                            QStringList{"-frames:v", "8", "-pix_fmt", "yuv422p", "-f", "rawvideo"});
    const QByteArray data = ReadAll(src);
    // Two bytes per pixel in 4:2:2, so each of the eight frames takes 153600 bytes.
    const int frameBytes = 320 * 240 * 2;
    ASSERT_EQ(data.size(), 8 * frameBytes);
    std::vector<std::unique_ptr<RawPicture>> in;
    for (int i = 0; i < 8; ++i)
        in.push_back(std::make_unique<RawPicture>(data.mid(i * frameBytes, frameBytes), 320, 240,
                                                  AV_PIX_FMT_YUV422P, 0, true));
    // Every step but the filters: convert, crop, deinterlace, pad, resize.
    Source(320, 240, AV_PIX_FMT_YUV422P);
    settings.crop_left = 8, settings.crop_top = 4, settings.crop_bottom = 4;
    settings.deinterleave_method = IDM_FFMPEG;
    settings.pad_top = settings.pad_bottom = 72;
    Target(720, 576);
    ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
    const TPictureChain& own = stream.Chain();
    ASSERT_TRUE(own.Ready() && own.NeedsConvert() && own.NeedsCropCopy() &&
                own.NeedsDeinterlace() && own.NeedsPad() && own.NeedsScaling());
    EXPECT_FALSE(own.Plan().carriesPictures);
    // Identifies the current build of the chain: nonzero once set up, different after a later
    // setup, and 0 again after FreeProcessing.
    const uint64_t generation = stream.ChainGeneration();
    EXPECT_NE(generation, 0u);

    std::vector<QByteArray> expected;
    for (const auto& p : in) {
        TAvPicture out;
        ASSERT_TRUE(stream.ProcessPicture(p->pic, 320, 240, AV_PIX_FMT_YUV422P, out));
        expected.push_back(Packed(out, 720, 576));
    }
    // The first and last picture must differ, otherwise results stored under the wrong index could
    // go unnoticed.
    EXPECT_FALSE(expected[0] == expected[7]);

    // Three chains, each taking every third picture, backwards.
    constexpr int kChains = 3;
    // Sized before the threads start, and no two threads write the same element, so the results
    // need no lock. Only the failure count is shared, hence atomic.
    std::vector<QByteArray> got(in.size());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int c = 0; c < kChains; ++c)
        threads.emplace_back([&, c] {
            // Each thread sets up and uses its own chain; the plan and the source pictures are
            // shared but only read.
            TPictureChain chain;
            if (!chain.Setup(own.Plan())) {
                ++failures;
                return;
            }
            // Chain 0 takes pictures 7, 4 and 1, chain 1 takes 6, 3 and 0, chain 2 takes 5 and 2.
            // Each picture is done once and in falling order, so a result that leaned on the
            // picture before it would differ from the stream's.
            for (int i = int(in.size()) - 1 - c; i >= 0; i -= kChains) {
                TAvPicture out;
                if (!chain.Process(in[size_t(i)]->pic, 320, 240, AV_PIX_FMT_YUV422P, out))
                    ++failures;
                else
                    got[size_t(i)] = Packed(out, 720, 576);
            }
        });
    // The results may be read only after the joins, and the stream may be set up again only then,
    // as the threads hold references to both.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_TRUE(got[i] == expected[i]) << "picture " << i;

    // Noise removal and automatic levels look back; deblocking does not.
    struct Row {
        bool TImageProcessing::*filter;
        bool carries;
    };
    for (const Row row : {Row{&TImageProcessing::denoise, true},
                          Row{&TImageProcessing::auto_brightness, true},
                          Row{&TImageProcessing::deblock, false}}) {
        // Clears all three before switching one on, so the mark on the plan can be put down to a
        // single filter.
        settings.denoise = settings.auto_brightness = settings.deblock = false;
        settings.*row.filter = true;
        ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
        EXPECT_TRUE(stream.NeedsPostprocessing());
        EXPECT_EQ(stream.Chain().Plan().carriesPictures, row.carries);
        EXPECT_NE(stream.ChainGeneration(), generation);
    }
    stream.FreeProcessing();
    EXPECT_EQ(stream.ChainGeneration(), 0u);
    EXPECT_FALSE(stream.Chain().Ready());
}

TEST_F(PictureChainTest, FormatChanged)
{
    Source(320, 240, AV_PIX_FMT_YUV420P);
    Target(320, 240);
    ASSERT_TRUE(stream.SetupVideoProcessing(&settings, false, false));
    EXPECT_FALSE(stream.FormatChanged());
    // Stands for a pixel format other than the one the chain was set up with.
    stream.pix_fmt = -1;
    EXPECT_TRUE(stream.FormatChanged());
    // A stream that was given no AVStream and was not set up has nothing to differ from, so it
    // reports no change.
    TAV_Input_Stream detached;
    detached.pix_fmt = -1;
    EXPECT_FALSE(detached.FormatChanged());
}

TEST(YuvBuffer, NarrowThenTallReallocates)
{
    TYuvBuffer b;
    // The result says whether the existing block was kept: false means a new one was allocated, as
    // on this first call.
    EXPECT_FALSE(YuvBufferAlloc(b, 64, 16));
    EXPECT_EQ(b.linesize[0], 64);
    EXPECT_TRUE(YuvIsAligned(b.data[0]) && YuvIsAligned(b.data[1]) && YuvIsAligned(b.data[2]));
    EXPECT_TRUE(YuvBufferAlloc(b, 50, 16));  // fits: reused
    // Fewer bytes than the block holds, but more rows: a new block.
    EXPECT_FALSE(YuvBufferAlloc(b, 16, 60));
    std::vector<uint8_t> src(size_t(48 * 60 * 3 / 2), 7);
    TAvPicture p;
    av_image_fill_arrays(p.data, p.linesize, src.data(), AV_PIX_FMT_YUV420P, 48, 60, 1);
    // The planes stay where the 48 wide layout put them, but the shorter lines make the copy take
    // 16 and 8 bytes per row, matching the buffer's new width.
    p.linesize[0] = 16, p.linesize[1] = p.linesize[2] = 8;
    YuvBufferCopy(p, b, 60);  // ASan: every row lands inside the block
    // The last byte the copy should reach: 60 luma rows mean 30 chroma rows, so row 29, column 7
    // of the third plane.
    EXPECT_EQ(b.data[2][29 * b.linesize[2] + 7], 7);
    // The first call frees and returns true, the second finds nothing left. The line sizes are
    // cleared too, so a freed buffer does not look usable.
    EXPECT_TRUE(YuvBufferFree(b));
    EXPECT_FALSE(YuvBufferFree(b));
    EXPECT_EQ(b.linesize[0], 0);
}

}  // namespace
}  // namespace kf
