// The driver's title output: encoders for the titleset's DVD streams, the
// frame rate and pulldown choice, and the multiplexer over the VOB files.
#include "engine/U_av_convert_50_output.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/U_av_convert_50.h"
#include "engine/title_context.h"
#include "engine/video_encoder_thread.h"
#include "engine/mux/mux_titleset.h"
#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/language_tables.h"
#include "input/av_input_file.h"
#include "input/audio/audio_file.h"
#include "input/av_titlesets.h"
#include "model/disc_limits.h"
#include "model/image_processing.h"

namespace kf {

namespace {

// Picture durations and subpicture times are counted in these ticks: a picture at 25 fps lasts
// 3600 of them, one at 30000/1001 lasts 3003.
constexpr AVRational kStreamTimeBase{1, 90000};

// Rates a DVD can carry at its coded rate or by pulldown. The encoder lists
// more (its rate extension reaches 15, 16, 18, 20 ...), but those give no
// DVD stream.
constexpr AVRational kDvdRates[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}};

// As a float, 29.97 lies a hair below 30000/1001 (about 29.97003), so a title already at the full
// NTSC rate never tests as slower than its target and gets no pulldown.
double TargetRate(bool pal)
{
    // The NTSC figure as the single-precision value the pulldown check uses.
    return pal ? 25.0 : double(29.97f);
}

// Inputs of other types are passed over. Null means no usable source, which the rate choice takes
// as an unknown rate.
TAV_Input_Stream* FirstSource(const Tbase_output_stream& stream)
{
    for (TBase_stream* in : stream.Inputs())
        if (auto* s = dynamic_cast<TAV_Input_Stream*>(in))
            return s;
    return nullptr;
}

// Returns null both for an id with no FFmpeg counterpart and for a codec the linked FFmpeg can't
// encode, so callers need one test for the two cases.
const AVCodec* FindEncoder(uint32_t codecId)
{
    const AVCodecID id = ToAVCodecID(CodecID(codecId));
    return id != AV_CODEC_ID_NONE ? avcodec_find_encoder(id) : nullptr;
}

QString AvErrorText(int rc)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

}  // namespace

TTitleOutputStream::~TTitleOutputStream()
{
    // This takes a null context and nulls the pointer it frees, so a context already released by
    // CloseTitleOutput is not freed twice.
    avcodec_free_context(&ctx);
}

// Moves the sound earlier by first taking back delay still waiting in sync_offset, then adding
// what is left to cut_ahead. With sync_offset 300 and by 500, sync_offset drops to 0 and cut_ahead
// grows by 200. A negative sync_offset is left as it is, and by must not be negative, since it is
// the upper bound of the clamp.
void TTitleOutputStream::SoundEarlier(int64_t by)
{
    const int64_t pending = std::clamp<int64_t>(sync_offset, 0, by);
    sync_offset -= pending;
    cut_ahead += by - pending;
}

namespace {
// How far apart (µs) the sound's hole and the pictures' gap may be met and
// be the same gap: the streams of a file lie that close.
constexpr int64_t kSameGap = 1000000;
}  // namespace

// One half of a pairing with PicturesMovedAtGap, in which either side may come first. If the
// pictures have already moved at this gap, the amount owed is handed to the caller and cleared, so
// it is given out once. Otherwise the hole stays noted as unfollowed and 0 is returned.
int64_t TTitleOutputStream::SoundHoleAt(int64_t at)
{
    hole_at = at;
    hole_followed = false;
    // INT64_MIN marks a position not yet recorded. It has to be tested before the subtraction,
    // which would overflow with it. A distance of exactly kSameGap still counts as the same gap.
    if (owed == 0 || owed_at == INT64_MIN || std::llabs(owed_at - at) > kSameGap)
        return 0;
    const int64_t by = owed;
    owed = 0;
    hole_followed = true;
    return by;
}

