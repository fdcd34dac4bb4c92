#include "mux_feeder.h"

#include <QFile>

extern "C" {
#include <libavcodec/packet.h>
}

namespace kf::test {

QByteArray MuxFeeder::ReadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

MuxFeeder::MuxFeeder(QByteArray es, int frameTicks, MuxSchedule schedule)
    : m_es(std::move(es)), m_frameTicks(frameTicks)
{
    const auto* p = reinterpret_cast<const uint8_t*>(m_es.constData());
    const int n = int(m_es.size());
    // A picture's packet runs from the headers before it (sequence, GOP) to the next
    // sequence, GOP or picture header that follows its slices.
    int packetStart = 0;
    bool havePicture = false;
    FedPicture cur;
    auto flush = [&](int end) {
        if (!havePicture)
            return;
        cur.offset = packetStart;
        cur.size = end - packetStart;
        m_pictures.push_back(cur);
        packetStart = end;
        havePicture = false;
    };
    for (int i = 0; i + 5 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        const uint8_t code = p[i + 3];
        if (code == 0xB3 || code == 0xB8 || code == 0x00 || code == 0xB7) {
            if (code == 0xB7) {
                flush(i + 4);  // a sequence end belongs to the last picture
                continue;
            }
            flush(i);
            if (code == 0x00) {
                havePicture = true;
                cur = {};
                cur.temporal_reference = (p[i + 4] << 2) | (p[i + 5] >> 6);
                cur.type = (p[i + 5] >> 3) & 7;
            }
        }
    }
    flush(n);

    // Times: dts = coded index x frame; pts from the GOP's I picture and the
    // temporal reference; ids from the schedule at each I picture.
    int gopStart = 0;
    uint16_t vob = 1;
    uint8_t cell = 1;
    int64_t lastI = -1;
    m_gopTimes.assign(m_pictures.size(), 0);
    for (size_t k = 0; k < m_pictures.size(); ++k) {
        FedPicture& f = m_pictures[k];
        f.dts = int64_t(k) * frameTicks;
        if (f.type == 1) {
            gopStart = int(k);
            if (schedule)
                std::tie(vob, cell) = schedule(f.dts);
            m_gopTimes[k] = lastI < 0 ? 0 : (int64_t(k) - lastI) * frameTicks;
            lastI = int64_t(k);
        }
        f.pts = int64_t(gopStart + f.temporal_reference + 1) * frameTicks;
        f.vob_id = vob;
        f.cell_id = cell;
    }
}

void MuxFeeder::Make(int i, AVPacket* packet, TMuxPacketInfo& info) const
{
    const FedPicture& f = m_pictures[size_t(i)];
    av_packet_unref(packet);
    // Not reference-counted: the interleaver's reference copies the bytes.
    packet->data = reinterpret_cast<uint8_t*>(const_cast<char*>(m_es.constData())) + f.offset;
    packet->size = f.size;
    packet->pts = f.pts;
    packet->dts = f.dts;
    packet->duration = m_frameTicks;
    packet->stream_index = 0;
    info = {};
    info.kind = MUX_KIND_VIDEO;
    info.stream_id = 0xE0;
    info.vob_id = f.vob_id;
    info.cell_id = f.cell_id;
    info.picture_type = uint8_t(f.type);
    info.temporal_reference = uint8_t(f.temporal_reference);
    info.gop_time = m_gopTimes[size_t(i)];
}

}  // namespace kf::test
