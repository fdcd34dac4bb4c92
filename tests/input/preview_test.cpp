// The preview stack: which source serves a position, what picture comes out
// (known from the colour each second of the source was made with), the
// thread's states and its stopping.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <QFileInfo>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "av_input_test_util.h"
#include "foundation/U_FileCluster.h"
#include "foundation/ffmpeg_io.h"
#include "input/av_input_file.h"
#include "input/input_plugins.h"
#include "input/preview.h"
#include "input/preview_sources.h"
#include "model/chapters.h"
#include "model/image_processing.h"
#include "platform/main_thread_dispatcher.h"

namespace kf {
namespace {

using test::FfmpegFixture;
using test::FixtureDir;
using test::RunTool;
using test::ToolResult;

// One solid colour per second, a key frame at each second.
QString ColourClip(const QString& name, const QStringList& colours, const QStringList& out)
{
    QString graph;
    QString labels;
    for (int i = 0; i < colours.size(); ++i) {
        graph += QString("color=c=%1:s=320x240:r=25:d=1[c%2];").arg(colours[i]).arg(i);
        labels += QString("[c%1]").arg(i);
    }
    graph += labels + QString("concat=n=%1:v=1:a=0,format=yuv420p[v]").arg(colours.size());
    return FfmpegFixture(name, QStringList{"-filter_complex", graph, "-map", "[v]", "-c:v",
                                           "libx264", "-g", "25", "-keyint_min", "25",
                                           "-sc_threshold", "0"} +
                                   out);
}

const QStringList kFirst{"red", "lime", "blue", "yellow"};
const QStringList kSecond{"magenta", "cyan"};

QString FirstClip() { return ColourClip("prev_a.mkv", kFirst, {}); }
QString SecondClip() { return ColourClip("prev_b.mkv", kSecond, {}); }

struct Named {
    const char* name;
    int r, g, b;
};
const Named kColours[] = {{"red", 255, 0, 0},     {"lime", 0, 255, 0},     {"blue", 0, 0, 255},
                          {"yellow", 255, 255, 0}, {"magenta", 255, 0, 255}, {"cyan", 0, 255, 255},
                          {"black", 0, 0, 0}};

// The named colour nearest to the middle of the picture.
QString ColourOf(const QImage& image)
{
    const QRgb c = image.pixel(image.width() / 2, image.height() / 2);
    const Named* best = nullptr;
    int bestDistance = 0;
    for (const Named& n : kColours) {
        const int d = std::abs(qRed(c) - n.r) + std::abs(qGreen(c) - n.g) + std::abs(qBlue(c) - n.b);
        if (!best || d < bestDistance) {
            best = &n;
            bestDistance = d;
        }
    }
    return bestDistance < 120 ? QString(best->name) : QString("other");
}

class PreviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterInputPlugins();
        SetFFmpegLogHook([](int, const QByteArray&) {});
    }
    static void TearDownTestSuite()
    {
        SetFFmpegLogging(false);
        SetFFmpegLogHook(nullptr);
    }

    void Watch(TPreview_stack& stack)
    {
        stack.OnPicture = [this](const QImage& image) {
            std::lock_guard lock(mutex);
            pictures.push_back(image);
            pictureOffMain = pictureOffMain && !dispatcher->IsMainThread();
            cv.notify_all();
        };
        stack.OnPictureSize = [this](int32_t w, int32_t h, int32_t third, bool force) {
            std::lock_guard lock(mutex);
            sizes.push_back({w, h});
            EXPECT_EQ(third, 15);
            EXPECT_FALSE(force);
        };
        stack.OnStateChange = [this](TPreview_stack*, uint8_t state) {
            states.push_back(state);
            stateOnMain = stateOnMain && dispatcher->IsMainThread();
        };
    }

