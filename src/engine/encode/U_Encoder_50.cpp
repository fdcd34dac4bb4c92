#include "engine/encode/U_Encoder_50.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/mux/mux_titleset.h"
#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/processor_info.h"
#include "foundation/language_tables.h"
#include "text/spu.h"

namespace kf {

namespace {

constexpr AVRational kUs{1, 1000000};
constexpr AVRational kTicks{1, 90000};

QString AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The DVD frame rate nearest to num/den (first wins on a tie).
AVRational NearestDvdRate(int num, int den)
{
    static const AVRational rates[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}};
    const double want = den > 0 ? double(num) / den : 25.0;
    AVRational best = rates[0];
    double bestDiff = 1e9;
    for (const AVRational& r : rates) {
        const double diff = std::fabs(av_q2d(r) - want);
        if (diff < bestDiff) {
            bestDiff = diff;
            best = r;
        }
    }
    return best;
}

int RoundUp4(double v)
{
    const int n = int(std::lround(v));
    return (n + 3) & ~3;
}

}  // namespace

struct TFFMpeg_encoder::StreamState {
    int index = 0;
    uint8_t kind = MUX_KIND_VIDEO;
    int number = 0;  // audio: 1-based; sub-picture: 0-based
    int codec = 0;   // our codec number (0: none)
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* swr = nullptr;
    int64_t next = 0;  // 90 kHz
    int64_t frames = 0;
    int channels = 0;
    int sampleRate = 0;

