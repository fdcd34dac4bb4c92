// The DVD title-set demuxer against dvdauthor-made discs, checked with ffmpeg,
// ffprobe, lsdvd and libdvdread.
#include <gtest/gtest.h>

extern "C" {
#include <dvdread/nav_read.h>
#include <dvdread/nav_types.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <random>

#include "foundation/U_FileCluster.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/log.h"
#include "input/av_input_file.h"
#include "input/demux/U_IFODemux.h"
#include "input/input_plugins.h"
#include "model/U_IFO.h"
#include "platform/main_thread_dispatcher.h"
#include "support/damaged_sources.h"
#include "support/dvd_fixture_disc.h"
#include "support/fixtures.h"

namespace kf {
namespace {

using test::ReadBytes;
using test::RunTool;

// Outcome of one open. `code` is OpenAvInput's own result, 0 on success, so tests check it before
// touching `ctx`; `error` holds the text they print when an open fails. `ctx` owns the format
// context and must outlive every raw pointer taken from it.
struct Opened {
    AvFormatContextPtr ctx;
    int code = 0;
    QString error;
};

// Opens the title set through a cluster built from the IFO's name, as one stream that the context
// then reads from. With `format` null no demuxer is forced, which is how the registry test checks
// that probing finds the right one.
Opened OpenIfo(const QString& ifo, const AVInputFormat* format = IfoDemuxFormat())
{
    Opened o;
    auto stream =
        std::make_unique<TFileClusterReadOnlyStream>(TFileCluster::CreateForIfo(ifo, false));
    o.code = OpenAvInput(std::move(stream), ifo, format, o.ctx, &o.error);
    return o;
}

// A demuxed packet that owns its bytes, so it stays valid after the AVPacket is unreferenced and
// after the context has read on. `pos` is the byte offset the demuxer reports; the two-VOB test
// compares it with sector offsets.
struct Packet {
    int stream;
    int64_t pts, dts, pos;
    bool key;
    QByteArray data;
};

// Reads until av_read_frame answers a negative value, so end of file and a read error both end the
// list quietly. The context is left at its end: a test that needs the packets twice keeps the
// vector instead of calling this again.
std::vector<Packet> ReadAll(AVFormatContext* ctx)
{
    std::vector<Packet> out;
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(ctx, p) >= 0) {
        // The QByteArray constructor copies the payload, which has to happen before the unref
        // below releases the buffer.
        out.push_back({p->stream_index, p->pts, p->dts, p->pos, (p->flags & AV_PKT_FLAG_KEY) != 0,
                       QByteArray(reinterpret_cast<const char*>(p->data), p->size)});
        av_packet_unref(p);
    }
    av_packet_free(&p);
    return out;
}

// Glues a stream's payloads together in reading order, so a comparison with ffmpeg's output
// depends on the bytes alone and not on where either side cuts its packets.
QByteArray Joined(const std::vector<Packet>& packets, int stream)
{
    QByteArray all;
    for (const Packet& p : packets)
        if (p.stream == stream)
            all += p.data;
    return all;
}

// Looks a stream up by its DVD id, such as 0x80, and answers its index, or -1 when there is none.
// Callers assert on the result before using it as an index.
int StreamById(AVFormatContext* ctx, int id)
{
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (ctx->streams[i]->id == id)
            return int(i);
    return -1;
}

// Runs ffmpeg with "-" as the output, so the result arrives on stdout. With no file name to go by,
// `args` has to name the output format with -f. A failing run marks the test as failed but still
// returns whatever was written.
QByteArray FfmpegOut(const QStringList& args)
{
    const test::ToolResult r =
        RunTool("ffmpeg", QStringList{"-v", "error"} + args + QStringList{"-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return r.out;
}

// Decodes one stream's packets; answers the frames (or sub-pictures) and the
// raw samples of audio frames. Fails the test on any decode error.
struct Decoded {
    int frames = 0;
    QByteArray samples;
    int errors = 0;
};

// Sets the decoder up from the stream's codecpar alone, so wrong parameters from the demuxer show
// up here as well as wrong payloads. Subtitles go through the one-call API and other streams
// through send and receive, since FFmpeg decodes the two kinds by different functions.
Decoded Decode(AVFormatContext* ctx, const std::vector<Packet>& packets, int stream)
{
    Decoded d;
    const AVCodecParameters* par = ctx->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    EXPECT_NE(codec, nullptr);
    // EXPECT_NE does not leave the function, so a missing decoder has to be caught here before it
    // is used.
    if (!codec)
        return d;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, par);
    // Makes the decoder report damage as an error where it might otherwise conceal it, so that
    // `errors` being zero carries some weight.
    c->err_recognition = AV_EF_EXPLODE;
    EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
    AVFrame* f = av_frame_alloc();
    AVPacket* p = av_packet_alloc();
    // One packet can yield no frame or several, so this takes frames until the decoder answers a
    // negative value: either it wants more input or, after the flush, it has finished.
    auto drainFrames = [&] {
        while (avcodec_receive_frame(c, f) >= 0) {
            ++d.frames;
            // Packed formats interleave the channels in data[0], so one append takes the whole
            // frame: 1000 samples of 16-bit stereo are 1000 * 2 * 2 = 4000 bytes. Planar formats
            // keep a plane per channel and are only counted.
            if (par->codec_type == AVMEDIA_TYPE_AUDIO && !av_sample_fmt_is_planar(c->sample_fmt)) {
                const int bytes = f->nb_samples * f->ch_layout.nb_channels *
                                  av_get_bytes_per_sample(c->sample_fmt);
                d.samples.append(reinterpret_cast<const char*>(f->data[0]), bytes);
            }
            av_frame_unref(f);
        }
    };
    for (const Packet& pk : packets) {
        if (pk.stream != stream)
            continue;
        // Decoders may read past the end of the data, so the payload is copied into a buffer that
        // av_new_packet allocates with padding. The call also resets the packet's fields, hence
        // the time stamps are set after it.
        av_new_packet(p, int(pk.data.size()));
        memcpy(p->data, pk.data.constData(), size_t(pk.data.size()));
        p->pts = pk.pts;
        p->dts = pk.dts;
        if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            AVSubtitle sub{};
            int got = 0;
            const int r = avcodec_decode_subtitle2(c, &sub, &got, p);
            if (r < 0)
                ++d.errors;
            if (got) {
                ++d.frames;
                // Notes each rectangle's size as text, for example "300x60;", so a test can look
                // for the box that was drawn without comparing bitmaps.
                for (unsigned i = 0; i < sub.num_rects; ++i)
                    d.samples += QByteArray::number(sub.rects[i]->w) + "x" +
                                 QByteArray::number(sub.rects[i]->h) + ";";
                avsubtitle_free(&sub);
            }
        } else {
            if (avcodec_send_packet(c, p) < 0)
                ++d.errors;
            drainFrames();
        }
        av_packet_unref(p);
    }
    // The null packet switches the decoder to draining, which releases frames it still holds back
    // for reordering. Without it the video count would fall short of ffprobe's. The subtitle call
    // has no such delayed frames to fetch here.
    if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) {
        avcodec_send_packet(c, nullptr);
        drainFrames();
    }
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return d;
}

QString IfoOf(const QString& videoTs)
{
    return videoTs + "/VTS_01_0.IFO";
}
// The title set's first VOB file. Tests that hold the demuxer's output or offsets against this
// file depend on the title's data lying entirely within it.
QString VobOf(const QString& videoTs)
{
    return videoTs + "/VTS_01_1.VOB";
}

// ---- multi-track disc ---------------------------------------------------------------

TEST(IfoDemux, MultiTrackDiscDeclaresStreamsByPgcNumber)
{
    const QString disc = test::MultiTrackDisc();
    ASSERT_FALSE(disc.isEmpty());
    Opened o = OpenIfo(IfoOf(disc));
    ASSERT_EQ(o.code, 0) << o.error.toStdString();
    AVFormatContext* ctx = o.ctx.get();
    EXPECT_STREQ(ctx->iformat->name, "IFO/VOB/BUP");

    // What one stream should declare. A `sampleRate` of 0 marks a stream that is not audio and
    // skips the rate and channel checks.
    struct Row {
        int id;
        AVMediaType type;
        AVCodecID codec;
        int sampleRate;
    };
    // dvdauthor numbers every coding's first track 0: the ids follow the PGC's numbers.
    const Row expected[] = {
        {0x1E0, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG2VIDEO, 0},
        {0x80, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3, 48000},
        {0x1C0, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2, 48000},
        {0xA0, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16BE, 48000},
        {0x88, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_DTS, 48000},
        {0x20, AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE, 0},
    };
    // Must stop the test on a mismatch, because the loop indexes `expected` by stream number. The
    // order counts too: other tests take stream 0 to be the video.
    ASSERT_EQ(ctx->nb_streams, std::size(expected));
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        SCOPED_TRACE(i);
        const AVStream* st = ctx->streams[i];
        EXPECT_EQ(st->id, expected[i].id);
        EXPECT_EQ(st->codecpar->codec_type, expected[i].type);
        EXPECT_EQ(st->codecpar->codec_id, expected[i].codec);
        if (expected[i].sampleRate) {
            EXPECT_EQ(st->codecpar->sample_rate, expected[i].sampleRate);
            // DTS: the frame header's count, not the IFO's.
            EXPECT_EQ(st->codecpar->ch_layout.nb_channels, 2);
        }
    }
    EXPECT_EQ(ctx->streams[0]->time_base.den, 90000);
    EXPECT_EQ(ctx->streams[0]->r_frame_rate.num, 25);
    const AVDictionaryEntry* lang = av_dict_get(ctx->streams[1]->metadata, "language", nullptr, 0);
    ASSERT_NE(lang, nullptr);
    EXPECT_STREQ(lang->value, "eng");
    EXPECT_NE(av_dict_get(ctx->streams[5]->metadata, "language", nullptr, 0), nullptr);
}

