// The title output set-up: frame rate, pulldown, GOP, aspect, stream ids,
// languages, encoder opening with its log lines, and the closing report.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "../driver/fake_stages.h"
#include "engine/U_av_convert_50.h"
#include "engine/U_av_convert_50_output.h"
#include "engine/title_context.h"
#include "engine/title_transcode.h"
#include "engine/title_timing.h"
#include "engine/mux/mux_titleset.h"
#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "input/av_input_file.h"
#include "input/av_titlesets.h"
#include "platform/main_thread_dispatcher.h"
#include "support/fixtures.h"
#include "support/title_under_test.h"

namespace kf {
namespace {

struct Line {
    TSeverity severity;
    QString text;
};

class TitleOutput : public ::testing::Test, public test::TitleUnderTest {
protected:
    TitleOutput()
    {
        driver = std::make_unique<AvConverter>(nullptr, nullptr, nullptr, dispatcher);
        Attach(*driver);
        driver->SetDefaultParameters();
        driver->OnLog = [this](TSender, TSeverity s, const QString& f,
                               std::span<const TFormatArg> a) {
            lines.push_back({s, SafeFormat(f, a)});
        };
        folder = dir.filePath(QStringLiteral("VIDEO_TS"));
        driver->OutputCluster().SetPath(folder);
        driver->OutputCluster().AddFile(folder + QStringLiteral("/VTS_01_1.VOB"),
                                        TFileCluster::VobReserve);
    }
    ~TitleOutput() override { CheckStreamData(); }

    // A titleset whose video output is fed by one stream at rate; audio:
    // languages of AC-3 stereo outputs; subpictures: sub-picture outputs.
    Tav_titleset* MakeTitleset(bool pal, bool wide, double rate, QStringList audio = {},
                               int subpictures = 0, bool interlaced = false, int segment = 0)
    {
        auto* t = driver->Titlesets().GetTitleset(driver->Titlesets().AddTitleset()->Index());
        t->SetPal(pal);
        t->SetWide(wide);
        auto* f = static_cast<TAv_input_file*>(t->FileSet().AddItem());
        f->av_file_type = AVF_VIDEO;
        auto* in = dynamic_cast<TAV_Input_Stream*>(f->streams().Add());
        EXPECT_NE(in, nullptr);
        in->frame_rate = rate;
        in->Interlaced = interlaced;
        auto* v = static_cast<Tbase_output_stream*>(t->output().video().Add());
        v->st_codec_id = CODEC_ID_MPEG2VIDEO;
        EXPECT_TRUE(v->AttachInput(in, segment));
        for (const QString& lang : audio) {
            auto* a = static_cast<Tbase_output_stream*>(t->output().audio().Add());
            a->st_codec_id = CODEC_ID_AC3;
            a->channels = 2;
            a->bit_rate = 192000;
            a->language = lang;
        }
        for (int i = 0; i < subpictures; ++i) {
            auto* s = static_cast<Tbase_output_stream*>(t->output().subtitle().Add());
            s->st_codec_id = CODEC_ID_DVD_SUBTITLE;
            s->language = QStringLiteral("en");
        }
        mux.SetPal(pal);
        mux.wide_screen = wide;
        driver->CurrentTitleset = t;
        driver->CurrentMuxTitleset = &mux;
        return t;
    }

    QStringList Texts(TSeverity s) const
    {
        QStringList out;
        for (const Line& l : lines)
            if (l.severity == s)
                out << l.text;
        return out;
    }

    // Encodes frames grey pictures; answers the coded stream (pulldown
    // applied when planned).
    QByteArray EncodeSome(TTitleOutputStream& s, int frames)
    {
        AVCodecContext* c = s.ctx;
        AVFrame* f = av_frame_alloc();
        f->format = c->pix_fmt;
        f->width = c->width;
        f->height = c->height;
        EXPECT_GE(av_frame_get_buffer(f, 0), 0);
        AVPacket* p = av_packet_alloc();
        QByteArray es;
        if (s.pulldown)
            s.pulldown->ComputeFieldFlags(1);
        auto drain = [&] {
            while (avcodec_receive_packet(c, p) == 0) {
                if (s.pulldown) {
                    EXPECT_TRUE(s.pulldown->PatchStream(*p));
                }
                es.append(reinterpret_cast<const char*>(p->data), p->size);
                av_packet_unref(p);
            }
        };
        for (int i = 0; i < frames; ++i) {
            av_frame_make_writable(f);
            for (int plane = 0; plane < 3; ++plane)
                for (int y = 0; y < (plane ? c->height / 2 : c->height); ++y)
                    memset(f->data[plane] + y * f->linesize[plane], plane ? 128 : 16 + 8 * i,
                           plane ? c->width / 2 : c->width);
            f->pts = i;
            EXPECT_GE(avcodec_send_frame(c, f), 0);
            drain();
        }
        avcodec_send_frame(c, nullptr);
        drain();
        av_packet_free(&p);
        av_frame_free(&f);
        return es;
    }

