#include "input/picture_chain.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libpostproc/postprocess.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace kf {

// ---- aligned 4:2:0 buffer -----------------------------------------------------------

bool YuvIsAligned(const void* address)
{
    return (reinterpret_cast<uintptr_t>(address) & 15) == 0;
}

bool YuvPictureIsAligned(const TAvPicture& picture)
{
    return YuvIsAligned(picture.data[0]) && YuvIsAligned(picture.data[1]) &&
           YuvIsAligned(picture.data[2]);
}

bool YuvBufferAlloc(TYuvBuffer& buffer, int width, int height)
{
    // Reused only when both the width and the height fit: the copy writes
    // height rows of the buffer's line size.
    if (buffer.data[0] && width <= buffer.linesize[0] && height <= buffer.rows)
        return true;
    YuvBufferFree(buffer);
    if (width <= 0 || height <= 0)
        return false;
    const int lumaLine = (width + 15) & ~15;
    const int h = (height + 1) & ~1;
    const int chromaLine = lumaLine / 2;
    const size_t chromaPlane = (static_cast<size_t>(h / 2) * chromaLine + 15) & ~size_t(15);
    const size_t size = static_cast<size_t>(lumaLine) * (h + 3) + 2 * chromaPlane;
    auto* block = static_cast<uint8_t*>(av_mallocz(size));
    if (!block)
        return false;
    buffer.block = block;
    buffer.data[0] = block + lumaLine;
    buffer.data[1] = buffer.data[0] + static_cast<size_t>(lumaLine) * h;
    buffer.data[2] = buffer.data[1] + chromaPlane;
    buffer.data[3] = nullptr;
    buffer.linesize[0] = lumaLine;
    buffer.linesize[1] = buffer.linesize[2] = chromaLine;
    buffer.linesize[3] = 0;
    buffer.rows = h;
    return false;
}

void YuvBufferCopy(const TAvPicture& source, TYuvBuffer& destination, int height)
{
    if (!destination.data[0])
        return;
    height = std::min(height, destination.rows);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? height : height / 2;
        const int bytes = std::min(source.linesize[plane], destination.linesize[plane]);
        if (bytes <= 0)
            continue;
        for (int y = 0; y < rows; ++y)
            std::memcpy(
                destination.data[plane] + static_cast<ptrdiff_t>(y) * destination.linesize[plane],
                source.data[plane] + static_cast<ptrdiff_t>(y) * source.linesize[plane],
                static_cast<size_t>(bytes));
    }
}

bool YuvBufferFree(TYuvBuffer& buffer)
{
    const bool held = buffer.block != nullptr;
    av_free(buffer.block);
    buffer = TYuvBuffer{};
    return held;
}

// ---- chain pictures -------------------------------------------------------------------

namespace {

// Line sizes with 64 spare bytes, rounded to 64; two spare rows after each
// plane and one spare line before it, all zeroed.
bool AllocChainPicture(TChainPicture& picture, int width, int height)
{
    picture = TChainPicture{};
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768)
        return false;
    const int lines[3] = {(width + 64 + 63) & ~63, ((width + 1) / 2 + 64 + 63) & ~63,
                          ((width + 1) / 2 + 64 + 63) & ~63};
    const int rows[3] = {height + 2, (height + 1) / 2 + 2, (height + 1) / 2 + 2};
    size_t size = 0;
    for (int i = 0; i < 3; ++i)
        size += static_cast<size_t>(lines[i]) * (rows[i] + 1);
    picture.block = static_cast<uint8_t*>(av_mallocz(size));
    if (!picture.block)
        return false;
    uint8_t* p = picture.block;
    for (int i = 0; i < 3; ++i) {
        p += lines[i];  // the spare line before the plane
        picture.pic.data[i] = p;
        picture.pic.linesize[i] = lines[i];
        p += static_cast<size_t>(lines[i]) * rows[i];
    }
    return true;
}

void KeepBuffer(void*, uint8_t*) {}

