#include "input/input_plugins.h"

#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "input/codecs/U_DS_Decoder.h"
#include "input/codecs/U_Qcelp_decoder.h"
#include "input/codecs/U_RealAudio_decoder.h"
#include "input/codecs/U_RealVideo_decoder.h"
#include "input/codecs/U_VP7_decoder.h"
#include "input/codecs/U_aac_decoder.h"
#include "input/codecs/U_wmv3_decoder.h"
#include "input/demux/U_FlacDemux.h"
#include "input/demux/U_IFODemux.h"
#include "input/demux/U_real_demuxer.h"
#include "input/demux/avi_demux.h"
#include "input/subtitles/text_subtitle_decoders.h"

namespace kf {

// The registry keeps registration order, and probing and decoder look-up honour
// it within the preferred and the other group, so the order below is the
// program's start-up order. Each numbered slot takes its plug-in's line once the
// plug-in exists.
void RegisterInputPlugins() {
    // 1: DTS parser. FFmpeg 5.1 takes no parser of ours; the demuxers call it directly.

    // 2: "IFO/VOB/BUP" demuxer, preferred.
    RegisterDemuxer(IfoDemuxFormat(), true);

    // 3, 4: "AAC" and "MPEG4 AAC" decoders over FAAD2.
    RegisterAacDecoders();

    // 5: "Real audio / SIPR" decoders, preferred.
    RegisterRealAudioDecoder();

    // 6: "Real" demuxer, preferred.
    RegisterRealDemuxer();

    // 7: "AVI" demuxer, preferred.
    RegisterDemuxer(AviDemuxFormat(), true);

    // 8-12: Windows Media decoders.
    RegisterWmvDecoders();

    // 13-15: "Real Video 8", "Real Video 9", "Real Video 10".
    RegisterRealVideoDecoders();

    // 16: "FLAC" demuxer, preferred.
    RegisterDemuxer(FlacDemuxFormat(), true);

    // 17, 18: "IV50" and "ACELP", preferred.
    RegisterDsDecoders();

    // 19: "QCELP", preferred.
    RegisterQcelpDecoder();

    // 20: "Text subtitles", preferred.
    RegisterCodec(&TextSubtitlesCodec, true);

    // 21: "SubStation Alpha (SSA/ASS)", preferred.
    RegisterCodec(&SsaSubtitlesCodec, true);

    // 22: "VP7".
    RegisterVp7Decoder();

    // Text tracks of MP4 and Matroska that FFmpeg decodes to text only, preferred.
    RegisterCodec(&MovTextSubtitlesCodec, true);
    RegisterCodec(&WebVttSubtitlesCodec, true);
}

}  // namespace kf
