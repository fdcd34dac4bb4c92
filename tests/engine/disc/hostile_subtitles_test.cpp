// Subtitle files and numbers that once crashed the converter, ran it for
// minutes or overflowed its arithmetic: each now converts in seconds or is
// refused, and an interrupt ends the tool at once whatever it is doing.
#include <gtest/gtest.h>

#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>

#include "convert_session.h"
#include "disc_support.h"
#include "input/subtitles/ssa_reader.h"
#include "input/subtitles/subtitle_file.h"
#include "input/subtitles/vobsub_reader.h"
#include "support/fixtures.h"
#include "support/hostile_subtitles.h"

namespace kf::test {
namespace {

QString Repro(const QString& name)
{
    return DataDir() + QStringLiteral("/repro/") + name;
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// --- one event taller than any picture ------------------------------------

struct TallEvent {
    const char* name;
    std::function<QByteArray()> bytes;
};

void PrintTo(const TallEvent& c, std::ostream* os)
{
    *os << c.name;
}

class TallEvents : public ::testing::TestWithParam<TallEvent> {};

// Once a stack overflow (a tree one level deeper per line) and, for the
// SubRip event, 3 GB: now the event is cut to what a picture can show, with
// one warning that names it, and the disc plays with its sub-picture.
TEST_P(TallEvents, ConvertWithOneWarning)
{
    QTemporaryDir dir;
    const QString subtitle = WriteFixture(dir.path(), QString::fromLatin1(GetParam().name),
                                          GetParam().bytes());
    const QString out = dir.path() + QStringLiteral("/disc");
    const ToolResult tool = RunTool(QStringLiteral(KF_CONVERT_TOOL),
                                    {"--no-menu", "--out", out, ShortMpegTs(), "--subtitle", subtitle});
    ASSERT_EQ(tool.exitCode, 0) << tool.err.toStdString();
    EXPECT_EQ(tool.err.count("more text than a picture can show"), 1) << tool.err.toStdString();
    EXPECT_TRUE(tool.err.contains("subtitle at 0:00:00,500")) << tool.err.toStdString();
    ExpectedTitle title;
    title.seconds = 4;
    title.audioFormats = {"*"};
    title.subtitles = {{QString(), {0.5}, {}}};
    ExpectDiscPlays(out, {title});
}

const TallEvent kTallEvents[] = {
    {"deep-lines.ssa", [] { return DeepLinesSsa(); }},
    {"tall-event.srt", [] { return TallEventSrt(); }},
};

INSTANTIATE_TEST_SUITE_P(HostileSubtitles, TallEvents, ::testing::ValuesIn(kTallEvents),
                         [](const auto& info) {
                             return QString::fromLatin1(info.param.name)
                                 .replace(QRegularExpression("[^A-Za-z]"), "")
                                 .toStdString();
                         });

// Markup is read, not drawn: an empty italic pair gives the same sub-picture
// bytes as the bare text. (kf_convert once never registered the tags and drew
// "<i></i>" as letters.)
TEST(SubtitleMarkup, EmptyTagPairDrawsNothingInTheTool)
{
    QTemporaryDir dir;
    auto subtitleBytes = [&](const char* name, const char* text) {
        const QByteArray srt = QByteArray("1\r\n00:00:00,500 --> 00:00:02,500\r\n") + text + "\r\n\r\n";
        const QString out = dir.path() + QStringLiteral("/") + QLatin1String(name);
        const ToolResult tool = RunTool(
            QStringLiteral(KF_CONVERT_TOOL),
            {"--no-menu", "--out", out, ShortMpegTs(), "--subtitle",
             WriteFixture(dir.path(), QLatin1String(name) + QStringLiteral(".srt"), srt)});
        EXPECT_EQ(tool.exitCode, 0) << tool.err.toStdString();
        const ToolResult probe =
            RunTool(QStringLiteral("ffprobe"),
                    {"-v", "error", "-probesize", "50M", "-analyzeduration", "50M", "-select_streams",
                     "s", "-show_data_hash", "MD5", "-show_entries", "packet=data_hash", "-of", "csv=p=0",
                     out + QStringLiteral("/VIDEO_TS/VTS_01_1.VOB")});
        EXPECT_EQ(probe.exitCode, 0) << probe.err.toStdString();
        return probe.out.trimmed();
    };
    const QByteArray plain = subtitleBytes("plain", "Hello");
    const QByteArray tagged = subtitleBytes("tagged", "Hello<i></i>");
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_EQ(tagged, plain);
}

// The committed reproducers are the routines' output, byte for byte.
TEST(HostileSubtitles, ReproducersMatchTheirRoutines)
{
    EXPECT_EQ(FileBytes(Repro(QStringLiteral("deep-lines.ssa"))), DeepLinesSsa());
    EXPECT_EQ(FileBytes(Repro(QStringLiteral("negative-colour.ssa"))),
              ColourSsa(QStringLiteral("-&H8000000000000000")));
}

// A text track of 200 samples of 1 ms (the committed reproducer): each is
// too short to show. The log once had a line for each; now the first is
// told as it comes and the others in one count, and the disc plays.
TEST(HostileSubtitles, SamplesTooShortToShowAreCountedOnce)
{
    QTemporaryDir dir;
    const QString out = dir.path() + QStringLiteral("/disc");
    const ToolResult tool = RunTool(QStringLiteral(KF_CONVERT_TOOL),
                                    {"--no-menu", "--out", out,
                                     Repro(QStringLiteral("text-samples-1ms.mp4"))});
    ASSERT_EQ(tool.exitCode, 0) << tool.err.toStdString();
    EXPECT_EQ(tool.err.count("Subtitle duration is bogus: 1"), 1) << tool.err.left(2000).toStdString();
    EXPECT_TRUE(tool.err.contains("warning: 199 more sub-pictures of stream #2 could not be shown "
                                  "and were skipped"))
        << tool.err.left(2000).toStdString();
    EXPECT_LT(tool.err.count('\n'), 20) << tool.err.left(2000).toStdString();
    ExpectedTitle title;
    title.seconds = 2;
    ExpectDiscPlays(out, {title});
}

// --- an interrupt in every phase -------------------------------------------

struct Interrupt {
    const char* name;
    int signal;
    // Output after which the signal goes; empty: as soon as the tool runs.
    const char* after;
    // The title's subtitle file, empty for none; none means the default menus.
    std::function<QByteArray()> subtitles;
};

void PrintTo(const Interrupt& c, std::ostream* os)
{
    *os << c.name;
}

class Interrupts : public ::testing::TestWithParam<Interrupt> {};

// The tool stops within a second on an idle machine; the bound here leaves
// room for a loaded one (and the sanitizers, and their leak check at exit)
// while staying well under the job's own length, so a signal that is only
// noticed when the job ends still fails.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 kEndAfterSignalMs = 8000;
#else
constexpr qint64 kEndAfterSignalMs = 3000;
#endif

// A child kf_convert is signalled at a known point and must be gone promptly,
// with a non-zero status (by the signal itself before the job starts, 130
// after) and no IFO over what it left.
TEST_P(Interrupts, EndTheToolPromptly)
{
    const Interrupt& c = GetParam();
    QTemporaryDir dir;
    const QString out = dir.path() + QStringLiteral("/disc");
    QStringList args{"--out", out, ShortMpegTs()};
    if (c.subtitles)
        args << "--no-menu" << "--subtitle"
             << WriteFixture(dir.path(), QStringLiteral("subtitles.srt"), c.subtitles());
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KF_CONVERT_TOOL), args);
    ASSERT_TRUE(p.waitForStarted());
    QByteArray seen;
    while (*c.after && !seen.contains(c.after) && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        seen += p.readAll();
    }
    ASSERT_EQ(p.state(), QProcess::Running) << "ended before " << c.after << ": "
                                            << seen.toStdString();
    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(kill(pid_t(p.processId()), c.signal), 0);
    const bool ended = p.waitForFinished(10000);
    const qint64 ms = timer.elapsed();
    seen += p.readAll();
    ASSERT_TRUE(ended) << seen.toStdString();
    EXPECT_LT(ms, kEndAfterSignalMs) << seen.toStdString();
    if (p.exitStatus() == QProcess::NormalExit) {
        EXPECT_EQ(p.exitCode(), 130) << seen.toStdString();
        EXPECT_TRUE(seen.contains("conversion aborted")) << seen.toStdString();
    }
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/VIDEO_TS/VIDEO_TS.IFO")));
}

// An event every 40 ms, each as much text as a picture holds: the title
// phase is mostly subtitle rendering.
QByteArray HeavySubtitles()
{
    return HeavyEventsSrt(100, 40);
}

// 60,000 events in 3 s (15 MB): the job spends its start loading them.
QByteArray PiledSubtitles()
{
    return OverlappingSrt(60000);
}

const Interrupt kInterrupts[] = {
    {"TermAtStart", SIGTERM, "", HeavySubtitles},
    {"TermWhileLoadingSubtitles", SIGTERM, "Converting", PiledSubtitles},
    {"TermWhileRenderingSubtitles", SIGTERM, "more text than a picture can show", HeavySubtitles},
    {"IntWhileRenderingSubtitles", SIGINT, "more text than a picture can show", HeavySubtitles},
    {"TermInTheMenus", SIGTERM, "Generated duration", nullptr},
};

INSTANTIATE_TEST_SUITE_P(HostileSubtitles, Interrupts, ::testing::ValuesIn(kInterrupts),
                         [](const auto& info) { return std::string(info.param.name); });

// --- numbers at the edge of their type --------------------------------------

// Each once overflowed a signed integer (UndefinedBehaviorSanitizer under
// the asan preset); now each reads to a bounded value or is refused.
TEST(HostileNumbers, ReadWithoutOverflow)
{
    struct Row {
        const char* what;
        std::function<void()> check;
    } rows[] = {
        {"SSA colour -&H8000000000000000",
         [] {
             TSSASection s;
             ASSERT_TRUE(s.ParseLine(QStringLiteral("Format: Name, PrimaryColour")));
             ASSERT_TRUE(s.ParseLine(QStringLiteral("Style: A, -&H8000000000000000")));
             ASSERT_TRUE(s.ParseLine(QStringLiteral("Style: B, -&HFF")));
             EXPECT_EQ(s.GetInt(QStringLiteral("PrimaryColour"), 0), INT64_MIN);
             EXPECT_EQ(s.GetInt(QStringLiteral("PrimaryColour"), 1), -255);
             // The low 32 bits are the colour: 0 is opaque black.
             EXPECT_EQ(s.GetColour(QStringLiteral("PrimaryColour"), 0), 0xFF000000u);
             auto file = CreateSubtitleFile(Repro(QStringLiteral("negative-colour.ssa")), {},
                                            nullptr, nullptr);
             EXPECT_TRUE(file);
         }},
        {"VobSub time offset 00:9223372036854775807:00:000",
         [] {
             EXPECT_EQ(VobSubTime(QStringLiteral("00:9223372036854775807:00:000")),
                       int64_t(1000000) * 60000);
             EXPECT_EQ(VobSubTime(QStringLiteral("-9223372036854775807:00:00:000")),
                       -int64_t(1000000) * 3600000);
             // A sign before the smallest int64_t: bounded before it is negated.
             EXPECT_EQ(VobSubTime(QStringLiteral("--9223372036854775808")),
                       -VobSubTime(QStringLiteral("-9223372036854775807")));
             EXPECT_GT(VobSubTime(QStringLiteral("--9223372036854775808")), 0);
             EXPECT_EQ(VobSubTime(QStringLiteral("00:00:01:500")), 1500);
             auto file = CreateSubtitleFile(Repro(QStringLiteral("time-offset.idx")), {},
                                            nullptr, nullptr);
             ASSERT_TRUE(file);
             EXPECT_EQ(static_cast<TSubIdxSubtitleFile*>(file.get())->TimeOffset,
                       int64_t(1000000) * 60000);
         }},
        {"kf_convert --size 10000000000000",
         [] {
             for (const char* size : {"10000000000000", "-10000000000000", "9223372036854775807"}) {
                 ConvertRequest request;
                 QString error;
                 EXPECT_FALSE(ParseConvertArguments({"--size", size, "--out", "o", "a.mp4"},
                                                    request, error))
                     << size;
                 EXPECT_TRUE(error.contains("--size")) << error.toStdString();
             }
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        r.check();
    }
}

}  // namespace
}  // namespace kf::test
