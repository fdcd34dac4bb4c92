// What a user meets at the end of a job and at a burn without a writer,
// drawn under Xvfb for a person to look at: the end-of-job report over the
// window, and the burner dialog with an empty writer list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include "app/F_ReelforgeMain.h"
#include "app/dialogs/F_SelectBurner.h"
#include "app/message_prompt.h"
#include "engine/burn/U_EngineBase.h"
#include "project_builder.h"
#include "screens_support.h"
#include "test_home.h"

using namespace kf;

namespace {

using test::ScreenFile;
using test::Settle;

TEST(Screens, EndOfJobReport)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Summer Holiday";
    QDir().mkpath(folder + "/VIDEO_TS");
    test::MakeSizedFile(folder + "/VIDEO_TS", "VTS_01_1.VOB", 3 * 1048576);
    TMainWindowOptions options;
    options.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(options);
    w.FSettings->Vp_PlaySoundEvents = false;
    Settle(w);
    w.SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
    w.Log.LogWarning("A warning of the job");
    w.FDvdFolder = folder;
    w.SetOperation(TFrm_ReelforgeMain::OP_IDLE);

    TQtWidePrompt prompt;
    IWidePrompt* before = SetWidePrompt(&prompt);
    bool grabbed = false;
    QTimer::singleShot(0, &w, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        Settle(*box);
        grabbed = box->grab().save(ScreenFile("end_of_job_report"));
        box->accept();
    });
    w.ShowJobReport();
    SetWidePrompt(before);
    EXPECT_TRUE(grabbed);
}

TEST(Screens, BurnerDialogWithoutAWriter)
{
    KF_REQUIRE_X_SERVER();
    SetBurnEngineFactory([]() -> std::unique_ptr<IBurnEngine> { return std::make_unique<FakeBurnEngine>(); });
    TBurningEngine engine;
    SetBurnEngineFactory({});
    TFrm_CheckMedia dialog;
    dialog.Ed_Volume_Name->setText("Summer Holiday");
    QTimer::singleShot(0, &dialog, [&] {
        Settle(dialog);
        EXPECT_TRUE(dialog.grab().save(ScreenFile("burner_without_writer")));
        dialog.reject();
    });
    EXPECT_FALSE(dialog.Execute(nullptr, &engine, 2000000, "x8", QString()));
}

}  // namespace
