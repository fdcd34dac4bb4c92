// Drawing of menu pages: picture fit and placement, texts with page tags,
// layer key frames, video graphics with masks, and damaged input.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <vector>

#include "engine/menus/U_adv_menu_builder.h"
#include "support/fixtures.h"
#include "foundation/image_loaders.h"
#include "platform/graphics/font_collection.h"
#include "text/subtitle_map32.h"

namespace kf {
namespace {

// Menu pages are built in memory, drawn into 32-bit bitmaps and checked pixel by pixel. The
// fixture holds the encoder, a temporary folder for generated pictures and the warnings the
// encoder logs. A test adds a page, blocks and graphics, calls Load and then RenderFrame with a
// time; key frames are also tested directly on a block without a page. Anything not drawn on is
// expected to be opaque black, so the box of other pixels shows where drawing took place.
constexpr TColor32 kBlack = 0xFF000000u;

// Starts from a null rectangle and unites it with one pixel at a time, so an entirely black bitmap
// gives a null box equal to QRect(). The whole colour word is compared, which means a black pixel
// that is not fully opaque counts as drawn.
QRect NonBlackBox(const Bitmap32& b)
{
    QRect box;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (b.Pixel(x, y) != kBlack)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Shared set-up for the page tests and, through MenuVideo, for the video tests. Each test gets a
// new encoder, folder and warning list, while the image loaders and the font are set up once per
// suite.
class MenuPage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InitImageLoaders();
        const QString font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        // The text tests name this font family, so its absence is reported here with the package
        // to install instead of showing up as pixel differences.
        ASSERT_TRUE(QFile::exists(font)) << "fonts-dejavu-core is needed";
        AddApplicationFontFile(font);
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A warning is stored as its raw format string plus the first argument only. That is
        // enough to search for a file name or to count warnings without depending on the finished
        // wording; other severities are dropped.
        enc.OnLog = [this](TSender, TSeverity s, const QString& format,
                           std::span<const TFormatArg> args) {
            if (s == EVT_WARNING)
                warnings.push_back(format + " " + (args.empty() ? QString() : args[0].string()));
        };
    }

    // The cast is unchecked and relies on the encoder's Add creating renderer pages. Fields are
    // set directly, so the caller can still change the page before Load.
    TVideo_Scene_Renderer* AddPage(int w, int h, EMenuStyle style = MNUS_ROOT, int kind = 0)
    {
        auto* p = static_cast<TVideo_Scene_Renderer*>(enc.Add());
        p->Width = w;
        p->Height = h;
        p->style = style;
        p->kind_index = kind;
        return p;
    }
    // As with AddPage, the page must come from the encoder, because its blocks are cast to the
    // renderer class without a check.
    static TScene_Item_Renderer* AddBlock(TMenu_Scene* page, int l, int t, int w, int h)
    {
        auto* b = static_cast<TScene_Item_Renderer*>(page->blocks.Add());
        b->Left = l;
        b->Top = t;
        b->Width = w;
        b->Height = h;
        return b;
    }
    // The width and height are those of the item, not of the source picture; the two differ in the
    // fitting tests. The returned graphic is still unloaded, so fit, placement, style or looping
    // can be set on it before Load.
    static TScene_Graphic_renderer* AddGraphic(TMenu_Block* b, EGraphicType type,
                                               const QString& value, int w, int h)
    {
        auto* g = static_cast<TScene_Graphic_renderer*>(b->Gfx.Add());
        g->Setgfx_type(type);
        g->SetValue(value);
        g->SetWidth(w);
        g->SetHeight(h);
        return g;
    }
    // Saves a single-colour picture in the test's folder and returns its path. A repeated name
    // overwrites the earlier file, and a failed save is reported but does not stop the test.
    QString Picture(const QString& name, int w, int h, QColor colour = Qt::white)
    {
        QImage img(w, h, QImage::Format_ARGB32);
        img.fill(colour);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(img.save(path));
        return path;
    }
    // The style is found later by its name. Font, size and zero margins are fixed here, so a
    // graphic and PlainText given the same style can be compared pixel for pixel.
    TTypeSettingEntry* AddStyle(TTypeSettingList& list, const QString& name, TColor32 colour)
    {
        TTypeSettingEntry* s = list.AddItem();
        s->SetName(name);
        s->SetBitmap32Renderer(true);
        TFont f;
        f.SetName("DejaVu Sans");
        f.SetHeight(-24);
        s->SetFont(f);
        s->SetTextColor(colour);
        s->SetLeftMargin(0);
        s->SetRightMargin(0);
        s->SetVertMargin(0);
        return s;
    }
    // The text as the 32-bit map draws it alone.
    static Bitmap32 PlainText(const TTypeSettingEntry& style, const QString& text, int w, int h)
    {
        // The resolution is set on a copy, so the caller's style keeps its own. The width and
        // height must be those of the graphic being compared, or SamePixels stops at the size
        // check.
        TTypeSettingEntry sized;
        sized.Assign(style);
        sized.SetRenderRes(uint16_t(w), uint16_t(h));
        TSubtitleMap32 map(&sized);
        map.SetText(text);
        map.Render(true);
        return map.Target();
    }
    // Sizes are compared first because the loop reads both bitmaps with the bounds of the first.
    // It stops at the first differing pixel, which keeps a failed comparison to one message rather
    // than thousands.
    static bool SamePixels(const Bitmap32& a, const Bitmap32& b)
    {
        if (a.Width() != b.Width() || a.Height() != b.Height()) {
            ADD_FAILURE() << a.Width() << "x" << a.Height() << " against " << b.Width() << "x" << b.Height();
            return false;
        }
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x)
                if (a.Pixel(x, y) != b.Pixel(x, y)) {
                    // The coordinates are written before std::hex takes effect, so they stay
                    // decimal and only the two colours appear in hexadecimal.
                    ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << a.Pixel(x, y) << " against " << b.Pixel(x, y);
                    return false;
                }
        return true;
    }

