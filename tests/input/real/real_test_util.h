// Shared pieces of the RealMedia tests: fixtures, opening a file with our
// demuxer or FFmpeg's own, reading its packets, catching log lines.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

namespace kf::test {

// 2 s, 176x144: rv20 + ac3 ("dnet"), and rv10 + real_144 ("lpcJ", version 4).
QString RealFixtureRv20Ac3();
QString RealFixtureRv10Ra144();

struct InputFile {
    AVFormatContext* ctx = nullptr;
    int error = 0;
    InputFile(const QString& path, const AVInputFormat* format);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    AVStream* StreamById(int id) const;
};
const AVInputFormat* FFmpegRm();

struct Packet {
    int streamId = -1;
    int64_t pts = AV_NOPTS_VALUE;
    int64_t pos = -1;
    bool key = false;
    QByteArray data;
};
// Reads to the end (at most limit packets); *end gets the last answer.
std::vector<Packet> ReadPackets(AVFormatContext* ctx, int* end = nullptr, int limit = 100000);
std::vector<Packet> OfStream(const std::vector<Packet>& all, int id);
QByteArray Concat(const std::vector<Packet>& packets);

// Writes bytes to a file under a folder that lives as long as the process.
QString WriteTemp(const QString& name, const QByteArray& bytes);

// The rv20 fixture's frames (without FFmpeg's slice table), with their times and key flags.
struct Frames {
    QByteArray extradata;
    std::vector<Packet> packets;
};
Frames Rv20Frames();
// Appends a sub-packet header number (14 or 30 bits).
void PutNum(QByteArray& b, int v);
// The rv20 track repacked: each frame as that many fragments (types 0, ..., 2)
// in data packets of their own, or for 1, whole frames (type 3) two to a data packet.
QString Rv20Repacked(int fragments);

// Collects FFmpeg's log lines while it lives.
class RealLogCatcher {
public:
    RealLogCatcher();
    ~RealLogCatcher();
    QStringList Lines() const;
    bool Has(const QString& text) const;

private:
    mutable std::mutex m_lock;
    QStringList m_lines;
};

}  // namespace kf::test
