// The kinofold program: the application object, start-up in the order the
// libraries need, the main window and its event loop.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "app/C_LangPack.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/U_CommandLine.h"
#include "app/dialogs/F_Font.h"
#include "app/dialogs/F_Options.h"
#include "app/dialogs/F_Resize.h"
#include "app/dialogs/F_TypeSettings.h"
#include "app/lang_components.h"
#include "app/message_prompt.h"
#include "app/remote_commands.h"
#include "app/unattended_answers.h"
#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/log.h"
#include "foundation/image_loaders.h"
#include "input/input_plugins.h"
#include "platform/app_instances.h"
#include "platform/main_thread_dispatcher.h"
#include "text/srt_tags.h"

using namespace kf;

namespace {

// An exception escaping an event handler is shown, and the program goes on.
class TKinofoldApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* e) override
    {
        try {
            return QApplication::notify(receiver, e);
        } catch (const std::exception& ex) {
            WideMessageBox(QString::fromUtf8(ex.what()), QStringLiteral("Kinofold"), MB_OK | MB_ICONERROR);
        }
        return false;
    }
};

// SIGTERM, SIGINT and SIGHUP (a closed terminal, an ended session) become a
// byte on this pipe; the event loop reads it.
// The pipe and handlers come first thing in main: start-up takes a while,
// and a signal meanwhile waits in the pipe for the window instead of
// ending the program by its default action.
int gSignalPipe[2] = {-1, -1};
volatile sig_atomic_t gSignalled = 0;

// How long a client waits for an instance to answer.
constexpr int kAnswerWaitMs = 5000;

void OnTerminationSignal(int sig)
{
    gSignalled = sig;
    const char byte = 1;
    const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
    (void)written;  // a full pipe already holds a request
}

bool InstallSignalPipe()
{
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &sa, nullptr) != 0 || ::sigaction(SIGINT, &sa, nullptr) != 0)
        return false;
    // A hang-up ignored by whoever started us (nohup) stays ignored.
    struct sigaction hangUp = {};
    if (::sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN &&
        ::sigaction(SIGHUP, &sa, nullptr) != 0)
        return false;
    // One held pending by whoever started us is taken now too.
    sigset_t ours;
    sigemptyset(&ours);
    sigaddset(&ours, SIGTERM);
    sigaddset(&ours, SIGINT);
    sigaddset(&ours, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
    return true;
}

// The remote client and the build step have no window to close: a signal
// ends them by its default action, one that came already included.
void RestoreDefaultSignals()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    if (::signal(SIGHUP, SIG_DFL) == SIG_IGN)
        ::signal(SIGHUP, SIG_IGN);
    if (gSignalled)
        ::raise(gSignalled);
}

// Without XDG_RUNTIME_DIR (a bare ssh or container session) the instances'
// locks and sockets go to a private folder of the user's in the temporary
// folder, the one Qt itself would pick, made here so Qt finds it in place
// and has nothing to warn about. A folder that is not ours alone is left
// unused: Qt then says why.
void EnsurePrivateRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const uid_t uid = ::geteuid();
    const struct passwd* pw = ::getpwuid(uid);
    const std::string user = pw && pw->pw_name ? std::string(pw->pw_name) : std::to_string(uid);
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? std::string(tmp) : std::string("/tmp");
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string folder = base + "/runtime-" + user;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    struct stat st = {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid)
        return;
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

// A whole number from a command-line word; false for anything else.
bool ParseNumber(const char* text, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

// kinofold --remote N CODE: sends command CODE to instance N.
// kinofold --watch N: prints "code value" for each broadcast of instance N.
// Both run before any window and need no display; -1 when argv is neither.
int RunRemoteClient(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    const std::string verb = argv[1];
    const bool remote = verb == "--remote";
    if (!remote && verb != "--watch")
        return -1;
    RestoreDefaultSignals();
    long long index = 0;
    long long code = 0;
    if (argc != (remote ? 4 : 3) || !ParseNumber(argv[2], index) || index < 0 ||
        index >= AppInstances::kMaxInstances || (remote && !ParseNumber(argv[3], code))) {
        std::fprintf(stderr, "Usage: kinofold --remote INSTANCE CODE | kinofold --watch INSTANCE\n");
        return 2;
    }
    if (remote && !IsRemoteCommand(code)) {
        std::fprintf(stderr, "Unknown remote command %lld\n", code);
        return 2;
    }
    QCoreApplication core(argc, argv);
    const QString folder = AppInstances::RuntimeFolder();
    bool answered = false;
    if (remote) {
        answered = AppInstances::SendMessage(folder, int(index), index * 256 + 1, code);
    } else {
        // The instance may still be starting: it has a few seconds to listen.
        answered = AppInstances::Watch(folder, int(index), kAnswerWaitMs, [](int64_t w, int64_t l) {
            std::printf("%lld %lld\n", static_cast<long long>(w & 0xFF), static_cast<long long>(l));
            std::fflush(stdout);
        });
    }
    if (!answered) {
        std::fprintf(stderr, "No Kinofold instance %lld is running\n", index);
        return 1;
    }
    return 0;
}

QtMessageHandler gQtMessages = nullptr;

// Drawing in memory, the platform plugin notes each window feature it lacks
// (size hints, raising): nothing a caller of a run without a screen can act on.
void WithoutPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const bool platform = (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) ||
                          text.startsWith(QLatin1String("This plugin does not support"));
    if (platform && type != QtCriticalMsg && type != QtFatalMsg)
        return;
    if (gQtMessages)
        gQtMessages(type, context, text);
}

