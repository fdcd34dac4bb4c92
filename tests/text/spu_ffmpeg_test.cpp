// Our sub-picture units checked against independent implementations:
// libavcodec's dvdsub decoder and encoder, and dvdauthor's spumux.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "support/fixtures.h"
#include "text/spu_test_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

using namespace kf;
using namespace kf::test;

namespace {

using Bytes = std::vector<uint8_t>;

// avcodec_free_context wants the address of a pointer and clears it. Here that is the by-value
// parameter, which is enough because unique_ptr drops its own copy.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// Frees the rectangles on every way out of a test, including a failed ASSERT. The zeroed structure
// matters: with num_rects at 0 there is nothing to free if it was never filled.
struct SubtitleHolder {
    AVSubtitle sub{};
    ~SubtitleHolder() { avsubtitle_free(&sub); }
};

// The 16 colours as libavcodec's dvdsub "palette" option takes them.
std::string PaletteOption(const TSub_Palette& p)
{
    std::string s;
    for (int i = 0; i < 16; ++i) {
        char buf[8];
        // Six hex digits without alpha, separated by commas, such as "000000,ffffff". The mask
        // keeps the text at six digits, which fits buf with its end mark.
        snprintf(buf, sizeof buf, "%06x", p.GetColor(i) & 0xFFFFFF);
        s += (i ? "," : "") + std::string(buf);
    }
    return s;
}

// Returns null if the codec is absent, cannot be opened or did not accept the palette. The palette
// is copied into an option string here, so colours added to it later do not reach the codec.
CodecContextPtr OpenDvdSub(bool encoder, const TSub_Palette& palette)
{
    const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE)
                                   : avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    if (!codec)
        return nullptr;
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    ctx->width = 720;
    ctx->height = 576;
    ctx->time_base = AVRational{1, 90000};
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "palette", PaletteOption(palette).c_str(), 0);
    const int rc = avcodec_open2(ctx.get(), codec, &opts);
    // avcodec_open2 removes the options it used, so anything left means the palette was ignored
    // and colour checks would be meaningless. The count has to be taken before the dictionary is
    // freed.
    const bool allTaken = av_dict_count(opts) == 0;
    av_dict_free(&opts);
    if (rc < 0 || !allTaken)
        return nullptr;
    return ctx;
}

TSub_Palette SixteenColours()
{
    TSub_Palette p;
    // ARGB values, all different. They are opaque, since transparency comes from a unit's contrast
    // word and not from this table.
    const uint32_t argb[16] = {0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00,
                               0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF,
                               0xFF808080, 0xFF400000, 0xFF004000, 0xFF000040,
                               0xFFC0C0C0, 0xFF202020, 0xFF806040, 0xFF4080C0};
    for (uint32_t c : argb)
        p.AddColor(c);
    return p;
}

// Frame-sized ARGB picture of a sub-picture, for comparing two of them.
QImage Frame(const SubPicture& pic)
{
    // Both pictures are placed on the same transparent frame, so they can be compared even if
    // their rectangles were cropped differently. A picture with nothing to draw gives a fully
    // transparent frame.
    QImage frame(720, 576, QImage::Format_ARGB32);
    frame.fill(0u);
    QImage drawn;
    QRect bounds;
    if (DrawSubpictureRects(pic, drawn, bounds))
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                frame.setPixel(bounds.x() + x, bounds.y() + y, drawn.pixel(x, y));
    return frame;
}

}  // namespace