// A scaler from sw x sh in format (of full range or not) to planar 4:2:0 of
// standard range, with its own slice threads (threads 0: one per processor).
SwsContext* Scaler(int sw, int sh, int format, bool fullRange, int dw, int dh, int flags,
                   int threads)
{
    SwsContext* c = sws_alloc_context();
    if (!c)
        return nullptr;
    const bool set =
        av_opt_set_int(c, "srcw", sw, 0) >= 0 && av_opt_set_int(c, "srch", sh, 0) >= 0 &&
        av_opt_set_int(c, "src_format", format, 0) >= 0 &&
        av_opt_set_int(c, "src_range", fullRange ? 1 : 0, 0) >= 0 &&
        av_opt_set_int(c, "dstw", dw, 0) >= 0 && av_opt_set_int(c, "dsth", dh, 0) >= 0 &&
        av_opt_set_int(c, "dst_format", AV_PIX_FMT_YUV420P, 0) >= 0 &&
        av_opt_set_int(c, "dst_range", 0, 0) >= 0 &&
        av_opt_set_int(c, "sws_flags", flags, 0) >= 0 &&
        av_opt_set_int(c, "threads", threads, 0) >= 0;
    if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    return c;
}

// Formats the resize step reads straight from the decoder: ones swscale
// takes whose chroma rows alternate between the fields as luma rows do.
bool ScalerReads(int pixFmt)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixFmt));
    return d && sws_isSupportedInput(static_cast<AVPixelFormat>(pixFmt)) && d->log2_chroma_h <= 1 &&
           !(d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL));
}

bool FreeChainPicture(TChainPicture& picture)
{
    const bool held = picture.block != nullptr;
    av_free(picture.block);
    picture = TChainPicture{};
    return held;
}

}  // namespace

void OrientPicture(const TAvPicture& stored, int width, int height,
                   const TPictureOrientation& o, TAvPicture& shown)
{
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? width : (width + 1) / 2;
        const int h = plane == 0 ? height : (height + 1) / 2;
        const ptrdiff_t line = stored.linesize[plane];
        // The stored pixel under shown (x, y): shown x = a*sx + c*sy and
        // shown y = b*sx + d*sy, so one step right in the shown picture is
        // (a, c) in the stored one and one step down (b, d).
        const ptrdiff_t stepX = o.a + ptrdiff_t(o.c) * line;
        const ptrdiff_t stepY = o.b + ptrdiff_t(o.d) * line;
        const int sx = o.a + o.b < 0 ? w - 1 : 0;
        const int sy = o.c + o.d < 0 ? h - 1 : 0;
        const uint8_t* origin = stored.data[plane] + sy * line + sx;
        const int shownW = o.Turned() ? h : w, shownH = o.Turned() ? w : h;
        for (int y = 0; y < shownH; ++y) {
            const uint8_t* from = origin + y * stepY;
            uint8_t* to = shown.data[plane] + ptrdiff_t(y) * shown.linesize[plane];
            for (int x = 0; x < shownW; ++x, from += stepX)
                to[x] = *from;
        }
    }
}

// ---- colours ---------------------------------------------------------------------------

int SourceMatrixOf(const TChainPlan& plan)
{
    switch (plan.colorSpace) {
        case AVCOL_SPC_UNSPECIFIED:
        case AVCOL_SPC_RESERVED:
            return plan.height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        default:
            return plan.colorSpace;
    }
}

TColourRoad ColourRoadOf(const TChainPlan& plan)
{
    if (plan.colorTrc == AVCOL_TRC_SMPTE2084 || plan.colorTrc == AVCOL_TRC_ARIB_STD_B67)
        return TColourRoad::ToneMap;
    // RGB pictures get the BT.601 matrix from the format step already.
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(plan.pixFmt));
    if (!format || (format->flags & AV_PIX_FMT_FLAG_RGB) || format->nb_components < 3)
        return TColourRoad::Keep;
    switch (SourceMatrixOf(plan)) {
        case AVCOL_SPC_BT709:
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
        case AVCOL_SPC_SMPTE240M:
            return TColourRoad::Matrix;
        default:
            return TColourRoad::Keep;
    }
}

