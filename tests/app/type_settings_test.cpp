// The text style editor: conversions, showing and storing a style, the
// modal edit of a list, and the controls' own rules.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "app/color_selector.h"
#include "app/dialogs/F_Font.h"
#include "app/dialogs/F_TypeSettings.h"
#include "app/file_dialogs.h"
#include "app/frames/F_TypeSettingsPreview.h"
#include "foundation/U_UnicodeUtils.h"
#include "platform/graphics/font_collection.h"
#include "test_home.h"
#include "type_settings_support.h"

using namespace kf;

namespace {

// Worked halves: 50 % is 127.5 and becomes 128, 30 % is 76.5 and becomes 76, 10 % is 25.5 and
// becomes 26. Rounding halves up would break the 30 % case.
TEST(TypeSettingsConversion, OpacityAlphaAndAngle)
{
    struct Case {
        int opacity;
        uint8_t alpha;
    };
    // Percent -> alpha; halves go to the even neighbour; above 100 is clamped.
    for (const Case c : {Case{50, 128}, Case{30, 76}, Case{10, 26}, Case{100, 255}, Case{150, 255},
                         Case{0, 0}, Case{-5, 0}})
        EXPECT_EQ(OpacityToAlpha(c.opacity), c.alpha) << c.opacity;
    // Alpha 127 is 49.8 % and 128 is 50.2 %, so both read as 50. The way back gives 128 only,
    // which means that showing and storing a style can move an alpha of 127 by one.
    for (const Case c : {Case{50, 127}, Case{50, 128}, Case{100, 255}, Case{0, 0}})
        EXPECT_EQ(AlphaToOpacity(c.alpha), c.opacity) << int(c.alpha);
    // Angles are kept as whole tenths of a degree, with the sign preserved.
    EXPECT_EQ(AngleOf(12.5), 125);
    EXPECT_EQ(AngleOf(-3.0), -30);
    // Red, green, blue cross over, the alpha comes from the opacity.
    EXPECT_EQ(StyleColorOf(0x0000FF, 50), 0x80FF0000u);
    // The alpha 0x7F is dropped. Green is the middle byte in both orders, so this value stays the
    // same when red and blue swap.
    EXPECT_EQ(ButtonColorOf(0x7F00FF00u), 0x00FF00);
}

// GoogleTest builds the fixture's members before SetUp runs, so the test home and the test-mode
// paths are already in force when the editor and the font dialog are created.
class TypeSettingsEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fonts are registered before the two windows are built, so the families are known by
        // the time the font boxes can be filled.
        test::RegisterDejaVu();
        editor = std::make_unique<TFrm_TypeSettings>();
        font = std::make_unique<TfrmFont>();
    }
    void TearDown() override
    {
        // Both windows are destroyed by hand here. Members go in reverse order of declaration, so
        // otherwise paths and home would be gone before the editor and the dialog.
        font.reset();
        editor.reset();
    }

    // A style with every field off its default.
    static void MakeOddStyle(TTypeSettingEntry& s)
    {
        s.SetName(QStringLiteral("odd one"));
        s.SetDefault_style(true);
        s.SetRenderResX(704);
        s.SetRenderResY(480);
        s.SetBitmap32Renderer(true);
        TFont f;
        f.SetName(QStringLiteral("DejaVu Serif"));
        f.SetSize(27);
        f.SetStyle(FontStyleBit(fsItalic) | FontStyleBit(fsUnderline) | FontStyleBit(fsStrikeOut));
        s.SetFont(f);
        // The file and the family set above name the same font, so the style does not contradict
        // itself.
        s.Setfont_file(test::DejaVuFile("DejaVuSerif.ttf"));
        s.SetCodePage(1255);  // right to left as well
        // The alphas come from whole percentages because the editor shows opacity in percent. 90 %
        // is 229.5, stored as 230, which reads back as 90; an alpha of 127 would return as 128 and
        // look like a changed field.
        s.SetTextColor(Color32(10, 20, 30, OpacityToAlpha(90)));
        s.SetOutlineColor(Color32(40, 50, 60, OpacityToAlpha(50)));
        s.SetShadowColor(Color32(70, 80, 90, OpacityToAlpha(30)));
        s.SetBackGroundColor(Color32(100, 110, 120, OpacityToAlpha(10)));
        s.SetWrapStyle(WS_BOTTOM_WIDER);
        s.SetLineBreak(33);
        s.SetCharSpacing(3);
        s.SetLineSpacing(4);
        s.SetLeftMargin(11);
        s.SetRightMargin(12);
        s.SetVertMargin(13);
        s.SetOutlineSize(5);
        s.SetFullConnexity(false);
        // Equals 12.5 degrees, so a round trip that lost the decimal would show up.
        s.SetAngle(125);
        s.SetAntiAlias(4);
        s.SetAlign(STTA_TOPLEFT);
        s.SetShadowAlign(STTA_MIDDLE_RIGHT);
        s.SetShadowOffset(6);
        s.SetShadowRadius(7);
        s.SetShadowSharpness(8);
        s.SetOpaqueBox(true);
        s.SetScaleX(90);
        s.SetScaleY(110);
    }

    std::unique_ptr<TFrm_TypeSettings> editor;
    std::unique_ptr<TfrmFont> font;
    test::TestHome home;
    test::StandardPathsTestMode paths;
};

