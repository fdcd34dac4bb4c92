/*
 * Multiplexes MPEG video, audio and sub-pictures into DVD sectors of 2048 bytes. Packets enter an
 * interleaver that releases them in groups; a group opens one VOBU, has its timestamps moved onto
 * the VOB's clock and is cut into packs in the VOBU's buffer. Video too short for a pack waits in
 * the stream's state until more arrives or the VOBU closes. Closing writes the packs with sector 0
 * blank, and the NAV pack is filled in there once the cell has run far enough ahead or has ended.
 * Parameters come first, then the header, the packets and the trailer, which empties what still
 * waits.
 */
#include "engine/mux/U_Adv_Dvd_Muxer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

extern "C" {
#include <libavcodec/packet.h>
}

#include "foundation/codec_ids.h"
#include "model/U_VOB.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace kf {

namespace {

[[noreturn]] void Fail(const QString& text)
{
    throw EAssertionFailed(text);
}

// Lets the pack records write themselves straight into a VOBU buffer.
class TBufferWriter : public TStream {
public:
    TBufferWriter(std::vector<uint8_t>& buffer, int pos) : m_buffer(buffer), m_pos(pos) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* data, int64_t count) override
    {
        // The vector is not grown here, so the room has to exist beforehand: StartPesPack calls
        // NewSector first, and WriteToOutput sizes its buffer to one sector.
        if (m_pos + count > int64_t(m_buffer.size()))
            Fail(QStringLiteral("Sector boundary problem."));
        std::memcpy(m_buffer.data() + m_pos, data, size_t(count));
        m_pos += int(count);
        return count;
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override
    {
        m_pos = int(origin == SeekOrigin::Begin     ? offset
                    : origin == SeekOrigin::Current ? m_pos + offset
                                                    : int64_t(m_buffer.size()) + offset);
        return m_pos;
    }
    int Pos() const { return m_pos; }

private:
    std::vector<uint8_t>& m_buffer;
    int m_pos;
};

// 24808 is 0x60E8: marker bits 01, the scale bit set, then 232 in the low 13 bits, which gives 232
// * 1024 = 237568 bytes.
constexpr uint16_t kVideoPstdWord = 24808;  // scale 1024 bytes, 232 units

// A video packet of 4 bytes or less is no picture (the sequence end code).
bool IsPicture(int size)
{
    return size > 4;
}

// 90 kHz ticks from a VOB's first pack (its NAV pack) until the first picture
// of its first group is whole in the decoder's buffer, at the mux rate: the
// NAV pack, the picture's packs, and what the group muxes before the
// picture's tail goes out. The tail waits with the small pictures behind it
// until they fill a pack (or the VOBU ends), and sound goes out meanwhile.
// Packs are counted at their least payload, each stream's last as a whole.
int64_t FirstPictureArrival(const std::vector<TAvPacketContainer*>& group)
{
    // Dividing by the smaller payload rounds the pack count up, while the wait for a full pack is
    // measured against the 2025 bytes an unstamped video pack holds. Both push the estimate
    // towards a later arrival.
    constexpr int kLeastPayload = 2000;
    constexpr int kMostPayload = 2025;
    const auto lead = std::find_if(group.begin(), group.end(), [](const TAvPacketContainer* c) {
        return c->info.kind == MUX_KIND_VIDEO && IsPicture(c->size);
    });
    if (lead == group.end())
        return 0;
    // The leading 1 is the NAV pack. A picture of 30000 bytes adds 15 packs, so the count starts
    // at 16.
    int64_t packs = 1 + ((*lead)->size + kLeastPayload - 1) / kLeastPayload;
    int64_t others = 0, videoBehind = 0;
    std::set<int> streams;
    // Scans from the group's start, so sound placed before the lead picture counts too, and stops
    // once the video behind it could fill a pack and push its tail out. With 5000 bytes from one
    // audio stream, the sum below adds 3 packs plus 1 for the stream's last, making 20 with the
    // example above.
    for (auto it = group.begin(); it != group.end() && videoBehind < kMostPayload; ++it) {
        if (it == lead)
            continue;
        if ((*it)->info.kind == MUX_KIND_VIDEO) {
            if (it > lead)
                videoBehind += (*it)->size;
            continue;
        }
        others += (*it)->size;
        streams.insert((*it)->info.stream_id);
    }
    packs += (others + kLeastPayload - 1) / kLeastPayload + int64_t(streams.size());
    // A pack's duration is kept in 27 MHz units; dividing by 300 gives 90 kHz ticks, rounded up so
    // that the picture is never assumed to arrive early.
    return int64_t(std::ceil(double(packs) * kPackTicks27 / 300.0));
}
constexpr int kSectorSize = 2048;

}  // namespace

