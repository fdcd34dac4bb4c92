#include "input/codecs/U_wmv3_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <iterator>

#include "foundation/ffmpeg_io.h"
#include "input/codecs/codec_libraries.h"

namespace kf {

namespace {

struct TWmvBacking {
    const char* name;
    AVMediaType type;
    CodecID id;
    const char* decoder;  // FFmpeg's
    const char* library;  // the Windows Media library it stands for
};

// In registration order.
constexpr TWmvBacking kBackings[] = {
    {"wmv3", AVMEDIA_TYPE_VIDEO, CODEC_ID_WMV3, "wmv3", "Wmvdmod.dll"},
    {"wvp2", AVMEDIA_TYPE_VIDEO, CODEC_ID_WVP2, "vc1image", "Wmvadvd.dll"},
    {"wma3", AVMEDIA_TYPE_AUDIO, CODEC_ID_WMAPRO, "wmapro", "Wmadmod.dll"},
    {"wma speech", AVMEDIA_TYPE_AUDIO, CODEC_ID_WMAVOICE, "wmavoice", "wmspdmod.dll"},
    {"VC-1 Advanced Profile", AVMEDIA_TYPE_VIDEO, CODEC_ID_VC1_AP, "vc1", "wvc1dmod.dll"},
};

int OpenWmv(const TWmvBacking& b, AVCodecContext* ctx, AVDictionary** options)
{
    // Every Windows Media stream carries its sequence header or format block
    // as extradata; without it the demuxer went wrong, whoever decodes.
    if (!ctx->extradata || ctx->extradata_size <= 0) {
        AvLog(ctx, 0, "Demux problem: Some extradata are required for Wmv decoding\n");
        return -1;
    }
    // The one text for every library is what users of old have always seen.
    if (!CodecLibraryAvailable(QString::fromLatin1(b.library), b.decoder)) {
        AvLog(ctx, 0, "Wmxdmod.dll can't be loaded\n");
        return -1;
    }
    const int r = avcodec_open2(ctx, avcodec_find_decoder_by_name(b.decoder), options);
    if (r < 0) {
        AvLog(ctx, 0, "WM decoder has rejected the input format\n");
        return r;
    }
    return 0;
}

template <size_t N>
int OpenRecord(AVCodecContext* ctx, AVDictionary** options)
{
    return OpenWmv(kBackings[N], ctx, options);
}

template <size_t N>
TOwnCodec MakeRecord()
{
    const TWmvBacking& b = kBackings[N];
    TOwnCodec c{};
    c.name = b.name;
    c.long_name = b.name;
    c.type = b.type;
    c.id = b.id;
    c.capabilities = b.type == AVMEDIA_TYPE_VIDEO ? AV_CODEC_CAP_DELAY : 0;
    c.open_backed = OpenRecord<N>;
    return c;
}

const TOwnCodec g_records[] = {MakeRecord<0>(), MakeRecord<1>(), MakeRecord<2>(), MakeRecord<3>(),
                               MakeRecord<4>()};
static_assert(std::size(g_records) == std::size(kBackings));

}  // namespace

const TOwnCodec* WmvDecoderRecord(CodecID id)
{
    for (const TOwnCodec& c : g_records)
        if (c.id == id)
            return &c;
    return nullptr;
}

void RegisterWmvDecoders()
{
    for (const TOwnCodec& c : g_records)
        RegisterCodec(&c, false);
}

}  // namespace kf