    // Generated pictures live here and are deleted with the fixture, so no test sees another's
    // files.
    QTemporaryDir dir;
    TAdvanced_menu_encoder enc;
    std::vector<QString> warnings;
};

// Draws a white picture of varying size into a 200 x 200 item and compares the box it covers for
// pairs of fit and placement values.
TEST_F(MenuPage, PicturesAreFittedAndPlacedInTheirItem)
{
    struct Row {
        int sw, sh, fit, placement;
        QRect expected;  // null: nothing drawn
    };
    // In the first row 400 x 300 shrinks by half to 200 x 150, and placement 1 centres it at (200
    // - 150) / 2 = 25 from the top. Placement 2 repeats the picture until the item is full. The
    // 300 x 100 picture becomes 200 wide and 66.67 high, rounded to 67. For 1000 x 1 the height
    // would be 200 / 1000 = 0.2, which leaves nothing to draw. The last two rows hold a fit and a
    // placement value for which nothing is drawn.
    const Row rows[] = {
        {400, 300, 3, 1, QRect(0, 25, 200, 150)},
        {400, 300, 3, 0, QRect(0, 0, 200, 150)},
        {400, 300, 3, 2, QRect(0, 0, 200, 200)},
        {100, 80, 4, 0, QRect(0, 0, 100, 80)},
        {100, 80, 4, 1, QRect(50, 60, 100, 80)},
        {300, 100, 5, 0, QRect(0, 0, 200, 67)},
        {100, 80, 1, 3, QRect(0, 0, 200, 200)},
        {100, 80, 0, 2, QRect(0, 0, 200, 200)},
        {1000, 1, 3, 0, QRect()},  // fitted height rounds to 0
        {100, 80, 6, 0, QRect()},
        {100, 80, 0, 4, QRect()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.sw << "x" << r.sh << " fit " << r.fit << " placement "
                                        << r.placement);
        // Removes the previous row's page, so each row is drawn alone and pointers from the row
        // before are no longer used.
        enc.Clear();
        TVideo_Scene_Renderer* page = AddPage(200, 200);
        TScene_Graphic_renderer* g =
            AddGraphic(AddBlock(page, 0, 0, 200, 200), GT_BITMAP,
                       Picture(QString("p%1x%2.png").arg(r.sw).arg(r.sh), r.sw, r.sh), 200, 200);
        g->fit_mode = uint8_t(r.fit);
        g->placement = uint8_t(r.placement);
        // Load has to succeed for the rows that draw nothing too: a picture fitted to zero height
        // or an unknown mode is not a load failure.
        ASSERT_TRUE(page->Load());
        Bitmap32 frame;
        page->RenderFrame(frame, 0);
        ASSERT_EQ(frame.Width(), 200);
        EXPECT_EQ(NonBlackBox(frame), r.expected);
        // The box would also accept faint pixels, so the middle of the expected area has to be
        // fully opaque white. Rows with a null box have no centre to test.
        if (!r.expected.isNull()) {
            EXPECT_EQ(frame.Pixel(r.expected.center().x(), r.expected.center().y()), 0xFFFFFFFFu);
        }
    }
}