// The image is taken from the source list and compared with the working copy after a show and a
// store. A field lost by Assign, by ShowStyle or by StoreStyle therefore fails the test alike.
TEST_F(TypeSettingsEditor, ShowThenStoreKeepsEveryField)
{
    TTypeSettingList list(TSU_VIDEO);
    MakeOddStyle(*list.AddItem());
    const auto before = test::StyleImage(*list.GetItem(0));
    editor->WorkingList().Assign(list);
    TTypeSettingEntry* s = editor->WorkingList().GetItem(0);
    editor->ShowStyle(s);
    // The family has to be found in the box first; the test for a family outside the collection
    // covers the other case.
    EXPECT_EQ(editor->cb_font_name->currentText(), "DejaVu Serif");
    editor->StoreStyle();
    EXPECT_EQ(test::ChangedKeys(before, test::StyleImage(*s)), QStringList());
}

// Every case works on the same style, one after the other, so a case must set a value that differs
// from what the style holds at that point; otherwise no key changes and the comparison fails.
TEST_F(TypeSettingsEditor, OneControlChangesItsFieldOnly)
{
    TTypeSettingList list(TSU_VIDEO);
    list.AddItem()->SetFont(TFont());  // Tahoma: no row of its own
    TFont sans;
    sans.SetName(QStringLiteral("DejaVu Sans"));
    sans.SetSize(18);
    // With DejaVu Sans as the start, the family case at the end of the table moves to DejaVu Serif
    // and alters the font's name alone.
    list.GetItem(0)->SetFont(sans);
    editor->WorkingList().Assign(list);
    TTypeSettingEntry* s = editor->WorkingList().GetItem(0);
    editor->ShowStyle(s);
    TFrm_TypeSettings& e = *editor;
    auto dialogs = std::make_shared<TScriptedFileDialogs>();
    e.SetFileDialogs(dialogs);
    // This is the answer the scripted dialogs hold ready for the "more colours" case, which asks
    // for a colour through the bottom tool.
    dialogs->AnswerColor(QColor(1, 2, 3));
    // The first store settles the default shadow's alpha 127 to 128 (50 %).
    e.StoreStyle();
    struct Case {
        const char* what;
        std::function<void()> change;
        QStringList keys;
    };
    // Keys have the form section/key as StyleImage builds them. The font is stored in a
    // subsection, so its style flags appear as section s\Font and key Style.
    const Case cases[] = {
        {"left", [&] { e.spe_left->setValue(10); }, {"s/LeftMargin"}},
        {"right", [&] { e.spe_right->setValue(10); }, {"s/RightMargin"}},
        {"vertical", [&] { e.spe_vertical->setValue(10); }, {"s/VertMargin"}},
        {"line length", [&] { e.spe_line_length->setValue(0); }, {"s/LineBreak"}},
        {"char spacing", [&] { e.spe_char_spacing->setValue(9); }, {"s/CharSpacing"}},
        {"line spacing", [&] { e.spe_line_spacing->setValue(9); }, {"s/LineSpacing"}},
        {"outline", [&] { e.spe_outline_size->setValue(7); }, {"s/OutlineSize"}},
        {"square outline", [&] { e.ck_full_connexity->toggle(); }, {"s/FullConnexity"}},
        {"angle", [&] { e.spe_Angle->setValue(12.5); }, {"s/Angle"}},
        {"anti-alias",
         [&] {
             // QComboBox emits activated only when a user picks a row, not on setCurrentIndex, so
             // the signal is sent by hand after the index is set.
             e.CbAntiAlias->setCurrentIndex(3);
             Q_EMIT e.CbAntiAlias->activated(3);
         },
         {"s/AntiAlias"}},
        {"wrap", [&] { e.cb_wrap_style->setCurrentIndex(3); }, {"s/WrapStyle"}},
        {"bold", [&] { e.bt_bold->toggle(); }, {"s\\Font/Style"}},
        {"text colour", [&] { e.bt_colortext->ChoosePalette(16); }, {"s/TextColor"}},
        {"more colours", [&] { e.bt_coloroutline->ChooseBottomTool(); }, {"s/OutlineColor"}},
        {"shadow opacity", [&] { e.spe_contrastshadow->setValue(30); }, {"s/ShadowColor"}},
        {"back opacity", [&] { e.spe_contrastbackground->setValue(100); }, {"s/BackGroundColor"}},
        {"align", [&] { e.ta_squares[0]->click(); }, {"s/Align"}},
        {"shadow align", [&] { e.sa_squares[4]->click(); }, {"s/ShadowAlign"}},
        {"shadow offset", [&] { e.spe_shadow_offset->setValue(9); }, {"s/ShadowOffset"}},
        {"radius", [&] { e.spe_shadow_thickness->setValue(9); }, {"s/ShadowRadius"}},
        {"spread", [&] { e.spe_shadow_sharpness->setValue(9); }, {"s/ShadowSharpness"}},
        {"opaque", [&] { e.ck_opaque->toggle(); }, {"s/OpaqueBox"}},
        {"code page",
         [&] {
             // The page is looked up by its number within the row text. The ASSERT leaves only
             // this lambda, and the unchanged style then fails the comparison in the loop as well.
             const auto rows = e.SlCodePage->findItems(QStringLiteral("*1252*"), Qt::MatchWildcard);
             ASSERT_FALSE(rows.isEmpty());
             e.SlCodePage->setCurrentItem(rows.first());
             Q_EMIT e.SlCodePage->itemClicked(rows.first());
         },
         {"s/CodePage"}},
        {"size",
         [&] {
             // A font's size and height are stored separately but move together, hence the two
             // keys expected for this single control.
             const int row = e.cb_font_size->findText(QStringLiteral("36"));
             e.cb_font_size->setCurrentIndex(row);
             Q_EMIT e.cb_font_size->activated(row);
         },
         {"s\\Font/Height", "s\\Font/Size"}},
        {"family",
         [&] { e.cb_font_name->setCurrentIndex(e.cb_font_name->findText("DejaVu Serif")); },
         {"s\\Font/Name"}},
    };
    for (const Case& c : cases) {
        // Taken afresh for each case, so the changes of earlier cases do not add up.
        const auto before = test::StyleImage(*s);
        c.change();
        QStringList expected = c.keys;
        // ChangedKeys returns its list sorted, and QStringList compares in order.
        expected.sort();
        EXPECT_EQ(test::ChangedKeys(before, test::StyleImage(*s)), expected) << c.what;
    }
}

