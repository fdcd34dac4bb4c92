// The DirectShow decoders "IV50" (Indeo Video 5) and "ACELP" (ACELP.net),
// backed by FFmpeg's indeo5 and sipr, each counted present as long as its
// filter library is.
#pragma once

#include "foundation/U_FFMPEG_DLL_Loader.h"

namespace kf {

// The record for IV50 or ACELP_NET; null for any other id.
const TOwnCodec* DsDecoderRecord(CodecID id);
// Registers "IV50" and "ACELP", preferred.
void RegisterDsDecoders();

}  // namespace kf
