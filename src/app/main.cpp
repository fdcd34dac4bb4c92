// The kinofold program: the application object, start-up in the order the
// libraries need, the main window and its event loop.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <exception>

#include "app/F_ReelforgeMain.h"
#include "app/dialogs/F_Font.h"
#include "app/dialogs/F_TypeSettings.h"
#include "app/message_prompt.h"
#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/U_UnicodeUtils.h"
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

// SIGTERM and SIGINT become a byte on this pipe; the event loop reads it.
int gSignalPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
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
    return ::sigaction(SIGTERM, &sa, nullptr) == 0 && ::sigaction(SIGINT, &sa, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    TKinofoldApplication app(argc, argv);
    SetMainThreadDispatcher(std::make_shared<QtMainThreadDispatcher>());
    TQtWidePrompt prompt;
    SetWidePrompt(&prompt);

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

    AppInstances instances;
    const int slot = instances.Acquire();

    int rc = 0;
    {
        TMainWindowOptions options;
        options.InstanceIndex = slot;
        TFrm_ReelforgeMain window(std::move(options));
        // The other forms made at start-up, in their order (destroyed in reverse).
        TFrm_TypeSettings typeSettings(&window);
        TfrmFont fontDialog(&window);
        QObject::connect(&window, &TFrm_ReelforgeMain::Closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        // A logout asks like a close; a refusal keeps the session.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                         [&window](QSessionManager& manager) {
                             if (!window.FormCloseQuery())
                                 manager.cancel();
                         });
        std::unique_ptr<QSocketNotifier> signals;
        if (InstallSignalPipe()) {
            signals = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
            QObject::connect(signals.get(), &QSocketNotifier::activated, &window, [&window] {
                char buffer[16];
                while (::read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
                }
                window.CloseWithoutQuestion();
            });
        }
        window.show();
        rc = app.exec();
        signals.reset();
    }
    FreeImageLoaders();
    UnloadFFmpegDlls();
    SetWidePrompt(nullptr);
    SetMainThreadDispatcher(nullptr);
    return rc;
}
