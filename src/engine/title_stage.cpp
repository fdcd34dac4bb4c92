/*
 * Takes a title through output set-up and transcoding and keeps the run's tallies for later
 * queries. OpenOutput clears them, so one stage object can serve several titles, and
 * TranscodeTitleset refills them from the context's state. ConvertOneTitle makes both calls in
 * that order for a single titleset.
 */
#include "engine/title_stage.h"

#include "engine/U_av_convert_50.h"
#include "engine/copied_audio_check.h"
#include "engine/mux/mux_titleset.h"
#include "engine/title_context.h"
#include "engine/title_transcode.h"
#include "input/av_titlesets.h"

namespace kf {

bool TAvTitleStage::OpenOutput(AvConverter&, TTitleContext& title)
{
    m_duplicated = m_dropped = 0;
    m_subtitles.clear();
    m_short.clear();
    m_silenced = 0;
    m_silentSound.clear();
    m_lostSubtitles = 0;
    return OpenTitleOutput(title);
}

int32_t TAvTitleStage::TranscodeTitleset(AvConverter&, TTitleContext& title)
{
    // What each segment promises, read while its streams are open.
    std::vector<TSegmentSpan> spans =
        title.titleset ? SegmentSpans(*title.titleset) : std::vector<TSegmentSpan>();
    const ETranscodeResult result = TTitleTranscoder(title).TranscodeTitleset();
    const TTranscodeState& st = title.state;
    m_duplicated = st.duplicated;
    m_dropped = st.dropped;
    m_subtitles = st.subtitle_packets;
    m_silenced = 0;
    m_lostSubtitles = 0;
    for (const auto& s : st.streams) {
        if (s->frame_check)
            m_silenced += s->frame_check->ReplacedFrames();
        m_lostSubtitles += s->lost_display_sets;
    }
    m_short.clear();
    m_silentSound.clear();
    // Must precede the comparison: a 100 s source with a 15 s jump removed yields 85 s, under the
    // 90 s that the 0.9 ratio asks of the full length, yet whole against the reduced 85 s.
    LeaveOutRemovedGaps(spans, st);
    // After any other result both lists stay empty, as a title stopped early is short whatever its
    // sources hold.
    if (result == ETranscodeResult::Ok && title.titleset) {
        m_short = FindShortSegments(spans, st.segment_starts, TitleVideoEnd(*title.titleset));
        m_silentSound = st.silent_sound;
    }
    return ToInt(result);
}

int64_t TAvTitleStage::SubtitleFrames(int32_t index) const
{
    // An index out of range, or a query before any run, answers 0.
    return index >= 0 && size_t(index) < m_subtitles.size() ? m_subtitles[size_t(index)] : 0;
}

int32_t ConvertOneTitle(AvConverter& driver, Tav_titleset& ts, tmux_titleset& record,
                        int32_t number, std::unique_ptr<TTitleContext>* kept)
{
    driver.TotalInputSize = ts.GetClusterSize();
    std::unique_ptr<TTitleContext> title =
        PrepareTitle(driver, ts, &record, number, driver.TargetSize, 0);
    int32_t result = ToInt(ETranscodeResult::NotPrepared);
    if (title && driver.TitleStage()->OpenOutput(driver, *title))
        result = driver.TitleStage()->TranscodeTitleset(driver, *title);
    // Handed over after a failure too; null if PrepareTitle gave no context.
    if (kept)
        *kept = std::move(title);
    return result;
}

}  // namespace kf
