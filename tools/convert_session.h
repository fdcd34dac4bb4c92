// One headless conversion: the command line of kf_convert, the project it
// makes from its sources (through the model, as adding files in the window
// does), and the conversion driver run on its worker thread while the
// caller's Qt event loop delivers the driver's main-thread events. The
// command-line tool and the end-to-end tests share it, so both take the
// road the Convert action takes.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/core/conversion_run.h"
#include "foundation/log.h"
#include "model/image_processing.h"

namespace kf {

class AvConverter;
class MainThreadDispatcher;
class Tinput_file;
class Tinput_titleset;
class Tinput_titlesets;
class TReelforgeSettings;
struct TSourceDefaults;

struct ConvertTitle {
    QStringList sources;    // segments of one titleset, in playing order
    QStringList subtitles;  // subtitle files, one sub-picture stream each
};

struct ConvertRequest {
    enum class Standard { Auto, Pal, Ntsc };
    Standard standard = Standard::Auto;
    int64_t sizeMiB = 0;              // disc size; 0: the settings' default
    int64_t chapterPeriod = 0;        // microseconds; 0: one chapter per title
    std::vector<ConvertTitle> titles;
    QString templateName;             // name or .ini file; empty: the default template
    QString templatesFolder;          // where names are looked up; empty: the program's
    bool noMenu = false;
    QString outFolder;                // gets VIDEO_TS and AUDIO_TS
    bool overwrite = false;           // an earlier disc there may be replaced
    // The answer to menu texts that do not fit (the window's default).
    TMenuTextRedux textFit = MTR_REDUCE;
    bool acceptLowQuality = false;    // start even below the quality mark
    // The picture chain's scaler, deinterlacing and output size for every
    // segment; unset: the settings' defaults, as the window has them.
    std::optional<EImgResampleMethod> scaler;
    std::optional<EImgDeinterleaveMethod> deinterlace;
    std::optional<EOutputResolutionMode> resolution;
    // Video encoders coding each title side by side; 0: the driver's choice.
    int videoEncoders = 0;
};


// Parses kf_convert's arguments (without the program name). False with a
// message in error on a usage fault.
bool ParseConvertArguments(const QStringList& args, ConvertRequest& request, QString& error);
QString ConvertUsage();

// Reads a written disc back with our own IFO reader: one line for the video
// manager, one per title (set number, chapters, length, audio and
// sub-picture streams with languages). False when an IFO is missing or
// unreadable (the lines then say which).
bool SummarizeDisc(const QString& outFolder, QStringList& lines);

class ConvertSession {
public:
    struct LogLine {
        TSeverity severity;
        QString text;
    };
    // The job's progress record. Worker thread.
    using ProgressFn = std::function<void(const TConversionProgress& progress)>;
    using LogFn = std::function<void(const LogLine& line)>;

    // dispatcher null: the process-wide one (the Qt event loop's).
    explicit ConvertSession(std::shared_ptr<MainThreadDispatcher> dispatcher = nullptr);
    ~ConvertSession();
    ConvertSession(const ConvertSession&) = delete;
    ConvertSession& operator=(const ConvertSession&) = delete;

    AvConverter& Driver() const { return *m_driver; }

    // Analyses the sources, builds the project and hands a copy to the
    // driver with the output folder, target size and options. False with
    // Error() set when a source, the template or the folder is refused.
    bool Prepare(const ConvertRequest& request);
    // The project as built by Prepare.
    Tinput_titlesets& Project() const { return *m_project; }

    // Starts the job and runs the Qt event loop until its worker is joined;
    // answers the job's result. Only after a successful Prepare. A disc that
    // replaces an earlier one (overwrite) is written beside it and takes its
    // place only when complete: a failed job leaves the earlier disc as it was.
    bool Run();
    // The folder that holds (or will hold) VIDEO_TS.
    QString OutputFolder() const { return m_run->DiscFolder(); }
    // After a successful Prepare, in place of Run: nothing of the new disc
    // stays and an earlier one is kept. Main thread.
    void Discard();
    // Asks the running job to stop; any thread.
    void Abort();

    QString Error() const { return m_error; }
    std::vector<LogLine> Lines() const;
    // The engine's error lines, in order.
    QStringList ErrorLines() const;
    bool MenusRequested() const { return m_menus; }

    ProgressFn OnProgress;
    LogFn OnLogLine;
    // Raised on the worker thread once each title's output is open (tests
    // use it to disturb the job at a known point).
    std::function<void()> OnTitleOutputOpen;
    // Raised by Prepare once the project is built from the sources, before it
    // is checked and handed to the driver (tests change there what a user
    // changes in the tree: an added sound, a stream's delay).
    std::function<void(Tinput_titlesets& project)> OnProjectBuilt;

    // The request's flags as settings values, on top of what settings holds.
    static void ApplyRequest(const ConvertRequest& request, TReelforgeSettings& settings);
    // A new source's defaults from settings (with the request applied), and
    // what only the tool has: chapters at any period and whatever the title's
    // length when --chapters-every is given, subtitles only where named. The
    // result points into settings. kf_probe shares it.
    static TSourceDefaults RequestDefaults(const ConvertRequest& request,
                                           const TReelforgeSettings& settings);
    // The settings the tool starts from: the defaults, never the user's stored ones.
    static std::unique_ptr<TReelforgeSettings> DefaultSettings();

private:
    class TFlagAnswers;
    bool BuildProject(const ConvertRequest& request);
    // The source as a new file of the titleset, the window's way; null with m_error set.
    Tinput_file* AddSource(Tinput_titleset& titleset, const QString& given, int position);
    bool ChooseTemplate(const ConvertRequest& request);
    void AddLine(TSeverity severity, const QString& text);

    std::unique_ptr<Tinput_titlesets> m_project;
    // Its defaults with the request applied; main thread, set by each Prepare.
    std::unique_ptr<TReelforgeSettings> m_settings;
    std::unique_ptr<AvConverter> m_driver;
    std::unique_ptr<TConversionRun> m_run;
    ConvertRequest m_request;  // the one being prepared
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
    QString m_error;
    bool m_menus = false;
    bool m_prepared = false;
    std::atomic<bool> m_inTitle{false};
};

}  // namespace kf
