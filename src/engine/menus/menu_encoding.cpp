// Encoding of a menu domain: the rate settings, and EncodeAll, which renders
// every page frame by frame through the MPEG-2 page encoder into the domain's
// menu VOB file, one VOB per page with up to three cells (intro, main, outro).
#include "engine/menus/U_adv_menu_builder.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/encode/U_Encoder_50.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/processor_info.h"
#include "engine/mux/mux_titleset.h"
#include "foundation/U_FileCluster.h"
#include "platform/errors.h"
#include "text/spu.h"

namespace kf {

namespace {

// Time left before the end of the main part at which the outro cell starts,
// so that the cell change lands on the group of pictures before.
constexpr int64_t kOutroLead = 500000;

// Draws a page's next frame on a helper thread while the page encoder
// compresses the one before: one frame at most is in flight, and the two
// frame bitmaps are swapped rather than copied or reallocated. Frames are
// drawn strictly in the order asked, so video layers advance as they would
// when drawn in line. Only the page's layers are touched by the helper; sound,
// highlights and logging stay on the encoding thread.
class TFrameAhead {
public:
    explicit TFrameAhead(TVideo_Scene_Renderer& page) : m_page(page) {}
    ~TFrameAhead() { Stop(); }
    TFrameAhead(const TFrameAhead&) = delete;
    TFrameAhead& operator=(const TFrameAhead&) = delete;

    // The frame at `time` into `frame`, then `next` (negative: none) starts
    // drawing. True when the frame is the same picture as the one taken
    // before. A failure of the helper is raised here.
    bool Take(int64_t time, int64_t next, Bitmap32& frame)
    {
        bool repeated = false;
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return !m_busy; });
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
        if (m_ready && m_time == time) {
            // (A page that could not be sized draws nothing: the picture
            // keeps its last frame.)
            if (m_frame.Width() == frame.Width() && m_frame.Height() == frame.Height()) {
                std::swap(m_frame, frame);
                repeated = m_repeated;
            }
        } else {
            // Nothing drawn ahead for this time (the first frame).
            lock.unlock();
            repeated = m_page.RenderFrame(frame, time);
            lock.lock();
        }
        m_ready = false;
        if (next < 0)
            return repeated;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
        m_time = next;
        m_busy = true;
        m_wake.notify_one();
        return repeated;
    }

    // Waits for the frame in flight and ends the helper.
    void Stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_busy || m_quit; });
            if (!m_busy)
                return;
            const int64_t time = m_time;
            lock.unlock();
            std::exception_ptr error;
            bool repeated = false;
            try {
                repeated = m_page.RenderFrame(m_frame, time);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            m_repeated = repeated;
            m_error = error;
            m_ready = !error;
            m_busy = false;
            m_done.notify_one();
        }
    }

    TVideo_Scene_Renderer& m_page;
    Bitmap32 m_frame;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    int64_t m_time = 0;
    bool m_busy = false;   // the helper is drawing m_time
    bool m_ready = false;  // m_frame holds m_time
    bool m_repeated = false;  // m_frame is the picture drawn before it
    bool m_quit = false;
    std::exception_ptr m_error;
};

}  // namespace

void TAdvanced_menu_encoder::SetVideoBitrate(int32_t v)
{
    if (v <= 0)
        return;
    SetMaxBitrate(kMenuDefaultMaxRate);
    SetMinBitrate(0);
    bitrate = std::min(v, max_bitrate);
    tolerance = max_bitrate;
}

void TAdvanced_menu_encoder::SetMaxBitrate(int32_t v)
{
    max_bitrate = std::clamp(v, 0, kMenuRateCeiling);
    min_bitrate = std::min(min_bitrate, max_bitrate);
    // The encoder refuses an average above the maximum.
    bitrate = std::min(bitrate, max_bitrate);
}

void TAdvanced_menu_encoder::SetMinBitrate(int32_t v)
{
    // Raising the maximum to the minimum must not lift it past the ceiling.
    min_bitrate = std::clamp(v, 0, kMenuRateCeiling);
    max_bitrate = std::max(max_bitrate, min_bitrate);
    bitrate = std::max(bitrate, min_bitrate);
}

void TAdvanced_menu_encoder::SetQuality(int32_t q)
{
    quality = q;
    lmin = q * kQp2Lambda;
    mb_lmin = q * kQp2Lambda;
}

