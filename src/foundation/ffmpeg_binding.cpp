#include "foundation/ffmpeg_binding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cstring>
#include <unordered_map>

#include "platform/errors.h"

namespace kf {

std::atomic<uint8_t> GCodecThreadCount{1};


// ---- handles ------------------------------------------------------------

void AvCodecContextDeleter::operator()(AVCodecContext* p) const noexcept {
    avcodec_free_context(&p);
}
void AvFrameDeleter::operator()(AVFrame* p) const noexcept { av_frame_free(&p); }
void AvPacketDeleter::operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
void SwsContextDeleter::operator()(SwsContext* p) const noexcept { sws_freeContext(p); }

AvFramePtr MakeAvFrame() {
    AvFramePtr f(av_frame_alloc());
    if (!f) throw Error(QStringLiteral("Out of memory allocating a frame"));
    return f;
}

AvPacketPtr MakeAvPacket() {
    AvPacketPtr p(av_packet_alloc());
    if (!p) throw Error(QStringLiteral("Out of memory allocating a packet"));
    return p;
}

// ---- codec numbers -------------------------------------------------------

namespace {

struct CodecPair {
    CodecID ours;
    AVCodecID av;
    bool backward;  // this pair answers FromAVCodecID for av
};

#define KF_SAME(x) {CODEC_ID_##x, AV_CODEC_ID_##x, true}
#define KF_ONEWAY(x, y) {CODEC_ID_##x, AV_CODEC_ID_##y, false}
#define KF_MAP(x, y) {CODEC_ID_##x, AV_CODEC_ID_##y, true}

const CodecPair kCodecPairs[] = {
    KF_SAME(MPEG1VIDEO), KF_SAME(MPEG2VIDEO), KF_ONEWAY(MPEG2VIDEO_XVMC, MPEG2VIDEO),
    KF_SAME(H261), KF_SAME(H263), KF_SAME(RV10), KF_SAME(RV20), KF_SAME(MJPEG), KF_SAME(MJPEGB),
    KF_SAME(LJPEG), KF_SAME(SP5X), KF_SAME(JPEGLS), KF_SAME(MPEG4), KF_SAME(RAWVIDEO),
    KF_SAME(MSMPEG4V1), KF_SAME(MSMPEG4V2), KF_SAME(MSMPEG4V3), KF_SAME(WMV1), KF_SAME(WMV2),
    KF_SAME(H263P), KF_SAME(H263I), KF_SAME(FLV1), KF_SAME(SVQ1), KF_SAME(SVQ3),
    KF_SAME(DVVIDEO), KF_SAME(HUFFYUV), KF_SAME(CYUV), KF_SAME(H264), KF_SAME(INDEO3),
    KF_SAME(VP3), KF_SAME(THEORA), KF_SAME(ASV1), KF_SAME(ASV2), KF_SAME(FFV1), KF_SAME(4XM),
    KF_SAME(VCR1), KF_SAME(CLJR), KF_SAME(MDEC), KF_SAME(ROQ), KF_SAME(INTERPLAY_VIDEO),
    KF_SAME(XAN_WC3), KF_SAME(XAN_WC4), KF_SAME(RPZA), KF_SAME(CINEPAK), KF_SAME(WS_VQA),
    KF_SAME(MSRLE), KF_SAME(MSVIDEO1), KF_SAME(IDCIN), KF_SAME(8BPS), KF_SAME(SMC),
    KF_SAME(FLIC), KF_SAME(TRUEMOTION1), KF_SAME(VMDVIDEO), KF_SAME(MSZH), KF_SAME(ZLIB),
    KF_SAME(QTRLE), KF_SAME(SNOW), KF_SAME(TSCC), KF_SAME(ULTI), KF_SAME(QDRAW), KF_SAME(VIXL),
    KF_SAME(QPEG), KF_ONEWAY(XVID, MPEG4), KF_SAME(PNG), KF_SAME(PPM), KF_SAME(PBM),
    KF_SAME(PGM), KF_SAME(PGMYUV), KF_SAME(PAM), KF_SAME(FFVHUFF), KF_SAME(RV30),
    KF_SAME(RV40), KF_SAME(VC1), KF_SAME(WMV3), KF_SAME(LOCO), KF_SAME(WNV1), KF_SAME(AASC),
    KF_SAME(INDEO2), KF_SAME(FRAPS), KF_SAME(TRUEMOTION2), KF_SAME(BMP), KF_SAME(CSCD),
    KF_SAME(MMVIDEO), KF_SAME(ZMBV), KF_SAME(AVS), KF_SAME(SMACKVIDEO), KF_SAME(NUV),
    KF_SAME(KMVC), KF_SAME(FLASHSV), KF_SAME(CAVS), KF_SAME(JPEG2000), KF_SAME(VMNC),
    KF_SAME(VP5), KF_SAME(VP6), KF_SAME(VP6F), KF_SAME(TARGA), KF_SAME(DSICINVIDEO),
    KF_SAME(TIERTEXSEQVIDEO), KF_SAME(TIFF), KF_SAME(GIF), KF_ONEWAY(FFH264, H264),
    KF_SAME(DXA), KF_SAME(DNXHD), KF_SAME(THP), KF_SAME(SGI), KF_SAME(C93),
    KF_SAME(BETHSOFTVID), KF_SAME(PTX), KF_SAME(TXD), KF_SAME(VP6A), KF_SAME(AMV), KF_SAME(VB),
    KF_SAME(PCX), KF_SAME(SUNRAST),
    KF_MAP(WVP2, VC1IMAGE), KF_MAP(IV50, INDEO5), KF_ONEWAY(VC1_AP, VC1), KF_SAME(VP7),

    KF_SAME(PCM_S16LE), KF_SAME(PCM_S16BE), KF_SAME(PCM_U16LE), KF_SAME(PCM_U16BE),
    KF_SAME(PCM_S8), KF_SAME(PCM_U8), KF_SAME(PCM_MULAW), KF_SAME(PCM_ALAW),
    KF_SAME(PCM_S32LE), KF_SAME(PCM_S32BE), KF_SAME(PCM_U32LE), KF_SAME(PCM_U32BE),
    KF_SAME(PCM_S24LE), KF_SAME(PCM_S24BE), KF_SAME(PCM_U24LE), KF_SAME(PCM_U24BE),
    KF_SAME(PCM_S24DAUD),

    KF_SAME(ADPCM_IMA_QT), KF_SAME(ADPCM_IMA_WAV), KF_SAME(ADPCM_IMA_DK3),
    KF_SAME(ADPCM_IMA_DK4), KF_SAME(ADPCM_IMA_WS), KF_SAME(ADPCM_IMA_SMJPEG), KF_SAME(ADPCM_MS),
    KF_SAME(ADPCM_4XM), KF_SAME(ADPCM_XA), KF_SAME(ADPCM_ADX), KF_SAME(ADPCM_EA),
    KF_SAME(ADPCM_G726), KF_SAME(ADPCM_CT), KF_SAME(ADPCM_SWF), KF_SAME(ADPCM_YAMAHA),
    KF_SAME(ADPCM_SBPRO_4), KF_SAME(ADPCM_SBPRO_3), KF_SAME(ADPCM_SBPRO_2), KF_SAME(ADPCM_THP),

    KF_SAME(AMR_NB), KF_SAME(AMR_WB), KF_SAME(RA_144), KF_SAME(RA_288),
    KF_SAME(ROQ_DPCM), KF_SAME(INTERPLAY_DPCM), KF_SAME(XAN_DPCM), KF_SAME(SOL_DPCM),

    KF_SAME(MP2), KF_SAME(MP3), KF_SAME(AAC), KF_ONEWAY(MPEG4AAC, AAC), KF_SAME(AC3),
    KF_SAME(DTS), KF_SAME(VORBIS), KF_SAME(DVAUDIO), KF_SAME(WMAV1), KF_SAME(WMAV2),
    KF_SAME(MACE3), KF_SAME(MACE6), KF_SAME(VMDAUDIO), KF_SAME(SONIC), KF_SAME(SONIC_LS),
    KF_SAME(FLAC), KF_SAME(MP3ADU), KF_SAME(MP3ON4), KF_SAME(SHORTEN), KF_SAME(ALAC),
    KF_SAME(WESTWOOD_SND1), KF_SAME(GSM), KF_SAME(QDM2), KF_SAME(COOK), KF_SAME(TRUESPEECH),
    KF_SAME(TTA), KF_SAME(SMACKAUDIO), KF_SAME(QCELP), KF_SAME(WAVPACK), KF_SAME(DSICINAUDIO),
    KF_SAME(IMC), KF_SAME(MUSEPACK7), KF_SAME(MLP), KF_SAME(GSM_MS), KF_SAME(ATRAC3),
    KF_SAME(APE), KF_SAME(NELLYMOSER), KF_SAME(MUSEPACK8), KF_SAME(SPEEX),
    KF_SAME(WMAPRO), KF_SAME(WMAVOICE), KF_ONEWAY(ACELP_NET, SIPR), KF_SAME(SIPR),

    KF_SAME(DVD_SUBTITLE), KF_SAME(DVB_SUBTITLE), KF_SAME(TEXT), KF_SAME(XSUB), KF_SAME(SSA),
};

#undef KF_SAME
#undef KF_ONEWAY
#undef KF_MAP

struct CodecMaps {
    std::unordered_map<int32_t, AVCodecID> toAv;
    std::unordered_map<int, CodecID> fromAv;
    CodecMaps() {
        for (const CodecPair& p : kCodecPairs) {
            toAv.emplace(p.ours, p.av);
            if (p.backward) fromAv.emplace(p.av, p.ours);
        }
        // Today's FFmpeg splits SSA into SSA and ASS; both are ours "SSA".
        fromAv.emplace(AV_CODEC_ID_ASS, CODEC_ID_SSA);
        // Matroska text tracks come back as SubRip; the old build read them as plain text.
        fromAv.emplace(AV_CODEC_ID_SUBRIP, CODEC_ID_TEXT);
    }
};

const CodecMaps& Maps() {
    static const CodecMaps maps;
    return maps;
}

}  // namespace

AVCodecID ToAVCodecID(CodecID id) {
    const auto& m = Maps().toAv;
    if (auto it = m.find(id); it != m.end()) return it->second;
    if (id > kCodecIdFfmpegBase) {
        const auto av = static_cast<AVCodecID>(id - kCodecIdFfmpegBase);
        if (avcodec_descriptor_get(av)) return av;
    }
    return AV_CODEC_ID_NONE;
}

CodecID FromAVCodecID(AVCodecID id) {
    if (id == AV_CODEC_ID_NONE) return CODEC_ID_NONE;
    const auto& m = Maps().fromAv;
    if (auto it = m.find(id); it != m.end()) return it->second;
    return static_cast<CodecID>(kCodecIdFfmpegBase + static_cast<int32_t>(id));
}

// ---- pictures --------------------------------------------------------------

TAvPicture AvPictureOf(const AVFrame* frame) {
    TAvPicture p;
    for (int i = 0; i < 4; ++i) {
        p.data[i] = frame->data[i];
        p.linesize[i] = frame->linesize[i];
    }
    return p;
}

int AvPictureGetSize(AVPixelFormat fmt, int width, int height) {
    return av_image_get_buffer_size(fmt, width, height, 1);
}

int AvPictureAlloc(TAvPicture* pic, AVPixelFormat fmt, int width, int height) {
    *pic = TAvPicture{};
    const int size = AvPictureGetSize(fmt, width, height);
    if (size < 0) return size;
    auto* buf = static_cast<uint8_t*>(av_malloc(size));
    if (!buf) return AVERROR(ENOMEM);
    const int r = av_image_fill_arrays(pic->data, pic->linesize, buf, fmt, width, height, 1);
    if (r < 0) {
        av_free(buf);
        *pic = TAvPicture{};
        return r;
    }
    return 0;
}

void AvPictureFree(TAvPicture* pic) {
    av_freep(&pic->data[0]);
    *pic = TAvPicture{};
}

int AvPictureFill(TAvPicture* pic, uint8_t* buffer, AVPixelFormat fmt, int width, int height) {
    return av_image_fill_arrays(pic->data, pic->linesize, buffer, fmt, width, height, 1);
}

int AvPictureLayout(const TAvPicture* src, AVPixelFormat fmt, int width, int height,
                    uint8_t* dest, int destSize) {
    return av_image_copy_to_buffer(dest, destSize, src->data, src->linesize, fmt, width, height, 1);
}

void AvPictureCopy(TAvPicture* dst, const TAvPicture* src, AVPixelFormat fmt, int width,
                   int height) {
    const uint8_t* srcData[4] = {src->data[0], src->data[1], src->data[2], src->data[3]};
    av_image_copy(dst->data, dst->linesize, srcData, src->linesize, fmt, width, height);
}

namespace {

bool ByteAddressable(const AVPixFmtDescriptor* d) {
    return d && !(d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL |
                              AV_PIX_FMT_FLAG_HWACCEL));
}

}  // namespace

