// The main window's log pane, the template scan's reports and the Help menu's
// items, offscreen, each case in a home of its own.
#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUrl>
#include <thread>

#include "app/F_ReelforgeMain.h"
#include "app/core/program_key.h"
#include "app/log_tree_view.h"
#include "app_test_support.h"
#include "foundation/utils.h"
#include "kf_version.h"
#include "model/menu_templates.h"
#include "support/strict_prompt.h"
#include "test_home.h"

using namespace kf;
using kf::test::PumpUntil;

namespace {

// Only warnings and errors have a row colour of their own. Every other severity, critical
// included, is expected in the list's base colour.
const QColor kWarningColor(255, 204, 0);
const QColor kErrorColor(227, 92, 47);

TMainWindowOptions WithTemplates(const QString& folder)
{
    // The options not named here keep their defaults, so a case differs from the others by its
    // templates folder alone.
    TMainWindowOptions o;
    o.TemplatesFolder = folder;
    return o;
}

TMainWindowOptions Default()
{
    return WithTemplates(QStringLiteral(KF_TEST_DATA_DIR "/templates"));
}

// Waits for the template scan as well as the start-up, because the scan writes to the log and
// would otherwise push its entries between those a test adds. The function returns void because
// ASSERT_TRUE needs that.
void Start(TFrm_ReelforgeMain& w)
{
    w.show();
    ASSERT_TRUE(PumpUntil([&] { return w.Started() && w.FTemplatesReady; }));
    // One more round delivers what was queued while the wait was ending.
    QCoreApplication::processEvents();
}

QColor RowColor(const TFrm_ReelforgeMain& w, int row)
{
    // The colour is read from the description column, row 0 being the newest entry. If the model
    // gave no background at all, the result would be an invalid QColor, which equals none of the
    // expected ones.
    return w.LvLogModel->index(row, 1).data(Qt::BackgroundRole).value<QColor>();
}

QColor WindowColor(const TFrm_ReelforgeMain& w)
{
    return w.LvLog->palette().color(QPalette::Base);
}

// Every text the log holds, oldest first.
QStringList LogTexts(const TLog& log)
{
    QStringList texts;
    // The log numbers its entries from the newest, so counting down gives the order of writing: of
    // three entries, 2 is the oldest and is taken first.
    for (int i = log.EntryCount() - 1; i >= 0; --i)
        texts << log.Entries(i).Text;
    return texts;
}

}  // namespace

TEST(LogPane, RowColourBySeverity)
{
    const QColor window(Qt::white);
    struct Case {
        std::optional<TSeverity> severity;
        QColor expected;
    };
    // The last case has no severity at all. It must fall back to the window's colour, and value_or
    // is there just to have a number to print if it fails.
    const Case cases[] = {
        {EVT_INFO, window},        {EVT_WARNING, kWarningColor}, {EVT_ERROR, kErrorColor},
        {EVT_CRITICAL, window},    {EVT_FILE, window},           {EVT_DEBUG, window},
        {std::nullopt, window},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogRowColor(c.severity, window), c.expected) << int(c.severity.value_or(EVT_UNKNOWN));
}