namespace {

bool FullRange(const TChainPlan& plan)
{
    switch (plan.pixFmt) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return plan.colorRange == AVCOL_RANGE_JPEG;
    }
}

// Steps between the decoded picture and the resize that need it as 8-bit
// 4:2:0 of its own size.
bool FullSizeSteps(const TChainPlan& plan)
{
    return !plan.orientation.Upright() || (plan.deinterlace && plan.croppedHeight % 2 == 0) ||
           !plan.postprocess.isEmpty();
}

}  // namespace

const char* HdrTransferName(const TChainPlan& plan)
{
    return plan.colorTrc == AVCOL_TRC_ARIB_STD_B67 ? "HLG" : "PQ";
}

namespace {

bool ResizesBeforeToneMap(const TChainPlan& plan)
{
    return ColourRoadOf(plan) == TColourRoad::ToneMap && plan.scale && !FullSizeSteps(plan);
}

}  // namespace

QByteArray ToneMapFilters(const TChainPlan& plan)
{
    // When no step needs the picture at its own size, it is cut and resized
    // first: the float pictures of the tone map are then of the disc's size,
    // whatever the source's.
    QByteArray resize;
    if (ResizesBeforeToneMap(plan)) {
        const int cw = plan.croppedWidth, ch = plan.croppedHeight;
        if (cw != plan.width || ch != plan.height || plan.cropLeft != 0 || plan.cropTop != 0)
            resize += "crop=w=" + QByteArray::number(cw) + ":h=" + QByteArray::number(ch) +
                      ":x=" + QByteArray::number(plan.cropLeft) +
                      ":y=" + QByteArray::number(plan.cropTop) + ":exact=1,";
        resize += "scale=w=" + QByteArray::number(plan.scaledWidth) +
                  ":h=" + QByteArray::number(plan.scaledHeight) +
                  ":flags=" + QByteArray::number(plan.scaleFlags) +
                  ":interl=" + (plan.scaleFields ? "-1" : "0") + ",";
    }
    // zscale's names for the source's description. What the tone map cannot
    // take is read as BT.2020 with the non-constant-luminance matrix, as HDR
    // pictures without a description are: the constant-luminance matrix is
    // defined with the BT.2020 transfer only, and other matrices and
    // primaries have no path to linear light there.
    const char* transfer = plan.colorTrc == AVCOL_TRC_ARIB_STD_B67 ? "arib-std-b67" : "smpte2084";
    const char* matrix = "2020_ncl";
    switch (SourceMatrixOf(plan)) {
        case AVCOL_SPC_BT709:
            matrix = "709";
            break;
        case AVCOL_SPC_BT470BG:
            matrix = "470bg";
            break;
        case AVCOL_SPC_SMPTE170M:
            matrix = "170m";
            break;
        default:
            break;
    }
    const char* primaries = "2020";
    if (plan.colorPrimaries == AVCOL_PRI_BT709)
        primaries = "709";
    else if (plan.colorPrimaries == AVCOL_PRI_SMPTE170M)
        primaries = "170m";
    // Linear light at 100 cd/m2 for reference white, in the primaries read
    // (named on both sides: the pictures' own would otherwise pass on to the
    // next step), BT.709 primaries, the Mobius curve, straight up to half the
    // reference white and rolling off the highlights above (at its default
    // 0.3 a picture within SDR loses a tenth of its colour), then BT.709
    // transfer and the BT.601 matrix of a disc in standard range.
    return resize + "zscale=tin=" + transfer + ":min=" + matrix + ":pin=" + primaries +
           ":rin=" + (FullRange(plan) ? "pc" : "tv") + ":p=" + primaries +
           ":t=linear:npl=100,format=gbrpf32le,zscale=p=709,tonemap=mobius:param=0.5:desat=0,"
           "zscale=t=709:m=170m:r=tv,format=yuv420p";
}