// The other half of the pairing. When the sound's hole is already known and unanswered, the shift
// is applied to the sound here. Otherwise it is kept for SoundHoleAt to collect.
void TTitleOutputStream::PicturesMovedAtGap(int64_t at, int64_t by, bool copied)
{
    if (hole_at != INT64_MIN && !hole_followed && std::llabs(hole_at - at) <= kSameGap) {
        hole_followed = true;
        // A copied stream takes the signed shift into sync_offset, even a negative one. For other
        // streams a backward shift goes through SoundEarlier, which uses up waiting delay before
        // it asks for a cut.
        if (by > 0 || copied)
            sync_offset += by;
        else
            SoundEarlier(-by);
        return;
    }
    // A newer shift replaces one that was not collected; the two are not added up. A shift of 0
    // amounts to nothing owed.
    owed = by;
    owed_at = at;
}

// The order video, audio, subtitle is the one in which OpenTitleOutput hands out indexes, so a
// stream's place here equals its index. The pointers are borrowed and last as long as the output
// that owns the streams.
std::vector<TTitleOutputStream*> TTitleOutput::All() const
{
    std::vector<TTitleOutputStream*> all;
    for (const auto* list : {&video, &audio, &subtitle})
        for (const auto& s : *list)
            all.push_back(s.get());
    return all;
}

// Picks the DVD rate nearest to the source's. Frame compensation, or a rate that is zero, negative
// or not finite, selects the standard's own rate instead. A 15 fps source gets 24000/1001, the
// lowest on the list, and a 50 fps source gets 30000/1001.
AVRational ChooseTitleFrameRate(double sourceRate, bool pal, bool compensation)
{
    const double standard = pal ? 25.0 : 30000.0 / 1001.0;
    double wanted = sourceRate;
    if (compensation || !std::isfinite(wanted) || wanted <= 0)
        wanted = standard;
    AVRational best = kDvdRates[0];
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const AVRational& r : kDvdRates) {
        const double d = std::fabs(wanted - av_q2d(r));
        // The strict comparison keeps the earlier entry on a tie: 24.5 lies equally far from 24
        // and 25 and gives 24.
        if (d < bestDistance) {
            bestDistance = d;
            best = r;
        }
    }
    return best;
}

// About half a second of pictures, rounded to nearest with ties to even in the default rounding
// mode: 25 fps gives 13, 30000/1001 gives 15, and 24 gives 12.5 and so 12.
int TitleGopSize(AVRational rate)
{
    return int(std::nearbyint(av_q2d(rate) * 0.5 + 0.5));
}

