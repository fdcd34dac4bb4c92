// A person's walk through the window on a real X server with a window
// manager (Screens.UnderAWindowManager): the pointer and keys go through
// the X server, the frame is openbox's. Pictures are left in <build>/screens.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "../engine/job/job_fakes.h"
#include "app/F_ReelforgeMain.h"
#include "app/file_dialogs.h"
#include "app/frames/segments_model.h"
#include "app/log_tree_view.h"
#include "app/message_prompt.h"
#include "app/vt_edit_tree.h"
#include "convert_session.h"
#include "engine/U_av_convert_50.h"
#include "model/titlesets.h"
#include "project_builder.h"
#include "screens_support.h"
#include "support/fixtures.h"
#include "support/strict_prompt.h"
#include "test_home.h"
#include "window_manager_support.h"

namespace kf {
namespace {

using test::NoTemplates;
using test::Pump;
using test::RealInput;
using test::ScreenFile;
using test::StartWindow;
using test::WindowManager;

// Every walk runs under the window manager, with the real pointer and keys
// (xdotool), in a home of its own.
class ScreensWmWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        KF_REQUIRE_X_SERVER();
        if (!wm.Installed())
            GTEST_SKIP() << "openbox is not installed";
        ASSERT_TRUE(wm.Running()) << wm.Failure().toStdString();
        if (!input.Installed())
            GTEST_SKIP() << "xdotool is not installed";
    }

    WindowManager wm;
    const RealInput input;
    test::TestHome home;
};

// The separators dragged by the pointer, then the frame's corner dragged to
// the smallest window and back: the panels come back at the sizes the
// separators gave them (a drag resizes the window in many small steps, each
// laid out on its own).
TEST_F(ScreensWmWalk, PanelsComeBackAfterTheFrameIsDraggedSmallAndBack)
{
    TFrm_ReelforgeMain w(NoTemplates());
    StartWindow(w);
    // Room for a wide preview beside the buttons' row.
    w.resize(1240, 760);
    ASSERT_TRUE(Pump([&] { return w.size() == QSize(1240, 760); }));
    w.Dkp_Preview->show();
    w.Dkp_Log->show();
    ASSERT_TRUE(Pump([&] { return w.Dkp_Preview->isVisible() && w.Dkp_Log->isVisible(); }));
    Pump([] { return false; }, 300);

    // The separators, a little inside the gap before each panel.
    const QWidget& central = *w.centralWidget();
    const QPoint previewSeparator(w.Dkp_Preview->x() - 2, central.y() + central.height() / 2);
    const QPoint logSeparator(central.x() + central.width() / 2, w.Dkp_Log->y() - 2);
    const int previewWanted = 413, logWanted = 229;
    ASSERT_TRUE(input.Drag(
        w.mapToGlobal(previewSeparator),
        w.mapToGlobal(previewSeparator - QPoint(previewWanted - w.Dkp_Preview->width(), 0))));
    ASSERT_TRUE(
        input.Drag(w.mapToGlobal(logSeparator),
                     w.mapToGlobal(logSeparator - QPoint(0, logWanted - w.Dkp_Log->height()))));
    Pump([] { return false; }, 300);
    const int previewWidth = w.Dkp_Preview->width();
    const int logHeight = w.Dkp_Log->height();
    EXPECT_NEAR(previewWidth, previewWanted, 4);
    EXPECT_NEAR(logHeight, logWanted, 4);
    EXPECT_TRUE(w.grab().save(ScreenFile("walk_panels_dragged_wm")));

    // The frame's bottom right corner, to the smallest window and back.
    const QRect frame = w.frameGeometry();
    const QPoint corner = frame.bottomRight() - QPoint(2, 2);
    ASSERT_TRUE(input.Drag(corner, frame.topLeft() + QPoint(150, 150), 16));
    ASSERT_TRUE(Pump([&] { return w.size() == w.minimumSize(); }))
        << w.width() << "x" << w.height() << ", smallest " << w.minimumWidth() << "x"
        << w.minimumHeight();
    EXPECT_TRUE(w.grab().save(ScreenFile("walk_panels_smallest_wm")));
    const QPoint smallCorner = w.frameGeometry().bottomRight() - QPoint(2, 2);
    ASSERT_TRUE(input.Drag(smallCorner, corner, 16));
    const bool back = Pump(
        [&] {
            return std::abs(w.Dkp_Preview->width() - previewWidth) <= 2 &&
                   std::abs(w.Dkp_Log->height() - logHeight) <= 2;
        },
        5000);
    EXPECT_TRUE(back) << w.Dkp_Preview->width() << " wide (was " << previewWidth << "), "
                      << w.Dkp_Log->height() << " high (was " << logHeight << ") in " << w.width()
                      << "x" << w.height();
    EXPECT_TRUE(w.grab().save(ScreenFile("walk_panels_dragged_back_wm")));
    EXPECT_TRUE(w.close());
}