bool SameColourSteps(const TChainPlan& a, const TChainPlan& b)
{
    const TColourRoad road = ColourRoadOf(a);
    if (road != ColourRoadOf(b) || FullRange(a) != FullRange(b))
        return false;
    switch (road) {
        case TColourRoad::Matrix:
            return SourceMatrixOf(a) == SourceMatrixOf(b);
        case TColourRoad::ToneMap:
            return ToneMapFilters(a) == ToneMapFilters(b);
        default:
            return true;
    }
}

// ---- the chain ----------------------------------------------------------------------

TPictureChain::~TPictureChain()
{
    Free();
}

bool TPictureChain::Setup(const TChainPlan& plan)
{
    Free();
    m_plan = plan;
    m_failure = Failure::None;
    // A setup that stops half way keeps the steps it built (the next
    // setup or Free frees them) but refuses pictures.
    if (!Build())
        return false;
    m_ready = true;
    return true;
}

bool TPictureChain::Build()
{
    const TChainPlan& p = m_plan;
    const int cw = p.croppedWidth, ch = p.croppedHeight;
    const bool turned = p.orientation.Turned();
    const int shownW = turned ? p.height : p.width, shownH = turned ? p.width : p.height;
    const bool fullRange = FullRange(p);

    // The steps between the decoded picture and the resize that need it as
    // 8-bit 4:2:0 at its own size; without them the resize reads the decoded
    // picture itself, and one pass converts the format, the range and the size.
    m_colourRoad = ColourRoadOf(p);
    m_needOrient = !p.orientation.Upright();
    m_needDeinterlace = ch % 2 == 0 && p.deinterlace;
    const bool cropCopy = p.cropLeft > 0 || p.cropTop > 0;
    m_toneScales = ResizesBeforeToneMap(p);
    m_scalesSource = m_colourRoad != TColourRoad::ToneMap && p.scale && !FullSizeSteps(p) &&
                     !cropCopy && ScalerReads(p.pixFmt);

    // 1: any other format becomes planar 4:2:0, in the disc's colours: BT.601
    // matrix, standard range and dynamic range.
    if (m_colourRoad == TColourRoad::ToneMap) {
        m_failure = Failure::ToneMap;
        if (!BuildToneMap())
            return false;
    }
    const bool otherFormat = p.pixFmt != AV_PIX_FMT_YUV420P;
    m_needConvert = m_colourRoad == TColourRoad::Matrix ||
                    (m_colourRoad == TColourRoad::Keep && otherFormat);
    if (m_colourRoad == TColourRoad::Matrix) {
        // The matrix is applied to 4:2:0 of standard range: the resized
        // picture, or the converted one, or the decoded one as it is.
        m_failure = Failure::Convert;
        const bool convertsRange = m_scalesSource || otherFormat;
        if (!m_matrix.Setup(SourceMatrixOf(p), !convertsRange && fullRange))
            return false;
    }
    if (m_needConvert && !m_scalesSource) {
        const auto fmt = static_cast<AVPixelFormat>(p.pixFmt);
        m_failure = Failure::Format;
        if (p.pixFmt < 0 || !sws_isSupportedInput(fmt))
            return false;
        m_failure = Failure::Convert;
        if (!AllocChainPicture(m_converted, p.width, p.height))
            return false;
        if (otherFormat) {
            m_convertScaler = Scaler(p.width, p.height, fmt, fullRange, p.width, p.height,
                                     SWS_FAST_BILINEAR, 1);
            if (!m_convertScaler)
                return false;
        }
    }

    // 1b: a picture stored turned or mirrored is set upright.
    m_failure = Failure::Orient;
    if (m_needOrient && !AllocChainPicture(m_oriented, shownW, shownH))
        return false;

    // 2: right and bottom margins need no copy: later steps read the top-left
    // window (so does a tone map that resizes).
    m_failure = Failure::Crop;
    const bool cropped = p.cropLeft != 0 || p.cropTop != 0 || cw != shownW || ch != shownH;
    if (cropped && (cw <= 0 || ch <= 0 || p.cropLeft < 0 || p.cropTop < 0 ||
                    p.cropLeft + cw > shownW || p.cropTop + ch > shownH))
        return false;
    m_needCrop = cropCopy && !m_toneScales;
    if (m_needCrop && !AllocChainPicture(m_cropped, cw, ch))
        return false;

    // 3: FFmpeg's five-tap deinterlacer, libpostproc's "ffmpegdeint", in a context of its own.
    if (m_needDeinterlace) {
        m_failure = Failure::Deinterlace;
        m_deintMode = pp_get_mode_by_name_and_quality("ffmpegdeint", PP_QUALITY_MAX);
        m_deintContext = pp_get_context(cw, ch, PP_FORMAT_420 | PP_CPU_CAPS_AUTO);
        if (!m_deintMode || !m_deintContext || !AllocChainPicture(m_deinterlaced, cw, ch))
            return false;
    }

    // 4: the filters of the settings.
    if (!p.postprocess.isEmpty()) {
        m_failure = Failure::Postprocess;
        // A mode libpostproc cannot parse would crash the filter call.
        m_ppMode = pp_get_mode_by_name_and_quality(p.postprocess.constData(), PP_QUALITY_MAX);
        if (!m_ppMode)
            return false;
        m_ppContext = pp_get_context(cw, ch, PP_FORMAT_420 | PP_CPU_CAPS_AUTO);
        if (!m_ppContext || !AllocChainPicture(m_postprocessed, cw, ch))
            return false;
    }

    // 5: borders.
    m_needPad = p.pad;
    m_failure = Failure::Pad;
    if (m_needPad && !AllocChainPicture(m_padded, p.targetWidth, p.targetHeight))
        return false;

    // 6: resize (the tone map's own when it resizes).
    const int sw = p.scaledWidth, sh = p.scaledHeight;
    m_needScale = p.scale && !m_toneScales;
    if (m_needScale) {
        m_failure = Failure::Scale;
        const int from = m_scalesSource ? p.pixFmt : AV_PIX_FMT_YUV420P;
        const bool fromFull = m_scalesSource && fullRange;
        if (cw > 0 && ch > 0 && sw > 0 && sh > 0)
            m_scaler = Scaler(cw, ch, from, fromFull, sw, sh, p.scaleFlags, p.scalerThreads);
        if (!m_scaler || !AllocChainPicture(m_scaled, sw, sh))
            return false;
        // Kept interlaced, the two fields are two moments: each is resized
        // on its own, or both would carry a blend of the two. Chroma rows
        // alternate between the fields as luma rows do.
        if (p.scaleFields && ch % 4 == 0 && sh % 4 == 0) {
            m_fieldScaler = Scaler(cw, ch / 2, from, fromFull, sw, sh / 2, p.scaleFlags, 1);
            if (!m_fieldScaler)
                return false;
        }
        if (p.scalerThreads != 1) {
            // Frames made once; per picture they only point at the planes.
            m_scaleIn = av_frame_alloc();
            m_scaleOut = av_frame_alloc();
            m_scaledBuffer = av_buffer_create(m_scaled.block, 1, KeepBuffer, nullptr, 0);
            if (!m_scaleIn || !m_scaleOut || !m_scaledBuffer)
                return false;
            m_scaleOut->buf[0] = av_buffer_ref(m_scaledBuffer);
            if (!m_scaleOut->buf[0])
                return false;
            m_scaleOut->width = sw;
            m_scaleOut->height = sh;
            m_scaleOut->format = AV_PIX_FMT_YUV420P;
            for (int i = 0; i < 3; ++i) {
                m_scaleOut->data[i] = m_scaled.pic.data[i];
                m_scaleOut->linesize[i] = m_scaled.pic.linesize[i];
            }
        }
    }
    // The pad step copies a scaled-size picture into the frame.
    if (m_needPad && !p.scale && (cw != sw || ch != sh)) {
        m_failure = Failure::Pad;
        return false;
    }
    m_failure = Failure::None;
    return true;
}

