// The AVI demuxer against ffmpeg-written files and byte-edited copies, checked
// with ffprobe's packet hashes and FFmpeg's decoder.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <mutex>
#include <random>

#include "foundation/U_FileCluster.h"
#include "foundation/ffmpeg_decoder.h"
#include "foundation/ffmpeg_handles.h"
#include "foundation/ffmpeg_io.h"
#include "input/av_input_file.h"
#include "input/av_input_test_util.h"
#include "input/demux/avi_demux.h"
#include "input/input_plugins.h"
#include "support/avi_audio_fixtures.h"
#include "support/avi_fixture_edit.h"
#include "support/dvd_fixture_disc.h"
#include "support/fixtures.h"

namespace kf {
namespace {

using test::RunTool;

// Three seconds at 25 pictures a second make 75 pictures, with a key picture every 12, and MP3
// sound as stream 1. Tests below build on these numbers, on the stream order and on the 44100 Hz
// rate, so a change here changes what they expect. Callers check for an empty path before they use
// it.
QString AviFixture()
{
    return test::FfmpegFixture("avi_xvid_mp3.avi",
                               {"-f",    "lavfi",      "-i",   "testsrc2=size=160x120:rate=25",
                                "-f",    "lavfi",      "-i",   "sine=f=440:r=44100",
                                "-t",    "3",          "-c:v", "mpeg4",
                                "-vtag", "XVID",       "-g",   "12",
                                "-c:a",  "libmp3lame", "-b:a", "64k"});
}

// One packet as read, kept after the demuxer has gone. The time is held twice: pts in the stream's
// own time base, and us in microseconds so that packets of different streams can be compared.
// Without a timestamp both are AV_NOPTS_VALUE.
struct Pkt {
    int stream;
    int64_t pts;
    int64_t us;
    bool key;
    QByteArray data;
};

// A negative code means that the open failed, and then the other members keep their empty
// defaults. The duration is in microseconds, FFmpeg's unit for a whole file.
struct Read {
    int code = 0;
    int64_t duration = 0;
    std::vector<Pkt> packets;
    std::vector<AVRational> timeBases;
};

// Opens the file with the given demuxer, ours by default, and reads it to the end. The format is
// passed in explicitly, so these tests need neither the probe nor the registry.
Read ReadAvi(const QString& path, const AVInputFormat* format = AviDemuxFormat())
{
    Read r;
    AvFormatContextPtr ctx;
    r.code = OpenAvInput(std::make_unique<TWFileStream>(path, 0), path, format, ctx);
    if (r.code < 0)
        return r;
    r.duration = ctx->duration;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        r.timeBases.push_back(ctx->streams[i]->time_base);
    AVPacket* p = av_packet_alloc();
    // A read error ends the loop just as the end of the file does, so a read that stops early
    // shows up as missing packets and not in the code.
    while (av_read_frame(ctx.get(), p) >= 0) {
        const AVRational tb = ctx->streams[p->stream_index]->time_base;
        // The payload is copied into the QByteArray, since the packet is released right after. The
        // "no timestamp" value must bypass the rescaling, which would turn it into an ordinary
        // number.
        r.packets.push_back({p->stream_index, p->pts,
                             p->pts == AV_NOPTS_VALUE
                                 ? AV_NOPTS_VALUE
                                 : av_rescale_q(p->pts, tb, AVRational{1, 1000000}),
                             (p->flags & AV_PKT_FLAG_KEY) != 0,
                             QByteArray(reinterpret_cast<const char*>(p->data), p->size)});
        av_packet_unref(p);
    }
    av_packet_free(&p);
    return r;
}

using Hashes = std::map<int, std::vector<QByteArray>>;

// Keeps the order of packets within each stream and drops the order between streams. Files that
// differ only in their interleaving therefore compare equal.
Hashes OurHashes(const Read& r)
{
    Hashes h;
    for (const Pkt& p : r.packets)
        h[p.stream].push_back(QCryptographicHash::hash(p.data, QCryptographicHash::Sha256).toHex());
    return h;
}

// The reference for OurHashes(), in the same shape. When ffprobe fails, the map stays empty and
// the check inside is not fatal, so callers that use it as a reference also assert that it has two
// streams.
Hashes FfprobeHashes(const QString& path)
{
    const test::ToolResult r =
        RunTool("ffprobe",
                {"-v", "error", "-show_packets", "-show_data_hash", "sha256", "-of", "json", path});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    Hashes h;
    for (const QJsonValue& v : QJsonDocument::fromJson(r.out)["packets"].toArray()) {
        const QJsonObject p = v.toObject();
        // ffprobe writes the hash as an algorithm name, a colon and the digits. Only what follows
        // the first colon is kept, to match the bare hex of OurHashes().
        h[p["stream_index"].toInt()].push_back(
            p["data_hash"].toString().section(':', 1).toLatin1());
    }
    return h;
}

// A name used again overwrites the file before it. The loops rely on that, as every read has
// closed its file by the time the next one is written.
QString Write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.path() + "/" + name;
    EXPECT_TRUE(test::WriteBytes(path, bytes));
    return path;
}

// ---- packets and index variants -------------------------------------------------------

TEST(AviDemux, IndexVariantsGiveFfprobesPackets)
{
    // The edits change how the packets are found and not what they hold, so every variant must
    // give the hashes of the untouched file.
    const QString avi = AviFixture();
    ASSERT_FALSE(avi.isEmpty());
    const QByteArray bytes = test::ReadBytes(avi);
    ASSERT_TRUE(test::ParseAvi(bytes).ok);
    const Hashes expected = FfprobeHashes(avi);
    ASSERT_EQ(expected.size(), 2u);
    // The file should hold 75 pictures; the lower bound only catches a fixture too short to prove
    // anything.
    ASSERT_GE(expected.at(0).size(), 70u);

    QTemporaryDir dir;
    struct Variant {
        const char* name;
        QByteArray bytes;
        // Set for the variant whose structure is rebuilt. ffprobe must first find the original
        // packets in it, so that a mismatch further down can be blamed on our reader and not on
        // the edit.
        bool checkFfprobe;
    };
    const Variant variants[] = {
        {"as written", bytes, false},
        {"absolute offsets", test::AviAbsoluteIdx1(bytes), false},
        {"one entry past the end", test::AviIdx1EntryPastEnd(bytes, 7), false},
        {"every entry broken", test::AviIdx1AllBroken(bytes), false},
        {"OpenDML", test::AviOpenDml(bytes), true},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        // An edit that yields no bytes would make the row meaningless, so the test stops here.
        ASSERT_FALSE(v.bytes.isEmpty());
        const QString path = Write(dir, QStringLiteral("v.avi"), v.bytes);
        if (v.checkFfprobe) {
            EXPECT_EQ(FfprobeHashes(path), expected);
        }
        const Read r = ReadAvi(path);
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(OurHashes(r), expected);
    }
}

// Damage that once cut a title short or stretched it: each read must give
// the clean file's packets (less the one chunk a damaged header hides) and
// its length, as FFmpeg's own demuxer does.
TEST(AviDemux, DamagedIndexAndChunkHeadersReadWhole)
{
    // PCM sound instead of MP3: its time follows from its bytes, so a wrong chunk size shows up
    // directly as a wrong length.
    const QString avi = test::FfmpegFixture(
        "avi_pcm.avi", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
                        "sine=f=440:r=48000", "-t", "3", "-c:v", "mpeg4", "-c:a", "pcm_s16le"});
    ASSERT_FALSE(avi.isEmpty());
    const QByteArray bytes = test::ReadBytes(avi);
    const test::AviLayout layout = test::ParseAvi(bytes);
    ASSERT_TRUE(layout.ok);
    const Hashes expected = FfprobeHashes(avi);
    ASSERT_EQ(expected.size(), 2u);
    // The chunk whose header is damaged, and the clean packets without it.
    const int hit = int(layout.chunks.size()) / 3;
    const test::AviChunk& lost = layout.chunks[size_t(hit)];
    // The chunk id starts with the stream number as two decimal digits, the tens in the lowest
    // byte. For "01wb" this gives ('0' - '0') * 10 + '1' - '0' = 1.
    const int lostStream = (int(lost.id & 0xFF) - '0') * 10 + int((lost.id >> 8) & 0xFF) - '0';
    // Counts the earlier chunks with the same id, which gives the lost chunk's place among its own
    // stream's packets. This holds because each chunk comes out as one packet.
    int lostIndex = 0;
    for (int k = 0; k < hit; ++k)
        lostIndex += layout.chunks[size_t(k)].id == lost.id;
    Hashes withoutLost = expected;
    withoutLost[lostStream].erase(withoutLost[lostStream].begin() + lostIndex);
    // A header claiming 6 bytes gives those 6 as the chunk's packet.
    Hashes shortLost = expected;
    // The payload starts 8 bytes after the chunk's header offset, behind the id and the size.
    shortLost[lostStream][size_t(lostIndex)] =
        QCryptographicHash::hash(bytes.mid(int(lost.header + 8), 6), QCryptographicHash::Sha256)
            .toHex();
    // An audio chunk, for the index size: PCM is timed by its bytes.
    int audio = hit;
    // Walks on from the damaged chunk to the next one of stream 1, recognised by the second digit
    // of its id. One third into the file there must still be such a chunk ahead.
    while (((layout.chunks[size_t(audio)].id >> 8) & 0xFF) != '1')
        ++audio;

