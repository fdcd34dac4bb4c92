// The main window's layout and states, offscreen, each case in a home of its
// own: panels stored and restored, the size rule, the controls of each
// operation state, the advisor, summary and disc occupation, the worker's
// priority, the exit status of a run closed at its end, and remote commands.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/F_ReelforgeMain.h"
#include "app/QelAdvTrackBarExt.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/program_key.h"
#include "app/dock_size_keeper.h"
#include "app/file_dialogs.h"
#include "app/frames/segments_model.h"
#include "app/preview/preview_pane.h"
#include "app_test_support.h"
#include "engine/U_av_convert_50.h"
#include "foundation/utils.h"
#include "model/menu_elements.h"
#include "platform/app_instances.h"
#include "platform/key_store.h"
#include "platform/thread_priority.h"
#include "project_builder.h"
#include "support/strict_prompt.h"
#include "test_home.h"

using namespace kf;
using kf::test::PumpUntil;

namespace {

TMainWindowOptions NoTemplates()
{
    TMainWindowOptions o;
    o.TemplatesFolder = QString();
    return o;
}

// A window whose close stores its panels' layout, as on a screen a person sees.
TMainWindowOptions StoringPlacement()
{
    TMainWindowOptions o = NoTemplates();
    o.StorePlacement = true;
    return o;
}

void Start(TFrm_ReelforgeMain& w)
{
    w.show();
    ASSERT_TRUE(PumpUntil([&] { return w.Started(); }));
    // A finished job would wait in the burner dialog for a disc.
    w.FSettings->Burn_On_Dvd = false;
}

// The log's texts, newest first.
QStringList LogTexts(const TLog& log)
{
    QStringList texts;
    for (int i = 0; i < log.EntryCount(); ++i)
        texts << log.Entries(i).Text;
    return texts;
}

const char* const kSuffixes[] = {"_Floating",       "_DockPos",       "_FloatingX",  "_FloatingY",
                                 "_FloatingHeight", "_FloatingWidth", "_Height",     "_Width",
                                 "_SplitHeight",    "_SplitWidth",    "_CurrentDock"};

// The eleven stored values of a panel, as text.
QStringList Stored(const test::TestHome& home, const QString& panel)
{
    KeyStore store(home.ConfigFile(), true);
    QStringList values;
    for (const char* suffix : kSuffixes) {
        const QString name = panel + QLatin1String(suffix);
        if (!store.ValueExists(QString::fromLatin1(kProgramKey), name))
            values << name + "=(none)";
        else if (QLatin1String(suffix) == QLatin1String("_CurrentDock"))
            values << name + "=" + *store.ReadString(QString::fromLatin1(kProgramKey), name);
        else
            values << name + "=" +
                          QString::number(
                              *store.ReadInteger(QString::fromLatin1(kProgramKey), name));
    }
    return values;
}

}  // namespace

TEST(WindowLayout, FirstStartShowsNeitherPanel)
{
    test::TestHome home;
    // Templates installed: no error opens the log pane.
    TMainWindowOptions o;
    o.TemplatesFolder = QStringLiteral(KF_TEST_DATA_DIR "/templates");
    TFrm_ReelforgeMain w(o);
    Start(w);
    ASSERT_TRUE(PumpUntil([&] { return w.FTemplatesReady; }));
    EXPECT_TRUE(w.Dkp_Preview->isHidden());
    EXPECT_TRUE(w.Dkp_Log->isHidden());
    EXPECT_EQ(w.dockWidgetArea(w.Dkp_Preview), Qt::RightDockWidgetArea);
    EXPECT_EQ(w.dockWidgetArea(w.Dkp_Log), Qt::BottomDockWidgetArea);
    // Shown and hidden by the user: the visibility is stored at once.
    w.Dkp_Log->show();
    EXPECT_TRUE(ReadRegBool("Dkp_Log_Visible", false));
    w.Dkp_Log->hide();
    EXPECT_FALSE(ReadRegBool("Dkp_Log_Visible", true));
    // Minimising hides the panel without making it hidden: nothing changes.
    w.Dkp_Preview->show();
    w.showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(ReadRegBool("Dkp_Preview_Visible", false));
}

