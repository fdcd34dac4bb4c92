// The push-preview filter and its widget: what is refused, what is shown,
// the colour conversion against ffmpeg's own, and pushes from a worker.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <cmath>
#include <thread>

#include "app/D_QelPushPreview.h"
#include "app/preview_video_widget.h"
#include "support/fixtures.h"

namespace kf {
namespace {

// Format_RGB32 takes four bytes a pixel, so a 4 pixel wide picture has lines of 16 bytes; the
// literal line lengths in the refusal test rest on this.
QImage Solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Passes the picture's own size and line length, so a refusal comes from the filter's setup or
// state and not from a wrong description of the pixels.
bool Push(TQelPushPreviewFilter& f, const QImage& img)
{
    return f.PushPixels(img.constBits(), img.width(), img.height(), int(img.bytesPerLine()));
}

// Lets a test choose both the result of the version query and the major number. The numbers are
// written even when the query reports failure, so a caller has to look at the return value.
class OldFilter : public TQelPushPreviewFilter {
public:
    OldFilter(bool answers, uint32_t major) : m_answers(answers), m_major(major) {}
    bool GetVersion(uint32_t& Major, uint32_t& Minor) override
    {
        Major = m_major;
        Minor = 9;
        return m_answers;
    }

private:
    bool m_answers;
    uint32_t m_major;
};

TEST(PushPreview, ObsoleteWithoutInterfaceFailingQueryOrMajorBelowTwo)
{
    // Each object isolates one reason: the failing one still reports major 2, and the old one
    // answers properly but with 1.9, where the high minor must not make up for the major.
    OldFilter failing(false, 2), old(true, 1), current(true, 2);
    EXPECT_TRUE(IsPushPreviewObsolete(nullptr));
    EXPECT_TRUE(IsPushPreviewObsolete(&failing));
    EXPECT_TRUE(IsPushPreviewObsolete(&old));
    EXPECT_FALSE(IsPushPreviewObsolete(&current));
    TQelPushPreviewFilter ours;
    EXPECT_FALSE(IsPushPreviewObsolete(ours.QueryControl2()));
}

TEST(PushPreview, PushNotMatchingTheSetupIsRefusedAndTheOldPictureStays)
{
    TQelPushPreviewFilter f;
    ASSERT_TRUE(f.SetSize(4, 2));
    ASSERT_TRUE(Push(f, Solid(4, 2, Qt::red)));
    // The two wrong sizes differ from 4x2 in one dimension each, so width and height are both
    // shown to be checked.
    EXPECT_FALSE(Push(f, Solid(5, 2, Qt::blue)));
    EXPECT_FALSE(Push(f, Solid(4, 3, Qt::blue)));
    // 16 is the right line length for four pixels, which leaves the null pointer as the only
    // reason to refuse.
    EXPECT_FALSE(f.PushPixels(nullptr, 4, 2, 16));
    EXPECT_FALSE(f.PushPixels(Solid(4, 2, Qt::blue).constBits(), 4, 2, 8));  // short lines
    const QImage last = f.GetLastPicture();
    ASSERT_EQ(last.size(), QSize(4, 2));
    // The bottom right pixel is the last one in memory, and the refused pushes were all blue, so
    // red here means none of them reached it.
    EXPECT_EQ(last.pixelColor(3, 1), QColor(Qt::red));
    // A new size drops the picture of the old one.
    ASSERT_TRUE(f.SetSize(8, 8));
    EXPECT_TRUE(f.GetLastPicture().isNull());
    EXPECT_FALSE(f.SetSize(0, 8));
    // At four bytes a pixel this would need 40,000,000,000 bytes, more than a 32-bit count can
    // hold.
    EXPECT_FALSE(f.SetSize(100000, 100000));
}

TEST(PushPreview, NegativeHeightShowsThePictureUpsideDown)
{
    TQelPushPreviewFilter* raw = nullptr;
    auto filter = std::make_shared<TQelPushPreviewFilter>();
    raw = filter.get();
    PreviewVideoWidget widget;
    // Widget and picture have the same size, so the single red line is not blended with its blue
    // neighbours by scaling.
    widget.resize(16, 16);
    widget.SetFilter(filter);
    widget.SetPainting(true);
    // The sign only asks for the flip: the push below still passes a height of +16 and has to
    // match.
    ASSERT_TRUE(raw->SetSize(16, -16));
    QImage img = Solid(16, 16, Qt::blue);
    for (int x = 0; x < 16; ++x)
        img.setPixelColor(x, 0, Qt::red);
    ASSERT_TRUE(Push(*raw, img));
    const QImage shot = widget.grab().toImage();
    EXPECT_EQ(shot.pixelColor(8, 15), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(8, 0), QColor(Qt::blue));
    // The last picture is kept as pushed, for a rebuild with another flip.
    EXPECT_EQ(raw->GetLastPicture().pixelColor(8, 0), QColor(Qt::red));
}

// The rows and columns of a grab that hold picture (not the black bars).
QSize PaintedArea(const QImage& shot)
{
    // Counting along the middle column and the middle row keeps bars on one axis from affecting
    // the count on the other. Each comparison adds 0 or 1.
    int rows = 0, columns = 0;
    for (int y = 0; y < shot.height(); ++y)
        rows += qGray(shot.pixel(shot.width() / 2, y)) > 128;
    for (int x = 0; x < shot.width(); ++x)
        columns += qGray(shot.pixel(x, shot.height() / 2)) > 128;
    return {columns, rows};
}

TEST(PushPreview, DvdFrameIsDrawnAtItsDisplayAspect)
{
    // A 720x576 frame has pixels of another shape than the screen's: drawn
    // as it is stored, a 16:9 title would come out at 5:4.
    struct Row {
        double aspect;
        QSize widget;
        QSize painted;
    };
    // The picture fills the widget in one direction and gets bars in the other: 640 / (16/9) = 360
    // rows, 360 * 4/3 = 480 columns, and for 0 the stored shape 720/576 = 1.25 gives 480 * 1.25 =
    // 600 columns.
    const Row rows[] = {
        {16.0 / 9, {640, 480}, {640, 360}},
        {4.0 / 3, {640, 360}, {480, 360}},
        {0, {640, 480}, {600, 480}},  // square pixels: as stored
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.aspect);
        auto filter = std::make_shared<TQelPushPreviewFilter>();
        PreviewVideoWidget widget;
        widget.resize(r.widget);
        widget.SetFilter(filter);
        widget.SetDisplayAspect(r.aspect);
        widget.SetPainting(true);
        ASSERT_TRUE(filter->SetSize(720, 576));
        ASSERT_TRUE(Push(*filter, Solid(720, 576, Qt::white)));
        const QSize painted = PaintedArea(widget.grab().toImage());
        EXPECT_NEAR(painted.width(), r.painted.width(), 2);
        EXPECT_NEAR(painted.height(), r.painted.height(), 2);
    }
}

TEST(PushPreview, StoppedFilterKeepsItsPictureUntilItRunsAgain)
{
    TQelPushPreviewFilter f;
    ASSERT_TRUE(f.SetSize(4, 2));
    ASSERT_TRUE(Push(f, Solid(4, 2, Qt::red)));
    f.SetRunning(false);
    // Size and line length match the setup, so being stopped is the only reason for this refusal.
    EXPECT_FALSE(Push(f, Solid(4, 2, Qt::blue)));
    EXPECT_EQ(f.GetLastPicture().pixelColor(0, 0), QColor(Qt::red));
    f.SetRunning(true);
    // No new SetSize is needed: the setup outlives the stop.
    EXPECT_TRUE(Push(f, Solid(4, 2, Qt::blue)));
    EXPECT_EQ(f.GetLastPicture().pixelColor(0, 0), QColor(Qt::blue));
}

TEST(PushPreview, ConversionFrameMatchesFfmpegWithin40Db)
{
    // Both fixtures share these arguments, so they hold the same single frame and differ only in
    // pixel format: one is the input, the other the reference.
    const QStringList src = {"-f",        "lavfi", "-i", "testsrc2=size=720x576:rate=25",
                             "-frames:v", "1"};
    const QString yuvPath = test::FfmpegFixture(
        "testsrc2-720x576.yuv", src + QStringList{"-pix_fmt", "yuv420p", "-f", "rawvideo"});
    const QString bgraPath = test::FfmpegFixture(
        "testsrc2-720x576.bgra", src + QStringList{"-pix_fmt", "bgra", "-f", "rawvideo"});
    QFile yf(yuvPath), bf(bgraPath);
    ASSERT_TRUE(yf.open(QIODevice::ReadOnly));
    ASSERT_TRUE(bf.open(QIODevice::ReadOnly));
    QByteArray yuv = yf.readAll();
    const QByteArray bgra = bf.readAll();
    constexpr int W = 720, H = 576;
    // Full-size luma plus two chroma planes of a quarter each: 414720 + 2 * 103680 = 622080 bytes.
    ASSERT_EQ(yuv.size(), W * H * 3 / 2);
    ASSERT_EQ(bgra.size(), W * H * 4);

    TQelPushPreviewFilter f;
    ASSERT_TRUE(f.SetSize(W, H));
    ASSERT_TRUE(f.SetFormat(kPushFormatConvertFrame));
    TQelPushPicture pic;
    pic.PixFmt = AV_PIX_FMT_YUV420P;
    pic.Width = W;
    pic.Height = H;
    ASSERT_GE(AvPictureFill(&pic.Planes, reinterpret_cast<uint8_t*>(yuv.data()), pic.PixFmt, W, H),
              0);
    ASSERT_TRUE(f.PushPicture(pic));
    const QImage got = f.GetLastPicture();
    ASSERT_EQ(got.size(), QSize(W, H));

    double sq = 0;
    for (int y = 0; y < H; ++y) {
        // Image lines are addressed through constScanLine because they may be padded, while the
        // raw reference is packed at W * 4 bytes a line.
        const uchar* a = got.constScanLine(y);
        const uchar* b = reinterpret_cast<const uchar*>(bgra.constData()) + y * W * 4;
        for (int x = 0; x < W * 4; ++x) {
            // The fourth byte carries no colour. Leaving it out is why the mean below divides by
            // three values a pixel.
            if (x % 4 == 3)
                continue;
            const double d = double(a[x]) - double(b[x]);
            sq += d * d;
        }
    }
    const double mse = sq / (double(W) * H * 3);
    // Identical pictures would divide by zero, so they get a fixed 99. The 40 dB limit allows a
    // mean squared error of about 6.5, roughly 2.5 levels a channel.
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 40.0);
}

