// The resize dialog: bar ranges, the seek target, the marks, the settings it
// shows and stores, Cancel and OK, the picture it pushes against ffmpeg's own
// crop, scale and pad, damaged sources, and its opening from the main window.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest/QTest>

#include <cmath>
#include <cstring>

#include "app/D_QelPushPreview.h"
#include "app/F_ReelforgeMain.h"
#include "app/QelAdvTrackBarExt.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/dialogs/F_Resize.h"
#include "app/frames/segments_model.h"
#include "app_test_support.h"
#include "input/av_input_file.h"
#include "input/input_plugins.h"
#include "input/preview_sources.h"
#include "project_builder.h"
#include "resize_support.h"
#include "support/fixtures.h"
#include "support/strict_prompt.h"
#include "test_home.h"

namespace kf {
namespace {

using test::PumpUntil;

// Keeps the luma of each picture pushed and counts the pushes.
class CapturingFilter : public TQelPushPreviewFilter {
public:
    bool PushPicture(const TQelPushPicture& Picture) override
    {
        // Counted before the format test, so a push in another pixel format raises the count while
        // Width, Height and Luma keep the last picture that was captured.
        ++Pushes;
        if (Picture.PixFmt == AV_PIX_FMT_YUV420P && Picture.Planes.data[0]) {
            Width = Picture.Width;
            Height = Picture.Height;
            // Stored packed, without the line padding: At() and Psnr() step from row to row by
            // Width alone.
            Luma.resize(size_t(Width) * Height);
            // Row by row, because linesize may be larger than the width; one copy of the whole
            // plane would shift the rows.
            for (int y = 0; y < Height; ++y)
                std::memcpy(Luma.data() + size_t(y) * Width,
                            Picture.Planes.data[0] + ptrdiff_t(y) * Picture.Planes.linesize[0],
                            size_t(Width));
        }
        return TQelPushPreviewFilter::PushPicture(Picture);
    }
    // The parameters hide the members of the same name, which stay as the last captured picture
    // left them. Only the calls are counted here, and a rise in the count stands for a rebuilt
    // graph.
    bool SetVideoSize(int32_t Width, int32_t Height) override
    {
        ++SizeSets;
        return TQelPushPreviewFilter::SetVideoSize(Width, Height);
    }
    // No bounds check: it may be called only after a picture was captured, with x below Width and
    // y below Height.
    int At(int x, int y) const { return Luma[size_t(y) * Width + x]; }

