// The menu-text slot frame: showing and applying a slot, the fit light and
// the check after the styles were edited.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <QPlainTextEdit>
#include "app/dialogs/F_TypeSettings.h"
#include "app/frames/F_TypeSettingsPreview.h"
#include "app/frames/fr_snaptext_edit.h"
#include "model/menu_customizers.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "test_home.h"
#include "type_settings_support.h"

using namespace kf;

namespace {

// Tests the frame that edits one text slot of a menu, working on a project put together by hand.
// The fixture gives the project two styles of one font at sizes 12 and 40, and two slots of equal
// size, one plain and one of a chapter. Each test ties the frame to a slot and the project with
// Init, changes the text field or the style list, and then reads the fit light or, after Apply,
// the slot itself. The last test goes through the style editor and shows that Apply then also
// rechecks slots the frame is not showing.
class SnapTextFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::RegisterDejaVu();
        TTypeSettingList& styles = project.MenuTemplate().TypeSettings;
        // The order fixes the rows of the style list: "Default" is row 0 and "Big" row 1, which
        // the tests select by index.
        for (const char* name : {"Default", "Big"}) {
            TTypeSettingEntry* s = styles.AddItem();
            s->SetName(name);
            TFont f;
            f.SetName("DejaVu Sans");
            f.SetSize(QByteArray(name) == "Big" ? 40 : 12);
            s->SetFont(f);
            // Menu styles place text in its zone without margins.
            s->SetLeftMargin(0);
            s->SetRightMargin(0);
            s->SetVertMargin(0);
        }
        // Two slots of 200 x 40 pixels: a plain one and a chapter's.
        plain = project.snaps().AddItem();
        plain->SetWidth(200);
        plain->SetHeight(40);
        plain->SetValue("Play");
        plain->SetStyle("Default");
        // The chapter kind is created directly with the project's list as its argument; the
        // recheck test counts on the project reaching it that way.
        chapter = new TChapter_customizer(&project.snaps());
        chapter->have_text = true;
        chapter->text_width = 200;
        chapter->text_height = 40;
        chapter->SetText_label("Chapter 1");
        chapter->text_style = "Big";
    }

    test::TestHome home;
    test::StandardPathsTestMode paths;
    Tinput_titlesets project;
    TMenu_customizer* plain = nullptr;
    TChapter_customizer* chapter = nullptr;
    // Declared after the project, so it is destroyed first and never outlives the slots it was
    // pointed at.
    Tframe_snaptext_edit frame;
};

TEST_F(SnapTextFrame, InitAndApplyForBothKindsOfSlot)
{
    frame.Init(chapter, &project);
    EXPECT_EQ(frame.ed_snap_text->text(), "Chapter 1");
    EXPECT_EQ(frame.cb_typesetting_list->currentText(), "Big");
    EXPECT_EQ(frame.cb_typesetting_list->count(), 2);
    frame.ed_snap_text->setText("Intro");
    frame.cb_typesetting_list->setCurrentIndex(0);
    frame.Apply();
    EXPECT_EQ(chapter->text_label(), "Intro");
    EXPECT_EQ(chapter->text_style, "Default");
    EXPECT_EQ(chapter->text_action, SNAPACTION_REPLACE);

    frame.Init(plain, &project);
    EXPECT_EQ(frame.ed_snap_text->text(), "Play");
    EXPECT_EQ(frame.cb_typesetting_list->currentText(), "Default");
    // Changed after Init, so the GT_TEXT expected below shows that applying a text turns a bitmap
    // slot back into a text one.
    plain->Setgfx_type(GT_BITMAP);
    frame.ed_snap_text->setText("Play all");
    frame.cb_typesetting_list->setCurrentIndex(1);
    frame.Apply();
    EXPECT_EQ(plain->value(), "Play all");
    EXPECT_EQ(plain->Style(), "Big");
    EXPECT_EQ(plain->gfx_type(), GT_TEXT);
    EXPECT_EQ(plain->cust_action(), SNAPACTION_REPLACE);
}

TEST_F(SnapTextFrame, LightFollowsTheFitTest)
{
    TTypeSettingList& styles = project.MenuTemplate().TypeSettings;
    frame.Init(plain, &project);
    for (const QString& text :
         {QString("Go"), QString("A text far too long for two hundred pixels")}) {
        frame.ed_snap_text->setText(text);
        for (int row = 0; row < 2; ++row) {
            frame.cb_typesetting_list->setCurrentIndex(row);
            // The slot works out the expected value itself, so this loop proves only that light
            // and slot agree.
            EXPECT_EQ(frame.Led->Status(),
                      plain->TextFits(styles, text, frame.cb_typesetting_list->currentText()))
                << text.toStdString() << " row " << row;
        }
    }
    // These two fix the answer itself: at size 12 "Go" fits and the long text does not. Only the
    // text changes between them, so the light must follow typing without an Apply.
    frame.cb_typesetting_list->setCurrentIndex(0);
    frame.ed_snap_text->setText("Go");
    EXPECT_TRUE(frame.Led->Status());
    frame.ed_snap_text->setText("A text far too long for two hundred pixels");
    EXPECT_FALSE(frame.Led->Status());
}

TEST_F(SnapTextFrame, EditedStylesRecheckEveryText)
{
    // Never handed to the frame, yet the click below opens this very editor, so it has to exist by
    // then.
    TFrm_TypeSettings editor;
    chapter->SetText_label("A chapter name far too long for its box");
    // The chapter's overflow is only found by the project's check.
    frame.Init(plain, &project);
    // With the styles untouched, Apply leaves the other slots unchecked, so the chapter's long
    // label is not flagged yet.
    frame.Apply();
    EXPECT_FALSE(chapter->IsTextTooLarge());

    frame.Init(plain, &project);
    // Queued before the click, because the click opens the editor modally and comes back only once
    // OK has closed it.
    test::WhenModal([&](QWidget&) {
        EXPECT_EQ(editor.fr_preview->ed_subtitle->toPlainText(), "Play");
        editor.Bt_ok->click();
    });
    frame.bt_edit_typesettings->click();
    EXPECT_TRUE(frame.StylesEdited());
    EXPECT_EQ(frame.cb_typesetting_list->currentText(), "Default");
    frame.Apply();
    EXPECT_TRUE(chapter->IsTextTooLarge());
}

}  // namespace
