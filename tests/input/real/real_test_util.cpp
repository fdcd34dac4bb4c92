/*
 * Produces RealMedia files for tests and turns demuxed files back into values that can be
 * compared. A path goes into InputFile, which opens it with the demuxer it is given; ReadPackets
 * copies the packets out, and OfStream and Concat narrow or join them. Rv20Repacked runs that path
 * on the rv20 fixture, strips the slice tables, wraps the bare frames in new sub-packet headers
 * and writes the result with WriteTemp. RealLogCatcher stands apart: its destructor clears the one
 * log hook, so the lifetimes of two catchers must not overlap.
 */
#include "real_test_util.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "foundation/ffmpeg_io.h"
#include "support/fixtures.h"
#include "support/rm_writer.h"

namespace kf::test {

QString RealFixtureRv20Ac3() {
    return FfmpegFixture(QStringLiteral("real_rv20_ac3.rm"),
                         {"-f", "lavfi", "-i", "testsrc2=s=176x144:r=10:d=2", "-f", "lavfi", "-i",
                          "sine=r=48000:d=2", "-c:v", "rv20", "-b:v", "150k", "-g", "5", "-c:a", "ac3", "-b:a",
                          "96k", "-f", "rm"});
}

QString RealFixtureRv10Ra144() {
    return FfmpegFixture(QStringLiteral("real_rv10_ra144.rm"),
                         {"-f", "lavfi", "-i", "testsrc2=s=176x144:r=10:d=2", "-f", "lavfi", "-i",
                          "sine=r=8000:d=2", "-c:v", "rv10", "-b:v", "150k", "-c:a", "real_144", "-ac", "1",
                          "-f", "rm"});
}

InputFile::InputFile(const QString& path, const AVInputFormat* format) {
    // A failed open frees the context, so ctx is null afterwards and StreamById and the destructor
    // need just that one test.
    error = avformat_open_input(&ctx, QFile::encodeName(path).constData(), format, nullptr);
    if (error < 0) ctx = nullptr;
}

InputFile::~InputFile() {
    if (ctx) avformat_close_input(&ctx);
}

AVStream* InputFile::StreamById(int id) const {
    if (!ctx) return nullptr;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (ctx->streams[i]->id == id) return ctx->streams[i];
    return nullptr;
}

const AVInputFormat* FFmpegRm() { return av_find_input_format("rm"); }

std::vector<Packet> ReadPackets(AVFormatContext* ctx, int* end, int limit) {
    std::vector<Packet> out;
    AVPacket* pkt = av_packet_alloc();
    int r = 0;
    // The limit is tested before reading, so stopping at it leaves r at the last successful
    // result, while running out of packets leaves the negative code, AVERROR_EOF for a normal end.
    while (static_cast<int>(out.size()) < limit && (r = av_read_frame(ctx, pkt)) >= 0) {
        Packet p;
        p.streamId = ctx->streams[pkt->stream_index]->id;
        p.pts = pkt->pts;
        p.pos = pkt->pos;
        p.key = pkt->flags & AV_PKT_FLAG_KEY;
        // A deep copy, because av_packet_unref below gives up the packet's buffer.
        p.data = QByteArray(reinterpret_cast<const char*>(pkt->data), pkt->size);
        out.push_back(p);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (end) *end = r;
    return out;
}

std::vector<Packet> OfStream(const std::vector<Packet>& all, int id) {
    std::vector<Packet> out;
    for (const Packet& p : all)
        if (p.streamId == id) out.push_back(p);
    return out;
}

QByteArray Concat(const std::vector<Packet>& packets) {
    QByteArray b;
    for (const Packet& p : packets) b.append(p.data);
    return b;
}

QString WriteTemp(const QString& name, const QByteArray& bytes) {
    // Shared by all calls, so a repeated name overwrites the earlier file.
    static QTemporaryDir dir;
    const QString path = dir.path() + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

RealLogCatcher::RealLogCatcher() {
    // FFmpeg may log from its worker threads, hence the lock around m_lines.
    SetFFmpegLogHook([this](int, const QByteArray& line) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.append(QString::fromUtf8(line));
    });
    SetFFmpegLogging(true);
}

RealLogCatcher::~RealLogCatcher() {
    // The hook holds this, so it has to be gone before the members are destroyed.
    SetFFmpegLogging(false);
    SetFFmpegLogHook(nullptr);
}

QStringList RealLogCatcher::Lines() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
}

bool RealLogCatcher::Has(const QString& text) const {
    for (const QString& l : Lines())
        if (l.contains(text)) return true;
    return false;
}

// The rv20 fixture's frames (without FFmpeg's slice table), their times and key flags.
Frames Rv20Frames() {
    Frames out;
    InputFile in(RealFixtureRv20Ac3(), FFmpegRm());
    if (in.error < 0) return out;
    for (unsigned i = 0; i < in.ctx->nb_streams; ++i) {
        const AVCodecParameters* par = in.ctx->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO)
            out.extradata = QByteArray(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
    }
    for (Packet p : OfStream(ReadPackets(in.ctx), 0)) {
        // The first byte holds the slice count less one, and each table entry takes 8 bytes: a 0
        // means one slice and 9 bytes to drop.
        const int slices = uint8_t(p.data[0]) + 1;
        p.data = p.data.mid(1 + 8 * slices);
        out.packets.push_back(p);
    }
    return out;
}

// v must lie in 0 to 2^30 - 1. Bit 0x40 of the first byte marks the two-byte form: 300 becomes 41
// 2C, while 0x5000 becomes 00 00 50 00 with that bit clear.
void PutNum(QByteArray& b, int v) {
    if (v < 0x4000) {
        b.append(char(0x40 | (v >> 8))).append(char(v));
    } else {
        b.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    }
}

// The rv20 track repacked: each frame as three fragments (types 0, 0, 2) in
// data packets of their own, or whole frames (type 3) two to a data packet.
QString Rv20Repacked(int fragments) {
    const Frames frames = Rv20Frames();
    RmFile f;
    f.tracks.push_back({0, "video/x-pn-realvideo", RmVideoTypeSpecific("RV20", 176, 144, 10, frames.extradata)});
    for (size_t i = 0; i < frames.packets.size(); ++i) {
        const Packet& p = frames.packets[i];
        const QByteArray& d = p.data;
        const int n = d.size();
        if (fragments > 1) {
            std::vector<int> offsets, lengths;
            for (int k = 0; k < fragments; ++k) {
                // The last fragment takes the remainder: 100 bytes in three parts give offsets 0,
                // 33, 66 and lengths 33, 33, 34.
                offsets.push_back(k * (n / fragments));
                lengths.push_back(k + 1 < fragments ? n / fragments : n - k * (n / fragments));
            }
            for (int k = 0; k < fragments; ++k) {
                const bool last = k + 1 == fragments;
                QByteArray s;
                s.append(char((last ? 0x80 : 0x00) | 1));
                s.append(char(k + 1));
                PutNum(s, n);
                // The final fragment states its own length here, the earlier ones their offset in
                // the frame.
                PutNum(s, last ? lengths[size_t(k)] : offsets[size_t(k)]);
                s.append(char(i));
                s.append(d.mid(offsets[size_t(k)], lengths[size_t(k)]));
                f.packets.push_back(RmData(0, uint32_t(p.pts), p.key, s));
            }
        } else {
            QByteArray s;
            const size_t last = std::min(i + 2, frames.packets.size());
            for (size_t j = i; j < last; ++j) {
                s.append(char(0xC0));
                PutNum(s, frames.packets[j].data.size());
                PutNum(s, int(frames.packets[j].pts));
                s.append(char(j));
                s.append(frames.packets[j].data);
            }
            f.packets.push_back(RmData(0, uint32_t(p.pts), p.key, s));
            // The loop's own ++i then steps to last; an odd frame count leaves one frame alone in
            // the final packet.
            i = last - 1;
        }
    }
    return WriteTemp(QStringLiteral("rv20_repacked_%1.rm").arg(fragments), f.Build());
}

}  // namespace kf::test
