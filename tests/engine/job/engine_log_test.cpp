// The process-wide engine log: growth steps, message cut, on/off, saving,
// and FFmpeg's messages captured from many threads beside the debug hook.
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "engine/U_av_convert_50.h"
#include "engine/engine_log.h"
#include "foundation/ffmpeg_io.h"
#include "platform/main_thread_dispatcher.h"
#include "support/fixtures.h"

namespace kf {
namespace {

// The log, the capture switch, the logging level and the hook are all shared by the process, so
// each test starts from a known state and puts it back afterwards.
class EngineLogTest : public ::testing::Test {
protected:
    // Analysing any source turns FFmpeg's debug messages on for the rest of the
    // process, so an earlier test in the same process may have left them on.
    void SetUp() override
    {
        SetFFmpegLogging(false);
        ClearEngineLog();
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test before it reaches its own switching off, so everything is
        // switched off here as well.
        SetEngineLogCapture(false);
        SetFFmpegLogging(false);
        SetFFmpegLogHook(nullptr);
        ClearEngineLog();
    }
    QTemporaryDir dir;
};

// The capacity is the first multiple of 65536 that is strictly above the need. A need of 65535
// fits in one step, while 65536 already takes two, which makes 131072.
TEST_F(EngineLogTest, GrowsInWholeStepsAboveTheNeed)
{
    struct Row { int64_t need; int64_t capacity; };
    for (const Row r : {Row{10, 65536}, Row{65535, 65536}, Row{65536, 131072},
                        Row{65537, 131072}}) {
        // Clearing brings the length back to 0, so the need of each row depends on its own number
        // alone.
        ClearEngineLog();
        // need = length + n + 1
        EXPECT_TRUE(GrowEngineLog(r.need - 1));
        EXPECT_EQ(EngineLogCapacity(), r.capacity) << r.need;
    }
    ClearEngineLog();
    // Ten characters need 11 bytes with the closing zero, which takes one step. The length does
    // not count that zero.
    EngineLogAppend("0123456789", 10);
    EXPECT_EQ(EngineLogCapacity(), 65536);
    EXPECT_EQ(EngineLogLength(), 10);
}

TEST_F(EngineLogTest, LongMessageIsCutAndZeroEndsIt)
{
    const QByteArray big(5000, 'x');
    // A single message keeps at most 4096 bytes, so 904 of these 5000 are dropped. The same limit
    // holds below, where no length is given.
    EngineLogAppend(big.constData(), size_t(big.size()));
    EXPECT_EQ(EngineLogLength(), 4096);
    EngineLogAppend(big.constData());
    EXPECT_EQ(EngineLogLength(), 8192);
    // The given length is 5, but the zero ends the message after two characters: 8192 + 2 = 8194.
    // The empty and the null message that follow add nothing.
    EngineLogAppend("ab\0cd", 5);
    EXPECT_EQ(EngineLogText().right(3), QByteArray("xab"));
    EngineLogAppend("", 0);
    EngineLogAppend(nullptr);
    EXPECT_EQ(EngineLogLength(), 8194);
}

TEST_F(EngineLogTest, OnEmptiesOffKeeps)
{
    // No job is run here, so the driver can do without its three stages.
    AvConverter driver(nullptr, nullptr, nullptr, std::make_shared<ManualDispatcher>());
    EngineLogAppend("old\n");
    driver.SetEngineLog(true);
    EXPECT_TRUE(driver.EngineLog);
    EXPECT_EQ(EngineLogLength(), 0);
    // The error is kept. The debug message is not, because SetUp turned FFmpeg's debug logging
    // off.
    av_log(nullptr, AV_LOG_ERROR, "captured %d\n", 7);
    av_log(nullptr, AV_LOG_DEBUG, "not at info level\n");
    driver.SetEngineLog(false);
    // Switching off stops the capture but leaves the text, so the log can still be read or saved
    // afterwards.
    av_log(nullptr, AV_LOG_ERROR, "after off\n");
    EXPECT_EQ(EngineLogText(), QByteArray("captured 7\n"));
}

TEST_F(EngineLogTest, SaveWritesTextOrDeletesOldFile)
{
    const QString name = dir.path() + "/engine.log";
    QFile old(name);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("stale");
    old.close();
    // With an empty log there is nothing to save, and the old file is deleted so that it cannot
    // pass for the log of this job.
    EXPECT_FALSE(SaveEngineLog(name));
    EXPECT_FALSE(QFile::exists(name));

    EngineLogAppend("line one\nline two\n");
    EXPECT_TRUE(SaveEngineLog(name));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("line one\nline two\n"));
    // The log has text by now, so it is the missing folder that makes this fail.
    EXPECT_FALSE(SaveEngineLog(dir.path() + "/no/such/folder/engine.log"));
}

TEST_F(EngineLogTest, ManyThreadsBesideTheDebugHook)
{
    // Eight threads with 5000 lines each make 40000 lines, sent in 120000 separate calls.
    constexpr int kThreads = 8;
    constexpr int kLines = 5000;
    std::mutex hookMutex;
    QByteArrayList hookLines;
    SetFFmpegLogHook([&](int, const QByteArray& line) {
        // Several threads can be in the hook at once, and the list cannot take that without a
        // lock.
        std::lock_guard lock(hookMutex);
        hookLines << line;
    });
    SetFFmpegLogging(true);
    SetEngineLogCapture(true);
    {
        // The threads are joined when this block ends, so the last message has arrived before the
        // capture is switched off below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    // One line in three pieces: lines are gathered per thread.
                    av_log(nullptr, AV_LOG_INFO, "thread %d ", t);
                    av_log(nullptr, AV_LOG_INFO, "line %d", i);
                    av_log(nullptr, AV_LOG_INFO, " end\n");
                }
            });
    }
    SetEngineLogCapture(false);
    SetFFmpegLogging(false);
    // The hook refers to local variables, so it is removed before they go away and before the list
    // is read without the lock.
    SetFFmpegLogHook(nullptr);

    const QString name = dir.path() + "/engine.log";
    ASSERT_TRUE(SaveEngineLog(name));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArrayList saved = f.readAll().split('\n');
    // Splitting after the final line end leaves one empty piece, which has to go before the lines
    // are counted.
    ASSERT_EQ(saved.takeLast(), QByteArray());  // the text ends with a line end

    // The log and the hook must each have received everything. The size shows that no line was
    // lost, the set that none came twice, and the samples at 0, 2500 and 4999 that pieces of
    // different threads were not mixed.
    for (const QByteArrayList* list : {&saved, &hookLines}) {
        ASSERT_EQ(list->size(), kThreads * kLines);
        QSet<QByteArray> unique(list->begin(), list->end());
        EXPECT_EQ(unique.size(), kThreads * kLines);
        for (int t = 0; t < kThreads; ++t)
            for (int i : {0, kLines / 2, kLines - 1})
                EXPECT_TRUE(unique.contains(QStringLiteral("thread %1 line %2 end").arg(t).arg(i).toUtf8()));
    }
}