TEST(SpuInterop, LibavcodecDecodesOurUnits)
{
    std::mt19937 rng(42);
    TSub_Palette palette;  // filled by our encoder, then handed to the decoder
    // Alphas 0x10, 0xFF, 0x80, 0xF0 give contrast 1, F, 8, F: none fully
    // transparent, so the decoder does not crop the picture.
    const std::vector<uint32_t> rgba = {SwapRedBlue(0x10303030u), SwapRedBlue(0xFFFFFFFFu),
                                        SwapRedBlue(0x80000000u), SwapRedBlue(0xF0C02040u)};
    // Duration 0 means no stop sequence, so the end time is not checked for that size. The 40 ms
    // entry sits right at the PAL floor of 3 ticks.
    struct Size {
        int x, y, w, h, maxRun;
        bool forced;
        int64_t durationMs;
    // libavcodec drops pictures of a single row, so the smallest has two.
    } sizes[] = {{0, 0, 1, 2, 1, false, 0},      {10, 20, 7, 3, 1, true, 1000},
                 {100, 400, 250, 31, 1, false, 40}, {0, 0, 720, 40, 60, true, 5000},
                 {360, 288, 333, 288, 200, false, 2500}};
    struct Input {
        Bytes unit;
        std::vector<uint8_t> px;
        Size s;
    };
    std::vector<Input> inputs;
    for (const Size& s : sizes) {
        auto px = RandomRuns(rng, s.w, s.h, s.maxRun);
        SubPicture pic = MakePicture({MakeRect(s.x, s.y, s.w, s.h, px, rgba)}, 0, s.durationMs);
        pic.forced = s.forced;
        pic.pal = true;
        inputs.push_back({EncodeUnit(pic, &palette), std::move(px), s});
    }
    // The decoder is opened after all units have been encoded, because encoding is what fills the
    // palette it receives.
    CodecContextPtr dec = OpenDvdSub(false, palette);
    ASSERT_TRUE(dec);
    for (const Input& in : inputs) {
        const Size& s = in.s;
        AVPacket* pkt = av_packet_alloc();
        ASSERT_EQ(av_new_packet(pkt, int(in.unit.size())), 0);
        std::copy(in.unit.begin(), in.unit.end(), pkt->data);
        SubtitleHolder out;
        int got = 0;
        const int rc = avcodec_decode_subtitle2(dec.get(), &out.sub, &got, pkt);
        av_packet_free(&pkt);
        ASSERT_GE(rc, 0) << s.w << "x" << s.h;
        ASSERT_TRUE(got) << s.w << "x" << s.h;
        ASSERT_EQ(out.sub.num_rects, 1u);
        const AVSubtitleRect* r = out.sub.rects[0];
        EXPECT_EQ(QRect(r->x, r->y, r->w, r->h), QRect(s.x, s.y, s.w, s.h));
        EXPECT_EQ(bool(r->flags & AV_SUBTITLE_FLAG_FORCED), s.forced);
        if (s.durationMs > 0) {
            // Repeats the encoder's PAL floor, since MsToSpuDelay does not apply it. For 40 ms
            // that is 3 ticks, or 3072 / 90 = 34 ms.
            const int ticks = std::max(MsToSpuDelay(true, s.durationMs), 3);
            EXPECT_EQ(out.sub.end_display_time, uint32_t((ticks << 10) / 90));
        }
        int wrong = 0;
        // libavcodec has its own stride, so its rows are addressed through linesize, while the
        // source pixels are packed at the width.
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                wrong += r->data[0][y * r->linesize[0] + x] != in.px[size_t(y) * s.w + x];
        EXPECT_EQ(wrong, 0) << s.w << "x" << s.h;
        // Colours through the colour and contrast words: RGB exact, alpha by nibble.
        const auto* argb = reinterpret_cast<const uint32_t*>(r->data[1]);
        for (int k = 0; k < 4; ++k) {
            const uint32_t want = RGBAToColor32(rgba[size_t(k)]);
            EXPECT_EQ(argb[k] & 0xFFFFFF, want & 0xFFFFFF) << k;
            // libavcodec widens a contrast nibble by 17, so source alpha 0x80 is nibble 8 and
            // comes out as 0x88, and 0x10 comes out as 0x11. The decoder under test gives 0x80 for
            // nibble 8, so the two alphas are not interchangeable.
            EXPECT_EQ(argb[k] >> 24, (want >> 28) * 17) << k;
        }
    }
}

TEST(SpuInterop, WeDecodeLibavcodecUnits)
{
    const TSub_Palette palette = SixteenColours();
    CodecContextPtr enc = OpenDvdSub(true, palette);
    ASSERT_TRUE(enc);
    std::mt19937 rng(5);
    // Transparent background plus three opaque colours of the table.
    const std::vector<uint32_t> rgba = {0u, SwapRedBlue(0xFFFFFFFFu), SwapRedBlue(0xFF000000u),
                                        SwapRedBlue(0xFF00FF00u)};
    for (QRect area : {QRect(40, 450, 300, 40), QRect(0, 0, 16, 2), QRect(600, 100, 120, 333)}) {
        SubPicture pic = MakePicture(
            {MakeRect(area.x(), area.y(), area.width(), area.height(),
                      RandomRuns(rng, area.width(), area.height(), 30), rgba)},
            0, 3000);
        SubtitleHolder in;
        SubPictureToAVSubtitle(pic, in.sub);
        // The size field of a unit has 16 bits, so 65536 bytes hold any unit the encoder can
        // write.
        std::vector<uint8_t> buf(1 << 16);
        const int size = avcodec_encode_subtitle(enc.get(), buf.data(), int(buf.size()), &in.sub);
        ASSERT_GT(size, 0);
        buf.resize(size_t(size));

        int loaded = 0;
        const SubPicture back = DecodeUnit(buf, &palette, &loaded);
        ASSERT_EQ(loaded, size);
        ASSERT_EQ(back.rects.size(), 1u);
        // The delay is stored in ticks of about 11.4 ms; 12 ms allows for one tick of rounding.
        EXPECT_NEAR(double(back.end_display_time), 3000.0, 12.0);
        // Drawn frames are compared because the encoder is free to choose its own pixel values and
        // colour order.
        const QImage want = Frame(pic), got = Frame(back);
        int wrong = 0;
        for (int y = 0; y < 576; ++y)
            for (int x = 0; x < 720; ++x) {
                const QRgb a = want.pixel(x, y), b = got.pixel(x, y);
                // Fully transparent pixels may carry any colour.
                wrong += qAlpha(a) == 0 ? qAlpha(b) != 0 : a != b;
            }
        EXPECT_EQ(wrong, 0) << area.x() << "," << area.y();
    }
}

