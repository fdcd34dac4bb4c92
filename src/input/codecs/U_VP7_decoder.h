// The "VP7" decoder, backed by FFmpeg's vp7 and counted present as long as
// the VP7 codec library is.
#pragma once

#include "foundation/U_FFMPEG_DLL_Loader.h"

namespace kf {

const TOwnCodec* Vp7DecoderRecord();
// Registers "VP7", not preferred.
void RegisterVp7Decoder();

}  // namespace kf