// One red pixel in the source's corner marks where each copy begins.
TEST_F(MenuPage, TilesRepeatTheSourceFromTheCorner)
{
    QImage img(100, 80, QImage::Format_ARGB32);
    img.fill(Qt::white);
    img.setPixelColor(0, 0, Qt::red);
    const QString path = dir.filePath("tile.png");
    ASSERT_TRUE(img.save(path));
    TVideo_Scene_Renderer* page = AddPage(200, 200);
    TScene_Graphic_renderer* g = AddGraphic(AddBlock(page, 0, 0, 200, 200), GT_BITMAP, path, 200, 200);
    g->fit_mode = 0;
    g->placement = 2;
    ASSERT_TRUE(page->Load());
    Bitmap32 frame;
    page->RenderFrame(frame, 0);
    // Copies start at multiples of 100 across and 80 down, so (100, 160) is the second column and
    // third row. That third row is cut off by the item's lower edge at 200.
    for (QPoint p : {QPoint(0, 0), QPoint(100, 0), QPoint(0, 80), QPoint(100, 160)})
        EXPECT_EQ(frame.Pixel(p.x(), p.y()), 0xFFFF0000u) << p.x() << "," << p.y();
    // The neighbour of the marker is pure white, so the source was copied without scaling or
    // smoothing.
    EXPECT_EQ(frame.Pixel(1, 1), 0xFFFFFFFFu);
}

// The block's position moves its graphic, and its alpha blends that graphic into the black page.
TEST_F(MenuPage, BlockAlphaAndPositionCompose)
{
    TVideo_Scene_Renderer* page = AddPage(100, 100);
    TScene_Item_Renderer* b = AddBlock(page, 10, 20, 50, 40);
    b->Alpha = 128;
    AddGraphic(b, GT_BITMAP, Picture("w.png", 50, 40), 50, 40)->fit_mode = 1;
    ASSERT_TRUE(page->Load());
    Bitmap32 frame;
    page->RenderFrame(frame, 0);
    EXPECT_EQ(NonBlackBox(frame), QRect(10, 20, 50, 40));
    // White at alpha 128 over black gives 255 * 128 / 255 = 128 per channel, with 1 allowed for
    // rounding in the blend. The frame itself has to stay opaque.
    const TColor32 c = frame.Pixel(30, 40);
    EXPECT_EQ(AlphaComponent(c), 255);
    EXPECT_NEAR(RedComponent(c), 128, 1);
    EXPECT_NEAR(BlueComponent(c), 128, 1);
    EXPECT_EQ(frame.Pixel(5, 5), kBlack);
}

// A single key frame is ignored, whatever it sets; from two keys on, the animation overrides the
// block's position.
TEST_F(MenuPage, OneKeyFrameLeavesTheBlockWhereItIs)
{
    TVideo_Scene_Renderer* page = AddPage(100, 100);
    TScene_Item_Renderer* b = AddBlock(page, 10, 10, 20, 20);
    AddGraphic(b, GT_BITMAP, Picture("w.png", 20, 20), 20, 20)->fit_mode = 1;
    TScene_Item_Animation* key = b->Anim.AddItem();
    // This would move the block from 10 to 60 if a lone key were applied.
    key->left = 60;
    ASSERT_TRUE(page->Load());
    Bitmap32 frame;
    page->RenderFrame(frame, 0);
    EXPECT_EQ(NonBlackBox(frame), QRect(10, 10, 20, 20));
    // A second key makes the animation count: left 60 at time 0.
    b->Anim.AddItem()->timestamp = 1000000;
    // There is no second Load: keys added after loading must be picked up by the next drawn frame.
    // The top is set in neither key, so the block's own 10 remains.
    page->RenderFrame(frame, 0);
    EXPECT_EQ(NonBlackBox(frame), QRect(60, 10, 20, 20));
}

