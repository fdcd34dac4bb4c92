// The window on a real X server with a window manager that frames and places
// it (the Screens.UnderAWindowManager test): the first start's size, and a
// stored place and size that come back exactly, start after start.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QApplication>
#include <QComboBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <string>

#include "app/F_ReelforgeMain.h"
#include "app/dialogs/F_Options.h"
#include "app/dialogs/F_TypeSettings.h"
#include "app/tree/project_tree_panel.h"
#include "app/vt_edit_tree.h"
#include "app/core/program_key.h"
#include "app/frames/segments_model.h"
#include "model/menu_elements.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "app/core/project_document.h"
#include "platform/property_files.h"
#include "project_builder.h"
#include "screens_support.h"
#include "test_home.h"
#include "type_settings_support.h"
#include "window_manager_support.h"

namespace kf {
namespace {

using test::ScreenFile;
using test::Settle;

using test::NoTemplates;
using test::Pump;
using test::StartWindow;
using test::WindowManager;

TEST(ScreensWm, FirstWindowShowsEveryControlWhole)
{
    KF_REQUIRE_X_SERVER();
    WindowManager wm;
    if (!wm.Installed())
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(wm.Running()) << wm.Failure().toStdString();
    test::TestHome home;
    TFrm_ReelforgeMain w(NoTemplates());
    StartWindow(w);
    const QRect area = w.screen()->availableGeometry();
    EXPECT_GT(w.width(), 500);
    EXPECT_TRUE(area.contains(w.frameGeometry())) << w.frameGeometry().width() << "x"
                                                  << w.frameGeometry().height();
    QLabel advisor;
    advisor.setText("<b>Conversion advisor</b><br>Good");
    EXPECT_GE(w.LbStatus->width(), advisor.sizeHint().width());
    EXPECT_TRUE(w.grab().save(ScreenFile("main_window_first_start_wm")));
    EXPECT_TRUE(w.close());
}

// The first window once a title is in: the advisor's light and text lie
// beside the project tree, not over its bottom frame.
TEST(ScreensWm, FirstWindowWithATitleKeepsTheAdvisorBesideTheTree)
{
    KF_REQUIRE_X_SERVER();
    WindowManager wm;
    if (!wm.Installed())
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(wm.Running()) << wm.Failure().toStdString();
    test::TestHome home;
    QTemporaryDir dir;
    // Templates installed: no error opens the log pane, whose room would hide the fault.
    TMainWindowOptions o;
    o.TemplatesFolder = QStringLiteral(KF_TEST_DATA_DIR "/templates");
    TFrm_ReelforgeMain w(o);
    StartWindow(w);
    ASSERT_TRUE(Pump([&] { return w.FTemplatesReady; }));
    ASSERT_TRUE(w.Dkp_Log->isHidden());
    test::AddSimpleTitle(*w.FProject, test::MakeSizedFile(dir.path(), "holiday.mpg", 2048),
                         90 * 60);
    w.SegmentsModel->SetRootCount(2);
    w.UpdateProjectSummary();
    Pump([] { return false; }, 300);
    ASSERT_FALSE(w.img_quality->isHidden());
    const QRect tree(w.Tw_Segments->mapTo(&w, QPoint()), w.Tw_Segments->size());
    for (const QWidget* advisor :
         {static_cast<QWidget*>(w.img_quality), static_cast<QWidget*>(w.LbStatus)})
        EXPECT_FALSE(QRect(advisor->mapTo(&w, QPoint()), advisor->size()).intersects(tree))
            << advisor->objectName().toStdString();
    EXPECT_TRUE(w.grab().save(ScreenFile("main_window_first_start_with_title_wm")));
    EXPECT_TRUE(w.close());
}

// The status texts with both panels docked, at 1000x720 and at the window's
// smallest size: converting, drawing menus (both bars), and the advisor.
TEST(ScreensWm, StatusTextsWholeWithThePanelsDocked)
{
    KF_REQUIRE_X_SERVER();
    WindowManager wm;
    if (!wm.Installed())
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(wm.Running()) << wm.Failure().toStdString();
    test::TestHome home;
    QTemporaryDir dir;
    TFrm_ReelforgeMain w(NoTemplates());
    StartWindow(w);
    test::AddSimpleTitle(*w.FProject, test::MakeSizedFile(dir.path(), "holiday.mpg", 2048),
                         4 * 3600);
    w.SegmentsModel->SetRootCount(2);
    w.Dkp_Log->show();
    w.Dkp_Preview->show();
    struct Shot {
        const char* name;
        QSize size;
        std::function<void()> show;
    };
    const Shot shots[] = {
        {"status_converting_1000x720", {1000, 720},
         [&] {
             w.SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
             w.Pgb_progress->setValue(20000);
             w.ShowStatusLabel(w.FWaitText + " <b>55 minutes remaining</b>");
         }},
        {"status_menus_1000x720", {1000, 720},
         [&] {
             w.ConverterMenuStart();
             w.WMMenuProgress(30000, MNUS_SETTINGS, 12);
             w.PGB_MenuProgress->setValue(30000);
             w.ETRDisplay();
         }},
        {"status_menus_smallest", {1, 1}, [] {}},
        {"status_advisor_smallest", {1, 1},
         [&] {
             w.ConverterMenuEnd();
             w.SetOperation(TFrm_ReelforgeMain::OP_IDLE);
         }},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        shot.show();
        w.resize(shot.size);
        Pump([] { return false; }, 400);
        const QLabel& l = *w.LbStatus;
        EXPECT_LE(l.heightForWidth(l.width()), l.height()) << l.text().toStdString();
        EXPECT_EQ(l.visibleRegion(), QRegion(l.rect()));
        EXPECT_TRUE(w.grab().save(ScreenFile(shot.name)));
    }
    w.FProject->Clear();
    EXPECT_TRUE(w.close());
}

// The style editor on the program's title style, laid out for a 480x56 box:
// the sample whole at the menu's size, the style's font in the family box.
TEST(ScreensWm, StyleEditorOnTheTemplatesTitleStyle)
{
    KF_REQUIRE_X_SERVER();
    WindowManager wm;
    if (!wm.Installed())
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(wm.Running()) << wm.Failure().toStdString();
    test::TestHome home;
    test::StandardPathsTestMode paths;
    TMenu_Template tpl;
    tpl.SetFileName(QStringLiteral(KF_BUILD_TEMPLATES_DIR "/default_simple/default_simple.ini"));
    ASSERT_TRUE(tpl.LoadFromFile(false));
    TFrm_TypeSettings editor;
    QString name = "Title";
    test::WhenModal([&](QWidget& w) {
        Settle(w, 500);
        EXPECT_EQ(editor.cb_font_name->currentText(), "DejaVu Sans");
        EXPECT_TRUE(w.grab().save(ScreenFile("style_editor_template_title_wm")));
        editor.Bt_cancel->click();
    });
    editor.EditStyles(tpl.TypeSettings, name, "Summer Disc");
}

// A window with the tree's test project, active, its rows to a depth open.
class ProjectWindow {
public:
    explicit ProjectWindow(const QString& folder) : w(NoTemplates())
    {
        w.resize(1000, 720);
        StartWindow(w);
        test::BuildTreeProject(*w.FProject, folder);
        w.SegmentsModel->SetRootCount(w.FProject->Count() + 1);
        w.activateWindow();
        Pump([&] { return QApplication::activeWindow() == &w; });
    }
    QModelIndex At(std::initializer_list<int> path) const
    {
        QModelIndex i;
        for (int row : path) {
            i = w.SegmentsModel->index(row, 0, i);
            w.TVSegments->expand(i.parent());
        }
        return i;
    }
    // A double click as a pointer makes it (press, release, press,
    // release), through the window system's queue, near the row's right end.
    QPoint DoubleClick(const QModelIndex& row)
    {
        TVTEditTree& tree = *w.TVSegments;
        tree.scrollTo(row);
        const QRect r = tree.visualRect(row);
        const QPoint at(r.right() - 12, r.center().y());
        QWindow* window = w.windowHandle();
        QTest::mouseDClick(window, Qt::LeftButton, {},
                           window->mapFromGlobal(tree.viewport()->mapToGlobal(at)));
        return at;
    }
    TFrm_ReelforgeMain w;
};

// A double click opens a source stream's delay editor with the caret in its
// field, whether the row was selected before or not (on a selected row the
// first click opens the editor and the second press gave the tree the focus).
TEST(ScreensWm, ADoubleClickOpensTheDelayEditorWithTheCaretInIt)
{
    KF_REQUIRE_X_SERVER();
    WindowManager wm;
    if (!wm.Installed())
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(wm.Running()) << wm.Failure().toStdString();
    test::TestHome home;
    QTemporaryDir dir;
    ProjectWindow p(dir.path());
    TVTEditTree& tree = *p.w.TVSegments;
    struct Case {
        const char* name;
        QModelIndex row;
        const char* shot;
    };
    const Case cases[] = {
        {"audio input stream", p.At({1, 6, 0, 7}), "tree_audio_delay_double_click"},
        {"video stream", p.At({1, 6, 0, 6}), "tree_video_delay_double_click"},
    };
    enum Before { NotSelected, Selected, EditorOpen };
    const char* const names[] = {"unselected", "selected", "editor_open"};
    for (const Case& c : cases) {
        for (const Before before : {NotSelected, Selected, EditorOpen}) {
            // The audio editor covers its whole row: a double click there is on the editor.
            if (before == EditorOpen && c.row == cases[0].row)
                continue;
            SCOPED_TRACE(std::string(c.name) + ", " + names[before]);
            ASSERT_TRUE(c.row.isValid());
            tree.setFocus();
            tree.selectionModel()->setCurrentIndex(before == NotSelected ? p.At({1}) : c.row,
                                                   QItemSelectionModel::ClearAndSelect);
            ASSERT_TRUE(Pump([&] { return tree.hasFocus(); }));
            if (before == EditorOpen) {
                ASSERT_TRUE(tree.EditNode(c.row));
            }
            p.DoubleClick(c.row);
            EXPECT_TRUE(Pump([&] {
                QWidget* focus = QApplication::focusWidget();
                return tree.IsEditing() && focus && tree.viewport()->isAncestorOf(focus);
            })) << (QApplication::focusWidget()
                        ? QApplication::focusWidget()->metaObject()->className()
                        : "no focus");
            ASSERT_TRUE(tree.IsEditing());
            EXPECT_EQ(tree.EditedNode(), c.row);
            // The field's own keys: Ctrl+A selects its text, not every row.
            QTest::keyClick(p.w.windowHandle(), Qt::Key_A, Qt::ControlModifier);
            EXPECT_EQ(tree.selectionModel()->selectedRows().size(), 1);
            EXPECT_TRUE(p.w.grab().save(
                ScreenFile(QStringLiteral("%1_%2_wm").arg(c.shot, names[before]))));
            tree.CancelEditNode();
            Pump([] { return false; }, 100);
        }
    }
    EXPECT_TRUE(p.w.close());
}

// A click on a row below an editor that made its row grow selects the row
// that was under the pointer, though the edited row shrinks back first, and
// the tree reports it as one click on that row.
TEST(ScreensWm, AClickBelowAGrownEditorSelectsTheRowUnderThePointer)
{
    KF_REQUIRE_X_SERVER();
    WindowManager wm;
    if (!wm.Installed())
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(wm.Running()) << wm.Failure().toStdString();
    test::TestHome home;
    QTemporaryDir dir;
    ProjectWindow p(dir.path());
    TVTEditTree& tree = *p.w.TVSegments;
    const QModelIndex text = p.At({1, 0, 0});
    const QModelIndex below = tree.indexBelow(text);
    ASSERT_TRUE(below.isValid());
    tree.scrollTo(text);
    const int plainHeight = tree.visualRect(text).height();
    ASSERT_TRUE(tree.EditNode(text));
    Pump([] { return false; }, 200);
    ASSERT_GT(tree.visualRect(text).height(), plainHeight) << "the editor's row grows";
    const QPoint point = tree.visualRect(below).center();
    EXPECT_TRUE(p.w.grab().save(ScreenFile("tree_grown_editor_before_click_wm")));
    QList<QModelIndex> clicked;
    QObject::connect(&tree, &QAbstractItemView::clicked, &tree,
                     [&](const QModelIndex& at) { clicked << at; });
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, point);
    Pump([] { return false; }, 200);
    EXPECT_FALSE(tree.IsEditing());
    EXPECT_EQ(tree.currentIndex(), below);
    EXPECT_TRUE(tree.selectionModel()->isSelected(below));
    EXPECT_EQ(clicked, QList<QModelIndex>{below});
    EXPECT_TRUE(p.w.grab().save(ScreenFile("tree_grown_editor_after_click_wm")));
    EXPECT_TRUE(p.w.close());
}

// Ctrl+Tab and Ctrl+Shift+Tab turn every page of the Options dialog from the
// Menu page's template list, with the focus as a person's keys have it.
TEST(ScreensWm, CtrlTabTurnsEveryOptionsPage)
{
    KF_REQUIRE_X_SERVER();
    WindowManager wm;
    if (!wm.Installed())
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(wm.Running()) << wm.Failure().toStdString();
    test::TestHome home;
    TMainWindowOptions o;
    o.TemplatesFolder = QStringLiteral(KF_BUILD_TEMPLATES_DIR);
    TFrm_ReelforgeMain w(o);
    StartWindow(w);
    ASSERT_TRUE(Pump([&] { return w.FTemplatesReady; }));
    TFrm_Options dialog(&w);
    std::vector<int> pages;
    test::WhenModal([&](QWidget& d) {
        Settle(d, 300);
        d.activateWindow();
        Pump([&] { return QApplication::activeWindow() == &d; });
        dialog.cb_default_menu_template->setFocus();
        Pump([] { return false; }, 100);
        const int count = dialog.PgCtrl_settings->count();
        for (int i = 0; i < count; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
            pages.push_back(dialog.PgCtrl_settings->currentIndex());
            if (i == 0) {
                EXPECT_TRUE(d.grab().save(ScreenFile("options_ctrl_tab_from_menu_page_wm")));
            }
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                        Qt::ControlModifier | Qt::ShiftModifier);
        pages.push_back(dialog.PgCtrl_settings->currentIndex());
        dialog.reject();
    });
    dialog.ShowOptions(*w.FSettings, nullptr, 3, w.FTemplates.get());
    EXPECT_EQ(pages, (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 0, 1, 2, 3, 2}));
    EXPECT_TRUE(w.close());
}