// ---------------------------------------------------------------------------
// Packs of a VOBU

void tmux_vobu::NewSector()
{
    // Once the NAV pack is written the VOBU's size is final, so no pack may be added any more.
    if (m_written)
        Fail(QStringLiteral("Assertion failure"));
    // A pack that was not brought to its full 2048 bytes by FinishPack shows up here, before the
    // next one starts misaligned.
    if (m_pos % kSectorSize != 0)
        Fail(QStringLiteral("Sector boundary problem."));
    if (m_pos + kSectorSize > int(m_buffer.size())) {
        m_buffer.reserve(m_buffer.size() + kVobuBufferStep);  // exact steps, no doubling
        m_buffer.resize(m_buffer.size() + kVobuBufferStep);
    }
    ++Sector_Size;
}

// Closes the open pack so that it fills its sector exactly, and does nothing when no pack is open.
// With 14 or more bytes free it adds a padding packet; with 1 to 13 it widens the PES header
// instead. Afterwards m_room is 0 and m_pos stands on a sector boundary, as NewSector demands.
void tmux_vobu::FinishPack()
{
    if (m_pesStart < 0)
        return;
    const int room = m_room;
    uint8_t* pes = m_buffer.data() + m_pesStart;
    if (room >= 14) {
        // The PES length counts what follows its own field: 2048 less the 14-byte pack header and
        // the 6 bytes up to and including the length leaves 2028. With 100 bytes free the PES
        // packet is 1928 long and the padding packet carries 94 bytes after its 6-byte header.
        const int len = 2028 - room;
        pes[4] = uint8_t(len >> 8);
        pes[5] = uint8_t(len);
        uint8_t* pad = m_buffer.data() + m_pos;
        pad[0] = 0, pad[1] = 0, pad[2] = 1, pad[3] = 0xBE;
        pad[4] = uint8_t((room - 6) >> 8);
        pad[5] = uint8_t(room - 6);
        std::memset(pad + 6, 0xFF, size_t(room - 6));
    } else if (room > 0) {
        // Too little room for a padding packet: the gap becomes PES header stuffing,
        // so no byte of the sector lies outside a packet.
        std::memmove(m_buffer.data() + m_pesHeaderEnd + room, m_buffer.data() + m_pesHeaderEnd,
                     size_t(m_pos - m_pesHeaderEnd));
        std::memset(m_buffer.data() + m_pesHeaderEnd, 0xFF, size_t(room));
        // Byte 8 holds the PES header data length. It has to grow by the same amount as the
        // stuffing, or a reader would take the 0xFF bytes for payload.
        pes[8] = uint8_t(pes[8] + room);
        pes[4] = uint8_t(2028 >> 8);
        pes[5] = uint8_t(2028 & 0xFF);
    }
    m_pos += room;
    m_room = 0;
    m_pesStart = -1;
}

// Payload left in one sector: 2025 bytes without stamps, 5 fewer for a PTS, 5 more for a DTS, and
// 3 more for the extension carrying the P-STD size. These figures must agree with the header
// StartPesPack writes, because the choice between holding data and opening a pack is made before
// that header exists.
int tmux_vobu::VideoPayloadSize(int stamps) const
{
    switch (stamps) {
        case DvdMuxer::STAMPS_PTS:
            return 2020;
        case DvdMuxer::STAMPS_PTS_DTS:
            return 2015;
        case DvdMuxer::STAMPS_PTS_DTS_PSTD:
            return 2012;
        default:
            return 2025;
    }
}

void tmux_vobu::PutBytes(const uint8_t* data, int n)
{
    if (n > m_room)
        Fail(QStringLiteral("Assertion failure"));
    std::memcpy(m_buffer.data() + m_pos, data, size_t(n));
    m_pos += n;
    m_room -= n;
}