    ~StreamState()
    {
        swr_free(&swr);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
};

TFFMpeg_encoder::TFFMpeg_encoder() : m_cluster(std::make_unique<TFileCluster>())
{
    SetDefaultParameters();
}

TFFMpeg_encoder::~TFFMpeg_encoder()
{
    CloseAll();
}

void TFFMpeg_encoder::SetDefaultParameters()
{
    m_cluster->Clear();
    kf::SetDefaultParameters(Parameters);
    TEncodingParameters& p = Parameters;
    p.video_codec = CODEC_ID_MPEG2VIDEO;
    p.max_b_frames = 2;
    p.pix_fmt = 0;
    p.aspect = 4.0 / 3.0;
    p.ildct_cmp = 8;
    p.nsse_weight = 8;
    // FFmpeg 5.1's strict GOP makes the first GOP two pictures longer than the
    // rest; the plain GOP size gives the regular 12/15 pattern.
    p.strict_gop = false;
    p.closed_gop = false;
    p.intra_only = false;
    p.top_field_first = -1;
    p.audio_codec = CODEC_ID_AC3;
    p.audio_bit_rate = 192000;
    p.audio_channels = 2;
    p.audio_sample_rate = 48000;
    p.mux_rate = 10080000;
    p.packet_size = 2048;
    p.preload = 500000;
    p.max_delay = 500000;
    m_audioStreams = 1;
    SetBitrateBudget(6000000);
    SetStandard(true);
}

void TFFMpeg_encoder::SetStandard(bool pal)
{
    m_pal = pal;
    Parameters.frame_rate_num = pal ? 25 : 30000;
    Parameters.frame_rate_den = pal ? 1 : 1001;
    Parameters.gop_size = pal ? 12 : 15;
}

void TFFMpeg_encoder::SetBitrateBudget(int64_t requested)
{
    const int64_t maximum = 9800000 - int64_t(m_audioStreams) * Parameters.audio_bit_rate;
    Parameters.rc_max_rate = maximum;
    Parameters.rc_min_rate = 0;
    Parameters.bit_rate = std::min<int64_t>(requested, maximum * 95 / 100);
    Parameters.bit_rate_tolerance = int32_t(maximum);
}

void TFFMpeg_encoder::SetBitrate(int64_t value)
{
    Parameters.bit_rate = value;
    Parameters.bit_rate_tolerance = int32_t(value / 10);
    Parameters.rc_min_rate = 0;
    Parameters.rc_max_rate = 0;
}

void TFFMpeg_encoder::SetAudioStreamCount(int n)
{
    m_audioStreams = std::clamp(n, 1, kMaxAudioStreams);
}

void TFFMpeg_encoder::SetSubpictureStreamCount(int n)
{
    m_subpictureStreams = std::clamp(n, 0, kMaxSubpictureStreams);
}

void TFFMpeg_encoder::SetSubpictureLanguage(int index, const QString& code)
{
    if (index < 0 || index >= m_subpictureStreams)
        return;
    QString two;
    if (code.size() == 2)
        two = code.toLower();
    else if (code.size() == 3 && !Iso639ToTwoLetter(code, two))
        two.clear();
    m_languages[index] = two;
}

QString TFFMpeg_encoder::SubpictureLanguage(int index) const
{
    return index >= 0 && index < kMaxSubpictureStreams ? m_languages[index] : QString();
}

int TFFMpeg_encoder::EncodedWidth() const
{
    return m_resolution == 0 ? 720 : m_resolution == 1 ? 704 : 352;
}

int TFFMpeg_encoder::EncodedHeight() const
{
    if (m_resolution == 3)
        return m_pal ? 288 : 240;
    return m_pal ? 576 : 480;
}

int TFFMpeg_encoder::SourceWidth() const
{
    if (m_explicitSource)
        return m_sourceWidth;
    if (m_deriveFromWidth)
        return RoundUp4(EncodedWidth());
    return RoundUp4(EncodedHeight() * Parameters.aspect);
}

int TFFMpeg_encoder::SourceHeight() const
{
    if (m_explicitSource)
        return m_sourceHeight;
    if (m_deriveFromWidth)
        return RoundUp4(EncodedWidth() / Parameters.aspect);
    return RoundUp4(EncodedHeight());
}

std::chrono::steady_clock::time_point TFFMpeg_encoder::Now() const
{
    return Clock ? Clock() : std::chrono::steady_clock::now();
}

void TFFMpeg_encoder::Fail(const QString& text)
{
    throw EAssertionFailed(text);
}

void TFFMpeg_encoder::BuildStreamList()
{
    m_streams.clear();
    m_video = nullptr;

    if (!VideoDisabled) {
        auto s = std::make_unique<StreamState>();
        s->index = 0;
        s->kind = MUX_KIND_VIDEO;
        s->codec = Parameters.video_codec;
        m_video = s.get();
        m_streams.push_back(std::move(s));
    }
    if (!AudioDisabled) {
        for (int i = 0; i < m_audioStreams; ++i) {
            auto s = std::make_unique<StreamState>();
            s->index = int(m_streams.size());
            s->kind = MUX_KIND_AUDIO;
            s->number = i + 1;
            s->codec = Parameters.audio_codec != 0 ? Parameters.audio_codec : CODEC_ID_MP2;
            s->channels = Parameters.audio_channels > 0 ? Parameters.audio_channels : 2;
            if (s->channels >= 3 && s->codec != CODEC_ID_AC3 && s->codec != CODEC_ID_DTS)
                s->channels = 2;
            s->sampleRate = Parameters.audio_sample_rate > 0 ? Parameters.audio_sample_rate : 48000;
            m_streams.push_back(std::move(s));
        }
    }
    for (int i = 0; i < m_subpictureStreams; ++i) {
        auto s = std::make_unique<StreamState>();
        s->index = int(m_streams.size());
        s->kind = MUX_KIND_SUBPICTURE;
        s->number = i;
        m_streams.push_back(std::move(s));
    }
}

bool TFFMpeg_encoder::OpenOutput()
{
    if (m_cluster->Count() == 0) {
        Log(EVT_ERROR, QStringLiteral("Output file is not set"));
        return false;
    }
    m_output = std::make_unique<TDvdOutput>();
    TDvdOutput& out = *m_output;
    out.file_name = m_cluster->Atoms(0).FileName();
    out.standard = StandardName();
    out.titleset = m_titleset;
    out.tap = PacketTap;
    BuildStreamList();
    for (int i = 0; i < m_subpictureStreams; ++i)
        m_titleset->RegisterSubpictureStream(0x20 + i, Iso639ToThreeLetterStr(m_languages[i]));
    if (m_streams.empty()) {
        Log(EVT_ERROR, QStringLiteral("No audio or video streams available"));
        return false;
    }
    out.packet_size = Parameters.packet_size > 0 ? Parameters.packet_size : 2048;
    out.mux_rate = Parameters.mux_rate;
    out.preload = Parameters.preload;
    out.max_delay = Parameters.max_delay;

    try {
        out.stream = std::make_unique<TFileClusterRWStream>(*m_cluster);
    } catch (const std::exception& e) {
        Log(EVT_ERROR, QStringLiteral("Output ByteIoContext can't be allocated"));
        Log(EVT_ERROR, QString::fromUtf8(e.what()));
        m_output.reset();
        return false;
    }
    out.muxer = std::make_unique<DvdMuxer>(*out.stream);
    for (const auto& s : m_streams) {
        if (s->kind == MUX_KIND_VIDEO)
            out.muxer->AddStream(s->index, MUX_KIND_VIDEO, s->codec);
        else if (s->kind == MUX_KIND_AUDIO)
            out.muxer->AddStream(s->index, MUX_KIND_AUDIO, s->codec, s->channels, s->sampleRate,
                                 QString(), false, 0x80 + s->number - 1);
        else
            out.muxer->AddStream(s->index, MUX_KIND_SUBPICTURE, CODEC_ID_DVD_SUBTITLE, 0, 0,
                                 Iso639ToThreeLetterStr(m_languages[s->number]), false,
                                 0x20 + s->number);
    }
    m_titleset->SetPath(QFileInfo(out.file_name).absolutePath());
    if (out.muxer->AdvDvdMuxSetParameters(out.standard, m_titleset) < 0) {
        Log(EVT_ERROR, QStringLiteral("%1: Invalid encoding parameters").arg(out.file_name));
        m_output.reset();
        return false;
    }
    return true;
}

void TFFMpeg_encoder::OpenStreams()
{
    for (const auto& sp : m_streams) {
        StreamState& s = *sp;
        if (s.kind == MUX_KIND_SUBPICTURE)
            continue;
        const AVCodecID id = ToAVCodecID(CodecID(s.codec));
        const AVCodec* codec = id != AV_CODEC_ID_NONE ? avcodec_find_encoder(id) : nullptr;
        auto refuse = [&](const QString& reason) {
            Log(EVT_ERROR, QStringLiteral("Stream #%1: encoder for codec 0x%2: %3")
                               .arg(s.index)
                               .arg(s.codec, 0, 16)
                               .arg(reason));
            throw EJobAbort(reason);
        };
        if (!codec)
            refuse(QStringLiteral("no encoder found"));
        s.ctx = avcodec_alloc_context3(codec);
        if (!s.ctx)
            refuse(QStringLiteral("context can't be allocated"));
        AVCodecContext* c = s.ctx;
        if (CodecThreads > 1)
            c->thread_count = CodecThreads;
        c->strict_std_compliance = Parameters.strict_std_compliance;
        if (s.kind == MUX_KIND_VIDEO) {
            if (VideoThreads > 1) {
                c->thread_count = VideoThreads;
                c->thread_type = FF_THREAD_SLICE;
            }
            const AVRational rate =
                NearestDvdRate(Parameters.frame_rate_num, Parameters.frame_rate_den);
            const std::string refused = ApplyVideoParameters(c, Parameters);
            if (!refused.empty())
                refuse(QStringLiteral("option %1 refused").arg(QString::fromStdString(refused)));
            c->time_base = {rate.den, rate.num};
            c->framerate = rate;
            if (rate.num == 30000 &&
                av_opt_set_int(c, "drop_frame_timecode", 1, AV_OPT_SEARCH_CHILDREN) < 0)
                refuse(QStringLiteral("option drop_frame_timecode refused"));
            c->width = EncodedWidth();
            c->height = EncodedHeight();
            c->sample_aspect_ratio = av_d2q(Parameters.aspect * c->height / c->width, 255);
            c->pix_fmt = AV_PIX_FMT_YUV420P;
            if (codec->pix_fmts) {
                bool found = false;
                for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
                    found = found || *f == c->pix_fmt;
                if (!found)
                    c->pix_fmt = codec->pix_fmts[0];
            }
            if (Parameters.fixed_quantizer > 0) {
                c->flags |= AV_CODEC_FLAG_QSCALE;
                c->global_quality = int(kQp2Lambda * Parameters.fixed_quantizer);
            }
            c->workaround_bugs = 1;
        } else {
            c->bit_rate = Parameters.audio_bit_rate;
            c->sample_rate = s.sampleRate;
            av_channel_layout_default(&c->ch_layout, s.channels);
            c->time_base = {1, s.sampleRate};
            bool s16 = false, fltp = false;
            for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
                s16 = s16 || *f == AV_SAMPLE_FMT_S16;
                fltp = fltp || *f == AV_SAMPLE_FMT_FLTP;
            }
            if (s16)
                c->sample_fmt = AV_SAMPLE_FMT_S16;
            else if (fltp)
                c->sample_fmt = AV_SAMPLE_FMT_FLTP;
            else
                refuse(QStringLiteral("takes neither 16-bit nor planar float samples"));
        }
        SetFFmpegLogging(true);
        AVDictionary* options = nullptr;
        const int rc = avcodec_open2(c, codec, &options);
        const int left = av_dict_count(options);
        av_dict_free(&options);
        if (rc < 0)
            refuse(QStringLiteral("%1 can't be opened: %2")
                       .arg(QString::fromUtf8(codec->name), AvError(rc)));
        if (left != 0)
            refuse(QStringLiteral("options not taken"));
        if (s.kind == MUX_KIND_AUDIO) {
            if (c->frame_size <= 0)
                refuse(QStringLiteral("%1 has no fixed frame size")
                           .arg(QString::fromUtf8(codec->name)));
            s.frame = av_frame_alloc();
            s.frame->format = c->sample_fmt;
            s.frame->nb_samples = c->frame_size;
            s.frame->sample_rate = c->sample_rate;
            av_channel_layout_copy(&s.frame->ch_layout, &c->ch_layout);
            if (av_frame_get_buffer(s.frame, 0) < 0)
                refuse(QStringLiteral("no memory for samples"));
            if (c->sample_fmt == AV_SAMPLE_FMT_FLTP) {
                if (swr_alloc_set_opts2(&s.swr, &c->ch_layout, AV_SAMPLE_FMT_FLTP, c->sample_rate,
                                        &c->ch_layout, AV_SAMPLE_FMT_S16, c->sample_rate, 0,
                                        nullptr) < 0 ||
                    swr_init(s.swr) < 0)
                    refuse(QStringLiteral("sample conversion can't be set up"));
            }
            m_samples.resize(
                std::max<size_t>(m_samples.size(), size_t(c->frame_size) * s.channels * 2));
        }
    }
}