// The untouched style is a sensitive probe: its family has no row in the box and its shadow alpha
// of 127 would become 128 if anything were stored, so even a store of unchanged controls would be
// noticed.
TEST_F(TypeSettingsEditor, ShowingAStyleWritesNothingBack)
{
    TTypeSettingList list(TSU_VIDEO);
    list.AddItem();
    MakeOddStyle(*list.AddItem());
    editor->WorkingList().Assign(list);
    TTypeSettingEntry* plain = editor->WorkingList().GetItem(0);
    TTypeSettingEntry* odd = editor->WorkingList().GetItem(1);
    const auto plainImage = test::StyleImage(*plain);
    const auto oddImage = test::StyleImage(*odd);
    editor->ShowStyle(plain);
    editor->ShowStyle(odd);  // every control changes while the guard is up
    // Going back matters too: the controls still hold the odd style's values at this point and
    // must not leak into either style.
    editor->ShowStyle(plain);
    EXPECT_EQ(test::ChangedKeys(plainImage, test::StyleImage(*plain)), QStringList());
    EXPECT_EQ(test::ChangedKeys(oddImage, test::StyleImage(*odd)), QStringList());
}

TEST_F(TypeSettingsEditor, FamilyOutsideTheCollectionKeepsTheStylesFont)
{
    TTypeSettingList list(TSU_VIDEO);
    list.AddItem();  // Tahoma, which the collection does not hold
    editor->WorkingList().Assign(list);
    TTypeSettingEntry* s = editor->WorkingList().GetItem(0);
    editor->ShowStyle(s);
    // The box cannot display Tahoma, so its text and the style's font disagree from here on.
    EXPECT_NE(editor->cb_font_name->currentText(), "Tahoma");
    // Any edit will do as a trigger. The margin must reach the style, while the family shown in
    // the box must not replace the style's own.
    editor->spe_left->setValue(20);
    EXPECT_EQ(s->Font().Name(), "Tahoma");
    EXPECT_EQ(s->LeftMargin(), 20);
}