// The panels squeezed by the smallest window take back their sizes when the
// window grows again.
TEST(ScreensWm, PanelsTakeBackTheirSizesAfterTheSmallestWindow)
{
    KF_REQUIRE_X_SERVER();
    WindowManager wm;
    if (!wm.Installed())
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(wm.Running()) << wm.Failure().toStdString();
    test::TestHome home;
    TFrm_ReelforgeMain w(NoTemplates());
    StartWindow(w);
    w.resize(1000, 720);
    ASSERT_TRUE(Pump([&] { return w.size() == QSize(1000, 720); }));
    w.Dkp_Preview->show();
    w.Dkp_Log->show();
    ASSERT_TRUE(Pump([&] { return w.Dkp_Preview->isVisible() && w.Dkp_Log->isVisible(); }));
    // The user's sizes, chosen in a window that has its size (a third of it
    // each, as far as the project tree's own smallest width lets them).
    Pump([] { return false; }, 300);
    w.resizeDocks({w.Dkp_Preview}, {w.width() / 3}, Qt::Horizontal);
    w.resizeDocks({w.Dkp_Log}, {w.height() / 3}, Qt::Vertical);
    ASSERT_TRUE(Pump([&] {
        return w.Dkp_Preview->width() >= 200 && w.Dkp_Log->height() > w.height() / 4;
    })) << w.Dkp_Preview->width() << " wide, " << w.Dkp_Log->height() << " high in "
        << w.width() << "x" << w.height();
    Pump([] { return false; }, 300);
    const QSize big = w.size();
    const int previewWidth = w.Dkp_Preview->width();
    const int logHeight = w.Dkp_Log->height();
    EXPECT_TRUE(w.grab().save(ScreenFile("panels_before_smallest_wm")));
    w.resize(w.minimumSize());
    ASSERT_TRUE(Pump([&] {
        return w.size() == w.minimumSize() && w.Dkp_Preview->width() < previewWidth &&
               w.Dkp_Log->height() < logHeight;
    }));
    EXPECT_TRUE(w.grab().save(ScreenFile("panels_at_smallest_wm")));
    w.resize(big);
    const bool back = Pump(
        [&] {
            return w.size() == big && std::abs(w.Dkp_Preview->width() - previewWidth) <= 2 &&
                   std::abs(w.Dkp_Log->height() - logHeight) <= 2;
        },
        10000);
    EXPECT_TRUE(back) << w.Dkp_Preview->width() << " wide (was " << previewWidth << "), "
                      << w.Dkp_Log->height() << " high (was " << logHeight << ")";
    EXPECT_TRUE(w.grab().save(ScreenFile("panels_grown_again_wm")));
    // Narrower only, then as wide again: the preview takes back its width.
    w.resize(w.minimumWidth(), big.height());
    ASSERT_TRUE(Pump(
        [&] { return w.width() == w.minimumWidth() && w.Dkp_Preview->width() < previewWidth; }));
    w.resize(big);
    EXPECT_TRUE(Pump(
        [&] { return w.size() == big && std::abs(w.Dkp_Preview->width() - previewWidth) <= 2; },
        10000))
        << w.Dkp_Preview->width() << " wide (was " << previewWidth << ")";
    EXPECT_TRUE(w.close());
}