    std::shared_ptr<ManualDispatcher> dispatcher = std::make_shared<ManualDispatcher>();
    std::unique_ptr<AvConverter> driver;
    std::vector<Line> lines;
    QTemporaryDir dir;
    QString folder;
    tmux_titleset mux;
};

TEST(TitleFrameRate, OnlyDvdRatesAreChosen)
{
    struct Row {
        double source;
        bool pal, compensation;
        int num, den, gop;
    } rows[] = {
        {24000.0 / 1001, false, false, 24000, 1001, 12},
        {25, true, true, 25, 1, 13},
        {24, true, false, 24, 1, 12},
        {20, true, false, 24000, 1001, 12},  // the encoder would code 20 itself
        {16.5, true, false, 24000, 1001, 12},
        {15, false, false, 24000, 1001, 12},
        {19.5, false, false, 24000, 1001, 12},
        {30000.0 / 1001, false, true, 30000, 1001, 15},
        {60, false, false, 30000, 1001, 15},
        {std::nan(""), true, false, 25, 1, 13},
        {-1, false, false, 30000, 1001, 15},
        {0, true, false, 25, 1, 13},
        {INFINITY, false, false, 30000, 1001, 15},
        {12, true, true, 25, 1, 13},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.source);
        const AVRational q = ChooseTitleFrameRate(r.source, r.pal, r.compensation);
        EXPECT_EQ(q.num, r.num);
        EXPECT_EQ(q.den, r.den);
        EXPECT_EQ(TitleGopSize(q), r.gop);
    }
}

// Frame rate code and extension of the first sequence header and its extension.
void ReadRateCodes(const QByteArray& es, int& code, int& extN, int& extD)
{
    code = extN = extD = -1;
    const auto* d = reinterpret_cast<const uint8_t*>(es.constData());
    for (qsizetype i = 0; i + 10 < es.size(); ++i) {
        if (d[i] || d[i + 1] || d[i + 2] != 1)
            continue;
        if (d[i + 3] == 0xB3 && code < 0)
            code = d[i + 7] & 0x0F;
        if (d[i + 3] == 0xB5 && (d[i + 4] >> 4) == 1 && extN < 0) {
            extN = (d[i + 9] >> 5) & 3;
            extD = d[i + 9] & 0x1F;
        }
    }
}

TEST_F(TitleOutput, SetUpTable)
{
    struct Row {
        const char* name;
        bool pal, wide;
        double source;
        bool compensation;
        int tbNum, tbDen, gop;
        bool pulldown;
        const char* tail;
        int code;  // in the stream as written
        int sarNum, sarDen;
        const char* probedRate;
    } rows[] = {
        {"ntsc 23.976", false, false, 24000.0 / 1001, false, 1001, 24000, 12, true,
         ", pulldown: 23.976 -> 29.97 Fps", 4, 8, 9, "30000/1001"},
        {"pal 25", true, false, 25, true, 1, 25, 13, false,
         ", frame compensation: 25.000 -> 25.00 Fps", 3, 16, 15, "25/1"},
        {"pal 24", true, false, 24, false, 1, 24, 12, true, ", pulldown: 24.000 -> 25.00 Fps", 3,
         16, 15, "25/1"},
        {"pal 20", true, false, 20, false, 1001, 24000, 12, true, ", pulldown: 23.976 -> 25.00 Fps",
         3, 16, 15, "25/1"},
        {"pal 16.5", true, false, 16.5, false, 1001, 24000, 12, true,
         ", pulldown: 23.976 -> 25.00 Fps", 3, 16, 15, "25/1"},
        {"ntsc 19.5", false, false, 19.5, false, 1001, 24000, 12, true,
         ", pulldown: 23.976 -> 29.97 Fps", 4, 8, 9, "30000/1001"},
        {"pal wide", true, true, 25, true, 1, 25, 13, false,
         ", frame compensation: 25.000 -> 25.00 Fps", 3, 64, 45, "25/1"},
        {"ntsc 29.97 wide", false, true, 30000.0 / 1001, true, 1001, 30000, 15, false,
         ", frame compensation: 29.970 -> 29.97 Fps", 4, 32, 27, "30000/1001"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        lines.clear();
        MakeTitleset(r.pal, r.wide, r.source);
        driver->FrameCompensation = r.compensation;
        ASSERT_TRUE(OpenOutput());
        TTitleOutput* out = Output();
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->video.size(), 1u);
        TTitleOutputStream& v = *out->video[0];
        EXPECT_EQ(v.id, 0xC0);
        EXPECT_EQ(v.ctx->time_base.num, r.tbNum);
        EXPECT_EQ(v.ctx->time_base.den, r.tbDen);
        EXPECT_EQ(v.ctx->gop_size, r.gop);
        EXPECT_EQ(title->parameters.gop_size, r.gop);
        EXPECT_EQ(v.ctx->sample_aspect_ratio.num, r.sarNum);
        EXPECT_EQ(v.ctx->sample_aspect_ratio.den, r.sarDen);
        EXPECT_EQ(v.ctx->width, 720);
        EXPECT_EQ(v.ctx->height, r.pal ? 576 : 480);
        EXPECT_EQ(mux.pulldown, r.pulldown);
        EXPECT_EQ(v.pulldown != nullptr, r.pulldown);
        EXPECT_EQ(v.frame_duration, std::llround(90000.0 * r.tbNum / r.tbDen));
        EXPECT_NEAR(title->frame_duration, 1e6 * r.tbNum / r.tbDen, 1e-6);

        v.active = true;
        ASSERT_TRUE(OpenEncoder(v));
        const QStringList info = Texts(EVT_INFO);
        ASSERT_EQ(info.size(), 1);
        EXPECT_TRUE(info[0].startsWith(QStringLiteral("Output Stream #1 (VIDEO) - mpeg2video")))
            << info[0].toStdString();
        EXPECT_TRUE(info[0].endsWith(QString::fromUtf8(r.tail))) << info[0].toStdString();

        const QByteArray es = EncodeSome(v, 8);
        int code, extN, extD;
        ReadRateCodes(es, code, extN, extD);
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(extN, 0);
        EXPECT_EQ(extD, 0);

        // An independent reader sees the rate the disc plays at.
        const QString m2v = dir.filePath(QStringLiteral("probe.m2v"));
        QFile file(m2v);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(es);
        file.close();
        const test::ToolResult probe =
            test::RunTool(QStringLiteral("ffprobe"),
                          {QStringLiteral("-v"), QStringLiteral("error"),
                           QStringLiteral("-show_entries"), QStringLiteral("stream=avg_frame_rate"),
                           QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), m2v});
        ASSERT_TRUE(probe.ok()) << probe.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(probe.out).trimmed(), QString::fromUtf8(r.probedRate));

