// The "FLAC" demuxer: decoded through FFmpeg's FLAC decoder, files must equal
// what the ffmpeg tool decodes; times equal ffprobe's; the seek table equals
// metaflac's listing; frame headers are accepted or refused as FLAC defines.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <random>

#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "input/demux/U_FlacDemux.h"
#include "input/input_plugins.h"
#include "support/fixtures.h"
#include "support/kept_ffmpeg_registry.h"

namespace kf {
namespace {

using test::FfmpegFixture;
using test::RunTool;

// Decoded samples as interleaved signed 32-bit (16-bit input shifted up, as
// the ffmpeg tool converts to s32le).
struct Decoded {
    QByteArray pcm;
    // The demuxer's time base is 1/1000000, so these are microseconds.
    std::vector<int64_t> pts;  // packets, stream time base
    // After a seek this is the time of the frame the seek landed on, not of the file's first
    // frame.
    int64_t firstPts = AV_NOPTS_VALUE;
    // Stays false when the demuxer refuses the file, which tells a refusal from a file that opened
    // but gave no samples.
    bool opened = false;
};

// Handles both layouts: planar frames have one plane per channel, indexed by i, while packed ones
// have a single plane, indexed by i * ch + c.
void AppendFrame(QByteArray& out, const AVFrame* f) {
    const int ch = f->ch_layout.nb_channels;
    const auto fmt = AVSampleFormat(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const auto packed = av_get_packed_sample_fmt(fmt);
    for (int i = 0; i < f->nb_samples; ++i) {
        for (int c = 0; c < ch; ++c) {
            int32_t v = 0;
            const int idx = planar ? i : i * ch + c;
            const uint8_t* plane = f->extended_data[planar ? c : 0];
            // The shift is done unsigned, as shifting a negative value left isn't defined in every
            // C++ standard: -2 becomes 0xFFFE0000, which is -131072.
            if (packed == AV_SAMPLE_FMT_S16)
                v = int32_t(uint32_t(reinterpret_cast<const int16_t*>(plane)[idx]) << 16);
            else if (packed == AV_SAMPLE_FMT_S32)
                v = reinterpret_cast<const int32_t*>(plane)[idx];
            else
                ADD_FAILURE() << "unexpected format " << f->format;
            // Bytes go out in host order, which equals the reference's s32le only on a
            // little-endian machine.
            out.append(reinterpret_cast<const char*>(&v), 4);
        }
    }
}

// Failure to open gives an empty array, the same as an empty file, so a caller that needs content
// has to check for it.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opens path with our record, optionally seeks, and decodes every packet with
// FFmpeg's FLAC decoder.
Decoded DecodeWithOurs(const QString& path, int64_t seekUs = -1, bool damaged = false) {
    Decoded d;
    AVFormatContext* ctx = nullptr;
    // On failure avformat_open_input frees the context and nulls the pointer, so there is nothing
    // to close.
    if (avformat_open_input(&ctx, path.toUtf8().constData(), FlacDemuxFormat(), nullptr) < 0)
        return d;
    d.opened = true;
    AVCodecContext* dec = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_FLAC));
    avcodec_parameters_to_context(dec, ctx->streams[0]->codecpar);
    const int opened = avcodec_open2(dec, dec->codec, nullptr);
    // Damaged stream info may make the decoder refuse to open. The function carries on, since
    // sending to an unopened decoder just returns an error and the demuxer still gets read to the
    // end.
    if (!damaged) {
        EXPECT_EQ(opened, 0);
    }
    // The target goes in unconverted because the stream time base is already microseconds. Seeking
    // before the first read means that the decoder holds no earlier frames and needs no flush.
    if (seekUs >= 0) {
        const int r = av_seek_frame(ctx, 0, seekUs, AVSEEK_FLAG_BACKWARD);
        if (!damaged) {
            EXPECT_GE(r, 0);
        }
    }
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    // Takes frames until the decoder has none ready. Running it after every packet leaves room for
    // the next one, so a send isn't turned away for want of space.
    auto drain = [&] {
        while (avcodec_receive_frame(dec, f) == 0) {
            AppendFrame(d.pcm, f);
            av_frame_unref(f);
        }
    };
    while (av_read_frame(ctx, p) >= 0) {
        if (d.firstPts == AV_NOPTS_VALUE) d.firstPts = p->pts;
        d.pts.push_back(p->pts);
        avcodec_send_packet(dec, p);
        av_packet_unref(p);
        drain();
    }
    // A null packet tells the decoder that the input is over, and the drain after it collects
    // frames it was still holding back. Without this the tail of the audio could be lost.
    avcodec_send_packet(dec, nullptr);
    drain();
    av_frame_free(&f);
    av_packet_free(&p);
    avcodec_free_context(&dec);
    avformat_close_input(&ctx);
    return d;
}

// Decodes the whole file to interleaved 32-bit samples, the layout AppendFrame builds, so the two
// can be compared byte for byte.
QByteArray ReferencePcm(const QString& path) {
    const auto r = RunTool("ffmpeg", {"-v", "error", "-i", path, "-f", "s32le", "-"});
    EXPECT_TRUE(r.ok()) << r.err.constData();
    return r.out;
}

struct Probed {
    int rate = 0;
    std::vector<int64_t> ptsUs;
};

// Brings ffprobe's packet times to microseconds. With a time base of 1/48000, pts 4096 becomes
// 4096 * 1000000 / 48000, rounded to 85333.
Probed FfprobePackets(const QString& path) {
    const auto r = RunTool("ffprobe", {"-v", "error", "-show_entries",
                                       "packet=pts:stream=time_base,sample_rate", "-of", "json", path});
    EXPECT_TRUE(r.ok());
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    const QJsonObject st = o["streams"].toArray().at(0).toObject();
    const QStringList tb = st["time_base"].toString().split('/');
    Probed pr;
    pr.rate = st["sample_rate"].toString().toInt();
    for (const QJsonValue& v : o["packets"].toArray())
        pr.ptsUs.push_back(av_rescale(v.toObject()["pts"].toInteger(), 1000000LL * tb[0].toLongLong(),
                                      tb[1].toLongLong()));
    return pr;
}

// The extra options come after the input and therefore apply to the output, as -sample_fmt does
// for the 24-bit case.
QString Flac(const char* name, const QString& source, const QStringList& extra = {}) {
    return FfmpegFixture(name, QStringList{"-f", "lavfi", "-i", source} + extra +
                                   QStringList{"-c:a", "flac", "-f", "flac"});
}

// The bar separates the two channels' expressions. Two seconds at 48 kHz make 96000 samples per
// channel, or 768000 bytes once decoded to 32 bits.
const char kStereo[] = "aevalsrc=0.5*sin(440*2*PI*t)+0.1*random(0)|0.4*sin(554*2*PI*t):s=48000:d=2";

TEST(FlacDemux, DecodesLikeFfmpegWithItsTimes) {
    struct Case {
        const char* name;
        QString source;
        QStringList extra;
    };
    const Case cases[] = {
        {"flac_mono44.flac", "aevalsrc=0.6*sin(440*2*PI*t)+0.1*random(0):s=44100:d=2", {}},
        {"flac_stereo48.flac", kStereo, {}},
        {"flac_51.flac",
         "aevalsrc=0.5*sin(300*2*PI*t)|0.5*sin(400*2*PI*t)|0.5*sin(500*2*PI*t)|0.3*sin(60*2*PI*t)|"
         "0.5*sin(700*2*PI*t)|0.2*random(1):s=48000:d=2:c=5.1",
         {}},
        {"flac_24b96.flac", "aevalsrc=0.7*sin(1000*2*PI*t)+0.01*random(0)|0.3*sin(70*2*PI*t):s=96000:d=2",
         {"-sample_fmt", "s32"}},
        {"flac_882.flac", "aevalsrc=0.6*sin(880*2*PI*t)|0.1*random(3):s=88200:d=2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = Flac(c.name, c.source, c.extra);
        ASSERT_FALSE(file.isEmpty());
        const QByteArray ref = ReferencePcm(file);
        // Guards against comparing two empty results. The smallest case, mono at 44.1 kHz, gives
        // 44100 * 2 * 4 = 352800 bytes.
        ASSERT_GT(ref.size(), 100000);
        const Decoded ours = DecodeWithOurs(file);
        ASSERT_TRUE(ours.opened);
        EXPECT_EQ(ours.pcm.size(), ref.size());
        // Wrapped in EXPECT_TRUE so that a mismatch doesn't print both buffers; the size check
        // before it already shows a length difference.
        EXPECT_TRUE(ours.pcm == ref);
        const Probed probe = FfprobePackets(file);
        // The last frame has no successor to confirm its header, so FFmpeg's parser
        // leaves it untimed and libavformat adds the rounded durations: 1 us apart.
        ASSERT_EQ(ours.pts.size(), probe.ptsUs.size());
        for (size_t i = 0; i < ours.pts.size(); ++i) {
            if (i + 1 < ours.pts.size())
                EXPECT_EQ(ours.pts[i], probe.ptsUs[i]) << i;
            else
                EXPECT_NEAR(double(ours.pts[i]), double(probe.ptsUs[i]), 1.0);
        }

        // Our own frame-header reader timed the chunks: every chunk found one.
        AVFormatContext* ctx = nullptr;
        ASSERT_EQ(avformat_open_input(&ctx, file.toUtf8().constData(), FlacDemuxFormat(), nullptr), 0);
        AVStream* st = ctx->streams[0];
        // 34 bytes is the length of a STREAMINFO body, which is what FFmpeg's FLAC decoder expects
        // as extradata.
        EXPECT_EQ(st->codecpar->extradata_size, 34);
        EXPECT_EQ(st->time_base.num, 1);
        EXPECT_EQ(st->time_base.den, 1000000);
        EXPECT_EQ(st->codecpar->sample_rate, probe.rate);
        EXPECT_NEAR(double(ctx->duration), 2e6, 1e3);
        // Must be taken before the first read, as reading adds index entries. At least three more
        // have to appear by the end.
        const int fromTable = avformat_index_get_entries_count(st);
        AVPacket* p = av_packet_alloc();
        while (av_read_frame(ctx, p) >= 0) av_packet_unref(p);
        av_packet_free(&p);
        EXPECT_GT(avformat_index_get_entries_count(st), fromTable + 2);
        avformat_close_input(&ctx);
    }
}

// A fixture made by Debian's flac encoder from an ffmpeg-made WAV, with a seek
// point every second.
QString FlacToolFixture() {
    const QString wav = FfmpegFixture(
        "flac_seek_src.wav", {"-f", "lavfi", "-i",
                              "aevalsrc=0.5*sin(440*2*PI*t)+0.05*random(0)|0.5*sin(660*2*PI*t):s=44100:d=4",
                              "-c:a", "pcm_s16le"});
    if (wav.isEmpty()) return {};
    // The output is named after the WAV, and an existing file is reused without running the
    // encoder again.
    const QString out = test::FixtureDir() + "/" + QFileInfo(wav).completeBaseName() + "-S1s.flac";
    if (QFile::exists(out)) return out;
    // The process id keeps test processes running side by side from writing the same temporary
    // file, and the rename shows others only a finished one.
    const QString tmp = out + ".tmp" + QString::number(QCoreApplication::applicationPid());
    const auto r = RunTool("flac", {"--silent", "-f", "-S", "1s", "-o", tmp, wav});
    EXPECT_TRUE(r.ok()) << r.err.constData();
    // QFile::rename doesn't replace an existing file, so it fails if another process finished
    // first. The temporary file is then dropped and the other's result used.
    if (!r.ok() || !QFile::rename(tmp, out)) {
        QFile::remove(tmp);
        return QFile::exists(out) ? out : QString();
    }
    return out;
}

TEST(FlacDemux, SeekTableAndSeeking) {
    const QString file = FlacToolFixture();
    ASSERT_FALSE(file.isEmpty());
    const auto list = RunTool("metaflac", {"--list", "--block-type=SEEKTABLE", file});
    ASSERT_TRUE(list.ok());
    const QRegularExpression re("sample_number=(\\d+), stream_offset=(\\d+)");
    std::vector<std::pair<int64_t, int64_t>> points;  // sample, offset
    for (auto it = re.globalMatch(QString::fromUtf8(list.out)); it.hasNext();) {
        const auto m = it.next();
        points.emplace_back(m.captured(1).toLongLong(), m.captured(2).toLongLong());
    }
    ASSERT_GE(points.size(), 4u);

    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input(&ctx, file.toUtf8().constData(), FlacDemuxFormat(), nullptr), 0);
    AVStream* st = ctx->streams[0];
    // Checked straight after opening: reading packets would add entries that aren't in the seek
    // table.
    ASSERT_EQ(avformat_index_get_entries_count(st), int(points.size()));
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    // Seek table offsets count from the first audio frame, while index positions count from the
    // start of the file. The difference is taken from the first point, so the position check below
    // proves something only from the second point on.
    const int64_t dataOffset = avformat_index_get_entry(st, 0)->pos - points[0].second;
    for (size_t i = 0; i < points.size(); ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, int(i));
        // Sample numbers become rounded microseconds: 40960 at 44100 Hz gives 928798.
        EXPECT_EQ(e->timestamp, av_rescale(points[i].first, 1000000, 44100));
        EXPECT_EQ(e->pos - dataOffset, points[i].second);
        // Every point lands on a frame's sync code.
        ASSERT_LT(e->pos + 1, bytes.size());
        EXPECT_EQ(uint8_t(bytes[qsizetype(e->pos)]), 0xFF);
        // A frame starts with FF F8 or FF F9. The mask drops the lowest bit, which tells fixed
        // from variable block size.
        EXPECT_EQ(uint8_t(bytes[qsizetype(e->pos + 1)]) & 0xFE, 0xF8);
    }
    avformat_close_input(&ctx);