// Builds the streams, their encoder contexts and the multiplexer, but opens no encoder;
// OpenEncoder does that later. Failures before the multiplexer is set up are logged and return
// false, except that a failed context allocation for sound or subtitles throws, as do parameters
// the multiplexer rejects.
bool OpenTitleOutput(TTitleContext& title)
{
    // The encoder thread goes before the output whose encoders and multiplexer it uses, the same
    // order as in CloseTitleOutput.
    title.encoder.reset();
    title.output.reset();
    Tav_titleset* ts = title.titleset;
    tmux_titleset* mux = title.record;
    TEncodingParameters& params = title.parameters;
    if (!ts || !mux) {
        title.Log(EVT_ERROR, QStringLiteral("Output format unknown"), {});
        return false;
    }
    auto output = std::make_shared<TTitleOutput>();
    TDvdOutput& out = output->out;
    const bool pal = ts->IsPal();
    out.standard = pal ? QStringLiteral("pal") : QStringLiteral("ntsc");
    out.titleset = mux;

    try {
        out.stream = std::make_unique<TFileClusterRWStream>(title.driver.OutputCluster());
    } catch (const std::exception& e) {
        title.Log(EVT_ERROR, QStringLiteral("Output ByteIoContext can't be allocated"), {});
        title.Log(EVT_ERROR, QString::fromUtf8(e.what()), {});
        return false;
    }

    // Runs on through the three lists and is the number the multiplexer knows a stream by. One
    // video, two audio and one subtitle stream get 0, 1 and 2, and 3.
    int index = 0;
    Tbase_output_streams& videoList = ts->output().video();
    for (int n = 0; n < videoList.Count(); ++n) {
        auto s = std::make_unique<TTitleOutputStream>();
        s->stream = dynamic_cast<TAV_output_stream*>(videoList.GetItem(n));
        s->kind = MUX_KIND_VIDEO;
        s->number = n;
        s->index = index++;
        s->id = 0xC0 + n;
        s->codec_id = videoList.GetItem(n)->st_codec_id;
        s->source = FirstSource(*videoList.GetItem(n));
        const AVCodec* codec = FindEncoder(s->codec_id);
        // The context belongs to the stream object from here on, so the early returns below free
        // it through the destructor.
        if (!codec || !(s->ctx = avcodec_alloc_context3(codec))) {
            title.Log(EVT_ERROR, QStringLiteral("Output video stream can't be encoded"), {});
            return false;
        }
        AVCodecContext* c = s->ctx;

        const bool compensation = title.frame_compensation;
        const AVRational rate =
            ChooseTitleFrameRate(s->source ? s->source->frame_rate : 0.0, pal, compensation);
        output->frame_rate = rate;
        title.frame_rate = av_q2d(rate);
        // In microseconds: 40000 at 25 fps, about 33366.7 at 30000/1001.
        title.frame_duration = 1000000.0 * rate.den / rate.num;
        // params refers to the title's own parameters, so these settings also reach the copies
        // that OpenVideoRunEncoder takes later.
        params.gop_size = TitleGopSize(rate);
        params.scenechange_threshold = 0;
        params.strict_gop = true;
        params.max_b_frames = kDvdMaxBFrames;
        // Multiplying before dividing keeps the integer result close: a buffer of 1002 starts at
        // 751, where dividing first would give 750.
        params.rc_initial_buffer_occupancy = params.rc_buffer_size * 3 / 4;
        // Returns a description of what was refused, empty on success. The fields assigned below
        // come after it, so they win over whatever the parameters put there.
        const std::string refused = ApplyVideoParameters(c, params);
        if (!refused.empty()) {
            title.Log(EVT_ERROR, QStringLiteral("Output video stream can't be encoded"), {});
            title.Log(EVT_ERROR, QString::fromStdString(refused), {});
            return false;
        }
        c->codec_type = AVMEDIA_TYPE_VIDEO;
        c->width = ts->GetOutputWidth();
        c->height = ts->GetOutputHeight();
        const double aspect = ts->IsWide() ? 16.0 / 9.0 : 4.0 / 3.0;
        // Pixel shape that stretches the coded size to the display aspect. For 720x576 shown at
        // 16:9 this is 1.4222, or 64/45; at 4:3 it is 16/15. Both terms of the fraction are
        // limited to 255.
        c->sample_aspect_ratio = av_d2q(aspect * c->height / c->width, 255);
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        // The inverse of the rate, so timestamps in this context count pictures.
        c->time_base = {rate.den, rate.num};
        c->framerate = rate;

        const double target = TargetRate(pal);
        const double v = av_q2d(rate);
        mux->pulldown = false;
        // Pulldown is for titles coded slower than the standard: 24000/1001 in an NTSC title is
        // about 6 fps short and gets it, while 25 fps in a PAL title does not. The 0.01 margin
        // absorbs rounding. With compensation on, the title is coded at the standard rate, so
        // nothing has to be repeated.
        if (!compensation && v < target && target - v > 0.01) {
            s->pulldown = std::make_unique<TPulldown>(v, target);
            mux->pulldown = true;
        }
        // Repeated fields show a picture's first field again after its
        // second: interlaced pictures going to a title that repeats fields
        // are deinterlaced, whatever their settings say.
        bool deinterlaced = false;
        // Each input is judged by the settings of its own file, found by queue position. The
        // result is written to every source stream, including false, so a value from an earlier
        // opening does not linger.
        for (TBase_stream* base : videoList.GetItem(n)->Inputs()) {
            auto* in = dynamic_cast<TAV_Input_Stream*>(base);
            if (!in)
                continue;
            TImageProcessing* own = nullptr;
            ts->img_processings().FindByQueuePos(in->OwnerFile() ? in->OwnerFile()->Queue_Pos : 0,
                                                 own);
            // Set for an interlaced source in a pulldown title when no deinterlacing method has
            // been chosen. Where the user picked a method, that one stands.
            in->whole_pictures = s->pulldown && in->Interlaced &&
                                 (!own || own->deinterleave_method == IDM_NONE);
            deinterlaced = deinterlaced || in->whole_pictures;
        }
        if (deinterlaced)
            title.Log(EVT_WARNING,
                      title.Translate(QStringLiteral(
                          "Interlaced video deinterlaced: at %.3f fps it reaches %.2f fps only "
                          "by repeated fields, which need whole pictures")),
                      {v, target});

        // Interlaced sources that are not deinterlaced keep their fields apart.
        TImageProcessing* settings =
            ts->img_processings().Count() > 0 ? ts->img_processings().GetItem(0) : nullptr;
        // Has to follow the loop above, which decides whole_pictures: a source that will be
        // deinterlaced no longer has separate fields to code. OpenVideoRunEncoder copies this flag
        // to its encoders.
        if (s->source && s->source->Interlaced && !s->source->whole_pictures &&
            (!settings || settings->deinterleave_method == IDM_NONE))
            c->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
        // Rounded to whole ticks: at 24000/1001 the exact 3753.75 becomes 3754.
        s->frame_duration = av_rescale_q(1, c->time_base, kStreamTimeBase);
        output->video.push_back(std::move(s));
    }

    Tbase_output_streams& audioList = ts->output().audio();
    for (int n = 0; n < audioList.Count(); ++n) {
        Tbase_output_stream* o = audioList.GetItem(n);
        auto s = std::make_unique<TTitleOutputStream>();
        s->stream = dynamic_cast<TAV_output_stream*>(o);
        s->kind = MUX_KIND_AUDIO;
        s->number = n;
        s->index = index++;
        s->id = 0x80 + n;
        s->codec_id = o->st_codec_id;
        s->language = Iso639ToThreeLetterStr(o->language);
        const AVCodec* codec = FindEncoder(s->codec_id);
        // The codec may be null here, and FFmpeg still allocates a context. A missing audio
        // encoder is reported when OpenEncoder looks it up again.
        s->ctx = avcodec_alloc_context3(codec);
        if (!s->ctx)
            throw std::bad_alloc();
        AVCodecContext* c = s->ctx;
        c->codec_type = AVMEDIA_TYPE_AUDIO;
        c->codec_id = ToAVCodecID(CodecID(s->codec_id));
        c->sample_rate = 48000;
        // One tick per sample, so audio timestamps count samples.
        c->time_base = {1, 48000};
        // A project may name more channels than a disc stream holds. The
        // speakers are those the title's audio converter gives.
        av_channel_layout_from_mask(&c->ch_layout,
                                    TAv_audio_resampler::OutputLayoutMask(
                                        std::clamp<int>(o->channels, 1, kMaxDiscAudioChannels)));
        c->bit_rate = o->bit_rate;
        c->strict_std_compliance = params.strict_std_compliance;
        output->audio.push_back(std::move(s));
    }

    Tbase_output_streams& subList = ts->output().subtitle();
    for (int n = 0; n < subList.Count(); ++n) {
        Tbase_output_stream* o = subList.GetItem(n);
        auto s = std::make_unique<TTitleOutputStream>();
        s->stream = dynamic_cast<TAV_output_stream*>(o);
        s->kind = MUX_KIND_SUBPICTURE;
        s->number = n;
        s->index = index++;
        s->id = 0x20 + n;
        // An id of 0 means the project named no codec, and the stream becomes a DVD subtitle.
        s->codec_id = o->st_codec_id ? o->st_codec_id : uint32_t(CODEC_ID_DVD_SUBTITLE);
        s->language = Iso639ToThreeLetterStr(o->language);
        s->ctx = avcodec_alloc_context3(nullptr);
        if (!s->ctx)
            throw std::bad_alloc();
        s->ctx->codec_type = AVMEDIA_TYPE_SUBTITLE;
        s->ctx->codec_id = ToAVCodecID(CodecID(s->codec_id));
        s->ctx->time_base = kStreamTimeBase;  // FFmpeg opens no encoder without one
        mux->RegisterSubpictureStream(s->id, s->language);
        output->subtitle.push_back(std::move(s));
    }

    // Zero or negative values in the parameters count as unset and fall back to the DVD figures.
    out.packet_size = params.packet_size > 0 ? params.packet_size : kDvdPackSize;
    out.mux_rate = params.mux_rate > 0 ? params.mux_rate : kDvdMuxRate;
    out.preload = kDvdPreload;
    out.max_delay = kDvdMaxDelay;
    // The multiplexer holds on to this stream for writing, so the stream must outlive it.
    out.muxer = std::make_unique<DvdMuxer>(*out.stream);
    out.muxer->SetEndWithLastPicture(true);
    for (TTitleOutputStream* s : output->All()) {
        if (s->kind == MUX_KIND_VIDEO)
            out.muxer->AddStream(s->index, MUX_KIND_VIDEO, int(s->codec_id));
        else if (s->kind == MUX_KIND_AUDIO)
            out.muxer->AddStream(s->index, MUX_KIND_AUDIO, int(s->codec_id),
                                 s->ctx->ch_layout.nb_channels, 48000, s->language, false, s->id);
        else
            out.muxer->AddStream(s->index, MUX_KIND_SUBPICTURE, int(s->codec_id), 0, 0, s->language,
                                 false, s->id);
    }
    const TFileCluster& cluster = title.driver.OutputCluster();
    out.file_name = cluster.Count() > 0 ? cluster.Atoms(0).FileName() : QString();
    // The record keeps the folder of the VOB files for its IFO.
    mux->SetPath(QFileInfo(out.file_name).absolutePath());
    // Stored before the multiplexer checks its parameters, so that if the throw below happens, the
    // title still holds the output and CloseTitleOutput can release it.
    title.output = output;
    if (out.muxer->AdvDvdMuxSetParameters(out.standard, mux) < 0) {
        title.Log(EVT_ERROR, title.Translate(QStringLiteral("%s: Invalid encoding parameters")),
                  {out.file_name});
        throw EJobAbort(QStringLiteral("%1: Invalid encoding parameters").arg(out.file_name));
    }
    // Packets written before the loop starts (tests) go straight through.
    title.encoder = std::make_unique<TVideoEncoderThread>(title, false);
    return true;
}

