// kf_convert: turns sources into a DVD-Video folder without the window. It
// builds the project as adding the files would, runs the conversion driver
// on its worker thread while this thread's event loop serves the driver's
// main-thread events, shows the progress, and ends with the disc read back
// by our own IFO reader. Exit status 0 only for a complete disc; 3 for a
// disc written from damaged sources (a title came out cut short, or without
// the sound its sources feed).
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "convert_session.h"
#include "engine/U_av_convert_50.h"
#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/image_loaders.h"
#include "foundation/log.h"
#include "foundation/processor_info.h"
#include "input/input_plugins.h"
#include "model/titlesets.h"
#include "text/srt_tags.h"
#include "platform/errors.h"

using namespace kf;

namespace {

std::atomic<int> g_signal{0};

void OnSignal(int sig)
{
    g_signal = sig;
}

// Output shared by the worker (progress, log) and the main thread.
class Console {
public:
    explicit Console(bool tty) : m_tty(tty) {}

    void Progress(const TConversionProgress& p)
    {
        std::lock_guard lock(m_mutex);
        const int percent = int(p.fraction * 100.0);
        QString remaining = QStringLiteral("--:--:--");
        if (p.secondsLeft >= 0) {
            const auto left = static_cast<int64_t>(p.secondsLeft);
            remaining = QStringLiteral("%1:%2:%3")
                            .arg(left / 3600)
                            .arg(left / 60 % 60, 2, 10, QLatin1Char('0'))
                            .arg(left % 60, 2, 10, QLatin1Char('0'));
        }
        const bool menus = p.stage == TConversionProgress::Stage::Menus;
        const QString stage =
            menus ? QStringLiteral("menus") : QStringLiteral("title %1").arg(p.title);
        const QString text = QStringLiteral("%1 %2% %3 fps, %4 remaining")
                                 .arg(stage)
                                 .arg(p.fraction * 100.0, 5, 'f', 1)
                                 .arg(p.fps, 0, 'f', 1)
                                 .arg(remaining);
        const int step = (menus ? 100 : 0) + percent / 10;
        if (m_tty) {
            std::fprintf(stdout, "\r%-60s", qPrintable(text));
            std::fflush(stdout);
            m_lineOpen = true;
        } else if (step != m_lastDecile) {
            // Plain output (a log, a pipe): a line per tenth of each stage.
            m_lastDecile = step;
            std::fprintf(stdout, "%s\n", qPrintable(text));
            std::fflush(stdout);
        }
    }

    void Line(FILE* to, const QString& text)
    {
        std::lock_guard lock(m_mutex);
        if (m_lineOpen) {
            std::fputc('\n', stdout);
            m_lineOpen = false;
        }
        std::fprintf(to, "%s\n", qPrintable(text));
        std::fflush(to);
    }

private:
    std::mutex m_mutex;
    bool m_tty;
    bool m_lineOpen = false;
    int m_lastDecile = -1;
};

// Ctrl+C, SIGTERM and a hang-up (a closed terminal, an ended session) abort
// the job; a hang-up ignored by whoever started us (nohup) stays ignored.
// Installed before anything else: the
// set-up (libraries, sources' analysis) takes a while, and a signal then
// must not end the tool by its default action. One that was held pending
// (blocked by whoever started us) is taken now too.
void CatchSignals()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &action, nullptr);
    sigset_t ours;
    sigemptyset(&ours);
    sigaddset(&ours, SIGINT);
    sigaddset(&ours, SIGTERM);
    sigaddset(&ours, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
}

