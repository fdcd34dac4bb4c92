#include "engine/mux/U_PacketInterleaver.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
}

#include "model/menu_elements.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace kf {

namespace {

// VOB and cell in one number that sorts by VOB first: VOB 2, cell 3 gives 515. The cell has 8 bits
// and cannot run into the VOB part, so dividing by 256 gets both back.
uint32_t VobCell(uint16_t vob, uint8_t cell)
{
    return uint32_t(vob) * 256u + cell;
}

// The spill file: unnamed, so two jobs on one folder never meet, nothing of the
// user's is truncated and a crash leaves nothing behind.
class TSpillFileStream : public TStream {
public:
    explicit TSpillFileStream(const QString& folder)
    {
        const QString dir = folder.isEmpty() ? QDir::tempPath() : folder;
        const QByteArray encoded = QFile::encodeName(dir);
#ifdef O_TMPFILE
        m_fd = ::open(encoded.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
        // Reached when O_TMPFILE is not defined or the folder's file system refuses it. The named
        // file is unlinked at once and lives on through its descriptor alone.
        if (m_fd < 0) {
            QByteArray templ =
                QFile::encodeName(QDir(dir).filePath(QStringLiteral("kf_mux_XXXXXX")));
            m_fd = ::mkostemp(templ.data(), O_CLOEXEC);
            if (m_fd >= 0)
                ::unlink(templ.constData());
        }
        if (m_fd < 0)
            throw EFCreateError(QStringLiteral("Cannot create a spill file in \"%1\": %2")
                                    .arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
    }
    ~TSpillFileStream() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Goes on after short reads and interrupted calls. At the end of the file or on an error it
    // stops and answers the bytes read so far, so a caller must compare the count.
    int64_t Read(void* buffer, int64_t count) override
    {
        int64_t done = 0;
        while (done < count) {
            const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, size_t(count - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    }
    int64_t Write(const void* buffer, int64_t count) override
    {
        int64_t done = 0;
        while (done < count) {
            const ssize_t n =
                ::write(m_fd, static_cast<const char*>(buffer) + done, size_t(count - done));
            if (n < 0 && errno == EINTR)
                continue;
            // A write that takes no bytes sets no errno, so it is reported as a full disk; without
            // this case the loop would not end.
            if (n <= 0)
                throw EWriteError(
                    QStringLiteral("Spill file write failed: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC))));
            done += n;
        }
        return done;
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override
    {
        const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                           : origin == SeekOrigin::Current ? SEEK_CUR
                                                           : SEEK_END;
        const off_t r = ::lseek(m_fd, off_t(offset), whence);
        if (r < 0)
            throw EStreamError(QStringLiteral("Spill file seek failed"));
        return r;
    }

private:
    int m_fd = -1;
};

}  // namespace

TAvPacketContainer::TAvPacketContainer() : m_packet(av_packet_alloc())
{
    if (!m_packet)
        throw std::bad_alloc();
}

TAvPacketContainer::~TAvPacketContainer()
{
    av_packet_free(&m_packet);
}

const uint8_t* TAvPacketContainer::Data() const
{
    return spilled ? nullptr : m_packet->data;
}

TAvPacketInterleaver::TAvPacketInterleaver(const QString& folder, uint8_t audioPresent,
                                           int64_t memoryLimit, std::unique_ptr<TStream> spill)
    : m_folder(folder), m_memoryLimit(memoryLimit), m_spill(std::move(spill))
{
    for (int n = 0; n < 8; ++n)
        m_audioPresent[n] = (audioPresent >> n) & 1;
}

TAvPacketInterleaver::~TAvPacketInterleaver() = default;

// Containers in the free list keep the field values of their last packet, so Add must set them all
// anew. m_all owns every container; the queue, the output and the free list hold plain pointers to
// them.
TAvPacketContainer* TAvPacketInterleaver::NewContainer()
{
    if (!m_free.empty()) {
        TAvPacketContainer* c = m_free.back();
        m_free.pop_back();
        return c;
    }
    m_all.push_back(std::make_unique<TAvPacketContainer>());
    return m_all.back().get();
}

// Ends the life of the group handed out last: its packet data is released here, not when the
// caller has finished reading.
void TAvPacketInterleaver::RecycleOutput()
{
    for (TAvPacketContainer* c : m_output) {
        av_packet_unref(c->m_packet);
        m_free.push_back(c);
    }
    m_output.clear();
}

TStream& TAvPacketInterleaver::SpillStream()
{
    if (!m_spill)
        m_spill = std::make_unique<TSpillFileStream>(m_folder);
    return *m_spill;
}

void TAvPacketInterleaver::Spill(TAvPacketContainer* c)
{
    TStream& s = SpillStream();
    // Read-backs move the stream's position, so it is set before each write. The end only grows;
    // space of packets already read back is not used again.
    s.SetPosition(m_spillEnd);
    s.WriteBuffer(c->m_packet->data, c->size);
    c->spill_offset = m_spillEnd;
    m_spillEnd += c->size;
    c->spilled = true;
    av_packet_unref(c->m_packet);
}

void TAvPacketInterleaver::ReadBack(TAvPacketContainer* c)
{
    // A spilled packet was not counted in m_bytesInMemory, so the total goes down for the others
    // alone.
    if (c->spilled) {
        if (av_new_packet(c->m_packet, c->size) < 0)
            throw std::bad_alloc();
        TStream& s = SpillStream();
        s.SetPosition(c->spill_offset);
        s.ReadBuffer(c->m_packet->data, c->size);
        c->spilled = false;
    } else {
        m_bytesInMemory -= c->size;
    }
    if (c->size > 0 && !c->m_packet->data)
        throw EAssertionFailed(QStringLiteral("Assertion failure"));
}

// Order matters here: the container is filled, then its data is spilled or counted, then the cell
// of a sound packet is settled, and only then is the sort key made, as the key contains the cell.
void TAvPacketInterleaver::Add(const AVPacket* packet, const TMuxPacketInfo* info)
{
    if (!info)
        throw EAssertionFailed(QStringLiteral(
            "Handle packets without info attached is not supported with this muxer"));
    TAvPacketContainer* c = NewContainer();
    if (av_packet_ref(c->m_packet, packet) < 0) {
        m_free.push_back(c);
        throw std::bad_alloc();
    }
    c->pts = packet->pts;
    c->dts = packet->dts;
    c->duration = int32_t(packet->duration);
    c->group_duration = 0;
    c->stream_index = packet->stream_index;
    c->size = packet->size;
    c->info = *info;
    c->key = info->kind != MUX_KIND_VIDEO || info->picture_type == 1;
    if (info->highlight) {
        if (!c->highlight)
            c->highlight = std::make_unique<TMenu_Buttons>();
        c->highlight->Assign(*info->highlight);
    } else {
        c->highlight.reset();
    }
    c->info.highlight = c->highlight.get();
    c->spilled = false;
    c->spill_offset = 0;

    // A failed spill raises before the container is queued: nothing is lost silently.
    if (m_bytesInMemory >= m_memoryLimit && c->size > 0) {
        try {
            Spill(c);
        } catch (...) {
            av_packet_unref(c->m_packet);
            m_free.push_back(c);
            throw;
        }
    } else {
        // The limit is tested before the size is added, so the total can pass it by part of one
        // packet. Empty packets come here even at the limit, as they have nothing to spill.
        m_bytesInMemory += c->size;
    }

    if (c->info.kind == MUX_KIND_AUDIO)
        c->info.cell_id = CellOfSound(c->info.vob_id, c->pts, c->info.cell_id);
    const uint32_t vobCell = VobCell(c->info.vob_id, c->info.cell_id);
    const TAvPacketKey key{vobCell, c->dts, c->info.kind, c->key};
    // Iterators of a multimap stay valid while other entries come and go, so m_groupStarts can
    // keep this one.
    auto it = m_queue.emplace(key, c);
    if (c->info.kind == MUX_KIND_VIDEO && c->key &&
        (m_cellStarts.empty() || vobCell > m_cellStarts.back().vob_cell)) {
        m_cellStarts.push_back({vobCell, c->pts});
        if (m_cellStarts.size() > kKeptCellStarts)
            m_cellStarts.pop_front();
        MoveSoundInto(vobCell, c->pts);
    }

    // Pictures arrive in decoding order, where a B picture is presented before one already queued,
    // hence the maximum instead of the latest value.
    if (c->info.kind == MUX_KIND_VIDEO && c->duration > 0)
        m_videoEnd = std::max(m_videoEnd, c->pts + c->duration);
    if (c->info.kind == MUX_KIND_VIDEO && c->key) {
        m_gopAccumulated += c->info.gop_time;
        // Short groups of pictures are merged, never across a cell's start.
        if (!(vobCell == m_lastGroupCell && m_gopAccumulated <= kMergeGopTicks)) {
            m_groupStarts.push_back(it);
            m_lastGroupCell = vobCell;
            if (m_groupStarts.size() >= 2) {
                TAvPacketContainer* prev = m_groupStarts[m_groupStarts.size() - 2]->second;
                int64_t d = m_gopAccumulated;
                // Without gop times the span is measured in the queue, from the previous group's
                // start to the packet just before the new one.
                if (d == 0)
                    d = std::prev(it)->second->dts - prev->dts;
                prev->group_duration = d;
            }
            m_gopAccumulated = 0;
        }
    } else if (c->info.kind == MUX_KIND_AUDIO) {
        const int n = c->info.stream_id & 7;
        // A stream that was not announced to the constructor is waited for from its first packet
        // on.
        m_audioPresent[n] = true;
        m_audioBuffered[n] += c->duration;
    }
}

// Looks from the newest cell back. With cells 1 and 2 starting at 0 and 900000, sound at 899000
// goes to cell 1 even if the pictures have reached cell 2. Sound before all known starts of its
// VOB keeps the cell it came with.
uint8_t TAvPacketInterleaver::CellOfSound(uint16_t vob, int64_t pts, uint8_t cell) const
{
    for (auto it = m_cellStarts.rbegin(); it != m_cellStarts.rend(); ++it) {
        if (it->vob_cell / 256u != vob)
            continue;
        if (it->pts <= pts)
            return uint8_t(it->vob_cell % 256u);
    }
    return cell;
}

// The counterpart of CellOfSound for sound queued before the cell's first picture arrived. Only
// packets of the same VOB presented at or after the start are moved.
void TAvPacketInterleaver::MoveSoundInto(uint32_t vobCell, int64_t start)
{
    const uint16_t vob = uint16_t(vobCell / 256u);
    // Collected first and moved afterwards, because extracting a node would invalidate the
    // iterator of the walk.
    std::vector<TAvPacketList::iterator> late;
    for (auto it = m_queue.begin(); it != m_queue.end() && it->first.vob_cell < vobCell; ++it) {
        const TAvPacketContainer* c = it->second;
        if (c->info.kind == MUX_KIND_AUDIO && c->info.vob_id == vob && c->pts >= start)
            late.push_back(it);
    }
    for (TAvPacketList::iterator it : late) {
        // A key inside the map is constant, so the node is taken out, changed and put back. Only
        // sound moves, so the iterators in m_groupStarts, which point at pictures, are untouched.
        auto node = m_queue.extract(it);
        node.key().vob_cell = vobCell;
        node.mapped()->info.cell_id = uint8_t(vobCell % 256u);
        m_queue.insert(std::move(node));
    }
}

void TAvPacketInterleaver::TakeOut(TAvPacketList::iterator end)
{
    auto it = m_queue.begin();
    while (it != end) {
        TAvPacketContainer* c = it->second;
        if (c->info.kind == MUX_KIND_AUDIO)
            m_audioBuffered[c->info.stream_id & 7] -= c->duration;
        ReadBack(c);
        m_output.push_back(c);
        it = m_queue.erase(it);
    }
}

// Answers false, with an empty output, until six group starts are queued and each present sound
// stream has at least the first group's duration waiting. For a group of 43200 ticks that means 15
// sound packets of 2880.
bool TAvPacketInterleaver::ReleaseGroup()
{
    RecycleOutput();
    if (int(m_groupStarts.size()) < kLookAheadGroups)
        return false;
    const int64_t first = m_groupStarts.front()->second->group_duration;
    for (int n = 0; n < 8; ++n)
        if (m_audioPresent[n] && m_audioBuffered[n] < first)
            return false;
    TakeOut(m_groupStarts[1]);
    m_groupStarts.pop_front();
    return true;
}

// Call it after the last Add and before the flush. With the pictures ending at 900000, sound
// packets of 2880 ticks at 900000 and 902880 go and the answer is 5760. It is the longest overhang
// of one stream, not a sum over streams; a packet that starts before the end stays whole.
int64_t TAvPacketInterleaver::DropAfterLastPicture()
{
    if (m_videoEnd == INT64_MIN)
        return 0;
    int64_t dropped = 0;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        TAvPacketContainer* c = it->second;
        if (c->info.kind == MUX_KIND_VIDEO || c->pts < m_videoEnd) {
            ++it;
            continue;
        }
        if (c->info.kind == MUX_KIND_AUDIO) {
            m_audioBuffered[c->info.stream_id & 7] -= c->duration;
            dropped = std::max<int64_t>(dropped, c->pts + c->duration - m_videoEnd);
        }
        if (!c->spilled)
            m_bytesInMemory -= c->size;
        av_packet_unref(c->m_packet);
        m_free.push_back(c);
        it = m_queue.erase(it);
    }
    return dropped;
}

// To be called until it answers false. Unlike ReleaseGroup it waits for neither later groups nor
// sound.
bool TAvPacketInterleaver::FlushGroup()
{
    RecycleOutput();
    if (m_groupStarts.empty()) {
        // Nothing opened a group (sub-pictures or audio only): everything leaves now,
        // as one group spanning the queue.
        if (m_queue.empty())
            return false;
        TAvPacketContainer* first = m_queue.begin()->second;
        const TAvPacketContainer* last = std::prev(m_queue.end())->second;
        first->group_duration = last->dts + last->duration - first->dts;
        TakeOut(m_queue.end());
        return true;
    }
    // The last group has no successor to set its duration, so it is measured up to the end of the
    // last packet in the queue.
    if (m_groupStarts.size() == 1) {
        TAvPacketContainer* start = m_groupStarts.front()->second;
        const TAvPacketContainer* last = std::prev(m_queue.end())->second;
        start->group_duration = last->dts + last->duration - start->dts;
        TakeOut(m_queue.end());
        m_groupStarts.clear();
        return true;
    }
    TakeOut(m_groupStarts[1]);
    m_groupStarts.pop_front();
    return true;
}

}  // namespace kf
