// A multiplexer fed with made-up pictures and units, for NAV pack tests.
#pragma once

#include <gtest/gtest.h>
#include <QByteArray>
#include <algorithm>

extern "C" {
#include <libavcodec/packet.h>
}

#include "engine/mux/U_Adv_Dvd_Muxer.h"
#include "foundation/codec_ids.h"
#include "platform/stream.h"

namespace kf::test {

class MadeUpMux {
public:
    // Stream 0 is video; more streams may be added before Start.
    MadeUpMux(TStream& out, bool ntsc) : mux(out), frame(ntsc ? 3003 : 3600), m_ntsc(ntsc)
    {
        mux.AddStream(0, MUX_KIND_VIDEO, CODEC_ID_MPEG2VIDEO);
        pkt = av_packet_alloc();
    }
    ~MadeUpMux() { av_packet_free(&pkt); }

    void Start(int64_t plannedFrames)
    {
        ts.nb_frames = int32_t(plannedFrames);
        mux.AdvDvdMuxSetParameters(m_ntsc ? QStringLiteral("ntsc") : QStringLiteral("pal"), &ts);
        mux.AdvDvdMuxWriteHeader(0);
    }
    // One GOP: an I picture of iSize bytes and n - 1 B/P pictures of 300 bytes.
    void Gop(int n, int iSize = 3000, uint16_t vob = 1, uint8_t cell = 1)
    {
        for (int k = 0; k < n; ++k) {
            TMuxPacketInfo info;
            info.kind = MUX_KIND_VIDEO;
            info.stream_id = 0xE0;
            info.picture_type = uint8_t(k == 0 ? 1 : k % 3 ? 3 : 2);
            info.gop_time = k == 0 ? m_lastGop : 0;
            info.vob_id = vob;
            info.cell_id = cell;
            Send(0, k == 0 ? iSize : 300, m_pictures * frame, frame, info);
            ++m_pictures;
        }
        m_lastGop = int64_t(n) * frame;
    }
    void Unit(int stream, int size, int64_t pts, int duration,
              const TMenu_Buttons* buttons = nullptr, uint16_t vob = 1, uint8_t cell = 1)
    {
        const TMuxStream* s = mux.StreamByIndex(stream);
        TMuxPacketInfo info;
        info.kind = s->kind;
        info.stream_id = uint8_t(s->id);
        info.highlight = buttons;
        info.vob_id = vob;
        info.cell_id = cell;
        Send(stream, size, pts, duration, info);
    }
    // The 4-byte sequence end code that closes an encoder's video.
    void SequenceEnd(uint16_t vob = 1, uint8_t cell = 1)
    {
        TMuxPacketInfo info;
        info.kind = MUX_KIND_VIDEO;
        info.stream_id = 0xE0;
        info.vob_id = vob;
        info.cell_id = cell;
        Send(0, 4, m_pictures * frame, 0, info);
    }
    void Finish() { mux.AdvDvdMuxWriteTrailer(); }

    tmux_titleset ts;
    // Pictures open with a picture start code and their coding type, so a
    // reader of the elementary stream finds them; off, the bytes hold no start code.
    bool pictureHeaders = false;
    DvdMuxer mux;
    AVPacket* pkt;
    const int frame;

private:
    void Send(int stream, int size, int64_t t, int duration, const TMuxPacketInfo& info)
    {
        av_packet_unref(pkt);
        ASSERT_EQ(av_new_packet(pkt, size), 0);
        for (int i = 0; i < size; ++i)
            pkt->data[i] = uint8_t(0x40 + (i * 5 + m_sent) % 128);
        if (info.kind == MUX_KIND_VIDEO && size == 4) {
            const uint8_t end[4] = {0x00, 0x00, 0x01, 0xB7};
            std::copy(end, end + 4, pkt->data);
        } else if (info.kind == MUX_KIND_VIDEO && pictureHeaders && size >= 8) {
            const uint8_t header[6] = {0x00, 0x00, 0x01,
                                       0x00, 0x00, uint8_t(info.picture_type << 3)};
            std::copy(header, header + 6, pkt->data);
        }
        pkt->pts = info.kind == MUX_KIND_VIDEO ? t + frame : t;
        pkt->dts = t;
        pkt->duration = duration;
        pkt->stream_index = stream;
        ++m_sent;
        mux.AdvDvdMuxWritePacket(pkt, &info);
    }

    bool m_ntsc;
    int64_t m_pictures = 0;
    int64_t m_lastGop = 0;
    int m_sent = 0;
};

}  // namespace kf::test