    int Pushes = 0;
    int SizeSets = 0;
    int Width = 0, Height = 0;
    std::vector<uint8_t> Luma;
};

// Second s is a flat grey of luma 40 + 35 s. MPEG-2 with B-frames: its
// decoder holds a picture back, which a seek must throw away.
QString GreySteps()
{
    // A key picture every 25 frames at 25 frames a second puts one at the start of each second,
    // and the huge scene-change threshold keeps the grey steps from adding others. The last
    // second, 5, has luma 40 + 35 * 5 = 215.
    return test::FfmpegFixture(
        "rs_greys.mkv",
        {"-f", "lavfi", "-i",
         "nullsrc=s=320x240:r=25,format=yuv420p,geq=lum='40+35*floor(T)':cb=128:cr=128", "-t",
         "6", "-c:v", "mpeg2video", "-g", "25", "-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000", "-q:v", "2"});
}

// Each test edits one titleset through a real dialog. Edit() runs the dialog modally and the
// test's checks act from inside its event loop, while the pictures arrive in the CapturingFilter
// that the dialog asked MakePushPreview for.
class ResizeDialog : public ::testing::Test {
protected:
    // Also called by hand at the top of the loops that need a fresh project and dialog for each
    // row, so it has to replace whatever an earlier call left.
    void SetUp() override
    {
        RegisterInputPlugins();
        // Null means that the dialog has not asked for a preview yet. Without the reset, a later
        // row would read the filter of the dialog before it.
        filter = nullptr;
        project = std::make_unique<Tinput_titlesets>();
        t = project->AddTitleset();
        dialog = std::make_unique<Tfrm_resize>();
        // The dialog gets the shared pointer and the fixture keeps only the raw one, so filter may
        // be used only while the dialog still holds its preview. If the dialog asks again, filter
        // moves to the new object, whose counts start at 0.
        dialog->MakePushPreview = [this] {
            auto f = std::make_shared<CapturingFilter>();
            filter = f.get();
            return f;
        };
    }
    // The loops call this by hand and the framework calls it once more at the end; the second
    // reset finds an empty pointer and does nothing.
    void TearDown() override
    {
        // The dialog goes before the events are run, while the project it worked on still exists.
        dialog.reset();
        QCoreApplication::processEvents();
    }
    // Appends: the present count is the index behind the last file.
    Tinput_file* Add(const QString& path) { return AddSource(*t, path, t->FileSet().Count()); }
    // Runs the modal edit; during() acts while it is up, then OK or Cancel.
    bool Edit(const std::function<void()>& during, bool ok)
    {
        // Queued first, since EditProcessing does not return while the dialog is up; the timer
        // fires once its event loop runs. The references it captures stay valid for that time. A
        // failed ASSERT in during() leaves only that function, so the button is still clicked and
        // the test cannot hang in the dialog.
        QTimer::singleShot(0, dialog.get(), [&] {
            during();
            (ok ? dialog->bt_ok : dialog->bt_cancel)->click();
        });
        return dialog->EditProcessing(t->img_processings(), ResizeSourceFiles(*t));
    }
    bool WaitPushes(int n)
    {
        // n is the total since the filter was made, not a number of further pushes. For the next
        // picture, read Pushes before the change and pass that plus one. A filter that does not
        // exist yet counts as not there.
        return PumpUntil([&] { return filter && filter->Pushes >= n; }, 20000);
    }
    // The eight margins as the bars show them and as the item holds them.
    std::vector<int> Bars() const
    {
        // The order must stay the same as in Margins(), left, top, right, bottom for crop and then
        // for padding, as the tests compare the two lists element by element.
        const Tfrm_resize& d = *dialog;
        return {d.tb_cropleft->value(),   d.tb_croptop->value(),  d.tb_cropright->value(),
                d.tb_cropbottom->value(), d.tb_padleft->value(),  d.tb_padtop->value(),
                d.tb_padright->value(),   d.tb_padbottom->value()};
    }
    static std::vector<int> Margins(const TImageProcessing& s)
    {
        return {s.crop_left, s.crop_top, s.crop_right, s.crop_bottom,
                s.pad_left,  s.pad_top,  s.pad_right,  s.pad_bottom};
    }

