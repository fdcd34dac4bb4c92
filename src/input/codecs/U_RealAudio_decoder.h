// "Real audio / SIPR": the cook family (cook, atrac3, sipr), backed by
// FFmpeg's decoders and counted present as long as cook3260.dll is.
#pragma once

#include <cstdint>

#include "foundation/U_FFMPEG_DLL_Loader.h"

namespace kf {

// The record for COOK, ATRAC3 or SIPR; null for any other id.
const TOwnCodec* RealAudioDecoderRecord(CodecID id);
// Registers the three records, preferred.
void RegisterRealAudioDecoder();

// The SIPR flavour a stream's bit rate stands for, and that flavour's nominal rate.
int RealSiprFlavour(int64_t bitRate);
int64_t RealSiprFlavourBitRate(int flavour);

}  // namespace kf
