// "AAC" and "MPEG4 AAC": AAC decoded by FAAD2. With extradata (an
// AudioSpecificConfig from MP4 or RealMedia) the decoder is set up at once;
// without, it finds an ADTS or ADIF header in the first packet and resyncs
// after damaged frames. Output is interleaved in a fixed channel order per
// channel count, in the packed format asked for (see AacOutputFormat).
#pragma once

#include <cstdint>

#include "foundation/U_FFMPEG_DLL_Loader.h"

struct AVCodecContext;

namespace kf {

// The codec context's priv_data.
struct TAacPrivate {
    bool Initialized;
    uint8_t BytesPerSample;
    void* Handle;  // NeAACDecHandle
};

extern const TOwnCodec AacCodec;       // "AAC (MPEG2/4 Advanced Audio Coding)"
extern const TOwnCodec Mpeg4AacCodec;  // "MPEG4 AAC (MPEG2/4 Advanced Audio Coding)"

// Registers both records, not preferred.
void RegisterAacDecoders();

int AacInit(AVCodecContext* ctx);
int AacDecode(AVCodecContext* ctx, void* outdata, int* outdata_size, const uint8_t* buf, int size);
int AacClose(AVCodecContext* ctx);

// Offset of the first ADTS sync word (layer 0) or "ADIF" in buf; 0 when none.
int AacFindSync(const uint8_t* buf, int size);

// Output slot of each FAAD2 channel position (0..9) for a frame's channel
// count; -1 where the channel is dropped.
void AacChannelSlots(int channels, const uint8_t* positions, int* slots);

}  // namespace kf