// A 16:9 title set numbers its sub-picture streams in the wide field: each
// stream gets the packets of its own number, as ffprobe and lsdvd see them.
TEST(IfoDemux, WideTitleSetRoutesSubpicturesByTheWideField)
{
    const QString disc = test::WideTwoSubpictureDisc();
    ASSERT_FALSE(disc.isEmpty());
    // lsdvd wants the disc's root, which is the folder above the one holding the IFO and VOB
    // files.
    const test::ToolResult lsdvd = RunTool("lsdvd", {"-s", QFileInfo(disc).absolutePath()});
    // Confirms that the fixture really has a sub-picture stream 0x21; otherwise the routing below
    // would prove nothing.
    EXPECT_TRUE(lsdvd.out.contains("Stream id: 0x21")) << lsdvd.out.toStdString();

    Opened o = OpenIfo(IfoOf(disc));
    ASSERT_EQ(o.code, 0) << o.error.toStdString();
    AVFormatContext* ctx = o.ctx.get();
    const std::vector<Packet> packets = ReadAll(ctx);
    // ffprobe's own program-stream demuxer on the VOB, by stream id.
    const test::ToolResult probe =
        RunTool("ffprobe", {"-v", "error", "-show_entries", "stream=index,id:packet=stream_index",
                            "-of", "compact", VobOf(disc)});
    ASSERT_TRUE(probe.ok()) << probe.err.toStdString();
    for (const auto& [id, language] : {std::pair{0x20, "ita"}, std::pair{0x21, "deu"}}) {
        SCOPED_TRACE(id);
        const int ours = StreamById(ctx, id);
        ASSERT_GE(ours, 0);
        EXPECT_EQ(ctx->streams[ours]->codecpar->codec_id, AV_CODEC_ID_DVD_SUBTITLE);
        const AVDictionaryEntry* lang =
            av_dict_get(ctx->streams[ours]->metadata, "language", nullptr, 0);
        ASSERT_NE(lang, nullptr);
        EXPECT_STREQ(lang->value, language);
        int theirIndex = -1;
        // Maps the DVD id to ffprobe's own index. From "stream|index=3|id=0x21" the text after
        // "index=" is "3|id=0x21", and its first field gives 3. The "stream|" prefix keeps out the
        // packet lines, which also contain "index=".
        for (const QByteArray& line : probe.out.split('\n'))
            if (line.startsWith("stream|") && line.contains(QByteArray("id=0x") + QByteArray::number(id, 16)))
                theirIndex = line.mid(line.indexOf("index=") + 6).split('|').first().toInt();
        ASSERT_GE(theirIndex, 0) << probe.out.toStdString();
        // The closing newline makes the number match whole: without it, a search for index 1 would
        // also count the packets of stream 10.
        const int theirs = int(probe.out.count(
            QByteArray("packet|stream_index=") + QByteArray::number(theirIndex) + "\n"));
        const auto count = std::count_if(packets.begin(), packets.end(),
                                         [&](const Packet& p) { return p.stream == ours; });
        EXPECT_EQ(count, theirs);
        EXPECT_GE(count, 1);
        EXPECT_EQ(Decode(ctx, packets, ours).frames, 1);
    }
}

