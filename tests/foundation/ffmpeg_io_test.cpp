/*
 * Checks the bridge between the program's streams and FFmpeg: I/O callbacks, time texts, packets,
 * logging and pixel format texts. The callbacks are first called directly and then through an
 * AVIOContext, using streams that run full or throw. Logging is process-wide state, so the log
 * tests install a hook and switch logging on beforehand and undo both afterwards. The pixel format
 * texts are compared with FFmpeg's own descriptors.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <mutex>
#include <thread>

#include "foundation/ffmpeg_io.h"
#include "platform/errors.h"

namespace kf {
namespace {

// Each byte is the low byte of 7 times its position, so a read that starts at the wrong place
// shows: byte 5 must be 35.
QByteArray Bytes(int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = static_cast<char>(i * 7);
    return b;
}

// Takes at most `capacity` bytes in total, like a full disc.
class TCappedStream : public TMemoryStream {
public:
    explicit TCappedStream(int64_t capacity) : m_capacity(capacity) {}
    // Returns a short count instead of throwing. With a capacity of 100 and 60 bytes stored, a
    // request for 60 writes 40. Room is taken from the size, which suits appending.
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t room = std::max<int64_t>(0, m_capacity - Size());
        return TMemoryStream::Write(buffer, std::min(count, room));
    }

private:
    int64_t m_capacity;
};

// Each operation throws a different type, the last a plain standard exception. The callbacks must
// turn them all into error codes, since a C++ exception must not unwind through FFmpeg's C code.
class TThrowingStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { throw EReadError(QStringLiteral("member file changed")); }
    int64_t Write(const void*, int64_t) override { throw EWriteError(QStringLiteral("disc gone")); }
    int64_t Seek(int64_t, SeekOrigin) override { throw std::runtime_error("seek failed"); }
};

TEST(FFmpegIo, CallbacksAnswerFFmpegCodes) {
    TMemoryStream mem(Bytes(3000));
    TAvStreamIO io(mem);
    uint8_t buf[4096];

    mem.SetPosition(123);
    EXPECT_EQ(AvStreamSeek(&io, 0, AVSEEK_SIZE), 3000);
    // AVSEEK_FORCE is a flag added to the seek mode and has to be masked off before the mode is
    // compared.
    EXPECT_EQ(AvStreamSeek(&io, 0, AVSEEK_SIZE | AVSEEK_FORCE), 3000);
    EXPECT_EQ(mem.Position(), 123) << "a size request must not move";
    EXPECT_EQ(AvStreamSeek(&io, 0, SEEK_CUR), 123);
    EXPECT_EQ(AvStreamSeek(&io, -10, SEEK_END), 2990);
    EXPECT_EQ(AvStreamSeek(&io, 5, SEEK_SET | AVSEEK_FORCE), 5);
    // 7 is no known seek mode.
    EXPECT_EQ(AvStreamSeek(&io, 0, 7), AVERROR(EINVAL));

    // The last seek went to 5, so 2995 bytes remain; a short read is a normal answer.
    EXPECT_EQ(AvStreamRead(&io, buf, 4096), 2995);
    EXPECT_EQ(buf[0], static_cast<uint8_t>(5 * 7));
    // At the end the callback must say AVERROR_EOF, because FFmpeg does not take 0 bytes as the
    // end of data.
    EXPECT_EQ(AvStreamRead(&io, buf, 4096), AVERROR_EOF);

    TThrowingStream bad;
    TAvStreamIO badIo(bad);
    EXPECT_EQ(AvStreamRead(&badIo, buf, 10), AVERROR(EIO));
    // FFmpeg's code can only say EIO, so the exception's text is kept beside it for the message
    // shown to the user.
    EXPECT_EQ(badIo.LastError(), QStringLiteral("member file changed"));
    EXPECT_EQ(AvStreamWrite(&badIo, buf, 10), AVERROR(EIO));
    EXPECT_EQ(badIo.LastError(), QStringLiteral("disc gone"));
    EXPECT_EQ(AvStreamSeek(&badIo, 0, SEEK_SET), AVERROR(EIO));
    EXPECT_EQ(badIo.LastError(), QStringLiteral("seek failed"));

    TCappedStream capped(100);
    TAvStreamIO cappedIo(capped);
    EXPECT_EQ(AvStreamWrite(&cappedIo, buf, 60), 60);
    // Just 40 of these 60 bytes fit. The callback reports a full disc rather than the partial
    // count.
    EXPECT_EQ(AvStreamWrite(&cappedIo, buf, 60), AVERROR(ENOSPC));
}

TEST(FFmpegIo, AvioContextEndsAndReportsShortWrites) {
    // Reading through FFmpeg's own buffered reader must end at the end of data.
    AvIoContextPtr pb = CreateAvIoContext(std::make_unique<TMemoryStream>(Bytes(3000)), false);
    std::vector<uint8_t> buf(8192);
    EXPECT_EQ(avio_read(pb.get(), buf.data(), 8192), 3000);
    EXPECT_EQ(avio_read(pb.get(), buf.data(), 8192), AVERROR_EOF);
    EXPECT_TRUE(avio_feof(pb.get()));
    // Having reached the end must not prevent seeking back.
    EXPECT_EQ(avio_seek(pb.get(), 2990, SEEK_SET), 2990);
    EXPECT_EQ(avio_size(pb.get()), 3000);

    TCappedStream capped(1000);
    AvIoContextPtr out = CreateAvIoContext(capped, true, 512);
    std::vector<uint8_t> data(4000, 0xAB);
    // avio_write returns nothing, so a failure is visible only in the context's error field, after
    // the flush has pushed out what was still buffered.
    avio_write(out.get(), data.data(), static_cast<int>(data.size()));
    avio_flush(out.get());
    EXPECT_EQ(out->error, AVERROR(ENOSPC)) << "a short write must not pass silently";

    TThrowingStream bad;
    AvIoContextPtr badIn = CreateAvIoContext(bad, false);
    EXPECT_LT(avio_read(badIn.get(), buf.data(), 100), 0);
    // The text from the thrown exception can be fetched through the context, although FFmpeg
    // passed on just a negative code.
    EXPECT_EQ(AvIoLastError(badIn.get()), QStringLiteral("member file changed"));
}

TEST(FFmpegIo, TimeTexts) {
    // Times are in microseconds. Minutes are not carried into hours, so 4500 seconds give 75:00,
    // and a fraction appears only from a full millisecond up: 999 gives 00:00. The no-time value
    // gives an empty text.
    struct Out { int64_t us; const char* text; };
    for (const Out& c : {Out{-1500000, "-00:01.500"}, Out{3600000000LL, "60:00"}, Out{0, "00:00"},
                         Out{65250000, "01:05.250"}, Out{4500000000LL, "75:00"},
                         Out{999, "00:00"}, Out{kAvNoPtsValue, ""}})
        EXPECT_EQ(AvTimeToStr(c.us), QString::fromLatin1(c.text)) << c.us;

    struct In { const char* text; bool ok; int64_t us; };
    // Up to three fields are read from the right: 1:02:03.5 is 3600 + 120 + 3.5 seconds. An empty
    // field is passed over, so 1::30 is 90 seconds, and what follows a fraction is ignored, so
    // 1.5:30 is 1.5 seconds. Empty text counts as zero; a number too large is refused. The split
    // literal keeps the digits 30 out of the hex escape before them.
    const In cases[] = {
        {"1:02:03.5", true, 3723500000LL}, {"2:30", true, 150000000}, {"90", true, 90000000},
        {"", true, 0}, {"1:2:3:4", false, 0}, {"1;2", false, 0}, {"1.5:30", true, 1500000},
        {"1.500", true, 1500000}, {" 1 : 30 ", true, 90000000}, {"1::30", true, 90000000},
        {"-5", true, -5000000}, {"-1:30", true, -90000000}, {"--5", false, 0}, {"+5", true, 5000000}, {"5-3", false, 0}, {"1:2:3:4.5", false, 0},
        {"1:2:3.250", true, 3723250000LL}, {".5", true, 500000}, {"1x", false, 0},
        {"99999999999", false, 0}, {"-1000000", true, -1000000000000LL},
        {"1\xC4\xBA" "30", false, 0},  // a letter whose low byte is ':'
        // The fraction is a decimal fraction of a second, cut at the milliseconds.
        {"00:01.3", true, 1300000}, {"00:01.30", true, 1300000}, {"00:01.300", true, 1300000},
        {"00:01.05", true, 1050000}, {"1.2349", true, 1234000}, {"-00:00.04", true, -40000},
        {"1.", true, 1000000},
    };
    for (const In& c : cases) {
        int64_t t = -1;
        EXPECT_EQ(StrToAvTime(QString::fromUtf8(c.text), t), c.ok) << c.text;
        // The value is compared only on success; the test asks nothing of it after a refusal.
        if (c.ok) {
            EXPECT_EQ(t, c.us) << c.text;
        }
    }
    // What the time fields show reads back as the same time.
    for (int64_t us : {0LL, 61000000LL, 3599999000LL, -1500000LL, 754321000LL}) {
        // The inputs are whole milliseconds because the text carries no finer part and would lose
        // the rest.
        int64_t back = 0;
        ASSERT_TRUE(StrToAvTime(AvTimeToStr(us), back)) << us;
        EXPECT_EQ(back, us);
    }
}

TEST(FFmpegIo, ClampRoundAndPackets) {
    EXPECT_EQ(ClampRound(-32767, 32767, 40000.0), 32767);
    EXPECT_EQ(ClampRound(-32767, 32767, -40000.0), -32767);
    // Halves go to the even neighbour: -0.5 gives 0, and both 1.5 and 2.5 give 2.
    EXPECT_EQ(ClampRound(-32767, 32767, -0.5), 0);
    EXPECT_EQ(ClampRound(-32767, 32767, 1.5), 2);
    EXPECT_EQ(ClampRound(-32767, 32767, 2.5), 2);
    // Not-a-number ends at the upper limit.
    EXPECT_EQ(ClampRound(-32767, 32767, std::nan("")), 32767);

    AvPacketPtr p = MakeAvPacket();
    InitAvPacket(p.get());
    EXPECT_EQ(p->pts, kAvNoPtsValue);
    EXPECT_EQ(p->dts, kAvNoPtsValue);
    EXPECT_EQ(p->pos, -1);
    EXPECT_EQ(p->data, nullptr);
    p->pts = 900;
    p->flags = AV_PKT_FLAG_KEY;
    const char payload[] = "SPU";
    // The length of 3 leaves out the literal's closing zero, so the zero found at data[3] must
    // come from the padding that FFmpeg's readers require behind packet data.
    ASSERT_EQ(AvPacketSetData(p.get(), payload, 3), 0);
    EXPECT_EQ(p->pts, 900) << "setting data keeps the times";
    EXPECT_EQ(p->flags, AV_PKT_FLAG_KEY);
    EXPECT_EQ(std::memcmp(p->data, "SPU", 3), 0);
    EXPECT_EQ(p->data[3], 0) << "padding is zeroed";
    AvPacketPtr copy = MakeAvPacket();
    // Takes a second reference to the same buffer, so the bytes have to survive when the first
    // packet is freed.
    ASSERT_EQ(av_packet_ref(copy.get(), p.get()), 0);
    FreeAvPacket(p.get());
    EXPECT_EQ(p->data, nullptr);
    EXPECT_EQ(std::memcmp(copy->data, "SPU", 3), 0) << "the data is reference counted";
}

// Collects finished log lines through the global hook. The hook can run on whichever thread logs,
// so the list is guarded by a mutex, and it captures this, so it has to be removed before the
// fixture goes away.
class FFmpegLog : public ::testing::Test {
protected:
    void SetUp() override {
        SetFFmpegLogHook([this](int, const QByteArray& line) {
            std::lock_guard lock(m_mutex);
            m_lines << QString::fromLatin1(line);
        });
        SetFFmpegLogging(true);
    }
    void TearDown() override {
        SetFFmpegLogging(false);
        SetFFmpegLogHook(nullptr);
    }
    // Returns a copy made under the lock, so a test can inspect it while logging goes on.
    QStringList Lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::mutex m_mutex;
    QStringList m_lines;
};

// Each thread writes its lines in three pieces while the other does the same. The pieces must be
// joined per thread and delivered only at the newline; one shared buffer would mix the letters.
TEST_F(FFmpegLog, LinesOfTwoThreadsStayIntact) {
    EXPECT_EQ(av_log_get_level(), AV_LOG_DEBUG);
    constexpr int kLines = 300;
    auto worker = [](char c) {
        const QByteArray run(3000, c);
        for (int i = 0; i < kLines; ++i) {
            // One line in three pieces, as FFmpeg's own code often writes them.
            av_log(nullptr, AV_LOG_INFO, "%c%d:", c, i);
            av_log(nullptr, AV_LOG_INFO, "%s", run.constData());
            av_log(nullptr, AV_LOG_INFO, "%s\n", run.constData());
        }
    };
    std::thread a(worker, 'a'), b(worker, 'b');
    a.join();
    b.join();
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 2 * kLines);
    int perThread[2] = {};
    for (const QString& l : lines) {
        const QChar c = l.at(0);
        const int colon = l.indexOf(QLatin1Char(':'));
        // The letter and at least one digit come before the colon, so it stands at index 2 or
        // later.
        ASSERT_GT(colon, 1) << l.left(40).toStdString();
        // The two pieces of 3000 must follow the colon complete and in one letter.
        EXPECT_EQ(l.mid(colon + 1), QString(6000, c)) << "mixed line from " << c.toLatin1();
        ++perThread[c == QLatin1Char('a') ? 0 : 1];
    }
    EXPECT_EQ(perThread[0], kLines);
    EXPECT_EQ(perThread[1], kLines);
}

TEST_F(FFmpegLog, OwnTextsLevelsAndLongLines) {
    // The text is passed as it is, not as a format, so the percent sign survives. The line is held
    // back until the newline of the next call.
    AvLog(nullptr, 0, "100% sure");
    AvLog(nullptr, 0, "\n");
    // The project's own format rules give upper-case hex digits, 000000FF for 255, where printf
    // would give lower case.
    AvLogFmt(nullptr, 1, QStringLiteral("stream %d of %s [Code 0x%.8xh]\n"), 3, QStringLiteral("input"), 255);
    AvLogFmt(nullptr, 2, QStringLiteral("debug detail\n"));
    av_log_set_level(AV_LOG_INFO);
    // Level 2 is dropped once FFmpeg's level is at info, though the same level passed a moment
    // before.
    AvLogFmt(nullptr, 2, QStringLiteral("filtered out\n"));
    // The overlong line is cut at kFFmpegLogLineMax and the rest discarded, so the next line
    // starts afresh.
    av_log(nullptr, AV_LOG_INFO, "%s\n", QByteArray(40000, 'x').constData());
    av_log(nullptr, AV_LOG_INFO, "after\n");
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("100% sure"));
    EXPECT_EQ(lines[1], QStringLiteral("stream 3 of input [Code 0x000000FFh]"));
    EXPECT_EQ(lines[2], QStringLiteral("debug detail"));
    EXPECT_EQ(lines[3], QString(kFFmpegLogLineMax, QLatin1Char('x')));
    EXPECT_EQ(lines[4], QStringLiteral("after"));
    EXPECT_EQ(AvPixFmtName(AV_PIX_FMT_YUV420P), QStringLiteral("yuv420p"));
    EXPECT_EQ(AvPixFmtName(-5), QStringLiteral("none"));
}

// With the debug log off (before any file is analysed), a hook still takes
// FFmpeg's notes and nothing reaches standard error; without one they go there.
TEST_F(FFmpegLog, AHookTakesTheNotesWithTheDebugLogOff) {
    SetFFmpegLogging(false);
    testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_WARNING, "kf-warning-note\n");
    av_log(nullptr, AV_LOG_DEBUG, "kf-debug-note\n");
    // Taking the hook away in the middle of the test sends the next note to standard error, which
    // shows both routes in one capture.
    SetFFmpegLogHook(nullptr);
    av_log(nullptr, AV_LOG_WARNING, "kf-unhooked-note\n");
    const std::string err = testing::internal::GetCapturedStderr();
    // The debug note is absent because the lower level with logging off filters it out.
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("kf-warning-note")});
    EXPECT_EQ(err.find("kf-warning-note"), std::string::npos) << err;
    EXPECT_NE(err.find("kf-unhooked-note"), std::string::npos) << err;
}

// Runs without the fixture, since its hook would swallow the lines. Even with logging on, debug
// and verbose lines must stay off standard error while errors still reach it.
TEST(FFmpegLogWithoutHook, DebugLinesStayOffStandardError) {
    SetFFmpegLogHook(nullptr);
    SetFFmpegLogging(true);
    testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_DEBUG, "kf-debug-detail\n");
    av_log(nullptr, AV_LOG_VERBOSE, "kf-verbose-detail\n");
    av_log(nullptr, AV_LOG_ERROR, "kf-error-line\n");
    const std::string err = testing::internal::GetCapturedStderr();
    SetFFmpegLogging(false);
    EXPECT_EQ(err.find("kf-debug-detail"), std::string::npos) << err;
    EXPECT_EQ(err.find("kf-verbose-detail"), std::string::npos) << err;
    EXPECT_NE(err.find("kf-error-line"), std::string::npos) << err;
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

// Formats in the table get a description padded to a fixed layout, which is why the spaces count.
// Formats outside it give FFmpeg's name, and numbers FFmpeg does not know give none.
TEST(PixelFormatTexts, KnownFormatsGetTheirTextOthersTheirName) {
    const struct {
        int fmt;
        const char* text;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, "Planar YUV 4:2:0, 12bpp"},
        {AV_PIX_FMT_NV21, "Planar YVU 4:2:0, 12bpp"},
        {AV_PIX_FMT_RGB32, "Packed RGB 8:8:8, 32bpp"},
        {AV_PIX_FMT_BGR24, "Packed BGR 8:8:8, 24bpp"},
        {AV_PIX_FMT_GRAY8, "Gray 8 Y        ,  8bpp"},
        {AV_PIX_FMT_GRAY16BE, "Gray 16 Y BE    , 16bpp"},
        {AV_PIX_FMT_YUV420P10LE, "yuv420p10le"},
        {AV_PIX_FMT_NONE, "none"},
        {100000, "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PixelFormatDescription(c.fmt), QString::fromLatin1(c.text)) << c.fmt;
}

// Every text says what FFmpeg's own descriptor says about its format: bits
// per pixel, planar or packed, byte order. A text under the wrong key fails.
TEST(PixelFormatTexts, AgreeWithFFmpegsDescriptors) {
    static const QRegularExpression bppRe(QStringLiteral("(\\d+)bpp$"));
    int described = 0;
    for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d; d = av_pix_fmt_desc_next(d)) {
        const int fmt = av_pix_fmt_desc_get_id(d);
        const QString text = PixelFormatDescription(fmt);
        SCOPED_TRACE(d->name);
        // A text equal to FFmpeg's name means the format has no description, so there is nothing
        // to check.
        if (text == QLatin1String(d->name)) continue;
        ++described;
        const auto m = bppRe.match(text);
        // Hardware formats stand for opaque surfaces whose descriptors give no usable pixel size.
        if (!(d->flags & AV_PIX_FMT_FLAG_HWACCEL)) {
            ASSERT_TRUE(m.hasMatch()) << text.toStdString();
            // The padded size counts filler bits too, so a format with 24 colour bits in 32 has to
            // say 32bpp.
            EXPECT_EQ(m.captured(1).toInt(), av_get_padded_bits_per_pixel(d));
        }
        const bool planar = d->flags & AV_PIX_FMT_FLAG_PLANAR;
        if (text.startsWith(QLatin1String("Planar"))) {
            EXPECT_TRUE(planar);
        }
        if (text.startsWith(QLatin1String("Packed"))) {
            EXPECT_FALSE(planar);
        }
        // The spaces around BE and LE make sure that whole words are matched.
        if (text.contains(QLatin1String(" BE ")) || text.contains(QLatin1String(" LE "))) {
            EXPECT_EQ(text.contains(QLatin1String(" BE ")), bool(d->flags & AV_PIX_FMT_FLAG_BE));
        }
    }
    // Every key of the table names a format this FFmpeg has.
    EXPECT_EQ(described, 40);
}

}  // namespace
}  // namespace kf
