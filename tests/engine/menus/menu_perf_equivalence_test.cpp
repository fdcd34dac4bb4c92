// Menu frames drawn the fast way look exactly like frames drawn layer by
// layer: the still bottom layers composed once, and frames drawn ahead on a
// helper thread while the encoder works.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "engine/ifo/U_Adv_Ifo_Builder.h"
#include "engine/menus/U_adv_menu_builder.h"
#include "engine/mux/mux_titleset.h"
#include "foundation/image_loaders.h"
#include "support/fixtures.h"

namespace kf {
namespace {

using test::RunTool;
using test::ToolResult;

// Two red, two green, two blue frames.
QString ColourClip()
{
    return test::FfmpegFixture(
        "rgb_pairs_64.mkv",
        {"-f", "lavfi", "-i", "color=c=red:s=64x48:r=25:d=0.08", "-f", "lavfi", "-i",
         "color=c=green:s=64x48:r=25:d=0.08", "-f", "lavfi", "-i",
         "color=c=blue:s=64x48:r=25:d=0.08", "-filter_complex",
         "[0:v][1:v][2:v]concat=n=3:v=1:a=0", "-c:v", "ffv1", "-pix_fmt", "yuv420p"});
}

char Colour(int r, int g, int b)
{
    if (r > 160 && g < 100 && b < 100)
        return 'R';
    if (g > 90 && r < 100 && b < 100)
        return 'G';
    if (b > 160 && r < 100 && g < 100)
        return 'B';
    return '?';
}

// A picture with something different in every pixel, so that a layer drawn
// shifted or with another alpha cannot go unnoticed.
QString Gradient(const QTemporaryDir& dir, const QString& name, int w, int h, bool translucent)
{
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x + y) % 256,
                                           translucent ? (x * 3 + y) % 256 : 255));
    const QString path = dir.filePath(name);
    EXPECT_TRUE(img.save(path));
    return path;
}

class MenuFrameEquivalence : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitImageLoaders(); }
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    TScene_Item_Renderer* AddBlock(TVideo_Scene_Renderer* page, int l, int t, int w, int h)
    {
        auto* b = static_cast<TScene_Item_Renderer*>(page->blocks.Add());
        b->Left = l;
        b->Top = t;
        b->Width = w;
        b->Height = h;
        return b;
    }
    TScene_Graphic_renderer* AddGraphic(TScene_Item_Renderer* b, EGraphicType type,
                                        const QString& value, int w, int h)
    {
        auto* g = static_cast<TScene_Graphic_renderer*>(b->Gfx.Add());
        g->Setgfx_type(type);
        g->SetValue(value);
        g->SetWidth(w);
        g->SetHeight(h);
        return g;
    }
    // Background and a translucent still layer; returns the latter.
    TScene_Item_Renderer* BuildStill(TVideo_Scene_Renderer* page)
    {
        page->Width = 160;
        page->Height = 120;
        AddGraphic(AddBlock(page, 0, 0, 160, 120), GT_BITMAP, background, 160, 120)->fit_mode = 1;
        TScene_Item_Renderer* glass = AddBlock(page, 20, 10, 100, 80);
        glass->Alpha = 180;
        AddGraphic(glass, GT_BITMAP, overlay, 100, 80)->fit_mode = 1;
        return glass;
    }
    // The still page, a looping video, and a still layer over the video.
    void Build(TVideo_Scene_Renderer* page, const QString& clip)
    {
        BuildStill(page);
        AddGraphic(AddBlock(page, 40, 30, 64, 48), GT_VIDEO, clip, 64, 48)->Setsrc_loop(true);
        AddGraphic(AddBlock(page, 90, 60, 60, 50), GT_BITMAP, overlay, 60, 50)->fit_mode = 1;
    }

    QTemporaryDir dir;
    TAdvanced_menu_encoder enc;
    QString background = Gradient(dir, "bg.png", 160, 120, false);
    QString overlay = Gradient(dir, "overlay.png", 100, 80, true);
};