// A run told to convert and close needs no screen: without any display it
// draws in memory instead of failing to start, as does a run told to close
// whose line it cannot read. Any other start keeps Qt's own refusal, which
// tells the user why.
bool WantsDrawingInMemory(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const TCmdLine line = TCmdLine::Create(arguments);
    // A switch it cannot read ends such a run with exit 1 and the reason,
    // which takes the window's start, not Qt's refusal.
    const bool unread = !line.UnknownSwitches().Names.isEmpty() || !line.EmptyValues().isEmpty();
    return line.HasSwitch(QStringLiteral("close")) &&
           (unread || line.ValueOf(QStringLiteral("auto"))
                              .compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool signalPipe = InstallSignalPipe();
    EnsurePrivateRuntimeFolder();
    if (const int rc = RunRemoteClient(argc, argv); rc >= 0)
        return rc;
    // kinofold --english-language-file FILE: the build writes the language
    // file of the program's own English from the forms as built, the same
    // writer as -co, and the program ends without a window shown.
    const bool writeEnglish = argc == 3 && std::string(argv[1]) == "--english-language-file";
    if (writeEnglish)
        RestoreDefaultSignals();
    if ((writeEnglish && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) || WantsDrawingInMemory(argc, argv))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TKinofoldApplication app(argc, argv);
    if (RunsWithoutDisplay())
        gQtMessages = qInstallMessageHandler(WithoutPlatformNotes);
    SetMainThreadDispatcher(std::make_shared<QtMainThreadDispatcher>());
    TQtWidePrompt prompt;
    SetWidePrompt(&prompt);

    AppInstances instances;
    // A build step takes no instance slot: it must never hand its line over.
    int slot = writeEnglish ? 0 : instances.Acquire();
    // A folder where the instances' locks belong that cannot be used (a stray
    // file, a link, another user's folder) must not stop every start: this
    // one runs alone, without remote control, and says why (the window's log
    // says it again).
    if (!writeEnglish && !instances.FolderRefusal().isEmpty()) {
        std::fprintf(stderr, "%s\n",
                     qPrintable(QStringLiteral("%1: remote control is not available.")
                                    .arg(instances.FolderRefusal())));
        slot = 0;
    }
    if (slot < 0) {
        // Every slot is taken: the running instances get the command line.
        if (AppInstances::HandOver(instances.Folder(), app.arguments().mid(1), QDir::currentPath(),
                                   kAnswerWaitMs) >= 0)
            return 0;
        const QString message = QStringLiteral("No Kinofold instance answered; the files were not handed over.");
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return 1;
    }

    // Loaders and plug-ins before any form: the template scan starts with the window.
    RegisterInputPlugins();
    // The text tags subtitles and style previews use (<br>, <i>, <font ...>, SSA blocks).
    RegisterSrtTags();
    RegisterSsaTag();
    InitImageLoaders();
    LoadAndRegister(true);
    if (!FFmpegRegistered()) {
        const QString message = FFmpegLoadMessage();
        std::fprintf(stderr, "%s\n", qPrintable(message));
        WideMessageBox(message, QStringLiteral("Kinofold"), MB_OK | MB_ICONERROR);
        SetWidePrompt(nullptr);
        return 1;
    }

    // FFmpeg's own notes ("Normal AVI file", skipped samples) are for the
    // engine log a job keeps when asked, which captures them beside this
    // hook: neither the window's log nor the terminal gets them.
    SetFFmpegLogHook([](int, const QByteArray&) {});

    int rc = 0;
    {
        TMainWindowOptions options;
        options.InstanceIndex = slot;
        options.Arguments = writeEnglish ? QStringList() : app.arguments().mid(1);
        // A refused folder's instances serve nothing; the window logs why.
        options.Instances = writeEnglish ? nullptr : &instances;
        TFrm_ReelforgeMain window(std::move(options));
        // The other forms made at start-up, in their order (destroyed in reverse).
        TFrm_Options optionsDialog(&window);
        TFrm_TypeSettings typeSettings(&window);
        TfrmFont fontDialog(&window);
        Tfrm_resize resizeDialog(&window);
        // Forms the language files translate, after the window's own.
        for (QObject* form : std::initializer_list<QObject*>{&optionsDialog, &typeSettings, &fontDialog,
                                                             &resizeDialog})
            TComponentRoot::Application().Register(form);
        QObject::connect(&window, &TFrm_ReelforgeMain::Closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        // A logout asks like a close; a refusal keeps the session.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                         [&window](QSessionManager& manager) {
                             if (!window.FormCloseQuery())
                                 manager.cancel();
                         });
        if (writeEnglish) {
            const QString file = QString::fromLocal8Bit(argv[2]);
            if (!window.Lng_LangId->ExportEnglish(file)) {
                std::fprintf(stderr, "%s\n",
                             qPrintable(QStringLiteral("\"%1\" could not be written.").arg(file)));
                rc = 1;
            }
        } else {
            std::unique_ptr<QSocketNotifier> signals;
            if (signalPipe) {
                signals = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
                QObject::connect(signals.get(), &QSocketNotifier::activated, &window, [&window] {
                    char buffer[16];
                    while (::read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
                    }
                    window.CloseOnSignal();
                });
            }
            window.show();
            rc = app.exec();
            if (rc == 0)
                rc = window.ExitCode();
            signals.reset();
        }
    }
    SetFFmpegLogHook(nullptr);
    FreeImageLoaders();
    UnloadFFmpegDlls();
    SetWidePrompt(nullptr);
    SetMainThreadDispatcher(nullptr);
    return rc;
}