bool TPictureChain::BuildToneMap()
{
    const TChainPlan& p = m_plan;
    if (p.pixFmt < 0 || p.width <= 0 || p.height <= 0)
        return false;
    m_toneGraph = avfilter_graph_alloc();
    m_toneSource = av_frame_alloc();
    m_toneMapped = av_frame_alloc();
    if (!m_toneGraph || !m_toneSource || !m_toneMapped)
        return false;
    m_toneGraph->nb_threads = std::max(p.scalerThreads, 0);
    const QByteArray source = QByteArray("video_size=") + QByteArray::number(p.width) + "x" +
                              QByteArray::number(p.height) +
                              ":pix_fmt=" + QByteArray::number(p.pixFmt) +
                              ":time_base=1/25:pixel_aspect=1/1";
    if (avfilter_graph_create_filter(&m_toneIn, avfilter_get_by_name("buffer"), "in",
                                     source.constData(), nullptr, m_toneGraph) < 0 ||
        avfilter_graph_create_filter(&m_toneOut, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, m_toneGraph) < 0)
        return false;
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    bool linked = outputs && inputs;
    if (linked) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = m_toneIn;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = m_toneOut;
        linked = outputs->name && inputs->name &&
                 avfilter_graph_parse_ptr(m_toneGraph, ToneMapFilters(p).constData(), &inputs,
                                          &outputs, nullptr) >= 0 &&
                 avfilter_graph_config(m_toneGraph, nullptr) >= 0;
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    return linked;
}

