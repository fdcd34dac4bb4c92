/*
 * Puts FFmpeg's qcelp decoder behind a single codec record and lets it open only after two
 * QuickTime libraries, checked in turn, count as available. Each failing step logs its own text
 * but returns the same code, so the log alone tells them apart. Lookup and registration share the
 * one static record.
 */
#include "input/codecs/U_Qcelp_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "foundation/ffmpeg_io.h"
#include "input/codecs/codec_libraries.h"

namespace kf {

namespace {

constexpr char kDecoder[] = "qcelp";
constexpr int kInitFailed = -2;

void LogNotLoaded(AVCodecContext* ctx, const char* library, int loadCode)
{
    AvLogFmt(ctx, 0, QStringLiteral("Quicktime support %s not found or invalid - load code %d\n"),
             library, loadCode);
}

int OpenQcelp(AVCodecContext* ctx, AVDictionary** options)
{
    // The support module comes first: without it the client library is never tried.
    int loadCode = 0;
    if (!CodecLibraryAvailable(QStringLiteral("Quicktime.qts"), kDecoder, &loadCode)) {
        LogNotLoaded(ctx, "module (QuickTime.qts)", loadCode);
        return kInitFailed;
    }
    if (!CodecLibraryAvailable(QStringLiteral("qtmlclient.dll"), kDecoder, &loadCode)) {
        LogNotLoaded(ctx, "DLL (qtmlclient.dll)", loadCode);
        return kInitFailed;
    }
    const int r = avcodec_open2(ctx, avcodec_find_decoder_by_name(kDecoder), options);
    if (r < 0) {
        // The precision in %.8x gives a negative code as eight hex digits of its 32-bit pattern:
        // -22 shows as ffffffea.
        AvLogFmt(ctx, 0, QStringLiteral("QCELP decoder: init decoder failed, error code: %.8x\n"),
                 r);
        return kInitFailed;
    }
    return 0;
}

TOwnCodec MakeRecord()
{
    TOwnCodec c{};
    c.name = "QCELP";
    c.long_name = "QCELP";
    c.type = AVMEDIA_TYPE_AUDIO;
    c.id = CODEC_ID_QCELP;
    c.capabilities = AV_CODEC_CAP_DELAY;
    c.open_backed = OpenQcelp;
    return c;
}

// Has static storage, so its address stays good for whoever receives it from the two functions
// below.
const TOwnCodec g_qcelp = MakeRecord();

}  // namespace

const TOwnCodec* QcelpDecoderRecord()
{
    return &g_qcelp;
}

void RegisterQcelpDecoder()
{
    RegisterCodec(&g_qcelp, true);
}

}  // namespace kf
