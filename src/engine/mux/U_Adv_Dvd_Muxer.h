// The program's DVD multiplexer: encoded packets (90 kHz times) with a
// TMuxPacketInfo beside each go in; 2048-byte packs grouped into VOBUs with
// NAV packs come out on one byte stream (a VOB file cluster), and the title
// set record learns everything the IFO files need.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/mux/U_PacketInterleaver.h"
#include "engine/mux/mux_titleset.h"
#include "engine/job_abort.h"
#include "platform/errors.h"

struct AVPacket;

namespace kf {

class TStream;

// Pending data of one stream between packets (a pack's worth at most).
struct TMuxStreamState {
    std::array<uint8_t, 4096> pending{};
    int pending_size = 0;
    int64_t packet_count = 0;
    int frames_in_pending = 0;
    int64_t pending_pts = 0;
    int64_t pending_dts = 0;
    int first_frame_offset = -1;
    uint8_t dvd_id = 0;
    bool pstd_written = false;
    // DTS frames of a size without a pack layout of their own (1006, 2012
    // and 2013 bytes have one) run on from pack to pack as AC-3 frames do.
    bool dts_run_on = false;
    // Time stamps owed to the pack that will carry the pending data's first byte.
    int pending_stamps = 0;
    int64_t stamp_pts = 0;
    int64_t stamp_dts = 0;
};

struct TMuxStream {
    int index = 0;
    int id = 0;  // 0xE0 video, 0x20 + n sub-picture, 0x80 + n audio
    uint8_t kind = MUX_KIND_VIDEO;
    int codec = 0;
    int channels = 0;
    int sample_rate = 0;
    QString language;
    bool discard = false;
    int64_t muxed = 0;  // packets written into packs, kept after the trailer
    std::unique_ptr<TMuxStreamState> state;
};

class DvdMuxer {
public:
    static constexpr const char* kName = "Adv_Dvd_Muxer";
    static constexpr const char* kLongName = "DVD compliant MPEG PS format (VOB/IFO)";
    static constexpr const char* kMimeType = "video/vob";
    static constexpr const char* kExtension = "vob";
    static constexpr int kDefaultAudioCodec = 0x15000;
    static constexpr int kDefaultVideoCodec = 2;

    // Video time-stamp kinds of a pack.
    enum { STAMPS_NONE = 0, STAMPS_PTS = 1, STAMPS_PTS_DTS = 2, STAMPS_PTS_DTS_PSTD = 3 };

    // output: the domain's VOB cluster stream (written sequentially from its end).
    explicit DvdMuxer(TStream& output);
    ~DvdMuxer();
    DvdMuxer(const DvdMuxer&) = delete;
    DvdMuxer& operator=(const DvdMuxer&) = delete;

    // In place of the output context's stream list.
    void AddStream(int index, uint8_t kind, int codec, int channels = 0, int sampleRate = 0,
                   const QString& language = {}, bool discard = false, int streamId = -1);

    int AdvDvdMuxSetParameters(const QString& standard, tmux_titleset* titleset);
    int AdvDvdMuxWriteHeader(int64_t expectedDurationUs);
    int AdvDvdMuxWritePacket(const AVPacket* packet, const TMuxPacketInfo* info);
    int AdvDvdMuxWriteTrailer();

    // Memory limit of the interleaver (tests use a small one).
    void SetInterleaverMemoryLimit(int64_t bytes) { m_memoryLimit = bytes; }
    // A title ends with its last picture: the trailer drops the sound and
    // sub-pictures that would come after it. SoundCutTicks: how much sound
    // the trailer dropped (90 kHz).
    void SetEndWithLastPicture(bool on) { m_endWithLastPicture = on; }
    int64_t SoundCutTicks() const { return m_soundCutTicks; }

    tmux_titleset* Titleset() const { return m_titleset; }
    TStream& Output() const { return m_output; }
    int FrameRate() const { return m_frameRate; }
    int GopSize() const { return m_gopSize; }
    TMuxStream* StreamByIndex(int index);
    int VideoStreamIndex() const { return m_videoIndex; }
    const std::deque<TMuxStream>& Streams() const { return m_streams; }
    std::deque<TMuxStream>& StreamList() { return m_streams; }

private:
    void MuxGroup();
    void MuxPacket(TAvPacketContainer& c, TMuxStream& s);
    TMuxStream& StreamFor(const TAvPacketContainer& c);

    TStream& m_output;
    std::deque<TMuxStream> m_streams;  // stable addresses: streams may join mid-way
    std::unique_ptr<TAvPacketInterleaver> m_interleaver;
    std::unique_ptr<tmux_titleset> m_ownedTitleset;
    tmux_titleset* m_titleset = nullptr;
    int m_frameRate = 25;
    int m_rateNum = 25, m_rateDen = 1;
    int m_gopSize = 12;
    int m_subpictureCount = 0, m_audioCount = 0, m_videoCount = 0;
    int m_videoIndex = -1;
    int m_lastVob = 1, m_lastCell = 1;
    int64_t m_memoryLimit = TAvPacketInterleaver::kDefaultMemoryLimit;
    bool m_endWithLastPicture = false;
    int64_t m_soundCutTicks = 0;
    std::vector<TAvPacketContainer*> m_group;
};

}  // namespace kf