        v.packet_count = 8;
        EXPECT_TRUE(CheckStreamData());
        EXPECT_EQ(Output(), nullptr);
        EXPECT_TRUE(Texts(EVT_WARNING).isEmpty());
        EXPECT_TRUE(Texts(EVT_ERROR).isEmpty());
    }
}

TEST_F(TitleOutput, StreamIdsAndLanguages)
{
    MakeTitleset(true, false, 25,
                 {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fra")});
    driver->FrameCompensation = true;
    ASSERT_TRUE(OpenOutput());
    TTitleOutput* out = Output();
    ASSERT_EQ(out->audio.size(), 3u);
    EXPECT_TRUE(out->subtitle.empty());
    std::vector<int> ids;
    for (const TMuxStream& s : out->out.muxer->Streams())
        if (s.kind != MUX_KIND_VIDEO)
            ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<int>{0x80, 0x81, 0x82}));
    EXPECT_EQ(out->audio[0]->language, QStringLiteral("eng"));
    EXPECT_EQ(out->audio[1]->language, QStringLiteral("deu"));
    EXPECT_EQ(out->audio[2]->language, QStringLiteral("fra"));
    EXPECT_EQ(mux.GetSubpictureStreamCount(), 0);
    EXPECT_EQ(mux.path, QFileInfo(folder).absoluteFilePath() + QLatin1Char('/'));

    // Two open encoders that never got a packet: one warning each.
    for (TTitleOutputStream* s : out->All())
        s->active = true;
    for (TTitleOutputStream* s : out->All())
        ASSERT_TRUE(OpenEncoder(*s));
    const QStringList info = Texts(EVT_INFO);
    ASSERT_EQ(info.size(), 4);
    EXPECT_TRUE(info[1].startsWith(QStringLiteral("Output Stream #2 (AUDIO) - ac3, 48000 Hz")))
        << info[1].toStdString();
    out->video[0]->packet_count = 3;
    out->audio[0]->packet_count = 5;
    EXPECT_TRUE(CheckStreamData());
    EXPECT_EQ(Texts(EVT_WARNING),
              (QStringList{QStringLiteral("No data in audio stream #3. Check source file."),
                           QStringLiteral("No data in audio stream #4. Check source file.")}));
}

