/*
 * Checks the subtitle map that reduces a picture to four levels: 0 background, 1 text, 2 outline
 * and 3 shadow. FakeMap supplies a fake engine with fixed glyph boxes, so expected levels and box
 * edges follow from plain arithmetic. A test sets the style, sets the text, renders, and only then
 * reads the level bitmap, the box or the rectangle built for a sub-picture. One test sends that
 * rectangle through the unit encoder and libavcodec and compares the colours that come back.
 */
#include "text/subtitle_map8.h"

#include <gtest/gtest.h>

#include <QRect>
#include <memory>

#include "platform/graphics/qt_text_engine.h"
#include "styled_text_util.h"
#include "text/spu_test_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

namespace kf {
namespace {

// Fixed glyph boxes: a 20-pixel font advances 10 pixels a character and
// fills columns 0..8 of each, rows 5..19 below the pen.
struct FakeMap {
    // The map is given pointers to the engine and the style, so both are declared before it and
    // are destroyed after it.
    FakeTextEngine engine;
    TTypeSettingEntry style;
    std::unique_ptr<TSubtitleMap8> map;
    FakeMap()
    {
        test::EnsureSrtTags();
        style.SetBitmap32Renderer(true);
        TFont f;
        f.SetName("Fake");
        f.SetHeight(-20);
        style.SetFont(f);
    }
    // Must be called before Level, which dereferences the map. A second call destroys the earlier
    // map and leaves references to it dangling.
    TSubtitleMap8& Make()
    {
        map = std::make_unique<TSubtitleMap8>(&style, &engine);
        return *map;
    }
    // The level is a small number held in the blue channel, not a display colour.
    int Level(int x, int y) const { return int(BlueComponent(map->LevelBitmap().Pixel(x, y))); }
};

// The levels expected of glyph rectangles: text, then outline within
// distance o (square with 8 neighbours), then shadow offset by (dx, dy).
int ExpectedLevel(const std::vector<QRect>& glyphs, int o, int dx, int dy, int x, int y)
{
    auto dist = [&](int px, int py) {
        int best = INT_MAX;
        for (const QRect& g : glyphs) {
            const int ddx = std::max({g.left() - px, 0, px - g.right()});
            const int ddy = std::max({g.top() - py, 0, py - g.bottom()});
            // The larger of the two axis distances gives square outline corners, unlike the round
            // ones of the 32-bit map. Without glyphs the result stays INT_MAX and every pixel is
            // background.
            best = std::min(best, std::max(ddx, ddy));
        }
        return best;
    };
    // The order of the tests is the drawing order: text hides outline, and outline hides shadow.
    const int d = dist(x, y);
    if (d == 0)
        return 1;
    if (d <= o)
        return 2;
    // The shadow is the outlined shape moved by (dx, dy), so the pixel is moved back and tested
    // against the outline. With o = 2 and dx = 2, a pixel 4 to the right of a glyph maps back to
    // distance 2 and is shadow; one 5 to the right is background.
    if (dist(x - dx, y - dy) <= o)
        return 3;
    return 0;
}

TEST(SubtitleMap8, DefaultStyleCentresOutlinesAndShadowsTheText)
{
    FakeMap m;
    TSubtitleMap8& map = m.Make();
    map.SetText("ab");
    map.Render(true);
    // 2 characters of 10 pixels plus a 2-pixel outline on each side, centred
    // between the 75-pixel margins; the glyph cell ends 62 + 2 above the bottom.
    const int penX = (720 - 150 - 24) / 2 + 75 + 2;
    // This gives a pen position of (350, 487) and a box from 348 to 374 across and from 485 to 516
    // down.
    const int penY = 576 - 64 - 25;
    EXPECT_EQ(map.Box.Left, penX - 2);
    // The last 2 pixels are room for the shadow. Right and Bottom lie one past the last pixel,
    // which is why the loops below stop before them.
    EXPECT_EQ(map.Box.Right, penX + 22 + 2);
    EXPECT_EQ(map.Box.Top, penY - 2);
    // Cell, outline below and the 2-pixel shadow room.
    EXPECT_EQ(map.Box.Bottom, penY - 2 + 24 + 5 + 2);
    const std::vector<QRect> glyphs = {QRect(penX, penY + 5, 9, 15),
                                       QRect(penX + 10, penY + 5, 9, 15)};
    int wrong = 0;
    for (int y = map.Box.Top; y < map.Box.Bottom; ++y)
        for (int x = map.Box.Left; x < map.Box.Right; ++x)
            wrong += m.Level(x, y) != ExpectedLevel(glyphs, 2, 2, 2, x, y);
    EXPECT_EQ(wrong, 0);
}

TEST(SubtitleMap8, OverrideBlockPlacesTheText)
{
    FakeMap m;
    // Without a shadow the box has no extra room on its right, so its middle falls exactly on the
    // anchor. The default shadow would move the middle from 100 to 101.
    m.style.SetShadowOffset(0);
    TSubtitleMap8& map = m.Make();
    map.SetText("{\\an7}ab");
    map.Render(true);
    EXPECT_EQ(map.Box.Left, 75);
    EXPECT_EQ(map.Box.Top, 62 + 20 - 25);

    // The new text carries no alignment tag, so the check on the middle also shows that the
    // earlier top-left alignment is gone.
    map.SetText("{\\pos(100,50)}ab");
    map.Render(true);
    EXPECT_EQ((map.Box.Left + map.Box.Right) / 2, 100);
    EXPECT_EQ(map.Box.Bottom, 50 - 2);
}

TEST(SubtitleMap8, OpaqueBoxAndMiddleShadow)
{
    FakeMap m;
    m.style.SetOpaqueBox(true);
    TSubtitleMap8& map = m.Make();
    map.SetText("ab");
    map.Render(true);
    int counts[4] = {};
    for (int y = map.Box.Top; y < map.Box.Bottom; ++y)
        for (int x = map.Box.Left; x < map.Box.Right; ++x)
            ++counts[m.Level(x, y) & 3];
    // With no background or outline and just the 270 glyph pixels at level 1, the rest of the box
    // can only be level 3.
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[2], 0);
    EXPECT_EQ(counts[1], 2 * 9 * 15);

