// Developer benchmark (run by hand through bench/convert.sh, never by CTest):
// one source's project converted three times the way kf_convert does
// (ConvertSession::Run) and three times by the main window's Convert action,
// alternated in one process with the same size, scaler and template, the
// preview hidden, then once more each with the preview panel shown. Prints
// the median wall times, their ratios, and the longest gap between the ticks
// of a 20 ms timer during the window's runs (how long the main thread was
// kept from the user), with and without the preview painting.
// Usage: window_convert SOURCE SIZE_MB WORK_FOLDER
//
// With --copy-burn, once each with the page cache warmed alike: the original-
// files copier against cp on a 2 GiB random file and 200 small ones, and the
// window's burn of a DVD folder (dialog ticked at once, broadcast 8 to 10)
// against the burning engine alone, both to libburn file pseudo-drives; the
// 20 ms timer watched while copying and burning. Each figure is printed against its goal.
// Usage: window_convert --copy-burn DVD_FOLDER WORK_FOLDER
#include <sys/resource.h>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "app/F_ReelforgeMain.h"
#include "app/U_FileBrowser.h"
#include "app/dialogs/F_SelectBurner.h"
#include "engine/burn/U_EngineBase.h"
#include "platform/burn/libburn_engine.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/app_key_stores.h"
#include "convert_session.h"
#include "engine/U_av_convert_50.h"
#include "foundation/U_UnicodeUtils.h"
#include "model/titlesets.h"
#include "platform/key_store.h"

using namespace kf;

namespace {

// Every box answered with OK: the window's success path ends with one.
class Unattended : public IWidePrompt {
public:
    int MessageBox(const QString&, const QString&, uint32_t) override { return IDOK; }
};

// Processor seconds the process has used (all threads, user and system).
double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The user's settings, logs and instance slots stay untouched (before the application).
void IsolateHome(const QString& Work)
{
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        qputenv(name, (Work + "/home/" + name).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void UseWorkKeyStore(const QString& Work)
{
    QDir().mkpath(Work + "/home");
    SetAppKeyStore(KeyRoot::CurrentUser,
                   std::make_unique<KeyStore>(Work + "/home/current_user.ini", false));
}

// A window without templates or an instance slot, started.
std::unique_ptr<TFrm_ReelforgeMain> StartWindow()
{
    TMainWindowOptions options;
    options.TemplatesFolder = QString();
    options.InstanceIndex = -1;
    auto window = std::make_unique<TFrm_ReelforgeMain>(options);
    window->show();
    while (!window->Started())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return window;
}

// The main thread's longest wait between the ticks of a 20 ms timer.
class Watchdog {
public:
    Watchdog()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.elapsed());
            m_since.restart();
        });
        m_since.start();
        m_timer.start();
    }
    qint64 Longest() const { return m_longest; }
    void Reset()
    {
        m_longest = 0;
        m_since.restart();
    }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

