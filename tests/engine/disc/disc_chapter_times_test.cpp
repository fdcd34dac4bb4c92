// Chapters start where they were asked for: the encoder opens a group of
// pictures (and so a VOBU and a cell) on the picture shown nearest each
// chapter's time, not at the next group it would have begun anyway. lsdvd
// reads the chapters' lengths from the disc's program chain; each start
// lies within one picture of its time, with one encoder and with the pool
// of encoders, for chapters at a period (kf_convert) and for a chapter
// typed into a project the window loads.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <iostream>
#include <ostream>

#include "app/core/project_document.h"
#include "convert_session.h"
#include "disc_support.h"
#include "kf_version.h"
#include "model/chapters.h"
#include "model/titlesets.h"
#include "platform/property_files.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

constexpr double kPalPicture = 0.040;
constexpr double kNtscPicture = 1001.0 / 30000.0;

// Ten seconds of a small moving picture.
QString TenSeconds(const char* rate)
{
    return FfmpegFixture(
        QStringLiteral("chapters_10s_%1.mp4").arg(QString::fromLatin1(rate).replace('/', '_')),
        {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=320x240:rate=%1:duration=10").arg(rate),
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

// The disc's one title has a chapter starting at each of the times (seconds,
// after the first chapter's start at 0), each within one picture.
void ExpectChapterStarts(const QString& folder, const std::vector<double>& times, double picture,
                         const char* what)
{
    const std::vector<LsdvdTitle> titles = RunLsdvd(folder);
    ASSERT_EQ(titles.size(), 1u);
    const std::vector<double>& lengths = titles[0].chapterLengths;
    ASSERT_EQ(lengths.size(), times.size() + 1);
    double start = 0;
    for (size_t k = 0; k < times.size(); ++k) {
        start += lengths[k];
        EXPECT_NEAR(start, times[k], picture + 1e-3) << "chapter " << k + 2;
        std::cout << "[ figures  ] " << what << ": chapter " << k + 2 << " at " << start << " s\n";
    }
}

struct ChapterCase {
    const char* name;
    const char* rate;  // the source's picture rate
    QStringList args;
    double period;   // seconds
    double picture;  // seconds
};

void PrintTo(const ChapterCase& c, std::ostream* os)
{
    *os << c.name;
}

class DiscChapterTimes : public ::testing::TestWithParam<ChapterCase> {};

TEST_P(DiscChapterTimes, StartWithinOnePictureOfTheirTimes)
{
    const ChapterCase& c = GetParam();
    const QString source = TenSeconds(c.rate);
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const DiscRun run =
        ConvertDisc(QStringList{"--no-menu", "--chapters-every", QString::number(c.period)} +
                        c.args + QStringList{source},
                    dir.path() + "/disc");
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectChapterStarts(run.folder, {c.period, 2 * c.period, 3 * c.period}, c.picture, c.name);
}

// Periods whose multiples fall between the groups of pictures the encoder
// would begin by itself (every 12 pictures in PAL, every 15 in NTSC).
const ChapterCase kChapterCases[] = {
    {"OneEncoderPal", "25", {"--pal", "--encoders", "1"}, 3.0, kPalPicture},
    {"EncoderPoolPal", "25", {"--pal", "--encoders", "3"}, 3.0, kPalPicture},
    {"OneEncoderNtsc", "30000/1001", {"--ntsc", "--encoders", "1"}, 3.2, kNtscPicture},
    // Film pictures with pulldown flags: a cell starts on a top field, so on
    // the nearest picture with an even number of fields before it, up to
    // 1.5 pictures away (lsdvd counts 30 frames a second: 0.1 % more).
    {"FilmNtsc", "24000/1001", {"--ntsc", "--encoders", "1"}, 3.2, 2 * 1001.0 / 24000.0},
};

INSTANTIATE_TEST_SUITE_P(Disc, DiscChapterTimes, ::testing::ValuesIn(kChapterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A chapter typed into the tree: a project saved with a chapter at 0:04.11
// (between two pictures' times: the nearer, 4.12 s, is taken), loaded and
// converted by the window's unattended run.
TEST(DiscChapterTimes, TypedInAProjectStartsOnItsPicture)
{
    const QString source = TenSeconds("25");
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    // Named as the source: the window names its disc folder after it.
    const QString project =
        dir.path() + "/" + QFileInfo(source).completeBaseName() + kProjectExtension;
    {
        ConvertRequest request;
        QString error;
        ASSERT_TRUE(ParseConvertArguments(
            {"--pal", "--no-menu", "--out", dir.path() + "/unused", source}, request, error))
            << error.toStdString();
        ConvertSession session;
        ASSERT_TRUE(session.Prepare(request)) << session.Error().toStdString();
        Tinput_titleset& title = *session.Project().GetTitleset(0);
        ASSERT_NE(title.Chapters().AddChapter(4'110'000), nullptr);
        XmlPropertyFile file(QString::fromLatin1(kProjectRootName));
        // The version this build's window writes.
        WriteProjectDocument(file, session.Project(),
                             QStringLiteral("%1.%2.%3.%4")
                                 .arg(KF_VERSION_MAJOR)
                                 .arg(KF_VERSION_MINOR)
                                 .arg(KF_VERSION_PATCH)
                                 .arg(KF_VERSION_BUILD));
        file.SaveToFile(project);
        session.Discard();
    }
    const DiscRun run = ConvertDiscInWindow({"--pal", "--no-menu", project}, dir.path() + "/disc");
    if (!run.prepared && run.prepareError == QLatin1String("this build has no window program"))
        GTEST_SKIP() << run.prepareError.toStdString();
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectChapterStarts(run.folder, {4.12}, kPalPicture / 2, "ProjectChapter");
}

}  // namespace
}  // namespace kf::test