// Tags in a text are replaced from the page's place among the encoder's pages, its buttons and the
// graphic's own parameter. Each result must match the finished sentence drawn alone.
TEST_F(MenuPage, TextTagsRenderLikeThePlainText)
{
    TTypeSettingEntry* style = AddStyle(enc.TypeSettings, "Label", 0xFFFFFFFFu);
    for (int k = 0; k < 3; ++k)
        AddPage(320, 120, MNUS_SETTINGS, k);
    // Index 1 is the second of three pages, which is where "Page 2 of 3" comes from.
    TMenu_Scene* second = enc.GetItem(1);
    for (int p : {4, 6}) {
        TMenu_Button* btn = second->buttons.AddItem();
        btn->location = ML_PLAY_CHAPTER;
        btn->param = p;
    }
    // Third chapter button in all, on another page: with the two above it makes up the 3 expected
    // for <cc>.
    enc.GetItem(2)->buttons.AddItem()->location = ML_PLAY_CHAPTER;

    struct Row {
        QString value, plain;
        int param;
    };
    // A graphic with parameter 4 prints <c> as 5, one higher. <fb> and <lb> give the parameters of
    // the page's first and last chapter buttons unchanged, 4 and 6.
    const Row rows[] = {
        {"Page <p> of <pc>", "Page 2 of 3", 0},
        {"Chapter <c>", "Chapter 5", 4},
        {"<cc> chapters", "3 chapters", 0},
        {"Chapters <fb>-<lb>", "Chapters 4-6", 0},
    };
    TScene_Item_Renderer* b = AddBlock(second, 0, 0, 320, 120);
    for (const Row& r : rows) {
        TScene_Graphic_renderer* g = AddGraphic(b, GT_TEXT, r.value, 320, 120);
        g->SetStyle("Label");
        g->SetLocation(ML_PLAY_CHAPTER);
        g->Setparam(r.param);
    }
    ASSERT_TRUE(static_cast<TVideo_Scene_Renderer*>(second)->Load());
    // Graphics were added in row order, so the same index finds the expected text. The loaded
    // bitmap of each graphic is compared rather than a drawn frame, because all four cover the
    // same area.
    for (int i = 0; i < b->Gfx.Count(); ++i) {
        SCOPED_TRACE(rows[i].value.toStdString());
        const Bitmap32 expected = PlainText(*style, rows[i].plain, 320, 120);
        // Two blank bitmaps would also be equal, so the expected picture must first contain a fair
        // number of mostly opaque pixels.
        int inked = 0;
        for (int y = 0; y < expected.Height(); ++y)
            for (int x = 0; x < expected.Width(); ++x)
                inked += AlphaComponent(expected.Pixel(x, y)) > 128;
        EXPECT_GT(inked, 50);
        EXPECT_TRUE(SamePixels(b->Graphic(i)->item, expected));
    }
}

