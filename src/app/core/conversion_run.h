// One conversion job from the Convert press to the finished disc, without
// widgets: the titleset checks, the free space, the menu-text fit, the
// output folder, the driver's set-up and events, the quality check, the
// per-title report, the progress record and the end. The window, its
// headless run and kf_convert each drive it; what needs a person's answer
// goes through TConversionQuestions, which the window answers with its
// boxes, a run nobody watches with the boxes' defaults and kf_convert with
// its flags.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "app/core/menu_text_fit.h"
#include "foundation/log.h"

namespace kf {

class AvConverter;
class TMenu_customizer;
class Tav_titleset;
class Tinput_titlesets;

// Why a run stopped before its job: the user mends the project first.
enum class TRunRefusal {
    NoVideo,           // a titleset without an enabled video stream
    Incomplete,        // a titleset missing a merged file
    NoFreeSpace,       // less free space than the target size
    SourcesInDisc,     // a source lies in the disc's own folders
    FolderUnwritable,  // the disc folder cannot be made
    TooLong,           // a source declared longer than any disc plays
    UnusableTemplate,  // the menu template has a page the menu builder cannot build
};

class TConversionQuestions {
public:
    virtual ~TConversionQuestions() = default;
    // The run stops; text says why in the user's language.
    virtual void Refuse(TRunRefusal why, const QString& text) = 0;
    // folder already holds a disc. True: the new disc replaces it once the
    // new one is complete; false: the run stops and nothing changes.
    virtual bool ReplaceDisc(const QString& folder) = 0;
    // Menu texts do not fit their boxes (first is the first of them).
    // MTR_ASK: no choice was made, nothing changes.
    virtual TMenuTextRedux MenuTextOverflow(const QString& first) = 0;
    // The average video rate (bit/s) promises a poor picture; true starts anyway.
    virtual bool AcceptPoorQuality(int64_t rate) = 0;
    // The text a refused fit stopped on, for the window to show it.
    virtual void ShowText(TMenu_customizer& /*customizer*/) {}
};

struct TConversionOptions {
    QString discFolder;  // receives VIDEO_TS and AUDIO_TS
    int64_t targetMiB = 0;  // disc size; 0 keeps the driver's target
    bool includeOriginals = false;
    int videoEncoders = 0;  // 0 keeps the driver's
    int32_t quality = 0;    // the encoder's qmin (clamped to 1..31); 0 keeps the driver's
    bool engineLog = false;
    bool noGapFix = false;
};

// The job's progress as a record, for a bar, a title line and a console.
struct TConversionProgress {
    enum class Stage { Titles, Menus };
    Stage stage = Stage::Titles;
    int title = 0;          // 1-based title being converted; 0 in the menus
    double fraction = 0;    // of the stage's work, 0..1
    double fps = 0;         // frames per second of the latest encoded stretch; 0 unknown
    double secondsLeft = -1;  // estimate for the stage; negative while unknown
};

// The quality divisor's range (the encoder's qmin).
inline constexpr int32_t kQualityMin = 1;
inline constexpr int32_t kQualityMax = 31;
// The average video rate below which the quality question comes (bit/s).
inline constexpr int64_t kPoorQualityRate = 1000000;
// The exit status of a run whose job was aborted (a signal, Cancel), as a
// shell gives a command ended by SIGINT.
inline constexpr int kExitAborted = 130;
// The exit status of a run that wrote its disc whole from sources that were
// not read whole (a title came out cut short).
inline constexpr int kExitDamagedSources = 3;
// The exit status of a run whose disc is written whole with a warning its
// caller must read: the video starves the decoder somewhere (a buffer
// underflow: a player may stall there), or a file it was given was left out.
inline constexpr int kExitDoneWithWarning = 4;
// The same "done with a warning" for a disc written whole without some
// captions of a damaged subtitle track (the log says how many).
inline constexpr int kExitLostSubtitles = kExitDoneWithWarning;
// The name of the folder a disc is staged in beside the one it replaces.
inline constexpr char kStagingFolderName[] = ".kinofold-new";

// The disc folder a project gets in working: the first source's base name
// without control characters and trailing dots, or the program's name.
QString DefaultDiscFolder(const Tinput_titlesets& project, const QString& working);

class TConversionRun {
public:
    using TRunLog = std::function<void(TSeverity severity, const QString& text)>;

