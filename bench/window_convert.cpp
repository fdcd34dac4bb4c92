// Developer benchmark (run by hand through bench/convert.sh, never by CTest):
// one source's project converted three times the way kf_convert does
// (ConvertSession::Run) and three times by the main window's Convert action,
// alternated in one process with the same size, scaler and template, the
// preview hidden. Prints the median wall times, their ratio, and the longest
// gap between the ticks of a 20 ms timer during the window's runs (how long
// the main thread was kept from the user).
// Usage: window_convert SOURCE SIZE_MB WORK_FOLDER
#include <sys/resource.h>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/F_ReelforgeMain.h"
#include "app/U_ReelforgeSettings.h"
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: window_convert SOURCE SIZE_MB WORK_FOLDER\n");
        return 2;
    }
    const QString work = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
    // The user's settings, logs and instance slots stay untouched.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        qputenv(name, (work + "/home/" + name).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QDir().mkpath(work + "/home");
    SetAppKeyStore(KeyRoot::CurrentUser,
                   std::make_unique<KeyStore>(work + "/home/current_user.ini", false));
    Unattended prompt;
    SetWidePrompt(&prompt);

    ConvertRequest request;
    request.titles.push_back({{QString::fromLocal8Bit(argv[1])}, {}});
    request.sizeMiB = QString::fromLocal8Bit(argv[2]).toLongLong();
    request.noMenu = true;
    request.overwrite = true;
    request.outFolder = work + "/session";

    TMainWindowOptions options;
    options.TemplatesFolder = QString();
    options.InstanceIndex = -1;
    TFrm_ReelforgeMain window(options);
    window.show();
    while (!window.Started())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    window.Dkp_Preview->hide();
    TReelforgeSettings& s = *window.FSettings;
    s.Vp_PlaySoundEvents = false;
    s.Gen_Workingfolder = work + "/window";
    s.Enc_target_size = int32_t(request.sizeMiB);
    s.Burn_On_Dvd = false;
    s.Burn_AddOriginalFilesToDvd = false;
    window.FCmdOverwrite = true;

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    bool watching = false;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (watching)
            longestGap = std::max(longestGap, sinceTick.elapsed());
        sinceTick.restart();
    });
    ticker.start();

    std::vector<double> sessionRuns, windowRuns, sessionCpu, windowCpu;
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

        window.FProject->Assign(session.Project());
        clock.restart();
        cpu = CpuSeconds();
        sinceTick.restart();
        watching = true;
        window.ActConvertExecute();
        if (!window.JobUnderWay()) {
            std::fprintf(stderr, "the window started no job\n");
            return 1;
        }
        // Blocks between events (the ticker wakes it), as the session's loop does.
        while (window.JobUnderWay())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        watching = false;
        windowRuns.push_back(clock.elapsed() / 1000.0);
        windowCpu.push_back(CpuSeconds() - cpu);
        if (!window.FConverter->Result()) {
            std::fprintf(stderr, "the window's job failed\n");
            return 1;
        }
    }
    const double sm = Median(sessionRuns), wm = Median(windowRuns);
    std::printf("%-22s %10s %10s\n", "", "median s", "CPU s");
    std::printf("%-22s %10.2f %10.2f\n", "ConvertSession::Run", sm, Median(sessionCpu));
    std::printf("%-22s %10.2f %10.2f\n", "window ActConvert", wm, Median(windowCpu));
    std::printf("wall-time ratio window / session: %.3f\n", wm / sm);
    std::printf("longest gap of the 20 ms timer during the window's runs: %lld ms\n",
                static_cast<long long>(longestGap));
    std::printf("runs (s): session %.2f %.2f %.2f; window %.2f %.2f %.2f\n", sessionRuns[0],
                sessionRuns[1], sessionRuns[2], windowRuns[0], windowRuns[1], windowRuns[2]);
    SetWidePrompt(nullptr);
    return 0;
}