bool TPictureChain::ToneMap(const TAvPicture& picture, bool interlaced, TAvPicture& mapped)
{
    const TChainPlan& p = m_plan;
    av_frame_unref(m_toneMapped);
    AVFrame* f = m_toneSource;
    f->width = p.width;
    f->height = p.height;
    f->format = p.pixFmt;
    f->color_trc = static_cast<AVColorTransferCharacteristic>(p.colorTrc);
    f->colorspace = static_cast<AVColorSpace>(p.colorSpace);
    f->color_primaries = static_cast<AVColorPrimaries>(p.colorPrimaries);
    f->color_range = static_cast<AVColorRange>(p.colorRange);
    f->pts = m_toneCount++;
    f->interlaced_frame = interlaced ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
        f->data[i] = picture.data[i];
        f->linesize[i] = picture.linesize[i];
    }
    // Without a buffer of its own the frame is copied into the graph.
    const int sent = av_buffersrc_add_frame_flags(m_toneIn, f, AV_BUFFERSRC_FLAG_KEEP_REF);
    for (auto& d : f->data)
        d = nullptr;
    if (sent < 0 || av_buffersink_get_frame(m_toneOut, m_toneMapped) < 0 ||
        m_toneMapped->format != AV_PIX_FMT_YUV420P ||
        m_toneMapped->width != (m_toneScales ? p.scaledWidth : p.width) ||
        m_toneMapped->height != (m_toneScales ? p.scaledHeight : p.height))
        return false;
    mapped = AvPictureOf(m_toneMapped);
    return true;
}

