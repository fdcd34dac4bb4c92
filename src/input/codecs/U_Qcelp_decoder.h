// The "QCELP" (PureVoice) decoder, backed by FFmpeg's qcelp and counted
// present as long as both QuickTime libraries are.
#pragma once

#include "foundation/U_FFMPEG_DLL_Loader.h"

namespace kf {

const TOwnCodec* QcelpDecoderRecord();
// Registers "QCELP", preferred.
void RegisterQcelpDecoder();

}  // namespace kf
