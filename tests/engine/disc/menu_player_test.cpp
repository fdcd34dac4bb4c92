// The default template's menus as a viewer uses them: a disc of two titles
// (the first with eight chapters, two audio streams and a subtitle stream)
// made by the conversion job, and every button of every menu pressed in
// turn in libdvdnav.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <set>

#include "convert_session.h"
#include "disc_support.h"
#include "engine/U_av_convert_50.h"
#include "input/av_titlesets.h"
#include "support/dvd_player.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

QString EightSecondsTwoLanguages()
{
    return FfmpegFixture(
        QStringLiteral("player_title1.mkv"),
        {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=8", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=8", "-f", "lavfi", "-i",
         "sine=frequency=660:sample_rate=48000:duration=8", "-map", "0:v", "-map", "1:a", "-map",
         "2:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
         "-ac", "2", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=deu"});
}

QString ShortSecondTitle()
{
    return FfmpegFixture(QStringLiteral("player_title2.mp4"),
                         {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=2", "-f",
                          "lavfi", "-i", "sine=frequency=550:sample_rate=48000:duration=2", "-c:v",
                          "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

QString Subtitles()
{
    const QString path = FixtureDir() + QStringLiteral("/player_title1_short.srt");
    if (!QFile::exists(path)) {
        QFile f(path + QStringLiteral(".tmp"));
        if (f.open(QIODevice::WriteOnly)) {
            // Between the chapter marks: a chapter never starts while a
            // sub-picture shows, so a longer line would hold the next one back.
            f.write("1\n00:00:00,200 --> 00:00:00,700\nFirst line\n\n"
                    "2\n00:00:04,200 --> 00:00:04,700\n<i>Second line</i>\n\n");
            f.close();
            QFile::rename(f.fileName(), path);
        }
    }
    return path;
}

TEST(MenuPlayer, EveryButtonOfTheDefaultMenusWorks)
{
    QTemporaryDir dir;
    const DiscRun run =
        ConvertDisc({"--chapters-every", "1", EightSecondsTwoLanguages(), "--subtitle", Subtitles(),
                     ShortSecondTitle()},
                    dir.path() + QStringLiteral("/disc"), [](ConvertSession& session) {
                        // A new project's title buttons play their title; the
                        // walk goes through the title-set menus behind them.
                        session.Driver().Titlesets().direct_tt_play = false;
                    });
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();

    const MenuGraph g = ExploreMenus(run.folder);
    ASSERT_FALSE(g.first.isEmpty()) << g.errors.join('\n').toStdString();
    EXPECT_TRUE(g.errors.isEmpty()) << g.errors.join('\n').toStdString();

    // Each title and chapter starts from some button.
    const auto cells = g.TitleCells();
    for (int part = 1; part <= 8; ++part)
        EXPECT_TRUE(cells.count({1, part})) << "title 1 chapter " << part;
    EXPECT_TRUE(cells.count({2, 1})) << "title 2";

    // Next, Prev and Back: from every menu the way leads back to the disc
    // menu, so no page is a dead end.
    for (const auto& [menu, count] : g.buttons) {
        std::set<QString> seen = {menu};
        std::vector<QString> queue = {menu};
        for (size_t i = 0; i < queue.size(); ++i)
            for (int b = 1; b <= g.buttons.at(queue[i]); ++b) {
                const auto e = g.edges.find({queue[i], b});
                if (e != g.edges.end() && g.buttons.count(e->second) && seen.insert(e->second).second)
                    queue.push_back(e->second);
            }
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                                [](const QString& m) { return m.startsWith("vmgm"); }))
            << menu.toStdString() << " never leads back to the disc menu";
    }

    // The audio and subtitle buttons: pressing one keeps the page and
    // changes what a title then plays.
    std::set<int> audio, spu;
    for (const auto& [edge, to] : g.edges) {
        if (to != edge.first)
            continue;
        const std::vector<int> onward = g.PathToTitle(edge.first);
        if (onward.empty())
            continue;
        DvdPlayOptions o;
        o.stopAfterButtons = true;
        o.buttons = g.pathTo.at(edge.first);
        o.buttons.push_back(edge.second);
        o.buttons.insert(o.buttons.end(), onward.begin(), onward.end());
        const DvdPlayResult r = PlayDvd(run.folder, o);
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        if (r.cells.empty() || r.cells.back().title != 1)
            continue;
        audio.insert(r.cells.back().audio);
        spu.insert(r.cells.back().spu);
    }
    EXPECT_TRUE(audio.count(0) && audio.count(1)) << "audio streams chosen: " << audio.size();
    EXPECT_GE(spu.size(), 2u) << "sub-picture states chosen";
}

}  // namespace
}  // namespace kf::test