    // Without the index the reader has only the chunk headers to go by, so damage to a header or
    // to the list size cannot be made good from idx1.
    auto noIndex = [](const QByteArray& b) { return test::AviWithoutIdx1(b); };
    struct Variant {
        const char* name;
        QByteArray bytes;
        // Points at one of the three sets above: all packets, all but the lost one, or all with
        // the lost one cut to 6 bytes.
        const Hashes* packets;
    };
    // The large index size, 0xAFF48, is 720712 bytes. At 96000 bytes a second for 16-bit mono at
    // 48000 Hz that is about 7.5 seconds for a single chunk, in a file of 3 seconds; the small
    // one, 100 bytes, is about a millisecond. Believing either would move all the sound that
    // follows, which is why the length is checked as well as the packets.
    const Variant variants[] = {
        {"idx1 size larger than the chunk", test::AviIdx1EntrySize(bytes, audio, 0xAFF48), &expected},
        {"idx1 size smaller than the chunk", test::AviIdx1EntrySize(bytes, audio, 100), &expected},
        {"idx1 cut in half", test::AviIdx1Cut(bytes, int(layout.chunks.size()) / 2), &expected},
        {"movi list size halved, no idx1",
         test::AviMoviListSize(noIndex(bytes), uint32_t(layout.moviEnd - layout.moviType) / 2),
         &expected},
        {"chunk header size damaged, no idx1",
         noIndex(test::AviChunkHeaderSize(bytes, hit, 0x7FFFFF00)), &withoutLost},
        {"chunk header size too small, no idx1", noIndex(test::AviChunkHeaderSize(bytes, hit, 6)),
         &shortLost},
    };
    QTemporaryDir dir;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        ASSERT_FALSE(v.bytes.isEmpty());
        const Read r = ReadAvi(Write(dir, QStringLiteral("d.avi"), v.bytes));
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(OurHashes(r), *v.packets);
        // In microseconds: 3 seconds, give or take 50 ms.
        EXPECT_NEAR(double(r.duration), 3e6, 0.05e6);
    }
}

