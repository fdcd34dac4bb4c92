/*
 * Serves three codec ids with one open callback, which picks the FFmpeg decoder from the context's
 * codec id at open time. Before FFmpeg sees the context, the callback checks the support library,
 * fills in a missing sample width, refuses a missing block size and, for SIPR, replaces the bit
 * rate by a nominal one. The changes to the context must come before avcodec_open2, since the
 * decoder sets itself up from these fields.
 */
#include "input/codecs/U_RealAudio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_io.h"
#include "input/codecs/codec_libraries.h"

namespace kf {

namespace {

constexpr char kLibrary[] = "cook3260.dll";
constexpr int kInitFailed = -2;

// Goes by FFmpeg's AVCodecID, not by the CodecID the records carry; null for an id outside the
// three.
const char* BackingDecoder(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_COOK: return "cook";
    case AV_CODEC_ID_ATRAC3: return "atrac3";
    case AV_CODEC_ID_SIPR: return "sipr";
    default: return nullptr;
    }
}

void LogInitFailed(AVCodecContext* ctx, int code) {
    // The cast to unsigned turns a negative code into its 32-bit pattern, so -22 prints as
    // ffffffea; shorter numbers are padded with zeros to eight digits.
    AvLog(ctx, 0, QByteArray("RA decoder: init decoder failed, error code: ") +
                      QByteArray::number(static_cast<uint32_t>(code), 16).rightJustified(8, '0') + "\n");
}

int OpenRealAudio(AVCodecContext* ctx, AVDictionary** options) {
    const char* name = BackingDecoder(ctx->codec_id);
    int loadCode = 0;
    if (!CodecLibraryAvailable(QString::fromLatin1(kLibrary), name, &loadCode)) {
        AvLog(ctx, 0, QByteArray("Real audio support DLL (cook3260.dll) not found - load code ") +
                          QByteArray::number(loadCode) + "\n");
        return kInitFailed;
    }
    if (ctx->bits_per_coded_sample == 0) ctx->bits_per_coded_sample = 16;
    // Without a block size nothing of a packet could ever be consumed.
    if (ctx->block_align <= 0) {
        LogInitFailed(ctx, AVERROR_INVALIDDATA);
        return kInitFailed;
    }
    // FFmpeg's sipr picks its mode from the bit rate by thresholds of its own:
    // hand it the nominal rate of the flavour ours would pick.
    if (ctx->codec_id == AV_CODEC_ID_SIPR)
        ctx->bit_rate = RealSiprFlavourBitRate(RealSiprFlavour(ctx->bit_rate));
    const int r = avcodec_open2(ctx, avcodec_find_decoder_by_name(name), options);
    if (r < 0) {
        LogInitFailed(ctx, r);
        return kInitFailed;
    }
    return 0;
}

TOwnCodec MakeRecord(CodecID id) {
    TOwnCodec c{};
    c.name = "Real audio / SIPR";
    c.long_name = "Real audio / SIPR";
    c.type = AVMEDIA_TYPE_AUDIO;
    c.id = id;
    c.capabilities = AV_CODEC_CAP_DELAY;
    c.open_backed = OpenRealAudio;
    return c;
}

const TOwnCodec g_cook = MakeRecord(CODEC_ID_COOK);
const TOwnCodec g_atrac3 = MakeRecord(CODEC_ID_ATRAC3);
const TOwnCodec g_sipr = MakeRecord(CODEC_ID_SIPR);

}  // namespace

const TOwnCodec* RealAudioDecoderRecord(CodecID id) {
    switch (id) {
    case CODEC_ID_COOK: return &g_cook;
    case CODEC_ID_ATRAC3: return &g_atrac3;
    case CODEC_ID_SIPR: return &g_sipr;
    default: return nullptr;
    }
}

void RegisterRealAudioDecoder() {
    RegisterCodec(&g_cook, true);
    RegisterCodec(&g_atrac3, true);
    RegisterCodec(&g_sipr, true);
}

// The flavour numbers do not follow the rate: from low to high they run 2, 0, 1, 3. The bounds are
// exclusive, so 7496 still gives 0 and 7497 gives 1; a rate of 0 (unknown) gives 2.
int RealSiprFlavour(int64_t bitRate) {
    if (bitRate > 12248) return 3;
    if (bitRate > 7496) return 1;
    if (bitRate > 5752) return 0;
    return 2;
}

// Each nominal rate lies inside its own flavour's band, so a second pass changes nothing: 8000
// gives flavour 1 and 8500, and 8500 gives flavour 1 again. A number outside the four flavours
// gets 5000, like flavour 2.
int64_t RealSiprFlavourBitRate(int flavour) {
    switch (flavour) {
    case 3: return 16000;
    case 1: return 8500;
    case 0: return 6500;
    default: return 5000;
    }
}

}  // namespace kf