TEST(LogPane, WarningsShowThePaneAndRowsFollowTheLog)
{
    // Locals are destroyed in reverse order, so the window goes first, while its home and the
    // prompt still stand. Keep the three in this order.
    test::TestHome home;
    test::StrictPrompt prompt;
    TFrm_ReelforgeMain w(Default());
    Start(w);
    EXPECT_EQ(w.Log.DateFormat(), "hh:nn:ss");
    // The entry limit that EntriesOfAWorkerKeepTheNewestThousand counts on.
    EXPECT_EQ(w.Log.LogSize(), 1000);
    EXPECT_EQ(w.Log.LogFileMode(), LFM_INCREMENTAL);
    EXPECT_EQ(w.Log.LogFileSize(), 5000);
    EXPECT_EQ(w.Log.Filter(), AllSeverities);
    EXPECT_EQ(w.Log.LogFileFilter(), AllSeverities);
    ASSERT_TRUE(w.Dkp_Log->isHidden());
    EXPECT_EQ(w.LvLogModel->headerData(0, Qt::Horizontal, Qt::DisplayRole), "When");
    EXPECT_EQ(w.LvLogModel->headerData(1, Qt::Horizontal, Qt::DisplayRole), "Description");

    // An information entry becomes row 0 but leaves the pane hidden.
    w.Log.LogInfo("just so");
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.Dkp_Log->isHidden());
    EXPECT_EQ(w.LvLogModel->rowCount(), w.Log.EntryCount());
    EXPECT_EQ(w.LvLogModel->index(0, 1).data().toString(), "just so");
    EXPECT_EQ(w.LvLogModel->index(0, 0).data().toString(), w.Log.CellText(0, 0));
    EXPECT_EQ(RowColor(w, 0), WindowColor(w));

    // Showing the pane and colouring the row are separate rules: a critical entry opens the pane,
    // yet its row keeps the window's colour.
    w.Log.AddLog(nullptr, EVT_CRITICAL, "critical");
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.Dkp_Log->isHidden());
    EXPECT_EQ(RowColor(w, 0), WindowColor(w));
    // The default passed is the opposite of the expected answer, so a value that was never stored
    // fails too.
    EXPECT_TRUE(ReadRegBool("Dkp_Log_Visible", false));

    // Hiding by hand is stored like showing, and does not keep the next warning from opening the
    // pane again.
    w.Dkp_Log->hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ReadRegBool("Dkp_Log_Visible", true));
    w.Log.LogWarning("careful");
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.Dkp_Log->isHidden());
    EXPECT_EQ(RowColor(w, 0), kWarningColor);
    // The critical entry from before, now pushed down by one row.
    EXPECT_EQ(RowColor(w, 1), WindowColor(w));
}

TEST(LogPane, FirstWarningMakesRoomForTheDockedPane)
{
    test::TestHome home;
    test::StrictPrompt prompt;
    TFrm_ReelforgeMain w(Default());
    Start(w);
    ASSERT_EQ(w.dockWidgetArea(w.Dkp_Log), Qt::BottomDockWidgetArea);
    w.resize(w.width(), 100);
    QCoreApplication::processEvents();
    // The layout may not let the window become as low as 100, so the height it really got is read
    // back.
    const int small = w.height();
    const int expected = TLogTreeView::kDockedSize.height() + kMinSegmentsSize.height() +
                         w.statusBar()->height() + w.menuBar()->height();
    // If the window were already tall enough, the warning would have nothing to enlarge and the
    // checks below would pass without testing anything.
    ASSERT_LT(small, expected);
    w.Log.LogWarning("room");
    QCoreApplication::processEvents();
    // The room rule (at least the pane's docked height on top of the window's
    // smallest), then the size rule of a pane shown docked (one pixel more).
    EXPECT_FALSE(w.Dkp_Log->isHidden());
    EXPECT_TRUE(PumpUntil(
        [&] { return w.Dkp_Log->height() >= TLogTreeView::kDockedSize.height() - 2; }, 2000));
    EXPECT_GE(w.height(), expected);
    // No more than the pane's docked height on the window's smallest (a
    // separator and the size rule's pixel besides).
    const int smallest = w.menuBar()->height() + w.statusBar()->height() +
                         w.centralWidget()->minimumSizeHint().height();
    // The upper bound takes the larger of two sums, since the central widget's own minimum can
    // exceed kMinSegmentsSize. The 10 pixels are the allowance for separator and extra pixel.
    EXPECT_LE(w.height(), std::max(expected, smallest + TLogTreeView::kDockedSize.height() + 10));
    EXPECT_GE(w.Tw_Segments->height(), kMinSegmentsSize.height());
    // A second warning leaves the size as it is.
    const QSize before = w.size();
    w.Log.LogWarning("again");
    QCoreApplication::processEvents();
    EXPECT_EQ(w.size(), before);
}

