// NAV packs of muxed titles, decoded by libdvdread.
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include "foundation/U_FileCluster.h"
#include "model/menu_elements.h"
#include "platform/errors.h"
#include "synthetic_mux.h"
#include "vob_walk.h"

using namespace kf;
using namespace kf::test;

TEST(NavPacks, SearchPointerEdgeCases)
{
    struct Case {
        const char* name;
        bool ntsc;
        int gop;
        int gops;
        uint32_t halfSecond, oneSecond;  // of the first VOBU, in sectors ahead (0x80000000 added)
    };
    // Each made-up VOBU takes 4 sectors (NAV, a 3000-byte I picture, the rest).
    for (const Case& c : {Case{"PAL GOP 12", false, 12, 20, 0x80000000u | 5, 0x80000000u | 10},
                          Case{"NTSC GOP 15", true, 15, 20, 0x80000000u, 0x80000000u | 5}}) {
        SCOPED_TRACE(c.name);
        TMemoryStream out;
        MadeUpMux m(out, c.ntsc);
        m.Start(c.gop * c.gops);
        for (int g = 0; g < c.gops; ++g)
            m.Gop(c.gop);
        m.Finish();
        const VobWalk w = WalkVob(out.Data());
        ASSERT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
        ASSERT_EQ(int(w.navs.size()), c.gops);
        const auto& sri = w.navs[0].dsi.vobu_sri;
        const uint32_t step = uint32_t(w.navs[1].sector - w.navs[0].sector);
        ASSERT_EQ(step, 5u);
        EXPECT_EQ(sri.fwda[18], c.halfSecond);
        EXPECT_EQ(sri.fwda[17], c.oneSecond);
        EXPECT_EQ(sri.next_vobu, 0x80000000u | step);
        EXPECT_EQ(sri.next_video, 0x80000000u | step);
        EXPECT_EQ(sri.prev_vobu, 0x3FFFFFFFu);
        EXPECT_EQ(sri.prev_video, 0xBFFFFFFFu);
        const auto& last = w.navs.back().dsi.vobu_sri;
        EXPECT_EQ(last.next_video, 0xBFFFFFFFu);
        EXPECT_EQ(last.prev_vobu, 0x80000000u | step);
        ExpectNavsConsistent(w);
    }

    // A cell of one short VOBU: nothing to point at.
    TMemoryStream out;
    MadeUpMux m(out, false);
    m.Start(48);
    m.Gop(12, 3000, 1, 1);
    m.Gop(12, 3000, 1, 2);
    m.Gop(12, 3000, 1, 3);
    m.Finish();
    const VobWalk w = WalkVob(out.Data());
    ASSERT_EQ(w.navs.size(), 3u);
    const auto& sri = w.navs[1].dsi.vobu_sri;
    for (int k = 0; k < 19; ++k) {
        EXPECT_EQ(sri.fwda[k], 0x3FFFFFFFu) << k;
        EXPECT_EQ(sri.bwda[k], 0x3FFFFFFFu) << k;
    }
    EXPECT_EQ(sri.next_video, 0xBFFFFFFFu);
    EXPECT_EQ(sri.prev_video, 0xBFFFFFFFu);
    EXPECT_EQ(sri.next_vobu, 0x3FFFFFFFu);
    EXPECT_EQ(sri.prev_vobu, 0x3FFFFFFFu);
    EXPECT_EQ(w.navs[1].dsi.dsi_gi.vobu_c_idn, 2);
    ExpectNavsConsistent(w);
}

TEST(NavPacks, GeneralInformation)
{
    TMemoryStream out;
    MadeUpMux m(out, false);
    m.Start(120);
    for (int g = 0; g < 10; ++g)
        m.Gop(12, 5000, 1, uint8_t(g < 5 ? 1 : 2));
    m.Finish();
    const VobWalk w = WalkVob(out.Data());
    ASSERT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
    ASSERT_EQ(w.navs.size(), 10u);
    for (size_t i = 0; i < w.navs.size(); ++i) {
        const NavPack& n = w.navs[i];
        SCOPED_TRACE(i);
        // The 5000-byte I picture starts in the first video pack behind the NAV
        // (2012 bytes there, with the P-STD field only in the VOB's first) and ends in the third.
        EXPECT_EQ(n.dsi.dsi_gi.vobu_1stref_ea, 3u);
        EXPECT_EQ(n.dsi.dsi_gi.vobu_2ndref_ea, 3u)
            << "the P picture ends in the I picture's last pack";
        EXPECT_EQ(n.dsi.dsi_gi.vobu_3rdref_ea, 4u);
        if (i > 0 && i != 5) {
            EXPECT_EQ(n.pci.pci_gi.vobu_s_ptm, w.navs[i - 1].pci.pci_gi.vobu_e_ptm);
        }
        const int cellStart = i < 5 ? 0 : 5;
        const int seconds = int((i - cellStart) * 12 / 25), frames = int((i - cellStart) * 12 % 25);
        const auto& t = n.pci.pci_gi.e_eltm;
        EXPECT_EQ((t.second >> 4) * 10 + (t.second & 15), seconds);
        EXPECT_EQ(((t.frame_u & 0x30) >> 4) * 10 + (t.frame_u & 15), frames);
        EXPECT_EQ(t.frame_u >> 6, 1) << "25 frames/s";
        EXPECT_EQ(n.dsi.dsi_gi.c_eltm.second, t.second);
        EXPECT_EQ(n.dsi.sml_pbi.vob_v_s_s_ptm, uint32_t(3600 + 25200));
        EXPECT_EQ(n.dsi.sml_pbi.vob_v_e_e_ptm, uint32_t(3600 + 25200 + 120 * 3600));
        for (int a = 0; a < 8; ++a)
            EXPECT_EQ(n.dsi.synci.a_synca[a], 0);
    }
    ExpectNavsConsistent(w);
}

