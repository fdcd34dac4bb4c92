// The conversion job: every titleset's title and menus, the disc menus and
// the IFO files, run inside the driver's frame on its worker thread.
#include <QStringLiteral>
#include <cmath>

#include "engine/U_av_convert_50.h"
#include "engine/encode/dvd_output.h"
#include "engine/engine_log.h"
#include "engine/title_context.h"
#include "engine/mux/mux_titleset.h"
#include "foundation/U_FileCluster.h"
#include "foundation/U_UnicodeUtils.h"
#include "input/av_titlesets.h"
#include "input/snapshots.h"
#include "model/menu_customizers.h"
#include "model/menu_templates.h"

namespace kf {

namespace {
// Time spans here are fractions of a day, as TDateTime counts them: 5,400,000,000 microseconds are
// 5400 s, 5400 / 86400 = 0.0625 of a day, shown as 01:30:00.
constexpr double kSecondsPerDay = 86400.0;

// Goes over the files of every titleset, so after a failed open it also calls Close on the files
// PrepareTitlesets had not reached yet. Items that are not TAv_input_file are passed over.
void CloseAllInputs(TAvConv_titlesets& titlesets)
{
    for (int t = 0; t < titlesets.Count(); ++t) {
        Tinput_files& files = titlesets.GetTitleset(t)->FileSet();
        for (int f = 0; f < files.Count(); ++f)
            if (auto* file = dynamic_cast<TAv_input_file*>(files.GetItem(f)))
                file->Close();
    }
}

QString TimeOfDay(int64_t microseconds)
{
    return FormatDateTimeText(QStringLiteral("hh:nn:ss"),
                              double(microseconds) / 1000000.0 / kSecondsPerDay);
}
}  // namespace

// Either limit alone is enough for a warning, and both are exclusive: 50 overflows with a peak of
// 30000 bytes stay information, while 51 overflows or a peak of 30001 bytes warn.
TSeverity AvConverter::BufferStatSeverity(int32_t count, int64_t peakBytes)
{
    return count > 50 || peakBytes > 30000 ? EVT_WARNING : EVT_INFO;
}

// Both values must be in the same unit, as only their ratio counts. For 5400 s expected, 5000 s
// gives 0.93 and passes, 4800 s gives 0.89 and is reported. An expected length of zero or less
// counts as a ratio of 1, so it is never reported and never divides by zero.
bool AvConverter::DurationEstimateOff(double generated, double expected)
{
    const double ratio = expected > 0 ? generated / expected : 1.0;
    return ratio < 0.9 || ratio > 1.1;
}

bool AvConverter::NeedsFrameCompensation(bool pal, double r)
{
    return pal ? (r < 16.5 || r >= 25.0) : (r < 19.5 || r >= 29.97);
}

// The flag and the capture are switched together, so the one never says the log is on while the
// other is off.
void AvConverter::SetEngineLog(bool on)
{
    EngineLog = on;
    SetEngineLogCapture(on);
}

// The file name is appended as it is, so m_outputFolder has to end with a separator. The kf::
// prefix is needed: without it the name would find this member, which takes no argument.
bool AvConverter::SaveEngineLog()
{
    return kf::SaveEngineLog(m_outputFolder + QLatin1String(kEngineLogFileName));
}

// Runs before any stage does work: hands the play options to the IFO stage, plans from the menu
// template which snapshots the titles have to record, then opens the inputs. On true the inputs
// stay open for the transcoding; on false they have been closed, and the cause is either an abort,
// which is not logged here, or a file that failed to open, which is.
bool AvConverter::PrepareTitlesets()
{
    TAvConv_titlesets& project = Titlesets();
    // The stages may be null here: ConversionJob tests for them only after this method has
    // returned.
    if (m_ifoStage) {
        m_ifoStage->SetAuto_Play(project.auto_play);
        m_ifoStage->SetLoop_Playback(project.loop_playback);
        m_ifoStage->SetLink_Title(project.sequential_play);
        m_ifoStage->SetDirect_play_titles(project.direct_tt_play);
    }
    // The list is filled anew for each job, from the project's own customizers and the titles'
    // menus, so entries of an earlier job must go first.
    Customizers().Clear();
    TMenu_Template& tpl = project.MenuTemplate();
    if (tpl.IsEmpty()) {
        MenuDurationEstimate = 0;
    } else {
        if (m_menuStage)
            m_menuStage->TypeSettings().Assign(tpl.TypeSettings);
        Customizers().Assign(project.snaps());
        tpl.LoadFromFile(false);
        tpl.SelectLocale();
        if (tpl.CutPages() > 0)
            Log(EVT_WARNING,
                Translate(QStringLiteral(
                    "Menu template \"%s\": %d page(s) with a part longer than %d minutes, "
                    "cut to %d minutes")),
                {tpl.GetLocalizedName().isEmpty() ? tpl.FileName() : tpl.GetLocalizedName(),
                 tpl.CutPages(), int(TMenu_Template::kMaxPagePart / 60'000'000),
                 int(TMenu_Template::kMaxPagePart / 60'000'000)});
        // A value left at its default can leave a page without a main part,
        // which fails the menus later: each is named here, with the file.
        for (const QString& ignored : tpl.IgnoredValues())
            Log(EVT_WARNING, Translate(QStringLiteral("Menu template \"%s\": %s")),
                {tpl.FileName(), ignored});
        // Snapshots record what their pages play, and a little more: a page
        // is encoded in whole groups of pictures.
        constexpr int64_t kGopMargin = 1'000'000;
        // Three lengths in microseconds, each with the margin added: a chapter part of 15 s makes
        // its snapshots 16 s long.
        const int64_t chapterPlay = tpl.LongestPlayAt(ML_PLAY_CHAPTER) + kGopMargin;
        const int64_t titlePlay = tpl.LongestPlayAt(ML_PLAY_EPISODE) + kGopMargin;
        const int64_t pagePlay = tpl.LongestPage() + kGopMargin;
        for (int t = 0; t < project.Count(); ++t) {
            Tav_titleset* ts = project.GetTitleset(t);
            TVideo_Snap_writers& video = *ts->video_snap_writers;
            Taudio_snap_writers& audio = *ts->audio_snap_writers;
            video.Clear();
            audio.Clear();
            // One writer list serves chapters, the title menu and the pages, so play_length is set
            // again before each group is added. Moving an AddFor above its assignment would pair
            // it with the length of the group before.
            video.play_length = chapterPlay;
            video.AddFor(ts->Chapters());
            if (ts->title_menu().Active) {
                video.play_length = titlePlay;
                video.AddFor(ts->title_menu());
                // Made on the disc-wide list, which BuildVmgMenus gets at the end of the job, so
                // the disc menus can show this title. No pointer to it is kept here.
                auto* copy = new TChapter_customizer(&Customizers());
                copy->Assign(ts->title_menu());
            }
            video.play_length = pagePlay;
            TMenu_Customizers& snaps = ts->snaps();
            for (int i = 0; i < snaps.Count(); ++i) {
                TMenu_customizer* c = snaps.GetItem(i);
                video.AddFor(*c);
                if (c->Location() == ML_AUDIO_BULLET)
                    audio.AddFor(*c);
            }
            // Only after the last AddFor, since chapters, the title menu and the pages can ask for
            // the same snapshot.
            video.MergeDuplicates();
            audio.MergeDuplicates();
            ts->ComputeMenuDuration(tpl);
        }
        // Waits until every titleset has added its title menu copy, so that duplicates between
        // titlesets are seen too.
        Customizers().RemoveDuplicates();
        MenuDurationEstimate = tpl.EstimateTitleMenuDuration(project.Count());
    }
    for (int t = 0; t < project.Count(); ++t) {
        Tinput_files& files = project.GetTitleset(t)->FileSet();
        for (int f = 0; f < files.Count(); ++f) {
            auto* file = dynamic_cast<TAv_input_file*>(files.GetItem(f));
            if (!file)
                continue;
            // Both callbacks capture this converter and stay set on the file after the open, so
            // the file must not call them once the converter is gone.
            file->OnTranslate = [this](TAv_input_file*, QString& text) { Translate(text, text); };
            // A large subtitle file loads for seconds: the gate is seen inside.
            file->AbortCheck = [this] { return Checkpoint(); };
            // Stays false when the gate stops the open or EAborted is thrown, so both ways of
            // stopping reach the abort test below.
            bool opened = false;
            try {
                opened = !Checkpoint() && file->Open(false);
            } catch (const EAborted&) {
                // Stopped at the gate: the abort is the reason, not the file.
            }
            // Tested before the error is logged: a file left unopened because the user stopped the
            // job is not reported as one that failed.
            if (!opened && AbortFlag() != 0) {
                CloseAllInputs(project);
                return false;
            }
            if (!opened) {
                Log(EVT_ERROR, Translate(QStringLiteral("File \"%s\" failed to re-open. Can't continue")),
                    {file->file_name});
                CloseAllInputs(project);
                return false;
            }
        }
    }
    return true;
}

// Names the audio and subtitle streams that have no place in the output although they are neither
// unsupported nor discarded, which leaves the stream limit as the reason. Numbers in the message
// count from one: k = 8 in file f = 0 is stream #9 of source file #1.
void AvConverter::LogStreamsPastTheLimits(const Tav_titleset& ts, int title)
{
    const Tinput_files& files = ts.FileSet();
    for (int f = 0; f < files.Count(); ++f) {
        const Tinput_file* file = files.GetItem(f);
        // The null test sits in the loop condition, so an empty file slot is skipped without
        // ending the outer loop.
        for (int k = 0; file && k < file->streams().Count(); ++k) {
            const Tinput_stream* s = file->streams().GetItem(k);
            const int kind = s->GetStreamType();
            if (s->Unsupported || s->Discard || s->dest_stream_index != kDestDropped ||
                (kind != kStreamKindAudio && kind != kStreamKindSubtitle))
                continue;
            Log(EVT_WARNING,
                Translate(kind == kStreamKindAudio
                              ? QStringLiteral("Title %d: stream #%d of source file #%d (%s) is "
                                               "left out: a DVD title holds %d audio streams")
                              : QStringLiteral("Title %d: stream #%d of source file #%d (%s) is "
                                               "left out: a DVD title holds %d subtitle streams")),
                {title, k + 1, f + 1, s->description, MaxOutputStreams(kind)});
        }
    }
}

// Converts the titlesets in order, each title followed by its own menus, then the disc menus, and
// has the IFO stage build last. A failed stage or an abort ends the job with false. Damage in the
// sources does not: it is logged and counted in the m_ counters, and the disc is still made.
bool AvConverter::ConversionJob()
{
    const TDateTime startTime = DateTimeNow();
    int64_t totalGenerated = 0;
    bool success = false;
    // Cleared before PrepareTitlesets can return, so a job that ends early does not show the
    // counts of the one before.
    m_damagedTitles = 0;
    m_starvedTitles = 0;
    m_lostSubtitles = 0;
    if (!PrepareTitlesets())
        return false;
    if (!m_titleStage || !m_ifoStage) {
        LogText(EVT_ERROR, QStringLiteral("The conversion stages are missing."));
        return false;
    }
    // Placeholder stills started beside the titles are done with however the
    // job ends: nothing writes into the disc's folder once it returns.
    struct PlaceholderWait {
        // Holds a reference made from m_ifoStage, so it can only be declared after the null test
        // above. From here on every return waits for the stills.
        TIfoStage& stage;
        ~PlaceholderWait() { stage.WaitForPlaceholders(); }
    } placeholderWait{*m_ifoStage};
    TAvConv_titlesets& project = Titlesets();
    const TMenu_Template& tpl = project.MenuTemplate();
    // True only with both a template and a menu stage, so the code under this flag uses
    // m_menuStage without testing it.
    const bool menus = !tpl.IsEmpty() && m_menuStage;

    TotalInputSize = GetOriginalsSize();
    DoneInputSize = 0;
    // Starts as a failure: a project with no titlesets never enters the loop and must not count as
    // converted.
    int32_t transcodeResult = -1;
    bool failed = false;
    // D is the playing time still to convert and B the bytes still to spend; both shrink after
    // each titleset. With 7200 s and 4000 MB, a title of 5400 s that writes 1500 MB, 200 MB of it
    // estimated sound, leaves 1800 s and 2700 MB.
    int64_t D = GetTotalDuration();
    int64_t B = GetVideoBudget();

    // Parameters is read when this is called, not here, so for the disc menus it has to follow
    // SetBudgetBitrate.
    auto menuRates = [this] {
        m_menuStage->SetVideoBitrate(static_cast<int32_t>(Parameters.bit_rate));
        m_menuStage->SetMinBitrate(static_cast<int32_t>(Parameters.rc_min_rate));
        m_menuStage->SetMaxBitrate(static_cast<int32_t>(Parameters.rc_max_rate));
        m_menuStage->SetQuality(Parameters.qmin);
        m_menuStage->SetCodecThreads(CodecThreads);
    };

    for (int t = 0; t < project.Count(); ++t) {
        // An abort between stages ends the job here rather than being lost.
        if (Checkpoint()) {
            failed = true;
            break;
        }
        Tav_titleset* ts = project.GetTitleset(t);
        // Titlesets are numbered from one; number 0 is the disc's own menu domain, as in
        // StartPlaceholder(0, ...) and GetTitleset(0, true).
        const int32_t n = t + 1;
        int64_t written = 0;
        const int64_t duration = ts->GetVideoDuration();
        // May be null: every use of the record below is tested, and written then counts nothing
        // for the title.
        tmux_titleset* record = m_ifoStage->GetTitleset(n, false);
        std::unique_ptr<TTitleContext> title = PrepareTitle(*this, *ts, record, n, B, D);
        if (!title) {
            failed = true;
            break;
        }
        const bool pal = ts->IsPal();
        DoTitleStart();
        LogStreamsPastTheLimits(*ts, n);
        if (Checkpoint()) {
            failed = true;
            break;
        }
        if (!m_titleStage->OpenOutput(*this, *title)) {
            failed = true;
            break;
        }
        const bool wide = ts->IsWide();
        // Without menus every domain gets a placeholder still, made beside the title.
        if (!menus) {
            // The disc has a single domain 0, so its still is started once and takes the format of
            // the first titleset.
            if (n == 1)
                m_ifoStage->StartPlaceholder(0, pal, wide);
            m_ifoStage->StartPlaceholder(n, pal, wide);
        }
        DoVideoFormat(ts->GetOutputWidth(), ts->GetOutputHeight(), wide ? 16 : 4, wide ? 9 : 3,
                      pal ? 25 : 30);
        transcodeResult = m_titleStage->TranscodeTitleset(*this, *title);
        title.reset();
        // Snapshots still open at the end of the title; empty files go.
        ts->video_snap_writers->CloseAll();
        ts->audio_snap_writers->CloseAll();
        if (record)
            written += record->total_sector_count() * kDvdPackSize;
        // Leaves failed as it is: the test after the loop reads transcodeResult and AbortFlag()
        // for itself.
        if (transcodeResult != 0 || Checkpoint())
            break;
        // A source read short still gives a disc, but never one passed off as whole.
        const std::vector<TShortSegment> cut = m_titleStage->ShortSegments();
        for (const TShortSegment& c : cut)
            LogText(EVT_ERROR, ShortSegmentMessage(n, c));
        const std::vector<int32_t> silent = m_titleStage->SilentSoundStreams();
        for (const int32_t stream : silent)
            LogText(EVT_ERROR, SilentSoundMessage(n, stream));
        // A title with both short segments and silent streams is counted once.
        if (!cut.empty() || !silent.empty())
            ++m_damagedTitles;
        m_lostSubtitles += m_titleStage->LostSubtitles();
        if (const int64_t silenced = m_titleStage->SilencedFrames(); silenced > 0)
            Log(EVT_WARNING,
                Translate(QStringLiteral("Title %d: %d damaged AC-3/DTS frames of the sources "
                                         "were replaced by silence")),
                {n, silenced});

        if (const int64_t dup = m_titleStage->DuplicatedFrames(); dup > 0)
            Log(EVT_INFO, Translate(QStringLiteral("%d frames duplicated")), {dup});
        if (const int64_t drop = m_titleStage->DroppedFrames(); drop > 0)
            Log(EVT_INFO, Translate(QStringLiteral("%d frames dropped")), {drop});
        if (record && record->overflow_count > 0)
            Log(BufferStatSeverity(record->overflow_count, record->overflow_max),
                Translate(QStringLiteral("P-STD buffer overflow %d times, %d bytes peak")),
                {record->overflow_count, record->overflow_max});
        // A picture that reaches the decoder late stalls a player, however
        // seldom: never passed off as a clean disc.
        if (record && record->underflow_count > 0) {
            Log(EVT_WARNING,
                Translate(QStringLiteral("P-STD buffer Underflow %d times, %d bytes peak")),
                {record->underflow_count, record->underflow_max});
            ++m_starvedTitles;
        }
        // Runs over all the output streams, so a stream without subtitles is logged with its zero.
        for (int32_t j = 0; j < SubpictureStreamCount; ++j)
            Log(EVT_INFO, Translate(QStringLiteral("%d subtitles frames encoded in subtitle stream #%d")),
                {m_titleStage->SubtitleFrames(j), j + 1});

        // The titleset's menus come after its title because they play the snapshots recorded while
        // it was transcoded, closed above.
        if (menus) {
            DoMenuStart();
            m_menuStage->Clear();
            tmux_titleset* menuRecord = m_ifoStage->GetTitleset(n, true);
            if (menuRecord) {
                menuRecord->SetPal(pal);
                menuRecord->wide_screen = false;
                menuRecord->SetResolution(EOutputResolutionMode(0));
            }
            ConnectMenuStage(true);
            m_menuStage->SetMenuRecord(menuRecord);
            m_menuStage->SetMode(3);
            m_menuStage->SetTemplate(tpl);
            m_menuStage->BuildLanguageMenus(ts->snaps(), *ts);
            m_menuStage->BuildChapterMenus(ts->snaps(), ts->Chapters());
            m_menuStage->BuildTitlesetRootMenu(ts->snaps());
            menuRates();
            // The result is kept and judged only after the snapshots are deleted and DoMenuEnd has
            // run, so a failure leaves neither undone.
            const bool ok = m_menuStage->EncodeAll();
            // Despite its name, written_bytes holds microseconds of playing time: it is fed with a
            // duration here and divided by 1000000 for seconds below. The bytes on disc are in
            // written.
            ts->AddWrittenBytes(m_menuStage->EncodedDuration());
            // Snapshots of the language and title menus stay for the disc menus.
            ts->video_snap_writers->DeleteFiles(false);
            ts->audio_snap_writers->DeleteFiles(false);
            if (menuRecord)
                written += menuRecord->total_sector_count() * kDvdPackSize;
            DoMenuEnd();
            // The abort is tested first, so menus cut short by the user are not logged as a failed
            // encoding.
            if (Checkpoint()) {
                failed = true;
                break;
            }
            if (!ok) {
                Log(EVT_ERROR, Translate(QStringLiteral("Menu encoding failed for titleset #%d.")),
                    {n});
                failed = true;
                break;
            }
        }

        DoneInputSize += CurrentInputSize;
        // What the titleset wrote comes off the budget, less the sound the
        // budget was given without it: the titles after it take up what the
        // estimates of its sound, NAV packs and padding missed either way.
        // A negative budget only holds the rates; every titleset is still converted.
        B -= written - ts->EstimateAudioSize();
        totalGenerated += ts->written_bytes;
        Log(EVT_INFO, Translate(QStringLiteral("Generated duration %.2f sec., expected %.2f sec.")),
            {double(ts->written_bytes) / 1000000.0, double(duration) / 1000000.0});
        if (DurationEstimateOff(double(ts->written_bytes), double(duration)))
            LogText(EVT_WARNING,
                    Translate(QStringLiteral("Estimated Duration of the video was inaccurate. "
                                             "Output size may greatly differ from target size.")));
        // Held at zero, so a title that runs past the remaining estimate never hands a negative
        // duration to the next PrepareTitle or to the disc menus.
        D = std::max<int64_t>(D - duration, 0);
    }

    // All three are needed: failed covers the stages around the transcoding, transcodeResult the
    // transcoding itself, and AbortFlag() an abort that left the loop by the plain break.
    success = transcodeResult == 0 && !failed && AbortFlag() == 0;
    if (success && menus) {
        DoMenuStart();
        // The disc menus come last and get what the titles left of the budget. A refusal skips
        // them, yet DoMenuEnd below still runs to match DoMenuStart.
        if (!SetBudgetBitrate(B, D, MenuDurationEstimate, kMenuRateMargin, false))
            success = false;
        if (success) {
            tmux_titleset* record = m_ifoStage->GetTitleset(0, true);
            if (record) {
                // Without a current titleset the menus are marked as not PAL.
                record->SetPal(CurrentTitleset && CurrentTitleset->IsPal());
                record->wide_screen = false;
                record->SetResolution(EOutputResolutionMode(0));
            }
            m_menuStage->Clear();
            ConnectMenuStage(false);
            m_menuStage->SetMenuRecord(record);
            m_menuStage->SetMode(4);
            m_menuStage->SetTemplate(tpl);
            m_menuStage->BuildVmgMenus(Customizers(), project);
            menuRates();
            const bool ok = m_menuStage->EncodeAll();
            totalGenerated += m_menuStage->EncodedDuration();
            if (CurrentTitleset) {
                CurrentTitleset->video_snap_writers->DeleteFiles(true);
                CurrentTitleset->audio_snap_writers->DeleteFiles(true);
            }
            // An abort leaves success true here without an error in the log; the Checkpoint before
            // Build then turns it false.
            if (!ok && !Checkpoint()) {
                LogText(EVT_ERROR,
                        Translate(QStringLiteral("Menu encoding failed for the disc menu.")));
                success = false;
            }
        }
        DoMenuEnd();
    }
    if (success) {
        // Only reached when titles and menus succeeded, so a failed job leaves the folder in
        // place.
        WideDeleteFolder(m_outputFolder + QStringLiteral("MENU_SNAPS"));
        // An abort during the disc menus is not overwritten by the IFO stage's answer.
        success = !Checkpoint() && m_ifoStage->Build();
    }
    if (success) {
        const TDateTime elapsed = DateTimeNow() - startTime;
        Log(EVT_INFO,
            Translate(QStringLiteral("DVD duration (incl. menus) %s (~ %d sec.) - rendering time %s")),
            {TimeOfDay(totalGenerated), totalGenerated / 1000000,
             FormatDateTimeText(QStringLiteral("hh:nn:ss"), elapsed)});
        // The guard keeps a clock that did not advance, or went back, from dividing by zero or
        // giving a negative rate. For 7200 s of video made in one hour, 7200 / 86400 = 0.0833 days
        // over 0.0417 days gives 2.00 x.
        if (elapsed > 0)
            Log(EVT_INFO, QStringLiteral("Rendering rate: %.2f x Realtime"),
                {double(totalGenerated) / 1000000.0 / kSecondsPerDay / elapsed});
    }
    return success;
}

}  // namespace kf