// Compares each audio and sub-picture track byte for byte with what ffmpeg extracts from the same
// VOB, then decodes the sub-pictures and the video, and finally checks the palette.
TEST(IfoDemux, MultiTrackDiscTracksEqualFfmpegs)
{
    const QString disc = test::MultiTrackDisc();
    ASSERT_FALSE(disc.isEmpty());
    Opened o = OpenIfo(IfoOf(disc));
    ASSERT_EQ(o.code, 0) << o.error.toStdString();
    AVFormatContext* ctx = o.ctx.get();
    const std::vector<Packet> packets = ReadAll(ctx);
    const QString vob = VobOf(disc);

    // One track to compare: `id` finds it in our context, and `args` make ffmpeg select the same
    // id in the VOB and write it without a container around it.
    struct Track {
        int id;
        QStringList args;
    };
    const Track tracks[] = {
        {0x80, {"-map", "0:i:0x80", "-c", "copy", "-f", "ac3"}},
        {0x1C0, {"-map", "0:i:0x1c0", "-c", "copy", "-f", "mp2"}},
        {0x88, {"-map", "0:i:0x88", "-c", "copy", "-f", "dts"}},
        // A copy keeps FFmpeg's LPCM header bytes; a decode gives the bare samples.
        {0xA0, {"-map", "0:i:0xa0", "-c:a", "pcm_s16be", "-f", "s16be"}},
        {0x20, {"-map", "0:i:0x20", "-c", "copy", "-f", "data"}},
    };
    for (const Track& t : tracks) {
        SCOPED_TRACE(t.id);
        const int index = StreamById(ctx, t.id);
        ASSERT_GE(index, 0);
        const QByteArray ours = Joined(packets, index);
        const QByteArray theirs = FfmpegOut(QStringList{"-i", vob} + t.args);
        // Two empty results would compare equal, so a minimum size comes first. The sub-picture
        // track is tiny and gets a lower bound than the audio.
        EXPECT_GT(ours.size(), t.id == 0x20 ? 100 : 1000);
        // The sizes are compared on their own so that a failure prints two numbers; the contents
        // go through EXPECT_TRUE to keep binary data out of the test log.
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs);
    }

    // Sub-picture units decode to the drawn box; video decodes cleanly, every frame.
    const Decoded subs = Decode(ctx, packets, StreamById(ctx, 0x20));
    EXPECT_EQ(subs.errors, 0);
    EXPECT_EQ(subs.frames, 1);
    EXPECT_TRUE(subs.samples.contains("300x60")) << subs.samples.toStdString();

    const Decoded video = Decode(ctx, packets, 0);
    EXPECT_EQ(video.errors, 0);
    const test::ToolResult probe = RunTool(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                    "stream=nb_read_frames", "-of", "default=nw=1:nk=1", vob});
    ASSERT_TRUE(probe.ok());
    // -count_frames makes ffprobe decode the whole stream, so this compares decoded frames with
    // decoded frames, not with a number from a header. The lower bound after it guards against
    // both sides agreeing on too few.
    EXPECT_EQ(video.frames, probe.out.trimmed().toInt());
    EXPECT_GE(video.frames, 60);

    // The palette comes from the PGC, for this record only.
    const uint32_t* palette = IfoDemuxPalette(ctx);
    ASSERT_NE(palette, nullptr);
    TIfo ifo;
    ifo.LoadFromFile(IfoOf(disc));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(palette[i], ifo.TitlePgcs().GetPgc(0)->GetPaletteColor(i));
    AvFormatContextPtr plain;
    ASSERT_EQ(avformat_open_input(reinterpret_cast<AVFormatContext**>(&plain),
                                  vob.toUtf8().constData(), nullptr, nullptr),
              0);
    // A context opened by FFmpeg's own demuxer must be told apart from ours and give no palette.
    EXPECT_EQ(IfoDemuxPalette(plain.get()), nullptr);
    // Ownership leaves the smart pointer first, so the context is freed once. avformat_close_input
    // also closes the file that avformat_open_input opened by itself.
    AVFormatContext* raw = plain.release();
    avformat_close_input(&raw);
}