    // Serves the main thread's queue until the thread has handed over n
    // pictures in all (fails rather than hangs after a minute).
    bool WaitForPictures(size_t n)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            dispatcher->ProcessPending();
            std::unique_lock lock(mutex);
            if (cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return pictures.size() >= n; }))
                return true;
            if (std::chrono::steady_clock::now() > limit)
                return false;
        }
    }
    size_t PictureCount()
    {
        std::lock_guard lock(mutex);
        return pictures.size();
    }
    QImage Picture(size_t i)
    {
        std::lock_guard lock(mutex);
        return pictures.at(i);
    }

    std::shared_ptr<ManualDispatcher> dispatcher = std::make_shared<ManualDispatcher>();
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<QImage> pictures;
    std::vector<std::pair<int, int>> sizes;
    std::vector<int> states;
    bool pictureOffMain = true;
    bool stateOnMain = true;
};

TEST(PreviewSeekTarget, ByCodecAndFormat)
{
    struct Row {
        const char* what;
        CodecID codec;
        int64_t seconds;
        AVRational tb;
        int64_t start;
        bool mpegts;
        bool keySeen;
        int64_t target;
        bool keyAfter;
    };
    const int64_t none = INT64_MIN;
    const Row rows[] = {
        {"mpeg2 after a key frame", CODEC_ID_MPEG2VIDEO, 2, {1, 90000}, 3600, false, true, 183600, false},
        {"mpeg1 without start", CODEC_ID_MPEG1VIDEO, 2, {1, 90000}, none, false, true, 180000, false},
        {"mpeg2 with no key frame seen", CODEC_ID_MPEG2VIDEO, 2, {1, 90000}, 3600, false, false, -1, false},
        {"wmv2", CODEC_ID_WMV2, 3, {1, 1000}, 500, false, false, 3000, false},
        {"wmv1", CODEC_ID_WMV1, 3, {1, 100}, none, false, true, 30000, true},
        {"h264 in matroska", CODEC_ID_H264, 1, {1, 1000}, 80, false, true, 1080, true},
        {"h264 in a transport stream", CODEC_ID_H264, 1, {1, 90000}, 900000, true, false, 90000, false},
        {"no start time", CODEC_ID_MPEG4, 7, {1, 25}, none, false, false, 175, false},
        {"beyond 32 bits", CODEC_ID_H264, 3000000, {1, 90000}, 0, false, false, 270000000000LL, false},
    };
    for (const Row& r : rows) {
        bool key = r.keySeen;
        EXPECT_EQ(PreviewSeekTarget(r.codec, r.seconds, r.tb, r.start, r.mpegts, key), r.target)
            << r.what;
        EXPECT_EQ(key, r.keyAfter) << r.what;
    }
}

TEST_F(PreviewTest, PositionsPickSourceAndSecond)
{
    Tinput_titleset t;
    AddSource(t, FirstClip(), 0);
    AddSource(t, SecondClip(), 1);
    TPreview_stack stack(dispatcher);
    Watch(stack);
    ASSERT_TRUE(stack.LoadTitleset(&t));
    EXPECT_FALSE(stack.LoadTitleset(&t));
    ASSERT_EQ(stack.Count(), 2);
    EXPECT_EQ(stack.GetFile(0)->start, 0);
    EXPECT_EQ(stack.GetFile(0)->end, 4);
    EXPECT_EQ(stack.GetFile(1)->start, 4);
    EXPECT_EQ(stack.GetFile(1)->end, 6);
    EXPECT_EQ(stack.total_seconds, 6);
    stack.StartThread();
    ASSERT_TRUE(WaitForPictures(1));  // position 0
    EXPECT_EQ(ColourOf(Picture(0)), "red");
    EXPECT_EQ(stack.state.load(), 2);

    stack.SetPosition(5);
    ASSERT_TRUE(WaitForPictures(2));
    EXPECT_EQ(ColourOf(Picture(1)), "cyan");  // second 1 of the second source
    stack.SetPosition(2);
    ASSERT_TRUE(WaitForPictures(3));
    EXPECT_EQ(ColourOf(Picture(2)), "blue");
    // 4 lies in both ranges: the first source serves it (its end), never the
    // second source's first second; 9 lies outside every range and shows
    // nothing. Whatever they gave, the picture of 1 follows.
    stack.SetPosition(4);
    stack.SetPosition(9);
    stack.SetPosition(1);
    for (size_t n = 4;; ++n) {
        ASSERT_TRUE(WaitForPictures(n));
        const QString colour = ColourOf(Picture(n - 1));
        EXPECT_NE(colour, "magenta");
        if (colour == "lime")
            break;
        ASSERT_LT(n, 6u);
    }
    stack.StopThread();
    EXPECT_EQ(states, (std::vector<int>{1, 2, 0}));
    EXPECT_TRUE(stateOnMain);
    EXPECT_TRUE(pictureOffMain);
    for (const QImage& p : pictures) {
        EXPECT_EQ(p.format(), QImage::Format_RGB32);
        EXPECT_EQ(p.size(), QSize(720, 540));
    }
}

