// Sub-pictures of a title: bitmap subtitles decoded from a container and
// written as DVD units (placement checks, duration, DVB page holding),
// pass-through units (inflated, rescaled) and text subtitles. Units written
// are read back by FFmpeg's DVD subtitle decoder and, on a whole VOB, by
// spuunmux.
#include <gtest/gtest.h>
#include <zlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <map>
#include <mutex>

#include "../mux/mux_feeder.h"
#include "engine/U_av_convert_50.h"
#include "engine/U_av_convert_50_output.h"
#include "engine/title_context.h"
#include "engine/title_timing.h"
#include "engine/mux/mux_titleset.h"
#include "engine/title_transcode.h"
#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "foundation/ffmpeg_binding.h"
#include "input/audio/audio_file.h"
#include "input/av_input_file.h"
#include "input/av_titlesets.h"
#include "input/input_plugins.h"
#include "platform/main_thread_dispatcher.h"
#include "support/fixtures.h"
#include "support/spu_units_mkv.h"
#include "support/title_under_test.h"
#include "text/spu.h"
#include "text/sub_palette.h"
#include "text/sub_picture.h"

namespace kf {
namespace {

using test::FfmpegFixture;
using test::RunTool;
using test::ToolResult;

// Rectangle colours (RGBA, red lowest): clear, white, black, red.
constexpr uint32_t kColours[4] = {0x00000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF0000FFu};

// Fills the rectangle with squares of 4 by 4 pixels that cycle through colours 1, 2 and 3: columns
// 0, 4, 8 and 12 of the first row give 1, 2, 3 and 1. Colour 0, the clear one, is not used, so a
// decoder that trims clear edges still gives back the full rectangle and sizes can be compared
// exactly.
SubPictureRect Checkered(int x, int y, int w, int h)
{
    SubPictureRect r = SubPictureRect::Blank(x, y, w, h);
    r.nb_colors = 4;
    r.palette.assign(std::begin(kColours), std::end(kColours));
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            r.Pixel(col, row) = uint8_t(1 + (col / 4 + row / 4) % 3);
    return r;
}

// A unit of ours showing rect for ms.
std::vector<uint8_t> MakeUnit(SubPictureRect rect, int64_t ms, TSub_Palette& palette)
{
    SubPicture pic;
    pic.pal = true;
    pic.end_display_time = ms;
    pic.rects.push_back(std::move(rect));
    TSPUH unit;
    const int size = unit.Encode(pic, &palette);
    std::vector<uint8_t> bytes = unit.DetachData();
    // Encode answers the length of the unit, and the detached buffer is brought to exactly that
    // length. The tests rely on it when they compare whole packets or cut bytes off the end.
    bytes.resize(size_t(size));
    return bytes;
}

// Moves the display area of a unit made by TSPUH (its first sequence has
// start, colour, contrast, then the area); lets a test place a picture where
// our encoder would refuse to.
void MoveArea(std::vector<uint8_t>& unit, int x, int y, int w, int h)
{
    // Bytes 2 and 3 of a DVD unit hold the big-endian offset of its first control sequence. From
    // there the code steps over 4 bytes of date and next offset, 1 of start, 3 of colour and 3 of
    // contrast.
    const int dcsq = (unit[2] << 8) | unit[3];
    uint8_t* a = unit.data() + dcsq + 4 + 1 + 3 + 3;
    // Stops before anything is overwritten if the encoder ever orders its commands differently,
    // since the offset above is fixed.
    ASSERT_EQ(a[0], SET_DAREA);
    // The area is stored as inclusive corners of 12 bits each, two to three bytes. With x=700 and
    // w=30 the right edge is 729, and the bytes become 2B C2 D9. The pixel data is not touched, so
    // w and h must be those the unit was encoded with.
    const int x2 = x + w - 1, y2 = y + h - 1;
    a[1] = uint8_t(x >> 4);
    a[2] = uint8_t((x & 15) << 4 | x2 >> 8);
    a[3] = uint8_t(x2);
    a[4] = uint8_t(y >> 4);
    a[5] = uint8_t((y & 15) << 4 | y2 >> 8);
    a[6] = uint8_t(y2);
}

struct Event {
    int64_t ms;        // shown from
    int64_t duration;  // ms
    int x, y, w, h;    // where the unit says it is
};

// The source subtitles: 40 and 39 ms, one too wide, one too low, then 150
// and 300 ms (the DVB copy drops what is shown 200 ms or less).
const Event kEvents[] = {
    {500, 40, 100, 400, 64, 32},   {1000, 39, 100, 400, 64, 32}, {1500, 500, 700, 400, 30, 32},
    {2200, 500, 200, 560, 64, 40}, {3000, 150, 100, 400, 64, 32}, {3500, 300, 300, 480, 96, 48},
};

// An MKV of DVD units made by our encoder, written once per content.
QString DvdSubtitleMkv()
{
    // One palette goes through every MakeUnit call and then to the file, so the colour indexes of
    // all units refer to the same table.
    TSub_Palette palette;
    std::vector<std::vector<uint8_t>> units;
    for (const Event& e : kEvents) {
        // Made where our encoder accepts it, then moved.
        units.push_back(MakeUnit(Checkered(100, 400, e.w, e.h), e.duration, palette));
        MoveArea(units.back(), e.x, e.y, e.w, e.h);
    }
    std::vector<test::SpuUnitTime> times;
    for (const Event& e : kEvents)
        times.push_back({e.ms, e.duration});
    return test::SpuUnitsMkv(QStringLiteral("spu-units"), palette, units, times);
}

// One sub-picture unit read back by FFmpeg's decoder.
struct ReadUnit {
    // The defaults stand for a unit that could not be decoded. Callers test w > 0 to tell a
    // readable unit from a refused one.
    int x = -1, y = -1, w = 0, h = 0;
    int64_t endMs = -1;
    std::vector<uint32_t> argb;  // the rectangle's colours
};

ReadUnit ReadBack(const uint8_t* data, int size)
{
    ReadUnit r;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return r;
    }
    // av_new_packet adds the zeroed padding that FFmpeg decoders may read past the end of the
    // data, which the caller's buffer need not have.
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, size);
    std::memcpy(p->data, data, size_t(size));
    AVSubtitle sub{};
    int got = 0;
    if (avcodec_decode_subtitle2(c, &sub, &got, p) >= 0 && got && sub.num_rects > 0) {
        const AVSubtitleRect* rect = sub.rects[0];
        r.x = rect->x;
        r.y = rect->y;
        r.w = rect->w;
        r.h = rect->h;
        // The end is in milliseconds counted from the packet's own time, so it can be compared
        // with a duration.
        r.endMs = sub.end_display_time;
        for (int k = 0; k < rect->nb_colors; ++k)
            r.argb.push_back(reinterpret_cast<const uint32_t*>(rect->data[1])[k]);
    }
    // A decoded subtitle is released even when it holds no rectangle, so this depends on got alone
    // and not on the branch above.
    if (got)
        avsubtitle_free(&sub);
    av_packet_free(&p);
    avcodec_free_context(&c);
    return r;
}