// Step on the next modal window once it shows (a key's box or dialog comes
// with the key's events, after the call that sent it).
void WhenAModalWindowShows(std::function<void(QWidget&)> step)
{
    auto* poll = new QTimer();
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, [poll, step = std::move(step)] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            step(*modal);
        }
    });
    poll->start();
}

// The tree's test project in a started window at a size, the window active.
void OpenTreeProject(TFrm_ReelforgeMain& w, const QString& folder, QSize size)
{
    w.resize(size);
    StartWindow(w);
    test::BuildTreeProject(*w.FProject, folder);
    w.SegmentsModel->SetRootCount(w.FProject->Count() + 1);
    w.activateWindow();
    Pump([&] { return QApplication::activeWindow() == &w; });
}

QModelIndex RowAt(TFrm_ReelforgeMain& w, std::initializer_list<int> path)
{
    QModelIndex i;
    for (int row : path) {
        i = w.SegmentsModel->index(row, 0, i);
        w.TVSegments->expand(i.parent());
    }
    return i;
}

// A source's video row and its audio row, in the narrowest window: the
// delay typed as the audio rows write it ("00:00.2") is 200 ms on either, and
// the field shows its value whole inside the tree while it is typed.
TEST_F(ScreensWmWalk, EveryStreamDelayTypedAlikeAndShownWhole)
{
    QTemporaryDir dir;
    TFrm_ReelforgeMain w(NoTemplates());
    OpenTreeProject(w, dir.path(), QSize(1, 1));
    TVTEditTree& tree = *w.TVSegments;
    struct Case {
        const char* name;
        std::initializer_list<int> path;
    } cases[] = {{"video", {1, 6, 0, 6}}, {"audio", {1, 6, 0, 7}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QModelIndex row = RowAt(w, c.path);
        Tinput_stream* stream = w.SegmentsModel->NodeData(row)->input_stream;
        ASSERT_NE(stream, nullptr);
        stream->delay = -stream->Pts_Offset;  // shown as 0
        tree.scrollTo(row);
        Pump([] { return false; }, 100);
        const QRect r = tree.visualRect(row);
        ASSERT_TRUE(
            input.Click(tree.viewport()->mapToGlobal(QPoint(r.left() + 40, r.center().y())), 2));
        ASSERT_TRUE(Pump([&] { return tree.IsEditing(); }));
        ASSERT_TRUE(input.Type("00:00.2"));
        auto* field = qobject_cast<QAbstractSpinBox*>(QApplication::focusWidget());
        ASSERT_NE(field, nullptr) << (QApplication::focusWidget()
                                          ? QApplication::focusWidget()->metaObject()->className()
                                          : "no focus");
        const QLineEdit* edit = field->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), "00:00.2");
        // Whole: inside the tree's view, and the text inside its field.
        const QRect inView(field->mapTo(tree.viewport(), QPoint()), field->size());
        EXPECT_TRUE(tree.viewport()->rect().contains(inView))
            << inView.x() << "," << inView.y() << " " << inView.width() << "x" << inView.height()
            << " in a view " << tree.viewport()->width() << " wide";
        EXPECT_LE(edit->fontMetrics().horizontalAdvance("-00:30.000"),
                  edit->contentsRect().width());
        EXPECT_TRUE(
            w.grab().save(ScreenFile(QStringLiteral("walk_%1_delay_typed_wm").arg(c.name))));
        ASSERT_TRUE(input.Key("Return"));
        EXPECT_TRUE(Pump([&] { return !tree.IsEditing(); }));
        EXPECT_EQ(stream->Pts_Offset + stream->delay, 200'000);
        EXPECT_TRUE(
            w.SegmentsModel->data(row, Qt::DisplayRole).toString().contains("Offset 200 ms"))
            << w.SegmentsModel->data(row, Qt::DisplayRole).toString().toStdString();
    }
    EXPECT_TRUE(w.grab().save(ScreenFile("walk_delays_stored_wm")));
    w.FProject->Clear();
    EXPECT_TRUE(w.close());
}

