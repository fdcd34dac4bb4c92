// The title transcoding loop in its steps (counters, streams, decoders,
// encoders, packets, finish) and the packet dispatch.
#include "engine/title_transcode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/fifo.h>
#include <libavutil/imgutils.h>
}

#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <new>

#include "engine/U_av_convert_50.h"
#include "engine/U_av_convert_50_output.h"
#include "engine/mux/mux_titleset.h"
#include "engine/title_context.h"
#include "engine/title_timing.h"
#include "engine/video_encoder_thread.h"
#include "foundation/codec_ids.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_decoder.h"
#include "foundation/ffmpeg_handles.h"
#include "input/audio/audio_file.h"
#include "input/av_titlesets.h"
#include "input/subtitles/text_subtitle_decoders.h"
#include "model/chapters.h"
#include "model/image_processing.h"
#include "text/spu.h"

namespace kf {

namespace {

// The streams of a title's first part (the others open their decoders and
// build their chains as their parts start).
QSet<const TAV_Input_Stream*> FirstPartStreams(Tav_titleset& ts)
{
    QSet<const TAV_Input_Stream*> first;
    TStreamList list;
    ts.FileSet().GetStreamsAtPos(0, list);
    for (TBase_stream* b : list)
        if (auto* in = dynamic_cast<TAV_Input_Stream*>(b))
            first.insert(in);
    return first;
}

// The channel count of a stream's first source (0 when unknown).
int StartingChannels(const TTitleOutputStream& out)
{
    if (!out.stream)
        return 0;
    for (const TBase_stream* first : out.stream->Inputs())
        if (first)
            return first->Channels;
    return 0;
}

bool Allocate(std::vector<uint8_t>& buffer, size_t size)
{
    if (buffer.size() >= size)
        return true;
    try {
        buffer.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

const char* TranscodeResultName(int32_t code)
{
    switch (ETranscodeResult(code)) {
    case ETranscodeResult::Ok: return "Ok";
    case ETranscodeResult::NotPrepared: return "NotPrepared";
    case ETranscodeResult::NoWorkBuffer: return "NoWorkBuffer";
    case ETranscodeResult::NoAudioFifo: return "NoAudioFifo";
    case ETranscodeResult::VideoSetupFailed: return "VideoSetupFailed";
    case ETranscodeResult::DecoderFailed: return "DecoderFailed";
    case ETranscodeResult::HeaderFailed: return "HeaderFailed";
    case ETranscodeResult::NothingWritten: return "NothingWritten";
    case ETranscodeResult::EncoderFailed: return "EncoderFailed";
    case ETranscodeResult::WriteFailed: return "WriteFailed";
    case ETranscodeResult::SetupException: return "SetupException";
    }
    return "Unknown";
}

void TTitleTranscoder::WriteOutputPacket(const AVPacket& packet, const TMuxPacketInfo& info)
{
    // Every packet goes through the video encoder, so the multiplexer gets
    // them in the order of the loop.
    if (!m_title.encoder)
        throw EWriteError(QStringLiteral("No title output is open"));
    m_title.encoder->PushPacket(packet, info);
}

ETranscodeResult TTitleTranscoder::Fail(ETranscodeResult result)
{
    CloseTitleOutput(m_title);
    return result;
}

ETranscodeResult TTitleTranscoder::TranscodeTitleset()
{
    if (!m_title.titleset || !m_title.record || !m_title.output) {
        m_title.Log(EVT_ERROR, QStringLiteral("Output format unknown"), {});
        return Fail(ETranscodeResult::VideoSetupFailed);
    }
    // Whatever escapes the steps still leaves everything closed.
    try {
        ETranscodeResult r = ResetCounters();
        if (r == ETranscodeResult::Ok)
            r = SetUpStreams();
        if (r == ETranscodeResult::Ok)
            r = OpenDecoders();
        if (r == ETranscodeResult::Ok)
            r = OpenEncoders();
        if (r != ETranscodeResult::Ok)
            return r;
        const bool written = PumpPackets();
        return FinishTitle(!written);
    } catch (const EJobAbort&) {
        CloseTitleOutput(m_title);
        throw;
    } catch (const std::exception& e) {
        m_title.encoder.reset();
        m_title.LogText(EVT_ERROR, QString::fromUtf8(e.what()));
        return Fail(ETranscodeResult::SetupException);
    }
}

ETranscodeResult TTitleTranscoder::ResetCounters()
{
    TTranscodeState& st = m_title.state;
    st.duplicated = st.dropped = 0;
    st.discontinuities = 0;
    st.gaps.clear();
    st.last_subpicture_end = 0;
    st.packet_number = 0;
    st.segment_offset = 0;
    st.segment_starts.clear();
    st.clock_goes_on = false;
    st.subtitle_packets.assign(m_title.output->subtitle.size(), 0);
    st.silent_sound.clear();
    st.start = std::chrono::steady_clock::now();
    st.streams.clear();

    struct BufferNeed {
        std::vector<uint8_t>* buffer;
        size_t size;
        const char* message;
    } needs[] = {
        {&st.decoded_audio, kDecodedAudioBytes, "can't allocate audio frame buffer"},
        {&st.converted_samples, kConvertedAudioBytes, "can't allocate audio buffer"},
        {&st.encoded_audio, kEncodedAudioBytes, "can't allocate audio buffer"},
        {&st.encoded_video, kEncodedVideoBytes, "can't allocate video buffer"},
    };
    for (const BufferNeed& n : needs)
        if (!Allocate(*n.buffer, n.size)) {
            m_title.Log(EVT_ERROR, m_title.Translate(QString::fromLatin1(n.message)), {});
            return Fail(ETranscodeResult::NoWorkBuffer);
        }
    if (!st.decoded_frame)
        st.decoded_frame.reset(av_frame_alloc());
    if (!st.decoded_frame) {
        m_title.Log(EVT_ERROR, m_title.Translate(QStringLiteral("can't allocate video buffer")), {});
        return Fail(ETranscodeResult::NoWorkBuffer);
    }
    return ETranscodeResult::Ok;
}

ETranscodeResult TTitleTranscoder::SetUpStreams()
{
    TTranscodeState& st = m_title.state;
    Tav_titleset* ts = m_title.titleset;
    const TTitleOutput& output = *m_title.output;

    // Chapters numbered, picture settings at the title's size (a segment
    // nobody set up takes the defaults). The gate is seen inside the work of
    // one packet too (a long subtitle render).
    AvConverter& driver = m_title.driver;
    ts->AbortCheck = [&driver] { return driver.Checkpoint(); };
    const QSet<const TAV_Input_Stream*> firstPart = FirstPartStreams(*ts);
    ts->Chapters().PrepareForEncoding();
    for (int f = 0; f < ts->FileSet().Count(); ++f)
        if (auto* file = dynamic_cast<TAv_input_file*>(ts->FileSet().GetItem(f));
            file && file->HasVideo())
            ts->img_processings().GetOrAdd(file->Queue_Pos, TImageProcessing(),
                                           file->HasInterlacedVideo());
    ts->img_processings().ApplyTargetSize();

    auto outputFor = [&](const TAV_Input_Stream* in) -> TTitleOutputStream* {
        const Tbase_output_stream* o = in->GetOutputStream();
        if (!o)
            return nullptr;
        for (TTitleOutputStream* out : output.All())
            if (out->stream == o)
                return out;
        return nullptr;
    };

    // Sound streams that some file's sound is encoded into (it cannot be
    // passed through): the other files' sound is encoded into them too, so
    // that each file's sound joins the last one's to the sample (frames
    // passed through join on their own frame's grid, up to half a frame off)
    // and the stream has one coding throughout.
    // Frames passed through keep their channel count, and the disc names the
    // one the stream starts with: a file of another count is encoded into it.
    std::vector<const TTitleOutputStream*> encoded;
    for (int f = 0; f < ts->FileSet().Count(); ++f) {
        auto* file = dynamic_cast<TAv_input_file*>(ts->FileSet().GetItem(f));
        if (!file || file->av_file_type == AVF_SUBTITLE)
            continue;
        for (int k = 0; k < file->streams().Count(); ++k) {
            const TAV_Input_Stream* in = file->GetStreamItem(k);
            const TTitleOutputStream* out = in ? outputFor(in) : nullptr;
            if (!out || out->kind != MUX_KIND_AUDIO || in->IsUnused())
                continue;
            const int channels = StartingChannels(*out);
            if (in->Copy && channels > 0 && in->Channels != channels)
                m_title.Log(EVT_INFO,
                            m_title.Translate(QStringLiteral(
                                "Audio stream #%d: %d channels in \"%s\" where the stream "
                                "starts with %d: the stream is encoded with %d")),
                            {out->number + 1, int(in->Channels),
                             QFileInfo(file->file_name).fileName(), channels, channels});
            else if (in->Copy)
                continue;
            encoded.push_back(out);
        }
    }

    for (int f = 0; f < ts->FileSet().Count(); ++f) {
        auto* file = dynamic_cast<TAv_input_file*>(ts->FileSet().GetItem(f));
        if (!file)
            continue;
        file->OnTranslate = [&driver](TAv_input_file*, QString& text) {
            driver.Translate(text, text);
        };
        for (int k = 0; k < file->streams().Count(); ++k) {
            TAV_Input_Stream* in = file->GetStreamItem(k);
            if (!in)
                continue;
            auto owned = std::make_unique<TTranscodeStream>();
            TTranscodeStream& s = *owned;
            s.in = in;
            s.index = int(st.streams.size());
            s.type = in->st_stream_type;
            s.out = outputFor(in);
            st.streams.push_back(std::move(owned));

            if (in->IsUnused() || !s.out) {
                if (in->st)
                    in->st->discard = AVDISCARD_ALL;
                continue;
            }
            if (file->av_file_type == AVF_SUBTITLE) {
                s.subtitle_file = true;
                s.out->active = false;
                continue;
            }
            const bool mixed =
                std::find(encoded.begin(), encoded.end(), s.out) != encoded.end();
            if (in->Copy && !mixed) {
                s.copy = true;
                s.out->active = false;
                if (in->st && s.out->ctx) {
                    const AVCodecParameters* par = in->st->codecpar;
                    AVCodecContext* c = s.out->ctx;
                    avcodec_parameters_to_context(c, par);
                    c->time_base = in->st->time_base;
                }
                continue;
            }
            switch (s.out->kind) {
            case MUX_KIND_AUDIO:
                if (in->st_codec_id == uint32_t(CODEC_ID_DTS))
                    m_title.Log(EVT_WARNING,
                                m_title.Translate(QStringLiteral(
                                    "DTS stream #%d (%d Hz, %d kbit/s) cannot go to the disc as "
                                    "it is: it is converted to AC-3")),
                                {s.index + 1, int(in->samplerate), int(in->Bitrate / 1000)});
                if (!SetupAudioStream(s))
                    return Fail(ETranscodeResult::NoAudioFifo);
                s.active = true;
                s.out->active = true;
                break;
            case MUX_KIND_VIDEO: {
                in->pix_fmt = in->st ? std::max(in->st->codecpar->format, 0) : 0;
                TImageProcessing* settings = nullptr;
                ts->img_processings().FindByQueuePos(file->Queue_Pos, settings);
                // The resize step is the costliest of the chain: with one
                // encoder on four processors or more it takes the ones left
                // idle. A pool of encoders keeps them busy, and so do the
                // decoder and the encoder on fewer processors: slice threads
                // woken for each picture then cost more than they save
                // (1500 pictures 1280x720 -> 720x576 with a pool: 1.6 s
                // against 1.0 s; on two processors 4.7 s against 5.1 s).
                const bool pool = m_title.video_encoders > 1;
                in->SetScalerThreads(m_title.codec_threads >= kPoolFromProcessors && !pool ? 0 : 1);
                if (!in->SetupVideoProcessing(settings, ts->IsWide(), true)) {
                    m_title.Log(EVT_ERROR,
                                m_title.Translate(QStringLiteral(
                                    "Video processing failed to init on stream #%d")),
                                {s.index + 1});
                    return Fail(ETranscodeResult::VideoSetupFailed);
                }
                if (in->Chain().ColourRoad() == TColourRoad::ToneMap)
                    m_title.Log(EVT_INFO,
                                m_title.Translate(QStringLiteral(
                                    "Video processing: HDR (%s) tone-mapped to SDR BT.601")),
                                {QString::fromLatin1(HdrTransferName(in->Chain().Plan()))});
                // Built to know it can be; a later part builds it again as it starts.
                if (!firstPart.contains(in))
                    in->FreeProcessing();
                s.active = true;
                s.out->active = true;
                break;
            }
            case MUX_KIND_SUBPICTURE:
                if (in->st_codec_id) {
                    s.active = true;
                    s.out->active = true;
                }
                break;
            default:
                m_title.Log(EVT_ERROR,
                            m_title.Translate(
                                QStringLiteral("unknown output stream #%d with type %d")),
                            {s.out->index + 1, int(s.out->kind)});
                return Fail(ETranscodeResult::VideoSetupFailed);
            }
        }
    }
    return ETranscodeResult::Ok;
}

std::unique_ptr<IDecoder> TTitleTranscoder::MakeDecoder(TTranscodeStream& s,
                                                       const TDecoderChoice& choice,
                                                       QString& error)
{
    const AVCodecParameters* par = s.in->st->codecpar;
    const int pictureBytes =
        s.type == kStreamKindVideo && par->width > 0 && par->height > 0 && par->format >= 0
            ? av_image_get_buffer_size(AVPixelFormat(par->format), par->width, par->height, 1)
            : 0;
    const int threads =
        CodecID(s.in->st_codec_id) == CODEC_ID_DVVIDEO
            ? 1
            : DecoderThreadCount(m_title.codec_threads, size_t(std::max(pictureBytes, 0)));
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "threads", threads, 0);
    std::unique_ptr<IDecoder> d = OpenDecoder(choice, s.in->st->codecpar, &error, &options);
    av_dict_free(&options);
    return d;
}

bool TTitleTranscoder::ChangeSegmentStreams(const std::vector<TTranscodeStream*>& ended,
                                            const std::vector<TTranscodeStream*>& next)
{
    for (TTranscodeStream* s : ended) {
        if (s->type == kStreamKindSubtitle ||
            std::find(next.begin(), next.end(), s) != next.end())
            continue;
        s->in->CloseDecoder();
        s->in->FreeProcessing();
        // What an audio stream had left went on to the next part already.
        av_fifo_freep2(&s->fifo);
    }
    for (TTranscodeStream* s : next) {
        TAV_Input_Stream* in = s->in;
        if (!s->active || s->type == kStreamKindSubtitle || s->copy || !in->st)
            continue;
        if (!in->DecoderOpen()) {
            QString error;
            TDecoderChoice choice = FindDecoder(CodecID(in->st_codec_id));
            std::unique_ptr<IDecoder> decoder = choice ? MakeDecoder(*s, choice, error) : nullptr;
            if (!decoder && (in->st_codec_id == uint32_t(CODEC_ID_WMV3) ||
                             in->st_codec_id == uint32_t(CODEC_ID_COOK))) {
                if (const TOwnCodec* own = FindOwnDecoder(CodecID(in->st_codec_id))) {
                    TDecoderChoice fallback;
                    fallback.own = own;
                    decoder = MakeDecoder(*s, fallback, error);
                }
            }
            if (!decoder) {
                m_title.Log(EVT_ERROR, QStringLiteral("Error while opening decoder for stream #%d"),
                            {s->index + 1});
                return false;
            }
            in->SetDecoder(std::move(decoder));
        }
        if (s->type == kStreamKindVideo && !in->Chain().Ready() &&
            !in->SetupVideoProcessing(SegmentSettings(*m_title.titleset, *in),
                                      m_title.titleset->IsWide(), false)) {
            m_title.Log(EVT_ERROR,
                        m_title.Translate(
                            QStringLiteral("Video processing failed to init on stream #%d")),
                        {s->index + 1});
            return false;
        }
    }
    return true;
}

ETranscodeResult TTitleTranscoder::OpenDecoders()
{
    TTranscodeState& st = m_title.state;
    const TTitleOutput& output = *m_title.output;
    m_videoDecoder = false;
    const QSet<const TAV_Input_Stream*> firstPart = FirstPartStreams(*m_title.titleset);
    for (const auto& owned : st.streams) {
        TTranscodeStream& s = *owned;
        TAV_Input_Stream* in = s.in;
        if (!s.active || s.subtitle_file || s.copy || in->IsUnused() || !in->st_codec_id || !in->st)
            continue;
        if (s.type == kStreamKindSubtitle) {
            if (!OpenSubtitleDecoder(s)) {
                m_title.Log(EVT_ERROR, QStringLiteral("Error while opening decoder for stream #%d"),
                            {s.index + 1});
                return Fail(ETranscodeResult::DecoderFailed);
            }
            continue;
        }
        const CodecID id = CodecID(in->st_codec_id);
        TDecoderChoice choice = FindDecoder(id);
        if (!choice) {
            m_title.Log(EVT_WARNING,
                        m_title.Translate(QStringLiteral(
                            "Unsupported decoder (id=%d) for input stream #%d, discarding stream")),
                        {int(in->st_codec_id), s.index + 1});
            s.active = false;
            in->Discard = true;
            in->st->discard = AVDISCARD_ALL;
            continue;
        }
        auto open = [&](const TDecoderChoice& c, QString& error) { return MakeDecoder(s, c, error); };
        QString error;
        std::unique_ptr<IDecoder> decoder = open(choice, error);
        if (!decoder && (id == CODEC_ID_WMV3 || id == CODEC_ID_COOK)) {
            if (const TOwnCodec* own = FindOwnDecoder(id)) {
                m_title.Log(EVT_INFO,
                            m_title.Translate(QStringLiteral(
                                "This %s stream is not supported by internal "
                                "decoder, I will use an external decoder.")),
                            {id == CODEC_ID_WMV3 ? QStringLiteral("WMV3 video")
                                                 : QStringLiteral("COOK audio")});
                TDecoderChoice fallback;
                fallback.own = own;
                decoder = open(fallback, error);
            }
        }
        if (!decoder) {
            m_title.Log(EVT_ERROR, QStringLiteral("Error while opening decoder for stream #%d"),
                        {s.index + 1});
            if (!error.isEmpty())
                m_title.LogText(EVT_ERROR, error);
            return Fail(ETranscodeResult::DecoderFailed);
        }
        // Opened to know it can be; a later part's decoder and chain are
        // made again when its part starts.
        if (firstPart.contains(in))
            in->SetDecoder(std::move(decoder));
        if (s.type == kStreamKindVideo)
            m_videoDecoder = true;
    }

    // An audio output that nothing feeds must not hold the interleaver up;
    // the others close ranks, as the disc's audio streams are numbered
    // without gaps.
    int audioNumber = 0;
    for (const auto& out : output.audio) {
        const bool fed = std::any_of(st.streams.begin(), st.streams.end(), [&](const auto& s) {
            return s->out == out.get() && (s->active || s->copy);
        });
        TMuxStream* m = output.out.muxer->StreamByIndex(out->index);
        if (!fed) {
            out->discard = true;
            if (m)
                m->discard = true;
            continue;
        }
        out->id = 0x80 + audioNumber++;
        if (m)
            m->id = out->id;
    }

    if (!m_videoDecoder) {
        m_title.Log(EVT_ERROR,
                    m_title.Translate(
                        QStringLiteral("No decodable video stream found. Can't convert.")),
                    {});
        return Fail(ETranscodeResult::DecoderFailed);
    }
    return ETranscodeResult::Ok;
}

ETranscodeResult TTitleTranscoder::OpenEncoders()
{
    const std::shared_ptr<TTitleOutput> output = m_title.output;
    Tav_titleset* ts = m_title.titleset;
    // Video, audio, sub-pictures (OpenEncoder closes everything on failure);
    // a sound stream nothing feeds is no part of the disc, nor of the log.
    for (TTitleOutputStream* out : output->All())
        if (!out->discard && !OpenEncoder(m_title, *out))
            return ETranscodeResult::EncoderFailed;

    // The record's frame count and the sources' palette.
    tmux_titleset* mux = m_title.record;
    const int64_t recordRate = ts->IsPal() ? 25 : 30;
    const int64_t videoDuration = ts->GetVideoDuration();
    mux->nb_frames =
        int32_t(std::clamp<int64_t>(videoDuration / 1000 * recordRate / 1000, 0, INT32_MAX));
    ts->PrepareInputs(mux->palette);

    if (output->out.muxer->AdvDvdMuxWriteHeader(videoDuration) < 0) {
        m_title.Log(EVT_ERROR,
                    m_title.Translate(QStringLiteral("Could not write header for output file "
                                                     "(possibly incorrect codec parameters)")),
                    {});
        return Fail(ETranscodeResult::HeaderFailed);
    }

    m_heldFrames.clear();
    // Encoding apart from reading and decoding pays when there are processors
    // for both; several encoders always run apart.
    const bool apart = (m_title.codec_threads > 1 || m_title.video_encoders > 1) &&
                       !output->video.empty() && output->video[0]->encoder_open;
    // The picture chain apart as well: the worker is left with decoding.
    m_title.encoder.reset();
    m_title.encoder =
        std::make_unique<TVideoEncoderThread>(m_title, apart, m_title.video_encoders, true,
                                              m_title.chain_threads);
    if (m_title.encoder->ChainThreads() > 1)
        m_title.Log(EVT_INFO,
                    m_title.Translate(QStringLiteral("Video processing: %d picture chains side by side")),
                    {m_title.encoder->ChainThreads()});
    return ETranscodeResult::Ok;
}

bool TTitleTranscoder::PumpPackets()
{
    TTranscodeState& st = m_title.state;
    Tav_titleset* ts = m_title.titleset;
    TSub_Palette& palette = m_title.record->palette;
    AvPacketPtr packet = MakeAvPacket();
    m_segmentStreams.clear();
    bool writeFailed = false;
    auto failWrite = [&](const std::exception& e) {
        m_title.Log(EVT_ERROR, QStringLiteral("Exception [%s] while reading packet #%d"),
                    {QString::fromUtf8(e.what()), st.packet_number});
        writeFailed = true;
    };

    while (!writeFailed && !m_title.driver.Checkpoint()) {
        try {
            int64_t gap = 0;
            bool newSegment = false;
            TAV_Input_Stream* in = ts->ReadPacket(packet.get(), gap, newSegment, &palette);
            if (!in)
                break;
            if (newSegment) {
                EndSegment(m_title, m_segmentStreams, ts->current_streams);
                // What the decoders of the segment before still hold comes first.
                DrainSegment();
                // The segment's streams' chains are done with before they may go.
                if (m_title.encoder)
                    m_title.encoder->WaitForChain();
                std::vector<TTranscodeStream*> ended;
                ended.swap(m_segmentStreams);
                for (TAV_Input_Stream* c : ts->current_streams)
                    if (TTranscodeStream* s = st.Find(c))
                        m_segmentStreams.push_back(s);
                if (st.clock_goes_on)
                    CarrySoundOver(ended);
                if (!ChangeSegmentStreams(ended, m_segmentStreams)) {
                    writeFailed = true;
                    break;
                }
                StartSegment(m_title, m_segmentStreams);
                // The segment's sound waits for its first picture to land,
                // unless it goes on from the last one's (placed already).
                for (const auto& out : m_title.output->audio)
                    out->awaits_pictures = !out->discard && !st.clock_goes_on;
                for (TTranscodeStream* s : m_segmentStreams)
                    s->placed = s->placed || st.clock_goes_on;
                st.clock_goes_on = false;
            }
            TTranscodeStream* s = st.Find(in);
            if (s && !in->IsUnused()) {
                if (s->type != kStreamKindSubtitle && (gap > kGapThreshold || in->stepped_back || in->stepped_ahead))
                    RemoveGap(m_title, *s, gap);
                s->stamp.number = st.packet_number;
                s->stamp.P = in->current_time;
                s->stamp.N = in->next_time;
                s->stamp.duration = in->duration;
                s->stamp.time_usable = in->has_time;
                s->stamp.origin = in->first_time;
                s->stamp.read_position = ts->GetReadPosition();
                NotePacketEnd(*s);
                if (!ProcessPacket(*s, packet.get()))
                    ++s->failed_packets;
                SettleSubtitles(*s);
                // Pictures and sound say how far the title has come.
                if (s->type == kStreamKindVideo || s->type == kStreamKindAudio)
                    WriteLongHeldPages(s->stamp.P + st.segment_offset);
            }
        } catch (const EWriteError& e) {
            failWrite(e);
        } catch (const EAssertionFailed& e) {
            failWrite(e);
        } catch (const std::exception& e) {
            m_title.Log(EVT_ERROR, QStringLiteral("Exception [%s] while reading packet #%d - Skipped"),
                        {QString::fromUtf8(e.what()), st.packet_number});
        }
        ++st.packet_number;
        av_packet_unref(packet.get());
    }
    av_packet_unref(packet.get());
    return !writeFailed;
}

void TTitleTranscoder::DrainSegment()
{
    if (m_segmentStreams.empty())
        return;  // the title's first segment begins
    // The pictures first: where the title's first one lands moves the sound
    // still held back for it, which then goes on before the sound's rest.
    for (TTranscodeStream* s : m_segmentStreams)
        if (s->active && s->type == kStreamKindVideo)
            ProcessPacket(*s, nullptr);
    PlaceWaitingSound(0);
    for (TTranscodeStream* s : m_segmentStreams)
        if (s->active && s->type == kStreamKindAudio)
            ProcessPacket(*s, nullptr);
}

ETranscodeResult TTitleTranscoder::FinishTitle(bool writeFailed)
{
    TTranscodeState& st = m_title.state;
    const std::shared_ptr<TTitleOutput> output = m_title.output;
    // The title's end is a seam of no clock (a drain that failed mid-title
    // may have left it set).
    st.clock_goes_on = false;
    // The source is read: the title is complete for the listeners; then what
    // decoders and encoders hold, and the trailer.
    m_title.driver.DoTitleFinalize();
    if (!writeFailed) {
        try {
            DrainSegment();
            for (const auto& s : st.streams) {
                // A subtitle file's text events wait to be shown, decoded here or not.
                if (!s->active && !s->shown)
                    continue;
                if (s->type == kStreamKindAudio)
                    FlushAudio(*s);
                else if (s->type == kStreamKindSubtitle)
                    FlushSubtitles(*s);
            }
            for (const auto& out : output->video)
                if (out->encoder_open)
                    m_title.encoder->Flush(*out);
            m_title.encoder->Finish();
            if (output->out.muxer->AdvDvdMuxWriteTrailer() < 0)
                throw EWriteError(QStringLiteral("%1: trailer can't be written")
                                      .arg(output->out.file_name));
            // A sound stream the title announced and its sources feed must
            // be on the disc: none of it there is content lost.
            st.silent_sound.clear();
            for (const auto& out : output->audio) {
                const TMuxStream* m = output->out.muxer->StreamByIndex(out->index);
                if (!out->discard && (!m || m->muxed == 0))
                    st.silent_sound.push_back(out->id - 0x80 + 1);
            }
            NameSubpicturesPastTheEnd();
            if (const int64_t cut = output->out.muxer->SoundCutTicks(); cut > 0)
                m_title.Log(EVT_INFO,
                            m_title.Translate(QStringLiteral(
                                "The title ends with its last picture: %.0f ms of sound after it "
                                "left out")),
                            {double(cut) / 90.0});
        } catch (const std::exception& e) {
            m_title.LogText(EVT_ERROR, QString::fromUtf8(e.what()));
            writeFailed = true;
        }
    }
    for (const auto& s : st.streams)
        if (s->refused_subpictures > 1)
            m_title.Log(EVT_WARNING,
                        m_title.Translate(QStringLiteral(
                            "%d more sub-pictures of stream #%d could not be shown and were "
                            "skipped")),
                        {s->refused_subpictures - 1, s->index + 1});
    m_title.encoder->EmitLogs();
    m_title.encoder.reset();
    for (size_t i = 0; i < output->subtitle.size(); ++i)
        st.subtitle_packets[i] = output->subtitle[i]->packet_count;

    // A stopped job's title ends where the stop came, maybe before its first
    // picture or sound: what it lacks then is the stop's doing, which the
    // job reports, not a fault of the source.
    const bool stopped = m_title.driver.AbortFlag() != 0;
    const bool written = CloseTitleOutput(m_title, !stopped);
    if (writeFailed)
        return ETranscodeResult::WriteFailed;
    if (!written && !stopped) {
        m_title.Log(EVT_ERROR,
                    m_title.Translate(QStringLiteral(
                        "The input file contains no image and no sound. Maybe the "
                        "file is corrupted or unsupported.")),
                    {});
        return ETranscodeResult::NothingWritten;
    }
    return ETranscodeResult::Ok;
}

bool TTitleTranscoder::ProcessPacket(TTranscodeStream& s, const AVPacket* packet)
{
    s.decoded_time = 0;
    if (packet && packet->size <= 0)
        return false;
    const bool drain = packet == nullptr;
    // Output failures end the title; a refused sub-picture or a source that
    // breaks a decoder costs only its packet, and the log says why.
    auto skipped = [&](const std::exception& e) {
        m_title.Log(EVT_ERROR, QStringLiteral("Exception [%s] while reading packet #%d - Skipped"),
                    {QString::fromUtf8(e.what()), m_title.state.packet_number});
        return false;
    };
    try {
        return DispatchPacket(s, packet, drain);
    } catch (const EWriteError&) {
        throw;
    } catch (const EAssertionFailed& e) {
        if (s.type != kStreamKindSubtitle)
            throw;
        return skipped(e);
    } catch (const ESubPictureError& e) {
        // A track may hold thousands of them: one line, then a count.
        if (++s.refused_subpictures > 1)
            return false;
        return skipped(e);
    } catch (const std::exception& e) {
        return skipped(e);
    }
}

bool TTitleTranscoder::DispatchPacket(TTranscodeStream& s, const AVPacket* packet, bool drain)
{
    switch (s.type) {
    case kStreamKindVideo:
        if (s.active)
            return DecodeVideoPacket(s, packet);
        return true;  // copied video is not written
    case kStreamKindAudio:
        if (s.active)
            return DecodeAudioPacket(s, packet);
        if ((s.copy || s.subtitle_file) && !drain)
            CopyAudioPacket(s, *packet);
        return true;
    case kStreamKindSubtitle:
        if (s.active)
            return DecodeSubtitlePacket(s, packet);
        if (s.subtitle_file && !drain && s.in && IsTextSubtitleCodec(s.in->st_codec_id))
            AddFileTextEvent(s, *packet);
        else if ((s.copy || s.subtitle_file) && !drain)
            CopySubtitlePacket(s, *packet);
        return true;
    default:
        return false;
    }
}

}  // namespace kf