// Pages copied from a template must turn into renderer objects and look up styles by name in the
// encoder's list. Both lists hold a "Label", red in the template and white in the encoder, so the
// colour drawn shows which one was used.
TEST_F(MenuPage, CopiedPagesUseTheEncodersStylesAndLeaveThemAlone)
{
    TMenu_Template tpl;
    AddStyle(tpl.TypeSettings, "Label", 0xFFFF0000u);
    auto* src = static_cast<TMenu_Scene*>(tpl.pages.Add());
    src->Width = 400;
    src->Height = 200;
    TMenu_Block* blk = src->blocks.AddItem();
    blk->Width = 400;
    blk->Height = 200;
    // Gives 200 x 60, 400 x 120 and 200 x 60. All three share one style, so a size left over from
    // the larger label would show in the third.
    for (int size : {1, 2, 1}) {
        TMenu_Graphic* g = blk->Gfx.AddItem();
        g->SetValue("Same label");
        g->SetStyle("Label");
        g->SetWidth(200 * size);
        g->SetHeight(60 * size);
    }
    blk->Anim.AddItem();

    TTypeSettingEntry* own = AddStyle(enc.TypeSettings, "Label", 0xFFFFFFFFu);
    // A resolution that none of the labels has. It is read back at the end to show that loading
    // did not leave a label's size in the encoder's style.
    own->SetRenderRes(720, 576);
    enc.Assign(tpl.pages);
    ASSERT_EQ(enc.Count(), 1);
    // Dynamic casts here, unlike in the helpers, because the class of the copied objects is itself
    // under test. The template was filled with plain menu objects.
    auto* page = dynamic_cast<TVideo_Scene_Renderer*>(enc.GetItem(0));
    ASSERT_NE(page, nullptr);
    auto* block = dynamic_cast<TScene_Item_Renderer*>(page->blocks.GetItem(0));
    ASSERT_NE(block, nullptr);
    EXPECT_NE(dynamic_cast<TScene_Item_Animations_renderer*>(&block->Anim), nullptr);
    ASSERT_NE(dynamic_cast<TScene_Graphic_renderer*>(block->Gfx.GetItem(2)), nullptr);
    // Pointer equality: the graphic uses the encoder's entry itself, not a copy of it.
    EXPECT_EQ(block->Graphic(0)->GetTypeSetting(), own);

    ASSERT_TRUE(page->Load());
    // White from the encoder's list, not red from the template's.
    EXPECT_TRUE(SamePixels(block->Graphic(0)->item, PlainText(*own, "Same label", 200, 60)));
    // The label before and after the larger one is the same picture.
    EXPECT_TRUE(SamePixels(block->Graphic(0)->item, block->Graphic(2)->item));
    EXPECT_EQ(own->RenderResX(), 720);
    EXPECT_EQ(own->RenderResY(), 576);
}

// Values between two keys are interpolated linearly, so 1.5 s into 0 to 100 over 2 s gives 75. A
// key with an unset value takes over the earlier key's: with keys 0, unset and 100 at 0, 1 and 2
// s, 1.5 s lies halfway between 0 and 100 and gives 50. Before the first key its values hold, and
// after the last key the last ones do. Keys 500 microseconds apart are not interpolated, and 10 *
// 1/4 = 2.5 rounds to the even 2.
TEST(SceneKeyFrames, ValuesFollowTheKeysInTimeOrder)
{
    struct Key {
        int64_t ts;
        int32_t left, alpha, width;
    };
    // Marks a key's value as not given. Where no key gives one, the block's own value is expected.
    constexpr int32_t U = kAnimUnset;
    struct Row {
        const char* what;
        std::vector<Key> keys;
        int64_t time;
        int32_t left, alpha, width;
    };
    // The block: Left 7, Alpha 200, Width 50.
    const Row rows[] = {
        {"between", {{0, 0, U, U}, {2000000, 100, U, U}}, 1500000, 75, 200, 50},
        {"at the second key", {{0, 0, U, U}, {2000000, 100, U, U}}, 2000000, 100, 200, 50},
        {"after the last key", {{0, 0, U, U}, {2000000, 100, U, U}}, 9000000, 100, 200, 50},
        {"unset takes the earlier key's",
         {{0, 0, U, U}, {1000000, U, U, U}, {2000000, 100, U, U}}, 1500000, 50, 200, 50},
        {"before the first key", {{1000000, 10, 0, 10}, {2000000, 20, 255, 30}}, 0, 10, 0, 10},
        {"keys less than 1 ms apart", {{0, 0, U, U}, {500, 100, U, U}}, 250, 0, 200, 50},
        {"out of order", {{2000000, 100, U, U}, {0, 0, U, U}}, 1500000, 75, 200, 50},
        {"alpha and width limits", {{0, 0, 400, -5}, {1000000, 0, 400, -5}}, 500000, 0, 255, 0},
        {"ties to even", {{0, 0, U, U}, {4000000, 10, U, U}}, 1000000, 2, 200, 50},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TScene_Item_Renderer block;
        // Alpha 200 and Width 50 come through in the rows whose keys leave them unset. No row
        // expects 7, so it would reveal a left value that failed to follow the keys.
        block.Left = 7;
        block.Alpha = 200;
        block.Width = 50;
        // Keys go in exactly as the row lists them. In the out-of-order row the later key comes
        // first, and sorting them is left to the code under test.
        for (const Key& k : r.keys) {
            TScene_Item_Animation* a = block.Anim.AddItem();
            a->timestamp = k.ts;
            a->left = k.left;
            a->alpha = k.alpha;
            a->width = k.width;
        }
        block.Animation().SetTime(r.time);
        EXPECT_EQ(block.Animation().left, r.left);
        EXPECT_EQ(block.Animation().alpha, r.alpha);
        EXPECT_EQ(block.Animation().width, r.width);
    }
}