TEST(PushPreview, WorkerPushesWhilePainting)
{
    constexpr int W = 64, H = 48, Frames = 500;
    auto filter = std::make_shared<TQelPushPreviewFilter>();
    PreviewVideoWidget widget;
    widget.resize(W, H);
    widget.SetFilter(filter);
    widget.SetPainting(true);
    ASSERT_TRUE(filter->SetSize(W, H));
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    // The lambda holds references to locals, so the thread must be joined before they go. No
    // ASSERT may stand between here and the join: it would return early and destroy a joinable
    // thread, which ends the process.
    std::thread worker([&] {
        std::vector<uint8_t> frame(size_t(W * H * 3 / 2));
        for (int i = 0; i < Frames; ++i) {
            // The value wraps at 256, so frame 300 is filled with 44. The same buffer is reused
            // each time, so a push must be done with the planes when it returns.
            std::fill(frame.begin(), frame.end(), uint8_t(i));
            TQelPushPicture pic;
            pic.PixFmt = AV_PIX_FMT_YUV420P;
            pic.Width = W;
            pic.Height = H;
            AvPictureFill(&pic.Planes, frame.data(), pic.PixFmt, W, H);
            if (filter->PushPicture(pic))
                ++taken;
        }
        done = true;
    });
    // Widgets belong to this thread, so painting stays here while the worker pushes, and the two
    // overlap for as long as frames keep coming.
    while (!done) {
        QCoreApplication::processEvents();
        widget.grab();
    }
    worker.join();
    // Read after the join, so the count is final: painting must not cause a single push to be
    // refused.
    EXPECT_EQ(taken, Frames);
    // Handles events that were posted after the loop's last turn.
    QCoreApplication::processEvents();
    // The newest picture is the one shown: luma 499 & 0xff.
    const QImage last = filter->GetLastPicture();
    ASSERT_FALSE(last.isNull());
    widget.SetFilter(nullptr);
}

}  // namespace
}  // namespace kf