// A sub-picture packet as it reached the multiplexer, with its times in 90 kHz ticks.
struct Written {
    int64_t pts, duration;
    TMuxPacketInfo info;
    std::vector<uint8_t> data;
};

// Drives the sub-picture path of a title without the full conversion loop. Open builds the
// titleset, its output and the stream; OpenSource does the same around a real file and opens the
// decoder. Packets then go in through Run or directly through Tx(), and what reaches the
// multiplexer is found in written, refusals come back as Error and log lines collect in lines. An
// Open call has to come before everything that uses stream, file or Output().
class Subpictures : public ::testing::Test, public test::TitleUnderTest {
protected:
    Subpictures()
    {
        driver = std::make_unique<AvConverter>(nullptr, nullptr, nullptr, dispatcher);
        Attach(*driver);
        driver->SetDefaultParameters();
        driver->FrameCompensation = true;
        driver->OnLog = [this](TSender, TSeverity s, const QString& f,
                               std::span<const TFormatArg> a) {
            lines.push_back({s, SafeFormat(f, a)});
        };
        folder = dir.filePath(QStringLiteral("VIDEO_TS"));
        driver->OutputCluster().SetPath(folder);
        driver->OutputCluster().AddFile(folder + QStringLiteral("/VTS_01_1.VOB"),
                                        TFileCluster::VobReserve);
    }
    ~Subpictures() override
    {
        // The stream goes first because it points into the title's output. The source file is
        // closed last, since subIn->st belongs to it.
        stream.reset();
        CheckStreamData();
        if (input)
            avformat_close_input(&input);
    }

    // A titleset with one video output and one sub-picture output fed by a
    // stream of a source file; the output is opened, its header written and
    // every packet recorded.
    void Open(bool pal, uint32_t codecId, AVStream* st = nullptr)
    {
        auto* t = driver->Titlesets().GetTitleset(driver->Titlesets().AddTitleset()->Index());
        t->SetPal(pal);
        // This video input has no file behind it. It only gives the title a video stream with a
        // frame rate; pictures for a real VOB come from the feeder passed to Run.
        auto* video = static_cast<TAv_input_file*>(t->FileSet().AddItem());
        video->av_file_type = AVF_VIDEO;
        auto* vin = dynamic_cast<TAV_Input_Stream*>(video->streams().Add());
        vin->frame_rate = pal ? 25 : 30000.0 / 1001;
        auto* v = static_cast<Tbase_output_stream*>(t->output().video().Add());
        v->st_codec_id = CODEC_ID_MPEG2VIDEO;
        ASSERT_TRUE(v->AttachInput(vin, 0));

        file = static_cast<TAv_input_file*>(t->FileSet().AddItem());
        file->av_file_type = AVF_VIDEO;
        subIn = dynamic_cast<TAV_Input_Stream*>(file->streams().Add());
        // Null for tests that hand over packets of their own. Run reads the stream index and time
        // base through it, so Run needs a source opened by OpenSource.
        subIn->st = st;
        subIn->st_codec_id = codecId;
        auto* o = static_cast<Tbase_output_stream*>(t->output().subtitle().Add());
        o->st_codec_id = CODEC_ID_DVD_SUBTITLE;
        o->language = QStringLiteral("en");
        ASSERT_TRUE(o->AttachInput(subIn, 0));

        mux.SetPal(pal);
        driver->CurrentTitleset = t;
        driver->CurrentMuxTitleset = &mux;
        ASSERT_TRUE(OpenOutput());
        TTitleOutput* out = Output();
        for (TTitleOutputStream* s : out->All())
            s->active = true;
        for (TTitleOutputStream* s : out->All())
            ASSERT_TRUE(OpenEncoder(*s));
        ASSERT_GE(out->out.muxer->AdvDvdMuxWriteHeader(6000000), 0);
        // The tap sees every packet written to the output, so video from the feeder is filtered
        // out here. The bytes are copied because the packet is only lent for the call.
        out->out.tap = [this](const AVPacket& p, const TMuxPacketInfo& info) {
            if (info.kind == MUX_KIND_SUBPICTURE)
                written.push_back({p.pts, p.duration, info,
                                   std::vector<uint8_t>(p.data, p.data + p.size)});
        };
        // The stream borrows its input and output from the titleset and the title's output. It
        // starts out active, which is the decoding path; tests of pass-through clear active and
        // set copy instead.
        stream = std::make_unique<TTranscodeStream>();
        stream->in = subIn;
        stream->out = out->subtitle[0].get();
        stream->type = 3;
        stream->active = true;
    }

