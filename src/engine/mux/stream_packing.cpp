// Audio and sub-picture packs of a VOBU.
#include <algorithm>
#include <cstring>

#include "engine/mux/U_Adv_Dvd_Muxer.h"
#include "foundation/codec_ids.h"
#include "model/menu_elements.h"
#include "platform/errors.h"

namespace kf {

namespace {

constexpr uint16_t kMpegAudioPstdWord = 16416;  // scale 128 bytes, 32 units
constexpr uint16_t kPrivatePstdWord = 24634;    // scale 1024 bytes, 58 units

[[noreturn]] void Fail(const QString& text)
{
    throw EAssertionFailed(text);
}

bool IsMpegAudio(const TMuxStream& s)
{
    return s.state->dvd_id >= 0xC0;
}

// DTS frames laid out one or two to a pack.
bool IsPackedDts(const TMuxStream& s)
{
    return s.codec == CODEC_ID_DTS && !s.state->dts_run_on;
}

bool HasPackLayout(int dtsFrameSize)
{
    return dtsFrameSize == 1006 || dtsFrameSize == 2012 || dtsFrameSize == 2013;
}

}  // namespace

int tmux_vobu::AudioPayloadSize(const TMuxStream& s) const
{
    const bool pstd = !s.state->pstd_written;
    if (IsMpegAudio(s))
        return pstd ? 2017 : 2020;
    return pstd ? 2013 : 2016;
}

void tmux_vobu::StartAudioPack(DvdMuxer& mux, TMuxStream& s, bool withPts, bool pair)
{
    (void)mux;
    TMuxStreamState& st = *s.state;
    const bool mpeg = IsMpegAudio(s);
    const bool dts = IsPackedDts(s);
    const bool pstd = !st.pstd_written;
    // DTS packs carry 2013 data bytes (2012 for a pair): three stuffing bytes
    // stand in for the P-STD field, one more for a pair.
    StartPesPack(mpeg ? 0x000001C0u + (st.dvd_id & 7) : 0x000001BDu, Vob()->NextScr(st.pending_pts),
                 withPts, st.pending_pts, false, 0,
                 pstd ? (mpeg ? kMpegAudioPstdWord : kPrivatePstdWord) : 0, dts && !pstd,
                 dts && pair);
    st.pstd_written = true;
    const int n = st.dvd_id & 7;
    if (m_audioSync[n] == 0x3FFF || m_audioSync[n] == 0)
        m_audioSync[n] = uint16_t(Sector_Size - 1);
    Titleset()->audio_sector_count++;
}

void tmux_vobu::PutSubstreamHeader(uint8_t id, int frames, int pointer)
{
    const uint8_t h[4] = {id, uint8_t(frames), uint8_t(pointer >> 8), uint8_t(pointer)};
    PutBytes(h, 4);
}

void tmux_vobu::AddAudioPacket(DvdMuxer& mux, TMuxStream& s, TAvPacketContainer& c)
{
    TMuxStreamState& st = *s.state;
    const uint8_t* data = c.Data();
    const int size = c.size;

    if (s.codec == CODEC_ID_PCM_S16BE) {
        if (st.packet_count == 1) {
            const int r = s.sample_rate;
            if ((r != 48000 && r != 96000 && r != 44100 && r != 32000) || s.channels > 8)
                throw EJobAbort(QString());
        }
        Fail(QStringLiteral("PCM muxing not yet supported"));
    }

    if (IsPackedDts(s) && !HasPackLayout(size)) {
        // Any other size DVD players take (up to 1536 kbit/s) runs on from
        // here; a frame still waiting for its pair goes out alone first.
        if (st.pending_size > 0)
            FlushAudio(mux, s);
        st.dts_run_on = true;
    }
    if (IsPackedDts(s)) {
        // A single frame never waits behind a lone half of a pair.
        if (size != 1006 && st.pending_size > 0)
            FlushAudio(mux, s);
        if (st.pending_size == 0)
            st.pending_pts = c.pts;
        if (size == 1006) {
            if (st.pending_size == 0) {
                std::memcpy(st.pending.data(), data, 1006);
                st.pending_size = 1006;
                st.frames_in_pending = 1;
                st.first_frame_offset = 0;
                return;
            }
            StartAudioPack(mux, s, true, true);
            PutSubstreamHeader(st.dvd_id, 2, 1);
            PutBytes(st.pending.data(), 1006);
            PutBytes(data, 1006);
        } else {
            StartAudioPack(mux, s, true, size == 2012);
            PutSubstreamHeader(st.dvd_id, 1, 1);
            PutBytes(data, size);
        }
        std::memset(m_buffer.data() + m_pos, 0, size_t(m_room));
        m_pos += m_room;
        m_room = 0;
        FinishPack();
        st.pending_size = 0;
        st.frames_in_pending = 0;
        st.first_frame_offset = -1;
        return;
    }

    // AC-3, run-on DTS and MPEG audio: frames run on from pack to pack; one packet is one frame.
    const bool ac3 = !IsMpegAudio(s);
    if (st.frames_in_pending == 0)
        st.pending_pts = c.pts;
    int off = 0;
    while (off < size) {
        const int left = size - off;
        const int payload = AudioPayloadSize(s);
        if (st.pending_size + left < payload) {
            if (st.pending_size == 0) {
                if (off == 0) {
                    st.frames_in_pending = 1;
                    st.first_frame_offset = 0;
                } else {
                    st.frames_in_pending = 0;
                    st.first_frame_offset = left;  // where the next frame will start
                }
                st.pending_pts = c.pts;
            } else {
                if (off != 0)
                    Fail(QStringLiteral("Assertion failure"));
                if (st.frames_in_pending == 0)
                    st.first_frame_offset = st.pending_size;
                ++st.frames_in_pending;
            }
            std::memcpy(st.pending.data() + st.pending_size, data + off, size_t(left));
            st.pending_size += left;
            return;
        }
        // A frame starts in this pack when one waits or this packet begins here.
        const bool frameStarts = st.frames_in_pending > 0 || off == 0;
        StartAudioPack(mux, s, frameStarts, false);
        if (ac3) {
            if (st.pending_size > 0)
                PutSubstreamHeader(
                    st.dvd_id, st.frames_in_pending + (off == 0 ? 1 : 0),
                    st.frames_in_pending > 0 || off == 0 ? st.first_frame_offset + 1 : 0);
            else
                PutSubstreamHeader(st.dvd_id, off == 0 ? 1 : 0, off == 0 ? 1 : 0);
        }
        if (st.pending_size > 0) {
            if (st.pending_size > m_room)
                Fail(QStringLiteral("Assertion failure"));
            PutBytes(st.pending.data(), st.pending_size);
        }
        const int n = std::min(left, m_room);
        PutBytes(data + off, n);
        off += n;
        FinishPack();
        st.pending_size = 0;
        st.frames_in_pending = 0;
        st.first_frame_offset = -1;
        st.pending_pts = c.pts;
    }
}

void tmux_vobu::FlushAudio(DvdMuxer& mux, TMuxStream& s)
{
    TMuxStreamState& st = *s.state;
    if (s.codec == CODEC_ID_PCM_S16BE)
        return;
    if (IsPackedDts(s)) {
        StartAudioPack(mux, s, true, true);
        PutSubstreamHeader(st.dvd_id, 1, 1);
    } else {
        const bool starts = st.frames_in_pending > 0;
        StartAudioPack(mux, s, starts, false);
        if (!IsMpegAudio(s))
            PutSubstreamHeader(st.dvd_id, st.frames_in_pending,
                               starts ? st.first_frame_offset + 1 : 0);
    }
    PutBytes(st.pending.data(), st.pending_size);
    FinishPack();
    st.pending_size = 0;
    st.frames_in_pending = 0;
    st.first_frame_offset = -1;
}

void tmux_vobu::StartSubpicturePack(DvdMuxer& mux, TMuxStream& s, bool first, int64_t pts)
{
    (void)mux;
    TMuxStreamState& st = *s.state;
    const bool pstd = first && !st.pstd_written;
    StartPesPack(0x000001BDu, Vob()->NextScr(pts), first, pts, false, 0,
                 pstd ? kPrivatePstdWord : 0, false, false);
    if (pstd)
        st.pstd_written = true;
    const uint8_t id = uint8_t(0x20 + (st.dvd_id & 31));
    PutBytes(&id, 1);
    Titleset()->stt_sector_count++;
}

void tmux_vobu::WriteSubpicture(DvdMuxer& mux, TMuxStream& s, TAvPacketContainer& c)
{
    const int n = s.state->dvd_id & 31;
    if (c.highlight) {
        if (!m_buttons)
            m_buttons = std::make_unique<TMenu_Buttons>();
        m_buttons->Assign(*c.highlight);
        m_buttons->highlight_start = c.pts;
        m_buttons->highlight_status = 1;
        m_buttons->highlight_end = c.duration >= 1 ? c.pts + c.duration : -1;
    }
    if (m_spSync[n] == 0)
        m_spSync[n] = 0x7FFFFFFF;
    tmux_vob* vob = Vob();
    vob->sp_lba[n] = LBA;
    vob->sp_end[n] = c.pts + (c.duration >= 1 ? int64_t(c.duration) : int64_t(0x7FFFFFFF));

    const uint8_t* data = c.Data();
    int off = 0;
    bool first = true;
    // Every unit starts a pack of its own; nothing waits.
    while (first || off < c.size) {
        StartSubpicturePack(mux, s, first, c.pts);
        first = false;
        const int r = c.size - off;
        const int R = m_room;
        int n2 = (r >= R || r <= R - 14) ? std::min(r, R) : r / 2;
        PutBytes(data + off, n2);
        off += n2;
        FinishPack();
    }
}

}  // namespace kf