TEST(AviDemux, BadlyInterleavedFileComesOutInTimeOrder)
{
    const QString avi = AviFixture();
    ASSERT_FALSE(avi.isEmpty());
    QTemporaryDir dir;
    // Only the places of the chunks in the file change, so the hashes are compared with those of
    // the original file.
    const QString path = Write(dir, "order.avi", test::AviVideoFirst(test::ReadBytes(avi)));
    const Read r = ReadAvi(path);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(OurHashes(r), FfprobeHashes(avi));
    // Counts how often the stream changes from one packet to the next. Time order alone could hold
    // for packets that are hardly mixed; a read of all pictures followed by all sound would give
    // 1, while properly mixed streams give well over 50.
    int switches = 0;
    for (size_t i = 1; i < r.packets.size(); ++i) {
        EXPECT_LE(r.packets[i - 1].us, r.packets[i].us) << i;
        switches += r.packets[i].stream != r.packets[i - 1].stream;
    }
    EXPECT_GT(switches, 50);
}

TEST(AviDemux, CutFileIsReportedAndShortened)
{
    const QString avi = AviFixture();
    ASSERT_FALSE(avi.isEmpty());
    const QByteArray bytes = test::ReadBytes(avi);
    QTemporaryDir dir;
    // Keeps the first 60 percent. The index stands behind the packets in this file, so it is lost
    // together with the last of them.
    const QString path = Write(dir, "cut.avi", bytes.left(bytes.size() * 6 / 10));

    // FFmpeg takes a plain function pointer as its log callback, so the lambda cannot capture
    // anything and can only reach static variables.
    static std::mutex mutex;
    static QByteArray logged;
    const int level = av_log_get_level();
    // Level and callback belong to the whole process, so the old level is kept to be put back
    // after the read.
    av_log_set_level(AV_LOG_DEBUG);
    av_log_set_callback([](void*, int, const char* fmt, va_list vl) {
        char line[1024];
        vsnprintf(line, sizeof line, fmt, vl);
        std::lock_guard lock(mutex);
        logged += line;
    });
    const Read r = ReadAvi(path);
    // Put back before the first assertion, so that a failing check cannot leave the callback set
    // for later tests.
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(level);
    ASSERT_EQ(r.code, 0);
    EXPECT_TRUE(logged.contains("truncated AVI. Expected size ")) << logged.toStdString();
    EXPECT_TRUE(logged.contains("AVI CHUNK strh, len=56"));

    // ffprobe counts the video packets that are really there, since the headers still announce the
    // full length.
    const test::ToolResult probe =
        RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets",
                            "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
    ASSERT_TRUE(probe.ok());
    const int present = probe.out.trimmed().toInt();
    ASSERT_GT(present, 20);
    // The length must follow the pictures present, at 1000000 / 25 = 40000 microseconds each: 45
    // pictures would give exactly 1800000.
    EXPECT_EQ(r.duration, int64_t(present) * 40000);
}

TEST(AviDemux, LazyKeyFlagsFollowThePictures)
{
    const QString avi = AviFixture();
    ASSERT_FALSE(avi.isEmpty());
    QTemporaryDir dir;
    // The flags in the edited file are no guide to the real key pictures, so the demuxer has to
    // find them in the picture data. FFmpeg's decoder then says which pictures are intra coded.
    const QString path = Write(dir, "allkey.avi", test::AviAllKey(test::ReadBytes(avi)));
    const Read r = ReadAvi(path);
    ASSERT_EQ(r.code, 0);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    // The context is built by hand and not from the stream's parameters, so it needs the fixture's
    // picture size.
    c->width = 160;
    c->height = 120;
    ASSERT_EQ(avcodec_open2(c, codec, nullptr), 0);
    AVFrame* f = av_frame_alloc();
    AVPacket* p = av_packet_alloc();
    std::vector<bool> ours, intra;
    for (const Pkt& pk : r.packets) {
        if (pk.stream != 0)
            continue;
        ours.push_back(pk.key);
        // Allocates the padding FFmpeg's decoders require behind the data, which the QByteArray
        // does not promise.
        av_new_packet(p, int(pk.data.size()));
        memcpy(p->data, pk.data.constData(), size_t(pk.data.size()));
        ASSERT_GE(avcodec_send_packet(c, p), 0);
        av_packet_unref(p);
        // Emptied after every packet, so that the next send is not refused because output is
        // waiting.
        while (avcodec_receive_frame(c, f) >= 0) {
            intra.push_back(f->pict_type == AV_PICTURE_TYPE_I);
            av_frame_unref(f);
        }
    }
    // The drain brings out pictures the decoder still holds; without it the second list could be
    // shorter than the first.
    avcodec_send_packet(c, nullptr);
    while (avcodec_receive_frame(c, f) >= 0) {
        intra.push_back(f->pict_type == AV_PICTURE_TYPE_I);
        av_frame_unref(f);
    }
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    // Compares entry by entry, which needs pictures to come out in the order the packets went in.
    EXPECT_EQ(ours, intra);
    // One key picture in 12, rounded up, since the first picture is one: for 75 pictures (75 + 11)
    // / 12 = 7, at 0, 12, ... 72. This also rules out that both lists are simply all true.
    EXPECT_EQ(std::count(ours.begin(), ours.end(), true), (int(ours.size()) + 11) / 12);
}

