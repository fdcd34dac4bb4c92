// The "Real" demuxer: RealMedia files (.RMF chunks) as an FFmpeg input format
// of our own. It reassembles RealVideo frames with the slice table the Real
// video decoders read, rebuilds RV30/RV40 timestamps, de-interleaves RealAudio
// superframes and splits AAC payloads.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <deque>
#include <memory>

namespace kf {

// Largest video frame and audio superframe we build; larger ones are logged and skipped.
constexpr int kRealMaxFrameSize = 16 << 20;
constexpr int kRealMaxSuperframeSize = 4 << 20;

// One packet being built. Data (with zeroed padding) is owned until it is
// handed to an FFmpeg packet.
class TAbstract_packet {
public:
    TAbstract_packet(int size, uint32_t timestamp, int64_t position, bool keyFrame, int streamIndex,
                     uint8_t streamId, int maxSize);
    virtual ~TAbstract_packet();
    TAbstract_packet(const TAbstract_packet&) = delete;
    TAbstract_packet& operator=(const TAbstract_packet&) = delete;

    // Fills packet; false (packet untouched) when there is nothing to give.
    virtual bool GetPacket(AVPacket* packet) = 0;
    virtual bool IsVideo() const { return false; }

    // Copies count bytes to offset, growing the buffer up to the cap. Filled
    // grows by count; Complete follows. False (nothing written) past the cap.
    bool Write(int offset, const uint8_t* bytes, int count);
    bool Ok() const { return Data != nullptr; }

    uint8_t* Data = nullptr;
    int Size = 0;
    int Filled = 0;
    bool Complete = false;
    bool KeyFrame = false;
    int StreamIndex = 0;
    uint8_t StreamId = 0;
    uint32_t Timestamp = 0;
    bool HasTimestamp = true;  // AAC sub-packets after the first carry none
    int64_t Position = 0;

protected:
    bool Reserve(int size);
    int m_maxSize;
};

class Tvideo_packet final : public TAbstract_packet {
public:
    Tvideo_packet(int size, uint32_t timestamp, int64_t position, bool keyFrame, int streamIndex,
                  uint8_t streamId);
    bool GetPacket(AVPacket* packet) override;
    bool IsVideo() const override { return true; }
    // Adds the next fragment: sequence number FragmentCount + 1 and, when
    // expectedOffset is not negative, an offset equal to Filled. Logs on logContext.
    bool AddFragment(const uint8_t* bytes, int count, int sequence, int64_t expectedOffset,
                     void* logContext);

    uint32_t Fragments[256][2] = {};
    int FragmentCount = 0;
};

class Taudio_packet final : public TAbstract_packet {
public:
    Taudio_packet(int size, uint32_t timestamp, int64_t position, bool keyFrame, int streamIndex,
                  uint8_t streamId);
    bool GetPacket(AVPacket* packet) override;
};

// Packets being built, in creation order.
class TPacket_Queue {
public:
    // Index of the first complete packet; -1 when none.
    int FirstComplete() const;
    // The newest packet of a stream id that is not complete; null when none.
    TAbstract_packet* LastOpen(uint8_t streamId) const;
    TAbstract_packet* Add(std::unique_ptr<TAbstract_packet> packet);
    std::unique_ptr<TAbstract_packet> Take(int index);
    void Clear() { m_items.clear(); }
    int Count() const { return static_cast<int>(m_items.size()); }
    TAbstract_packet* At(int index) const { return m_items[static_cast<size_t>(index)].get(); }
    void Remove(int index) { m_items.erase(m_items.begin() + index); }

private:
    std::deque<std::unique_ptr<TAbstract_packet>> m_items;
};

// Variable-length number of a video sub-packet header at data[*pos], within size.
uint32_t RealReadNum(const uint8_t* data, int size, int* pos);

// The presentation time of an RV30/RV40 frame from its picture header (other
// tags give t back). keyBase and currentTimestamp are the demuxer's cells.
uint32_t RealFixTimestamp(const uint8_t* frame, int size, uint32_t t, uint32_t tag, int64_t& keyBase,
                          uint32_t& currentTimestamp);

// Exchanges the 4-bit units of a SIPR superframe of h sub-packets of w bytes.
void RealSiprReorder(uint8_t* data, int h, int w);

// The record ("Real"), and its registration (preferred).
const AVInputFormat* RealDemuxerFormat();
void RegisterRealDemuxer();
// Probe: 100 for a ".RMF" header.
int RealProbe(const AVProbeData* pd);

}  // namespace kf