TEST_F(TitleOutput, SubpictureStreamsAreRegistered)
{
    MakeTitleset(false, false, 30000.0 / 1001, {QStringLiteral("en")}, 2);
    ASSERT_TRUE(OpenOutput());
    TTitleOutput* out = Output();
    ASSERT_EQ(out->subtitle.size(), 2u);
    EXPECT_EQ(out->subtitle[0]->id, 0x20);
    EXPECT_EQ(out->subtitle[1]->id, 0x21);
    EXPECT_EQ(out->subtitle[1]->index, 3);
    EXPECT_EQ(mux.GetSubpictureStreamCount(), 2);
    EXPECT_FALSE(mux.pulldown);
}

TEST_F(TitleOutput, InterlacedSourceKeepsFieldsApart)
{
    for (bool interlaced : {false, true}) {
        MakeTitleset(true, false, 25, {}, 0, interlaced);
        driver->FrameCompensation = true;
        ASSERT_TRUE(OpenOutput());
        EXPECT_EQ((Output()->video[0]->ctx->flags & AV_CODEC_FLAG_INTERLACED_DCT) != 0,
                  interlaced);
        CheckStreamData();
    }
}

TEST_F(TitleOutput, VideoSourceIsTheFirstSegmentThatHasOne)
{
    // The first segment carries no video; the second one runs at 24 fps.
    Tav_titleset* t = MakeTitleset(true, false, 24, {}, 0, false, 1);
    Tbase_output_stream* v = t->output().video().GetItem(0);
    ASSERT_EQ(v->Inputs().size(), 2u);
    ASSERT_EQ(v->Inputs()[0], nullptr);
    ASSERT_TRUE(OpenOutput());
    EXPECT_EQ(Output()->video[0]->source, v->Inputs()[1]);
    EXPECT_EQ(Output()->video[0]->ctx->time_base.den, 24);
    EXPECT_TRUE(mux.pulldown);
}

TEST_F(TitleOutput, Failures)
{
    // No multiplexer record.
    MakeTitleset(true, false, 25);
    driver->CurrentMuxTitleset = nullptr;
    EXPECT_FALSE(OpenOutput());
    EXPECT_EQ(Texts(EVT_ERROR), QStringList{QStringLiteral("Output format unknown")});

    // A video codec without encoder.
    lines.clear();
    Tav_titleset* t = MakeTitleset(true, false, 25);
    t->output().video().GetItem(0)->st_codec_id = CODEC_ID_WMV3;
    EXPECT_FALSE(OpenOutput());
    EXPECT_EQ(Texts(EVT_ERROR),
              QStringList{QStringLiteral("Output video stream can't be encoded")});

    // An encoder that refuses its settings closes everything.
    lines.clear();
    t = MakeTitleset(true, false, 25, {QStringLiteral("en")});
    ASSERT_TRUE(OpenOutput());
    TTitleOutputStream& a = *Output()->audio[0];
    a.active = true;
    // The project's channels are held to 5.1; eight speakers here stand for
    // any setting the encoder itself refuses (AC-3 carries at most 5.1).
    av_channel_layout_uninit(&a.ctx->ch_layout);
    av_channel_layout_default(&a.ctx->ch_layout, 8);
    EXPECT_FALSE(OpenEncoder(a));
    QStringList errors = Texts(EVT_ERROR);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(
        QStringLiteral("Error while opening encoder for stream #2 - due to bad values (possibly "
                       "incorrect parameters)\n")))
        << errors[0].toStdString();
    EXPECT_EQ(Output(), nullptr);

    // A write stream that will not open: the message, then the file's error.
    lines.clear();
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    driver->OutputCluster().Clear();
    driver->OutputCluster().AddFile(dir.filePath(QStringLiteral("file/VTS_01_1.VOB")),
                                    TFileCluster::VobReserve);
    MakeTitleset(true, false, 25);
    EXPECT_FALSE(OpenOutput());
    errors = Texts(EVT_ERROR);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0], QStringLiteral("Output ByteIoContext can't be allocated"));
    EXPECT_FALSE(errors[1].isEmpty());
    EXPECT_EQ(Output(), nullptr);
}

}  // namespace
}  // namespace kf