TEST(AviDemux, TimeAndByteSeeks)
{
    const QString avi = AviFixture();
    ASSERT_FALSE(avi.isEmpty());
    AvFormatContextPtr ctx;
    ASSERT_EQ(OpenAvInput(std::make_unique<TWFileStream>(avi, 0), avi, AviDemuxFormat(), ctx), 0);
    AVPacket* p = av_packet_alloc();
    // Reads on to the next video packet and folds its key flag into the result: a key picture
    // gives its pts, any other gives -pts - 1. Picture 49 gives 49 as a key picture and -50
    // otherwise, and the extra 1 keeps picture 0 distinct as well. At the end of the file the
    // result is -1000000. The byte position goes out through pos.
    auto nextVideo = [&](int64_t& pos) {
        while (av_read_frame(ctx.get(), p) >= 0) {
            const bool video = p->stream_index == 0;
            // Everything needed is read before the packet is released, as that resets its fields.
            const int64_t pts = p->pts;
            const bool key = p->flags & AV_PKT_FLAG_KEY;
            pos = p->pos;
            av_packet_unref(p);
            if (video)
                return key ? pts : -pts - 1;
        }
        return int64_t(-1000000);
    };
    int64_t pos = 0;
    // ffmpeg's file has key frames at 1, 13, 25 ...: frame 55 lies in the GOP of 49.
    ASSERT_GE(av_seek_frame(ctx.get(), 0, 55, AVSEEK_FLAG_BACKWARD), 0);
    EXPECT_EQ(nextVideo(pos), 49);
    // Without the backward flag the seek goes to the next key picture instead: 49 + 12 = 61.
    ASSERT_GE(av_seek_frame(ctx.get(), 0, 55, 0), 0);
    EXPECT_EQ(nextVideo(pos), 61);
    // The position of picture 61, saved because nextVideo() overwrites pos with each packet it
    // reads.
    const int64_t keyPos = pos;
    // Back to that chunk by its byte position.
    ASSERT_GE(av_seek_frame(ctx.get(), -1, keyPos, AVSEEK_FLAG_BYTE), 0);
    EXPECT_EQ(nextVideo(pos), 61);
    // The demuxer's own seek is called directly, so its return code is seen as it is. The target,
    // 2^40 bytes, lies far beyond the end of this file.
    auto* demuxer = dynamic_cast<TAviDemuxContext*>(OwnDemuxerOf(ctx.get()));
    ASSERT_NE(demuxer, nullptr);
    EXPECT_EQ(AviReadSeek(*demuxer, ctx.get(), -1, int64_t(1) << 40, AVSEEK_FLAG_BYTE), AVERROR(EINVAL));
    av_packet_free(&p);
}

TEST(AviDemux, FormatBeforeStreamHeaderFailsTheOpen)
{
    const QString avi = AviFixture();
    ASSERT_FALSE(avi.isEmpty());
    QByteArray bytes = test::ReadBytes(avi);
    // Finds the first stream header and renames it below to another id of four letters. All sizes
    // and offsets stay valid, so the only damage is a format chunk with no stream header in front
    // of it.
    const int strh = int(bytes.indexOf("strh"));
    ASSERT_GT(strh, 0);
    bytes.replace(strh, 4, "xxxx");
    QTemporaryDir dir;
    EXPECT_LT(ReadAvi(Write(dir, "nostrh.avi", bytes)).code, 0);
}

// The picture height as the stream header stores it: negative for pictures
// stored top down, and -2^31 (the committed reproducer), which has no
// positive int, held at the largest one.
TEST(AviDemux, PictureHeightOfTheStreamFormat)
{
    const QByteArray repro =
        test::ReadBytes(test::DataDir() + QStringLiteral("/repro/height-int-min.avi"));
    const int strf = int(repro.indexOf("strf"));
    ASSERT_GT(strf, 0);
    const int field = strf + 8 + 8;  // chunk header, then biSize and biWidth
    ASSERT_LE(field + 4, repro.size());
    // The bits as stored and the height expected. 32 stays 32; -32 is stored as 0xFFFFFFE0 and
    // gives 32; 0x80000000 would need +2147483648 and gives 0x7FFFFFFF, one less.
    struct Case {
        uint32_t stored;
        int height;
    } cases[] = {{32u, 32}, {uint32_t(-32), 32}, {0x80000000u, 0x7FFFFFFF}};
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each case starts again from the untouched file, so no edit carries over. The loop below
        // writes the value lowest byte first, as AVI stores its numbers.
        QByteArray bytes = repro;
        for (int i = 0; i < 4; ++i)
            bytes[field + i] = char((c.stored >> (8 * i)) & 0xFF);
        const QString path = Write(dir, QStringLiteral("h.avi"), bytes);
        AvFormatContextPtr ctx;
        ASSERT_GE(OpenAvInput(std::make_unique<TWFileStream>(path, 0), path, AviDemuxFormat(), ctx),
                  0);
        ASSERT_GE(ctx->nb_streams, 1u);
        const AVCodecParameters* par = ctx->streams[0]->codecpar;
        EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(par->width, 32);
        EXPECT_EQ(par->height, c.height);
    }
}

// ---- MP3 timing -------------------------------------------------------------------------

std::vector<int64_t> AudioTimes(const Read& r)
{
    // The sound is stream 1 in the fixture, and the times are in microseconds, so files with
    // different time bases can be compared.
    std::vector<int64_t> t;
    for (const Pkt& p : r.packets)
        if (p.stream == 1)
            t.push_back(p.us);
    return t;
}