bool Signalled()
{
    return g_signal.load() != 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CatchSignals();
    // Menu pages are drawn with Qt's fonts and painter; no window is shown,
    // so without a display the offscreen platform does.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    ConvertRequest request;
    QString error;
    if (!ParseConvertArguments(app.arguments().mid(1), request, error)) {
        std::fprintf(stderr, "kf_convert: %s\n%s", qPrintable(error), qPrintable(ConvertUsage()));
        return 2;
    }

    Console console(isatty(STDOUT_FILENO) == 1);
    TLog log;
    log.SetAutosave(false);
    log.OnLogEntryAdded = [&console](TSender, TSeverity s, const QString& text) {
        if (s == EVT_ERROR || s == EVT_CRITICAL || s == EVT_WARNING)
            console.Line(stderr, text);
    };
    SetFFmpegLogHook([&console](int level, const QByteArray& line) {
        if (level <= AV_LOG_ERROR)
            console.Line(stderr, QString::fromUtf8(line).trimmed());
    });
    RegisterInputPlugins();
    // Without them a subtitle's <br>, <i> and {\...} would be drawn as text.
    RegisterSrtTags();
    RegisterSsaTag();
    InitImageLoaders();
    LoadAndRegister(true);
    if (!FFmpegRegistered()) {
        std::fprintf(stderr, "%s\n", qPrintable(FFmpegLoadMessage()));
        return 1;
    }
    // The codec threads as the window tunes them, from the processor's cores.
    GCodecThreadCount = static_cast<uint8_t>(TuneForProcessor(ReadProcessorInfo()).Threads);

    const auto aborted = [&console] {
        console.Line(stderr, QStringLiteral("kf_convert: conversion aborted"));
        return kExitAborted;
    };
    if (Signalled())
        return aborted();
    ConvertSession session;
    // What adding the sources warned of (chapters left out, say) comes
    // before the job's own lines, said once the set-up is done.
    const auto setUpWarnings = [&console, &session] {
        for (const ConvertSession::LogLine& l : session.Lines())
            if (l.severity == EVT_WARNING)
                console.Line(stderr, QStringLiteral("warning: ") + l.text);
    };
    try {
        const bool prepared = session.Prepare(request);
        if (!Signalled())
            setUpWarnings();
        // Asked to stop while the sources were read: what the set-up made
        // goes, an earlier disc stays.
        if (Signalled()) {
            session.Discard();
            return aborted();
        }
        if (!prepared) {
            console.Line(stderr, QStringLiteral("kf_convert: %1").arg(session.Error()));
            return 1;
        }
    } catch (const Error& e) {
        console.Line(stderr, QStringLiteral("kf_convert: %1").arg(e.message()));
        return Signalled() ? aborted() : 1;
    }
    AvConverter& driver = session.Driver();
    const Tinput_titlesets& project = session.Project();
    console.Line(stdout, QStringLiteral("Converting %1 title(s) into %2")
                             .arg(project.Count())
                             .arg(QDir(session.OutputFolder()).filePath(QStringLiteral("VIDEO_TS"))));

    session.OnProgress = [&console](const TConversionProgress& p) { console.Progress(p); };
    session.OnLogLine = [&console](const ConvertSession::LogLine& l) {
        const bool bad = l.severity == EVT_ERROR || l.severity == EVT_CRITICAL;
        const QString prefix = bad                         ? QStringLiteral("error: ")
                               : l.severity == EVT_WARNING ? QStringLiteral("warning: ")
                                                           : QString();
        console.Line(bad || l.severity == EVT_WARNING ? stderr : stdout, prefix + l.text);
    };

    // A signal during the job: the driver ends it and reports.
    QTimer signals;
    QObject::connect(&signals, &QTimer::timeout, [&] {
        if (Signalled() && driver.Busy() && driver.AbortFlag() == 0)
            session.Abort();
    });
    signals.start(50);

    driver.SetPriority(3);
    const bool ok = session.Run();
    signals.stop();
    if (!ok) {
        QStringList errors = session.ErrorLines();
        const QString why = errors.isEmpty()
                                ? QStringLiteral("the job ended without a complete disc")
                                : errors.last();
        if (Signalled() || driver.AbortFlag() != 0)
            return aborted();
        console.Line(stderr, QStringLiteral("kf_convert: conversion failed: %1").arg(why));
        return 1;
    }
    QStringList summary;
    const bool readable = SummarizeDisc(session.OutputFolder(), summary);
    for (const QString& line : summary)
        console.Line(stdout, line);
    if (!readable) {
        console.Line(stderr, QStringLiteral("kf_convert: the written disc does not read back"));
        return 1;
    }
    if (const int damaged = driver.DamagedTitles(); damaged > 0) {
        console.Line(stderr, QStringLiteral("kf_convert: disc written from damaged sources "
                                            "(%1 title(s) cut short or without their sound)")
                                 .arg(damaged));
        return kExitDamagedSources;
    }
    if (const int starved = driver.StarvedTitles(); starved > 0) {
        console.Line(stderr,
                     QStringLiteral("kf_convert: disc written with a video buffer underflow "
                                    "in %1 title(s): a player may stall there")
                         .arg(starved));
        return kExitDoneWithWarning;
    }
    if (const int64_t lost = driver.LostSubtitles(); lost > 0) {
        console.Line(stderr, QStringLiteral("kf_convert: disc written without %1 caption(s) of "
                                            "damaged subtitle tracks")
                                 .arg(lost));
        return kExitLostSubtitles;
    }
    return 0;
}
