#include "engine/title_timing.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/U_av_convert_50_output.h"
#include "engine/title_context.h"
#include "foundation/codec_ids.h"
#include "input/av_titlesets.h"

namespace kf {

namespace {

// "hh:nn:ss.zzz" of a time in µs.
QString ClockText(int64_t us)
{
    const bool negative = us < 0;
    if (negative)
        us = -us;
    const int64_t ms = us / 1000;
    return QString::asprintf("%s%02lld:%02lld:%02lld.%03lld", negative ? "-" : "",
                             static_cast<long long>(ms / 3600000),
                             static_cast<long long>(ms / 60000 % 60),
                             static_cast<long long>(ms / 1000 % 60),
                             static_cast<long long>(ms % 1000));
}

// A stream of a segment that goes on with the clock of the one before: it
// starts where its output's line ended, moved by the gap on its clock.
void GoOnFromSeam(TTitleContext& title, TTranscodeStream& s)
{
    TTitleOutputStream& out = *s.out;
    const TAv_input_file* file = s.in->OwnerFile();
    const int64_t gap = file->start_Pts + s.in->Pts_Offset - out.seam_clock;
    if (s.type == kStreamKindVideo || !s.active) {
        // Stamped lines (pictures, sound passed through) keep their places,
        // the pictures theirs on the output grid.
        out.sync_offset = out.seam_line + gap - title.state.segment_offset;
    } else if (gap >= 0) {
        // Encoded sound goes on after its samples.
        out.sync_offset += gap;
    } else {
        out.SoundEarlier(-gap);
    }
}

}  // namespace

void EndSegment(TTitleContext& title, const std::vector<TTranscodeStream*>& ended,
                const std::vector<TAV_Input_Stream*>& next)
{
    TTranscodeState& st = title.state;
    st.clock_goes_on = false;
    for (TTitleOutputStream* out : title.output->All())
        out->seam_clock = INT64_MIN;
    const TTranscodeStream* video = nullptr;
    for (TTranscodeStream* s : ended) {
        if (s->type > kStreamKindAudio || !s->out || s->in->IsUnused() ||
            s->latest_end == INT64_MIN || s->in->first_time == AV_NOPTS_VALUE)
            continue;
        TTitleOutputStream& out = *s->out;
        out.seam_clock = s->latest_end + s->in->first_time + s->in->time_correction;
        out.seam_line = s->latest_end + st.segment_offset + out.sync_offset;
        if (s->type == kStreamKindVideo && !video)
            video = s;
    }
    if (!video)
        return;
    for (const TAV_Input_Stream* in : next) {
        const TTranscodeStream* s = st.Find(in);
        const TAv_input_file* file = in->OwnerFile();
        if (!s || s->out != video->out || in->IsUnused() || !file)
            continue;
        // Within two pictures after the end; pictures that start over half
        // a picture before it are of a clock of their own (a file cut from
        // one recording holds none of the pictures before it).
        const int64_t frame = std::max(in->GetFrameDuration(), video->in->GetFrameDuration());
        const int64_t after = file->start_Pts + in->Pts_Offset - video->out->seam_clock;
        st.clock_goes_on = after >= -frame / 2 && after <= 2 * frame;
        break;
    }
}

void StartSegment(TTitleContext& title, const std::vector<TTranscodeStream*>& streams)
{
    TTranscodeState& st = title.state;
    const TTitleOutput& output = *title.output;
    title.Log(EVT_INFO,
              title.Translate(QStringLiteral(
                  "********** Stream delay(s) for playback position %d **********")),
              {title.titleset->segment + 1});
    int64_t start = 0;
    for (TTitleOutputStream* out : output.All())
        if (out->kind != MUX_KIND_SUBPICTURE && out->stream)
            start = std::max(start, out->stream->written_time);
    st.segment_offset = !output.video.empty() && output.video[0]->stream
                            ? output.video[0]->stream->written_time
                            : 0;
    st.segment_starts.emplace_back(title.titleset->segment, st.segment_offset);
    title.Log(EVT_INFO, title.Translate(QStringLiteral("Starting at %s (%d µS)")),
              {ClockText(start), start});
    for (TTranscodeStream* s : streams) {
        if (s->type > kStreamKindAudio || !s->out || !s->out->stream || s->in->IsUnused())
            continue;
        TTitleOutputStream& out = *s->out;
        if (st.clock_goes_on && out.seam_clock != INT64_MIN && s->in->OwnerFile())
            GoOnFromSeam(title, *s);
        else if (s->type == kStreamKindVideo || !s->active)
            // Stamped lines (pictures, sound passed through) start where the
            // segment does, by their delay: what the segment before moved
            // them by was its own.
            out.sync_offset = s->in->delay + start - st.segment_offset;
        else
            // Encoded sound: silence up to there, after what is still owed.
            out.sync_offset += s->in->delay + start - out.stream->written_time;
        TAv_input_file* file = s->in->OwnerFile();
        title.Log(EVT_INFO,
                  title.Translate(QStringLiteral("File #%d Stream #%d Sync. delay : %3.2f ms")),
                  {file ? file->Index() + 1 : 0, s->in->stream_index + 1,
                   double(out.sync_offset) / 1000.0});
    }
}

void NotePacketEnd(TTranscodeStream& s)
{
    if (s.in->has_time)
        s.latest_end = std::max(s.latest_end, s.in->next_time);
}

void RemoveGap(TTitleContext& title, TTranscodeStream& s, int64_t g)
{
    TTranscodeState& st = title.state;
    TAV_Input_Stream& in = *s.in;
    if (title.no_gap_fix) {
        const int64_t P = in.current_time, N = in.next_time;
        in.current_time = N - g;
        in.next_time = N - g + (N - P);
        return;
    }
    // A clock that stepped goes on from where its decoding times were due:
    // the first picture read after the step may be one shown after others
    // still to come (B-pictures), so its shown time says less. A jump ahead
    // runs from where the stream ended, not from the packet read last: with
    // B-pictures that one shows before the end, and a jump measured from it
    // would lay the next pictures over the last ones.
    if (in.stepped_back || in.stepped_ahead)
        g = in.clock_step;
    else if (s.latest_end != INT64_MIN && in.current_time - s.latest_end > kGapThreshold)
        g = in.current_time - s.latest_end;
    ++s.discontinuities;
    if (s.gaps_taken >= st.gaps.size()) {
        // The first stream to meet the step: the title's measure of it.
        ++st.discontinuities;
        st.gaps.push_back(g);
        s.gaps_taken = st.gaps.size();
        title.Log(EVT_WARNING,
                  title.Translate(QStringLiteral("Discontinuity #%d in stream #%d: %S of gap. This "
                                                 "is frequent from TV source (ads time)")),
                  {st.discontinuities, s.index + 1, ClockText(g)});
    } else {
        // The others take out what the first took, so that sound coded
        // past its pictures at a join (parts coded each on their own) is
        // found overlapping and left out, or the sum of the next few steps
        // where they met those at once (a packet carrying frames from both
        // sides of each). Where none is near, the step is the stream's own.
        int64_t sum = 0;
        size_t k = s.gaps_taken;
        bool near = false;
        while (k < st.gaps.size() && !near) {
            sum += st.gaps[k++];
            near = std::llabs(sum - g) <= kStepMatch;
        }
        title.Log(EVT_WARNING,
                  title.Translate(QStringLiteral(
                      "Discontinuity #%d in stream #%d: %S of gap, %.1f ms of gap delta")),
                  {s.discontinuities, s.index + 1, ClockText(g),
                   double(g - (near ? sum : st.gaps[s.gaps_taken])) / 1000.0});
        if (near) {
            g = sum;
            s.gaps_taken = k;
        }
    }
    s.removed_gap += g;
    s.gap_packet = st.packet_number;
    in.current_time -= g;
    in.next_time -= g;
    // The packet source measures later times against these: without them it
    // would refuse the next g µs of stamps as going backwards.
    in.time_correction += g;
    in.last_time -= g;
}

int64_t PictureSlot(double frames)
{
    return int64_t(std::floor(frames + 0.5 + kHalfSlotTolerance));
}

int64_t HeldPictureCopies(int64_t first, double next)
{
    return std::max<int64_t>(0, PictureSlot(next) - first);
}

bool HeldPictureNearer(int64_t first, double held, double next)
{
    return PictureSlot(next) <= first &&
           std::abs(held - double(first)) < std::abs(next - double(first));
}

int64_t FieldSlot(double fields)
{
    return int64_t(std::floor(fields + 0.5 + kHalfFieldTolerance));
}

int64_t HeldPictureFields(int64_t first, double held, double next, int64_t expected)
{
    if (expected >= first + 2 && std::abs(double(expected) - next) <= 0.5 + kHalfFieldTolerance)
        return expected - first;
    const int64_t slot = FieldSlot(next);
    if (slot >= first + 2)
        return slot - first;
    if (std::abs(next - double(first)) < std::abs(held - double(first)))
        return 0;
    return double(first + 2) - next < 1.0 ? 2 : -1;
}

int64_t AudioLagThreshold(uint32_t codecId)
{
    if (codecId >= CODEC_ID_ADPCM_IMA_QT && codecId <= CODEC_ID_ADPCM_SBPRO_2)
        return 500000;
    switch (codecId) {
        case CODEC_ID_MP2:
        case CODEC_ID_MP3:
            return 24000;
        case CODEC_ID_AAC:
        case CODEC_ID_MPEG4AAC:
            return 48000;
        case CODEC_ID_AC3:
        case CODEC_ID_DTS:
            return 32000;
        case CODEC_ID_VORBIS:
        case CODEC_ID_WMAV1:
        case CODEC_ID_WMAV2:
        case CODEC_ID_WMAVOICE:
        case CODEC_ID_WMAPRO:
            return 1000000;
        default:
            return std::numeric_limits<int64_t>::max();
    }
}

int64_t AudioLagThreshold(uint32_t codecId, bool timedToTheSample)
{
    // The frame codings' thresholds reach two AAC frames; the wider ones
    // (ADPCM, Vorbis, Windows Media) and the codings never checked stay.
    constexpr int64_t kFrameCodings = 48000;
    constexpr int64_t kHoleInTimes = 2000;
    const int64_t threshold = AudioLagThreshold(codecId);
    return timedToTheSample && threshold <= kFrameCodings ? std::min(threshold, kHoleInTimes)
                                                          : threshold;
}

}  // namespace kf
