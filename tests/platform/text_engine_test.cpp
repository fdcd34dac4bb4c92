#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <set>
#include <thread>

#include "platform/graphics/font_collection.h"
#include "platform/graphics/qt_text_engine.h"

using namespace kf;

namespace {

const QString kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const QString kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

std::set<int> Values(const CoverageMap& m)
{
    return std::set<int>(m.Pixels().begin(), m.Pixels().end());
}

class QtEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(kDejaVuSans)) << "fonts-dejavu-core is needed";
        ASSERT_EQ(AddApplicationFontFile(kDejaVuSans), QStringList{"DejaVu Sans"});
    }
    std::unique_ptr<TextFont> Font(int height, int hint = 0)
    {
        FontRequest r;
        r.face = "DejaVu Sans";
        r.height = height;
        r.renderingHint = hint;
        return engine.ResolveFont(r);
    }
    QtTextEngine engine;
};

TEST_F(QtEngine, FontFileGivesItsFamilyAndResolvesByPixelHeight)
{
    EXPECT_EQ(FontFileFamily(kDejaVuSerif), "DejaVu Serif");
    EXPECT_EQ(AddApplicationFontFile(kDejaVuSans), QStringList{"DejaVu Sans"});  // again: same answer
    EXPECT_TRUE(ApplicationFontFamilies().contains("DejaVu Sans"));

    auto f = Font(-20);
    EXPECT_EQ(f->Family(), "DejaVu Sans");
    EXPECT_EQ(f->Metrics().emHeight, 20);
    EXPECT_EQ(f->Metrics().cellHeight, f->Metrics().ascent + f->Metrics().descent);
    EXPECT_GT(f->Metrics().cellHeight, 20);

    // A positive height is the cell height.
    for (int cell : {12, 23, 40, 100}) {
        auto c = Font(cell);
        EXPECT_NEAR(c->Metrics().cellHeight, cell, 1) << cell;
        EXPECT_LT(c->Metrics().emHeight, cell);
    }
}

TEST_F(QtEngine, ExtraSpacingAddsExactlyItsAmountPerCharacter)
{
    for (int hint : {0, 1, 2, 4}) {
        auto f = Font(-24, hint);
        const QString run = "Wavy text";
        const double base = engine.Measure(*f, run, 0).advance;
        EXPECT_GT(base, 0);
        for (int extra : {1, 3, -2, 10})
            EXPECT_DOUBLE_EQ(engine.Measure(*f, run, extra).advance, base + extra * run.size())
                << "hint " << hint << " extra " << extra;
    }
}

TEST_F(QtEngine, NonAntialiasedDrawsHaveTwoCoverageValuesPlainAndRotated)
{
    struct Case {
        int hint;
        CoverageDepth depth;
        int angle;  // tenths of a degree
        bool twoValues;
    };
    const Case cases[] = {
        {1, CoverageDepth::Gray, 0, true},   {2, CoverageDepth::Gray, 0, true},
        {1, CoverageDepth::Gray, 450, true}, {0, CoverageDepth::Mono, 300, true},
        {0, CoverageDepth::Mono, 0, true},   {0, CoverageDepth::Gray, 0, false},
        {3, CoverageDepth::Gray, 450, false},
    };
    for (const Case& c : cases) {
        auto f = Font(-32, c.hint);
        CoverageMap map(200, 120, c.depth);
        TextTransform rot = TextTransform::Rotation(c.angle, 100, 60);
        engine.Draw(*f, "Kg&Ws", 0, map, 40, 30, c.angle ? &rot : nullptr);
        const std::set<int> v = Values(map);
        if (c.twoValues)
            EXPECT_EQ(v, (std::set<int>{0, 255})) << "hint " << c.hint << " angle " << c.angle;
        else
            EXPECT_GT(v.size(), 2u) << "hint " << c.hint << " angle " << c.angle;
    }
}

