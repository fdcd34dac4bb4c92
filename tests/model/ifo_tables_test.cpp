/*
 * Checks the IFO model without a disc, by comparing built tables with sizes, offsets and bytes
 * worked out by hand. Tables are built on their own or laid as views over an image, then joined
 * into a complete IFO whose header points at them by sector. Later tests save such files, load
 * them again and measure whole title sets on disk. The last test damages a complete image at
 * random and demands that loading and reading stay within bounds. Offsets are counted from the
 * start of the part at hand, and end addresses are inclusive.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <random>

#include "model/U_IFO.h"

namespace kf {
namespace {

// Copies raw bytes for comparison. There is no range check here, so offset + n must lie within the
// part.
QByteArray Bytes(const TIfoPart& p, int64_t offset, int64_t n)
{
    return QByteArray(reinterpret_cast<const char*>(p.GetData()) + offset, n);
}

// An image part that tests fill by hand, for tables to view.
struct Image : TIfoPart {
    // The tests count on bytes they never put being zero, for example when a whole attribute byte
    // is compared after setting a few of its fields.
    explicit Image(int64_t size) { Allocate(size); }
    // Goes through WriteByte, so the bytes land one after another from offset.
    void Put(int64_t offset, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            WriteByte(offset++, b);
    }
};

TEST(IfoBcdTime, FramesEncodeWithRateFlag)
{
    // 1501 frames are one minute and one frame at 25 a second, but 50 seconds and one frame at 30.
    // The top two bits of the last byte hold the rate, 0x40 for 25 and 0xC0 for 30, so frame 24 at
    // rate 25 is 0x64. The arrays need their explicit length because of the zero bytes.
    struct Case {
        int64_t frames;
        int rate;
        QByteArray bytes;
    } cases[] = {
        {1501, 25, QByteArray("\x00\x01\x00\x41", 4)},
        {1501, 30, QByteArray("\x00\x00\x50\xC1", 4)},
        {0, 25, QByteArray("\x00\x00\x00\x40", 4)},
        {0, 30, QByteArray("\x00\x00\x00\xC0", 4)},
        {(3600 * 10 + 59 * 60 + 59) * 25 + 24, 25, QByteArray("\x10\x59\x59\x64", 4)},
    };
    for (const Case& c : cases) {
        uint8_t out[4];
        EncodeBcdTime(out, c.frames, c.rate);
        EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 4).toHex(), c.bytes.toHex())
            << c.frames << " at " << c.rate;
        // Decoding yields a fraction of a day, hence the factor 86400 to get seconds.
        const double seconds = DecodeBcdTime(out) * 86400.0;
        EXPECT_NEAR(seconds, double(c.frames) / c.rate, 1e-6);
    }
}

TEST(IfoPart, FrameRateAttachAndBoundedAccess)
{
    TIfoPart part;
    part.SetFrameRate(25);
    // A refused rate must leave the earlier one in force, which the next line checks.
    EXPECT_THROW(part.SetFrameRate(24), Error);
    EXPECT_EQ(part.FrameRate, 25);
    try {
        part.SetFrameRate(24);
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid Frame Per Second value 24 - Only 25 or 30 allowed"));
    }

    Image owner(4096);
    TCell_Address_Table table(&owner);
    // Attaching succeeds at a valid offset even when nothing but zeros lies there; the table then
    // counts as empty.
    EXPECT_TRUE(table.AttachAt(0));
    EXPECT_TRUE(table.IsEmpty());
    EXPECT_FALSE(table.AttachAt(-1));
    EXPECT_FALSE(table.AttachAt(4096)) << "an offset past the image is refused";
    // Bytes 4 to 7 of the table are its end address. 19 means 20 bytes, an 8-byte head and one
    // 12-byte entry.
    owner.Put(2048 + 4, {0, 0, 0, 19});
    EXPECT_TRUE(table.AttachAt(2048));
    // The size covers the full sector, not just the 20 bytes in use.
    EXPECT_EQ(table.GetSize(), 2048);
    // Reads are checked against the image, not against what the table claims.
    EXPECT_THROW(table.ReadDword(2046), EIfoRangeError);
    // The byte before the table does exist in the owner's image, at 2047, but it lies outside the
    // view.
    EXPECT_THROW(table.WriteByte(-1, 0), EIfoRangeError);

    // A view follows its owner's image when it grows.
    owner.Allocate(1 << 20);
    // The owner's memory may have moved while growing, so a view that kept the old address would
    // write elsewhere. Entry 0 starts at byte 8 and its start sector 4 bytes later, which gives
    // 2048 + 12.
    table.SetStartSector(0, 0x1234);
    EXPECT_EQ(owner.ReadDword(2048 + 12), 0x1234u);
}

TEST(IfoColors, ConversionsRoundAndClamp)
{
    EXPECT_EQ(RgbToYCrCb(0xFFFFFF), 0xEB8080u);  // white: Y 235, Cr 128, Cb 128
    EXPECT_EQ(RgbToYCrCb(0x000000), 0x108080u);
    // Red sits in the low byte of the RGB value, and Y comes back in the top byte. 81.5 is rounded
    // up to 82.
    EXPECT_EQ(RgbToYCrCb(0x0000FF) >> 16, 82u);  // pure red: Y = 0.257*255 + 16
    EXPECT_EQ(YCrCbToRgb(0xEB8080), 0xFFFFFFu);
    EXPECT_EQ(YCrCbToRgb(0x108080), 0x000000u);
    EXPECT_EQ(YCrCbToRgb(0xFFFFFF) & 0xFF, 0xFFu) << "clamped, not wrapped";
    // Both directions round to 8 bits, so a round trip may be off by up to 2 in each channel.
    for (uint32_t c : {0x102030u, 0x80C040u, 0x3366CCu}) {
        const uint32_t back = YCrCbToRgb(RgbToYCrCb(c));
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int((back >> shift) & 0xFF), int((c >> shift) & 0xFF), 2) << std::hex << c;
    }
}

// Two titles need 8 + 2 * 12 = 32 bytes, so the right end address is 0x1F. A larger one is cut
// back to that, a smaller one cannot hold the titles and is refused.
TEST(IfoVmgTitleSearch, EndAddressRule)
{
    struct Case {
        uint8_t endAddress;
        bool throws;
        uint32_t after;
    } cases[] = {{0x1F, false, 0x1F}, {0x40, false, 0x1F}, {0x10, true, 0}};
    for (const Case& c : cases) {
        Image img(4096);
        // The title count is in bytes 0 and 1, the end address in bytes 4 to 7.
        img.Put(0, {0, 2, 0, 0, 0, 0, 0, c.endAddress});
        TVMG_PTT_SRPT_Table t(&img);
        if (c.throws) {
            try {
                t.Parse(img, 0);
                ADD_FAILURE() << "no assertion";
            } catch (const EAssertionFailed& e) {
                EXPECT_EQ(e.message(), QStringLiteral("VMG_PTT_SRPT: Inconsistent end address "
                                                      "00000010 for the number of titles 2"));
            }
            continue;
        }
        t.Parse(img, 0);
        EXPECT_EQ(t.GetEndAddress(), c.after);
        EXPECT_EQ(t.GetSize(), 2048);
    }
}

// Adds up the parts of a program chain: 236 bytes of head, 8 + 8 for a table with one command, 3
// program bytes padded to 4, two cells of 24 bytes and two positions of 4. That gives the offsets
// 236, 252, 256 and 304 and the total of 312.
TEST(IfoPgc, BuiltLayoutIs312Bytes)
{
    TTitle_Program_Chain_Table t;
    t.Build(1, {3}, {2}, {1});
    ASSERT_EQ(t.GetPgcCount(), 1);
    TPGC_Table* pgc = t.GetPgc(0);
    EXPECT_EQ(pgc->GetSize(), 312);
    // Table head, one search pointer and the chain itself.
    EXPECT_EQ(t.GetSize(), 8 + 8 + 312);
    EXPECT_EQ(t.GetPgcOffset(0), 16u);
    EXPECT_EQ(pgc->GetCommandTableOffset(), 236);
    EXPECT_EQ(pgc->GetProgramMapOffset(), 252);
    EXPECT_EQ(pgc->GetCellPlaybackOffset(), 256);
    EXPECT_EQ(pgc->GetCellPositionOffset(), 304);
    // The top bit marks an entry chain, and the bits below it hold title number 1.
    EXPECT_EQ(t.GetCategory(0), 0x81000000u);

    pgc->SetPreCommandCount(1);
    // An 8-byte head and one 8-byte command, less one because the end address is inclusive.
    EXPECT_EQ(pgc->GetCommandEndAddress(), 15);
    // The room was reserved by Build, but access is bound by the current counts: one pre command
    // and no post command.
    EXPECT_THROW(pgc->PreCommand(1), EAssertionFailed);
    EXPECT_THROW(pgc->PostCommand(0), EAssertionFailed);
    EXPECT_THROW(pgc->SetProgramEntryCell(3, 1), EAssertionFailed);
    pgc->SetProgramEntryCell(2, 2);
    pgc->SetCellPlaybackTime(1, 1501);
    // Second cell, time at byte 4 of its entry. No rate was set, so 1501 frames are coded at 30 a
    // second: 50 seconds and one frame.
    EXPECT_EQ(Bytes(*pgc, 256 + 24 + 4, 4).toHex(), QByteArray("000050c1"));

    // Parsing the built image gives the same layout back.
    TTitle_Program_Chain_Table again;
    again.Parse(t, 0);
    EXPECT_EQ(again.GetPgc(0)->GetSize(), 312);
    EXPECT_EQ(again.GetPgc(0)->GetProgramEntryCell(2), 2);
}

TEST(IfoPgc, MultiTitleCategoriesAreEntries)
{
    TTitle_Program_Chain_Table t;
    t.Build(3, {1, 1, 1}, {1, 1, 1}, {0, 0, 0});
    EXPECT_EQ(t.GetCategory(0), 0x81000000u);
    EXPECT_EQ(t.GetCategory(1), 0x82000000u);
    EXPECT_EQ(t.GetCategory(2), 0x83000000u);
    // Without commands there is no table, and the offset stays 0.
    EXPECT_EQ(t.GetPgc(2)->GetCommandTableOffset(), 0);
}

TEST(IfoMenuPgc, EntryCategoryAndSharedPgcs)
{
    TMenu_Program_Chain_Table vts, vmg;
    // Two language units with two chains and one; the three lists that follow are flat, with one
    // value per chain across both units.
    vts.Build(2, {2, 1}, {1, 1, 1}, {1, 1, 1}, {0, 2, 0}, false);
    vmg.Build(1, {2}, {1, 1}, {1, 1}, {0, 0}, true);
    // The first chain of each unit is the entry: 0x80 with menu type 3, the root menu, for a title
    // set. Chains after it get 0.
    EXPECT_EQ(vts.GetPgcCategory(0, 0), 0x83);
    EXPECT_EQ(vts.GetPgcCategory(0, 1), 0x00);
    EXPECT_EQ(vts.GetPgcCategory(1, 0), 0x83);
    EXPECT_EQ(vmg.GetPgcCategory(0, 0), 0x82) << "video manager menus start at the title menu";
    EXPECT_EQ(vts.GetLanguageUnit(1), QStringLiteral("en"));
    EXPECT_EQ(vts.GetPgcCount(), 3);
    // Unit and position turn into a flat index by adding the chains of the units before: 2 + 0 =
    // 2. One position further gives 3, which is out of bounds and must name both forms in the
    // message.
    EXPECT_EQ(vts.GetVMG_PGC(1, 0), vts.GetPgc(2));
    try {
        vts.GetVMG_PGC(1, 1);
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("GetVMG_PGC: Index (3) is out of bound (3) - LuIndex 1, PgcIndex 1"));
    }

    // Two search pointers at the same PGC: listed twice, counted once.
    Image img(4096);
    // Points the second search pointer at the first chain, so the second chain's own bytes are no
    // longer in use.
    vmg.SetPgcOffset(0, 1, vmg.GetPgcOffset(0, 0));
    // Table head, one language unit entry, unit head, two search pointers, then a single chain
    // with its head, one program byte padded to 2, and 24 + 4 bytes for one cell: 306 in all.
    const int64_t shared = 8 + 8 + 8 + 16 + 236 + 2 + 28;
    vmg.SetEndAddress(uint32_t(shared - 1));
    std::memcpy(img.GetData(), vmg.GetData(), size_t(vmg.GetSize()));
    TMenu_Program_Chain_Table loaded(&img);
    loaded.Parse(img, 0);
    // Both pointers still count as chains, but the end address stays at 305. Adding the shared
    // chain twice would give a larger one.
    EXPECT_EQ(loaded.GetPgcCount(), 2);
    EXPECT_EQ(loaded.GetEndAddress(), uint32_t(shared - 1));
}

TEST(IfoChapterSearch, EveryTitleGetsItsList)
{
    TVTS_PTT_SRPT_Table t;
    t.Build({3, 1, 2});
    EXPECT_EQ(t.GetTitleCount(), 3);
    // The head, three 4-byte offsets and six 4-byte chapters make 44 bytes. The lists start at 20,
    // and those of 3 and 1 chapters move the next ones to 32 and 36.
    EXPECT_EQ(t.GetSize(), 8 + 12 + 24);
    EXPECT_EQ(t.GetTitleOffset(0), 20u);
    EXPECT_EQ(t.GetTitleOffset(1), 32u);
    EXPECT_EQ(t.GetTitleOffset(2), 36u);
    EXPECT_EQ(t.GetChapterCount(0), 3);
    EXPECT_EQ(t.GetChapterCount(2), 2);
    // Title 3 plays from chain 3, and its second chapter is program 2 there.
    EXPECT_EQ(t.GetChapterPgc(2, 1), 3);
    EXPECT_EQ(t.GetChapterProgram(2, 1), 2);

    TVTS_PTT_SRPT_Table two;
    // This form takes the number of titles and the total of chapters. The first title gets three
    // of the four, which leaves one for the second.
    two.Build(2, 4);
    EXPECT_EQ(two.GetSize(), 4 * 2 + 8 + 4 * 4);
    EXPECT_EQ(two.GetChapterCount(0), 3);
    EXPECT_NE(two.GetTitleOffset(1), 0u);
    EXPECT_EQ(two.GetChapterPgc(1, 0), 2);
}

TEST(IfoOtherTables, BuildsAndCounts)
{
    TTime_Map tm;
    tm.Build({2, 0});
    // Head, two offsets, a map with two entries (4 + 8 bytes) and an empty map that is just its
    // 4-byte head: 32 bytes.
    EXPECT_EQ(tm.GetSize(), 8 + 8 + 12 + 4);
    EXPECT_EQ(tm.GetEndAddress(), uint32_t(tm.GetSize() - 1));
    tm.SetEntry(0, 1, 77);
    EXPECT_EQ(tm.GetEntry(0, 1), 77u);
    // The empty map ends the table, so its entry 0 would start at byte 32, just past the end.
    EXPECT_THROW(tm.SetEntry(1, 0, 1), EIfoRangeError);

    TVOBU_Address_Map empty;
    EXPECT_EQ(empty.GetCount(), 0);
    TVOBU_Address_Map map;
    map.Allocate(5);
    EXPECT_EQ(map.GetCount(), 5);
    // 4 + 5 * 4 bytes, less one.
    EXPECT_EQ(map.GetEndAddress(), 23u);

    TCell_Address_Table cells;
    cells.Allocate(2);
    // 8 + 2 * 12 bytes, less one.
    EXPECT_EQ(cells.GetEndAddress(), 31u);
    EXPECT_EQ(cells.GetEntryCount(), 2);

    TIfo vts;
    TVTS_PTT_SRPT_Table chapters;
    chapters.Build(1, 1);
    vts.BuildVtsHeader(&chapters, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    vts.SetCategory(0x00000000);
    vts.TitleAttributes().SetTvSystem(1);
    vts.TitleAttributes().SetAudioStreamCount(1);
    TVMG_VTS_ATRT_Table atrt;
    // The same IFO may be passed twice; each pass makes an entry of its own.
    atrt.Build({&vts, &vts});
    EXPECT_EQ(atrt.GetTitleSetCount(), 2);
    // Each title set takes a 4-byte offset and an entry of 776 bytes. The entries start after the
    // head and both offsets, at 8 + 2 * 4 = 16.
    EXPECT_EQ(atrt.GetSize(), 8 + 780 * 2);
    EXPECT_EQ(atrt.GetEndAddress(), uint32_t(atrt.GetSize() - 1));
    EXPECT_EQ(atrt.GetEntryOffset(0), 16u);
    EXPECT_EQ(atrt.GetEntryOffset(1), 16u + 776);
    // An entry begins with its own inclusive end address, 776 - 1.
    EXPECT_EQ(atrt.ReadDword(16), 775u);
    // After 8 bytes of end address and category the entry repeats the header from 0x100 on, so
    // header byte 0x200 turns up 0x100 further. Its value 0x10 is TV system 1 in bits 4 and 5.
    EXPECT_EQ(atrt.ReadByte(16 + 8 + 0x100), 0x10) << "title attributes copied from 0x200";
}

TEST(IfoAttributes, FieldsAndSizes)
{
    Image img(0x400);
    TIFOVideoAttributes a(&img);
    // Places the attributes where the title attributes lie in a real IFO; the setters then write
    // straight into img.
    a.Parse(img, 0x200);
    a.SetCodingMode(1);
    a.SetTvSystem(1);
    a.SetAspectRatio(3);
    a.SetLetterboxDisallowed(true);
    // Coding mode 1 gives 0x40, TV system 1 gives 0x10, aspect ratio 3 gives 0x0C and the
    // letterbox flag 0x01, together 0x5D.
    EXPECT_EQ(img.ReadByte(0x200), 0x5D);
    a.SetLetterboxDisallowed(false);
    EXPECT_EQ(img.ReadByte(0x200), 0x5C);
    // Height depends on the TV system and the resolution, and resolution 3 halves it. An unknown
    // system gives 0 by 0 instead of a guess.
    struct Case {
        int tv, res, width, height;
    } cases[] = {{0, 0, 720, 480}, {1, 1, 704, 576}, {1, 2, 352, 576}, {1, 3, 352, 288},
                 {0, 3, 352, 240}, {2, 0, 0, 0}};
    for (const Case& c : cases) {
        a.SetTvSystem(c.tv);
        a.SetSourceResolution(c.res);
        EXPECT_EQ(a.GetWidth(), c.width) << c.tv << "/" << c.res;
        EXPECT_EQ(a.GetHeight(), c.height) << c.tv << "/" << c.res;
    }
    uint8_t* audio = a.AudioAttributes(1);
    // Bit 2 says that a language code follows. Stream 0 lacks it and so reports an empty language.
    audio[0] = 0x04;
    // The low three bits hold the channel count less one, so 5 means 6 channels.
    audio[1] = 0x05;
    audio[2] = 'd';
    audio[3] = 'e';
    EXPECT_EQ(a.GetAudioLanguage(1), QStringLiteral("de"));
    EXPECT_EQ(a.GetAudioChannels(1), 6);
    EXPECT_EQ(a.GetAudioLanguage(0), QString());
    EXPECT_EQ(a.GetSubpictureLanguage(0), QStringLiteral(" "));
    // There is room for eight audio streams, numbered 0 to 7.
    EXPECT_THROW(a.AudioAttributes(8), EIfoRangeError);
}

TEST(IfoHeaders, TitleSetLayout)
{
    TVTS_PTT_SRPT_Table chapters;
    // The qualified call reserves a plain number of bytes, as only the sizes matter to this test.
    chapters.TIfoPart::Allocate(2048);
    TTitle_Program_Chain_Table pgcs;
    pgcs.TIfoPart::Allocate(3000);
    TIfo ifo;
    ifo.BuildVtsHeader(&chapters, &pgcs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Tables start on sector boundaries: one header sector, one for 2048 bytes and two for 3000.
    // That puts the chains at sector 2 and the last sector at 3.
    EXPECT_EQ(ifo.GetSize(), 4 * 2048);
    EXPECT_EQ(ifo.GetIdentifier(), QStringLiteral("DVDVIDEO-VTS"));
    EXPECT_EQ(ifo.GetHeaderField(0xC8), 1u);
    EXPECT_EQ(ifo.GetHeaderField(0xCC), 2u);
    EXPECT_EQ(ifo.GetLastSectorOfIfo(), 3u);
    EXPECT_EQ(ifo.GetLastByteOfManagementTable(), 0x7FFu);
    // Tables passed as null leave their sector field at 0, and the VOB start sectors stay 0 until
    // the caller sets them.
    for (int field : {0xC0, 0xC4, 0xD0, 0xD4, 0xD8, 0xDC, 0xE0, 0xE4})
        EXPECT_EQ(ifo.GetHeaderField(field), 0u) << std::hex << field;
}

TEST(IfoHeaders, VideoManagerFirstPlay)
{
    TVMG_PTT_SRPT_Table titles;
    titles.Build(1);
    TIfo ifo;
    ifo.BuildVmgHeader(4, &titles, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ifo.GetFirstPlayPgcOffset(), 0x400u);
    // The first play chain starts at 0x400 and its command table 236 bytes later, at 0x4EC. Four
    // commands take 8 + 32 = 40 bytes, so the last one is 0x513.
    EXPECT_EQ(ifo.GetLastByteOfManagementTable(), 0x513u);
    // Four pre commands, no post or cell commands, and the end address 39 = 0x27.
    EXPECT_EQ(Bytes(ifo, 0x4EC, 8).toHex(), QByteArray("0004000000000027"));
    EXPECT_EQ(Bytes(ifo, 0x4F4, 8).toHex(), QByteArray("3002000000010000"));
    EXPECT_EQ(Bytes(ifo, 0x40, 13), QByteArray("QEL SOFTWARE\0", 13));
    // The title search pointers now live in the image.
    ifo.TitleSearchPointers().SetTitleSetSector(0, 0x55);
    // The first title entry follows the 8-byte head in sector 1 and keeps its title set sector at
    // byte 8.
    EXPECT_EQ(ifo.ReadDword(2048 + 16), 0x55u);
    // The table that was passed in sees the change too, so it now shares the image's data.
    EXPECT_EQ(titles.GetTitleSetSector(0), 0x55u);

    TIfo full;
    // 97 commands are the most that fit in the header sector: 0x4EC + 8 + 97 * 8 = 2044 bytes. One
    // more would make it 2052.
    EXPECT_NO_THROW(full.BuildVmgHeader(97, &titles, nullptr, nullptr, nullptr, nullptr));
    EXPECT_LE(full.GetLastByteOfManagementTable(), 0x7FFu);
    EXPECT_THROW(full.BuildVmgHeader(98, &titles, nullptr, nullptr, nullptr, nullptr),
                 EIfoRangeError);
}

TEST(IfoFiles, LoadNamesAndMissingTables)
{
    QTemporaryDir dir;
    TVTS_PTT_SRPT_Table chapters;
    chapters.Build(1, 2);
    TTitle_Program_Chain_Table pgcs;
    pgcs.Build(1, {2}, {2}, {0});
    TCell_Address_Table cells;
    cells.Allocate(2);
    cells.SetVobCount(1);
    TVOBU_Address_Map vobus;
    vobus.Allocate(3);
    TIfo ifo;
    ifo.BuildVtsHeader(&chapters, &pgcs, nullptr, nullptr, nullptr, nullptr, &cells, &vobus);
    // Has to be set before saving, since the loader takes the rate of 25 and the height of 576
    // from it.
    ifo.TitleAttributes().SetTvSystem(1);
    const QString path = dir.filePath(QStringLiteral("VTS_07_0.IFO"));
    ifo.SaveToFile(path);

    TIfo loaded;
    loaded.LoadFromFile(path);
    EXPECT_TRUE(loaded.IsValid()) << loaded.LoadError.toStdString();
    EXPECT_EQ(loaded.TitleSetNumber, 7);
    EXPECT_EQ(loaded.FrameRate, 25);
    // A table left out of the header loads as empty and does not make the file invalid.
    EXPECT_TRUE(loaded.TimeMaps().IsEmpty());
    EXPECT_EQ(loaded.TitlePgcs().GetPgc(0)->GetCellCount(), 2);
    EXPECT_EQ(loaded.ChapterSearchPointers().GetChapterCount(0), 2);
    EXPECT_EQ(loaded.TitleVobuAddresses().GetCount(), 3);
    EXPECT_EQ(loaded.TitleAttributes().GetHeight(), 576);
    // 1 header sector + 4 tables, twice (IFO and BUP), no VOBs yet.
    EXPECT_EQ(loaded.GetSetSizeInSectors(), 10);
    QFile vob(dir.filePath(QStringLiteral("VTS_07_1.VOB")));
    ASSERT_TRUE(vob.open(QIODevice::WriteOnly));
    vob.resize(20 * 2048);
    vob.close();
    // The folder is measured again on each call, so the same object now counts the 20 VOB sectors
    // too.
    EXPECT_EQ(loaded.GetSetSizeInSectors(), 30);
    // Three VOBUs of PAL video: 12 frames each.
    EXPECT_NEAR(loaded.GetEstimatedDuration() * 86400.0, 3 * 12 / 25.0, 1e-9);

    // Same content under another name, which shows that the set number is taken from the file name
    // and not from the data.
    QFile::copy(path, dir.filePath(QStringLiteral("VIDEO_TS.IFO")));
    TIfo vmgName;
    vmgName.LoadFromFile(dir.filePath(QStringLiteral("VIDEO_TS.IFO")));
    EXPECT_EQ(vmgName.TitleSetNumber, 0);
}

TEST(IfoFiles, ReAllocatorScansSets)
{
    QTemporaryDir dir;
    // Creates a file of the wanted length without real content, as the scan is judged here by
    // names and sizes alone.
    auto make = [&](const char* name, int sectors) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.resize(int64_t(sectors) * 2048);
    };
    make("VIDEO_TS.IFO", 4);
    make("VIDEO_TS.VOB", 100);
    {
        TTitleSetReAllocator scan(dir.path());
        QStringList files;
        scan.GetFiles(files);
        EXPECT_EQ(files.size(), 2);
        // The BUP does not exist yet but is counted at the size of the IFO: 4 + 100 + 4 sectors,
        // so the last is 107.
        EXPECT_EQ(scan.GetEndSector(0), 107);
        EXPECT_THROW(scan.GetEndSector(scan.LastSet() + 1), Error);
    }
    make("VIDEO_TS.BUP", 4);
    make("VTS_01_0.IFO", 3);
    make("VTS_01_1.VOB", 50);
    make("VTS_01_2.VOB", 10);
    make("VTS_01_0.BUP", 3);
    // A new scan is made because files were added since the first.
    TTitleSetReAllocator scan(dir.path());
    QStringList files;
    scan.GetFiles(files);
    EXPECT_EQ(files.size(), 7);
    EXPECT_EQ(scan.StartSector(1), 108);
    // Set 1 starts where the video manager ends and takes 3 + 3 sectors for IFO and BUP and 50 +
    // 10 for its VOBs, so it ends at 173.
    EXPECT_EQ(scan.GetEndSector(1), 108 + 6 + 60 - 1);
    EXPECT_EQ(scan.TotalSectors(), 108 + 66);

    // The same disc with lower-case names, as iso9660 mounts show it.
    QTemporaryDir lower;
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
        QFile::copy(dir.filePath(name), lower.filePath(name.toLower()));
    TTitleSetReAllocator lowerScan(lower.path());
    QStringList lowerFiles;
    lowerScan.GetFiles(lowerFiles);
    ASSERT_EQ(lowerFiles.size(), 7);
    // The names must come back as they are on disk, since a case-sensitive file system would not
    // find the upper-case form.
    EXPECT_EQ(lowerFiles.front(), lower.filePath("video_ts.ifo"));
    EXPECT_TRUE(lowerFiles.contains(lower.filePath("vts_01_2.vob")));
    EXPECT_EQ(lowerScan.TotalSectors(), 108 + 66);
}

// Damaged IFO files load as failed or with bounded tables, never reading past their end.
TEST(IfoFiles, TruncatedAndCorruptedImagesAreSafe)
{
    TVTS_PTT_SRPT_Table chapters;
    chapters.Build({2, 1});
    TTitle_Program_Chain_Table pgcs;
    pgcs.Build(2, {2, 1}, {2, 1}, {1, 0});
    TMenu_Program_Chain_Table menus;
    menus.Build(1, {2}, {1, 1}, {1, 1}, {1, 1});
    TTime_Map tmap;
    tmap.Build({3, 1});
    TCell_Address_Table cells;
    cells.Allocate(3);
    TVOBU_Address_Map vobus;
    vobus.Allocate(4);
    TIfo ifo;
    // Fills all eight table slots so that damage can reach every kind of table; the cell and VOBU
    // tables serve for both menus and titles.
    ifo.BuildVtsHeader(&chapters, &pgcs, &menus, &tmap, &cells, &vobus, &cells, &vobus);
    // A deep copy, which each round damages afresh.
    const QByteArray good(reinterpret_cast<const char*>(ifo.GetData()), ifo.GetSize());

    // The fixed seed repeats the same damage on every run, so a failing round can be found again.
    std::mt19937 rng(1234);
    auto exercise = [](TIfo& t) {
        // Read through every table the way the demuxer would; range errors are fine.
        try {
            for (int i = 0; i < t.TitlePgcs().GetPgcCount(); ++i) {
                TPGC_Table* p = t.TitlePgcs().GetPgc(i);
                for (int c = 0; c < p->GetCellCount(); ++c)
                    p->GetCellLastSector(c);
            }
            for (int i = 0; i < t.TitleVobuAddresses().GetCount(); ++i)
                t.TitleVobuAddresses().GetSector(i);
            for (int i = 0; i < t.TimeMaps().GetMapCount(); ++i)
                for (int j = 0; j < t.TimeMaps().GetEntryCount(i); ++j)
                    t.TimeMaps().GetEntry(i, j);
            t.TitleSetMenuPgcUnits().GetVMG_PGC(0, 0);
        } catch (const Error&) {
        }
    };
    for (int round = 0; round < 400; ++round) {
        QByteArray bad = good;
        if (round % 2 == 0) {
            // The length left is anything from 0 to one byte short of the whole, so an empty file
            // can come up as well.
            bad.truncate(int(rng() % uint32_t(good.size())));
        } else {
            for (int k = 0; k < 6; ++k)
                bad[int(rng() % uint32_t(good.size()))] = char(rng());
            // Aim at the header's sector fields and the table heads as well.
            bad[0xC8 + int(rng() % 32)] = char(rng());
            // Picks one of the first 16 bytes in sectors 1 to 4, where counts, end addresses and
            // offsets sit and one wrong byte does the most harm.
            bad[2048 * (1 + int(rng() % 4)) + int(rng() % 16)] = char(rng());
        }
        TMemoryStream s(bad);
        TIfo t;
        // Damage has to be reported through the loaded object's state, not by an exception.
        // Whatever was loaded is then read through.
        EXPECT_NO_THROW(t.LoadFromStream(s));
        exercise(t);
    }
}

}  // namespace
}  // namespace kf