// Decodes every video packet of a file with libavcodec.
void DecodeAll(const QString& path)
{
    AVFormatContext* fmt = nullptr;
    ASSERT_EQ(avformat_open_input(&fmt, path.toUtf8().constData(), nullptr, nullptr), 0);
    avformat_find_stream_info(fmt, nullptr);
    const int s = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(s, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[s]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[s]->codecpar);
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        // A packet the decoder refuses is passed over, since damaged data is expected here. The
        // frames are taken out only to keep the decoder going.
        if (pkt->stream_index == s && avcodec_send_packet(ctx, pkt) >= 0)
            while (avcodec_receive_frame(ctx, frame) >= 0) {
            }
        av_packet_unref(pkt);
    }
    // A null packet tells the decoder that the input has ended, and it then hands out the frames
    // it was still holding back.
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, frame) >= 0) {
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
}

TEST_F(EngineLogTest, DamagedMpeg2ErrorsReachTheLog)
{
    const QString clean = test::FfmpegFixture(
        "englog_clip.mpg", {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25:duration=1",
                            "-c:v", "mpeg2video", "-b:v", "800k", "-f", "mpeg"});
    ASSERT_FALSE(clean.isEmpty());
    QFile in(clean);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray data = in.readAll();
    // Garbage over the middle of the picture data, leaving the headers alone.
    for (qsizetype i = data.size() / 4; i < data.size() * 3 / 4; i += 97)
        data[i] = char(data[i] ^ 0x5A);
    // XOR with a value other than zero changes every byte it touches, one in 97 over the middle
    // half, and the file keeps its length.
    const QString damaged = dir.path() + "/damaged.mpg";
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(data);
    // Closing writes out what is still buffered, before other readers open the file.
    out.close();

    // The damage is fixed: ffmpeg itself must find errors in it, or the clip
    // shows nothing.
    const test::ToolResult ref =
        test::RunTool("ffmpeg", {"-v", "error", "-i", damaged, "-f", "null", "-"});
    ASSERT_FALSE(ref.err.trimmed().isEmpty()) << "ffmpeg found no errors in the damaged clip";
    SetEngineLogCapture(true);
    DecodeAll(damaged);
    SetEngineLogCapture(false);
    // FFmpeg puts the codec's name and an address before messages that come from a codec context.
    // The address differs from run to run, so only the part before it is compared.
    EXPECT_TRUE(EngineLogText().contains("[mpeg2video @")) << EngineLogText().left(500).constData();
}

}  // namespace
}  // namespace kf