TEST(LogPane, EntriesOfAWorkerKeepTheNewestThousand)
{
    test::TestHome home;
    test::StrictPrompt prompt;
    TFrm_ReelforgeMain w(Default());
    Start(w);
    std::thread worker([&] {
        // The severities go round by the remainder of three: 0 is information, 1 a warning, 2 an
        // error.
        for (int i = 0; i < 1200; ++i)
            w.Log.AddLog(nullptr, i % 3 == 1 ? EVT_WARNING : i % 3 == 2 ? EVT_ERROR : EVT_INFO,
                         QStringLiteral("entry %1").arg(i));
    });
    // No events run on this thread during the join, so AddLog must return to the worker without
    // waiting for the window. The entries are then awaited by pumping.
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return w.Log.LastLogEntry() == "entry 1199"; }));
    EXPECT_EQ(w.LvLogModel->rowCount(), 1000);
    for (int row : {0, 1, 2, 999}) {
        // Row 0 holds entry 1199 and row 999 holds entry 200. Both leave remainder 2 and are
        // errors, while row 1 (1198) is a warning and row 2 (1197) is information, so all three
        // colours are met.
        const int i = 1199 - row;
        EXPECT_EQ(w.LvLogModel->index(row, 1).data().toString(), QStringLiteral("entry %1").arg(i));
        const QColor expected = i % 3 == 1 ? kWarningColor : i % 3 == 2 ? kErrorColor : WindowColor(w);
        EXPECT_EQ(RowColor(w, row), expected) << row;
    }

    // Floating, the pane can be given any width without the main window's layout having a say.
    w.Dkp_Log->setFloating(true);
    for (int width : {300, 640}) {
        w.Dkp_Log->resize(width, 200);
        QCoreApplication::processEvents();
        // The description column takes what the time column leaves, less 18 pixels. In a list 300
        // wide with a first column of 70, it gets 212.
        EXPECT_EQ(w.LvLog->columnWidth(1), w.LvLog->width() - w.LvLog->columnWidth(0) - 18) << width;
    }
}

TEST(LogPane, TemplateScanReports)
{
    {
        test::TestHome home;
        test::StrictPrompt prompt;
        TFrm_ReelforgeMain w(Default());
        QStringList status;
        // The status texts as they come, through the window's own handler.
        auto added = w.FTemplates->OnTemplateAdded;
        w.FTemplates->OnTemplateAdded = [&, added](TMenu_Template* t) {
            added(t);
            status << w.SbStatus->text();
        };
        Start(w);
        EXPECT_TRUE(LogTexts(w.Log).contains("2 Menu templates loaded."));
        ASSERT_EQ(status.size(), 2);
        for (const QString& s : status)
            EXPECT_TRUE(s.startsWith("Loading menu template #")) << s.toStdString();
        EXPECT_TRUE(w.Dkp_Log->isHidden());
    }
    {
        test::TestHome home;
        test::StrictPrompt prompt;
        // A folder that exists but holds no template gives the error, not the count of loaded
        // templates.
        QTemporaryDir empty;
        TFrm_ReelforgeMain w(WithTemplates(empty.path()));
        Start(w);
        const QString error = QStringLiteral(
            "No menu templates found. Please reinstall this application to have advanced menu "
            "support.");
        EXPECT_EQ(LogTexts(w.Log).count(error), 1);
        for (int i = 0; i < w.Log.EntryCount(); ++i) {
            if (w.Log.Entries(i).Text == error) {
                EXPECT_EQ(w.Log.Entries(i).Severity, EVT_ERROR);
            }
        }
        EXPECT_FALSE(w.Dkp_Log->isHidden());
    }
}

