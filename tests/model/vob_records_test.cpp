/*
 * Checks the bytes that the VOB record classes write and read: the pack header, the PES header and
 * the navigation pack. The header tests compare written bytes with values worked out by hand,
 * while most navigation tests share FilledNavPack, whose field values are written out and then
 * read back by libdvdread or by ReadFromStream. The sizes tie the parts together: a pack header
 * with system header takes 38 bytes and the navigation data 2010, which fills one 2048-byte
 * sector. A changed value in FilledNavPack therefore has to be changed in the expectations as
 * well.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <random>

#include "foundation/log.h"
#include "model/U_VOB.h"
#include "support/dvd_validators.h"

namespace kf {
namespace {

QByteArray Hex(const uint8_t* p, int n) { return QByteArray(reinterpret_cast<const char*>(p), n).toHex(' '); }

// Reads back the 33-bit base and 9-bit extension of an MPEG-2 pack header.
void DecodeScr(const uint8_t* p, int64_t& base, int& ext)
{
    // The base is split by marker bits into 3, 15 and 15 bits, so the masks and shifts step over
    // bit 2 of bytes 4, 6 and 8. The caller checks those markers separately, because this function
    // ignores them.
    base = (int64_t((p[4] >> 3) & 7) << 30) | (int64_t(p[4] & 3) << 28) | (int64_t(p[5]) << 20) |
           (int64_t(p[6] >> 3) << 15) | (int64_t(p[6] & 3) << 13) | (int64_t(p[7]) << 5) |
           (p[8] >> 3);
    ext = ((p[8] & 3) << 7) | (p[9] >> 1);
}

TEST(VobPackHeader, MuxRateAndScr)
{
    TMPEG2_program_pack pack;
    // The first 22 bits are the mux rate in units of 50 bytes per second: 0x0189C3 >> 2 is 25200,
    // or 10.08 Mbit/s. The two bits below are markers, and f8 is five reserved ones with a
    // stuffing length of 0.
    EXPECT_EQ(Hex(pack.PackHeader + 10, 4), QByteArray("01 89 c3 f8"));
    EXPECT_EQ(Hex(pack.SystemHeader, 12), QByteArray("00 00 01 bb 00 12 80 c4 e1 00 e1 7f"));
    pack.SetAudioBound(1);
    // The audio bound sits in the upper six bits of this byte, so a bound of 1 reads as 1 << 2.
    EXPECT_EQ(pack.SystemHeader[9], 0x04);

    // Times are in 27 MHz ticks, with base = ticks / 300 and ext = the remainder. The fractions
    // show rounding to the nearest tick: 26999999.8 becomes 27000000 and carries into base 90000,
    // while 26999999.45 becomes 26999999 = 89999 * 300 + 299. The last row fills all 33 bits of
    // the base.
    struct Case {
        double t;
        int64_t base;
        int ext;
    } cases[] = {{27000000.0, 90000, 0},
                 {26999999.8, 90000, 0},
                 {26999999.45, 89999, 299},
                 {300.0 * ((int64_t(1) << 33) - 1) + 7, (int64_t(1) << 33) - 1, 7}};
    for (const Case& c : cases) {
        pack.SetSCR(c.t);
        int64_t base;
        int ext;
        DecodeScr(pack.PackHeader, base, ext);
        EXPECT_EQ(base, c.base) << c.t;
        EXPECT_EQ(ext, c.ext) << c.t;
        // Marker bits stay where MPEG-2 wants them.
        EXPECT_EQ(pack.PackHeader[4] & 0xC4, 0x44);
        EXPECT_EQ(pack.PackHeader[6] & 4, 4);
        EXPECT_EQ(pack.PackHeader[8] & 4, 4);
        EXPECT_EQ(pack.PackHeader[9] & 1, 1);
    }
    TMemoryStream s;
    // The 14-byte pack header is followed by the 24-byte system header, but only when the second
    // argument is true.
    EXPECT_EQ(pack.Write(s, true), 38);
    EXPECT_EQ(pack.Write(s, false), 14);
    EXPECT_EQ(s.Size(), 52);
}

TEST(VobPesHeader, WrittenLayouts)
{
    uint8_t slot[5];
    WritePesTimestamp(slot, 2, 90000);
    // 90000 is 2 * 32768 + 24464. Each part is shifted left by one and gets a marker bit: 2 gives
    // 00 05 and 24464 gives bf 21. The first byte holds the prefix 2, three zero top bits and a
    // marker.
    EXPECT_EQ(Hex(slot, 5), QByteArray("21 00 05 bf 21"));

    // The length is 9 fixed bytes, plus 5 per timestamp, 1 for the extension, 2 for the P-STD
    // field, 3 for ThreeStuffing and 1 for ExtraStuffing. The first row is 9 + 5 + 1 + 2 + 1 = 18.
    // ExtraStuffing on its own adds nothing, as the fifth row shows. Flags of 1 would mean a DTS
    // without a PTS, which MPEG-2 forbids, so nothing is written.
    struct Case {
        int flags;
        bool ext, pstd, three, extra;
        int length;
    } cases[] = {
        {2, true, true, false, true, 18}, {0, false, false, false, false, 9},
        {0, false, false, true, false, 12}, {0, false, false, true, true, 13},
        {0, false, false, false, true, 9},  {3, false, false, false, false, 19},
        {3, true, false, false, false, 20}, {1, false, false, false, false, 0},
    };
    for (const Case& c : cases) {
        TMPEG2_video_pack pes;
        pes.StreamStartCode = 0x000001BD;
        pes.InitHeader();
        pes.SetPtsDtsFlags(c.flags);
        pes.SetPts(90000);
        pes.SetDts(86400);
        pes.SetExtensionFlag(c.ext);
        pes.SetPstdBufferFlag(c.pstd);
        pes.SetPstdBufferSize(0x6000 | 58);
        pes.ThreeStuffing = c.three;
        pes.ExtraStuffing = c.extra;
        TMemoryStream s;
        ASSERT_EQ(pes.Write(s), c.length) << c.flags << c.ext << c.pstd << c.three << c.extra;
        if (c.length == 0)
            continue;
        const auto* out = reinterpret_cast<const uint8_t*>(s.Data().constData());
        // The packet length 07 ec is 2028; with the 6 bytes before and including it and a 14-byte
        // pack header this makes 2048. The padding is needed because flags of 0 would otherwise
        // print as a single digit.
        EXPECT_EQ(Hex(out, 8), QByteArray("00 00 01 bd 07 ec 80 ") + QByteArray::number((c.flags << 6) | c.ext, 16).rightJustified(2, '0'));
        // This byte counts what follows the 9 fixed bytes, stuffing included.
        EXPECT_EQ(out[8], c.length - 9);
        if (c.flags & 2) {
            // The prefix nibble is 3 when a DTS follows and 2 when the PTS stands alone.
            EXPECT_EQ(out[9] >> 4, c.flags == 3 ? 3 : 2);
        }
        if (c.flags == 3) {
            // The DTS starts at 14, after the 9 fixed bytes and the 5-byte PTS.
            EXPECT_EQ(Hex(out + 14, 5), QByteArray("11 00 05 a3 01"));
        }
        if (c.ext && c.pstd) {
            // 1e announces the P-STD field and 60 3a is the value set above. Offset 14 holds
            // because the one row that gets here has a PTS and no DTS.
            EXPECT_EQ(Hex(out + 14, 3), QByteArray("1e 60 3a"));
        }
    }
}

TEST(VobPesHeader, OutOfRangeTimestampWrapsWithWarning)
{
    TLog log;
    const int before = log.EntryCount();
    uint8_t slot[5], wrapped[5];
    // Bits above the 33rd are dropped, so this must give the same bytes as 90000 and log one
    // warning.
    WritePesTimestamp(slot, 2, (int64_t(1) << 33) + 90000);
    WritePesTimestamp(wrapped, 2, 90000);
    EXPECT_EQ(Hex(slot, 5), Hex(wrapped, 5));
    ASSERT_EQ(log.EntryCount(), before + 1);
    EXPECT_EQ(log.Entries(0).Severity, EVT_WARNING);  // newest first
    WritePesTimestamp(slot, 2, -1);
    // -1 keeps its low 33 bits, all ones, so each value and marker bit is set behind the prefix 2.
    EXPECT_EQ(Hex(slot, 5), QByteArray("2f ff ff ff ff"));
    EXPECT_EQ(log.EntryCount(), before + 2);
}

// Builds the navigation pack that the tests below share. Values differ between neighbouring fields
// where possible, so that a setter writing to the wrong place shows up when the pack is read back.
TMPEG2_Nav_Pack FilledNavPack()
{
    TMPEG2_Nav_Pack nav;
    nav.SetFrameRate(25);
    nav.SetNavPackLbn(1234);
    nav.SetUserOps(SetOfBitsToMask({0, 3, 24}));
    nav.SetVobuStartPtm(90000);
    nav.SetVobuEndPtm(133200);
    nav.SetVobuSequenceEndPtm(133200);
    // At 25 frames per second, 1501 frames are one minute and one frame.
    nav.SetCellElapsedTime(1501);
    nav.SetHighlightStatus(1);
    nav.SetHighlightStartPtm(90000);
    nav.SetHighlightEndPtm(0xFFFFFFFF);
    nav.SetButtonSelectEndPtm(0xFFFFFFFF);
    nav.SetButtonGroupCount(1);
    nav.SetButtonGroup1DisplayType(0);
    nav.SetButtonOffset(0);
    // All 36 slots count, so that the last one (35) is set and libdvdread still
    // finds every neighbour number within the count.
    nav.SetButtonCount(36);
    nav.SetNumericSelectButtonCount(2);
    nav.SetForcedSelectButton(1);
    nav.SetForcedActionButton(0);
    const uint8_t colors[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    std::memcpy(nav.ButtonColorTable(), colors, 8);
    // The first and last slot are filled, to catch a wrong stride or base offset. Slots count from
    // 0 but the neighbour numbers from 1, so 36 names slot 35.
    for (int b : {0, 35}) {
        nav.SetButtonColor(b, 1);
        nav.SetButtonXStart(b, 100 + b);
        nav.SetButtonXEnd(b, 719);
        nav.SetButtonYStart(b, 200);
        nav.SetButtonYEnd(b, 575);
        nav.SetButtonAutoAction(b, b == 35);
        nav.SetButtonUp(b, 2);
        nav.SetButtonDown(b, 36);
        nav.SetButtonLeft(b, 1);
        nav.SetButtonRight(b, 2);
        const uint8_t cmd[8] = {0x30, 0x02, 0, 0, 0, uint8_t(b + 1), 0, 0};
        nav.SetButtonCommand(b, cmd);
    }
    nav.SetNavPackScr(0x01020304);
    nav.SetVobuEndAddress(77);
    nav.SetFirstRefEnd(10);
    nav.SetSecondRefEnd(20);
    nav.SetThirdRefEnd(30);
    nav.SetVobId(3);
    nav.SetCellId(2);
    nav.SetVobVideoStartPtm(90000);
    nav.SetVobVideoEndPtm(900000);
    // The tables hold 4-byte big-endian entries. Index 3 is the low byte of the first forward
    // entry and 83 that of the 21st backward entry, so they read back as plain 0x55 and 0x66.
    nav.ForwardSearchInfo()[3] = 0x55;     // next video VOBU
    nav.BackwardSearchInfo()[83] = 0x66;   // previous video VOBU
    nav.SetAudioSync(7, 0x1234);
    nav.SetSubpictureSync(31, 0x89ABCDEF);
    return nav;
}

TEST(VobNavPack, LibdvdreadReadsWhatWeSet)
{
    TMPEG2_Nav_Pack nav = FilledNavPack();
    TMPEG2_program_pack pack;
    TMemoryStream s;
    pack.Write(s, true);
    // 2010 is 4 + 2 + 980 bytes for the PCI packet and 4 + 2 + 1018 for the DSI packet.
    ASSERT_EQ(nav.WriteToStream(s), 2010);
    ASSERT_EQ(s.Size(), 2048);

    test::NavPack read;
    ASSERT_TRUE(test::DecodeNavPack(reinterpret_cast<const uint8_t*>(s.Data().constData()), read));
    const pci_t& pci = read.pci;
    const dsi_t& dsi = read.dsi;
    EXPECT_EQ(pci.pci_gi.nv_pck_lbn, 1234u);
    EXPECT_EQ(dsi.dsi_gi.nv_pck_lbn, 1234u);
    EXPECT_EQ(pci.pci_gi.vobu_s_ptm, 90000u);
    EXPECT_EQ(pci.pci_gi.vobu_e_ptm, 133200u);
    EXPECT_EQ(pci.pci_gi.vobu_se_e_ptm, 133200u);
    // These three flags are user operation bits 0, 3 and 24 of the mask set in FilledNavPack.
    EXPECT_EQ(pci.pci_gi.vobu_uop_ctl.title_or_time_play, 1u);
    EXPECT_EQ(pci.pci_gi.vobu_uop_ctl.stop, 1u);
    EXPECT_EQ(pci.pci_gi.vobu_uop_ctl.video_pres_mode_change, 1u);
    EXPECT_EQ(pci.pci_gi.e_eltm.second, 0x00);
    EXPECT_EQ(pci.pci_gi.e_eltm.minute, 0x01);
    // The upper two bits, 01, stand for 25 frames per second and the rest is the frame number in
    // BCD, here 1.
    EXPECT_EQ(pci.pci_gi.e_eltm.frame_u, 0x41);
    EXPECT_EQ(dsi.dsi_gi.c_eltm.frame_u, 0x41);
    const hl_gi_t& hl = pci.hli.hl_gi;
    EXPECT_EQ(hl.hli_ss, 1);
    EXPECT_EQ(hl.hli_s_ptm, 90000u);
    EXPECT_EQ(hl.btn_se_e_ptm, 0xFFFFFFFFu);
    EXPECT_EQ(hl.btngr_ns, 1u);
    EXPECT_EQ(hl.btn_ns, 36);
    EXPECT_EQ(hl.nsl_btn_ns, 2);
    EXPECT_EQ(hl.fosl_btnn, 1);
    EXPECT_EQ(pci.hli.btn_colit.btn_coli[0][0], 0x12345678u);
    EXPECT_EQ(pci.hli.btn_colit.btn_coli[0][1], 0x9ABCDEF0u);
    for (int b : {0, 35}) {
        const btni_t& btn = pci.hli.btnit[b];
        EXPECT_EQ(btn.btn_coln, 1u);
        EXPECT_EQ(btn.x_start, unsigned(100 + b));
        EXPECT_EQ(btn.x_end, 719u);
        EXPECT_EQ(btn.y_start, 200u);
        EXPECT_EQ(btn.y_end, 575u);
        EXPECT_EQ(btn.auto_action_mode, b == 35 ? 1u : 0u);
        EXPECT_EQ(btn.up, 2u);
        EXPECT_EQ(btn.down, 36u);
        EXPECT_EQ(btn.left, 1u);
        EXPECT_EQ(btn.right, 2u);
        EXPECT_EQ(btn.cmd.bytes[5], b + 1);
        EXPECT_EQ(nav.GetButtonXStart(b), 100 + b);
        EXPECT_EQ(nav.GetButtonYEnd(b), 575);
    }
    EXPECT_EQ(dsi.dsi_gi.nv_pck_scr, 0x01020304u);
    EXPECT_EQ(dsi.dsi_gi.vobu_ea, 77u);
    EXPECT_EQ(dsi.dsi_gi.vobu_1stref_ea, 10u);
    EXPECT_EQ(dsi.dsi_gi.vobu_2ndref_ea, 20u);
    EXPECT_EQ(dsi.dsi_gi.vobu_3rdref_ea, 30u);
    EXPECT_EQ(dsi.dsi_gi.vobu_vob_idn, 3);
    EXPECT_EQ(dsi.dsi_gi.vobu_c_idn, 2);
    EXPECT_EQ(dsi.sml_pbi.vob_v_s_s_ptm, 90000u);
    EXPECT_EQ(dsi.sml_pbi.vob_v_e_e_ptm, 900000u);
    EXPECT_EQ(dsi.vobu_sri.next_video, 0x55u);
    EXPECT_EQ(dsi.vobu_sri.prev_video, 0x66u);
    EXPECT_EQ(dsi.synci.a_synca[7], 0x1234);
    EXPECT_EQ(dsi.synci.sp_synca[31], 0x89ABCDEFu);
    EXPECT_EQ(nav.GetAudioSyncOffset(7), 0x1234);
}

// libdvdread prints its navigation-pack checks instead of logging them; the
// decoder must still turn them into failures.
TEST(VobNavPack, LibdvdreadComplaintsFailTheDecode)
{
    TMPEG2_Nav_Pack nav = FilledNavPack();
    nav.SetButtonCount(2);  // slot 35 is now beyond the count, and down (36) too
    TMPEG2_program_pack pack;
    TMemoryStream s;
    pack.Write(s, true);
    nav.WriteToStream(s);
    test::NavPack read;
    // The macro demands exactly one non-fatal failure with this text, so DecodeNavPack has to
    // report its complaints together, however many libdvdread prints.
    EXPECT_NONFATAL_FAILURE(
        test::DecodeNavPack(reinterpret_cast<const uint8_t*>(s.Data().constData()), read),
        "CHECK_VALUE failed");
    EXPECT_FALSE(read.complaints.isEmpty());
}

TEST(VobNavPack, ButtonIndexAndFrameRate)
{
    TMPEG2_Nav_Pack nav;
    EXPECT_THROW(nav.SetButtonXStart(36, 1), EAssertionFailed);
    EXPECT_THROW(nav.SetButtonUp(-1, 1), EAssertionFailed);
    // The index has to be refused before the null command is read.
    EXPECT_THROW(nav.SetButtonCommand(255, nullptr), EAssertionFailed);
    // 29 is stored as 30, the nominal rate of 29.97 video.
    nav.SetFrameRate(29);
    EXPECT_EQ(nav.FrameRate, 30);
    nav.SetFrameRate(25);
    EXPECT_EQ(nav.FrameRate, 25);
}

TEST(VobNavPack, ReadFromStream)
{
    const TMPEG2_Nav_Pack source = FilledNavPack();
    // Writing goes through a copy, so source stays as it was for the comparisons below.
    TMPEG2_Nav_Pack writer = source;
    TMemoryStream packed;
    writer.WriteToStream(packed);
    const QByteArray bytes = packed.Data();

    {  // whole pack
        // ReadFromStream expects the stream just behind the first start code, hence the 4 bytes
        // cut off; 2006 is 2010 without them.
        TMemoryStream s(bytes.mid(4));
        TMPEG2_Nav_Pack nav;
        EXPECT_EQ(nav.ReadFromStream(s), 2006);
        EXPECT_EQ(std::memcmp(nav.Pci, source.Pci, sizeof nav.Pci), 0);
        EXPECT_EQ(std::memcmp(nav.Dsi, source.Dsi, sizeof nav.Dsi), 0);
        EXPECT_EQ(nav.PciLengthRead, 0x3D4);
        EXPECT_EQ(nav.DsiLengthRead, 0x3FA);
    }
    {  // PCI followed by another packet: stop in front of its start code
        // The explicit size of 6 is needed because the literal begins with zero bytes. Finding E0
        // instead of a second navigation packet, the reader must give the start code back, leaving
        // the position at 982.
        QByteArray other = bytes.mid(4, 2 + 980) + QByteArray("\x00\x00\x01\xE0\x07\xEC", 6);
        TMemoryStream s(other);
        TMPEG2_Nav_Pack nav;
        EXPECT_EQ(nav.ReadFromStream(s), 982);
        EXPECT_EQ(s.Position(), 982);
        EXPECT_EQ(nav.Dsi[4], 0);
    }
    struct Bad {
        const char* what;
        int offset;
        // Offset 1 is the low byte of the length 03 D4 and offset 2 the sub-stream number, 0 for
        // PCI. Either mismatch must give -1 and rewind the stream.
        char value;
    } bad[] = {{"PCI length", 1, char(0xD5)}, {"PCI sub-stream", 2, 1}};
    for (const Bad& b : bad) {
        QByteArray broken = bytes.mid(4);
        broken[b.offset] = b.value;
        TMemoryStream s(broken);
        TMPEG2_Nav_Pack nav;
        EXPECT_EQ(nav.ReadFromStream(s), -1) << b.what;
        EXPECT_EQ(s.Position(), 0) << b.what;
    }
    {  // a DSI of the wrong length is not read
        QByteArray broken = bytes.mid(4);
        // Behind the PCI come 4 start code bytes and the high length byte, so this turns 03 FA
        // into 03 F0. The PCI already read still counts.
        broken[982 + 5] = char(0xF0);
        TMemoryStream s(broken);
        TMPEG2_Nav_Pack nav;
        EXPECT_EQ(nav.ReadFromStream(s), 982);
        EXPECT_EQ(nav.Dsi[4], 0);
    }
    {  // zero length
        TMemoryStream s(QByteArray("\x00\x00\x00", 3));
        TMPEG2_Nav_Pack nav;
        // The length field is consumed and the third byte is left in the stream.
        EXPECT_EQ(nav.ReadFromStream(s), 2);
    }
    // Truncations and corruptions never read past the end.
    std::mt19937 rng(99);
    // The fixed seed makes a failing round repeatable. Odd rounds cut the pack at a random length,
    // possibly to nothing; even rounds overwrite up to four of the first 8 bytes of either packet,
    // where the start code and lengths lie.
    for (int round = 0; round < 300; ++round) {
        QByteArray b = bytes.mid(4);
        if (round % 2)
            b.truncate(int(rng() % uint32_t(b.size())));
        else
            for (int k = 0; k < 4; ++k)
                b[int(rng() % 8) + (rng() % 2 ? 0 : 982)] = char(rng());
        TMemoryStream s(b);
        TMPEG2_Nav_Pack nav;
        const int n = nav.ReadFromStream(s);
        EXPECT_LE(n, b.size());
    }
}

}  // namespace
}  // namespace kf