int64_t TAdvanced_menu_encoder::OneVobMaxRate(bool pal, int64_t audioRate) const
{
    // Bytes written = duration x (video + audio rate) / 8, plus about 4 % for
    // pack headers, navigation packs and padding.
    const int32_t ts = TitlesetNumber();
    double seconds = 0, audioBits = 0;
    for (int i = 0; i < Count(); ++i) {
        const TVideo_Scene_Renderer* page = Page(i);
        if (page->titleset_number != ts)
            continue;
        const double d =
            double(GopRoundedDuration(
                page->intro_duration + page->main_duration + page->outro_duration, pal)) /
            1e6;
        seconds += d;
        if (page->audios.Count() > 0)
            audioBits += d * double(audioRate);
    }
    if (seconds <= 0)
        return std::numeric_limits<int64_t>::max();
    const double bits = double(TFileCluster::VobReserve) / 1.04 * 8.0 - audioBits;
    return std::max<int64_t>(0, int64_t(bits / seconds));
}

int TAdvanced_menu_encoder::PageEncoderCount() const
{
    const int cores = UsableProcessors();
    const int wanted = page_encoders > 0 ? page_encoders : int(codec_threads);
    return std::clamp(wanted, 1, cores);
}

// One page's encoding: the page, its cell ids (0: no such part) and the
// helper that draws its frames ahead. Owned by the thread encoding the page.
struct TPageRun {
    TVideo_Scene_Renderer* page = nullptr;
    int index = 0;
    uint8_t intro_cell = 0;
    uint8_t main_cell = 0;
    uint8_t outro_cell = 0;
    TFrameAhead* ahead = nullptr;
    // Set by another thread to end the page at its next frame.
    const std::atomic<bool>* stop_all = nullptr;
};

namespace {

// The cells a page's parts go to, numbered in the order they play.
void NumberCells(TPageRun& run)
{
    const TVideo_Scene_Renderer& page = *run.page;
    uint8_t c = 1;
    run.intro_cell = page.intro_duration > 0 ? c++ : 0;
    run.main_cell = page.main_duration > 0 ? c++ : 0;
    run.outro_cell = page.outro_duration > 0 ? c++ : 0;
}

// The page's stream set on an encoder (audio only when the loaded page has a source).
void SetPageStreams(TFFMpeg_encoder& enc, const TVideo_Scene_Renderer& page, bool audio, bool pal)
{
    const bool buttons = page.buttons.Count() > 0;
    enc.SetSubpictureStreamCount(buttons ? 1 : 0);
    if (buttons)
        enc.SetSubpictureLanguage(0, QString());
    enc.AudioDisabled = !audio;
    enc.SetAudioStreamCount(audio ? 1 : 0);
    enc.SetSourceWidth(page.Width);
    enc.SetSourceHeight(page.Height);
    enc.SetDuration(
        GopRoundedDuration(page.intro_duration + page.main_duration + page.outro_duration, pal));
}

// Frames, sound and the highlight of the page in run, asked by enc.
void WirePage(TAdvanced_menu_encoder& menus, TFFMpeg_encoder& enc, TPageRun& run)
{
    enc.OnFrameRequest = [&menus, &run](TFFMpeg_encoder& sender, int frame, int, int, int64_t time,
                                        Bitmap32& bitmap, uint16_t& vobId, uint8_t& cellId,
                                        bool& stop) {
        TVideo_Scene_Renderer* page = run.page;
        const int64_t next = frame + 1 < sender.FrameCount() ? sender.FrameTime(frame + 1) : -1;
        if (run.ahead->Take(time, next, bitmap))
            sender.RepeatPicture();
        vobId = page->vob_number;
        if (run.intro_cell != 0 && time < page->intro_duration)
            cellId = run.intro_cell;
        else if (run.outro_cell != 0 &&
                 time >= page->intro_duration + page->main_duration - kOutroLead)
            cellId = run.outro_cell;
        else
            cellId = run.main_cell;
        // The pictures that round the page up to whole groups stay in the
        // last part the page has (a transition page may have no main part).
        if (cellId == 0)
            cellId = std::max({run.intro_cell, run.main_cell, run.outro_cell});
        // Read once a frame: another thread may ask to stop at any time.
        stop = menus.aborted.load() || (run.stop_all && run.stop_all->load());
    };
    enc.OnAudioRequest = [&run](TFFMpeg_encoder&, int, int& written, int wanted, uint8_t* buffer,
                                int64_t time) {
        run.page->MixAudio(buffer, wanted, time);
        written = wanted;
    };
    enc.OnSubpictureRequest = [&menus, &run](TFFMpeg_encoder&, int, int, int, int64_t time,
                                             uint16_t, uint8_t cellId,
                                             std::unique_ptr<TSubPData>& unit,
                                             const TMenu_Buttons*& highlight) {
        if (cellId != run.main_cell || run.main_cell == 0)
            return;
        run.page->EncodeHighlight(unit, highlight, *menus.menu_record, time);
    };
}

// Enters the highlight colours of the pages in page order, the order in which
// encoding them one after the other would enter them: pages encoded side by
// side then find their colours there and leave the shared palette untouched.
void EnterHighlightColours(TAdvanced_menu_encoder& menus, const std::vector<int>& pages)
{
    for (int i : pages) {
        TVideo_Scene_Renderer* page = menus.Page(i);
        if (page->buttons.Count() == 0 || page->main_duration <= 0)
            continue;
        page->buttons.GetColorsAsColorRef();
        for (uint32_t colour : page->buttons.colorref)
            menus.menu_record->palette.AddRGBAColor(colour);
    }
}

}  // namespace