TEST(IfoDemux, Lpcm24DecodesLikeFfmpeg)
{
    const QString disc = test::Lpcm24Disc();
    ASSERT_FALSE(disc.isEmpty());
    Opened o = OpenIfo(IfoOf(disc));
    ASSERT_EQ(o.code, 0) << o.error.toStdString();
    AVFormatContext* ctx = o.ctx.get();
    const int index = StreamById(ctx, 0xA0);
    ASSERT_GE(index, 0);
    // Unlike the 16-bit track of the multi-track disc, which is declared as plain PCM_S16BE,
    // 24-bit LPCM is left to FFmpeg's DVD decoder to unpack. It yields packed 32-bit samples,
    // which is why ffmpeg is asked for s32le below.
    EXPECT_EQ(ctx->streams[index]->codecpar->codec_id, AV_CODEC_ID_PCM_DVD);
    const Decoded d = Decode(ctx, ReadAll(ctx), index);
    EXPECT_EQ(d.errors, 0);
    const QByteArray theirs = FfmpegOut({"-i", VobOf(disc), "-map", "0:a:0", "-f", "s32le"});
    EXPECT_GT(d.samples.size(), 100000);
    EXPECT_EQ(d.samples.size(), theirs.size());
    EXPECT_TRUE(d.samples == theirs);
}

// ---- two VOBs -----------------------------------------------------------------------

