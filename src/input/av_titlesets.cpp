#include "input/av_titlesets.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <span>

#include "foundation/codec_ids.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/log.h"
#include "input/demux/U_IFODemux.h"
#include "input/subtitles/subtitle_file.h"
#include "input/subtitles/text_subtitle_decoders.h"
#include "model/menu_templates.h"
#include "platform/errors.h"

namespace kf {

namespace {

constexpr int64_t kNoTime = AV_NOPTS_VALUE;
constexpr AVRational kMicros{1, 1000000};
// A jump ahead this long or longer is not believed.
constexpr int64_t kMaxTimeJump = 28800000000LL;
// A start delay above this is refused from the alignment.
constexpr int64_t kMaxStartDelay = 90000000;
// Without a time of its own a subtitle event shows this long.
constexpr int64_t kUntimedSubtitle = 1000000;
// Size estimates stop here (a petabyte): past any disc, and far enough below
// the 64-bit range that the budget's sums of them cannot overflow.
constexpr int64_t kMaxEstimatedBytes = int64_t(1) << 50;

// Times come from the file: sums and differences saturate instead of wrapping.
int64_t AddSat(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN + 1;
    return r;
}

int64_t SubSat(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? INT64_MAX : INT64_MIN + 1;
    return r;
}

// 90 kHz ticks to microseconds.
int64_t TicksToMicros(int64_t ticks)
{
    return ticks == kNoTime ? 0 : av_rescale_rnd(ticks, 100, 9, AV_ROUND_ZERO);
}

TAv_input_file* OwnerOf(const TAV_Input_Stream* s)
{
    return s ? dynamic_cast<TAv_input_file*>(s->GetOwnerFile()) : nullptr;
}

}  // namespace

int64_t DefaultAudioPacketDuration(uint32_t codecId, AVRational codecTimeBase, int frameSize,
                                   int sampleRate)
{
    if (codecTimeBase.num >= 1 && codecTimeBase.den >= 1)
        return int64_t(codecTimeBase.num) * 1000000 / codecTimeBase.den;
    const bool mp3 = codecId == CODEC_ID_MP3;
    if (frameSize >= 1 && sampleRate >= 1)
        return (mp3 ? int64_t(1152) : int64_t(frameSize)) * 1000000 / sampleRate;
    // A stream without a sample rate gets the generic default rather than a
    // division by nothing.
    if (sampleRate >= 1) {
        if (mp3)
            return int64_t(1152) * 1000000 / sampleRate;
        if (codecId == CODEC_ID_DTS)
            return int64_t(512) * 1000000 / sampleRate + 1;
    }
    return 32000;
}

// ---- TAvConv_titlesets ------------------------------------------------------------------------

TTitlesetClass TAvConv_titlesets::GetTitlesetClass() const
{
    return TitlesetClassOf<Tav_titleset>();
}

// ---- Tav_titleset -----------------------------------------------------------------------------

Tav_titleset::Tav_titleset(TCollection* collection)
    : Tinput_titleset(collection),
      audio_snap_writers(std::make_unique<Taudio_snap_writers>(this)),
      video_snap_writers(std::make_unique<TVideo_Snap_writers>(this))
{
}

Tav_titleset::~Tav_titleset()
{
    video_snap_writers.reset();
    audio_snap_writers.reset();
}

TAvFileClass Tav_titleset::GetFileClass() const
{
    return AvFileClassOf<TAv_input_file>();
}

TOutputStreamClass Tav_titleset::GetOutputStreamClass() const
{
    return OutputStreamClassOf<TAV_output_stream>();
}

void Tav_titleset::PrepareInputs(TSub_Palette& palette)
{
    current_streams.clear();
    m_segmentFiles.clear();
    segment = 0;
    last_video_time = 0;
    // A new pass: what the timing probe or an earlier pass left behind
    // would distort the first times and durations.
    for (int i = 0; i < FileSet().Count(); ++i) {
        auto* file = dynamic_cast<TAv_input_file*>(FileSet().GetItem(i));
        if (!file)
            continue;
        file->end_of_file = false;
        file->current_time = 0;
        file->clock_steps.Reset();
        for (int k = 0; k < file->streams().Count(); ++k)
            if (TAV_Input_Stream* s = file->GetStreamItem(k)) {
                s->first_time = s->last_time = s->current_time = kNoTime;
                s->decode_time = kNoTime;
                s->skip_end = INT64_MIN;
                s->stepped_back = s->stepped_ahead = s->start_settled = false;
                s->next_time = 0;
                s->has_time = s->has_duration = false;
                s->packet_count = 0;
            }
    }
    for (int i = 0; i < FileSet().Count(); ++i) {
        auto* file = dynamic_cast<TAv_input_file*>(FileSet().GetItem(i));
        if (!file)
            continue;
        const uint32_t* dvdColours = nullptr;
        if (file->Palette().IsEmpty()) {
            AVFormatContext* ctx = file->FormatContext();
            if (!ctx || !ctx->iformat || qstrcmp(ctx->iformat->name, "IFO/VOB/BUP") != 0)
                continue;
            dvdColours = IfoDemuxPalette(ctx);
            if (!dvdColours)
                continue;
        }
        if (dvdColours)
            palette.LoadColors(std::span<const uint32_t>(dvdColours, TSub_Palette::kEntries));
        else
            palette = file->Palette();
        LogEventFmt(EVT_INFO, QStringLiteral("Subtitle palette from file %s is used"),
                    {QFileInfo(file->file_name).fileName()});
        return;
    }
}

int Tav_titleset::LoadSegmentStreams()
{
    current_streams.clear();
    m_segmentFiles.clear();
    TStreamList list;
    FileSet().GetStreamsAtPos(segment, list);
    for (TBase_stream* stream : list)
        if (auto* s = dynamic_cast<TAV_Input_Stream*>(stream)) {
            current_streams.push_back(s);
            // Each file once, in the order of its first stream.
            TAv_input_file* file = OwnerOf(s);
            if (file && std::find(m_segmentFiles.begin(), m_segmentFiles.end(), file) ==
                            m_segmentFiles.end())
                m_segmentFiles.push_back(file);
        }
    return int(current_streams.size());
}

bool Tav_titleset::CheckStreamDelay()
{
    const size_t n = current_streams.size();
    if (n == 0)
        return true;
    std::vector<int64_t> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = current_streams[i]->delay + current_streams[i]->Pts_Offset;
    const int64_t m = *std::min_element(d.begin(), d.end());
    bool ok = true;
    // Named once, by the stream lying furthest from the segment's first and
    // how far, sign kept: a sound set an hour early reads as that, not as
    // the picture an hour late.
    size_t furthest = 0;
    for (size_t i = 0; i < n; ++i) {
        if (std::llabs(d[i] - d[0]) > std::llabs(d[furthest] - d[0]))
            furthest = i;
        if (d[i] - m > kMaxStartDelay)
            ok = false;
        else
            current_streams[i]->delay = d[i] - m;
    }
    if (!ok)
        LogEventFmt(EVT_WARNING,
                    QStringLiteral("Stream #%d delay (%.2f ms) is too big, your video file "
                                   "is not correctly multiplexed."),
                    {int(furthest), double(d[furthest] - d[0]) / 1000.0});
    return ok;
}

int64_t Tav_titleset::ComputeMenuDuration(const TMenu_Template& menuTemplate)
{
    menu_duration = menuTemplate.EstimateMenuDuration(Chapters().Count(), output().audio().Count(),
                                                      output().subtitle().Count());
    return menu_duration;
}

int64_t Tav_titleset::GetVideoDuration() const
{
    int64_t total = 0;
    const int segments = FileSet().GetSegmentCount();
    for (int pos = 0; pos < segments; ++pos) {
        TAvFileList files;
        FileSet().GetFilesAtPos(pos, &files, false);
        int64_t longest = 0;
        for (const TBase_av_file* f : files) {
            if (f->av_file_type == AVF_SUBTITLE)
                continue;
            const int64_t d = f->GetDuration();
            if (d != kNoTime)
                longest = std::max(longest, d);
        }
        // A declared length may be anything: the sum stops at the top.
        if (__builtin_add_overflow(total, longest, &total))
            return INT64_MAX;
    }
    if (__builtin_add_overflow(total, menu_duration, &total))
        return INT64_MAX;
    return total;
}

int64_t Tav_titleset::GetAudioBitrate() const
{
    int64_t sum = 0;
    for (int i = 0; i < output().audio().Count(); ++i)
        sum += output().audio().GetItem(i)->bit_rate;
    return sum;
}

int64_t Tav_titleset::EstimateAudioSize() const
{
    // In 128 bits: a length past any disc times a rate overflows 64.
    const __int128 a = __int128(GetVideoDuration() / 1000) * GetAudioBitrate() / 8000;
    return int64_t(std::clamp<__int128>(a + a * 35 / 2013, 0, kMaxEstimatedBytes));
}

int64_t Tav_titleset::GetSubpictureAllowance() const
{
    return int64_t(8000) * output().subtitle().Count();
}

int64_t Tav_titleset::GetReadPosition() const
{
    int64_t sum = 0;
    for (int i = 0; i < FileSet().Count(); ++i) {
        auto* file = dynamic_cast<TAv_input_file*>(FileSet().GetItem(i));
        if (!file || file->av_file_type == AVF_SUBTITLE)
            continue;
        AVFormatContext* ctx = file->FormatContext();
        if (ctx && ctx->pb)
            sum += std::max<int64_t>(0, avio_tell(ctx->pb));
    }
    return sum;
}

int64_t Tav_titleset::GetClusterSize() const
{
    int64_t sum = 0;
    for (int i = 0; i < FileSet().Count(); ++i) {
        const Tinput_file* file = FileSet().GetItem(i);
        const auto* opened = dynamic_cast<const TAv_input_file*>(file);
        // Before the inputs are opened the reading cluster is empty: the
        // stored cluster has the same members with their sizes.
        if (opened && opened->ReadingCluster().Count() > 0)
            sum += opened->ReadingCluster().TotalSize();
        else if (file)
            sum += file->File_Cluster().TotalSize();
    }
    return sum;
}

int64_t Tav_titleset::VideoWrittenTime() const
{
    if (output().video().Count() > 0)
        if (auto* v = dynamic_cast<TAV_output_stream*>(output().video().GetItem(0)))
            return v->written_time;
    return last_video_time;
}

TAV_Input_Stream* Tav_titleset::ReadPacket(AVPacket* packet, int64_t& delta, bool& newSegment,
                                           TSub_Palette* palette)
{
    // Stays true through skipped packets: the engine must see the start of
    // a segment even when its first packet is dropped.
    newSegment = false;
    for (;;) {
        if (current_streams.empty()) {
            newSegment = true;
            if (segment < 0)
                segment = 0;
            if (LoadSegmentStreams() == 0)
                return nullptr;
            CheckStreamDelay();
        }

        // The file furthest behind; a subtitle file whose event is due goes first.
        TAv_input_file* candidate = nullptr;
        TAv_input_file* dueSubtitle = nullptr;
        for (TAv_input_file* file : m_segmentFiles) {
            if (file->end_of_file)
                continue;
            if (file->av_file_type == AVF_SUBTITLE) {
                if (file->FrameList() && file->FrameList()->CurrentTime() < VideoWrittenTime()) {
                    dueSubtitle = file;
                    break;
                }
                continue;
            }
            if (!file->FormatContext()) {
                // A file that is not open has nothing to give.
                file->end_of_file = true;
                continue;
            }
            if (!candidate || file->current_time < candidate->current_time)
                candidate = file;
        }

        if (dueSubtitle) {
            av_packet_unref(packet);
            TSubtitleFrameList& events = *dueSubtitle->FrameList();
            try {
                events.ReadPacket(packet, img_processings().Pal, palette, AbortCheck);
            } catch (const EAborted&) {
                // The job stops: no more packets; it sees why at its gate.
                av_packet_unref(packet);
                return nullptr;
            } catch (const Error& e) {
                // The list has moved past the event; the others still come.
                LogEvent(EVT_WARNING, e.message());
                av_packet_unref(packet);
                continue;
            }
            TAV_Input_Stream* s = dueSubtitle->GetStreamItem(packet->stream_index);
            if (!s) {
                av_packet_unref(packet);
                continue;
            }
            s->current_time = packet->pts == kNoTime
                                  ? last_video_time
                                  : AddSat(TicksToMicros(packet->pts), s->Pts_Offset);
            s->has_time = true;
            s->duration = TicksToMicros(packet->duration);
            s->has_duration = true;
            return s;
        }

        if (!candidate) {
            ++segment;
            current_streams.clear();
            m_segmentFiles.clear();
            continue;
        }

        delta = 0;
        av_packet_unref(packet);
        if (ReadAvFrame(candidate->FormatContext(), packet) < 0) {
            av_packet_unref(packet);
            candidate->end_of_file = true;
            continue;
        }
        TAV_Input_Stream* s = candidate->GetStreamItem(packet->stream_index);
        if (!s || !StampPacket(*candidate, *s, packet, delta)) {
            av_packet_unref(packet);
            continue;
        }
        return s;
    }
}

namespace {

// How far the line of a file's pictures (without them, of its sound) has
// moved off the file's clock by now.
int64_t ClockShift(const TAv_input_file& file)
{
    const TAV_Input_Stream* leader = nullptr;
    for (int i = 0; i < file.StreamCount(); ++i) {
        const TAV_Input_Stream* c = file.GetStreamItem(i);
        if (!c || !c->st || c->clock_time == kNoTime || c->current_time == kNoTime)
            continue;
        const AVMediaType type = c->st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO) {
            leader = c;
            break;
        }
        if (type == AVMEDIA_TYPE_AUDIO && !leader)
            leader = c;
    }
    if (!leader)
        return 0;
    // Made-up times of a packet or two wander a picture off the clock: only
    // a jump moves the sub-pictures.
    constexpr int64_t kLeast = 1000000;
    const int64_t shift = SubSat(leader->current_time, leader->clock_time);
    return std::llabs(shift) > kLeast ? shift : 0;
}

}  // namespace