// A key's reset shows only in the SetTime call that first reaches the key; the next call puts
// pending_reset back to -1. As 0 is a real reset, to the start of the video, -1 has to stand for
// none.
TEST(SceneKeyFrames, ResetIsReportedOncePerReachedKey)
{
    TScene_Item_Renderer block;
    for (auto [ts, reset] : {std::pair<int64_t, int64_t>{0, -1}, {1000000, 500000}, {2000000, 0}}) {
        TScene_Item_Animation* a = block.Anim.AddItem();
        a->timestamp = ts;
        a->PTS_Reset = reset;
    }
    auto& anim = block.Animation();
    // The key at 1000000 reports its 500000 once, and a page frame later, at 1040000, nothing is
    // pending. The last key reports 0, which must not be mistaken for no reset.
    const std::pair<int64_t, int64_t> steps[] = {
        {0, -1}, {500000, -1}, {1000000, 500000}, {1040000, -1}, {2000000, 0}, {2040000, -1},
    };
    for (auto [time, reset] : steps) {
        anim.SetTime(time);
        EXPECT_EQ(anim.pending_reset, reset) << time;
    }

    // A copied list still reports its first key's reset at the first time set.
    TScene_Item_Renderer copy;
    // The source list has already run past all three keys. The copy must start afresh, with
    // nothing pending until its first SetTime, rather than take over the source's progress.
    block.Anim.GetItem(0)->PTS_Reset = 250000;
    copy.Anim.Assign(block.Anim);
    EXPECT_EQ(copy.Animation().pending_reset, -1);
    copy.Animation().SetTime(0);
    EXPECT_EQ(copy.Animation().pending_reset, 250000);
}

// Adds a short clip of known colours and a way to read drawn frames as letters, so a playback
// order can be compared as a string.
class MenuVideo : public MenuPage {
protected:
    // Two red, two green, two blue frames of 160 x 120.
    static QString Clip()
    {
        // Each colour lasts 0.08 s at 25 frames per second, which is two frames, so the clip has
        // six. Lossless coding and full colour resolution keep the flat colours recognisable after
        // decoding.
        return test::FfmpegFixture(
            "rgb_pairs.mkv",
            {"-f", "lavfi", "-i", "color=c=red:s=160x120:r=25:d=0.08", "-f", "lavfi", "-i",
             "color=c=green:s=160x120:r=25:d=0.08", "-f", "lavfi", "-i",
             "color=c=blue:s=160x120:r=25:d=0.08", "-filter_complex",
             "[0:v][1:v][2:v]concat=n=3:v=1:a=0", "-c:v", "ffv1", "-pix_fmt", "yuv444p"});
    }
    // The limits are wide enough for rounding in the conversion from YUV. Green has a lower one
    // because ffmpeg's "green" is half intensity, 128. Black or mixed colours give '?', which
    // matches no expected string.
    static char Colour(TColor32 c)
    {
        const int r = RedComponent(c), g = GreenComponent(c), b = BlueComponent(c);
        if (r > 180 && g < 90 && b < 90)
            return 'R';
        if (g > 90 && r < 90 && b < 90)
            return 'G';
        if (b > 180 && r < 90 && g < 90)
            return 'B';
        return '?';
    }
    // Draws consecutive frames 40000 microseconds apart, the 25 per second of the clip, and notes
    // the colour at one point. Each call starts again at time 0, but the video's own position
    // depends on the page.
    std::string Run(TVideo_Scene_Renderer* page, int frames, QPoint at)
    {
        std::string s;
        Bitmap32 frame;
        for (int f = 0; f < frames; ++f) {
            page->RenderFrame(frame, f * 40000);
            s += Colour(frame.Pixel(at.x(), at.y()));
        }
        return s;
    }
};