bool TAdvanced_menu_encoder::EncodeAll()
{
    if (!menu_record)
        return false;
    aborted.store(false);
    encoded_duration = 0;
    const int32_t ts = TitlesetNumber();
    const bool pal = menu_record->GetPal();

    // Pages a player would refuse are reported before anything is written.
    for (int i = 0; i < Count(); ++i) {
        const TVideo_Scene_Renderer* page = Page(i);
        if (page->titleset_number != ts)
            continue;
        QString why;
        if (page->buttons.Count() > kMaxPageButtons)
            why = QStringLiteral("it has %1 buttons, a page can hold %2")
                      .arg(page->buttons.Count())
                      .arg(kMaxPageButtons);
        else if (page->style != MNUS_TRANSITION && page->main_duration <= 0)
            why = QStringLiteral("it has no main part");
        if (!why.isEmpty()) {
            LogFmt(EVT_ERROR, QStringLiteral("Menu page \"%s\" cannot be encoded: %s"),
                   {page->name, why});
            return false;
        }
    }

    TFFMpeg_encoder enc;
    enc.OnLog = OnLog;

    // Rates for this domain only: the settings stay as the driver gave them.
    m_maxRate = max_bitrate;
    m_rate = bitrate;
    m_minRate = min_bitrate;
    const int64_t fit = OneVobMaxRate(pal, enc.Parameters.audio_bit_rate);
    if (fit < m_maxRate) {
        m_maxRate = fit;
        m_rate = std::min(m_rate, m_maxRate);
        m_minRate = std::min(m_minRate, m_rate);
        LogFmt(EVT_WARNING,
               QStringLiteral("Menu bitrate lowered to %d bit/s so that the menus fit in one VOB "
                              "file."),
               {int(m_maxRate)});
    }

    QString folder = output_folder;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString file =
        ts == 0 ? QStringLiteral("VIDEO_TS.VOB") : QString::asprintf("VTS_%.2d_0.VOB", ts);
    enc.FileCluster().SetPath(folder);
    enc.FileCluster().AddFile(folder + file, TFileCluster::VobReserve);
    enc.FileCluster().DeleteFiles();

    // PGC numbers: the dispatchers of the audio and subtitle buttons first.
    pgc_counter = mode;
    counters = {0, 0};
    if (CountScenesWithLocations(uint64_t(1) << ML_SET_AUD) > 0)
        counters[0] = pgc_counter++;
    if (CountScenesWithLocations(uint64_t(1) << ML_SET_STT) > 0)
        counters[1] = pgc_counter++;
    PlanPgcs(uint16_t(menu_record->VobCount() + 1), pgc_counter);
    menu_record->SetMenuScenes(*this);

    std::vector<int> pages;
    for (int i = 0; i < Count(); ++i) {
        TVideo_Scene_Renderer* page = Page(i);
        page->SetEncodedWidth(menu_record->GetEncodedWidth());
        page->SetEncodedHeight(menu_record->GetEncodedHeight());
        page->SetRenderWidth(menu_record->GetRenderWidth());
        page->SetRenderHeight(menu_record->GetRenderHeight());
        if (page->titleset_number == ts)
            pages.push_back(i);
    }
    const int encoders = std::min(PageEncoderCount(), int(pages.size()));
    return encoders > 1 ? EncodeSideBySide(enc, pages, encoders) : EncodeInLine(enc, pages);
}

