// The title's audio path: decoded frames become 16-bit samples at their own
// rate, the decoded amount is checked against the packet times (a lag is
// made up with silence), then the converter brings the samples to the DVD
// layout and rate, a FIFO cuts them into encoder frames and every encoded
// frame goes to the multiplexer with its time stamps.
#include "engine/title_transcode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/fifo.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/U_av_convert_50_output.h"
#include "engine/copied_audio_check.h"
#include "engine/title_context.h"
#include "engine/title_timing.h"
#include "foundation/codec_ids.h"
#include "foundation/ffmpeg_binding.h"
#include "input/audio/audio_file.h"
#include "input/audio/unnamed_channels.h"
#include "input/av_titlesets.h"
#include "platform/errors.h"

namespace kf {

namespace {

constexpr size_t kAudioFifoBytes = 4194304;
constexpr int64_t kSilenceBlockBytes = 2097152;
constexpr int kMaxConverterChannels = 6;
// A first sound this little (µs) after its packet's time is taken as on it.
constexpr int64_t kFirstSoundTolerance = 1000;
// Sound held back for the pictures' rounding goes on unmoved past this much
// (µs): a video that starts this late has its own delay to keep.
constexpr int64_t kSoundWaitLimit = 3000000;

void EnsureSize(std::vector<uint8_t>& buffer, size_t size)
{
    if (buffer.size() < size)
        buffer.resize(size);
}

bool IsAac(uint32_t codec)
{
    return codec == CODEC_ID_AAC || codec == CODEC_ID_MPEG4AAC;
}

// The speaker order a codec delivers when the frame does not name it: the
// codec's own map, the WAV order for unsigned 16-bit PCM too, else direct.
void MapByCodec(TAv_audio_resampler& r, uint32_t codec, int channels)
{
    if (codec == CODEC_ID_PCM_U16LE || codec == CODEC_ID_PCM_U16BE)
        r.MapChannelsWAV(channels);
    else if (!r.MapChannelsByCodec(CodecID(codec), channels))
        r.MapChannelsDirect(channels);
}

uint32_t SourceCodec(const TTranscodeStream& s)
{
    if (s.in->st_codec_id)
        return s.in->st_codec_id;
    return s.in->st ? uint32_t(FromAVCodecID(s.in->st->codecpar->codec_id)) : 0;
}

// Whether a stream's packet times are as fine as its samples (MP4 counts
// them, a transport stream's clock is finer).
bool TimedToTheSample(const TTranscodeStream& s)
{
    const AVRational tb = s.in->st ? s.in->st->time_base : AVRational{0, 0};
    return tb.num > 0 && tb.den > 0 && s.sample_rate > 0 &&
           int64_t(tb.num) * s.sample_rate <= int64_t(tb.den);
}

// Samples per encoder frame: the encoder's frame, or 5 ms for encoders that
// take any count (PCM).
int FrameSamples(const AVCodecContext* c)
{
    return c->frame_size > 1 ? c->frame_size : std::max(c->sample_rate / 200, 1);
}

// The stamp of a copied frame starting at us in the title: rounded down,
// also before zero, so that frames back to back stay a whole frame apart.
int64_t CopiedFrameTicks(const TTitleContext& title, int64_t us)
{
    return av_rescale_rnd(us, 9, 100, AV_ROUND_DOWN) + title.StampFrameTicks();
}

}  // namespace

bool TTitleTranscoder::SetupAudioStream(TTranscodeStream& s)
{
    TTitleOutputStream* out = s.out;
    if (!s.in || !out || !out->ctx)
        return false;
    const AVCodecParameters* par = s.in->st ? s.in->st->codecpar : nullptr;
    const uint32_t codec = SourceCodec(s);
    int channels = par ? par->ch_layout.nb_channels : s.in->Channels;
    s.sample_rate = par ? par->sample_rate : int(s.in->samplerate);
    // Parametric stereo: AAC that says mono may decode as stereo.
    s.mono_as_stereo = IsAac(codec) && channels == 1;
    if (s.mono_as_stereo)
        channels = 2;
    s.channels = std::min(channels, kMaxConverterChannels);

    av_fifo_freep2(&s.fifo);
    s.fifo = av_fifo_alloc2(kAudioFifoBytes, 1, 0);
    if (!s.fifo) {
        m_title.Log(EVT_ERROR, m_title.Translate(QStringLiteral("audio fifo can't be initialized")),
                    {});
        return false;
    }

    s.resampler = std::make_unique<TAv_audio_resampler>();
    s.resampler->SetCompression(s.in->compress_audio);
    s.resampler->Curve().ShapeGain(-100.0f, float(s.in->compress_audio_maxgain) / 10.0f);
    if (s.channels > 0) {
        try {
            MapByCodec(*s.resampler, codec, s.channels);
        } catch (const Error&) {
            // Decoded frames name their speakers; the codec map only serves
            // frames that do not.
        }
    }
    // A source that states no format yet is set up by its first frame.
    if (s.channels > 0 && s.sample_rate > 0 &&
        !s.resampler->Init(out->ctx->ch_layout.nb_channels, s.channels, s.sample_rate,
                           out->ctx->sample_rate)) {
        m_title.Log(
            EVT_ERROR,
            m_title.Translate(
                QStringLiteral("Audio of stream #%d can't be converted to %d Hz, %d channels")),
            {s.index + 1, out->ctx->sample_rate, out->ctx->ch_layout.nb_channels});
        return false;
    }
    s.decoded_bytes = 0;
    s.decoded_time = 0;
    s.sound_placed = false;
    s.s16_format = -1;
    return true;
}

namespace {

// Collects one packet's decoded audio as interleaved 16-bit samples in the
// driver's decoded-audio buffer; what does not fit goes on early.
class TDecodedAudio {
public:
    TDecodedAudio(TTitleTranscoder& transcoder, TTranscodeStream& s, std::vector<uint8_t>& buffer)
        : m_driver(transcoder), m_title(transcoder.Title()), m_s(s), m_buffer(buffer)
    {
    }

