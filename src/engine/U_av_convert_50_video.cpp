// The video path of the title loop on the worker: decoded pictures placed by
// their time stamps (each output picture shows the source picture whose
// stamp is nearest to its time, so pictures are dropped or repeated), run
// through the picture chain and handed to the video encoder (which stamps,
// cuts chapters and multiplexes).
#include "engine/title_transcode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/U_av_convert_50.h"
#include "engine/U_av_convert_50_output.h"
#include "engine/title_context.h"
#include "engine/title_timing.h"
#include "engine/mux/mux_titleset.h"
#include "engine/video_encoder_thread.h"
#include "foundation/ffmpeg_decoder.h"
#include "input/av_titlesets.h"
#include "model/chapters.h"
#include "model/image_processing.h"

namespace kf {

TImageProcessing* SegmentSettings(Tav_titleset& ts, const TAV_Input_Stream& in)
{
    TAv_input_file* file = in.OwnerFile();
    TImageProcessing* settings = nullptr;
    ts.img_processings().FindByQueuePos(file ? file->Queue_Pos : 0, settings);
    return settings;
}

namespace {

// "matrix/transfer/primaries/range" by FFmpeg's names, for the log.
QString ColourDescription(int space, int trc, int primaries, int range)
{
    auto name = [](const char* n) { return QString::fromLatin1(n ? n : "?"); };
    return name(av_color_space_name(static_cast<AVColorSpace>(space))) + QLatin1Char('/') +
           name(av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(trc))) +
           QLatin1Char('/') +
           name(av_color_primaries_name(static_cast<AVColorPrimaries>(primaries))) +
           QLatin1Char('/') + name(av_color_range_name(static_cast<AVColorRange>(range)));
}

// A source whose pictures come at the disc's own rate keeps one picture per
// slot, each as far from its own time as the second one is.
bool PicturesKeepTheirRate(const TTranscodeStream& s, double frameUs)
{
    if (!s.in || !s.in->st)
        return false;
    // The base rate, or the average where the base says nothing (an
    // average is pulled off by a first picture held longer than the rest).
    auto matches = [frameUs](AVRational rate) {
        return rate.num > 0 && rate.den > 0 &&
               std::abs(1e6 / av_q2d(rate) - frameUs) < frameUs * 0.002;
    };
    return matches(s.in->st->r_frame_rate) || matches(s.in->st->avg_frame_rate);
}

// A stamp's time on the source's own clock, whatever the stream's start
// was when it was read.
int64_t ClockTime(const TPacketStamp& stamp)
{
    return stamp.P + (stamp.origin != AV_NOPTS_VALUE ? stamp.origin : 0);
}

}  // namespace