// A family the system has, which the program never added, is the style's
// own row in the family box: the box does not stand blank beside it.
TEST_F(TypeSettingsEditor, SystemFamilyHasItsRow)
{
    const QString mono = "DejaVu Sans Mono";
    ASSERT_TRUE(QFontDatabase::families().contains(mono)) << "fonts-dejavu-core is needed";
    // The case needs a family that Qt knows but the program's collection lacks; if it were added
    // to the collection, the test would no longer exercise the extra row.
    ASSERT_FALSE(ApplicationFontFamilies().contains(mono));
    TTypeSettingList list(TSU_VIDEO);
    TFont f;
    f.SetName(mono);
    list.AddItem()->SetFont(f);
    editor->WorkingList().Assign(list);
    TTypeSettingEntry* s = editor->WorkingList().GetItem(0);
    editor->ShowStyle(s);
    EXPECT_EQ(editor->cb_font_name->currentText(), mono);
    // The program's own families come first.
    EXPECT_LT(editor->cb_font_name->findText("DejaVu Serif"), editor->cb_font_name->findText(mono));
    // An edit of another control must leave the family alone, just as it does for a family without
    // a row.
    editor->spe_left->setValue(20);
    EXPECT_EQ(s->Font().Name(), mono);
}

// Two runs of the same editor on one list: the first accepts an empty list, the second starts from
// that result and adds a style.
TEST_F(TypeSettingsEditor, EmptyListThenNewStyle)
{
    TTypeSettingList list(TSU_SUBTITLE);
    QString name = "anything";
    test::WhenModal([&](QWidget&) {
        EXPECT_EQ(editor->cb_style_name->count(), 0);
        EXPECT_FALSE(editor->spe_left->isEnabled());
        EXPECT_FALSE(editor->bt_deletestyle->isEnabled());
        // With no style to show, the caption has a dash for the name and no resolution part.
        EXPECT_EQ(editor->gb_style_name->title(), "Current Style [-]");
        EXPECT_EQ(editor->windowTitle(), "Subtitle style editor");
        editor->Bt_ok->click();
    });
    EXPECT_TRUE(editor->EditStyles(list, name, QString()));
    EXPECT_EQ(list.Count(), 0);
    // The name is written back on OK. With no current style it becomes empty, so the caller's
    // "anything" does not survive.
    EXPECT_EQ(name, "");

    test::WhenModal([&](QWidget&) {
        // The first style made in an empty list is named "Default", becomes the current one and
        // switches the controls on.
        editor->bt_newstyle->click();
        EXPECT_EQ(editor->cb_style_name->count(), 1);
        EXPECT_EQ(editor->cb_style_name->currentText(), "Default");
        EXPECT_TRUE(editor->spe_left->isEnabled());
        editor->Bt_ok->click();
    });
    EXPECT_TRUE(editor->EditStyles(list, name, QString()));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetItem(0)->Name(), "Default");
    EXPECT_EQ(name, "Default");
    // Copying the working list back must keep the list's usage, which also decides the window
    // title.
    EXPECT_EQ(list.Usage(), TSU_SUBTITLE);
}

