/*
 * Builds one codec record per row of a small table; a record's open callback first asks whether
 * the row's filter library counts as available and only then opens the row's FFmpeg decoder. The
 * callback's signature has no room for the row, so the row's index is baked into it as a template
 * argument. Lookup and registration walk the same static records, so the pointers they hand out
 * stay valid until the program ends.
 */
#include "input/codecs/U_DS_Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <iterator>

#include "foundation/ffmpeg_io.h"
#include "input/codecs/codec_libraries.h"

namespace kf {

namespace {

// Both refusals fail with this; the logged line tells the user which step it was.
constexpr int kInitFailed = -1;

struct TDsBacking {
    const char* name;
    AVMediaType type;
    CodecID id;
    const char* decoder;  // FFmpeg's
    const char* library;  // the filter library it stands for
};

constexpr TDsBacking kBackings[] = {
    {"IV50", AVMEDIA_TYPE_VIDEO, CODEC_ID_IV50, "indeo5", "ir50_32.dll"},
    {"ACELP", AVMEDIA_TYPE_AUDIO, CODEC_ID_ACELP_NET, "sipr", "acelpdec.ax"},
};

int OpenDs(const TDsBacking& b, AVCodecContext* ctx, AVDictionary** options)
{
    if (!CodecLibraryAvailable(QString::fromLatin1(b.library), b.decoder)) {
        AvLog(ctx, 0, "Could not open DirectShow DLL\n");
        return kInitFailed;
    }
    // FFmpeg's own error code is not passed on: the caller sees kInitFailed for any refusal.
    if (avcodec_open2(ctx, avcodec_find_decoder_by_name(b.decoder), options) < 0) {
        AvLog(ctx, 0, "source format is not accepted\n");
        return kInitFailed;
    }
    return 0;
}

// Yields a plain function for each row, which a function pointer such as open_backed can hold.
template <size_t N>
int OpenRecord(AVCodecContext* ctx, AVDictionary** options)
{
    return OpenDs(kBackings[N], ctx, options);
}

template <size_t N>
TOwnCodec MakeRecord()
{
    const TDsBacking& b = kBackings[N];
    TOwnCodec c{};
    c.name = b.name;
    c.long_name = b.name;
    c.type = b.type;
    c.id = b.id;
    c.capabilities = AV_CODEC_CAP_DELAY;
    c.open_backed = OpenRecord<N>;
    return c;
}

const TOwnCodec g_records[] = {MakeRecord<0>(), MakeRecord<1>()};
// Stops the build when a row is added to kBackings without its MakeRecord<N>() above.
static_assert(std::size(g_records) == std::size(kBackings));

}  // namespace

const TOwnCodec* DsDecoderRecord(CodecID id)
{
    for (const TOwnCodec& c : g_records)
        if (c.id == id)
            return &c;
    return nullptr;
}

void RegisterDsDecoders()
{
    for (const TOwnCodec& c : g_records)
        RegisterCodec(&c, true);
}

}  // namespace kf