void TAdvanced_menu_encoder::SetUpPageEncoder(TFFMpeg_encoder& enc, TPageRun& run)
{
    // With the frames drawn on other threads, compression is what the page
    // waits for: slice threads shorten it.
    enc.VideoThreads = std::clamp(UsableProcessors(), 1, 4);
    enc.CodecThreads = codec_threads;
    enc.SetExplicitSourceSize(true);
    enc.SetBitrateBudget(m_rate);
    enc.Parameters.rc_max_rate = m_maxRate;
    enc.Parameters.rc_min_rate = m_minRate;
    enc.Parameters.qmin = quality;
    enc.Parameters.lmin = lmin;
    enc.Parameters.mb_lmin = mb_lmin;
    enc.Parameters.bit_rate_tolerance = tolerance;
    enc.Parameters.closed_gop = true;
    enc.OnVideoFormat = [this, &run](TFFMpeg_encoder&, int w, int h, int an, int ad, int rate) {
        std::lock_guard lock(m_events);
        current_page = run.page;
        current_page_index = run.index;
        if (OnVideoFormat)
            OnVideoFormat(this, w, h, an, ad, rate);
    };
    enc.OnPreviewFrame = [this, &run](TFFMpeg_encoder&, const AVFrame& picture, int64_t frame) {
        std::lock_guard lock(m_events);
        current_page = run.page;
        current_page_index = run.index;
        if (OnPreviewFrame)
            OnPreviewFrame(this, picture, frame);
    };
    enc.OnStatus = [this, &run](TFFMpeg_encoder&, int progress, const QString& text) {
        ReportPageStatus(run, progress, text);
    };
}

void TAdvanced_menu_encoder::ReportPageStatus(const TPageRun& run, int progress,
                                              const QString& text)
{
    std::lock_guard lock(m_events);
    current_page = run.page;
    current_page_index = run.index;
    const int64_t pageCount = std::max(Count(), 1);
    // Pages side by side report out of turn: the total never goes back.
    m_progress = std::max(m_progress, (int64_t(run.index) * 65536 + progress) / pageCount);
    if (OnProgress)
        OnProgress(this, run.index, 65536, m_progress);
    if (OnStatus)
        OnStatus(this, text);
}

bool TAdvanced_menu_encoder::EncodeInLine(TFFMpeg_encoder& enc, const std::vector<int>& pages)
{
    m_progress = 0;
    TPageRun run;
    SetUpPageEncoder(enc, run);
    WirePage(*this, enc, run);

    // The page in hand is unloaded however its encoding ends.
    struct PageGuard {
        TAdvanced_menu_encoder& menus;
        TPageRun& run;
        ~PageGuard()
        {
            if (run.page)
                run.page->Unload();
            run.page = nullptr;
            menus.current_page = nullptr;
        }
    } guard{*this, run};

    bool ok = true;
    for (size_t k = 0; k < pages.size() && ok; ++k) {
        TVideo_Scene_Renderer* page = Page(pages[k]);
        for (int s = 0; s < TypeSettings.Count(); ++s)
            TypeSettings.GetItem(s)->FontFileReady();
        if (page->vob_number != menu_record->VobCount() + 1)
            MenuAssertionFailure();

        run.page = page;
        run.index = pages[k];
        current_page = page;
        current_page_index = pages[k];
        page->Load();  // a page that loads in part is still encoded
        SetPageStreams(enc, *page, page->HasAudio(), menu_record->GetPal());
        NumberCells(run);
        {
            // Ends (and waits for) the helper before the page is unloaded,
            // however the encoding ends.
            TFrameAhead frames(*page);
            run.ahead = &frames;
            ok = enc.Encode(menu_record);
        }
        run.ahead = nullptr;
        encoded_duration += enc.Duration();
        page->Unload();
        run.page = nullptr;
        current_page = nullptr;
    }
    return ok;
}

namespace {

// A page encoded on a thread of the pool into memory, waiting to be written.
struct TPageTask {
    TPageRun run;
    TFFMpeg_encoder enc;
    TPacketRecording packets;
    bool audio = false;
    // Shared under the pool's lock: set once the thread is done with the page.
    bool done = false;
    bool ok = false;
    std::exception_ptr error;
};

}  // namespace

