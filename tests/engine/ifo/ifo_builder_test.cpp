// The IFO writer over titles encoded from drawn frames: the disc it writes is
// opened by libdvdread, listed by lsdvd, decoded by ffmpeg and played by libdvdnav.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sched.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/U_av_convert_50.h"
#include "engine/encode/U_Encoder_50.h"
#include "engine/ifo/U_Adv_Ifo_Builder.h"
#include "engine/ifo/U_Adv_Ifo_Stage.h"
#include "engine/ifo/U_IfoCommands.h"
#include "engine/mux/mux_titleset.h"
#include "model/U_IFO.h"
#include "model/menu_customizers.h"
#include "model/menu_elements.h"
#include "model/menu_templates.h"
#include "platform/errors.h"
#include "platform/graphics/bitmap32.h"
#include "support/dvd_fixture_disc.h"
#include "support/dvd_player.h"
#include "support/dvd_validators.h"
#include "support/fixtures.h"
#include "text/spu.h"
#include "text/sub_picture.h"

using namespace kf;
using namespace kf::test;

namespace {

// Encodes title set n's title: frames PAL pictures, split evenly into `cells` cells
// (one chapter each), into VTS_nn_1.VOB through the builder's record.
void EncodeTitle(TAdvanced_IFO_Builder& builder, int n, int frames, int cells,
                 uint8_t defaultSubtitle = 0)
{
    // The record fetched here, with false for the title side and true for the menu side, is the
    // one Build later reads. The encoder fills it in place, so a title must be encoded before
    // Build runs.
    tmux_titleset* ts = builder.GetTitleset(n, false);
    ts->SetPal(true);
    ts->default_subtitle = defaultSubtitle;
    TFFMpeg_encoder enc;
    // The path comes from the builder, so IFO_Path has to be set before this helper is called. The
    // name pads n to two digits: title set 2 gives VTS_02_1.VOB.
    enc.FileCluster().SetPath(builder.IFO_Path);
    enc.FileCluster().AddFile(
        builder.IFO_Path + QStringLiteral("/VTS_%1_1.VOB").arg(n, 2, 10, QLatin1Char('0')),
        TFileCluster::VobReserve);
    enc.AudioDisabled = true;
    // The duration is in microseconds and a PAL picture lasts 40000 of them, so 24 frames make
    // 960000, which lsdvd later reports as 0.960 seconds.
    enc.SetDuration(int64_t(frames) * 40000);
    enc.OnFrameRequest = [=](TFFMpeg_encoder&, int f, int, int, int64_t, Bitmap32& b, uint16_t&,
                             uint8_t& cell, bool&) {
        // The colour depends on both title and frame, so neighbouring pictures differ. The casts
        // wrap for high title numbers: n = 7 gives 280, stored as 24.
        b.Clear(Color32(uint8_t(40 * n), uint8_t(8 * f), 128));
        // Cells count from 1 and integer division splits the frames. With 24 frames and 2 cells,
        // frames 0 to 11 give 1 and frames 12 to 23 give 2.
        cell = uint8_t(1 + f * cells / frames);
    };
    // A fatal assertion in a helper returns from the helper alone. The calling test goes on, so a
    // failed encode is usually followed by further failures in Build.
    ASSERT_TRUE(enc.Encode(ts));
    ASSERT_EQ(ts->CollectCells(nullptr, {}), cells);
}

// One disc folder with the builder that writes into it. Members are destroyed in reverse order, so
// dir, declared first, removes the folder after the builder is gone. A reader opened later in a
// test closes before either.
struct Disc {
    QTemporaryDir dir;
    QString videoTs;
    TAdvanced_IFO_Builder builder;

    Disc()
    {
        // The temporary folder itself is the disc root handed to libdvdread, lsdvd and the player.
        // The IFO and VOB files belong in its VIDEO_TS subfolder, which must exist before the
        // first encode.
        videoTs = dir.filePath(QStringLiteral("VIDEO_TS"));
        QDir().mkpath(videoTs);
        builder.IFO_Path = videoTs;
    }
    QString File(const QString& name) const { return videoTs + QLatin1Char('/') + name; }
};

// Two titles of 2 and 1 chapters (24 and 13 frames).
void TwoTitles(Disc& d)
{
    EncodeTitle(d.builder, 1, 24, 2);
    EncodeTitle(d.builder, 2, 13, 1);
}

// What a disc of two titles holds, including the _0.VOB placeholders that are written although no
// menu was asked for. Several tests compare two discs byte for byte over this list.
const QStringList kDiscFiles = {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VIDEO_TS.VOB", "VTS_01_0.IFO",
                                "VTS_01_0.BUP", "VTS_01_0.VOB", "VTS_01_1.VOB", "VTS_02_0.IFO",
                                "VTS_02_0.BUP", "VTS_02_0.VOB", "VTS_02_1.VOB"};

// Counts the pictures ffprobe manages to decode, not the number a header claims. With -v error,
// anything on stderr is a decoding complaint and fails the test. Output that is not a number comes
// back as 0.
int DecodedFrames(const QString& vob)
{
    const ToolResult r = RunTool(QStringLiteral("ffprobe"),
                                 {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                  "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", vob});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    EXPECT_TRUE(r.err.trimmed().isEmpty()) << r.err.toStdString();
    // The csv line may carry further fields after a comma, so the first field alone is converted.
    return QString::fromUtf8(r.out).trimmed().section(QLatin1Char(','), 0, 0).toInt();
}

}  // namespace

