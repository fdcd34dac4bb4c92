// Chapters start where they were asked for: the encoder opens a group of
// pictures (and so a VOBU and a cell) on the picture shown nearest each
// chapter's time, not at the next group it would have begun anyway. lsdvd
// reads the chapters' lengths from the disc's program chain; each start
// lies within one picture of its time, with one encoder and with the pool
// of encoders, for chapters at a period (kf_convert) and for a chapter
// typed into a project the window loads. Each cell opens a closed group
// (read where libdvdread places the cell). A chapter under a shown subtitle
// starts after it, with a warning on both roads, and one coming up just
// after a chapter's picture leaves the chapter there; the same such job run
// side by side gives the same disc; chapters on one picture merge and none
// is a picture or two at the title's end, nor starts on an open group the
// encoder began.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <ostream>
#include <thread>

#include "app/core/project_document.h"
#include "convert_session.h"
#include "disc_support.h"
#include "kf_version.h"
#include "model/chapters.h"
#include "model/titlesets.h"
#include "platform/property_files.h"
#include "support/fixtures.h"
#include "support/pgs_captions.h"
#include "support/srt_time_text.h"

namespace kf::test {
namespace {

constexpr double kPalPicture = 0.040;
constexpr double kNtscPicture = 1001.0 / 30000.0;
constexpr double kFilmPicture = 1001.0 / 24000.0;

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
    ExpectCellsOpenClosedGroups(run.folder);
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

// Chapters at those times (µs, any, 0 too: a project file may hold them)
// added to the first title.
void AddChapters(Tinput_titlesets& project, const std::vector<int64_t>& times)
{
    TChapter_collection& chapters = project.GetTitleset(0)->Chapters();
    for (int64_t us : times)
        static_cast<Tchapter*>(chapters.Add())->Setstart_pts(us);
    chapters.Sort();
}

// A project made from kf_convert's arguments with chapters added at those
// times, saved as this build's window saves it, named as the source (the
// window names its disc folder after it), in folder; answers its path.
QString SaveProject(const QString& folder, const QStringList& args, const QString& source,
                    const std::vector<int64_t>& times)
{
    const QString project = folder + "/" + QFileInfo(source).completeBaseName() + kProjectExtension;
    ConvertRequest request;
    QString error;
    EXPECT_TRUE(ParseConvertArguments(args + QStringList{"--out", folder + "/unused", source},
                                      request, error))
        << error.toStdString();
    ConvertSession session;
    EXPECT_TRUE(session.Prepare(request)) << session.Error().toStdString();
    AddChapters(session.Project(), times);
    XmlPropertyFile file(QString::fromLatin1(kProjectRootName));
    WriteProjectDocument(file, session.Project(),
                         QStringLiteral("%1.%2.%3.%4")
                             .arg(KF_VERSION_MAJOR)
                             .arg(KF_VERSION_MINOR)
                             .arg(KF_VERSION_PATCH)
                             .arg(KF_VERSION_BUILD));
    file.SaveToFile(project);
    session.Discard();
    return project;
}

// A chapter typed into the tree: a project saved with a chapter at 0:04.11
// (between two pictures' times: the nearer, 4.12 s, is taken), loaded and
// converted by the window's unattended run.
TEST(DiscChapterTimes, TypedInAProjectStartsOnItsPicture)
{
    const QString source = TenSeconds("25");
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const QString project = SaveProject(dir.path(), {"--pal", "--no-menu"}, source, {4'110'000});
    const DiscRun run = ConvertDiscInWindow({"--pal", "--no-menu", project}, dir.path() + "/disc");
    if (!run.prepared && run.prepareError == QLatin1String("this build has no window program"))
        GTEST_SKIP() << run.prepareError.toStdString();
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectChapterStarts(run.folder, {4.12}, kPalPicture / 2, "ProjectChapter");
    ExpectCellsOpenClosedGroups(run.folder);
}

// A SubRip file of cues (start, end in seconds) in folder.
QString WriteSubtitles(const QString& folder, const QString& name,
                       const std::vector<std::pair<double, double>>& cues)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    for (size_t k = 0; k < cues.size(); ++k) {
        const QByteArray n = QByteArray::number(qulonglong(k + 1));
        f.write(n + "\n" + SrtTimeText(std::llround(cues[k].first * 1000)) + " --> " +
                SrtTimeText(std::llround(cues[k].second * 1000)) + "\nLine number " + n + "\n\n");
    }
    return path;
}

// A disc of source with chapters at every multiple of period (seconds)
// inside length and at typed (µs): on kf_convert's road the period is its
// --chapters-every (whose own rule decides which multiples are kept); the
// window takes no period under 15 s, so its road types the multiples into a
// project, which the window loads.
DiscRun ConvertWithChapters(Road road, const QStringList& args, const QString& source,
                            double period, double length, std::vector<int64_t> typed,
                            const QString& folder)
{
    if (road == Road::Convert) {
        const QStringList every =
            period > 0 ? QStringList{"--chapters-every", QString::number(period)} : QStringList{};
        if (typed.empty())
            return ConvertDisc(args + every + QStringList{source}, folder + "/disc");
        return ConvertDisc(args + every + QStringList{source}, folder + "/disc", {},
                           [&typed](Tinput_titlesets& project) { AddChapters(project, typed); });
    }
    for (int k = 1; period > 0 && k * period < length; ++k)
        typed.push_back(std::llround(k * period * 1e6));
    return ConvertDiscInWindow(args + QStringList{SaveProject(folder, args, source, typed)},
                               folder + "/disc");
}

// Ten seconds of film with stretches at video rate (as hybrid anime is
// stored), retimed by mkvmerge: 48 pictures at 23.976 (2.002 s), 60 at
// 29.97, 49 at 23.976 (an odd count of fields, to 6.06 s), 60 at 29.97
// (every picture of this stretch begins on a bottom field), 48 at 23.976.
QString HybridRateFilm()
{
    constexpr int kStretches[] = {48, 60, 49, 60, 48};
    int total = 0;
    for (int pictures : kStretches)
        total += pictures;
    const QString coded = FfmpegFixture(
        QStringLiteral("chapters_hybrid_coded.mkv"),
        {"-f", "lavfi", "-i",
         QStringLiteral("testsrc2=size=320x240:rate=30000/1001,trim=end_frame=%1").arg(total),
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    std::vector<double> times;
    double at = 0;
    for (size_t k = 0; k < std::size(kStretches); ++k)
        for (int n = 0; n < kStretches[k]; ++n, at += (k % 2 ? 1001.0 / 30000 : 1001.0 / 24000))
            times.push_back(at);
    return RetimedByMkvmerge(coded, times, QStringLiteral("chapters_hybrid.mkv"));
}

// Chapters every 1.5 s of a title whose rate changes land where they were
// asked, read back by lsdvd: at video rate (3.0 s, and 7.5 s where every
// picture begins on a bottom field) within one picture; in film (1.5, 4.5,
// 6.0 and 9.0 s) on a top field, so within two film pictures as with film
// alone. Each cell opens a closed group. Both roads.
class DiscHybridChapters : public ::testing::TestWithParam<Road> {};

TEST_P(DiscHybridChapters, LandWhereAskedInFilmAndVideoAlike)
{
    const QString source = HybridRateFilm();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const DiscRun run =
        ConvertWithChapters(GetParam(), {"--ntsc", "--no-menu"}, source, 1.5, 10, {}, dir.path());
    if (!run.prepared && run.prepareError == QLatin1String("this build has no window program"))
        GTEST_SKIP() << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const std::vector<LsdvdTitle> titles = RunLsdvd(run.folder);
    ASSERT_EQ(titles.size(), 1u);
    const std::vector<double>& lengths = titles[0].chapterLengths;
    const struct {
        double at;
        double within;
    } asked[] = {{1.5, 2 * kFilmPicture}, {3.0, kNtscPicture}, {4.5, 2 * kFilmPicture},
                 {6.0, 2 * kFilmPicture}, {7.5, kNtscPicture}, {9.0, 2 * kFilmPicture}};
    ASSERT_EQ(lengths.size(), std::size(asked) + 1);
    double start = 0;
    for (size_t k = 0; k < std::size(asked); ++k) {
        start += lengths[k];
        // lsdvd counts 30 frames a second: 0.1 % more.
        EXPECT_NEAR(start, asked[k].at, asked[k].within + asked[k].at / 1000 + 1e-3)
            << "chapter " << k + 2;
        std::cout << "[ figures  ] Hybrid by " << RoadName(GetParam()) << ": chapter " << k + 2
                  << " at " << start << " s\n";
    }
    ExpectCellsOpenClosedGroups(run.folder);
}

INSTANTIATE_TEST_SUITE_P(Disc, DiscHybridChapters, ::testing::Values(Road::Convert, Road::Window),
                         [](const auto& info) { return std::string(RoadName(info.param)); });

// A chapter every 3 s of ten seconds, the second (6 s) under a subtitle
// shown from 5.8 to 6.5 s (its start read only just before the chapter's): it starts on the first picture after the subtitle
// (6.52 s), the log and the report carry a warning naming it with both
// times, and its cell still opens a closed group. Both roads, for a SubRip
// file beside the video (written only after the reading is past its start).
// The same line as an ASS track of the video's container is left out: where
// the container puts it among the pictures, and so when it is read, is not
// the file's to promise.
struct UnderSubtitleCase {
    const char* name;
    bool track;  // the line is a track of the source, not a file beside it
};

class DiscChapterUnderSubtitle
    : public ::testing::TestWithParam<std::tuple<UnderSubtitleCase, Road>> {};

TEST_P(DiscChapterUnderSubtitle, MovesPastItWithAWarning)
{
    const auto& [c, road] = GetParam();
    QString source = TenSeconds("25");
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const QString srt = WriteSubtitles(dir.path(), "cue.srt", {{5.8, 6.5}});
    QStringList args{"--pal", "--no-menu"};
    if (c.track) {
        const QString mkv = dir.filePath(QStringLiteral("cue.mkv"));
        const ToolResult made =
            RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", source, "-i", srt, "-map", "0",
                                               "-map", "1", "-c:v", "copy", "-c:s", "ass", mkv});
        ASSERT_TRUE(made.ok()) << made.err.toStdString();
        source = mkv;
    } else {
        args << "--subtitle" << srt;
    }
    const DiscRun run = ConvertWithChapters(road, args, source, 3, 10, {}, dir.path());
    if (!run.prepared && run.prepareError == QLatin1String("this build has no window program"))
        GTEST_SKIP() << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectChapterStarts(run.folder, {3.0, 6.52, 9.0}, kPalPicture / 2, c.name);
    ExpectCellsOpenClosedGroups(run.folder);
    EXPECT_EQ(
        run.warnings.filter(QStringLiteral("Chapter #")),
        QStringList{QStringLiteral(
            "Chapter #3 starts at 00:06.520 instead of 00:06: a subtitle is shown until then")});
}

INSTANTIATE_TEST_SUITE_P(Disc, DiscChapterUnderSubtitle,
                         OnBothRoads(::testing::Values(UnderSubtitleCase{"SubRipFile", false})),
                         CaseAndRoadName());

// A chapter every 2 s of ten seconds of 25 fps with a short Blu-ray
// caption coming up 20 ms after the picture the third chapter (6 s) starts
// on, cleared (and so written to the disc) before that picture is coded
// where the encoder runs apart: the chapter starts there, not under the
// caption, and is neither moved nor lost. Both roads.
class DiscChapterBeforeCaption : public ::testing::TestWithParam<Road> {};

TEST_P(DiscChapterBeforeCaption, StartsOnItsPicture)
{
    const QString source = PgsCaptionsMkv(QStringLiteral("chapters_caption_after"), 10,
                                          {{6.0, 6.08, QRect(40, 130, 240, 30)}}, QSize(320, 180));
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const DiscRun run =
        ConvertWithChapters(GetParam(), {"--pal", "--no-menu"}, source, 2, 10, {}, dir.path());
    if (!run.prepared && run.prepareError == QLatin1String("this build has no window program"))
        GTEST_SKIP() << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectChapterStarts(run.folder, {2.0, 4.0, 6.0, 8.0}, kPalPicture / 2, "BeforeCaption");
    ExpectCellsOpenClosedGroups(run.folder);
    EXPECT_TRUE(run.warnings.filter(QStringLiteral("Chapter #")).isEmpty())
        << run.warnings.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Disc, DiscChapterBeforeCaption,
                         ::testing::Values(Road::Convert, Road::Window),
                         [](const auto& info) { return std::string(RoadName(info.param)); });

// 293 pictures of NTSC (9.776 s): one encoder opens a group every 15
// pictures, open (two B-pictures before each intra picture are coded after
// it), the last at picture 287, decoded at 9.510 s.
QString NtscJustUnderTenSeconds()
{
    return FfmpegFixture(QStringLiteral("chapters_293_ntsc.mp4"),
                         {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001", "-frames:v",
                          "293", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

// A chapter typed at 9.535 s, inside the title's last quarter second, is no
// chapter's picture, yet the encoder's group at 9.510 s is due as a little
// early for it: being open, it starts no cell. The chapter is left out (as
// one that near the end is) and the title keeps one cell, a closed group.
TEST(DiscChapterTimes, DueOnAnOpenGroupTheEncoderChoseStartsNoCell)
{
    const QString source = NtscJustUnderTenSeconds();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const DiscRun run =
        ConvertDisc({"--ntsc", "--no-menu", "--encoders", "1", source}, dir.path() + "/disc", {},
                    [](Tinput_titlesets& project) { AddChapters(project, {9'535'000}); });
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const std::vector<LsdvdTitle> titles = RunLsdvd(run.folder);
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0].chapters, 1);
    EXPECT_TRUE(run.infos.contains(QStringLiteral(
        "Chapter #2 (00:09.535) left out: too near the title's end")))
        << run.infos.join('\n').toStdString();
    ExpectCellsOpenClosedGroups(run.folder);
}

// The files of a disc's VIDEO_TS folder, by name.
std::map<QString, QByteArray> DiscFiles(const QString& folder)
{
    std::map<QString, QByteArray> files;
    const QDir dir(folder + QStringLiteral("/VIDEO_TS"));
    for (const QString& name : dir.entryList(QDir::Files)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            files[name] = f.readAll();
    }
    return files;
}

// One job, chapters every 2 s of ten seconds each due as a subtitle starts
// (so each moves past it), run by several kf_convert programs side by side
// while other threads keep the processors busy: every run writes the same
// disc, byte for byte. With a pool of encoders the pictures are typed on the
// chain threads while the subtitles are read on the worker; with one
// encoder on the encoder's thread.
class DiscSideBySide : public ::testing::TestWithParam<int> {};

TEST_P(DiscSideBySide, TheSameJobWritesTheSameDisc)
{
#ifndef KF_CONVERT_TOOL
    GTEST_SKIP() << "this build has no kf_convert";
#else
    const QString source = TenSeconds("25");
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const QString srt =
        WriteSubtitles(dir.path(), "cues.srt", {{2.0, 2.6}, {4.0, 4.6}, {6.0, 6.6}, {8.0, 8.6}});
    const QStringList args{"--pal",      "--no-menu",  "--chapters-every",
                           "2",          "--encoders", QString::number(GetParam()),
                           "--subtitle", srt,          source};
    constexpr int kRuns = 4;
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency() / 2); ++i)
        load.emplace_back([&busy] {
            while (busy.load(std::memory_order_relaxed)) {
            }
        });
    std::vector<std::unique_ptr<QProcess>> programs;
    for (int i = 0; i < kRuns; ++i) {
        programs.push_back(std::make_unique<QProcess>());
        programs.back()->start(
            QStringLiteral(KF_CONVERT_TOOL),
            args + QStringList{"--out", QStringLiteral("%1/run%2").arg(dir.path()).arg(i)});
    }
    for (auto& p : programs) {
        EXPECT_TRUE(p->waitForFinished(10 * 60 * 1000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    busy = false;
    for (std::thread& t : load)
        t.join();

    const std::map<QString, QByteArray> first = DiscFiles(dir.path() + "/run0");
    ASSERT_TRUE(first.count(QStringLiteral("VTS_01_1.VOB")));
    for (int i = 1; i < kRuns; ++i) {
        const std::map<QString, QByteArray> other =
            DiscFiles(QStringLiteral("%1/run%2").arg(dir.path()).arg(i));
        ASSERT_EQ(other.size(), first.size()) << "run " << i;
        for (const auto& [name, bytes] : first)
            EXPECT_TRUE(other.count(name) && other.at(name) == bytes)
                << name.toStdString() << " of run " << i << " differs from run 0's";
    }
    // Each chapter on the first picture after its subtitle.
    ExpectChapterStarts(dir.path() + "/run0", {2.6, 4.6, 6.6, 8.6}, kPalPicture / 2, "SideBySide");
    ExpectCellsOpenClosedGroups(dir.path() + "/run0");
#endif
}

INSTANTIATE_TEST_SUITE_P(Disc, DiscSideBySide, ::testing::Values(4, 1), [](const auto& info) {
    return info.param > 1 ? std::string("EncoderPool") : std::string("OneEncoder");
});

// Degenerate chapters: chapters that would share a picture are one chapter,
// and none is left at the title's end shorter than a few pictures.
struct DegenerateCase {
    const char* name;
    QString (*source)();
    double length;  // the source's, seconds
    QStringList args;
    std::vector<std::pair<double, double>> cues;  // a subtitle file's, when any
    double period;                                // chapters at a period (seconds), 0: none
    std::vector<int64_t> typed;                   // chapters typed into the project (µs)
    int chapters;                                 // on the disc
};

void PrintTo(const DegenerateCase& c, std::ostream* os)
{
    *os << c.name;
}

// Ten seconds of film (23.976 pictures a second).
QString TenSecondsOfFilm()
{
    return TenSeconds("24000/1001");
}

// A film of 10.01 s.
QString JustOverTenSeconds()
{
    return FfmpegFixture(
        QStringLiteral("chapters_10.01s.mp4"),
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=24000/1001:duration=10.01", "-c:v",
         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

QString TenSecondsPal()
{
    return TenSeconds("25");
}

// One line over the whole title (its text long enough to be shown that
// long). Lines that overlap one another would be shown together in units
// that meet at every start and end, and a chapter there is in no unit's way.
std::vector<std::pair<double, double>> OverTheWholeTitle()
{
    return {{0.0, 10.0}};
}

class DiscDegenerateChapters : public ::testing::TestWithParam<std::tuple<DegenerateCase, Road>> {};

TEST_P(DiscDegenerateChapters, MergeAndLeaveNoStubAtTheEnd)
{
    const auto& [c, road] = GetParam();
    const QString source = c.source();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    QStringList args = c.args;
    if (!c.cues.empty())
        args << "--subtitle" << WriteSubtitles(dir.path(), "lines.srt", c.cues);
    const DiscRun run =
        ConvertWithChapters(road, args, source, c.period, c.length, c.typed, dir.path());
    if (!run.prepared && run.prepareError == QLatin1String("this build has no window program"))
        GTEST_SKIP() << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const std::vector<LsdvdTitle> titles = RunLsdvd(run.folder);
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0].chapters, c.chapters);
    EXPECT_NEAR(titles[0].length, 10.0, 0.05);
    // No chapter of a picture or two: each lasts at least a quarter second.
    for (size_t k = 0; k < titles[0].chapterLengths.size(); ++k)
        EXPECT_GE(titles[0].chapterLengths[k], 0.25) << "chapter " << k + 1;
    ExpectCellsOpenClosedGroups(run.folder);
}

const DegenerateCase kDegenerateCases[] = {
    // Every chapter moves past the subtitles, which last to the title's end.
    {"UnderSubtitlesToTheEnd",
     TenSecondsOfFilm,
     10,
     {"--ntsc", "--no-menu"},
     OverTheWholeTitle(),
     1,
     {},
     1},
    // So under a line that goes on past the title's end, cut there.
    {"UnderASubtitlePastTheEnd",
     TenSecondsOfFilm,
     10,
     {"--ntsc", "--no-menu"},
     {{0.0, 12.0}},
     1,
     {},
     1},
    // A chapter at 10 s of a 10.01 s title would last a picture.
    {"PeriodAtTheEnd", JustOverTenSeconds, 10.01, {"--pal", "--no-menu"}, {}, 1, {}, 10},
    // Two at the start, two at the end: one chapter.
    {"TypedTwiceAtStartAndEnd",
     TenSecondsPal,
     10,
     {"--pal", "--no-menu"},
     {},
     0,
     {0, 0, 10'000'000, 10'000'000},
     1},
};

INSTANTIATE_TEST_SUITE_P(Disc, DiscDegenerateChapters,
                         ::testing::Combine(::testing::ValuesIn(kDegenerateCases),
                                            ::testing::Values(Road::Convert, Road::Window)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    RoadName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace kf::test

