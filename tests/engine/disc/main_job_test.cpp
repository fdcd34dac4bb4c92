// The README's main job in this process: the sample clip of scripts/run-sample
// (10 s of 1280x720 H.264 + AAC, its subtitle file, a chapter every 3 s,
// the default menu). Each menu page's first picture is written to the build
// tree's menu-pages folder; the chapter page's labels, read from the page's
// scene, number the chapters, and every chapter thumbnail is the frame of the
// title where its chapter starts rather than the template's stand-in picture
// (a chapter under a subtitle starts after it); the title page's entry,
// given no picture, shows its text alone.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "disc_support.h"
#include "model/menu_elements.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

// The clip scripts/run-sample makes.
QString SampleClip()
{
    return FfmpegFixture(QStringLiteral("main_job_sample.mp4"),
                         {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-f", "lavfi",
                          "-i", "sine=frequency=440:sample_rate=48000", "-t", "10", "-ac", "2",
                          "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a",
                          "aac", "-b:a", "160k"});
}

// The stand-in picture the template drew for thumbnails.
const QString kStandIn = QStringLiteral(KF_BUILD_TEMPLATES_DIR "/default_simple/no_picture.png");

// A thumbnail that shows the stand-in differs from it by a few levels
// (scaling, 4:2:0 colour); a frame of the test picture by far more.
constexpr double kStandInDistance = 20.0;

// The source's picture at seconds, scaled to size by ffmpeg, as a PNG file.
QString SourceFrame(const QString& source, double seconds, const QSize& size, const QString& folder)
{
    const QString out = QStringLiteral("%1/frame-%2.png").arg(folder).arg(seconds);
    const ToolResult r = RunTool(
        QStringLiteral("ffmpeg"),
        {"-nostdin", "-v", "error", "-y", "-ss", QString::number(seconds), "-i", source,
         "-frames:v", "1", "-vf", QStringLiteral("scale=%1:%2").arg(size.width()).arg(size.height()),
         out});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return out;
}

TEST(MainJob, ChapterPageNumbersItsChaptersAndShowsTheirFrames)
{
    QTemporaryDir dir;
    std::unique_ptr<MenuPageRecorder> pages;
    const DiscRun run = ConvertDisc(
        {"--chapters-every", "3", "--subtitle", QStringLiteral(KF_SAMPLE_SUBTITLES), SampleClip()},
        dir.path() + QStringLiteral("/disc"), [&](ConvertSession& session) {
            pages = std::make_unique<MenuPageRecorder>(session, MenuPagesFolder("MainJob"));
        });
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectedTitle title;
    title.chapters = 4;
    title.seconds = 10.0;
    title.audioFormats = {"ac3"};
    title.subtitles = {ExpectedSubtitle{QString(), {1.0, 4.0, 7.0}, {}}};
    ExpectDiscPlays(run.folder, {title});

    const MenuPageShot* chapters = pages->Find(1, MNUS_CHAPTER);
    ASSERT_NE(chapters, nullptr) << "no chapter page encoded";
    SCOPED_TRACE(chapters->file.toStdString());
    // Chapter n's label carries n, and no format is left unexpanded.
    ASSERT_EQ(chapters->labels.size(), 4u);
    for (const MenuPageShot::Entry& label : chapters->labels) {
        const QString number = QString::number(label.param + 1);
        EXPECT_TRUE(label.text.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(number))))
            << label.text.toStdString() << " for chapter " << number.toStdString();
        EXPECT_FALSE(label.text.contains(QLatin1Char('%'))) << label.text.toStdString();
        EXPECT_FALSE(label.text.contains(QLatin1Char('<'))) << label.text.toStdString();
    }
    // Every thumbnail is the title's picture where its chapter starts as
    // lsdvd reads the starts (the nearest of those), never the stand-in. The
    // chapter asked at 9 s falls under the subtitle shown until 9.5 s: it
    // starts on the first picture after it (9.52 s), with a warning, and its
    // picture is not the one at 9 s.
    EXPECT_TRUE(run.warnings.contains(QStringLiteral(
        "Chapter #4 starts at 00:09.520 instead of 00:09: a subtitle is shown until then")))
        << run.warnings.join('\n').toStdString();
    const std::vector<LsdvdTitle> read = RunLsdvd(run.folder);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(read[0].chapterLengths.size(), 4u);
    ASSERT_EQ(chapters->thumbnails.size(), 4u);
    const QSize size = chapters->thumbnails.front().box.size();
    QStringList frames;
    double start = 0;
    for (double length : read[0].chapterLengths) {
        frames << SourceFrame(SampleClip(), start, size, dir.path());
        start += length;
    }
    EXPECT_NEAR(start - read[0].chapterLengths.back(), 9.52, 0.021);
    frames << SourceFrame(SampleClip(), 9.0, size, dir.path());
    for (const MenuPageShot::Entry& thumb : chapters->thumbnails) {
        SCOPED_TRACE("chapter " + std::to_string(thumb.param + 1));
        ASSERT_EQ(thumb.box.size(), size);
        EXPECT_GT(MeanDifference(chapters->picture, thumb.box, kStandIn), kStandInDistance);
        std::vector<double> distance;
        for (const QString& frame : frames)
            distance.push_back(MeanDifference(chapters->picture, thumb.box, frame));
        const auto nearest = std::min_element(distance.begin(), distance.end()) - distance.begin();
        EXPECT_EQ(nearest, thumb.param) << "distances " << ::testing::PrintToString(distance);
    }

    // A title's entry on the title page shows a picture only when one is
    // chosen for it; the default template names none, so the entry is its text.
    const MenuPageShot* titles = pages->Find(0, MNUS_TITLE);
    ASSERT_NE(titles, nullptr) << "no title page encoded";
    EXPECT_EQ(titles->thumbnails.size(), 0u) << titles->file.toStdString();
    EXPECT_EQ(titles->labels.size(), 1u) << titles->file.toStdString();
}

}  // namespace
}  // namespace kf::test
