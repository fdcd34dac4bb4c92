#include "real_test_util.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "foundation/ffmpeg_io.h"
#include "support/fixtures.h"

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
    while (static_cast<int>(out.size()) < limit && (r = av_read_frame(ctx, pkt)) >= 0) {
        Packet p;
        p.streamId = ctx->streams[pkt->stream_index]->id;
        p.pts = pkt->pts;
        p.pos = pkt->pos;
        p.key = pkt->flags & AV_PKT_FLAG_KEY;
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
    static QTemporaryDir dir;
    const QString path = dir.path() + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

LogCatcher::LogCatcher() {
    SetFFmpegLogHook([this](int, const QByteArray& line) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.append(QString::fromUtf8(line));
    });
    SetFFmpegLogging(true);
}

LogCatcher::~LogCatcher() {
    SetFFmpegLogging(false);
    SetFFmpegLogHook(nullptr);
}

QStringList LogCatcher::Lines() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
}

bool LogCatcher::Has(const QString& text) const {
    for (const QString& l : Lines())
        if (l.contains(text)) return true;
    return false;
}

}  // namespace kf::test
