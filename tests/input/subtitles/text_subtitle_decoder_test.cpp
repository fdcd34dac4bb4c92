// Our text subtitle decoder on a Matroska text track made by ffmpeg: found
// ahead of FFmpeg's own, and drawing what the SubRip reader draws.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <mutex>

#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_decoder.h"
#include "input/input_plugins.h"
#include "input/subtitles/srt_reader.h"
#include "input/subtitles/text_subtitle_decoders.h"
#include "subtitle_test_util.h"
#include "text/type_setting.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace kf;
using namespace kf::test;

namespace {

// Checks that our decoders for plain text, MP4 timed text and WebVTT are chosen and draw the same
// pictures as the SubRip reader. The tracks are made by ffmpeg from one SubRip file; the packets
// go through the decoder while the same file is read into a frame list, and the two are compared
// event by event. Tags and plugins have to be registered before a decoder is looked up or text is
// drawn, and the styles reach the decoder through a callback given to OpenDecoder. The last test
// calls the text extraction of the two formats directly, with samples written by hand.
void EnsurePlugins()
{
    static std::once_flag once;
    std::call_once(once, [] { RegisterInputPlugins(); });
}

struct InputDeleter {
    // Closes the file along with freeing the context, which avformat_free_context alone would not
    // do.
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

// The unnamed namespace keeps this apart from a type of the same name in another test source of
// the same program.
struct PacketHolder {
    AVPacket* p = av_packet_alloc();
    ~PacketHolder() { av_packet_free(&p); }
};

struct SubtitleHolder {
    AVSubtitle sub{};
    ~SubtitleHolder() { avsubtitle_free(&sub); }
};

InputPtr OpenInput(const QString& path)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return nullptr;
    // Owned only from here on: avformat_open_input frees the context itself when it fails, but
    // after it has worked, a failure to find the streams must close the input.
    InputPtr in(fmt);
    if (avformat_find_stream_info(fmt, nullptr) < 0)
        return nullptr;
    return in;
}

// Pixel partition and placement of two pictures agree.
void ExpectSamePicture(const SubPicture& a, const SubPicture& b)
{
    // A failed ASSERT leaves only this function, so the caller goes on with its next event. It
    // stops here because the loops below index both pictures by the sizes of the first.
    ASSERT_EQ(a.rects.size(), b.rects.size());
    for (size_t i = 0; i < a.rects.size(); ++i) {
        const SubPictureRect& ra = a.rects[i];
        const SubPictureRect& rb = b.rects[i];
        ASSERT_EQ(std::tie(ra.x, ra.y, ra.w, ra.h), std::tie(rb.x, rb.y, rb.w, rb.h));
        // Compares the colours that the pixels stand for, not their numbers, so the two pictures
        // may hold the same colours in a different order.
        for (int y = 0; y < ra.h; ++y)
            for (int x = 0; x < ra.w; ++x)
                ASSERT_EQ(ra.palette[ra.Pixel(x, y)], rb.palette[rb.Pixel(x, y)]) << x << "," << y;
    }
}

// FFmpeg's log lines while alive.
struct LogCapture {
    // FFmpeg takes a plain function as its callback, so the lambda can capture nothing and the
    // lines have to be static. They are shared by all captures and emptied when a new one starts.
    static inline std::vector<std::string> lines;
    LogCapture()
    {
        lines.clear();
        av_log_set_callback([](void*, int level, const char* fmt, va_list vl) {
            // FFmpeg's levels fall as the trouble grows, so this lets errors and worse through and
            // leaves out warnings and chatter.
            if (level > AV_LOG_ERROR)
                return;
            char buf[1024];
            vsnprintf(buf, sizeof buf, fmt, vl);
            lines.emplace_back(buf);
        });
    }
    ~LogCapture() { av_log_set_callback(av_log_default_callback); }
};

}  // namespace