// The log pane closed by its own close button comes back from the Window
// menu's "Log", beside "Video Preview", at its docked size; the mark follows.
TEST_F(ScreensWmWalk, AClosedLogPaneComesBackFromTheWindowMenu)
{
    TFrm_ReelforgeMain w(NoTemplates());
    w.resize(1000, 720);
    StartWindow(w);
    // No templates: the error said at start-up has opened the pane.
    ASSERT_TRUE(Pump([&] { return w.Dkp_Log->isVisible(); }));
    EXPECT_TRUE(w.Toggle_Log->isChecked());
    // The user makes it taller; it comes back at that height.
    // (xvfb-run's screen is 640 x 480: a height the window has room for.)
    constexpr int kChosen = 110;
    Pump([] { return false; }, 500);
    w.resizeDocks({w.Dkp_Log}, {kChosen}, Qt::Vertical);
    ASSERT_TRUE(Pump([&] { return std::abs(w.Dkp_Log->height() - kChosen) <= 2; }))
        << w.Dkp_Log->height() << " in a window of " << w.height();
    Pump([] { return false; }, 400);
    auto* close =
        w.Dkp_Log->findChild<QAbstractButton*>(QStringLiteral("qt_dockwidget_closebutton"));
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(input.Click(close->mapToGlobal(close->rect().center())));
    ASSERT_TRUE(Pump([&] { return w.Dkp_Log->isHidden(); }));
    EXPECT_FALSE(w.Toggle_Log->isChecked());

    auto* menu = w.findChild<QMenu*>(QStringLiteral("MnuWindow"));
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items[0], w.Toggle_VideoPreview);
    EXPECT_EQ(items[1], w.Toggle_Log);
    const QRect title = w.menuBar()->actionGeometry(menu->menuAction());
    ASSERT_TRUE(input.Click(w.menuBar()->mapToGlobal(title.center())));
    ASSERT_TRUE(Pump([&] { return menu->isVisible(); }));
    Pump([] { return false; }, 200);
    EXPECT_TRUE(w.screen()->grabWindow(0).save(ScreenFile("walk_window_menu_log_wm")));
    const QRect item = menu->actionGeometry(w.Toggle_Log);
    ASSERT_TRUE(input.Click(menu->mapToGlobal(item.center())));
    ASSERT_TRUE(Pump([&] { return w.Dkp_Log->isVisible(); }));
    EXPECT_TRUE(w.Toggle_Log->isChecked());
    EXPECT_TRUE(Pump([&] { return std::abs(w.Dkp_Log->height() - kChosen) <= 2; }))
        << w.Dkp_Log->height();
    Pump([] { return false; }, 400);
    EXPECT_NEAR(w.Dkp_Log->height(), kChosen, 2) << "a later layout took it back";
    EXPECT_TRUE(w.grab().save(ScreenFile("walk_log_back_from_window_menu_wm")));
    EXPECT_TRUE(w.close());
}

