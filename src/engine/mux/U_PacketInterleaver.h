// Sorted packet queue of the DVD multiplexer: packets arrive in encoder order
// and leave grouped into VOBU-sized groups, each opened by an I picture, with
// the audio of the group's time span complete.
#pragma once

#include <QString>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <memory_resource>
#include <vector>

struct AVPacket;

namespace kf {

class TStream;
class TMenu_Buttons;

// Record handed to the multiplexer beside every packet.
struct TMuxPacketInfo {
    uint8_t kind = 0;  // 0 video, 1 sub-picture, 2 audio
    uint8_t stream_id = 0;
    uint8_t cell_id = 1;
    uint16_t vob_id = 1;
    uint8_t picture_type = 0;  // 1 I, 2 P, 3 B
    uint8_t temporal_reference = 0;
    const TMenu_Buttons* highlight = nullptr;
    int64_t gop_time = 0;
    uint32_t user_ops = 0;
};

enum : uint8_t { MUX_KIND_VIDEO = 0, MUX_KIND_SUBPICTURE = 1, MUX_KIND_AUDIO = 2 };

class TAvPacketContainer {
public:
    TAvPacketContainer();
    ~TAvPacketContainer();
    TAvPacketContainer(const TAvPacketContainer&) = delete;
    TAvPacketContainer& operator=(const TAvPacketContainer&) = delete;

    int64_t pts = 0;
    int64_t dts = 0;
    int32_t duration = 0;
    int64_t group_duration = 0;
    int stream_index = 0;
    int size = 0;

    // The packet's record as handed in; its highlight points at the copy below.
    TMuxPacketInfo info;
    bool key = false;
    // A copy of the packet's button set: the caller's set need not outlive the
    // call, while the packet waits here for its group.
    std::unique_ptr<TMenu_Buttons> highlight;

    bool spilled = false;
    int64_t spill_offset = 0;

    // Packet data; null while spilled or after a failed read-back.
    const uint8_t* Data() const;
    AVPacket* Packet() const { return m_packet; }

private:
    friend class TAvPacketInterleaver;
    AVPacket* m_packet;  // a reference to the encoder's data, or read back from the spill
};

struct TAvPacketKey {
    uint32_t vob_cell;
    int64_t dts;
    uint8_t kind;
    bool key;
    bool operator<(const TAvPacketKey& o) const
    {
        if (vob_cell != o.vob_cell)
            return vob_cell < o.vob_cell;
        if (dts != o.dts)
            return dts < o.dts;
        if (kind != o.kind)
            return kind < o.kind;
        return key < o.key;
    }
};

// Equal keys keep arrival order (multimap inserts behind its equals); the node
// pool recycles nodes, so a steady stream allocates nothing per packet.
using TAvPacketList = std::pmr::multimap<TAvPacketKey, TAvPacketContainer*>;

class TAvPacketInterleaver {
public:
    static constexpr int64_t kDefaultMemoryLimit = 209715201;
    static constexpr int64_t kMergeGopTicks = 32000;
    static constexpr int kLookAheadGroups = 6;
    static constexpr size_t kKeptCellStarts = 8;

    // folder: where the unnamed spill file lives (empty: the system's temporary
    // folder). audioPresent: bit n set for audio stream n (stream id mod 8).
    // spill: a stream to use instead of the unnamed file (tests).
    TAvPacketInterleaver(const QString& folder, uint8_t audioPresent,
                         int64_t memoryLimit = kDefaultMemoryLimit,
                         std::unique_ptr<TStream> spill = nullptr);
    ~TAvPacketInterleaver();
    TAvPacketInterleaver(const TAvPacketInterleaver&) = delete;
    TAvPacketInterleaver& operator=(const TAvPacketInterleaver&) = delete;

    // Queues one packet; its data is referenced, not copied.
    void Add(const AVPacket* packet, const TMuxPacketInfo* info);
    bool ReleaseGroup();
    bool FlushGroup();
    // Sound and sub-pictures still queued that would be presented at or after
    // the end of the last picture queued so far are dropped (a title ends
    // with its picture); answers the ticks of sound dropped.
    int64_t DropAfterLastPicture();

    // The group handed out by the last ReleaseGroup / FlushGroup, in queue order;
    // valid until the next of those calls.
    const std::vector<TAvPacketContainer*>& Output() const { return m_output; }

    int64_t BytesInMemory() const { return m_bytesInMemory; }
    int64_t QueuedCount() const { return int64_t(m_queue.size()); }
    int GroupStartCount() const { return int(m_groupStarts.size()); }

private:
    TAvPacketContainer* NewContainer();
    void RecycleOutput();
    void TakeOut(TAvPacketList::iterator end);
    void Spill(TAvPacketContainer* c);
    void ReadBack(TAvPacketContainer* c);
    TStream& SpillStream();
    // Sound goes to the cell its presentation time falls in, whichever cell
    // the pictures had reached when it was encoded: a delayed track must
    // neither pile up at the end of a cell nor leave the next one's start
    // without sound.
    uint8_t CellOfSound(uint16_t vob, int64_t pts, uint8_t cell) const;
    void MoveSoundInto(uint32_t vobCell, int64_t start);

    QString m_folder;
    int64_t m_memoryLimit;
    std::unique_ptr<TStream> m_spill;
    int64_t m_spillEnd = 0;

    std::pmr::unsynchronized_pool_resource m_pool;
    TAvPacketList m_queue{&m_pool};
    std::deque<TAvPacketList::iterator> m_groupStarts;
    std::vector<TAvPacketContainer*> m_output;
    std::vector<std::unique_ptr<TAvPacketContainer>> m_all;
    std::vector<TAvPacketContainer*> m_free;

    int64_t m_gopAccumulated = 0;
    uint32_t m_lastGroupCell = 0;  // vob and cell key of the last group started
    bool m_audioPresent[8] = {};
    int64_t m_audioBuffered[8] = {};
    int64_t m_bytesInMemory = 0;
    int64_t m_videoEnd = INT64_MIN;  // latest presentation end of the pictures added
    // Where the cells seen so far start: their vob and cell key and the
    // presentation time of their first picture (the latest few).
    struct CellStart {
        uint32_t vob_cell;
        int64_t pts;
    };
    std::deque<CellStart> m_cellStarts;
};

}  // namespace kf
