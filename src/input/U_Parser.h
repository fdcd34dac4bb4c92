// DTS core frame parser and the AC-3 / DTS frame-header readers. FFmpeg cannot
// take a parser of ours, so the demuxers call DtsParserParse directly and copy the
// stream facts it reports into their codec parameters.
#pragma once

#include <cstdint>

namespace kf {

// What the parser reports about the stream (the codec-context fields it sets).
struct TDtsStreamInfo {
    int sample_rate = 0;
    int64_t bit_rate = 0;  // bit/s
    int channels = 0;
    int frame_bits = 0;
    int frame_size = 0;  // samples per frame
};

// Parser state; created zeroed.
struct TDtsParserState {
    static constexpr int kBufferSize = 16384;
    uint32_t sampleRate = 0;
    uint16_t bitRate = 0;  // kbit/s
    uint16_t frameLength = 0;
    uint16_t channels = 0;
    uint16_t samplesPerFrame = 0;
    int32_t pending = 0;
    int32_t held = 0;
    uint8_t buffer[kBufferSize] = {};
};

// Reads a DTS core header (at least 11 bytes); true when they start with 7F FE 80 01.
bool DtsParseHeader(const uint8_t* bytes, int& sampleRate, int& bitRate, int& frameLength,
                    int& channels, int& samplesPerFrame);
// Reads AC-3 sync information (at least 8 bytes); true for 0B 77 and a non-zero first CRC.
bool Ac3ParseSyncInfo(const uint8_t* bytes, int& sampleRate, int& bitRate, int& frameLength,
                      int& channels, int& pcmBytesPerFrame);
// Offset of the first DTS sync word; -1 when length is below 13, length - 4 when none.
int DtsFindSync(const uint8_t* bytes, int length);

int DtsParserInit(TDtsParserState& state);
// Consumes input and answers the bytes taken. When a whole frame is ready, *frame and
// *frameSize point at it (valid until the next call); otherwise *frameSize is 0.
// A call with no input hands out a frame that is already complete in the buffer.
int DtsParserParse(TDtsParserState& state, TDtsStreamInfo& info, const uint8_t** frame,
                   int* frameSize, const uint8_t* input, int inputSize);
void DtsParserClose(TDtsParserState& state);

}  // namespace kf