// Writes the pack header and the PES header of a new sector, then leaves m_pos at the first
// payload byte and m_room at the bytes left in the sector. The caller fills it with PutBytes and
// must end with FinishPack. A DTS is written only along with a PTS, and a pstdWord of 0 leaves the
// extension out.
void tmux_vobu::StartPesPack(uint32_t startCode, double scr, bool withPts, int64_t pts,
                             bool withDts, int64_t dts, uint16_t pstdWord, bool threeStuffing,
                             bool extraStuffing)
{
    // This may resize m_buffer, so it comes before the writer is set up. The positions kept in
    // members are offsets and not pointers, so they survive later growth.
    NewSector();
    const int packStart = m_pos;
    TMPEG2_program_pack pack;
    pack.SetSCR(scr);
    TBufferWriter w(m_buffer, m_pos);
    pack.Write(w, false);
    TMPEG2_video_pack pes;
    pes.StreamStartCode = startCode;
    pes.InitHeader();
    pes.SetOriginal(true);
    if (withPts) {
        pes.SetPtsDtsFlags(withDts ? 3 : 2);
        pes.SetPts(pts);
        if (withDts)
            pes.SetDts(dts);
    }
    if (pstdWord) {
        pes.SetExtensionFlag(true);
        pes.SetPstdBufferFlag(true);
        pes.SetPstdBufferSize(pstdWord);
    }
    pes.ThreeStuffing = threeStuffing;
    pes.ExtraStuffing = extraStuffing;
    m_pesStart = w.Pos();
    pes.Write(w);
    m_pos = m_pesHeaderEnd = w.Pos();
    m_room = packStart + kSectorSize - m_pos;
}

// The comparison with STAMPS_PTS_DTS relies on the enum's order: the P-STD variant must rank above
// it, since it carries a DTS as well. The clock reference is requested for pending_dts, so the
// caller sets that before opening a pack.
void tmux_vobu::StartVideoPack(DvdMuxer& mux, int stamps, int64_t pts, int64_t dts)
{
    TMuxStreamState& st = *mux.StreamByIndex(mux.VideoStreamIndex())->state;
    StartPesPack(0x000001E0, Vob()->NextScr(st.pending_dts), stamps != DvdMuxer::STAMPS_NONE, pts,
                 stamps >= DvdMuxer::STAMPS_PTS_DTS, dts,
                 stamps == DvdMuxer::STAMPS_PTS_DTS_PSTD ? kVideoPstdWord : 0, false, false);
    Titleset()->video_sector_count++;
}

// Cuts one video packet into full packs and leaves its tail in the stream's pending buffer, where
// the next packet can join it. Take 5000 bytes with nothing pending and full stamps: 2012 go into
// the first pack, 2025 into the second, and 963 wait without stamps.
void tmux_vobu::AddVideoPacket(DvdMuxer& mux, const uint8_t* data, int size, int64_t pts,
                               int64_t dts, int pictureType, bool firstPicture)
{
    tmux_vob* vob = Vob();
    TMuxStreamState& st = *mux.StreamByIndex(mux.VideoStreamIndex())->state;
    int current = -1;
    // An end code gets no picture record, so it cannot shift the picture positions that the NAV
    // pack is built from.
    if (IsPicture(size)) {
        m_pictures.push_back({uint8_t(pictureType), -1, -1});
        current = int(m_pictures.size()) - 1;
        vob->AddPicture(dts, size);
    }
    st.pending_dts = dts;

    // Only pictures of type 1 get stamps. The first picture of a VOBU also carries a DTS, and the
    // first such one in a VOB the P-STD size.
    int own = DvdMuxer::STAMPS_NONE;
    if (pictureType == 1) {
        if (!firstPicture)
            own = DvdMuxer::STAMPS_PTS;
        else if (!st.pstd_written)
            own = DvdMuxer::STAMPS_PTS_DTS_PSTD;
        else
            own = DvdMuxer::STAMPS_PTS_DTS;
    }

    int off = 0;
    bool firstPack = true;
    while (off < size) {
        const int left = size - off;
        // Test against the pack really opened next: pending data keeps the stamps
        // of the picture it starts with, else this packet's own (first pack only).
        const int next =
            st.pending_size > 0 ? st.pending_stamps : (firstPack ? own : DvdMuxer::STAMPS_NONE);
        const int payload = VideoPayloadSize(next);
        // Even a tail that would fill the pack exactly is held here, so the last bytes of a packet
        // always wait. The stamps are recorded only when the buffer was empty, because they belong
        // to the data at its start.
        if (st.pending_size + left <= payload) {
            if (st.pending_size == 0) {
                st.pending_stamps = next;
                st.stamp_pts = pts;
                st.stamp_dts = dts;
            }
            std::memcpy(st.pending.data() + st.pending_size, data + off, size_t(left));
            st.pending_size += left;
            if (current >= 0)
                m_pictures[size_t(current)].pending_end = st.pending_size;
            break;
        }
        // Earlier pictures without an end sector have their tails in the pending buffer, which
        // goes into the pack opened next. Its index within the VOBU is Sector_Size as it stands
        // now, so this must run before StartVideoPack raises it.
        for (int i = 0; i < int(m_pictures.size()); ++i)
            if (i != current && m_pictures[i].end_sector < 0)
                m_pictures[i].end_sector = Sector_Size;
        const bool fromPending = st.pending_size > 0;
        StartVideoPack(mux, next, fromPending ? st.stamp_pts : pts,
                       fromPending ? st.stamp_dts : dts);
        if (next == DvdMuxer::STAMPS_PTS_DTS_PSTD)
            st.pstd_written = true;
        // Taken before the payload goes in. A pack opened in this loop is always filled, so its
        // whole room counts as video bytes; Close counts the real part sizes instead.
        const int payloadBytes = m_room;
        if (fromPending) {
            if (st.pending_size > m_room)
                Fail(QStringLiteral("Assertion failure"));
            PutBytes(st.pending.data(), st.pending_size);
            st.pending_size = 0;
            st.pending_stamps = DvdMuxer::STAMPS_NONE;
        }
        const int n = std::min(left, m_room);
        PutBytes(data + off, n);
        off += n;
        firstPack = false;
        FinishPack();
        vob->AddVideoBytes(payloadBytes);
    }
}