    // Declared before the dialog, so that it is destroyed after it.
    std::unique_ptr<Tinput_titlesets> project;
    Tinput_titleset* t = nullptr;
    std::unique_ptr<Tfrm_resize> dialog;
    CapturingFilter* filter = nullptr;
};

// ---- functions --------------------------------------------------------------------------------

TEST(ResizeDialogParts, MarginMaximaNeverNegative)
{
    // The rows fit half the size, less 8, rounded down to a multiple of 8 and never below 0. 1080
    // gives 540, then 532, then 528; 33 gives 16, then 8; 8 would give -4 and ends at 0.
    const std::pair<int, int> rows[] = {{720, 352}, {576, 280}, {1920, 952}, {1080, 528},
                                        {540, 256}, {408, 192}, {16, 0},     {8, 0},
                                        {2, 0},     {0, 0},     {33, 8}};
    for (const auto& [size, max] : rows)
        EXPECT_EQ(ResizeMarginMax(size), max) << size;
}

TEST(ResizeDialogParts, SeekTimeByCodecInMicroseconds)
{
    // INT64_MIN stands for a stream without a known start and adds nothing. In the first row 45000
    // / 90000 is 0.5 s, so second 2 becomes 2500000. In the WMV2 row the start of 500 / 1000 s is
    // left out. A time base of 0 gives no usable time, and the answer is -1.
    const struct {
        CodecID codec;
        int64_t seconds;
        AVRational base;
        int64_t start;
        int64_t micro;
    } rows[] = {
        {CODEC_ID_MPEG2VIDEO, 2, {1, 90000}, 45000, 2500000},  // start 0.5 s added
        {CODEC_ID_H264, 3, {1, 1000}, INT64_MIN, 3000000},
        {CODEC_ID_H264, 3, {1, 1000}, 0, 3000000},
        // The Windows Media codings count in the stream's units without its start.
        {CODEC_ID_WMV2, 2, {1, 1000}, 500, 2000000},
        {CODEC_ID_WMV1, 2, {1, 1000}, INT64_MIN, 2000000},
        {CODEC_ID_MPEG4, 1, {0, 1}, 0, -1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ResizeSeekTime(r.codec, r.seconds, r.base, r.start), r.micro) << r.codec;
}

TEST(ResizeDialogParts, MarksStayInThePictureAndOutOfTheSafeArea)
{
    // Each line has 48 bytes more than the picture is wide, so code that took the width for the
    // line size, or wrote past the right edge, shows up.
    const int w = 720, h = 540, line = 768;
    std::vector<uint8_t> plane(size_t(line) * h, 16);
    // The line padding holds another value: no mark may land there.
    for (int y = 0; y < h; ++y)
        std::memset(plane.data() + size_t(y) * line + w, 77, line - w);
    auto at = [&](int x, int y) { return int(plane[size_t(y) * line + x]); };

    DrawResizeMarks(plane.data(), line, w, h, false);
    // The border is two pixels wide: column 1 is marked and column 2, checked below, keeps the 16
    // of the plane.
    for (auto [x, y] : {std::pair{0, 0}, {719, 539}, {1, 270}, {718, 270}, {360, 1}, {360, 538}})
        EXPECT_EQ(at(x, y), 240) << x << "," << y;
    EXPECT_EQ(at(2, 270), 16);
    // Column 58 belongs to the safe area's frame, so it must stay untouched until that is asked
    // for.
    EXPECT_EQ(at(58, 270), 16) << "no safe area asked for";

    // Drawn over the same plane, which already has the border. The safe area leaves out a twelfth
    // on each side: 720 / 12 = 60 and 540 / 12 = 45.
    DrawResizeMarks(plane.data(), line, w, h, true);
    // The frame just outside [60, 660) x [45, 495).
    for (int x : {58, 59, 660, 661})
        EXPECT_EQ(at(x, 270), 240) << x;
    for (int y : {43, 44, 495, 496})
        EXPECT_EQ(at(360, y), 240) << y;
    // The first column and row inside the safe area keep the picture; the frame lies wholly
    // outside them.
    EXPECT_EQ(at(60, 270), 16);
    EXPECT_EQ(at(360, 45), 16);
    // Hatch: row 2k and 2k + 1 at k mod 32, every 32, only outside.
    EXPECT_EQ(at(33, 2), 240);
    // Row 100 is 2 * 50, so k is 50 and the hatch starts at 50 mod 32 = 18. Then 18 is left of the
    // safe area, 18 + 96 = 114 is inside it and stays plain, and 18 + 672 = 690 is right of it.
    // Row 101 has the same k.
    EXPECT_EQ(at(50 % 32, 100), 240);
    EXPECT_EQ(at(50 % 32 + 32 * 3, 100), 16) << "inside the safe area";
    EXPECT_EQ(at(50 % 32 + 32 * 21, 101), 240) << "right of it";
    for (int y = 0; y < h; ++y)
        for (int x = w; x < line; ++x)
            ASSERT_EQ(at(x, y), 77) << x << "," << y;
}

// ---- the dialog -------------------------------------------------------------------------------

TEST_F(ResizeDialog, BarRangesFollowTheSourceAndTheTarget)
{
    // The crop limits come from the source's size and the padding limits from the preview's
    // square-pixel target, 720x540 or, when wide, 720x408. By ResizeMarginMax 540 gives 256 and
    // 408 gives 192. The 8x8 source leaves nothing to crop but can still be padded.
    const struct {
        const char* name;
        QString size;
        bool wide;
        int cropX, cropY, padX, padY;
    } rows[] = {
        {"pal", "720x576", false, 352, 280, 352, 256},
        {"hd wide", "1920x1080", true, 952, 528, 352, 192},
        {"tiny", "8x8", false, 0, 0, 352, 256},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        t->SetWide(r.wide);
        Add(test::FfmpegFixture(
            QStringLiteral("rs_%1.mkv").arg(r.size),
            QStringList{"-f", "lavfi", "-i",
                        QStringLiteral("testsrc2=size=%1:rate=25").arg(r.size)} +
                test::ResizeX264(1)));
        Edit(
            [&] {
                // A maximum other than 400 is taken as the sign that the source's size has reached
                // the bars. This works only as long as no row expects 400 for cropX.
                ASSERT_TRUE(PumpUntil([&] { return dialog->tb_cropleft->maximum() != 400; }));
                EXPECT_EQ(dialog->tb_cropleft->maximum(), r.cropX);
                EXPECT_EQ(dialog->tb_cropright->maximum(), r.cropX);
                EXPECT_EQ(dialog->tb_croptop->maximum(), r.cropY);
                EXPECT_EQ(dialog->tb_cropbottom->maximum(), r.cropY);
                EXPECT_EQ(dialog->tb_padleft->maximum(), r.padX);
                EXPECT_EQ(dialog->tb_padright->maximum(), r.padX);
                EXPECT_EQ(dialog->tb_padtop->maximum(), r.padY);
                EXPECT_EQ(dialog->tb_padbottom->maximum(), r.padY);
                EXPECT_GE(dialog->tb_cropleft->value(), 0);
            },
            false);
        TearDown();
    }
}

TEST_F(ResizeDialog, SymmetricCropStoresBothSidesInOneStep)
{
    Add(test::ResizeTestSource());
    Edit(
        [&] {
            ASSERT_TRUE(WaitPushes(1));
            dialog->rb_resize_user->setChecked(true);
            dialog->ck_sym_pad_crop->setChecked(true);
            // Read after the option is set, so that only the bar's move is counted. The picture is
            // pushed within setValue, so the count is compared at once, without waiting.
            const int before = filter->Pushes;
            dialog->tb_cropleft->setValue(64);
            EXPECT_EQ(dialog->tb_cropright->value(), 64);
            EXPECT_EQ(dialog->CurrentItem()->crop_left, 64);
            EXPECT_EQ(dialog->CurrentItem()->crop_right, 64);
            EXPECT_EQ(filter->Pushes, before + 1) << "one store, one picture";
            // Without the option the other side stays.
            dialog->ck_sym_pad_crop->setChecked(false);
            // The right side keeps the 64 from the symmetric step, which shows that switching the
            // option off does not reset it.
            dialog->tb_cropleft->setValue(32);
            EXPECT_EQ(dialog->CurrentItem()->crop_left, 32);
            EXPECT_EQ(dialog->CurrentItem()->crop_right, 64);
        },
        false);
}

TEST_F(ResizeDialog, PressingABarUnderAutomaticStoresTheEightAsUserDefined)
{
    Add(test::ResizeTestSource());
    Edit(
        [&] {
            ASSERT_TRUE(WaitPushes(1));
            ASSERT_TRUE(dialog->rb_resize_auto->isChecked());
            const std::vector<int> shown = Bars();
            // A 16:9 picture in a 4:3 frame: the automatic mode worked margins out.
            EXPECT_NE(shown, std::vector<int>(8, 0));
            // Only the press is sent before the checks: taking hold of a bar is enough to leave
            // the automatic mode. The stored margins are compared with the bars read again,
            // because a press on a slider may move it.
            QTest::mousePress(dialog->tb_padtop, Qt::LeftButton, {}, QPoint(2, 2));
            EXPECT_TRUE(dialog->rb_resize_user->isChecked());
            EXPECT_EQ(dialog->CurrentItem()->padding_method, IPM_USER);
            EXPECT_EQ(Margins(*dialog->CurrentItem()), Bars());
            QTest::mouseRelease(dialog->tb_padtop, Qt::LeftButton, {}, QPoint(2, 2));
        },
        false);
}

TEST_F(ResizeDialog, LetterboxShowsTheMarginsOfTheProcessing)
{
    Add(test::ResizeTestSource());
    Edit(
        [&] {
            ASSERT_TRUE(WaitPushes(1));
            dialog->rb_resize_letterbox->setChecked(true);
            // The expected margins are worked out by a separate TImageProcessing. At full width
            // 640x360 becomes 720x405, which leaves bands above and below in a 4:3 frame, so
            // pad_top has to be above 0.
            TImageProcessing expected;
            expected.padding_method = IPM_LETTERBOX;
            expected.SetTargetWidth(720, false);
            expected.ComputeGeometry(640, 360, false, 1.0);
            EXPECT_EQ(Bars(), Margins(expected));
            EXPECT_GT(expected.pad_top, 0);
            EXPECT_EQ(Margins(*dialog->CurrentItem()), Margins(expected));
        },
        false);
}

TEST_F(ResizeDialog, CancelLeavesTheTitlesetAndOkCopies)
{
    Add(test::ResizeTestSource());
    const std::vector<int> before = Margins(*t->img_processings().GetItem(0));
    // Used for both runs, so that Cancel and OK are judged on the same changes. It alters the
    // shape of the frame as well as the margins, and Cancel must take back both.
    auto change = [&] {
        dialog->rb_format_wide->setChecked(true);
        dialog->rb_resize_user->setChecked(true);
        dialog->tb_croptop->setValue(24);
        dialog->tb_padleft->setValue(16);
        ASSERT_TRUE(WaitPushes(1));
    };
    EXPECT_FALSE(Edit(change, false));
    EXPECT_FALSE(t->IsWide());
    EXPECT_EQ(t->img_processings().GetItem(0)->padding_method, IPM_AUTO);
    EXPECT_EQ(Margins(*t->img_processings().GetItem(0)), before);

    EXPECT_TRUE(Edit(change, true));
    EXPECT_TRUE(t->IsWide());
    const TImageProcessing& s = *t->img_processings().GetItem(0);
    EXPECT_EQ(s.padding_method, IPM_USER);
    EXPECT_EQ(s.crop_top, 24);
    EXPECT_EQ(s.pad_left, 16);
    // The set's own target size again, not the preview's square one.
    EXPECT_EQ(s.target_width, t->img_processings().target_width);
    EXPECT_EQ(s.target_height, t->img_processings().target_height);
}

TEST_F(ResizeDialog, RangeComesFromTheDurationAndStartsHalfWay)
{
    // The user's duration takes the place of the clip's own 6 s. It reads as 95.6 s: the bar
    // counts whole seconds, so it ends at 95, and half of that, rounded down, is 47.
    Add(GreySteps())->duration_from_user = 95600000;
    Edit(
        [&] {
            ASSERT_TRUE(PumpUntil([&] { return dialog->PreviewOpen(); }));
            EXPECT_EQ(dialog->tb_preview_position->minimum(), 0);
            EXPECT_EQ(dialog->tb_preview_position->maximum(), 95);
            EXPECT_EQ(dialog->tb_preview_position->value(), 47);
        },
        false);
}

TEST_F(ResizeDialog, SteppingBackShowsTheSecondAskedFor)
{
    Add(GreySteps());
    // Reads filter at the time of the call, so it may be used only after WaitPushes has succeeded.
    auto middle = [&] { return filter->At(filter->Width / 2, filter->Height / 2); };
    Edit(
        [&] {
            ASSERT_TRUE(WaitPushes(1));
            EXPECT_EQ(dialog->tb_preview_position->maximum(), 6);
            // The bar runs to 6 and starts half way, at second 3, with luma 145. One second is a
            // step of 35, so with a tolerance of 6 a picture from a neighbouring second cannot
            // pass.
            EXPECT_NEAR(middle(), 40 + 35 * 3, 6);
            EXPECT_EQ(dialog->LbpreviewDetails->text(), "Time at cursor: 00:00:03.000");
            // Forward to 5, luma 215, and then back to 2, luma 110. A picture the decoder still
            // held from before the seek would show the wrong grey.
            for (int second : {5, 2}) {
                const int pushes = filter->Pushes;
                dialog->tb_preview_position->setValue(second);
                ASSERT_TRUE(WaitPushes(pushes + 1));
                EXPECT_NEAR(middle(), 40 + 35 * second, 6) << second;
            }
            EXPECT_EQ(dialog->LbpreviewDetails->text(), "Time at cursor: 00:00:02.000");
        },
        false);
}

TEST_F(ResizeDialog, GraphIsRebuiltOnlyForANewSize)
{
    Add(GreySteps());
    Edit(
        [&] {
            ASSERT_TRUE(WaitPushes(1));
            EXPECT_EQ(filter->SizeSets, 1);
            EXPECT_EQ(filter->FrameRate().num, Tfrm_resize::kPreviewRate);
            dialog->tb_preview_position->setValue(1);
            // A new position has to be sought and decoded, so it is waited for. The changes of
            // mode and format below push within the call and are checked at once.
            ASSERT_TRUE(WaitPushes(2));
            dialog->rb_resize_letterbox->setChecked(true);
            EXPECT_EQ(filter->Pushes, 3);
            EXPECT_EQ(filter->SizeSets, 1) << "same size, same graph";
            // The wide format takes the preview from 720x540 to 720x408, and only this new size
            // needs a second setup.
            dialog->rb_format_wide->setChecked(true);
            EXPECT_EQ(filter->SizeSets, 2);
            EXPECT_EQ(filter->Height, 408);
            EXPECT_TRUE(dialog->WorkingProcessings().Wide);
        },
        false);
}

// Luma PSNR of a against b over the rectangle [x0, x1) x [y0, y1) of width w.
double Psnr(const std::vector<uint8_t>& a, const uint8_t* b, int w, QRect r)
{
    double sum = 0;
    int n = 0;
    // QRect's right and bottom are the last column and row inside it, so the loops include them.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const double d = double(a[size_t(y) * w + x]) - b[size_t(y) * w + x];
            sum += d * d;
            ++n;
        }
    // An empty rectangle counts as no error, and no error gives 99 in place of a division by zero.
    // The 35 dB asked for below allows a mean squared error of about 20.
    const double mse = n ? sum / n : 0;
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(ResizeDialog, PushedPictureIsFfmpegsCropScalePadWithTheMarks)
{
    const QString source = test::ResizeTestSource();
    Add(source);
    Edit(
        [&] {
            ASSERT_TRUE(WaitPushes(1));
            // The two modes try both halves of the graph: letterbox pads the 16:9 picture in the
            // 4:3 frame, pan and scan crops it.
            for (QRadioButton* mode : {dialog->rb_resize_letterbox, dialog->rb_resize_panscan}) {
                SCOPED_TRACE(mode->objectName().toStdString());
                const int pushes = filter->Pushes;
                mode->setChecked(true);
                ASSERT_TRUE(WaitPushes(pushes + 1));
                ASSERT_EQ(filter->Width, 720);
                ASSERT_EQ(filter->Height, 540);
                const TImageProcessing& s = *dialog->CurrentItem();
                // ffmpeg's crop takes the size that is left and then the corner, so both margins
                // are taken from the 640x360 source. Its pad takes the full frame and then the
                // corner where the picture goes.
                const QString graph =
                    QStringLiteral(
                        "crop=%1:%2:%3:%4,scale=%5:%6:flags=fast_bilinear,pad=720:540:%7:%8")
                        .arg(640 - s.crop_left - s.crop_right)
                        .arg(360 - s.crop_top - s.crop_bottom)
                        .arg(s.crop_left)
                        .arg(s.crop_top)
                        .arg(s.GetScaledWidth())
                        .arg(s.GetScaledHeight())
                        .arg(s.pad_left)
                        .arg(s.pad_top);
                // The second sought here has to be the one the preview stands on, otherwise two
                // different pictures are compared.
                const test::ToolResult r = test::RunTool(
                    "ffmpeg", {"-v", "error", "-ss", "1", "-i", source, "-frames:v", "1", "-vf",
                               graph, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
                ASSERT_TRUE(r.ok()) << r.err.toStdString();
                // In yuv420p output the luma plane comes first and without line padding, so the
                // first 720 * 540 bytes are all that is compared.
                ASSERT_GE(r.out.size(), 720 * 540);
                const auto* ref = reinterpret_cast<const uint8_t*>(r.out.constData());
                // The border is ours; the picture inside is the same.
                for (auto [x, y] : {std::pair{0, 0}, {719, 539}, {1, 270}, {718, 270}, {360, 1}})
                    EXPECT_EQ(filter->At(x, y), 240) << x << "," << y;
                // Leaves out the padding and the two-pixel border, whichever reaches further on
                // each side. With no padding on the left and right, the columns compared are 2 to
                // 717.
                const QRect inside(std::max(2, s.pad_left), std::max(2, s.pad_top),
                                   720 - std::max(2, s.pad_left) - std::max(2, s.pad_right),
                                   540 - std::max(2, s.pad_top) - std::max(2, s.pad_bottom));
                EXPECT_GE(Psnr(filter->Luma, ref, 720, inside), 35.0);
            }
            // The safe area comes on the same picture, without a new setup.
            const std::vector<uint8_t> plain = filter->Luma;
            const int pushes = filter->Pushes;
            dialog->ck_show_safe_area->click();
            ASSERT_EQ(filter->Pushes, pushes + 1);
            for (int x : {58, 59, 660, 661})
                EXPECT_EQ(filter->At(x, 270), 240) << x;
            for (int y : {43, 44, 495, 496})
                EXPECT_EQ(filter->At(360, y), 240) << y;
            // The centre lies inside the safe area, where no mark is drawn, so it must equal the
            // picture before.
            EXPECT_EQ(filter->At(360, 270), plain[size_t(270) * 720 + 360]);
        },
        false);
}

TEST_F(ResizeDialog, DamagedSourcesLeaveThePreviewAsItWas)
{
    QFile good(test::ResizeTestSource());
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();
    QByteArray corrupt = bytes;
    // The first 4096 bytes stay whole, so that the file can still be opened and the damage is met
    // while reading. XOR with a value other than 0 changes each byte it touches.
    for (qsizetype i = 4096; i < corrupt.size(); i += 997)
        corrupt[i] = char(corrupt[i] ^ 0x5A);
    QByteArray garbage(bytes.size(), '\0');
    // A fixed formula rather than random bytes, so each run sees the same garbage. The length is
    // that of the good file.
    for (qsizetype i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919 + 13) % 251);
    const struct {
        const char* name;
        QByteArray analysed;  // what the file held when it was added
        QByteArray now;       // what it holds when the dialog opens it
        bool opens;
    } rows[] = {
        {"truncated", bytes.left(bytes.size() * 2 / 5), bytes.left(bytes.size() * 2 / 5), true},
        {"corrupt", corrupt, corrupt, true},
        {"replaced by garbage", bytes, garbage, false},
    };
    test::StrictPrompt prompt;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        const QString path =
            test::FixtureDir() + "/rs_damaged_" + QString(r.name).replace(' ', '_') + ".mkv";
        auto write = [&](const QByteArray& data) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(data);
        };
        // The file is added while it holds the analysed bytes and rewritten only afterwards. In
        // the last row the project therefore knows a good video, and the dialog finds something
        // else when it opens it.
        write(r.analysed);
        Add(path);
        write(r.now);
        Edit(
            [&] {
                // The input is set even when opening failed, so it marks the end of the attempt;
                // waiting for PreviewOpen() would time out in the garbage row.
                ASSERT_TRUE(PumpUntil([&] { return dialog->PreviewInput() != nullptr; }));
                EXPECT_EQ(dialog->PreviewOpen(), r.opens);
                for (int second : {0, 2, 1, 0}) {
                    dialog->tb_preview_position->setValue(second);
                    // The condition is never met, so this just runs the event loop for 150 ms. No
                    // picture is demanded, since a damaged place may not give one.
                    PumpUntil([] { return false; }, 150);
                }
                if (!r.opens) {
                    // SetUp cleared filter, so null here proves that the dialog never asked for a
                    // push preview.
                    EXPECT_EQ(filter, nullptr) << "nothing was shown";
                    // No retry while the source stays selected.
                    EXPECT_FALSE(dialog->PreviewOpen());
                }
            },
            false);
        TearDown();
    }
}

TEST_F(ResizeDialog, PreviewPanelPlacesTheBarAndTheSources)
{
    Add(test::ResizeTestSource());
    Edit(
        [&] {
            QWidget* panel = dialog->dp_preview_trackbar->widget();
            // 600 leaves room for everything; 150 is narrow enough to try the lower limits, where
            // the bar's width must not fall below 0 nor the source list below its minimum.
            for (int width : {600, 150}) {
                panel->resize(width, 61);
                QCoreApplication::processEvents();
                EXPECT_EQ(dialog->tb_preview_position->x(), Tfrm_resize::kBarInset);
                EXPECT_EQ(dialog->tb_preview_position->width(),
                          std::max(0, width - 2 * Tfrm_resize::kBarInset));
                EXPECT_GE(dialog->cb_sources->width(), Tfrm_resize::kMinSourcesWidth);
            }
            EXPECT_FALSE(dialog->dp_img_resize_settings->features() &
                         QDockWidget::DockWidgetClosable);
            EXPECT_FALSE(dialog->dp_preview_trackbar->features() & QDockWidget::DockWidgetClosable);
        },
        false);
}

// ---- from the main window ---------------------------------------------------------------------

TEST(ResizeDialogWindow, SetVideoParametersEditsTheFocusedTitlesetsVideoFiles)
{
    // Made before the window, so it is also destroyed after it.
    test::TestHome home;
    RegisterInputPlugins();
    QTemporaryDir dir;
    TMainWindowOptions o;
    o.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(o);
    w.FSettings->Vp_PlaySoundEvents = false;
    w.PreviewPlaces.ShowTemplatePreview = [] { return true; };
    w.AppEvtActivate();
    // Declared after its parent w and so destroyed first, which takes it off the parent's list of
    // children; the parent would otherwise delete an object on the stack. Making it also sets
    // frm_resize, as the next line checks.
    Tfrm_resize resize(&w);
    ASSERT_EQ(frm_resize, &resize);
    resize.MakePushPreview = [] { return std::make_shared<CapturingFilter>(); };

    Tinput_titleset* t = w.FProject->AddTitleset();
    AddSource(*t, test::ResizeTestSource(), 0);
    // The sound and the subtitles are there to be left out: the dialog's source list must hold the
    // video file alone.
    test::AddSourceFile(*t, test::MakeSizedFile(dir.path(), "sound.ac3", 100), 0, 1,
                        2 * test::kSecond, AVF_AUDIO);
    test::AddSourceFile(*t, test::MakeSizedFile(dir.path(), "words.srt", 100), 0, 2,
                        2 * test::kSecond, AVF_SUBTITLE);
    // One root row more than there are titlesets: row 0 is not a titleset, and the one added above
    // is row 1.
    w.SegmentsModel->SetRootCount(w.FProject->Count() + 1);
    w.TVSegments->setCurrentIndex(w.SegmentsModel->RootIndex(1));
    // A preview is set on purpose, so that PM_NONE inside the dialog shows that opening it ended
    // the preview.
    w.SetPreviewMode(PM_TEMPLATE);

    // Without this count the test would pass over the checks in the timer's function if the dialog
    // never opened.
    int shown = 0;
    // Queued before the action is triggered, because trigger() returns only when the modal dialog
    // has closed.
    QTimer::singleShot(0, &resize, [&] {
        ++shown;
        EXPECT_EQ(w.FPreviewMode, PM_NONE);
        EXPECT_EQ(resize.cb_sources->count(), 1);
        EXPECT_EQ(resize.cb_sources->itemText(0), t->FileSet().GetItem(0)->file_name);
        resize.rb_format_wide->setChecked(true);
        resize.bt_ok->click();
    });
    w.ActSetVideoParameters->trigger();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(t->IsWide());
}

}  // namespace
}  // namespace kf