// All editing happens on the editor's working list, so the margin and the extra style below vanish
// on Cancel. The name is still updated: "missing" comes back as "first".
TEST_F(TypeSettingsEditor, UnknownNameShowsTheFirstAndCancelKeepsTheList)
{
    TTypeSettingList list(TSU_VIDEO);
    list.AddItem()->SetName("first");
    list.AddItem()->SetName("second");
    const auto image = test::StyleImage(*list.GetItem(0));
    QString name = "missing";
    test::WhenModal([&](QWidget&) {
        EXPECT_EQ(editor->CurrentStyle(), editor->WorkingList().GetItem(0));
        EXPECT_EQ(editor->windowTitle(), "Text style editor");
        // isVisibleTo asks whether the box would show if the editor did, so the result rests on
        // the box being hidden and not on the state of the window.
        EXPECT_FALSE(editor->fr_preview->CkSafeView->isVisibleTo(editor.get()));
        editor->spe_left->setValue(3);
        editor->bt_newstyle->click();
        editor->Bt_cancel->click();
    });
    EXPECT_FALSE(editor->EditStyles(list, name, "sample"));
    EXPECT_EQ(name, "first");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(test::ChangedKeys(image, test::StyleImage(*list.GetItem(0))), QStringList());
    // The sample text went into the preview's box when the editor opened and can still be read
    // there after the window has closed.
    EXPECT_EQ(editor->fr_preview->ed_subtitle->toPlainText(), "sample");
}

TEST_F(TypeSettingsEditor, DeleteRenameResetAndDefault)
{
    TTypeSettingList list(TSU_VIDEO);
    list.AddItem()->SetName("a");
    QString name = "a";
    test::WhenModal([&](QWidget&) {
        // One style left: no deleting.
        EXPECT_FALSE(editor->bt_deletestyle->isEnabled());
        // click() does nothing on a disabled button, so the handler is called directly to show
        // that it refuses to remove the last style by itself.
        editor->bt_deletestyleClick();
        EXPECT_EQ(editor->WorkingList().Count(), 1);
        editor->Bt_ok->click();
    });
    EXPECT_TRUE(editor->EditStyles(list, name, QString()));

    list.AddItem()->SetName("b");
    list.AddItem()->SetName("c");
    // The mark sits on the style that is deleted first, so the remaining two start without a
    // default.
    list.GetItem(0)->SetDefault_style(true);
    list.GetItem(0)->SetLeftMargin(10);
    test::WhenModal([&](QWidget&) {
        TFrm_TypeSettings& e = *editor;
        // Deleting the first shows the new first.
        e.bt_deletestyle->click();
        ASSERT_EQ(e.WorkingList().Count(), 2);
        EXPECT_EQ(e.CurrentStyle()->Name(), "b");
        EXPECT_EQ(e.cb_style_name->currentText(), "b");
        // Two styles may be given one name by typing.
        QLineEdit* edit = e.cb_style_name->lineEdit();
        edit->selectAll();
        // Typing over the selected text renames the current style and its row in the box as the
        // keys arrive.
        test::TypeText(edit, "same");
        // Style c is chosen by row number. After the second rename both rows read "same", so a
        // style can be told apart only by its position, not by its name.
        Q_EMIT e.cb_style_name->activated(1);
        EXPECT_EQ(e.CurrentStyle()->Name(), "c");
        edit->selectAll();
        test::TypeText(edit, "same");
        EXPECT_EQ(e.cb_style_name->itemText(0), "same");
        EXPECT_EQ(e.cb_style_name->itemText(1), "same");
        // Set as default moves the mark; Reset keeps it.
        e.MnuSetByDefault->trigger();
        EXPECT_TRUE(e.MnuSetByDefault->isChecked());
        // Only the beginning is compared, because the resolution follows the name.
        EXPECT_TRUE(e.gb_style_name->title().startsWith("Current (Default) Style [same]"));
        // The margin is moved off its default first, so that the 75 found after Reset proves that
        // the field was really restored, in the style as well as in the control.
        e.spe_left->setValue(10);
        e.bt_default->click();
        EXPECT_EQ(e.CurrentStyle()->LeftMargin(), 75);
        EXPECT_EQ(e.spe_left->value(), 75);
        EXPECT_TRUE(e.CurrentStyle()->Default_style());
        e.Bt_ok->click();
    });
    // The list is checked only after OK, since the working copy is taken over when the editor is
    // accepted.
    EXPECT_TRUE(editor->EditStyles(list, name, QString()));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetItem(0)->Name(), "same");
    EXPECT_FALSE(list.GetItem(0)->Default_style());
    EXPECT_TRUE(list.GetItem(1)->Default_style());
    EXPECT_EQ(list.GetItem(1)->LeftMargin(), 75);
    EXPECT_EQ(name, list.GetItem(1)->Name());
}