void TFFMpeg_encoder::CloseAll()
{
    m_streams.clear();
    m_video = nullptr;
    sws_freeContext(m_sws);
    m_sws = nullptr;
    av_frame_free(&m_yuv);
    m_converted = false;
    av_frame_free(&m_rgb);
    m_bitmap.reset();
    m_samples.clear();
    m_samples.shrink_to_fit();
    m_output.reset();
    m_sink = nullptr;
}

void TFFMpeg_encoder::Prepare(tmux_titleset* titleset)
{
    if (!titleset)
        Fail(QStringLiteral("Encode needs a title set record"));
    m_titleset = titleset;
    SetStandard(titleset->GetPal());
    m_resolution = int(titleset->resolution_code());
    if (m_resolution < 0 || m_resolution > 3)
        m_resolution = 0;
    Parameters.aspect = titleset->wide_screen ? 16.0 / 9.0 : 4.0 / 3.0;

    const AVRational rate = NearestDvdRate(Parameters.frame_rate_num, Parameters.frame_rate_den);
    const AVRational frameTb{rate.den, rate.num};
    m_frameCount = int32_t(av_rescale_q(m_duration, kUs, frameTb));
    m_duration = av_rescale_q(m_frameCount, frameTb, kUs);
    m_packetCount = 0;
    m_frame = 0;
    m_frameTime = 0;
    m_stop = false;
    m_inVideo = m_inAudio = {};
}

