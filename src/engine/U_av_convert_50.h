// The conversion driver: holds a copy of the project, the output folder, the
// size target and the encoder options, runs one conversion job at a time on
// its worker thread and reports through its events. Stage changes run on the
// main thread while the worker waits; frequent reports (log, status,
// progress, previews) are raised on the worker. The conversion of one title
// has a context of its own (engine/title_context.h).
//
// Thread ownership:
// - The main thread owns the settings and the project (the data block, the
//   events, the stages, m_outputFolder) while no job runs; during a job the
//   worker reads and writes them and the main thread leaves them alone.
// - The worker writes the current titleset and record, the stream counts and
//   the progress counters during a job; event handlers read them on the
//   worker.
// - m_thread and m_self: main thread only (the worker holds a weak copy of
//   m_self).
// - m_endFired: written inside DoEnd, whose handler runs on the main thread
//   while the worker waits for it; read by the worker afterwards.
// - Atomic: m_busy, m_result, m_abort, m_priority, m_paused, m_workerTid.
// - Under m_gateMutex: m_gateArmed, m_workerWaiting, and every change of
//   m_paused (so that the gate's wait sees it).
// - Under m_priorityMutex: each change of m_priority or m_workerTid with the
//   scheduling it gives the worker, so that the last level asked is the one
//   the worker keeps.
#pragma once

#include <sys/types.h>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "engine/encode/encoder_options.h"
#include "engine/job_stages.h"
#include "foundation/log.h"
#include "foundation/utils.h"

namespace kf {

class MainThreadDispatcher;
class TFileCluster;
class TMenu_Customizers;
class TAvConv_titlesets;
class Tav_titleset;
class tmux_titleset;
struct TAvPicture;
class AvConverter;

// Runs one job of its driver on a thread of its own.
class TAv_Conv_thread {
public:
    explicit TAv_Conv_thread(AvConverter& driver);
    ~TAv_Conv_thread();  // joins
    TAv_Conv_thread(const TAv_Conv_thread&) = delete;
    TAv_Conv_thread& operator=(const TAv_Conv_thread&) = delete;

    // Starts the thread: priority, Execute, then the end notification posted
    // to the main thread.
    void Resume();
    // The job inside an exception guard; never throws.
    void Execute();
    void Join();
    bool Finished() const { return m_finished.load(); }

private:
    AvConverter& m_driver;
    std::jthread m_thread;
    std::atomic<bool> m_finished{false};
};

class AvConverter {
public:
    using TTitleStartEvent = std::function<void(TSender Sender, Tav_titleset* Titleset)>;
    using TVideoFormatEvent =
        std::function<void(TSender Sender, int32_t Width, int32_t Height, int32_t AspectNum,
                           int32_t AspectDen, int32_t FrameRate)>;
    using TPreviewFrameEvent =
        std::function<void(TSender Sender, const TAvPicture& Picture, int32_t A, int32_t B)>;
    using TStatusEvent = std::function<void(TSender Sender, const QString& Text)>;
    using TProgressEvent =
        std::function<void(TSender Sender, int64_t Total, int64_t TitleSize, int64_t Done)>;
    using TTranslateEvent = std::function<void(TSender Sender, QString& Text)>;
    using TMenuProgressEvent =
        std::function<void(TSender Sender, int32_t Page, int32_t Scale, int32_t Done)>;

    static constexpr int64_t kDefaultTargetSize = 4502585344LL;  // 4294 MiB
    static constexpr int32_t kMaxVideoRate = 9800000;
    // Shares of the budget rate a title and the disc menus ask for.
    static constexpr long double kTitleRateMargin = 0.991L;
    static constexpr long double kMenuRateMargin = 0.992L;

    // Stages left null are the driver's own: transcoding, menu encoding and
    // the IFO builder. Dispatcher null: the process-wide one.
    explicit AvConverter(std::unique_ptr<TTitleStage> titleStage = nullptr,
                         std::unique_ptr<TMenuStage> menuStage = nullptr,
                         std::unique_ptr<TIfoStage> ifoStage = nullptr,
                         std::shared_ptr<MainThreadDispatcher> dispatcher = nullptr);
    // A running job is aborted and waited for; its end notification is dropped.
    virtual ~AvConverter();
    AvConverter(const AvConverter&) = delete;
    AvConverter& operator=(const AvConverter&) = delete;

