/*
 * Builds title set records by hand, or by running a small made-up mux, and compares the sizes,
 * times, stream codes and IFO tables drawn from them with numbers worked out beforehand. The
 * records nest: a title set holds VOBs, a VOB cells, a cell VOBUs with their times (90 kHz ticks)
 * and sectors, and the queries and table builders read that tree. The mux-driven tests declare
 * streams first, then call Start, hand over units and GOPs, and look at the records after Finish.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/mux/mux_titleset.h"
#include "foundation/codec_ids.h"
#include "model/U_IFO.h"
#include "model/menu_elements.h"
#include "platform/errors.h"
#include "platform/property_files.h"
#include "platform/property_table.h"
#include "synthetic_mux.h"

using namespace kf;

namespace {

// Answers the message of the assertion f raises, or an empty string when f returns normally, so a
// missing assertion shows up as a text mismatch.
QString AssertionText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EAssertionFailed& e) {
        return e.message();
    }
    return {};
}

// lba is both read and advanced, by 10 sectors a VOBU whatever its length in time, so calls
// sharing one counter lay their cells out back to back: two VOBUs from 0 take sectors 0 to 9 and
// 10 to 19.
tmux_cell* AddCell(tmux_vob* vob, int id, std::initializer_list<std::pair<int64_t, int64_t>> vobus,
                   int32_t& lba)
{
    tmux_cell* c = vob->cell_list.AddItem();
    c->cell_id = uint8_t(id);
    for (auto [spt, ept] : vobus) {
        tmux_vobu* v = c->vobu_list.AddItem();
        v->vobu_spt = spt;
        v->vobu_ept = ept;
        v->Sector_Size = 10;
        v->LBA = lba;
        lba += 10;
    }
    return c;
}

}  // namespace

TEST(MuxRecords, SetUpChecks)
{
    tmux_titleset ts;
    EXPECT_EQ(AssertionText([&] { ts.SetFrameRate(24); }), "invalid frame rate set (24)");
    EXPECT_EQ(AssertionText([&] { ts.SetResolution(ORM_AUTOMATIC); }),
              "Resolution code cannot be set to automatic in Tmux_titleset");
    ts.SetPal(false);
    EXPECT_EQ(ts.frame_ticks, 3003);
    EXPECT_EQ(ts.GetFrameRate(), 30);
    ts.SetPath(QStringLiteral("/tmp/x"));
    EXPECT_EQ(ts.path, "/tmp/x/");
}

TEST(MuxRecords, HexStringProperties)
{
    tmux_titleset ts;
    EXPECT_TRUE(ts.RegisterAudioStream(0x80, CODEC_ID_AC3, 2, QStringLiteral("eng")));
    EXPECT_TRUE(ts.RegisterAudioStream(0x81, CODEC_ID_DTS, 6, QStringLiteral("fre")));
    EXPECT_FALSE(ts.RegisterAudioStream(0x88, CODEC_ID_MP2, 2, QString()))
        << "0x88 is stream 0 again";
    const PropertyDef* count = tmux_titleset::Table().Find(QStringLiteral("audio_channel_count"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(std::get<QString>(count->get(ts)), "0206000000000000");
    // DTS is coded 6 and AC-3 is 0, the value a free slot has too, so this string alone cannot
    // tell whether a stream exists.
    EXPECT_EQ(std::get<QString>(tmux_titleset::Table().Find("audio_coding_mode")->get(ts)),
              "0006000000000000");
    // Two letters a stream are stored, here "en" and "fr"; the third letter of eng and fre is
    // dropped.
    EXPECT_EQ(std::get<QString>(tmux_titleset::Table().Find("audio_languages")->get(ts)).left(8),
              "656E6672");

    tmux_titleset back;
    count->set(back, QStringLiteral("0206000000000000"));
    EXPECT_EQ(back.audio_channel_count[0], 2);
    EXPECT_EQ(back.audio_channel_count[1], 6);
    EXPECT_EQ(back.GetAudioStreamCount(), 2);
    for (const char* bad :
         {"0206", "02060000000000000000", "0206000000000G00", "02 6000000000000"}) {
        SCOPED_TRACE(bad);
        tmux_titleset t;
        // Start from non-zero counts: a setter that just ignored bad text would leave streams
        // behind instead of none.
        t.audio_channel_count.fill(9);
        count->set(t, QString::fromLatin1(bad));
        EXPECT_EQ(t.GetAudioStreamCount(), 0);
    }
}

// The encoded size depends on the resolution code and the TV standard together: ORM_SIF gives 288
// lines in PAL and 240 in NTSC. The render size ignores the code and stays the full frame of the
// standard.
TEST(MuxRecords, ResolutionTable)
{
    struct Row {
        EOutputResolutionMode code;
        bool pal;
        int w, h;
    };
    for (const Row& r : {Row{ORM_FULL_D1, true, 720, 576}, Row{ORM_BROADCAST_D1, true, 704, 576},
                         Row{ORM_HALF_D1, false, 352, 480}, Row{ORM_SIF, true, 352, 288},
                         Row{ORM_SIF, false, 352, 240}}) {
        tmux_titleset ts;
        ts.SetPal(r.pal);
        ts.SetResolution(r.code);
        EXPECT_EQ(ts.GetEncodedWidth(), r.w) << r.code;
        EXPECT_EQ(ts.GetEncodedHeight(), r.h) << r.code;
        EXPECT_EQ(ts.GetRenderWidth(), 720);
        EXPECT_EQ(ts.GetRenderHeight(), r.pal ? 576 : 480);
    }
}

TEST(MuxRecords, CellQueriesAndFrameCounts)
{
    for (bool pal : {true, false}) {
        tmux_titleset ts;
        ts.SetPal(pal);
        tmux_vob* vob = ts.vob_list.AddItem();
        vob->vob_id = 1;
        int32_t lba = 0;
        // 10 s in two VOBUs.
        const int64_t tenSeconds = 900000;
        // The cell lasts 900000 / 3600 = 250 PAL frames, or 900000 / 3003 = 299.7, cut down to
        // 299, in NTSC. Its second VOBU starts at sector 10 and is 10 long, so the last sector is
        // 19.
        tmux_cell* c = AddCell(
            vob, 1, {{1000, 1000 + tenSeconds / 2}, {1000 + tenSeconds / 2, 1000 + tenSeconds}},
            lba);
        // A cell without VOBUs has no first or last one to ask; its queries must answer 0.
        tmux_cell* empty = vob->cell_list.AddItem();
        EXPECT_EQ(c->FrameCount(), pal ? 250 : 299) << "NTSC counts 29.97 frames a second";
        EXPECT_EQ(c->FirstSector(), 0u);
        EXPECT_EQ(c->LastVobuStartSector(), 10u);
        EXPECT_EQ(c->LastSector(), 19u);
        EXPECT_EQ(empty->FrameCount(), 0);
        EXPECT_EQ(empty->LastSector(), 0u);
        EXPECT_FALSE(ts.IsEmpty());
        EXPECT_EQ(ts.CollectCells(nullptr, {}), 2);
        EXPECT_EQ(ts.CollectCells(nullptr, {2}), 0);
        tmux_vob* v;
        tmux_cell* cc;
        EXPECT_TRUE(ts.FindVobCell(1, 1, v, cc));
        EXPECT_FALSE(ts.FindVobCell(1, 5, v, cc));
    }
}

TEST(MuxRecords, TimeMapStaysContinuousAcrossVobs)
{
    // Two VOBs of 3 s each; the second restarts its clock, so its VOBU times are
    // 3 s lower than the encoder's time line (DTS_Offset).
    tmux_titleset ts;
    int32_t lba = 0;
    for (int v = 0; v < 2; ++v) {
        tmux_vob* vob = ts.vob_list.AddItem();
        vob->vob_id = uint16_t(v + 1);
        // Stream time minus DTS_Offset is encoder time: 28800 - 25200 = 3600 for the first VOBU of
        // VOB 1 and 28800 + 244800 = 273600 for that of VOB 2, which is 270000 ticks later
        // although both carry the same stream time.
        vob->DTS_Offset = v == 0 ? 25200 : 25200 - 270000;
        vob->FVF_PTM = 3600 + 25200;
        vob->LVF_PTM = vob->FVF_PTM + 270000;
        tmux_cell* c = vob->cell_list.AddItem();
        c->cell_id = 1;
        // Half-second VOBUs of 10 sectors: second 1 begins at sector 20, second 5 at sector 100.
        // Second 6 is the very end, where no VOBU begins, so the last one at sector 110 is
        // expected.
        for (int k = 0; k < 6; ++k) {
            tmux_vobu* u = c->vobu_list.AddItem();
            u->vobu_spt = vob->FVF_PTM + k * 45000;
            u->vobu_ept = u->vobu_spt + 45000;
            u->LBA = lba;
            u->Sector_Size = 10;
            lba += 10;
        }
    }
    TTime_Map map;
    ts.BuildTimeMap(map, 1);
    ASSERT_EQ(map.GetEntryCount(0), 6);
    EXPECT_EQ(map.GetTimeUnit(0), 1);
    std::vector<uint32_t> sectors;
    // The top bit of a time map entry flags a clock discontinuity, so it is masked off and sector
    // numbers alone are compared.
    for (int k = 0; k < 6; ++k)
        sectors.push_back(map.GetEntry(0, k) & 0x7FFFFFFF);
    // Entry k (k + 1 seconds) points into the VOBU holding that time: the second
    // VOBU of each second, across the VOB change.
    EXPECT_EQ(sectors, (std::vector<uint32_t>{20, 40, 60, 80, 100, 110}));
    for (size_t k = 1; k < sectors.size(); ++k)
        EXPECT_GT(sectors[k], sectors[k - 1]);
}

TEST(MuxRecords, MissingMenuCellsGiveAnAllZeroPgc)
{
    tmux_titleset ts;
    ts.palette.AddColor(0xFFFF0000);
    ts.RegisterAudioStream(0x80, CODEC_ID_AC3, 2, QString());
    ts.RegisterSubpictureStream(0x20, QString());
    TTitle_Program_Chain_Table pgcs;
    pgcs.Build(1, {1}, {1}, {0});
    TPGC_Table& pgc = *pgcs.GetPgc(0);
    // Put a frame rate, colours and an audio control in first, so that zeros afterwards prove
    // FillMenuPgc cleared them and did not just return when it found no cell.
    pgc.SetFrameRate(25);
    for (int i = 0; i < 16; ++i)
        pgc.SetPaletteEntry(i, 0x123456);
    pgc.SetAudioControl(0, 0x8000);
    ts.FillMenuPgc(pgc, {{1, 1}, {2, 3}}, true);
    const uint8_t* d = pgc.GetData();
    EXPECT_EQ(pgc.GetPlaybackTime(), 0.0);
    for (int i = 8; i < 228; ++i)
        EXPECT_EQ(d[i], 0) << "byte " << i;
}

TEST(MuxRecords, StreamControlsAndAttributes)
{
    tmux_titleset ts;
    ts.RegisterAudioStream(0x81, CODEC_ID_AC3, 6, QStringLiteral("deu"));
    ts.RegisterSubpictureStream(0x22, QStringLiteral("en"));
    EXPECT_EQ(ts.AudioControl(0), 0);
    EXPECT_EQ(ts.AudioControl(1), 0x8100);
    // The top bit marks the stream as present. In 4:3 the number 2 goes into the first and last
    // byte, in wide screen into the two middle bytes.
    EXPECT_EQ(ts.SubpictureControl(2), 0x82000002u);
    ts.wide_screen = true;
    EXPECT_EQ(ts.SubpictureControl(2), 0x80020200u);
    EXPECT_EQ(ts.GetSubpictureStreamCount(), 1);
}

TEST(MuxRecords, MenuPgcOverCellsOfTwoVobs)
{
    // Each VOB's clock restarts: the PGC's time is the sum of its cells, and the
    // first cell of every VOB is marked as a clock discontinuity.
    tmux_titleset ts;
    int32_t lba = 0;
    for (int v = 1; v <= 2; ++v) {
        tmux_vob* vob = ts.vob_list.AddItem();
        vob->vob_id = uint16_t(v);
        // Both VOBs run from 28800 to 298800. Last end minus first start would give 3 s, while the
        // four cells play for 1 + 2 + 1 + 2 = 6 s.
        AddCell(vob, 1, {{28800, 28800 + 90000}}, lba);        // 1 s
        AddCell(vob, 2, {{118800, 118800 + 2 * 90000}}, lba);  // 2 s
    }
    TTitle_Program_Chain_Table pgcs;
    pgcs.Build(1, {4}, {4}, {0});
    TPGC_Table& pgc = *pgcs.GetPgc(0);
    ts.FillMenuPgc(pgc, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}, false);
    EXPECT_NEAR(pgc.GetPlaybackTime() * 86400, 6.0, 1e-6);  // a day fraction
    const uint8_t* d = pgc.GetData() + pgc.GetCellPlaybackOffset();
    // First byte of the 24-byte cell entries: 2 is the clock discontinuity flag, 8 the seamless
    // play flag for a cell that carries on the clock of the one before.
    const uint8_t categories[4] = {2, 8, 2, 8};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(d[24 * c], categories[c]) << c;
        EXPECT_EQ(pgc.GetProgramEntryCell(c), c + 1);
        EXPECT_EQ(pgc.GetCellVobId(c), c / 2 + 1);
    }
    EXPECT_NEAR(pgc.GetCellPlaybackTime(3) * 86400, 2.0, 1e-6);
}

// The IFO declares what the records hold: a sound or sub-picture stream set
// up for a title that never gave a unit is no stream of it.
TEST(MuxRecords, StreamsNeverCarriedAreNotDeclared)
{
    struct Case {
        const char* name;
        int kind;
        std::vector<int> declared, fed, kept;  // stream numbers
    };
    // Trimming works from the end: streams behind the last fed one go, while an empty one ahead of
    // it stays, as dropping it would shift the number of the fed stream.
    const Case cases[] = {
        {"empty streams behind a fed one", MUX_KIND_SUBPICTURE, {0, 1, 2}, {0}, {0}},
        {"an empty stream before a fed one keeps its number", MUX_KIND_SUBPICTURE, {0, 1}, {1},
         {0, 1}},
        {"nothing fed", MUX_KIND_SUBPICTURE, {0}, {}, {}},
        {"empty sound behind a fed one", MUX_KIND_AUDIO, {0, 1}, {0}, {0}},
        {"sound never fed", MUX_KIND_AUDIO, {0, 1}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool audio = c.kind == MUX_KIND_AUDIO;
        TMemoryStream out;
        test::MadeUpMux m(out, false);
        // A stream goes by two numbers here: n, added to 0x80 or 0x20 to form its id, and the
        // index k + 1, by which Unit addresses it.
        for (size_t k = 0; k < c.declared.size(); ++k) {
            const int n = c.declared[k];
            if (audio) {
                ASSERT_TRUE(
                    m.ts.RegisterAudioStream(0x80 + n, CODEC_ID_AC3, 2, QStringLiteral("eng")));
                m.mux.AddStream(int(k) + 1, MUX_KIND_AUDIO, CODEC_ID_AC3, 2, 48000,
                                QStringLiteral("eng"), false, 0x80 + n);
            } else {
                ASSERT_TRUE(m.ts.RegisterSubpictureStream(0x20 + n, QStringLiteral("eng")));
                m.mux.AddStream(int(k) + 1, MUX_KIND_SUBPICTURE, CODEC_ID_DVD_SUBTITLE, 0, 0,
                                QStringLiteral("eng"), false, 0x20 + n);
            }
        }
        m.Start(24);
        for (size_t k = 0; k < c.declared.size(); ++k)
            if (std::count(c.fed.begin(), c.fed.end(), c.declared[k])) {
                if (audio)
                    for (int f = 0; f < 4; ++f)
                        m.Unit(int(k) + 1, 1792, int64_t(f) * 2880, 2880);
                else
                    m.Unit(int(k) + 1, 800, 3600, 36000);
            }
        m.Gop(12);
        m.Gop(12);
        m.Finish();
        if (audio) {
            EXPECT_EQ(m.ts.GetAudioStreamCount(), int(c.kept.size()));
            EXPECT_EQ(m.ts.GetSubpictureStreamCount(), 0);
        } else {
            EXPECT_EQ(m.ts.GetSubpictureStreamCount(), int(c.kept.size()));
        }
        // Go through all 8 sound or 32 sub-picture slots, so a stream left over at an unexpected
        // number is found as well. Languages take two letters a stream, so stream n begins at 2 *
        // n.
        for (int n = 0; n < (audio ? 8 : 32); ++n) {
            const bool kept = std::count(c.kept.begin(), c.kept.end(), n) > 0;
            if (audio) {
                EXPECT_EQ(m.ts.audio_channel_count[size_t(n)] != 0, kept) << n;
                EXPECT_EQ(m.ts.audio_languages[size_t(2 * n)] != 0, kept) << n;
            } else {
                EXPECT_EQ(m.ts.Subt_Stream_Present[size_t(n)] != 0, kept) << n;
                EXPECT_EQ(m.ts.subt_languages[size_t(2 * n)] != 0, kept) << n;
            }
        }
    }
}

// Muxes a short NTSC title, stores its records as XML, reads them into a fresh title set and
// compares the two, down to the VOBUs and a table built from them.
TEST(MuxRecords, StoredPropertiesRoundTrip)
{
    TMemoryStream out;
    test::MadeUpMux m(out, true);
    m.mux.AddStream(1, MUX_KIND_SUBPICTURE, CODEC_ID_DVD_SUBTITLE, 0, 0, QStringLiteral("fre"),
                    false, 0x23);
    m.ts.wide_screen = true;
    m.ts.palette.AddColor(0xFF00FF00);
    TMenu_Buttons set;
    TMenu_Button* button = set.AddItem();
    button->Width = 10;
    button->Height = 10;
    m.Start(60);
    m.Unit(1, 800, 0, 0, &set);
    for (int g = 0; g < 4; ++g)
        m.Gop(15, 3000, 1, uint8_t(g < 2 ? 1 : 2));
    m.Finish();

    XmlPropertyFile file(QStringLiteral("tmux_titleset"));
    WriteStoredProperties(file, QString(), m.ts);
    XmlPropertyFile back(QStringLiteral("tmux_titleset"));
    // Going through the saved bytes tests the written text too, not just the property tree in
    // memory.
    back.LoadFromData(file.SaveToData());
    tmux_titleset ts;
    ReadStoredProperties(back, QString(), ts);

    EXPECT_FALSE(ts.GetPal());
    EXPECT_EQ(ts.frame_ticks, 3003);
    EXPECT_TRUE(ts.wide_screen);
    EXPECT_EQ(ts.palette.GetColor(0), 0xFF00FF00u);
    EXPECT_EQ(ts.Subt_Stream_Present, m.ts.Subt_Stream_Present);
    // Id 0x23 is stream 3, whose two language letters start at 2 * 3 = 6.
    EXPECT_EQ(ts.subt_languages[6], 'f');
    EXPECT_EQ(ts.total_sector_count(), m.ts.total_sector_count());
    EXPECT_EQ(ts.ending_lba, m.ts.ending_lba);
    ASSERT_EQ(ts.VobCount(), 1);
    ASSERT_EQ(ts.Vob(0)->CellCount(), 2);
    EXPECT_EQ(ts.Vob(0)->DTS_Offset, m.ts.Vob(0)->DTS_Offset);
    EXPECT_EQ(ts.Vob(0)->LVF_PTM, m.ts.Vob(0)->LVF_PTM);
    for (int c = 0; c < 2; ++c) {
        const tmux_cell* a = ts.Vob(0)->Cell(c);
        const tmux_cell* b = m.ts.Vob(0)->Cell(c);
        EXPECT_EQ(a->cell_id, b->cell_id);
        EXPECT_EQ(a->PTM_Offset, b->PTM_Offset);
        ASSERT_EQ(a->VobuCount(), b->VobuCount());
        for (int v = 0; v < a->VobuCount(); ++v) {
            EXPECT_EQ(a->Vobu(v)->LBA, b->Vobu(v)->LBA);
            EXPECT_EQ(a->Vobu(v)->Sector_Size, b->Vobu(v)->Sector_Size);
            EXPECT_EQ(a->Vobu(v)->vobu_ept, b->Vobu(v)->vobu_ept);
        }
    }
    // The buttons came with the unit at time 0, so they belong to the first VOBU.
    ASSERT_NE(ts.Vob(0)->Cell(0)->Vobu(0)->buttons(), nullptr);
    EXPECT_EQ(ts.Vob(0)->Cell(0)->Vobu(0)->buttons()->Count(), 1);
    TCell_Address_Table a, b;
    ts.BuildCellAddressTable(a);
    m.ts.BuildCellAddressTable(b);
    // The sizes must agree before memcmp reads that many bytes from both tables.
    ASSERT_EQ(a.GetSize(), b.GetSize());
    EXPECT_EQ(0, memcmp(a.GetData(), b.GetData(), size_t(a.GetSize())));
}
