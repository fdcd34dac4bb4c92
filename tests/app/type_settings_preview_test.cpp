// The style preview: fitting, the safe area, what each usage draws, the
// coalesced redraw, and the stored background.
#include <gtest/gtest.h>

#include <zlib.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "app/color_selector.h"
#include "app/dialogs/F_TypeSettings.h"
#include "app/file_dialogs.h"
#include "app/frames/F_TypeSettingsPreview.h"
#include "model/menu_templates.h"
#include "platform/errors.h"
#include "text/subtitle_map32.h"
#include "test_home.h"
#include "type_settings_support.h"

using namespace kf;

namespace {

// The frame takes the full width or the full height of the pane, whichever fits, and is centred in
// the other direction.
TEST(TypeSettingsPreview, FitsTheFrameIntoThePane)
{
    struct Case {
        int w, h;
        bool wide;
        TEdges expected;
    };
    // Right and bottom are exclusive, so 262 - 37 = 225 is the height. The odd pixel left over
    // goes below: (300 - 225) / 2 is cut to 37. A pane without width or height gives empty edges.
    const Case cases[] = {
        {400, 300, true, {0, 37, 400, 262}},    // h = Round(400 / 16 x 9) = 225
        {320, 180, true, {0, 0, 320, 180}},     // exactly 16:9: the full height
        {640, 480, false, {0, 0, 640, 480}},    // exactly 4:3
        {400, 400, false, {0, 50, 400, 350}},   // narrower: the full width
        {800, 300, false, {200, 0, 600, 300}},  // wider: the full height
        {401, 300, true, {0, 37, 401, 263}},    // 225.5625 -> 226
        {0, 300, true, {}},
        {300, 0, false, {}},
    };
    for (const Case& c : cases) {
        const TEdges r = FitFrameRect(c.w, c.h, c.wide);
        EXPECT_EQ(r, c.expected) << c.w << "x" << c.h << " wide " << c.wide << " got " << r.Left
                                 << "," << r.Top << "," << r.Right << "," << r.Bottom;
    }
    // Exact halves go to the even neighbour: 2.5 to 2, 3.5 to 4 and -2.5 to -2.
    EXPECT_EQ(RoundHalfEven(5, 2), 2);
    EXPECT_EQ(RoundHalfEven(7, 2), 4);
    EXPECT_EQ(RoundHalfEven(-5, 2), -2);
}

// Holds one preview frame outside any dialog. The home and the path mode are declared first, so
// they are in place before the frame is made and are still there when it is dropped.
class PreviewFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered before the frame exists, so that the styles find this font and the results do
        // not hang on the fonts of the machine.
        test::RegisterDejaVu();
        frame = std::make_unique<Tstt_preview_frame>();
        // Without a minimum size the pane can be resized freely, down to the zero width that one
        // test needs.
        frame->im_draw->setMinimumSize(0, 0);
        frame->resize(480, 420);
    }
    void TearDown() override { frame.reset(); }

    // A style of the given usage in DejaVu Sans.
    void UseStyle(E_TypeSettingList_Usage usage)
    {
        // The list is held by the fixture, so the entry handed to SetStyle outlives this function.
        list = std::make_unique<TTypeSettingList>(usage);
        TTypeSettingEntry* s = list->AddItem();
        TFont f;
        f.SetName("DejaVu Sans");
        f.SetSize(30);
        s->SetFont(f);
        frame->SetStyle(*s);
    }

    // Fires the refresh by hand instead of waiting for the timer and returns how many pictures
    // were drawn: 1 if a redraw was due, 0 if there was none or the pane has no area.
    int RenderNow()
    {
        const int before = frame->RenderCount();
        frame->t_refreshTimer();
        return frame->RenderCount() - before;
    }

    test::TestHome home;
    test::StandardPathsTestMode paths;
    std::unique_ptr<TTypeSettingList> list;
    std::unique_ptr<Tstt_preview_frame> frame;
};

// Compares whole pixels with their alpha, so the same colour at two opacities counts as two.
QSet<QRgb> ColoursOf(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return colours;
}