TEST(WindowLayout, DockedAndFloatingPanelsComeBackWhereTheyWere)
{
    test::TestHome home;
    QRect floatPlace;
    {
        TFrm_ReelforgeMain w(StoringPlacement());
        Start(w);
        w.Dkp_Log->show();
        w.Dkp_Preview->show();
        // The log moves into the preview's area below it; the preview floats later.
        w.addDockWidget(Qt::RightDockWidgetArea, w.Dkp_Log);
        w.splitDockWidget(w.Dkp_Preview, w.Dkp_Log, Qt::Vertical);
        QCoreApplication::processEvents();
        w.resizeDocks({w.Dkp_Preview, w.Dkp_Log}, {150, 90}, Qt::Vertical);
        QCoreApplication::processEvents();
        w.close();
    }
    const QStringList docked = Stored(home, "Dkp_Log");
    EXPECT_TRUE(docked.contains("Dkp_Log_CurrentDock=Mdright")) << docked.join(' ').toStdString();
    EXPECT_TRUE(docked.contains("Dkp_Log_DockPos=1")) << docked.join(' ').toStdString();
    EXPECT_TRUE(docked.contains("Dkp_Log_Floating=0"));
    {
        TFrm_ReelforgeMain w(StoringPlacement());
        Start(w);
        EXPECT_FALSE(w.Dkp_Log->isHidden());
        EXPECT_EQ(w.dockWidgetArea(w.Dkp_Log), Qt::RightDockWidgetArea);
        PumpUntil([] { return false; }, 500);  // a loaded machine settles the docks late
        EXPECT_LT(w.Dkp_Preview->y(), w.Dkp_Log->y()) << "the log stays below";
        w.SaveDockLayout(w.Dkp_Log);
        EXPECT_EQ(Stored(home, "Dkp_Log"), docked) << "a second round keeps the docked values";
        w.Dkp_Preview->setFloating(true);
        floatPlace =
            QRect(QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(40, 30),
                  QSize(260, 180));
        w.Dkp_Preview->setGeometry(floatPlace);
        QCoreApplication::processEvents();
        w.close();
    }
    const QStringList floating = Stored(home, "Dkp_Preview");
    EXPECT_TRUE(floating.contains("Dkp_Preview_Floating=1"));
    EXPECT_TRUE(floating.contains("Dkp_Preview_CurrentDock="));
    EXPECT_TRUE(floating.contains(QString("Dkp_Preview_FloatingX=%1").arg(floatPlace.x())));
    EXPECT_TRUE(floating.contains(QString("Dkp_Preview_FloatingWidth=%1").arg(floatPlace.width())));
    {
        TFrm_ReelforgeMain w(StoringPlacement());
        Start(w);
        EXPECT_TRUE(w.Dkp_Preview->isFloating());
        EXPECT_EQ(w.Dkp_Preview->geometry(), floatPlace);
        w.close();
    }
    EXPECT_EQ(Stored(home, "Dkp_Preview"), floating);
}

TEST(WindowLayout, UnknownDockAndOffScreenPlace)
{
    test::TestHome home;
    WriteRegString("Dkp_Log_CurrentDock", "DockSomewhere");
    WriteRegBool("Dkp_Preview_Floating", true);
    WriteRegInteger("Dkp_Preview_FloatingX", -30000);
    WriteRegInteger("Dkp_Preview_FloatingY", -30000);
    WriteRegInteger("Dkp_Preview_FloatingWidth", 200);
    WriteRegInteger("Dkp_Preview_FloatingHeight", 150);
    TFrm_ReelforgeMain w(NoTemplates());
    Start(w);
    EXPECT_EQ(w.dockWidgetArea(w.Dkp_Log), Qt::BottomDockWidgetArea)
        << "an unknown name leaves the area";
    ASSERT_TRUE(w.Dkp_Preview->isFloating());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.intersects(w.Dkp_Preview->geometry()));
    EXPECT_EQ(w.Dkp_Preview->size(), QSize(200, 150));
}

TEST(WindowLayout, TheProjectTreeKeepsItsSmallestSize)
{
    test::TestHome home;
    // Templates installed: the pane opens by the user's hand only.
    TMainWindowOptions o;
    o.TemplatesFolder = QStringLiteral(KF_TEST_DATA_DIR "/templates");
    TFrm_ReelforgeMain w(o);
    Start(w);
    ASSERT_TRUE(PumpUntil([&] { return w.FTemplatesReady; }));
    w.Dkp_Log->show();
    QCoreApplication::processEvents();
    w.resize(100, 100);
    QCoreApplication::processEvents();
    EXPECT_GE(w.Tw_Segments->width(), kMinSegmentsSize.width());
    EXPECT_GE(w.Tw_Segments->height(), kMinSegmentsSize.height());
    EXPECT_GE(w.height(), kMinSegmentsSize.height() + w.Dkp_Log->height());
    EXPECT_EQ(w.minimumSize(), QSize(w.MinFormWidth(), w.MinFormHeight()));

    struct Case {
        QSize form, next, segments;
        bool allowed;
    };
    const Case cases[] = {
        {{500, 300}, {600, 400}, {180, 228}, true},   // growing
        {{500, 300}, {480, 300}, {200, 260}, true},   // 180 wide after
        {{500, 300}, {479, 300}, {200, 260}, false},  // 179
        {{500, 300}, {500, 268}, {200, 260}, true},   // 228 high after
        {{500, 300}, {500, 267}, {200, 260}, false},
        {{500, 300}, {400, 400}, {200, 260}, false},  // narrower though taller
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormCanResize(c.form, c.next, c.segments), c.allowed)
            << c.next.width() << "x" << c.next.height();
}