// A VOBU's last video bytes may be split over two packs; a reference picture
// ending in the second one ends there. The title's last VOBU, a lone I
// picture and the sequence end code, shows it: a tail that fills a pack on its
// own, one that does with the end code, and one that stays short. Without the
// end code the picture's tail is the last of the waiting bytes.
TEST(NavPacks, ReferenceEndsAreTheSectorsWherePicturesEnd)
{
    struct Case {
        int lastPicture;
        bool endCode;
    };
    for (const Case c : {Case{4040, true}, Case{4030, true}, Case{3000, true}, Case{3000, false},
                         Case{4040, false}}) {
        SCOPED_TRACE(testing::Message() << c.lastPicture << (c.endCode ? "" : " without end code"));
        TMemoryStream out;
        MadeUpMux m(out, false);
        m.pictureHeaders = true;
        m.Start(25);
        m.Gop(12);
        m.Gop(12, 5000);
        m.Gop(1, c.lastPicture);
        if (c.endCode)
            m.SequenceEnd();
        m.Finish();
        const VobWalk w = WalkVob(out.Data());
        ASSERT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
        ASSERT_EQ(w.navs.size(), 3u);
        ExpectRefEndsWherePicturesEnd(w);
    }
}

TEST(NavPacks, VobEndTimeIsPatchedIntoWrittenNavs)
{
    // The end is what the last VOBU's pictures show (their durations count
    // any repeated fields), with or without pulldown: no estimate from the
    // picture count.
    struct Case {
        bool ntsc, pulldown;
    };
    for (const Case& c :
         {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message()
                     << (c.ntsc ? "NTSC" : "PAL") << (c.pulldown ? " pulldown" : ""));
        TMemoryStream out;
        MadeUpMux m(out, c.ntsc);
        m.ts.pulldown = c.pulldown;
        m.Start(1);  // planned far too short
        // Cell 1's NAV pack is written before VOB 1 ends: it must be patched.
        m.Gop(24, 3000, 1, 1);
        m.Gop(24, 3000, 1, 2);
        m.Gop(24, 3000, 2, 1);
        m.Finish();
        const VobWalk w = WalkVob(out.Data());
        ASSERT_EQ(w.navs.size(), 3u);
        const uint32_t spt = w.navs[1].pci.pci_gi.vobu_s_ptm;
        const uint32_t end = spt + uint32_t(m.frame * 24);
        EXPECT_EQ(w.navs[0].dsi.sml_pbi.vob_v_e_e_ptm, end);
        EXPECT_EQ(w.navs[1].dsi.sml_pbi.vob_v_e_e_ptm, end);
        EXPECT_EQ(m.ts.Vob(0)->LVF_PTM, end);
        EXPECT_EQ(int64_t(w.navs[2].dsi.sml_pbi.vob_v_e_e_ptm), m.ts.Vob(1)->LVF_PTM);
        EXPECT_EQ(out.Position(), out.Size()) << "the output position is restored";
    }
}

TEST(NavPacks, EndTimePatchBeyondFourGiB)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("VTS_01_1.VOB");
    const int64_t start = 5LL << 30;
    {
        TWFileStream f(path, 0xFFFF);
        f.SetSize(start);  // sparse
        MadeUpMux m(f, false);
        m.Start(1);
        m.Gop(12, 3000, 1, 1);
        m.Gop(12, 3000, 1, 2);
        m.Gop(12, 3000, 2, 1);
        m.Finish();
        EXPECT_EQ(m.ts.starting_lba, int32_t(start / 2048));
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ASSERT_TRUE(f.seek(start));
    const VobWalk w = WalkVob(f.readAll());
    ASSERT_EQ(w.navs.size(), 3u);
    EXPECT_EQ(w.navs[0].dsi.dsi_gi.nv_pck_lbn, uint32_t(start / 2048));
    const uint32_t end = w.navs[1].pci.pci_gi.vobu_s_ptm + 12 * 3600;
    EXPECT_EQ(w.navs[0].dsi.sml_pbi.vob_v_e_e_ptm, end);
    // Nothing landed where a 32-bit offset would have wrapped to.
    ASSERT_TRUE(f.seek((start & 0xFFFFFFFF) + 0x437));
    EXPECT_EQ(f.read(4), QByteArray(4, 0));
}