TEST_F(PreviewFrame, SubtitleInFourColoursMenuTextAntiAliased)
{
    // The frame has to be visible, as nothing is drawn while it is hidden.
    frame->show();
    UseStyle(TSU_SUBTITLE);
    EXPECT_EQ(frame->Usage(), TSU_SUBTITLE);
    EXPECT_EQ(frame->PreviewStyle().RenderResX(), 720);
    ASSERT_EQ(RenderNow(), 1);
    const QSet<QRgb> subtitle = ColoursOf(frame->LastTextPicture());
    // A blank picture would have a single colour, so at least two prove that text was drawn. More
    // than four would mean blended edges, which a subtitle picture with its four colours cannot
    // hold.
    EXPECT_GE(subtitle.size(), 2);
    EXPECT_LE(subtitle.size(), 4);
    const TTypeSettingEntry& s = frame->PreviewStyle();
    for (QRgb c : subtitle)
        EXPECT_TRUE(c == s.TextColor() || c == s.OutlineColor() || c == s.ShadowColor() ||
                    c == s.BackGroundColor())
            << std::hex << c;

    UseStyle(TSU_VIDEO);
    ASSERT_EQ(RenderNow(), 1);
    // Smooth edges mix text and outline into many shades, hence far more colours than the four of
    // a subtitle.
    EXPECT_GT(ColoursOf(frame->LastTextPicture()).size(), 8);
}

// Where a picture has ink: the bounds of its pixels that are not transparent.
QRect InkOf(const QImage& image)
{
    // Starts as a null rectangle, which takes over the first pixel united with it. A picture
    // without ink leaves it empty, and the caller can test for that.
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

// A menu style is previewed as the menu shows it: the program's title style,
// laid out for its 480x56 text box, drawn at the size the menu draws it
// (not scaled box to frame, ten times too tall) and whole on the 720x576 frame.
TEST_F(PreviewFrame, MenuStyleAtTheSizeTheMenuDrawsIt)
{
    TMenu_Template tpl;
    tpl.SetFileName(QStringLiteral(KF_BUILD_TEMPLATES_DIR "/default_simple/default_simple.ini"));
    ASSERT_TRUE(tpl.LoadFromFile(false));
    const TTypeSettingEntry* title = tpl.TypeSettings.FindByName("Title");
    ASSERT_TRUE(title);
    // The sizes are asserted because the test rests on them: stretching 56 lines to a frame of 576
    // would enlarge the text about ten times.
    ASSERT_EQ(title->RenderResX(), 480);
    ASSERT_EQ(title->RenderResY(), 56);
    const QString sample = "Summer Disc";

    // The menu's drawing of it: the style at its text box's size.
    TTypeSettingEntry box;
    // Works on a copy, so the template's own entry reaches the preview unchanged.
    box.Assign(*title);
    box.SetRenderRes(480, 56);
    TSubtitleMap32 menu(&box);
    menu.AssignLines({sample});
    menu.Render(true);
    const QRect menuInk = InkOf(menu.Target().ConstImage());
    // Two empty pictures would agree with each other, so the reference must really show text.
    ASSERT_FALSE(menuInk.isEmpty());

    frame->show();
    // The same words as in the reference; ink can be compared in size only if the text is equal.
    frame->ed_subtitle->setPlainText(sample);
    frame->SetStyle(*title);
    ASSERT_EQ(RenderNow(), 1);
    const QImage& drawn = frame->LastTextPicture();
    ASSERT_EQ(drawn.size(), QSize(720, 576));
    const QRect ink = InkOf(drawn);
    // One pixel of play, since the text may fall differently on the pixel grid in the larger
    // picture.
    EXPECT_NEAR(ink.height(), menuInk.height(), 1);
    EXPECT_NEAR(ink.width(), menuInk.width(), 1);
    // The allowed area leaves out the top row, the bottom row and the last column. Ink that
    // reaches one of them may have been cut off there.
    EXPECT_TRUE(QRect(0, 0, 720, 576).adjusted(0, 1, -1, -1).contains(ink))
        << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
    // The subtitle road still scales to the frame: a 288-line style doubles.
    TTypeSettingList subtitles(TSU_SUBTITLE);
    TTypeSettingEntry* half = subtitles.AddItem();
    half->Assign(*title);
    half->SetRenderResX(360);
    half->SetRenderResY(288);
    frame->SetStyle(*half);
    // 360x288 to 720x576 is a factor of 2 in both directions, so the font height has to double.
    EXPECT_EQ(frame->PreviewStyle().Font().Height(), 2 * title->Font().Height());
}

TEST_F(PreviewFrame, SafeAreaLinesAndFills)
{
    frame->show();
    UseStyle(TSU_SUBTITLE);
    frame->CkSafeView->setChecked(true);
    frame->im_draw->resize(400, 300);
    // Called by hand so that the display takes the new size at once, without waiting for a resize
    // event.
    frame->im_drawResize();
    ASSERT_EQ(frame->Display().Width(), 400);
    frame->cb_widescreen->setChecked(true);
    ASSERT_EQ(RenderNow(), 1);
    // The frame is {0, 37, 400, 262}. A tenth of 400 puts x at 40, and a tenth of 225, cut to 22,
    // puts y at 59. The lines are then looked for at 40 and 360 across, and at 59 and 241 down.
    const TEdges r = FitFrameRect(400, 300, true);
    const int x = r.Left + (r.Right - r.Left) / 10;
    const int y = r.Top + (r.Bottom - r.Top) / 10;
    const Bitmap32& d = frame->Display();
    EXPECT_EQ(d.Pixel(x, 150), 0xFFFFFFFFu);
    EXPECT_EQ(d.Pixel(400 - x, 150), 0xFFFFFFFFu);
    EXPECT_EQ(d.Pixel(200, y), 0xFFFFFFFFu);
    EXPECT_EQ(d.Pixel(200, 300 - y), 0xFFFFFFFFu);
    // Above the frame the black is tinted orange by the blended fill.
    const TColor32 corner = d.Pixel(1, 1);
    // Compares the channels and not an exact value, so the tint is proven without fixing how
    // strongly it is blended. Pixel (1, 1) lies above the frame, which begins at 37.
    EXPECT_GT(RedComponent(corner), BlueComponent(corner));
    EXPECT_GT(RedComponent(corner), 0);
}

TEST_F(PreviewFrame, RedrawsAreCoalescedAndOnlyWhileShown)
{
    UseStyle(TSU_VIDEO);
    frame->show();
    // Long enough for the timer to fire by itself, which shows that a redraw does not need the
    // manual call.
    test::Pump(40);
    const int first = frame->RenderCount();
    EXPECT_GE(first, 1);
    // No events run inside this loop, so the timer cannot fire in between and the fifty changes
    // share a single redraw.
    for (int i = 0; i < 50; ++i)
        frame->ed_subtitle->setPlainText(QString("change %1").arg(i));
    EXPECT_EQ(RenderNow(), 1);
    EXPECT_EQ(RenderNow(), 0);
    frame->hide();
    frame->ed_subtitle->setPlainText("hidden");
    test::Pump(40);
    // The one extra picture is that of the RenderNow above; the change made while hidden added
    // none.
    EXPECT_EQ(frame->RenderCount(), first + 1);
    EXPECT_FALSE(frame->Drawn());
    // A pane without area draws nothing, and nothing fails.
    frame->show();
    frame->im_draw->resize(0, 300);
    frame->im_drawResize();
    // The redraw is put off and not lost: as soon as the pane has an area again, the next call
    // draws.
    EXPECT_EQ(RenderNow(), 0);
    frame->im_draw->resize(200, 150);
    frame->im_drawResize();
    EXPECT_EQ(RenderNow(), 1);
}

// ---- the stored background -----------------------------------------------------------------

void Pattern(Bitmap32& b, int w, int h)
{
    // Each channel follows x and y in its own way, so swapped channels, flipped rows or a shifted
    // picture all show up. The values wrap at 256.
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(uint8_t(x * 7), uint8_t(y * 11), uint8_t((x ^ y) * 3)));
}