TEST_F(QtEngine, DrawingFollowsTheMeasuredAdvance)
{
    auto f = Font(-30, 1);
    const QString run = "HHHH";
    for (int extra : {0, 8}) {
        CoverageMap map(400, 60, CoverageDepth::Mono);
        engine.Draw(*f, run, extra, map, 10, 5);
        int right = -1, top = 1000, bottom = -1;
        for (int y = 0; y < map.Height(); ++y)
            for (int x = 0; x < map.Width(); ++x)
                if (map.At(x, y)) {
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        const double advance = engine.Measure(*f, run, extra).advance;
        // The last H ends within its own advance (side bearing + spacing).
        EXPECT_LE(right, 10 + advance);
        EXPECT_GT(right, 10 + advance - extra - 30);
        // Capitals sit on the baseline inside the cell.
        EXPECT_GE(top, 5);
        EXPECT_LE(bottom, 5 + f->Metrics().ascent);
    }
}

TEST(FontCollection, RefusesWhatIsNotARegularFontFileOfBoundedSize)
{
    QTemporaryDir dir;
    const QString text = dir.path() + "/notes.ttf";
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("this is not a font");
    t.close();
    const QString huge = dir.path() + "/huge.ttf";
    QFile h(huge);
    ASSERT_TRUE(h.open(QIODevice::WriteOnly));
    ASSERT_TRUE(h.resize(kMaxFontFileSize + 1));  // sparse
    h.close();
    const QString fifo = dir.path() + "/pipe.ttf";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    for (const QString& p : {text, huge, fifo, dir.path(), QString("/dev/zero"),
                             dir.path() + "/missing.ttf", QString()}) {
        EXPECT_TRUE(AddApplicationFontFile(p).isEmpty()) << p.toStdString();
        EXPECT_TRUE(FontFileFamily(p).isEmpty()) << p.toStdString();
    }
}

TEST(FontCollection, FilesAddedFromSeveralThreadsAtOnceLoadOnce)
{
    const QString mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    ASSERT_TRUE(QFile::exists(mono));
    std::vector<QStringList> got(8);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                got[size_t(i)] = AddApplicationFontFile(i % 2 ? mono : kDejaVuSerif);
                QtTextEngine engine;
                FontRequest r;
                r.face = i % 2 ? "DejaVu Sans Mono" : "DejaVu Serif";
                r.height = -12;
                CoverageMap map(40, 20, CoverageDepth::Gray);
                engine.Draw(*engine.ResolveFont(r), "ab", 0, map, 0, 0);
            });
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(got[size_t(i)], QStringList{i % 2 ? "DejaVu Sans Mono" : "DejaVu Serif"});
    const QStringList families = ApplicationFontFamilies();
    EXPECT_EQ(families.count("DejaVu Sans Mono"), 1);
    EXPECT_EQ(families.count("DejaVu Serif"), 1);
}

TEST(FakeEngine, BoxesPerCharacter)
{
    FakeTextEngine engine;
    FontRequest r;
    r.face = "Any";
    r.height = -10;
    auto f = engine.ResolveFont(r);
    EXPECT_EQ(f->Family(), "Any");
    EXPECT_EQ(f->Metrics().ascent, 10);
    EXPECT_EQ(f->Metrics().descent, 2);
    EXPECT_EQ(FakeTextEngine::CharAdvance(*f), 5);
    EXPECT_DOUBLE_EQ(engine.Measure(*f, "abc", 2).advance, 21);

    CoverageMap map(30, 14, CoverageDepth::Mono);
    engine.Draw(*f, "a b", 1, map, 0, 0);
    // 'a' covers x 0..3, ' ' nothing, 'b' x 12..15, rows 2..9.
    QString row;
    for (int x = 0; x < 18; ++x)
        row += map.At(x, 5) ? '#' : '.';
    EXPECT_EQ(row, "####........####..");
    EXPECT_EQ(map.At(1, 1), 0);
    EXPECT_EQ(map.At(1, 2), 255);
    EXPECT_EQ(map.At(1, 9), 255);
    EXPECT_EQ(map.At(1, 10), 0);

    // A quarter turn counter-clockwise: run x runs up the map, run y to the right.
    CoverageMap turned(14, 30, CoverageDepth::Mono);
    TextTransform t = TextTransform::Rotation(900, 0, 0);
    t.dy = 20;  // keep it inside the map
    engine.Draw(*f, "a", 0, turned, 0, 0, &t);
    EXPECT_EQ(turned.At(5, 18), 255);  // run (u=1.5, v=5.5)
    EXPECT_EQ(turned.At(5, 10), 0);
}

}  // namespace