bool TPictureChain::Process(const TAvPicture& picture, int width, int height, int pixFmt,
                            TAvPicture& result, bool interlaced, AVFrame* into)
{
    const TChainPlan& p = m_plan;
    if (!m_ready || width != p.width || height != p.height || pixFmt != p.pixFmt ||
        !picture.data[0])
        return false;
    const int cw = p.croppedWidth, ch = p.croppedHeight;
    bool ok = true;
    TAvPicture current = picture;

    if (m_toneGraph && !ToneMap(picture, interlaced, current)) {
        result = picture;
        return false;
    }

    // Interlaced pictures keep their fields apart up to the resize, unless deinterlaced.
    const bool fields = interlaced && !m_needDeinterlace;
    if (m_needConvert && !m_scalesSource) {
        if (m_convertScaler) {
            if (sws_scale(m_convertScaler, current.data, current.linesize, 0, p.height,
                          m_converted.pic.data, m_converted.pic.linesize) >= 0)
                current = m_converted.pic;
            else
                ok = false;
        }
        if (ok && m_matrix.Ready()) {
            m_matrix.Apply(current, m_converted.pic, p.width, p.height, fields);
            current = m_converted.pic;
        }
    }

    if (m_needOrient && ok) {
        OrientPicture(current, p.width, p.height, p.orientation, m_oriented.pic);
        current = m_oriented.pic;
    }

    if (m_needCrop) {
        // Only the visible window is copied: the rows of padded pictures are
        // longer than the bytes that belong to the source.
        for (int plane = 0; plane < 3; ++plane) {
            const int shift = plane == 0 ? 0 : 1;
            const int rows = plane == 0 ? ch : (ch + 1) / 2;
            const int bytes = plane == 0 ? cw : (cw + 1) / 2;
            const int top = p.cropTop >> shift, left = p.cropLeft >> shift;
            for (int y = 0; y < rows; ++y)
                std::memcpy(m_cropped.pic.data[plane] +
                                static_cast<ptrdiff_t>(y) * m_cropped.pic.linesize[plane],
                            current.data[plane] +
                                static_cast<ptrdiff_t>(top + y) * current.linesize[plane] + left,
                            static_cast<size_t>(bytes));
        }
        current = m_cropped.pic;
    }

    if (m_needDeinterlace) {
        TAvPicture source = current;
        if (!YuvPictureIsAligned(current)) {
            YuvBufferAlloc(m_aligned, cw, ch);
            if (m_aligned.data[0]) {
                YuvBufferCopy(current, m_aligned, ch);
                for (int i = 0; i < 4; ++i) {
                    source.data[i] = m_aligned.data[i];
                    source.linesize[i] = m_aligned.linesize[i];
                }
            }
        }
        const uint8_t* src[3] = {source.data[0], source.data[1], source.data[2]};
        pp_postprocess(src, source.linesize, m_deinterlaced.pic.data, m_deinterlaced.pic.linesize,
                       cw, ch, nullptr, 0, static_cast<pp_mode*>(m_deintMode),
                       static_cast<pp_context*>(m_deintContext), 0);
        current = m_deinterlaced.pic;
    }

    if (m_ppContext) {
        const uint8_t* src[3] = {current.data[0], current.data[1], current.data[2]};
        pp_postprocess(src, current.linesize, m_postprocessed.pic.data,
                       m_postprocessed.pic.linesize, cw, ch, nullptr, 0,
                       static_cast<pp_mode*>(m_ppMode), static_cast<pp_context*>(m_ppContext), 0);
        current = m_postprocessed.pic;
    }

    // Where a last step writes: the caller's frame when it has that step's size.
    auto output = [into](const TChainPicture& own, int w, int h) {
        if (!into || !into->data[0] || into->format != AV_PIX_FMT_YUV420P || into->width != w ||
            into->height != h)
            return own.pic;
        TAvPicture planes;
        for (int i = 0; i < 3; ++i) {
            planes.data[i] = into->data[i];
            planes.linesize[i] = into->linesize[i];
        }
        return planes;
    };

    bool scaled = true;
    if (m_needScale) {
        const TAvPicture target = m_needPad ? m_scaled.pic
                                            : output(m_scaled, p.scaledWidth, p.scaledHeight);
        int r = 0;
        if (interlaced && m_fieldScaler) {
            for (int field = 0; field < 2 && r >= 0; ++field) {
                const uint8_t* from[4] = {};
                uint8_t* to[4] = {};
                int fromLines[4] = {}, toLines[4] = {};
                for (int i = 0; i < 4; ++i) {
                    if (current.data[i]) {
                        from[i] = current.data[i] + field * current.linesize[i];
                        fromLines[i] = 2 * current.linesize[i];
                    }
                    if (i < 3) {
                        to[i] = target.data[i] + field * target.linesize[i];
                        toLines[i] = 2 * target.linesize[i];
                    }
                }
                r = sws_scale(m_fieldScaler, from, fromLines, 0, ch / 2, to, toLines);
            }
        } else if (m_scaleIn) {
            av_frame_unref(m_scaleIn);
            m_scaleIn->buf[0] = av_buffer_ref(m_scaledBuffer);  // only a reference count
            m_scaleIn->width = cw;
            m_scaleIn->height = ch;
            m_scaleIn->format = m_scalesSource ? p.pixFmt : AV_PIX_FMT_YUV420P;
            for (int i = 0; i < 4; ++i) {
                m_scaleIn->data[i] = current.data[i];
                m_scaleIn->linesize[i] = current.linesize[i];
            }
            for (int i = 0; i < 3; ++i) {
                m_scaleOut->data[i] = target.data[i];  // its buffer reference stays the chain's
                m_scaleOut->linesize[i] = target.linesize[i];
            }
            r = m_scaleIn->buf[0] ? sws_scale_frame(m_scaler, m_scaleOut, m_scaleIn)
                                  : AVERROR(ENOMEM);
            av_frame_unref(m_scaleIn);
        } else {
            r = sws_scale(m_scaler, current.data, current.linesize, 0, ch, target.data,
                          target.linesize);
        }
        if (r >= 0) {
            current = target;
            // The matrix of a source the resize read, on the resized picture.
            if (m_scalesSource && m_matrix.Ready())
                m_matrix.Apply(current, current, p.scaledWidth, p.scaledHeight,
                               fields && m_fieldScaler);
        } else {
            ok = false;
            scaled = false;
        }
    }

    // An unscaled picture does not fit the frame's window: padding it would
    // read past its rows.
    if (m_needPad && scaled) {
        TAvPicture target = output(m_padded, p.targetWidth, p.targetHeight);
        if (AvPicturePad(&target, &current, p.targetHeight, p.targetWidth, AV_PIX_FMT_YUV420P,
                         p.padTop, p.padBottom, p.padLeft, p.padRight, p.padColor) >= 0)
            current = target;
        else
            ok = false;
    }

    result = current;
    return ok;
}