    // --- data --------------------------------------------------------------
    TAvConv_titlesets& Titlesets() const { return *m_titlesets; }
    Tav_titleset* CurrentTitleset = nullptr;
    TFileCluster& OutputCluster() const { return *m_outputCluster; }
    tmux_titleset* CurrentMuxTitleset = nullptr;
    int32_t VideoStreamCount = 0;
    int32_t AudioStreamCount = 0;
    int32_t SubpictureStreamCount = 0;
    TEncodingParameters Parameters;
    int64_t TargetSize = kDefaultTargetSize;
    // Input bytes of finished titlesets; position and size in the current one.
    int64_t DoneInputSize = 0;
    int64_t CurrentInputPosition = 0;
    int64_t CurrentInputSize = 0;
    int64_t TotalInputSize = 0;
    bool CopyOriginals = false;
    // Set by the window while a job runs, read by the worker at each frame.
    std::atomic<bool> Preview{false};
    bool FrameCompensation = false;
    bool EngineLog = false;
    bool NoGapFix = false;
    // Threads each codec of a title may use (1: encoding stays on the worker).
    int32_t CodecThreads = 1;
    // Video encoders of a title coding runs of its pictures side by side;
    // 0 (automatic) and 1: one encoder.
    int32_t VideoEncoders = 0;
    // Groups of pictures in each run the encoders share out; 0: automatic (RunGroupCount).
    int32_t VideoRunGroups = 0;
    // Threads running the picture chain of a title's video while it is
    // encoded apart; 0: automatic (ChainThreadCount).
    int32_t ChainThreads = 0;
    int64_t MenuDurationEstimate = 0;
    // Frames per second of the title encoder's latest report; 0 before one.
    // Written by the worker, read by any thread.
    std::atomic<double> EncodingRate{0};
    TMenu_Customizers& Customizers() const { return *m_customizers; }
    TTitleStage* TitleStage() const { return m_titleStage.get(); }
    TMenuStage* MenuStage() const { return m_menuStage.get(); }
    TIfoStage* IfoStage() const { return m_ifoStage.get(); }

    bool Busy() const { return m_busy.load(); }
    bool Result() const { return m_result.load(); }
    bool Paused() const { return m_paused.load(); }
    int32_t AbortFlag() const { return m_abort.load(); }
    // Titles of the last job that came out cut short by a damaged source
    // (each logged as an error; the disc is still written).
    int32_t DamagedTitles() const { return m_damagedTitles.load(); }
    // Titles of the last job whose multiplex starves the video decoder
    // somewhere (a buffer underflow, logged as a warning): a player may
    // stall there, though the disc is written whole.
    int32_t StarvedTitles() const { return m_starvedTitles.load(); }
    // Captions of the last job lost to damaged subtitle tracks (display sets
    // refused or never ended, each stream's count logged as a warning).
    int64_t LostSubtitles() const { return m_lostSubtitles.load(); }
    uint8_t Priority() const { return m_priority.load(); }
    const QString& OutputFolder() const { return m_outputFolder; }
    // True while a worker thread exists (until its end notification ran).
    bool HasWorker() const { return m_thread != nullptr; }

    // --- events ------------------------------------------------------------
    TLogFmtEvent OnLog;
    TNotifyEvent OnStart;
    TPreviewFrameEvent OnPreviewFrame;
    TTitleStartEvent OnTitleStart;
    TVideoFormatEvent OnVideoFormat;
    TProgressEvent OnProgress;
    TTranslateEvent OnTranslate;
    TNotifyEvent OnEnd;
    TStatusEvent OnStatus;
    TNotifyEvent OnMenuEnd;
    TNotifyEvent OnMenuStart;
    TMenuProgressEvent OnMenuProgress;
    TNotifyEvent OnTitleFinalize;
    // Main thread, once the worker of the job has been joined: a new job
    // may start from here (OnEnd runs while the worker still waits).
    TNotifyEvent OnFinished;

    // The job run between DoStart and DoEnd; answers its result.
    std::function<bool()> JobBody;

    // --- parameters --------------------------------------------------------
    void Clear();
    void SetDefaultParameters();
    void SetEncoderQuality(int32_t q);
    void SetMaxBitrate(int64_t v);
    void SetMinBitrate(int64_t v);
    // The rule for the current titleset; false (after logging why) when its
    // audio leaves no room for video.
    bool SetVideoBitrate(int32_t request);
    void SetOutputFolder(const QString& folder);
    void SetPriority(uint8_t p);

    // --- size budget -------------------------------------------------------
    int64_t GetAudioSize() const;
    // Menu bytes no budgeted stage accounts for: the IFO stage's still menus
    // of a disc made without menus (one for the disc, one per titleset).
    int64_t GetMenuSize() const;
    int64_t GetOriginalsSize() const;
    // Bytes of the IFO and BUP files: the disc's and one pair per titleset.
    int64_t GetIfoSize() const;
    int64_t GetTotalDuration() const;
    int64_t GetVideoBudget() const;
    // Sets the video rate from the remaining budget B (bytes) and duration D
    // (microseconds, 0: take duration); margin 0.991 for titles, 0.992 for
    // the disc menus; message: tell when the DVD limit holds the rate down.
    bool SetBudgetBitrate(int64_t B, int64_t D, int64_t duration, long double margin, bool message);
    // The rate (bit/s) that spends B over D microseconds after the mux and
    // pack overheads; 9,100,000 when D is 0.
    static long double BudgetRate(int64_t B, int64_t D);
    // margin x rate truncated, saturated to 32 bits.
    static int32_t BudgetRequest(long double rate, long double margin);