TEST_F(PreviewTest, PictureSizeFollowsTheTitlesetShape)
{
    for (const bool wide : {false, true}) {
        Tinput_titleset t;
        t.SetWide(wide);
        AddSource(t, SecondClip(), 0);
        TPreview_stack stack(dispatcher);
        Watch(stack);
        pictures.clear();
        sizes.clear();
        stack.LoadTitleset(&t);
        stack.StartThread();
        ASSERT_TRUE(WaitForPictures(1));
        stack.StopThread();
        const std::pair<int, int> expected = wide ? std::pair{720, 408} : std::pair{720, 540};
        ASSERT_EQ(sizes.size(), 1u) << wide;
        EXPECT_EQ(sizes[0], expected) << wide;
        EXPECT_EQ(Picture(0).size(), QSize(expected.first, expected.second));
    }
}

// A preview file over one source, driven directly on this thread.
struct DirectFile {
    DirectFile(TPreview_stack& stack, const QString& path) : file(&stack)
    {
        Tinput_titleset t;
        Tinput_file* f = AddSource(t, path, 0);
        file.input_file->Assign(*f);
    }
    TPreview_file file;
};

TEST_F(PreviewTest, RawStreamDecodesOnFromWhereItStandsUntilTheEnd)
{
    const QString raw = ColourClip("prev_a.h264", kFirst, {"-f", "h264"});
    TPreview_stack stack(dispatcher);
    Watch(stack);
    DirectFile d(stack, raw);
    ASSERT_TRUE(d.file.Open());
    EXPECT_TRUE(d.file.cannot_seek);
    EXPECT_TRUE(d.file.ShowAt(0));
    EXPECT_TRUE(d.file.ShowAt(3));  // no seek: the next picture, still of second 0
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(ColourOf(pictures[0]), "red");
    EXPECT_EQ(ColourOf(pictures[1]), "red");
    int shown = 2;
    while (d.file.ShowAt(0) && shown < 200)
        ++shown;
    EXPECT_EQ(shown, 100);  // every picture of the 4 s, then the end
    const QImage eof = pictures.back();
    int redInBand = 0, colouredOutside = 0;
    for (int y = 0; y < eof.height(); ++y) {
        for (int x = 0; x < eof.width(); ++x) {
            const QRgb c = eof.pixel(x, y);
            const bool red = qRed(c) > 150 && qGreen(c) < 80 && qBlue(c) < 80;
            const bool band = y > eof.height() / 3 && y < eof.height() * 2 / 3;
            if (red && band)
                ++redInBand;
            if (!band && qRed(c) + qGreen(c) + qBlue(c) > 60)
                ++colouredOutside;
        }
    }
    EXPECT_GT(redInBand, 200);
    EXPECT_EQ(colouredOutside, 0);
}

// A moving picture with key frames 5 s apart (and reordered pictures), so
// the key frame before a time and the picture of the time differ.
QString LongGopClip()
{
    return FfmpegFixture("prev_gop.mkv",
                         QStringList{"-f", "lavfi", "-i",
                                     "testsrc2=size=320x240:rate=25:duration=12", "-c:v",
                                     "libx264", "-preset", "ultrafast", "-g", "125",
                                     "-keyint_min", "125", "-sc_threshold", "0", "-bf", "2",
                                     "-pix_fmt", "yuv420p"});
}