    TConversionRun(AvConverter& driver, Tinput_titlesets& project,
                   TConversionQuestions& questions);
    // The same, keeping the answerer for the run's life.
    TConversionRun(AvConverter& driver, Tinput_titlesets& project,
                   std::unique_ptr<TConversionQuestions> questions);
    // A disc staged but not put in place is dropped.
    ~TConversionRun();
    TConversionRun(const TConversionRun&) = delete;
    TConversionRun& operator=(const TConversionRun&) = delete;

    // Log lines, already formatted in the user's language. Main thread.
    TRunLog OnLog;
    // English log format to the user's language; empty: English.
    std::function<QString(const QString&)> TranslateLog;
    // English text of a refusal to the user's language; empty: English.
    std::function<QString(const QString&)> TranslateText;
    // Free bytes where a folder lies; empty: the file system's answer.
    std::function<int64_t(const QString&)> FreeSpace;
    // Progress records, throttled to one per kProgressPeriod. Worker thread.
    std::function<void(const TConversionProgress&)> OnProgress;

    // The checks that need nothing prepared: every titleset has its video
    // and is complete, the disc folder's drive has room for the target.
    // False (refused) when one fails. Main thread.
    bool CheckProject(const TConversionOptions& options);
    // The steps after the checks, in order: menu-text fit, disc folder,
    // driver set-up, quality. False when the run stopped (a refusal, a No,
    // a refused set-up), the driver then cleared. Main thread, no job running.
    bool Prepare(const TConversionOptions& options);
    // A prepared run whose job is not to start after all: the staged disc,
    // or what was made in place, goes; an earlier disc stays. Main thread.
    void Abandon();
    // Installs the driver relays this run needs (progress, title and menu
    // starts); the caller's own handlers are kept and called first.
    void WireDriver();
    // Once the driver's job has ended: a staged disc replaces the earlier
    // one (or is dropped when the job failed); a disc written in place by a
    // job that failed or was aborted is removed. The engine log beside a
    // completed disc is its job's, or none. The job's success.
    bool Finish();

    // The folder that holds (or will hold) VIDEO_TS.
    QString DiscFolder() const { return m_discFolder; }
    // True while the job writes beside an earlier disc.
    bool Staging() const { return !m_staging.isEmpty(); }

    // The lines about a title that starts: format, rates, chapters past the
    // end, sources and their streams, temporary space.
    void ReportTitle(Tav_titleset& titleset);

private:
    void Log(TSeverity severity, const QString& format, std::span<const TFormatArg> args);
    void Log(TSeverity severity, const QString& format, std::initializer_list<TFormatArg> args = {})
    {
        Log(severity, format, std::span<const TFormatArg>(args.begin(), args.size()));
    }
    void Checked(const QString& text, bool ticked);
    QString Text(const char* english) const;
    bool Refuse(TRunRefusal why, const QString& text);

    bool CheckTitlesets();
    bool CheckMenuTemplate();
    bool CheckFreeSpace(const TConversionOptions& options);
    bool FitMenuTexts();
    bool PrepareDiscFolder(const QString& folder);
    bool SetUpDriver(const TConversionOptions& options);
    bool CheckQuality();
    void DropStaging();
    void NoteDiscWrittenInPlace();
    void DropUnfinishedDisc();
    bool SwapInStagedDisc();
    void ReportProgress(TConversionProgress::Stage stage, double fraction);

    AvConverter& m_driver;
    Tinput_titlesets& m_project;
    TConversionQuestions& m_questions;
    std::unique_ptr<TConversionQuestions> m_ownedQuestions;  // null: the caller's
    // Main thread.
    QString m_discFolder;
    QString m_staging;  // empty: the job writes into m_discFolder itself
    // A job writing into m_discFolder itself (no earlier disc there): what
    // the folder held before, so that a job that does not complete leaves
    // nothing of its disc.
    struct TInPlace {
        bool pending = false;  // set up, not completed
        QString existed;       // the deepest folder of m_discFolder that existed
        bool videoTs = false;  // VIDEO_TS existed (empty of files)
        bool audioTs = false;  // AUDIO_TS existed
    } m_inPlace;
    // Shared with the worker (atomics).
    std::atomic<int> m_title{0};
    std::atomic<bool> m_inMenus{false};
    std::atomic<int64_t> m_lastPostNs{0};
    std::atomic<int64_t> m_stageStartNs{0};
};

// Disc files of folder's VIDEO_TS (none when it does not exist). A link
// there is never followed: it is the one file, replaced with the disc.
QStringList ExistingDiscFiles(const QString& folder);

}  // namespace kf
