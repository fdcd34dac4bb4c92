/*
 * Decodes AAC packets through a FAAD2 handle kept in the codec context's private data. AacInit
 * opens the handle and fixes the output format; with extradata it also finishes the setup,
 * otherwise AacDecode does so from the first packet with a usable header, and Initialized tells
 * the two states apart. AacDecode then decodes one frame per call, moves its channels into a fixed
 * order and returns how many bytes it used. AacClose frees the handle. Both codec records share
 * these callbacks.
 */
#include "input/codecs/U_aac_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <neaacdec.h>

#include <algorithm>
#include <cstring>

namespace kf {

namespace {

// The context must already have its private data; AacClose, which may meet one without, tests for
// that first.
TAacPrivate& Priv(AVCodecContext* ctx) { return *static_cast<TAacPrivate*>(ctx->priv_data); }

// A layout that already has this many channels is kept, since the default one could differ from it
// in order or positions. The old layout is released before it is replaced, as it may own memory.
void SetChannels(AVCodecContext* ctx, int channels) {
    if (channels <= 0 || ctx->ch_layout.nb_channels == channels) return;
    av_channel_layout_uninit(&ctx->ch_layout);
    av_channel_layout_default(&ctx->ch_layout, channels);
}

// The channel count the caller asks FAAD2 to mix down to (0: none asked).
int RequestedChannels(const AVCodecContext* ctx) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // 5.1 keeps only this deprecated field for a decoder's down-mix request.
    const uint64_t layout = ctx->request_channel_layout;
#pragma GCC diagnostic pop
    // Each set bit of the mask is one channel: front left and front right (0x3) give 2, an empty
    // mask gives 0.
    return av_popcount64(layout);
}

// One format in three terms. They must agree, because AacDecode steps through FAAD2's samples by
// bytesPerSample while readers of the output go by sampleFmt.
struct TOutputChoice {
    unsigned char faadFormat;
    uint8_t bytesPerSample;
    AVSampleFormat sampleFmt;
};

// The packed formats FAAD2 can hand out. Its 24-bit format has no sample
// format in FFmpeg 5.1 (and comes in 32-bit words), so it cannot be asked for.
TOutputChoice ChooseOutput(AVCodecContext* ctx) {
    // An explicit request wins over the format already in the context.
    const AVSampleFormat asked =
        ctx->request_sample_fmt != AV_SAMPLE_FMT_NONE ? ctx->request_sample_fmt : ctx->sample_fmt;
    switch (asked) {
    case AV_SAMPLE_FMT_U8:
        av_log(ctx, AV_LOG_ERROR, "FAAD2 doesn't support 8 bits output\n");
        return {FAAD_FMT_16BIT, 2, AV_SAMPLE_FMT_S16};
    case AV_SAMPLE_FMT_S32: return {FAAD_FMT_32BIT, 4, AV_SAMPLE_FMT_S32};
    case AV_SAMPLE_FMT_FLT: return {FAAD_FMT_FLOAT, 4, AV_SAMPLE_FMT_FLT};
    default: return {FAAD_FMT_16BIT, 2, AV_SAMPLE_FMT_S16};
    }
}

// Clearing the handle makes a second close do nothing and lets AacDecode see that no decoder is
// open.
void CloseHandle(TAacPrivate& p) {
    if (p.Handle) NeAACDecClose(static_cast<NeAACDecHandle>(p.Handle));
    p.Handle = nullptr;
}

// FAAD2 gets its input from a padded copy, so that no damaged frame can make
// it read past what we were given.
struct TPadded {
    uint8_t* data = nullptr;
    explicit TPadded(const uint8_t* buf, int size) {
        // The block is zeroed, so the padding behind the data reads as zeros. data stays null when
        // the allocation fails.
        data = static_cast<uint8_t*>(av_mallocz(size_t(std::max(size, 0)) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (data && size > 0) std::memcpy(data, buf, size_t(size));
    }
    ~TPadded() { av_free(data); }
    // A copy would free the same block twice.
    TPadded(const TPadded&) = delete;
    TPadded& operator=(const TPadded&) = delete;
};

TOwnCodec MakeRecord(const char* name, CodecID id) {
    TOwnCodec c{};
    c.name = name;
    c.long_name = name;
    c.type = AVMEDIA_TYPE_AUDIO;
    c.id = id;
    c.priv_data_size = sizeof(TAacPrivate);
    c.init = AacInit;
    c.decode = AacDecode;
    c.close = AacClose;
    c.capabilities = 0;
    return c;
}

}  // namespace

const TOwnCodec AacCodec = MakeRecord("AAC (MPEG2/4 Advanced Audio Coding)", CODEC_ID_AAC);
const TOwnCodec Mpeg4AacCodec =
    MakeRecord("MPEG4 AAC (MPEG2/4 Advanced Audio Coding)", CODEC_ID_MPEG4AAC);

void RegisterAacDecoders() {
    RegisterCodec(&AacCodec, false);
    RegisterCodec(&Mpeg4AacCodec, false);
}

int AacInit(AVCodecContext* ctx) {
    TAacPrivate& p = Priv(ctx);
    p.Initialized = false;
    p.Handle = NeAACDecOpen();
    if (!p.Handle) {
        av_log(ctx, AV_LOG_ERROR, "Opening FAAD2 failed\n");
        return -1;
    }
    const auto h = static_cast<NeAACDecHandle>(p.Handle);
    NeAACDecConfigurationPtr cfg = NeAACDecGetCurrentConfiguration(h);
    const int requested = RequestedChannels(ctx);
    // One or two requested channels set the same switch; other counts leave it as FAAD2 had it.
    if (requested == 1 || requested == 2) cfg->downMatrix = 1;
    const TOutputChoice out = ChooseOutput(ctx);
    cfg->outputFormat = out.faadFormat;
    p.BytesPerSample = out.bytesPerSample;
    ctx->sample_fmt = out.sampleFmt;

    if (ctx->extradata && ctx->extradata_size > 0) {
        // The settings have to be handed over before NeAACDecInit2, which sets the decoder up by
        // them.
        cfg->defSampleRate = static_cast<unsigned long>(std::max(ctx->sample_rate, 0));
        NeAACDecSetConfiguration(h, cfg);
        unsigned long rate = 0;
        unsigned char channels = 0;
        TPadded config(ctx->extradata, ctx->extradata_size);
        // FAAD2 returns a plain char, which is unsigned on some platforms; there -1 would read as
        // 255 and pass for success without this cast.
        const signed char r = static_cast<signed char>(
            NeAACDecInit2(h, config.data, static_cast<unsigned long>(ctx->extradata_size), &rate, &channels));
        if (r < 0 || !config.data) {
            av_log(ctx, AV_LOG_ERROR, "Failed to initialize the FAAD2 decoder\n");
            CloseHandle(p);
            return -1;
        }
        p.Initialized = true;
        // What the stream's own configuration states replaces the rate and channel count the
        // container gave.
        ctx->sample_rate = int(rate);
        SetChannels(ctx, channels);
    } else {
        // Here the setup waits for AacDecode; the container's rate serves as the default until a
        // header is read.
        if (ctx->sample_rate > 0) cfg->defSampleRate = static_cast<unsigned long>(ctx->sample_rate);
        NeAACDecSetConfiguration(h, cfg);
    }
    return 0;
}

int AacClose(AVCodecContext* ctx) {
    if (ctx->priv_data) CloseHandle(Priv(ctx));
    return 0;
}

int AacFindSync(const uint8_t* buf, int size) {
    for (int i = 0; i + 4 <= size; ++i) {
        // The mask keeps the last four sync bits and the two layer bits and ignores the MPEG
        // version and checksum bits: F1 and F9 both match, while FB, an MP3 header, leaves F2 and
        // does not.
        if (buf[i] == 0xFF && (buf[i + 1] & 0xF6) == 0xF0) return i;
        if (std::memcmp(buf + i, "ADIF", 4) == 0) return i;
    }
    return 0;
}

// positions and slots need an entry for each channel. Six channels at FC, FL, FR, SL, SR, LFE (1,
// 2, 3, 4, 5, 9) get slots 2, 0, 1, 4, 5, 3, which is the order FL, FR, FC, LFE, SL, SR. Side and
// back pairs share slots, so 5.1 comes out alike whichever pair the stream uses.
void AacChannelSlots(int channels, const uint8_t* positions, int* slots) {
    // Slot of each position 0..9 (none, FC, FL, FR, SL, SR, BL, BR, BC, LFE).
    static const int8_t kTable[7][10] = {
        {-1, 1, 0, 2, 3, 4, 3, 4, -1, 5},      // 0 or 7 and more
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},        // 1: whatever its position
        {-1, -1, 0, 1, -1, -1, -1, -1, -1, -1},
        {-1, 1, 0, 2, -1, -1, -1, -1, -1, -1},
        {-1, -1, 0, 1, 2, 3, 2, 3, -1, -1},
        {-1, 1, 0, 2, 3, 4, 3, 4, -1, -1},
        {-1, 2, 0, 1, 4, 5, 4, 5, -1, 3},
    };
    const int row = channels >= 1 && channels <= 6 ? channels : 0;
    for (int c = 0; c < channels; ++c) {
        const int pos = positions[c];
        slots[c] = pos <= 9 ? kTable[row][pos] : -1;
    }
}

// outdata_size brings the room in outdata and takes back the bytes written; it is zeroed early, so
// a return without samples reports none. The result is the number of bytes used, or a negative
// error when memory runs out. Where a packet cannot be used at all, its whole size is returned so
// that the caller moves on.
int AacDecode(AVCodecContext* ctx, void* outdata, int* outdata_size, const uint8_t* buf, int size) {
    TAacPrivate& p = Priv(ctx);
    const int capacity = std::max(*outdata_size, 0);
    *outdata_size = 0;
    if (!p.Handle || !buf || size <= 0) return std::max(size, 0);
    const auto h = static_cast<NeAACDecHandle>(p.Handle);
    TPadded input(buf, size);
    if (!input.data) return AVERROR(ENOMEM);
    uint8_t* data = input.data;
    int left = size;
    int consumed = 0;

    if (!p.Initialized) {
        const int sync = AacFindSync(data, left);
        data += sync;
        left -= sync;
        consumed += sync;
        unsigned long rate = 0;
        unsigned char channels = 0;
        const long r = NeAACDecInit(h, data, static_cast<unsigned long>(left), &rate, &channels);
        // Initialized stays false, so the next packet is searched for a header afresh. r counts
        // the header bytes to skip and so may not exceed what is left.
        if (r < 0 || r > left) return size;
        p.Initialized = true;
        data += r;
        left -= int(r);
        consumed += int(r);
        ctx->sample_rate = int(rate);
        SetChannels(ctx, channels);
    }

    NeAACDecFrameInfo info;
    // The checks below read info whatever the call did, so no field may start out undefined.
    std::memset(&info, 0, sizeof info);
    const void* samples = NeAACDecDecode(h, &info, data, static_cast<unsigned long>(left));
    const bool headerless = !(ctx->extradata && ctx->extradata_size > 0);
    if (headerless && info.error != 0)
        av_log(ctx, AV_LOG_ERROR, "FAAD: Error %s, trying to resync!\n",
               NeAACDecGetErrorMessage(info.error));
    // No progress was made, so the rest is given up; otherwise a caller looping over the packet
    // could offer the same bytes again.
    if (info.bytesconsumed == 0) return size;
    // Capped at what was left, so the result never exceeds the packet's size.
    consumed += int(std::min<unsigned long>(info.bytesconsumed, static_cast<unsigned long>(left)));
    if (!samples || info.error != 0 || info.samples == 0) return consumed;

    const int channels = info.channels;
    // A frame without channels has nothing to place (and nothing to divide by).
    if (channels <= 0 || channels > 64) return size;
    if (info.samplerate > 0) ctx->sample_rate = int(info.samplerate);
    SetChannels(ctx, channels);

    const int bps = p.BytesPerSample;
    // info.samples counts all channels together: 1024 stereo frames are 2048 samples, or 4096
    // bytes at 16 bits.
    const int64_t decodedBytes = int64_t(bps) * int64_t(info.samples);
    const int outSize = int(std::min<int64_t>(capacity, decodedBytes));
    // Rounds down to whole frames: room for 1003 bytes holds 250 frames of 16-bit stereo, and 1000
    // bytes are reported.
    const int frames = outSize / (bps * channels);
    if (frames <= 0) return consumed;
    auto* out = static_cast<uint8_t*>(outdata);
    // Slots that no channel is copied to keep these zeros, which are silence in all the formats
    // ChooseOutput gives.
    std::memset(out, 0, size_t(outSize));
    // Sized for the largest channel count let through above.
    int slots[64];
    AacChannelSlots(channels, info.channel_position, slots);
    const auto* in = static_cast<const uint8_t*>(samples);
    const size_t frameBytes = size_t(bps) * size_t(channels);
    for (int f = 0; f < frames; ++f) {
        const uint8_t* src = in + size_t(f) * frameBytes;
        uint8_t* dst = out + size_t(f) * frameBytes;
        for (int c = 0; c < channels; ++c)
            if (slots[c] >= 0 && slots[c] < channels)
                std::memcpy(dst + size_t(slots[c]) * size_t(bps), src + size_t(c) * size_t(bps), size_t(bps));
    }
    *outdata_size = frames * int(frameBytes);
    return consumed;
}

}  // namespace kf