bool TFFMpeg_encoder::Encode(tmux_titleset* titleset)
{
    Prepare(titleset);
    if (!OpenOutput())
        return false;
    titleset->nb_frames = m_frameCount;
    m_vob = uint16_t(titleset->VobCount() + 1);
    m_sink = m_output.get();
    return Run();
}

bool TFFMpeg_encoder::EncodeTo(tmux_titleset* titleset, uint16_t firstVob, IPacketSink& sink)
{
    Prepare(titleset);
    BuildStreamList();
    if (m_streams.empty()) {
        Log(EVT_ERROR, QStringLiteral("No audio or video streams available"));
        return false;
    }
    m_vob = firstVob;
    m_sink = &sink;
    return Run();
}

void TFFMpeg_encoder::Multiplex(tmux_titleset* titleset, const TPacketRecording& packets)
{
    Prepare(titleset);
    if (!OpenOutput())
        throw EWriteError(QStringLiteral("The menu VOB file can't be opened"));
    titleset->nb_frames = m_frameCount;
    try {
        if (m_output->muxer->AdvDvdMuxWriteHeader(m_duration) < 0)
            throw EWriteError(
                QStringLiteral("%1: header can't be written").arg(m_output->file_name));
        packets.Replay(*m_output);
        if (m_output->muxer->AdvDvdMuxWriteTrailer() < 0)
            throw EWriteError(
                QStringLiteral("%1: trailer can't be written").arg(m_output->file_name));
    } catch (const std::exception& e) {
        Log(EVT_ERROR, QString::fromUtf8(e.what()));
        CloseAll();
        throw;
    }
    CloseAll();
}