// Works the rate control's formula backwards, from a wanted average complexity to the initial
// value that produces it. With 1620 macroblocks, qcompress 1 and a complexity of 375039, growth is
// 1.08995 and the result is about 1. Inputs that are not positive give 0.
double PrimedInitialComplexity(double complexity, int mbs, double qcompress)
{
    if (complexity <= 0 || mbs <= 0 || qcompress <= 0)
        return 0;
    // Given an initial complexity c, the one-pass rate control of FFmpeg's
    // MPEG encoders first counts 1800 pictures of c * (1 + i / 10000) bits a
    // macroblock, nine tenths of them texture, at quantiser 2; the rate it
    // then allots a picture follows the ratio of the picture's complexity
    // (its texture bits at quantiser 2, times that quantiser's lambda,
    // raised to qcompress) to their average. Bits x quality is what a coded
    // picture's complexity comes to.
    constexpr int kPrimed = 1800;
    // Becomes the mean of the ramp after raising to qcompress, the factor by which the 1800
    // assumed pictures lift the average above that of the first.
    double growth = 0;
    for (int i = 0; i < kPrimed; ++i)
        growth += std::pow(1.0 + i / 10000.0, qcompress);
    growth /= kPrimed;
    // Undoes the power, leaving texture bits times lambda for a whole picture. The division below
    // then takes out the texture share, the quantiser, its lambda and the macroblock count.
    const double texture = std::pow(complexity / growth, 1.0 / qcompress);
    return texture / (0.9 * 2 * FF_QP2LAMBDA * double(mbs));
}