// Ends the VOBU: sends out the waiting video, and on the cell's last VOBU the waiting audio too,
// then writes the packs and gives up the buffer. Video never waits past this point, so each VOBU
// holds its own pictures whole.
void tmux_vobu::Close(DvdMuxer& mux, bool last)
{
    tmux_vob* vob = Vob();
    TMuxStream* video =
        mux.VideoStreamIndex() >= 0 ? mux.StreamByIndex(mux.VideoStreamIndex()) : nullptr;
    TMuxStreamState* st = video ? video->state.get() : nullptr;
    // The waiting bytes are split in two when a single pack would keep fewer than 14 bytes free.
    // For example, 2020 unstamped bytes exceed 2025 - 14 = 2011 and go out as 1010 and 1010, while
    // 2000 stay together and leave 25 for padding. The picture records are settled against this
    // split before the packs are made, while Sector_Size is still the next pack's index.
    const int pending = st ? st->pending_size : 0;
    // Leave at least 14 bytes for a padding packet in every pack.
    const int first =
        pending > VideoPayloadSize(st ? st->pending_stamps : DvdMuxer::STAMPS_NONE) - 14
            ? pending / 2
            : pending;
    // A picture whose tail waits goes out in the first of the packs below, or
    // in the second when it ends past the split.
    for (Picture& p : m_pictures)
        if (p.end_sector < 0)
            p.end_sector = pending <= 0            ? std::max(Sector_Size - 1, 0)
                           : p.pending_end > first ? Sector_Size + 1
                                                   : Sector_Size;
    if (pending > 0) {
        int done = 0;
        int stamps = st->pending_stamps;
        // Only the first part carries the stamps, since they describe the data at the start of the
        // buffer.
        for (int part : {first, pending - first}) {
            if (part <= 0)
                continue;
            StartVideoPack(mux, stamps, st->stamp_pts, st->stamp_dts);
            if (stamps == DvdMuxer::STAMPS_PTS_DTS_PSTD)
                st->pstd_written = true;
            stamps = DvdMuxer::STAMPS_NONE;
            PutBytes(st->pending.data() + done, part);
            done += part;
            FinishPack();
            vob->AddVideoBytes(part);
        }
        st->pending_size = 0;
        st->pending_stamps = DvdMuxer::STAMPS_NONE;
    }
    // Audio waits across VOBUs of a cell; a cell's end empties every stream.
    if (last)
        for (TMuxStream& s : mux.StreamList())
            if (s.kind == MUX_KIND_AUDIO && s.state && s.state->pending_size > 0)
                FlushAudio(mux, s);
    // Every pack after the NAV pack is final: they go out now, in their
    // place. The NAV pack points up to two minutes ahead; its sector is
    // written once that is known (WriteToOutput), so only the VOBU's record
    // waits in memory, not its packs.
    if (m_pos != Sector_Size * kSectorSize)
        Fail(QString::asprintf("Write size %d differs from data size %d", Sector_Size * kSectorSize,
                               m_pos));
    // Sector 0 goes out as zeros to hold the NAV pack's place.
    std::memset(m_buffer.data(), 0, kSectorSize);
    TStream& output = mux.Output();
    output.SetPosition(int64_t(LBA) * kSectorSize);
    output.WriteBuffer(m_buffer.data(), m_pos);
    // The buffer goes back to the titleset, from which StartVobu takes one for the next VOBU.
    if (tmux_titleset* ts = Titleset())
        ts->ReturnBuffer(std::move(m_buffer));
    std::vector<uint8_t>().swap(m_buffer);
    m_closed = true;
}