// The preview's stored width comes back whatever the start brings. A window
// left maximized comes at its normal size first, too narrow for the panel,
// and is maximized by the manager a little later: a project named on the
// command line or loaded at once lays the window out in between. Once the
// window has the room the panel has its width again, and the width stored at
// the end is the user's, never one a too narrow window forced.
TEST(ScreensWm, ThePreviewKeepsItsWidthWhenAStartOpensAProject)
{
    KF_REQUIRE_X_SERVER();
    WindowManager wm;
    if (!wm.Installed())
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(wm.Running()) << wm.Failure().toStdString();
    QTemporaryDir dir;
    Tinput_titlesets saved;
    saved.Project_Name = QStringLiteral("trip");
    test::AddSimpleTitle(saved, test::MakeSizedFile(dir.path(), "clip.mpg", 1000), 75);
    XmlPropertyFile document(QString::fromLatin1(kProjectRootName));
    WriteProjectDocument(document, saved, QStringLiteral("3.0.0.0"));
    const QString project = dir.filePath(QStringLiteral("trip.Kfproj"));
    document.SaveToFile(project);

    enum class Open { Nothing, OnTheCommandLine, LoadedAtOnce };
    struct Case {
        const char* name;
        Open open;
        bool maximized;  // else the normal size stays, too narrow for the panel
    };
    const Case cases[] = {
        {"nothing opened", Open::Nothing, true},
        {"project on the command line", Open::OnTheCommandLine, true},
        {"project loaded as the window shows", Open::LoadedAtOnce, true},
        {"project on the command line, window too narrow", Open::OnTheCommandLine, false},
    };
    // Room for it beside the project tree only in the maximized window.
    constexpr int kWidth = 440;
    const QSize normal(1000, 700);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHome home;
        ASSERT_TRUE(WriteRegInteger("Main_Left", 60));
        ASSERT_TRUE(WriteRegInteger("Main_Top", 40));
        ASSERT_TRUE(WriteRegInteger("Main_Width", normal.width()));
        ASSERT_TRUE(WriteRegInteger("Main_Height", normal.height()));
        ASSERT_TRUE(WriteRegBool("Main_Maximized", c.maximized));
        ASSERT_TRUE(WriteRegBool("Dkp_Preview_Visible", true));
        ASSERT_TRUE(WriteRegString("Dkp_Preview_CurrentDock", "Mdright"));
        ASSERT_TRUE(WriteRegInteger("Dkp_Preview_Width", kWidth));
        ASSERT_TRUE(WriteRegInteger("Dkp_Preview_Height", 500));
        TMainWindowOptions o;
        o.TemplatesFolder = QStringLiteral(KF_TEST_DATA_DIR "/templates");
        if (c.open == Open::OnTheCommandLine)
            o.Arguments = {project};
        {
            TFrm_ReelforgeMain w(o);
            if (c.open == Open::LoadedAtOnce) {
                Settle(w, 0);
                ASSERT_TRUE(Pump([&] { return w.Started(); }));
                ASSERT_TRUE(w.LoadProject(project));
            }
            StartWindow(w);
            if (c.open != Open::Nothing)
                ASSERT_TRUE(Pump([&] { return w.FProject->Count() == 1; }));
            if (c.maximized) {
                EXPECT_TRUE(Pump([&] {
                    return w.isMaximized() && w.width() > normal.width() &&
                           std::abs(w.Dkp_Preview->width() - kWidth) <= 2;
                })) << w.Dkp_Preview->width() << " wide in " << w.width() << "x" << w.height();
            } else {
                Pump([] { return false; }, 300);
                EXPECT_EQ(w.size(), normal);
                EXPECT_LT(w.Dkp_Preview->width(), kWidth - 100);
            }
            EXPECT_TRUE(w.grab().save(ScreenFile(
                QStringLiteral("preview_width_at_start_%1%2_wm")
                    .arg(int(c.open))
                    .arg(c.maximized ? "" : "_narrow"))));
            EXPECT_TRUE(w.close());
        }
        EXPECT_EQ(ReadRegInteger("Dkp_Preview_Width", -1), kWidth);
    }
}

