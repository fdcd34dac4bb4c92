#include "engine/U_av_convert_50.h"

#include "engine/ifo/U_Adv_Ifo_Stage.h"
#include "engine/menus/menu_stage.h"
#include "engine/title_stage.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/engine_log.h"
#include "engine/encode/dvd_output.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/U_FileCluster.h"
#include "foundation/U_UnicodeUtils.h"
#include "input/av_titlesets.h"
#include "input/snapshots.h"
#include "model/menu_customizers.h"
#include "platform/main_thread_dispatcher.h"
#include "platform/thread_priority.h"

namespace kf {

namespace {
// The driver whose job runs on this thread, if any.
thread_local const AvConverter* tls_jobOf = nullptr;
}  // namespace

// ---------------------------------------------------------------------------
// TAv_Conv_thread

TAv_Conv_thread::TAv_Conv_thread(AvConverter& driver) : m_driver(driver) {}

TAv_Conv_thread::~TAv_Conv_thread()
{
    Join();
}

void TAv_Conv_thread::Resume()
{
    std::weak_ptr<AvConverter*> self = m_driver.m_self;
    m_thread = std::jthread([this, self] {
        tls_jobOf = &m_driver;
        m_driver.WorkerStarted();
        Execute();
        m_driver.WorkerFinished();
        m_driver.m_dispatcher->Post([self] {
            if (auto p = self.lock())
                (*p)->ThreadTerminated();
        });
        {
            std::lock_guard lock(m_driver.m_gateMutex);
            m_finished = true;
        }
        // Wakes a destructor waiting for the end.
        m_driver.m_gateCv.notify_all();
        tls_jobOf = nullptr;
    });
}

void TAv_Conv_thread::Execute()
{
    try {
        m_driver.Run();
    } catch (const std::exception& e) {
        try {
            m_driver.Log(
                EVT_ERROR,
                QStringLiteral("Exception raised in conversion Thread with message \"%s\""),
                {QString::fromUtf8(e.what())});
            m_driver.m_result = false;
            if (m_driver.EngineLog)
                m_driver.SaveEngineLog();
            // A job that already ended (its OnEnd handler threw) ends once only.
            if (!m_driver.m_endFired)
                m_driver.DoEnd();
        } catch (...) {
            // Nothing may leave the thread.
        }
    } catch (...) {
        try {
            m_driver.Log(
                EVT_ERROR,
                QStringLiteral("Exception raised in conversion Thread with message \"%s\""),
                {QStringLiteral("unknown exception")});
            m_driver.m_result = false;
            if (m_driver.EngineLog)
                m_driver.SaveEngineLog();
            if (!m_driver.m_endFired)
                m_driver.DoEnd();
        } catch (...) {
        }
    }
}

void TAv_Conv_thread::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

// ---------------------------------------------------------------------------
// AvConverter

AvConverter::AvConverter(std::unique_ptr<TTitleStage> titleStage,
                         std::unique_ptr<TMenuStage> menuStage, std::unique_ptr<TIfoStage> ifoStage,
                         std::shared_ptr<MainThreadDispatcher> dispatcher)
    : m_titlesets(std::make_unique<TAvConv_titlesets>()),
      m_outputCluster(std::make_unique<TFileCluster>()),
      m_customizers(std::make_unique<TMenu_Customizers>()),
      m_titleStage(titleStage ? std::move(titleStage) : std::make_unique<TAvTitleStage>()),
      m_menuStage(menuStage ? std::move(menuStage) : std::make_unique<TAdvanced_Menu_Stage>()),
      m_ifoStage(ifoStage ? std::move(ifoStage) : std::make_unique<TAdvanced_IFO_Stage>()),
      m_dispatcher(dispatcher ? std::move(dispatcher) : GetMainThreadDispatcher()),
      m_self(std::make_shared<AvConverter*>(this))
{
    CodecThreads = GCodecThreadCount.load();
    // The menu stage's messages, and those of the page encoders it makes, go
    // to whatever log the driver has when they are raised.
    m_menuStage->SetOnLog([this](TSender, TSeverity severity, const QString& format,
                                 std::span<const TFormatArg> args) { Log(severity, format, args); });
    SetDefaultParameters();
    TargetSize = kDefaultTargetSize;
    JobBody = [this] { return ConversionJob(); };
}

AvConverter::~AvConverter()
{
    // The owner should have stopped the job; if not, stop it here rather than
    // leave the worker on a freed driver.
    m_self.reset();  // a posted end notification finds nobody
    if (m_thread) {
        Abort();
        {
            std::lock_guard lock(m_gateMutex);
            m_gateArmed = false;
        }
        m_gateCv.notify_all();
        // The worker may be waiting for the main thread (a stage event): keep
        // delivering until it has finished.
        auto* manual = dynamic_cast<ManualDispatcher*>(m_dispatcher.get());
        while (!m_thread->Finished()) {
            if (manual) {
                manual->ProcessPending();
            } else if (QCoreApplication::instance() && m_dispatcher->IsMainThread()) {
                QCoreApplication::processEvents();
            }
            std::unique_lock lock(m_gateMutex);
            m_gateCv.wait_for(lock, std::chrono::milliseconds(2),
                              [this] { return m_thread->Finished(); });
        }
        m_thread->Join();
        m_thread.reset();
    }
}

void AvConverter::SetDefaultParameters()
{
    kf::SetDefaultParameters(Parameters);
}

void AvConverter::Clear()
{
    SetDefaultParameters();
    m_outputCluster->Clear();
    if (m_ifoStage)
        m_ifoStage->Clear();
    if (m_menuStage)
        m_menuStage->Clear();
    CurrentTitleset = nullptr;
    CurrentMuxTitleset = nullptr;
    m_titlesets->Clear();
    m_customizers->Clear();
}

void AvConverter::SetEncoderQuality(int32_t q)
{
    Parameters.qmin = q;
    Parameters.lmin = q * kQp2Lambda;
    Parameters.mb_lmin = q * kQp2Lambda;
}

void AvConverter::SetMaxBitrate(int64_t v)
{
    // Audio above the DVD limit would give a negative cap: never below 0.
    Parameters.rc_max_rate = std::clamp<int64_t>(v, 0, kMaxVideoRate);
    Parameters.rc_min_rate = std::min(Parameters.rc_min_rate, Parameters.rc_max_rate);
}

void AvConverter::SetMinBitrate(int64_t v)
{
    Parameters.rc_min_rate = std::clamp<int64_t>(v, 0, kMaxVideoRate);
    Parameters.rc_max_rate = std::max(Parameters.rc_max_rate, Parameters.rc_min_rate);
}

int32_t AvConverter::CurrentTitlesetNumber() const
{
    return CurrentTitleset ? CurrentTitleset->Index() + 1 : 0;
}

bool AvConverter::SetVideoBitrate(int32_t request)
{
    if (request <= 0) {
        // The budget is used up: the previous rates stay and the target will be missed.
        Log(EVT_WARNING,
            Translate(QStringLiteral("Video bitrate budget exhausted: titleset #%d keeps the "
                                     "previous bitrate. Target size will be exceeded.")),
            {CurrentTitlesetNumber()});
        return true;
    }
    int64_t audio = 0;
    int64_t allowance = 0;
    if (CurrentTitleset) {
        audio = CurrentTitleset->GetAudioBitrate();
        allowance = CurrentTitleset->GetSubpictureAllowance();
    }
    SetMaxBitrate(int64_t(kMaxVideoRate) - (audio - allowance));
    SetMinBitrate(0);
    const int64_t cap = Parameters.rc_max_rate * 95 / 100;
    if (cap <= 0) {
        Log(EVT_ERROR,
            Translate(
                QStringLiteral("Audio streams of titleset #%d leave no bitrate for the video.")),
            {CurrentTitlesetNumber()});
        return false;
    }
    Parameters.bit_rate = std::min<int64_t>(request, cap);
    Parameters.bit_rate_tolerance = static_cast<int32_t>(Parameters.rc_max_rate);
    return true;
}

void AvConverter::SetOutputFolder(const QString& folder)
{
    m_outputFolder = WideIncludeTrailingPathDelimiter(folder);
    const QString videoTs = m_outputFolder + QStringLiteral("VIDEO_TS");
    m_outputCluster->SetPath(videoTs);
    WideForceDirectories(videoTs);
    WideForceDirectories(m_outputFolder + QStringLiteral("AUDIO_TS"));
    const QString snaps = m_outputFolder + QStringLiteral("MENU_SNAPS");
    WideForceDirectories(snaps);
    for (int i = 0; i < m_titlesets->Count(); ++i) {
        Tav_titleset* ts = m_titlesets->GetTitleset(i);
        ts->video_snap_writers->SetFolder(snaps);
        ts->audio_snap_writers->SetFolder(snaps);
    }
    if (m_menuStage) {
        m_menuStage->SetOutputFolder(videoTs);
        if (m_ifoStage)
            m_ifoStage->SetIFO_Path(m_menuStage->OutputFolder());
    } else if (m_ifoStage) {
        m_ifoStage->SetIFO_Path(videoTs);
    }
}

void AvConverter::SetPriority(uint8_t p)
{
    p = std::min<uint8_t>(p, 6);
    std::lock_guard lock(m_priorityMutex);
    m_priority = p;
    // The main thread keeps its own priority; only a running worker changes.
    if (m_workerTid.load() != 0)
        ApplyPriority(p, false);
}

void AvConverter::ApplyPriority(uint8_t p, bool fromWorker)
{
    const pid_t tid = fromWorker ? CurrentThreadId() : m_workerTid.load();
    if (tid == 0)
        return;
    std::string error;
    if (!SetThreadPriorityLevel(tid, p, &error))
        Log(EVT_WARNING, QStringLiteral("Thread priority %d could not be set: %s"),
            {int(p), QString::fromStdString(error)});
}

// ---------------------------------------------------------------------------
// Size budget

int64_t AvConverter::GetAudioSize() const
{
    int64_t sum = 0;
    for (int i = 0; i < m_titlesets->Count(); ++i)
        sum += m_titlesets->GetTitleset(i)->EstimateAudioSize();
    return sum;
}

int64_t AvConverter::GetMenuSize() const
{
    // With menus the encoded pages are paid from the budget as they are
    // written; without them nothing else counts the stills.
    if (!m_ifoStage || (m_menuStage && !m_titlesets->MenuTemplate().IsEmpty()))
        return 0;
    return (int64_t(m_titlesets->Count()) + 1) * m_ifoStage->PlaceholderMenuBytes();
}

int64_t AvConverter::GetOriginalsSize() const
{
    int64_t sum = 0;
    for (int i = 0; i < m_titlesets->Count(); ++i)
        sum += m_titlesets->GetTitleset(i)->GetClusterSize();
    return sum;
}

int64_t AvConverter::GetIfoSize() const
{
    int64_t sum = kDvdIfoAllowance;
    for (int i = 0; i < m_titlesets->Count(); ++i)
        sum += kDvdIfoAllowance +
               m_titlesets->GetTitleset(i)->GetVideoDuration() / 1000000 * kDvdIfoBytesPerSecond;
    return sum;
}

int64_t AvConverter::GetTotalDuration() const
{
    // Each title's length may be a declared one past any disc: the sum stops at the top.
    int64_t sum = MenuDurationEstimate;
    for (int i = 0; i < m_titlesets->Count(); ++i)
        if (__builtin_add_overflow(sum, m_titlesets->GetTitleset(i)->GetVideoDuration(), &sum))
            return INT64_MAX;
    return sum;
}

int64_t AvConverter::GetVideoBudget() const
{
    // Only what the disc's other files take comes off, so that the video
    // spends the rest and the disc lands on its target.
    int64_t b = TargetSize - GetAudioSize() - GetMenuSize() - GetIfoSize();
    if (CopyOriginals)
        b -= GetOriginalsSize();
    return std::max<int64_t>(b, 0);
}

long double AvConverter::BudgetRate(int64_t B, int64_t D)
{
    if (D == 0)
        return 9100000.0L;
    // The multiplex overhead of a VOBU every 0.48 s, to the nearest byte,
    // halves to even (the default rounding mode); then the pack share of
    // 23/2025.
    const int64_t overhead =
        std::llrint(static_cast<long double>(D) * (kDvdVobuNavBytes + kDvdVobuPaddingBytes) /
                    kDvdVobuMicroseconds);
    const int64_t avail = B - overhead - (B * 23 / 2025);
    // Kept in a double like the stored rate.
    return static_cast<double>(static_cast<long double>(avail) / D * 8.0L * 1000000.0L);
}

int32_t AvConverter::BudgetRequest(long double rate, long double margin)
{
    // A short title against a large budget would overflow 32 bits.
    const long double scaled = std::clamp<long double>(
        margin * rate, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(std::trunc(scaled));
}

bool AvConverter::SetBudgetBitrate(int64_t B, int64_t D, int64_t duration, long double margin,
                                   bool message)
{
    if (D == 0)
        D = duration;
    const long double rate = BudgetRate(B, D);
    const int32_t request = BudgetRequest(rate, margin);
    if (!SetVideoBitrate(request))
        return false;
    // Only when the DVD's limits held the rate below what the budget asked
    // for: the margin alone keeps every rate below the budget's.
    if (message && request > Parameters.bit_rate)
        LogText(EVT_INFO, Translate(QStringLiteral(
                              "Video bitrate has been set to maximum possible value for DVD "
                              "specifications. Target size may not be reached.")));
    return true;
}

// ---------------------------------------------------------------------------
// Job control

void AvConverter::Start()
{
    if (m_busy || m_thread)
        return;
    {
        // A job starts unpaused whatever was asked while idle.
        std::lock_guard lock(m_gateMutex);
        m_paused = false;
        m_gateArmed = true;
        m_workerWaiting = false;
    }
    // Cleared here, not by the worker: an Abort between Start and the
    // worker's first step must stop the job.
    m_abort = 0;
    m_thread = std::make_unique<TAv_Conv_thread>(*this);
    m_thread->Resume();
}

void AvConverter::Abort()
{
    m_abort = 1;
    if (m_menuStage)
        m_menuStage->Abort();
    SetPaused(false);
}

void AvConverter::SetPaused(bool p)
{
    {
        std::lock_guard lock(m_gateMutex);
        m_paused = p;
    }
    m_gateCv.notify_all();
}

void AvConverter::ThreadTerminated()
{
    if (!m_thread)
        return;
    m_thread->Join();
    m_thread.reset();
    if (OnFinished)
        OnFinished(this);
}

void AvConverter::WorkerStarted()
{
    // A level asked for while the worker starts is either seen here or
    // applied by SetPriority once the worker is known, never overwritten.
    std::lock_guard lock(m_priorityMutex);
    m_workerTid = CurrentThreadId();
    ApplyPriority(m_priority.load(), true);
}

void AvConverter::WorkerFinished()
{
    {
        std::lock_guard lock(m_priorityMutex);
        m_workerTid = 0;
    }
    std::lock_guard lock(m_gateMutex);
    m_gateArmed = false;
    m_workerWaiting = false;
}

bool AvConverter::Run()
{
    if (m_busy)
        return false;
    if (tls_jobOf != this)
        m_abort = 0;  // a direct call; Start cleared it for the worker
    m_result = false;
    m_endFired = false;
    EncodingRate = 0;
    if (EngineLog)
        SaveEngineLog();
    DoStart();
    bool ok = false;
    if (JobBody) {
        ok = JobBody();
    } else {
        LogText(EVT_ERROR, QStringLiteral("No conversion job is installed."));
    }
    m_result = ok;
    if (EngineLog)
        SaveEngineLog();
    DoEnd();
    return ok;
}

bool AvConverter::Checkpoint()
{
    std::unique_lock lock(m_gateMutex);
    if (tls_jobOf == this) {
        auto open = [this] { return !m_paused || !m_gateArmed || m_abort.load() != 0; };
        if (!open()) {
            m_workerWaiting = true;
            m_gateCv.notify_all();
            m_gateCv.wait(lock, open);
            m_workerWaiting = false;
        }
    }
    return m_abort.load() != 0;
}

bool AvConverter::WorkerWaiting()
{
    std::lock_guard lock(m_gateMutex);
    return m_workerWaiting;
}

bool AvConverter::WaitUntilWorkerWaits()
{
    std::unique_lock lock(m_gateMutex);
    m_gateCv.wait(lock, [this] { return m_workerWaiting || !m_gateArmed; });
    return m_workerWaiting;
}

// ---------------------------------------------------------------------------
// Logging, translation, events

void AvConverter::Log(TSeverity Severity, const QString& Fmt, std::span<const TFormatArg> Args)
{
    if (OnLog)
        OnLog(this, Severity, Fmt, Args);
}

void AvConverter::LogText(TSeverity Severity, const QString& Text)
{
    if (OnLog)
        OnLog(this, Severity, Text, {});
}

void AvConverter::Translate(const QString& Src, QString& Dst)
{
    Dst = Src;
    if (OnTranslate)
        OnTranslate(this, Dst);
}

void AvConverter::OnMainThread(const std::function<void()>& fn)
{
    if (tls_jobOf == this)
        m_dispatcher->Synchronize(fn);
    else
        fn();
}

void AvConverter::DoStart()
{
    OnMainThread([this] {
        m_busy = true;
        if (OnStart)
            OnStart(this);
    });
}

void AvConverter::DoEnd()
{
    OnMainThread([this] {
        m_busy = false;
        m_endFired = true;
        if (OnEnd)
            OnEnd(this);
    });
}

void AvConverter::DoTitleStart()
{
    OnMainThread([this] {
        if (OnTitleStart)
            OnTitleStart(this, CurrentTitleset);
    });
}

void AvConverter::DoMenuStart()
{
    OnMainThread([this] {
        if (OnMenuStart)
            OnMenuStart(this);
    });
}

void AvConverter::DoMenuEnd()
{
    OnMainThread([this] {
        if (OnMenuEnd)
            OnMenuEnd(this);
    });
}

void AvConverter::DoTitleFinalize()
{
    if (OnTitleFinalize)
        OnTitleFinalize(this);
}

void AvConverter::DoVideoFormat(int32_t Width, int32_t Height, int32_t AspectNum, int32_t AspectDen,
                                int32_t FrameRate)
{
    if (OnVideoFormat)
        OnVideoFormat(this, Width, Height, AspectNum, AspectDen, FrameRate);
}

void AvConverter::DoPreviewFrame(const TAvPicture& Picture, int32_t A, int32_t B)
{
    if (Preview && OnPreviewFrame)
        OnPreviewFrame(this, Picture, A, B);
}

void AvConverter::DoStatus(const QString& Text)
{
    if (OnStatus)
        OnStatus(this, Text);
}

void AvConverter::DoProgress(int64_t inputPosition)
{
    CurrentInputPosition = inputPosition;
    if (OnProgress)
        OnProgress(this, TotalInputSize, CurrentInputSize, DoneInputSize + inputPosition);
}

void AvConverter::ConnectMenuStage(bool titlesetMenus)
{
    if (!m_menuStage)
        return;
    m_menuStage->SetOnVideoFormat([this](const void*, int32_t w, int32_t h, int32_t an, int32_t ad,
                                         int32_t fr) { DoVideoFormat(w, h, an, ad, fr); });
    m_menuStage->SetOnPreviewFrame([this](const void*, const TAvPicture& pic, int32_t a,
                                          int32_t b) { DoPreviewFrame(pic, a, b); });
    if (titlesetMenus) {
        // The menu encoder reports once per frame: that is where a pause holds it.
        m_menuStage->SetOnStatus([this](const void*, const QString& text) {
            Checkpoint();
            DoStatus(text);
        });
        m_menuStage->SetOnProgress([this](const void*, int32_t page, int32_t scale, int32_t done) {
            if (OnMenuProgress)
                OnMenuProgress(this, page, scale, done);
        });
    } else {
        m_menuStage->SetOnStatus(nullptr);
        m_menuStage->SetOnProgress(nullptr);
    }
}

}  // namespace kf