bool TFFMpeg_encoder::Run()
{
    m_cell = 1;

    try {
        OpenStreams();
        if (m_video) {
            m_yuv = av_frame_alloc();
            if (!m_yuv)
                throw EJobAbort("no memory for the picture");
            m_converted = false;
            NewYuvPlanes();
            SetUpConversion(SourceWidth(), SourceHeight());
            m_rgb = av_frame_alloc();
            if (!m_rgb)
                throw EJobAbort("no memory for the picture");
        }
        m_start = Now();
        const auto startWall = std::chrono::system_clock::now();
        if (m_output && m_output->muxer->AdvDvdMuxWriteHeader(m_duration) < 0)
            throw EWriteError(
                QStringLiteral("%1: header can't be written").arg(m_output->file_name));
        m_bitmap = std::make_unique<Bitmap32>(SourceWidth(), SourceHeight());
        if (m_video && OnVideoFormat) {
            const AVRational a = av_d2q(Parameters.aspect, 100);
            OnVideoFormat(*this, EncodedWidth(), EncodedHeight(), a.num, a.den, m_pal ? 25 : 30);
        }
        for (auto& s : m_streams)
            s->next = 0;

        while (!m_stop && m_frame < m_frameCount) {
            ReportStatus();
            StreamState* pick = nullptr;
            for (auto& s : m_streams)
                if (s->kind != MUX_KIND_SUBPICTURE && (!pick || s->next < pick->next))
                    pick = s.get();
            if (!pick)
                break;
            // Without video the frame counter never moves: audio ends at the duration.
            if (!m_video && pick->next >= av_rescale_q(m_duration, kUs, kTicks))
                break;
            if (pick->kind == MUX_KIND_AUDIO) {
                if (EncodeAudioFrame(*pick))
                    m_stop = true;
            } else {
                EncodeVideoFrame();
                if (!m_stop)
                    for (auto& s : m_streams)
                        if (s->kind == MUX_KIND_SUBPICTURE)
                            EncodeSubpicture(s->number, *s);
            }
        }
        if (!m_stop)
            FlushVideo();
        else
            m_ids.clear();  // pictures left in the codec are dropped with their ids
        if (m_output && m_output->muxer->AdvDvdMuxWriteTrailer() < 0)
            throw EWriteError(
                QStringLiteral("%1: trailer can't be written").arg(m_output->file_name));
        const double day = 86400.0;
        m_totalTime =
            std::chrono::duration<double>(std::chrono::system_clock::now() - startWall).count() /
            day;
        m_videoTime = std::chrono::duration<double>(m_inVideo).count() / day;
        m_audioTime = std::chrono::duration<double>(m_inAudio).count() / day;
    } catch (const EJobAbort&) {
        m_ids.clear();
        CloseAll();
        throw;
    } catch (const std::exception& e) {
        Log(EVT_ERROR, QString::fromUtf8(e.what()));
        m_ids.clear();
        CloseAll();
        throw;
    }
    CloseAll();
    return !m_stop;
}

void TFFMpeg_encoder::HandOver(const AVPacket& pkt, const TMuxPacketInfo& info)
{
    m_sink->WritePacket(pkt, info);
}

TPacketRecording::~TPacketRecording()
{
    Clear();
}

void TPacketRecording::WritePacket(const AVPacket& packet, const TMuxPacketInfo& info)
{
    AVPacket* copy = av_packet_alloc();
    // A packet without a buffer of its own (a sub-picture unit) is copied.
    if (!copy || av_packet_ref(copy, &packet) < 0) {
        av_packet_free(&copy);
        throw EWriteError(QStringLiteral("No memory to keep an encoded packet"));
    }
    m_entries.push_back({copy, info});
}

void TPacketRecording::Replay(IPacketSink& sink) const
{
    for (const Entry& e : m_entries)
        sink.WritePacket(*e.packet, e.info);
}

void TPacketRecording::Clear()
{
    for (Entry& e : m_entries)
        av_packet_free(&e.packet);
    m_entries.clear();
}

void TFFMpeg_encoder::SetUpConversion(int width, int height)
{
    sws_freeContext(m_sws);
    m_sws = sws_alloc_context();
    m_swsWidth = width;
    m_swsHeight = height;
    const AVCodecContext* c = m_video->ctx;
    // The conversion of a full picture costs about as much as its
    // compression: it runs on slice threads (the same result, split by lines).
    const int threads = std::clamp(UsableProcessors(), 1, 4);
    if (!m_sws || width <= 0 || height <= 0 ||
        av_opt_set_int(m_sws, "srcw", width, 0) < 0 ||
        av_opt_set_int(m_sws, "srch", height, 0) < 0 ||
        av_opt_set_int(m_sws, "src_format", AV_PIX_FMT_BGRA, 0) < 0 ||
        av_opt_set_int(m_sws, "dstw", c->width, 0) < 0 ||
        av_opt_set_int(m_sws, "dsth", c->height, 0) < 0 ||
        av_opt_set_int(m_sws, "dst_format", c->pix_fmt, 0) < 0 ||
        av_opt_set_int(m_sws, "sws_flags", SWS_FAST_BILINEAR, 0) < 0 ||
        av_opt_set_int(m_sws, "threads", threads, 0) < 0 ||
        sws_init_context(m_sws, nullptr, nullptr) < 0) {
        sws_freeContext(m_sws);
        m_sws = nullptr;
        Log(EVT_ERROR,
            QStringLiteral("Picture conversion from %1x%2 can't be set up").arg(width).arg(height));
        throw EJobAbort("picture conversion");
    }
}

int64_t TFFMpeg_encoder::FrameTime(int frame) const
{
    if (!m_video || !m_video->ctx)
        return -1;
    return av_rescale_q(frame, m_video->ctx->time_base, kUs);
}

