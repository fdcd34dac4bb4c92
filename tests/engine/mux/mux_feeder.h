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

private:
    QByteArray m_es;
    std::vector<FedPicture> m_pictures;
    std::vector<int64_t> m_gopTimes;
    int m_frameTicks;
};

}  // namespace kf::test
