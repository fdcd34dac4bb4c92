#include "input/av_input_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libpostproc/postprocess.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>

#include "foundation/ffmpeg_io.h"
#include "foundation/log.h"
#include "input/av_input_file.h"
#include "model/image_processing.h"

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

// A scaler with its own slice threads (threads 0: one per processor).
SwsContext* ThreadedScaler(int sw, int sh, int dw, int dh, int flags, int threads)
{
    SwsContext* c = sws_alloc_context();
    if (!c)
        return nullptr;
    const bool set =
        av_opt_set_int(c, "srcw", sw, 0) >= 0 && av_opt_set_int(c, "srch", sh, 0) >= 0 &&
        av_opt_set_int(c, "src_format", AV_PIX_FMT_YUV420P, 0) >= 0 &&
        av_opt_set_int(c, "dstw", dw, 0) >= 0 && av_opt_set_int(c, "dsth", dh, 0) >= 0 &&
        av_opt_set_int(c, "dst_format", AV_PIX_FMT_YUV420P, 0) >= 0 &&
        av_opt_set_int(c, "sws_flags", flags, 0) >= 0 &&
        av_opt_set_int(c, "threads", threads, 0) >= 0;
    if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    return c;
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

// ---- the stream -------------------------------------------------------------------------

TAV_Input_Stream::TAV_Input_Stream(TCollection* collection)
    : Tinput_stream(collection),
      first_time(kAvNoPtsValue),
      last_time(kAvNoPtsValue),
      current_time(kAvNoPtsValue),
      duration(kAvNoPtsValue)
{
}

TAV_Input_Stream::~TAV_Input_Stream()
{
    FreeProcessing();
    CloseDecoder();
}

void TAV_Input_Stream::SetDecoder(std::unique_ptr<IDecoder> decoder)
{
    m_decoder = std::move(decoder);
    m_decoderOpen = m_decoder != nullptr;
}

void TAV_Input_Stream::CloseDecoder()
{
    m_decoder.reset();
    m_decoderOpen = false;
}

int TAV_Input_Stream::CodecWidth() const
{
    if (m_decoder)
        return m_decoder->Context()->width;
    return st ? st->codecpar->width : 0;
}

int TAV_Input_Stream::CodecHeight() const
{
    if (m_decoder)
        return m_decoder->Context()->height;
    return st ? st->codecpar->height : 0;
}

int TAV_Input_Stream::CodecPixFmt() const
{
    if (m_decoder)
        return m_decoder->Context()->pix_fmt;
    return st ? st->codecpar->format : -1;
}

TAv_input_file* TAV_Input_Stream::OwnerFile() const
{
    return dynamic_cast<TAv_input_file*>(GetOwnerFile());
}

void TAV_Input_Stream::TranslateFor(const QString& literal, QString& text) const
{
    if (auto* file = OwnerFile())
        file->Translate(literal, text);
    else
        text = literal;
}

void TAV_Input_Stream::Log(int severity, const QString& literal,
                           std::initializer_list<TFormatArg> args) const
{
    QString text;
    TranslateFor(literal, text);
    LogEventFmt(static_cast<TSeverity>(severity), text, args);
}

bool TAV_Input_Stream::SetupVideoProcessing(TImageProcessing* S, bool Wide, bool Verbose)
{
    // Every step is rebuilt; until the last one is in place the chain refuses pictures.
    FreeProcessing();
    m_settings = S;
    if (!S)
        return false;
    Width = CodecWidth();
    Height = CodecHeight();
    pix_fmt = CodecPixFmt();
    // Every step after the first two sees the picture as it is shown.
    const bool turned = orientation.Turned();
    const int shownW = turned ? Height : Width, shownH = turned ? Width : Height;
    S->ComputeGeometry(shownW, shownH, Wide,
                       turned ? 1.0 / GetSampleAspect() : GetSampleAspect());
    const int cw = S->cropped_width, ch = S->cropped_height;

    // 1: any other format becomes planar 4:2:0 first.
    m_needConvert = pix_fmt != AV_PIX_FMT_YUV420P;
    if (m_needConvert) {
        const auto fmt = static_cast<AVPixelFormat>(pix_fmt);
        if (!sws_isSupportedInput(fmt))
            return false;
        m_convertScaler = sws_getContext(Width, Height, fmt, Width, Height, AV_PIX_FMT_YUV420P,
                                         SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_convertScaler || !AllocChainPicture(m_converted, Width, Height))
            return false;
        if (Verbose)
            Log(EVT_INFO, QStringLiteral("Video processing: convert format %s->%s"),
                {PixelFormatDescription(pix_fmt), PixelFormatDescription(AV_PIX_FMT_YUV420P)});
    }

    // 1b: a picture stored turned or mirrored is set upright.
    m_needOrient = !orientation.Upright();
    if (m_needOrient) {
        if (!AllocChainPicture(m_oriented, shownW, shownH))
            return false;
        if (Verbose)
            Log(EVT_INFO, QStringLiteral("Video processing: shown upright (%d*%d)->(%d*%d)"),
                {Width, Height, shownW, shownH});
    }

    // 2: right and bottom margins need no copy: later steps read the top-left window.
    if (S->HasCrop()) {
        if (cw <= 0 || ch <= 0 || S->crop_left < 0 || S->crop_top < 0 ||
            S->crop_left + cw > shownW || S->crop_top + ch > shownH)
            return false;
        m_needCrop = S->crop_left > 0 || S->crop_top > 0;
        if (m_needCrop && !AllocChainPicture(m_cropped, cw, ch))
            return false;
        if (Verbose)
            Log(EVT_INFO,
                QStringLiteral("Video processing: Crop (Left:%d - Top:%d - Right:%d - Bottom:%d)"),
                {S->crop_left, S->crop_top, S->crop_right, S->crop_bottom});
    }

    // 3: FFmpeg's five-tap deinterlacer, libpostproc's "ffmpegdeint", in a context of its own.
    m_needDeinterlace = ch % 2 == 0 && S->IsFfmpegDeinterlace();
    if (m_needDeinterlace) {
        m_deintMode = pp_get_mode_by_name_and_quality("ffmpegdeint", PP_QUALITY_MAX);
        m_deintContext = pp_get_context(cw, ch, PP_FORMAT_420 | PP_CPU_CAPS_AUTO);
        if (!m_deintMode || !m_deintContext || !AllocChainPicture(m_deinterlaced, cw, ch))
            return false;
        if (Verbose)
            Log(EVT_INFO, QStringLiteral("Video processing: Deinterlace (%d*%d)"), {cw, ch});
    }

    // 4: the filters of the settings.
    if (S->NeedsPostprocess()) {
        const QByteArray filters = S->GetPostprocFilterString().toLatin1();
        // A mode libpostproc cannot parse would crash the filter call.
        m_ppMode = pp_get_mode_by_name_and_quality(filters.constData(), PP_QUALITY_MAX);
        if (!m_ppMode)
            return false;
        m_ppContext = pp_get_context(cw, ch, PP_FORMAT_420 | PP_CPU_CAPS_AUTO);
        if (!m_ppContext || !AllocChainPicture(m_postprocessed, cw, ch))
            return false;
        if (Verbose)
            Log(EVT_INFO, QStringLiteral("Video processing: %s"), {S->GetFilterSummary()});
    }

    // 5: borders.
    m_needPad = S->NeedsPadding();
    if (m_needPad) {
        if (!AllocChainPicture(m_padded, S->target_width, S->target_height))
            return false;
        if (Verbose)
            Log(EVT_INFO,
                QStringLiteral("Video processing: Pad (Left:%d - Top:%d - Right:%d - Bottom:%d)"),
                {S->pad_left, S->pad_top, S->pad_right, S->pad_bottom});
    }

    // 6: resize.
    const int sw = S->GetScaledWidth(), sh = S->GetScaledHeight();
    m_needScale = S->NeedsScale();
    if (m_needScale) {
        const bool sizes = cw > 0 && ch > 0 && sw > 0 && sh > 0;
        if (sizes && m_scalerThreads != 1)
            m_scaler = ThreadedScaler(cw, ch, sw, sh, S->GetScaleFlags(), m_scalerThreads);
        else if (sizes)
            m_scaler = sws_getContext(cw, ch, AV_PIX_FMT_YUV420P, sw, sh, AV_PIX_FMT_YUV420P,
                                      S->GetScaleFlags(), nullptr, nullptr, nullptr);
        if (!m_scaler) {
            if (Verbose)
                Log(EVT_ERROR,
                    QStringLiteral(
                        "Cannot allocate image rescaler from (%dx%d) to (%dx%d) flags 0x%08X"),
                    {cw, ch, sw, sh, S->GetScaleFlags()});
            return false;
        }
        if (!AllocChainPicture(m_scaled, sw, sh))
            return false;
        // Kept interlaced, the two fields are two moments: each is resized
        // on its own, or both would carry a blend of the two. Chroma rows
        // alternate between the fields as luma rows do.
        if (S->deinterleave_method == IDM_NONE && ch % 4 == 0 && sh % 4 == 0) {
            m_fieldScaler = sws_getContext(cw, ch / 2, AV_PIX_FMT_YUV420P, sw, sh / 2,
                                           AV_PIX_FMT_YUV420P, S->GetScaleFlags(), nullptr,
                                           nullptr, nullptr);
            if (!m_fieldScaler)
                return false;
        }
        if (m_scalerThreads != 1) {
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
        if (Verbose)
            Log(EVT_INFO, QStringLiteral("Video processing: %s resampler (%d*%d)->(%d*%d)"),
                {S->GetResampleMethodName(), cw, ch, sw, sh});
    }
    // The pad step copies a scaled-size picture into the frame.
    if (m_needPad && !m_needScale && (cw != sw || ch != sh))
        return false;

    m_srcWidth = Width;
    m_srcHeight = Height;
    m_srcFormat = pix_fmt;
    m_ready = true;
    return true;
}

bool TAV_Input_Stream::ProcessPicture(const AVFrame* frame, TAvPicture& result)
{
    if (!frame)
        return false;
    return ProcessPicture(AvPictureOf(frame), frame->width, frame->height, frame->format, result,
                          frame->interlaced_frame != 0);
}

bool TAV_Input_Stream::ProcessPicture(const TAvPicture& picture, int width, int height, int pixFmt,
                                      TAvPicture& result, bool interlaced)
{
    if (!m_ready || !m_settings || width != m_srcWidth || height != m_srcHeight ||
        pixFmt != m_srcFormat || !picture.data[0])
        return false;
    const TImageProcessing& S = *m_settings;
    const int cw = S.cropped_width, ch = S.cropped_height;
    bool ok = true;
    TAvPicture current = picture;

    if (m_needConvert) {
        const int r = sws_scale(m_convertScaler, current.data, current.linesize, 0, m_srcHeight,
                                m_converted.pic.data, m_converted.pic.linesize);
        if (r >= 0)
            current = m_converted.pic;
        else
            ok = false;
    }

    if (m_needOrient && ok) {
        OrientPicture(current, m_srcWidth, m_srcHeight, orientation, m_oriented.pic);
        current = m_oriented.pic;
    }

    if (m_needCrop) {
        // Only the visible window is copied: the rows of padded pictures are
        // longer than the bytes that belong to the source.
        for (int plane = 0; plane < 3; ++plane) {
            const int shift = plane == 0 ? 0 : 1;
            const int rows = plane == 0 ? ch : (ch + 1) / 2;
            const int bytes = plane == 0 ? cw : (cw + 1) / 2;
            const int top = S.crop_top >> shift, left = S.crop_left >> shift;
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

    bool scaled = true;
    if (m_needScale) {
        int r = 0;
        if (interlaced && m_fieldScaler) {
            for (int field = 0; field < 2 && r >= 0; ++field) {
                const uint8_t* from[4] = {};
                uint8_t* to[4] = {};
                int fromLines[4] = {}, toLines[4] = {};
                for (int i = 0; i < 3; ++i) {
                    from[i] = current.data[i] + field * current.linesize[i];
                    fromLines[i] = 2 * current.linesize[i];
                    to[i] = m_scaled.pic.data[i] + field * m_scaled.pic.linesize[i];
                    toLines[i] = 2 * m_scaled.pic.linesize[i];
                }
                r = sws_scale(m_fieldScaler, from, fromLines, 0, ch / 2, to, toLines);
            }
        } else if (m_scaleIn) {
            av_frame_unref(m_scaleIn);
            m_scaleIn->buf[0] = av_buffer_ref(m_scaledBuffer);  // only a reference count
            m_scaleIn->width = cw;
            m_scaleIn->height = ch;
            m_scaleIn->format = AV_PIX_FMT_YUV420P;
            for (int i = 0; i < 3; ++i) {
                m_scaleIn->data[i] = current.data[i];
                m_scaleIn->linesize[i] = current.linesize[i];
            }
            r = m_scaleIn->buf[0] ? sws_scale_frame(m_scaler, m_scaleOut, m_scaleIn)
                                  : AVERROR(ENOMEM);
            av_frame_unref(m_scaleIn);
        } else {
            r = sws_scale(m_scaler, current.data, current.linesize, 0, ch, m_scaled.pic.data,
                          m_scaled.pic.linesize);
        }
        if (r >= 0) {
            current = m_scaled.pic;
        } else {
            ok = false;
            scaled = false;
        }
    }

    // An unscaled picture does not fit the frame's window: padding it would
    // read past its rows.
    if (m_needPad && scaled) {
        // The settings keep Y, Cr, Cb; the planes are Y, Cb, Cr.
        const auto c = S.GetPadColorYCrCb();
        const int color[4] = {c[0], c[2], c[1], 0};
        if (AvPicturePad(&m_padded.pic, &current, S.target_height, S.target_width,
                         AV_PIX_FMT_YUV420P, S.pad_top, S.pad_bottom, S.pad_left, S.pad_right,
                         color) >= 0)
            current = m_padded.pic;
        else
            ok = false;
    }

    result = current;
    return ok;
}

bool TAV_Input_Stream::FreeProcessing()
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

bool TAV_Input_Stream::FormatChanged() const
{
    if (!st)
        return false;
    return CodecWidth() != Width || CodecHeight() != Height || CodecPixFmt() != pix_fmt;
}

bool TAV_Input_Stream::IsInfoComplete() const
{
    switch (st_stream_type) {
        case kStreamKindVideo: {
            if (Width < 1 || Height < 1)
                return false;
            const bool usualRate = frame_rate >= 23.5 && frame_rate <= 30.5;
            return frame_count >= (usualRate ? 1 : 120);
        }
        case kStreamKindAudio:
            if (st_codec_id == CODEC_ID_AC3 || st_codec_id == CODEC_ID_DTS)
                return packet_count >= (Bitrate >= 1 ? 1u : 12u);
            return packet_count >= 1;
        default:
            return true;
    }
}

}  // namespace kf