// ffmpeg's own picture at second t of a file, at a size, as RGB32.
QImage FfmpegPictureAt(const QString& path, int t, QSize size)
{
    const QString out = FixtureDir() + QString("/prev_gop_ref_%1_%2x%3.png")
                                           .arg(t)
                                           .arg(size.width())
                                           .arg(size.height());
    if (!QFileInfo::exists(out)) {
        const ToolResult r = RunTool(
            "ffmpeg", {"-y", "-v", "error", "-ss", QString::number(t), "-i", path, "-frames:v",
                       "1", "-s", QString("%1x%2").arg(size.width()).arg(size.height()),
                       out + ".tmp.png"});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        QFile::rename(out + ".tmp.png", out);
    }
    return QImage(out).convertToFormat(QImage::Format_RGB32);
}

// Root mean square difference of two pictures of one size, 0..1.
double Rmse(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = qRed(p[x]) - qRed(q[x]), dg = qGreen(p[x]) - qGreen(q[x]),
                      db = qBlue(p[x]) - qBlue(q[x]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    return std::sqrt(sum / (3.0 * a.width() * a.height())) / 255.0;
}

// The second whose ffmpeg picture is nearest to a picture, among candidates.
int NearestSecond(const QString& path, const QImage& picture, std::initializer_list<int> seconds)
{
    int best = -1;
    double bestRmse = 2;
    for (const int t : seconds) {
        const double d = Rmse(picture, FfmpegPictureAt(path, t, picture.size()));
        if (d < bestRmse) {
            best = t;
            bestRmse = d;
        }
    }
    // Our chain and ffmpeg's scaler round the moving pattern's edges apart
    // (about 0.09); another second of it lies beyond 0.2.
    EXPECT_LT(bestRmse, 0.15) << "no candidate resembles the picture";
    return best;
}

TEST_F(PreviewTest, ScrubbingShowsThePictureOfTheTimeAfterItsKeyFrame)
{
    const QString clip = LongGopClip();
    TPreview_stack stack(dispatcher);
    Watch(stack);
    DirectFile d(stack, clip);
    ASSERT_TRUE(d.file.Open());
    ASSERT_FALSE(d.file.cannot_seek);
    // Forward and back, between key frames (0, 5, 10) and on one.
    struct Row {
        int second;
        int keyBefore;
    };
    for (const Row r : {Row{3, 0}, Row{9, 5}, Row{7, 5}, Row{11, 10}, Row{5, 5}, Row{1, 0}}) {
        SCOPED_TRACE(r.second);
        pictures.clear();
        EXPECT_TRUE(d.file.ShowAt(r.second));
        ASSERT_FALSE(pictures.empty());
        EXPECT_EQ(NearestSecond(clip, pictures.back(), {r.keyBefore, r.second, r.keyBefore + 5}),
                  r.second);
        // The key frame answers first where the time lies past it.
        EXPECT_EQ(pictures.size(), r.second == r.keyBefore ? 1u : 2u);
        if (pictures.size() == 2) {
            EXPECT_EQ(NearestSecond(clip, pictures.front(), {r.keyBefore, r.second}), r.keyBefore);
        }
    }

    // A newer position waiting ends the walk at the key frame's picture.
    pictures.clear();
    EXPECT_TRUE(d.file.ShowAt(8, [] { return true; }));
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(NearestSecond(clip, pictures.front(), {5, 8}), 5);
}

// Every picture its own grey (frame n: luma 16 + 37n mod 200), key frames 5 s
// apart and pictures that reference others and pictures that nothing
// references in between: a picture one frame off is some 40 levels off.
QString FrameNumberedClip(const QString& name, const QStringList& codec)
{
    return FfmpegFixture(name, QStringList{"-f", "lavfi", "-i",
                                           "color=c=black:s=160x120:r=25:d=8,format=yuv420p,"
                                           "geq=lum='16+mod(N*37,200)':cb=128:cr=128"} +
                                   codec);
}

// The grey frame n shows in RGB (video range).
int GreyOfFrame(int n)
{
    return int(std::lround(n * 37 % 200 * 255.0 / 219.0));
}

TEST_F(PreviewTest, TheWalkToTheTimeEndsOnItsExactFrame)
{
    // Walking leaves pictures out that nothing refers to; the one of the time
    // (often such a picture itself) must still be decoded and nothing else
    // may change.
    struct Source {
        const char* name;
        QStringList codec;
    };
    const Source sources[] = {
        {"prev_frames_h264.mkv",
         {"-c:v", "libx264", "-preset", "veryfast", "-g", "125", "-keyint_min", "125",
          "-sc_threshold", "0", "-x264-params", "bframes=3:b-adapt=0:b-pyramid=normal"}},
        {"prev_frames_mpeg2.mkv",
         {"-c:v", "mpeg2video", "-g", "125", "-bf", "2", "-q:v", "2"}},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        const QString clip = FrameNumberedClip(source.name, source.codec);
        TPreview_stack stack(dispatcher);
        Watch(stack);
        DirectFile d(stack, clip);
        ASSERT_TRUE(d.file.Open());
        // The start first, as the preview thread does: MPEG video seeks only
        // once a key frame was read.
        EXPECT_TRUE(d.file.ShowAt(0));
        for (const int second : {3, 7, 1, 6, 4}) {
            SCOPED_TRACE(second);
            pictures.clear();
            EXPECT_TRUE(d.file.ShowAt(second));
            ASSERT_FALSE(pictures.empty());
            const QImage& shown = pictures.back();
            const int grey = qGreen(shown.pixel(shown.width() / 2, shown.height() / 2));
            EXPECT_NEAR(grey, GreyOfFrame(second * 25), 12)
                << "frames before and after: " << GreyOfFrame(second * 25 - 1) << ", "
                << GreyOfFrame(second * 25 + 1);
        }
    }
}

TEST_F(PreviewTest, ExceptionWhileShowingGivesTheExceptionPicture)
{
    TPreview_stack stack(dispatcher);
    int calls = 0;
    QImage last;
    stack.OnPicture = [&](const QImage& image) {
        if (++calls == 1)
            throw Error("picture handler failed");
        last = image;
    };
    DirectFile d(stack, SecondClip());
    ASSERT_TRUE(d.file.Open());
    EXPECT_TRUE(d.file.ShowAt(0));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ColourOf(last), "black");  // the message picture, not the source's magenta
    // The decoder was reopened: pictures come again.
    EXPECT_TRUE(d.file.ShowAt(1));
    EXPECT_EQ(ColourOf(last), "cyan");
}

