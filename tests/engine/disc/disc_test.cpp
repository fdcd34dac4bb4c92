// Short generated sources converted end to end by the conversion driver,
// each disc checked by independent readers and players.
#include <gtest/gtest.h>

#include <ostream>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "disc_support.h"
#include "convert_session.h"
#include "engine/U_av_convert_50.h"
#include "foundation/ffmpeg_binding.h"
#include "model/menu_elements.h"
#include "input/av_titlesets.h"
#include "support/dvd_player.h"
#include "support/fixtures.h"
#include "support/vobsub_writer.h"

namespace kf::test {
namespace {

QString TwoLanguages()
{
    return FfmpegFixture(
        QStringLiteral("disc_two_languages.mkv"),
        {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=4", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=4", "-f", "lavfi", "-i",
         "sine=frequency=880:sample_rate=48000:duration=4", "-map", "0:v", "-map", "1:a", "-map",
         "2:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a:0", "aac",
         "-ac:a:0", "6", "-c:a:1", "mp2", "-ac:a:1", "2", "-metadata:s:a:0", "language=eng",
         "-metadata:s:a:1", "language=fra"});
}

QString SecondTitle()
{
    return FfmpegFixture(QStringLiteral("disc_second.mp4"),
                         {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=2", "-f",
                          "lavfi", "-i", "sine=frequency=550:sample_rate=48000:duration=2", "-c:v",
                          "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

// Styled lines as people write them: italics, bold, a colour, two lines.
QString StyledSrt()
{
    const QString path = FixtureDir() + QStringLiteral("/disc_styled.srt");
    if (!QFile::exists(path)) {
        QFile f(path + QStringLiteral(".tmp"));
        if (f.open(QIODevice::WriteOnly)) {
            f.write("1\n00:00:00,500 --> 00:00:01,300\n<i>In italics</i>\n\n"
                    "2\n00:00:01,600 --> 00:00:02,400\n<b>Bold</b> and <font color=\"#ffff00\">"
                    "yellow</font>\n\n"
                    "3\n00:00:02,800 --> 00:00:03,600\nTwo lines,\nthe second one\n\n");
            f.close();
            QFile::rename(f.fileName(), path);
        }
    }
    return path;
}

// Two 2-second halves, the second stamped 60 s after the first ends.
QString JumpingTs()
{
    const QStringList common = {"-c:v", "mpeg2video", "-b:v", "3M", "-c:a", "mp2", "-f", "mpegts"};
    const QString a = FfmpegFixture(
        QStringLiteral("disc_jump_a.ts"),
        QStringList{"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=2", "-f", "lavfi",
                    "-i", "sine=frequency=440:sample_rate=48000:duration=2"} +
            common);
    const QString b = FfmpegFixture(
        QStringLiteral("disc_jump_b.ts"),
        QStringList{"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=2", "-f", "lavfi",
                    "-i", "sine=frequency=880:sample_rate=48000:duration=2", "-output_ts_offset",
                    "62"} +
            common);
    const QString path = FixtureDir() + QStringLiteral("/disc_jump.ts");
    QFile fa(a), fb(b), out(path + QStringLiteral(".tmp"));
    if (!QFile::exists(path) && fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly) &&
        out.open(QIODevice::WriteOnly)) {
        out.write(fa.readAll());
        out.write(fb.readAll());
        out.close();
        QFile::rename(out.fileName(), path);
    }
    return path;
}

// Three seconds of a full-size PAL picture to carry subtitle files.
QString SubtitleCarrier()
{
    return FfmpegFixture(QStringLiteral("disc_sub_carrier.ts"),
                         {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=3", "-f",
                          "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-c:v",
                          "mpeg2video", "-b:v", "3M", "-aspect", "4:3", "-c:a", "mp2", "-f",
                          "mpegts"});
}

// A SubStation Alpha script as ffmpeg writes it from SubRip: the default
// style, bottom centre.
QString AssScript()
{
    const QString srt = FixtureDir() + QStringLiteral("/disc_for_ass.srt");
    if (!QFile::exists(srt)) {
        QFile f(srt + QStringLiteral(".tmp"));
        if (f.open(QIODevice::WriteOnly)) {
            f.write("1\n00:00:00,500 --> 00:00:01,100\nFirst\n\n"
                    "2\n00:00:01,400 --> 00:00:02,000\nSecond\n\n"
                    "3\n00:00:02,200 --> 00:00:02,800\nThird\n\n");
            f.close();
            QFile::rename(f.fileName(), srt);
        }
    }
    return FfmpegFixture(QStringLiteral("disc_sub.ass"), {"-i", srt});
}

// Where the VobSub pair's pictures are drawn on the 720x576 frame.
const SpumuxPicture kVobSubPictures[] = {{0, "00:00:00.40", "00:00:01.00", 100, 420, 300, 60, 1},
                                         {0, "00:00:01.20", "00:00:01.80", 200, 440, 200, 50, 2},
                                         {0, "00:00:02.00", "00:00:02.60", 60, 40, 600, 80, 3}};

// A VobSub pair (.idx with its .sub) of spumux's units.
QString VobSubPair()
{
    const QString base = FixtureDir() + QStringLiteral("/disc_vobsub");
    if (QFile::exists(base + QStringLiteral(".idx")))
        return base + QStringLiteral(".idx");
    std::vector<VobSubUnit> units =
        SpumuxUnits({std::begin(kVobSubPictures), std::end(kVobSubPictures)});
    EXPECT_EQ(units.size(), std::size(kVobSubPictures));
    const QString header = QStringLiteral(
        "size: 720x576\norg: 0, 0\nscale: 100%, 100%\nalpha: 100%\n"
        "palette: 000000, ffffff, ff0000, 0000ff, 00ff00, 808080, 404040, c0c0c0, "
        "800000, 008000, 000080, 808000, 800080, 008080, ffff00, 00ffff\n");
    // Written under another name first: parallel tests never see half a pair.
    const QString tmp = base + QStringLiteral("-%1").arg(QCoreApplication::applicationPid());
    if (!WriteVobSubPair(tmp, units, header, 1)) {
        ADD_FAILURE() << "cannot write " << tmp.toStdString();
        return {};
    }
    QFile::rename(tmp + QStringLiteral(".sub"), base + QStringLiteral(".sub"));
    QFile::rename(tmp + QStringLiteral(".idx"), base + QStringLiteral(".idx"));
    return base + QStringLiteral(".idx");
}

std::vector<QRect> VobSubPlaces()
{
    std::vector<QRect> out;
    for (const SpumuxPicture& p : kVobSubPictures)
        out.emplace_back(p.x, p.y, p.w, p.h);
    return out;
}

struct DiscCase {
    const char* name;
    std::function<QStringList()> args;
    std::vector<ExpectedTitle> titles;
    // Further checks on the disc (video flags).
    std::function<void(const QString& folder)> extra;
};

// Test names in listings, not the parameter's bytes.
void PrintTo(const DiscCase& c, std::ostream* os)
{
    *os << c.name;
}

class DiscTable : public ::testing::TestWithParam<DiscCase> {};

TEST_P(DiscTable, ConvertsIntoAPlayableDisc)
{
    const DiscCase& c = GetParam();
    QTemporaryDir dir;
    // One encoder, whatever the machine's cores would choose.
    const DiscRun run = ConvertDisc(c.args() + QStringList{"--encoders", "1"},
                                    dir.path() + QStringLiteral("/disc"));
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectDiscPlays(run.folder, c.titles);
    if (c.extra)
        c.extra(run.folder);
}

ExpectedTitle Title(int chapters, double seconds, bool pal, QStringList formats,
                    std::vector<int> channels = {}, QStringList languages = {},
                    std::vector<ExpectedSubtitle> subtitles = {})
{
    ExpectedTitle t;
    t.chapters = chapters;
    t.seconds = seconds;
    t.pal = pal;
    t.audioFormats = std::move(formats);
    t.audioChannels = std::move(channels);
    t.audioLanguages = std::move(languages);
    t.subtitles = std::move(subtitles);
    return t;
}

const DiscCase kCases[] = {
    {"Hd25ToPal",
     [] { return QStringList{"--no-menu", "--chapters-every", "3", Hd25()}; },
     {Title(4, 10.0, true, {"ac3"}, {2})},
     {}},
    {"InterlacedNtscTsKeepsFieldOrder",
     [] { return QStringList{"--no-menu", "--deinterlace", "off", NtscInterlacedTs()}; },
     {Title(1, 3.003, false, {"ac3"}, {2})},
     [](const QString& folder) {
         // The source is top field first: so is every coded picture.
         const auto frames = ProbeVideoFrames(TitleVobs(folder, 1));
         ASSERT_FALSE(frames.empty());
         int tff = 0;
         for (const auto& f : frames)
             tff += f.interlaced && f.topFirst;
         EXPECT_EQ(tff, int(frames.size()));
     }},
    {"Film1080ToNtscWithPulldown",
     [] { return QStringList{"--no-menu", Film1080()}; },
     {Title(1, 2.002, false, {"ac3"}, {2})},
     [](const QString& folder) {
         // 3:2 pulldown: every other film frame repeats a field, so 24
         // coded frames show as 30.
         const auto frames = ProbeVideoFrames(TitleVobs(folder, 1));
         ASSERT_GE(frames.size(), 40u);
         int repeated = 0;
         for (const auto& f : frames)
             repeated += f.repeat > 0;
         EXPECT_NEAR(repeated, int(frames.size()) / 2, 2);
     }},
    {"TwoTitlesetsTwoLanguagesStyledSubtitles",
     [] {
         return QStringList{"--no-menu", TwoLanguages(), "--subtitle", StyledSrt(), SecondTitle()};
     },
     {Title(1, 4.0, true, {"ac3", "ac3"}, {6, 2}, {"en", "fr"},
            {ExpectedSubtitle{QString(), {0.5, 1.6, 2.8}, {}}}),
      Title(1, 2.0, true, {"ac3"})},
     {}},
    {"AssSubtitlesAtTheBottomCentre",
     [] { return QStringList{"--no-menu", SubtitleCarrier(), "--subtitle", AssScript()}; },
     {Title(1, 3.0, true, {"ac3"}, {}, {},
            {ExpectedSubtitle{QString(), {0.5, 1.4, 2.2}, std::vector<QRect>(3, QRect(200, 400, 320, 176))}})},
     {}},
    {"VobSubPairKeepsTimesAndPlaces",
     [] { return QStringList{"--no-menu", SubtitleCarrier(), "--subtitle", VobSubPair()}; },
     {Title(1, 3.0, true, {"ac3"}, {}, {},
            {ExpectedSubtitle{QStringLiteral("en"), {0.4, 1.2, 2.0}, VobSubPlaces()}})},
     {}},
    {"TwoSegmentsInOneTitle",
     [] { return QStringList{"--no-menu", "--title", SecondTitle(), SecondTitle()}; },
     // The second segment starts a chapter.
     {Title(2, 4.0, true, {"ac3"})},
     {}},
    {"TimeStampJumpOfSixtySeconds",
     [] { return QStringList{"--no-menu", JumpingTs()}; },
     {Title(1, 4.0, true, {"ac3"})},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Disc, DiscTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every case of the table coded by 2 and by 8 encoders in runs of one
// group, so that every group starts a run. The table above runs with one
// encoder.
struct PoolCase {
    const char* name;  // of kCases
    int encoders;
};

void PrintTo(const PoolCase& c, std::ostream* os)
{
    *os << c.name << " by " << c.encoders;
}

class DiscTablePools : public ::testing::TestWithParam<PoolCase> {};

TEST_P(DiscTablePools, ConvertsIntoAPlayableDisc)
{
    const PoolCase& p = GetParam();
    const auto* c = std::find_if(std::begin(kCases), std::end(kCases),
                                 [&](const DiscCase& d) { return std::string(d.name) == p.name; });
    ASSERT_NE(c, std::end(kCases));
    QTemporaryDir dir;
    const DiscRun run = ConvertDisc(
        c->args() + QStringList{"--encoders", QString::number(p.encoders)},
        dir.path() + QStringLiteral("/disc"),
        [](ConvertSession& session) { session.Driver().VideoRunGroups = 1; });
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectDiscPlays(run.folder, c->titles);
    if (c->extra)
        c->extra(run.folder);
}

std::vector<PoolCase> PoolCases()
{
    std::vector<PoolCase> cases;
    for (const DiscCase& c : kCases)
        for (int encoders : {2, 8})
            cases.push_back({c.name, encoders});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Disc, DiscTablePools, ::testing::ValuesIn(PoolCases()),
                         [](const auto& info) {
                             return std::string(info.param.name) + "_" +
                                    std::to_string(info.param.encoders);
                         });

// The default menu: playback starts in the disc menu, and every title and
// every chapter can be reached through its buttons, with the menu pages
// encoded one after the other and side by side (the codec thread count).
class DiscMenus : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { m_threads = GCodecThreadCount.exchange(uint8_t(GetParam())); }
    void TearDown() override { GCodecThreadCount = m_threads; }
    uint8_t m_threads = 1;
};

TEST_P(DiscMenus, EveryTitleAndChapterReachedThroughTheDefaultMenu)
{
    QTemporaryDir dir;
    std::unique_ptr<MenuPageRecorder> pages;
    const DiscRun run = ConvertDisc(
        {"--chapters-every", "4", Hd25(), SecondTitle(), NtscInterlacedTs(), "--pal"},
        dir.path() + QStringLiteral("/disc"), [&](ConvertSession& session) {
            // A new project's title buttons play their title (direct title
            // play); the walk here goes through the title-set menus, so
            // their chapter pages are reached too.
            session.Driver().Titlesets().direct_tt_play = false;
            pages = std::make_unique<MenuPageRecorder>(session, MenuPagesFolder(QStringLiteral("DiscMenus%1").arg(GetParam())));
        });
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectDiscPlays(run.folder, {Title(3, 10.0, true, {"ac3"}), Title(1, 2.0, true, {"ac3"}),
                                 Title(1, 0, true, {"ac3"})});

    const MenuGraph menus = ExploreMenus(run.folder);
    EXPECT_TRUE(menus.errors.isEmpty()) << menus.errors.join('\n').toStdString();
    const auto reached = menus.TitleCells();
    const std::set<std::pair<int, int>> all = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {3, 1}};
    for (const auto& want : all)
        EXPECT_TRUE(reached.count(want)) << "title " << want.first << " chapter " << want.second;

    // The title entries show a picture only when one is chosen for them;
    // the default template names none, so they are their texts.
    const MenuPageShot* titles = pages->Find(0, MNUS_TITLE);
    ASSERT_NE(titles, nullptr);
    EXPECT_EQ(titles->thumbnails.size(), 0u) << titles->file.toStdString();
    EXPECT_EQ(titles->labels.size(), 3u) << titles->file.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Encoders, DiscMenus, ::testing::Values(1, 2, 8),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace kf::test
