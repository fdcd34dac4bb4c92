// The font dialog, driven through its modal edit.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/color_selector.h"
#include "app/dialogs/F_Font.h"
#include "app/file_dialogs.h"
#include "type_settings_support.h"

using namespace kf;

namespace {

class FontDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::RegisterDejaVu();
        dialog.FileDialogs = dialogs;
        font.SetName("DejaVu Sans");
        font.SetSize(18);
        font.SetColor(clBlack);
    }

    // Runs EditFont with step inside.
    bool Edit(std::function<void(TfrmFont&)> step)
    {
        test::WhenModal([this, step = std::move(step)](QWidget& w) {
            ASSERT_EQ(&w, &dialog);
            step(dialog);
        });
        return dialog.EditFont(font, antiAlias, path);
    }

    std::shared_ptr<TScriptedFileDialogs> dialogs = std::make_shared<TScriptedFileDialogs>();
    TfrmFont dialog;
    TFont font;
    int antiAlias = 3;
    QString path = "/no/such/font.ttf";
};

TEST_F(FontDialog, HtmlCodes)
{
    dialogs->AnswerColor(QColor());  // cancelled
    dialogs->AnswerColor(QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(ColorToHtmlCode(clRed), "#FF0000");
    EXPECT_EQ(HtmlCodeToColor("#FF0000"), clRed);
    EXPECT_EQ(ColorToHtmlCode(0x00FF00), "#00FF00");
    EXPECT_EQ(HtmlCodeToColor("#00FF00"), 0x00FF00);
    EXPECT_EQ(HtmlCodeToColor("#0000FF"), 0xFF0000);
    for (const char* junk : {"", "#", "zz", "#1234567", "#12G"})
        EXPECT_EQ(HtmlCodeToColor(junk), -1) << junk;

    EXPECT_TRUE(Edit([](TfrmFont& d) {
        EXPECT_EQ(d.edHtmlColor->text(), "#000000");
        d.edHtmlColor->setText("#FF0000");
        EXPECT_EQ(d.ColorButton->SelectedColor(), clRed);
        d.edHtmlColor->setText("junk");
        EXPECT_EQ(d.ColorButton->SelectedColor(), clRed);
        d.edHtmlColor->setText("#00ff00");
        EXPECT_EQ(d.edHtmlColor->text(), "#00FF00");
        EXPECT_EQ(d.ColorButton->SelectedColor(), 0x00FF00);
        d.ColorButton->ChoosePalette(27);  // bright green
        EXPECT_EQ(d.edHtmlColor->text(), "#00FF00");
        d.ColorButton->ChooseBottomTool();  // "&Other...", cancelled
        EXPECT_EQ(d.edHtmlColor->text(), "#00FF00");
        d.ColorButton->ChooseBottomTool();
        EXPECT_EQ(d.edHtmlColor->text(), "#102030");
        d.btOK->click();
    }));
    EXPECT_EQ(font.Color(), 0x302010);
    ASSERT_EQ(dialogs->ColorRequests().size(), 2u);
    EXPECT_EQ(dialogs->ColorRequests()[0], QColor(0, 255, 0));
}

TEST_F(FontDialog, AntiAliasRowsAreClamped)
{
    for (const auto& [given, row] : {std::pair{-1, 0}, std::pair{9, 5}, std::pair{2, 2}}) {
        antiAlias = given;
        EXPECT_TRUE(Edit([row = row](TfrmFont& d) {
            EXPECT_EQ(d.CbAntiAlias->currentIndex(), row);
            EXPECT_EQ(d.cbCharset->count(), TfrmFont::kCharsetRows);
            d.btOK->click();
        }));
        EXPECT_EQ(antiAlias, row);
    }
}

TEST_F(FontDialog, CancelChangesNothing)
{
    EXPECT_FALSE(Edit([](TfrmFont& d) {
        d.cbFont2->setCurrentIndex(d.cbFont2->findText("DejaVu Serif"));
        d.CxBold->setChecked(true);
        d.cbSize->setEditText("40");
        d.CbAntiAlias->setCurrentIndex(0);
        d.edHtmlColor->setText("#123456");
        d.btCancel->click();
    }));
    EXPECT_EQ(font.Name(), "DejaVu Sans");
    EXPECT_EQ(font.Size(), 18);
    EXPECT_EQ(font.Style(), 0);
    EXPECT_EQ(font.Color(), clBlack);
    EXPECT_EQ(antiAlias, 3);
    EXPECT_EQ(path, "/no/such/font.ttf");
}

TEST_F(FontDialog, SizeBoxKeepsTheLastValidSize)
{
    EXPECT_TRUE(Edit([](TfrmFont& d) {
        QLineEdit* edit = d.cbSize->lineEdit();
        edit->selectAll();
        test::TypeText(d.cbSize, "x");  // dropped
        EXPECT_EQ(edit->text(), "18");
        edit->selectAll();
        test::TypeText(d.cbSize, "0");
        EXPECT_EQ(edit->text(), "0");
        EXPECT_EQ(d.WorkingFont().Size(), 18);
        test::SendKey(d.cbSize, Qt::Key_Backspace, "\b");
        EXPECT_EQ(edit->text(), "");
        test::SendFocus(d.cbSize, QEvent::FocusOut);
        EXPECT_EQ(edit->text(), "18");
        test::TypeText(d.cbSize, "4");
        EXPECT_EQ(d.WorkingFont().Size(), 184);
        test::SendKey(d.cbSize, Qt::Key_Backspace, "\b");
        test::SendFocus(d.cbSize, QEvent::FocusOut);
        EXPECT_EQ(edit->text(), "18");
        EXPECT_TRUE(d.btOK->isDefault());
        d.btOK->click();
    }));
    EXPECT_EQ(font.Size(), 18);
}

TEST_F(FontDialog, FamiliesAndFontFiles)
{
    // A family outside the collection has no row and keeps its name.
    font.SetName("No Such Family");
    EXPECT_TRUE(Edit([](TfrmFont& d) {
        EXPECT_EQ(d.cbFont2->currentIndex(), -1);
        d.CxItalic->setChecked(true);
        d.btOK->click();
    }));
    EXPECT_EQ(font.Name(), "No Such Family");
    EXPECT_TRUE(font.HasStyle(fsItalic));

    // Adding a font file selects its family.
    dialogs->Answer({test::DejaVuFile("DejaVuSerif.ttf")});
    EXPECT_TRUE(Edit([](TfrmFont& d) {
        d.BtBrowseFont->click();
        EXPECT_EQ(d.cbFont2->currentText(), "DejaVu Serif");
        d.btOK->click();
    }));
    EXPECT_EQ(font.Name(), "DejaVu Serif");
    EXPECT_EQ(path, test::DejaVuFile("DejaVuSerif.ttf"));
    ASSERT_EQ(dialogs->Requests().size(), 1u);
    EXPECT_EQ(dialogs->Requests()[0].Caption, "Select font file to load");
    EXPECT_EQ(dialogs->Requests()[0].Filters.size(), 7);
    EXPECT_FALSE(dialogs->Requests()[0].Multi);

    // A file that is no font leaves the list, and its path is still returned.
    QTemporaryDir dir;
    const QString junk = dir.filePath("junk.ttf");
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a font");
    f.close();
    dialogs->Answer({junk});
    EXPECT_TRUE(Edit([&](TfrmFont& d) {
        const int rows = d.cbFont2->count();
        const QString family = d.cbFont2->currentText();
        d.BtBrowseFont->click();
        EXPECT_EQ(d.cbFont2->count(), rows);
        EXPECT_EQ(d.cbFont2->currentText(), family);
        d.btOK->click();
    }));
    EXPECT_EQ(path, junk);
}

TEST_F(FontDialog, CharsetRowOnlyChangesTheSample)
{
    EXPECT_TRUE(Edit([](TfrmFont& d) {
        const int greek = d.cbCharset->findText("GREEK_CHARSET");
        ASSERT_GE(greek, 0);
        EXPECT_EQ(d.cbCharset->itemData(greek).toInt(), 161);
        d.cbCharset->setCurrentIndex(greek);
        EXPECT_EQ(d.ed_sampleText->text(), QString::fromUtf8("AaBb \u0391\u03B1\u0392\u03B2"));
        d.btOK->click();
    }));
    EXPECT_EQ(font.Charset(), 1);
}

}  // namespace