TEST_F(PreviewTest, MissingSourceIsMarkedAndNeverShown)
{
    TPreview_stack stack(dispatcher);
    DirectFile d(stack, SecondClip());
    d.file.input_file->streams().GetItem(0)->Discard = true;  // no reference stream left
    EXPECT_FALSE(d.file.Open());
    EXPECT_TRUE(d.file.open_failed);
    EXPECT_FALSE(d.file.Open());
    EXPECT_FALSE(d.file.ShowAt(0));
}

TEST_F(PreviewTest, StoppingEarlyMidPictureAndByDestruction)
{
    Tinput_titleset ten;
    for (int p = 0; p < 10; ++p)
        AddSource(ten, SecondClip(), p);
    {
        SCOPED_TRACE("stop right after the start");
        TPreview_stack stack(dispatcher);
        Watch(stack);
        stack.LoadTitleset(&ten);
        stack.StartThread();
        stack.StopThread();
        EXPECT_EQ(states, (std::vector<int>{1, 0}));
        EXPECT_EQ(stack.thread, nullptr);
    }
    {
        SCOPED_TRACE("stop while a picture is made");
        TPreview_stack stack(dispatcher);
        Watch(stack);
        stack.LoadTitleset(&ten);
        stack.StartThread();
        ASSERT_TRUE(WaitForPictures(PictureCount() + 1));
        stack.SetPosition(13);
        stack.StopThread();
        EXPECT_EQ(stack.state.load(), 0);
    }
    {
        SCOPED_TRACE("destroyed while running");
        auto stack = std::make_unique<TPreview_stack>(dispatcher);
        Watch(*stack);
        stack->LoadTitleset(&ten);
        stack->StartThread();
        ASSERT_TRUE(WaitForPictures(PictureCount() + 1));
        stack->SetPosition(7);
        stack.reset();
    }
}

}  // namespace
}  // namespace kf