// Squeezed by the smallest window, the docked panels take back the sizes
// they had once the window grows again (the layout alone gives all the new
// room to the project tree).
TEST(WindowLayout, PanelsTakeBackTheirSizesWhenTheWindowGrowsAgain)
{
    test::TestHome home;
    TFrm_ReelforgeMain w(NoTemplates());
    Start(w);
    w.resize(1100, 800);
    w.Dkp_Preview->show();
    w.Dkp_Log->show();
    ASSERT_TRUE(PumpUntil([&] { return w.Dkp_Preview->isVisible() && w.Dkp_Log->isVisible(); }));
    // The user's sizes, chosen in a window that has its size.
    PumpUntil([] { return false; }, 300);
    ASSERT_EQ(w.dockWidgetArea(w.Dkp_Preview), Qt::RightDockWidgetArea);
    ASSERT_EQ(w.dockWidgetArea(w.Dkp_Log), Qt::BottomDockWidgetArea);
    w.resizeDocks({w.Dkp_Preview}, {420}, Qt::Horizontal);
    w.resizeDocks({w.Dkp_Log}, {260}, Qt::Vertical);
    ASSERT_TRUE(PumpUntil([&] { return w.Dkp_Preview->width() > 300 && w.Dkp_Log->height() > 200; }))
        << w.Dkp_Preview->width() << " wide, " << w.Dkp_Log->height() << " high";
    PumpUntil([] { return false; }, 200);
    const QSize big = w.size();
    const int previewWidth = w.Dkp_Preview->width();
    const int logHeight = w.Dkp_Log->height();

    // Twice: sizes given back are kept for the next time.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        w.resize(w.minimumSize());
        ASSERT_TRUE(PumpUntil([&] {
            return w.Dkp_Preview->width() < previewWidth && w.Dkp_Log->height() < logHeight;
        }));
        // Half way first: the panels get what fits, and the rest later.
        w.resize((w.minimumSize() + big) / 2);
        PumpUntil([&] { return w.size() == (w.minimumSize() + big) / 2; });
        w.resize(big);
        const bool back = PumpUntil([&] {
            return std::abs(w.Dkp_Preview->width() - previewWidth) <= 2 &&
                   std::abs(w.Dkp_Log->height() - logHeight) <= 2;
        });
        EXPECT_TRUE(back) << w.Dkp_Preview->width() << " wide (was " << previewWidth << "), "
                          << w.Dkp_Log->height() << " high (was " << logHeight << ")";
    }
}

// Sizes the layout gives back are laid out in a pass of their own: one that
// comes after the window's last resize has settled (a busy machine runs the
// queued give-back late) is the layout's, not the user's choice. The time is
// driven: the keeper's settling timer is made to run out where the test says,
// and only queued events run between (no timer of its own fires meanwhile).
TEST(WindowLayout, SizesGivenBackLateAreNotTakenAsTheUsers)
{
    // A main window inside another widget: its resizes come at once, without
    // the window system's round trip.
    QWidget holder;
    holder.resize(1300, 700);
    auto* window = new QMainWindow(&holder);
    auto* central = new QWidget;
    central->setMinimumSize(400, 200);
    window->setCentralWidget(central);
    auto* dock = new QDockWidget(QStringLiteral("Panel"));
    dock->setWidget(new QWidget);
    window->addDockWidget(Qt::RightDockWidgetArea, dock);
    auto* keeper = new TDockSizeKeeper(window, {dock});
    auto* settling = keeper->findChild<QTimer*>();
    ASSERT_NE(settling, nullptr);
    // The wait runs out at once.
    const auto runOut = [&] {
        if (settling->isActive()) {
            settling->stop();
            QMetaObject::invokeMethod(settling, "timeout");
        }
    };
    // The queued events (a give-back, the layout passes it asks for), then the wait.
    const auto settle = [&] {
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::sendPostedEvents();
        runOut();
        QCoreApplication::sendPostedEvents();
    };
    const auto resize = [&](int width) {
        window->resize(width, 700);
        settle();
    };
    window->setGeometry(0, 0, 1200, 700);
    window->show();
    dock->show();
    holder.show();
    ASSERT_TRUE(PumpUntil([&] { return dock->isVisible(); }, 5000));
    settle();
    // The user's width, chosen in a window that has its size.
    window->resizeDocks({dock}, {400}, Qt::Horizontal);
    settle();
    ASSERT_NEAR(dock->width(), 400, 2);

    resize(600);
    ASSERT_LT(dock->width(), 250);
    // Half way: the panel gets what fits (under 300), late.
    window->resize(700, 700);
    runOut();
    settle();
    ASSERT_LT(dock->width(), 320);

    resize(600);
    resize(1200);
    EXPECT_NEAR(dock->width(), 400, 2) << "the late layout's width was kept as the user's";
}

