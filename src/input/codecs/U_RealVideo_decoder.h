// "Real Video 8", "Real Video 9", "Real Video 10": RV20, RV30 and RV40,
// backed by FFmpeg's decoders and counted present as long as the RealVideo
// libraries (and their runtime, pncrt.dll) are.
#pragma once

#include "foundation/U_FFMPEG_DLL_Loader.h"

namespace kf {

// The record for RV20, RV30 or RV40; null for any other id.
const TOwnCodec* RealVideoDecoderRecord(CodecID id);
// Registers the three records, not preferred.
void RegisterRealVideoDecoders();

}  // namespace kf