void tmux_vobu::WriteToOutput(TStream& output)
{
    tmux_titleset* ts = Titleset();
    // Close writes the blank sector 0, so the NAV pack has to come after it or it would be wiped
    // out.
    if (!m_closed)
        Fail(QStringLiteral("Assertion failure"));
    std::vector<uint8_t> sector(kSectorSize);
    TBufferWriter w(sector, 0);
    TMPEG2_program_pack pack;
    pack.SetSCR(m_navScr);
    pack.SetAudioBound(ts->GetAudioStreamCount());
    pack.Write(w, true);
    auto nav = std::make_unique<TMPEG2_Nav_Pack>();
    nav->SetFrameRate(ts->GetFrameRate());
    FillNav(*nav);
    nav->WriteToStream(w);
    // The NAV pack into its sector; the output stays where it was.
    const int64_t keep = output.Position();
    output.SetPosition(int64_t(LBA) * kSectorSize);
    output.WriteBuffer(sector.data(), kSectorSize);
    output.SetPosition(keep);
    m_written = true;
    // The picture list only served the NAV pack; the record keeps what the IFO needs.
    std::vector<Picture>().swap(m_pictures);
}

// Writes the NAV packs of finished VOBUs in order, starting from the first one not yet done. With
// all set it goes on through every closed VOBU; otherwise it writes at most one per call, which
// keeps pace because a cell gains one VOBU per group.
void tmux_cell::WriteVobus(TStream& output, bool all)
{
    while (m_firstUnwritten < VobuCount()) {
        tmux_vobu* v = Vobu(m_firstUnwritten);
        if (!v->m_closed)
            break;
        // 10800000 ticks are 120 seconds at 90 kHz. A VOBU waits until the cell's last end time
        // lies more than that beyond its start, so that the targets of its forward pointers are
        // known.
        if (!all && LastEpt() - v->vobu_spt <= 10800000)
            break;
        v->WriteToOutput(output);
        ++m_firstUnwritten;
        if (!all)
            break;
    }
}

// ---------------------------------------------------------------------------
// Opening a VOBU for a group