    // Converts and keeps a decoded frame; false when it carried nothing usable.
    bool Add(const AVFrame* frame, const AVCodecContext* ctx)
    {
        const int fc = frame->ch_layout.nb_channels;
        const int rate = frame->sample_rate > 0 ? frame->sample_rate : ctx->sample_rate;
        if (fc <= 0 || rate <= 0 || frame->nb_samples <= 0)
            return false;
        const bool upmix = m_s.mono_as_stereo && fc == 1;
        const bool downmix = fc > kMaxConverterChannels;
        const int channels = upmix ? 2 : downmix ? kMaxConverterChannels : fc;

        if (channels != m_s.channels || rate != m_s.sample_rate || m_s.resampler->InChannels() == 0)
            Reformat(channels, rate);
        const int order = frame->ch_layout.order;
        const uint64_t mask = order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
        if (frame->format != m_s.s16_format || rate != m_s.s16_rate || fc != m_s.s16_channels ||
            order != m_s.s16_order || mask != m_s.s16_mask)
            BuildConverter(frame, rate, channels, upmix, downmix);

        const size_t need = size_t(frame->nb_samples) * size_t(channels) * 2;
        if (m_size + need > m_buffer.size())
            Deliver(false);
        EnsureSize(m_buffer, need);
        uint8_t* dst[1] = {m_buffer.data() + m_size};
        const int n =
            swr_convert(m_s.to_s16, dst, frame->nb_samples,
                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (n <= 0)
            return false;
        const int64_t bytes = int64_t(n) * channels * 2;
        m_size += size_t(bytes);
        m_s.decoded_bytes += bytes;
        m_s.decoded_time = m_s.decoded_bytes * 500000 / (int64_t(rate) * channels);
        return true;
    }

    // Hands the collected samples on; checkLag: the decoder has taken the
    // whole packet, so the decoded amount can be held against its times.
    void Deliver(bool checkLag, const TPacketStamp* stamp = nullptr)
    {
        if (m_size == 0)
            return;
        if (checkLag && stamp && stamp->time_usable && !m_title.no_gap_fix)
            CheckLag(*stamp);
        m_s.sound_placed = true;
        const size_t from = LeaveOutAhead();
        m_driver.InsertSilence(m_s);
        m_driver.EncodeAudio(m_s, m_buffer.data() + from, int64_t(m_size - from));
        m_size = 0;
    }

private:
    // A sound to move earlier (the pictures landed before their times):
    // its next samples are left out. Answers the bytes to skip.
    size_t LeaveOutAhead()
    {
        int64_t& cut = m_s.out->cut_ahead;
        if (cut <= 0 || m_s.sample_rate <= 0 || m_s.channels <= 0)
            return 0;
        const int64_t frameBytes = int64_t(m_s.channels) * 2;
        const int64_t want = cut * m_s.sample_rate / 1000000;
        const int64_t have = int64_t(m_size) / frameBytes;
        const int64_t n = std::min(want, have);
        cut = n == want ? 0 : cut - n * 1000000 / m_s.sample_rate;
        return size_t(n * frameBytes);
    }

    void CheckLag(const TPacketStamp& stamp)
    {
        const int64_t lag = stamp.N - m_s.decoded_time;
        if (m_s.gap_packet >= 0 && stamp.number >= m_s.gap_packet) {
            m_s.gap_packet = -1;
            if (-lag > kFirstSoundTolerance) {
                LeaveOutOverlap(-lag);
                return;
            }
        }
        // The codec's tolerance is for packet times that wander; where the
        // first sound starts is known to the sample.
        const int64_t tolerance = m_s.sound_placed
                                      ? AudioLagThreshold(SourceCodec(m_s), TimedToTheSample(m_s))
                                      : kFirstSoundTolerance;
        if (lag <= tolerance)
            return;
        m_title.Log(
            EVT_INFO,
            m_title.Translate(QStringLiteral("Stream #%d - Audio sync at %.2f ms: %.2f ms added")),
            {m_s.index + 1, double(m_s.decoded_time) / 1000.0, double(lag) / 1000.0});
        // The decoded position jumps to where the packet says it is.
        m_s.decoded_bytes = stamp.N * m_s.sample_rate * m_s.channels * 2 / 1000000;
        m_s.decoded_time = stamp.N;
        m_s.out->sync_offset += lag;
        // As long as the pictures' gap there came out on the disc.
        const int64_t moved = m_s.out->SoundHoleAt(stamp.P + m_title.state.segment_offset);
        if (moved > 0)
            m_s.out->sync_offset += moved;
        else if (moved < 0)
            m_s.out->SoundEarlier(-moved);
    }

    // Sound decoded past its packet's times after a gap: silence still to
    // come goes first, then the next samples; the decoded position goes
    // back to the times.
    void LeaveOutOverlap(int64_t overlap)
    {
        m_title.Log(
            EVT_INFO,
            m_title.Translate(QStringLiteral("Stream #%d - Audio sync at %.2f ms: %.2f ms left out")),
            {m_s.index + 1, double(m_s.decoded_time) / 1000.0, double(overlap) / 1000.0});
        m_s.out->SoundEarlier(overlap);
        m_s.decoded_time -= overlap;
        m_s.decoded_bytes = m_s.decoded_time * m_s.sample_rate * m_s.channels * 2 / 1000000;
    }

    // The source changed its channels or rate (or states them only now):
    // what came before goes out in the old format, the count keeps its time.
    void Reformat(int channels, int rate)
    {
        TTitleOutputStream& out = *m_s.out;
        TAv_audio_resampler& r = *m_s.resampler;
        Deliver(false);
        if (r.InChannels() > 0)
            m_driver.EncodeAudio(m_s, nullptr, 0);
        m_s.channels = channels;
        m_s.sample_rate = rate;
        if (!r.Init(out.ctx->ch_layout.nb_channels, channels, rate, out.ctx->sample_rate))
            throw Error(
                QStringLiteral("Audio of stream #%1 can't be converted (%2 Hz, %3 channels)")
                    .arg(m_s.index + 1)
                    .arg(rate)
                    .arg(channels));
        m_s.decoded_bytes = m_s.decoded_time * rate * channels * 2 / 1000000;
    }

    void BuildConverter(const AVFrame* frame, int rate, int channels, bool upmix, bool downmix)
    {
        // Channels the source names no speakers for take the usual layout
        // of their count, or are folded as a whole.
        const int fc = frame->ch_layout.nb_channels;
        AVChannelLayout inLayout{};
        bool fold = false;
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            fold = !UnnamedChannelLayout(fc, inLayout);
            if (fold)
                av_channel_layout_default(&inLayout, fc);
        } else if (av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0) {
            throw std::bad_alloc();
        }
        AVChannelLayout outLayout{};
        if (upmix || downmix)
            av_channel_layout_default(&outLayout, channels);
        else if (av_channel_layout_copy(&outLayout, &inLayout) < 0)
            throw std::bad_alloc();
        swr_free(&m_s.to_s16);
        int rc = swr_alloc_set_opts2(&m_s.to_s16, &outLayout, AV_SAMPLE_FMT_S16, rate, &inLayout,
                                     AVSampleFormat(frame->format), rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (rc >= 0 && upmix) {
            // The mono signal on both sides at full level, as a stereo decode gives it.
            const double both[2] = {1.0, 1.0};
            rc = swr_set_matrix(m_s.to_s16, both, 1);
        } else if (rc >= 0 && fold) {
            const std::vector<double> matrix = FoldUnnamedChannels(fc, outLayout);
            rc = matrix.empty() ? AVERROR(EINVAL) : swr_set_matrix(m_s.to_s16, matrix.data(), fc);
        }
        if (rc >= 0)
            rc = swr_init(m_s.to_s16);
        if (rc < 0) {
            av_channel_layout_uninit(&outLayout);
            swr_free(&m_s.to_s16);
            m_s.s16_format = -1;
            throw Error(QStringLiteral("Decoded audio of stream #%1 can't be converted")
                            .arg(m_s.index + 1));
        }
        // Frames in a known order name their speakers; the codec's map is for the rest.
        if (!m_s.resampler->MapChannelsFromLayout(outLayout))
            MapByCodec(*m_s.resampler, SourceCodec(m_s), channels);
        av_channel_layout_uninit(&outLayout);
        m_s.s16_format = frame->format;
        m_s.s16_rate = rate;
        m_s.s16_channels = frame->ch_layout.nb_channels;
        m_s.s16_order = frame->ch_layout.order;
        m_s.s16_mask =
            frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    }

    TTitleTranscoder& m_driver;
    TTitleContext& m_title;
    TTranscodeStream& m_s;
    std::vector<uint8_t>& m_buffer;
    size_t m_size = 0;
};

}  // namespace

bool TTitleTranscoder::DecodeAudioPacket(TTranscodeStream& s, const AVPacket* packet)
{
    TAV_Input_Stream* in = s.in;
    IDecoder* decoder = in ? in->Decoder() : nullptr;
    if (!decoder || !in->DecoderOpen() || !s.out || !s.resampler || !s.fifo)
        return false;
    if (packet && packet->size <= 0)
        return false;
    AVCodecContext* ctx = decoder->Context();
    TTranscodeState& state = m_title.state;
    EnsureSize(state.decoded_audio, kDecodedAudioBytes);
    if (!s.decoded)
        s.decoded = MakeAvFrame();
    AVFrame* frame = s.decoded.get();

    if (packet) {
        s.Remember(s.stamp);
        // Frames carry the number of the packet that brought them.
        ctx->reordered_opaque = s.stamp.number;
    }
    s.decoded_time = s.channels > 0 && s.sample_rate > 0
                         ? s.decoded_bytes * 500000 / (int64_t(s.sample_rate) * s.channels)
                         : 0;

    TDecodedAudio decoded(*this, s, state.decoded_audio);
    bool produced = false;
    int64_t lastNumber = -1;
    auto receive = [&] {
        for (;;) {
            if (decoder->ReceiveFrame(frame) < 0)
                return;
            // Our own decoders answer each packet at once and carry no number.
            lastNumber = decoder->IsOwn() ? s.stamp.number : frame->reordered_opaque;
            produced = decoded.Add(frame, ctx) || produced;
            av_frame_unref(frame);
        }
    };

    int sent = decoder->SendPacket(packet);
    if (sent == AVERROR(EAGAIN)) {
        receive();
        sent = decoder->SendPacket(packet);
    }
    // A refused packet (decoding error) still counts as handled.
    const bool consumed = sent >= 0 || sent == AVERROR_EOF;
    if (sent != AVERROR(EAGAIN))
        receive();

    // None kept: the decoder held it too long to tell.
    const TPacketStamp* stamp = lastNumber >= 0 ? s.Recall(lastNumber) : nullptr;
    decoded.Deliver(consumed, stamp);

    if (!packet) {
        // End of the segment or title: nothing may wait for the next source.
        decoder->Flush();
        PadAudioFifo(s, !m_title.state.clock_goes_on);
        return true;
    }
    // The decoder took nothing and gave nothing.
    return !(sent == AVERROR(EAGAIN) && !produced);
}

bool TTitleTranscoder::InsertSilence(TTranscodeStream& s)
{
    TTitleOutputStream* out = s.out;
    if (!out || s.channels <= 0 || s.sample_rate <= 0)
        return false;
    const int64_t samples = SilenceSamples(out->sync_offset, s.sample_rate);
    if (samples <= 0)
        return false;
    const int64_t frameBytes = int64_t(s.channels) * 2;
    int64_t bytes = samples * frameBytes;
    // Whole sample frames per block, so no block splits one.
    const int64_t block = std::min(bytes, kSilenceBlockBytes / frameBytes * frameBytes);
    std::vector<uint8_t> zeros(size_t(block), 0);
    while (bytes > 0) {
        const int64_t n = std::min(bytes, block);
        EncodeAudio(s, zeros.data(), n);
        bytes -= n;
    }
    out->sync_offset = 0;
    return true;
}

void TTitleTranscoder::EncodeAudio(TTranscodeStream& s, const uint8_t* samples, int64_t size)
{
    TTitleOutputStream* out = s.out;
    if (!out || !out->ctx || !out->encoder_open || !s.resampler || !s.fifo)
        return;
    TAv_audio_resampler& r = *s.resampler;
    const int inChannels = r.InChannels();
    const int outChannels = r.OutChannels();
    if (inChannels <= 0 || outChannels <= 0)
        return;
    TTranscodeState& state = m_title.state;
    EnsureSize(state.converted_samples, kConvertedAudioBytes);
    auto* converted = reinterpret_cast<int16_t*>(state.converted_samples.data());
    const int capacity = int(state.converted_samples.size() / (size_t(outChannels) * 2));

    // Input frames per pass so that the converted ones fit the buffer.
    int chunk = std::max(1, int(int64_t(capacity - 64) * r.InRate() / r.OutRate()));
    while (chunk > 1 && r.MaxOutputFrames(chunk) > capacity)
        chunk /= 2;

    auto queue = [&](const int16_t* in, int frames) {
        const int got = r.Process(converted, in, frames);
        // The converter answers output frames, each of the output's channels.
        const size_t bytes = size_t(std::max(got, 0)) * size_t(outChannels) * 2;
        if (bytes > 0 && av_fifo_write(s.fifo, converted, bytes) < 0)
            throw Error(QStringLiteral("Audio FIFO of stream #%1 overflowed").arg(s.index + 1));
        EncodeQueuedAudio(s);
    };

    if (!samples) {
        // Drain what the rate converter still holds.
        queue(nullptr, 0);
        return;
    }
    const auto* in = reinterpret_cast<const int16_t*>(samples);
    int64_t frames = size / (2 * int64_t(inChannels));
    while (frames > 0) {
        const int n = int(std::min<int64_t>(frames, chunk));
        queue(in, n);
        in += int64_t(n) * inChannels;
        frames -= n;
    }
}

void TTitleTranscoder::EncodeQueuedAudio(TTranscodeStream& s)
{
    TTitleOutputStream& out = *s.out;
    const AVCodecContext* c = out.ctx;
    const int samples = FrameSamples(c);
    const size_t frameBytes = size_t(samples) * 2 * size_t(c->ch_layout.nb_channels);
    if (out.awaits_pictures) {
        const size_t limit = size_t(SilenceSamples(kSoundWaitLimit, c->sample_rate)) * 2 *
                             size_t(c->ch_layout.nb_channels);
        if (av_fifo_can_read(s.fifo) < limit)
            return;
        PlaceWaitingSound(0, &out);
    }
    TTranscodeState& state = m_title.state;
    EnsureSize(state.converted_samples, std::max(kConvertedAudioBytes, frameBytes));
    while (av_fifo_can_read(s.fifo) >= frameBytes) {
        av_fifo_read(s.fifo, state.converted_samples.data(), frameBytes);
        EncodeAudioFrame(s, reinterpret_cast<const int16_t*>(state.converted_samples.data()),
                         samples);
    }
}

void TTitleTranscoder::EncodeAudioFrame(TTranscodeStream& s, const int16_t* pcm, int samples)
{
    TTitleOutputStream& out = *s.out;
    AVCodecContext* c = out.ctx;
    const int channels = c->ch_layout.nb_channels;
    const int rate = c->sample_rate;
    TAV_output_stream* stream = out.stream;
    const int64_t endTime = stream ? stream->written_time : 0;

    Tav_titleset* ts = m_title.titleset;
    if (ts && ts->audio_snap_writers)
        ts->audio_snap_writers->WritePcm(
            uint8_t(out.index), reinterpret_cast<const uint8_t*>(pcm), endTime,
            samples * channels * 2, channels, rate);

    // One frame in the encoder's sample format, allocated once per stream.
    if (!s.encoder_frame)
        s.encoder_frame = MakeAvFrame();
    AVFrame* f = s.encoder_frame.get();
    if (!f->buf[0] || f->nb_samples != samples || f->format != c->sample_fmt ||
        f->ch_layout.nb_channels != channels) {
        av_frame_unref(f);
        f->format = c->sample_fmt;
        f->nb_samples = samples;
        f->sample_rate = rate;
        if (av_channel_layout_copy(&f->ch_layout, &c->ch_layout) < 0 ||
            av_frame_get_buffer(f, 0) < 0)
            throw std::bad_alloc();
    }
    if (av_frame_make_writable(f) < 0)
        throw std::bad_alloc();
    // The converter's speaker order into the encoder's (the layout's own).
    int to[8] = {};
    for (int ch = 0; ch < channels && ch < 8; ++ch)
        to[ch] = channels <= kMaxConverterChannels ? TAv_audio_resampler::OutputChannelOf(channels, ch)
                                                   : ch;
    switch (c->sample_fmt) {
        case AV_SAMPLE_FMT_S16: {
            auto* d = reinterpret_cast<int16_t*>(f->data[0]);
            for (int i = 0; i < samples; ++i)
                for (int ch = 0; ch < channels; ++ch)
                    d[i * channels + to[ch]] = pcm[i * channels + ch];
            break;
        }
        case AV_SAMPLE_FMT_S16P:
            for (int ch = 0; ch < channels; ++ch) {
                auto* plane = reinterpret_cast<int16_t*>(f->extended_data[to[ch]]);
                for (int i = 0; i < samples; ++i)
                    plane[i] = pcm[i * channels + ch];
            }
            break;
        case AV_SAMPLE_FMT_FLT: {
            auto* d = reinterpret_cast<float*>(f->data[0]);
            for (int i = 0; i < samples; ++i)
                for (int ch = 0; ch < channels; ++ch)
                    d[i * channels + to[ch]] = float(pcm[i * channels + ch]) * (1.0f / 32768.0f);
            break;
        }
        case AV_SAMPLE_FMT_FLTP:
            for (int ch = 0; ch < channels; ++ch) {
                auto* plane = reinterpret_cast<float*>(f->extended_data[to[ch]]);
                for (int i = 0; i < samples; ++i)
                    plane[i] = float(pcm[i * channels + ch]) * (1.0f / 32768.0f);
            }
            break;
        default:
            throw Error(
                QStringLiteral("Audio encoder of stream #%1 takes an unsupported sample format")
                    .arg(out.index + 1));
    }
    f->pts = out.sample_position;

    out.sample_position += samples;
    if (stream)
        stream->written_time = out.sample_position * 1000000 / rate;
    ++s.encoder_pending;
    const int rc = avcodec_send_frame(c, f);
    if (rc < 0)
        throw Error(QStringLiteral("Audio encoding failed on stream #%1").arg(out.index + 1));
    ReceiveAudioPackets(s);
}

void TTitleTranscoder::ReceiveAudioPackets(TTranscodeStream& s)
{
    TTitleOutputStream& out = *s.out;
    AVCodecContext* c = out.ctx;
    const int rate = c->sample_rate;
    const int frameSamples = FrameSamples(c);
    if (!s.encoded)
        s.encoded = MakeAvPacket();
    AVPacket* p = s.encoded.get();
    for (;;) {
        const int rc = avcodec_receive_packet(c, p);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0)
            throw Error(QStringLiteral("Audio encoding failed on stream #%1").arg(out.index + 1));
        // Our encoders give one packet per frame, in order. A decoder plays a
        // frame's sound after the encoder's delay (its initial padding; AC-3:
        // 256 samples, MP2: 481): the stamp is where the frame started less
        // that delay, so that the sound plays at its own time. The samples
        // all stay (the menu snapshots take them as they are).
        const int64_t position = out.sample_position -
                                 int64_t(std::max<int64_t>(s.encoder_pending, 1)) * frameSamples -
                                 std::max(c->initial_padding, 0);
        s.encoder_pending = std::max<int64_t>(s.encoder_pending - 1, 0);
        // Rounded down straight to 90 kHz ticks, also before zero, so that
        // every frame lasts the same number of ticks.
        p->pts = p->dts =
            av_rescale_rnd(position, 90000, rate, AV_ROUND_DOWN) + m_title.StampFrameTicks();
        p->duration = int64_t(frameSamples) * 1000000 / rate * 9 / 100;
        p->stream_index = out.index;
        p->flags |= AV_PKT_FLAG_KEY;
        TMuxPacketInfo info;
        info.kind = MUX_KIND_AUDIO;
        info.stream_id = uint8_t(out.id);
        info.vob_id = 1;
        info.cell_id = uint8_t(m_title.ChapterNumber());
        ++out.packet_count;
        try {
            WriteOutputPacket(*p, info);
        } catch (...) {
            av_packet_unref(p);
            throw;
        }
        av_packet_unref(p);
    }
}

void TTitleTranscoder::PadAudioFifo(TTranscodeStream& s, bool toFrame)
{
    TTitleOutputStream* out = s.out;
    if (!out || !out->ctx || !out->encoder_open || !s.fifo || !s.resampler ||
        s.resampler->InChannels() <= 0)
        return;
    // What the rate converter holds, then the rest of a frame as silence.
    EncodeAudio(s, nullptr, 0);
    s.resampler->Init(s.resampler->OutChannels(), s.resampler->InChannels(), s.resampler->InRate(),
                      s.resampler->OutRate());
    const AVCodecContext* c = out->ctx;
    const size_t frameBytes = size_t(FrameSamples(c)) * 2 * size_t(c->ch_layout.nb_channels);
    const size_t rest = av_fifo_can_read(s.fifo);
    if (rest == 0 || !toFrame)
        return;
    const std::vector<uint8_t> zeros(frameBytes - rest % frameBytes, 0);
    if (av_fifo_write(s.fifo, zeros.data(), zeros.size()) < 0)
        throw Error(QStringLiteral("Audio FIFO of stream #%1 overflowed").arg(s.index + 1));
    EncodeQueuedAudio(s);
}

void TTitleTranscoder::CarrySoundOver(const std::vector<TTranscodeStream*>& ended)
{
    for (TTranscodeStream* from : ended) {
        if (from->type != kStreamKindAudio || !from->active || !from->fifo ||
            av_fifo_can_read(from->fifo) == 0)
            continue;
        const auto next = std::find_if(m_segmentStreams.begin(), m_segmentStreams.end(),
                                       [&](const TTranscodeStream* s) {
                                           return s != from && s->out == from->out && s->active &&
                                                  s->fifo && !s->in->IsUnused();
                                       });
        if (next == m_segmentStreams.end()) {
            PadAudioFifo(*from);
            continue;
        }
        std::vector<uint8_t> rest(av_fifo_can_read(from->fifo));
        av_fifo_read(from->fifo, rest.data(), rest.size());
        if (av_fifo_write((*next)->fifo, rest.data(), rest.size()) < 0)
            throw Error(
                QStringLiteral("Audio FIFO of stream #%1 overflowed").arg((*next)->index + 1));
    }
}

void TTitleTranscoder::FlushAudio(TTranscodeStream& s)
{
    TTitleOutputStream* out = s.out;
    if (!out || !out->ctx || !out->encoder_open)
        return;
    PadAudioFifo(s);
    // Encoders that hold frames back give them up now; the others have
    // nothing left, and stay open for another source of the same stream.
    if (out->ctx->codec && (out->ctx->codec->capabilities & AV_CODEC_CAP_DELAY)) {
        if (avcodec_send_frame(out->ctx, nullptr) >= 0)
            ReceiveAudioPackets(s);
    }
}

void TTitleTranscoder::CopyAudioPacket(TTranscodeStream& s, const AVPacket& packet)
{
    TTitleOutputStream* out = s.out;
    if (!out || !out->stream || packet.size <= 0)
        return;
    TAV_output_stream& stream = *out->stream;
    // Damaged frames reach the disc as silence of the same length.
    if (!s.frame_check && s.in->st)
        s.frame_check = std::make_unique<TCopiedAudioCheck>(s.in->st->codecpar->codec_id,
                                                            *s.in->st->codecpar);
    QByteArray replacement;
    if (s.frame_check && !s.frame_check->Check(packet.data, packet.size)) {
        replacement = s.frame_check->Replacement();
        if (replacement.isEmpty())
            return;
    }
    const bool sound = replacement.isEmpty();
    const auto* bytes =
        sound ? packet.data : reinterpret_cast<const uint8_t*>(replacement.constData());
    const int size = sound ? packet.size : int(replacement.size());

    int64_t start = s.stamp.P + out->sync_offset + m_title.state.segment_offset;
    // Copied frames play back to back: each goes where the one before
    // ended, unless its own time lies more than half a frame from there.
    // Behind, it would sound again what went out already (parts coded each
    // on their own overlap in sound where the clock steps back between
    // them): it is left out. Ahead, the stream has a gap.
    const int64_t half = s.stamp.duration / 2;
    if (out->packet_count > 0 && half > 0) {
        const int64_t line = stream.written_time;
        if (start < line - half) {
            m_title.Log(EVT_INFO,
                        m_title.Translate(QStringLiteral(
                            "Stream #%d - Audio sync at %.2f ms: %.2f ms left out")),
                        {s.index + 1, double(line) / 1000.0, double(s.stamp.duration) / 1000.0});
            return;
        }
        if (start <= line + half) {
            start = line;
        } else if (const int64_t moved =
                       out->SoundHoleAt(s.stamp.P + m_title.state.segment_offset)) {
            // A hole: as long as the pictures' gap there came out.
            out->sync_offset += moved;
            start += moved;
        }
    }
    Tav_titleset* ts = m_title.titleset;
    if (ts && ts->audio_snap_writers && s.in->st)
        ts->audio_snap_writers->WritePacket(s.in->st, bytes, stream.written_time, size);

    AvPacketPtr copy = MakeAvPacket();
    AVPacket* p = copy.get();
    if (sound ? av_packet_ref(p, &packet) < 0 : av_new_packet(p, size) < 0)
        throw std::bad_alloc();
    if (!sound)
        std::memcpy(p->data, bytes, size_t(size));
    p->pts = p->dts = CopiedFrameTicks(m_title, start);
    p->duration = s.stamp.duration * 9 / 100;
    p->stream_index = out->index;
    p->flags |= AV_PKT_FLAG_KEY;
    stream.written_time = start + s.stamp.duration;
    int64_t rate = s.in->samplerate;
    if (rate <= 0 && s.in->st)
        rate = s.in->st->codecpar->sample_rate;
    out->sample_position = stream.written_time * rate / 1000000;

    THeldFrame frame;
    frame.out = out;
    frame.info.kind = MUX_KIND_AUDIO;
    frame.info.stream_id = uint8_t(out->id);
    frame.info.vob_id = 1;
    frame.info.cell_id = uint8_t(m_title.ChapterNumber());
    frame.start = start;
    frame.duration = s.stamp.duration;
    ++out->packet_count;
    if (out->awaits_pictures) {
        frame.packet = std::move(copy);
        m_heldFrames.push_back(std::move(frame));
        int64_t held = 0;
        for (const THeldFrame& f : m_heldFrames)
            if (f.out == out)
                held += f.duration;
        if (held > kSoundWaitLimit)
            PlaceWaitingSound(0, out);
        return;
    }
    WriteOutputPacket(*p, frame.info);
}

void TTitleTranscoder::PlaceWaitingSound(int64_t late, TTitleOutputStream* only)
{
    std::vector<TTitleOutputStream*> placed;
    for (const auto& o : m_title.output->audio) {
        TTitleOutputStream& out = *o;
        if ((only && &out != only) || !out.awaits_pictures)
            continue;
        out.awaits_pictures = false;
        placed.push_back(&out);
        if (late == 0)
            continue;
        TTranscodeStream* encoded = nullptr;
        for (TTranscodeStream* s : m_segmentStreams)
            if (s->out == &out && s->active && s->fifo && out.encoder_open) {
                encoded = s;
                break;
            }
        if (!encoded) {
            // Copied frames take other times, those held and those to come.
            out.sync_offset += late;
            for (THeldFrame& f : m_heldFrames)
                if (f.out == &out) {
                    f.start += late;
                    f.packet->pts = f.packet->dts = CopiedFrameTicks(m_title, f.start);
                    out.stream->written_time = f.start + f.duration;
                }
            continue;
        }
        // Encoded sound starts later behind silence, or earlier without its
        // first samples, whatever of it its encoder has not taken yet.
        AVFifo* fifo = encoded->fifo;
        const AVCodecContext* c = out.ctx;
        const size_t sampleBytes = size_t(c->ch_layout.nb_channels) * 2;
        const size_t bytes = size_t(SilenceSamples(std::abs(late), c->sample_rate)) * sampleBytes;
        if (late > 0) {
            std::vector<uint8_t> queued(av_fifo_can_read(fifo));
            av_fifo_read(fifo, queued.data(), queued.size());
            const std::vector<uint8_t> silence(bytes, 0);
            if (av_fifo_write(fifo, silence.data(), silence.size()) < 0 ||
                av_fifo_write(fifo, queued.data(), queued.size()) < 0)
                throw Error(
                    QStringLiteral("Audio FIFO of stream #%1 overflowed").arg(encoded->index + 1));
        } else {
            const size_t dropped = std::min(bytes, av_fifo_can_read(fifo));
            av_fifo_drain2(fifo, dropped);
            out.SoundEarlier(int64_t((bytes - dropped) / sampleBytes) * 1000000 / c->sample_rate);
        }
    }
    if (placed.empty())
        return;
    for (TTranscodeStream* s : m_segmentStreams)
        if (s->type == kStreamKindAudio && s->active && s->fifo &&
            std::find(placed.begin(), placed.end(), s->out) != placed.end())
            EncodeQueuedAudio(*s);
    std::vector<THeldFrame> held;
    held.swap(m_heldFrames);
    for (THeldFrame& f : held) {
        if (std::find(placed.begin(), placed.end(), f.out) == placed.end())
            m_heldFrames.push_back(std::move(f));
        else
            WriteOutputPacket(*f.packet, f.info);
    }
}

}  // namespace kf