// Builds one disc and checks it by three routes: file by file, through lsdvd, and through the
// sector addresses libdvdread reads. The bytes are then kept and compared with a build from fresh
// records and with a repeated build.
TEST(IfoBuilder, TwoTitlesWithoutMenus)
{
    Disc d;
    TwoTitles(d);
    ASSERT_NO_THROW(ASSERT_TRUE(d.builder.Build()));

    for (const QString& f : kDiscFiles)
        EXPECT_TRUE(QFile::exists(d.File(f))) << f.toStdString();
    // A BUP is the backup copy of its IFO, so the two must match to the byte.
    for (const char* stem : {"VIDEO_TS", "VTS_01_0", "VTS_02_0"})
        EXPECT_EQ(ReadBytes(d.File(QString(stem) + ".IFO")),
                  ReadBytes(d.File(QString(stem) + ".BUP")))
            << stem;
    // Number 0 stands for the video manager, 1 and 2 for the title sets.
    for (int t = 0; t <= 2; ++t)
        EXPECT_TRUE(ExpectIfoClean(d.dir.path(), t)) << t;

    // Each placeholder is one decodable picture.
    for (const char* vob : {"VIDEO_TS.VOB", "VTS_01_0.VOB", "VTS_02_0.VOB"})
        EXPECT_EQ(DecodedFrames(d.File(vob)), 1) << vob;

    const ToolResult ls = RunTool(QStringLiteral("lsdvd"), {d.dir.path()});
    ASSERT_TRUE(ls.ok()) << ls.err.toStdString();
    const QString text = QString::fromUtf8(ls.out);
    // The title number is matched but not used. Capture 2 is the length and capture 3 the chapter
    // count, and titles are told apart by their order in the listing.
    const QRegularExpression title(
        QStringLiteral("Title: (\\d+), Length: (\\d\\d:\\d\\d:\\d\\d\\.\\d+) Chapters: (\\d+)"));
    std::vector<std::pair<QString, int>> seen;
    for (auto it = title.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        seen.push_back({m.captured(2), m.captured(3).toInt()});
    }
    ASSERT_EQ(seen.size(), 2u) << text.toStdString();
    EXPECT_EQ(seen[0].second, 2);
    EXPECT_EQ(seen[1].second, 1);
    // 24 frames of 40 ms are 960 ms and 13 frames are 520 ms, so a title that lost or gained one
    // picture would show here.
    EXPECT_EQ(seen[0].first, QStringLiteral("00:00:00.960")) << text.toStdString();
    EXPECT_EQ(seen[1].first, QStringLiteral("00:00:00.520")) << text.toStdString();

    // Title set 2 starts behind the video manager and title set 1 as stored on disk.
    DvdReadDisc disc(d.dir.path());
    ifo_handle_t* vmg = disc.Open(0);
    ASSERT_TRUE(vmg && vmg->tt_srpt);
    ASSERT_EQ(vmg->tt_srpt->nr_of_srpts, 2);
    // Adds up file sizes and converts them to DVD sectors of 2048 bytes. The expected addresses
    // thus come from what lies on disk and not from the builder's own arithmetic.
    auto sectors = [&](QStringList names) {
        int64_t bytes = 0;
        for (const QString& n : names)
            bytes += QFileInfo(d.File(n)).size();
        return bytes / 2048;
    };
    // The video manager occupies IFO, menu VOB and BUP from sector 0, so their total size is the
    // first sector of title set 1.
    EXPECT_EQ(vmg->tt_srpt->title[0].title_set_sector,
              uint32_t(sectors({"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP"})));
    EXPECT_EQ(vmg->tt_srpt->title[1].title_set_sector,
              uint32_t(sectors({"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP", "VTS_01_0.IFO",
                                "VTS_01_0.VOB", "VTS_01_1.VOB", "VTS_01_0.BUP"})));
    // The field holds the number of the last sector, counted from 0. One more than it is the
    // sector count.
    EXPECT_EQ(vmg->vmgi_mat->vmg_last_sector + 1,
              uint32_t(sectors({"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP"})));
    ifo_handle_t* vts1 = disc.Open(1);
    ASSERT_TRUE(vts1);
    EXPECT_EQ(vts1->vtsi_mat->vts_last_sector + 1,
              uint32_t(sectors({"VTS_01_0.IFO", "VTS_01_0.VOB", "VTS_01_1.VOB", "VTS_01_0.BUP"})));
    // This address counts from the start of the title set: the title pictures begin after the
    // set's IFO and its menu VOB.
    EXPECT_EQ(vts1->vtsi_mat->vtstt_vobs, uint32_t(sectors({"VTS_01_0.IFO", "VTS_01_0.VOB"})));

    // A second disc from fresh records over a larger stale menu VOB: the same bytes.
    std::vector<QByteArray> first;
    // Kept in memory because the same folder is written again below.
    for (const QString& f : kDiscFiles)
        first.push_back(ReadBytes(d.File(f)));
    // 64 extra sectors make the old placeholder longer than the new one. If the builder wrote over
    // it without cutting it, the stale tail would stay and the comparison would fail.
    QFile stale(d.File("VTS_01_0.VOB"));
    ASSERT_TRUE(stale.open(QIODevice::Append));
    stale.write(QByteArray(64 * 2048, '\x55'));
    stale.close();
    // Drops the title set records. IFO_Path has to survive this, since TwoTitles takes its output
    // path from the builder right after.
    d.builder.Clear();
    // (the title encoder appends, so its VOBs go first, as in a fresh output folder)
    ASSERT_TRUE(QFile::remove(d.File("VTS_01_1.VOB")) && QFile::remove(d.File("VTS_02_1.VOB")));
    TwoTitles(d);
    ASSERT_NO_THROW(d.builder.Build());
    for (qsizetype i = 0; i < kDiscFiles.size(); ++i)
        EXPECT_EQ(ReadBytes(d.File(kDiscFiles[i])), first[i])
            << kDiscFiles[i].toStdString();
    // And a second Build of the same records.
    ASSERT_NO_THROW(d.builder.Build());
    // Passes only if Build leaves nothing in the records that changes the next run, such as
    // addresses added up twice.
    for (qsizetype i = 0; i < kDiscFiles.size(); ++i)
        EXPECT_EQ(ReadBytes(d.File(kDiscFiles[i])), first[i])
            << kDiscFiles[i].toStdString();
}

// The placeholder stills are encoded side by side; the disc must be the
// one a build on a single processor (one still after the other) gives.
TEST(IfoBuilder, PlaceholdersSideBySideGiveTheDiscOfOneAtATime)
{
    // The reference disc is built with whatever processors the process may use, the other one
    // under a mask of one processor.
    Disc together;
    TwoTitles(together);
    ASSERT_NO_THROW(ASSERT_TRUE(together.builder.Build()));

    Disc alone;
    TwoTitles(alone);
    cpu_set_t all;
    // The mask is saved so that the tests that follow in this process get their processors back.
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Picks the first processor the process is allowed to use. Processor 0 may lie outside the
    // mask, for example in a container, and asking for it would then fail.
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    // Process id 0 means the calling thread. Threads started later inherit its mask, so it has to
    // be set before Build starts any.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    bool built = false;
    // An exception must not leave the test while the thread is still pinned. It is swallowed here,
    // built stays false, and the assertion after the mask is restored reports it.
    try {
        built = alone.builder.Build();
    } catch (...) {
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_TRUE(built);

    for (const QString& f : kDiscFiles)
        EXPECT_EQ(ReadBytes(together.File(f)), ReadBytes(alone.File(f))) << f.toStdString();
}

// Placeholders started while the titles are made give the disc Build alone
// gives; one started for another standard than its title came out with is
// made again.
TEST(IfoBuilder, PlaceholdersStartedBesideTheTitlesGiveTheSameDisc)
{
    // The reference: no placeholder is asked for beforehand, so Build makes the three itself.
    Disc atTheEnd;
    TwoTitles(atTheEnd);
    ASSERT_NO_THROW(ASSERT_TRUE(atTheEnd.builder.Build()));

    Disc beside;
    EncodeTitle(beside.builder, 1, 24, 2);
    // The first argument is the title set, with 0 for the video manager, and the second is true
    // for PAL. Both stills are started before title 2 is encoded, so they overlap with its
    // encoding.
    beside.builder.StartPlaceholder(0, true, false);
    beside.builder.StartPlaceholder(1, true, false);
    EncodeTitle(beside.builder, 2, 13, 1);
    beside.builder.StartPlaceholder(2, false, false);  // NTSC: not the title's
    ASSERT_NO_THROW(ASSERT_TRUE(beside.builder.Build()));

    // Had Build taken the NTSC still for set 2, VTS_02_0.VOB would differ from the PAL one of the
    // reference disc.
    for (const QString& f : kDiscFiles)
        EXPECT_EQ(ReadBytes(atTheEnd.File(f)), ReadBytes(beside.File(f))) << f.toStdString();
}

// Encodes the titles once, then rebuilds the IFO files over them for each combination of options
// and lets libdvdnav play the result.
TEST(IfoBuilder, PlaybackOptionsInPlayer)
{
    struct Case {
        const char* name;
        bool autoPlay, loop, link;
        std::vector<int> titles;  // titles entered, in order (a prefix when it loops)
        bool stops;
        int firstCellStarts;  // at least this many starts of title 1's first cell
    };
    // The titles list cannot tell one pass of title 1 from many, so the loop case counts starts of
    // its first cell and wants at least 3. With link and loop together the order 1, 2, 1, 2 shows
    // the repeat, and 2 starts are enough.
    const std::vector<Case> cases = {
        {"none", false, false, false, {1, 2}, true, 1},
        {"link", false, false, true, {1, 2}, true, 1},
        {"loop", false, true, false, {1}, false, 3},  // title 1 again and again
        {"loop+link", false, true, true, {1, 2, 1, 2}, false, 2},
        {"auto play", true, false, false, {1, 2}, true, 1},
    };
    Disc d;
    TwoTitles(d);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three options are set in each round, so none is left over from the case before.
        d.builder.Auto_Play = c.autoPlay;
        d.builder.Loop_Playback = c.loop;
        d.builder.Link_Title = c.link;
        ASSERT_NO_THROW(d.builder.Build());
        DvdPlayOptions options;
        // A looping disc does not end by itself, so the player gets a block limit. It has to be
        // large enough for the repeats the table asks for.
        options.maxBlocks = 3000;
        const DvdPlayResult r = PlayDvd(d.dir.path(), options);
        ASSERT_TRUE(r.ran) << r.error.toStdString();
        EXPECT_TRUE(r.complaints.isEmpty()) << r.complaints.join('\n').toStdString();
        std::vector<int> titles;
        // Zero entries are not title numbers and would break the comparison with the expected
        // list.
        for (int t : r.titles)
            if (t != 0)
                titles.push_back(t);
        // The pattern is anchored at both ends, so an entry such as "cell 1 10" would not be
        // counted as a start of cell 1.
        EXPECT_GE(r.trace.filter(QRegularExpression(QStringLiteral("^cell 1 1$"))).size(),
                  c.firstCellStarts)
            << r.trace.join('\n').toStdString();
        if (c.stops) {
            EXPECT_TRUE(r.stopped) << r.trace.join('\n').toStdString();
            EXPECT_EQ(titles, c.titles) << r.trace.join('\n').toStdString();
        } else {
            EXPECT_FALSE(r.stopped);
            // The size is checked first with a fatal assertion, because the next line takes
            // iterators that far into the vector.
            ASSERT_GE(titles.size(), c.titles.size()) << r.trace.join('\n').toStdString();
            EXPECT_EQ(std::vector<int>(titles.begin(), titles.begin() + long(c.titles.size())),
                      c.titles)
                << r.trace.join('\n').toStdString();
        }
    }
}