// Opens a separate encoder for the run of pictures starting at first, using the stream's own
// context purely as a model. The caller owns the returned context and must free it. A bitRate or
// complexity of 0 or less keeps the title's setting, and failure throws EWriteError.
AVCodecContext* OpenVideoRunEncoder(const TTitleContext& title, const TTitleOutputStream& s,
                                    int64_t first, int initialOccupancy, int64_t bitRate,
                                    double complexity)
{
    const AVCodecContext* model = s.ctx;
    const AVCodec* codec = FindEncoder(s.codec_id);
    AVCodecContext* c = codec && model ? avcodec_alloc_context3(codec) : nullptr;
    if (!c)
        throw EWriteError(QStringLiteral("Output video stream can't be encoded"));
    // A copy, because occupancy, bit rate and complexity differ from run to run and must not reach
    // the title or other runs.
    TEncodingParameters params = title.parameters;
    params.rc_initial_buffer_occupancy = initialOccupancy;
    if (bitRate > 0)
        params.bit_rate = bitRate;
    if (complexity > 0) {
        // Partial macroblocks count as whole ones: 720x576 gives 45 x 36 = 1620.
        const int mbs = ((model->width + 15) / 16) * ((model->height + 15) / 16);
        params.rc_initial_cplx =
            float(PrimedInitialComplexity(complexity, mbs, params.qcompress));
    }
    std::string refused = ApplyVideoParameters(c, params);
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->width = model->width;
    c->height = model->height;
    c->sample_aspect_ratio = model->sample_aspect_ratio;
    c->pix_fmt = model->pix_fmt;
    c->time_base = model->time_base;
    c->framerate = model->framerate;
    c->flags |= model->flags & AV_CODEC_FLAG_INTERLACED_DCT;
    c->thread_count = 1;  // the runs are the parallel work
    // The time code of a group is its first picture's coding number, counted
    // from the title's start (frames per time-code second: the rate rounded).
    const AVRational rate = model->framerate;
    // Adding half the denominator rounds to nearest: 30000/1001 gives 30 and 24000/1001 gives 24.
    // An unset rate gives 0, which skips the time code and avoids dividing by zero.
    const int64_t fps = rate.den > 0 ? (rate.num + rate.den / 2) / rate.den : 0;
    if (fps > 0 && first > 0) {
        char code[48];
        // Picture 4512 at 25 fps is 180 seconds and 12 pictures, written as 00:03:00:12.
        std::snprintf(code, sizeof code, "%02lld:%02lld:%02lld:%02lld",
                      static_cast<long long>(first / (fps * 3600)),
                      static_cast<long long>(first / (fps * 60) % 60),
                      static_cast<long long>(first / fps % 60),
                      static_cast<long long>(first % fps));
        // Must be set before the encoder is opened, which reads it then. An earlier refusal is
        // kept as the one to report.
        if (av_opt_set(c->priv_data, "gop_timecode", code, 0) < 0 && refused.empty())
            refused = "gop_timecode";
    }
    // A refused setting skips the opening but still yields an error code, so both kinds of failure
    // share the cleanup below.
    const int rc = refused.empty() ? avcodec_open2(c, codec, nullptr) : AVERROR(EINVAL);
    if (rc < 0) {
        avcodec_free_context(&c);
        throw EWriteError(QStringLiteral("The video encoder of the run from picture %1 can't be "
                                         "opened: %2")
                              .arg(first)
                              .arg(refused.empty() ? AvErrorText(rc)
                                                   : QString::fromStdString(refused)));
    }
    return c;
}