TEST(AviDemux, Mp3TimedByFramesOrBytesAgrees)
{
    const QString avi = AviFixture();
    ASSERT_FALSE(avi.isEmpty());
    const QByteArray bytes = test::ReadBytes(avi);
    QTemporaryDir dir;
    // The length of one MP3 frame: 1152 samples at 44100 Hz are 26122 microseconds.
    const int64_t frameUs = 1152 * 1000000LL / 44100;
    const std::vector<int64_t> byFrames = AudioTimes(ReadAvi(avi));
    ASSERT_GT(byFrames.size(), 100u);
    // Two ways to describe the same sound: a block of a whole frame, 1152, and a block of 1. The
    // times may differ from the unpatched file by up to one frame, but the number of packets may
    // not.
    for (int blockAlign : {1152, 1}) {
        SCOPED_TRACE(blockAlign);
        const QByteArray patched = test::AviSetBlockAlign(bytes, 1, blockAlign);
        const std::vector<int64_t> plain = AudioTimes(ReadAvi(Write(dir, "a.avi", patched)));
        ASSERT_EQ(plain.size(), byFrames.size());
        for (size_t i = 0; i < plain.size(); ++i)
            EXPECT_NEAR(plain[i], byFrames[i], frameUs) << i;

        // Zeroed leading chunks are dropped; what follows keeps its time.
        const std::vector<int64_t> zeroed =
            AudioTimes(ReadAvi(Write(dir, "z.avi", test::AviZeroLeading(patched, 1, 5))));
        // The first packet left is the sixth of the plain read, so it is compared with plain[5].
        // Had the dropped chunks not been counted as time, it would come about 5 * 26 = 130 ms too
        // early. With a block of 1 a frame of difference is allowed, otherwise one microsecond.
        ASSERT_EQ(zeroed.size() + 5, plain.size());
        EXPECT_NEAR(zeroed.front(), plain[5], blockAlign == 1 ? frameUs : 1);
    }
}

// ---- probe, registry, refusals ----------------------------------------------------------

TEST(AviDemux, ProbeTable)
{
    struct Case {
        QByteArray head;
        int score;
    };
    // The lengths are given because the heads contain zero bytes, where a plain C string would
    // end. The form type must be one that is known: "AVI " and "AVI" with 0x19 pass, "AVIX" and
    // "WAVE" do not. The last head is a proper AVI start whose stream header says "iavs" and
    // "dvsd", and that alone brings the score to 0.
    const Case cases[] = {
        {QByteArray("RIFF\x10\0\0\0AVI LIST", 16), 100},
        {QByteArray("RIFF\x10\0\0\0AVIXLIST", 16), 0},
        {QByteArray("RIFF\x10\0\0\0AVI\x19LIST", 16), 100},
        {QByteArray("ON2 \x10\0\0\0ON2fLIST", 16), 100},
        {QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16), 0},
        {QByteArray("RIFF\x10\0\0\0AVI LIST\0\0\0\0strh\x38\0\0\0iavsdvsd", 36), 0},
    };
    for (const Case& c : cases) {
        QByteArray buf = c.head;
        // Probe functions may read a little past the size they are given, so FFmpeg asks for
        // zeroed padding. The size passed on is that of the head without it.
        buf.append(QByteArray(AVPROBE_PADDING_SIZE, 0));
        AVProbeData pd{"x.avi", reinterpret_cast<unsigned char*>(buf.data()), int(c.head.size()),
                       nullptr};
        EXPECT_EQ(AviProbe(&pd), c.score) << c.head.toHex().toStdString();
    }
    // Passes the probe, but is no AVI.
    QTemporaryDir dir;
    // The same head that scores 100 in the table, followed by zeros and no chunks, so the open
    // itself has to refuse it.
    QByteArray on2("ON2 \x10\0\0\0ON2fLIST", 16);
    on2.append(QByteArray(64, 0));
    EXPECT_LT(ReadAvi(Write(dir, "on2.avi", on2)).code, 0);
}

