// "FLAC": native FLAC files. The metadata gives the decoder its STREAMINFO (as
// extradata), the duration and an index from the seek table; the audio is read
// in chunks that FFmpeg's FLAC parser cuts into whole frames, each timed by its
// own header. Frame headers found by our own reader time the chunks' index
// entries and FFmpeg's binary seek.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>

namespace kf {

struct FlacDemuxContext {
    uint16_t min_blocksize = 0, max_blocksize = 0;
    uint32_t min_framesize = 0, max_framesize = 0;  // 24-bit values; 0: unknown
    int32_t bps = 0;
    int64_t total_samples = 0;  // 36-bit value; 0: unknown
    int32_t channels = 0, sample_rate = 0;
    int64_t seektable_pos = 0;
    int32_t seekpoints = 0;
    AVStream* stream = nullptr;
    AVIOContext* pb = nullptr;
    // Where the first frame begins (5.1 keeps no public field for it).
    int64_t data_offset = 0;
};

// The longest frame header: sync, codes, a 7-byte number, 16-bit block size,
// 16-bit rate, CRC-8.
constexpr int kFlacMaxFrameHeader = 16;

// The record (static; FFmpeg and the registry keep its address).
const AVInputFormat* FlacDemuxFormat();

int FlacProbe(const AVProbeData* pd);

// Reads the 34 bytes of a STREAMINFO block into ctx and sets up the stream
// (rate, channels, time bases, duration). False when the rate is 0.
bool FlacParseStreamInfo(FlacDemuxContext& ctx, const uint8_t* info);
// Adds the seek table's points to the stream's index (placeholders skipped);
// the byte position is kept.
void FlacAddSeekPoints(FlacDemuxContext& ctx);

// The frame header at p (the sync bytes), with size bytes at hand: the number
// of its first sample, or -1 when it is not a header of this stream (codes
// that do not fit STREAMINFO, a bad CRC-8, or cut short).
int64_t FlacParseFrameHeader(const FlacDemuxContext& ctx, const uint8_t* p, int size);
// FLAC's UTF-8-like number at p (at most maxBytes long, size at hand): the
// value and its length in *length, or -1.
int64_t FlacReadUtf8Number(const uint8_t* p, int size, int maxBytes, int* length);

}  // namespace kf