// Ten page frames are drawn from a six-frame clip. With looping the seventh is red again; without
// it the last blue frame stays.
TEST_F(MenuVideo, VideoAdvancesOneFramePerPageFrame)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    for (bool loop : {true, false}) {
        SCOPED_TRACE(loop);
        enc.Clear();
        TVideo_Scene_Renderer* page = AddPage(160, 120);
        AddGraphic(AddBlock(page, 0, 0, 160, 120), GT_VIDEO, clip, 160, 120)->Setsrc_loop(loop);
        ASSERT_TRUE(page->Load());
        EXPECT_EQ(Run(page, 10, QPoint(80, 60)), loop ? "RRGGBBRRGG" : "RRGGBBBBBB");
        page->Unload();
    }
}

TEST_F(MenuVideo, ReachedKeyResetStartsTheVideoAgain)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    TVideo_Scene_Renderer* page = AddPage(160, 120);
    TScene_Item_Renderer* b = AddBlock(page, 0, 0, 160, 120);
    AddGraphic(b, GT_VIDEO, clip, 160, 120);
    // An empty key at time 0. It is needed because a single key does not count as an animation,
    // and the reset below would then never be reached.
    b->Anim.AddItem();
    TScene_Item_Animation* reset = b->Anim.AddItem();
    reset->timestamp = 160000;  // the fifth page frame
    reset->PTS_Reset = 0;
    ASSERT_TRUE(page->Load());
    // Four frames play, the reset at 4 * 40000 returns to the first frame, and the whole clip of
    // six follows.
    EXPECT_EQ(Run(page, 10, QPoint(80, 60)), "RRGGRRGGBB");
}

// For a video graphic the style holds the path of a mask picture. White areas show the video and
// black ones hide it; a mask that is missing or of another size is ignored and the video is drawn
// whole.
TEST_F(MenuVideo, MaskIntensityBecomesTheVideosAlpha)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    QImage mask(160, 120, QImage::Format_ARGB32);
    mask.fill(Qt::black);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // image is saved.
    QPainter(&mask).fillRect(0, 0, 80, 120, Qt::white);
    const QString maskPath = dir.filePath("mask.png");
    ASSERT_TRUE(mask.save(maskPath));
    struct Row {
        const char* what;
        QString mask;
        std::string left, right;
    };
    const Row rows[] = {
        {"half mask", maskPath, "R", "B"},
        {"missing mask", dir.filePath("none.png"), "R", "R"},
        {"odd-sized mask", Picture("small.png", 37, 11), "R", "R"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        enc.Clear();
        TVideo_Scene_Renderer* page = AddPage(160, 120);
        // The blue block is added first and therefore lies beneath the video, showing wherever the
        // mask hides it.
        AddGraphic(AddBlock(page, 0, 0, 160, 120), GT_BITMAP, Picture("blue.png", 160, 120, Qt::blue),
                   160, 120);
        TScene_Graphic_renderer* v = AddGraphic(AddBlock(page, 0, 0, 160, 120), GT_VIDEO, clip, 160, 120);
        v->SetStyle(r.mask);
        // The result is not checked, since one row names a mask file that does not exist; the
        // drawn pixels decide.
        page->Load();
        Bitmap32 frame;
        page->RenderFrame(frame, 0);
        EXPECT_EQ(std::string(1, Colour(frame.Pixel(20, 60))), r.left);
        EXPECT_EQ(std::string(1, Colour(frame.Pixel(140, 60))), r.right);
    }
}

