/*
 * Encodes small pictures into DVD sub-picture units, parses them back and rescales them, comparing
 * bytes, fields or pixels at each stage. A unit starts with a 16-bit size and the 16-bit offset of
 * its first control sequence (DCSQ); pixel data lies between that header and the sequences, which
 * carry colours, contrast, area and field offsets. EncodeUnit fills a TSub_Palette if it is given
 * one, so the same object has to go to DecodeUnit afterwards to get the RGB values back. Random
 * inputs come from fixed seeds, so a failing run can be repeated.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include "text/spu_test_util.h"

extern "C" {
#include <libavcodec/packet.h>
}

using namespace kf;
using namespace kf::test;

namespace {

using Bytes = std::vector<uint8_t>;

// 4 x 2 picture at (10, 20): row 0 = 1 1 2 2, row 1 = 0 0 0 3.
SubPicture TinyPicture()
{
    // Alpha is the top byte and red the lowest. A unit keeps only the high nibble of each alpha,
    // so 00, FF, 80, FF become the contrast word 0xF8F0, with pixel value 0 in the lowest nibble.
    const std::vector<uint32_t> rgba = {0x00000000u, 0xFFFFFFFFu, 0x80808080u, 0xFF0000FFu};
    return MakePicture({MakeRect(10, 20, 4, 2, {1, 1, 2, 2, 0, 0, 0, 3}, rgba)});
}

// Pixel data of a one-row picture: the coded line alone.
Bytes CodeLine(const std::vector<uint8_t>& row)
{
    // With a single row the second field has no lines, so everything between the 4-byte header and
    // the first control sequence belongs to this row.
    const Bytes unit = EncodeUnit(MakePicture({MakeRect(0, 0, int(row.size()), 1, row)}));
    const int dcsq = (unit[2] << 8) | unit[3];
    return Bytes(unit.begin() + 4, unit.begin() + dcsq);
}

// Runs are joined in the order given: {{300, 1}, {10, 2}} yields 310 pixels, the last ten of them
// with value 2.
std::vector<uint8_t> Repeat(std::initializer_list<std::pair<int, uint8_t>> runs)
{
    std::vector<uint8_t> v;
    for (auto [n, value] : runs)
        v.insert(v.end(), size_t(n), value);
    return v;
}

// Starts with a. If a and b differ, no two neighbours are equal, so every pixel costs a 4-bit code
// of its own, the worst case for the run-length coder.
std::vector<uint8_t> Alternate(int n, uint8_t a, uint8_t b)
{
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(i % 2 ? b : a);
    return v;
}

}  // namespace

TEST(SpuEncode, GoldenBytesOfTinyUnits)
{
    const Bytes plain = EncodeUnit(TinyPicture());
    // A short code is one nibble, (run << 2) | value. Row 0 is two runs of 2, giving 9 and A; row
    // 1 is a run of 3 zeros and a single 3, giving C and 7. Each row belongs to a different field,
    // hence the separate offsets 4 and 5.
    const Bytes expected = {0x00, 0x1E, 0x00, 0x06,                          // size, DCSQ offset
                            0x9A, 0xC7,                                      // fields 0 and 1
                            0x00, 0x00, 0x00, 0x06,                          // delay, next = self
                            0x01,                                            // STA_DSP
                            0x03, 0x01, 0x23,                                // default colours
                            0x04, 0xF8, 0xF0,                                // contrast from alpha
                            0x05, 0x00, 0xA0, 0x0D, 0x01, 0x40, 0x15,        // 10-13, 20-21
                            0x06, 0x00, 0x04, 0x00, 0x05,                    // field offsets
                            0xFF};
    EXPECT_EQ(plain, expected);

    // Forced, PAL, 40 ms, colours entered in a palette: a stop sequence follows.
    SubPicture pic = TinyPicture();
    pic.forced = true;
    pic.pal = true;
    pic.end_display_time = 40;
    TSub_Palette palette;
    const Bytes timed = EncodeUnit(pic, &palette);
    // The first sequence now links to offset 0x1E, where six more bytes hold delay 3, a link to
    // itself, the stop command 0x02 and the end mark; the size grows from 30 to 36. Command 0x00
    // takes the place of 0x01 because the picture is forced. The colour word is 0x3210 instead of
    // the default 0x0123, since pixel values 0 to 3 took palette entries 0 to 3.
    const Bytes expectedTimed = {0x00, 0x24, 0x00, 0x06, 0x9A, 0xC7, 0x00, 0x00, 0x00, 0x1E,
                                 0x00, 0x03, 0x32, 0x10, 0x04, 0xF8, 0xF0, 0x05, 0x00, 0xA0,
                                 0x0D, 0x01, 0x40, 0x15, 0x06, 0x00, 0x04, 0x00, 0x05, 0xFF,
                                 0x00, 0x03, 0x00, 0x1E, 0x02, 0xFF};
    EXPECT_EQ(timed, expectedTimed);
    EXPECT_EQ(palette.color_used(), 4);
    EXPECT_EQ(palette.GetColor(3), 0xFFFF0000u);  // RGBA 0xFF0000FF is red

    // Three bytes of pixel data: the odd end gets one 0xFF and an even size.
    const Bytes odd = EncodeUnit(MakePicture({MakeRect(0, 0, 3, 2, {1, 1, 1, 2, 1, 2})}));
    // Row 0 is one nibble, D, filled up to a whole byte; row 1 is 6, 5, 6 and takes two bytes.
    // Header 4, pixels 3 and sequence 24 make 31, so one byte is added and the size field counts
    // it.
    EXPECT_EQ(odd.size(), 32u);
    EXPECT_EQ(odd[1], 32);
    EXPECT_EQ(odd.back(), 0xFF);
    EXPECT_EQ(odd[30], 0xFF);  // CMD_END
}

TEST(SpuEncode, RunLengthCodes)
{
    // The code grows with the run: 4 bits up to 3 pixels, 8 up to 15, 12 up to 63 and 16 up to
    // 255. A 16-bit code with count 0 fills the rest of the line, so 70 pixels at the end need
    // only 0x0001. Each line ends on a byte boundary: 20 pixels of value 3 are 0x053, stored as 05
    // 30.
    struct Case {
        const char* name;
        std::vector<uint8_t> row;
        Bytes coded;
    } cases[] = {
        {"short runs", {1, 1, 1, 2}, {0xD6}},
        {"run of 10 to the end", Repeat({{10, 1}}), {0x29}},
        {"run of 20, padded", Repeat({{20, 3}}), {0x05, 0x30}},
        {"rest of a 720 line", Repeat({{720, 2}}), {0x00, 0x02}},
        {"run of 70 to the end", Repeat({{70, 1}}), {0x00, 0x01}},
        {"run of 255 inside", Repeat({{255, 1}, {1, 0}}), {0x03, 0xFD, 0x40}},
        {"run of 300 is 255 + 45", Repeat({{300, 1}, {10, 2}}), {0x03, 0xFD, 0x0B, 0x52, 0xA0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeLine(c.row), c.coded) << c.name;
}

TEST(SpuEncode, LineBudgetCutsToBackground)
{
    // A coded line may take 1440 bits, which is 180 bytes. When the next code would leave no room
    // for the 16-bit fill code, the encoder drops the remaining pixels and fills with value 0.
    struct Case {
        const char* name;
        std::vector<uint8_t> row;
        int codedBytes;
        int shownPixels;  // pixels kept before the background fill
    } cases[] = {
        // 356 four-bit codes reach 1424 bits; the closing code makes 1440.
        {"alternating pixels", Alternate(720, 1, 2), 180, 356},
        // After 353 four-bit codes (1412 bits) a 16-bit code no longer fits.
        {"long run near the end", [] {
             // The run of 70 needs a 16-bit code: 1412 + 16 + 16 for the fill is 1444, over the
             // limit. The fill therefore follows pixel 353 directly, and 1428 bits round up to 179
             // bytes.
             auto v = Alternate(353, 1, 2);
             auto tail = Repeat({{70, 3}, {10, 1}});
             v.insert(v.end(), tail.begin(), tail.end());
             return v;
         }(), 179, 353},
    };
    for (const Case& c : cases) {
        const Bytes line = CodeLine(c.row);
        EXPECT_EQ(int(line.size()), c.codedBytes) << c.name;
        // Decoding the same row shows where the cut falls, which the byte count alone doesn't
        // prove.
        const SubPicture back =
            DecodeUnit(EncodeUnit(MakePicture({MakeRect(0, 0, int(c.row.size()), 1, c.row)})));
        ASSERT_EQ(back.rects.size(), 1u) << c.name;
        const SubPictureRect& r = back.rects[0];
        for (int x = 0; x < r.w; ++x)
            ASSERT_EQ(r.Pixel(x, 0), x < c.shownPixels ? c.row[size_t(x)] : 0) << c.name << " " << x;
    }
}

TEST(SpuDelay, TicksTable)
{
    // A tick is 1024 units of the 90 kHz clock, about 11.4 ms: 5000 * 90 / 1024 = 439.4 gives 439.
    // Plain division does not explain every row, though. 999 ms would be 87 ticks but 84 is
    // expected, and 33 ms gives 0, so a simpler formula in MsToSpuDelay would fail here. Negative
    // times count as 0.
    struct Case {
        bool pal;
        int64_t ms;
        int ticks;
    } cases[] = {
        {true, 0, 0},       {true, -5, 0},         {true, 40, 3},       {true, 5000, 439},
        {false, 5000, 439}, {true, 999, 84},       {false, 999, 84},    {false, 1001, 87},
        {true, 60000, 5273}, {true, 61234, 5377},  {false, 1500, 128},  {false, 33, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MsToSpuDelay(c.pal, c.ms), c.ticks) << c.pal << " " << c.ms;

    // In a unit: a floor of 3 (PAL) or 2 ticks, and a cap at the 16-bit field.
    struct UnitCase {
        // The floor applies when a unit is written, not in MsToSpuDelay, which may return 0.
        // Twenty minutes would be 105468 ticks and is held at 65535.
        bool pal;
        int64_t ms;
        int ticks;
    } units[] = {{true, 40, 3}, {false, 30, 2}, {true, 5000, 439}, {true, 20 * 60000, 0xFFFF}};
    for (const UnitCase& c : units) {
        SubPicture pic = TinyPicture();
        pic.pal = c.pal;
        pic.end_display_time = c.ms;
        const Bytes unit = EncodeUnit(pic);
        TSPUH parsed;
        ASSERT_GT(parsed.LoadPacket(unit.data(), int(unit.size())), 0);
        ASSERT_EQ(parsed.Sequences().size(), 2u);
        const TSubPControlHdr& stop = *parsed.Sequences()[1];
        EXPECT_EQ(stop.DisplayState, 2);
        // The parser reports the delay in milliseconds, rounded down: 3 ticks become 3 * 1024 / 90
        // = 34.
        EXPECT_EQ(stop.Delay, c.ticks * 1024 / 90) << c.ms;
    }
}

TEST(SpuCodec, RoundTripOfRandomPictures)
{
    std::mt19937 rng(1234);
    // The sizes cover a single pixel, odd widths and heights, and areas that touch the right or
    // bottom edge of the 720 x 576 frame. A maxRun of 300 also produces runs that have to be split
    // at 255.
    struct Size {
        int x, y, w, h, maxRun;
    } sizes[] = {{0, 0, 1, 1, 1},     {5, 7, 2, 3, 1},     {100, 50, 17, 5, 1},
                 {0, 0, 300, 9, 1},   {0, 570, 720, 6, 90}, {600, 0, 120, 576, 40},
                 {33, 44, 333, 77, 300}};
    for (const Size& s : sizes) {
        const auto px = RandomRuns(rng, s.w, s.h, s.maxRun);
        SubPicture pic = MakePicture({MakeRect(s.x, s.y, s.w, s.h, px, OpaquePalette())}, 0, 2000);
        // Ties the forced flag to odd widths, so both display commands occur among the sizes.
        pic.forced = s.w % 2 == 1;
        TSub_Palette palette;
        const Bytes unit = EncodeUnit(pic, &palette);
        ASSERT_EQ(unit.size() % 2, 0u);
        const SubPicture back = DecodeUnit(unit, &palette);
        ASSERT_EQ(back.rects.size(), 1u);
        const SubPictureRect& r = back.rects[0];
        EXPECT_EQ(QRect(r.x, r.y, r.w, r.h), QRect(s.x, s.y, s.w, s.h));
        EXPECT_EQ(back.forced, pic.forced);
        // The duration comes back on the tick grid, not as the 2000 ms that went in, so the
        // expected value takes the same route through ticks.
        EXPECT_EQ(back.end_display_time, (MsToSpuDelay(false, 2000) * 1024) / 90);
        // Colours come back through the palette: RGB exact, opaque.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(r.palette[size_t(k)], OpaquePalette()[size_t(k)]) << k;
        // Mismatches are counted and reported once for each size; one expectation per pixel could
        // flood the log with thousands of lines.
        int wrong = 0;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                wrong += r.Pixel(x, y) != px[size_t(y) * s.w + x];
        EXPECT_EQ(wrong, 0) << s.w << "x" << s.h;
    }
}

TEST(SpuEncode, RefusesWhatCannotBeWritten)
{
    // The messages are compared word for word, spacing included, so a changed text in the encoder
    // has to be changed here too. The colour rows fix the index limit at the larger of 4 and the
    // colour count: index 3 passes with two colours, while 4 of 4 and 5 of 5 fail.
    struct Case {
        const char* name;
        SubPicture pic;
        const char* message;  // empty: must encode
    } cases[] = {
        {"x + w = 721", MakePicture({MakeRect(700, 0, 21, 2, {})}),
         "Subtitle is too large: X=700 ,W=21 ,Tot=721"},
        {"y + h = 577", MakePicture({MakeRect(0, 570, 4, 7, {})}),
         "Subtitle is too high:  Y=570 ,H=7 ,Tot=577"},
        {"negative x", MakePicture({MakeRect(-2, 0, 4, 2, {})}),
         "Subtitle is placed outside the picture: X=-2 ,Y=0"},
        {"index 4 of 4 colours", MakePicture({MakeRect(0, 0, 2, 1, {0, 4}, OpaquePalette())}),
         "Bogus Subtitle bitmap, some pixel color are outside the palette bounds"},
        {"index 3 of 2 colours is allowed",
         MakePicture({MakeRect(0, 0, 2, 1, {0, 3}, {0u, 0xFFFFFFFFu})}), ""},
        {"index 5 of 5 colours",
         MakePicture({MakeRect(0, 0, 2, 1, {5, 0}, {1u, 2u, 3u, 4u, 5u})}),
         "Bogus Subtitle bitmap, some pixel color are outside the palette bounds"},
        {"bitmap smaller than the geometry", [] {
             SubPicture p = MakePicture({MakeRect(0, 0, 8, 8, {})});
             // An 8 x 8 rectangle needs 64 bytes; with 10 the encoder has to refuse before it
             // reads any rows.
             p.rects[0].bitmap.resize(10);
             return p;
         }(), "Invalid subtitle rectangle"},
        // Alternating columns over the whole frame need 180 bytes a line.
        {"larger than a player's buffer", MakePicture({[] {
             // 576 rows of 180 bytes are 103680; the header and the 24-byte sequence bring the
             // total to 103708, the number in the message.
             SubPictureRect r = MakeRect(0, 0, 720, 576, {});
             for (size_t i = 0; i < r.bitmap.size(); ++i)
                 r.bitmap[i] = uint8_t(1 + i % 2);
             return r;
         }()}), "Subtitle picture is too large for a DVD sub-picture unit: 103708 bytes (at most 53220)"},
    };
    for (const Case& c : cases) {
        TSPUH unit;
        if (!*c.message) {
            EXPECT_GT(unit.Encode(c.pic, nullptr), 0) << c.name;
            continue;
        }
        try {
            unit.Encode(c.pic, nullptr);
            // Reached only if Encode returned normally, which counts as a failure for these rows.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ESubPictureError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message)) << c.name;
        }
    }
}

TEST(SpuEncode, ReducesManyColoursToTheFourMostUsed)
{
    // Six colours; the two least used fold onto their nearest kept colour.
    const std::vector<uint32_t> rgba = {0x00000000u, 0xFF0000F0u, 0xFF00F000u,
                                        0xFFF00000u, 0xFF0000E0u, 0x10000000u};
    // Pixels fall in descending order of use: 0-39, 40-69, 70-89, 90-99, 100-104 and 105. The
    // positions probed below, 100 and 105, are therefore the two colours that get folded.
    const auto px = Repeat({{40, 0}, {30, 1}, {20, 2}, {10, 3}, {5, 4}, {1, 5}});
    TSub_Palette palette;
    const Bytes unit = EncodeUnit(MakePicture({MakeRect(0, 0, int(px.size()), 1, px, rgba)}), &palette);
    EXPECT_EQ(palette.color_used(), 4);
    for (uint32_t kept : {rgba[0], rgba[1], rgba[2], rgba[3]})
        EXPECT_GE(palette.IndexOfColor(RGBAToColor32(kept)), 0);

    const SubPicture back = DecodeUnit(unit, &palette);
    ASSERT_EQ(back.rects.size(), 1u);
    const SubPictureRect& r = back.rects[0];
    // The smallest colour value (transparent) becomes pixel value 0.
    EXPECT_EQ(r.Pixel(0, 0), 0);
    EXPECT_EQ(r.palette[0] & 0xFFFFFF, 0u);
    // Looks the colour up through the decoded pixel value, so the test does not depend on which
    // value the encoder gave each kept colour. Alpha is masked off because only RGB is of interest
    // here.
    auto colourAt = [&](int x) { return r.palette[r.Pixel(x, 0)] & 0xFFFFFF; };
    EXPECT_EQ(colourAt(40), rgba[1] & 0xFFFFFF);
    EXPECT_EQ(colourAt(100), rgba[1] & 0xFFFFFF);  // 0xFF0000E0 maps up to 0xFF0000F0
    EXPECT_EQ(colourAt(105), 0u);                   // 0x10000000 maps down to the background
}

TEST(SpuEncode, SeveralRectanglesBecomeOneDisplayArea)
{
    const std::vector<uint32_t> rgba = {0x00000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF0000FFu};
    SubPicture pic = MakePicture({MakeRect(10, 10, 4, 2, {1, 1, 2, 2, 3, 3, 1, 1}, rgba),
                                  MakeRect(20, 30, 3, 3, {1, 2, 3, 3, 2, 1, 1, 1, 1}, rgba)});
    TSub_Palette palette;
    const Bytes unit = EncodeUnit(pic, &palette);
    TSPUH parsed;
    ASSERT_GT(parsed.LoadPacket(unit.data(), int(unit.size())), 0);
    ASSERT_EQ(parsed.Sequences().size(), 1u);
    const TSubPControlHdr& seq = *parsed.Sequences()[0];
    // X2 and Y2 are inclusive, as are the corners of this QRect constructor. The union runs from
    // 10 to 22 across and from 10 to 32 down, hence 13 x 23.
    EXPECT_EQ(QRect(QPoint(seq.X1, seq.Y1), QPoint(seq.X2, seq.Y2)), QRect(10, 10, 13, 23));

    // Drawn, the decoded unit looks exactly like the rectangles it came from.
    const SubPicture back = DecodeUnit(unit, &palette);
    // Pixel values and rectangle count may differ after merging, so the comparison is made on
    // drawn images. The area between the two rectangles has to stay transparent for them to match.
    QImage want, got;
    QRect wantBounds, gotBounds;
    ASSERT_TRUE(DrawSubpictureRects(pic, want, wantBounds));
    ASSERT_TRUE(DrawSubpictureRects(back, got, gotBounds));
    EXPECT_EQ(gotBounds, wantBounds);
    EXPECT_EQ(got, want);
}

TEST(SpuDecode, ParsesColoursContrastAndSequences)
{
    TSub_Palette palette;
    palette.setPalette_String(QStringLiteral(
        "RGB[0]=00 00 00 RGB[1]=11 22 33 RGB[2]=44 55 66 RGB[3]=77 88 99 RGB[4]=AA BB CC"));
    // One sequence with colours 4,3,2,1 (values 0..3), contrast F,8,0,1 and no pixel data.
    const Bytes noPixels = {0x00, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x01,
                            0x03, 0x12, 0x34, 0x04, 0x10, 0x8F, 0xFF, 0xFF, 0xFF};
    int loaded = 0;
    // A unit without an area or field offsets is still valid: it loads all 18 bytes and simply
    // yields no rectangle.
    EXPECT_TRUE(DecodeUnit(noPixels, &palette, &loaded).rects.empty());
    EXPECT_EQ(loaded, 0x12);

    const Bytes unit = EncodeUnit(TinyPicture());
    TSPUH parsed;
    ASSERT_EQ(parsed.LoadPacket(unit.data(), int(unit.size())), 30);
    const TSubPControlHdr& seq = *parsed.Sequences()[0];
    EXPECT_TRUE(seq.HasPixelData && seq.HasColor && seq.HasContrast);
    EXPECT_EQ(seq.Color, 0x0123);
    EXPECT_EQ(seq.Contrast, 0xF8F0);
    EXPECT_EQ(seq.TopFieldOffset, 4);
    EXPECT_EQ(seq.BottomFieldOffset, 5);
    // The sequence runs from offset 6 to the end of the 30-byte unit.
    EXPECT_EQ(seq.Length, 24);

    SubPicture pic;
    // StartTime is in microseconds, while start_display_time is in milliseconds: 2,500,000 becomes
    // 2500.
    parsed.StartTime = 2'500'000;
    {
        TSPUH other;
        other.LoadPacket(unit.data(), int(unit.size()));
        // DetachData hands the bytes over and leaves the object empty, sequences included, so a
        // second call returns nothing. This uses a separate object because parsed is still needed
        // below.
        EXPECT_EQ(other.DetachData(), unit);
        EXPECT_EQ(other.GetSize(), 0);
        EXPECT_TRUE(other.Sequences().empty());
        EXPECT_TRUE(other.DetachData().empty());
    }
    parsed.DecodeToSubtitle(pic, &palette);
    EXPECT_EQ(pic.start_display_time, 2500);
    ASSERT_EQ(pic.rects.size(), 1u);
    const SubPictureRect& r = pic.rects[0];
    // Rows of 4 pixels are stored 16 bytes apart, so w must not be used as the stride; Pixel()
    // takes care of that.
    EXPECT_EQ(r.linesize, 16);
    // Value k shows the entry in nibble k of 0x0123, with the alpha of contrast nibble k.
    EXPECT_EQ(r.palette[0], SwapRedBlue(palette.GetColor(3)) & 0xFFFFFFu);
    EXPECT_EQ(r.palette[1], 0xFF000000u | (SwapRedBlue(palette.GetColor(2)) & 0xFFFFFFu));
    // Contrast nibble 8 decodes to alpha 0x80, not 0x88, while F gives 0xFF.
    EXPECT_EQ(r.palette[2], 0x80000000u | (SwapRedBlue(palette.GetColor(1)) & 0xFFFFFFu));
    EXPECT_EQ(r.palette[3], 0xFF000000u | (SwapRedBlue(palette.GetColor(0)) & 0xFFFFFFu));

    // Without a palette the starting colours keep their RGB.
    parsed.DecodeToSubtitle(pic, nullptr);
    // The unit holds palette indices, not RGB, so value 2, grey in the source, comes back black.
    // Decoding into the same pic also has to replace the old rectangles; otherwise rects[0] would
    // still show the colours from the first call.
    EXPECT_EQ(pic.rects[0].palette[1], 0xFFFFFFFFu);
    EXPECT_EQ(pic.rects[0].palette[2], 0x80000000u);
}

TEST(SpuDecode, BrokenUnitsAreRefused)
{
    const Bytes good = EncodeUnit(TinyPicture());  // 30 bytes, DCSQ at 6
    SubPicture timedPic = TinyPicture();
    timedPic.end_display_time = 1000;
    const Bytes timed = EncodeUnit(timedPic);  // second sequence at 30

    // Takes the unit by value, so good and timed stay intact for the other rows.
    auto patch = [](Bytes b, size_t at, std::initializer_list<uint8_t> v) {
        std::copy(v.begin(), v.end(), b.begin() + long(at));
        return b;
    };
    auto cut = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    // Inserts commands before the closing CMD_END and fixes the size field.
    auto withCommand = [&](std::initializer_list<uint8_t> cmd) {
        // The size field has to match the longer unit, or the unit could be refused for its size
        // and the inserted command would go untested.
        Bytes b = good;
        b.insert(b.end() - 1, cmd);
        b[0] = uint8_t(b.size() >> 8);
        b[1] = uint8_t(b.size());
        return b;
    };
    // Offsets in good: 8 next link, 17 area command, 25 and 27 the field offsets, 29 end mark. A
    // DCSQ at 0x1A leaves four bytes, just enough for delay and link. In the last row the closing
    // 0xFF becomes the low byte of the length, which then reads 0x7FFF.
    struct Case {
        const char* name;
        Bytes unit;
    } cases[] = {
        {"three bytes", cut(good, 3)},
        {"size field 0", patch(good, 0, {0, 0})},
        {"truncated", cut(good, 29)},
        {"DCSQ offset inside the header", patch(good, 2, {0x00, 0x02})},
        {"DCSQ offset past the end", patch(good, 2, {0xFF, 0xF0})},
        {"DCSQ offset leaves no command", patch(good, 2, {0x00, 0x1A})},
        {"next sequence past the end", patch(good, 8, {0x40, 0x00})},
        {"sequence links back (loop)", patch(timed, 32, {0x00, 0x06})},
        {"field offset past the end", patch(good, 25, {0x10, 0x00})},
        {"field offset inside the header", patch(good, 27, {0x00, 0x01})},
        {"area operands past the end", cut(patch(good, 0, {0x00, 0x14}), 20)},
        {"command needing operands at the last byte", patch(good, 29, {0x03})},
        {"colour change of length 0", withCommand({0x07, 0x00, 0x00})},
        {"colour change longer than the unit", withCommand({0x07, 0x7F})},
    };
    for (const Case& c : cases) {
        TSPUH unit;
        // Refusal has to leave the object empty but usable: no bytes, no sequences, an error text,
        // and a decode that produces no rectangles.
        EXPECT_EQ(unit.LoadPacket(c.unit.data(), int(c.unit.size())), 0) << c.name;
        EXPECT_FALSE(unit.ErrorText().isEmpty()) << c.name;
        EXPECT_TRUE(unit.Sequences().empty()) << c.name;
        EXPECT_EQ(unit.GetSize(), 0) << c.name;
        SubPicture pic;
        unit.DecodeToSubtitle(pic, nullptr);
        EXPECT_TRUE(pic.rects.empty()) << c.name;
    }
}

TEST(SpuDecode, DamagedUnitsNeverReadOutside)
{
    // Random damage to valid units: whatever is accepted decodes inside the
    // frame (the address sanitizer watches the reads).
    std::mt19937 rng(99);
    SubPicture pic = MakePicture(
        {MakeRect(40, 30, 64, 20, RandomRuns(rng, 64, 20, 12), OpaquePalette())}, 0, 3000);
    const Bytes base = EncodeUnit(pic);
    std::uniform_int_distribution<int> byte(0, 255);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes b = base;
        // Between one and four writes, which may hit the same byte twice or store the value
        // already there. Every fifth unit is also cut to between 1 byte and its full length, so
        // resize never makes it longer.
        std::uniform_int_distribution<size_t> at(0, b.size() - 1);
        for (int n = 1 + i % 4; n > 0; --n)
            b[at(rng)] = uint8_t(byte(rng));
        if (i % 5 == 0)
            b.resize(at(rng) + 1);
        int loaded = 0;
        const SubPicture out = DecodeUnit(b, nullptr, &loaded);
        accepted += loaded > 0;
        for (const SubPictureRect& r : out.rects) {
            ASSERT_TRUE(r.IsConsistent());
            ASSERT_LE(r.x + r.w, 720);
            ASSERT_LE(r.y + r.h, 576);
        }
    }
    // Guards against an empty test: if every damaged unit were refused, the checks in the loop
    // would never run.
    EXPECT_GT(accepted, 0);
}

TEST(SpuRescale, PacketOutsideTheDeadBandIsReencoded)
{
    std::mt19937 rng(7);
    const auto px = RandomRuns(rng, 50, 40, 9);
    SubPicture pic = MakePicture({MakeRect(100, 100, 50, 40, px, OpaquePalette())}, 0, 1000);
    TSub_Palette palette;
    const Bytes unit = EncodeUnit(pic, &palette);

    AVPacket* packet = av_packet_alloc();
    ASSERT_EQ(av_new_packet(packet, int(unit.size())), 0);
    std::copy(unit.begin(), unit.end(), packet->data);
    packet->pts = 90000;

    // 720 -> 704 wide is within the dead band: untouched.
    EXPECT_FALSE(RescaleSpuPacket(packet, QSize(720, 576), QSize(704, 576), true));
    EXPECT_EQ(Bytes(packet->data, packet->data + packet->size), unit);

    ASSERT_TRUE(RescaleSpuPacket(packet, QSize(720, 576), QSize(720, 480), true));
    // The packet's contents have been replaced, so data and size are read again from it.
    const Bytes scaled(packet->data, packet->data + packet->size);
    TSPUH parsed;
    ASSERT_GT(parsed.LoadPacket(scaled.data(), int(scaled.size())), 0);
    // RescaleSpuPacket gets no palette, so it has to carry the colour word over from the source
    // unit. Falling back to the default would give 0x0123.
    EXPECT_EQ(parsed.Sequences()[0]->Color, 0x3210);      // colours of the source unit
    EXPECT_EQ(parsed.Sequences()[0]->Contrast, 0xFFFF);
    EXPECT_EQ(parsed.Sequences().size(), 2u);              // the stop sequence stays
    const SubPicture back = DecodeUnit(scaled, &palette);
    ASSERT_EQ(back.rects.size(), 1u);
    const SubPictureRect& r = back.rects[0];
    // y 100 * 5/6 = 83.3 -> 84 (even); bottom 140 * 5/6 = 116.7 -> 117, height 33 -> 34.
    EXPECT_EQ(QRect(r.x, r.y, r.w, r.h), QRect(100, 84, 50, 34));
    for (int y = 0; y < r.h; ++y) {
        // Each output row takes the nearest source row: row 3 lies at 3.53 and shows row 4, row 33
        // at 38.8 shows row 39. Columns map one to one because the width is unchanged.
        const int sy = std::min(int(std::lrint(double(y) * double(40.0f / 34.0f))), 39);
        for (int x = 0; x < r.w; ++x)
            ASSERT_EQ(r.Pixel(x, y), px[size_t(sy) * 50 + x]) << x << "," << y;
    }
    av_packet_free(&packet);

    // A broken unit is left alone.
    AVPacket* broken = av_packet_alloc();
    ASSERT_EQ(av_new_packet(broken, 6), 0);
    // The size field reads 0xEEEE, far more than the six bytes present, so the unit cannot be
    // parsed.
    std::fill(broken->data, broken->data + 6, 0xEE);
    EXPECT_FALSE(RescaleSpuPacket(broken, QSize(720, 576), QSize(720, 480), false));
    EXPECT_EQ(broken->size, 6);
    av_packet_free(&broken);
}

TEST(SpuRescale, SubtitleRectsKeepTheirColoursAndStayInside)
{
    SubPicture pic = MakePicture({MakeRect(0, 0, 3, 2, {0, 1, 2, 3, 2, 1}, OpaquePalette()),
                                  MakeRect(700, 500, 20, 76, {}, OpaquePalette())});
    // Neither refused call may alter pic, since the doubling below still expects to start from a 3
    // x 2 rectangle. A source width of 0 has no usable scale factor.
    EXPECT_FALSE(RescaleSubtitleRects(pic, QSize(720, 576), QSize(720, 560)));
    EXPECT_FALSE(RescaleSubtitleRects(pic, QSize(0, 576), QSize(720, 480)));

    // Doubling: the last rows and columns round onto the source's last one.
    ASSERT_TRUE(RescaleSubtitleRects(pic, QSize(360, 288), QSize(720, 576)));
    const SubPictureRect& a = pic.rects[0];
    EXPECT_EQ(QRect(a.x, a.y, a.w, a.h), QRect(0, 0, 6, 4));
    EXPECT_EQ(a.palette, OpaquePalette());
    EXPECT_EQ(a.linesize, 6);
    // Source positions are x / 2 rounded with ties to even: 0, 0.5, 1, 1.5, 2, 2.5 give columns 0,
    // 0, 1, 2, 2, 2. Row 3 would round to 2 and is held at row 1, the last one.
    const std::vector<uint8_t> want = {0, 0, 1, 2, 2, 2, 0, 0, 1, 2, 2, 2,
                                       3, 3, 2, 1, 1, 1, 3, 3, 2, 1, 1, 1};
    EXPECT_EQ(a.bitmap, want);
    const SubPictureRect& b = pic.rects[1];
    // Plain doubling would put this rectangle at (1400, 1000), so it has to be brought back inside
    // the target frame.
    EXPECT_LE(b.x + b.w, 720);
    EXPECT_LE(b.y + b.h, 576);
}