bool Tav_titleset::StampPacket(TAv_input_file& file, TAV_Input_Stream& s, AVPacket* packet,
                               int64_t& delta)
{
    AVFormatContext* ctx = file.FormatContext();
    if (packet->stream_index < 0 || unsigned(packet->stream_index) >= ctx->nb_streams)
        return false;
    AVStream* st = ctx->streams[packet->stream_index];
    const AVCodecParameters* par = st->codecpar;
    const AVCodecContext* codec =
        s.DecoderOpen() && s.Decoder() ? s.Decoder()->Context() : nullptr;
    const AVMediaType type = par->codec_type;

    int64_t d;
    if (type == AVMEDIA_TYPE_AUDIO)
        d = DefaultAudioPacketDuration(s.st_codec_id, codec ? codec->time_base : AVRational{0, 0},
                                       codec ? codec->frame_size : par->frame_size,
                                       codec ? codec->sample_rate : par->sample_rate);
    else
        d = s.GetFrameDuration();

    bool nextSet = false;
    const bool discontinuous = ctx->iformat && (ctx->iformat->flags & AVFMT_TS_DISCONT);
    if (discontinuous) {
        file.TakeOwnDecodeTime(*packet, *st);
        file.clock_steps.Unwrap(*packet, *st);
    }
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
        if (packet->pts == kNoTime && packet->dts != kNoTime)
            packet->pts = packet->dts;
        bool accepted = false;
        // Decode times never go back but where the clock of a transport or
        // program stream does (parts joined with `cat`, a recorder
        // restarted): a step back is a discontinuity, taken out as a jump
        // ahead is, whatever its size, and so is a step ahead of one
        // stream's clock alone. Pictures coded out of order step back in
        // their shown times only.
        s.stepped_back = s.stepped_ahead = false;
        if (discontinuous && packet->dts != kNoTime) {
            const int64_t decode = av_rescale_q(packet->dts, st->time_base, kMicros);
            const int64_t lasts =
                packet->duration > 0 ? av_rescale_q(packet->duration, st->time_base, kMicros) : d;
            const TClockStep step = file.clock_steps.Add(packet->stream_index, decode, lasts);
            const bool timed = s.decode_time != kNoTime && s.last_time != kNoTime;
            s.stepped_back = timed && step.back;
            s.stepped_ahead = timed && step.ahead;
            s.clock_step = step.size;
            s.start_settled = s.start_settled || s.stepped_back;
            s.decode_time = decode;
        }
        if (packet->pts != kNoTime) {
            const int64_t t = av_rescale_q(packet->pts, st->time_base, kMicros);
            // Samples the decoder is told to skip (an encoder's priming cut
            // by an edit list) play before the stream's start: its line
            // begins where they end, and the packet holding them stands
            // that much before it (a packet passed through keeps its sound
            // whole, so it must go out that early).
            const int64_t lead = SkippedLead(*packet, *par, s.packet_count == 0);
            const int64_t sound =
                type == AVMEDIA_TYPE_AUDIO ? SoundStart(t, lead, s.skip_end) : AddSat(t, lead);
            // Where the clock of a transport or program stream wraps, the
            // demuxer puts the times before the wrap below 0: they play.
            const bool unwrapped = discontinuous;
            // Only a reordered picture moves the start back; further back the
            // clock jumped, and after a step back the clock runs below the
            // start with no picture reordered.
            if (!s.start_settled && (sound >= 0 || unwrapped) &&
                (s.first_time == kNoTime ||
                 (s.first_time > sound && s.first_time - sound <= kReorderWindow))) {
                // A picture coded after a later one can be the first shown:
                // the stream's line then starts there, and what was read
                // before moves along with it.
                if (s.first_time != kNoTime && type == AVMEDIA_TYPE_VIDEO) {
                    const int64_t shift = s.first_time - t;
                    if (s.last_time != kNoTime)
                        s.last_time = AddSat(s.last_time, shift);
                    if (s.current_time != kNoTime)
                        s.current_time = AddSat(s.current_time, shift);
                    s.next_time = AddSat(s.next_time, shift);
                }
                s.first_time = sound;
            }
            // A negative time before any usable one has nothing to be relative to.
            if (s.first_time != kNoTime) {
                const int64_t rel = SubSat(t, AddSat(s.first_time, s.time_correction));
                const bool reordered = !s.stepped_back && type == AVMEDIA_TYPE_VIDEO &&
                                       s.last_time != kNoTime &&
                                       rel >= 0 && rel < s.last_time &&
                                       SubSat(s.last_time, rel) <= kReorderWindow;
                accepted = s.last_time == kNoTime
                               ? AddSat(rel, lead) >= 0
                               : s.stepped_back || reordered ||
                                     (rel > s.last_time && SubSat(rel, s.last_time) < kMaxTimeJump);
                if (accepted) {
                    s.has_time = true;
                    // The latest time stays the one later times are measured against.
                    if (!reordered)
                        s.last_time = rel;
                    delta = s.current_time == kNoTime ? 0 : SubSat(rel, s.current_time);
                    s.current_time = rel;
                    if (s.packet_count != 0 && s.current_time > 0)
                        d = s.current_time / int64_t(s.packet_count);
                }
            }
        }
        if (!accepted) {
            s.stepped_back = s.stepped_ahead = false;
            s.has_time = false;
            s.current_time = s.next_time;
        }
        if (packet->pts != kNoTime && s.first_time != kNoTime)
            s.clock_time = SubSat(av_rescale_q(packet->pts, st->time_base, kMicros), s.first_time);
        if (type == AVMEDIA_TYPE_VIDEO)
            last_video_time = s.current_time;
    } else {
        if (packet->pts == kNoTime) {
            s.current_time = last_video_time;
            s.has_time = false;
        } else {
            int64_t t = av_rescale_q(packet->pts, st->time_base, kMicros);
            if (s.st_codec_id == CODEC_ID_TEXT && t < SubSat(last_video_time, 500000))
                t = SubSat(last_video_time, 40000);
            // A jump of the file's clock was taken out of its pictures (or
            // its sound), or their times made up past it: the sub-pictures
            // move with them and stay on their scenes.
            const int64_t shift = ClockShift(file);
            // The end made up for the packet before a jump says nothing
            // about the line after it.
            const bool jumped = shift != s.clock_shift;
            s.clock_shift = shift;
            const int64_t rel = AddSat(SubSat(t, file.start_Pts), shift);
            s.has_time = true;
            s.last_time = rel;
            delta = s.current_time == kNoTime ? 0 : SubSat(rel, s.current_time);
            s.current_time = rel;
            // A packet that starts before the one before ends is refused,
            // but for text events: those overlap (a sign beside a line).
            if (s.current_time < s.next_time && !jumped && !IsTextSubtitleCodec(s.st_codec_id))
                return false;
        }
    }

    s.has_duration = packet->duration > 0;
    if (s.has_duration) {
        s.duration = av_rescale_q(packet->duration, st->time_base, kMicros);
    } else if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
        s.duration = d;
    } else {
        s.duration = 0;
        s.next_time = AddSat(s.current_time, kUntimedSubtitle);
        nextSet = true;
    }
    if (!nextSet)
        s.next_time = AddSat(s.current_time, s.duration);
    ++s.packet_count;
    file.current_time = s.next_time;
    return true;
}

}  // namespace kf
