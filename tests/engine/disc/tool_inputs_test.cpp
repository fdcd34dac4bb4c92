// kf_convert on what it is handed that is not what it seems: a pipe named as
// a source or subtitle, a template whose values are out of range, and links
// inside the output folder that an earlier disc's replacement could follow.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "disc_support.h"
#include "support/dvd_fixture_disc.h"
#include "support/fixtures.h"
#include "support/qt_printers.h"

namespace kf::test {
namespace {

QString ConvertTool()
{
    return QStringLiteral(KF_CONVERT_TOOL);
}

// Each name for what it is: a pipe (or a link to one) is no file the job
// could read twice, and is not reported as missing.
TEST(ToolInputs, PipesAndMissingFilesAreNamedForWhatTheyAre)
{
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("clip.mpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("link.srt"));
    ASSERT_TRUE(QFile::link(pipe, link));
    const QString missing = dir.filePath(QStringLiteral("missing.srt"));
    const QString out = dir.filePath(QStringLiteral("disc"));
    const struct {
        const char* name;
        QStringList args;
        QString said;
    } cases[] = {
        {"pipe as source", {pipe}, QStringLiteral("Source \"%1\" is not a regular file").arg(pipe)},
        {"link to a pipe as subtitle",
         {"--subtitle", link, ShortMpegTs()},
         QStringLiteral("Source \"%1\" is not a regular file").arg(link)},
        {"missing subtitle",
         {"--subtitle", missing, ShortMpegTs()},
         QStringLiteral("Source \"%1\" does not exist").arg(missing)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult r =
            RunTool(ConvertTool(), QStringList{"--no-menu", "--out", out} + c.args, 30000);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(c.said.toUtf8())) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

// A container may declare any length (this MKV's times start at 10^11 s):
// one past what a disc plays is refused before the size budget, which
// multiplied it by the audio rate past 64 bits, and the refusal names it.
TEST(ToolInputs, ASourceLongerThanAnyDiscIsRefusedWithItsLength)
{
    QTemporaryDir dir;
    const QString source = DataDir() + QStringLiteral("/repro/start-at-1e11-seconds.mkv");
    const QString out = dir.filePath(QStringLiteral("disc"));
    const ToolResult r =
        RunTool(ConvertTool(), {"--no-menu", "--size", "100", "--out", out, source}, 60000);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("kf_convert: The source \"") &&
                r.err.contains("/start-at-1e11-seconds.mkv\" lasts 27777777:46:40: no disc can "
                               "hold it."))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
}

// A template value the reader leaves at its default is named, with the file
// and the key: a main part longer than any stored time leaves its page
// without one, which fails the menus; a font of 2^31 - 1 points (which
// overflowed the text engine's sizes) leaves the style at its own size; a
// page size out of range leaves the page at the standard size (it was 0,
// and the job failed late on the page's pictures), and so does one too small
// or too large to draw a page at; a button wholly outside its page is left
// out.
TEST(ToolInputs, TemplateValuesLeftAtTheirDefaultsAreNamed)
{
    QTemporaryDir dir;
    const QString plain = DataDir() + QStringLiteral("/templates/plain_blue");
    const QString copy = dir.filePath(QStringLiteral("plain_blue"));
    ASSERT_TRUE(CopyFolder(plain, copy) &&
                CopyFolder(plain + QStringLiteral("/images"), copy + QStringLiteral("/images")));
    const QString longMain = copy + QStringLiteral("/plain_blue.ini");
    QByteArray ini = ReadBytes(longMain);
    ASSERT_TRUE(ini.contains("main_duration=10000000"));
    ini.replace("main_duration=10000000", "main_duration=9223372036854775807");
    ASSERT_TRUE(WriteBytes(longMain, ini));
    using Refused = std::pair<const char*, const char*>;  // key, value
    const struct {
        const char* name;
        QString ini;
        int exitCode;
        std::vector<Refused> refused;
        const char* then;  // what the job says afterwards
        QStringList leftOut = {};  // buttons named as left out
    } cases[] = {
        {"main part",
         longMain,
         1,
         {{"pages\\Item0\\main_duration", "9223372036854775807"}},
         "it has no main part"},
        {"font size",
         DataDir() + QStringLiteral("/repro/huge-font-size.ini"),
         0,
         {{"TypeSettings\\Item0\\Font\\Size", "2147483647"}},
         "Title 1: title set 1"},
        {"page size",
         DataDir() + QStringLiteral("/repro/page-size-out-of-range.ini"),
         0,
         {{"pages\\Item0\\Width", "-2147483648"}, {"pages\\Item0\\Height", "2147483647"}},
         "Title 1: title set 1"},
        // Sizes the reader took but no page is drawn at: one pixel wide
        // scaled every button to nothing ("Bad button Xpos"), 16384 high
        // asked for a bitmap past any picture's, both after the title was
        // encoded.
        {"page size no page is drawn at",
         DataDir() + QStringLiteral("/repro/page-one-by-16384.ini"),
         0,
         {{"pages\\Item0\\Width", "1"}, {"pages\\Item0\\Height", "16384"}},
         "Title 1: title set 1"},
        // The smallest page taken, its buttons where a 720 x 576 page has
        // them: each outside the page failed the job after the title was
        // encoded ("Bad button Xpos - Start:719 End:719"); each is left out.
        {"buttons outside a page of the smallest size",
         DataDir() + QStringLiteral("/repro/page-72-by-72.ini"),
         0,
         {},
         "Title 1: title set 1",
         {"Item0 (200x33 at 100,101)", "Item1 (200x33 at 100,201)", "Item2 (200x33 at 100,301)"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir.filePath(QStringLiteral("disc%1").arg(n++));
        const ToolResult r =
            RunTool(ConvertTool(), {"--template", c.ini, "--out", out, ShortMpegTs()});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        for (const auto& [key, value] : c.refused) {
            const QString named =
                QStringLiteral(
                    "Menu template \"%1\": Value \"%2\" of KFT\\%3 ignored: out of range")
                    .arg(c.ini, QLatin1String(value), QLatin1String(key));
            EXPECT_TRUE(r.err.contains(named.toUtf8())) << r.err.toStdString();
        }
        for (const QString& button : c.leftOut) {
            const QString named = QStringLiteral(
                                      "Menu template \"%1\": KFT\\pages\\Item0\\buttons\\%2 lies "
                                      "outside its 72x72 page: the button is left out")
                                      .arg(c.ini, button);
            EXPECT_TRUE(r.err.contains(named.toUtf8())) << r.err.toStdString();
        }
        EXPECT_TRUE((r.out + r.err).contains(c.then)) << r.out.toStdString() << r.err.toStdString();
        // Each picture of the template is there to be read.
        EXPECT_FALSE(r.err.contains("could not be loaded")) << r.err.toStdString();
    }
}

// A video of one or two pictures: the decoders give them only when drained
// at the stream's end, and the container's size stands until then. kf_probe
// shows the size ffprobe reads and kf_convert makes a disc of it.
TEST(ToolInputs, VideosOfOneOrTwoPicturesConvert)
{
    const QString clips[] = {
        FfmpegFixture(QStringLiteral("two_pictures.mp4"),
                      {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25", "-frames:v", "2",
                       "-c:v", "libx264", "-pix_fmt", "yuv420p"}),
        FfmpegFixture(QStringLiteral("one_picture.ts"),
                      {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25", "-frames:v", "1",
                       "-c:v", "mpeg2video", "-f", "mpegts"}),
    };
    QTemporaryDir dir;
    int n = 0;
    for (const QString& clip : clips) {
        ASSERT_FALSE(clip.isEmpty());
        SCOPED_TRACE(clip.toStdString());
        const ToolResult ffprobe = RunTool(
            QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=width,height", "-of", "csv=p=0", clip});
        ASSERT_TRUE(ffprobe.out.startsWith("176,144")) << ffprobe.out.toStdString();
        const ToolResult probe = RunTool(QStringLiteral(KF_PROBE_TOOL), {clip});
        EXPECT_TRUE(probe.out.contains("176x144")) << probe.out.toStdString();
        EXPECT_FALSE(probe.out.contains("unsupported")) << probe.out.toStdString();
        const QString out = dir.filePath(QStringLiteral("disc%1").arg(n++));
        const DiscRun run = ConvertDisc({"--no-menu", clip}, out);
        ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
        ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
        ExpectDiscPlays(out, {ExpectedTitle{}});
    }
}

// Each picture of a short clip is on the disc once: it starts at the
// output picture nearest its own time, and the title ends with the last
// (two pictures once came out as three). ffprobe counts them.
TEST(ToolInputs, ShortClipsKeepEveryPictureOnce)
{
    QTemporaryDir dir;
    for (const int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        const QString clip = FfmpegFixture(
            QStringLiteral("h264_%1_pictures.mp4").arg(n),
            {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", QString::number(n),
             "-c:v", "libx264", "-pix_fmt", "yuv420p"});
        ASSERT_FALSE(clip.isEmpty());
        const DiscRun run =
            ConvertDisc({"--no-menu", "--pal", clip}, dir.filePath(QStringLiteral("disc%1").arg(n)));
        ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
        EXPECT_EQ(ProbeVideoFrames(TitleVobs(run.folder, 1)).size(), size_t(n));
    }
}

// --overwrite replaces an earlier disc whose VIDEO_TS is a link, and a
// staging folder left as a link, by replacing the links themselves: the
// folders they point to keep every file.
TEST(ToolInputs, LinksInTheOutputFolderAreReplacedNotFollowed)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("disc"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    const QString staged = dir.filePath(QStringLiteral("staged"));
    ASSERT_TRUE(QDir().mkpath(out) && QDir().mkpath(elsewhere) && QDir().mkpath(staged));
    const std::pair<QString, QByteArray> kept[] = {
        {elsewhere + QStringLiteral("/VTS_01_1.VOB"), QByteArray(4096, 'v')},
        {elsewhere + QStringLiteral("/notes.txt"), "the user's"},
        {staged + QStringLiteral("/keep.txt"), "the user's too"},
    };
    for (const auto& [path, bytes] : kept)
        ASSERT_TRUE(WriteBytes(path, bytes));
    ASSERT_TRUE(QFile::link(elsewhere, out + QStringLiteral("/VIDEO_TS")));
    ASSERT_TRUE(QFile::link(staged, out + QStringLiteral("/.kinofold-new")));

    const DiscRun run = ConvertDisc({"--no-menu", "--overwrite", ShortMpegTs()}, out);
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    for (const auto& [path, bytes] : kept)
        EXPECT_EQ(ReadBytes(path), bytes) << path.toStdString();
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase),
              QStringList({"notes.txt", "VTS_01_1.VOB"}));
    const QFileInfo videoTs(out + QStringLiteral("/VIDEO_TS"));
    EXPECT_TRUE(videoTs.isDir() && !videoTs.isSymLink());
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/VIDEO_TS/notes.txt")));
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"AUDIO_TS", "VIDEO_TS"}));
    ExpectedTitle t;
    t.seconds = 4;
    t.audioFormats = {"*"};
    ExpectDiscPlays(out, {t});
}

}  // namespace
}  // namespace kf::test
