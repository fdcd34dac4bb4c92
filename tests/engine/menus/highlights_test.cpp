// Button highlights: masks from highlight pictures, the page's composed
// highlight, its sub-picture unit (checked with our decoder and FFmpeg's)
// and its display time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/encode/U_Encoder_50.h"
#include "engine/menus/U_adv_menu_builder.h"
#include "engine/mux/mux_titleset.h"
#include "foundation/U_FileCluster.h"
#include "foundation/image_loaders.h"
#include "support/dvd_validators.h"
#include "support/fixtures.h"
#include "engine/ifo/U_IfoCommands.h"
#include "text/spu.h"
#include "text/sub_picture.h"

namespace kf {
namespace {

// Source colours of the test buttons (the model's defaults).
constexpr QRgb kBg = 0xFF000000u, kPat = 0xFFFFFFFFu, kE1 = 0xFFFF0000u, kE2 = 0xFF007F00u;
// The index is the mask value, 0 for background up to 3 for emphasis 2. The order has to match
// what LoadMask stores, or each expected value in the tests below would be off.
constexpr QRgb kByValue[4] = {kBg, kPat, kE1, kE2};

// Gives each test a fresh encoder holding one 720 x 576 page. A test adds buttons with pictures,
// calls page->Load() to fill their masks, then either composes the highlight with
// BuildHighlightPicture or asks EncodeHighlight for the finished unit.
class Highlights : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so the loaders are ready before a mask
    // picture is read.
    static void SetUpTestSuite() { InitImageLoaders(); }

    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a place
        // for its pictures.
        ASSERT_TRUE(dir.isValid());
        // Keeps warnings only. The arguments are appended to the unexpanded format, so a test can
        // search for a file or page name without knowing the wording of the message.
        enc.OnLog = [this](TSender, TSeverity s, const QString& format,
                           std::span<const TFormatArg> args) {
            if (s != EVT_WARNING)
                return;
            QString line = format;
            for (const TFormatArg& a : args)
                line += " | " + a.string();
            warnings.push_back(line);
        };
        // The cast relies on enc creating its pages as TVideo_Scene_Renderer. The fixture never
        // deletes the page itself.
        page = static_cast<TVideo_Scene_Renderer*>(enc.Add());
        page->name = "Main page";
        page->Width = 720;
        page->Height = 576;
        // Times are in microseconds: the main part runs from 2 s to 12 s. The tests therefore ask
        // for the highlight at 2040000, one PAL frame of 40000 past the intro.
        page->intro_duration = 2000000;
        page->main_duration = 10000000;
        page->SetRenderWidth(720);
        page->SetRenderHeight(576);
        record.SetPal(true);
    }

    // A picture whose pixel (x, y) has the colour of mask value f(x, y).
    QString Picture(const QString& name, int w, int h, const std::function<int(int, int)>& f)
    {
        QImage img(w, h, QImage::Format_ARGB32);
        // The mask of f's result with 3 keeps the index inside kByValue. PNG is lossless, so
        // LoadMask meets exactly these four colours again.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, kByValue[f(x, y) & 3]);
        const QString path = dir.filePath(name);
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so need
        // a void function.
        EXPECT_TRUE(img.save(path));
        return path;
    }

    // Takes the box as edges, with right and bottom exclusive: 100, 200, 300, 240 gives a button
    // of 200 x 40. Nothing is checked or clipped here, so a test can place a box partly or wholly
    // outside the frame.
    TScene_Button_Renderer* AddButton(int l, int t, int r, int b, const QString& picture)
    {
        auto* button = static_cast<TScene_Button_Renderer*>(page->buttons.Add());
        button->Left = l;
        button->Top = t;
        button->Width = r - l;
        button->Height = b - t;
        button->SetValue(picture);
        return button;
    }

    // Deletes the pictures when the fixture goes. Being declared before enc it is destroyed after
    // it, so the files outlast the encoder.
    QTemporaryDir dir;
    TAdvanced_menu_encoder enc;
    TVideo_Scene_Renderer* page = nullptr;
    tmux_titleset record;
    std::vector<QString> warnings;
};

// ---- masks ------------------------------------------------------------------