// A first window sized for its controls keeps room for the advisor's light
// and text, which come with the first title: they lie beside the project
// tree, never over it, and the window keeps its size.
TEST(WindowLayout, TheAdvisorOfAFirstWindowLiesBesideTheTree)
{
    test::TestHome home;
    QTemporaryDir dir;
    // Templates installed: no error opens the log pane, whose room would hide the fault.
    TMainWindowOptions o;
    o.TemplatesFolder = QStringLiteral(KF_TEST_DATA_DIR "/templates");
    TFrm_ReelforgeMain w(o);
    Start(w);
    ASSERT_TRUE(PumpUntil([&] { return w.FTemplatesReady; }));
    ASSERT_TRUE(w.Dkp_Log->isHidden());
    const QSize first = w.size();
    test::AddSimpleTitle(*w.FProject, test::MakeSizedFile(dir.path(), "a.mpg", 2048), 60);
    w.SegmentsModel->SetRootCount(2);
    w.UpdateProjectSummary();
    PumpUntil([] { return false; }, 100);
    ASSERT_FALSE(w.img_quality->isHidden());
    EXPECT_EQ(w.size(), first);
    const QRect tree(w.Tw_Segments->mapTo(&w, QPoint()), w.Tw_Segments->size());
    for (QWidget* advisor :
         {static_cast<QWidget*>(w.img_quality), static_cast<QWidget*>(w.LbStatus)}) {
        SCOPED_TRACE(advisor->objectName().toStdString());
        const QRect at(advisor->mapTo(&w, QPoint()), advisor->size());
        EXPECT_FALSE(at.intersects(tree))
            << at.y() << " against the tree's bottom " << tree.bottom();
    }
    EXPECT_GE(w.Tw_Segments->height(), kMinSegmentsSize.height());
}

namespace {

// A driver whose job waits at the gate until the test lets it end.
struct HeldJob {
    AvConverter* driver = nullptr;
    std::atomic<bool> release{false};
    bool result = true;

    TMainWindowOptions Options()
    {
        TMainWindowOptions o = NoTemplates();
        o.MakeConverter = [this] {
            auto d = std::make_unique<AvConverter>();
            driver = d.get();
            d->JobBody = [this] {
                bool aborted = false;
                while (!release && !aborted) {
                    aborted = driver->Checkpoint();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return result && !aborted;
            };
            return d;
        };
        return o;
    }
};

}  // namespace

TEST(WindowLayout, ControlsOfEachOperationState)
{
    test::TestHome home;
    HeldJob job;
    TFrm_ReelforgeMain w(job.Options());
    Start(w);
    const QString convertHint = w.ActConvert->toolTip();
    enum State { Copying, Converting, Burning, Idle };
    struct Case {
        State state;
        bool addAndSettings, progress, priority;
        const char* caption;
        int actionImage, buttonImage;
        const char* waitText;
    };
    const Case cases[] = {
        {Copying, true, true, false, "Cancel", 4, 1, "Copying original files"},
        {Converting, false, true, true, "Cancel", 4, 1, "Converting..."},
        {Burning, true, true, false, "Cancel", 4, 1, "Burning..."},
        {Idle, true, false, false, "Convert", 16, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption + std::to_string(int(c.state)));
        w.SetOperation(TFrm_ReelforgeMain::OP_IDLE);
        w.setWindowTitle("something else");
        w.Preview->Slider()->show();
        if (c.state == Copying)
            w.SetOperation(TFrm_ReelforgeMain::OP_COPYING);
        else if (c.state == Converting)
            w.SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
        else if (c.state == Idle)
            w.SetOperation(TFrm_ReelforgeMain::OP_IDLE);
        else if (c.state == Burning) {
            w.SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
            w.SetOperation(TFrm_ReelforgeMain::OP_BURNING);
            EXPECT_FALSE(w.Converting()) << "one operation at a time";
        }
        const bool busy = c.state != Idle;
        EXPECT_EQ(w.img_quality->isHidden(), true) << "busy, or idle with an empty project";
        EXPECT_EQ(w.BtAddSegment->isEnabled(), c.addAndSettings);
        EXPECT_EQ(w.BtSettings->isEnabled(), c.addAndSettings);
        EXPECT_EQ(!w.Pgb_progress->isHidden(), c.progress);
        if (busy) {
            EXPECT_FALSE(w.LbStatus->isHidden());
        }
        EXPECT_EQ(w.ActConvert->text(), c.caption);
        EXPECT_EQ(w.ActConvert->property("imageIndex").toInt(), c.actionImage);
        EXPECT_EQ(w.Btconvert->text(), c.caption);
        EXPECT_EQ(w.Btconvert->property("imageIndex").toInt(), c.buttonImage);
        EXPECT_EQ(w.Btconvert->toolTip(), busy ? QString() : convertHint);
        EXPECT_TRUE(w.MnuAction->actions().contains(w.ActConvert));
        EXPECT_EQ(w.FWaitText, c.waitText);
        EXPECT_EQ(w.MnuPriority->isEnabled(), c.priority);
        for (QAction* a : w.MnuPriority->actions())
            EXPECT_EQ(a->isEnabled(), c.priority) << a->objectName().toStdString();
        for (QAction* a : w.MnuOptions->actions())
            if (!a->isSeparator()) {
                EXPECT_EQ(a->isEnabled(), c.state != Converting) << a->objectName().toStdString();
            }
        EXPECT_TRUE(w.ActShutDown->isEnabled() && w.ActCloseOnTerminate->isEnabled());
        EXPECT_EQ(w.windowTitle(), busy ? "something else" : "Kinofold");
        // The preview's slider has no job while a conversion shows its frames
        // (burning here comes after a conversion).
        EXPECT_EQ(w.Preview->Slider()->isHidden(), c.state == Converting || c.state == Burning);
    }
}

TEST(WindowLayout, OptionsActionsOpenTheirPage)
{
    test::TestHome home;
    TFrm_ReelforgeMain w(NoTemplates());
    Start(w);
    QList<int> pages;
    w.OpenOptionsDialog = [&](int page) { pages << page; };
    for (QAction* a : {w.ActSetGeneral, w.ActSetLanguage, w.ActSetChapters, w.ActSetMenu,
                       w.ActSetTvFormat, w.ActSetBurning, w.ActSetSubtitles, w.ActSetAudio,
                       w.ActSetEncoding, w.ActSetImgProc, w.ActSetVoicePrompts})
        a->trigger();
    w.BtSettings->click();
    EXPECT_EQ(pages, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1}));
    w.SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
    w.ActSetGeneral->trigger();
    w.BtSettings_oldClick();
    EXPECT_EQ(pages.size(), 12) << "nothing opens while converting";
    w.SetOperation(TFrm_ReelforgeMain::OP_IDLE);
}

