// Pictures of the application's windows for a person to look at, drawn on a
// real X server (the Screens.UnderXvfb test); skipped on offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QGuiApplication>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QElapsedTimer>
#include <QWindow>

#include "app/C_BrowseFolder.h"
#include "app/F_ReelforgeMain.h"
#include "app/QelAdvTrackBarExt.h"
#include "app/preview/preview_pane.h"
#include "app/html_text.h"
#include "app/Lang_langChoice.h"
#include "app/dialogs/f_menu_text_overflow.h"
#include "app/dialogs/f_titleset_finalization.h"
#include "app/dialogs/F_SelectBurner.h"
#include "app/dialogs/F_Resize.h"
#include "app/D_QelPushPreview.h"
#include "input/input_plugins.h"
#include "input/preview_sources.h"
#include "resize_support.h"
#include "engine/burn/U_EngineBase.h"
#include "model/menu_elements.h"
#include "app/frames/segments_model.h"
#include "browse_folder_support.h"
#include "project_builder.h"
#include "fake_languages.h"
#include "screens_support.h"
#include "test_home.h"

using namespace kf;

namespace {

using test::ScreenFile;
using test::Settle;

// The choice is bound to the source first and the index set afterwards, so the expected row 1
// shows that the list follows a later change at the source, not just the value it found when
// bound.
TEST(Screens, LanguageList)
{
    // Skipping returns from the test body, so this stands before any widget is made.
    KF_REQUIRE_X_SERVER();
    test::FakeLanguages source;
    TLanguageChoice lc;
    lc.resize(240, 140);
    lc.SetLanguageList(&source);
    source.SetLanguageIndex(1);
    // An ASSERT inside Settle returns from Settle alone. After a window that never got exposed,
    // the test is marked failed but still runs on to the lines below.
    Settle(lc);
    EXPECT_EQ(lc.List()->currentRow(), 1);
    EXPECT_TRUE(lc.grab().save(ScreenFile("language_list")));
}

// The status line is filled by OnSelChange, which asks HoldsDvdVideo about the current path. The
// tree holds one folder with a VIDEO_TS.IFO and one without.
TEST(Screens, FolderBrowser)
{
    KF_REQUIRE_X_SERVER();
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/My DVD/VIDEO_TS");
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(dir.path() + "/My DVD/VIDEO_TS/VIDEO_TS.IFO").open(QIODevice::WriteOnly);
    QDir().mkpath(dir.path() + "/Holiday");
    TBrowseFolder bf;
    bf.SetFlags(BF_RETURNONLYFSDIRS | BF_STATUSTEXT | BF_USENEWUI);
    bf.SetTitle("Select the DVD folder to burn");
    bf.SetCaption("Browse for Folder");
    bf.SetPath(dir.path() + "/My DVD");
    // The status text is handed back through the reference parameter. The lambda refers to bf, so
    // it must not be called after bf is gone.
    bf.OnSelChange = [&](TSender, QString& status) {
        status = test::HoldsDvdVideo(bf.Path()) ? "DVD-Video folder" : "No DVD-Video here";
    };
    // The steps run while the dialog is open. Rejecting it at the end is what closes it again
    // without a person at the screen.
    test::ExecuteWith(bf, [&](TBrowseFolderDialog& d) {
        Settle(d);
        EXPECT_TRUE(d.grab().save(ScreenFile("folder_browser")));
        d.reject();
    });
}

}  // namespace