TEST(SpuInterop, WeDecodeSpumuxUnitsFromAPng)
{
    // Three seconds of PAL video, long enough to contain the subtitle shown from second 1 to
    // second 2.
    const QString video = FfmpegFixture(
        QStringLiteral("spu-black-pal.mpg"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("color=black:size=720x576:rate=25"), QStringLiteral("-t"),
         QStringLiteral("3"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"),
         QStringLiteral("-b:v"), QStringLiteral("1M"), QStringLiteral("-f"),
         QStringLiteral("dvd")});
    ASSERT_FALSE(video.isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Four colours: transparent, white, red, blue, in blocks and thin lines.
    const QPoint offset(100, 60);
    QImage png(90, 37, QImage::Format_ARGB32);
    png.fill(0u);
    const QRgb ink[3] = {0xFFFFFFFF, 0xFFFF0000, 0xFF0000FF};
    // Leaves a clear border of two columns and three rows. Inside it, 3 of every 11 pixels along a
    // row stay transparent, and the ink changes in blocks of 5 x 3, so short runs and colour
    // changes are frequent.
    for (int y = 3; y < 34; ++y)
        for (int x = 2; x < 88; ++x)
            if ((x * 7 + y * 3) % 11 < 8)
                png.setPixel(x, y, ink[(x / 5 + y / 3) % 3]);
    ASSERT_TRUE(png.save(dir.filePath(QStringLiteral("sub.png"))));
    QFile xml(dir.filePath(QStringLiteral("sub.xml")));
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    xml.write(QStringLiteral("<subpictures><stream><spu start=\"00:00:01.00\" "
                             "end=\"00:00:02.00\" image=\"sub.png\" xoffset=\"%1\" "
                             "yoffset=\"%2\"/></stream></subpictures>\n")
                  .arg(offset.x())
                  .arg(offset.y())
                  .toUtf8());
    // Closing flushes the text to disk; spumux opens the file by name and would otherwise find it
    // incomplete.
    xml.close();

    QProcess spumux;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VIDEO_FORMAT"), QStringLiteral("PAL"));
    spumux.setProcessEnvironment(env);
    // sub.xml and the image name inside it are relative, so spumux has to run in the directory
    // that holds both.
    spumux.setWorkingDirectory(dir.path());
    spumux.setStandardInputFile(video);
    const QString muxed = dir.filePath(QStringLiteral("out.mpg"));
    spumux.setStandardOutputFile(muxed);
    spumux.start(QStringLiteral("spumux"), {QStringLiteral("sub.xml")});
    // Also false if the program could not be started, so the test needs spumux to be installed.
    ASSERT_TRUE(spumux.waitForFinished(60000));
    ASSERT_EQ(spumux.exitCode(), 0) << spumux.readAllStandardError().toStdString();

    // The unit may span several packets: join them up to its size field.
    AVFormatContext* fmt = nullptr;
    ASSERT_EQ(avformat_open_input(&fmt, QFile::encodeName(muxed).constData(), nullptr, nullptr), 0);
    // Closes the input when the test ends, on failure too. It holds the address of fmt, so fmt has
    // to be declared first and outlive it.
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closer(&fmt,
                                                                          avformat_close_input);
    ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
    Bytes unit;
    AVPacket* pkt = av_packet_alloc();
    // Appends subtitle packets until the unit reaches the length in its first two bytes; below two
    // bytes that length is not yet known. Once it is complete, later packets are read and dropped.
    while (av_read_frame(fmt, pkt) >= 0) {
        if (fmt->streams[pkt->stream_index]->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE &&
            (unit.size() < 2 || unit.size() < size_t((unit[0] << 8) | unit[1])))
            unit.insert(unit.end(), pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    ASSERT_GE(unit.size(), 4u);
    // Drops bytes that arrived beyond the stated size, but never lengthens a unit that came up
    // short.
    unit.resize(std::min(unit.size(), size_t((unit[0] << 8) | unit[1])));

    int loaded = 0;
    const SubPicture back = DecodeUnit(unit, nullptr, &loaded);
    ASSERT_GT(loaded, 0);
    ASSERT_EQ(back.rects.size(), 1u);
    const SubPictureRect& r = back.rects[0];
    TSPUH parsed;
    ASSERT_GT(parsed.LoadPacket(unit.data(), int(unit.size())), 0);
    const uint16_t contrast = parsed.Sequences()[0]->Contrast;

    // spumux chooses its own palette: compare the partition of the pixels.
    // Each PNG colour must map to one pixel value and back; transparent
    // pixels must get a value of contrast 0, and nothing outside the area shows.
    std::map<QRgb, int> toValue;
    std::map<int, QRgb> toColour;
    int wrong = 0;
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x) {
            const QPoint inPng = QPoint(x, y) - offset;
            const QRgb colour = png.rect().contains(inPng) ? png.pixel(inPng) : 0u;
            const bool inRect = QRect(r.x, r.y, r.w, r.h).contains(x, y);
            if (!inRect) {
                wrong += colour != 0u;
                continue;
            }
            const int value = r.Pixel(x - r.x, y - r.y);
            // Each pixel value owns one nibble of the contrast word, value 0 the lowest. With
            // 0xFFF0, only value 0 is clear.
            const bool clear = ((contrast >> (4 * value)) & 15) == 0;
            if (colour == 0u) {
                wrong += !clear;
                continue;
            }
            wrong += clear;
            // emplace keeps an existing entry and returns it, so the first sighting sets the
            // pairing and later ones are checked against it. If white was first seen as value 2, a
            // white pixel of value 3 counts as wrong. Two maps are needed because one alone would
            // miss two colours sharing a value.
            auto [v, newColour] = toValue.emplace(colour, value);
            auto [c, newValue] = toColour.emplace(value, colour);
            wrong += v->second != value || c->second != colour;
        }
    EXPECT_EQ(wrong, 0);
    // Shows that all three inks were actually seen; an undrawn picture could not pass on a low
    // error count alone.
    EXPECT_EQ(toValue.size(), 3u);
}

TEST(SubPictureBoundary, AVSubtitleRoundTrip)
{
    SubPicture pic = MakePicture({MakeRect(3, 4, 3, 2, {0, 1, 2, 3, 4, 0},
                                           {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u,
                                            0xFF000000u}),
                                  MakeRect(50, 60, 2, 1, {1, 0}, {})},
                                 100, 900);
    pic.rects[0].linesize = 3;
    // AVSubtitle has no forced flag of its own, so the flag travels on the rectangles and is
    // gathered from them on the way back.
    pic.forced = true;
    pic.pts = 123456;
    SubtitleHolder av;
    SubPictureToAVSubtitle(pic, av.sub);
    ASSERT_EQ(av.sub.num_rects, 2u);
    const AVSubtitleRect* r = av.sub.rects[0];
    EXPECT_EQ(r->type, SUBTITLE_BITMAP);
    EXPECT_EQ(r->nb_colors, 5);
    EXPECT_TRUE(r->flags & AV_SUBTITLE_FLAG_FORCED);
    // FFmpeg's palette is ARGB: the RGBA value 0x11223344 is 0x11443322.
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(r->data[1])[0], 0x11443322u);
    EXPECT_EQ(av.sub.pts, 123456);
    EXPECT_EQ(av.sub.start_display_time, 100u);

    const SubPicture back = SubPictureFromAVSubtitle(av.sub);
    ASSERT_EQ(back.rects.size(), 2u);
    EXPECT_TRUE(back.forced);
    EXPECT_EQ(back.pts, 123456);
    EXPECT_EQ(back.end_display_time, 900);
    EXPECT_EQ(back.rects[0].palette, pic.rects[0].palette);
    EXPECT_EQ(back.rects[0].bitmap, pic.rects[0].bitmap);
    EXPECT_EQ(back.rects[1].bitmap, pic.rects[1].bitmap);
    // The second rectangle went in without a palette, so its colour count is expected to differ
    // from the source.
    EXPECT_EQ(back.rects[1].nb_colors, 4);  // PAL8 always carries colours

    // Freeing sets the rectangle count to 0, so the holder's destructor does not free them again.
    // The second call reports that nothing was left.
    EXPECT_TRUE(FreeSubtitleRects(av.sub));
    EXPECT_EQ(av.sub.num_rects, 0u);
    EXPECT_FALSE(FreeSubtitleRects(av.sub));
}