// The keys a desktop program has, pressed on the real keyboard with the
// focus where a person leaves it: each reaches its action, and the menus
// show them.
TEST_F(ScreensWmWalk, TheUsualKeysReachTheirActions)
{
    test::StrictPrompt prompt;
    QTemporaryDir dir;
    auto dialogs = std::make_shared<TScriptedFileDialogs>();
    TMainWindowOptions o = NoTemplates();
    o.FileDialogs = dialogs;
    TFrm_ReelforgeMain w(o);
    OpenTreeProject(w, dir.path(), QSize(1000, 720));
    TVTEditTree& tree = *w.TVSegments;
    const struct {
        QAction* action;
        const char* key;
    } shown[] = {{w.ActNewProject, "Ctrl+N"},  {w.ActLoadProject, "Ctrl+O"},
                 {w.ActSaveProject, "Ctrl+S"}, {w.MnuExit, "Ctrl+Q"},
                 {w.ActAbout, "F1"},           {w.ActRemoveChapter, "Del"}};
    for (const auto& s : shown)
        EXPECT_EQ(s.action->shortcut().toString(), s.key) << s.action->objectName().toStdString();

    // Delete on a chapter row: that chapter goes.
    const QModelIndex chapter = RowAt(w, {1, 4, 1});
    Tinput_titleset& first = *w.FProject->GetTitleset(0);
    const int chapters = first.Chapters().Count();
    tree.scrollTo(chapter);
    Pump([] { return false; }, 100);
    const QRect r = tree.visualRect(chapter);
    ASSERT_TRUE(input.Click(tree.viewport()->mapToGlobal(QPoint(r.left() + 20, r.center().y()))));
    ASSERT_EQ(tree.currentIndex(), chapter);
    ASSERT_TRUE(tree.hasFocus());
    ASSERT_TRUE(input.Key("Delete"));
    EXPECT_EQ(first.Chapters().Count(), chapters - 1);
    EXPECT_EQ(w.FProject->Count(), 2) << "no title goes with it";

    // Delete on a title row still removes the title.
    const QModelIndex second = RowAt(w, {2});
    tree.scrollTo(second);
    Pump([] { return false; }, 100);
    const QRect t = tree.visualRect(second);
    ASSERT_TRUE(input.Click(tree.viewport()->mapToGlobal(QPoint(t.left() + 30, t.center().y()))));
    ASSERT_TRUE(input.Key("Delete"));
    EXPECT_EQ(w.FProject->Count(), 1);

    // The window's keys, from the tree. Loading over the changed project
    // offers to save it first.
    dialogs->Cancel();
    prompt.Expect("The current project is not empty. Do you want to save it?", {}, IDNO);
    ASSERT_TRUE(input.Key("ctrl+o"));
    ASSERT_EQ(dialogs->Requests().size(), 1u);
    EXPECT_FALSE(dialogs->Requests().back().Save);
    dialogs->Cancel();
    ASSERT_TRUE(input.Key("ctrl+s"));
    ASSERT_EQ(dialogs->Requests().size(), 2u);
    EXPECT_TRUE(dialogs->Requests().back().Save);
    bool about = false;
    WhenAModalWindowShows([&](QWidget& d) {
        about = d.objectName() == "Frm_About";
        static_cast<QDialog&>(d).reject();
    });
    ASSERT_TRUE(input.Key("F1"));
    EXPECT_TRUE(Pump([&] { return about; })) << "F1 opens the About box (no help page set)";
    prompt.Expect("The current project is not empty. Do you want to save it?", {}, IDNO);
    ASSERT_TRUE(input.Key("ctrl+n"));
    EXPECT_EQ(w.FProject->Count(), 0);
    bool closed = false;
    QObject::connect(&w, &TFrm_ReelforgeMain::Closed, [&] { closed = true; });
    ASSERT_TRUE(input.Key("ctrl+q"));
    EXPECT_TRUE(Pump([&] { return closed; }));
}

