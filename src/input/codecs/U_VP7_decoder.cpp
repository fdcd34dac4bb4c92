/*
 * Puts FFmpeg's vp7 decoder behind a single codec record that opens only while the VP7 library
 * counts as available. Both failures return the same code and differ in the logged text.
 */
#include "input/codecs/U_VP7_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "foundation/ffmpeg_io.h"
#include "input/codecs/codec_libraries.h"

namespace kf {

namespace {

constexpr char kDecoder[] = "vp7";
constexpr char kLibrary[] = "vp7vfw.dll";
constexpr int kInitFailed = -1;

int OpenVp7(AVCodecContext* ctx, AVDictionary** options)
{
    if (!CodecLibraryAvailable(QString::fromLatin1(kLibrary), kDecoder)) {
        AvLogFmt(ctx, 0, QStringLiteral("Can't open library \"%s\"\n"), kLibrary);
        return kInitFailed;
    }
    const int r = avcodec_open2(ctx, avcodec_find_decoder_by_name(kDecoder), options);
    if (r < 0) {
        // The code is given twice, signed and as a 32-bit pattern: -22 shows as Error -22
        // (0xffffffea).
        AvLogFmt(ctx, 0, QStringLiteral("ICDecompressQuery failed: Error %d (0x%.8x)\n"), r, r);
        return kInitFailed;
    }
    return 0;
}

TOwnCodec MakeRecord()
{
    // Fields not set below, capabilities among them, stay as c{} leaves them.
    TOwnCodec c{};
    c.name = "VP7";
    c.long_name = "VP7";
    c.type = AVMEDIA_TYPE_VIDEO;
    c.id = CODEC_ID_VP7;
    c.open_backed = OpenVp7;
    return c;
}

const TOwnCodec g_vp7 = MakeRecord();

}  // namespace

const TOwnCodec* Vp7DecoderRecord()
{
    return &g_vp7;
}

void RegisterVp7Decoder()
{
    RegisterCodec(&g_vp7, false);
}

}  // namespace kf