    // From the seek on, the samples equal the reference from the first frame's
    // start: with the seek table, and without one (binary search by frame headers).
    struct Seek {
        QString file;
        int rate;
        int64_t targetUs;
    };
    const Seek seeks[] = {{file, 44100, 2500000},
                          {Flac("flac_stereo48.flac", kStereo), 48000, 1200000}};
    for (const Seek& sk : seeks) {
        SCOPED_TRACE(sk.file.toStdString());
        const QByteArray ref = ReferencePcm(sk.file);
        const Decoded after = DecodeWithOurs(sk.file, sk.targetUs);
        ASSERT_TRUE(after.opened);
        ASSERT_NE(after.firstPts, AV_NOPTS_VALUE);
        EXPECT_LE(after.firstPts, sk.targetUs);
        // Seek points lie a second apart, so for the 2.5 s target the one before it is about half
        // a second back. Stopping there would fail: the demuxer has to go on to a nearer frame.
        EXPECT_GT(after.firstPts, sk.targetUs - 200000);
        // Rounding to microseconds loses far less than half a sample, so the way back is exact:
        // 928798 at 44100 Hz gives 40960 again.
        const int64_t firstSample = av_rescale(after.firstPts, sk.rate, 1000000);
        // Two channels of four bytes each, so sample 40960 begins at byte 327680 of the reference.
        const QByteArray tail = ref.mid(qsizetype(firstSample * 2 * 4));
        EXPECT_EQ(after.pcm.size(), tail.size());
        EXPECT_TRUE(after.pcm == tail);
    }
}