    FakeMap n;
    n.style.SetShadowAlign(STTA_MIDDLE_CENTER);
    TSubtitleMap8& nm = n.Make();
    nm.SetText("ab");
    nm.Render(true);
    for (int y = nm.Box.Top; y < nm.Box.Bottom; ++y)
        for (int x = nm.Box.Left; x < nm.Box.Right; ++x)
            ASSERT_NE(n.Level(x, y), 3);
}

TEST(SubtitleMap8, ColourCountTurnsShadowAndOutlineOff)
{
    // Four levels leave three beside the background, so each further text colour costs an effect:
    // first the shadow, then the outline. The two flags say which effect must still be visible.
    struct Case {
        QString text;
        int colours;
        bool outline, shadow;
    } cases[] = {
        {"ab", 1, true, true},
        {"a<font color=\"#00FF00\">b</font>", 2, true, false},
        {"a<font color=\"#00FF00\">b</font><font color=\"#0000FF\">c</font>", 3, false, false},
    };
    for (const auto& c : cases) {
        FakeMap m;
        TSubtitleMap8& map = m.Make();
        map.SetText(c.text);
        map.Render(true);
        EXPECT_EQ(map.ColorCount, c.colours) << c.text.toStdString();
        int levels[4] = {};
        for (int y = map.Box.Top; y < map.Box.Bottom; ++y)
            for (int x = map.Box.Left; x < map.Box.Right; ++x)
                ++levels[m.Level(x, y) & 3];
        // A third colour takes the outline's entry: its glyph alone is level 2.
        const int glyph = 9 * 15;
        // A glyph covers 135 pixels. With three colours that many at level 2 can be the third
        // letter by itself, so only a larger count proves that an outline was drawn.
        EXPECT_EQ(levels[2] > glyph, c.outline) << c.text.toStdString();
        // A second colour takes the shadow's entry: its glyph alone is level 3.
        EXPECT_EQ(levels[3] > (c.colours > 1 ? glyph : 0), c.shadow) << c.text.toStdString();
    }
}

TEST(SubtitleMap8, OutlineSizeFromAFileIsBounded)
{
    FakeMap m;
    // Taken as they are, these sizes would reach far past the 720-pixel frame. The box must stay
    // within its sides and still give a rectangle.
    m.style.SetOutlineSize(60000);
    m.style.SetShadowOffset(60000);
    TSubtitleMap8& map = m.Make();
    map.SetText("ab");
    map.Render(true);
    EXPECT_GE(map.Box.Left, 0);
    EXPECT_LE(map.Box.Right, 720);
    SubPictureRect r;
    EXPECT_TRUE(map.BuildSubtitleRect(r));
}

TEST(SubtitleMap8, RenderingWithoutClearingKeepsTheUnionOfBoxes)
{
    FakeMap m;
    TSubtitleMap8& map = m.Make();
    map.SetText("{\\an7}top");
    map.Render(true);
    // A copy is needed, because the next render changes the map's box.
    const TLevelBox first = map.Box;
    map.SetText("bottom");
    map.Render(false);
    SubPictureRect r;
    ASSERT_TRUE(map.BuildSubtitleRect(r));
    EXPECT_LE(r.y, first.Top);
    EXPECT_GE(r.y + r.h, map.Box.Bottom);
    EXPECT_LE(r.x, first.Left);
    map.SetText("x");
    // Rendering with clearing must also forget the earlier union, so the rectangle starts below
    // the first text again.
    map.Render(true);
    ASSERT_TRUE(map.BuildSubtitleRect(r));
    EXPECT_GT(r.y, first.Top);
}

TEST(SubtitleMap8, FitsChecksTheFrameLessTheMargins)
{
    FakeMap m;
    // Without this a long line could be wrapped to fit. At 10 pixels a character plus 4 for the
    // outline, 50 characters need 504 of the 570 pixels and 60 need 604.
    m.style.SetWrapStyle(WS_NO_WORDWRAP);
    TSubtitleMap8& map = m.Make();
    map.SetText(QString(50, u'x'));
    EXPECT_TRUE(map.Fits());
    map.SetText(QString(60, u'x'));
    EXPECT_FALSE(map.Fits());
    // Measuring must not count as drawing: the map still reports a change after Fits.
    EXPECT_TRUE(map.Changed);
}

// The map, encoded as a sub-picture unit and decoded by libavcodec, gives
// back the same picture.
TEST(SubtitleMap8, LibavcodecDecodesTheRenderedLevels)
{
    FakeMap m;
    m.style.SetTextColor(0xFFFFFFFF);
    m.style.SetOutlineColor(0xFFFF0000);
    m.style.SetShadowColor(0xFF0000FF);
    m.style.SetBackGroundColor(0x10000000);
    TSubtitleMap8& map = m.Make();
    map.SetText("Hi <i>there</i>");
    map.Render(true);
    SubPictureRect rect;
    ASSERT_TRUE(map.BuildSubtitleRect(rect));
    TSub_Palette palette;
    // Encoding fills the palette, so it has to come before the palette text for the decoder is
    // built.
    const std::vector<uint8_t> unit = test::EncodeUnit(test::MakePicture({rect}, 0, 1000), &palette);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    ASSERT_TRUE(codec);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = 720;
    ctx->height = 576;
    std::string pal;
    for (int i = 0; i < 16; ++i) {
        char buf[8];
        // The decoder's palette option takes sixteen comma-separated RGB values in hex. The mask
        // drops alpha, so six digits and the terminator fit the buffer of 8.
        snprintf(buf, sizeof buf, "%06x", palette.GetColor(i) & 0xFFFFFF);
        pal += (i ? "," : "") + std::string(buf);
    }
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "palette", pal.c_str(), 0);
    ASSERT_EQ(avcodec_open2(ctx, codec, &opts), 0);
    av_dict_free(&opts);
    AVPacket* pkt = av_packet_alloc();
    // av_new_packet adds the zeroed padding that decoders may read beyond the data, which the
    // unit's own vector does not promise.
    ASSERT_EQ(av_new_packet(pkt, int(unit.size())), 0);
    std::copy(unit.begin(), unit.end(), pkt->data);
    AVSubtitle sub{};
    int got = 0;
    ASSERT_GE(avcodec_decode_subtitle2(ctx, &sub, &got, pkt), 0);
    av_packet_free(&pkt);
    // A decode call can succeed without producing a picture, so the flag is checked separately
    // from the return value.
    ASSERT_TRUE(got);
    ASSERT_EQ(sub.num_rects, 1u);
    const AVSubtitleRect* r = sub.rects[0];
    EXPECT_EQ(QRect(r->x, r->y, r->w, r->h), QRect(rect.x, rect.y, rect.w, rect.h));
    // Ordered by level, to match the colours set in the style above. Alpha is left out of the
    // comparison.
    const uint32_t rgb[4] = {0x000000, 0xFFFFFF, 0xFF0000, 0x0000FF};
    int wrong = 0;
    const auto* colours = reinterpret_cast<const uint32_t*>(r->data[1]);
    for (int y = 0; y < r->h; ++y) {
        for (int x = 0; x < r->w; ++x) {
            // data[0] holds palette indices with linesize[0] bytes per row, and data[1] the
            // colours. Comparing colours rather than indices keeps the test independent of how the
            // encoder numbers its entries.
            const uint32_t got = colours[r->data[0][y * r->linesize[0] + x]] & 0xFFFFFF;
            wrong += got != rgb[rect.Pixel(x, y)];
        }
    }
    EXPECT_EQ(wrong, 0);
    // Frees the rectangles that r and colours point into, so it must follow the comparison.
    avsubtitle_free(&sub);
    avcodec_free_context(&ctx);
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

// A sub-picture cannot move: a moving sign is drawn where its movement
// starts, and the map says so.
TEST(SubtitleMap8, AMovingSignIsDrawnWhereItStarts)
{
    FakeMap m;
    m.style.SetShadowOffset(0);
    TSubtitleMap8& map = m.Make();
    map.SetText("{\\move(100,50,600,400)}ab");
    map.Render(true);
    EXPECT_EQ((map.Box.Left + map.Box.Right) / 2, 100);
    EXPECT_EQ(map.Box.Bottom, 50 - 2);
    EXPECT_TRUE(map.Moved);
    map.SetText("{\\move(100,50,600,400,0,500)\\an7}ab");
    map.Render(true);
    // With top-left alignment the box's left edge sits on the starting x, where the centred text
    // above had its middle.
    EXPECT_EQ(map.Box.Left, 100);
    EXPECT_TRUE(map.Moved);
    map.SetText("{\\pos(100,50)}ab");
    map.Render(true);
    // The flag belongs to the latest text: a fixed position after a moving one clears it.
    EXPECT_FALSE(map.Moved);
}

// A turned text keeps all of it: every pixel drawn lies in the box the
// sub-picture is built from, and it covers as much as the text upright.
TEST(SubtitleMap8, ATurnedTextIsWhollyInItsBox)
{
    auto drawn = [](const char* text, int& outside) {
        FakeMap m;
        TSubtitleMap8& map = m.Make();
        map.SetText(QString::fromLatin1(text));
        map.Render(true);
        int text_pixels = 0;
        outside = 0;
        const QRect box(map.DrawnBox.Left, map.DrawnBox.Top, map.DrawnBox.Width(),
                        map.DrawnBox.Height());
        // The whole frame is scanned, since a pixel cut off by the box would not show up in a scan
        // of the box alone.
        for (int y = 0; y < 576; ++y)
            for (int x = 0; x < 720; ++x) {
                const TColor32 p = map.LevelBitmap().Pixel(x, y);
                if (p != 0 && !box.contains(x, y))
                    ++outside;
                text_pixels += box.contains(x, y) && p == 1;
            }
        return text_pixels;
    };
    int outside = 0;
    const int upright = drawn("{\\pos(360,300)}ROTATED SIGN", outside);
    EXPECT_EQ(outside, 0);
    for (const char* turned : {"{\\pos(360,300)\\frz30}ROTATED SIGN", "{\\pos(360,300)\\frz-90}ROTATED SIGN"}) {
        SCOPED_TRACE(turned);
        const int pixels = drawn(turned, outside);
        EXPECT_EQ(outside, 0);
        // Turning changes which edge pixels are set, so the count may vary by a fifth; losing a
        // larger part of the text would fail.
        EXPECT_NEAR(pixels, upright, upright / 5);
    }
}

}  // namespace
}  // namespace kf