void TFFMpeg_encoder::NewYuvPlanes()
{
    const AVCodecContext* c = m_video->ctx;
    m_yuv->format = c->pix_fmt;
    m_yuv->width = c->width;
    m_yuv->height = c->height;
    if (av_frame_get_buffer(m_yuv, 0) < 0)
        throw EJobAbort("no memory for the picture");
}

void TFFMpeg_encoder::ConvertBitmap()
{
    m_converted = false;
    // The codec may still hold the last picture: a fresh buffer is taken
    // rather than a copy of planes the conversion overwrites.
    if (!av_frame_is_writable(m_yuv)) {
        av_frame_unref(m_yuv);
        NewYuvPlanes();
    }
    // The frame API wants a counted buffer: the bitmap's pixels are lent,
    // and the reference is dropped again before the call returns.
    const int bytes = m_bitmap->Width() * m_bitmap->Height() * 4;
    m_rgb->format = AV_PIX_FMT_BGRA;
    m_rgb->width = m_bitmap->Width();
    m_rgb->height = m_bitmap->Height();
    m_rgb->data[0] = reinterpret_cast<uint8_t*>(m_bitmap->Bits());
    m_rgb->linesize[0] = m_bitmap->Width() * 4;
    m_rgb->buf[0] = av_buffer_create(m_rgb->data[0], size_t(bytes), [](void*, uint8_t*) {},
                                     nullptr, AV_BUFFER_FLAG_READONLY);
    if (!m_rgb->buf[0])
        throw EJobAbort("no memory for the picture");
    const int converted = sws_scale_frame(m_sws, m_yuv, m_rgb);
    av_frame_unref(m_rgb);
    if (converted < 0)
        throw EWriteError(QStringLiteral("Video frame %1 can't be converted: %2")
                              .arg(m_frame)
                              .arg(AvError(converted)));
    m_converted = true;
}

bool TFFMpeg_encoder::EncodeVideoFrame()
{
    AVCodecContext* c = m_video->ctx;
    if (m_frame < m_frameCount) {
        m_ids.push_back({m_vob, m_cell});
        TVobCellID& id = m_ids.back();
        m_frameTime = av_rescale_q(m_frame, c->time_base, kUs);
        m_repeat = false;
        if (OnFrameRequest) {
            const auto t0 = Now();
            OnFrameRequest(*this, m_frame, m_bitmap->Width(), m_bitmap->Height(), m_frameTime,
                           *m_bitmap, id.vob_id, id.cell_id, m_stop);
            m_inVideo += Now() - t0;
        }
        // A handler may draw another size than asked: the conversion follows
        // what was drawn rather than reading past it.
        const bool sameSize =
            m_bitmap->Width() == m_swsWidth && m_bitmap->Height() == m_swsHeight;
        if (!(m_repeat && m_converted && sameSize)) {
            if (!sameSize)
                SetUpConversion(m_bitmap->Width(), m_bitmap->Height());
            ConvertBitmap();
        }
        if (OnPreviewFrame)
            OnPreviewFrame(*this, *m_yuv, m_frame);
        m_yuv->interlaced_frame = 0;
        if (Parameters.flag_interlaced_dct || Parameters.flag_interlaced_me)
            m_yuv->top_field_first = Parameters.top_field_first > 0;
        m_yuv->quality =
            Parameters.fixed_quantizer > 0 ? int(kQp2Lambda * Parameters.fixed_quantizer) : 0;
        m_yuv->pict_type = AV_PICTURE_TYPE_NONE;
        m_yuv->pts = m_frame;
        const int rc = avcodec_send_frame(c, m_yuv);
        if (rc < 0)
            throw EWriteError(QStringLiteral("Video frame %1 can't be encoded: %2")
                                  .arg(m_frame)
                                  .arg(AvError(rc)));
        ReceiveVideoPackets(false);
    }
    ++m_frame;
    return m_stop;
}