bool WriteAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

TEST(FlacDemux, TaggedAndUnknownFrameSizeFilesDecodeWhole) {
    const QString file = Flac("flac_stereo48.flac", kStereo);
    ASSERT_FALSE(file.isEmpty());
    const QByteArray ref = ReferencePcm(file);
    const QByteArray original = ReadAll(file);
    ASSERT_EQ(original.left(4), "fLaC");

    // The last four bytes are the tag's size with seven bits in each: 00 00 01 00 is 1 * 128. The
    // size leaves out this 10-byte header, so the FLAC marker sits at byte 138.
    QByteArray tagged("ID3\x04\x00\x00\x00\x00\x01\x00", 10);  // 128 bytes of body follow
    tagged.append(QByteArray(128, '\0'));
    tagged.append(original);
    QByteArray unknown = original;
    ASSERT_EQ(uint8_t(unknown[4]) & 0x7F, 0);  // STREAMINFO first
    // The STREAMINFO body starts at byte 8, after the marker and the block header, which puts the
    // 24-bit maximum frame size at bytes 15 to 17. Zero there means unknown, so the demuxer can't
    // size its reads by it.
    unknown[15] = unknown[16] = unknown[17] = 0;

    QTemporaryDir dir;
    for (const auto& [name, data] : {std::pair{"tagged.flac", tagged}, {"unknown.flac", unknown}}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(name);
        ASSERT_TRUE(WriteAll(path, data));
        const Decoded d = DecodeWithOurs(path);
        ASSERT_TRUE(d.opened);
        EXPECT_EQ(d.firstPts, 0);
        EXPECT_TRUE(d.pcm == ref);
    }
}

