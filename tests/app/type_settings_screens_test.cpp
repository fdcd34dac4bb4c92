// Pictures of the style editor and the font dialog for a person to look at,
// drawn on a real X server (the Screens.UnderXvfb test); skipped on offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>

#include "app/dialogs/F_Font.h"
#include "app/dialogs/F_TypeSettings.h"
#include "app/frames/F_TypeSettingsPreview.h"
#include "screens_support.h"
#include "test_home.h"
#include "type_settings_support.h"

using namespace kf;

namespace {

using test::ScreenFile;

// The preview renders on a timer: a little longer than a plain window.
void Settle(QWidget& w)
{
    test::Settle(w, 400);
}

// The name given here has to match the one the test passes to EditStyles, or the editor falls back
// to the first style of the list.
void AddStyle(TTypeSettingList& list, const char* name, int size)
{
    TTypeSettingEntry* s = list.AddItem();
    s->SetName(name);
    TFont f;
    f.SetName("DejaVu Sans");
    f.SetSize(size);
    f.SetStyle(FontStyleBit(fsBold));
    f.SetColor(clWhite);
    s->SetFont(f);
}

TEST(Screens, StyleEditorOnASubtitleStyle)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    test::StandardPathsTestMode paths;
    test::RegisterDejaVu();
    TFrm_TypeSettings editor;
    TTypeSettingList list(TSU_SUBTITLE);
    AddStyle(list, "Default", 24);
    QString name = "Default";
    // Queued before EditStyles, which does not return until its window closes; the step then runs
    // from a zero timer inside that window's event loop.
    test::WhenModal([&](QWidget& w) {
        // Both switches are clicked before the wait, so that the timed render can take them in
        // before the picture is grabbed.
        editor.fr_preview->CkSafeView->click();
        editor.fr_preview->cb_widescreen->click();
        Settle(w);
        // The box belongs to subtitle lists; the menu test below expects it hidden for a TSU_VIDEO
        // list.
        EXPECT_TRUE(editor.fr_preview->CkSafeView->isVisible());
        EXPECT_GE(editor.fr_preview->RenderCount(), 1);
        EXPECT_TRUE(w.grab().save(ScreenFile("style_editor_subtitle")));
        // Closing the window lets EditStyles return, so this has to come after the grab.
        editor.Bt_cancel->click();
    });
    editor.EditStyles(list, name, "Sample text for subtitle settings\nSecond line");
}

TEST(Screens, StyleEditorOnAMenuStyleOverAPicture)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    test::StandardPathsTestMode paths;
    test::RegisterDejaVu();
    QTemporaryDir dir;
    QImage picture(320, 240, QImage::Format_ARGB32);
    // Red grows to the right, green grows and blue fades downwards. The far corner, x = 319 and y
    // = 239, gets 254, 159 and 16, so no channel leaves 0..255.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / 320, 80 + y / 3, 255 - y));
    ASSERT_TRUE(picture.save(dir.filePath("bg.png")));
    TFrm_TypeSettings editor;
    // The picture is in place before the window opens; the file itself lives only as long as dir.
    editor.fr_preview->Saver().LoadFromFile(dir.filePath("bg.png"));
    TTypeSettingList list(TSU_VIDEO);
    AddStyle(list, "title", 36);
    list.GetItem(0)->SetShadowRadius(3);
    QString name = "title";
    test::WhenModal([&](QWidget& w) {
        Settle(w);
        EXPECT_FALSE(editor.fr_preview->CkSafeView->isVisible());
        EXPECT_TRUE(w.grab().save(ScreenFile("style_editor_menu")));
        editor.Bt_cancel->click();
    });
    editor.EditStyles(list, name, "Menu title");
}

TEST(Screens, FontDialogOnTheGreekSample)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    test::StandardPathsTestMode paths;
    test::RegisterDejaVu();
    TfrmFont dialog;
    TFont font;
    font.SetName("DejaVu Serif");
    font.SetSize(28);
    font.SetColor(0x804000);
    int antiAlias = 4;
    QString path;
    test::WhenModal([&](QWidget& w) {
        // The row is found by its text, so the order of the character sets in the box does not
        // matter.
        dialog.cbCharset->setCurrentIndex(dialog.cbCharset->findText("GREEK_CHARSET"));
        Settle(w);
        EXPECT_TRUE(w.grab().save(ScreenFile("font_dialog_greek")));
        dialog.btCancel->click();
    });
    dialog.EditFont(font, antiAlias, path);
}

}  // namespace