int AvPictureCrop(TAvPicture* dst, const TAvPicture* src, AVPixelFormat fmt, int topBand,
                  int leftBand) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    if (!ByteAddressable(d) || topBand < 0 || leftBand < 0) return -1;
    int steps[4];
    av_image_fill_max_pixsteps(steps, nullptr, d);
    const int planes = av_pix_fmt_count_planes(fmt);
    *dst = TAvPicture{};
    for (int i = 0; i < planes; ++i) {
        // Planes 1 and 2 are chroma; plane 3 (alpha) is full size.
        const bool chroma = (i == 1 || i == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
        const int ys = chroma ? d->log2_chroma_h : 0;
        const int xs = chroma ? d->log2_chroma_w : 0;
        dst->data[i] = src->data[i] + static_cast<ptrdiff_t>(topBand >> ys) * src->linesize[i] +
                       static_cast<ptrdiff_t>(leftBand >> xs) * steps[i];
        dst->linesize[i] = src->linesize[i];
    }
    return 0;
}

int AvPicturePad(TAvPicture* dst, const TAvPicture* src, int height, int width, AVPixelFormat fmt,
                 int padTop, int padBottom, int padLeft, int padRight, const int* color) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    if (!ByteAddressable(d) || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        (d->flags & AV_PIX_FMT_FLAG_RGB) || d->comp[0].depth != 8)
        return -1;
    if (padTop < 0 || padBottom < 0 || padLeft < 0 || padRight < 0) return -1;
    const int innerW = width - padLeft - padRight;
    const int innerH = height - padTop - padBottom;
    if (innerW < 0 || innerH < 0 || (src && (innerW == 0 || innerH == 0))) return -1;
    const int planes = av_pix_fmt_count_planes(fmt);
    for (int i = 0; i < planes; ++i) {
        const bool chroma = i == 1 || i == 2;
        const int ys = chroma ? d->log2_chroma_h : 0;
        const int xs = chroma ? d->log2_chroma_w : 0;
        const int w = AV_CEIL_RSHIFT(width, xs);
        const int h = AV_CEIL_RSHIFT(height, ys);
        const int top = padTop >> ys, left = padLeft >> xs;
        const int iw = AV_CEIL_RSHIFT(innerW, xs), ih = AV_CEIL_RSHIFT(innerH, ys);
        const auto fill = static_cast<uint8_t>(color ? color[i] : 0);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = dst->data[i] + static_cast<ptrdiff_t>(y) * dst->linesize[i];
            const int sy = y - top;
            if (!src || sy < 0 || sy >= ih) {
                std::memset(row, fill, w);
                continue;
            }
            std::memset(row, fill, left);
            std::memcpy(row + left, src->data[i] + static_cast<ptrdiff_t>(sy) * src->linesize[i],
                        std::min(iw, w - left));
            if (left + iw < w) std::memset(row + left + iw, fill, w - left - iw);
        }
    }
    return 0;
}