// A title with default subtitle 2 must switch that stream on in the pre commands of its program
// chain.
TEST(IfoBuilder, SubtitleShownAtTitleStart)
{
    Disc d;
    EncodeTitle(d.builder, 1, 13, 1, 2);
    // A menu domain that got no cell is dropped: the set gets the placeholder menu.
    d.builder.GetTitleset(1, true);
    ASSERT_NO_THROW(d.builder.Build());
    EXPECT_EQ(DecodedFrames(d.File("VTS_01_0.VOB")), 1);
    DvdReadDisc disc(d.dir.path());
    ifo_handle_t* vts = disc.Open(1);
    ASSERT_TRUE(vts && vts->vts_pgcit);
    const pgc_command_tbl_t* cmds = vts->vts_pgcit->pgci_srp[0].pgc->command_tbl;
    ASSERT_TRUE(cmds);
    // The third pre command is the one that selects the subtitle. A title set without one has two,
    // setting g3 and g4.
    ASSERT_EQ(cmds->nr_of_pre, 3);
    // Seven commands: set g3, set g4, test for link, call the jump table, test for loop, jump back
    // to title 1, call the menu.
    EXPECT_EQ(cmds->nr_of_post, 7);
    // In the DVD set-stream command this byte is for the subtitle: 0x80 says the value is to be
    // used, 0x40 switches display on and the low bits hold the stream counted from 0. Subtitle 2
    // is stream 1, which gives 0xC1.
    EXPECT_EQ(cmds->pre_cmds[2].bytes[4], 0xC1);
}

// The unit is the number of seconds between two entries of the time map, and it must grow with the
// title so that the map keeps to 2048 entries.
TEST(IfoBuilder, TimeMapUnitKeepsEntriesInBounds)
{
    struct Case {
        int64_t seconds;
        int unit;
    };
    // 6144 seconds at 3 per entry are exactly 2048 entries and still fit. 6147 would need 2049, so
    // the unit becomes 4. 9000 at 4 would need 2250, so it becomes 5 with 1800 entries. A title of
    // 2 seconds keeps unit 3 and gets no entry.
    for (const Case c : {Case{2, 3}, Case{6144, 3}, Case{6147, 4}, Case{9000, 5}}) {
        tmux_titleset ts;
        tmux_vob* vob = ts.vob_list.AddItem();
        vob->FVF_PTM = 0;
        // Picture times are in ticks of the 90 kHz clock, so 90000 of them are one second.
        vob->LVF_PTM = c.seconds * 90000;
        const int unit = TAdvanced_IFO_Builder::TimeMapUnit(ts);
        EXPECT_EQ(unit, c.unit) << c.seconds;
        EXPECT_LE(c.seconds / unit, 2048);
        // The map built with it covers the whole title.
        TTime_Map map;
        ts.BuildTimeMap(map, unit);
        EXPECT_EQ(map.GetTimeUnit(0), unit);
        // The count rounds down, as a last stretch shorter than the unit gets no entry: 6147 / 4
        // gives 1536, which covers 6144 seconds.
        EXPECT_EQ(map.GetEntryCount(0), c.seconds / unit) << c.seconds;
    }
}

TEST(IfoBuilder, AssignToCopiesEveryProperty)
{
    TAdvanced_IFO_Builder a, b;
    a.IFO_Path = QStringLiteral("/x/VIDEO_TS");
    // A property that Assign left out would keep the value b started with and show up in the
    // comparison.
    a.Auto_Play = a.Loop_Playback = a.Link_Title = a.Direct_play_titles = true;
    b.Assign(a);
    EXPECT_EQ(b.IFO_Path, a.IFO_Path);
    EXPECT_TRUE(b.Auto_Play && b.Loop_Playback && b.Link_Title && b.Direct_play_titles);
}