bool TAdvanced_menu_encoder::EncodeSideBySide(TFFMpeg_encoder& enc, const std::vector<int>& pages,
                                              int encoders)
{
    m_progress = 0;
    const bool pal = menu_record->GetPal();
    // Nothing the pages share changes while they encode: the text styles'
    // font files are registered and the highlight colours entered first, and
    // log lines and events pass one at a time.
    for (int s = 0; s < TypeSettings.Count(); ++s)
        TypeSettings.GetItem(s)->FontFileReady();
    EnterHighlightColours(*this, pages);
    const TLogFmtEvent log = OnLog;
    OnLog = [this, log](TSender sender, TSeverity severity, const QString& format,
                        std::span<const TFormatArg> args) {
        std::lock_guard lock(m_events);
        if (log)
            log(sender, severity, format, args);
    };

    TPageRun writing;
    SetUpPageEncoder(enc, writing);
    enc.OnLog = OnLog;  // the pages are written on this thread
    const int n = int(pages.size());
    std::vector<std::unique_ptr<TPageTask>> tasks(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        auto t = std::make_unique<TPageTask>();
        t->run.page = Page(pages[size_t(k)]);
        t->run.index = pages[size_t(k)];
        t->run.stop_all = &m_stopPages;
        t->enc.OnLog = OnLog;
        // (Each keeps the slice threads of a page encoded alone: another
        // count changes the coded stream, and the pages would no longer be
        // written as they are one after the other.)
        SetUpPageEncoder(t->enc, t->run);
        WirePage(*this, t->enc, t->run);
        tasks[size_t(k)] = std::move(t);
    }

    // Pool state, under poolLock: the next page to start and the next to be
    // written. A page starts only while fewer than `encoders` pages wait to
    // be written, so memory holds that many pages' packets at most.
    std::mutex poolLock;
    std::condition_variable changed;
    int nextStart = 0, nextWrite = 0;
    m_stopPages.store(false);

    auto work = [&] {
        for (;;) {
            int k;
            {
                std::unique_lock lock(poolLock);
                changed.wait(lock, [&] {
                    return m_stopPages.load() || nextStart >= n || nextStart < nextWrite + encoders;
                });
                if (m_stopPages.load() || nextStart >= n)
                    return;
                k = nextStart++;
            }
            TPageTask& t = *tasks[size_t(k)];
            TVideo_Scene_Renderer* page = t.run.page;
            try {
                struct Unloader {
                    TVideo_Scene_Renderer* page;
                    ~Unloader() { page->Unload(); }
                } unloader{page};
                page->Load();  // a page that loads in part is still encoded
                t.audio = page->HasAudio();
                SetPageStreams(t.enc, *page, t.audio, pal);
                NumberCells(t.run);
                TFrameAhead frames(*page);
                t.run.ahead = &frames;
                // A page whose VOB does not follow is refused when its turn
                // to be written comes.
                t.ok = t.enc.EncodeTo(menu_record, page->vob_number, t.packets);
                t.run.ahead = nullptr;
            } catch (...) {
                t.error = std::current_exception();
            }
            std::lock_guard lock(poolLock);
            t.done = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    // Ends the pool however the writing ends.
    struct PoolGuard {
        std::vector<std::thread>& threads;
        std::atomic<bool>& stop;
        std::mutex& lock;
        std::condition_variable& changed;
        TAdvanced_menu_encoder& menus;
        TLogFmtEvent log;
        ~PoolGuard()
        {
            {
                std::lock_guard l(lock);
                stop.store(true);
            }
            changed.notify_all();
            for (std::thread& t : threads)
                t.join();
            menus.OnLog = log;
            menus.current_page = nullptr;
        }
    } guard{threads, m_stopPages, poolLock, changed, *this, log};
    current_page = nullptr;
    for (int i = 0; i < encoders; ++i)
        threads.emplace_back(work);

    // Pages are written in page order as they come in.
    for (int k = 0; k < n; ++k) {
        TPageTask& t = *tasks[size_t(k)];
        {
            std::unique_lock lock(poolLock);
            changed.wait(lock, [&] { return t.done; });
        }
        if (t.error)
            std::rethrow_exception(t.error);
        if (!t.ok)
            return false;
        if (t.run.page->vob_number != menu_record->VobCount() + 1)
            MenuAssertionFailure();
        SetPageStreams(enc, *t.run.page, t.audio, pal);
        enc.Multiplex(menu_record, t.packets);
        encoded_duration += enc.Duration();
        tasks[size_t(k)].reset();
        std::lock_guard lock(poolLock);
        nextWrite = k + 1;
        changed.notify_all();
    }
    return true;
}

}  // namespace kf
