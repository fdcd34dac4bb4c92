#include "app/D_QelPushPreview.h"

#include <QMetaObject>
#include <QWidget>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace kf {

bool IsPushPreviewObsolete(IQelPushPreviewControl2* control)
{
    if (!control)
        return true;
    uint32_t major = 0, minor = 0;
    if (!control->GetVersion(major, minor))
        return true;
    return major < 2;
}

// --- colour converter -------------------------------------------------------

TPreviewColorConverter::~TPreviewColorConverter()
{
    Release();
}

void TPreviewColorConverter::Release()
{
    std::lock_guard lock(m_mutex);
    sws_freeContext(m_ctx);
    m_ctx = nullptr;
}

bool TPreviewColorConverter::ToRgb32(const TAvPicture& src, AVPixelFormat fmt, int width,
                                     int height, QImage& dst)
{
    if (width <= 0 || height <= 0 || !src.data[0])
        return false;
    if (dst.width() != width || dst.height() != height || dst.format() != QImage::Format_RGB32)
        dst = QImage(width, height, QImage::Format_RGB32);
    if (dst.isNull())
        return false;
    // 32-bit sources carry no alpha worth keeping: read as BGR0 so the result
    // is opaque, as Format_RGB32 wants.
    const AVPixelFormat srcFmt = fmt == AV_PIX_FMT_BGRA ? AV_PIX_FMT_BGR0 : fmt;
    std::lock_guard lock(m_mutex);
    m_ctx = sws_getCachedContext(m_ctx, width, height, srcFmt, width, height, AV_PIX_FMT_BGRA,
                                 SWS_BICUBIC, nullptr,
                                 nullptr, nullptr);
    if (!m_ctx)
        return false;
    uint8_t* dstData[4] = {dst.bits(), nullptr, nullptr, nullptr};
    int dstLines[4] = {int(dst.bytesPerLine()), 0, 0, 0};
    return sws_scale(m_ctx, src.data, src.linesize, 0, height, dstData, dstLines) == height;
}

TPreviewColorConverter& GPreviewColorConverter()
{
    static TPreviewColorConverter converter;
    return converter;
}

// --- filter -----------------------------------------------------------------

TQelPushPreviewFilter::TQelPushPreviewFilter() = default;
TQelPushPreviewFilter::~TQelPushPreviewFilter() = default;

bool TQelPushPreviewFilter::SetVideoSize(int32_t Width, int32_t Height)
{
    return SetSize(Width, Height);
}

bool TQelPushPreviewFilter::SetFrameRate(int32_t Num, int32_t Den)
{
    if (Num <= 0 || Den <= 0)
        return false;
    std::lock_guard lock(m_mutex);
    m_rate = AVRational{Num, Den};
    return true;
}

AVRational TQelPushPreviewFilter::FrameRate() const
{
    std::lock_guard lock(m_mutex);
    return m_rate;
}

bool TQelPushPreviewFilter::SetSize(int32_t Width, int32_t Height)
{
    if (Width <= 0 || Height == 0 || Height == INT32_MIN)
        return false;
    const int32_t h = Height < 0 ? -Height : Height;
    if (av_image_check_size(unsigned(Width), unsigned(h), 0, nullptr) < 0)
        return false;
    std::lock_guard lock(m_mutex);
    if (Width != m_width || h != m_height) {
        // A picture of the old size is no longer one of this set-up.
        m_pixFmt = AV_PIX_FMT_NONE;
        m_fresh = false;
    }
    m_width = Width;
    m_height = h;
    m_flipped = Height < 0;
    return true;
}

bool TQelPushPreviewFilter::SetFormat(int32_t Format)
{
    std::lock_guard lock(m_mutex);
    m_format = Format;
    return true;
}

int32_t TQelPushPreviewFilter::Format() const
{
    std::lock_guard lock(m_mutex);
    return m_format;
}

bool TQelPushPreviewFilter::Setup(int32_t, int32_t)
{
    return true;
}

