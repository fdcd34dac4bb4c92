#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include "platform/errors.h"
#include "platform/property_files.h"
#include "platform/property_table.h"
#include "text/sub_palette.h"
#include "text/sub_picture.h"

using namespace kf;

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kRed = 0xFFFF0000;

}  // namespace

TEST(SubPalette, AddColorAdmitsExactAppendsThenFallsBackToNearest)
{
    TSub_Palette p;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p.AddColor(0xFF000000u | uint32_t(i * 16) << 16), i);
    EXPECT_EQ(p.color_used(), 16);
    // 17th colour: red 0x75 is nearest to entry 7 (0x70); the table is unchanged.
    const TSub_Palette before = p;
    EXPECT_EQ(p.AddColor(0xFF750000u), 7);
    EXPECT_EQ(p, before);

    // Same colour with another alpha: stored index, stored alpha kept.
    TSub_Palette q;
    q.AddColor(0x80123456u);
    EXPECT_EQ(q.AddColor(0xFF123456u), 0);
    EXPECT_EQ(q.GetColor(0), 0x80123456u);
    EXPECT_EQ(q.color_used(), 1);

    // Equal distances: the lower index wins.
    TSub_Palette t;
    t.set_color_limit(2);
    t.AddColor(0xFF000010u);
    t.AddColor(0xFF000030u);
    EXPECT_EQ(t.AddColor(0xFF000020u), 0);

    // A limit of 4: the fifth new colour maps onto entries 0-3.
    TSub_Palette four;
    four.set_color_limit(4);
    for (uint32_t c : {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u})
        four.AddColor(c);
    EXPECT_EQ(four.AddColor(0xFF10F010u), 2);
    EXPECT_EQ(four.color_used(), 4);

    EXPECT_EQ(TSub_Palette().NearestColor(kWhite), 0);
    // Stored limits are clamped to the table.
    TSub_Palette big;
    big.set_color_limit(300);
    EXPECT_EQ(big.color_limit(), 16);
    big.set_color_used(200);
    EXPECT_EQ(big.color_used(), 16);
}

TEST(SubPalette, RgbaConversionsAndLoadColors)
{
    EXPECT_EQ(SwapRedBlue(0x11223344u), 0x11443322u);
    EXPECT_EQ(RGBAToColor32(SwapRedBlue(0xA1B2C3D4u)), 0xA1B2C3D4u);

    TSub_Palette p;
    p.set_color_limit(4);
    std::vector<uint32_t> rgba(16);
    for (int i = 0; i < 16; ++i)
        rgba[size_t(i)] = 0xFF000000u | uint32_t(i + 1);  // red i+1
    p.LoadColors(rgba);
    EXPECT_EQ(p.color_used(), 16);
    EXPECT_EQ(p.GetColor(3), 0xFF040000u);
    EXPECT_EQ(p.GetColor(4), 0u);  // beyond the limit: untouched
}