// The frame as drawn without any composition kept between frames.
void DrawLayerByLayer(TVideo_Scene_Renderer& page, Bitmap32& frame, int64_t time)
{
    frame.SetSize(page.Width, page.Height);
    frame.Clear(0xFF000000u);
    for (int i = 0; i < page.blocks.Count(); ++i)
        page.Block(i)->Render(frame, time);
}

::testing::AssertionResult SamePixels(const Bitmap32& a, const Bitmap32& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return ::testing::AssertionFailure() << "sizes differ";
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y))
                return ::testing::AssertionFailure()
                       << "first difference at " << x << "," << y << ": " << std::hex
                       << a.Pixel(x, y) << " vs " << b.Pixel(x, y);
    return ::testing::AssertionSuccess();
}

// Each frame equals the layer-by-layer drawing, also when a still layer is
// changed between frames (the kept composition must not go stale).
TEST_F(MenuFrameEquivalence, StillLayersComposedOnceDrawTheSameFrames)
{
    const QString clip = ColourClip();
    ASSERT_FALSE(clip.isEmpty());
    auto* fast = static_cast<TVideo_Scene_Renderer*>(enc.Add());
    auto* plain = static_cast<TVideo_Scene_Renderer*>(enc.Add());
    Build(fast, clip);
    Build(plain, clip);
    ASSERT_TRUE(fast->Load());
    ASSERT_TRUE(plain->Load());

    const std::function<void(TVideo_Scene_Renderer*)> changes[] = {
        nullptr,
        nullptr,
        [](TVideo_Scene_Renderer* p) { p->Block(0)->Left = 7; },
        [](TVideo_Scene_Renderer* p) { p->Block(1)->Alpha = 60; },
        [](TVideo_Scene_Renderer* p) { p->Block(1)->Graphic(0)->SetAlpha(90); },
        [](TVideo_Scene_Renderer* p) { p->Block(1)->Graphic(0)->draw_mode = dmOpaque; },
        // Two key frames make the layer move: it is no longer still.
        [](TVideo_Scene_Renderer* p) {
            p->Block(1)->Anim.AddItem()->left = 0;
            TScene_Item_Animation* k = p->Block(1)->Anim.AddItem();
            k->timestamp = 1000000;
            k->left = 50;
        },
        nullptr,
        // Back to still, at a new place.
        [](TVideo_Scene_Renderer* p) {
            p->Block(1)->Anim.Clear();
            p->Block(1)->Top = 33;
        },
        nullptr,
    };
    Bitmap32 a, b;
    std::string colours;
    for (int f = 0; f < int(std::size(changes)); ++f) {
        if (changes[f]) {
            changes[f](fast);
            changes[f](plain);
        }
        const int64_t t = f * 40000;
        fast->RenderFrame(a, t);
        DrawLayerByLayer(*plain, b, t);
        EXPECT_TRUE(SamePixels(a, b)) << "frame " << f;
        const TColor32 c = a.Pixel(50, 40);  // inside the video only
        colours += Colour(RedComponent(c), GreenComponent(c), BlueComponent(c));
    }
    EXPECT_EQ(colours, "RRGGBBRRGG");

    // Loaded again, the page is composed afresh.
    fast->Unload();
    plain->Unload();
    ASSERT_TRUE(fast->Load());
    ASSERT_TRUE(plain->Load());
    fast->RenderFrame(a, 0);
    DrawLayerByLayer(*plain, b, 0);
    EXPECT_TRUE(SamePixels(a, b));
}