TEST(IfoDemux, SecondVobContinuesAfterFirstVobEnd)
{
    const QString disc = test::TwoVobDisc();
    ASSERT_FALSE(disc.isEmpty());
    TIfo ifo;
    ifo.LoadFromFile(IfoOf(disc));
    TPGC_Table& pgc = *ifo.TitlePgcs().GetPgc(0);
    ASSERT_EQ(pgc.GetCellCount(), 2);
    // The cells must lie in different VOBs: the shift under test arises only where one VOB ends
    // and the next begins its own clock.
    ASSERT_NE(pgc.GetCellVobId(0), pgc.GetCellVobId(1));
    // Cell addresses count sectors of 2048 bytes, and the last sector is inclusive. A cell from
    // sector 50 to 99 therefore covers bytes 102400 up to, but not including, 204800.
    const int64_t firstStart = int64_t(pgc.GetCellFirstSector(0)) * 2048;
    const int64_t secondStart = int64_t(pgc.GetCellFirstSector(1)) * 2048;
    const int64_t secondEnd = (int64_t(pgc.GetCellLastSector(1)) + 1) * 2048;

    // libdvdread's reading of the first VOB's end time and the second's
    // start: each VOB's stamps run from its own start, so the second one's
    // start lands on the first one's end.
    const QByteArray vobBytes = ReadBytes(VobOf(disc));
    ASSERT_GT(vobBytes.size(), secondEnd - 1);
    // Reads the DSI part of the nav pack at byte offset `at`, which must be the start of such a
    // pack; a cell's first sector is one. The DSI data follows a 6-byte PES header at 0x400 and
    // one substream byte, hence 0x407. The cast is there because navRead_DSI takes a non-const
    // pointer.
    auto dsiAt = [&](int64_t at) {
        dsi_t dsi{};
        navRead_DSI(&dsi,
                    reinterpret_cast<unsigned char*>(const_cast<char*>(vobBytes.constData())) +
                        at + 0x407);
        return dsi;
    };
    const int64_t firstEnd = dsiAt(firstStart).sml_pbi.vob_v_e_e_ptm;
    const int64_t secondStartPtm = dsiAt(secondStart).sml_pbi.vob_v_s_s_ptm;
    // Both terms of the shift have to be clearly above zero, here more than 1 s and more than 0.1
    // s at 90 kHz. If either were near zero, a demuxer that left it out could still pass.
    ASSERT_GT(firstEnd, 90000);
    // ffmpeg's program streams start their video half a second in.
    ASSERT_GT(secondStartPtm, 9000);

    // Raw times of the second VOB's video frames, in order, as ffprobe reads the file.
    const test::ToolResult probe =
        RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "packet=pts,pos", "-of", "json", VobOf(disc)});
    ASSERT_TRUE(probe.ok());
    std::vector<int64_t> raw, ours;
    for (const QJsonValue& v : QJsonDocument::fromJson(probe.out)["packets"].toArray()) {
        const QJsonObject p = v.toObject();
        const int64_t pos = p["pos"].toString().toLongLong();
        // Frames without a time stamp are skipped here and in our list alike, and both lists take
        // the same byte range, so their entries pair up by position.
        if (p.contains("pts") && pos >= secondStart && pos < secondEnd)
            raw.push_back(p["pts"].toInteger());
    }
    Opened o = OpenIfo(IfoOf(disc));
    ASSERT_EQ(o.code, 0) << o.error.toStdString();
    for (const Packet& p : ReadAll(o.ctx.get()))
        if (p.stream == 0 && p.pos >= secondStart && p.pos < secondEnd && p.pts != AV_NOPTS_VALUE)
            ours.push_back(p.pts);
    ASSERT_GE(raw.size(), 40u);
    ASSERT_EQ(ours.size(), raw.size());
    // With the first VOB ending at 225000 and the second starting at 45000, a raw stamp of 48600
    // must come out as 48600 + 225000 - 45000 = 228600, which is 3600 ticks, or one frame, after
    // the join.
    for (size_t i = 0; i < raw.size(); ++i)
        EXPECT_EQ(ours[i], raw[i] + firstEnd - secondStartPtm) << i;

    // Not shorter than lsdvd's longest title.
    const test::ToolResult ls = RunTool("lsdvd", {disc + "/.."});
    const QRegularExpressionMatch m = QRegularExpression("Length: (\\d+):(\\d+):(\\d+)\\.(\\d+)")
                                          .match(QString::fromUtf8(ls.out));
    ASSERT_TRUE(m.hasMatch()) << ls.out.toStdString();
    // The last group is read as milliseconds: "00:00:04.200" becomes 4 * 1000000 + 200 * 1000 =
    // 4200000, in the microseconds that the context's duration uses.
    const int64_t lsdvdUs = ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 +
                             m.captured(3).toLongLong()) *
                                1000000 +
                            m.captured(4).toLongLong() * 1000;
    EXPECT_GE(o.ctx->duration, lsdvdUs);
}

// An audio pack behind the last cell once got every VOB's duration added
// to its time and stretched the title by seconds: it is no part of it.
TEST(IfoDemux, PackBehindTheLastCellIsNoPartOfTheTitle)
{
    const QString disc = test::TwoVobDisc();
    ASSERT_FALSE(disc.isEmpty());
    QTemporaryDir tmp;
    const QString damaged = test::DvdWithPackAfterLastCell(disc, tmp.path());
    ASSERT_FALSE(damaged.isEmpty());
    // Makes sure the extra pack really reached the VOB; with an unchanged file the comparison
    // below would hold trivially.
    ASSERT_GT(QFileInfo(tmp.path() + "/VTS_01_1.VOB").size(), QFileInfo(VobOf(disc)).size());
    Opened clean = OpenIfo(IfoOf(disc)), o = OpenIfo(damaged);
    ASSERT_EQ(clean.code, 0) << clean.error.toStdString();
    ASSERT_EQ(o.code, 0) << o.error.toStdString();
    const std::vector<Packet> expected = ReadAll(clean.ctx.get()), got = ReadAll(o.ctx.get());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].stream, expected[i].stream) << i;
        EXPECT_EQ(got[i].pts, expected[i].pts) << i;
    }
    // The second PGC replays the first one's cell: the VOBs hold one title's worth.
    EXPECT_EQ(o.ctx->duration, clean.ctx->duration);
    // An absolute limit of 4.5 s, because the equality above would also hold if both discs were
    // stretched by the same amount.
    EXPECT_LT(o.ctx->duration, 4500000);
}