TEST(WindowLayout, AdvisorSummaryAndOccupation)
{
    test::TestHome home;
    TFrm_ReelforgeMain w(NoTemplates());
    Start(w);
    QTemporaryDir dir;
    const QString source = test::MakeSizedFile(dir.path(), "a.mpg", 2048);

    w.UpdateProjectSummary();
    EXPECT_EQ(w.SbStatus->text(), "Drag and drop video files to the list or click the add button");
    EXPECT_EQ(w.AdvisorLight(), -1);
    EXPECT_TRUE(w.img_quality->isHidden());

    struct Case {
        int target;
        int64_t minutes;
        int light;
        const char* word;
    };
    const Case cases[] = {
        {8500, 180, 2, "Excellent"}, {4300, 99, 2, "Excellent"},    {4300, 100, 1, "Good"},
        {4300, 209, 1, "Good"},      {4300, 210, 0, "Low quality"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + " MiB, " + std::to_string(c.minutes) + " min");
        w.FProject->Clear();
        test::AddSimpleTitle(*w.FProject, source, c.minutes * 60 - 30);
        test::AddSimpleTitle(*w.FProject, source, 30);
        w.FSettings->Enc_target_size = c.target;
        w.UpdateProjectSummary();
        EXPECT_EQ(w.AdvisorLight(), c.light);
        EXPECT_FALSE(w.img_quality->isHidden());
        EXPECT_TRUE(w.LbStatus->text().contains(c.word)) << w.LbStatus->text().toStdString();
        const int64_t s = c.minutes * 60;
        EXPECT_EQ(w.SbStatus->text(), QString("2 Titleset(s), Total time ~ %1:%2:00 - %3 on disc")
                                          .arg(s / 3600, 2, 10, QLatin1Char('0'))
                                          .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                                          .arg(FormatByteSize(s * 384000)));
    }
    // The low-quality warning is red.
    EXPECT_TRUE(w.LbStatus->text().contains("#ff0000", Qt::CaseInsensitive))
        << w.LbStatus->text().toStdString();

    struct Label {
        int64_t megabytes;
        const char* label;
    };
    const Label labels[] = {{600, "Custom"}, {601, "CD"},    {679, "CD"},    {4250, "Custom"},
                            {4251, "DVD5"},  {4350, "DVD5"}, {8051, "DVD9"}, {8151, "Custom"}};
    for (const Label& l : labels)
        EXPECT_EQ(DiscTargetLabel(l.megabytes), l.label) << l.megabytes;

    // Sparse files stand for a disc over and under a 500 MiB target.
    w.FSettings->Enc_target_size = 500;
    w.FDvdFolder = dir.path() + "/DISC";
    ASSERT_TRUE(QDir().mkpath(w.FDvdFolder + "/VIDEO_TS"));
    QFile vob(w.FDvdFolder + "/VIDEO_TS/VTS_01_1.VOB");
    ASSERT_TRUE(vob.open(QIODevice::WriteOnly));
    ASSERT_EQ(::ftruncate(vob.handle(), 400LL * 1048576), 0);
    w.LogDiscOccupation();
    EXPECT_EQ(LogTexts(w.Log).first(),
              "Total size 400 Mb., Target size Custom 500 Mb., Occupation 80.00%");
    ASSERT_EQ(::ftruncate(vob.handle(), 550LL * 1048576), 0);
    w.LogDiscOccupation();
    EXPECT_EQ(
        LogTexts(w.Log).first(),
        "Total size 550 Mb., Target size Custom 500 Mb. (Overflow 50 Mb.), Occupation 110.00%");
    EXPECT_EQ(w.Log.Entries(0).Severity, EVT_WARNING);
}

