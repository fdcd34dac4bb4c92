// Feeds an MPEG-2 video elementary stream to the multiplexer the way the
// encoder would: one packet per coded picture in coding order, with the
// packet info beside it. No test framework inside (the kf_mux tool uses it too).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/mux/U_PacketInterleaver.h"

struct AVPacket;

namespace kf::test {

struct FedPicture {
    int offset = 0;  // in the ES
    int size = 0;
    int type = 0;  // 1 I, 2 P, 3 B
    int temporal_reference = 0;
    int64_t dts = 0;  // encoder time line, 90 kHz
    int64_t pts = 0;
    uint16_t vob_id = 1;
    uint8_t cell_id = 1;
};

// (VOB id, cell id) of a group whose I picture is decoded at dts (90 kHz).
using MuxSchedule = std::function<std::pair<uint16_t, uint8_t>(int64_t dts)>;

// The frames of an audio ES file as libavformat's parser splits them; empty on failure.
std::vector<QByteArray> ReadAudioFrames(const QString& path);
// Reframes the DTS core frames of an ES to newSize bytes (frame-size field
// rewritten, zero bytes appended); answers the new ES.
QByteArray ReframeDts(const QByteArray& es, int oldSize, int newSize);

class MuxFeeder {
public:
    // es: the whole elementary stream; frameTicks 3600 (PAL) or 3003 (NTSC).
    MuxFeeder(QByteArray es, int frameTicks, MuxSchedule schedule = {});
    // Reads an ES file; empty on failure.
    static QByteArray ReadFile(const QString& path);

    const std::vector<FedPicture>& Pictures() const { return m_pictures; }
    const QByteArray& Es() const { return m_es; }

    // Fills packet (referencing the ES data) and info for picture i.
    void Make(int i, AVPacket* packet, TMuxPacketInfo& info) const;

    // Audio frames of one stream (one frame a packet) from the first video frame's
    // time on, handed out lateTicks after their time, as an audio encoder does.
    void AddAudio(int streamIndex, uint8_t streamId, int frameTicks, std::vector<QByteArray> frames,
                  int64_t lateTicks);
    // A sub-picture unit shown at pts for duration ticks (0: until further notice).
    void AddUnit(int streamIndex, uint8_t streamId, int64_t pts, int duration, QByteArray unit);
    // The (VOB id, cell id) in force at time t of the encoder's time line.
    std::pair<uint16_t, uint8_t> IdsAt(int64_t t) const;
    // Hands out the next packet of every stream in the order an encoder would;
    // false at the end. Audio and unit packets reference the feeder's data.
    bool Next(AVPacket* packet, TMuxPacketInfo& info);

    struct Extra {
        int stream_index;
        uint8_t kind, stream_id;
        int64_t pts;
        int duration;
        QByteArray data;
    };
    const std::vector<Extra>& Extras() const { return m_extras; }

private:
    struct Event {
        int64_t hand;
        int extra;  // -1: a picture
        int index;
    };

    QByteArray m_es;
    std::vector<FedPicture> m_pictures;
    std::vector<int64_t> m_gopTimes;
    int m_frameTicks;
    std::vector<Extra> m_extras;
    std::vector<Event> m_order;
    size_t m_next = 0;
    bool m_ordered = false;
};

}  // namespace kf::test
