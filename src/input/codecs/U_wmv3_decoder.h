// The Windows Media decoders "wmv3", "wvp2", "wma3", "wma speech" and
// "VC-1 Advanced Profile", backed by FFmpeg's wmv3, vc1image, wmapro,
// wmavoice and vc1, each counted present as long as its Windows Media
// library is.
#pragma once

#include "foundation/U_FFMPEG_DLL_Loader.h"

namespace kf {

// The record for WMV3, WVP2, WMAPRO, WMAVOICE or VC1_AP; null for any other id.
const TOwnCodec* WmvDecoderRecord(CodecID id);
// Registers the five records, not preferred, in the order "wmv3", "wvp2",
// "wma3", "wma speech", "VC-1 Advanced Profile".
void RegisterWmvDecoders();

}  // namespace kf
