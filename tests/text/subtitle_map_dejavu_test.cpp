// The text maps with a real font: DejaVu Sans through the Qt engine.
#include <gtest/gtest.h>

#include <QFile>

#include "platform/graphics/font_collection.h"
#include "platform/graphics/qt_text_engine.h"
#include "styled_text_util.h"
#include "text/subtitle_map32.h"

namespace kf {
namespace {

class DejaVuMaps : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const QString path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        ASSERT_TRUE(QFile::exists(path)) << "fonts-dejavu-core is needed";
        AddApplicationFontFile(path);
    }
    void SetUp() override
    {
        test::EnsureSrtTags();
        style.SetBitmap32Renderer(true);
        TFont f;
        f.SetName("DejaVu Sans");
        f.SetHeight(-32);
        style.SetFont(f);
        style.SetTextColor(0xFFFFFFFF);
    }
    QtTextEngine engine;
    TTypeSettingEntry style;
};

TEST_F(DejaVuMaps, FourLevelMapHasTextOutlineAndShadowOnly)
{
    TSubtitleMap8 map(&style, &engine);
    map.SetText("Hello <i>world</i>, again");
    map.Render(true);
    int counts[256] = {};
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x)
            ++counts[map.LevelBitmap().Pixel(x, y) & 0xFF];
    EXPECT_GT(counts[1], 300);
    EXPECT_GT(counts[2], counts[1] / 2);
    EXPECT_GT(counts[3], 50);
    for (int v = 4; v < 256; ++v)
        ASSERT_EQ(counts[v], 0) << v;
    // Centred between equal margins, above the bottom margin.
    EXPECT_NEAR((map.Box.Left + map.Box.Right) / 2, 360, 3);
    EXPECT_LT(map.Box.Bottom, 576 - 62 + 4);
    EXPECT_GT(map.Box.Top, 400);
}

TEST_F(DejaVuMaps, LongTextIsWrappedToTheFrame)
{
    style.SetLineBreak(0);
    TSubtitleMap8 map(&style, &engine);
    map.SetText("This line is much too long to be shown on one single line of the frame");
    map.Render(true);
    EXPECT_GE(CountTextLines(&map.Root()), 2);
    EXPECT_GE(map.Box.Left, 75 - 4);
    EXPECT_LE(map.Box.Right, 720 - 75 + 4);
}

TEST_F(DejaVuMaps, ThirtyTwoBitMapIsSmooth)
{
    style.SetAntiAlias(4);
    TSubtitleMap32 map(&style, &engine);
    map.SetText("Hello");
    map.Render(true);
    int opaqueWhite = 0, partial = 0;
    for (int y = map.Box.Top; y < map.Box.Bottom; ++y) {
        for (int x = map.Box.Left; x < map.Box.Right; ++x) {
            const TColor32 p = map.Target().Pixel(x, y);
            opaqueWhite += p == 0xFFFFFFFFu;
            const uint8_t a = AlphaComponent(p);
            partial += a > 0 && a < 255;
        }
    }
    EXPECT_GT(opaqueWhite, 100);
    EXPECT_GT(partial, 20);
}

}  // namespace
}  // namespace kf
