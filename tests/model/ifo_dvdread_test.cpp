// Our IFO model against libdvdread: a disc authored by dvdauthor read by both, and
// a VIDEO_TS whose IFO and BUP files come from our model opened by libdvdread and lsdvd.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>

#include "model/U_IFO.h"
#include "support/dvd_player.h"
#include "support/dvd_validators.h"
#include "support/fixtures.h"

namespace kf {
namespace {

using test::DvdReadDisc;

// Turns the four playback time bytes into hex text, so a mismatch prints as readable BCD, for
// instance 00010041 for one minute and one frame at 25 frames a second.
QByteArray TimeBytes(const dvd_time_t& t)
{
    const char b[4] = {char(t.hour), char(t.minute), char(t.second), char(t.frame_u)};
    return QByteArray(b, 4).toHex();
}

// Takes the same four bytes from our own table. The offset counts from the start of the part, not
// from the start of the file.
QByteArray TimeBytes(TIfoPart& p, int64_t offset) { return QByteArray(reinterpret_cast<char*>(p.Address(offset, 4)), 4).toHex(); }

// Checks one program chain field by field. An ASSERT leaves only this function, so the calling
// test goes on with its next comparison; the where text tells which chain a failure belongs to.
void ComparePgc(TPGC_Table& ours, const pgc_t* theirs, const std::string& where)
{
    ASSERT_NE(theirs, nullptr) << where;
    EXPECT_EQ(ours.GetProgramCount(), theirs->nr_of_programs) << where;
    // Must be fatal: the cell loop below runs on libdvdread's count and indexes our table with it.
    ASSERT_EQ(ours.GetCellCount(), theirs->nr_of_cells) << where;
    EXPECT_EQ(TimeBytes(ours, 4), TimeBytes(theirs->playback_time)) << where;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ours.GetAudioStreamControl(i), theirs->audio_control[i]) << where;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(ours.GetPaletteEntry(i), theirs->palette[i]) << where;
    // libdvdread leaves this pointer null when the chain has no command table. Our model must then
    // show a table offset of 0 instead of counts.
    if (theirs->command_tbl) {
        EXPECT_EQ(ours.GetPreCommandCount(), theirs->command_tbl->nr_of_pre) << where;
        EXPECT_EQ(ours.GetPostCommandCount(), theirs->command_tbl->nr_of_post) << where;
        EXPECT_EQ(ours.GetCellCommandCount(), theirs->command_tbl->nr_of_cell) << where;
        // The first post command is compared byte for byte only when there is one, since
        // post_cmds[0] may not be read otherwise.
        if (theirs->command_tbl->nr_of_post > 0) {
            EXPECT_EQ(QByteArray(reinterpret_cast<char*>(ours.PostCommand(0)), 8),
                      QByteArray(reinterpret_cast<const char*>(theirs->command_tbl->post_cmds[0].bytes), 8))
                << where;
        }
    } else {
        EXPECT_EQ(ours.GetCommandTableOffset(), 0) << where;
    }
    for (int i = 0; i < theirs->nr_of_programs; ++i)
        EXPECT_EQ(ours.GetProgramEntryCell(i), theirs->program_map[i]) << where;
    for (int c = 0; c < theirs->nr_of_cells; ++c) {
        EXPECT_EQ(ours.GetCellFirstSector(c), theirs->cell_playback[c].first_sector) << where;
        EXPECT_EQ(ours.GetCellLastStartSector(c), theirs->cell_playback[c].last_vobu_start_sector)
            << where;
        EXPECT_EQ(ours.GetCellLastSector(c), theirs->cell_playback[c].last_sector) << where;
        // Cell playback entries are 24 bytes long with the time at byte 4, so for cell 2 the time
        // lies 24 * 2 + 4 = 52 bytes past the start of the playback table.
        EXPECT_EQ(TimeBytes(ours, ours.GetCellPlaybackOffset() + 24 * c + 4),
                  TimeBytes(theirs->cell_playback[c].playback_time))
            << where;
        EXPECT_EQ(ours.GetCellVobId(c), theirs->cell_position[c].vob_id_nr) << where;
        EXPECT_EQ(ours.GetCellId(c), theirs->cell_position[c].cell_nr) << where;
    }
}

void CompareCells(TCell_Address_Table& ours, const c_adt_t* theirs)
{
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(ours.GetVobCount(), theirs->nr_of_vobs);
    // last_byte is inclusive and counts from the table start, and libdvdread gives no entry count.
    // With two 12-byte entries after the 8-byte head it is 31, and (31 + 1 - 8) / 12 gives 2.
    const int n = int((theirs->last_byte + 1 - C_ADT_SIZE) / sizeof(cell_adr_t));
    // nr_of_vobs cannot stand in for this count, because one VOB may hold several cells and each
    // has its own entry.
    ASSERT_EQ(ours.GetEntryCount(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(ours.GetVobId(i), theirs->cell_adr_table[i].vob_id);
        EXPECT_EQ(ours.GetCellId(i), theirs->cell_adr_table[i].cell_id);
        EXPECT_EQ(ours.GetStartSector(i), theirs->cell_adr_table[i].start_sector);
        EXPECT_EQ(ours.GetEndSector(i), theirs->cell_adr_table[i].last_sector);
    }
}

void CompareVobus(TVOBU_Address_Map& ours, const vobu_admap_t* theirs)
{
    ASSERT_NE(theirs, nullptr);
    // Same rule as for the cell table, with a 4-byte head and 4-byte entries: a last byte of 23
    // means (23 + 1 - 4) / 4 = 5 VOBUs.
    const int n = int((theirs->last_byte + 1 - VOBU_ADMAP_SIZE) / 4);
    ASSERT_EQ(ours.GetCount(), n);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(ours.GetSector(i), theirs->vobu_start_sectors[i]);
}

// Gives the tests the dvdauthor disc. root is the folder that holds VIDEO_TS and is what the
// players and validators take; videoTs is for opening single files. A fatal failure in SetUp keeps
// the test body from running.
class DvdauthorDisc : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = test::DvdauthorDiscFixture();
        ASSERT_FALSE(root.isEmpty());
        videoTs = root + QStringLiteral("/VIDEO_TS");
    }
    QString root, videoTs;
};

