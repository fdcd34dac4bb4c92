// Benchmark, run by bench/add-sources.sh (never as a test): KF_BENCH_LONG
// names long sources, each added alone, timed from the AddFiles call to the
// root row's insertion; KF_BENCH_BATCH names a folder whose files are added
// in one batch, timed whole while a 20 ms timer records its largest gap.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/frames/segments_model.h"
#include "input/input_plugins.h"
#include "model/titlesets.h"
#include "support/strict_prompt.h"
#include "test_home.h"

using namespace kf;

namespace {

// Shows a main window and pumps events until start-up and the template loading are both over, so
// that neither counts in the figures measured afterwards. The wait gives up after 60 seconds and
// returns the window as it then is.
std::unique_ptr<TFrm_ReelforgeMain> BenchWindow()
{
    RegisterInputPlugins();
    TMainWindowOptions o;
    o.TemplatesFolder = QStringLiteral(KF_BUILD_TEMPLATES_DIR);
    auto w = std::make_unique<TFrm_ReelforgeMain>(o);
    w->show();
    QElapsedTimer clock;
    clock.start();
    while (!(w->Started() && w->FTemplatesReady) && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    w->FSettings->Vp_PlaySoundEvents = false;
    return w;
}

}  // namespace

// The DISABLED_ prefix makes GoogleTest skip this unless disabled tests are asked for.
TEST(AddingSourcesBench, DISABLED_RootRowOfALongSource)
{
    test::TestHome home;
    test::StrictPrompt prompt;
    // Names are separated by colons, so a path holding a colon cannot be given. With the variable
    // unset the loop runs zero times.
    for (const QString& source :
         qEnvironmentVariable("KF_BENCH_LONG").split(':', Qt::SkipEmptyParts)) {
        // A fresh window for each source makes it the first title of an empty project every time.
        auto w = BenchWindow();
        QElapsedTimer clock;
        // -1 means no row yet; the handler keeps the time of the first insertion and ignores later
        // ones.
        qint64 shown = -1;
        QObject::connect(w->SegmentsModel, &QAbstractItemModel::rowsInserted, w.get(), [&] {
            if (shown < 0)
                shown = clock.elapsed();
        });
        w->FPendingFiles = {source};
        clock.start();
        w->AddFiles();
        const qint64 total = clock.elapsed();
        // Ends the run at a refused source, before the report reads titleset 0.
        ASSERT_EQ(w->FProject->Count(), 1) << source.toStdString();
        printf("long: %s, %.0f s of source, root row after %lld ms, AddFiles %lld ms\n",
               qPrintable(QFileInfo(source).fileName()),
               double(w->FProject->GetTitleset(0)->FileSet().GetTotalDuration()) / 1e6, shown,
               total);
    }
}

TEST(AddingSourcesBench, DISABLED_BatchOfClips)
{
    test::TestHome home;
    test::StrictPrompt prompt;
    const QDir folder(qEnvironmentVariable("KF_BENCH_BATCH"));
    QStringList files;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
        files << folder.filePath(name);
    auto w = BenchWindow();
    QElapsedTimer ticks;
    qint64 lastTick = 0, maxGap = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = ticks.elapsed();
        // Ticks arrive only while events are processed, so a step that blocks the event loop for
        // 300 ms shows up as a gap of about 300 instead of 20.
        maxGap = std::max(maxGap, now - lastTick);
        lastTick = now;
    });
    w->FPendingFiles = files;
    QElapsedTimer clock;
    ticks.start();
    timer.start();
    clock.start();
    w->AddFiles();
    const qint64 total = clock.elapsed();
    timer.stop();
    // Each file must give its own titleset, so the folder may hold only sources that the window
    // accepts as separate titles.
    ASSERT_EQ(w->FProject->Count(), files.size());
    printf("batch: %lld files, AddFiles %lld ms, largest gap between 20 ms ticks %lld ms\n",
           qint64(files.size()), total, maxGap);
}