namespace {
std::unique_ptr<TMenu_Buttons> ThreeButtons()
{
    auto set = std::make_unique<TMenu_Buttons>();
    set->color_schemes.AddItem();
    const int rects[3][4] = {
        {100, 100, 200, 50}, {100, 200, 200, 50}, {-20, 500, 800, 120}};  // last: off the frame
    for (int i = 0; i < 3; ++i) {
        TMenu_Button* b = set->AddItem();
        b->Left = rects[i][0], b->Top = rects[i][1], b->Width = rects[i][2],
        b->Height = rects[i][3];
        b->color_scheme = 0;
        b->auto_action = i == 2;
        b->command = {0x30, 0x02, 0, 0, 0, uint8_t(i + 1), 0, 0};  // jump to title i + 1
    }
    return set;
}
}  // namespace

TEST(NavPacks, MenuHighlight)
{
    auto set = ThreeButtons();
    TMemoryStream out;
    MadeUpMux m(out, false);
    m.ts.menu = true;
    m.mux.AddStream(1, MUX_KIND_SUBPICTURE, CODEC_ID_DVD_SUBTITLE, 0, 0, QString(), false, 0x20);
    m.Start(48);
    {
        // The caller's set may be gone before the unit's group leaves the queue.
        auto passing = ThreeButtons();
        m.Unit(1, 1500, 0, 0, passing.get());  // no duration: until the cell ends
    }
    for (int g = 0; g < 4; ++g)
        m.Gop(12);
    m.Finish();
    const VobWalk w = WalkVob(out.Data());
    ASSERT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
    ASSERT_EQ(w.navs.size(), 4u);
    const uint32_t cellEnd = w.navs.back().pci.pci_gi.vobu_e_ptm;
    for (size_t i = 0; i < w.navs.size(); ++i) {
        SCOPED_TRACE(i);
        const NavPack& n = w.navs[i];
        EXPECT_TRUE(n.complaints.isEmpty()) << n.complaints.join('\n').toStdString();
        const auto& gi = n.pci.hli.hl_gi;
        EXPECT_EQ(gi.hli_ss, i == 0 ? 1 : 2);
        EXPECT_EQ(gi.hli_s_ptm, w.navs[0].pci.pci_gi.vobu_s_ptm - 3600)
            << "the unit's time, a frame before the video's";
        EXPECT_EQ(gi.hli_e_ptm, cellEnd);
        EXPECT_EQ(gi.btn_se_e_ptm, cellEnd);
        EXPECT_EQ(gi.btngr_ns, 1);
        EXPECT_EQ(gi.btn_ns, 3);
        EXPECT_EQ(gi.nsl_btn_ns, 3);
        const btni_t* b = n.pci.hli.btnit;
        EXPECT_EQ(b[0].x_start, 100u);
        EXPECT_EQ(b[0].x_end, 299u);
        EXPECT_EQ(b[1].y_start, 200u);
        EXPECT_EQ(b[1].y_end, 249u);
        EXPECT_EQ(b[2].x_start, 0u) << "clamped to the frame";
        EXPECT_EQ(b[2].x_end, 719u);
        EXPECT_LE(b[2].y_end, 575u);
        EXPECT_EQ(b[2].auto_action_mode, 1);
        EXPECT_EQ(b[0].btn_coln, 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(b[k].cmd.bytes[5], k + 1);
        EXPECT_EQ(n.dsi.synci.sp_synca[0] & 0x80000000u, i == 0 ? 0u : 0x80000000u);
    }

    // A button without width cannot be shown.
    set->GetItem(1)->Width = 0;
    TMemoryStream out2;
    MadeUpMux bad(out2, false);
    bad.mux.AddStream(1, MUX_KIND_SUBPICTURE, CODEC_ID_DVD_SUBTITLE, 0, 0, QString(), false, 0x20);
    bad.Start(24);
    bad.Unit(1, 1500, 0, 0, set.get());
    bad.Gop(12);
    bad.Gop(12);
    QString text;
    try {
        bad.Finish();
    } catch (const EAssertionFailed& e) {
        text = e.message();
    }
    EXPECT_EQ(text, "Bad button Xpos - Start:100 End:99");
}