TEST(FlacDemux, ProbeAndRegistration) {
    AVProbeData pd{};
    uint8_t buf[16 + AVPROBE_PADDING_SIZE] = {'f', 'L', 'a', 'C'};
    pd.buf = buf;
    pd.buf_size = 16;
    pd.filename = "a.bin";
    EXPECT_EQ(FlacProbe(&pd), 100);
    // Breaking the marker leaves just the file name to go by: "a.bin" scores 0, while the
    // extension in "song.FLAC" counts whatever its case and scores 90.
    buf[0] = 'x';
    EXPECT_EQ(FlacProbe(&pd), 0);
    pd.filename = "song.FLAC";
    EXPECT_EQ(FlacProbe(&pd), 90);

    EXPECT_STREQ(FlacDemuxFormat()->name, "FLAC");
    EXPECT_STREQ(FlacDemuxFormat()->long_name, "Free Lossless Audio Codec");
    EXPECT_EQ(FlacDemuxFormat()->flags, AVFMT_SHOW_IDS);
    test::KeptFFmpegRegistry kept;
    ShutdownFFmpegRegistry();
    RegisterInputPlugins();
    bool found = false;
    for (const auto& e : FFmpegRegistry())
        if (e.Record == FlacDemuxFormat()) {
            found = true;
            EXPECT_TRUE(e.Priority);
            EXPECT_EQ(e.Kind, FFREG_DEMUXER);
        }
    EXPECT_TRUE(found);
    // Probing through the registry meets ours before FFmpeg's own FLAC demuxer.
    const QByteArray head = ReadAll(Flac("flac_stereo48.flac", kStereo)).left(2048);
    // Probing code may read past the data, so libavformat wants zeroed padding after it. The
    // buf_size below counts the data alone.
    QByteArray padded = head + QByteArray(AVPROBE_PADDING_SIZE, '\0');
    AVProbeData real{};
    real.filename = "x.flac";
    real.buf = reinterpret_cast<unsigned char*>(padded.data());
    real.buf_size = int(head.size());
    int score = 0;
    EXPECT_EQ(ProbeInputFormat(&real, true, &score), FlacDemuxFormat());
    EXPECT_EQ(score, 100);
    ShutdownFFmpegRegistry();
}