void TFFMpeg_encoder::ReceiveVideoPackets(bool flushing)
{
    AVPacket* pkt = av_packet_alloc();
    for (;;) {
        const int rc = avcodec_receive_packet(m_video->ctx, pkt);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        if (rc < 0) {
            av_packet_free(&pkt);
            throw EWriteError(QStringLiteral("Video encoder failed: %1").arg(AvError(rc)));
        }
        try {
            HandVideoPacket(pkt, flushing);
        } catch (...) {
            av_packet_free(&pkt);
            throw;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

void TFFMpeg_encoder::HandVideoPacket(AVPacket* pkt, bool flushing)
{
    if (m_ids.empty())
        Fail(QStringLiteral("Video packet without a VOB/cell id"));
    const TVobCellID id = m_ids.front();
    m_ids.pop_front();
    AVCodecContext* c = m_video->ctx;
    const int64_t coded = m_packetCount;
    const int64_t display = pkt->pts;
    const int64_t frameTicks = av_rescale_q(1, c->time_base, kTicks);
    size_t statsSize = 0;
    const uint8_t* stats = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &statsSize);
    const uint8_t pictureType = stats && statsSize > 4 ? stats[4] : 0;
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    // Measured before a key picture moves the base: on an I picture it is the
    // length of the GOP that ends there, which the interleaver groups by.
    const int64_t gopTime = av_rescale_q(coded - m_gopBase, c->time_base, kTicks);
    if (key)
        m_gopBase = coded;
    const int tr = int(((display - m_gopBase) % 256 + 256) % 256);

    if (key && (id.vob_id != m_vob || id.cell_id != m_cell)) {
        const bool nextVob = id.vob_id == m_vob + 1 && id.cell_id == 1;
        const bool nextCell = id.vob_id == m_vob && id.cell_id == m_cell + 1;
        if (!flushing && !nextVob && !nextCell)
            Fail(QString::asprintf(
                "Invalid chapter switch: Current Vob/Cell, %d/%d New Vob/Cell %d/%d", m_vob, m_cell,
                id.vob_id, id.cell_id));
        m_vob = id.vob_id;
        m_cell = id.cell_id;
    }

    pkt->stream_index = m_video->index;
    pkt->dts = av_rescale_q(coded, c->time_base, kTicks);
    // Display time one frame after the GOP's first decode time plus the
    // temporal reference, so B pictures show at their decode time.
    pkt->pts = av_rescale_q(m_gopBase + tr + 1, c->time_base, kTicks);
    pkt->duration = frameTicks;
    pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
    TMuxPacketInfo info;
    info.kind = MUX_KIND_VIDEO;
    info.stream_id = 0xE0;
    info.picture_type = pictureType;
    info.temporal_reference = uint8_t(tr);
    info.gop_time = gopTime;
    info.user_ops = 0;
    info.vob_id = m_vob;
    info.cell_id = m_cell;
    ++m_packetCount;
    m_video->next = pkt->dts;
    HandOver(*pkt, info);
}

void TFFMpeg_encoder::FlushVideo()
{
    if (!m_video)
        return;
    const int rc = avcodec_send_frame(m_video->ctx, nullptr);
    if (rc < 0 && rc != AVERROR_EOF)
        throw EWriteError(QStringLiteral("Video encoder can't be flushed: %1").arg(AvError(rc)));
    const int64_t before = m_packetCount;
    ReceiveVideoPackets(true);
    m_frame += int32_t(m_packetCount - before);
    if (!m_ids.empty())
        Fail(QStringLiteral("VOB/cell ids left over after the last video packet"));
}

bool TFFMpeg_encoder::EncodeAudioFrame(StreamState& s)
{
    AVCodecContext* c = s.ctx;
    const int bytes = c->frame_size * s.channels * 2;
    const int64_t timeUs = s.frames * c->frame_size * 1000000 / s.sampleRate;
    int written = bytes;
    if (OnAudioRequest) {
        written = 0;
        const auto t0 = Now();
        OnAudioRequest(*this, s.number, written, bytes, m_samples.data(), timeUs);
        m_inAudio += Now() - t0;
    } else {
        std::memset(m_samples.data(), 0, size_t(bytes));  // no source: silence
    }
    if (written < bytes)
        return true;
    if (av_frame_make_writable(s.frame) < 0)
        throw EJobAbort("no memory for samples");
    if (s.swr) {
        const uint8_t* in[1] = {m_samples.data()};
        if (swr_convert(s.swr, s.frame->data, c->frame_size, in, c->frame_size) < 0)
            throw EWriteError(QStringLiteral("Audio samples can't be converted"));
    } else {
        std::memcpy(s.frame->data[0], m_samples.data(), size_t(bytes));
    }
    s.frame->pts = s.frames * c->frame_size;
    const int rc = avcodec_send_frame(c, s.frame);
    if (rc < 0)
        throw EWriteError(QStringLiteral("Audio frame of stream #%1 can't be encoded: %2")
                              .arg(s.number)
                              .arg(AvError(rc)));
    const int64_t frameTicks = m_pal ? 3600 : 3003;
    const int64_t stamp = s.next + frameTicks;
    s.next += int64_t(c->frame_size) * 1000000 / s.sampleRate * 9 / 100;
    ++s.frames;
    AVPacket* pkt = av_packet_alloc();
    try {
        for (;;) {
            const int r = avcodec_receive_packet(c, pkt);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                break;
            if (r < 0)
                throw EWriteError(QStringLiteral("Audio encoder failed: %1").arg(AvError(r)));
            pkt->stream_index = s.index;
            pkt->flags = AV_PKT_FLAG_KEY;
            pkt->pts = pkt->dts = stamp;
            TMuxPacketInfo info;
            info.kind = MUX_KIND_AUDIO;
            info.stream_id = uint8_t(0x80 + s.number - 1);
            info.vob_id = m_vob;
            info.cell_id = m_cell;
            HandOver(*pkt, info);
            av_packet_unref(pkt);
        }
    } catch (...) {
        av_packet_free(&pkt);
        throw;
    }
    av_packet_free(&pkt);
    return false;
}

void TFFMpeg_encoder::EncodeSubpicture(int n, StreamState& s)
{
    if (!OnSubpictureRequest)
        return;
    std::unique_ptr<TSubPData> unit;
    const TMenu_Buttons* highlight = nullptr;
    OnSubpictureRequest(*this, m_frame, 720, m_pal ? 576 : 480, m_frameTime, m_vob, m_cell, unit,
                        highlight);
    if (!unit || unit->GetSize() <= 0)
        return;
    AVPacket* pkt = av_packet_alloc();
    pkt->data = const_cast<uint8_t*>(unit->GetData());
    pkt->size = unit->GetSize();
    pkt->stream_index = s.index;
    pkt->pts = pkt->dts = av_rescale_q(
        m_frame, m_video ? m_video->ctx->time_base : AVRational{1, m_pal ? 25 : 30}, kTicks);
    pkt->duration = 0;
    TMuxPacketInfo info;
    info.kind = MUX_KIND_SUBPICTURE;
    info.stream_id = uint8_t(0x20 + n);
    info.vob_id = m_vob;
    info.cell_id = m_cell;
    info.highlight = highlight;
    try {
        HandOver(*pkt, info);
    } catch (...) {
        pkt->data = nullptr;
        av_packet_free(&pkt);
        throw;
    }
    pkt->data = nullptr;
    av_packet_free(&pkt);
}

void TFFMpeg_encoder::SetStatusState(int frame, int frameCount,
                                     std::chrono::steady_clock::time_point start,
                                     std::chrono::steady_clock::duration video,
                                     std::chrono::steady_clock::duration audio)
{
    m_frame = frame;
    m_frameCount = frameCount;
    m_start = start;
    m_inVideo = video;
    m_inAudio = audio;
}

void TFFMpeg_encoder::ReportStatus()
{
    if (!OnStatus)
        return;
    const int progress = m_frameCount > 0 ? int(int64_t(m_frame) * 65536 / m_frameCount) : 0;
    if (m_frame <= 10) {
        OnStatus(*this, progress,
                 QString::asprintf("encoding frame %d / %d", m_frame + 1, m_frameCount));
        return;
    }
    const double elapsed = std::chrono::duration<double>(Now() - m_start).count();
    const double fps = elapsed > 0 ? m_frame / elapsed : 0;
    const double video =
        elapsed > 0 ? 100.0 * std::chrono::duration<double>(m_inVideo).count() / elapsed : 0;
    const double audio =
        elapsed > 0 ? 100.0 * std::chrono::duration<double>(m_inAudio).count() / elapsed : 0;
    OnStatus(*this, progress,
             QString::asprintf(
                 "encoding frame %d / %d - Fps %.2f - build time video %2.2f%%, audio %2.2f%%",
                 m_frame + 1, m_frameCount, fps, video, audio));
}

bool TStill_Encoder::Encode(const QString& fileName, const Bitmap32* picture,
                            tmux_titleset& titleset)
{
    m_picture = picture;
    TFFMpeg_encoder enc;
    enc.OnLog = OnLog;
    enc.SetDefaultParameters();
    enc.SetDeriveFromWidth(true);
    enc.SetBitrate(8000000);
    enc.AudioDisabled = true;
    enc.SetSubpictureStreamCount(0);
    enc.Parameters.intra_only = true;
    enc.Parameters.closed_gop = true;
    enc.OnFrameRequest = [this](TFFMpeg_encoder&, int, int, int, int64_t, Bitmap32& bitmap,
                                uint16_t&, uint8_t&, bool&) { DrawFrame(bitmap); };
    enc.FileCluster().AddFile(fileName, TFileCluster::VobReserve);
    enc.SetDuration(titleset.GetPal() ? 40000 : 33367);
    const bool ok = enc.Encode(&titleset);
    m_picture = nullptr;
    return ok;
}

void TStill_Encoder::DrawFrame(Bitmap32& bitmap)
{
    if (m_picture && !m_picture->Empty()) {
        Bitmap32 source = *m_picture;
        source.SetResampler(ResamplerByKernelName(QStringLiteral("TKernelResampler")));
        source.SetDrawMode(dmOpaque);
        bitmap.SetResampler(source.Resampler());
        source.DrawTo(bitmap, QRect(0, 0, bitmap.Width(), bitmap.Height()));
    } else {
        bitmap.Clear(0xFF000000u);
    }
}

}  // namespace kf
