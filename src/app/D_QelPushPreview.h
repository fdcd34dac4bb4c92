// The push-preview filter: the pictures the preview pane shows are pushed in
// from any thread and painted by the widget the filter is attached to. The
// interfaces keep the calls the pane relies on; the factory seam lets a
// caller (or a test) stand in a filter that is missing or too old.
#pragma once

#include <QImage>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/ffmpeg_binding.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;
class QWidget;

namespace kf {

// Picture formats the pane announces with SetFormat.
constexpr int32_t kPushFormatThumbnail = 3;
constexpr int32_t kPushFormatLogo = 5;
constexpr int32_t kPushFormatConvertFrame = 10;
constexpr int32_t kPushFormatInputFrame = 15;

// A picture handed to PushPicture: planes valid only during the call, in the
// pixel format they carry (yuv420p for conversion frames, 32-bit for the rest).
struct TQelPushPicture {
    TAvPicture Planes;
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    int32_t Width = 0;
    int32_t Height = 0;
};

// Size and rate of the pictures, for the resize dialog.
class IQelPushPreviewControl {
public:
    virtual ~IQelPushPreviewControl() = default;
    virtual bool SetVideoSize(int32_t Width, int32_t Height) = 0;
    virtual bool SetFrameRate(int32_t Num, int32_t Den) = 0;
};

class IQelPushPreviewControl2 {
public:
    virtual ~IQelPushPreviewControl2() = default;
    // Rows of Width 32-bit pixels, BytesPerLine apart; refused unless the
    // size is the one set.
    virtual bool PushPixels(const uint8_t* Pixels, int32_t Width, int32_t Height,
                            int32_t BytesPerLine) = 0;
    // A negative height shows the pictures upside down.
    virtual bool SetSize(int32_t Width, int32_t Height) = 0;
    virtual bool SetFormat(int32_t Format) = 0;
    virtual bool Setup(int32_t A, int32_t B) = 0;
    virtual bool PushPicture(const TQelPushPicture& Picture) = 0;
    virtual bool GetVersion(uint32_t& Major, uint32_t& Minor) = 0;
};

class IQelPushPreviewControl3 {
public:
    virtual ~IQelPushPreviewControl3() = default;
    // The last picture pushed, as pushed (not flipped); null when none.
    virtual QImage GetLastPicture() = 0;
};

// True when the filter cannot be used: no interface, a failing version query,
// or a major version below 2.
bool IsPushPreviewObsolete(IQelPushPreviewControl2* control);

// Converts pictures to RGB32 for painting; one shared context, cached for
// the last geometry. Used from the main thread and the resize dialog.
class TPreviewColorConverter {
public:
    ~TPreviewColorConverter();
    // dst becomes a Format_RGB32 picture of the source's size (reallocated
    // only when the size changes). False for an unsupported source.
    bool ToRgb32(const TAvPicture& src, AVPixelFormat fmt, int width, int height, QImage& dst);
    // Frees the context; the next conversion makes a new one.
    void Release();

private:
    std::mutex m_mutex;
    SwsContext* m_ctx = nullptr;  // under m_mutex
};

TPreviewColorConverter& GPreviewColorConverter();

class TQelPushPreviewFilter : public IQelPushPreviewControl,
                              public IQelPushPreviewControl2,
                              public IQelPushPreviewControl3 {
public:
    TQelPushPreviewFilter();
    ~TQelPushPreviewFilter() override;

    // The interface queries; null answers a failing query.
    virtual IQelPushPreviewControl* QueryControl() { return this; }
    virtual IQelPushPreviewControl2* QueryControl2() { return this; }
    virtual IQelPushPreviewControl3* QueryControl3() { return this; }

    bool SetVideoSize(int32_t Width, int32_t Height) override;
    bool SetFrameRate(int32_t Num, int32_t Den) override;

    bool PushPixels(const uint8_t* Pixels, int32_t Width, int32_t Height,
                    int32_t BytesPerLine) override;
    bool SetSize(int32_t Width, int32_t Height) override;
    bool SetFormat(int32_t Format) override;
    bool Setup(int32_t A, int32_t B) override;
    bool PushPicture(const TQelPushPicture& Picture) override;
    bool GetVersion(uint32_t& Major, uint32_t& Minor) override;

    QImage GetLastPicture() override;

    // A stopped filter refuses every push and keeps the picture it shows
    // (a paused job's last frame); running again takes pushes as before.
    void SetRunning(bool Running);
    bool Running() const;

    // The widget repainted after each push (main thread; null detaches).
    void Attach(QWidget* target);
    QWidget* Target() const;
    // Main thread, at paint time: converts the newest picture into shown
    // when one came since the last call. False when there is none at all.
    bool TakeNewest(QImage& shown, bool& flipped);
    int32_t Format() const;
    AVRational FrameRate() const;

private:
    bool Store(const TQelPushPicture& picture);
    void PostRepaint();

    // Shared with the producers: all under m_mutex.
    mutable std::mutex m_mutex;
    QWidget* m_target = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;  // absolute; m_flipped holds the sign
    bool m_flipped = false;
    int32_t m_format = 0;
    AVRational m_rate{0, 1};
    std::vector<uint8_t> m_buffer;  // the newest picture, tightly packed
    TAvPicture m_planes;
    AVPixelFormat m_pixFmt = AV_PIX_FMT_NONE;
    bool m_fresh = false;  // a picture came since the last TakeNewest
    bool m_running = true;
    // One repaint in flight at a time: a burst of pushes paints once.
    std::atomic<bool> m_repaintPosted{false};
};

// Makes filters; null answers a filter that cannot be created.
using TPushPreviewFactory = std::function<std::shared_ptr<TQelPushPreviewFilter>()>;
TPushPreviewFactory DefaultPushPreviewFactory();

}  // namespace kf