// Wrong use must raise EAssertionFailed before anything reaches the disc folder. Slots 0 to 99 are
// valid for menus and 1 to 99 for titles.
TEST(IfoBuilder, Refusals)
{
    struct Case {
        const char* name;
        std::function<void(TAdvanced_IFO_Builder&)> run;
    };
    const std::vector<Case> cases = {
        {"menu slot 100", [](auto& b) { b.GetTitleset(100, true); }},
        {"title slot 0", [](auto& b) { b.GetTitleset(0, false); }},
        {"title slot 100", [](auto& b) { b.GetTitleset(100, false); }},
        {"no title set", [](auto& b) { b.Build(); }},
        {"gap in the title slots",
         [](auto& b) {
             // Title sets must be numbered without gaps. Asking for slot 3 while 2 is empty is
             // allowed, and it is Build that refuses.
             b.GetTitleset(1, false);
             b.GetTitleset(3, false);
             b.Build();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        TAdvanced_IFO_Builder b;
        b.IFO_Path = dir.path();
        try {
            c.run(b);
            // Reached when the call returns normally. It records a failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "no assertion";
        } catch (const EAssertionFailed& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Assertion failure"))) << e.what();
        }
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty()) << "nothing written";
    }
    // Slots at the limits are taken.
    TAdvanced_IFO_Builder b;
    // Menu slot 0 is the video manager's own menu.
    EXPECT_TRUE(b.GetTitleset(0, true)->menu);
    EXPECT_FALSE(b.GetTitleset(99, false)->menu);
    // Asking twice must return the same record. The encoder and Build fetch it separately, so a
    // second record would lose the encoded title.
    EXPECT_EQ(b.GetTitleset(99, false), b.GetTitleset(99, false));
    // The count covers title records that exist: the menu in slot 0, the repeated requests for 99
    // and the empty slots below it add nothing.
    EXPECT_EQ(b.GetTitleTitlesetCount(), 1);
}

// Forces a write error twice and checks which files are there afterwards. This pins the order of
// writing: title sets in ascending order, within a set the menu VOB before the IFO, and the video
// manager last.
TEST(IfoBuilder, UnwritableFolderRaisesTheFileError)
{
    Disc d;
    TwoTitles(d);
    // VTS_02_0.IFO cannot be made: the set 1 files stay.
    QDir().mkpath(d.File("VTS_02_0.IFO"));
    // A folder already bears the file's name, so creating the file fails even for a user who may
    // write everywhere.
    EXPECT_THROW(d.builder.Build(), EFCreateError);
    EXPECT_TRUE(QFile::exists(d.File("VTS_01_0.IFO")));
    EXPECT_TRUE(QFile::exists(d.File("VTS_01_0.BUP")));
    // A player finds the title sets through this file. As it is written last, a failed build
    // leaves no index that points at missing sets.
    EXPECT_FALSE(QFile::exists(d.File("VIDEO_TS.IFO")));

    // A menu still that cannot be written stops the set before its IFO points at it.
    ASSERT_TRUE(QDir(d.File("VTS_02_0.IFO")).removeRecursively());
    // The still is there because the first attempt wrote it before failing on the IFO. It must go
    // so that a folder can take its name.
    ASSERT_TRUE(QFile::remove(d.File("VTS_02_0.VOB")));
    // The inner folder keeps the blocking folder from being empty, so a plain remove cannot clear
    // it out of the way.
    QDir().mkpath(d.File("VTS_02_0.VOB/x"));
    EXPECT_THROW(d.builder.Build(), Error);
    EXPECT_FALSE(QFile::exists(d.File("VTS_02_0.IFO")));
    EXPECT_FALSE(QFile::exists(d.File("VIDEO_TS.IFO")));
}

// More than 50 titles make the title jump table spill from PGC 2 into PGC 3 of the video manager.
// The command counts are checked first, then playback across the border.
TEST(IfoBuilder, SixtyTitles)
{
    Disc d;
    for (int n = 1; n <= 60; ++n)
        EncodeTitle(d.builder, n, 3, 1);
    d.builder.Link_Title = true;
    ASSERT_NO_THROW(d.builder.Build());
    EXPECT_TRUE(ExpectIfoClean(d.dir.path(), 0));
    DvdReadDisc disc(d.dir.path());
    ifo_handle_t* vmg = disc.Open(0);
    ASSERT_TRUE(vmg && vmg->pgci_ut && vmg->pgci_ut->nr_of_lus == 1);
    const pgcit_t* pgcit = vmg->pgci_ut->lu[0].pgcit;
    ASSERT_EQ(pgcit->nr_of_pgci_srp, 3);
    // PGC 2 serves titles 1 to 50: one command that sends higher numbers on, two per title and
    // three at the end, so 1 + 100 + 3 = 104. A single table for 99 titles would need 202, above
    // the 128 commands a program chain can hold.
    EXPECT_EQ(pgcit->pgci_srp[1].pgc->command_tbl->nr_of_pre, 104);
    // The ten titles left take two commands each, plus the same three at the end: 20 + 3 = 23.
    EXPECT_EQ(pgcit->pgci_srp[2].pgc->command_tbl->nr_of_pre, 23);
    EXPECT_EQ(vmg->tt_srpt->nr_of_srpts, 60);

    // 50 to 51 crosses from one table into the other, 55 to 56 stays in the second, and 60 has no
    // successor, marked by 0. After title 50, g4 is 50, which is above 49 and so leads to PGC 3.
    for (auto [from, next] : {std::pair{50, 51}, std::pair{55, 56}, std::pair{60, 0}}) {
        SCOPED_TRACE(from);
        DvdPlayOptions options;
        options.title = from;
        // Sixty linked titles would take long to play through. The limit has to leave room for one
        // title and the start of the next.
        options.maxBlocks = 400;
        const DvdPlayResult r = PlayDvd(d.dir.path(), options);
        ASSERT_TRUE(r.ran) << r.error.toStdString();
        std::vector<int> titles;
        for (int t : r.titles)
            if (t != 0)
                titles.push_back(t);
        ASSERT_FALSE(titles.empty());
        EXPECT_EQ(titles[0], from);
        if (next) {
            ASSERT_GE(titles.size(), 2u) << r.trace.join('\n').toStdString();
            EXPECT_EQ(titles[1], next);
        } else {
            // After the last title the player has to stop, not start again at title 1, since
            // looping is off.
            EXPECT_EQ(titles.size(), 1u) << r.trace.join('\n').toStdString();
            EXPECT_TRUE(r.stopped) << r.trace.join('\n').toStdString();
        }
    }
}

// The small counterpart to the sixty titles: the second table is present even when it has no title
// to serve.
TEST(IfoBuilder, TwoTitlesLayOutPgc3WithThreeCommands)
{
    Disc d;
    TwoTitles(d);
    ASSERT_NO_THROW(d.builder.Build());
    DvdReadDisc disc(d.dir.path());
    ifo_handle_t* vmg = disc.Open(0);
    ASSERT_TRUE(vmg && vmg->pgci_ut);
    const pgcit_t* pgcit = vmg->pgci_ut->lu[0].pgcit;
    ASSERT_EQ(pgcit->nr_of_pgci_srp, 3);
    // An entry PGC carries 0x80 plus the menu number, and 2 is the title menu.
    EXPECT_EQ(pgcit->pgci_srp[0].entry_id, 0x82);
    // The same sum as for a long table: 1 + 2 * 2 + 3 = 8.
    EXPECT_EQ(pgcit->pgci_srp[1].pgc->command_tbl->nr_of_pre, 8);
    // With no titles left for this table, the three closing commands remain.
    EXPECT_EQ(pgcit->pgci_srp[2].pgc->command_tbl->nr_of_pre, 3);
    // The title sets' root menus forward, 0x83 with four commands.
    ifo_handle_t* vts = disc.Open(2);
    ASSERT_TRUE(vts && vts->pgci_ut);
    EXPECT_EQ(vts->pgci_ut->lu[0].pgcit->pgci_srp[0].entry_id, 0x83);
    EXPECT_EQ(vts->pgci_ut->lu[0].pgcit->pgci_srp[0].pgc->command_tbl->nr_of_pre, 4);
}

// Checks the navigation as readable statements. In them g1 stands for loop, g2 for link and g5 for
// direct play, while g4 is the index, counted from 0, of the title to play next.
TEST(IfoBuilder, DecompilerReadsTheNavigationMeant)
{
    Disc d;
    TwoTitles(d);
    d.builder.Link_Title = true;
    ASSERT_NO_THROW(d.builder.Build());
    // dvdunauthor writes its XML (and the VOBs) into its working folder.
    const QString work = d.dir.filePath(QStringLiteral("unauthor"));
    ASSERT_TRUE(QDir().mkpath(work));
    // The shell changes folder first because the tool writes where it is started. The single
    // quotes keep a path with spaces in one piece.
    const ToolResult r =
        RunTool(QStringLiteral("sh"),
                {"-c", QStringLiteral("cd '%1' && dvdunauthor '%2'").arg(work, d.dir.path())});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    QFile xmlFile(work + QStringLiteral("/dvdauthor.xml"));
    ASSERT_TRUE(xmlFile.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(xmlFile.readAll());

    // The n-th <tag> block (0-based) after `from`, comments dropped, whitespace collapsed.
    auto block = [&](const QString& tag, int n, int from = 0) {
        auto it = QRegularExpression(QStringLiteral("<%1>(.*?)</%1>").arg(tag),
                                     QRegularExpression::DotMatchesEverythingOption)
                      .globalMatch(xml, from);
        QString body;
        for (int i = 0; i <= n && it.hasNext(); ++i)
            body = it.next().captured(1);
        body.remove(QRegularExpression(QStringLiteral("<!--.*?-->")));
        return body.simplified().toStdString();
    };
    // Link_Title is the one option switched on, so g2 is 1 and the other two are 0.
    EXPECT_EQ(block("fpc", 0), "g1 = 0; g2 = 1; g5 = 0; jump vmgm menu entry title;");
    // Video-manager PGC 2: the title jump table.
    EXPECT_EQ(block("pre", 1),
              "if (g4 gt 49) { jump pgc 3; } if (g4 != 0) { goto l4; } l3: jump title 1; "
              "l4: if (g4 != 1) { goto l6; } jump title 2; l6: g4 = 0; "
              "if (g1 != 0) { goto l3; } exit;");
    EXPECT_EQ(block("pre", 2), "g4 = 0; if (g1 != 0) { jump pgc 2; } exit;");
    // Blocks after this offset are counted from 0 again, so index 0 is the root menu of set 2 and
    // index 1 its title.
    const int set2 = int(xml.indexOf(QStringLiteral("Titleset 2/2")));
    ASSERT_GT(set2, 0);
    // g3 tells why the root menu was entered. A title sets it to 1 while it plays, so the menu key
    // leads on to the title menu. When it is 0 the set was entered to play, and title 1 of the set
    // starts.
    EXPECT_EQ(block("pre", 0, set2),
              "if (g3 == 0) { goto l4; } g3 = 0; jump vmgm menu entry title; l4: jump title 1;");
    // Title 2 records its own index, counted from 0, which is 1.
    EXPECT_EQ(block("pre", 1, set2), "g3 = 1; g4 = 1;");
    // At its end the title moves g4 on to 2 and clears g3. Link is tested before loop: a linked
    // title calls the jump table, a loop without link restarts the same title, and with neither
    // the title menu is called.
    EXPECT_EQ(
        block("post", 0, set2),
        "g3 = 0; g4 = 2; if (g2 == 0) { goto l5; } call vmgm menu 2 resume 1; "
        "l5: if (g1 == 0) { goto l7; } jump title 1; l7: call vmgm menu entry title resume 1;");
}

// Sets the options through the stage the driver owns and reads them back from the first-play
// commands on the disc.
TEST(IfoBuilder, DriverReachesTheBuilderAsItsIfoStage)
{
    Disc d;
    // The driver takes ownership of the stage, so the stage and builder pointers below are valid
    // only as long as driver lives.
    AvConverter driver(nullptr, nullptr, std::make_unique<TAdvanced_IFO_Stage>());
    TIfoStage* stage = driver.IfoStage();
    ASSERT_TRUE(stage);
    // The cast holds because the stage handed to the driver above is of exactly this type.
    TAdvanced_IFO_Builder& builder = static_cast<TAdvanced_IFO_Stage*>(stage)->Builder();
    // Must come before EncodeTitle, which reads the output path from this builder. The builder
    // inside d is not used in this test.
    stage->SetIFO_Path(d.videoTs);
    stage->SetLoop_Playback(true);
    stage->SetDirect_play_titles(true);
    EXPECT_EQ(stage->GetTitleset(1, false), builder.GetTitleset(1, false));
    EncodeTitle(builder, 1, 13, 1);
    ASSERT_NO_THROW(EXPECT_TRUE(stage->Build()));
    DvdReadDisc disc(d.dir.path());
    ifo_handle_t* vmg = disc.Open(0);
    ASSERT_TRUE(vmg && vmg->first_play_pgc && vmg->first_play_pgc->command_tbl);
    const pgc_command_tbl_t* fp = vmg->first_play_pgc->command_tbl;
    // Three register assignments and the closing jump.
    ASSERT_EQ(fp->nr_of_pre, 4);
    // Byte 5 is the low byte of the value a command assigns, enough for the 0 or 1 of an option.
    EXPECT_EQ(fp->pre_cmds[0].bytes[5], 1) << "g1 = 1";
    EXPECT_EQ(fp->pre_cmds[1].bytes[5], 0) << "g2 = 0";
    EXPECT_EQ(fp->pre_cmds[2].bytes[5], 1) << "g5 = 1";
    // Clearing through the stage must empty the builder behind it, both the title records and the
    // video manager IFO from the last build.
    stage->Clear();
    EXPECT_EQ(builder.GetTitleTitlesetCount(), 0);
    EXPECT_EQ(builder.VmgIfo(), nullptr);
}

namespace {

// Appends a page and gives its buttons their position, counted from 0, as param. That suits stream
// and chapter buttons, while callers with title buttons overwrite it with the title number.
TMenu_Scene& AddPage(TMenu_Scenes& pages, EMenuStyle style, std::vector<EMenuLocation> buttons)
{
    auto* page = static_cast<TMenu_Scene*>(pages.Add());
    page->style = style;
    page->kind_index = 0;
    for (size_t i = 0; i < buttons.size(); ++i) {
        TMenu_Button* b = page->buttons.AddItem();
        b->location = buttons[i];
        b->param = int32_t(i);
    }
    return *page;
}

// Adds one planned program chain to a page. The number is its final PGC number in the menu domain,
// and the builder reserves 1 to 3, so plans start at 4. A cell of 0 means the chain shows no
// picture and consists of commands alone.
void Plan(TMenu_Scene& page, int number, EMenuPart part, EPGCAction action, int linked, int cell)
{
    TInternal_PGC* pgc = page.pgcs.AddItem();
    pgc->PGC_Number = uint16_t(number);
    pgc->Menu_Part = part;
    pgc->Action = action;
    pgc->Linked_PGC_Number = uint16_t(linked);
    if (cell)
        pgc->cells.push_back({1, uint8_t(cell)});
}

// Title set n's menus: a root page (chapter and settings buttons, no resume), a
// settings page with two audio buttons and a chapter page, one cell each, the
// audio dispatcher as PGC 3.
void EncodeTitlesetMenus(TAdvanced_IFO_Builder& builder, int n = 1)
{
    // The menu record of the set, separate from the title record that EncodeTitle fills under the
    // same number.
    tmux_titleset* ts = builder.GetTitleset(n, true);
    ts->SetPal(true);
    TFFMpeg_encoder enc;
    enc.FileCluster().SetPath(builder.IFO_Path);
    enc.FileCluster().AddFile(
        builder.IFO_Path + QStringLiteral("/VTS_%1_0.VOB").arg(n, 2, 10, QLatin1Char('0')),
        TFileCluster::VobReserve);
    enc.AudioDisabled = true;
    enc.SetDuration(36 * 40000);
    enc.OnFrameRequest = [](TFFMpeg_encoder&, int f, int, int, int64_t, Bitmap32& b, uint16_t&,
                            uint8_t& cell, bool&) {
        b.Clear(Color32(200, uint8_t(20 * f), 60));
        // 36 frames at 12 per cell: frames 0 to 11 are cell 1, 12 to 23 cell 2 and 24 to 35 cell
        // 3. The plans below refer to these cells.
        cell = uint8_t(1 + f / 12);
    };
    ASSERT_TRUE(enc.Encode(ts));
    ASSERT_EQ(ts->CollectCells(nullptr, {}), 3);

    TMenu_Scenes pages;
    TMenu_Scene& root =
        AddPage(pages, MNUS_ROOT, {ML_PLAY, ML_GO_CHAPTER_MENU, ML_GO_SETTINGS_MENU});
    Plan(root, 4, MNUP_MAIN, PGCA_LINKPGC, 4, 1);
    // The outro shows the root page's cell again, so two program chains share cell 1.
    Plan(root, 8, MNUP_OUTRO, PGCA_JUMPTOROOT, 0, 1);
    TMenu_Scene& settings = AddPage(pages, MNUS_SETTINGS, {ML_SET_AUD, ML_SET_AUD, ML_BACK});
    Plan(settings, 5, MNUP_MAIN, PGCA_LINKPGC, 5, 2);
    TMenu_Scene& chapters = AddPage(pages, MNUS_CHAPTER, {ML_PLAY_CHAPTER, ML_PLAY_CHAPTER});
    Plan(chapters, 6, MNUP_MAIN, PGCA_LINKPGC, 6, 3);
    Plan(chapters, 7, MNUP_NONE, PGCA_LINKTITLE, n, 0);
    // The first value is the PGC number of the audio dispatcher, the second that of the subtitle
    // dispatcher, and 0 means there is none.
    pages.counters = {3, 0};
    ts->SetMenuScenes(pages);
}

}  // namespace

// Checks the menus of one title set twice, in the structures libdvdread returns and in the
// statements dvdunauthor prints.
TEST(IfoBuilder, TitlesetWithMenus)
{
    Disc d;
    TwoTitles(d);
    EncodeTitlesetMenus(d.builder);
    ASSERT_NO_THROW(d.builder.Build());
    for (int t = 0; t <= 2; ++t)
        EXPECT_TRUE(ExpectIfoClean(d.dir.path(), t)) << t;

    DvdReadDisc disc(d.dir.path());
    ifo_handle_t* vts = disc.Open(1);
    ASSERT_TRUE(vts && vts->pgci_ut && vts->pgci_ut->nr_of_lus == 1);
    // One bit for each menu the set offers: 0x80 root, 0x20 audio and 0x08 chapter.
    EXPECT_EQ(vts->pgci_ut->lu[0].exists, 0xA8);
    const pgcit_t* pgcit = vts->pgci_ut->lu[0].pgcit;
    // Five planned chains, numbered 4 to 8, follow the three the builder makes itself.
    ASSERT_EQ(pgcit->nr_of_pgci_srp, 8);
    // Index k belongs to PGC k + 1. Entries carry 0x80 plus the menu number: 3 root at PGC 1, 5
    // audio at PGC 3 and 7 chapter at PGC 6. The rest are reached by links and carry 0.
    const std::vector<int> categories = {0x83, 0, 0x85, 0, 0, 0x87, 0, 0};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(pgcit->pgci_srp[k].entry_id, categories[size_t(k)]) << "PGC " << k + 1;
    const pgc_command_tbl_t* audio = pgcit->pgci_srp[2].pgc->command_tbl;
    ASSERT_EQ(audio->nr_of_pre, 10);
    // Eight commands do the work, as the statements further down show. The last two are all zero
    // bytes, which a player treats as no operation.
    for (int i : {8, 9})
        for (int b = 0; b < 8; ++b)
            EXPECT_EQ(audio->pre_cmds[i].bytes[b], 0) << i;
    EXPECT_EQ(pgcit->pgci_srp[3].pgc->nr_of_cells, 1);
    EXPECT_EQ(pgcit->pgci_srp[3].pgc->prohibited_ops.title_or_time_play, 0);

    const QString work = d.dir.filePath(QStringLiteral("unauthor"));
    ASSERT_TRUE(QDir().mkpath(work));
    const ToolResult r =
        RunTool(QStringLiteral("sh"),
                {"-c", QStringLiteral("cd '%1' && dvdunauthor '%2'").arg(work, d.dir.path())});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    QFile xmlFile(work + QStringLiteral("/dvdauthor.xml"));
    ASSERT_TRUE(xmlFile.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(xmlFile.readAll());
    const QString menus = xml.mid(xml.indexOf(QStringLiteral("Titleset 1/2")));
    // Returns the first such block after the menu's heading. If that menu had none, the block of a
    // later menu would be returned, so ask only for blocks the menu has.
    auto statements = [&](int menu, const QString& tag) {
        const int at = int(menus.indexOf(QStringLiteral("Menu %1/8").arg(menu)));
        const auto m = QRegularExpression(QStringLiteral("<%1>(.*?)</%1>").arg(tag),
                                          QRegularExpression::DotMatchesEverythingOption)
                           .match(menus, at);
        QString body = m.captured(1);
        body.remove(QRegularExpression(QStringLiteral("<!--.*?-->")));
        return body.simplified().toStdString();
    };
    // No resume button on the root page: the chapter-menu button is lit first.
    EXPECT_EQ(statements(1, "pre"), "if (g0 != 0) { jump pgc 4; } button = 2k; jump pgc 4;");
    // With audio stream 1, the first test fails, button 2 is chosen and the second test jumps to
    // l7 with it lit. A stream without a button of its own falls through to button 1. Both jumps
    // go to PGC 5 because the page has no intro.
    EXPECT_EQ(
        statements(3, "pre"),
        "g6 = audio; button = 1k; if (g6 == 0) { goto l7; } button = 2k; "
        "if (g6 == 1) { goto l7; } button = 1k; l7: if (g0 == 0) { jump pgc 5; } jump pgc 5;");
    // The root page leaves g0 at 0 and the settings page sets it to 1. PGC 1 tests it and picks a
    // button only when it is 0.
    EXPECT_EQ(statements(4, "pre"), "g0 = 0; g6 = 0;");
    EXPECT_EQ(statements(5, "pre"), "g0 = 1; g6 = 0;");
    // A title link from a title-set menu goes through the video manager's jump table.
    EXPECT_EQ(statements(7, "post"), "g3 = 0; g4 = 0; jump vmgm menu 2;");
    EXPECT_EQ(statements(8, "post"), "jump titleset 1 menu entry root;");
    // A set with its own root menu returns there after a title, where a set without one calls the
    // title menu of the video manager.
    EXPECT_TRUE(menus.contains(QStringLiteral("call menu entry root resume 1;")));
}

// Each case spoils an otherwise valid plan with one extra program chain on the root page.
TEST(IfoBuilder, MenuPlanRefusals)
{
    struct Case {
        const char* name;
        std::function<void(TMenu_Scene& root)> spoil;
    };
    // The valid plan uses 4 to 8. So 9 is a good number and fails for its action alone, 10 leaves
    // 9 unused, 4 is taken, and 2 belongs to the builder.
    const std::vector<Case> cases = {
        {"outro linking a title",
         [](auto& root) { Plan(root, 9, MNUP_OUTRO, PGCA_LINKTITLE, 1, 1); }},
        {"gap in the PGC numbers",
         [](auto& root) { Plan(root, 10, MNUP_NONE, PGCA_LINKPGC, 4, 0); }},
        {"PGC number twice", [](auto& root) { Plan(root, 4, MNUP_NONE, PGCA_LINKPGC, 4, 0); }},
        {"planned over PGC 2", [](auto& root) { Plan(root, 2, MNUP_NONE, PGCA_LINKPGC, 4, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disc d;
        EncodeTitle(d.builder, 1, 13, 1);
        EncodeTitlesetMenus(d.builder);
        // The change is made in the scenes the record holds, after the menus are encoded, so Build
        // is the first to see the bad plan.
        c.spoil(*d.builder.GetTitleset(1, true)->MenuScenes()->GetItem(0));
        EXPECT_THROW(d.builder.Build(), EAssertionFailed);
        // The plan is checked before the IFO of the set is written.
        EXPECT_FALSE(QFile::exists(d.File("VTS_01_0.IFO")));
        EXPECT_FALSE(QFile::exists(d.File("VIDEO_TS.IFO")));
    }
}

// A disc menu in the video manager with a page of two title buttons. Title set 1 has a root menu
// and set 2 has none, so the two title links come out differently.
TEST(IfoBuilder, DiscMenuWithOneTitlePage)
{
    Disc d;
    TwoTitles(d);
    EncodeTitlesetMenus(d.builder);  // title set 1 has a root menu, set 2 none
    tmux_titleset* vmgm = d.builder.GetTitleset(0, true);
    vmgm->SetPal(true);
    {
        // The encoder lives in its own block and is gone before Build works with the VOB.
        TFFMpeg_encoder enc;
        enc.FileCluster().SetPath(d.videoTs);
        enc.FileCluster().AddFile(d.File("VIDEO_TS.VOB"), TFileCluster::VobReserve);
        enc.AudioDisabled = true;
        enc.SetDuration(12 * 40000);
        enc.OnFrameRequest = [](TFFMpeg_encoder&, int f, int, int, int64_t, Bitmap32& b, uint16_t&,
                                uint8_t&, bool&) { b.Clear(Color32(30, uint8_t(10 * f), 200)); };
        ASSERT_TRUE(enc.Encode(vmgm));
    }
    TMenu_Scenes pages;
    TMenu_Scene& page = AddPage(pages, MNUS_TITLE, {ML_PLAY_EPISODE, ML_PLAY_EPISODE});
    // Title buttons need the title number, counted from 1, in place of the index AddPage gave
    // them.
    page.buttons.GetItem(0)->param = 1;
    page.buttons.GetItem(1)->param = 2;
    // PGC 4 is the page itself, while 5 and 6 have no cell and just carry the jump to title 1 or
    // 2.
    Plan(page, 4, MNUP_MAIN, PGCA_LINKPGC, 4, 1);
    Plan(page, 5, MNUP_NONE, PGCA_LINKTITLE, 1, 0);
    Plan(page, 6, MNUP_NONE, PGCA_LINKTITLE, 2, 0);
    vmgm->SetMenuScenes(pages);
    d.builder.Direct_play_titles = true;
    ASSERT_NO_THROW(d.builder.Build());
    for (int t = 0; t <= 2; ++t)
        EXPECT_TRUE(ExpectIfoClean(d.dir.path(), t)) << t;

    DvdReadDisc disc(d.dir.path());
    ifo_handle_t* vmg = disc.Open(0);
    ASSERT_TRUE(vmg && vmg->pgci_ut);
    const pgcit_t* pgcit = vmg->pgci_ut->lu[0].pgcit;
    ASSERT_EQ(pgcit->nr_of_pgci_srp, 6);
    EXPECT_EQ(pgcit->pgci_srp[0].pgc->command_tbl->nr_of_pre, 2);
    EXPECT_EQ(pgcit->pgci_srp[2].pgc->command_tbl->nr_of_pre, 3);

    const QString work = d.dir.filePath(QStringLiteral("unauthor"));
    ASSERT_TRUE(QDir().mkpath(work));
    const ToolResult r =
        RunTool(QStringLiteral("sh"),
                {"-c", QStringLiteral("cd '%1' && dvdunauthor '%2'").arg(work, d.dir.path())});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    QFile xmlFile(work + QStringLiteral("/dvdauthor.xml"));
    ASSERT_TRUE(xmlFile.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(xmlFile.readAll());
    // Cut off before the first title set, so a heading is looked up among the video manager's
    // menus alone.
    const QString vmgmText = xml.left(xml.indexOf(QStringLiteral("Titleset 1/2")));
    // A missing heading is reported but does not stop the lambda, so the offset is raised to 0 to
    // keep the search valid.
    auto statements = [&](const QString& from, const QString& tag) {
        const int at = int(vmgmText.indexOf(from));
        EXPECT_GE(at, 0) << from.toStdString();
        const auto m = QRegularExpression(QStringLiteral("<%1>(.*?)</%1>").arg(tag),
                                          QRegularExpression::DotMatchesEverythingOption)
                           .match(vmgmText, std::max(at, 0));
        QString body = m.captured(1);
        body.remove(QRegularExpression(QStringLiteral("<!--.*?-->")));
        return body.simplified().toStdString();
    };
    // Direct play sets g5. As a disc menu exists, the first jump goes to its page and not into a
    // title.
    EXPECT_EQ(statements("First Play", "fpc"), "g1 = 0; g2 = 0; g5 = 1; jump vmgm menu 4;");
    EXPECT_EQ(statements("Menu 1/6", "pre"), "if (g0 == 0) { jump pgc 4; } jump pgc 4;");
    // Where a disc without a menu exits after the last title, this one returns to the title menu.
    EXPECT_EQ(statements("Menu 3/6", "pre"),
              "g4 = 0; if (g1 != 0) { jump pgc 2; } jump vmgm menu entry title;");
    // g4 selects the button, so after title 1, with g4 at 1, button 2 is lit. The post commands
    // set g7 before repeating the page, and the test at the top then skips this choice, which
    // leaves the highlight where the viewer put it.
    EXPECT_EQ(
        statements("Menu 4/6", "pre"),
        "g0 = 1; g6 = 0; if (g7 != 0) { jump cell 1; } "
        "if (g4 == 0) { button = 1k; jump cell 1; } if (g4 == 1) { button = 2k; jump cell 1; }");
    EXPECT_EQ(statements("Menu 4/6", "post"), "g7 = 1; if (g6 == 0) { jump pgc 4; }");
    // Title set 1 has a root menu, title set 2 none.
    EXPECT_EQ(statements("Menu 5/6", "post"),
              "g7 = 0; g3 = 0; g0 = 0; if (g5 != 0) { goto l6; } jump titleset 1 menu entry root; "
              "l6: jump title 1;");
    // Both branches start title 2 because set 2 has no root menu to go through.
    EXPECT_EQ(statements("Menu 6/6", "post"),
              "g7 = 0; g3 = 0; g0 = 0; if (g5 != 0) { goto l6; } jump title 2; l6: jump title 2;");

    // A chapter link has no legal form in the video manager.
    Plan(*vmgm->MenuScenes()->GetItem(0), 7, MNUP_NONE, PGCA_LINKCHAPTER, 1, 0);
    // The new chain has the next free number, 7, so it is the link type that makes Build refuse.
    EXPECT_THROW(d.builder.Build(), EAssertionFailed);
}

TEST(IfoBuilder, DiscMenuTitleButtonsInPlayer)
{
    // One title page with two title buttons whose commands leave the page for the
    // title-link PGCs 5 and 6; both title sets have a root menu.
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct play" : "through the root menu");
        Disc d;
        TwoTitles(d);
        EncodeTitlesetMenus(d.builder, 1);
        EncodeTitlesetMenus(d.builder, 2);
        tmux_titleset* vmgm = d.builder.GetTitleset(0, true);
        vmgm->SetPal(true);
        // The subtitle callback hands out a pointer to this object, so it is declared outside the
        // encoder's block and outlives the encoding.
        TMenu_Buttons highlight;
        highlight.color_schemes.AddItem();
        for (int i = 0; i < 2; ++i) {
            TMenu_Button* b = highlight.AddItem();
            b->Left = 100, b->Top = 100 + 100 * i, b->Width = 200, b->Height = 50;
            b->color_scheme = 0;
            // Pressing a button sets the page-left register and links to PGC 5 for title 1 or PGC
            // 6 for title 2.
            Cmd_SetReg_Imm_LinkPGCN(b->command.data(), 1, GPRM_PAGE_LEFT, CMD_SET_MOV, 5 + i);
        }
        {
            TFFMpeg_encoder enc;
            enc.FileCluster().SetPath(d.videoTs);
            enc.FileCluster().AddFile(d.File("VIDEO_TS.VOB"), TFileCluster::VobReserve);
            enc.AudioDisabled = true;
            enc.SetSubpictureStreamCount(1);
            enc.SetDuration(12 * 40000);
            enc.OnFrameRequest = [](TFFMpeg_encoder&, int f, int, int, int64_t, Bitmap32& b,
                                    uint16_t&, uint8_t&,
                                    bool&) { b.Clear(Color32(30, uint8_t(10 * f), 200)); };
            enc.OnSubpictureRequest = [&](TFFMpeg_encoder&, int frame, int, int, int64_t, uint16_t,
                                          uint8_t, std::unique_ptr<TSubPData>& unit,
                                          const TMenu_Buttons*& hl) {
                // The subpicture and its buttons are supplied once, at frame 1. Returning without
                // touching unit or hl means there is nothing new for that frame.
                if (frame != 1)
                    return;
                SubPictureRect r = SubPictureRect::Blank(100, 100, 200, 150);
                for (int y = 0; y < 150; ++y)
                    for (int x = 0; x < 200; ++x)
                        r.Pixel(x, y) = uint8_t(y % 100 < 50 ? 1 : 0);
                SubPicture pic;
                pic.rects.push_back(r);
                pic.pal = true;
                auto spu = std::make_unique<TSPUH>();
                spu->Encode(pic, nullptr);
                // Ownership of the encoded unit passes to the encoder, while the highlight is lent
                // as a plain pointer.
                unit = std::move(spu);
                hl = &highlight;
            };
            ASSERT_TRUE(enc.Encode(vmgm));
        }
        TMenu_Scenes pages;
        TMenu_Scene& page = AddPage(pages, MNUS_TITLE, {ML_PLAY_EPISODE, ML_PLAY_EPISODE});
        page.buttons.GetItem(0)->param = 1;
        page.buttons.GetItem(1)->param = 2;
        Plan(page, 4, MNUP_MAIN, PGCA_LINKPGC, 4, 1);
        Plan(page, 5, MNUP_NONE, PGCA_LINKTITLE, 1, 0);
        Plan(page, 6, MNUP_NONE, PGCA_LINKTITLE, 2, 0);
        vmgm->SetMenuScenes(pages);
        d.builder.Direct_play_titles = direct;
        ASSERT_NO_THROW(d.builder.Build());
        for (int t = 0; t <= 2; ++t)
            EXPECT_TRUE(ExpectIfoClean(d.dir.path(), t)) << t;

        {
            DvdReadDisc disc(d.dir.path());
            ifo_handle_t* vmg = disc.Open(0);
            ASSERT_TRUE(vmg && vmg->pgci_ut);
            EXPECT_EQ(vmg->pgci_ut->lu[0].pgcit->pgci_srp[0].pgc->command_tbl->nr_of_pre, 2);
        }

        // libdvdread decodes every NAV pack of the menu VOB, each with both buttons
        // and their commands.
        const std::vector<NavPack> navs = ReadNavPacks(d.File("VIDEO_TS.VOB"));
        // Without a NAV pack the loop below would check nothing and still pass.
        ASSERT_FALSE(navs.empty());
        for (const NavPack& n : navs) {
            EXPECT_TRUE(n.complaints.isEmpty()) << n.complaints.join('\n').toStdString();
            ASSERT_EQ(n.pci.hli.hl_gi.btn_ns, 2);
            for (int i = 0; i < 2; ++i) {
                uint8_t want[8];
                // The expected bytes are made by the same call as the button's command, so this
                // proves the commands reach the disc unchanged.
                Cmd_SetReg_Imm_LinkPGCN(want, 1, GPRM_PAGE_LEFT, CMD_SET_MOV, 5 + i);
                EXPECT_EQ(0, std::memcmp(&n.pci.hli.btnit[i].cmd, want, 8)) << i;
            }
        }

        DvdPlayOptions options;
        options.buttons = {2};
        options.maxBlocks = 3000;
        const DvdPlayResult r = PlayDvd(d.dir.path(), options);
        const std::string trace = r.trace.join('\n').toStdString();
        ASSERT_TRUE(r.ran) << r.error.toStdString() << "\n" << trace;
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString() << "\n" << trace;
        // The trace is a list of events in order, so positions in it show what happened before and
        // after the press.
        const int press = int(r.trace.indexOf(QStringLiteral("press 2")));
        ASSERT_GE(press, 0) << trace;
        // Searches backwards from the press: the video manager must have been entered before the
        // button was used.
        EXPECT_GE(r.trace.lastIndexOf(QStringLiteral("domain vmgm"), press), 0) << trace;
        const QStringList after = r.trace.mid(press + 1);
        // The first change of domain after the press is where the button led.
        const int next = int(after.indexOf(QRegularExpression(QStringLiteral("^domain .*$"))));
        ASSERT_GE(next, 0) << trace;
        if (direct) {
            // With direct play, g5 sends the title link straight into title set 2.
            EXPECT_EQ(after[next], QStringLiteral("domain vts 2")) << trace;
            const int title =
                int(after.indexOf(QRegularExpression(QStringLiteral("^title [1-9]\\d*$"))));
            ASSERT_GE(title, 0) << trace;
            EXPECT_EQ(after[title], QStringLiteral("title 2")) << trace;
        } else {
            EXPECT_EQ(after[next], QStringLiteral("domain vtsm 2")) << trace;
            // Its root page: the first menu PGC that shows a cell is PGC 4.
            const int pgc =
                int(after.indexOf(QRegularExpression(QStringLiteral("^menu pgc \\d+$")), next));
            ASSERT_GE(pgc, 0) << trace;
            EXPECT_EQ(after[pgc], QStringLiteral("menu pgc 4")) << trace;
            // No title may start after the press, since the root page waits for the viewer.
            EXPECT_LT(after.indexOf(QRegularExpression(QStringLiteral("^title [1-9]\\d*$"))), 0)
                << trace;
        }
    }
}

// Covers what the other menu tests leave out: a subtitle dispatcher, a page with an intro, a set
// without a root page and a disc menu of two pages.
TEST(IfoBuilder, SubtitleDispatcherAndTitlePages)
{
    Disc d;
    TwoTitles(d);
    // Title set 1: a settings page with two subtitle buttons and a reset button,
    // the subtitle dispatcher as PGC 3.
    EncodeTitlesetMenus(d.builder);
    // These scenes replace the ones EncodeTitlesetMenus planned. The encoded menu VOB stays in
    // use, with cells 1 and 2 of its three.
    TMenu_Scenes stPages;
    TMenu_Scene& settings = AddPage(stPages, MNUS_SETTINGS, {ML_SET_STT, ML_SET_STT, ML_RESET_STT});
    Plan(settings, 4, MNUP_INTRO, PGCA_LINKPGC, 5, 1);
    Plan(settings, 5, MNUP_MAIN, PGCA_LINKPGC, 5, 2);
    // The dispatcher reads the subtitle register, where 64 is the display bit and the low bits are
    // the stream. A value of 65 becomes 1 after the mask and lights button 2. Below 64 subtitles
    // are off, and button 3, the reset, is lit.
    stPages.counters = {0, 3};
    d.builder.GetTitleset(1, true)->SetMenuScenes(stPages);
    // Disc menu: two title pages of one title button each.
    tmux_titleset* vmgm = d.builder.GetTitleset(0, true);
    vmgm->SetPal(true);
    {
        TFFMpeg_encoder enc;
        enc.FileCluster().SetPath(d.videoTs);
        enc.FileCluster().AddFile(d.File("VIDEO_TS.VOB"), TFileCluster::VobReserve);
        enc.AudioDisabled = true;
        enc.SetDuration(24 * 40000);
        enc.OnFrameRequest = [](TFFMpeg_encoder&, int f, int, int, int64_t, Bitmap32& b, uint16_t&,
                                uint8_t& cell, bool&) {
            b.Clear(Color32(30, uint8_t(10 * f), 200));
            cell = uint8_t(1 + f / 12);
        };
        ASSERT_TRUE(enc.Encode(vmgm));
    }
    TMenu_Scenes pages;
    // Page j takes PGC 4 + 2j with cell j + 1, and its title link takes the number after it. The
    // pages thus use 4 and 5, then 6 and 7.
    for (int j = 0; j < 2; ++j) {
        TMenu_Scene& page = AddPage(pages, MNUS_TITLE, {ML_PLAY_EPISODE});
        page.kind_index = j;
        page.buttons.GetItem(0)->param = j + 1;
        Plan(page, 4 + 2 * j, MNUP_MAIN, PGCA_LINKPGC, 4 + 2 * j, j + 1);
        Plan(page, 5 + 2 * j, MNUP_NONE, PGCA_LINKTITLE, j + 1, 0);
    }
    vmgm->SetMenuScenes(pages);
    ASSERT_NO_THROW(d.builder.Build());
    for (int t = 0; t <= 2; ++t)
        EXPECT_TRUE(ExpectIfoClean(d.dir.path(), t)) << t;

    DvdReadDisc disc(d.dir.path());
    ifo_handle_t* vts = disc.Open(1);
    ASSERT_TRUE(vts && vts->pgci_ut);
    // Root, 0x80, and subtitle, 0x40. The root bit is set although no root page was planned, since
    // PGC 1 still forwards from there.
    EXPECT_EQ(vts->pgci_ut->lu[0].exists, 0xC0);
    // 0x80 plus menu number 4, the subtitle menu, on PGC 3.
    EXPECT_EQ(vts->pgci_ut->lu[0].pgcit->pgci_srp[2].entry_id, 0x84);

    const QString work = d.dir.filePath(QStringLiteral("unauthor"));
    ASSERT_TRUE(QDir().mkpath(work));
    const ToolResult r =
        RunTool(QStringLiteral("sh"),
                {"-c", QStringLiteral("cd '%1' && dvdunauthor '%2'").arg(work, d.dir.path())});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    QFile xmlFile(work + QStringLiteral("/dvdauthor.xml"));
    ASSERT_TRUE(xmlFile.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(xmlFile.readAll());
    // Searches the whole text, where the total in a heading tells the domains apart: the disc menu
    // has 7 program chains and title set 1 has 5.
    auto statements = [&](const QString& from, const QString& tag) {
        const int at = int(xml.indexOf(from));
        EXPECT_GE(at, 0) << from.toStdString();
        const auto m = QRegularExpression(QStringLiteral("<%1>(.*?)</%1>").arg(tag),
                                          QRegularExpression::DotMatchesEverythingOption)
                           .match(xml, std::max(at, 0));
        QString body = m.captured(1);
        body.remove(QRegularExpression(QStringLiteral("<!--.*?-->")));
        return body.simplified().toStdString();
    };
    // The title menu opens on the page holding the button of title g4 + 1.
    EXPECT_EQ(statements("Menu 1/7", "pre"),
              "if (g4 ge 1) { goto l4; } if (g0 == 0) { jump pgc 4; } jump pgc 4; "
              "l4: if (g4 ge 2) { goto l7; } if (g0 == 0) { jump pgc 6; } jump pgc 6; "
              "l7: if (g0 == 0) { jump pgc 4; } jump pgc 4;");
    // Subtitles off lights the reset button; otherwise the button of the stream.
    EXPECT_EQ(statements("Menu 3/5", "pre"),
              "g6 = subtitle; button = 3k; if (g6 lt 64) { goto l9; } g6 = g6 and 31; "
              "button = 1k; if (g6 == 0) { goto l9; } button = 2k; if (g6 == 1) { goto l9; } "
              "l9: if (g0 == 0) { jump pgc 4; } jump pgc 5;");
    // No root page: the root entry forwards.
    EXPECT_EQ(statements("Menu 1/5", "pre"), "jump vmgm menu entry title; jump title 1;");
}

// Presses a menu key while title 1 plays and checks which menu page comes up.
TEST(IfoBuilder, MenuKeysReachTheirMenus)
{
    Disc d;
    TwoTitles(d);
    EncodeTitlesetMenus(d.builder);
    ASSERT_NO_THROW(d.builder.Build());
    struct Case {
        const char* name;
        // The number of the DVD menu the key asks for, the same as in the low bits of the entry
        // PGC: 3 for root is entry 0x83.
        int key;
        int pgc;  // the first menu PGC with a cell the key leads to
    };
    // Root: PGC 1 links to the root page; Audio: the dispatcher (PGC 3) links to the
    // settings page; Chapter: the chapter page itself.
    for (const Case& c : {Case{"root", 3, 4}, Case{"audio", 5, 5}, Case{"chapter", 7, 6}}) {
        SCOPED_TRACE(c.name);
        DvdPlayOptions options;
        options.title = 1;
        options.menuKey = c.key;
        options.maxBlocks = 400;
        const DvdPlayResult r = PlayDvd(d.dir.path(), options);
        ASSERT_TRUE(r.ran) << r.error.toStdString();
        const int key = int(r.trace.indexOf(QStringLiteral("key %1").arg(c.key)));
        ASSERT_GE(key, 0) << r.trace.join('\n').toStdString();
        // Searching starts at the key press, so a menu shown earlier cannot be mistaken for the
        // one the key led to.
        const int landed =
            int(r.trace.indexOf(QRegularExpression(QStringLiteral("^menu pgc \\d+$")), key));
        ASSERT_GT(landed, key) << r.trace.join('\n').toStdString();
        EXPECT_EQ(r.trace[landed], QStringLiteral("menu pgc %1").arg(c.pgc))
            << r.trace.join('\n').toStdString();
    }
}