bool TTitleTranscoder::DecodeVideoPacket(TTranscodeStream& s, const AVPacket* packet)
{
    TAV_Input_Stream& in = *s.in;
    IDecoder* decoder = in.Decoder();
    if (!decoder || !in.DecoderOpen())
        return false;
    AVCodecContext* ctx = decoder->Context();
    TTranscodeState& st = m_title.state;

    const AVPacket* toSend = packet;
    if (packet) {
        s.Remember(s.stamp);
        if (!s.placed && s.stamp.time_usable) {
            const int64_t t = ClockTime(s.stamp);
            if (s.earliest_unplaced == INT64_MIN || t < s.earliest_unplaced)
                s.earliest_unplaced = t;
        }
        // The decoder copies this into the picture the packet starts, however late it comes.
        ctx->reordered_opaque = s.stamp.number;
        if (packet->pts != AV_NOPTS_VALUE &&
            (packet->dts == AV_NOPTS_VALUE || packet->pts != packet->dts))
            s.presentation_times = true;
        if (!s.presentation_times) {
            // Decoding times only: a picture shows at the time of the packet
            // that brought it out, which the decoder hands back as the
            // picture's decoding time. A packet whose own time is its
            // decoding time (pictures never reordered, as in WebM) lends its
            // number to that time too: a decoder that holds pictures back
            // and gives each one its own packet's time (AV1) keeps it.
            if (!s.numbered && !(s.numbered = MakeAvPacket()))
                throw std::bad_alloc();
            av_packet_unref(s.numbered.get());
            if (av_packet_ref(s.numbered.get(), packet) < 0)
                throw std::bad_alloc();
            s.numbered->dts = s.stamp.number;
            if (packet->pts != AV_NOPTS_VALUE)
                s.numbered->pts = s.stamp.number;
            toSend = s.numbered.get();
            if (s.untimed_from < 0)
                s.untimed_from = s.stamp.number;
        }
    }
    if (!st.decoded_frame && !(st.decoded_frame = MakeAvFrame()))
        throw std::bad_alloc();
    AVFrame* frame = st.decoded_frame.get();

    bool sent = false;
    bool ok = true;
    int refusals = 0;
    while (!sent) {
        int rc = decoder->SendPacket(toSend);
        if (rc == AVERROR(EAGAIN)) {
            // Take pictures first, then send again; a decoder that neither
            // takes nor gives loses the packet rather than hang the loop.
            if (++refusals > 2)
                return false;
        } else {
            sent = true;
            if (rc < 0 && rc != AVERROR_EOF) {
                ok = false;
                if (packet)
                    break;
            }
        }
        for (;;) {
            const int r = decoder->ReceiveFrame(frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                break;
            if (r < 0) {
                ok = false;
                if (!packet)
                    sent = true;
                break;
            }
            refusals = 0;
            const TPacketStamp current = s.stamp;
            int64_t number = frame->reordered_opaque;
            bool known = true;
            if (!s.presentation_times && !packet) {
                // Drained at the end, brought out by no packet: the stream's
                // next packet that timed no picture, if one is left.
                const TPacketStamp* untimed =
                    s.untimed_from >= 0 ? s.RecallFrom(s.untimed_from) : nullptr;
                known = untimed && untimed->number <= current.number;
                number = known ? untimed->number : AV_NOPTS_VALUE;
            } else if (!s.presentation_times) {
                // A picture drained at the end may carry the last packet's
                // number again.
                number = frame->pkt_dts;
                known = number != AV_NOPTS_VALUE && !(s.has_shown && number <= s.shown_stamp.number);
            }
            if (!s.presentation_times && known)
                s.untimed_from = number + 1;
            const TPacketStamp* brought = known ? s.Recall(number) : nullptr;
            if (!known && s.has_shown) {
                // Drained at the end: the picture follows the one before.
                s.stamp = s.shown_stamp;
                s.stamp.P = s.stamp.N;
                s.stamp.N = s.stamp.P + s.stamp.duration;
            } else if (brought) {
                s.stamp = *brought;
                // On the stream's line as it stands now (its start may have
                // moved back since the packet was read).
                if (s.stamp.origin != AV_NOPTS_VALUE && in.first_time != AV_NOPTS_VALUE &&
                    s.stamp.origin != in.first_time) {
                    const int64_t shift = s.stamp.origin - in.first_time;
                    s.stamp.P += shift;
                    s.stamp.N += shift;
                    s.stamp.origin = in.first_time;
                }
            }
            s.shown_stamp = s.stamp;
            s.has_shown = true;
            if (HeldPictureStays(s, s.stamp)) {
                // Nearer its slot's time than this one: this one goes.
                ++st.dropped;
                s.stamp = current;
                av_frame_unref(frame);
                continue;
            }
            try {
                // The held picture ends where this one begins, and goes
                // through the chain it was decoded for.
                ReleaseHeldPicture(s, &s.stamp);
                const TChainPlan before = in.Chain().Plan();
                const bool recoloured = in.TakeColoursOf(*frame);
                if (frame->width != in.Width || frame->height != in.Height ||
                    frame->format != in.pix_fmt || recoloured) {
                    if (frame->width != in.Width || frame->height != in.Height)
                        m_title.Log(EVT_INFO,
                                    m_title.Translate(QStringLiteral(
                                        "resolution changed: (%dx%d) -> (%dx%d)")),
                                    {in.Width, in.Height, frame->width, frame->height});
                    if (recoloured)
                        m_title.Log(EVT_INFO,
                                    m_title.Translate(QStringLiteral(
                                        "colour description changed: (%s) -> (%s)")),
                                    {ColourDescription(before.colorSpace, before.colorTrc,
                                                       before.colorPrimaries, before.colorRange),
                                     ColourDescription(frame->colorspace, frame->color_trc,
                                                       frame->color_primaries,
                                                       frame->color_range)});
                    // The chain thread may still be processing pictures of the old size.
                    m_title.encoder->WaitForChain();
                    in.Width = frame->width;
                    in.Height = frame->height;
                    in.pix_fmt = frame->format;
                    if (!in.SetupVideoProcessing(SegmentSettings(*m_title.titleset, in),
                                                 m_title.titleset->IsWide(), true))
                        throw Error(SafeFormat(
                            m_title.Translate(
                                QStringLiteral("Video processing failed to init on stream #%d")),
                            {s.index + 1}));
                    if (recoloured && in.Chain().ColourRoad() == TColourRoad::ToneMap)
                        m_title.Log(EVT_INFO,
                                    m_title.Translate(QStringLiteral(
                                        "Video processing: HDR (%s) tone-mapped to SDR BT.601")),
                                    {QString::fromLatin1(HdrTransferName(in.Chain().Plan()))});
                }
                if (s.out && s.out->encoder_open) {
                    if (!s.held && !(s.held = MakeAvFrame()))
                        throw std::bad_alloc();
                    if (av_frame_ref(s.held.get(), frame) < 0)
                        throw std::bad_alloc();
                    s.held_stamp = s.stamp;
                    s.holding = true;
                    TTitleOutputStream& out = *s.out;
                    if (out.pulldown && !out.field_anchored && s.stamp.time_usable) {
                        // A source at the coded rate (film, or film with
                        // stretches of video) is placed on fields; a slower
                        // one fills the coded rate's frames first. The
                        // title's first picture, a little after its start,
                        // sets the phase of the fields: film keeps its three
                        // and two from its first picture (and the sound
                        // follows, as where pictures land on frames).
                        out.field_anchored = true;
                        out.on_fields = PicturesKeepTheirRate(s, m_title.FrameDuration());
                        const double at = OutputFields(s, s.stamp.P);
                        if (out.on_fields && at > 0 && at < 2)
                            out.field_anchor = at;
                    }
                }
            } catch (...) {
                s.stamp = current;
                av_frame_unref(frame);
                throw;
            }
            s.stamp = current;
            av_frame_unref(frame);
        }
    }
    if (!packet)
        ReleaseHeldPicture(s, nullptr);
    if (!packet) {
        decoder->Flush();  // a later segment may reuse the decoder
        s.has_shown = false;
        s.untimed_from = -1;
    }
    return ok;
}

double TTitleTranscoder::OutputFrames(const TTranscodeStream& s, int64_t time) const
{
    const int64_t offset = m_title.state.segment_offset + (s.out ? s.out->sync_offset : 0);
    return double(time + offset) / m_title.FrameDuration();
}

double TTitleTranscoder::OutputFields(const TTranscodeStream& s, int64_t time) const
{
    const int64_t offset = m_title.state.segment_offset + s.out->sync_offset;
    return double(time + offset) / s.out->pulldown->FieldUs() - s.out->field_anchor;
}

int64_t TTitleTranscoder::SpreadExpects(const TTranscodeStream& s) const
{
    const TTitleOutputStream& out = *s.out;
    return out.spread_field + out.pulldown->SpreadFields(out.frames_fed + 1 - out.spread_picture);
}

bool TTitleTranscoder::HeldPictureStays(const TTranscodeStream& s, const TPacketStamp& next) const
{
    if (!s.holding || !s.out || !next.time_usable || !s.held_stamp.time_usable)
        return false;
    if (s.out->on_fields)
        return HeldPictureFields(s.out->fields_fed, OutputFields(s, s.held_stamp.P),
                                 OutputFields(s, next.P), SpreadExpects(s)) < 0;
    return HeldPictureNearer(s.out->frames_fed, OutputFrames(s, s.held_stamp.P),
                             OutputFrames(s, next.P));
}

void TTitleTranscoder::ReleaseHeldPicture(TTranscodeStream& s, const TPacketStamp* next)
{
    if (!s.holding)
        return;
    s.holding = false;
    AVFrame* picture = s.held.get();
    int64_t copies = 1;
    int64_t fields = 0;
    if (s.out && s.out->on_fields) {
        // On fields: the held picture shows from where the one before ended
        // up to where the next one begins, two fields or three a picture.
        const TTitleOutputStream& out = *s.out;
        const int64_t start = out.fields_fed;
        const double held =
            s.held_stamp.time_usable ? OutputFields(s, s.held_stamp.P) : double(start);
        int64_t late = 0;
        fields = 2;
        if (next && next->time_usable) {
            const int64_t expected = SpreadExpects(s);
            fields = std::max<int64_t>(
                0, HeldPictureFields(start, held, OutputFields(s, next->P), expected));
            if (start + fields != expected || fields > 3) {
                // Off the spread (a stretch at another rate): it starts again
                // from the next picture.
                s.out->spread_picture = out.frames_fed + fields / 2;
                s.out->spread_field = start + fields;
            }
        } else if (!next && s.held_stamp.time_usable && s.held_stamp.duration > 0) {
            // The last picture of the segment: shown until its own end (one
            // that begins at or after that end adds nothing, but a title
            // has at least one picture).
            fields = FieldSlot(OutputFields(s, s.held_stamp.P + s.held_stamp.duration)) - start;
            fields = fields <= 0 && out.frames_fed > 0 ? 0 : std::max<int64_t>(2, fields);
        }
        copies = fields / 2;
        if (!s.placed) {
            // The pictures land earlier by the first one's time: the sound
            // follows.
            s.placed = true;
            late = -int64_t(out.field_anchor * out.pulldown->FieldUs());
            SoundFollowsThePictures(late);
        }
    } else if (s.out) {
        const double frameUs = m_title.FrameDuration();
        const int64_t offset = m_title.state.segment_offset + s.out->sync_offset;
        auto frames = [&](int64_t time) { return OutputFrames(s, time); };
        const int64_t first = s.out->frames_fed;
        int64_t late = 0;
        if (next && next->time_usable) {
            copies = HeldPictureCopies(first, frames(next->P));
            const bool keepRate = PicturesKeepTheirRate(s, frameUs);
            const int64_t lands = int64_t(double(first + copies) * frameUs) - (next->P + offset);
            if (!s.placed && keepRate)
                late = lands;
            // Over a gap the next picture lands off its time by another part
            // of a picture than the ones before it: sound with a hole there
            // follows.
            constexpr int64_t kLeastMove = 1000;
            if (s.placed && keepRate && copies > 1 && s.grid_late != INT64_MIN &&
                std::llabs(lands - s.grid_late) > kLeastMove && !m_title.no_gap_fix)
                for (const auto& out : m_title.output->audio) {
                    if (!out->stream || out->discard)
                        continue;
                    const bool copied =
                        std::any_of(m_segmentStreams.begin(), m_segmentStreams.end(),
                                    [&](const TTranscodeStream* a) {
                                        return a->out == out.get() && a->copy;
                                    });
                    out->PicturesMovedAtGap(next->P + m_title.state.segment_offset,
                                            lands - s.grid_late, copied);
                }
            s.grid_late = lands;
        } else if (!next && s.held_stamp.time_usable && s.held_stamp.duration > 0) {
            // The last picture of the segment: shown until its own end (a
            // picture that would begin at or after that end adds nothing,
            // but a title has at least one).
            copies = std::max<int64_t>(
                first == 0 ? 1 : 0,
                HeldPictureCopies(first, frames(s.held_stamp.P + s.held_stamp.duration)));
        }
        // Where the stream's first picture lands is known: the sound
        // follows it.
        if (!s.placed) {
            WarnFrozenStart(s, copies);
            s.placed = true;
            SoundFollowsThePictures(late);
        }
    }
    try {
        EncodeVideoFrame(s, picture, copies, s.held_stamp, fields);
    } catch (...) {
        av_frame_unref(picture);
        throw;
    }
    av_frame_unref(picture);
}

// Pictures read before the first one that came out, and timed before it,
// never decoded: the first whole picture stands in their slots, so that
// what follows keeps its time. Said with their count on the disc.
void TTitleTranscoder::WarnFrozenStart(const TTranscodeStream& s, int64_t copies)
{
    if (s.earliest_unplaced == INT64_MIN || !s.held_stamp.time_usable)
        return;
    const double lost = double(ClockTime(s.held_stamp) - s.earliest_unplaced) /
                        m_title.FrameDuration();
    const int64_t frozen = std::min<int64_t>(std::llround(lost), copies - 1);
    if (frozen < 1)
        return;
    m_title.Log(EVT_WARNING,
                m_title.Translate(QStringLiteral(
                    "Stream #%d: the first %d pictures cannot be decoded (the video starts "
                    "before its first key picture); its first whole picture is shown in their "
                    "place")),
                {s.index + 1, int(frozen)});
}

// A segment's first picture fills the slots up to the second's, which lands
// on the disc's picture grid up to half a picture away from its own time,
// and the pictures after it with it. Sound is finer than that: it moves by
// the same amount, so each sound keeps its place against its picture.
void TTitleTranscoder::SoundFollowsThePictures(int64_t late)
{
    if (m_title.no_gap_fix)
        late = 0;
    bool moved = false;
    for (const auto& out : m_title.output->audio) {
        if (!out->stream || out->discard || late == 0)
            continue;
        moved = true;
        if (out->awaits_pictures)
            continue;  // moved from its first frame below
        // Later: silence, or a later time for copied frames. Earlier: copied
        // frames take an earlier time; encoded sound first gives up silence
        // still to come, then leaves out its next samples.
        const bool copied = std::any_of(m_segmentStreams.begin(), m_segmentStreams.end(),
                                        [&](const TTranscodeStream* s) {
                                            return s->out == out.get() && s->copy;
                                        });
        if (late > 0 || copied)
            out->sync_offset += late;
        else
            out->SoundEarlier(-late);
    }
    PlaceWaitingSound(late);
    if (moved)
        m_title.Log(EVT_INFO,
                    m_title.Translate(
                        QStringLiteral("Sound moved %.2f ms to where the pictures landed")),
                    {double(late) / 1000.0});
}

void TTitleTranscoder::EncodeVideoFrame(TTranscodeStream& s, AVFrame* frame, int64_t n,
                                        const TPacketStamp& stamp, int64_t fields)
{
    if (!s.out || !s.out->encoder_open)
        return;
    TTitleOutputStream& out = *s.out;
    TTranscodeState& st = m_title.state;
    const double frameUs = m_title.FrameDuration();

    if (n == 0)
        ++st.dropped;
    else if (n > 1)
        st.duplicated += n - 1;
    if (n <= 0)
        return;

    const int64_t first = out.frames_fed;
    const int64_t snapTime = out.stream->written_time;
    out.frames_fed += n;
    // The end time counts the pictures handed over, those the encoder
    // still holds included, so that the next segment and the audio line up
    // with what will be shown.
    if (TPulldown* pd = out.on_fields ? out.pulldown.get() : nullptr) {
        // Placed before the encoder side can meet the pictures; each shows
        // two fields at least.
        fields = std::clamp<int64_t>(fields, 2 * n, 2 * n + 1);
        pd->PlacedFields.Append(n, fields);
        out.fields_fed += fields;
        out.stream->written_time = int64_t(double(out.fields_fed) * pd->FieldUs());
    } else {
        out.stream->written_time = int64_t(double(out.frames_fed) * frameUs);
    }

    // The picture chain (here, or on the encoder's chain thread), then n
    // copies to the encoder.
    TVideoEncoderThread& encoder = *m_title.encoder;
    TAvPicture picture;
    TEncodeReport report;
    if (encoder.ChainApart()) {
        report = encoder.PushDecoded(out, *s.in, *frame, n, first, snapTime);
    } else {
        if (!s.in->ProcessPicture(frame, picture))
            throw Error(QStringLiteral("The picture chain failed on a picture"));
        report = encoder.PushPicture(out, picture, n, first, snapTime,
                                     frame->interlaced_frame != 0, frame->top_field_first != 0);
    }

    // Status once a picture was written, progress once a group.
    if (report.last_duration > 0) {
        AvConverter& driver = m_title.driver;
        if (report.last_key)
            driver.DoProgress(stamp.read_position);
        const int64_t elapsed = std::max<int64_t>(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - st.start)
                   .count());
        const double fps = double(report.written) * 1000.0 / double(elapsed);
        const double speed = m_title.frame_rate > 0 ? fps / m_title.frame_rate : 0;
        const int64_t average = report.ticks > 0 ? report.bytes * 8 * 90 / report.ticks : 0;
        driver.EncodingRate = fps;
        if (driver.OnStatus)
            driver.DoStatus(SafeFormat(
                m_title.Translate(QStringLiteral(
                    "Encoding frame %d - %.1f fps (%.2fx) - average video bitrate %d kbits/s")),
                {report.written, fps, speed, average}));
        if (!encoder.ChainApart())
            driver.DoPreviewFrame(picture, 0, 0);
    }
}

}  // namespace kf