tmux_vobu* tmux_titleset::StartVobu(DvdMuxer& mux, std::vector<TAvPacketContainer*>& group)
{
    TAvPacketContainer* start = nullptr;
    // The first packet with a positive group_duration stands for the whole group: its ids, DTS and
    // user operations are used below. A group without one raises an error.
    for (TAvPacketContainer* c : group)
        if (c->group_duration > 0) {
            start = c;
            break;
        }
    if (!start) {
        start = group.back();
        if (start->group_duration <= 0)
            Fail(QStringLiteral("Assertion failure"));
    }
    // Presentation span of the group's pictures on the encoder's clock: from
    // the first picture shown to the end of the last field shown, repeated
    // fields included (a picture's duration counts them).
    int64_t shownFrom = std::numeric_limits<int64_t>::max();
    int64_t shownTo = std::numeric_limits<int64_t>::min();
    for (const TAvPacketContainer* c : group)
        if (c->info.kind == MUX_KIND_VIDEO && IsPicture(c->size)) {
            shownFrom = std::min(shownFrom, c->pts);
            shownTo = std::max(shownTo, c->pts + c->duration);
        }
    // Without a picture both limits keep their starting values, shownFrom stays above shownTo, and
    // the group's own DTS and length are used instead.
    const bool shows = shownFrom <= shownTo;
    tmux_vob* vob = nullptr;
    tmux_cell* cell = nullptr;
    FindVobCell(start->info.vob_id, start->info.cell_id, vob, cell);
    TStream& out = mux.Output();
    if (!cell) {
        // A new cell ends the previous one, so its last VOBU also flushes the audio and all its
        // outstanding NAV packs are written, however near their end is.
        if (current_vobu) {
            if (!vob)
                current_vobu->UpdateVobEndPtm(out);
            current_vobu->Close(mux, true);
            current_vobu->Cell()->WriteVobus(out, true);
        }
        if (!vob) {
            vob = vob_list.AddItem();
            vob->vob_id = start->info.vob_id;
            // Video delay: time to send what precedes the first audio at the mux rate.
            int64_t delay = 7 * int64_t(frame_ticks);
            auto firstAudio =
                std::find_if(group.begin(), group.end(),
                             [](const TAvPacketContainer* c) { return c->info.kind == MUX_KIND_AUDIO; });
            if (firstAudio != group.end()) {
                int64_t sum = 0;
                for (auto it = group.begin(); it != firstAudio; ++it)
                    sum += (*it)->size;
                auto it = firstAudio;
                while (it != group.end() && (*it)->info.kind == MUX_KIND_AUDIO)
                    ++it;
                if (it != group.end())
                    sum += (*it)->size;
                // About 147 ticks pass per 2021 bytes: a sum of 20209 gives 1470. With frame_ticks
                // at 3600 the result is held between 720 and 25200, so 1470 stands.
                const int64_t estimate = (sum + 1) * 147 / 2021;
                delay = std::max<int64_t>(frame_ticks / 5,
                                          std::min<int64_t>(7 * int64_t(frame_ticks), estimate));
            }
            // Never before the first picture can be whole.
            delay = std::max(delay, FirstPictureArrival(group));
            vob->video_delay = delay;
            // Makes the first type 1 picture of the new VOB carry the P-STD size again.
            for (const TMuxStream& s : mux.Streams())
                if (s.state)
                    s.state->pstd_written = false;
            // Places the starting packet's DTS at exactly delay on the VOB's clock. The same
            // offset serves all later groups of this VOB, which keeps their times continuous.
            vob->DTS_Offset = delay - start->dts;
            vob->FVF_PTM = shows ? vob->DTS_Offset + shownFrom : frame_ticks + delay;
            vob->LVF_PTM = vob->FVF_PTM + int64_t(frame_ticks) * nb_frames;
        } else {
            std::fill(vob->sp_lba.begin(), vob->sp_lba.end(), -1);
            std::fill(vob->sp_end.begin(), vob->sp_end.end(), 0);
        }
        cell = vob->cell_list.AddItem();
        cell->cell_id = start->info.cell_id;
        cell->PTM_Offset = vob->DTS_Offset + (shows ? shownFrom : frame_ticks + start->dts);
    } else {
        if (current_vobu)
            current_vobu->Close(mux, false);
        cell->WriteVobus(out, false);
    }

    tmux_vobu* prev = current_vobu;
    tmux_vobu* vobu = cell->vobu_list.AddItem();
    hdr_sector_count++;
    // A VOBU of pictures spans exactly what they show, so inside a cell each
    // VOBU starts to the tick where the one before ended. Without pictures
    // (sub-pictures alone) the group's own length has to do.
    if (shows) {
        vobu->vobu_spt = vob->DTS_Offset + shownFrom;
        vobu->vobu_ept = vob->DTS_Offset + shownTo;
    } else {
        vobu->vobu_spt = frame_ticks + vob->DTS_Offset + start->dts;
        vobu->vobu_ept = vobu->vobu_spt + start->group_duration;
    }
    vob->AdjustScr(213811);
    // In a VOB's first VOBU the offset, the DTS and the delay cancel out, so the requested clock
    // value is 0. It is taken here, ahead of the VOBU's other packs, because the NAV pack comes
    // first in the stream although it is written last.
    vobu->m_navScr = vob->NextScr(vob->DTS_Offset + start->dts - vob->video_delay);
    vobu->puops = int32_t(start->info.user_ops);
    // The shift comes after the spans and the clock value above, which add DTS_Offset themselves;
    // shifting earlier would count it twice.
    for (TAvPacketContainer* c : group) {
        c->pts += vob->DTS_Offset;
        c->dts += vob->DTS_Offset;
    }
    for (int n = 0; n < 8; ++n)
        vobu->m_audioSync[n] = audio_channel_count[n] ? 0x3FFF : 0;
    vobu->m_buffer = TakeBuffer();
    vobu->m_pos = kSectorSize;  // sector 0 waits for the NAV pack
    vobu->Sector_Size = 1;
    // The previous VOBU was closed above, so its Sector_Size is final and the new one follows
    // without a gap.
    vobu->SetLBA(prev ? prev->LBA + prev->Sector_Size : starting_lba);
    current_vobu = vobu;
    return vobu;
}

// ---------------------------------------------------------------------------
// DvdMuxer

DvdMuxer::DvdMuxer(TStream& output) : m_output(output) {}
DvdMuxer::~DvdMuxer() = default;

// A negative streamId asks for the next free number by kind, counting discarded streams as well:
// the second audio stream becomes 0x81, the third sub-picture stream 0x22. Audio streams have to
// be declared before the header is written to be in the mask given to the interleaver.
void DvdMuxer::AddStream(int index, uint8_t kind, int codec, int channels, int sampleRate,
                         const QString& language, bool discard, int streamId)
{
    TMuxStream s;
    s.index = index;
    s.kind = kind;
    s.codec = codec;
    s.channels = channels;
    s.sample_rate = sampleRate;
    s.language = language;
    s.discard = discard;
    if (streamId < 0) {
        int before = 0;
        for (const TMuxStream& o : m_streams)
            if (o.kind == kind)
                ++before;
        streamId = kind == MUX_KIND_AUDIO        ? 0x80 + before
                   : kind == MUX_KIND_SUBPICTURE ? 0x20 + before
                                                 : 0xE0;
    }
    s.id = streamId;
    m_streams.push_back(std::move(s));
}