namespace {

// Why a label's text does not show whole where the label is; empty when it does.
std::string StatusCut(const TFrm_ReelforgeMain& w)
{
    const QLabel& l = *w.LbStatus;
    if (l.isHidden() || l.text().isEmpty())
        return "hidden or empty";
    // Every line at the label's width: a wrapped text needs its height, a
    // line that does not wrap its width.
    if (l.wordWrap() && l.heightForWidth(l.width()) > l.height())
        return "the text needs " + std::to_string(l.heightForWidth(l.width())) + " px of " +
               std::to_string(l.height()) + " at " + std::to_string(l.width()) + " px wide";
    if (!l.wordWrap() && (l.sizeHint().width() > l.width() || l.sizeHint().height() > l.height()))
        return "the line needs " + std::to_string(l.sizeHint().width()) + "x" +
               std::to_string(l.sizeHint().height()) + " px of " + std::to_string(l.width()) + "x" +
               std::to_string(l.height());
    // Neither cut by the window's edge nor lying under a panel or the status bar.
    if (l.visibleRegion() != QRegion(l.rect()))
        return "partly covered or outside its parent";
    const QRect at(l.mapTo(&w, QPoint()), l.size());
    const QRect central(w.centralWidget()->mapTo(&w, QPoint()), w.centralWidget()->size());
    if (!central.contains(at))
        return "outside the window's middle";
    for (const QDockWidget* panel : {w.Dkp_Log, w.Dkp_Preview})
        if (QRect(panel->mapTo(&w, QPoint()), panel->size()).intersects(at))
            return "under " + panel->objectName().toStdString();
    return {};
}

}  // namespace

// Every status text shows whole at the window's smallest size and at
// 1000x720, with both panels docked: the advisor beside its light, each
// stage's text under the progress bar, the menus' under both bars.
TEST(WindowLayout, EveryStatusTextIsWhole)
{
    test::TestHome home;
    QTemporaryDir dir;
    TFrm_ReelforgeMain w(NoTemplates());
    Start(w);
    test::AddSimpleTitle(*w.FProject, test::MakeSizedFile(dir.path(), "a.mpg", 2048), 4 * 3600);
    w.SegmentsModel->SetRootCount(2);
    w.Dkp_Log->show();
    w.Dkp_Preview->show();
    ASSERT_FALSE(w.Dkp_Log->isFloating());
    ASSERT_FALSE(w.Dkp_Preview->isFloating());
    const QString remaining = "%s <b>%s remaining</b>";
    struct Case {
        const char* name;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"advisor, low quality",
         [&] {
             w.SetOperation(TFrm_ReelforgeMain::OP_IDLE);
             w.UpdateProjectSummary();
             ASSERT_FALSE(w.img_quality->isHidden());
         }},
        {"converting, time remaining",
         [&] {
             w.SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
             w.ShowStatusLabel(SafeFormat(remaining, {w.FWaitText, QStringLiteral("55 minutes")}));
         }},
        {"menus: the second bar shows",
         [&] {
             w.SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
             w.ConverterMenuStart();
             w.WMMenuProgress(1000, MNUS_SETTINGS, 12);
             w.ETRDisplay();
             ASSERT_FALSE(w.PGB_MenuProgress->isHidden());
             ASSERT_TRUE(w.LbStatus->text().contains("settings"))
                 << w.LbStatus->text().toStdString();
         }},
        {"menus: chapter scene",
         [&] {
             w.WMMenuProgress(2000, MNUS_CHAPTER, 3);
             w.ETRDisplay();
         }},
        {"cancelling",
         [&] {
             w.ConverterMenuEnd();
             w.FWaitText = "Cancelling operation. Please wait...";
             w.FStatusOverride = true;
             w.ETRDisplay();
         }},
        {"burning, time remaining",
         [&] {
             w.FStatusOverride = false;
             w.SetOperation(TFrm_ReelforgeMain::OP_BURNING);
             w.ShowStatusLabel(SafeFormat(remaining, {w.FWaitText, QStringLiteral("55 minutes")}));
         }},
        {"copying, time remaining",
         [&] {
             w.SetOperation(TFrm_ReelforgeMain::OP_COPYING);
             w.ShowStatusLabel(SafeFormat(remaining, {w.FWaitText, QStringLiteral("55 minutes")}));
         }},
    };
    for (const QSize size : {QSize(1000, 720), QSize(1, 1)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            c.show();
            w.resize(size);
            PumpUntil([] { return false; }, 50);
            EXPECT_EQ(StatusCut(w), "") << w.LbStatus->text().toStdString();
            EXPECT_GE(w.Tw_Segments->height(), kMinSegmentsSize.height());
        }
    }
    w.SetOperation(TFrm_ReelforgeMain::OP_IDLE);
}