TEST(Screens, MainWindowFirstStart)
{
    KF_REQUIRE_X_SERVER();
    // Declared before the window, so it is destroyed after it and stays in place for the window's
    // whole life.
    test::TestHome home;
    TMainWindowOptions options;
    options.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(options);
    Settle(w);
    QElapsedTimer clock;
    clock.start();
    // Start-up finishes in the event loop after the window is shown, so events are pumped until
    // Started() holds. The five-second limit turns a start that never finishes into a failed check
    // below instead of a hang.
    while (!w.Started() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(w.Started());
    EXPECT_TRUE(w.grab().save(ScreenFile("main_window_first_start")));
}

// Writes one entry of each of four severities through the window's own log and expects the pane to
// be open afterwards without being asked for.
TEST(Screens, LogPaneColoured)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    TMainWindowOptions options;
    options.TemplatesFolder = QStringLiteral(KF_TEST_DATA_DIR "/templates");
    TFrm_ReelforgeMain w(options);
    Settle(w);
    QElapsedTimer clock;
    clock.start();
    // This window is given a templates folder, so the wait covers both the start and
    // FTemplatesReady before the first entry is written.
    while (!(w.Started() && w.FTemplatesReady) && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    w.Log.LogInfo(QStringLiteral("An information"));
    w.Log.LogWarning(QStringLiteral("A warning: the pane opens"));
    w.Log.LogError(QStringLiteral("An error"));
    w.Log.AddLog(nullptr, EVT_CRITICAL, QStringLiteral("A critical entry keeps the window colour"));
    // The clock is started afresh, giving the pane a full 300 ms to open and paint however long
    // the start took.
    clock.restart();
    while (clock.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // An assertion, because a picture without the pane would show none of the four entries.
    ASSERT_FALSE(w.Dkp_Log->isHidden());
    EXPECT_TRUE(w.grab().save(ScreenFile("log_pane_coloured")));
}

// The project is filled directly, behind the window's back, so the model has to be told its new
// row count before the tree can show anything.
TEST(Screens, ProjectTreeExpanded)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    QTemporaryDir dir;
    TMainWindowOptions options;
    options.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(options);
    test::BuildTreeProject(*w.FProject, dir.path());
    // One root for the DVD options plus one for each titleset: a project of two titles needs three
    // roots.
    w.SegmentsModel->SetRootCount(w.FProject->Count() + 1);
    Settle(w);
    QElapsedTimer clock;
    clock.start();
    while (!w.Started() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    w.resize(720, 1000);
    w.TVSegments->expandAll();
    // Root 0 is the DVD options, so RootIndex(1) is the first title, and the row made current is
    // its second child.
    w.TVSegments->setCurrentIndex(w.SegmentsModel->index(1, 0, w.SegmentsModel->RootIndex(1)));
    // The 800 ms count from clock.start() above, start-up included: a window started after 300 ms
    // gets another 500 ms to draw.
    while (clock.elapsed() < 800)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(w.grab().save(ScreenFile("project_tree")));
}

// Each tree editor open over its row, in a window of three titles: the
// editor hides the row's text and shows its controls whole.
TEST(Screens, TreeEditorsOverTheirRows)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    QTemporaryDir dir;
    TMainWindowOptions options;
    options.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(options);
    test::BuildTreeProject(*w.FProject, dir.path());
    test::AddSimpleTitle(*w.FProject, test::MakeSizedFile(dir.path(), "d.avi", 100), 30, {});
    // Set after both additions, since the count is read once here and a title added later would
    // get no root.
    w.SegmentsModel->SetRootCount(w.FProject->Count() + 1);
    Settle(w);
    QElapsedTimer clock;
    clock.start();
    while (!w.Started() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The size the editors were seen misplaced at (after start-up's placement).
    w.resize(1200, 800);
    w.TVSegments->expandAll();
    // Walks down from the invisible root, one row number for each level. For {1, 4, 1} it takes
    // root row 1, then that row's child 4, then child 1 of that. Column 0 is used throughout.
    auto at = [&](std::initializer_list<int> path) {
        QModelIndex i;
        for (int row : path)
            i = w.SegmentsModel->index(row, 0, i);
        return i;
    };
    // The paths are resolved once, after the tree is filled. A QModelIndex holds only while the
    // model's rows stay as they are, so nothing in the loop may insert or remove rows. A first
    // number of 0 leads into the DVD options, 1 into the first title.
    const struct {
        const char* name;
        QModelIndex row;
    } editors[] = {
        {"menu_template", at({0, 0})},
        {"disc_name", at({0, 6})},
        {"menu_picture", at({0, 5, 1, 1})},
        {"output_stream", at({1, 2, 0})},
        {"chapter_start", at({1, 4, 1})},
        {"chapter_text", at({1, 4, 1, 0})},
        {"picture_format", at({1, 5, 0})},
        {"stream_offset", at({1, 6, 0, 6})},
        {"source_audio_stream", at({1, 6, 0, 7})},
    };
    for (const auto& e : editors) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(e.row.isValid());
        w.TVSegments->setCurrentIndex(e.row);
        // Centring keeps the row inside the grabbed part of the tree, with room above and below
        // for an editor taller than its row.
        w.TVSegments->scrollTo(e.row, QAbstractItemView::PositionAtCenter);
        ASSERT_TRUE(w.TVSegments->EditNode(e.row));
        // Restarted for each editor, so each gets its own 200 ms to be placed and painted before
        // the grab.
        clock.restart();
        while (clock.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(w.grab().save(ScreenFile(QStringLiteral("tree_editor_%1").arg(e.name))));
        // Ends this edit before the next row is made current, so that no picture shows an editor
        // left over from the row before.
        w.TVSegments->CancelEditNode();
    }
}

// A disc name typed into its editor, then a click on the first title's row:
// the name stays as typed (the click ends the edit as Enter does).
TEST(Screens, TreeEditKeptOnAClickOnAnotherRow)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    QTemporaryDir dir;
    TMainWindowOptions options;
    options.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(options);
    test::BuildTreeProject(*w.FProject, dir.path());
    w.SegmentsModel->SetRootCount(w.FProject->Count() + 1);
    Settle(w);
    QElapsedTimer clock;
    clock.start();
    while (!w.Started() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    w.resize(1000, 720);
    w.activateWindow();
    // Without an active window QApplication::focusWidget() returns null, and the typed keys below
    // would have no field to go to.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.TVSegments->expand(w.SegmentsModel->RootIndex(0));
    // Child 6 of the DVD options, the same row as disc_name in the test above.
    const QModelIndex name = w.SegmentsModel->index(6, 0, w.SegmentsModel->RootIndex(0));
    const QModelIndex title = w.SegmentsModel->RootIndex(1);
    // Gives the window 300 ms of events after a change, restarting the shared clock each time.
    auto settle = [&] {
        clock.restart();
        while (clock.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    settle();
    w.TVSegments->setCurrentIndex(name);
    w.TVSegments->setFocus();
    // The edit is opened by the key, through the view's own key handling, not by calling EditNode.
    QTest::keyClick(w.TVSegments, Qt::Key_F2);
    ASSERT_TRUE(w.TVSegments->IsEditing());
    // Opening the editor moves the focus into it, so the field is found by focus and needs no
    // knowledge of the editor's inner widgets.
    QWidget* field = QApplication::focusWidget();
    ASSERT_NE(field, nullptr);
    // Selects the old name so that the typing replaces it; otherwise the result would be a mix of
    // both names.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, QStringLiteral("Summer Disc"));
    settle();
    EXPECT_TRUE(w.grab().save(ScreenFile("tree_edit_typed")));
    // Item views take mouse events on their viewport, and visualRect() is in viewport coordinates.
    // Sent to the tree itself, the click would not land on the title's row.
    QTest::mouseClick(w.TVSegments->viewport(), Qt::LeftButton, {},
                      w.TVSegments->visualRect(title).center());
    settle();
    EXPECT_FALSE(w.TVSegments->IsEditing());
    // Read from the project, so the name has left the editor and reached the model behind it.
    EXPECT_EQ(w.FProject->Project_Name, "Summer Disc");
    EXPECT_EQ(w.TVSegments->currentIndex(), title);
    EXPECT_TRUE(w.grab().save(ScreenFile("tree_edit_kept_after_click")));
}

// Drives the window through the converter's callbacks by hand, with no converter running. Job
// start comes before menu start, and both before the progress values, as the status text depends
// on the stage.
TEST(Screens, MainWindowInTheMenuStage)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    TMainWindowOptions options;
    options.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(options);
    w.resize(700, 300);
    Settle(w);
    w.ConverterJobStart();
    w.ConverterMenuStart();
    w.WMConvertProgress(40000);
    // MNUS_CHAPTER and 2 supply the words "chapter" and "Scene #2" in the text expected below.
    w.WMMenuProgress(20000, MNUS_CHAPTER, 2);
    w.ETRDisplay();
    QCoreApplication::processEvents();
    // The expected text goes through the same conversion as the label's, so the comparison does
    // not depend on how the markup is written out.
    EXPECT_EQ(w.LbStatus->text(), TmsToRichText("Rendering <b>chapter</b> menu, Scene <b>#2</b>"));
    EXPECT_TRUE(w.grab().save(ScreenFile("main_window_menu_stage")));
    // Closes the menu stage opened above before the window is destroyed.
    w.ConverterMenuEnd();
}

// This dialog needs neither a main window nor a project, so it is shown on its own.
TEST(Screens, MenuTextOverflowDialog)
{
    KF_REQUIRE_X_SERVER();
    Tfrm_menu_text_overflow d;
    Settle(d);
    EXPECT_TRUE(d.grab().save(ScreenFile("menu_text_overflow")));
}

// Showing and hiding are each called twice to check that repeats do no harm. Qt keeps override
// cursors on a stack, so any push without its pop would leave the wait cursor on for the whole
// application.
TEST(Screens, TitlesetFinalizationNotice)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    TMainWindowOptions options;
    options.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(options);
    Settle(w);
    Tfrm_titleset_finalization* notice = w.FinalizationNotice();
    notice->ShowNotice();
    notice->ShowNotice();
    Settle(*notice);
    // An assertion, because the next line dereferences the pointer.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_TRUE(notice->windowFlags() & Qt::WindowStaysOnTopHint);
    // The notice stays above other windows yet must not block input to them.
    EXPECT_FALSE(notice->isModal());
    EXPECT_TRUE(notice->grab().save(ScreenFile("titleset_finalization")));
    notice->HideNotice();
    notice->HideNotice();
    // One override for the notice, gone with it.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The window idle with a project (the advisor's light and text), then
// copying, converting and burning.
TEST(Screens, MainWindowInItsFourStates)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    QTemporaryDir dir;
    TMainWindowOptions options;
    options.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(options);
    w.resize(760, 320);
    Settle(w);
    QElapsedTimer clock;
    clock.start();
    while (!w.Started() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QString source = test::MakeSizedFile(dir.path(), "a.mpg", 2048);
    // The length is in seconds: 150 * 60 = 9000, the 150 minutes that the advisor judges at the
    // end.
    test::AddSimpleTitle(*w.FProject, source, 150 * 60);
    w.SegmentsModel->SetRootCount(w.FProject->Count() + 1);
    struct Shot {
        const char* name;
        std::function<void()> enter;
    };
    // The shots form one sequence, each state entered from the one before. Converting goes through
    // idle first because copying precedes it here, while burning is entered straight from
    // converting.
    const Shot shots[] = {
        {"idle", [&] { w.SetOperation(TFrm_ReelforgeMain::OP_IDLE); }},
        {"copying", [&] { w.SetOperation(TFrm_ReelforgeMain::OP_COPYING); }},
        {"converting", [&] { w.SetOperation(TFrm_ReelforgeMain::OP_IDLE); w.SetOperation(TFrm_ReelforgeMain::OP_CONVERTING); }},
        {"burning", [&] { w.SetOperation(TFrm_ReelforgeMain::OP_BURNING); }},
    };
    for (const Shot& s : shots) {
        s.enter();
        // A text still held in FWaitText is put on the label at once, so the picture has it
        // without waiting for its turn.
        if (!w.FWaitText.isEmpty())
            w.ShowStatusLabel(w.FWaitText);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 150)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(w.grab().save(ScreenFile(QStringLiteral("main_window_%1").arg(s.name))));
    }
    // The last shot left the window burning, which is the busy state checked here. Going back to
    // idle must bring the light back.
    EXPECT_EQ(w.AdvisorLight(), -1) << "busy: the light is hidden";
    w.SetOperation(TFrm_ReelforgeMain::OP_IDLE);
    EXPECT_EQ(w.AdvisorLight(), 1) << "150 minutes at 4300 MiB is good";
}

TEST(Screens, PreviewPaneLogoAndChapterMarks)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    TMainWindowOptions options;
    options.TemplatesFolder = QString();
    // A bus address whose socket does not exist, so the window cannot reach the desktop's real
    // session bus from this test.
    options.ScreenSaverBus = QStringLiteral("unix:path=/nonexistent/kf-no-bus");
    TFrm_ReelforgeMain w(options);
    w.resize(900, 500);
    Settle(w);
    QElapsedTimer clock;
    clock.start();
    while (!w.Started() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    w.Dkp_Preview->show();
    // The slider with a normal, a hot and a disabled mark under the logo.
    w.Preview->Slider()->setRange(0, 100);
    // The three positions lie inside the range set just before. Mark 0 is then disabled and mark
    // 1, at 40, made hot; mark 2, at 75, stays normal.
    for (int at : {0, 40, 75})
        w.Preview->Slider()->Marks().AddMark(at, 0, 1)->SetDisabledIndex(3);
    w.Preview->Slider()->Marks().Items(0)->SetEnabled(false);
    w.Preview->Slider()->Marks().Items(1)->SetState(TQelMarkState::Hot);
    w.Preview->Slider()->show();
    w.Preview->Slider()->setEnabled(true);
    // Measured from clock.start(). The wait for the start may use up to 5000 ms of it, so at least
    // about 600 ms remain for drawing.
    while (clock.elapsed() < 5600)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(w.Dkp_Preview->grab().save(ScreenFile("preview_pane_logo_marks")));
}

// One run of the dialog goes through three pictures: no disc, a suitable disc with the countdown
// going, and a disc too small for the job.
TEST(Screens, BurnerDialogWaitingCountingAndWrongDisc)
{
    KF_REQUIRE_X_SERVER();
    FakeBurnEngine* fake = nullptr;
    // The engine owns the fake; the raw pointer only lets the test steer it and is good for as
    // long as the engine lives.
    SetBurnEngineFactory([&]() -> std::unique_ptr<IBurnEngine> {
        auto f = std::make_unique<FakeBurnEngine>();
        f->Writers = {{"ACME DVD-RW 16x", "/dev/sr0"}};
        f->SpeedFactors = {16.0f, 8.0f, 4.0f};
        f->Speeds = {22160, 11080, 5580};
        f->SuitableMedia = "DVD+R DL, DVD-R DL";
        fake = f.get();
        return f;
    });
    TBurningEngine engine;
    // Cleared as soon as the engine is built, because the factory refers to locals of this test
    // and must not be called after it.
    SetBurnEngineFactory({});
    TFrm_CheckMedia dialog;
    dialog.Ed_Volume_Name->setText("Summer Holiday");
    // The event is raised on the fake's thread. WaitIdle lets that thread finish with it, then
    // processEvents runs what it queued for the dialog.
    auto deliver = [&](int32_t code) {
        fake->Raise(code, 0);
        fake->WaitIdle();
        QCoreApplication::processEvents();
    };
    // Execute blocks in its own event loop, so the steps are queued beforehand and run once that
    // loop turns.
    QTimer::singleShot(0, &dialog, [&] {
        Settle(dialog);
        EXPECT_TRUE(dialog.grab().save(ScreenFile("burner_waiting")));
        deliver(BEV_MEDIA_CHANGED);
        // Three countdown steps made by hand, so the picture shows a running count without waiting
        // for the timer.
        for (int i = 0; i < 3; ++i)
            dialog.countdownTimer();
        EXPECT_TRUE(dialog.Counting());
        Settle(dialog);
        EXPECT_TRUE(dialog.grab().save(ScreenFile("burner_counting")));
        // Set before the event, as the dialog judges the disc when the event arrives: 1000 free
        // sectors against 2000000 required.
        fake->FreeSectors = 1000;
        deliver(BEV_MEDIA_CHANGED);
        EXPECT_FALSE(dialog.Counting());
        Settle(dialog);
        EXPECT_TRUE(dialog.grab().save(ScreenFile("burner_wrong_disc")));
        dialog.reject();
    });
    EXPECT_FALSE(dialog.Execute(nullptr, &engine, 2000000, "x8", "/dev/sr0"));
}

TEST(Screens, ResizeDialogWithFrameAndSafeArea)
{
    KF_REQUIRE_X_SERVER();
    // Done before AddSource, which needs the input plugins to open the file.
    RegisterInputPlugins();
    Tinput_titlesets project;
    Tinput_titleset* t = project.AddTitleset();
    AddSource(*t, test::ResizeTestSource(), 0);
    Tfrm_resize dialog;
    dialog.ck_show_safe_area->setChecked(true);
    // Stays false if the steps never reach the grab, so the last check catches that as well as a
    // failed save.
    bool shot = false;
    QTimer::singleShot(0, &dialog, [&] {
        QElapsedTimer clock;
        clock.start();
        // PushFilter() may still be null at first, hence the two-part test. Waiting for a picture
        // keeps the preview from being grabbed empty; decoding gets up to 20 seconds.
        while (!(dialog.PushFilter() && !dialog.PushFilter()->GetLastPicture().isNull()) &&
               clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        Settle(dialog);
        shot = dialog.grab().save(ScreenFile("resize_dialog_safe_area"));
        // Cancelling ends the modal run and makes EditProcessing return false.
        dialog.bt_cancel->click();
    });
    EXPECT_FALSE(dialog.EditProcessing(t->img_processings(), ResizeSourceFiles(*t)));
    EXPECT_TRUE(shot);
}