TEST(AviDemux, RegistryPicksTheRecord)
{
    // Needed here because no format is passed to the open, which leaves the choice to the
    // registered demuxers and the probe.
    RegisterInputPlugins();
    const QString avi = AviFixture();
    ASSERT_FALSE(avi.isEmpty());
    AvFormatContextPtr ctx;
    ASSERT_EQ(OpenAvInput(std::make_unique<TWFileStream>(avi, 0), avi, nullptr, ctx), 0);
    // The capital letters tell our demuxer apart, as FFmpeg's own is called "avi".
    EXPECT_STREQ(ctx->iformat->name, "AVI");
    EXPECT_EQ(ctx->streams[0]->codecpar->codec_id, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(ctx->streams[1]->codecpar->codec_id, AV_CODEC_ID_MP3);
    EXPECT_EQ(ctx->streams[1]->codecpar->bits_per_coded_sample, 0);
}

TEST(AviDemux, InfoChunksFillTheMetadata)
{
    const QString avi =
        test::FfmpegFixture("avi_info.avi", {"-f",        "lavfi",
                                             "-i",        "testsrc2=size=64x48:rate=25",
                                             "-t",        "0.4",
                                             "-c:v",      "mpeg4",
                                             "-metadata", "title=Kino",
                                             "-metadata", "artist=Fold",
                                             "-metadata", "copyright=Nobody",
                                             "-metadata", "comment=Short",
                                             "-metadata", "genre=Test",
                                             "-metadata", "album=Reel",
                                             "-metadata", "track=7"});
    ASSERT_FALSE(avi.isEmpty());
    AvFormatContextPtr ctx;
    ASSERT_EQ(OpenAvInput(std::make_unique<TWFileStream>(avi, 0), avi, AviDemuxFormat(), ctx), 0);
    // ffmpeg stores these as INFO chunks with four-letter ids; they must come back under FFmpeg's
    // general key names.
    const std::pair<const char*, const char*> expected[] = {
        {"title", "Kino"}, {"artist", "Fold"}, {"copyright", "Nobody"}, {"comment", "Short"},
        {"genre", "Test"}, {"album", "Reel"},  {"track", "7"}};
    for (const auto& [key, value] : expected) {
        const AVDictionaryEntry* e = av_dict_get(ctx->metadata, key, nullptr, 0);
        // Fatal, since the value is read from the entry on the next line.
        ASSERT_NE(e, nullptr) << key;
        EXPECT_STREQ(e->value, value);
    }
}

// ---- audio codings ----------------------------------------------------------------------

// What the program's input road finds in the first audio stream and
// decodes of it; empty codec when it has none it can use.
struct AudioDecoded {
    QString codec, layout;
    int channels = 0;
    int rate = 0;
    // Counted per channel, as FFmpeg counts nb_samples: one second of 5.1 sound at 48000 Hz is
    // 48000, not 288000.
    int64_t samples = 0;
    bool video = false;
};

// Takes the road of the input layer instead of calling the demuxer: analyse, pick the first audio
// stream not marked unsupported, open the decoders, read everything and drain. When the sound was
// left out it returns early with 0 samples and only the video member filled in, which the tests of
// bad headers look for.
AudioDecoded DecodeAudioAsTheProgramDoes(const QString& path)
{
    RegisterInputPlugins();
    AudioDecoded d;
    TFileCluster cluster;
    cluster.LoadFromFileName(path);
    TAv_input_file f;
    f.SetFile_Cluster(cluster);
    // Not fatal, here and below, because gtest's fatal checks cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(f.Analyze());
    d.video = f.HasPlayableVideo();
    TAV_Input_Stream* audio = nullptr;
    for (int i = 0; i < f.streams().Count() && !audio; ++i) {
        TAV_Input_Stream* s = f.GetStreamItem(i);
        if (s->st_stream_type == AVMEDIA_TYPE_AUDIO && !s->Unsupported)
            audio = s;
    }
    if (!audio)
        return d;
    const AVCodecParameters* par = audio->st->codecpar;
    d.codec = QString::fromLatin1(avcodec_get_name(par->codec_id));
    char layout[64] = {};
    av_channel_layout_describe(&par->ch_layout, layout, sizeof layout);
    d.layout = QString::fromLatin1(layout);
    d.channels = par->ch_layout.nb_channels;
    d.rate = par->sample_rate;
    EXPECT_TRUE(f.OpenDecoders());
    IDecoder* decoder = audio->Decoder();
    // A stream that looked usable but got no decoder is a failure of its own; returning here keeps
    // the null pointer from being used.
    if (!decoder) {
        ADD_FAILURE() << "no decoder for " << d.codec.toStdString();
        return d;
    }
    AvPacketPtr packet = MakeAvPacket();
    AvFramePtr frame = MakeAvFrame();
    auto take = [&] {
        while (decoder->ReceiveFrame(frame.get()) == 0) {
            d.samples += frame->nb_samples;
            av_frame_unref(frame.get());
        }
    };
    // Packets of other streams are read and released without being decoded; they only have to be
    // passed to reach the sound.
    while (f.ReadPacket(packet.get())) {
        if (packet->stream_index == audio->stream_index) {
            EXPECT_GE(decoder->SendPacket(packet.get()), 0);
            take();
        }
        av_packet_unref(packet.get());
    }
    // The drain hands out what the decoder still holds. Without these samples the total would fall
    // short for codings that delay their output.
    decoder->SendPacket(nullptr);
    take();
    return d;
}

// Each coding opens and decodes whole through the program's road, as
// FFmpeg's own AVI reader and decoder find it: codec, speakers, rate and
// every sample. (These ended in a crash when the input was drained.)
TEST(AviDemux, AudioCodingsDecodeWhole)
{
    // A hook that does nothing drops the lines logged while the files are read; it is removed at
    // the end.
    SetFFmpegLogHook([](int, const QByteArray&) {});
    for (const test::AviAudioCoding& c : test::AviAudioCodings()) {
        SCOPED_TRACE(c.name);
        const QString avi = test::AviAudioFixture(c);
        ASSERT_FALSE(avi.isEmpty());
        const QJsonObject stream =
            QJsonDocument::fromJson(
                RunTool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                    "stream=codec_name,channels,channel_layout,sample_rate",
                                    "-of", "json",
                                    avi})
                    .out)["streams"][0]
                .toObject();
        const test::ToolResult frames =
            RunTool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                "frame=nb_samples", "-of", "csv=p=0", avi});
        // ffprobe prints one line per frame. Only the first field is taken, as more may follow a
        // comma, and the empty line at the end counts as 0. The sum is what our road must match to
        // the sample.
        int64_t samples = 0;
        for (const QByteArray& line : frames.out.split('\n'))
            samples += line.split(',').front().trimmed().toLongLong();
        ASSERT_GT(samples, 0);

        const AudioDecoded ours = DecodeAudioAsTheProgramDoes(avi);
        EXPECT_TRUE(ours.video);
        EXPECT_EQ(ours.codec, stream["codec_name"].toString());
        EXPECT_EQ(ours.channels, stream["channels"].toInt());
        // ffprobe names no speakers for a plain header's mono.
        if (stream.contains("channel_layout")) {
            EXPECT_EQ(ours.layout, stream["channel_layout"].toString());
        }
        // ffprobe's JSON gives the sample rate as a string but the channel count as a number,
        // hence the different conversions.
        EXPECT_EQ(ours.rate, stream["sample_rate"].toString().toInt());
        EXPECT_EQ(ours.samples, samples);
    }
    SetFFmpegLogging(false);
    SetFFmpegLogHook(nullptr);
}