void WriteRandom(const QString& Path, int64_t Bytes)
{
    QFile f(Path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    std::vector<quint32> block(1 << 18);
    for (int64_t left = Bytes; left > 0;) {
        QRandomGenerator::global()->fillRange(block.data(), block.size());
        const int64_t n = std::min<int64_t>(left, int64_t(block.size() * 4));
        f.write(reinterpret_cast<const char*>(block.data()), n);
        left -= n;
    }
}

void WarmCache(const QString& Folder)
{
    QProcess::execute("sh", {"-c", "cat \"$0\"/* \"$0\"/*/* > /dev/null 2>&1", Folder});
}

void InstallPseudoDrive(const QString& Target)
{
    SetBurnEngineFactory([Target]() -> std::unique_ptr<IBurnEngine> {
        auto e = std::make_unique<LibburnEngine>();
        e->SetScanHardware(false);
        e->AddPseudoDrive(Target, 0);
        return e;
    });
}

void Goal(const char* what, double figure, double goal, const char* unit)
{
    std::printf("%-52s %8.3f %s (goal <= %.3f): %s\n", what, figure, unit, goal,
                figure <= goal ? "met" : "MISSED");
}

int CopyAndBurn(const QString& DvdFolder, const QString& Work)
{
    Watchdog watchdog;
    // The tree: one 2 GiB random file and 200 small ones.
    const QString tree = Work + "/tree";
    QDir(tree).removeRecursively();
    QDir().mkpath(tree + "/small");
    WriteRandom(tree + "/big.bin", int64_t(2) << 30);
    for (int i = 0; i < 200; ++i)
        WriteRandom(tree + QString("/small/%1.bin").arg(i), 4096 + i * 317);
    QProcess::execute("sync", {});

    WarmCache(tree);
    QDir(Work + "/cp").removeRecursively();
    QElapsedTimer clock;
    clock.start();
    QProcess::execute("sh", {"-c", "cp -r --preserve=mode,timestamps \"$0\" \"$1\" && sync",
                             tree, Work + "/cp"});
    const double cpSeconds = clock.elapsed() / 1000.0;
    QDir(Work + "/cp").removeRecursively();

    WarmCache(tree);
    QDir(Work + "/copier").removeRecursively();
    watchdog.Reset();
    TBrowseTree copier;
    bool done = false;
    copier.OnCopyDone = [&](TSender) { done = true; };
    clock.restart();
    copier.Scan(tree, true);
    copier.StartCopy(Work + "/copier");
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 copyGap = watchdog.Longest();
    QProcess::execute("sync", {});
    const double copierSeconds = clock.elapsed() / 1000.0;
    QDir(Work + "/copier").removeRecursively();
    QDir(tree).removeRecursively();

    // The engine alone.
    WarmCache(DvdFolder);
    const QString aloneIso = Work + "/alone.iso";
    InstallPseudoDrive(aloneIso);
    double aloneSeconds = 0;
    {
        TBurningEngine engine;
        std::atomic<int> result{-1};
        engine.SetOnEvent([&](TSender, int32_t Code, int32_t Value, const QString&) {
            if (Code == BEV_FINISHED && Value != BWR_STARTED)
                result = Value;
        });
        clock.restart();
        engine.StartWriting(DvdFolder, "BENCH");
        while (result < 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        aloneSeconds = clock.elapsed() / 1000.0;
        if (result != BWR_DONE) {
            std::fprintf(stderr, "the engine's burn failed: %d\n", int(result));
            return 1;
        }
    }
    QFile::remove(aloneIso);

    // The window's burn, broadcast 8 to 10.
    WarmCache(DvdFolder);
    const QString windowIso = Work + "/window.iso";
    InstallPseudoDrive(windowIso);
    const auto windowOwner = StartWindow();
    TFrm_ReelforgeMain& window = *windowOwner;
    SetBurnEngineFactory({});
    window.FSettings->Vp_PlaySoundEvents = false;
    window.FDvdFolder = DvdFolder;
    QElapsedTimer burnClock;
    double windowSeconds = -1;
    QObject::connect(&window, &TFrm_ReelforgeMain::CmdBroadcast, [&](qint64 Code, qint64 Value) {
        if (Code % 256 == 8)
            burnClock.start();
        else if (Code % 256 == 10)
            windowSeconds = Value == 1 ? burnClock.elapsed() / 1000.0 : 0;
    });
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        TFrm_CheckMedia& d = *window.Frm_CheckMedia;
        if (!d.isVisible() || !d.Counting())
            return;
        ticker.stop();
        while (d.isVisible())
            d.countdownTimer();
    });
    ticker.start(5);
    watchdog.Reset();
    window.StartBurn(true, "BENCH");
    while (windowSeconds < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 burnGap = watchdog.Longest();
    QFile::remove(windowIso);
    if (windowSeconds == 0) {
        std::fprintf(stderr, "the window's burn failed\n");
        return 1;
    }

    std::printf("cp -r --preserve: %.2f s; copier: %.2f s; engine alone: %.2f s; window: %.2f s\n",
                cpSeconds, copierSeconds, aloneSeconds, windowSeconds);
    Goal("copier time / cp time", copierSeconds / cpSeconds, 1.10, "x");
    Goal("window burn time / engine alone", windowSeconds / aloneSeconds, 1.05, "x");
    Goal("longest gap of the 20 ms timer while copying", double(copyGap), 100, "ms");
    Goal("longest gap of the 20 ms timer while burning", double(burnGap), 100, "ms");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--copy-burn") {
        const QString work = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
        IsolateHome(work);
        QApplication app(argc, argv);
        UseWorkKeyStore(work);
        Unattended prompt;
        SetWidePrompt(&prompt);
        const int rc = CopyAndBurn(QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath(), work);
        SetWidePrompt(nullptr);
        return rc;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: window_convert SOURCE SIZE_MB WORK_FOLDER\n");
        return 2;
    }
    const QString work = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
    IsolateHome(work);
    QApplication app(argc, argv);
    UseWorkKeyStore(work);
    Unattended prompt;
    SetWidePrompt(&prompt);

    ConvertRequest request;
    request.titles.push_back({{QString::fromLocal8Bit(argv[1])}, {}});
    request.sizeMiB = QString::fromLocal8Bit(argv[2]).toLongLong();
    request.noMenu = true;
    request.overwrite = true;
    request.outFolder = work + "/session";

    const auto windowOwner = StartWindow();
    TFrm_ReelforgeMain& window = *windowOwner;
    TReelforgeSettings& s = *window.FSettings;
    s.Vp_PlaySoundEvents = false;
    s.Gen_Workingfolder = work + "/window";
    s.Enc_target_size = int32_t(request.sizeMiB);
    s.Burn_On_Dvd = false;
    s.Burn_AddOriginalFilesToDvd = false;
    window.FCmdOverwrite = true;

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    qint64* gap = nullptr;  // the figure the ticker feeds while a window job runs
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (gap)
            *gap = std::max(*gap, sinceTick.elapsed());
        sinceTick.restart();
    });
    ticker.start();

    // One job through the window's Convert action, the preview panel shown or
    // hidden (its frames then pushed and painted on the main thread).
    qint64 longestPreviewGap = 0;
    auto runWindow = [&](const Tinput_titlesets& project, bool preview, std::vector<double>& runs,
                         std::vector<double>& cpus) {
        window.Dkp_Preview->setVisible(preview);
        QCoreApplication::processEvents();
        window.FProject->Assign(project);
        QElapsedTimer clock;
        clock.start();
        const double cpu = CpuSeconds();
        sinceTick.restart();
        gap = preview ? &longestPreviewGap : &longestGap;
        window.ActConvertExecute();
        if (!window.Converting()) {
            std::fprintf(stderr, "the window started no job\n");
            return false;
        }
        // Blocks between events (the ticker wakes it), as the session's loop does.
        while (window.Converting())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        gap = nullptr;
        runs.push_back(clock.elapsed() / 1000.0);
        cpus.push_back(CpuSeconds() - cpu);
        if (!window.FConverter->Result()) {
            std::fprintf(stderr, "the window's job failed\n");
            return false;
        }
        return true;
    };

    std::vector<double> sessionRuns, windowRuns, sessionCpu, windowCpu, previewRuns, previewCpu;
    for (int i = 0; i < 3; ++i) {
        ConvertSession session;
        if (!session.Prepare(request)) {
            std::fprintf(stderr, "prepare: %s\n", qPrintable(session.Error()));
            return 1;
        }
        // kf_convert gives the worker normal priority itself, the window the
        // settings' (normal by default): the session alone would keep idle.
        session.Driver().SetPriority(uint8_t(s.Enc_Conversion_priority));
        QElapsedTimer clock;
        clock.start();
        double cpu = CpuSeconds();
        if (!session.Run()) {
            std::fprintf(stderr, "the session's job failed\n");
            return 1;
        }
        sessionRuns.push_back(clock.elapsed() / 1000.0);
        sessionCpu.push_back(CpuSeconds() - cpu);

        if (!runWindow(session.Project(), false, windowRuns, windowCpu) ||
            !runWindow(session.Project(), true, previewRuns, previewCpu))
            return 1;
    }
    const double sm = Median(sessionRuns), wm = Median(windowRuns), pm = Median(previewRuns);
    std::printf("%-22s %10s %10s\n", "", "median s", "CPU s");
    std::printf("%-22s %10.2f %10.2f\n", "ConvertSession::Run", sm, Median(sessionCpu));
    std::printf("%-22s %10.2f %10.2f\n", "window ActConvert", wm, Median(windowCpu));
    std::printf("%-22s %10.2f %10.2f\n", "  with preview shown", pm, Median(previewCpu));
    std::printf("wall-time ratio window / session: %.3f\n", wm / sm);
    std::printf("wall-time ratio preview shown / hidden: %.3f (goal <= 1.10)\n", pm / wm);
    std::printf("longest gap of the 20 ms timer during the window's runs: %lld ms\n",
                static_cast<long long>(longestGap));
    std::printf("  with the preview shown: %lld ms (goal <= 100)\n",
                static_cast<long long>(longestPreviewGap));
    std::printf("runs (s): session %.2f %.2f %.2f; window %.2f %.2f %.2f; preview %.2f %.2f %.2f\n",
                sessionRuns[0], sessionRuns[1], sessionRuns[2], windowRuns[0], windowRuns[1],
                windowRuns[2], previewRuns[0], previewRuns[1], previewRuns[2]);
    SetWidePrompt(nullptr);
    return 0;
}