// RenderFrame says a frame repeats only when every layer is still and none
// changed since the frame before, and such a frame is that frame's picture;
// a page with a moving layer never repeats.
TEST_F(MenuFrameEquivalence, FramesOfStillPagesSayTheyRepeat)
{
    auto* page = static_cast<TVideo_Scene_Renderer*>(enc.Add());
    TScene_Item_Renderer* glass = BuildStill(page);
    ASSERT_TRUE(page->Load());

    const std::function<void()> changes[] = {
        nullptr,
        nullptr,
        [&] { glass->Left = 7; },
        nullptr,
        [&] { glass->Graphic(0)->SetAlpha(90); },
        nullptr,
        // Two key frames: the layer moves.
        [&] {
            glass->Anim.AddItem()->left = 0;
            TScene_Item_Animation* k = glass->Anim.AddItem();
            k->timestamp = 1000000;
            k->left = 50;
        },
        nullptr,
        [&] { glass->Anim.Clear(); },
        nullptr,
        nullptr,
    };
    Bitmap32 frame, before;
    std::string said;
    for (int f = 0; f < int(std::size(changes)); ++f) {
        if (changes[f])
            changes[f]();
        const bool repeats = page->RenderFrame(frame, f * 40000);
        said += repeats ? 'r' : 'n';
        if (repeats) {
            EXPECT_TRUE(SamePixels(frame, before)) << "frame " << f;
        }
        before = frame;
    }
    EXPECT_EQ(said, "nrnrnrnnnrr");

    // Loaded again, the first frame is new.
    page->Unload();
    ASSERT_TRUE(page->Load());
    EXPECT_FALSE(page->RenderFrame(frame, 0));
    EXPECT_TRUE(page->RenderFrame(frame, 40000));

    // A playing video never repeats.
    const QString clip = ColourClip();
    ASSERT_FALSE(clip.isEmpty());
    auto* video = static_cast<TVideo_Scene_Renderer*>(enc.Add());
    Build(video, clip);
    ASSERT_TRUE(video->Load());
    for (int f = 0; f < 3; ++f)
        EXPECT_FALSE(video->RenderFrame(frame, f * 40000)) << "frame " << f;
}

// EncodeAll draws each frame ahead on a helper thread: the encoded pictures,
// read back by ffmpeg, show the video's frames in order, none lost or doubled.
TEST_F(MenuFrameEquivalence, FramesDrawnAheadAreEncodedInOrder)
{
    const QString clip = ColourClip();
    ASSERT_FALSE(clip.isEmpty());
    const QString videoTs = dir.filePath("VIDEO_TS");
    ASSERT_TRUE(QDir().mkpath(videoTs));
    TAdvanced_IFO_Builder builder;
    builder.IFO_Path = videoTs;
    tmux_titleset* record = builder.GetTitleset(1, true);
    record->SetPal(true);
    enc.menu_record = record;
    enc.SetOutputFolder(videoTs);
    enc.SetMode(3);
    enc.SetVideoBitrate(6000000);
    enc.SetMaxBitrate(9800000);
    enc.SetQuality(2);
    QStringList errors;
    enc.OnLog = [&](TSender, TSeverity s, const QString& format, std::span<const TFormatArg>) {
        if (s == EVT_ERROR)
            errors << format;
    };
    auto* page = static_cast<TVideo_Scene_Renderer*>(enc.Add());
    page->name = "video page";
    page->style = MNUS_ROOT;
    page->titleset_number = 1;
    page->Width = 720;
    page->Height = 576;
    page->main_duration = 1000000;
    AddGraphic(AddBlock(page, 0, 0, 720, 576), GT_VIDEO, clip, 720, 576)->Setsrc_loop(true);
    ASSERT_TRUE(enc.EncodeAll()) << errors.join('\n').toStdString();

    const ToolResult r = RunTool("ffmpeg", {"-v", "error", "-i", videoTs + "/VTS_01_0.VOB", "-vf",
                                            "scale=4:4", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    const int frameBytes = 4 * 4 * 3;
    ASSERT_GT(r.out.size(), 0);
    ASSERT_EQ(r.out.size() % frameBytes, 0);
    std::string decoded, expected;
    for (int f = 0; f < r.out.size() / frameBytes; ++f) {
        const auto* px = reinterpret_cast<const uint8_t*>(r.out.constData()) + f * frameBytes +
                         (1 * 4 + 1) * 3;
        decoded += Colour(px[0], px[1], px[2]);
        expected += "RRGGBB"[f % 6];
    }
    EXPECT_EQ(decoded, expected);
}

}  // namespace
}  // namespace kf