TEST(WindowLayout, PriorityActionsSetTheWorkerAlone)
{
    test::TestHome home;
    // The job reads its own scheduling back whenever the test asks.
    std::atomic<int> asked{0}, answered{0};
    std::atomic<int> policy{-1}, nice{99};
    std::atomic<bool> release{false};
    AvConverter* driver = nullptr;
    TMainWindowOptions o = NoTemplates();
    o.MakeConverter = [&] {
        auto d = std::make_unique<AvConverter>();
        driver = d.get();
        d->JobBody = [&] {
            while (!release) {
                if (answered != asked) {
                    policy = ::sched_getscheduler(0);
                    errno = 0;
                    nice = ::getpriority(PRIO_PROCESS, id_t(CurrentThreadId()));
                    answered = int(asked);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return true;
        };
        return d;
    };
    TFrm_ReelforgeMain w(o);
    Start(w);
    const int mainPolicy = ::sched_getscheduler(0);
    const int mainNice = ::getpriority(PRIO_PROCESS, id_t(CurrentThreadId()));
    w.ActCloseOnTerminate->setChecked(true);  // no box at the end
    w.StartJob();
    ASSERT_TRUE(PumpUntil([&] { return w.Converting(); }));
    const bool privileged = ::geteuid() == 0;
    struct Step {
        QAction* action;
        int level;
    };
    // Lowering needs no privilege; raising does.
    std::vector<Step> steps = {{w.ActNormal, 3}, {w.ActLower, 2}, {w.ActLowest, 1}, {w.ActIdle, 0}};
    if (privileged)
        steps.insert(steps.begin(), {{w.ActTimeCritical, 6}, {w.ActHighest, 5}, {w.ActHigher, 4}});
    const auto settingBefore = w.FSettings->Enc_Conversion_priority;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.action->objectName().toStdString());
        s.action->trigger();
        ++asked;
        ASSERT_TRUE(PumpUntil([&] { return answered == asked; }));
        EXPECT_EQ(policy, s.level == 0 ? SCHED_IDLE : SCHED_OTHER);
        if (s.level > 0) {
            EXPECT_EQ(nice, ThreadPriorityNice(uint8_t(s.level)));
        }
        EXPECT_EQ(::sched_getscheduler(0), mainPolicy);
        EXPECT_EQ(::getpriority(PRIO_PROCESS, id_t(CurrentThreadId())), mainNice);
    }
    EXPECT_EQ(w.FSettings->Enc_Conversion_priority, settingBefore) << "the setting is not changed";
    release = true;
    ASSERT_TRUE(PumpUntil([&] { return !w.Converting(); }));
    (void)driver;
}