TEST(SubPalette, TextFormRoundTripAndTolerantReading)
{
    TSub_Palette p;
    EXPECT_EQ(p.Palette_String(), QString());
    p.AddColor(kWhite);
    p.AddColor(kRed);
    EXPECT_EQ(p.Palette_String(), QStringLiteral("RGB[0]=FF FF FF RGB[1]=00 00 FF"));

    TSub_Palette full;
    for (int i = 0; i < 16; ++i)
        full.AddColor(0xFF000000u | uint32_t(i * 0x0F0E0D));
    TSub_Palette back;
    back.setPalette_String(full.Palette_String());
    EXPECT_EQ(back.color_used(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(back.GetColor(i), full.GetColor(i)) << i;

    struct Case {
        const char* text;
        int used;
        int index;
        uint32_t colour;
    } cases[] = {
        {"RGB[2]=0a,0B;c", 3, 2, 0xFF0C0B0A},      // any separators, one-digit bytes
        {"RGB[1]=10 20", 0, 0, 0},                 // missing byte ends the scan
        {"RGB[x]=10 20 30 RGB[0]=1 1 1", 0, 0, 0}, // bad index ends the scan
        {"RGB[-1]=10 20 30 RGB[0]=01 02 03", 1, 0, 0xFF030201},  // negative index skipped
        {"RGB[16]=10 20 30 RGB[5]=AA BB CC", 6, 5, 0xFFCCBBAA},  // above the limit skipped
        {"RGB[3", 0, 0, 0},
    };
    for (const Case& c : cases) {
        TSub_Palette r;
        r.AddColor(kRed);  // reading clears first
        r.setPalette_String(QString::fromLatin1(c.text));
        EXPECT_EQ(r.color_used(), c.used) << c.text;
        if (c.used) {
            EXPECT_EQ(r.GetColor(c.index), c.colour) << c.text;
        }
    }
}

TEST(SubPalette, StoredThroughPropertyTablesAndAssigned)
{
    TSub_Palette p;
    p.set_color_limit(8);
    for (uint32_t c : {0xFF102030u, 0xFFFFFFFFu, 0xFF000000u})
        p.AddColor(c);
    IniPropertyFile ini;
    WriteStoredProperties(ini, QStringLiteral("Palette"), p);
    EXPECT_EQ(ini.ReadValue(QStringLiteral("Palette"), QStringLiteral("Palette_String")),
              QStringLiteral("RGB[0]=30 20 10 RGB[1]=FF FF FF RGB[2]=00 00 00"));
    IniPropertyFile back;
    back.LoadFromData(ini.SaveToData());
    TSub_Palette read;
    ReadStoredProperties(back, QStringLiteral("Palette"), read);
    EXPECT_EQ(read, p);

    TSub_Palette copy;
    copy.Assign(p);
    EXPECT_EQ(copy, p);
    TPersistent other;
    EXPECT_THROW(other.Assign(p), Error);
}

TEST(ColorHistogram, CountSortAndFindNearest)
{
    SubPictureRect rect = SubPictureRect::Blank(0, 0, 3, 2);
    rect.linesize = 4;  // padding byte per row must not be counted
    rect.bitmap = {2, 2, 0, 9, 1, 2, 7, 9};
    rect.nb_colors = 3;
    rect.palette = {0x30u, 0x10u, 0x20u};
    TRGBA_Color_Histogram h;
    h.CountPixels(rect);
    ASSERT_EQ(h.Count(), 3);
    EXPECT_EQ(h[0].count, 1);
    EXPECT_EQ(h[1].count, 1);
    EXPECT_EQ(h[2].count, 3);  // index 7 is outside the colours and skipped
    h.SortByUse();
    EXPECT_EQ(h[0].index, 2);
    EXPECT_EQ(h[1].color, 0x30u);  // tie on count: larger colour first
    EXPECT_EQ(h[2].color, 0x10u);

    TRGBA_Color_Histogram s;
    for (uint32_t v : {5u, 9u, 1u, 7u})
        s.Items().push_back({v, 0, 0});
    s.SortByColor(true);
    std::vector<uint32_t> order;
    for (const auto& e : s.Items())
        order.push_back(e.color);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 9, 7, 5}));

    TRGBA_Color_Histogram n;
    n.Items() = {{90, 0, 0}, {120, 1, 0}};
    EXPECT_EQ(n.FindNearest(100), 1);   // 20 above beats 4 x 10 below
    EXPECT_EQ(n.FindNearest(90), 0);    // exact
    // 4 x (c - 0x10) exceeds 32 bits: it must not wrap round to a small distance.
    n.Items() = {{0x10u, 0, 0}, {0x40000075u, 1, 0}};
    EXPECT_EQ(n.FindNearest(0x40000011u), 1);
    EXPECT_EQ(TRGBA_Color_Histogram().FindNearest(5), 0);
}

TEST(DrawSubpictureRects, DrawsEachRectangleAtItsPlaceAndAnswersEmptyWithoutOne)
{
    SubPicture pic;
    SubPictureRect a = SubPictureRect::Blank(10, 20, 2, 2);
    a.bitmap = {1, 0, 2, 7};  // 7: outside the four colours, left untouched
    a.nb_colors = 3;
    a.palette = {SwapRedBlue(0xFF0000FFu), SwapRedBlue(0xFF00FF00u), SwapRedBlue(0xFFFF0000u)};
    SubPictureRect b = SubPictureRect::Blank(13, 24, 1, 2);
    b.bitmap = {3, 1};
    b.nb_colors = 4;
    b.palette = {0, SwapRedBlue(0x80102030u), 0, SwapRedBlue(0xFF445566u)};
    pic.rects = {a, b};

    QImage img;
    QRect bounds(1, 2, 3, 4);
    ASSERT_TRUE(DrawSubpictureRects(pic, img, bounds));
    EXPECT_EQ(bounds, QRect(10, 20, 4, 6));
    ASSERT_EQ(img.size(), QSize(4, 6));
    EXPECT_EQ(img.format(), QImage::Format_ARGB32);
    EXPECT_EQ(img.pixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(img.pixel(1, 0), 0xFF0000FFu);
    EXPECT_EQ(img.pixel(0, 1), 0xFFFF0000u);
    EXPECT_EQ(img.pixel(1, 1), 0u);
    EXPECT_EQ(img.pixel(3, 4), 0xFF445566u);  // second rectangle from its own first row
    EXPECT_EQ(img.pixel(3, 5), 0x80102030u);
    EXPECT_EQ(img.pixel(2, 2), 0u);

    SubPicture none;
    EXPECT_FALSE(DrawSubpictureRects(none, img, bounds));
    EXPECT_TRUE(img.isNull());
    EXPECT_TRUE(bounds.isEmpty());
}