// Opens the stream's encoder if it is active and not yet open, then logs a line describing it; a
// stream already open is just described. A failed opening closes the whole title output, so after
// false the caller must not rely on s still existing.
bool OpenEncoder(TTitleContext& title, TTitleOutputStream& s)
{
    AVCodecContext* c = s.ctx;
    if (!c)
        return false;
    const int number = s.index + 1;
    if (s.active && !s.encoder_open) {
        const AVCodec* codec = FindEncoder(s.codec_id);
        if (!codec) {
            title.Log(EVT_ERROR,
                      title.Translate(QStringLiteral("Unsupported encoder for output stream #%d")),
                      {number});
            CloseTitleOutput(title);
            return false;
        }
        if (s.kind == MUX_KIND_AUDIO) {
            // AC-3 takes planar float, MPEG audio 16-bit samples.
            c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
            // Takes whichever of the two supported layouts the encoder lists first. If neither is
            // listed, the encoder's first format stays, or 16-bit when it publishes no list.
            for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
                if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_FLTP) {
                    c->sample_fmt = *f;
                    break;
                }
        }
        if (s.kind != MUX_KIND_SUBPICTURE && title.codec_threads > 1)
            c->thread_count = title.codec_threads;
        const int rc = avcodec_open2(c, codec, nullptr);
        if (rc < 0) {
            title.Log(EVT_ERROR,
                      title.Translate(QStringLiteral("Error while opening encoder for stream #%d - "
                                                     "due to bad values (possibly incorrect "
                                                     "parameters)")) +
                          QStringLiteral("\n%s"),
                      {number, AvErrorText(rc)});
            CloseTitleOutput(title);
            return false;
        }
        // CloseTitleOutput goes by this flag when it counts packets and warns about empty streams.
        s.encoder_open = true;
    }

    char buf[1024] = {};
    avcodec_string(buf, sizeof buf, c, 1);
    QString description = QString::fromUtf8(buf);
    const int colon = description.indexOf(QLatin1Char(':'));
    // FFmpeg's text begins with the media type, as in "Video: mpeg2video"; skipping the colon and
    // the space after it leaves the part the log line needs.
    if (colon >= 0)
        description = description.mid(colon + 2);

    const bool pal = title.titleset && title.titleset->IsPal();
    QString line;
    if (s.kind == MUX_KIND_VIDEO) {
        line = SafeFormat(title.Translate(QStringLiteral("Output Stream #%d (VIDEO) - %s")),
                          {number, description});
        if (s.active) {
            // The time base is one picture long, so its inverse is the coded rate: 1001/24000
            // shows as 23.976.
            const double rate = av_q2d(av_inv_q(c->time_base));
            line += QStringLiteral(", ");
            line += SafeFormat(
                title.Translate(s.pulldown
                                    ? QStringLiteral("pulldown: %.3f -> %.2f Fps")
                                    : QStringLiteral("frame compensation: %.3f -> %.2f Fps")),
                {rate, TargetRate(pal)});
        }
    } else if (s.kind == MUX_KIND_AUDIO) {
        line = SafeFormat(title.Translate(QStringLiteral("Output Stream #%d (AUDIO) - %s")),
                          {number, description});
    } else {
        line = SafeFormat(title.Translate(QStringLiteral("Output Stream #%d (SUBTITLE) - %s")),
                          {number, description});
    }
    title.LogText(EVT_INFO, line);
    return true;
}

