// Rendered subtitles compared with reference pictures (DejaVu Sans, Qt engine).
// A mismatch writes actual, expected and diff PNGs into the build tree.
// KF_UPDATE_GOLDEN=1 rewrites the references after an intended change.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include "platform/graphics/font_collection.h"
#include "platform/graphics/qt_text_engine.h"
#include "styled_text_util.h"
#include "support/fixtures.h"
#include "text/subtitle_map32.h"

namespace kf {
namespace {

// The 4-level map as grey steps, so the reference is easy to look at.
QImage LevelsAsGrey(const Bitmap32& levels)
{
    QImage img(levels.Width(), levels.Height(), QImage::Format_ARGB32);
    // The table is indexed by level: 0 becomes black, 1 white, 2 dark grey and 3 light grey.
    // Masking with 3 keeps the index inside the four entries. The style's own colours never reach
    // the picture, so a colour change alone leaves these references as they are.
    static const QRgb kGrey[4] = {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(96, 96, 96),
                                  qRgb(160, 160, 160)};
    for (int y = 0; y < levels.Height(); ++y)
        for (int x = 0; x < levels.Width(); ++x)
            img.setPixel(x, y, kGrey[levels.Pixel(x, y) & 3]);
    return img;
}

struct Comparison {
    int differing = 0;  // pixels whose largest channel difference exceeds the tolerance
    QImage diff;
};

// Walks the size of the actual picture and reads the expected one at the same coordinates, so both
// must have equal dimensions; the caller asserts that first.
Comparison Compare(const QImage& actual, const QImage& expected, int tolerance)
{
    Comparison c;
    c.diff = QImage(actual.size(), QImage::Format_ARGB32);
    c.diff.fill(qRgb(0, 0, 0));
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y), e = expected.pixel(x, y);
            // The channel that differs most decides. With a tolerance of 24, white against (235,
            // 255, 250) gives 20, which is marked dark yellow but not counted; a difference of 30
            // is marked red and counted.
            const int d = std::max({std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)),
                                    std::abs(qBlue(a) - qBlue(e)),
                                    std::abs(qAlpha(a) - qAlpha(e))});
            if (d > tolerance) {
                ++c.differing;
                c.diff.setPixel(x, y, qRgb(255, 0, 0));
            } else if (d > 0) {
                c.diff.setPixel(x, y, qRgb(80, 80, 0));
            }
        }
    }
    return c;
}

// The ASSERT macros need a void function and leave only this helper, so the calling test carries
// on after a failure here.
void ExpectMatchesGolden(const QImage& rendered, const QString& name)
{
    const QImage actual = rendered.convertToFormat(QImage::Format_ARGB32);
    const QString goldenPath = test::DataDir() + "/golden/" + name + ".png";
    // Only the value 1 switches to rewriting; an unset or non-numeric variable reads as 0. An
    // update run returns before any comparison and fails only when the file cannot be saved.
    if (qEnvironmentVariableIntValue("KF_UPDATE_GOLDEN") == 1) {
        ASSERT_TRUE(actual.save(goldenPath)) << goldenPath.toStdString();
        return;
    }
    QImage expected(goldenPath);
    ASSERT_FALSE(expected.isNull()) << "missing reference " << goldenPath.toStdString();
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(actual.size(), expected.size());
    // Anti-aliased edges may move by a level or two between font library
    // builds; shapes, placement and colours may not.
    const Comparison c = Compare(actual, expected, 24);
    // Integer division: a 720 by 576 picture has 414720 pixels and allows 207 to differ, while one
    // below 2000 pixels allows none.
    const int allowed = actual.width() * actual.height() / 2000;  // 0.05 %
    if (c.differing > allowed) {
        const QString dir = test::FixtureDir() + "/golden-failures";
        QDir().mkpath(dir);
        actual.save(dir + "/" + name + "-actual.png");
        expected.save(dir + "/" + name + "-expected.png");
        c.diff.save(dir + "/" + name + "-diff.png");
        ADD_FAILURE() << name.toStdString() << ": " << c.differing
                      << " pixels differ; pictures in " << dir.toStdString();
    }
}

class GoldenSubtitles : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The fonts must be registered before text is
    // laid out with the family named in SetUp.
    static void SetUpTestSuite()
    {
        for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
            const QString path = QStringLiteral("/usr/share/fonts/truetype/dejavu/") + f;
            ASSERT_TRUE(QFile::exists(path)) << "fonts-dejavu-core is needed";
            AddApplicationFontFile(path);
        }
    }
    // Each test gets a new fixture object, so the outline, shadow and renderer settings one test
    // makes do not carry over to the next.
    void SetUp() override
    {
        test::EnsureSrtTags();
        TFont f;
        f.SetName("DejaVu Sans");
        f.SetHeight(-30);
        style.SetFont(f);
        style.SetTextColor(0xFFFFFFFF);
        style.SetOutlineColor(0xFF000000);
        style.SetShadowColor(0xFF404040);
    }
    QtTextEngine engine;
    TTypeSettingEntry style;
};

TEST_F(GoldenSubtitles, FourLevelMapWithTagsAndTwoLines)
{
    TSubtitleMap8 map(&style, &engine);
    map.SetText("First line with <i>italics</i><br><b>bold</b> and <u>underline</u>");
    map.Render(true);
    ExpectMatchesGolden(LevelsAsGrey(map.LevelBitmap()), QStringLiteral("map8-two-lines"));
}

TEST_F(GoldenSubtitles, ThirtyTwoBitMapWithOutlineAndBlurredShadow)
{
    style.SetBitmap32Renderer(true);
    style.SetAntiAlias(4);
    style.SetOutlineSize(3);
    style.SetShadowOffset(4);
    style.SetShadowRadius(3);
    TSubtitleMap32 map(&style, &engine);
    map.SetText("Menu <font color=\"#FFD040\">title</font> text");
    map.Render(true);
    // The target is compared directly, without grey steps, so colours and alpha count here too.
    ExpectMatchesGolden(map.Target().ConstImage(), QStringLiteral("map32-outline-shadow"));
}

TEST_F(GoldenSubtitles, PlacementByPosAndSizeChange)
{
    TSubtitleMap8 map(&style, &engine);
    // The size tag stands in the middle of the line, so one line mixes two font heights.
    map.SetText("{\\pos(200,120)}Placed {\\fs20}small");
    map.Render(true);
    ExpectMatchesGolden(LevelsAsGrey(map.LevelBitmap()), QStringLiteral("map8-pos"));
}

}  // namespace
}  // namespace kf