TEST(LogPane, HelpItemsOpenOnlyTheLogAndAnHttpsPage)
{
    test::TestHome home;
    test::StrictPrompt prompt;
    QList<QUrl> opened;
    // The opener is shared by the whole program, so it stands in for the desktop here and is taken
    // out again at the end of the test.
    SetDocumentOpener([&](const QUrl& u) {
        opened << u;
        return true;
    });
    {
        TFrm_ReelforgeMain w(Default());
        Start(w);
        // Whether the item shows depends on the address this build was configured with, so the
        // expected value is worked out from the same macro.
        EXPECT_EQ(w.ActOnlinehelp->isVisible(),
                  QStringLiteral(KF_HELP_URL).startsWith(QLatin1String("https://")));
        w.MnuOpenLogFile->trigger();
        ASSERT_EQ(opened.size(), 1);
        EXPECT_TRUE(opened[0].isLocalFile());
        EXPECT_TRUE(opened[0].toLocalFile().endsWith(".log"));
        EXPECT_EQ(opened[0].toLocalFile(), w.Log.LastFileName());
        EXPECT_TRUE(QFile::exists(w.Log.LastFileName()));
        EXPECT_TRUE(w.AllowUpdateCheck());

        // No handler on the desktop: the path is shown instead.
        SetDocumentOpener([](const QUrl&) { return false; });
        // The box must be announced before the trigger, which shows it and takes its answer before
        // returning. That nothing is pending afterwards proves it came.
        prompt.Expect("No program is set up to open the log file. It is here:\r\n" +
                      w.Log.LastFileName());
        w.MnuOpenLogFile->trigger();
        EXPECT_FALSE(prompt.Pending());
        // The recording opener goes back in, for the help addresses below.
        SetDocumentOpener([&](const QUrl& u) {
            opened << u;
            return true;
        });

        // Saved twice, the log file holds each entry of the run once.
        QFile file(w.Log.LastFileName());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        EXPECT_EQ(text.count("Menu templates loaded."), 1) << text.toStdString();
    }
    struct Case {
        QString url;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.org/help", true}, {"http://example.org/help", false},
        {"file:///etc/passwd", false},      {"", false},
    };
    for (const Case& c : cases) {
        opened.clear();
        TMainWindowOptions o = Default();
        o.HelpUrl = c.url;
        TFrm_ReelforgeMain w(o);
        // Only an address that can be opened shows the item.
        EXPECT_EQ(w.ActOnlinehelp->isVisible(), c.opens) << c.url.toStdString();
        // Triggered even where the item is hidden: a refused address must not reach the opener by
        // that way either.
        w.ActOnlinehelp->trigger();
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.url.toStdString();
        if (c.opens) {
            // value(0) gives an empty QUrl when the list is empty, so a missing call fails the
            // comparison and does not stop the program.
            EXPECT_EQ(opened.value(0), QUrl(c.url));
        }
    }
    SetDocumentOpener(nullptr);
}

TEST(LogPane, FloatsAtItsUndockedSize)
{
    {
        test::TestHome home;
        TFrm_ReelforgeMain w(Default());
        Start(w);
        w.Dkp_Log->show();
        QCoreApplication::processEvents();
        // Were the docked pane already of the floating size, the check after setFloating would
        // prove nothing.
        ASSERT_NE(w.Dkp_Log->size(), TLogTreeView::kFloatingSize);
        w.Dkp_Log->setFloating(true);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.Dkp_Log->size(), TLogTreeView::kFloatingSize);
    }
    {
        // Stored as floating with no place of its own yet.
        test::TestHome home;
        // Both values are written before the window is made, as it takes the pane's state from the
        // store while starting.
        WriteRegBool(QStringLiteral("Dkp_Log_Visible"), true);
        WriteRegBool(QStringLiteral("Dkp_Log_Floating"), true);
        TFrm_ReelforgeMain w(Default());
        Start(w);
        ASSERT_TRUE(w.Dkp_Log->isFloating());
        EXPECT_EQ(w.Dkp_Log->size(), TLogTreeView::kFloatingSize);
    }
}