// Frame headers built by hand, with their CRC-8.
QByteArray Header(std::initializer_list<int> bytes, bool goodCrc = true) {
    QByteArray h;
    for (int b : bytes) h.append(char(b));
    // The CRC-8 covers every byte before it, from the sync code on, and starts from 0.
    uint8_t crc = uint8_t(av_crc(av_crc_get_table(AV_CRC_8_ATM), 0,
                                 reinterpret_cast<const uint8_t*>(h.constData()), size_t(h.size())));
    // XOR with a non-zero value always gives a different byte, so the checksum is certain to be
    // wrong.
    if (!goodCrc) crc ^= 0x5A;
    h.append(char(crc));
    return h;
}

TEST(FlacDemux, FrameHeaderTable) {
    // These contexts stand for what STREAMINFO would have supplied. With equal minimum and maximum
    // block sizes a header carries a frame number, and its first sample is that number * 4096.
    FlacDemuxContext stereo;
    stereo.min_blocksize = stereo.max_blocksize = 4096;
    stereo.channels = 2;
    stereo.sample_rate = 44100;
    stereo.bps = 16;
    stereo.total_samples = 10000000;
    FlacDemuxContext mono = stereo;
    mono.channels = 1;
    FlacDemuxContext hi = stereo;
    hi.sample_rate = 88200;
    FlacDemuxContext top = stereo;
    top.sample_rate = 192000;
    top.bps = 24;
    FlacDemuxContext khz = stereo;
    khz.sample_rate = 44000;
    FlacDemuxContext var = stereo;
    // Differing block sizes go with FF F9 headers, which carry a sample number instead of a frame
    // number. That number is then the result as it is, with no multiplying.
    var.min_blocksize = 16;
    var.total_samples = 0;  // unknown

    struct Case {
        const char* name;
        const FlacDemuxContext* ctx;
        QByteArray bytes;
        int64_t expected;
    };
    // In C9 the high half, 12, means a block of 4096 samples and the low half, 9, means 44.1 kHz.
    // In 18 the high half, 1, means two channels and the bits after it mean 16-bit samples. Frame
    // 5 thus starts at sample 20480.
    const QByteArray good = Header({0xFF, 0xF8, 0xC9, 0x18, 0x05});  // frame 5, rate code 9
    // Numbers are coded like UTF-8: C2 80 is (2 << 6) + 0 = 128, and in the 7-byte form 83 adds 3
    // << 30 and 81 adds 1. For "past the total", E1 80 80 is frame 4096, whose first sample,
    // 16777216, exceeds the 10000000 set above. A refused header gives -1, which can't be mistaken
    // for sample 0.
    const Case cases[] = {
        {"stereo, rate code 9", &stereo, good, 5 * 4096},
        {"mono, channel code 0", &mono, Header({0xFF, 0xF8, 0xC9, 0x08, 0x02}), 2 * 4096},
        {"rate code 0 takes STREAMINFO", &stereo, Header({0xFF, 0xF8, 0xC0, 0x18, 0x01}), 4096},
        {"rate code 1 is 88200", &hi, Header({0xFF, 0xF8, 0xC1, 0x18, 0x00}), 0},
        {"rate code 3 is 192000", &top, Header({0xFF, 0xF8, 0xC3, 0x1C, 0x00}), 0},
        {"rate code 12 in kHz", &khz, Header({0xFF, 0xF8, 0xCC, 0x18, 0x03, 44}), 3 * 4096},
        {"sample size 0 takes STREAMINFO", &stereo, Header({0xFF, 0xF8, 0xC9, 0x10, 0x00}), 0},
        {"two-byte frame number", &stereo, Header({0xFF, 0xF8, 0xC9, 0x18, 0xC2, 0x80}), 128 * 4096},
        {"FF F9, 7-byte sample number", &var,
         Header({0xFF, 0xF9, 0x79, 0x18, 0xFE, 0x83, 0x80, 0x80, 0x80, 0x80, 0x81, 0x0F, 0xFF}),
         (int64_t(3) << 30) + 1},
        {"FF F8 with a 7-byte number", &stereo,
         Header({0xFF, 0xF8, 0xC9, 0x18, 0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81}), -1},
        {"bad CRC-8", &stereo, Header({0xFF, 0xF8, 0xC9, 0x18, 0x05}, false), -1},
        {"cut short", &stereo, good.left(good.size() - 1), -1},
        {"block-size code 0", &stereo, Header({0xFF, 0xF8, 0x09, 0x18, 0x05}), -1},
        {"wrong channel count", &mono, good, -1},
        {"wrong rate", &hi, good, -1},
        {"sample size code 3", &stereo, Header({0xFF, 0xF8, 0xC9, 0x16, 0x05}), -1},
        {"past the total", &stereo, Header({0xFF, 0xF8, 0xC9, 0x18, 0xE1, 0x80, 0x80}), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlacParseFrameHeader(*c.ctx, reinterpret_cast<const uint8_t*>(c.bytes.constData()),
                                       int(c.bytes.size())),
                  c.expected);
    }
}