TEST(WindowLayout, ARunClosedAtItsEndTellsWhetherItCompleted)
{
    struct Case {
        const char* name;
        bool result;
        bool cancel;
        int exitCode;
    };
    const Case cases[] = {
        {"completed", true, false, 0},
        {"failed", false, false, 1},
        {"cancelled", true, true, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHome home;
        test::StrictPrompt prompt;
        HeldJob job;
        job.result = c.result;
        TFrm_ReelforgeMain w(job.Options());
        bool closed = false;
        QObject::connect(&w, &TFrm_ReelforgeMain::Closed, [&] { closed = true; });
        Start(w);
        w.ActCloseOnTerminate->setChecked(true);
        w.StartJob();
        ASSERT_TRUE(PumpUntil([&] { return w.Converting(); }));
        if (c.cancel) {
            prompt.Expect("Conversion in progress, do you want to cancel it?", {}, IDYES);
            w.ActConvert->trigger();
            w.ActCloseOnTerminate->setChecked(
                true);  // cancelling clears it; a peer may set it again
        } else {
            job.release = true;
        }
        ASSERT_TRUE(PumpUntil([&] { return closed; }));
        EXPECT_EQ(w.ExitCode(), c.exitCode);
        EXPECT_EQ(ReadRegString("Completion_Status", ""), c.result && !c.cancel ? "ok" : "failed");
        GMainWindowClosing = false;
    }
    {
        SCOPED_TRACE("refused: nothing to convert");
        test::TestHome home;
        test::StrictPrompt prompt;
        TMainWindowOptions o = NoTemplates();
        auto dialogs = std::make_shared<TScriptedFileDialogs>();
        dialogs->Cancel();  // the add dialog Convert opens on an empty project
        o.FileDialogs = dialogs;
        TFrm_ReelforgeMain w(o);
        bool closed = false;
        QObject::connect(&w, &TFrm_ReelforgeMain::Closed, [&] { closed = true; });
        Start(w);
        w.ActCloseOnTerminate->setChecked(true);
        w.RunAutoConvert();
        ASSERT_TRUE(PumpUntil([&] { return closed; }));
        EXPECT_EQ(dialogs->Requests().size(), 1u);
        EXPECT_FALSE(w.FCmdAuto);
        EXPECT_EQ(w.ExitCode(), 1);
        GMainWindowClosing = false;
    }
}

TEST(WindowLayout, RemoteCommandsAddressedToThisInstance)
{
    test::TestHome home;
    QTemporaryDir dir;
    AppInstances slots(dir.path());
    ASSERT_EQ(slots.Acquire(), 0);
    HeldJob job;
    TMainWindowOptions o = job.Options();
    o.Instances = &slots;
    int exited = -1;
    o.ExitProcess = [&](int code) { exited = code; };
    TFrm_ReelforgeMain w(o);
    Start(w);
    ASSERT_TRUE(slots.Listening());
    w.StartJob();
    ASSERT_TRUE(PumpUntil([&] { return w.Converting(); }));

    auto send = [&](int64_t wParam, int64_t lParam) {
        ASSERT_TRUE(AppInstances::SendMessage(dir.path(), 0, wParam, lParam));
        // The window has handled it once a second message behind it has come.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        PumpUntil([] { return false; }, 60);
    };
    struct Case {
        int64_t wParam, lParam;
        std::function<bool()> effect;
    };
    const Case cases[] = {
        {0x001, 0x106, [&] { return job.driver->Paused(); }},
        {0x001, 7, [&] { return !job.driver->Paused(); }},
        {0x101, 6, [&] { return !job.driver->Paused(); }},  // instance 1's
        {0x002, 6, [&] { return !job.driver->Paused(); }},  // not a command
        {0x001, 4, [&] { return !w.Dkp_Log->isHidden(); }},
        {0x001, 5, [&] { return w.Dkp_Log->isHidden(); }},
        {0x001, 0, [&] { return !w.Dkp_Preview->isHidden(); }},
        {0x001, 1, [&] { return w.Dkp_Preview->isHidden(); }},
        {0x001, 10, [&] { return w.ActShutDown->isChecked(); }},
        {0x001, 11, [&] { return !w.ActShutDown->isChecked(); }},
        {0x001, 12, [&] { return w.ActCloseOnTerminate->isChecked(); }},
        {0x001, 17, [&] { return w.ActCloseOnTerminate->isChecked() && w.isVisible(); }},
        {0x001, 255, [&] { return w.ActCloseOnTerminate->isChecked() && w.isVisible(); }},
        {0x001, 13, [&] { return !w.ActCloseOnTerminate->isChecked(); }},
        {0x001, 9, [&] { return exited == 0; }},
        {0x001, 14, [&] { return !w.isVisible(); }},
        // Without a system tray (offscreen) the window minimises instead of hiding.
        {0x001, 15,
         [&] {
             return QSystemTrayIcon::isSystemTrayAvailable() ? !w.isVisible() : w.isMinimized();
         }},
        {0x001, 16, [&] { return w.isVisible() && !w.isMinimized() && !w.ActTray->isChecked(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.wParam) + " " + std::to_string(c.lParam));
        send(c.wParam, c.lParam);
        EXPECT_TRUE(PumpUntil(c.effect, 2000));
    }
    // Session lock and unlock: the flag, and a signal on unlock only.
    int unlocked = 0;
    QObject::connect(&w, &TFrm_ReelforgeMain::sessionUnlocked, [&] { ++unlocked; });
    w.SetSessionLocked(true);
    w.SetSessionLocked(true);
    EXPECT_TRUE(w.FSessionLocked);
    w.SetSessionLocked(false);
    w.SetSessionLocked(false);
    EXPECT_FALSE(w.FSessionLocked);
    EXPECT_EQ(unlocked, 1);

    // A later start's command line is ignored while converting.
    const QString clip = test::MakeSizedFile(dir.path(), "clip.avi", 16);
    w.AppInstancesCmdLineReceived({"clip.avi"}, dir.path());
    EXPECT_TRUE(w.FPendingFiles.isEmpty());
    job.release = true;
    w.ActCloseOnTerminate->setChecked(false);
    test::StrictPrompt prompt;
    prompt.Expect("Operation complete.");
    ASSERT_TRUE(PumpUntil([&] { return !w.Converting(); }));
}