    // Opens a source file's first subtitle stream and the title around it.
    void OpenSource(const QString& path, uint32_t codecId, bool pal = true)
    {
        ASSERT_GE(avformat_open_input(&input, path.toUtf8().constData(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
        const int i = av_find_best_stream(input, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
        ASSERT_GE(i, 0);
        // Open creates the stream that the decoder is opened on, and needs the source's stream for
        // it, so it sits between finding that stream and opening the decoder.
        Open(pal, codecId, input->streams[i]);
        ASSERT_TRUE(Tx().OpenSubtitleDecoder(*stream)) << LogText();
    }

    // Same, the file's sub-picture palette set to colours (ARGB) first.
    void OpenSourceWith(const QString& path, const std::vector<uint32_t>* colours)
    {
        ASSERT_GE(avformat_open_input(&input, path.toUtf8().constData(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
        const int i = av_find_best_stream(input, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
        ASSERT_GE(i, 0);
        Open(true, CODEC_ID_DVD_SUBTITLE, input->streams[i]);
        // The table has to be filled after Open, which creates file, and before the decoder is
        // opened, so that the decoder can take it over. Null leaves the file's table alone, and
        // the colours come from the source itself.
        if (colours)
            for (uint32_t c : *colours)
                file->Palette().AddColor(c);
        ASSERT_TRUE(Tx().OpenSubtitleDecoder(*stream));
    }

    // Hands every packet of the source to the decoding path as the loop
    // would; feeds video before each so that the multiplexer can write a
    // VOB; answers the refusal texts.
    QStringList Run(test::MuxFeeder* feeder = nullptr, int maxPackets = INT32_MAX,
                    int skipPacket = -1)
    {
        QStringList refused;
        AVPacket* p = av_packet_alloc();
        AVPacket* v = av_packet_alloc();
        size_t picture = 0;
        // Writes the pictures whose decoding time is not later than until, in 90 kHz ticks, and
        // remembers where it stopped. Without a feeder it does nothing, and the tests then look
        // only at the recorded sub-pictures.
        auto feedVideo = [&](int64_t until) {
            TMuxPacketInfo info;
            while (feeder && picture < feeder->Pictures().size() &&
                   feeder->Pictures()[picture].dts <= until) {
                feeder->Make(int(picture++), v, info);
                Tx().WriteOutputPacket(*v, info);
            }
        };
        const AVRational tb = input->streams[stream->in->st->index]->time_base;
        int64_t number = 0;
        // Only subtitle packets are counted. The limit is tested before reading, so with
        // maxPackets 1 the second packet stays unread in the source.
        while (number < maxPackets && av_read_frame(input, p) >= 0) {
            if (p->stream_index == stream->in->st->index) {
                TPacketStamp stamp;
                stamp.number = number++;
                // The packet's time and duration go from the stream's time base to microseconds,
                // the unit of the stamps; a Matroska time of 500 ms becomes 500000.
                stamp.P = av_rescale_q(p->pts, tb, {1, 1000000});
                stamp.duration = av_rescale_q(p->duration, tb, {1, 1000000});
                stamp.N = stamp.P + stamp.duration;
                stamp.time_usable = true;
                stream->stamp = stamp;
                // A skipped packet has already taken its number, so later packets keep the same
                // numbers as in a full run.
                if (stamp.number == skipPacket) {
                    av_packet_unref(p);
                    continue;
                }
                // Microseconds become 90 kHz ticks by 9/100, so 500000 gives 45000. Video up to
                // the unit's start goes in first, keeping the two streams interleaved in time
                // order.
                feedVideo(stamp.P * 9 / 100);
                try {
                    // A refusal jumps past the settling for this packet and is recorded; the loop
                    // then goes on, so one bad unit doesn't hide what happens to those after it.
                    EXPECT_TRUE(Tx().DecodeSubtitlePacket(*stream, p));
                    Tx().SettleSubtitles(*stream);
                } catch (const Error& e) {
                    refused << e.message();
                }
            }
            av_packet_unref(p);
        }
        // Text events still held are written at the title's end, as the pump does.
        if (stream->shown)
            Tx().FlushSubtitles(*stream);
        // Writes the pictures left after the last sub-picture, so the VOB holds the whole video
        // and not just the part before that unit.
        feedVideo(INT64_MAX);
        av_packet_free(&v);
        av_packet_free(&p);
        return refused;
    }

    std::string LogText() const
    {
        QStringList all;
        for (const Line& l : lines)
            all << l.text;
        return all.join(QLatin1Char('\n')).toStdString();
    }

    std::shared_ptr<ManualDispatcher> dispatcher = std::make_shared<ManualDispatcher>();
    std::unique_ptr<AvConverter> driver;
    struct Line {
        TSeverity severity;
        QString text;
    };
    std::vector<Line> lines;
    QTemporaryDir dir;
    QString folder;
    tmux_titleset mux;
    TAv_input_file* file = nullptr;
    TAV_Input_Stream* subIn = nullptr;
    std::unique_ptr<TTranscodeStream> stream;
    // Grows over the whole test. Tests that go through several cases clear it before each, so that
    // index 0 is the packet of the current case.
    std::vector<Written> written;
    AVFormatContext* input = nullptr;
};


// The video of the VOB the units are muxed with (shared with the multiplexer tests).
QString PalVideo()
{
    // Six seconds at 25 pictures a second give 150 pictures, enough to cover the last event, which
    // ends at 3.8 s. The B pictures make decoding and display order differ, as in a real title.
    return FfmpegFixture(QStringLiteral("mux_pal_6s.m2v"),
                         {"-f",       "lavfi",     "-i",       "testsrc2=size=720x576:rate=25",
                          "-t",       "6",         "-c:v",     "mpeg2video",
                          "-g",       "12",        "-bf",      "2",
                          "-b:v",     "4M",        "-maxrate", "8M",
                          "-bufsize", "1835008",   "-pix_fmt", "yuv420p",
                          "-f",       "mpeg2video"});
}

struct SpuSeen {
    double start, end;
    int x, y;
};

// spuunmux's view of sub-picture stream 0 of a VOB.
std::vector<SpuSeen> Unmux(const QString& vob, const QString& base)
{
    std::vector<SpuSeen> seen;
    const ToolResult un = RunTool(QStringLiteral("spuunmux"),
                                  {QStringLiteral("-F"), QStringLiteral("PAL"),
                                   QStringLiteral("-s"), QStringLiteral("0"),
                                   QStringLiteral("-o"), base, vob});
    EXPECT_TRUE(un.ok()) << un.err.toStdString();
    QFile f(base + QStringLiteral(".xml"));
    // A missing result gives an empty list, which the caller's check of the count then reports.
    if (!f.open(QIODevice::ReadOnly))
        return seen;
    const QString xml = QString::fromUtf8(f.readAll());
    // Turns a time of three parts into seconds: 0:01:02.5 gives 62.5. Any other shape, a missing
    // attribute included, gives -1, so it can't pass for a start at zero.
    auto seconds = [](const QString& t) {
        const QStringList p = t.split(QLatin1Char(':'));
        return p.size() == 3 ? p[0].toDouble() * 3600 + p[1].toDouble() * 60 + p[2].toDouble()
                             : -1.0;
    };
    QRegularExpression spu(QStringLiteral("<spu ([^>]*)"));
    // A missing attribute comes back empty. toInt then makes 0 of it, while the time conversion
    // makes -1.
    auto attr = [](const QString& tag, const char* name) {
        const auto m = QRegularExpression(QStringLiteral("%1=\"([^\"]*)\"").arg(QLatin1String(name)))
                           .match(tag);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    for (auto it = spu.globalMatch(xml); it.hasNext();) {
        const QString tag = it.next().captured(1);
        seen.push_back({seconds(attr(tag, "start")), seconds(attr(tag, "end")),
                        attr(tag, "xoffset").toInt(), attr(tag, "yoffset").toInt()});
    }
    return seen;
}

TEST_F(Subpictures, DvdUnitsFromContainer)
{
    const QString mkv = DvdSubtitleMkv();
    const QString m2v = PalVideo();
    ASSERT_FALSE(mkv.isEmpty() || m2v.isEmpty());
    OpenSource(mkv, CODEC_ID_DVD_SUBTITLE);
    test::MuxFeeder feeder(test::MuxFeeder::ReadFile(m2v), 3600);
    const QStringList refused = Run(&feeder);
    // Refusals come in packet order. The event of 39 ms is just under one PAL picture of 40 ms,
    // and the wide one ends at 700 + 30 = 730, beyond the 720 columns of the frame.
    EXPECT_EQ(refused, (QStringList{QStringLiteral("Subtitle duration is bogus: 39"),
                                    QStringLiteral("Stt too large: x=700 w=30 tot=730")}));

    // 40 ms is kept; the one too low is lifted to the frame's bottom.
    const int kept[] = {0, 3, 4, 5};
    ASSERT_EQ(written.size(), std::size(kept));
    int64_t lastEnd = 0;
    for (size_t k = 0; k < written.size(); ++k) {
        const Event& e = kEvents[kept[k]];
        SCOPED_TRACE(e.ms);
        const Written& w = written[k];
        // Milliseconds times 90 are ticks of 90 kHz, and 3600 ticks are one PAL picture (90000 /
        // 25). The first event is therefore expected at 500 * 90 + 3600 = 48600.
        EXPECT_EQ(w.pts, e.ms * 90 + 3600);
        EXPECT_EQ(w.duration, e.duration * 90);
        EXPECT_EQ(w.info.stream_id, 0x20);
        EXPECT_EQ(w.info.vob_id, 1);
        EXPECT_EQ(w.info.cell_id, 1);
        const ReadUnit r = ReadBack(w.data.data(), int(w.data.size()));
        EXPECT_EQ(r.x, e.x);
        EXPECT_EQ(r.y, e.y + e.h > 576 ? 576 - e.h : e.y);
        EXPECT_EQ(r.w, e.w);
        EXPECT_EQ(r.h, e.h);
        // The unit's own stop time is coarse: a whole picture of 40 ms and a step of 1024/90000 s,
        // about 11 ms, together stay below 55.
        EXPECT_NEAR(double(r.endMs), double(e.duration), 55.0);
        lastEnd = std::max(lastEnd, w.pts + w.duration);
    }
    // The last kept event gives the highest end: (3500 + 300) * 90 + 3600 = 345600.
    EXPECT_EQ(Transcode().last_subpicture_end, lastEnd);
    EXPECT_EQ(Output()->subtitle[0]->packet_count, 4);

    // A whole VOB: spuunmux finds the same units, times and places.
    ASSERT_GE(Output()->out.muxer->AdvDvdMuxWriteTrailer(), 0);
    EXPECT_TRUE(CheckStreamData());
    const std::vector<SpuSeen> seen =
        Unmux(folder + QStringLiteral("/VTS_01_1.VOB"), dir.filePath(QStringLiteral("sp")));
    ASSERT_EQ(seen.size(), std::size(kept));
    for (size_t k = 0; k < seen.size(); ++k) {
        const Event& e = kEvents[kept[k]];
        SCOPED_TRACE(e.ms);
        EXPECT_NEAR(seen[k].end - seen[k].start, e.duration / 1000.0, 0.045);
        // Only distances between starts are compared, because the times spuunmux reports need not
        // begin where the events do. The second unit has to follow the first by 2.2 - 0.5 = 1.7 s.
        if (k > 0) {
            EXPECT_NEAR(seen[k].start - seen[k - 1].start,
                        (e.ms - kEvents[kept[k - 1]].ms) / 1000.0, 0.02);
        }
        EXPECT_EQ(seen[k].x, e.x);
        EXPECT_EQ(seen[k].y, e.y + e.h > 576 ? 576 - e.h : e.y);
    }
}

TEST_F(Subpictures, DvbPagesAreHeldUntilCleared)
{
    const QString mkv = DvdSubtitleMkv();
    ASSERT_FALSE(mkv.isEmpty());
    // The file name carries the source's content hash, so the copy follows it.
    const QString dvb =
        FfmpegFixture(QStringLiteral("spu-units-dvb.mkv"),
                      {"-i", mkv, "-map", "0:s", "-c:s", "dvbsub", "-f", "matroska"});
    ASSERT_FALSE(dvb.isEmpty());
    // ffmpeg ends each page with an empty one; how long each is shown, in ms.
    const ToolResult probe = RunTool(
        QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "packet=pts_time", "-of",
                                    "csv=p=0", dvb});
    ASSERT_TRUE(probe.ok()) << probe.err.toStdString();
    const QStringList times = QString::fromUtf8(probe.out).split('\n', Qt::SkipEmptyParts);
    // Six events give twelve packets, a page and its clear in turn. The pairing below depends on
    // that, so any other count stops the test.
    ASSERT_EQ(times.size(), 2 * int(std::size(kEvents)));
    std::vector<int64_t> shown;
    // The time a page is shown is the distance to the clear after it: 3.5 s and 3.8 s give 300 ms.
    // It is measured from the copy, so rounding by ffmpeg doesn't upset the comparison.
    for (int i = 0; i + 1 < times.size(); i += 2)
        shown.push_back(std::llround((times[i + 1].toDouble() - times[i].toDouble()) * 1000));

    OpenSource(dvb, CODEC_ID_DVB_SUBTITLE);
    const QStringList refused = Run();
    // Shown 40, 39 and 150 ms: dropped. The wide one comes out at its clear
    // and is refused; the one too low is lifted.
    EXPECT_EQ(refused, QStringList{QStringLiteral("Stt too large: x=700 w=30 tot=730")});
    // Works out the expected survivors from the measured times: more than 200 ms, and not event 2,
    // which is the one refused for its width. Events 3 (500 ms) and 5 (300 ms) remain.
    std::vector<int> kept;
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i] > 200 && i != 2)
            kept.push_back(int(i));
    ASSERT_EQ(kept, (std::vector<int>{3, 5}));
    ASSERT_EQ(written.size(), kept.size());
    for (size_t k = 0; k < written.size(); ++k) {
        const Event& e = kEvents[kept[k]];
        SCOPED_TRACE(e.ms);
        EXPECT_EQ(written[k].pts, e.ms * 90 + 3600);
        // The duration has to come from the distance between page and clear: 500 ms give 45000
        // ticks.
        EXPECT_EQ(written[k].duration, shown[size_t(kept[k])] * 90);
        const ReadUnit r = ReadBack(written[k].data.data(), int(written[k].data.size()));
        EXPECT_EQ(r.x, e.x);
        EXPECT_EQ(r.y, e.y + e.h > 576 ? 576 - e.h : e.y);
        EXPECT_EQ(r.w, e.w);
        EXPECT_EQ(r.h, e.h);
        // The unit's stop delay counts whole frames and ticks of 1024/90000 s.
        EXPECT_NEAR(double(r.endMs), double(shown[size_t(kept[k])]), 55.0);
    }
}

TEST_F(Subpictures, PageStillShownAtTitleEnd)
{
    const QString mkv = DvdSubtitleMkv();
    const QString dvb =
        FfmpegFixture(QStringLiteral("spu-units-dvb.mkv"),
                      {"-i", mkv, "-map", "0:s", "-c:s", "dvbsub", "-f", "matroska"});
    ASSERT_FALSE(dvb.isEmpty());
    OpenSource(dvb, CODEC_ID_DVB_SUBTITLE);
    // Every packet but the last page's clear.
    Run(nullptr, 2 * int(std::size(kEvents)) - 1);
    // Run writes held text events at its end but leaves a DVB page pending, so the flush below can
    // be tested by itself.
    ASSERT_TRUE(stream->has_pending);
    const size_t before = written.size();
    // Stands in for video written up to 4.5 s. The flush has no clear to go by and must end the
    // page there, which gives 4500 - 3500 = 1000 ms, or 90000 ticks.
    Output()->video[0]->stream->written_time = 4500000;
    Tx().FlushSubtitles(*stream);
    EXPECT_FALSE(stream->has_pending);
    ASSERT_EQ(written.size(), before + 1);
    EXPECT_NEAR(double(written.back().duration), (4500 - 3500) * 90.0, 90.0 * 2);
    EXPECT_NEAR(double(written.back().pts), 3500 * 90.0 + 3600, 90.0 * 2);
}

TEST_F(Subpictures, PaletteReachesTheDvdDecoder)
{
    const QString mkv = DvdSubtitleMkv();
    ASSERT_FALSE(mkv.isEmpty());
    // Colours of the source's own table (white, red) against a table of
    // the file's that has neither.
    std::vector<uint32_t> ours;
    // Sixteen distinct opaque colours, red from 0x10 to 0x88, green from 0x40 to 0x4F and blue
    // fixed at 0x30. None is white or pure red, so a colour found later shows which table it came
    // from.
    for (int i = 0; i < 16; ++i)
        ours.push_back(0xFF000000u | uint32_t(0x10 + i * 8) << 16 | uint32_t(0x40 + i) << 8 | 0x30);
    for (bool withTable : {false, true}) {
        SCOPED_TRACE(withTable);
        // Both rounds share one fixture, so what the first left behind is cleared. White still in
        // the multiplexer's palette would otherwise make the second round look as if the file's
        // table had been ignored.
        written.clear();
        mux.palette.Clear();
        if (input)
            avformat_close_input(&input);
        CheckStreamData();
        OpenSourceWith(mkv, withTable ? &ours : nullptr);
        Run(nullptr, 1);
        ASSERT_EQ(written.size(), 1u);
        ASSERT_GT(mux.palette.color_used(), 0);
        bool sawWhite = false, allOurs = true;
        for (int i = 0; i < mux.palette.color_used(); ++i) {
            // Opacity is masked off, as only the colour itself tells the two tables apart.
            const uint32_t rgb = mux.palette.GetColor(i) & 0xFFFFFF;
            sawWhite |= rgb == 0xFFFFFF;
            bool found = false;
            for (uint32_t c : ours)
                found |= (c & 0xFFFFFF) == rgb;
            allOurs &= found;
        }
        // Without a table of the file's the white of the source must arrive; with one, every
        // colour in use must be from that table.
        EXPECT_EQ(sawWhite, !withTable);
        EXPECT_EQ(allOurs, withTable);
    }
}

TEST_F(Subpictures, PageReplacedWithoutClear)
{
    const QString mkv = DvdSubtitleMkv();
    const QString dvb =
        FfmpegFixture(QStringLiteral("spu-units-dvb.mkv"),
                      {"-i", mkv, "-map", "0:s", "-c:s", "dvbsub", "-f", "matroska"});
    ASSERT_FALSE(dvb.isEmpty());
    OpenSource(dvb, CODEC_ID_DVB_SUBTITLE);
    // The page at 2.2 s loses its clear: the next page (3.0 s) ends it.
    Run(nullptr, INT32_MAX, 7);
    // Packets are numbered page, clear, page, clear, so the page at 2.2 s is number 6 and its
    // clear number 7. The page at 3.0 s is shown for just 150 ms and is dropped, which leaves two.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].pts, 2200 * 90 + 3600);
    // The page runs on to the next one: 800 ms, or 72000 ticks, instead of its own 500 ms.
    EXPECT_EQ(written[0].duration, (3000 - 2200) * 90);
    EXPECT_EQ(written[1].pts, 3500 * 90 + 3600);
}

TEST_F(Subpictures, DecodedPicturesFollowTheFrameSize)
{
    // The source is drawn for 576 lines; an NTSC title has 480.
    const QString mkv = DvdSubtitleMkv();
    ASSERT_FALSE(mkv.isEmpty());
    OpenSource(mkv, CODEC_ID_DVD_SUBTITLE, false);
    Run(nullptr, 1);
    ASSERT_EQ(written.size(), 1u);
    // One NTSC picture is 3003 ticks (90000 * 1001 / 30000), which takes the place of the 3600 of
    // a PAL title.
    EXPECT_EQ(written[0].pts, 500 * 90 + 3003);
    const ReadUnit r = ReadBack(written[0].data.data(), int(written[0].data.size()));
    // Lines shrink by 480/576: 400 becomes 333 and a height of 32 becomes 26, give or take one for
    // rounding. Both formats are 720 columns wide, so x and w stay the same.
    EXPECT_NEAR(r.y, 400 * 480 / 576, 1);
    EXPECT_NEAR(r.h, 32 * 480 / 576, 1);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.w, 64);
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& bytes)
{
    // compressBound gives the largest size the result can have. compress2 then puts the real size
    // into the same variable, and the buffer is cut to it.
    uLongf size = compressBound(uLong(bytes.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, bytes.data(), uLong(bytes.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

TEST_F(Subpictures, PassedThroughUnits)
{
    TSub_Palette palette;
    const std::vector<uint8_t> unit = MakeUnit(Checkered(100, 400, 64, 32), 500, palette);
    // Bytes 0 and 1 hold the unit's size. Flipping one bit makes it differ by 2 from the real
    // length, which shows once the unit has been inflated.
    std::vector<uint8_t> wrongField = unit;
    wrongField[1] ^= 2;
    // The length no longer matches the size field, so the packet is tried as compressed data. That
    // fails and is logged, and the packet still goes out unchanged.
    std::vector<uint8_t> padded = unit;
    padded.insert(padded.end(), {0, 0});
    // The size field (EA 60 for 60000) agrees with the length, so it is the size alone that stops
    // the inflating. The packet is then passed on still compressed, with a log line.
    std::vector<uint8_t> huge(60000, 0x55);
    huge[0] = uint8_t(60000 >> 8);
    huge[1] = uint8_t(60000 & 0xFF);
    struct Row {
        const char* name;
        std::vector<uint8_t> packet;
        int height;                  // the source's frame
        std::vector<uint8_t> out;    // empty: rescaled, checked by reading back
        const char* refusal;
        bool logged;                 // a decompression failure was reported
    } rows[] = {
        {"plain", unit, 576, unit, nullptr, false},
        {"compressed", Deflate(unit), 576, unit, nullptr, false},
        {"inflates to a unit that disagrees with itself", Deflate(wrongField), 576, {},
         "Invalid decompressed DVD subtitle: Data size doesn't match", false},
        {"trailing bytes, not compressed", padded, 576, padded, nullptr, true},
        {"inflates beyond a DVD unit", Deflate(huge), 576, Deflate(huge), nullptr, true},
        {"no source size", unit, 0, unit, nullptr, false},
        {"drawn for 480 lines", unit, 480, {}, nullptr, false},
        {"compressed, drawn for 480 lines", Deflate(unit), 480, {}, nullptr, false},
    };
    // No source stream is given, because each row hands its own packet to CopySubtitlePacket and
    // sets the stamp itself.
    Open(true, CODEC_ID_DVD_SUBTITLE);
    stream->active = false;
    stream->copy = true;
    TTitleOutputStream& out = *Output()->subtitle[0];
    // An offset of 40 ms in microseconds. It has to show in the written time: (1000000 + 40000) *
    // 9 / 100 + 3600 = 97200.
    out.sync_offset = 40000;
    subIn->Width = 720;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        written.clear();
        lines.clear();
        // The source height decides about rescaling: 576 matches the PAL title, 0 means the size
        // is not known, and both leave the unit as it is. Only the rows with 480 are drawn anew.
        subIn->Height = r.height;
        stream->stamp.P = 1000000;
        stream->stamp.duration = 500000;
        AVPacket* p = av_packet_alloc();
        ASSERT_GE(av_new_packet(p, int(r.packet.size())), 0);
        std::memcpy(p->data, r.packet.data(), r.packet.size());
        const int64_t before = out.packet_count;
        if (r.refusal) {
            try {
                Tx().CopySubtitlePacket(*stream, *p);
                ADD_FAILURE() << "not refused";
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), QString::fromUtf8(r.refusal));
            }
            // A refused unit must leave no trace: nothing reaches the multiplexer and the packet
            // count stands still.
            EXPECT_TRUE(written.empty());
            EXPECT_EQ(out.packet_count, before);
            av_packet_free(&p);
            continue;
        }
        Tx().CopySubtitlePacket(*stream, *p);
        av_packet_free(&p);
        bool logged = false;
        for (const Line& l : lines)
            logged |= l.severity == EVT_INFO &&
                      l.text.startsWith(QStringLiteral("Error during DVD Subtitle decompression: "));
        EXPECT_EQ(logged, r.logged);
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].pts, (1000000 + 40000) * 9 / 100 + 3600);
        EXPECT_EQ(written[0].duration, 45000);
        EXPECT_EQ(written[0].info.kind, MUX_KIND_SUBPICTURE);
        EXPECT_EQ(written[0].info.stream_id, 0x20);
        EXPECT_EQ(out.packet_count, before + 1);
        // Holds as soon as the recorded end is not earlier than the end of this unit. It may be
        // later, since the rows share one title.
        EXPECT_EQ(Transcode().last_subpicture_end,
                  std::max<int64_t>(Transcode().last_subpicture_end,
                                    written[0].pts + 45000));
        if (!r.out.empty()) {
            EXPECT_TRUE(written[0].data == r.out);
        } else {
            // 480 lines to 576: placed and sized 1.2 times lower and taller.
            const ReadUnit back = ReadBack(written[0].data.data(), int(written[0].data.size()));
            EXPECT_NEAR(back.y, 480, 1);
            EXPECT_NEAR(back.h, 38, 1);
            EXPECT_EQ(back.x, 100);
            EXPECT_EQ(back.w, 64);
        }
    }
}

TEST_F(Subpictures, CompressedUnitIsInflatedBeforeDecoding)
{
    const QString mkv = DvdSubtitleMkv();
    ASSERT_FALSE(mkv.isEmpty());
    // The source is opened for its decoder and stream settings; none of its packets is read. The
    // packet below is made by hand.
    OpenSource(mkv, CODEC_ID_DVD_SUBTITLE);
    TSub_Palette palette;
    const std::vector<uint8_t> z =
        Deflate(MakeUnit(Checkered(120, 300, 48, 24), 500, palette));
    AVPacket* p = av_packet_alloc();
    ASSERT_GE(av_new_packet(p, int(z.size())), 0);
    std::memcpy(p->data, z.data(), z.size());
    stream->stamp.P = 2000000;
    stream->stamp.duration = 700000;
    EXPECT_TRUE(Tx().DecodeSubtitlePacket(*stream, p));
    av_packet_free(&p);
    ASSERT_EQ(written.size(), 1u);
    // The unit was encoded to last 500 ms, but the stamp says 700. The written duration has to
    // follow the stamp.
    EXPECT_EQ(written[0].duration, 700 * 90);
    const ReadUnit r = ReadBack(written[0].data.data(), int(written[0].data.size()));
    EXPECT_EQ(r.x, 120);
    EXPECT_EQ(r.y, 300);
    EXPECT_EQ(r.w, 48);
    EXPECT_EQ(r.h, 24);
}

TEST_F(Subpictures, TextSubtitlesAreDrawn)
{
    const QString srt = dir.filePath(QStringLiteral("cues.srt"));
    {
        QFile f(srt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1\n00:00:00,500 --> 00:00:01,500\nFirst line\n\n"
                "2\n00:00:02,000 --> 00:00:02,800\nSecond <i>line</i>\n\n");
    }
    // Our text decoders, as the program registers them at start-up.
    static std::once_flag once;
    // Registration is for the whole process, so it runs once even when the test is repeated in the
    // same process.
    std::call_once(once, [] { RegisterInputPlugins(); });
    const QString mkv = dir.filePath(QStringLiteral("cues.mkv"));
    const ToolResult made = RunTool(QStringLiteral("ffmpeg"),
                                    {"-v", "error", "-i", srt, "-c:s", "srt", mkv});
    ASSERT_TRUE(made.ok()) << made.err.toStdString();
    OpenSource(mkv, CODEC_ID_TEXT);
    // Text events may be held back until later ones are known, so the last of them is only certain
    // to be written by the flush at the end of Run.
    EXPECT_TRUE(Run().isEmpty());
    ASSERT_EQ(written.size(), 2u);
    // In milliseconds, from the cues above: 0.5 to 1.5 s gives 1000, and 2.0 to 2.8 s gives 800.
    const int64_t starts[] = {500, 2000}, durations[] = {1000, 800};
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(written[k].pts, starts[k] * 90 + 3600);
        EXPECT_EQ(written[k].duration, durations[k] * 90);
        const ReadUnit r = ReadBack(written[k].data.data(), int(written[k].data.size()));
        // The exact place and size depend on the font, so the check is only that something was
        // drawn and that it lies inside the PAL frame.
        EXPECT_GT(r.w, 0);
        EXPECT_GT(r.h, 0);
        EXPECT_LE(r.x + r.w, 720);
        EXPECT_LE(r.y + r.h, 576);
    }
}

TEST_F(Subpictures, LaterSegmentsAreOffset)
{
    // The title's second file starts 10 s in: its sub-pictures follow;
    // subtitle-file events are timed on the title already.
    const QString mkv = DvdSubtitleMkv();
    ASSERT_FALSE(mkv.isEmpty());
    OpenSource(mkv, CODEC_ID_DVD_SUBTITLE);
    // Set after opening and before the first packet, in microseconds. The event at 0.5 s must then
    // come out at 10.5 s.
    Transcode().segment_offset = 10000000;
    Run(nullptr, 1);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].pts, (10000 + 500) * 90 + 3600);

    TSub_Palette palette;
    const std::vector<uint8_t> unit = MakeUnit(Checkered(100, 400, 64, 32), 500, palette);
    AVPacket* p = av_packet_alloc();
    ASSERT_GE(av_new_packet(p, int(unit.size())), 0);
    std::memcpy(p->data, unit.data(), unit.size());
    // Switches the stream from decoding to pass-through, so the rest of the test covers the
    // copying path with the same offset still set.
    stream->active = false;
    stream->stamp.P = 2000000;
    stream->stamp.duration = 500000;
    for (bool subtitleFile : {false, true}) {
        SCOPED_TRACE(subtitleFile);
        written.clear();
        stream->copy = !subtitleFile;
        stream->subtitle_file = subtitleFile;
        Tx().CopySubtitlePacket(*stream, *p);
        ASSERT_EQ(written.size(), 1u);
        // The stamp says 2 s. As a copied container stream it moves to 12 s; as a subtitle file it
        // stays at 2 s, because adding the offset there would count it twice.
        EXPECT_EQ(written[0].pts, (subtitleFile ? 2000 : 12000) * 90 + 3600);
    }
    av_packet_free(&p);
}

TEST_F(Subpictures, DamagedUnitsCostOnlyTheirPacket)
{
    const QString mkv = DvdSubtitleMkv();
    ASSERT_FALSE(mkv.isEmpty());
    TSub_Palette palette;
    const std::vector<uint8_t> unit = MakeUnit(Checkered(100, 400, 64, 32), 500, palette);
    std::vector<std::vector<uint8_t>> damaged;
    // Cuts inside the size field, inside the offset field, right after both, in the middle, and
    // one byte short of the end, so each step of reading the header meets missing data.
    for (size_t n : {size_t(1), size_t(3), size_t(4), unit.size() / 2, unit.size() - 1})
        damaged.emplace_back(unit.begin(), unit.begin() + std::ptrdiff_t(n));
    // A fixed seed makes the same damage in every run, so a failing case can be repeated.
    uint32_t seed = 12345;
    for (int k = 0; k < 200; ++k) {
        std::vector<uint8_t> d = unit;
        for (int flips = 0; flips < 1 + k % 4; ++flips) {
            seed = seed * 1103515245u + 12345u;
            // Position and value come from the upper bits of the generator, since its lowest bits
            // repeat after a few steps. The remainder keeps the position inside the unit.
            d[(seed >> 8) % d.size()] = uint8_t(seed >> 24);
        }
        if (k % 5 == 0) {  // the unit's size field kept, so no inflating
            d[0] = unit[0];
            d[1] = unit[1];
        }
        damaged.push_back(std::move(d));
    }
    // Half of a compressed unit: it begins like valid data and then ends too early.
    std::vector<uint8_t> z = Deflate(unit);
    z.resize(z.size() / 2);
    damaged.push_back(z);

    // An NTSC title, so that pass-through has to take each damaged unit apart for rescaling and
    // can't just hand on its bytes.
    OpenSource(mkv, CODEC_ID_DVD_SUBTITLE, false);
    subIn->Width = 720;
    subIn->Height = 576;  // passed-through units are rescaled to 480 lines
    std::vector<size_t> decoded;  // what was decoded and encoded again
    for (const std::vector<uint8_t>& d : damaged) {
        AVPacket* p = av_packet_alloc();
        ASSERT_GE(av_new_packet(p, int(d.size())), 0);
        std::memcpy(p->data, d.data(), d.size());
        stream->stamp.P = 1000000;
        stream->stamp.duration = 500000;
        for (bool copy : {false, true}) {
            stream->active = !copy;
            stream->copy = copy;
            // The size before the call is the index of the first unit this packet adds. It is kept
            // only for the decoding path, whose output our encoder made anew and which therefore
            // must be readable.
            const size_t before = written.size();
            try {
                if (copy)
                    Tx().CopySubtitlePacket(*stream, *p);
                else
                    Tx().DecodeSubtitlePacket(*stream, p);
            } catch (const Error&) {
                // Refused: the loop counts the packet as failed.
            }
            if (!copy && written.size() > before)
                decoded.push_back(before);
        }
        av_packet_free(&p);
    }
    // Units of ours: FFmpeg reads every one of them.
    EXPECT_FALSE(decoded.empty());
    for (size_t i : decoded)
        EXPECT_GT(ReadBack(written[i].data.data(), int(written[i].data.size())).w, 0) << i;
}

TEST_F(Subpictures, DvbShownOver200MsIsKept)
{
    const QString mkv = DvdSubtitleMkv();
    const QString dvb =
        FfmpegFixture(QStringLiteral("spu-units-dvb.mkv"),
                      {"-i", mkv, "-map", "0:s", "-c:s", "dvbsub", "-f", "matroska"});
    ASSERT_FALSE(dvb.isEmpty());
    OpenSource(dvb, CODEC_ID_DVB_SUBTITLE);
    // The last page and its clear, handed over at chosen times.
    std::vector<AVPacket*> packets;
    // Keeps every packet, since the last two are needed and their position isn't known before the
    // end. The packets belong to this list until the loop at the end of the test frees them.
    for (;;) {
        AVPacket* p = av_packet_alloc();
        if (av_read_frame(input, p) < 0) {
            av_packet_free(&p);
            break;
        }
        packets.push_back(p);
    }
    ASSERT_EQ(packets.size(), 2 * std::size(kEvents));
    // Page and clear alternate, so the last two packets are the page at 3.5 s and the one that
    // clears it.
    const AVPacket* page = packets[packets.size() - 2];
    const AVPacket* clear = packets.back();
    struct Row {
        int64_t shownUs;
        bool kept;
    } rows[] = {{150000, false}, {200000, false}, {201000, true}, {300000, true}};
    // The same two packets are handed over for each row with new stamps. Rows start one second
    // apart, more than the longest showing of 300 ms, so they don't overlap.
    int64_t at = 10000000;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.shownUs);
        written.clear();
        stream->stamp.P = at;
        EXPECT_TRUE(Tx().DecodeSubtitlePacket(*stream, page));
        EXPECT_TRUE(stream->has_pending);
        stream->stamp.P = at + r.shownUs;
        EXPECT_TRUE(Tx().DecodeSubtitlePacket(*stream, clear));
        EXPECT_FALSE(stream->has_pending);
        // The limit is exclusive: exactly 200 ms is dropped, 201 ms is kept. Either way the clear
        // has ended the pending page.
        ASSERT_EQ(written.size(), r.kept ? 1u : 0u);
        if (r.kept) {
            EXPECT_EQ(written[0].pts, at * 9 / 100 + 3600);
            // Whole milliseconds times 90: 201000 microseconds give 18090 ticks.
            EXPECT_EQ(written[0].duration, r.shownUs / 1000 * 90);
        }
        at += 1000000;
    }
    for (AVPacket* p : packets)
        av_packet_free(&p);
}