// Broken elements make Load return false, yet the rest of the page must still be drawn, and
// drawing must not repeat the warnings.
TEST_F(MenuPage, DamagedElementsAreSkippedWithOneWarningEach)
{
    const QString garbage = dir.filePath("garbage.mpg");
    {
        // The inner scope closes the file, so its bytes are on disk before the page tries to read
        // it.
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x5A'));
    }
    const QString missing = dir.filePath("missing.png");
    TVideo_Scene_Renderer* page = AddPage(100, 100);
    TScene_Item_Renderer* good = AddBlock(page, 0, 0, 100, 100);
    AddGraphic(good, GT_BITMAP, missing, 100, 100);
    AddGraphic(good, GT_VIDEO, garbage, 100, 100);
    AddGraphic(good, GT_BITMAP, Picture("w.png", 10, 10), 10, 10)->fit_mode = 0;
    // Block sizes out of range: a width of 0 here and of 40000 in the next line. Their pictures
    // are valid, so only the block can be the cause of a warning.
    AddGraphic(AddBlock(page, 0, 0, 0, 50), GT_BITMAP, Picture("w2.png", 10, 10), 10, 10);
    AddGraphic(AddBlock(page, 0, 0, 40000, 50), GT_BITMAP, Picture("w3.png", 10, 10), 10, 10);
    TScene_Graphic_renderer* huge = AddGraphic(good, GT_TEXT, "x", 40000, 40000);
    EXPECT_FALSE(page->Load());
    Bitmap32 frame;
    page->RenderFrame(frame, 0);
    // Only the 10 x 10 picture is visible, although it shares its block with three broken
    // graphics.
    EXPECT_EQ(NonBlackBox(frame), QRect(0, 0, 10, 10));
    EXPECT_FALSE(huge->loaded);
    auto mentions = [&](const QString& what) {
        int n = 0;
        for (const QString& w : warnings)
            n += w.contains(what);
        return n;
    };
    EXPECT_EQ(mentions(missing), 1);
    EXPECT_EQ(mentions(garbage), 1);
    // Two unreadable files, two blocks of unusable size and one oversized text make five. The
    // count is taken after RenderFrame, so it covers drawing as well.
    EXPECT_EQ(warnings.size(), 5u);
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

// Takes a template from disk through the whole path: load, choose a language, copy styles and
// pages to the encoder, then draw.
TEST_F(MenuPage, TemplatePageRendersItsBackgroundAndTitle)
{
    const QString folder = QString::fromUtf8(KF_TEST_DATA_DIR) + "/templates/plain_blue/";
    TMenu_Template tpl;
    tpl.SetFileName(folder + "plain_blue.ini");
    ASSERT_TRUE(tpl.LoadFromFile(false));
    tpl.SetLocale(1033);
    tpl.SelectLocale();
    // The encoder needs the template's styles as well as its pages, because copied graphics look
    // up their style in the encoder's own list.
    enc.TypeSettings.Assign(tpl.TypeSettings);
    enc.Assign(tpl.pages);
    TVideo_Scene_Renderer* page = enc.Page(0);
    ASSERT_TRUE(page->Load()) << warnings.size();
    Bitmap32 frame;
    page->RenderFrame(frame, 0);
    ASSERT_EQ(frame.Width(), 720);
    ASSERT_EQ(frame.Height(), 576);

    QImage bg(folder + "images/bg.png");
    ASSERT_FALSE(bg.isNull());
    // The reference is scaled by Qt and may differ slightly from the renderer's scaling, hence the
    // tolerance of 2 on each channel below.
    bg = bg.scaled(720, 576).convertToFormat(QImage::Format_ARGB32);
    const TColor32 corner = frame.Pixel(2, 2);
    const QColor want = bg.pixelColor(2, 2);
    EXPECT_NEAR(RedComponent(corner), want.red(), 2);
    EXPECT_NEAR(GreenComponent(corner), want.green(), 2);
    EXPECT_NEAR(BlueComponent(corner), want.blue(), 2);
    // The white title lands somewhere on the page.
    int white = 0;
    // Counts only fully opaque, pure white pixels, so smoothed letter edges do not add to it. The
    // position and shape of the title are left open.
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x)
            white += frame.Pixel(x, y) == 0xFFFFFFFFu;
    EXPECT_GT(white, 20);
}

}  // namespace
}  // namespace kf