// The extensible header is read within what it announces and the chunk
// holds: a sub-format we do not know, or an extension cbSize does not
// cover, leaves the sound out with a message and the picture in; a cbSize
// beyond the chunk reads no further than the chunk. A channel mask naming
// fewer speakers than there are channels is passed over, and a PCM sample
// size no decoder has leaves the sound out too.
TEST(AviDemux, ExtensibleHeaderIsBoundsChecked)
{
    const QString avi = test::AviAudioFixture(test::AviAudioCodings().at(1));  // 5.1 PCM
    ASSERT_FALSE(avi.isEmpty());
    const QByteArray plain = test::ReadBytes(avi);
    const test::AviLayout layout = test::ParseAvi(plain);
    ASSERT_TRUE(layout.ok);
    ASSERT_EQ(layout.strf.size(), 2u);
    // Where the sound's format header starts in the file. The two bytes checked next are the tag
    // 0xFFFE, lowest byte first, which marks the extensible form; the offsets in the table hold
    // for that form only.
    const int wf = int(layout.strf[1]);
    ASSERT_EQ(uint8_t(plain[wf]), 0xFE);
    ASSERT_EQ(uint8_t(plain[wf + 1]), 0xFF);
    // The unedited file gives the sample count that the harmless edits must reach again.
    const AudioDecoded whole = DecodeAudioAsTheProgramDoes(avi);
    ASSERT_EQ(whole.channels, 6);
    ASSERT_GT(whole.samples, 0);
    struct Edit {
        const char* name;
        int at;  // in the WAVEFORMATEX
        QByteArray bytes;
        const char* leftOut;  // the coding the message names; null: decoded whole
    };
    // Offsets in the header: 14 bits per sample, 16 cbSize, 20 channel mask, 24 to 39 the
    // sub-format GUID. The extension takes 22 bytes, so a cbSize of 0x15 = 21 is one short. Offset
    // 26 is the upper half of the GUID's first number, where a 16-bit tag leaves zeros. The
    // message names 0xfffe while the sub-format is not accepted, and 0x0001 once PCM is recognised
    // and only its 12 bits are refused.
    const Edit edits[] = {
        {"cbSize short of the extension", 16, QByteArray("\x15\x00", 2), "0xfffe"},
        {"sub-format of no standard GUID", 30, QByteArray("\x11", 1), "0xfffe"},
        {"sub-format tag beyond 16 bits", 26, QByteArray("\x01\x00", 2), "0xfffe"},
        {"cbSize past the chunk", 16, QByteArray("\xFF\xFF", 2), nullptr},
        {"mask of two speakers for six channels", 20, QByteArray("\x03\0\0\0", 4), nullptr},
        {"12-bit samples", 14, QByteArray("\x0c\x00", 2), "0x0001"},
    };
    QTemporaryDir dir;
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        QByteArray b = plain;
        // Replaces as many bytes as it writes, so every chunk size and offset in the file stays
        // right.
        b.replace(wf + e.at, e.bytes.size(), e.bytes);
        avtest::LogCatcher log;
        const AudioDecoded ours = DecodeAudioAsTheProgramDoes(Write(dir, "x.avi", b));
        EXPECT_TRUE(ours.video);
        if (e.leftOut) {
            EXPECT_EQ(ours.samples, 0);
        } else {
            EXPECT_EQ(ours.channels, 6);
            EXPECT_EQ(ours.samples, whole.samples);
        }
        const QString message =
            e.leftOut ? QStringLiteral("Stream #1 (audio): coding %1 (none) cannot be decoded; "
                                       "the stream is left out")
                            .arg(QLatin1String(e.leftOut))
                      : QStringLiteral("cannot be decoded");
        // The full message is searched when the sound must be left out, and its common ending when
        // it must not, so a decoded file is also checked for saying nothing of the kind.
        const QStringList said = log.Texts().filter(message, Qt::CaseInsensitive);
        EXPECT_EQ(said.size(), e.leftOut ? 1 : 0) << log.Texts().join('\n').toStdString();
    }
}

// Sound headers no track can have (the committed reproducers: PCM in the
// extensible header, IMA and MS ADPCM with a false sample rate, and a
// format chunk of no bytes). The pictures stay, the sound is left out with
// the reason, and nothing is decoded at the false rate; the same files
// with their rate set to one of sound (the accepted range's ends, and the
// 8000 Hz they were made with) decode.
TEST(AviDemux, FalseAudioHeadersLeaveTheSoundOut)
{
    const struct {
        const char* file;
        const char* said;
    } rows[] = {
        {"audio-rate-2147483647.avi", "audio header with a sample rate of 2147483647 Hz"},
        {"audio-rate-1-ima-adpcm.avi", "audio header with a sample rate of 1 Hz"},
        {"audio-rate-7-ms-adpcm.avi", "audio header with a sample rate of 7 Hz"},
        {"audio-strf-empty.avi", "the audio format header holds 0 bytes"},
    };
    QStringList said;
    std::mutex lock;
    // The hook writes to two local variables by reference, so it has to be removed before they go
    // out of scope at the end of the test.
    SetFFmpegLogHook([&](int, const QByteArray& line) {
        std::lock_guard guard(lock);
        said << QString::fromUtf8(line);
    });
    QTemporaryDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const QString path = test::DataDir() + QStringLiteral("/repro/") + QLatin1String(row.file);
        // Cleared for each file, so that the counts of exactly one message below belong to this
        // file alone.
        said.clear();
        const AudioDecoded ours = DecodeAudioAsTheProgramDoes(path);
        EXPECT_TRUE(ours.video);
        EXPECT_EQ(ours.samples, 0);
        EXPECT_EQ(said.filter(QLatin1String(row.said)).size(), 1) << said.join('\n').toStdString();
        EXPECT_EQ(said.filter(QLatin1String("the stream is left out")).size(), 1);

        const QByteArray bytes = test::ReadBytes(path);
        const test::AviLayout layout = test::ParseAvi(bytes);
        // The file with the empty format chunk has no rate field to correct, so it ends here.
        if (!QByteArray(row.file).startsWith("audio-rate"))
            continue;
        ASSERT_EQ(layout.strf.size(), 2u);
        // Both ends of the accepted range are tried, which shows that the limits themselves are
        // still allowed.
        for (const uint32_t rate : {kAviMinSampleRate, 8000u, kAviMaxSampleRate}) {
            SCOPED_TRACE(rate);
            QByteArray b = bytes;
            // The sample rate is the 4 bytes at offset 4 of the format header, after the tag and
            // the channel count, lowest byte first.
            for (int i = 0; i < 4; ++i)
                b[int(layout.strf[1]) + 4 + i] = char((rate >> (8 * i)) & 0xFF);
            const AudioDecoded fair = DecodeAudioAsTheProgramDoes(Write(dir, "fair.avi", b));
            EXPECT_EQ(fair.rate, int(rate));
            EXPECT_GT(fair.samples, 0);
        }
    }
    SetFFmpegLogging(false);
    SetFFmpegLogHook(nullptr);
}