// Releases the encoders and multiplexer and closes the title's input decoders as well. Returns
// true if the opened streams counted at least one packet. A second call finds no output and
// returns false. With report off, empty streams are passed over without a warning.
bool CloseTitleOutput(TTitleContext& title, bool report)
{
    int64_t total = 0;
    // The encoder side lets go of the encoders and the multiplexer first.
    title.encoder.reset();
    // The local pointer keeps the streams alive through the loop while the title already shows no
    // output.
    if (auto output = title.output) {
        title.output.reset();
        for (TTitleOutputStream* s : output->All()) {
            // Streams whose encoder was not opened are neither counted nor warned about; their
            // contexts go with the stream object.
            if (!s->encoder_open)
                continue;
            avcodec_free_context(&s->ctx);
            s->encoder_open = false;
            total += s->packet_count;
            s->pulldown.reset();
            if (s->packet_count == 0 && report) {
                const QString what =
                    s->kind == MUX_KIND_VIDEO
                        ? QStringLiteral("No data in video stream #%d. Check source file.")
                    : s->kind == MUX_KIND_AUDIO
                        ? QStringLiteral("No data in audio stream #%d. Check source file.")
                        : QStringLiteral("No data in subtitle stream #%d. Check source file.");
                title.Log(EVT_WARNING, title.Translate(what), {s->index + 1});
            }
        }
        // The multiplexer goes before the stream it writes into.
        output->out.muxer.reset();
        output->out.stream.reset();
    }
    // Runs even when there was no output, so decoders opened before a failed start are closed too.
    if (Tav_titleset* ts = title.titleset) {
        for (int i = 0; i < ts->FileSet().Count(); ++i) {
            auto* file = dynamic_cast<TAv_input_file*>(ts->FileSet().GetItem(i));
            if (!file)
                continue;
            for (int k = 0; k < file->streams().Count(); ++k) {
                auto* in = dynamic_cast<TAV_Input_Stream*>(file->streams().GetItem(k));
                if (!in)
                    continue;
                if (in->DecoderOpen())
                    in->CloseDecoder();
                in->FreeProcessing();
            }
        }
    }
    return total > 0;
}

}  // namespace kf