TEST(TextSubtitleDecoder, MatroskaTextTrackDrawsLikeTheSrtReader)
{
    EnsureSubtitleTags();
    EnsurePlugins();
    const QString srt = SubtitleData(QStringLiteral("sample.srt"));
    const QString mkv = FfmpegFixture(QStringLiteral("subtitles-sample-srt.mkv"),
                                      {QStringLiteral("-i"), srt, QStringLiteral("-c:s"), QStringLiteral("srt"),
                                       QStringLiteral("-f"), QStringLiteral("matroska")});
    ASSERT_FALSE(mkv.isEmpty());
    InputPtr in = OpenInput(mkv);
    ASSERT_TRUE(in);
    ASSERT_EQ(in->nb_streams, 1u);
    const AVCodecParameters* par = in->streams[0]->codecpar;
    ASSERT_EQ(FromAVCodecID(par->codec_id), CODEC_ID_TEXT);

    const TDecoderChoice choice = FindDecoder(CODEC_ID_TEXT);
    // Compares addresses: the choice must be our own codec entry, not merely some decoder able to
    // read text.
    ASSERT_EQ(choice.own, &TextSubtitlesCodec);
    // Declared ahead of the decoder and so destroyed after it. The decoder goes on using this
    // list, as the next test shows by changing an entry after the opening.
    TTypeSettingList styles;
    QString error;
    auto dec = OpenDecoder(choice, par, &error, nullptr,
                           [&](AVCodecContext* ctx) { SetSubtitleStyleList(ctx, &styles); });
    ASSERT_TRUE(dec) << error.toStdString();

    // The same events read by our SubRip reader.
    TSubtitleFrameList list;
    auto streams = MappedStreams();
    auto file = CreateSubtitleFile(srt, {}, streams.get(), &list);
    ASSERT_TRUE(file);
    // Settles which events stay and in what order before they are taken by index below.
    list.Rewind();

    PacketHolder pkt;
    int n = 0;
    while (av_read_frame(in.get(), pkt.p) >= 0) {
        SCOPED_TRACE(n);
        // Guards the Item call below against more packets than events.
        ASSERT_LT(n, list.Count());
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(pkt.p->data), pkt.p->size).trimmed();
        SubtitleHolder out;
        int got = 0;
        EXPECT_EQ(dec->DecodeSubtitle(&out.sub, &got, pkt.p), pkt.p->size);
        ASSERT_TRUE(got);
        EXPECT_EQ(out.sub.start_display_time, 0u);
        // The time shown comes from the length of the text, not from the packet: 50 ms a character
        // and 650 on top, so five characters give 900. Tags count too, as the text is taken raw
        // from the packet.
        EXPECT_EQ(out.sub.end_display_time, uint32_t(text.size() * 50 + 650));
        // The size used as long as the style list has no entry named "default".
        EXPECT_EQ(dec->Context()->width, 720);
        EXPECT_EQ(dec->Context()->height, 576);

        SubPicture ours;
        ASSERT_TRUE(list.Item(n)->GetSubtitle(ours));
        ExpectSamePicture(SubPictureFromAVSubtitle(out.sub), ours);
        // av_read_frame does not release what the packet held before, so this has to happen ahead
        // of the next read.
        av_packet_unref(pkt.p);
        ++n;
    }
    // The loop also ends on a read error, so the number of packets is checked as well.
    EXPECT_EQ(n, 5);
}