TEST_F(TypeSettingsEditor, EnterInABoxKeepsTheWindowOpenAndOkTakesTypedMargins)
{
    TTypeSettingList list(TSU_VIDEO);
    list.AddItem();
    QString name;
    // Starts as false, so the test also fails if the step never runs.
    bool stillOpen = false;
    test::WhenModal([&](QWidget& w) {
        // Focus events are sent straight to the box, so the test does not depend on the platform
        // giving the window real focus. While the box has focus, OK is not the default button and
        // Enter cannot press it.
        test::SendFocus(editor->spe_left, QEvent::FocusIn);
        EXPECT_FALSE(editor->Bt_ok->isDefault());
        test::SendKey(editor->spe_left, Qt::Key_Return, "\r");
        // Gives a close triggered by Enter time to be processed before the window is looked at.
        test::Pump(20);
        // Has to be noted inside the step: by the time EditStyles returns, the window is closed in
        // any case.
        stillOpen = w.isVisible();
        test::SendFocus(editor->spe_left, QEvent::FocusOut);
        // Leaving the box makes OK the default button again.
        EXPECT_TRUE(editor->Bt_ok->isDefault());
        editor->Bt_ok->click();
    });
    EXPECT_TRUE(editor->EditStyles(list, name, QString()));
    EXPECT_TRUE(stillOpen);
}

TEST_F(TypeSettingsEditor, SquaresLineLengthCaptionsCodePagesAndSuggestion)
{
    TFrm_TypeSettings& e = *editor;
    // Squares: value -> square -> value; none -> 2; 9 selects nothing new.
    for (int v = 0; v < TFrm_TypeSettings::kSquares; ++v) {
        e.SelectSquare(e.ta_squares, v);
        EXPECT_EQ(e.ReadSquares(e.ta_squares), v);
        int selected = 0;
        for (const TImageSquare* s : e.ta_squares)
            selected += s->IsSelected() ? 1 : 0;
        EXPECT_EQ(selected, 1);
    }
    e.SelectSquare(e.sa_squares, 5);
    // Valid positions run from 0 to 8. An index of 9 is ignored and the earlier choice of 5 stays.
    e.SelectSquare(e.sa_squares, 9);
    EXPECT_EQ(e.ReadSquares(e.sa_squares), 5);
    for (TImageSquare* s : e.sa_squares)
        s->SetImageIndex(s->Position() * 2);
    EXPECT_EQ(e.ReadSquares(e.sa_squares), 2);
    EXPECT_EQ(e.ta_squares[0]->Value(), STTA_TOPLEFT);
    EXPECT_EQ(e.ta_squares[8]->Value(), STTA_BOTTOM_RIGHT);

    // Line length text.
    EXPECT_EQ(e.spe_line_lengthTextToValue("abc"), 0);
    EXPECT_EQ(e.spe_line_lengthTextToValue("150"), 120);
    EXPECT_EQ(e.spe_line_lengthTextToValue("-5"), 0);
    // Zero is displayed as a word instead of a number.
    e.spe_line_length->setValue(0);
    EXPECT_EQ(e.spe_line_length->text(), "Auto.");

    // Captions.
    TTypeSettingList list(TSU_VIDEO);
    list.AddItem()->SetName("one");
    list.AddItem()->SetName("two");
    // The working list is filled directly here, without a modal run; ShowStyle alone refreshes the
    // caption.
    e.WorkingList().Assign(list);
    e.WorkingList().GetItem(1)->SetDefault_style(true);
    e.ShowStyle(e.WorkingList().GetItem(0));
    EXPECT_EQ(e.gb_style_name->title(), "Current Style [one], Resolution 720x576");
    e.ShowStyle(e.WorkingList().GetItem(1));
    EXPECT_EQ(e.gb_style_name->title(), "Current (Default) Style [two], Resolution 720x576");

    // Code pages.
    e.ShowCodePage(1252);
    const QListWidgetItem* row = e.SlCodePage->currentItem();
    ASSERT_NE(row, nullptr);
    // The row's text is a description, so the page number is kept in the item's user data.
    EXPECT_EQ(row->data(Qt::UserRole).toUInt(), 1252u);
    EXPECT_EQ(e.SubMnu_CodePage->toolTip(), "Text written with Code Page #1252: " + row->text());
    // A page without a row selects row 0, and the tool tip then gives no number at all.
    e.ShowCodePage(4242);
    EXPECT_EQ(e.SlCodePage->currentRow(), 0);
    EXPECT_EQ(e.SubMnu_CodePage->toolTip(), "Text written no Code Page");

    // The suggestion is EstimateLineBreak's.
    e.cb_font_name->setCurrentIndex(e.cb_font_name->findText("DejaVu Sans"));
    const int row30 = e.cb_font_size->findText("36");
    e.cb_font_size->setCurrentIndex(row30);
    Q_EMIT e.cb_font_size->activated(row30);
    const int n =
        EstimateLineBreak("DejaVu Sans", 36, e.bt_bold->isChecked(), e.bt_italic->isChecked());
    EXPECT_EQ(e.spe_line_length->toolTip(),
              QString("Line length:\r\nWith the current font settings, we recommend a value of %1")
                  .arg(n));
}