// ---- whole-picture conversion ---------------------------------------------

namespace {
std::atomic<bool> g_swsUsable{true};
std::atomic<bool> g_ppUsable{true};
}

void SetSwScaleUsable(bool usable) { g_swsUsable = usable; }
bool SwScaleUsable() { return g_swsUsable; }
void SetPostProcUsable(bool usable) { g_ppUsable = usable; }
bool PostProcUsable() { return g_ppUsable; }

bool SwsConvertPicture(TAvPicture* dst, AVPixelFormat dstFmt, const TAvPicture* src,
                       AVPixelFormat srcFmt, int width, int height) {
    if (!g_swsUsable || width <= 0 || height <= 0) return false;
    // The scaler asserts (aborts) on formats it does not know.
    if (!sws_isSupportedInput(srcFmt) || !sws_isSupportedOutput(dstFmt)) return false;
    SwsContextPtr ctx(sws_getContext(width, height, srcFmt, width, height, dstFmt,
                                     SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    if (!ctx) return false;
    // The scaler's vector code reads and writes a little past the end of
    // lines; pictures here are often tightly packed, so it works on padded
    // copies and only the visible bytes are copied in and out.
    uint8_t* tmpSrc[4] = {};
    uint8_t* tmpDst[4] = {};
    int srcLines[4] = {}, dstLines[4] = {};
    bool ok = av_image_alloc(tmpSrc, srcLines, width + 64, height + 2, srcFmt, 64) >= 0 &&
              av_image_alloc(tmpDst, dstLines, width + 64, height + 2, dstFmt, 64) >= 0;
    if (ok) {
        const uint8_t* srcData[4] = {src->data[0], src->data[1], src->data[2], src->data[3]};
        av_image_copy(tmpSrc, srcLines, srcData, src->linesize, srcFmt, width, height);
        ok = sws_scale(ctx.get(), tmpSrc, srcLines, 0, height, tmpDst, dstLines) >= 0;
    }
    if (ok) {
        const uint8_t* out[4] = {tmpDst[0], tmpDst[1], tmpDst[2], tmpDst[3]};
        av_image_copy(dst->data, dst->linesize, out, dstLines, dstFmt, width, height);
    }
    av_freep(&tmpSrc[0]);
    av_freep(&tmpDst[0]);
    return ok;
}

}  // namespace kf