TEST(IfoDemux, SeekLandsWithinOneGop)
{
    const QString disc = test::TwoVobDisc();
    ASSERT_FALSE(disc.isEmpty());
    Opened o = OpenIfo(IfoOf(disc));
    ASSERT_EQ(o.code, 0) << o.error.toStdString();
    AVFormatContext* ctx = o.ctx.get();
    AVPacket* p = av_packet_alloc();
    int64_t start = AV_NOPTS_VALUE;
    // Takes the first video packet that carries a time stamp; one without leaves `start` unset and
    // the loop goes on. The packet is unreferenced on each turn, whichever stream it belongs to.
    while (start == AV_NOPTS_VALUE && av_read_frame(ctx, p) >= 0) {
        if (p->stream_index == 0)
            start = p->pts;
        av_packet_unref(p);
    }
    ASSERT_NE(start, AV_NOPTS_VALUE);
    // Two seconds in, counted in the video stream's 90 kHz units, since av_seek_frame reads the
    // target in the time base of the stream it is given.
    const int64_t target = start + 2 * 90000;
    ASSERT_GE(av_seek_frame(ctx, 0, target, AVSEEK_FLAG_BACKWARD), 0);
    int64_t landed = AV_NOPTS_VALUE;
    // The limit of 200 packets keeps the search near the landing point, so a seek that leaves no
    // stamped video nearby fails instead of finding some much later.
    for (int i = 0; i < 200 && landed == AV_NOPTS_VALUE && av_read_frame(ctx, p) >= 0; ++i) {
        if (p->stream_index == 0 && p->pts != AV_NOPTS_VALUE)
            landed = p->pts;
        av_packet_unref(p);
    }
    av_packet_free(&p);
    ASSERT_NE(landed, AV_NOPTS_VALUE);
    // A frame lasts 90000 / 25 = 3600 ticks, so the allowance is 15 frames, 54000 ticks or 0.6 s,
    // to either side of the target.
    EXPECT_LE(std::llabs(landed - target), 15 * 3600) << landed << " for " << target;
}

// ---- header table over edited IFOs ----------------------------------------------------

// A folder with a copy of the disc's IFO (edited) beside links to its VOBs.
QString EditedDisc(const QTemporaryDir& tmp, const QString& disc,
                   const std::function<void(TIfo&)>& edit)
{
    // The VOBs are only read, so links will do. The other files are copied because the IFO is
    // rewritten below, and saving through a link would change the shared fixture.
    const QString dir = tmp.path();
    for (const QString& n : QDir(disc).entryList(QDir::Files)) {
        if (n.endsWith(".VOB"))
            QFile::link(disc + "/" + n, dir + "/" + n);
        else
            QFile::copy(disc + "/" + n, dir + "/" + n);
    }
    // An empty function converts to false, and the copied IFO then stays exactly as it was.
    if (edit) {
        TIfo ifo;
        ifo.LoadFromFile(dir + "/VTS_01_0.IFO");
        edit(ifo);
        ifo.SaveToFile(dir + "/VTS_01_0.IFO");
    }
    return dir + "/VTS_01_0.IFO";
}

