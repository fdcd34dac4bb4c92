// The shared fixture cache: one file per set of generation arguments.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "support/fixtures.h"

namespace kf {
namespace {

// The tone comes from ffmpeg's own generator, so no input file is needed. The duration stays a
// text, which keeps the arguments, and with them the cache key, exact.
QStringList SineArgs(const char* duration)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=440:sample_rate=8000:duration=%1").arg(QLatin1String(duration))};
}

// The csv=p=0 format prints the bare number. Output that is no number becomes 0, which misses the
// tolerances below.
double Duration(const QString& path)
{
    const test::ToolResult r = test::RunTool(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                    QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
                                    QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return r.out.trimmed().toDouble();
}

TEST(FixtureCache, OneNameWithOtherArgumentsIsAnotherFile)
{
    const QString shortClip = test::FfmpegFixture(QStringLiteral("cache-key.wav"), SineArgs("0.1"));
    const QString longClip = test::FfmpegFixture(QStringLiteral("cache-key.wav"), SineArgs("0.3"));
    ASSERT_FALSE(shortClip.isEmpty());
    ASSERT_FALSE(longClip.isEmpty());
    EXPECT_NE(shortClip, longClip);
    // ffmpeg picks the container by the suffix, so the cached name must still end in it.
    EXPECT_TRUE(longClip.endsWith(QLatin1String(".wav")));
    // Measuring the audio shows that the second request did not get the first one's content under
    // a new name.
    EXPECT_NEAR(Duration(shortClip), 0.1, 0.01);
    EXPECT_NEAR(Duration(longClip), 0.3, 0.01);
    // The same definition again is the same cached file.
    EXPECT_EQ(test::FfmpegFixture(QStringLiteral("cache-key.wav"), SineArgs("0.1")), shortClip);
    EXPECT_EQ(QFileInfo(shortClip).fileName(),
              test::FixtureFileName(QStringLiteral("cache-key.wav"), SineArgs("0.1")));
    // By its plain name (no arguments) a fixture is the one made last.
    const QString again = test::FfmpegFixture(QStringLiteral("cache-key-b.wav"), SineArgs("0.2"));
    // Canonical paths resolve links, so the plain name may be a link to the file made from the
    // arguments.
    EXPECT_EQ(QFileInfo(test::FixtureDir() + QStringLiteral("/cache-key-b.wav")).canonicalFilePath(),
              QFileInfo(again).canonicalFilePath());
    EXPECT_EQ(test::FfmpegFixture(QStringLiteral("cache-key-b.wav"), {}), again);
}

}  // namespace
}  // namespace kf
