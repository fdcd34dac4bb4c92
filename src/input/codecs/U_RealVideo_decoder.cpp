/*
 * Serves three RealVideo ids with one open callback that readies the context, checks the
 * extradata, picks a library and decoder pair by codec id, and then requires the shared runtime
 * and that library before it opens FFmpeg's decoder. The order decides which message the user gets
 * when several things are wrong, as the first failing step ends the open. All these refusals
 * return the same code.
 */
#include "input/codecs/U_RealVideo_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_io.h"
#include "input/codecs/codec_libraries.h"

namespace kf {

namespace {

constexpr int kInitFailed = -5;

int OpenRealVideo(AVCodecContext* ctx, AVDictionary** options) {
    // Demuxers of old put the frame size into the aspect pair.
    if (ctx->width == 0 && ctx->sample_aspect_ratio.num > 0 && ctx->sample_aspect_ratio.den > 0) {
        // With width 0 and an aspect of 320:240 the frame becomes 320 x 240. The aspect is then
        // set to 0:1, FFmpeg's value for unknown, or the size would also be taken for the shape of
        // a pixel.
        ctx->width = ctx->sample_aspect_ratio.num;
        ctx->height = ctx->sample_aspect_ratio.den;
        ctx->sample_aspect_ratio = AVRational{0, 1};
    }
    // Tested before the libraries, so a stream that lacks its setup data is reported as such even
    // where no library is installed.
    if (!ctx->extradata || ctx->extradata_size < 8) {
        AvLog(ctx, 0, "RV extradata missing, must be 8 bytes or higher.\n");
        return kInitFailed;
    }
    const char* library = nullptr;
    const char* decoder = nullptr;
    // Library and decoder are set as a pair, and the default case returns, so neither is null past
    // the switch.
    switch (ctx->codec_id) {
    case AV_CODEC_ID_RV20: library = "drv23260.dll", decoder = "rv20"; break;
    case AV_CODEC_ID_RV30: library = "drv33260.dll", decoder = "rv30"; break;
    case AV_CODEC_ID_RV40: library = "drv43260.dll", decoder = "rv40"; break;
    default:
        AvLog(ctx, 0, "unknown real video version\n");
        return kInitFailed;
    }
    int loadCode = 0;
    // The runtime belongs to all three versions and to no single decoder, hence the null decoder
    // name.
    if (!CodecLibraryAvailable(QStringLiteral("pncrt.dll"), nullptr, &loadCode)) {
        AvLog(ctx, 0, "Real video support DLL (Pncrt.dll) not found - load code " +
                          QByteArray::number(loadCode) + "\n");
        return kInitFailed;
    }
    if (!CodecLibraryAvailable(QString::fromLatin1(library), decoder, &loadCode)) {
        AvLog(ctx, 0, QByteArray("Real video support DLL (") + library + ") not found - load code " +
                          QByteArray::number(loadCode) + "\n");
        return kInitFailed;
    }
    const int r = avcodec_open2(ctx, avcodec_find_decoder_by_name(decoder), options);
    if (r < 0) {
        // Upper case is applied after the conversion to hex, so -22 prints as FFFFFFEA.
        AvLog(ctx, 0, "Could not open Real Video Decoder, code " +
                          QByteArray::number(static_cast<uint32_t>(r), 16).toUpper().rightJustified(8, '0') +
                          "\n");
        return kInitFailed;
    }
    return 0;
}

TOwnCodec MakeRecord(const char* name, CodecID id) {
    TOwnCodec c{};
    c.name = name;
    c.long_name = name;
    c.type = AVMEDIA_TYPE_VIDEO;
    c.id = id;
    c.capabilities = AV_CODEC_CAP_DELAY;
    c.open_backed = OpenRealVideo;
    return c;
}

// The number in the name is not the one in the id: RV20 is 8, RV30 is 9 and RV40 is 10.
const TOwnCodec g_rv8 = MakeRecord("Real Video 8", CODEC_ID_RV20);
const TOwnCodec g_rv9 = MakeRecord("Real Video 9", CODEC_ID_RV30);
const TOwnCodec g_rv10 = MakeRecord("Real Video 10", CODEC_ID_RV40);

}  // namespace

const TOwnCodec* RealVideoDecoderRecord(CodecID id) {
    switch (id) {
    case CODEC_ID_RV20: return &g_rv8;
    case CODEC_ID_RV30: return &g_rv9;
    case CODEC_ID_RV40: return &g_rv10;
    default: return nullptr;
    }
}

void RegisterRealVideoDecoders() {
    RegisterCodec(&g_rv8, false);
    RegisterCodec(&g_rv9, false);
    RegisterCodec(&g_rv10, false);
}

}  // namespace kf