TEST(TextSubtitleDecoder, BlankPacketsAndMissingStyles)
{
    EnsureSubtitleTags();
    EnsurePlugins();
    TTypeSettingList styles;
    // The lambda below reads this variable when it runs, so setting it to null later opens a
    // second decoder without styles.
    TTypeSettingList* list = &styles;
    AVCodecParameters* par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_SUBTITLE;
    par->codec_id = AV_CODEC_ID_TEXT;
    auto open = [&] {
        return OpenDecoder(par, nullptr, nullptr, [&](AVCodecContext* ctx) { SetSubtitleStyleList(ctx, list); });
    };
    // Gives the bytes used and, through got, whether there was a picture. The picture itself is
    // freed on return. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    auto decode = [](IDecoder& dec, const QByteArray& bytes, int& got) {
        PacketHolder pkt;
        EXPECT_EQ(av_new_packet(pkt.p, int(bytes.size())), 0);
        memcpy(pkt.p->data, bytes.constData(), size_t(bytes.size()));
        SubtitleHolder out;
        return dec.DecodeSubtitle(&out.sub, &got, pkt.p);
    };
    auto dec = open();
    ASSERT_TRUE(dec);
    ASSERT_TRUE(dec->IsOwn());
    // Neither 0 nor 1, so the check below proves that the decoder wrote to it.
    int got = -1;
    // Six characters of blank space: the packet counts as used up, but there is no picture.
    EXPECT_EQ(decode(*dec, " \r\n \t ", got), 6);
    EXPECT_EQ(got, 0);
    // Text after a NUL inside the packet is not looked at.
    EXPECT_EQ(decode(*dec, QByteArray("\n\0visible?", 10), got), 10);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(decode(*dec, "0123456789", got), 10);
    EXPECT_EQ(got, 1);
    // The "default" entry of the list gives the frame size.
    styles.GetItem(0)->SetName(QStringLiteral("default"));
    // Changed while the decoder is open; the next packet must already follow it.
    styles.GetItem(0)->SetRenderResX(640);
    styles.GetItem(0)->SetRenderResY(480);
    EXPECT_EQ(decode(*dec, "x", got), 1);
    EXPECT_EQ(dec->Context()->width, 640);
    EXPECT_EQ(dec->Context()->height, 480);

    list = nullptr;
    auto bare = open();
    ASSERT_TRUE(bare);
    {
        // The inner block ends the capture, and FFmpeg's own log output comes back, right after
        // the one packet it is meant for.
        LogCapture log;
        // Without styles nothing can be drawn, but the packet is still used up and no error code
        // is returned. The failure shows only in got and in one log line that quotes the text.
        EXPECT_EQ(decode(*bare, "Hello", got), 5);
        EXPECT_EQ(got, 0);
        ASSERT_EQ(LogCapture::lines.size(), 1u);
        EXPECT_NE(LogCapture::lines[0].find("while trying to render subtitle \"Hello\""), std::string::npos)
            << LogCapture::lines[0];
    }
    avcodec_parameters_free(&par);
}

// MP4's timed text and Matroska's WebVTT, as ffmpeg writes them from SubRip:
// each cue drawn as the SubRip reader draws the same event (its italic and
// bold included), by our decoders ahead of FFmpeg's.
TEST(TextSubtitleDecoder, Mp4AndWebVttTracksDrawLikeTheSrtReader)
{
    EnsureSubtitleTags();
    EnsurePlugins();
    const QString srt = SubtitleData(QStringLiteral("sample.srt"));
    struct Case {
        const char* coding;
        const char* file;
        const TOwnCodec* codec;
    };
    for (const Case& c : {Case{"mov_text", "subtitles-sample-mov_text.mp4", &MovTextSubtitlesCodec},
                          Case{"webvtt", "subtitles-sample-webvtt.mkv", &WebVttSubtitlesCodec}}) {
        SCOPED_TRACE(c.coding);
        const QString path = FfmpegFixture(
            QString::fromLatin1(c.file),
            {QStringLiteral("-i"), srt, QStringLiteral("-c:s"), QString::fromLatin1(c.coding)});
        ASSERT_FALSE(path.isEmpty());
        InputPtr in = OpenInput(path);
        ASSERT_TRUE(in);
        ASSERT_EQ(in->nb_streams, 1u);
        const AVCodecParameters* par = in->streams[0]->codecpar;
        const TDecoderChoice choice = FindDecoder(FromAVCodecID(par->codec_id));
        ASSERT_EQ(choice.own, c.codec);
        TTypeSettingList styles;
        QString error;
        auto dec = OpenDecoder(choice, par, &error, nullptr,
                               [&](AVCodecContext* ctx) { SetSubtitleStyleList(ctx, &styles); });
        ASSERT_TRUE(dec) << error.toStdString();

        TSubtitleFrameList list;
        auto streams = MappedStreams();
        auto file = CreateSubtitleFile(srt, {}, streams.get(), &list);
        ASSERT_TRUE(file);
        list.Rewind();

        PacketHolder pkt;
        int n = 0;
        while (av_read_frame(in.get(), pkt.p) >= 0) {
            SubtitleHolder out;
            int got = 0;
            EXPECT_EQ(dec->DecodeSubtitle(&out.sub, &got, pkt.p), pkt.p->size);
            // Released before the test of got, because the continue would skip it further down.
            av_packet_unref(pkt.p);
            if (!got)
                continue;  // the empty samples between cues
            // From here n counts pictures and not packets, so it stays in step with the events of
            // the list.
            SCOPED_TRACE(n);
            ASSERT_LT(n, list.Count());
            SubPicture ours;
            ASSERT_TRUE(list.Item(n)->GetSubtitle(ours));
            ExpectSamePicture(SubPictureFromAVSubtitle(out.sub), ours);
            ++n;
        }
        EXPECT_EQ(n, 5);
    }
}