TMuxStream* DvdMuxer::StreamByIndex(int index)
{
    for (TMuxStream& s : m_streams)
        if (s.index == index)
            return &s;
    return nullptr;
}

// Any name other than exactly "ntsc" selects the 25 frame settings. A null titleset keeps the one
// already set, and if there is none the header creates its own.
int DvdMuxer::AdvDvdMuxSetParameters(const QString& standard, tmux_titleset* titleset)
{
    if (standard == QLatin1String("ntsc")) {
        m_frameRate = 30, m_rateNum = 2997, m_rateDen = 100, m_gopSize = 15;
    } else {
        m_frameRate = 25, m_rateNum = 25, m_rateDen = 1, m_gopSize = 12;
    }
    if (titleset)
        m_titleset = titleset;
    return 0;
}

int DvdMuxer::AdvDvdMuxWriteHeader(int64_t expectedDurationUs)
{
    m_subpictureCount = m_audioCount = m_videoCount = 0;
    m_videoIndex = -1;
    if (!m_titleset) {
        m_ownedTitleset = std::make_unique<tmux_titleset>();
        m_titleset = m_ownedTitleset.get();
        m_titleset->SetFrameRate(m_frameRate);
        // Microseconds times 9 / 100 are 90 kHz ticks, so 10 seconds at 3600 ticks per frame give
        // 250 frames.
        m_titleset->nb_frames =
            int32_t(expectedDurationUs * 9 / (int64_t(m_titleset->frame_ticks) * 100));
    }
    m_titleset->SetFrameRate(m_frameRate);
    // Output is appended: the first sector number follows from what the stream already holds.
    m_titleset->starting_lba = int32_t(m_output.Size() / kSectorSize);
    m_output.Seek(0, SeekOrigin::End);
    m_titleset->current_vobu = nullptr;
    uint8_t audio = 0;
    // One bit per audio stream, from the low three bits of its id: 0x80 and 0x81 together give 3.
    for (const TMuxStream& s : m_streams)
        if (s.kind == MUX_KIND_AUDIO && !s.discard)
            audio |= uint8_t(1u << (s.id & 7));
    m_interleaver = std::make_unique<TAvPacketInterleaver>(m_titleset->path, audio, m_memoryLimit);
    m_lastVob = 1;
    m_lastCell = 1;
    m_group.reserve(256);
    return 0;
}

// Finds the stream of a packet and sets up its state on the first packet seen. Counting and
// registration with the titleset happen here, and so does the setting of m_videoIndex, which
// AddVideoPacket depends on.
TMuxStream& DvdMuxer::StreamFor(const TAvPacketContainer& c)
{
    TMuxStream* s = StreamByIndex(c.stream_index);
    if (!s) {
        // A stream the caller did not declare: take it as the packet info describes it.
        AddStream(c.stream_index, c.info.kind,
                  c.info.kind == MUX_KIND_VIDEO ? CODEC_ID_MPEG2VIDEO : kDefaultAudioCodec, 2, 48000, {},
                  false, c.info.stream_id);
        s = &m_streams.back();
    }
    if (!s->state) {
        s->state = std::make_unique<TMuxStreamState>();
        switch (c.info.kind) {
            case MUX_KIND_VIDEO:
                s->state->dvd_id = 0xE0;
                m_videoIndex = s->index;
                ++m_videoCount;
                break;
            case MUX_KIND_SUBPICTURE:
                s->state->dvd_id = c.info.stream_id;
                if (m_titleset->RegisterSubpictureStream(c.info.stream_id, s->language))
                    ++m_subpictureCount;
                break;
            default: {
                // The id in the sector keeps the stream's number but takes its base from the
                // codec: stream 0x81 becomes 0x81 for AC-3, 0x89 for DTS, 0xA1 for PCM and 0xC1
                // otherwise.
                const int n = c.info.stream_id & 7;
                s->state->dvd_id = uint8_t(s->codec == CODEC_ID_AC3         ? 0x80 + n
                                           : s->codec == CODEC_ID_DTS       ? 0x88 + n
                                           : s->codec == CODEC_ID_PCM_S16BE ? 0xA0 + n
                                                                            : 0xC0 + n);
                if (m_titleset->RegisterAudioStream(c.info.stream_id, s->codec, s->channels,
                                                    s->language))
                    ++m_audioCount;
                break;
            }
        }
    }
    return *s;
}