TEST(IfoDemux, HeaderTable)
{
    const QString disc = test::TwoVobDisc();
    ASSERT_FALSE(disc.isEmpty());
    // Builds an edit that sets the play times of the first two PGCs. Times are given in frames, so
    // the rate is fixed at 25 first: 10 minutes are 10 * 60 * 25 = 15000. The inner lambda
    // captures by value because it runs after this call has returned.
    auto pgcTimes = [](int minutesA, int minutesB) {
        return [=](TIfo& ifo) {
            ifo.SetFrameRate(25);
            ifo.TitlePgcs().GetPgc(0)->SetPlaybackTime(int64_t(minutesA) * 60 * 25);
            ifo.TitlePgcs().GetPgc(1)->SetPlaybackTime(int64_t(minutesB) * 60 * 25);
        };
    };
    // One edit and what should come of it. A zero `sar.num` and a `durationMinutes` of -1 each
    // switch their check off, and a nonzero `code` means the open has to fail with exactly that
    // value.
    struct Case {
        const char* name;
        std::function<void(TIfo&)> edit;
        bool removeIfo;
        int code;
        AVRational sar;
        int64_t durationMinutes;
    };
    // The aspect ratios are expected unreduced: 16 * 576 = 9216 over 9 * 720 = 6480 for a wide
    // picture. The two rows with a shared cell expect 10 from 10 and 12 minutes but 90 from 20 and
    // 90, so neither the sum, the first time nor the longer one explains both.
    const Case cases[] = {
        {"16:9 PAL",
         [](TIfo& i) { i.TitleAttributes().SetAspectRatio(3); },
         false,
         0,
         {9216, 6480},
         -1},
        {"4:3 PAL", nullptr, false, 0, {4 * 576, 3 * 720}, -1},
        {"reserved TV system",
         [](TIfo& i) { i.TitleAttributes().SetTvSystem(2); },
         false,
         AVERROR_PATCHWELCOME,
         {},
         -1},
        {"missing IFO", nullptr, true, AVERROR_INVALIDDATA, {}, -1},
        // The second PGC replays the first one's first cell: counted once.
        {"10 + 12 min, shared cell", pgcTimes(10, 12), false, 0, {}, 10},
        {"10 + 12 min",
         [&](TIfo& i) {
             // Giving the second PGC's first cell a VOB id of its own ends the sharing, so both
             // times count: 10 + 12 = 22.
             pgcTimes(10, 12)(i);
             i.TitlePgcs().GetPgc(1)->SetCellPositionVobId(0, 3);
         },
         false, 0, {}, 22},
        {"20 + 90 min", pgcTimes(20, 90), false, 0, {}, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString ifo = EditedDisc(tmp, disc, c.edit);
        // The BUP is the disc's backup of the IFO, so both go: no copy of the title set's
        // information may remain.
        if (c.removeIfo) {
            QFile::remove(ifo);
            QFile::remove(tmp.path() + "/VTS_01_0.BUP");
        }
        Opened o = OpenIfo(ifo);
        EXPECT_EQ(o.code, c.code) << o.error.toStdString();
        // A failed open has had its code checked already and leaves no context to look at.
        if (o.code != 0)
            continue;
        if (c.sar.num) {
            EXPECT_EQ(o.ctx->streams[0]->codecpar->sample_aspect_ratio.num, c.sar.num);
            EXPECT_EQ(o.ctx->streams[0]->codecpar->sample_aspect_ratio.den, c.sar.den);
        }
        if (c.durationMinutes > 0) {
            // The duration is in microseconds, 60e6 to the minute, and may be off by one second.
            EXPECT_NEAR(double(o.ctx->duration), c.durationMinutes * 60e6, 1e6);
        }
    }
}

// ---- probe ------------------------------------------------------------------------------

TEST(IfoDemux, ProbeTable)
{
    const QString disc = test::MultiTrackDisc();
    ASSERT_FALSE(disc.isEmpty());
    // `lower` links every file under a lower-case name; `noIfo` holds the VOBs alone.
    QTemporaryDir lower, noIfo;
    for (const QString& n : QDir(disc).entryList(QDir::Files)) {
        QFile::link(disc + "/" + n, lower.path() + "/" + n.toLower());
        if (n.endsWith(".VOB"))
            QFile::link(disc + "/" + n, noIfo.path() + "/" + n);
    }
    struct Case {
        QString file;
        int score;
    };
    const Case cases[] = {
        {disc + "/VTS_01_0.IFO", 100},         {disc + "/VTS_01_0.BUP", 100},
        {disc + "/VIDEO_TS.IFO", 0},  // a video manager without menus has no VOBs
        {disc + "/VTS_01_1.VOB", 0},  // looks for VTS_01_1.IFO
        {lower.path() + "/vts_01_0.ifo", 100}, {lower.path() + "/vts_01_0.bup", 100},
        {noIfo.path() + "/VTS_01_0.IFO", 0},   {QString(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Kept in a variable because the probe data only points at these bytes, which have to live
        // until IfoProbe returns.
        const QByteArray name = c.file.toUtf8();
        // The buffer is zeroed and its size given as 0, so the score has to come from the file
        // name and the files beside it, not from content.
        uint8_t buffer[AVPROBE_PADDING_SIZE] = {};
        AVProbeData pd{name.constData(), buffer, 0, nullptr};
        EXPECT_EQ(IfoProbe(&pd), c.score);
    }
    // A lower-case copy opens too: the IFO is found whatever the case of its name.
    Opened o = OpenIfo(lower.path() + "/vts_01_0.ifo");
    ASSERT_EQ(o.code, 0) << o.error.toStdString();
    EXPECT_EQ(o.ctx->nb_streams, 6u);
}

TEST(IfoDemux, RegistryPicksTheRecord)
{
    // Has to run before the open below, which names no format and so can only find the IFO demuxer
    // if it is registered.
    RegisterInputPlugins();
    const QString disc = test::MultiTrackDisc();
    ASSERT_FALSE(disc.isEmpty());
    Opened o = OpenIfo(IfoOf(disc), nullptr);
    ASSERT_EQ(o.code, 0) << o.error.toStdString();
    EXPECT_STREQ(o.ctx->iformat->name, "IFO/VOB/BUP");
}

// What reaches the program's log while it lives.
class TIfoLogLines {
public:
    TIfoLogLines() : m_log(std::make_unique<TLog>(std::make_shared<ManualDispatcher>()))
    {
        m_log->SetAutosave(false);
        // The callback holds a pointer to this object, so an instance must stay where it was
        // created and must not be moved.
        m_log->OnLogEntryAdded = [this](TSender, TSeverity, const QString& text) { texts << text; };
    }
    QStringList texts;

private:
    // Declared after `texts` and therefore destroyed before it, so the log cannot call back into a
    // list that is already gone.
    std::unique_ptr<TLog> m_log;
};

// The input file recognises a title set by the record and reads it through its VOBs.
TEST(IfoDemux, InputFileOpensTheTitleSet)
{
    RegisterInputPlugins();
    // Swallows FFmpeg's messages for the length of the test. The hook is global, which is why the
    // last lines take it out again.
    SetFFmpegLogHook([](int, const QByteArray&) {});
    const QString disc = test::MultiTrackDisc();
    ASSERT_FALSE(disc.isEmpty());
    TAv_input_file f;
    TFileCluster cluster;
    cluster.LoadFromFileName(IfoOf(disc));
    f.SetFile_Cluster(cluster);
    ASSERT_TRUE(f.Analyze());
    EXPECT_EQ(f.file_type, "IFO/VOB/BUP");
    // Created between Analyze and Open, so that only lines logged from the open onwards are
    // counted.
    TIfoLogLines log;
    ASSERT_TRUE(f.Open(true));
    int readingLines = 0;
    for (const QString& t : log.texts)
        readingLines += t.contains(" (P) - \"");
    // The reading cluster is listed only beside a cluster of several files.
    EXPECT_EQ(readingLines, f.File_Cluster().Count() > 1 ? 1 : 0);
    AVPacket* p = av_packet_alloc();
    int n = 0;
    while (f.ReadPacket(p)) {
        ++n;
        av_packet_unref(p);
    }
    av_packet_free(&p);
    EXPECT_GT(n, 200);
    f.Close();
    SetFFmpegLogging(false);
    SetFFmpegLogHook(nullptr);
}

TEST(IfoDemux, LpcmHeaderTable)
{
    struct Case {
        uint8_t b1;
        int bits, rate, channels;
    };
    // The second byte carries all three values: its top two bits choose the sample size, the next
    // two the rate, and the low three hold channels minus one. So 0x55, binary 01 01 0 101, gives
    // 20 bits, 96000 Hz and 5 + 1 = 6 channels.
    const Case cases[] = {{0x01, 16, 48000, 2},
                          {0x81, 24, 48000, 2},
                          {0x55, 20, 96000, 6},
                          {0xF0, 32, 44100, 1},
                          {0x25, 16, 192000, 6}};
    for (const Case& c : cases) {
        const uint8_t h[3] = {0, c.b1, 0x80};
        const TIfoLpcmHeader r = IfoParseLpcmHeader(h);
        EXPECT_EQ(r.bits, c.bits);
        EXPECT_EQ(r.sampleRate, c.rate);
        EXPECT_EQ(r.channels, c.channels);
        // The division drops the remainder: 44100 * 32 * 1 / 1000 is 1411.2 and must come out as
        // 1411.
        EXPECT_EQ(r.bitRateKbps, int(int64_t(c.rate) * c.bits * c.channels / 1000));
    }
}

// ---- damaged input (run under the asan preset too) ---------------------------------------

TEST(IfoDemux, DamagedInputNeverCrashes)
{
    const QString disc = test::MultiTrackDisc();
    ASSERT_FALSE(disc.isEmpty());
    const QByteArray ifoBytes = ReadBytes(IfoOf(disc));
    const QByteArray vobBytes = ReadBytes(VobOf(disc));
    ASSERT_FALSE(ifoBytes.isEmpty());
    // A fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    std::mt19937 rng(20261214);
    av_log_set_level(AV_LOG_QUIET);
    for (int round = 0; round < test::DamageRounds(24); ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir tmp;
        QByteArray ifo = ifoBytes;
        // The VOB's first 64 KiB hold the nav packs and PES headers the header walk reads.
        QByteArray vob = vobBytes.left(round % 3 == 2 ? 300000 : int(vobBytes.size()));
        // Kinds 0 and 3 damage the IFO, and 3 also cuts it short; 1 and 2 damage the VOB. The VOB
        // is shortened on a cycle of three, so twelve rounds in a row meet each pairing of the
        // two.
        const int kind = round % 4;
        for (int i = 0; i < 40; ++i) {
            if (kind == 0 || kind == 3) {
                ifo[int(rng() % ifo.size())] = char(rng());
            } else {
                // Pack, PES and nav-pack headers of the first sectors, where the
                // header walk and the audio payload search read.
                const int sector = int(rng() % 128);
                // Odd turns hit the first 64 bytes of a sector, where its headers lie, and even
                // ones its second half. In sector 3, which starts at 6144, that is 6144 to 6207 or
                // 7168 to 8191.
                const int at = sector * 2048 + int(i % 2 ? rng() % 64 : 1024 + rng() % 1024);
                // The chosen sectors reach up to 128 * 2048 = 262144 bytes, which a small VOB may
                // not have.
                if (at < vob.size())
                    vob[at] = char(rng() % 3 == 0 ? 0xFF : rng());
            }
        }
        // The new length is anything from 0 to one byte less than before, so an empty IFO can
        // occur too.
        if (kind == 3)
            ifo.truncate(int(rng() % ifo.size()));
        ASSERT_TRUE(test::WriteBytes(tmp.path() + "/VTS_01_0.IFO", ifo));
        ASSERT_TRUE(test::WriteBytes(tmp.path() + "/VTS_01_1.VOB", vob));
        Opened o = OpenIfo(tmp.path() + "/VTS_01_0.IFO");
        // Refusing the damaged disc is as good an outcome as opening it, so the code is not
        // checked. What opens is read to the end, because damage in the VOB may only matter once
        // packets are parsed.
        if (o.code == 0)
            ReadAll(o.ctx.get());
    }
}

}  // namespace
}  // namespace kf