// Proves the reference disc itself first, since the other tests take it as the yardstick for our
// model.
TEST_F(DvdauthorDisc, ValidatorsAcceptIt)
{
    EXPECT_TRUE(test::ExpectIfoClean(root, 0));
    EXPECT_TRUE(test::ExpectIfoClean(root, 1));
    const auto packs = test::ReadNavPacks(videoTs + QStringLiteral("/VTS_01_1.VOB"));
    // Guards against an empty list, with which the loop below would pass without checking
    // anything.
    ASSERT_GT(packs.size(), 2u);
    for (const auto& p : packs) {
        // Both halves of a navigation pack repeat its own sector number, and both must agree with
        // the place where the pack was found in the file.
        EXPECT_EQ(p.pci.pci_gi.nv_pck_lbn, uint32_t(p.sector));
        EXPECT_EQ(p.dsi.dsi_gi.nv_pck_lbn, uint32_t(p.sector));
    }
    const auto menuPacks = test::ReadNavPacks(videoTs + QStringLiteral("/VIDEO_TS.VOB"));
    ASSERT_FALSE(menuPacks.empty());
    // The tests below count on exactly two buttons: one presses button 2, another breaks the
    // neighbour link of button 1.
    EXPECT_EQ(menuPacks[0].pci.hli.hl_gi.btn_ns, 2);

    // First play, the title menu (its highlighted button: title 1), title 2, exit.
    const test::DvdPlayResult play = test::PlayDvd(root);
    EXPECT_TRUE(play.ran) << play.error.toStdString() << play.stderrText.toStdString();
    EXPECT_TRUE(play.stopped) << play.trace.join(QLatin1Char('\n')).toStdString();
    // The leading 0 is the menu. Without a given button the player takes the highlighted one,
    // which leads to title 1 and from there to title 2.
    EXPECT_EQ(play.titles, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(play.trace.contains(QStringLiteral("press 1")));
    // Pressing the second button goes straight to title 2.
    const test::DvdPlayResult second = test::PlayDvd(root, {.buttons = {2}});
    EXPECT_TRUE(second.stopped) << second.trace.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(second.titles, (std::vector<int>{0, 2}));
}

// A navigation pack that libdvdread rejects while libdvdnav plays must fail the
// test, although libdvdread only prints its complaint.
TEST_F(DvdauthorDisc, PlayerReportsLibdvdreadComplaints)
{
    // The damage is done to a copy, so that the fixture disc stays as it was for the other tests.
    QTemporaryDir copy;
    ASSERT_TRUE(copy.isValid());
    const QString dest = copy.path() + QStringLiteral("/VIDEO_TS");
    QDir().mkpath(dest);
    for (const QString& name : QDir(videoTs).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(videoTs + QLatin1Char('/') + name, dest + QLatin1Char('/') + name));
    QFile menu(dest + QStringLiteral("/VIDEO_TS.VOB"));
    ASSERT_TRUE(menu.open(QIODevice::ReadWrite));
    // The first button's "down" neighbour (PCI at 0x2D, buttons at 142, 18 bytes
    // each, down in byte 7) becomes 9 of 2 buttons.
    ASSERT_TRUE(menu.seek(0x2D + 142 + 7));
    // Overwrites one byte in place at 45 + 142 + 7 = 194, inside the first sector of the menu VOB.
    // The file keeps its length, so the sector numbers stay right.
    ASSERT_EQ(menu.write(QByteArray(1, char(9))), 1);
    // Closing flushes the changed byte to disk before the player opens the file.
    menu.close();
    // Declared outside the macro below, which runs its statement in a scope of its own, so that
    // the result can still be looked at afterwards.
    test::DvdPlayResult play;
    // Passes only if PlayDvd itself records exactly one non-fatal failure with this text. No
    // failure, or a second one, fails the test.
    EXPECT_NONFATAL_FAILURE(play = test::PlayDvd(copy.path()), "CHECK_VALUE failed");
    EXPECT_FALSE(play.complaints.isEmpty());
}

TEST_F(DvdauthorDisc, OurModelReadsWhatLibdvdreadReads)
{
    // The handles from Open are not closed here, and disc stays in scope for as long as they are
    // used.
    DvdReadDisc disc(root);
    ASSERT_TRUE(disc.IsOpen());
    const ifo_handle_t* vmg = disc.Open(0);
    const ifo_handle_t* vts = disc.Open(1);
    // Fatal, because nearly every line below follows one of these pointers.
    ASSERT_TRUE(vmg && vts);

    TIfo m;
    m.LoadFromFile(videoTs + QStringLiteral("/VIDEO_TS.IFO"));
    ASSERT_TRUE(m.IsValid()) << m.LoadError.toStdString();
    EXPECT_FALSE(m.IsTitleSetIfo());
    EXPECT_EQ(m.GetLastSectorOfSet(), vmg->vmgi_mat->vmg_last_sector);
    EXPECT_EQ(m.GetLastSectorOfIfo(), vmg->vmgi_mat->vmgi_last_sector);
    EXPECT_EQ(m.GetTitleSetCount(), vmg->vmgi_mat->vmg_nr_of_title_sets);
    EXPECT_EQ(m.GetFirstPlayPgcOffset(), vmg->vmgi_mat->first_play_pgc);
    ComparePgc(m.FirstPlayPgc(), vmg->first_play_pgc, "first play");

    TVMG_PTT_SRPT_Table& titles = m.TitleSearchPointers();
    // The loops in this test run on our counts but index libdvdread's arrays, so the counts have
    // to match first.
    ASSERT_EQ(titles.GetTitleCount(), vmg->tt_srpt->nr_of_srpts);
    for (int i = 0; i < titles.GetTitleCount(); ++i) {
        const title_info_t& t = vmg->tt_srpt->title[i];
        EXPECT_EQ(titles.GetChapterCount(i), t.nr_of_ptts);
        EXPECT_EQ(titles.GetAngleCount(i), t.nr_of_angles);
        EXPECT_EQ(titles.GetTitleSetNumber(i), t.title_set_nr);
        EXPECT_EQ(titles.GetTitleNumber(i), t.vts_ttn);
        EXPECT_EQ(titles.GetTitleSetSector(i), t.title_set_sector);
    }
    EXPECT_EQ(m.TitleSetAttributes().GetTitleSetCount(), vmg->vts_atrt->nr_of_vtss);

    TMenu_Program_Chain_Table& menus = m.VmgMenuPgcUnits();
    ASSERT_EQ(menus.GetUnitCount(), vmg->pgci_ut->nr_of_lus);
    for (int u = 0; u < menus.GetUnitCount(); ++u) {
        const pgcit_t* unit = vmg->pgci_ut->lu[u].pgcit;
        // PGC numbers restart at 0 in each language unit, so a menu chain is addressed by unit and
        // position together.
        ASSERT_EQ(menus.GetUnitPgcCount(u), unit->nr_of_pgci_srp);
        for (int k = 0; k < unit->nr_of_pgci_srp; ++k) {
            EXPECT_EQ(menus.GetPgcCategory(u, k), unit->pgci_srp[k].entry_id);
            ComparePgc(*menus.GetVMG_PGC(u, k), unit->pgci_srp[k].pgc, "vmg menu");
        }
    }
    CompareCells(m.VmgMenuCellAddresses(), vmg->menu_c_adt);
    CompareVobus(m.VmgMenuVobuAddresses(), vmg->menu_vobu_admap);

    TIfo t;
    t.LoadFromFile(videoTs + QStringLiteral("/VTS_01_0.IFO"));
    ASSERT_TRUE(t.IsValid()) << t.LoadError.toStdString();
    EXPECT_TRUE(t.IsTitleSetIfo());
    // The number comes from the file name VTS_01_0.IFO.
    EXPECT_EQ(t.TitleSetNumber, 1);
    EXPECT_EQ(t.FrameRate, 25);
    EXPECT_EQ(t.GetSectorC4(), vts->vtsi_mat->vtstt_vobs);
    EXPECT_EQ(t.TitleAttributes().GetTvSystem(), vts->vtsi_mat->vts_video_attr.video_format);
    EXPECT_EQ(t.TitleAttributes().GetAspectRatio(),
              vts->vtsi_mat->vts_video_attr.display_aspect_ratio);
    EXPECT_EQ(t.TitleAttributes().GetAudioStreamCount(), vts->vtsi_mat->nr_of_vts_audio_streams);
    EXPECT_EQ(t.TitleAttributes().GetAudioCoding(0), vts->vtsi_mat->vts_audio_attr[0].audio_format);

    TVTS_PTT_SRPT_Table& chapters = t.ChapterSearchPointers();
    ASSERT_EQ(chapters.GetTitleCount(), vts->vts_ptt_srpt->nr_of_srpts);
    for (int i = 0; i < chapters.GetTitleCount(); ++i) {
        ASSERT_EQ(chapters.GetChapterCount(i), vts->vts_ptt_srpt->title[i].nr_of_ptts);
        // A chapter is stored as a pair, the program chain and the program within it. Both halves
        // must match for a chapter jump to land in the same place.
        for (int j = 0; j < chapters.GetChapterCount(i); ++j) {
            EXPECT_EQ(chapters.GetChapterPgc(i, j), vts->vts_ptt_srpt->title[i].ptt[j].pgcn);
            EXPECT_EQ(chapters.GetChapterProgram(i, j), vts->vts_ptt_srpt->title[i].ptt[j].pgn);
        }
    }
    TTitle_Program_Chain_Table& pgcs = t.TitlePgcs();
    ASSERT_EQ(pgcs.GetPgcCount(), vts->vts_pgcit->nr_of_pgci_srp);
    for (int i = 0; i < pgcs.GetPgcCount(); ++i) {
        // GetCategory returns the whole 32-bit category, while libdvdread's entry_id is just its
        // top byte: 0x81000000 >> 24 is 0x81. The menu tables' GetPgcCategory already returns the
        // byte alone.
        EXPECT_EQ(pgcs.GetCategory(i) >> 24, vts->vts_pgcit->pgci_srp[i].entry_id);
        ComparePgc(*pgcs.GetPgc(i), vts->vts_pgcit->pgci_srp[i].pgc, "title pgc");
    }
    TMenu_Program_Chain_Table& vtsMenus = t.TitleSetMenuPgcUnits();
    ASSERT_EQ(vtsMenus.GetUnitCount(), vts->pgci_ut->nr_of_lus);
    // For the title set menus the first chain of the first language unit stands as the sample; the
    // video manager menus above are compared in full.
    EXPECT_EQ(vtsMenus.GetPgcCategory(0, 0), vts->pgci_ut->lu[0].pgcit->pgci_srp[0].entry_id);
    ComparePgc(*vtsMenus.GetVMG_PGC(0, 0), vts->pgci_ut->lu[0].pgcit->pgci_srp[0].pgc, "vts menu");
    CompareCells(t.TitleCellAddresses(), vts->vts_c_adt);
    CompareCells(t.TitleSetMenuCellAddresses(), vts->menu_c_adt);
    CompareVobus(t.TitleVobuAddresses(), vts->vts_vobu_admap);
    CompareVobus(t.TitleSetMenuVobuAddresses(), vts->menu_vobu_admap);

    TTime_Map& tmap = t.TimeMaps();
    // libdvdread may leave the time map table null, as it is optional on a disc, so this is
    // checked before the counts are read.
    ASSERT_NE(vts->vts_tmapt, nullptr);
    ASSERT_EQ(tmap.GetMapCount(), vts->vts_tmapt->nr_of_tmaps);
    for (int i = 0; i < tmap.GetMapCount(); ++i) {
        EXPECT_EQ(tmap.GetTimeUnit(i), vts->vts_tmapt->tmap[i].tmu);
        ASSERT_EQ(tmap.GetEntryCount(i), vts->vts_tmapt->tmap[i].nr_of_entries);
        for (int j = 0; j < tmap.GetEntryCount(i); ++j)
            EXPECT_EQ(tmap.GetEntry(i, j), vts->vts_tmapt->tmap[i].map_ent[j]);
    }
}

// One title over the first VOB of the dvdauthor disc, with IFO and BUP files built by us.
TEST_F(DvdauthorDisc, OurIfoFilesPassLibdvdreadAndLsdvd)
{
    const auto packs = test::ReadNavPacks(videoTs + QStringLiteral("/VTS_01_1.VOB"));
    ASSERT_FALSE(packs.empty());
    // Keep VOB 1 only; group its VOBUs into cells by their cell id.
    std::vector<const test::NavPack*> vobus;
    // The pointers refer to elements of packs, which is const and outlives them, so they stay
    // valid to the end of the test.
    for (const auto& p : packs)
        if (p.dsi.dsi_gi.vobu_vob_idn == 1)
            vobus.push_back(&p);
    ASSERT_FALSE(vobus.empty());
    // Length of VOB 1 in sectors. The VOB starts at sector 0, so the sector of the first pack that
    // belongs to another VOB is also the number of sectors before it.
    int64_t vobSectors = 0;
    for (const auto& p : packs)
        if (p.dsi.dsi_gi.vobu_vob_idn != 1) {
            vobSectors = p.sector;
            break;
        }
    QFile src(videoTs + QStringLiteral("/VTS_01_1.VOB"));
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    // No other VOB was met, so VOB 1 fills the whole file.
    if (vobSectors == 0)
        vobSectors = src.size() / 2048;

    // Sector numbers here count from the start of the VOB file, and last is inclusive, as the IFO
    // tables want them.
    struct Cell {
        int id;
        int64_t first, lastStart, last;
        int64_t frames = 0;
    };
    std::vector<Cell> cells;
    for (size_t k = 0; k < vobus.size(); ++k) {
        const test::NavPack& p = *vobus[k];
        // A VOBU runs up to the sector before the next navigation pack. With packs at 0 and 150
        // the first one ends at 149; the final one ends with the VOB.
        const int64_t end = k + 1 < vobus.size() ? vobus[k + 1]->sector - 1 : vobSectors - 1;
        // A change of cell id opens a new cell, which relies on the VOBUs of one cell lying next
        // to each other.
        if (cells.empty() || cells.back().id != p.dsi.dsi_gi.vobu_c_idn)
            cells.push_back({p.dsi.dsi_gi.vobu_c_idn, p.sector, p.sector, end});
        // Overwritten for each VOBU, so the values left at the end are those of the cell's last
        // VOBU.
        cells.back().lastStart = p.sector;
        cells.back().last = end;
        // The presentation times tick at 90 kHz, which makes 3600 ticks a frame at 25 frames a
        // second: a VOBU of 43200 ticks adds 12 frames.
        cells.back().frames += (p.pci.pci_gi.vobu_e_ptm - p.pci.pci_gi.vobu_s_ptm) / 3600;
    }
    const int n = int(cells.size());
    int64_t totalFrames = 0;
    for (const Cell& c : cells)
        totalFrames += c.frames;

    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("VIDEO_TS"));
    ASSERT_TRUE(QDir().mkpath(out));
    {
        // The block closes the copy, and so writes it out, before other code opens it.
        QFile dst(out + QStringLiteral("/VTS_01_1.VOB"));
        ASSERT_TRUE(dst.open(QIODevice::WriteOnly));
        // src has been opened and measured but not read, so this starts at byte 0 and takes VOB 1
        // alone.
        dst.write(src.read(vobSectors * 2048));
    }

    // Title set.
    TVTS_PTT_SRPT_Table chapters;
    // One title with n chapters, one for each cell. Chapter j + 1 leads to program j + 1, which is
    // made to start at cell j + 1 below.
    chapters.Build({n});
    for (int j = 0; j < n; ++j)
        EXPECT_EQ(chapters.GetChapterProgram(0, j), j + 1);
    TTitle_Program_Chain_Table pgcs;
    // One program chain with n programs, n cells and room for one command.
    pgcs.Build(1, {n}, {n}, {1});
    TPGC_Table& pgc = *pgcs.GetPgc(0);
    // Has to come before the playback times, because the rate decides how frames turn into BCD
    // time and which rate flag is stored.
    pgc.SetFrameRate(25);
    pgc.SetPlaybackTime(totalFrames);
    // The top bit marks the audio stream as present; the stream number 0 sits in the bits below
    // it.
    pgc.SetAudioControl(0, 0x8000);
    // The count must be raised first: PostCommand refuses an index that is not below it.
    pgc.SetPostCommandCount(1);
    static const uint8_t kExit[8] = {0x30, 0x01, 0, 0, 0, 0, 0, 0};
    // Ends playback after the last cell, which is what lets the player report a proper stop at the
    // end of this test.
    std::memcpy(pgc.PostCommand(0), kExit, 8);
    TCell_Address_Table cellTable;
    cellTable.Allocate(n);
    cellTable.SetVobCount(1);
    // Each cell is described twice, in the program chain and in the cell address table. Both are
    // filled from the same record so that they cannot disagree. Program and cell numbers in the
    // data start at 1, our indexes at 0.
    for (int c = 0; c < n; ++c) {
        pgc.SetProgramEntryCell(c, c + 1);
        pgc.SetCellPlaybackTime(c, cells[size_t(c)].frames);
        pgc.SetCellFirstSector(c, uint32_t(cells[size_t(c)].first));
        pgc.SetCellLastStartSector(c, uint32_t(cells[size_t(c)].lastStart));
        pgc.SetCellLastEndSector(c, uint32_t(cells[size_t(c)].last));
        pgc.SetCellPositionVobId(c, 1);
        pgc.SetCellPositionCellId(c, cells[size_t(c)].id);
        cellTable.SetVobId(c, 1);
        cellTable.SetCellId(c, cells[size_t(c)].id);
        cellTable.SetStartSector(c, uint32_t(cells[size_t(c)].first));
        cellTable.SetEndSector(c, uint32_t(cells[size_t(c)].last));
    }
    TVOBU_Address_Map vobuMap;
    vobuMap.Allocate(int(vobus.size()));
    for (size_t k = 0; k < vobus.size(); ++k)
        vobuMap.SetSector(int(k), uint32_t(vobus[k]->sector));
    // Whole seconds only, the rest is dropped: 1501 frames give 60 time map entries.
    const int seconds = int(totalFrames / 25);
    TTime_Map tmap;
    tmap.Build({seconds});
    tmap.SetTimeUnit(0, 1);
    for (int j = 0; j < seconds; ++j) {
        size_t k = 0;
        // Entry j stands for second j + 1 and names the last VOBU that starts no later. With
        // starts at 0, 43200, 86400 and 129600 ticks, entry 0 has the limit 90000 and picks the
        // third. Times are taken relative to the first VOBU, whose clock need not start at 0.
        while (k + 1 < vobus.size() &&
               vobus[k + 1]->pci.pci_gi.vobu_s_ptm - vobus[0]->pci.pci_gi.vobu_s_ptm <=
                   uint32_t((j + 1) * 90000))
            ++k;
        tmap.SetEntry(0, j, uint32_t(vobus[k]->sector));
    }

    TIfo vts;
    // The null arguments are the menu tables, as this title set has no menu.
    vts.BuildVtsHeader(&chapters, &pgcs, nullptr, &tmap, nullptr, nullptr, &cellTable, &vobuMap);
    const uint32_t vtsIfoSectors = vts.GetLastSectorOfIfo() + 1;
    // With no menu VOB in between, the title VOB starts right after the IFO.
    vts.SetSectorC4(vtsIfoSectors);
    // The set is IFO, VOB and a BUP as long as the IFO. With 6 IFO sectors and 1000 VOB sectors
    // the last sector is 2 * 6 + 1000 - 1 = 1011.
    vts.SetLastSectorOfSet(uint32_t(2 * vtsIfoSectors + vobSectors - 1));
    TIFOVideoAttributes& video = vts.TitleAttributes();
    // These values say MPEG-2, PAL, 4:3 and 352x288. They are set in the header image, so they
    // have to be in place before the file is saved and before the video manager copies them.
    video.SetCodingMode(1);
    video.SetTvSystem(1);
    video.SetAspectRatio(0);
    video.SetSourceResolution(3);
    video.SetAudioStreamCount(1);
    uint8_t* audio = video.AudioAttributes(0);
    audio[0] = 0x00;  // AC-3, no language
    audio[1] = 0x01;  // 48 kHz, two channels
    vts.SaveToFile(out + QStringLiteral("/VTS_01_0.IFO"));
    vts.SaveToFile(out + QStringLiteral("/VTS_01_0.BUP"));

    // Video manager.
    TVMG_PTT_SRPT_Table titles;
    titles.Build(1);
    // The chapter count is kept in the video manager too and has to equal the one in the title
    // set's own table.
    titles.SetChapterCount(0, n);
    TVMG_VTS_ATRT_Table atrt;
    // Takes its attributes from the finished title set, hence after the video and audio settings.
    atrt.Build({&vts});
    TIfo vmg;
    // Asks for four pre commands in the first play chain, a count checked again after reading the
    // file back.
    vmg.BuildVmgHeader(4, &titles, &atrt, nullptr, nullptr, nullptr);
    const uint32_t vmgIfoSectors = vmg.GetLastSectorOfIfo() + 1;
    vmg.SetLastSectorOfSet(2 * vmgIfoSectors - 1);
    // There is no menu VOB, so the manager is just IFO and BUP. With 3 sectors each it ends at
    // sector 5 and the title set starts at 6.
    vmg.TitleSearchPointers().SetTitleSetSector(0, 2 * vmgIfoSectors);
    vmg.SaveToFile(out + QStringLiteral("/VIDEO_TS.IFO"));
    vmg.SaveToFile(out + QStringLiteral("/VIDEO_TS.BUP"));

    EXPECT_TRUE(test::ExpectIfoClean(dir.path(), 0));
    EXPECT_TRUE(test::ExpectIfoClean(dir.path(), 1));
    {
        DvdReadDisc disc(dir.path());
        const ifo_handle_t* h = disc.Open(1);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->vts_pgcit->nr_of_pgci_srp, 1);
        EXPECT_EQ(h->vts_pgcit->pgci_srp[0].pgc->nr_of_cells, n);
        EXPECT_EQ(h->vts_ptt_srpt->title[0].nr_of_ptts, n);
        EXPECT_EQ(h->vts_tmapt->tmap[0].nr_of_entries, seconds);
    }

    // Our model reads its own files back.
    TIfo back;
    // Read from the BUP, so the backup copy is checked as well as the loader.
    back.LoadFromFile(out + QStringLiteral("/VIDEO_TS.BUP"));
    ASSERT_TRUE(back.IsValid()) << back.LoadError.toStdString();
    EXPECT_EQ(back.TitleSearchPointers().GetTitleSetSector(0), 2 * vmgIfoSectors);
    EXPECT_EQ(back.FirstPlayPgc().GetPreCommandCount(), 4);

    const test::ToolResult lsdvd = test::RunTool(QStringLiteral("lsdvd"), {dir.path()});
    ASSERT_TRUE(lsdvd.ok()) << lsdvd.err.toStdString();
    const QString text = QString::fromUtf8(lsdvd.out);
    const auto match = QRegularExpression(QStringLiteral(
                           "Title: 01, Length: (\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d+) Chapters: (\\d+)"))
                           .match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    // The fraction is scaled by its number of digits, so both "92" and "920" mean 0.92 seconds.
    const double length = match.captured(1).toInt() * 3600 + match.captured(2).toInt() * 60 +
                          match.captured(3).toInt() +
                          match.captured(4).toDouble() / std::pow(10, match.captured(4).size());
    // The tolerance is slightly more than one frame, which lasts 0.04 seconds.
    EXPECT_NEAR(length, double(totalFrames) / 25.0, 0.05);
    EXPECT_EQ(match.captured(5).toInt(), n);

    // libdvdnav plays it from first play to the end of the title.
    const test::DvdPlayResult play = test::PlayDvd(dir.path());
    EXPECT_TRUE(play.ran) << play.error.toStdString() << play.stderrText.toStdString();
    EXPECT_TRUE(play.stopped) << play.trace.join(QLatin1Char('\n')).toStdString();
    // No leading 0 here, unlike the dvdauthor disc: first play goes straight to the title.
    EXPECT_EQ(play.titles, std::vector<int>{1});
    EXPECT_EQ(play.cellChanges, n);
    // Each sector of the VOB has to arrive once, either as a data block or as a navigation packet.
    EXPECT_EQ(play.blocks + play.navPackets, vobSectors);

    // The player itself: a first play that jumps to a title that does not exist makes
    // libdvdnav abort; the forked child dies, the test process lives on and is told.
    static const uint8_t kJumpTitle9[8] = {0x30, 0x02, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00};
    // Replaces the first of the four commands. IFO and BUP are both saved again so that neither
    // keeps the old jump.
    vmg.FirstPlayPgc().SetPreCommand(0, kJumpTitle9);
    vmg.SaveToFile(out + QStringLiteral("/VIDEO_TS.IFO"));
    vmg.SaveToFile(out + QStringLiteral("/VIDEO_TS.BUP"));
    const test::DvdPlayResult bad = test::PlayDvd(dir.path());
    EXPECT_FALSE(bad.ran);
    EXPECT_FALSE(bad.error.isEmpty());
    EXPECT_TRUE(bad.titles.empty());

    // The checker itself: a disc side of 3 must be reported.
    vmg.SetSide(3);
    vmg.SaveToFile(out + QStringLiteral("/VIDEO_TS.IFO"));
    DvdReadDisc broken(dir.path());
    // The handle is of no interest, only what libdvdread complained about while opening.
    broken.Open(0);
    EXPECT_FALSE(broken.Complaints().isEmpty());
}

}  // namespace
}  // namespace kf