void DvdMuxer::MuxPacket(TAvPacketContainer& c, TMuxStream& s)
{
    tmux_vobu* vobu = m_titleset->current_vobu;
    ++s.state->packet_count;
    ++s.muxed;
    const uint8_t* data = c.Data();
    if (c.size > 0 && !data)
        Fail(QStringLiteral("Assertion failure"));
    switch (c.info.kind) {
        case MUX_KIND_VIDEO:
            // The picture list is still empty only for the first picture of a VOBU, which is how
            // AddVideoPacket learns that it needs a DTS.
            vobu->AddVideoPacket(*this, data, c.size, c.pts, c.dts, c.info.picture_type,
                                 vobu->Pictures().empty());
            break;
        case MUX_KIND_AUDIO:
            vobu->AddAudioPacket(*this, s, c);
            break;
        default:
            vobu->WriteSubpicture(*this, s, c);
            break;
    }
    // Empty packets do not count as carried; the trailer drops streams that never had any data.
    if (c.size > 0)
        m_titleset->MarkCarried(c.info.kind, c.info.stream_id);
}

// Turns one released group into one VOBU. The first video packet leads and is muxed before all
// others, even those ahead of it in the group; a group without video is led by its first packet.
void DvdMuxer::MuxGroup()
{
    m_group.assign(m_interleaver->Output().begin(), m_interleaver->Output().end());
    if (m_group.empty())
        return;
    m_titleset->StartVobu(*this, m_group);

    size_t first = 0;
    while (first < m_group.size() && m_group[first]->info.kind != MUX_KIND_VIDEO)
        ++first;
    if (first == m_group.size())
        first = 0;
    TAvPacketContainer& lead = *m_group[first];
    // VOB ids may not go back, nor cell ids within a VOB; a new VOB starts the cell check again
    // from 1.
    if (lead.info.vob_id < m_lastVob)
        Fail(QString::asprintf("Current VOB_ID (%d) inferior to previous VOB_ID (%d)", lead.info.vob_id,
                               m_lastVob));
    if (lead.info.vob_id > m_lastVob) {
        m_lastVob = lead.info.vob_id;
        m_lastCell = 1;
    }
    if (lead.info.cell_id < m_lastCell)
        Fail(QString::asprintf("Current CELL_ID (%d) inferior to previous CELL_ID (%d)",
                               lead.info.cell_id, m_lastCell));
    m_lastCell = lead.info.cell_id;

    MuxPacket(lead, StreamFor(lead));
    for (size_t i = 0; i < m_group.size(); ++i) {
        if (i == first)
            continue;
        TAvPacketContainer& c = *m_group[i];
        // Packets moved behind the lead take its PTS as both stamps. StartVobu has already shifted
        // that value onto the VOB's clock.
        if (i < first)
            c.pts = c.dts = lead.pts;
        MuxPacket(c, StreamFor(c));
    }
}

// Muxes at most one group per call; packets held by the interleaver go out with later calls or in
// the trailer. Calling this before the header raises an error.
int DvdMuxer::AdvDvdMuxWritePacket(const AVPacket* packet, const TMuxPacketInfo* info)
{
    if (!m_interleaver)
        Fail(QStringLiteral("Assertion failure"));
    m_interleaver->Add(packet, info);
    if (m_interleaver->ReleaseGroup())
        MuxGroup();
    return 0;
}

// Drains the interleaver and finishes the last VOBU. Without a header, or when called again, it
// returns 0 and does nothing, because the interleaver is gone.
int DvdMuxer::AdvDvdMuxWriteTrailer()
{
    if (!m_interleaver)
        return 0;
    // The cut has to come before the flush, while the packets beyond the last picture are still in
    // the interleaver.
    if (m_endWithLastPicture)
        m_soundCutTicks = m_interleaver->DropAfterLastPicture();
    while (m_interleaver->FlushGroup())
        MuxGroup();
    if (tmux_vobu* v = m_titleset->current_vobu) {
        v->UpdateVobEndPtm(m_output);
        v->Close(*this, true);
        v->Cell()->WriteVobus(m_output, true);
    }
    // This is one past the last sector: an output of 4096 bytes gives 2.
    m_titleset->ending_lba = int32_t(m_output.Size() / kSectorSize);
    m_titleset->DropStreamsNeverCarried();
    // The states go only now, since Close still needed the video and audio waiting in them.
    for (TMuxStream& s : m_streams)
        s.state.reset();
    m_interleaver.reset();
    return 0;
}

}  // namespace kf
