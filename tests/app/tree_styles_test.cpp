// The project tree opens the style editor: DVD options row 7 on the
// template's styles, a file's styles row on the file's.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>

#include "app/F_ReelforgeMain.h"
#include "app/dialogs/F_TypeSettings.h"
#include "app/frames/F_TypeSettingsPreview.h"
#include "app/frames/segments_model.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "project_builder.h"
#include "test_home.h"
#include "type_settings_support.h"

using namespace kf;

namespace {

class TreeStyles : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::RegisterDejaVu();
        TMainWindowOptions o;
        o.TemplatesFolder = QString();
        window = std::make_unique<TFrm_ReelforgeMain>(o);
        editor = std::make_unique<TFrm_TypeSettings>(window.get());
        test::BuildTreeProject(*window->FProject, dir.path());
        window->SegmentsModel->SetRootCount(window->FProject->Count() + 1);
        // Row 7 is open only while there are templates; this window scanned none.
        window->SegmentsModel->TemplatesAvailable = [] { return true; };
        // No template picture here: only the mode change is looked at.
        window->PreviewPlaces.ShowTemplatePreview = [] { return true; };
    }
    void TearDown() override
    {
        editor.reset();
        window.reset();
    }

    // The first row (depth first) the test accepts.
    QModelIndex Find(const std::function<bool(const QModelIndex&)>& test,
                     const QModelIndex& parent = {})
    {
        TSegmentsModel& m = *window->SegmentsModel;
        for (int row = 0; row < m.rowCount(parent); ++row) {
            const QModelIndex i = m.index(row, 0, parent);
            if (test(i))
                return i;
            if (const QModelIndex found = Find(test, i); found.isValid())
                return found;
        }
        return {};
    }
    // Runs f and fails should it open a modal window.
    void ExpectNoEditor(const std::function<void()>& f)
    {
        bool opened = false;
        QTimer::singleShot(0, [&] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                opened = true;
                d->reject();
            }
        });
        f();
        test::Pump(10);
        EXPECT_FALSE(opened);
    }

    test::TestHome home;
    test::StandardPathsTestMode paths;
    QTemporaryDir dir;
    std::unique_ptr<TFrm_ReelforgeMain> window;
    std::unique_ptr<TFrm_TypeSettings> editor;
};

TEST_F(TreeStyles, RowSevenEditsTheTemplatesStyles)
{
    TSegmentsModel& m = *window->SegmentsModel;
    const QModelIndex row7 = m.index(7, 0, m.index(0, 0));
    ASSERT_EQ(m.Node(row7)->Kind, RK_OPT_TEXT_STYLES);
    ASSERT_NE(window->FPreviewMode, PM_TEMPLATE);

    test::WhenModal([&](QWidget&) {
        EXPECT_EQ(editor->CurrentStyle()->Name(), "Title");
        EXPECT_EQ(editor->fr_preview->ed_subtitle->toPlainText(), "Golden");
        editor->bt_newstyle->click();
        editor->Bt_ok->click();
    });
    Q_EMIT window->TVSegments->doubleClicked(row7);
    EXPECT_EQ(window->FProject->MenuTemplate().TypeSettings.Count(), 2);
    EXPECT_EQ(window->FPreviewMode, PM_TEMPLATE);

    // A single click, a conversion or a disabled preview open nothing.
    ExpectNoEditor([&] { Q_EMIT window->TVSegments->clicked(row7); });
    window->SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
    ExpectNoEditor([&] { Q_EMIT window->TVSegments->doubleClicked(row7); });
    window->SetOperation(TFrm_ReelforgeMain::OP_IDLE);
    window->FPreviewDisabled = true;
    ExpectNoEditor([&] { Q_EMIT window->TVSegments->doubleClicked(row7); });
}

TEST_F(TreeStyles, StylesButtonEditsTheFilesStyles)
{
    TSegmentsModel& m = *window->SegmentsModel;
    const QModelIndex button = Find([&](const QModelIndex& i) {
        return m.Node(i)->Kind == RK_FILE_INFO && m.IsButtonRow(i) && m.RowEnabled(i);
    });
    ASSERT_TRUE(button.isValid());
    TBase_av_file* file = m.Node(button)->Data.file;
    ASSERT_NE(file, nullptr);
    test::WhenModal([&](QWidget&) {
        EXPECT_EQ(editor->fr_preview->ed_subtitle->toPlainText(),
                  "Sample text for subtitle settings");
        EXPECT_EQ(editor->CurrentStyle()->Name(), "Default");
        editor->bt_newstyle->click();
        editor->Bt_ok->click();
    });
    Q_EMIT window->TVSegments->clicked(button);
    EXPECT_EQ(file->TypeSettings().Count(), 2);

    // The row's double click is not an opening, nor a click during a conversion.
    ExpectNoEditor([&] { Q_EMIT window->TVSegments->doubleClicked(button); });
    window->SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
    ExpectNoEditor([&] { Q_EMIT window->TVSegments->clicked(button); });
    window->SetOperation(TFrm_ReelforgeMain::OP_IDLE);
}

}  // namespace