// A job held by the close question: the window's status says "Paused"
// while the real box is up; No lets the job go on. The user's cancel then
// ends it as cancelled (the status, the log and the report), not as failed.
TEST_F(ScreensWmWalk, AJobHeldByTheCloseQuestionSaysPausedAndACancelIsNoFailure)
{
    QTemporaryDir scratch;
    TQtWidePrompt boxes;  // the program's own boxes, on the screen
    IWidePrompt* before = SetWidePrompt(&boxes);
    test::JobScript script;
    std::atomic<bool> holding{false};
    TMainWindowOptions o = NoTemplates();
    o.MakeConverter = [&] {
        auto d = std::make_unique<AvConverter>(std::make_unique<test::ScriptedTitleStage>(script),
                                               nullptr,
                                               std::make_unique<test::ScriptedIfoStage>(script));
        AvConverter* driver = d.get();
        d->JobBody = [&holding, driver] {
            holding = true;
            while (!driver->Checkpoint())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return false;
        };
        return d;
    };
    TFrm_ReelforgeMain w(o);
    w.resize(1000, 720);
    StartWindow(w);
    w.FSettings->Vp_PlaySoundEvents = false;
    w.FSettings->Gen_Workingfolder = scratch.path() + "/work";
    w.FSettings->Burn_On_Dvd = false;
    w.DiskFreeSpace = [](const QString&) { return int64_t(1) << 40; };
    const QString clip = test::FfmpegFixture(
        "walk_clip.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"});
    ASSERT_FALSE(clip.isEmpty());
    ConvertSession session;
    ConvertRequest request;
    request.titles.push_back({{clip}, {}});
    request.outFolder = scratch.path() + "/session";
    request.noMenu = true;
    ASSERT_TRUE(session.Prepare(request)) << session.Error().toStdString();
    w.FProject->Assign(session.Project());
    w.SegmentsModel->SetRootCount(2);
    ASSERT_TRUE(input.Click(w.Btconvert->mapToGlobal(w.Btconvert->rect().center())));
    ASSERT_TRUE(Pump([&] { return holding && w.Converting(); }, 20000));

    // The frame's close button: the question, and the job held under it.
    QString statusWhileAsked;
    bool asked = false;
    WhenAModalWindowShows([&](QWidget& box) {
        asked = true;
        Pump([] { return false; }, 300);
        statusWhileAsked = w.LbStatus->text();
        EXPECT_TRUE(w.FConverter->Paused());
        EXPECT_TRUE(w.screen()->grabWindow(0).save(ScreenFile("walk_close_question_paused_wm")));
        auto* no = qobject_cast<QMessageBox*>(&box)
                       ? static_cast<QMessageBox&>(box).button(QMessageBox::No)
                       : nullptr;
        ASSERT_NE(no, nullptr);
        input.Click(no->mapToGlobal(no->rect().center()));
    });
    const QRect frame = w.frameGeometry();
    const QRect client = w.geometry();
    // openbox puts its close button at the title bar's right end.
    ASSERT_TRUE(
        input.Click(QPoint(frame.right() - 10, frame.top() + (client.top() - frame.top()) / 2)));
    ASSERT_TRUE(Pump([&] { return asked && !QApplication::activeModalWidget(); }, 10000));
    EXPECT_TRUE(statusWhileAsked.contains("Paused")) << statusWhileAsked.toStdString();
    EXPECT_FALSE(statusWhileAsked.contains("remaining")) << statusWhileAsked.toStdString();
    EXPECT_TRUE(w.Converting());
    EXPECT_FALSE(w.FConverter->Paused());

    // Cancel: Convert again, Yes; the report says cancelled.
    bool reported = false;
    WhenAModalWindowShows([&](QWidget& box) {
        auto* yes = static_cast<QMessageBox&>(box).button(QMessageBox::Yes);
        ASSERT_NE(yes, nullptr);
        input.Click(yes->mapToGlobal(yes->rect().center()));
        WhenAModalWindowShows([&](QWidget& report) {
            reported = static_cast<QMessageBox&>(report).text().startsWith("Operation cancelled.");
            Pump([] { return false; }, 300);
            EXPECT_TRUE(w.screen()->grabWindow(0).save(ScreenFile("walk_cancelled_report_wm")));
            static_cast<QDialog&>(report).accept();
        });
    });
    ASSERT_TRUE(input.Click(w.Btconvert->mapToGlobal(w.Btconvert->rect().center())));
    ASSERT_TRUE(
        Pump([&] { return reported && !w.Converting() && !w.FConverter->HasWorker(); }, 20000));
    EXPECT_EQ(w.SbStatus->text(), "Operation cancelled.");
    QStringList logged;
    for (int i = 0; i < w.Log.EntryCount(); ++i)
        logged << w.Log.Entries(i).Text;
    EXPECT_TRUE(logged.join('\n').contains("Conversion cancelled after "));
    EXPECT_FALSE(logged.join('\n').contains("Conversion failed after "));
    EXPECT_TRUE(w.grab().save(ScreenFile("walk_cancelled_window_wm")));
    SetWidePrompt(before);
    w.FProject->Clear();
    EXPECT_TRUE(w.close());
}

}  // namespace
}  // namespace kf