TEST(FlacDemux, RefusesBrokenStreamInfo) {
    const QByteArray original = ReadAll(Flac("flac_stereo48.flac", kStereo));
    ASSERT_FALSE(original.isEmpty());
    QByteArray shortInfo = original;
    // Bytes 5 to 7 hold the block length, so this changes 34 to 20 while the body itself stays in
    // place.
    shortInfo[7] = char(20);  // STREAMINFO length 20
    QByteArray zeroRate = original;
    // The sample rate takes 20 bits: bytes 18 and 19 and the top half of byte 20. The low half of
    // byte 20 belongs to the channel count and sample size, so the mask keeps it and the rate is
    // the only thing wrong.
    zeroRate[18] = zeroRate[19] = 0;
    zeroRate[20] = char(uint8_t(zeroRate[20]) & 0x0F);
    QTemporaryDir dir;
    for (const auto& [name, data] : {std::pair{"short.flac", shortInfo}, {"rate0.flac", zeroRate},
                                     {"nomarker.flac", QByteArray(300, 'x')}}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(name);
        ASSERT_TRUE(WriteAll(path, data));
        AVFormatContext* ctx = nullptr;
        EXPECT_LT(avformat_open_input(&ctx, path.toUtf8().constData(), FlacDemuxFormat(), nullptr), 0);
        // A refused open must leave no context behind, or the caller would have to free one.
        EXPECT_EQ(ctx, nullptr);
    }
}

