#include "text/level_map.h"

#include <gtest/gtest.h>

#include "platform/graphics/bitmap32.h"

namespace kf {
namespace {

// Levels of a w x h frame drawn as rows of digits.
std::vector<std::string> Rows(const TLevelBuffers& b)
{
    std::vector<std::string> rows;
    for (int y = 0; y < b.FrameHeight(); ++y) {
        std::string r;
        for (int x = 0; x < b.FrameWidth(); ++x)
            r += char('0' + b.At(x, y));
        rows.push_back(r);
    }
    return rows;
}

TLevelBuffers Frame(const std::vector<std::string>& rows)
{
    TLevelBuffers b;
    b.Allocate(int(rows[0].size()), int(rows.size()));
    for (int y = 0; y < int(rows.size()); ++y)
        for (int x = 0; x < int(rows[0].size()); ++x)
            b.At(x, y) = uint8_t(rows[size_t(y)][size_t(x)] - '0');
    return b;
}

TEST(LevelMapOutline, GrowsOnePixelPerPass)
{
    const std::vector<std::string> dot = {"00000", "00000", "00100", "00000", "00000"};
    const TLevelBox box{0, 0, 5, 5};
    TLevelBuffers b = Frame(dot);
    b.GrowOutline(box, false);
    EXPECT_EQ(Rows(b), (std::vector<std::string>{"00000", "00200", "02120", "00200", "00000"}));
    b.GrowOutline(box, false);
    EXPECT_EQ(Rows(b), (std::vector<std::string>{"00200", "02220", "22122", "02220", "00200"}));

    b = Frame(dot);
    b.GrowOutline(box, true);
    b.GrowOutline(box, true);
    EXPECT_EQ(Rows(b), (std::vector<std::string>{"22222", "22222", "22122", "22222", "22222"}));
}

TEST(LevelMapOutline, StaysInsideTheBoxOnEverySide)
{
    // Text on every edge of the box grows inward only; outside stays untouched.
    TLevelBuffers b = Frame({"0000000", "0100010", "0000000", "0100010", "0000000"});
    b.GrowOutline({1, 1, 6, 4}, true);
    EXPECT_EQ(Rows(b), (std::vector<std::string>{"0000000", "0120210", "0220220", "0120210",
                                                 "0000000"}));
}

TEST(LevelMapShadow, CastsInAllNineDirections)
{
    struct Case {
        E_Subtitle_Align align;
        int dx, dy;
    } cases[] = {
        {STTA_BOTTOM_LEFT, -2, 2}, {STTA_BOTTOM_CENTER, 0, 2}, {STTA_BOTTOM_RIGHT, 2, 2},
        {STTA_MIDDLE_LEFT, -2, 0}, {STTA_MIDDLE_CENTER, 0, 0}, {STTA_MIDDLE_RIGHT, 2, 0},
        {STTA_TOPLEFT, -2, -2},    {STTA_TOPCENTER, 0, -2},    {STTA_TOPRIGHT, 2, -2},
    };
    for (const auto& c : cases) {
        TLevelBuffers b;
        b.Allocate(7, 7);
        b.At(3, 3) = kLevelText;
        b.At(3, 2) = kLevelOutline;
        b.CastShadow({0, 0, 7, 7}, c.align, 2);
        std::vector<std::string> expected(7, std::string(7, '0'));
        if (c.dx || c.dy) {
            expected[size_t(3 + c.dy)][size_t(3 + c.dx)] = '3';
            expected[size_t(2 + c.dy)][size_t(3 + c.dx)] = '3';
        }
        expected[3][3] = '1';  // the shadow never covers text or outline
        expected[2][3] = '2';
        EXPECT_EQ(Rows(b), expected) << int(c.align);
    }
}

TEST(LevelMapShadow, NeverLeavesTheBox)
{
    TLevelBuffers b = Frame({"00000", "01000", "00000", "00000"});
    b.CastShadow({1, 1, 3, 3}, STTA_BOTTOM_RIGHT, 2);
    EXPECT_EQ(Rows(b), (std::vector<std::string>{"00000", "01000", "00000", "00000"}));
    b.CastShadow({0, 0, 5, 4}, STTA_BOTTOM_RIGHT, 2);
    EXPECT_EQ(Rows(b), (std::vector<std::string>{"00000", "01000", "00000", "00030"}));
}

TEST(LevelMapRect, CornerRoundsDownAndKeepsThePictureInPlace)
{
    Bitmap32 levels(720, 576);
    levels.Clear(0);
    levels.SetPixel(101, 51, 1);
    levels.SetPixel(103, 52, 3);
    levels.SetPixel(102, 51, 7);  // not a level: background
    TTypeSettingEntry style;
    style.SetTextColor(0xFF112233);
    style.SetBackGroundColor(0x00000000);
    SubPictureRect r;
    ASSERT_TRUE(BuildLevelSubtitleRect(levels, {101, 51, 104, 53}, style, r));
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 50);
    EXPECT_EQ(r.w, 4);
    EXPECT_EQ(r.h, 4);
    ASSERT_TRUE(r.IsConsistent());
    EXPECT_EQ(r.Pixel(1, 1), 1);
    EXPECT_EQ(r.Pixel(3, 2), 3);
    EXPECT_EQ(r.Pixel(2, 1), 0);
    EXPECT_EQ(r.palette[1], 0xFF332211u);

    // A box reaching the right edge stays inside the frame.
    ASSERT_TRUE(BuildLevelSubtitleRect(levels, {601, 500, 720, 576}, style, r));
    EXPECT_LE(r.x + r.w, 720);
    EXPECT_LE(r.y + r.h, 576);
    EXPECT_FALSE(BuildLevelSubtitleRect(levels, {10, 10, 10, 20}, style, r));
}

TEST(LevelMapRect, UnionOfBoxes)
{
    const TLevelBox a{10, 20, 30, 40};
    const TLevelBox b{5, 25, 20, 50};
    const TLevelBox u = UniteBoxes(a, b);
    EXPECT_EQ(u.Left, 5);
    EXPECT_EQ(u.Top, 20);
    EXPECT_EQ(u.Right, 30);
    EXPECT_EQ(u.Bottom, 50);
    EXPECT_EQ(UniteBoxes(TLevelBox{}, a).Left, 10);
}

}  // namespace
}  // namespace kf