bool SamePixels(const Bitmap32& a, const Bitmap32& b)
{
    // The sizes are compared first; otherwise the pixel comparison could read past the end of the
    // smaller picture.
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    return std::equal(a.Bits(), a.Bits() + size_t(a.Width()) * a.Height(), b.Bits());
}

// A newly made saver holds the default picture, so it serves as the yardstick and the test need
// not know what it looks like.
bool IsDefault(const TBgState_saver& s)
{
    TBgState_saver fresh;
    return SamePixels(s.Picture(), fresh.Picture());
}

// A zlib stream (RFC 1950) of size bytes: prefix, then zeros.
QByteArray ZlibOf(const QByteArray& prefix, qint64 zeros)
{
    // Zeroed fields tell zlib to use its own memory functions.
    z_stream z = {};
    deflateInit(&z, 1);  // the fastest: zeros pack well at any level
    QByteArray out;
    // One mebibyte of zeros is fed again and again, so packing 256 MiB never needs that much
    // memory at once.
    std::vector<char> chunk(1 << 20, 0);
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    // Feeds one piece and empties the output buffer until deflate leaves room in it. A full buffer
    // may mean that more output is waiting, so the loop then goes round again.
    auto pump = [&](const char* data, size_t n, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = uInt(n);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            out.append(buffer.constData(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    pump(prefix.constData(), size_t(prefix.size()), Z_NO_FLUSH);
    // The last piece may be shorter than the chunk: 100 zeros are a single call with 100 bytes.
    // After it left turns negative, which ends the loop just as zero does.
    for (qint64 left = zeros; left > 0; left -= qint64(chunk.size()))
        pump(chunk.data(), size_t(std::min<qint64>(left, qint64(chunk.size()))), Z_NO_FLUSH);
    // Writes out what zlib still holds, and the closing checksum; without it the stream would
    // count as truncated.
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// Reading back with the same class could hide an error made the same way in both directions, so
// ffmpeg decodes the picture as well.
TEST(BackgroundSaver, RoundTripAndAnIndependentReader)
{
    TBgState_saver saver;
    Pattern(saver.Picture(), 37, 23);
    const QString data = saver.data();
    EXPECT_FALSE(data.contains('\n'));
    TBgState_saver back;
    back.Setdata(data);
    EXPECT_TRUE(SamePixels(back.Picture(), saver.Picture()));

    // The BMP inside, read by ffmpeg.
    const QByteArray packed = QByteArray::fromBase64(data.toLatin1());
    // 54 bytes of headers and 37 x 23 pixels of 4 bytes, 3458 in all. Rows of 4-byte pixels need
    // no padding.
    const qint64 bmpSize = 54 + 37 * 23 * 4;
    QByteArray prefixed;
    // qUncompress expects the unpacked size as four bytes, highest first, before the zlib stream.
    // For 3458 these are 00 00 0D 82.
    for (int shift = 24; shift >= 0; shift -= 8)
        prefixed.append(char((bmpSize >> shift) & 0xFF));
    prefixed.append(packed);
    const QByteArray bmp = qUncompress(prefixed);
    ASSERT_EQ(bmp.size(), bmpSize);
    QTemporaryDir dir;
    QFile file(dir.filePath("bg.bmp"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bmp);
    file.close();
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-i", file.fileName(), "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    EXPECT_EQ(ffmpeg.readAllStandardError(), QByteArray());
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    ASSERT_EQ(raw.size(), 37 * 23 * 4);
    // On a little-endian machine bgra is the byte order of a 0xAARRGGBB pixel in memory, so the
    // two buffers can be compared as they are.
    EXPECT_EQ(std::memcmp(raw.constData(), saver.Picture().Bits(), size_t(raw.size())), 0);
}

TEST(BackgroundSaver, DamagedDataGivesTheDefault)
{
    TBgState_saver good;
    Pattern(good.Picture(), 16, 16);
    const QByteArray packed = QByteArray::fromBase64(good.data().toLatin1());
    struct Case {
        const char* what;
        QString data;
    };
    // Each case gets a little further: bad Base64, bad zlib data, unpacked text, a false BMP, and
    // streams of a few bytes that would unpack to 256 MiB. The last one is a good picture cut off
    // halfway.
    const Case cases[] = {
        {"empty", QString()},
        {"not Base64", QStringLiteral("**** not base64 ****")},
        {"not zlib", QString::fromLatin1(QByteArray("plain bytes, no zlib here").toBase64())},
        {"zlib of text", QString::fromLatin1(ZlibOf("no picture at all", 0).toBase64())},
        {"zlib of a bad BMP",
         QString::fromLatin1(ZlibOf("BM not really a bitmap", 100).toBase64())},
        {"256 MiB of zeros", QString::fromLatin1(ZlibOf(QByteArray(), 256ll << 20).toBase64())},
        {"BM and 256 MiB of zeros", QString::fromLatin1(ZlibOf("BM", 256ll << 20).toBase64())},
        {"truncated", QString::fromLatin1(packed.left(packed.size() / 2).toBase64())},
    };
    for (const Case& c : cases) {
        TBgState_saver saver;
        // Begins with a picture that is not the default, so a Setdata that merely left the old
        // picture in place would fail.
        Pattern(saver.Picture(), 8, 8);
        saver.Setdata(c.data);
        EXPECT_TRUE(IsDefault(saver)) << c.what;
    }
}

TEST_F(PreviewFrame, PaletteColourAfterALoadedPicture)
{
    QTemporaryDir dir;
    QImage picture(50, 40, QImage::Format_ARGB32);
    picture.fill(QColor(10, 20, 30));
    ASSERT_TRUE(picture.save(dir.filePath("bg.png")));
    auto dialogs = std::make_shared<TScriptedFileDialogs>();
    frame->FileDialogs = dialogs;
    // The answer is queued before the tool is chosen, because the dialog is asked for during that
    // call.
    dialogs->Answer({dir.filePath("bg.png")});
    frame->bt_clear->ChooseTopTool();  // "Load background"
    EXPECT_EQ(frame->Saver().Picture().Width(), 50);
    EXPECT_EQ(frame->Saver().Picture().Pixel(0, 0), Color32(10, 20, 30));
    // A file that cannot be read is reported by an exception, unlike damaged stored data, which
    // quietly gives the default.
    EXPECT_THROW(frame->Saver().LoadFromFile(dir.filePath("missing.png")), Error);
    frame->bt_clear->ChoosePalette(16);  // red
    const Bitmap32& p = frame->Saver().Picture();
    // The 50x40 picture is replaced as a whole: a palette colour brings back the standard size and
    // fills it.
    ASSERT_EQ(p.Width(), TBgState_saver::kWidth);
    ASSERT_EQ(p.Height(), TBgState_saver::kHeight);
    EXPECT_EQ(p.Pixel(0, 0), Color32(255, 0, 0));
    EXPECT_EQ(p.Pixel(319, 255), Color32(255, 0, 0));
    // Red, green and blue adding up to 160 or more get a black caption, others white.
    EXPECT_EQ(frame->bt_clear->CaptionColor(), QColor(Qt::black));
    frame->bt_clear->ChoosePalette(5);  // navy: 128
    // 0 + 0 + 128 stays below 160, so the caption is white; red with its 255 was above it.
    EXPECT_EQ(frame->bt_clear->CaptionColor(), QColor(Qt::white));
    frame->bt_clear->ChoosePalette(39);
    EXPECT_EQ(frame->bt_clear->CaptionColor(), QColor(Qt::black));
    // "More Colors...": cancelled, the picture still becomes the button's colour.
    Pattern(frame->Saver().Picture(), 4, 4);
    // No colour has been scripted, so the dialog counts as cancelled. The 4x4 pattern still gives
    // way to the button's colour, which is the white of entry 39 chosen above.
    frame->bt_clear->ChooseBottomTool();
    EXPECT_EQ(frame->Saver().Picture().Width(), TBgState_saver::kWidth);
    EXPECT_EQ(frame->Saver().Picture().Pixel(5, 5), Color32(255, 255, 255));
    dialogs->AnswerColor(QColor(1, 2, 3));
    frame->bt_clear->ChooseBottomTool();
    EXPECT_EQ(frame->Saver().Picture().Pixel(5, 5), Color32(1, 2, 3));
}

// The file holds the last picture at program end, the editor never opened.
TEST(BackgroundSaver, ExitFileHoldsTheLastPicture)
{
    // Both stand before the editor and outlive it, so the file written at its end lands in the
    // test's own home.
    test::TestHome home;
    test::StandardPathsTestMode paths;
    Bitmap32 expected;
    {
        TFrm_TypeSettings editor;
        editor.fr_preview->bt_clear->ChoosePalette(13);
        // Copied while the editor lives; the closing brace then destroys it, and that is when the
        // file is written.
        expected = editor.fr_preview->Saver().Picture();
    }
    QFile file(PreviewStateFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << PreviewStateFile().toStdString();
    QXmlStreamReader xml(&file);
    QStringList path;
    QString data;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            path << xml.name().toString();
            // The whole path is compared, so an element called data elsewhere in the file is not
            // mistaken for the picture.
            if (path == QStringList{"Configuration", "background", "data"}) {
                data = xml.readElementText();  // ends on the element's end
                // readElementText has already consumed the end tag, so the branch below will not
                // see it. Without this line the path would stay one level too deep for the rest of
                // the file.
                path.removeLast();
            }
        } else if (xml.isEndElement()) {
            path.removeLast();
        }
    }
    // The loop also ends on malformed XML, so the error has to be asked for separately.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    ASSERT_FALSE(data.isEmpty());
    TBgState_saver back;
    back.Setdata(data);
    EXPECT_TRUE(SamePixels(back.Picture(), expected));
    // And the next run starts from it.
    TFrm_TypeSettings next;
    EXPECT_TRUE(SamePixels(next.fr_preview->Saver().Picture(), expected));
}

}  // namespace