// The plain 14-byte WAVEFORMAT (no sample size, no cbSize) names a coding
// and a rate: MP3 in one decodes whole. Two bytes fewer name no rate, and
// the sound is left out with the reason.
TEST(AviDemux, PlainWaveFormatHeaderKeepsTheSound)
{
    const QString avi = AviFixture();
    ASSERT_FALSE(avi.isEmpty());
    const QByteArray bytes = test::ReadBytes(avi);
    const test::AviLayout layout = test::ParseAvi(bytes);
    ASSERT_TRUE(layout.ok);
    ASSERT_EQ(layout.strf.size(), 2u);
    const int strf = int(layout.strf[1]);
    // Each byte goes through uint8_t first, because a plain char may be signed and would then fill
    // the upper bits with ones.
    const auto le32 = [](const QByteArray& b, int at) {
        return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
               uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
    };
    const auto putLe32 = [](QByteArray& b, int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (8 * i));
    };
    // The size field of a chunk stands in the 4 bytes before its data. The check makes sure the
    // header is long enough to be cut to 12 bytes with the 8 bytes of a new chunk header behind
    // it.
    const int whole = int(le32(bytes, strf - 4));  // MPEGLAYER3WAVEFORMAT: 30
    ASSERT_GE(whole, 12 + 8);
    const AudioDecoded full = DecodeAudioAsTheProgramDoes(avi);
    ASSERT_GT(full.samples, 0);
    QTemporaryDir dir;
    for (const int size : {14, 12}) {
        SCOPED_TRACE(size);
        // The chunk cut to size, the bytes after it a JUNK chunk.
        QByteArray b = bytes;
        // The total stays at 30 bytes, so nothing after it moves. Cut to 14, the rest is an 8-byte
        // chunk header and 30 - 14 - 8 = 8 bytes of JUNK; cut to 12, it is 8 and 10.
        putLe32(b, strf - 4, uint32_t(size));
        b.replace(strf + size, 4, "JUNK");
        putLe32(b, strf + size + 4, uint32_t(whole - size - 8));
        QStringList said;
        std::mutex lock;
        SetFFmpegLogHook([&](int, const QByteArray& line) {
            std::lock_guard guard(lock);
            said << QString::fromUtf8(line);
        });
        const AudioDecoded ours = DecodeAudioAsTheProgramDoes(Write(dir, "plain.avi", b));
        // Removed inside the loop, because the list and the lock the hook refers to end with each
        // pass.
        SetFFmpegLogging(false);
        SetFFmpegLogHook(nullptr);
        EXPECT_TRUE(ours.video);
        const QStringList leftOut =
            said.filter(QStringLiteral("the audio format header holds %1 bytes").arg(size));
        // 14 bytes reach to the end of the block size field, which is enough to decode everything
        // the full header gives. At 12 that field is cut off and the reader must refuse the sound.
        if (size == 14) {
            EXPECT_EQ(ours.codec, full.codec);
            EXPECT_EQ(ours.rate, full.rate);
            EXPECT_EQ(ours.samples, full.samples);
            EXPECT_TRUE(leftOut.isEmpty()) << leftOut.join('\n').toStdString();
        } else {
            EXPECT_EQ(ours.samples, 0);
            EXPECT_EQ(leftOut.size(), 1) << said.join('\n').toStdString();
        }
    }
}

// ---- damaged input (run under the asan preset too) ---------------------------------------

TEST(AviDemux, DamagedInputNeverCrashes)
{
    const QString avi = AviFixture();
    ASSERT_FALSE(avi.isEmpty());
    const QByteArray plain = test::ReadBytes(avi);
    const QByteArray odml = test::AviOpenDml(plain);
    const test::AviLayout layout = test::ParseAvi(plain);
    ASSERT_TRUE(layout.ok);
    // A fixed seed, so a round that fails can be repeated with the same bytes.
    std::mt19937 rng(42);
    av_log_set_level(AV_LOG_QUIET);
    QTemporaryDir dir;
    for (int round = 0; round < test::DamageRounds(60); ++round) {
        SCOPED_TRACE(round);
        const int kind = round % 5;
        QByteArray b = kind == 2 ? odml : plain;
        // 0: headers, 1: idx1, 2: indx/ix (OpenDML), 3: anywhere, 4: truncated headers.
        const int64_t from = kind == 1 ? layout.idx1 : 0;
        // Kind 1 covers the index with its 8-byte chunk header, kind 3 the whole file, and the
        // others everything up to the start of the movi list as measured in the plain file.
        const int64_t span = kind == 1   ? layout.idx1Size + 8
                             : kind == 3 ? b.size()
                                         : layout.moviType;
        // Twelve bytes are changed in each round, few enough that much of the structure stays
        // readable and the reader gets past the first check.
        for (int i = 0; i < 12; ++i) {
            const int at = int(from + int64_t(rng() % uint64_t(span)));
            // Sizes and counts get large values more often than random bytes would.
            b[at] = char(rng() % 3 == 0 ? 0xFF : rng());
        }
        // Cuts the file somewhere between 0 bytes and just behind the start of the movi list, so
        // an empty file is among the possible inputs.
        if (kind == 4)
            b.truncate(int(rng() % uint64_t(layout.moviType + 64)));
        // Neither the code nor the packets are checked, as a refusal and a partial read are both
        // acceptable. The test is that the process, and the sanitizer when it is on, gets through
        // the open and the whole read.
        const Read r = ReadAvi(Write(dir, "d.avi", b));
        (void)r;
    }
}

}  // namespace
}  // namespace kf