    // --- conversion job ----------------------------------------------------
    // Playback options to the IFO stage, menu template and customizers, then
    // every input re-opened; false (all inputs closed) when one fails.
    bool PrepareTitlesets();
    // The job body installed by default: every titleset, the disc menus and
    // the IFO files.
    bool ConversionJob();
    // Names each sound or subtitle stream of the title's sources left out
    // because the title already holds as many as a DVD title can.
    void LogStreamsPastTheLimits(const Tav_titleset& ts, int title);
    // Severity of a multiplexer buffer statistic.
    static TSeverity BufferStatSeverity(int32_t count, int64_t peakBytes);
    // True when generated against expected seconds is outside 0.9..1.1.
    static bool DurationEstimateOff(double generated, double expected);
    // Whether frames need compensating for a source rate r on a PAL or NTSC output.
    static bool NeedsFrameCompensation(bool pal, double r);

    // --- engine log --------------------------------------------------------
    // On: empties the process-wide engine log and captures FFmpeg's messages
    // into it; off: stops the capture, the text stays.
    void SetEngineLog(bool on);
    // Writes the engine log to output folder + kEngineLogFileName.
    bool SaveEngineLog();

    // --- job control -------------------------------------------------------
    void Start();
    void Abort();
    void SetPaused(bool p);
    // The worker's end notification, on the main thread.
    void ThreadTerminated();
    // The job frame; runs on the worker, or directly when called elsewhere.
    bool Run();
    // The pause gate: waits while paused during a job; answers whether an
    // abort was requested. Worker only.
    bool Checkpoint();
    // True while the worker waits at the gate.
    bool WorkerWaiting();
    // Blocks until the worker waits at the gate (true) or no job is running
    // any more (false). For the main thread of tests and shutdown.
    bool WaitUntilWorkerWaits();

    // --- logging and translation ------------------------------------------
    void Log(TSeverity Severity, const QString& Fmt, std::span<const TFormatArg> Args);
    void Log(TSeverity Severity, const QString& Fmt, std::initializer_list<TFormatArg> Args)
    {
        Log(Severity, Fmt, std::span<const TFormatArg>(Args.begin(), Args.size()));
    }
    void LogText(TSeverity Severity, const QString& Text);
    void Translate(const QString& Src, QString& Dst);
    QString Translate(const QString& Src)
    {
        QString d;
        Translate(Src, d);
        return d;
    }

    // --- event helpers -----------------------------------------------------
    void DoStart();
    void DoEnd();
    void DoTitleStart();
    void DoMenuStart();
    void DoMenuEnd();
    void DoTitleFinalize();
    void DoVideoFormat(int32_t Width, int32_t Height, int32_t AspectNum, int32_t AspectDen,
                       int32_t FrameRate);
    void DoPreviewFrame(const TAvPicture& Picture, int32_t A = 0, int32_t B = 0);
    void DoStatus(const QString& Text);
    // inputPosition: the read position carried with the packet just handled.
    void DoProgress(int64_t inputPosition);
    // Hands the driver's relays to the menu stage; the disc menus get no
    // status or progress relay.
    void ConnectMenuStage(bool titlesetMenus);

private:
    friend class TAv_Conv_thread;

    // Runs fn on the main thread and waits when called on the worker, else directly.
    void OnMainThread(const std::function<void()>& fn);
    void WorkerStarted();
    void WorkerFinished();
    void ApplyPriority(uint8_t p, bool fromWorker);
    int32_t CurrentTitlesetNumber() const;

    std::unique_ptr<TAvConv_titlesets> m_titlesets;
    std::unique_ptr<TFileCluster> m_outputCluster;
    std::unique_ptr<TMenu_Customizers> m_customizers;
    std::unique_ptr<TTitleStage> m_titleStage;
    std::unique_ptr<TMenuStage> m_menuStage;
    std::unique_ptr<TIfoStage> m_ifoStage;
    std::shared_ptr<MainThreadDispatcher> m_dispatcher;

    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_result{false};
    std::atomic<int32_t> m_abort{0};
    std::atomic<int32_t> m_damagedTitles{0};
    std::atomic<int32_t> m_starvedTitles{0};
    std::atomic<int64_t> m_lostSubtitles{0};
    std::atomic<uint8_t> m_priority{0};
    std::atomic<bool> m_paused{false};
    std::atomic<pid_t> m_workerTid{0};
    std::mutex m_priorityMutex;
    QString m_outputFolder;
    bool m_endFired = false;

    std::unique_ptr<TAv_Conv_thread> m_thread;
    // Posted end notifications hold a weak link; the destructor drops it.
    std::shared_ptr<AvConverter*> m_self;

    std::mutex m_gateMutex;
    std::condition_variable m_gateCv;
    bool m_gateArmed = false;  // a job runs on the worker
    bool m_workerWaiting = false;
};

}  // namespace kf
