/*
 * Cuts an MPEG-2 elementary stream into pictures and hands them to a muxer as timed packets,
 * together with any audio frames or subpicture units added. The constructor finds the pictures and
 * gives them times and ids; Make fills a packet for one picture, while Next walks pictures and
 * extras in the order they are due. Packets point into the feeder's own storage, so the feeder
 * must outlive their use. Two helpers outside the class read audio frames from a file and enlarge
 * DTS frames.
 */
#include "mux_feeder.h"

#include <QFile>
#include <algorithm>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace kf::test {

// Gives an empty array when the file can't be opened, which a feeder turns into a list without
// pictures.
QByteArray MuxFeeder::ReadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Each packet is copied into its own array before it is released. A file that can't be opened
// gives an empty list.
std::vector<QByteArray> ReadAudioFrames(const QString& path)
{
    std::vector<QByteArray> frames;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return frames;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        frames.emplace_back(reinterpret_cast<const char*>(pkt->data), pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return frames;
}

// Enlarges each frame with zero bytes and writes the new size into its header. newSize must not be
// below oldSize, and an incomplete frame at the end is dropped.
QByteArray ReframeDts(const QByteArray& es, int oldSize, int newSize)
{
    QByteArray out;
    for (int at = 0; at + oldSize <= es.size(); at += oldSize) {
        QByteArray f = es.mid(at, oldSize);
        // FSIZE (frame size - 1): 14 bits from bit 46 of the frame header.
        const int v = newSize - 1;
        // The 14 bits are spread 2, 8 and 4 over three bytes, and the other bits are kept. A
        // newSize of 2012 gives v = 0x7DB: 0 in byte 5, 0x7D in byte 6 and 0xB in the upper half
        // of byte 7.
        f[5] = char((uint8_t(f[5]) & 0xFC) | (v >> 12));
        f[6] = char(v >> 4);
        f[7] = char((uint8_t(f[7]) & 0x0F) | ((v & 15) << 4));
        f.append(QByteArray(newSize - oldSize, 0));
        out += f;
    }
    return out;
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
    // Closes the current picture at end. Without one it does nothing and leaves packetStart alone,
    // which is how a sequence header and a GOP header in a row both end up in the packet of the
    // picture after them.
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
                // The temporal reference has 10 bits, followed by 3 bits of picture type. Bytes
                // 0x01 0x50 give reference 5 and type 2, a P picture.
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

// The first frame starts one picture time in, like a first picture with temporal reference 0.
// lateTicks delays just the hand-over; the pts stay as they are.
void MuxFeeder::AddAudio(int streamIndex, uint8_t streamId, int frameTicks,
                         std::vector<QByteArray> frames, int64_t lateTicks)
{
    for (size_t k = 0; k < frames.size(); ++k) {
        const int64_t pts = m_frameTicks + int64_t(k) * frameTicks;
        m_extras.push_back(
            {streamIndex, MUX_KIND_AUDIO, streamId, pts, frameTicks, std::move(frames[k])});
        m_order.push_back({pts + lateTicks, int(m_extras.size()) - 1, 0});
    }
    m_ordered = false;
}

void MuxFeeder::AddUnit(int streamIndex, uint8_t streamId, int64_t pts, int duration,
                        QByteArray unit)
{
    m_extras.push_back(
        {streamIndex, MUX_KIND_SUBPICTURE, streamId, pts, duration, std::move(unit)});
    m_order.push_back({pts, int(m_extras.size()) - 1, 0});
    m_ordered = false;
}

std::pair<uint16_t, uint8_t> MuxFeeder::IdsAt(int64_t t) const
{
    // The ids of the last I picture decoded at or before t: a group's audio and
    // units travel with its pictures.
    std::pair<uint16_t, uint8_t> ids{1, 1};
    bool any = false;
    for (const FedPicture& p : m_pictures) {
        if (p.type != 1)
            continue;
        if (any && p.dts > t)
            break;
        ids = {p.vob_id, p.cell_id};
        any = true;
    }
    return ids;
}

bool MuxFeeder::Next(AVPacket* packet, TMuxPacketInfo& info)
{
    // Builds the order on the first call and again after an addition, starting over from the first
    // event, so extras belong in before the first call. Old picture events are left out of the
    // rebuild, or they would come twice. Pictures go into the list first, and the stable sort
    // keeps them ahead of extras due at the same time.
    if (!m_ordered) {
        std::vector<Event> all;
        for (int i = 0; i < int(m_pictures.size()); ++i)
            all.push_back({m_pictures[size_t(i)].dts, -1, i});
        for (const Event& e : m_order)
            if (e.extra >= 0)
                all.push_back(e);
        std::stable_sort(all.begin(), all.end(),
                         [](const Event& a, const Event& b) { return a.hand < b.hand; });
        m_order = std::move(all);
        m_ordered = true;
        m_next = 0;
    }
    if (m_next >= m_order.size())
        return false;
    const Event& e = m_order[m_next++];
    if (e.extra < 0) {
        Make(e.index, packet, info);
        return true;
    }
    const Extra& x = m_extras[size_t(e.extra)];
    av_packet_unref(packet);
    packet->data = reinterpret_cast<uint8_t*>(const_cast<char*>(x.data.constData()));
    packet->size = int(x.data.size());
    packet->pts = packet->dts = x.pts;
    packet->duration = x.duration;
    packet->stream_index = x.stream_index;
    info = {};
    info.kind = x.kind;
    info.stream_id = x.stream_id;
    // Picture pts run one frame ahead of the dts that IdsAt compares with, so a frame at pts 3600
    // is looked up at 0.
    std::tie(info.vob_id, info.cell_id) = IdsAt(x.pts - m_frameTicks);
    return true;
}

}  // namespace kf::test
