// Pictures of the main window in the moments a user meets it while working
// on a project: a close during a job and its questions, the chapter editor
// on an early chapter, the template editor with its thumbnails. Drawn on a
// real X server (the Screens.UnderXvfb test); skipped on offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/adding_sources.h"
#include "app/frames/fr_list_templates.h"
#include "app/frames/segments_model.h"
#include "app/message_prompt.h"
#include "app/tree/project_tree_panel.h"
#include "engine/U_av_convert_50.h"
#include "model/chapters.h"
#include "model/menu_templates.h"
#include "project_builder.h"
#include "screens_support.h"
#include "test_home.h"

using namespace kf;

namespace {

using test::ScreenFile;
using test::Settle;

void Wait(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool WaitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QModelIndex At(TFrm_ReelforgeMain& w, std::initializer_list<int> path)
{
    QModelIndex i;
    for (int row : path)
        i = w.SegmentsModel->index(row, 0, i);
    return i;
}

// A close while a job runs: the job's question comes first, the save
// question only once the job has ended. Each box is pictured with the
// window under it, then answered (Yes to the first, No to the second).
TEST(Screens, CloseDuringAJobAsksAboutTheJobFirst)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    QTemporaryDir dir;
    AvConverter* driver = nullptr;
    TMainWindowOptions options;
    options.TemplatesFolder = QString();
    options.MakeConverter = [&driver] {
        auto d = std::make_unique<AvConverter>();
        driver = d.get();
        d->JobBody = [&driver] {
            while (!driver->Checkpoint())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return false;
        };
        return d;
    };
    TFrm_ReelforgeMain w(options);
    w.resize(760, 360);
    Settle(w);
    ASSERT_TRUE(WaitFor([&] { return w.Started(); }));
    w.FSettings->Vp_PlaySoundEvents = false;
    test::AddSimpleTitle(*w.FProject, test::MakeSizedFile(dir.path(), "holiday.mpg", 2048), 600);
    w.SegmentsModel->SetRootCount(2);
    w.StartJob();
    driver->SetPaused(true);
    ASSERT_TRUE(WaitFor([&] { return driver->WorkerWaiting() && w.Converting(); }));

    TQtWidePrompt boxes;
    IWidePrompt* before = SetWidePrompt(&boxes);
    QStringList asked;
    QTimer answer;
    answer.setInterval(100);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        asked << box->text();
        Wait(200);
        const QString name = asked.size() == 1 ? "close_during_job_1_job_question"
                                               : "close_during_job_2_save_question";
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(ScreenFile(name)));
        if (QAbstractButton* b =
                box->button(asked.size() == 1 ? QMessageBox::Yes : QMessageBox::No))
            b->click();
        else
            box->reject();
    });
    answer.start();
    bool closed = false;
    QObject::connect(&w, &TFrm_ReelforgeMain::Closed, [&] { closed = true; });
    w.close();
    EXPECT_TRUE(WaitFor([&] { return closed; }));
    answer.stop();
    SetWidePrompt(before);
    EXPECT_EQ(asked, (QStringList{"Conversion in progress, do you want to cancel it?",
                                  "The current project is not empty. Do you want to save it?"}));
    GMainWindowClosing = false;
}

// The chapter editor on a chapter five seconds into its title: shown as it
// is, with room to go down.
TEST(Screens, ChapterEditorOnAnEarlyChapter)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    QTemporaryDir dir;
    TMainWindowOptions options;
    options.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(options);
    test::BuildTreeProject(*w.FProject, dir.path());
    w.FProject->GetTitleset(0)->Chapters().GetItem(1)->Setstart_pts(5 * test::kSecond);
    w.SegmentsModel->SetRootCount(w.FProject->Count() + 1);
    w.resize(900, 600);
    Settle(w);
    ASSERT_TRUE(WaitFor([&] { return w.Started(); }));
    w.TVSegments->expandAll();
    const QModelIndex row = At(w, {1, 4, 1});
    ASSERT_TRUE(row.isValid());
    w.TVSegments->setCurrentIndex(row);
    w.TVSegments->scrollTo(row, QAbstractItemView::PositionAtCenter);
    ASSERT_TRUE(w.TVSegments->EditNode(row));
    Wait(200);
    EXPECT_TRUE(w.grab().save(ScreenFile("tree_editor_chapter_at_five_seconds")));
    w.TVSegments->CancelEditNode();
}

// The template editor with the templates' thumbnails: one row tall, the
// thumbnails in its list only.
TEST(Screens, TemplateEditorWithThumbnails)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    QTemporaryDir dir;
    TMainWindowOptions options;
    options.TemplatesFolder = QStringLiteral(KF_TEST_DATA_DIR "/templates");
    TFrm_ReelforgeMain w(options);
    w.resize(900, 600);
    Settle(w);
    ASSERT_TRUE(WaitFor([&] { return w.Started() && w.FTemplatesReady; }));
    test::BuildTreeProject(*w.FProject, dir.path());
    ASSERT_TRUE(
        w.FTemplates->FindByName(QStringLiteral("Plain Blue"), &w.FProject->MenuTemplate(), true));
    SetupProjectMenus(*w.FProject, 0x0409);
    w.SegmentsModel->SetRootCount(w.FProject->Count() + 1);
    w.TVSegments->expandAll();
    const QModelIndex row = At(w, {0, 0});
    ASSERT_TRUE(w.TVSegments->EditNode(row));
    Wait(200);
    EXPECT_TRUE(w.grab().save(ScreenFile("tree_editor_menu_template_thumbnails")));
    QComboBox* list = w.TreePanel->Frames().frame_list_template->cb_templates;
    list->showPopup();
    Wait(300);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
        ScreenFile("tree_editor_menu_template_list")));
    list->hidePopup();
    w.TVSegments->CancelEditNode();
}

}  // namespace