// Samples as found in damaged or odd files: every count and length is held
// to the bytes there are.
TEST(TextSubtitleDecoder, TimedTextSamplesAreReadWithinTheirBytes)
{
    // Passes the length along with the bytes, since the samples contain zeros and may be cut off
    // anywhere.
    const auto sample = [](const QByteArray& bytes) {
        return MovTextSampleText(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                 int(bytes.size()));
    };
    // A style box: size, "styl", one record (characters 0 and 1 italic).
    const QByteArray styl = QByteArray("\0\0\0\x16styl\0\x01", 10) +
                            QByteArray("\0\0\0\x02\0\x01\x02\x12\xff\xff\xff\xff", 12);
    // A text length of 0x4000 with 8 bytes left gives those 8. A run reaching to 0x7fff ends with
    // the text. A box or a number of records that does not fit is left out, and the text stays
    // without style. In the style byte 1 is bold, 2 italic and 4 underline, so 7 opens all three,
    // closed in reverse order.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* text;
    } cases[] = {
        {"nothing", QByteArray(), ""},
        {"half a length", QByteArray("\0", 1), ""},
        {"empty sample", QByteArray("\0\0", 2), ""},
        {"plain", QByteArray("\0\x05Hello", 7), "Hello"},
        {"length past the sample", QByteArray("\x40\x00Hi there", 10), "Hi there"},
        {"UTF-16 with its mark", QByteArray("\0\x06\xfe\xff\0H\0i", 8), "Hi"},
        {"italic run", QByteArray("\0\x05Hello", 7) + styl, "<i>He</i>llo"},
        {"bold, italic and underline",
         QByteArray("\0\x05Hello", 7) + QByteArray("\0\0\0\x16styl\0\x01", 10) +
             QByteArray("\0\x01\0\x03\0\x01\x07\x12\xff\xff\xff\xff", 12),
         "H<b><i><u>el</u></i></b>lo"},
        {"box size past the sample",
         QByteArray("\0\x02Hi", 4) + QByteArray("\0\0\x10\0styl\0\x01", 10), "Hi"},
        {"records past the box", QByteArray("\0\x02Hi", 4) + QByteArray("\0\0\0\x0astyl\0\x09", 10),
         "Hi"},
        {"run past the text",
         QByteArray("\0\x02Hi", 4) + QByteArray("\0\0\0\x16styl\0\x01", 10) +
             QByteArray("\0\x01\x7f\xff\0\x01\x01\x12\xff\xff\xff\xff", 12),
         "H<b>i</b>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sample(c.bytes), QString::fromUtf8(c.text)) << c.name;

    // Voice and class tags go but their text stays, entities become characters, and the tags that
    // SubRip knows too are kept.
    EXPECT_EQ(WebVttCueText(QStringLiteral("<v Anna>Hi <c.loud>you</c> &amp; <i>me</i></v>")),
              QStringLiteral("Hi you & <i>me</i>"));
    // Time marks inside a cue are dropped, and a kept tag loses its class. The "<" that comes from
    // an entity must not be taken for the start of a tag.
    EXPECT_EQ(WebVttCueText(QStringLiteral("<00:00:01.000>late <b.x>bold</b> &lt;3")),
              QStringLiteral("late <b>bold</b> <3"));
    // Tag names are matched without regard to case and written small; ruby tags go and leave both
    // of their texts.
    EXPECT_EQ(WebVttCueText(QStringLiteral("<U.x>under</U> <ruby>k<rt>y</rt></ruby>")),
              QStringLiteral("<u>under</u> ky"));
}