TEST_F(TypeSettingsEditor, FontButtonTakesTheDialogsChoice)
{
    TTypeSettingList list(TSU_VIDEO);
    list.AddItem();
    editor->WorkingList().Assign(list);
    TTypeSettingEntry* s = editor->WorkingList().GetItem(0);
    editor->ShowStyle(s);
    // The font button opens its dialog modally, so the step is queued first and click() returns
    // only after the dialog's OK.
    test::WhenModal([&](QWidget& w) {
        auto* dialog = qobject_cast<TfrmFont*>(&w);
        ASSERT_NE(dialog, nullptr);
        dialog->cbFont2->setCurrentIndex(dialog->cbFont2->findText("DejaVu Serif"));
        dialog->CxItalic->setChecked(true);
        // Green reads the same in red-first and blue-first order, so this checks that the colour
        // arrives, not how its bytes are arranged.
        dialog->edHtmlColor->setText("#00FF00");
        dialog->CbAntiAlias->setCurrentIndex(2);
        dialog->btOK->click();
    });
    editor->bt_fontdlg->click();
    EXPECT_EQ(s->Font().Name(), "DejaVu Serif");
    EXPECT_TRUE(s->Font().HasStyle(fsItalic));
    // The mask removes the alpha, which the style keeps in the top byte of the same value.
    EXPECT_EQ(s->TextColor() & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(s->AntiAlias(), 2);

    // The path box: a chosen font file joins the collection and its family is selected.
    auto dialogs = std::make_shared<TScriptedFileDialogs>();
    editor->SetFileDialogs(dialogs);
    // Moves away from DejaVu Serif first; otherwise the family expected after browsing would
    // already be there.
    editor->cb_font_name->setCurrentIndex(editor->cb_font_name->findText("DejaVu Sans"));
    EXPECT_EQ(s->Font().Name(), "DejaVu Sans");
    // The answer must be queued before the click, since the scripted dialogs reply during it.
    dialogs->Answer({test::DejaVuFile("DejaVuSerif.ttf")});
    editor->bt_browsefont->click();
    EXPECT_EQ(editor->ed_fontfile->text(), test::DejaVuFile("DejaVuSerif.ttf"));
    // The path has to reach the style as well as the box, and the family read from the file
    // replaces the one chosen above.
    EXPECT_EQ(s->font_file(), test::DejaVuFile("DejaVuSerif.ttf"));
    EXPECT_EQ(s->Font().Name(), "DejaVu Serif");
    // Browsing asks for a file exactly once; the scripted dialogs were installed after the font
    // dialog had closed.
    ASSERT_EQ(dialogs->Requests().size(), 1u);
    EXPECT_EQ(dialogs->Requests()[0].Filters.size(), 7);
}

}  // namespace