// Random damage and truncation of metadata and frames: no crash, no read past
// a buffer (run under the asan preset).
TEST(FlacDemux, SurvivesDamage) {
    const QByteArray original = ReadAll(Flac("flac_stereo48.flac", kStereo));
    ASSERT_GT(original.size(), 2000);
    // The fixed seed makes every run damage the same bytes, so a failing round can be repeated.
    std::mt19937 rng(1234);
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged.flac");
    for (int round = 0; round < 40; ++round) {
        QByteArray d = original;
        // Odd rounds keep the hits within the first 200 bytes, where the metadata starts; in a
        // large file hits spread over the whole would rarely land there.
        const int region = round % 2 ? 200 : d.size();  // metadata, or anywhere
        const int hits = 1 + int(rng() % 20);
        for (int i = 0; i < hits; ++i) d[int(rng() % uint32_t(region))] = char(rng());
        // Runs after the damage and keeps from 0 to size - 1 bytes, so even an empty file may come
        // up.
        if (round % 3 == 0) d.truncate(int(rng() % uint32_t(d.size())));
        ASSERT_TRUE(WriteAll(path, d));
        // The results are ignored, as damaged input has no right answer. The second call seeks to
        // 1 s, halfway through the clip, so that seeking meets the damage too.
        DecodeWithOurs(path, -1, true);
        DecodeWithOurs(path, 1000000, true);
    }
    // Frame headers of every length from random bytes, each in a buffer of
    // exactly its size.
    FlacDemuxContext ctx;
    ctx.min_blocksize = 16;
    ctx.max_blocksize = 65535;
    ctx.channels = 2;
    ctx.sample_rate = 44100;
    ctx.bps = 16;
    for (int round = 0; round < 5000; ++round) {
        // Sizes run from 0 to 19, so empty input is covered as well as headers cut off at any
        // point.
        const int size = int(rng() % 20);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        for (uint8_t& b : bytes) b = uint8_t(rng());
        if (size >= 2) {
            // Random bytes would seldom start with a sync code and would be refused at once.
            // Setting it lets them reach the later fields, and the random low bit picks between
            // fixed and variable block size.
            bytes[0] = 0xFF;
            bytes[1] = uint8_t(0xF8 | (rng() & 1));
        }
        FlacParseFrameHeader(ctx, bytes.data(), size);
        int length = 0;
        FlacReadUtf8Number(bytes.data(), size, 7, &length);
    }
}

}  // namespace
}  // namespace kf