TEST_F(Highlights, MaskFromPictures)
{
    // A checker of 2 x 2 blocks at twice the size: each mask pixel is its block.
    auto blocks = [](int x, int y) { return (x / 2 + y / 2 * 3) % 4; };
    // Each case pairs a source picture with the mask it must give. In the doubled picture, mask
    // pixel (1, 0) comes from source columns 2 and 3, where blocks gives 2 / 2 = 1, the same as
    // the expected 1 + 0. Blending neighbouring blocks instead would produce colours outside the
    // four.
    struct Case {
        const char* what;
        int pw, ph;  // picture size; the button is 40 x 20
        std::function<int(int, int)> picture;
        std::function<int(int, int)> expected;
    } cases[] = {
        {"pure pattern at the scaled size", 40, 20, [](int, int) { return 1; },
         [](int, int) { return 1; }},
        {"every value at the scaled size", 40, 20, [](int x, int y) { return (x + y) % 4; },
         [](int x, int y) { return (x + y) % 4; }},
        {"twice the size: nearest neighbour", 80, 40, blocks,
         [](int x, int y) { return (x + y * 3) % 4; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Count() is read before the new button is added, so the files are 0.png, 1.png and 2.png
        // and no case overwrites the picture of another.
        auto* b = AddButton(100, 100, 140, 120,
                            Picture(QString("%1.png").arg(page->buttons.Count()), c.pw, c.ph,
                                    c.picture));
        ASSERT_TRUE(b->LoadMask());
        // The mask has the button's size whatever the picture's size: 40 pixels to a line and 800
        // in all, also for the 80 x 40 source.
        ASSERT_EQ(b->mask_width, 40);
        ASSERT_EQ(b->mask_size, 40 * 20);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(b->GetMaskPixel(x, y), c.expected(x, y)) << x << "," << y;
        // The first call drops the mask and answers true; the second finds nothing to drop and
        // answers false.
        EXPECT_TRUE(b->UnloadMask());
        EXPECT_FALSE(b->UnloadMask());
    }
}

TEST_F(Highlights, ColorToIndexNearestAndTies)
{
    // No picture is needed, because ColorToIndex compares with the src_ colours and works without
    // a loaded mask.
    auto* b = AddButton(0, 0, 10, 10, "");
    b->src_background = 0xFF000000u;
    b->src_pattern = 0xFFFFFFFFu;
    b->src_emphasis1 = 0xFFFF0000u;
    b->src_emphasis2 = 0xFF000064u;  // blue 100
    // For the pattern tie, 0xFFFF7F80 is 128 and 127 away from white in green and blue, and 127
    // and 128 away from red. The last row differs equally from background and emphasis 2 in red
    // and green, but by 30 against 70 in blue, so background wins.
    struct {
        TColor32 colour;
        uint8_t expected;
    } cases[] = {
        {0x00FFFFFFu, 1},  // exact, whatever the alpha
        {0xFF000064u, 3},
        {0xFF000032u, 0},  // blue 50: as near to background as to emphasis 2
        {0xFFFF7F80u, 1},  // equidistant from pattern and emphasis 1: pattern comes first
        {0xFFF00A0Au, 2},
        {0xFF10101Eu, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(b->ColorToIndex(c.colour), c.expected) << std::hex << c.colour;
    // Equal source colours: pattern is matched before background.
    b->src_pattern = b->src_background;
    EXPECT_EQ(b->ColorToIndex(0xFF000000u), 1);
}

TEST_F(Highlights, MaskAccessorsStayInside)
{
    // The mask starts as all zeros, so a nonzero pixel further down can only come from one of the
    // writes.
    auto* b = AddButton(0, 0, 4, 2, Picture("small.png", 4, 2, [](int, int) { return 0; }));
    ASSERT_TRUE(b->LoadMask());
    b->SetMaskPixel(3, 1, 7);
    EXPECT_EQ(b->GetMaskPixel(3, 1), 3);  // v AND 3
    // Without a check on x, column 4 of row 0 would be offset 4, which is pixel (0, 1) in a mask
    // four wide. The read of (0, 1) below would then give 1.
    b->SetMaskPixel(4, 0, 1);             // outside: ignored, never row 1
    // Row 2 would start at offset 8, just behind the eight mask bytes, and the next call would hit
    // offset -1, just before them. Both ends of the range need a check.
    b->SetMaskPixel(0, 2, 1);
    b->SetMaskPixel(-1, 0, 1);
    EXPECT_EQ(b->GetMaskPixel(0, 1), 0);
    // A read outside answers 0, which is also the background value, so a caller cannot tell the
    // two apart.
    EXPECT_EQ(b->GetMaskPixel(4, 0), 0);
    EXPECT_EQ(b->GetMaskPixel(0, 2), 0);
    uint8_t* line = nullptr;
    int length = 0;
    ASSERT_TRUE(b->GetMaskLine(1, line, length));
    EXPECT_EQ(length, 4);
    // The 3 written by SetMaskPixel shows up at index 3 of row 1, so the line view and the pixel
    // accessors agree on the layout.
    EXPECT_EQ(line[3], 3);
    EXPECT_FALSE(b->GetMaskLine(2, line, length));
    EXPECT_FALSE(b->GetMaskLine(-1, line, length));
}

TEST_F(Highlights, MaskRefusals)
{
    // An empty name, a missing file and a damaged file must each make LoadMask answer false rather
    // than throw.
    EXPECT_FALSE(AddButton(0, 0, 10, 10, "")->LoadMask());
    EXPECT_FALSE(AddButton(0, 0, 10, 10, dir.filePath("missing.png"))->LoadMask());
    QFile junk(dir.filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The bytes open with a PNG signature and then break off, so recognising the format is not
    // enough; the failure has to come from reading the body.
    junk.write("\x89PNG\r\n\x1a\n not really");
    // Closing flushes the buffered bytes, so LoadMask reads the whole junk file and not an empty
    // one.
    junk.close();
    auto* b = AddButton(0, 0, 10, 10, junk.fileName());
    EXPECT_FALSE(b->LoadMask());
    EXPECT_FALSE(b->mask_loaded);
}

// ---- the page's highlight -----------------------------------------------------

TEST_F(Highlights, TwoButtonsMakeOneRectangleWithAGap)
{
    // The picture varies by column here and by row in the next button, so swapped axes or a wrong
    // line length would show in the pixel loop.
    AddButton(100, 200, 300, 240, Picture("a.png", 200, 40, [](int x, int) { return 1 + x % 3; }));
    AddButton(100, 260, 300, 300, Picture("b.png", 200, 40, [](int, int y) { return y % 4; }));
    ASSERT_TRUE(page->Load());
    ASSERT_TRUE(page->BuildHighlightPicture());
    ASSERT_EQ(page->highlight->rects.size(), 1u);
    const SubPictureRect& r = page->highlight->rects[0];
    // The rectangle is the union of both boxes: x 100 to 300 and y 200 to 300, so 200 x 100 with
    // the gap included.
    EXPECT_EQ(QRect(r.x, r.y, r.w, r.h), QRect(100, 200, 200, 100));
    EXPECT_EQ(r.linesize, 200);
    EXPECT_EQ(r.nb_colors, 4);
    EXPECT_TRUE(page->highlight->forced);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            // Rows 0 to 39 are the first button and rows 40 to 59 the gap with value 0. The second
            // button starts again at its own row 0, so y 61 must give 1.
            const int expected = y < 40 ? 1 + x % 3 : y < 60 ? 0 : (y - 60) % 4;
            ASSERT_EQ(r.Pixel(x, y), expected) << x << "," << y;
        }
    // The palette is the buttons' colours with red in the low byte.
    page->buttons.GetColorsAsColorRef();
    EXPECT_EQ(r.palette, std::vector<uint32_t>(page->buttons.colorref.begin(),
                                               page->buttons.colorref.end()));
}

TEST_F(Highlights, BoxesAreClippedToTheFrame)
{
    auto columns = [](int x, int) { return 1 + x % 3; };
    // The box starts 20 pixels left of the frame, so mask columns 0 to 19 are cut and 80 columns
    // remain.
    AddButton(-20, 100, 80, 140, Picture("left.png", 100, 40, columns));
    AddButton(680, 100, 760, 140, Picture("right.png", 80, 40, columns));
    AddButton(800, 300, 900, 340, Picture("out.png", 100, 40, columns));  // wholly outside
    ASSERT_TRUE(page->Load());
    ASSERT_TRUE(page->BuildHighlightPicture());
    const SubPictureRect& r = page->highlight->rects.at(0);
    // The visible parts are x 0 to 80 and 680 to 720, which together span the full width. The
    // third button must not count: its rows from 300 on would stretch the height from 40 to 240.
    EXPECT_EQ(QRect(r.x, r.y, r.w, r.h), QRect(0, 100, 720, 40));
    for (int y = 0; y < 40; ++y) {
        ASSERT_EQ(r.Pixel(0, y), 1 + 20 % 3);    // mask column 20 lands at x 0
        // Column 79 is the last one of the left box, mask column 99, and x 80 is already the gap
        // between the boxes.
        ASSERT_EQ(r.Pixel(79, y), 1 + 99 % 3);
        ASSERT_EQ(r.Pixel(80, y), 0);
        ASSERT_EQ(r.Pixel(680, y), 1);           // right box from its column 0
        // Only 40 of the right button's 80 columns fit, so the last frame column shows mask column
        // 39.
        ASSERT_EQ(r.Pixel(719, y), 1 + 39 % 3);
    }
    // The unit encodes: its placement stays inside the picture.
    std::unique_ptr<TSubPData> unit;
    const TMenu_Buttons* set = nullptr;
    ASSERT_TRUE(page->EncodeHighlight(unit, set, record, 2040000));
    ASSERT_TRUE(unit);
}

TEST_F(Highlights, WrongMaskDataIsAProgrammingError)
{
    auto* b = AddButton(10, 10, 20, 20, Picture("w.png", 10, 10, [](int, int) { return 2; }));
    ASSERT_TRUE(page->Load());
    b->mask[size_t(3 * 10 + 4)] = 5;
    try {
        page->BuildHighlightPicture();
        // Reached only if BuildHighlightPicture returns normally, which counts as a failure.
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.message(), "Wrong data in line 3, button 0, line length 10, value 5");
    }
}

// Decodes one unit with FFmpeg's DVD sub-picture decoder.
bool DecodeWithFfmpeg(const std::vector<uint8_t>& bytes, AVSubtitle& sub)
{
    // The lookup gives null when the linked FFmpeg was built without this decoder; the caller then
    // sees a plain false.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    if (!codec)
        return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // avcodec_free_context accepts a null context, so one branch serves both a failed allocation
    // and a failed open.
    if (!ctx || avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return false;
    }
    AVPacket* pkt = av_packet_alloc();
    // FFmpeg's decoders may read beyond the end of the data, so the unit is copied into a buffer
    // with zeroed padding. The packet size stays the true one, or the padding would count as part
    // of the unit.
    std::vector<uint8_t> padded(bytes);
    padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = padded.data();
    pkt->size = int(bytes.size());
    int got = 0;
    const int r = avcodec_decode_subtitle2(ctx, &sub, &got, pkt);
    // The bytes belong to the vector, so the packet lets go of them before it is freed.
    pkt->data = nullptr;
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    // The return value only says that decoding did not fail; got says whether a subtitle came out.
    // After true the caller has to release sub with avsubtitle_free.
    return r >= 0 && got;
}

TEST_F(Highlights, UnitDecodesBackToTheMasks)
{
    // Opaque colours, and no transparent edge that a decoder might crop.
    page->buttons.pattern = 0xFFFFFFFFu;
    page->buttons.emphasis1 = 0xFFAAAAAAu;
    page->buttons.emphasis2 = 0xFF555555u;
    AddButton(100, 200, 300, 240,
              Picture("a.png", 200, 40, [](int x, int y) { return 1 + (x / 7 + y) % 3; }));
    AddButton(400, 300, 500, 330, Picture("b.png", 100, 30, [](int x, int) { return 1 + x % 3; }));
    ASSERT_TRUE(page->Load());
    std::unique_ptr<TSubPData> unit;
    const TMenu_Buttons* set = nullptr;
    ASSERT_TRUE(page->EncodeHighlight(unit, set, record, 2040000));
    // EncodeHighlight hands out a pointer to the page's own button set, not a copy, so it must not
    // be deleted and depends on the page.
    EXPECT_EQ(set, &page->buttons);
    // This refers to the page's own picture, so the page must not be unloaded or rebuilt before
    // the last comparison below.
    const SubPictureRect& built = page->highlight->rects.at(0);
    EXPECT_FALSE(record.palette.IsEmpty());  // colours entered in the menu palette

    // Both decoders get the same copied bytes, so a difference between them cannot come from the
    // unit.
    const std::vector<uint8_t> bytes(unit->GetData(), unit->GetData() + unit->GetSize());
    TSPUH ours;
    ASSERT_GT(ours.LoadPacket(bytes.data(), int(bytes.size())), 0) << ours.ErrorText().toStdString();
    EXPECT_TRUE(ours.HasForced);
    // From 2.04 s to 12 s there are 249 PAL frames, rounded up to 252, or 10080 ms. One tick is
    // about 11.4 ms, hence the tolerance of 12.
    EXPECT_NEAR(ours.Duration, 10080, 12);  // stored in ticks of 1024/90000 s
    SubPicture back;
    // Decoding uses the palette of the record, because that is where EncodeHighlight entered the
    // colours.
    ours.DecodeToSubtitle(back, &record.palette);
    ASSERT_EQ(back.rects.size(), 1u);
    const SubPictureRect& r = back.rects[0];
    ASSERT_EQ(QRect(r.x, r.y, r.w, r.h), QRect(built.x, built.y, built.w, built.h));
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
            ASSERT_EQ(r.Pixel(x, y), built.Pixel(x, y)) << x << "," << y;

    // FFmpeg's decoder sees the same placement and pixels.
    AVSubtitle sub{};
    ASSERT_TRUE(DecodeWithFfmpeg(bytes, sub));
    ASSERT_EQ(sub.num_rects, 1u);
    const AVSubtitleRect* fr = sub.rects[0];
    // The union of both buttons: x 100 to 500 and y 200 to 330.
    EXPECT_EQ(QRect(fr->x, fr->y, fr->w, fr->h), QRect(100, 200, 400, 130));
    EXPECT_TRUE(fr->flags & AV_SUBTITLE_FLAG_FORCED);
    EXPECT_NEAR(int(sub.end_display_time), 10080, 12);
    // FFmpeg renumbers colours; the picture must still map one to one.
    int map[4] = {-1, -1, -1, -1};
    bool same = true;
    for (int y = 0; y < fr->h && same; ++y)
        for (int x = 0; x < fr->w && same; ++x) {
            const int ours_v = built.Pixel(x, y);
            // Rows are addressed through linesize, since FFmpeg may store lines longer than the
            // picture is wide.
            const int theirs = fr->data[0][y * fr->linesize[0] + x];
            // The first pixel with one of our values fixes FFmpeg's number for it, and later
            // pixels with that value must show the same number.
            if (map[ours_v] < 0)
                map[ours_v] = theirs;
            same = map[ours_v] == theirs;
        }
    EXPECT_TRUE(same);
    avsubtitle_free(&sub);
}

TEST_F(Highlights, FailedPictureGivesAnEmptyUnitAndAWarning)
{
    AddButton(100, 200, 300, 240, Picture("a.png", 200, 40, [](int, int) { return 1; }));
    AddButton(100, 260, 300, 300, dir.filePath("gone.png"));
    page->Load();  // still encodable
    // One bad picture gives one warning; the good button adds none. Its arguments carry the file
    // and the page, which the next lines look for.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].contains("gone.png")) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains("Main page")) << warnings[0].toStdString();

    std::unique_ptr<TSubPData> unit;
    const TMenu_Buttons* set = nullptr;
    // The call still succeeds and delivers a unit: a valid packet with the usual duration but no
    // picture in it.
    ASSERT_TRUE(page->EncodeHighlight(unit, set, record, 2040000));
    EXPECT_TRUE(page->highlight->rects.empty());  // no partial picture
    TSPUH back;
    ASSERT_GT(back.LoadPacket(unit->GetData(), unit->GetSize()), 0);
    EXPECT_NEAR(back.Duration, 10080, 12);
    SubPicture decoded;
    // No palette is passed, as there is no picture to colour.
    back.DecodeToSubtitle(decoded, nullptr);
    EXPECT_TRUE(decoded.rects.empty());
}

// ---- display time -------------------------------------------------------------

TEST(HighlightDuration, Table)
{
    // mainEnd and time are in microseconds. The PAL rows round up to the next multiple of 12
    // frames, and a whole multiple still moves on: 240 becomes 252, and 252 x 40 ms = 10080. For
    // NTSC, 270 x 1001 / 30 gives 9009 ms.
    struct {
        int64_t mainEnd, time;
        bool pal;
        int32_t ms;
    } cases[] = {
        {12000000, 2040000, true, 10080},   // 9.96 s = 249 frames -> 252
        {12000000, 2400000, true, 10080},   // 9.6 s = 240 frames, whole: one group more
        {12000000, 11960000, true, 480},    // one frame left: one group
        {12000000, 13000000, true, 100},    // asked past the end: at least 100 ms
        {10000000, 1000000, false, 9009},   // 269 frames -> 270 at 30000/1001
        {10000000, 0, false, 10010},        // 299 frames -> 300
    };
    for (const auto& c : cases)
        EXPECT_EQ(HighlightDurationMs(c.mainEnd, c.time, c.pal), c.ms)
            << c.mainEnd << " " << c.time << " " << c.pal;
    // A 13 s PAL page is encoded for 336 frames.
    EXPECT_EQ(GopRoundedDuration(13000000, true), 13440000);
    // 12 s are exactly 300 frames or 25 groups of 12, and the result is again one group more: 312
    // frames of 40000.
    EXPECT_EQ(GopRoundedDuration(12000000, true), 12480000);
    EXPECT_EQ(GopRoundedDuration(10000000, false), 10010000);
}

TEST_F(Highlights, HandedOutOncePastTheIntro)
{
    AddButton(100, 200, 300, 240, Picture("a.png", 200, 40, [](int, int) { return 1; }));
    ASSERT_TRUE(page->Load());
    std::unique_ptr<TSubPData> unit;
    const TMenu_Buttons* set = nullptr;
    EXPECT_FALSE(page->EncodeHighlight(unit, set, record, 1960000));  // in the intro
    EXPECT_FALSE(page->EncodeHighlight(unit, set, record, 2000000));  // not yet past it
    EXPECT_FALSE(unit);
    ASSERT_TRUE(page->EncodeHighlight(unit, set, record, 2040000));
    // Emptied so that the check after the refused call proves that nothing new was put in.
    unit.reset();
    EXPECT_FALSE(page->EncodeHighlight(unit, set, record, 2080000));  // once a page
    EXPECT_FALSE(unit);
    // Loading the page again starts a new round.
    page->Unload();
    ASSERT_TRUE(page->Load());
    // The time need not be the first frame after the intro; any later request in the main part
    // gets the unit if it is still due.
    EXPECT_TRUE(page->EncodeHighlight(unit, set, record, 5000000));

    // A page without buttons has nothing to hand out.
    auto* bare = static_cast<TVideo_Scene_Renderer*>(enc.Add());
    bare->main_duration = 10000000;
    // The unit from the call above is still held and would make the last check fail.
    unit.reset();
    EXPECT_FALSE(bare->EncodeHighlight(unit, set, record, 40000));
    EXPECT_FALSE(unit);
}

// A page through the MPEG-2 encoder: spuunmux finds its one highlight unit,
// and libdvdread sees the buttons with their planned commands in every NAV pack
// from the highlight on.
TEST_F(Highlights, PageEncodesWithItsHighlightAndCommands)
{
    page->style = MNUS_ROOT;
    // Without an intro the highlight is due from the first frame after time 0.
    page->intro_duration = 0;
    page->main_duration = 1000000;
    page->buttons.color_schemes.AddItem();
    page->buttons.pattern = 0xFFFFFFFFu;
    AddButton(100, 200, 300, 240, Picture("a.png", 200, 40, [](int, int y) { return y < 20 ? 1 : 2; }))
        ->location = ML_RESUME;
    AddButton(100, 260, 300, 300, Picture("b.png", 200, 40, [](int x, int) { return 1 + x % 2; }))
        ->location = ML_GO_SETTINGS_MENU;
    uint16_t counter = 3;
    // The commands have to be planned before encoding, because the encoder writes them into the
    // NAV packs that are compared with the buttons below.
    enc.PlanPgcs(1, counter);
    ASSERT_TRUE(page->Load());

    const QString folder = dir.filePath("VIDEO_TS");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString vob = folder + "/VTS_01_0.VOB";
    TFFMpeg_encoder encoder;
    QStringList errors;
    encoder.OnLog = [&](TSender, TSeverity severity, const QString& text, std::span<const TFormatArg>) {
        if (severity == EVT_ERROR)
            errors << text;
    };
    encoder.FileCluster().SetPath(folder);
    encoder.FileCluster().AddFile(vob, TFileCluster::VobReserve);
    encoder.AudioDisabled = true;
    encoder.SetSubpictureStreamCount(1);
    encoder.SetSubpictureLanguage(0, QString());
    // Encodes whole groups of frames: by the rounding in the Table test, the 25 frames of this
    // page become 36.
    encoder.SetDuration(GopRoundedDuration(page->GetTotalDuration(), true));
    encoder.OnFrameRequest = [&](TFFMpeg_encoder&, int, int, int, int64_t t, Bitmap32& b,
                                 uint16_t& vobId, uint8_t& cellId, bool&) {
        page->RenderFrame(b, t);
        vobId = page->vob_number;
        cellId = 1;
    };
    int units = 0;
    encoder.OnSubpictureRequest = [&](TFFMpeg_encoder&, int, int, int, int64_t t, uint16_t,
                                      uint8_t, std::unique_ptr<TSubPData>& unit,
                                      const TMenu_Buttons*& set) {
        // Adds 0 or 1 for each request. The encoder may ask often, but the page hands its unit out
        // once, so the sum must end at 1.
        units += page->EncodeHighlight(unit, set, record, t);
    };
    ASSERT_TRUE(encoder.Encode(&record)) << errors.join('\n').toStdString();
    EXPECT_EQ(units, 1);

    const std::vector<test::NavPack> navs = test::ReadNavPacks(vob);
    // At least two packs are needed, because with a single one the bound after the loop would
    // accept a file without buttons.
    ASSERT_GE(navs.size(), 2u);
    int withButtons = 0;
    for (const test::NavPack& n : navs) {
        // A pack without buttons is allowed here; the count after the loop limits how many there
        // may be.
        if (n.pci.hli.hl_gi.btn_ns == 0)
            continue;
        ++withButtons;
        ASSERT_EQ(n.pci.hli.hl_gi.btn_ns, 2);
        for (int i = 0; i < 2; ++i) {
            const btni_t& b = n.pci.hli.btnit[i];
            EXPECT_EQ(b.x_start, 100u);
            EXPECT_EQ(b.y_start, 200u + 60u * unsigned(i));
            std::array<uint8_t, 8> cmd;
            // The command is copied out as eight raw bytes so that it compares directly with the
            // planned array.
            std::memcpy(cmd.data(), b.cmd.bytes, 8);
            EXPECT_EQ(cmd, page->Button(i)->command) << "button " << i + 1;
        }
    }
    // Every VOBU after the first one carries the buttons.
    EXPECT_GE(withButtons, int(navs.size()) - 1);
    std::array<uint8_t, 8> settings{};  // no settings page in this domain: PGC 1
    Cmd_SetReg_Imm_LinkPGCN(settings.data(), 1, GPRM_PAGE_LEFT, CMD_SET_MOV, 1);
    EXPECT_EQ(page->Button(1)->command, settings);

    // spuunmux finds one unit; its picture has the masks' layout.
    QDir(dir.path()).mkdir("spu");
    const QString base = dir.filePath("spu/hl");
    const test::ToolResult r =
        test::RunTool("spuunmux", {"-o", base, "-s", "0", "-F", "PAL", vob});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    QFile xmlFile(base + ".xml");
    ASSERT_TRUE(xmlFile.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(xmlFile.readAll());
    // The space after the tag name keeps longer tags that start the same way out of the count.
    EXPECT_EQ(xml.count("<spu "), 1);
    const auto xOff = QRegularExpression(R"re(xoffset="(\d+)")re").match(xml);
    const auto yOff = QRegularExpression(R"re(yoffset="(\d+)")re").match(xml);
    ASSERT_TRUE(xOff.hasMatch() && yOff.hasMatch()) << xml.toStdString();
    EXPECT_EQ(xOff.captured(1).toInt(), 100);
    EXPECT_EQ(yOff.captured(1).toInt(), 200);
    QImage png(base + "00000.png");
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(200, 100));
    // In page coordinates: rows 0-19 of the first button share one colour,
    // rows 20-39 another; the gap between the buttons is the background.
    auto at = [&](int x, int y) { return png.pixel(x - 100, y - 200); };
    // The three samples are row 5 and row 25 of the first button, with mask values 1 and 2, and
    // row 50, inside the gap. Only equality is compared, so the test does not depend on the
    // colours the tool writes.
    const QRgb top = at(150, 205), lower = at(150, 225), gap = at(150, 250);
    EXPECT_NE(top, lower);
    EXPECT_NE(top, gap);
    EXPECT_EQ(at(299, 219), top);
    EXPECT_EQ(at(100, 239), lower);
    // The second button alternates by column: columns 1 and 3 both hold value 2 on different rows,
    // while column 0 holds 1.
    EXPECT_EQ(at(101, 270), at(103, 290));
    EXPECT_NE(at(100, 270), at(101, 270));
}

}  // namespace
}  // namespace kf