bool TQelPushPreviewFilter::GetVersion(uint32_t& Major, uint32_t& Minor)
{
    Major = 2;
    Minor = 0;
    return true;
}

bool TQelPushPreviewFilter::PushPixels(const uint8_t* Pixels, int32_t Width, int32_t Height,
                                       int32_t BytesPerLine)
{
    if (!Pixels || BytesPerLine < Width * 4)
        return false;
    TQelPushPicture picture;
    picture.Planes.data[0] = const_cast<uint8_t*>(Pixels);
    picture.Planes.linesize[0] = BytesPerLine;
    picture.PixFmt = AV_PIX_FMT_BGRA;
    picture.Width = Width;
    picture.Height = Height;
    return PushPicture(picture);
}

bool TQelPushPreviewFilter::PushPicture(const TQelPushPicture& Picture)
{
    if (!Store(Picture))
        return false;
    PostRepaint();
    return true;
}

void TQelPushPreviewFilter::SetRunning(bool Running)
{
    std::lock_guard lock(m_mutex);
    m_running = Running;
}

bool TQelPushPreviewFilter::Running() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

bool TQelPushPreviewFilter::Store(const TQelPushPicture& picture)
{
    if (picture.PixFmt != AV_PIX_FMT_BGRA && picture.PixFmt != AV_PIX_FMT_YUV420P)
        return false;
    if (!picture.Planes.data[0])
        return false;
    std::lock_guard lock(m_mutex);
    // Stopped: the picture on screen stays until the filter runs again.
    if (!m_running)
        return false;
    // Only pictures of the size set up are taken; the last one stays otherwise.
    if (picture.Width != m_width || picture.Height != m_height || m_width <= 0)
        return false;
    const int size = AvPictureGetSize(picture.PixFmt, m_width, m_height);
    if (size <= 0)
        return false;
    // The buffer only grows: a run of pictures allocates nothing.
    if (m_buffer.size() < size_t(size))
        m_buffer.resize(size_t(size));
    if (AvPictureFill(&m_planes, m_buffer.data(), picture.PixFmt, m_width, m_height) < 0)
        return false;
    AvPictureCopy(&m_planes, &picture.Planes, picture.PixFmt, m_width, m_height);
    m_pixFmt = picture.PixFmt;
    m_fresh = true;
    return true;
}

void TQelPushPreviewFilter::PostRepaint()
{
    if (m_repaintPosted.exchange(true))
        return;
    std::lock_guard lock(m_mutex);
    // Under the lock: Attach(nullptr) runs before the widget goes.
    if (m_target)
        QMetaObject::invokeMethod(m_target, "update", Qt::QueuedConnection);
    else
        m_repaintPosted = false;
}

void TQelPushPreviewFilter::Attach(QWidget* target)
{
    std::lock_guard lock(m_mutex);
    m_target = target;
    m_repaintPosted = false;
}

QWidget* TQelPushPreviewFilter::Target() const
{
    std::lock_guard lock(m_mutex);
    return m_target;
}

bool TQelPushPreviewFilter::TakeNewest(QImage& shown, bool& flipped)
{
    m_repaintPosted = false;
    std::lock_guard lock(m_mutex);
    flipped = m_flipped;
    if (m_fresh) {
        m_fresh = false;
        if (!GPreviewColorConverter().ToRgb32(m_planes, m_pixFmt, m_width, m_height, shown))
            shown = QImage();
    }
    return !shown.isNull();
}

QImage TQelPushPreviewFilter::GetLastPicture()
{
    std::lock_guard lock(m_mutex);
    if (m_pixFmt == AV_PIX_FMT_NONE)
        return QImage();
    QImage picture;
    if (!GPreviewColorConverter().ToRgb32(m_planes, m_pixFmt, m_width, m_height, picture))
        return QImage();
    return picture;
}

TPushPreviewFactory DefaultPushPreviewFactory()
{
    return [] { return std::make_shared<TQelPushPreviewFilter>(); };
}

}  // namespace kf