TEST_F(Subpictures, DamagedDvbPagesCostOnlyTheirPacket)
{
    const QString mkv = DvdSubtitleMkv();
    const QString dvb =
        FfmpegFixture(QStringLiteral("spu-units-dvb.mkv"),
                      {"-i", mkv, "-map", "0:s", "-c:s", "dvbsub", "-f", "matroska"});
    ASSERT_FALSE(dvb.isEmpty());
    OpenSource(dvb, CODEC_ID_DVB_SUBTITLE);
    std::vector<std::vector<uint8_t>> pages;
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(input, p) >= 0) {
        // Packets of 100 bytes or less are left out, so the damage falls on the larger ones.
        if (p->size > 100)
            pages.emplace_back(p->data, p->data + p->size);
        av_packet_unref(p);
    }
    ASSERT_FALSE(pages.empty());
    uint32_t seed = 777;
    int64_t at = 0;
    for (int k = 0; k < 300; ++k) {
        std::vector<uint8_t> d = pages[size_t(k) % pages.size()];
        // One to three bytes are overwritten in a copy, so every round starts from an undamaged
        // page and damage doesn't pile up.
        for (int flips = 0; flips < 1 + k % 3; ++flips) {
            seed = seed * 1103515245u + 12345u;
            d[(seed >> 8) % d.size()] = uint8_t(seed >> 24);
        }
        // Every seventh page is also cut to a third, which leaves segments that promise more data
        // than there is.
        if (k % 7 == 0)
            d.resize(d.size() / 3);
        ASSERT_GE(av_new_packet(p, int(d.size())), 0);
        std::memcpy(p->data, d.data(), d.size());
        // Each page comes 300 ms after the one before, over the 200 ms limit. A page replaced by
        // the next has thus been shown long enough to go on to the encoder.
        stream->stamp.P = at += 300000;
        try {
            Tx().DecodeSubtitlePacket(*stream, p);
        } catch (const Error&) {
        }
        // Releases the bytes of this round, as the same packet object is filled again in the next
        // one.
        av_packet_unref(p);
    }
    av_packet_free(&p);
    // Whatever state the damaged pages left in the decoder, the flush must come to an end and
    // leave no page pending.
    Tx().FlushSubtitles(*stream);
    EXPECT_FALSE(stream->has_pending);
}

}  // namespace
}  // namespace kf
