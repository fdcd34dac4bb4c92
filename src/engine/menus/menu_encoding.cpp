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
    // drawing. A failure of the helper is raised here.
    void Take(int64_t time, int64_t next, Bitmap32& frame)
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return !m_busy; });
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
        if (m_ready && m_time == time) {
            // (A page that could not be sized draws nothing: the picture
            // keeps its last frame.)
            if (m_frame.Width() == frame.Width() && m_frame.Height() == frame.Height())
                std::swap(m_frame, frame);
        } else {
            // Nothing drawn ahead for this time (the first frame).
            lock.unlock();
            m_page.RenderFrame(frame, time);
            lock.lock();
        }
        m_ready = false;
        if (next < 0)
            return;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
        m_time = next;
        m_busy = true;
        m_wake.notify_one();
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
            try {
                m_page.RenderFrame(m_frame, time);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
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
    int64_t maxRate = max_bitrate;
    int64_t rate = bitrate;
    int64_t minRate = min_bitrate;
    const int64_t fit = OneVobMaxRate(pal, enc.Parameters.audio_bit_rate);
    if (fit < maxRate) {
        maxRate = fit;
        rate = std::min(rate, maxRate);
        minRate = std::min(minRate, rate);
        LogFmt(EVT_WARNING,
               QStringLiteral("Menu bitrate lowered to %d bit/s so that the menus fit in one VOB "
                              "file."),
               {int(maxRate)});
    }

    // With the frames drawn on other threads, compression is what the page
    // waits for: slice threads shorten it.
    enc.VideoThreads = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
    enc.SetExplicitSourceSize(true);
    enc.SetBitrateBudget(rate);
    enc.Parameters.rc_max_rate = maxRate;
    enc.Parameters.rc_min_rate = minRate;
    enc.Parameters.qmin = quality;
    enc.Parameters.lmin = lmin;
    enc.Parameters.mb_lmin = mb_lmin;
    enc.Parameters.bit_rate_tolerance = tolerance;
    enc.Parameters.closed_gop = true;
    enc.OnVideoFormat = [this](TFFMpeg_encoder&, int w, int h, int an, int ad, int rate) {
        if (OnVideoFormat)
            OnVideoFormat(this, w, h, an, ad, rate);
    };
    enc.OnPreviewFrame = [this](TFFMpeg_encoder&, const AVFrame& picture, int64_t frame) {
        if (OnPreviewFrame)
            OnPreviewFrame(this, picture, frame);
    };
    const int pageCount = Count();
    enc.OnStatus = [this, pageCount](TFFMpeg_encoder&, int progress, const QString& text) {
        if (OnProgress)
            OnProgress(this, current_page_index, 65536,
                       (int64_t(current_page_index) * 65536 + progress) / std::max(pageCount, 1));
        if (OnStatus)
            OnStatus(this, text);
    };
    TFrameAhead* ahead = nullptr;  // of the page being encoded
    enc.OnFrameRequest = [this, &ahead](TFFMpeg_encoder& sender, int frame, int, int,
                                        int64_t time, Bitmap32& bitmap, uint16_t& vobId,
                                        uint8_t& cellId, bool& stop) {
        TVideo_Scene_Renderer* page = current_page;
        const int64_t next = frame + 1 < sender.FrameCount() ? sender.FrameTime(frame + 1) : -1;
        ahead->Take(time, next, bitmap);
        vobId = page->vob_number;
        if (intro_cell != 0 && time < page->intro_duration)
            cellId = intro_cell;
        else if (outro_cell != 0 &&
                 time >= page->intro_duration + page->main_duration - kOutroLead)
            cellId = outro_cell;
        else
            cellId = main_cell;
        // The pictures that round the page up to whole groups stay in the
        // last part the page has (a transition page may have no main part).
        if (cellId == 0)
            cellId = std::max({intro_cell, main_cell, outro_cell});
        // Read once a frame: another thread may ask to stop at any time.
        stop = aborted.load();
    };
    enc.OnAudioRequest = [this](TFFMpeg_encoder&, int, int& written, int wanted, uint8_t* buffer,
                                int64_t time) {
        current_page->MixAudio(buffer, wanted, time);
        written = wanted;
    };
    enc.OnSubpictureRequest = [this](TFFMpeg_encoder&, int, int, int, int64_t time, uint16_t,
                                     uint8_t cellId, std::unique_ptr<TSubPData>& unit,
                                     const TMenu_Buttons*& highlight) {
        if (cellId != main_cell || main_cell == 0)
            return;
        current_page->EncodeHighlight(unit, highlight, *menu_record, time);
    };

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

    // The page in hand is unloaded however its encoding ends.
    struct PageGuard {
        TAdvanced_menu_encoder& enc;
        ~PageGuard()
        {
            if (enc.current_page)
                enc.current_page->Unload();
            enc.current_page = nullptr;
        }
    } guard{*this};

    bool ok = true;
    for (int i = 0; i < Count() && ok; ++i) {
        TVideo_Scene_Renderer* page = Page(i);
        current_page_index = i;
        const bool buttons = page->buttons.Count() > 0;
        enc.SetSubpictureStreamCount(buttons ? 1 : 0);
        if (buttons)
            enc.SetSubpictureLanguage(0, QString());
        page->SetEncodedWidth(menu_record->GetEncodedWidth());
        page->SetEncodedHeight(menu_record->GetEncodedHeight());
        page->SetRenderWidth(menu_record->GetRenderWidth());
        page->SetRenderHeight(menu_record->GetRenderHeight());
        if (page->titleset_number != ts)
            continue;
        for (int s = 0; s < TypeSettings.Count(); ++s)
            TypeSettings.GetItem(s)->FontFileReady();
        if (page->vob_number != menu_record->VobCount() + 1)
            MenuAssertionFailure();

        current_page = page;
        page->Load();  // a page that loads in part is still encoded
        const bool audio = page->HasAudio();
        enc.AudioDisabled = !audio;
        enc.SetAudioStreamCount(audio ? 1 : 0);
        enc.SetSourceWidth(page->Width);
        enc.SetSourceHeight(page->Height);
        enc.SetDuration(GopRoundedDuration(
            page->intro_duration + page->main_duration + page->outro_duration, pal));
        uint8_t c = 1;
        intro_cell = page->intro_duration > 0 ? c++ : 0;
        main_cell = page->main_duration > 0 ? c++ : 0;
        outro_cell = page->outro_duration > 0 ? c++ : 0;

        {
            // Ends (and waits for) the helper before the page is unloaded,
            // however the encoding ends.
            TFrameAhead frames(*page);
            ahead = &frames;
            ok = enc.Encode(menu_record);
        }
        ahead = nullptr;
        encoded_duration += enc.Duration();
        page->Unload();
        current_page = nullptr;
    }
    return ok;
}

}  // namespace kf
