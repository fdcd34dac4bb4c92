// AVI (RIFF, with the OpenDML extension) read through one index of every chunk
// of every stream, delivered in presentation order. Broken idx1 indexes are
// repaired or replaced by a scan of the movi list, truncated files are
// detected and their durations corrected, leading silent chunks of compressed
// audio are dropped, and MPEG-4-family key flags are checked lazily.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/own_demuxer.h"

namespace kf {

struct TAviIndexEntry {
    int64_t Timestamp = 0;  // in the stream's time base
    int64_t TimeUs = 0;
    int64_t Pos = 0;  // chunk data
    uint32_t Size = 0;
    uint8_t Stream = 0;  // stream number (strh order)
    bool Key = false;
    bool KeyFinal = false;
};

// An "indx" super index with the standard indexes it points at.
struct TAviSuperIndexEntry {
    struct Entry {
        int64_t Offset = 0;
        uint32_t Size = 0;
        uint32_t Duration = 0;
    };
    uint32_t Tag = 0;
    uint32_t Size = 0;
    uint16_t LongsPerEntry = 0;
    uint8_t IndexSubType = 0;
    uint8_t IndexType = 0;
    uint32_t EntriesInUse = 0;
    uint32_t ChunkId = 0;
    std::vector<Entry> Entries;
};

class TAviStream {
public:
    int32_t Number = 0;
    int32_t KeyCheckKind = 0;  // 0 none, 1-3: see the lazy key check
    uint32_t StrhTag = 0;
    uint32_t StrhSize = 0;
    uint8_t Strh[56] = {};
    std::vector<uint8_t> VideoFormat;  // BITMAPINFOHEADER and what follows
    std::vector<uint8_t> Vprp;
    std::vector<uint8_t> AudioFormat;  // WAVEFORMATEX and what follows
    // The audio coding: the format tag, for WAVE_FORMAT_EXTENSIBLE its
    // sub-format's; -1 when an extensible header names none we know.
    int32_t Coding = 0;
    AVStream* Stream = nullptr;
    bool LeadingZeroCheck = true;
    int64_t TickDuration = 0;  // one time-base tick in microseconds
    int64_t StartOffset = 0;   // microseconds
    int64_t SkippedBytes = 0;
    int64_t TotalBytes = 0;
    std::unique_ptr<TAviSuperIndexEntry> SuperIndex;
    int32_t FirstEntry = 0;
    int32_t MergeCursor = 0;
    int32_t EntryCount = 0;
    std::vector<TAviIndexEntry> Entries;

    void AddIndexEntry(uint32_t size, bool key, int64_t position);
    void ClearIndex();

    uint32_t FccType() const;
    uint32_t FccHandler() const;
    uint32_t Scale() const;
    uint32_t Rate() const;
    uint32_t Start() const;
    uint32_t Length() const;
    // 0 video, 1 audio, 2 data, 3 subtitle, -1 other.
    int Kind() const;
    // The coding (see Coding), 0 without a format.
    int FormatTag() const;
    int BlockAlign() const;
    // The header's rate, 0 when it is none a sound track can have.
    int SampleRate() const;
    int64_t AvgBytesPerSec() const;
};

class TAviStreamList {
public:
    int Count() const { return int(m_items.size()); }
    TAviStream* operator[](int i) const { return m_items[size_t(i)].get(); }
    TAviStream* Add();
    void Clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<TAviStream>> m_items;
};

class TAviDemuxContext : public TOwnDemuxer {
public:
    int ReadHeader(AVFormatContext* s) override;
    int ReadPacket(AVFormatContext* s, AVPacket* packet) override;
    int ReadSeek(AVFormatContext* s, int streamIndex, int64_t timestamp, int flags) override;
    int64_t PromisedDuration() const override { return Promised; }

    uint32_t TotalFrames = 0;
    uint8_t FormType[4] = {};
    int64_t RiffEnd = 0;
    int64_t MoviStart = 0;
    int64_t MoviEnd = 0;
    int64_t MoviAnnouncedEnd = 0;  // before capping at the file size
    int64_t Idx1Position = -1;
    uint32_t MainHeaderTag = 0;
    uint32_t MainHeaderSize = 0;
    uint8_t MainHeader[56] = {};
    TAviStreamList Streams;
    std::vector<TAviIndexEntry> Index;  // global, in presentation order
    int32_t CurrentEntry = 0;
    bool OpenDML = false;
    bool Truncated = false;
    int64_t Promised = AV_NOPTS_VALUE;  // µs: the header's length of a cut file
    int64_t LastPosition = 0;

    int64_t FileSize = 0;
    std::vector<uint8_t> Idx1;

protected:
    std::unique_ptr<TOwnFrameParser> CreateOwnParser(AVCodecID id) override;

public:
    // Steps of the header and packet reading.
    bool ValidStream(int number) const;
    int64_t EntryLimit() const;
    int64_t TotalEntries() const;
    bool ReadIdx1(AVFormatContext* s);
    bool ReadOpenDml(AVFormatContext* s);
    // Indexes the chunks from 'from' on by walking their headers. Past the
    // movi list's announced end the walk goes on while stream chunks follow
    // (a damaged list size); 'from' other than the list's start must hold one.
    void ScanMovi(AVFormatContext* s, int64_t from = -1);
    void CheckKey(AVIOContext* pb, TAviIndexEntry& e);
    int EntryAtPosition(int64_t pos) const;
};

const AVInputFormat* AviDemuxFormat();

int AviProbe(const AVProbeData* pd);
// The codec of an audio coding (a WAVEFORMATEX format tag); PCM and float by
// their sample size. AV_CODEC_ID_NONE for one FFmpeg does not know.
AVCodecID AviAudioCodecId(int formatTag, int bitsPerSample);

// The sample rates a sound track can have: the slowest in use (voice
// codings at 4000 Hz, 5512 Hz) with room below, up to the fastest studio
// PCM. A header outside them is false, and taking it would stretch a few
// seconds of samples over days (or squeeze them into microseconds).
constexpr uint32_t kAviMinSampleRate = 1000;
constexpr uint32_t kAviMaxSampleRate = 384000;
bool AviSampleRateIsSound(uint32_t rate);
int AviReadHeader(TAviDemuxContext& c, AVFormatContext* s);
int AviReadPacket(TAviDemuxContext& c, AVFormatContext* s, AVPacket* packet);
int AviReadSeek(TAviDemuxContext& c, AVFormatContext* s, int streamIndex, int64_t timestamp,
                int flags);
int AviReadClose(TAviDemuxContext& c);

}  // namespace kf