bool TPictureChain::Process(const AVFrame* frame, TAvPicture& result, AVFrame* into)
{
    if (!frame)
        return false;
    return Process(AvPictureOf(frame), frame->width, frame->height, frame->format, result,
                   frame->interlaced_frame != 0, into);
}

bool TPictureChain::Free()
{
    bool released = false;
    m_ready = false;
    if (m_convertScaler) {
        sws_freeContext(m_convertScaler);
        m_convertScaler = nullptr;
        released = true;
    }
    released |= FreeChainPicture(m_converted);
    m_needConvert = false;
    m_scalesSource = false;
    m_matrix = TColourMatrix();
    if (m_toneGraph) {
        avfilter_graph_free(&m_toneGraph);
        released = true;
    }
    m_toneIn = m_toneOut = nullptr;
    av_frame_free(&m_toneSource);
    av_frame_free(&m_toneMapped);
    m_toneCount = 0;
    m_toneScales = false;
    m_colourRoad = TColourRoad::Keep;
    released |= FreeChainPicture(m_oriented);
    m_needOrient = false;
    released |= FreeChainPicture(m_padded);
    m_needPad = false;
    released |= FreeChainPicture(m_cropped);
    m_needCrop = false;
    released |= YuvBufferFree(m_aligned);
    released |= FreeChainPicture(m_deinterlaced);
    if (m_deintContext) {
        pp_free_context(m_deintContext);
        m_deintContext = nullptr;
        released = true;
    }
    if (m_deintMode) {
        pp_free_mode(m_deintMode);
        m_deintMode = nullptr;
        released = true;
    }
    m_needDeinterlace = false;
    if (m_scaler) {
        sws_freeContext(m_scaler);
        m_scaler = nullptr;
        released = true;
    }
    sws_freeContext(m_fieldScaler);
    m_fieldScaler = nullptr;
    av_frame_free(&m_scaleIn);
    av_frame_free(&m_scaleOut);
    av_buffer_unref(&m_scaledBuffer);
    released |= FreeChainPicture(m_scaled);
    m_needScale = false;
    if (m_ppContext) {
        pp_free_context(m_ppContext);
        m_ppContext = nullptr;
        released = true;
    }
    if (m_ppMode) {
        pp_free_mode(m_ppMode);
        m_ppMode = nullptr;
        released = true;
    }
    released |= FreeChainPicture(m_postprocessed);
    return released;
}

}  // namespace kf