TEST(ScreensWm, StoredPlaceAndSizeComeBackExactlyStartAfterStart)
{
    KF_REQUIRE_X_SERVER();
    WindowManager wm;
    if (!wm.Installed())
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(wm.Running()) << wm.Failure().toStdString();
    test::TestHome home;
    const QRect stored(120, 90, 1000, 700);
    ASSERT_TRUE(WriteRegInteger("Main_Left", stored.x()));
    ASSERT_TRUE(WriteRegInteger("Main_Top", stored.y()));
    ASSERT_TRUE(WriteRegInteger("Main_Width", stored.width()));
    ASSERT_TRUE(WriteRegInteger("Main_Height", stored.height()));
    for (int start = 1; start <= 4; ++start) {
        SCOPED_TRACE(start);
        {
            TFrm_ReelforgeMain w(NoTemplates());
            StartWindow(w);
            EXPECT_EQ(w.size(), stored.size());
            EXPECT_EQ(w.geometry().topLeft(), stored.topLeft());
            EXPECT_TRUE(w.close());
        }
        const QRect back(int(ReadRegInteger("Main_Left", -1)), int(ReadRegInteger("Main_Top", -1)),
                         int(ReadRegInteger("Main_Width", -1)),
                         int(ReadRegInteger("Main_Height", -1)));
        ASSERT_EQ(back, stored);
    }
}

}  // namespace
}  // namespace kf
