#include "input/av_input_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/language_tables.h"
#include "foundation/log.h"
#include "input/subtitles/ssa_reader.h"
#include "input/subtitles/text_subtitle_decoders.h"
#include "input/subtitles/vobsub_reader.h"
#include "model/disc_limits.h"
#include "platform/errors.h"
#include "text/type_setting.h"

namespace kf {

namespace {

// The stream's display matrix (phones store a portrait picture lying down
// and say so there), to the nearest quarter turn; upright without one.
TPictureOrientation OrientationOf(const AVStream* st)
{
    TPictureOrientation o;
    size_t size = 0;
    const uint8_t* side = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!side || size < 9 * sizeof(int32_t))
        return o;
    int32_t m[9];
    std::memcpy(m, side, sizeof(m));
    auto sign = [](int32_t v) { return int8_t(v > 0 ? 1 : v < 0 ? -1 : 0); };
    const double straight = std::fabs(double(m[0])) + std::fabs(double(m[4]));
    const double crossed = std::fabs(double(m[1])) + std::fabs(double(m[3]));
    if (crossed > straight && m[1] != 0 && m[3] != 0) {
        o.a = o.d = 0;
        o.b = sign(m[1]);
        o.c = sign(m[3]);
    } else if (m[0] != 0 && m[4] != 0) {
        o.a = sign(m[0]);
        o.d = sign(m[4]);
    }
    return o;
}

// The length of the ID3v2 tags at `at` one after the other (the header's
// size, a footer when flagged); 0 when none starts there. A tag reaching past
// the file's end is not passed over: the probes then see what FFmpeg's see.
int64_t Id3v2TagsLength(TStream& stream, int64_t at)
{
    constexpr int kHeader = 10;
    constexpr uint8_t kFooterFlag = 0x10;
    // At most this many tags follow each other; FFmpeg reads on as long as they do.
    constexpr int kMostTags = 16;
    const int64_t size = stream.Size();
    int64_t length = 0;
    for (int k = 0; k < kMostTags; ++k) {
        uint8_t h[kHeader];
        stream.SetPosition(at + length);
        if (stream.Read(h, kHeader) != kHeader)
            break;
        if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF || h[4] == 0xFF ||
            ((h[6] | h[7] | h[8] | h[9]) & 0x80))
            break;
        const int64_t tag = kHeader + (int64_t(h[6]) << 21 | int64_t(h[7]) << 14 |
                                       int64_t(h[8]) << 7 | int64_t(h[9])) +
                            ((h[5] & kFooterFlag) ? kHeader : 0);
        if (at + length + tag >= size)
            break;
        length += tag;
    }
    stream.SetPosition(at);
    return length;
}

constexpr int kProbeSize = 262144;
constexpr int kFirstProbeSize = 2048;
constexpr int kProbePackets = 1000;
// A video track of this many packets or fewer beside one of more is covers
// (a front and a back, say), not a video.
constexpr int kMostCoverPictures = 4;
constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();
const AVRational kMicroseconds{1, 1000000};

// Forwards to the cluster's read stream and keeps the text of an exception
// before FFmpeg's I/O callback turns it into an error code, so the caller
// gets the message ("File ... missing or modified") and not just EIO.
class TKeptErrorStream final : public TStream {
public:
    TKeptErrorStream(std::unique_ptr<TStream> inner, std::shared_ptr<QString> kept)
        : m_inner(std::move(inner)), m_kept(std::move(kept))
    {
    }

    int64_t Read(void* buffer, int64_t count) override
    {
        return Guard([&] { return m_inner->Read(buffer, count); });
    }
    int64_t Write(const void* buffer, int64_t count) override
    {
        return Guard([&] { return m_inner->Write(buffer, count); });
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override
    {
        return Guard([&] { return m_inner->Seek(offset, origin); });
    }
    int64_t Size() override
    {
        return Guard([&] { return m_inner->Size(); });
    }

private:
    template <class F>
    int64_t Guard(F&& f)
    {
        try {
            return f();
        } catch (const Error& e) {
            *m_kept = e.message();
            throw;
        }
    }

    std::unique_ptr<TStream> m_inner;
    std::shared_ptr<QString> m_kept;
};

int64_t ToMicroseconds(int64_t value, AVRational timeBase)
{
    if (value == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0)
        return value;
    return av_rescale_q(value, timeBase, kMicroseconds);
}

QString MetadataText(const AVDictionary* metadata, const char* key)
{
    const AVDictionaryEntry* e = av_dict_get(metadata, key, nullptr, 0);
    return e ? QString::fromUtf8(e->value) : QString();
}

void SetChannels(AVCodecParameters* par, int channels)
{
    if (par->ch_layout.nb_channels == channels || channels <= 0)
        return;
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, channels);
}

// hh:nn:ss.zzz of a time of day.
QString TimeOfDayText(int64_t microseconds)
{
    const int64_t day = int64_t(86400) * 1000000;
    int64_t ms = ((microseconds % day) + day) % day / 1000;
    const int64_t h = ms / 3600000;
    ms %= 3600000;
    const int64_t m = ms / 60000;
    ms %= 60000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// Sends a packet (null drains) and takes every frame out.
template <class OnFrame>
int DecodeAll(IDecoder& decoder, const AVPacket* packet, AVFrame* frame, OnFrame&& onFrame)
{
    const int sent = decoder.SendPacket(packet);
    for (;;) {
        const int r = decoder.ReceiveFrame(frame);
        if (r < 0)
            break;
        onFrame(frame);
        av_frame_unref(frame);
    }
    return sent;
}

}  // namespace

double SnapFrameRate(double rate)
{
    if (rate >= 23.0 && rate < 24.5)
        return 24000.0 / 1001.0;
    if (rate > 24.5 && rate <= 26.5)
        return 25.0;
    return rate;
}

double DecideFrameRate(double frameRate, double d, int n, bool repeated)
{
    if (d > 0 && n >= 101) {
        const double measured = 1000000.0 / d;
        const double ratio = frameRate / measured;
        if (ratio <= 0.5 || ratio >= 2.0) {
            frameRate = measured;
            if (repeated)
                frameRate = SnapFrameRate(frameRate);
        }
    } else if (repeated && d > 0 && n > 0) {
        frameRate = SnapFrameRate(frameRate);
    }
    return frameRate;
}

// ---- life ---------------------------------------------------------------------------------

TAv_input_file::TAv_input_file(TCollection* collection)
    : Tinput_file(collection),
      m_reading(std::make_unique<TFileCluster>()),
      m_palette(std::make_unique<TSub_Palette>()),
      m_ioError(std::make_shared<QString>())
{
    ResetState();
}

TAv_input_file::~TAv_input_file()
{
    try {
        Close();
    } catch (...) {
    }
}

void TAv_input_file::ResetState()
{
    File_Cluster().Clear();
    m_reading->Clear();
    m_palette->Clear();
    duration_from_file = 0;
}

void TAv_input_file::SetFile_Cluster(const TFileCluster& cluster)
{
    Close();
    m_reading->Clear();
    Tinput_file::SetFile_Cluster(cluster);
}

TInputStreamClass TAv_input_file::GetStreamClass() const
{
    return InputStreamClassOf<TAV_Input_Stream>();
}

void TAv_input_file::Assign(const TPersistent& source)
{
    Tinput_file::Assign(source);
    if (const auto* o = dynamic_cast<const TAv_input_file*>(&source); o && o != this)
        *m_palette = *o->m_palette;
}

void TAv_input_file::Translate(const QString& literal, QString& Text)
{
    Text = literal;
    if (OnTranslate)
        OnTranslate(this, Text);
}

void TAv_input_file::LogText(int severity, const QString& literal,
                             std::initializer_list<TFormatArg> args, const QString& suffix)
{
    QString text;
    Translate(literal, text);
    if (suffix.isEmpty()) {
        LogEventFmt(static_cast<TSeverity>(severity), text, args);
    } else {
        // The file name is appended after formatting: a '%' in it stays as it is.
        LogEvent(static_cast<TSeverity>(severity),
                 SafeFormat(text, std::span<const TFormatArg>(args.begin(), args.size())) + suffix);
    }
}

// ---- probing and opening --------------------------------------------------------------------

bool TAv_input_file::ProbeFormat()
{
    iformat = nullptr;
    if (File_Cluster().Count() == 0)
        return false;
    const QString first = File_Cluster().Atoms(0).FileName();
    if (!WideFileExists(first))
        return false;
    file_name = first;

    // The probes look at the file's first 2 KB, then at twice as much each time
    // until one is confident (as FFmpeg opens a file), and at most at
    // kProbeSize, where the best guess is taken: most files are known by
    // their headers, and every probe run over a large buffer costs time.
    // FFmpeg's probes may read AVPROBE_PADDING_SIZE bytes past the data: zeroed.
    // ID3v2 tags before the data (a cover picture, say) are passed over by
    // their declared size, as FFmpeg's opening passes over them: a large
    // one would fill every probe and leave MP3 the only guess.
    std::vector<uint8_t> buffer;
    const QByteArray name = file_name.toUtf8();
    const AVInputFormat* format = nullptr;
    try {
        TWFileStream stream(file_name, fmOpenRead | fmShareDenyNone);
        stream.SetPosition(Id3v2TagsLength(stream, 0));
        int got = 0;
        bool end = false;
        for (int size = kFirstProbeSize; !format && !end && size <= kProbeSize; size *= 2) {
            buffer.resize(size_t(size) + AVPROBE_PADDING_SIZE);
            while (got < size) {
                const int64_t n = stream.Read(buffer.data() + got, size - got);
                if (n <= 0)
                    break;
                got += static_cast<int>(n);
            }
            end = got < size;
            std::fill(buffer.begin() + got, buffer.end(), uint8_t(0));
            AVProbeData pd{};
            pd.filename = name.constData();
            pd.buf = buffer.data();
            pd.buf_size = got;
            int score = 0;
            const AVInputFormat* found = ProbeInputFormat(&pd, true, &score);
            if (found && (end || size == kProbeSize || score > AVPROBE_SCORE_RETRY))
                format = found;
        }
    } catch (const Error&) {
        return false;
    }
    if (!format)
        return false;
    iformat = format;
    const QString formatName = QString::fromUtf8(format->name);
    is_mpegts = formatName == QLatin1String("mpegts");
    is_dvd = formatName == QLatin1String("IFO/VOB/BUP");
    file_type = formatName;
    if (is_dvd)
        m_reading->LoadTitleSetVobs(file_name, false);
    else
        m_reading->Assign(File_Cluster());
    return true;
}

void TAv_input_file::RaiseKeptError()
{
    if (m_ioError->isEmpty())
        return;
    const QString message = *m_ioError;
    m_ioError->clear();
    throw EStreamError(message);
}

bool TAv_input_file::OpenInput(bool logErrors)
{
    m_ioError->clear();
    AvFormatContextPtr ctx;
    // Opening the read stream raises when a member is missing or changed.
    auto stream = std::make_unique<TKeptErrorStream>(m_reading->OpenReadStream(), m_ioError);
    last_result = OpenAvInput(std::move(stream), file_name, iformat, ctx);
    const QString quoted = QLatin1Char('"') + file_name + QLatin1Char('"');
    if (last_result < 0) {
        RaiseKeptError();
        if (logErrors)
            LogText(EVT_ERROR, QStringLiteral("[Code 0x%.8xh] - Cannot open input file "),
                    {last_result}, quoted);
        return false;
    }
    last_result = avformat_find_stream_info(ctx.get(), nullptr);
    if (last_result < 0) {
        AVFormatContext* raw = ctx.release();
        CloseAvInput(raw);
        RaiseKeptError();
        if (logErrors)
            LogText(EVT_ERROR, QStringLiteral("[Code 0x%.8xh] - "), {last_result},
                    quoted + QStringLiteral(": Cannot find stream info"));
        return false;
    }
    m_ctx = ctx.release();
    opened = true;
    start_time = m_ctx->start_time;
    return true;
}

void TAv_input_file::ClearCounts()
{
    Sync_Ok = false;
    duration_scanned = false;
    audio_count = video_count = subtitle_count = 0;
    reference_stream = -1;
}

bool IsAttachedPicture(const AVStream* st)
{
    return st && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           (st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

int StreamKindOf(const AVStream* st)
{
    return IsAttachedPicture(st) ? AVMEDIA_TYPE_ATTACHMENT : st->codecpar->codec_type;
}

bool TAv_input_file::Analyze()
{
    Close();
    ClearCounts();
    if (!ProbeFormat())
        return false;
    SetFFmpegLogging(true);
    if (!OpenInput(false))
        return false;

    streams().Clear();
    const int count = StreamCount();
    for (int i = 0; i < count; ++i) {
        AVStream* avs = m_ctx->streams[i];
        AVCodecParameters* par = avs->codecpar;
        auto* s = static_cast<TAV_Input_Stream*>(streams().Add());
        s->st = avs;
        const CodecID id = FromAVCodecID(par->codec_id);
        s->st_codec_id = static_cast<uint32_t>(id);
        const int kind = StreamKindOf(avs);
        s->st_stream_type = kind;
        s->stream_index = i;
        s->Discard = false;
        s->description = DescribeStream(i);
        // Containers name languages by three letters, a VobSub index by two.
        s->language = Iso639FindByCode(MetadataText(avs->metadata, "language")).Code2();
        const bool usableKind = kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO ||
                                kind == AVMEDIA_TYPE_SUBTITLE;
        s->Unsupported = !FindDecoder(id) || !usableKind;
        s->dest_stream_index = s->Unsupported ? kDestDropped : 0;
        if (kind == AVMEDIA_TYPE_AUDIO && s->Unsupported)
            LogText(EVT_WARNING,
                    QStringLiteral("Stream #%d (audio): coding 0x%.4x (%s) cannot be decoded; the "
                                   "stream is left out"),
                    {i, static_cast<int>(par->codec_tag),
                     QString::fromLatin1(avcodec_get_name(par->codec_id))});
        s->Stream_Duration = ToMicroseconds(avs->duration, avs->time_base);

        switch (kind) {
            case AVMEDIA_TYPE_VIDEO:
                ++video_count;
                s->Bitrate = static_cast<int32_t>(std::clamp<int64_t>(par->bit_rate, 0, INT32_MAX));
                if (avs->r_frame_rate.num >= 1 && avs->r_frame_rate.den >= 1)
                    s->frame_rate = av_q2d(avs->r_frame_rate);
                if (avs->time_base.num >= 1 && avs->time_base.den >= 1 && s->frame_rate == 0)
                    s->frame_rate = double(avs->time_base.den) / avs->time_base.num;
                s->orientation = OrientationOf(avs);
                break;
            case AVMEDIA_TYPE_AUDIO: {
                ++audio_count;
                // Containers that announce these two wrongly.
                const int ch = par->ch_layout.nb_channels;
                if (id == CODEC_ID_AAC && ch == 1 && par->sample_rate > 24000)
                    SetChannels(par, 2);
                else if (id == CODEC_ID_QCELP && ch == 2 && par->sample_rate < 16000)
                    SetChannels(par, 1);
                const int channels = par->ch_layout.nb_channels;
                if (channels == 0 || par->sample_rate == 0)
                    s->dest_stream_index = kDestDropped;
                s->Channels = channels;
                s->Bitrate = static_cast<int32_t>(std::clamp<int64_t>(par->bit_rate, 0, INT32_MAX));
                s->samplerate = static_cast<uint32_t>(std::max(par->sample_rate, 0));
                s->Unsupported = channels == 0 || par->sample_rate == 0;
                s->Copy = !s->Unsupported &&
                          (id == CODEC_ID_AC3 ||
                           (id == CODEC_ID_DTS &&
                            DtsGoesToDiscAsItIs(par->sample_rate, par->bit_rate)));
                break;
            }
            case AVMEDIA_TYPE_SUBTITLE:
                ++subtitle_count;
                if (id == CODEC_ID_SSA && par->extradata && par->extradata_size > 0)
                    ReadSsaHeader(par);
                if (id == CODEC_ID_DVD_SUBTITLE) {
                    s->Copy = true;
                    s->Width = par->width;
                    s->Height = par->height;
                    ReadVobSubHeader(*s, par);
                }
                break;
            default:
                break;
        }
    }

    if (m_ctx->duration == AV_NOPTS_VALUE) {
        int64_t longest = 0;
        bool any = false;
        for (int i = 0; i < streams().Count(); ++i) {
            const Tinput_stream* s = streams().GetItem(i);
            if (s->Stream_Duration != AV_NOPTS_VALUE && (!any || s->Stream_Duration > longest)) {
                longest = s->Stream_Duration;
                any = true;
            }
        }
        m_ctx->duration = any ? longest : 0;
    }
    duration_from_file = m_ctx->duration;
    duration_from_user = m_ctx->duration;

    if (HasVideo()) {
        ProbeTiming();
        FindCoverTracks();
        TAV_Input_Stream* reference = nullptr;
        for (int i = 0; i < count; ++i) {
            TAV_Input_Stream* s = GetStreamItem(i);
            s->description = DescribeStream(i);
            s->language = Iso639FindByCode(MetadataText(s->st->metadata, "language")).Code2();
            if (s->st_stream_type != AVMEDIA_TYPE_VIDEO)
                continue;
            // No picture decoded while probing: the container's size stands.
            const AVCodecParameters* par = s->st->codecpar;
            if ((s->Width <= 0 || s->Height <= 0) && par->width > 0 && par->height > 0 &&
                par->width <= kMaxPictureExtent && par->height <= kMaxPictureExtent) {
                s->Width = par->width;
                s->Height = par->height;
                s->Aspect_width = std::max(par->sample_aspect_ratio.num, 1);
                s->Aspect_height = std::max(par->sample_aspect_ratio.den, 1);
                s->pix_fmt = par->format;
            }
            if (s->Width == 0 || s->Height == 0) {
                s->Unsupported = true;
                continue;
            }
            if (!reference || s->IsBetterThan(reference)) {
                reference = s;
                reference_stream = i;
                frame_rate = s->frame_rate;
                aspect_ratio = s->GetDisplayAspect();
            }
        }
        KeepProgrammeOf(reference_stream);
        for (int i = 0; i < count; ++i) {
            TAV_Input_Stream* s = GetStreamItem(i);
            AVCodecParameters* par = s->st->codecpar;
            if (s->st_stream_type != AVMEDIA_TYPE_SUBTITLE || (par->width != 0 && par->height != 0))
                continue;
            if (s->st_codec_id == CODEC_ID_DVD_SUBTITLE) {
                par->width = 720;
                par->height = frame_rate >= 24.5 && frame_rate <= 25.5 ? 576 : 480;
            } else if (reference) {
                par->width = reference->Width;
                par->height = reference->Height;
            } else {
                par->width = 640;
                par->height = 480;
            }
            s->Width = par->width;
            s->Height = par->height;
            TTypeSettingList& styles = TypeSettings();
            for (int k = 0; k < styles.Count(); ++k) {
                styles.GetItem(k)->SetRenderResX(static_cast<uint16_t>(par->width));
                styles.GetItem(k)->SetRenderResY(static_cast<uint16_t>(par->height));
            }
        }
    }

    // A title is as long as its pictures and sound; its captions do not
    // lengthen it.
    if (const int64_t film = PicturesAndSoundLength();
        film != AV_NOPTS_VALUE && film > 0 && film < m_ctx->duration) {
        duration_from_file = duration_from_user = film;
        m_ctx->duration = film;
    }

    // The span from the first time to the last is not the length of a
    // stream that jumps: the budget and the length check need what plays.
    if (const int64_t content = ContentDurationAcrossJumps(); content != AV_NOPTS_VALUE) {
        duration_from_file = duration_from_user = content;
        m_ctx->duration = content;
    }

    if (HasAudio() && HasVideo())
        av_file_type = AVF_AUDIOVIDEO;
    else if (HasVideo())
        av_file_type = AVF_VIDEO;
    else if (HasAudio())
        av_file_type = AVF_AUDIO;
    else if (HasSubtitle())
        av_file_type = AVF_SUBTITLE;
    // FFmpeg's demuxers accept scripts our readers find nothing in (no
    // events section, a format line without fields, a file cut after its
    // header); the job re-opens the file with our readers, so such a file
    // is refused now rather than failing a job later.
    if (av_file_type == AVF_SUBTITLE) {
        const QString name = SubtitleFileName();
        if (DetectSubtitleFormat(name) != SUBTITLE_KIND_UNKNOWN &&
            !CreateSubtitleFile(name, QString(), &streams(), nullptr))
            throw Error(QStringLiteral("no subtitle events in \"%1\"").arg(name));
    }
    return true;
}

// A SubStation Alpha track's header is a script without events: its frame
// size and styles become this file's.
void TAv_input_file::ReadSsaHeader(AVCodecParameters* par)
{
    try {
        TSSaSubtitleFile script(nullptr, nullptr);
        script.PacketData().SetSize(0);
        script.PacketData().Write(par->extradata, par->extradata_size);
        if (!script.Load())
            return;
        if (par->width == 0)
            par->width = script.FrameWidth;
        if (par->height == 0)
            par->height = script.FrameHeight;
        script.UseBlockEventFormat();
        TypeSettings().Merge(script.TypeSettings(), true);
    } catch (const Error&) {
        // A header that does not read leaves the defaults.
    }
}

// A DVD sub-picture track's header is a VobSub index: frame size and palette.
void TAv_input_file::ReadVobSubHeader(TAV_Input_Stream& s, AVCodecParameters* par)
{
    if (!par->extradata || par->extradata_size <= 0)
        return;
    try {
        TSubIdxSubtitleFile index(nullptr, nullptr);
        index.PacketData().SetSize(0);
        index.PacketData().Write(par->extradata, par->extradata_size);
        if (!index.Load())
            return;
        if (par->width == 0)
            s.Width = par->width = index.FrameWidth;
        if (par->height == 0)
            s.Height = par->height = index.FrameHeight;
        if (index.PaletteGiven && m_palette->IsEmpty())
            *m_palette = index.Palette();
    } catch (const Error&) {
    }
}

void TAv_input_file::RewindToStart()
{
    if (!m_ctx)
        return;
    // Demuxers of streams with timestamp jumps (program and transport
    // streams) find their start only by bytes; others seek by time.
    const int flags = m_ctx->iformat ? m_ctx->iformat->flags : 0;
    const bool byteSeek = !(flags & AVFMT_NO_BYTE_SEEK);
    int r = -1;
    if (byteSeek && (flags & AVFMT_TS_DISCONT))
        r = av_seek_frame(m_ctx, -1, 0, AVSEEK_FLAG_BYTE);
    if (r < 0) {
        const int64_t start = m_ctx->start_time != AV_NOPTS_VALUE ? m_ctx->start_time : 0;
        r = av_seek_frame(m_ctx, -1, start, AVSEEK_FLAG_BACKWARD);
    }
    if (r < 0 && byteSeek)
        av_seek_frame(m_ctx, -1, 0, AVSEEK_FLAG_BYTE);
}

void TAv_input_file::TakeOwnDecodeTime(AVPacket& packet, const AVStream& st)
{
    // Only a made-up time lies before the shown one.
    if (!is_mpegts || st.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || packet.pos < 0 ||
        packet.pts == AV_NOPTS_VALUE || packet.dts == AV_NOPTS_VALUE || packet.dts >= packet.pts ||
        st.time_base.num != 1 || st.time_base.den != 90000)
        return;
    if (!m_headersTried) {
        m_headersTried = true;
        if (m_reading && m_reading->Count() == 1) {
            auto file = std::make_unique<QFile>(m_reading->Atoms(0).FileName());
            if (file->open(QIODevice::ReadOnly))
                m_headers = std::move(file);
        }
    }
    if (!m_headers || !m_headers->seek(packet.pos))
        return;
    uint8_t bytes[192];
    const qint64 got = m_headers->read(reinterpret_cast<char*>(bytes), sizeof bytes);
    if (got <= 0)
        return;
    const TPesStamps pes = ReadPesStamps(bytes, size_t(got));
    // The header of this packet's own picture (its shown time, in 33 bits).
    constexpr int64_t kStampMask = (int64_t(1) << 33) - 1;
    if (pes.found && !pes.decodeStated && pes.pts == (packet.pts & kStampMask))
        packet.dts = packet.pts;
}

void TAv_input_file::ProbeTiming()
{
    if (Sync_Ok || !m_ctx)
        return;
    start_Pts = start_Dts = kMaxTime;
    const int count = std::min(StreamCount(), streams().Count());
    std::vector<std::unique_ptr<IDecoder>> decoders(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        TAV_Input_Stream* s = GetStreamItem(i);
        s->Pts_Offset = s->Dts_Offset = kMaxTime;
        if (s->Unsupported ||
            (s->st_stream_type != AVMEDIA_TYPE_VIDEO && s->st_stream_type != AVMEDIA_TYPE_AUDIO))
            continue;
        // Single-threaded: the probe looks at each frame in packet order.
        const TDecoderChoice choice = FindDecoder(static_cast<CodecID>(s->st_codec_id));
        if (choice)
            decoders[size_t(i)] =
                OpenDecoder(choice, s->st->codecpar, nullptr, nullptr,
                            [](AVCodecContext* ctx) { ctx->workaround_bugs = 1; });
        if (!decoders[size_t(i)]) {
            s->Unsupported = true;
            continue;
        }
        s->frame_count = 0;
        s->packet_count = 0;
    }

    bool repeated = false;
    // Per stream: where the samples its decoder is told to skip end.
    std::vector<int64_t> skipEnd(static_cast<size_t>(count), std::numeric_limits<int64_t>::min());
    // A transport or program stream's clock may step within the packets
    // probed: a stream's times after its step say nothing of its start.
    const bool discontinuous = m_ctx->iformat && (m_ctx->iformat->flags & AVFMT_TS_DISCONT);
    TClockSteps steps;
    std::vector<bool> stepped(static_cast<size_t>(count), false);
    AvPacketPtr packet = MakeAvPacket();
    AvFramePtr frame = MakeAvFrame();
    // The first decoded picture gives the stream its size and shape.
    const auto takePicture = [&repeated](TAV_Input_Stream* s, const AVFrame* f) {
        if (s->Width == 0 || s->Height == 0 || s->Aspect_width == 0 || s->Aspect_height == 0) {
            s->Aspect_width = std::max(f->sample_aspect_ratio.num, 1);
            s->Aspect_height = std::max(f->sample_aspect_ratio.den, 1);
            s->Width = f->width;
            s->Height = f->height;
            s->pix_fmt = f->format;
        }
        if (f->repeat_pict > 0)
            repeated = true;
        if (!s->Interlaced)
            s->Interlaced = f->interlaced_frame > 0;
    };
    auto allComplete = [&] {
        for (int i = 0; i < count; ++i)
            if (!GetStreamItem(i)->IsInfoComplete())
                return false;
        return true;
    };
    for (int read = 0; read < kProbePackets && !aborted; ++read) {
        if (ReadAvFrame(m_ctx, packet.get()) < 0)
            break;
        const int index = packet->stream_index;
        // A demuxer may have added streams after the analysis: no item, skipped.
        TAV_Input_Stream* s = index >= 0 && index < count ? GetStreamItem(index) : nullptr;
        if (s) {
            const AVRational tb = s->st->time_base;
            if (packet->pts != AV_NOPTS_VALUE || packet->dts != AV_NOPTS_VALUE)
                ++s->packet_count;
            int64_t packetTime = 0;
            const bool av =
                s->st_stream_type == AVMEDIA_TYPE_VIDEO || s->st_stream_type == AVMEDIA_TYPE_AUDIO;
            // What an edit list cuts away is decoded but never shown: a
            // packet the demuxer marks so, and samples it asks to skip, do
            // not count for where a stream starts.
            const bool shown = !(packet->flags & AV_PKT_FLAG_DISCARD);
            if (av && discontinuous) {
                TakeOwnDecodeTime(*packet, *s->st);
                steps.Unwrap(*packet, *s->st);
                const int64_t decode = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
                if (decode != AV_NOPTS_VALUE) {
                    const TClockStep step = steps.Add(
                        index, ToMicroseconds(decode, tb),
                        packet->duration > 0 ? ToMicroseconds(packet->duration, tb) : 0);
                    if (step.back || step.ahead)
                        stepped[size_t(index)] = true;
                }
            }
            if (av && !stepped[size_t(index)]) {
                if (packet->pts != AV_NOPTS_VALUE) {
                    packetTime = ToMicroseconds(packet->pts, tb);
                    // Samples the decoder leaves out (an encoder's priming,
                    // the head of a cut) are no part of the stream: its sound
                    // starts behind them, also in the packets they reach into.
                    if (s->st_stream_type == AVMEDIA_TYPE_AUDIO) {
                        packetTime = SoundStart(
                            packetTime, SkippedLead(*packet, *s->st->codecpar, s->packet_count == 1),
                            skipEnd[size_t(index)]);
                    }
                    if (shown) {
                        s->Pts_Offset = std::min(s->Pts_Offset, packetTime);
                        start_Pts = std::min(start_Pts, s->Pts_Offset);
                    }
                }
                if (packet->dts != AV_NOPTS_VALUE &&
                    !(packet->pts == AV_NOPTS_VALUE && packet->dts == 0)) {
                    const int64_t dts = ToMicroseconds(packet->dts, tb);
                    s->Dts_Offset = std::min(s->Dts_Offset, dts);
                    start_Dts = std::min(start_Dts, s->Dts_Offset);
                    packetTime = dts;
                }
            }
            IDecoder* decoder = decoders[size_t(index)].get();
            if (decoder && s->st_stream_type == AVMEDIA_TYPE_VIDEO) {
                const int sent = DecodeAll(*decoder, packet.get(), frame.get(),
                                           [&](AVFrame* f) { takePicture(s, f); });
                if (sent >= 0 && shown) {
                    // One frame per packet; the first packet's time is the origin.
                    if (s->frame_count > 0 && s->Pts_Offset != kMaxTime)
                        s->avg_frame_duration =
                            double(packetTime - s->Pts_Offset) / double(s->frame_count);
                    ++s->frame_count;
                }
            } else if (decoder && s->st_stream_type == AVMEDIA_TYPE_AUDIO) {
                ++s->frame_count;
                DecodeAll(*decoder, packet.get(), frame.get(), [](AVFrame*) {});
                if (s->Bitrate == 0)
                    s->Bitrate = static_cast<int32_t>(
                        std::clamp<int64_t>(decoder->Context()->bit_rate, 0, INT32_MAX));
            }
        }
        av_packet_unref(packet.get());
        if (allComplete())
            break;
    }
    // A decoder holds pictures back (reordering, frame threads): a stream of
    // one or two pictures gives none until it is drained.
    for (int i = 0; i < count && !aborted; ++i) {
        TAV_Input_Stream* s = GetStreamItem(i);
        if (decoders[size_t(i)] && s->st_stream_type == AVMEDIA_TYPE_VIDEO &&
            (s->Width == 0 || s->Height == 0))
            DecodeAll(*decoders[size_t(i)], nullptr, frame.get(),
                      [&](AVFrame* f) { takePicture(s, f); });
    }
    Sync_Ok = allComplete();
    decoders.clear();

    for (int i = 0; i < count; ++i) {
        TAV_Input_Stream* s = GetStreamItem(i);
        if (s->st_stream_type == AVMEDIA_TYPE_VIDEO)
            s->frame_rate =
                DecideFrameRate(s->frame_rate, s->avg_frame_duration, s->frame_count, repeated);
        s->Pts_Offset = s->Pts_Offset == kMaxTime ? 0 : s->Pts_Offset - start_Pts;
        s->Dts_Offset = s->Dts_Offset == kMaxTime ? 0 : s->Dts_Offset - start_Dts;
    }
    // The next reader (the audio player reads right after the analysis)
    // starts at the beginning, not where the probe stopped.
    RewindToStart();
}

void TAv_input_file::FindCoverTracks()
{
    if (!m_ctx)
        return;
    const int count = std::min(StreamCount(), streams().Count());
    std::vector<int> videos;
    for (int i = 0; i < count; ++i) {
        const TAV_Input_Stream* s = GetStreamItem(i);
        if (s->st_stream_type == AVMEDIA_TYPE_VIDEO && !s->Unsupported)
            videos.push_back(i);
    }
    if (videos.size() < 2)
        return;
    // Covers written as plain tracks hold a few packets in the whole file,
    // whatever their size; a track that plays shows more soon. Packets are
    // only counted.
    std::vector<int> seen(size_t(count), 0);
    AvPacketPtr packet = MakeAvPacket();
    const auto plays = [&](int i) { return seen[size_t(i)] > kMostCoverPictures; };
    bool ended = false;
    for (int read = 0;
         read < kProbePackets && !aborted && !std::all_of(videos.begin(), videos.end(), plays);
         ++read) {
        if (ReadAvFrame(m_ctx, packet.get()) < 0) {
            ended = true;
            break;
        }
        const int index = packet->stream_index;
        if (index >= 0 && index < count)
            ++seen[size_t(index)];
        av_packet_unref(packet.get());
    }
    if (std::any_of(videos.begin(), videos.end(), plays)) {
        // A few packets where another track played (none at all in the
        // whole file): that track does not play.
        for (int i : videos)
            GetStreamItem(i)->cover_track = !plays(i) && (ended || seen[size_t(i)] > 0);
    }
    RewindToStart();
}

void TAv_input_file::KeepProgrammeOf(int reference)
{
    if (!m_ctx || m_ctx->nb_programs < 2 || reference < 0)
        return;
    const auto holds = [](const AVProgram* p, int index) {
        for (unsigned k = 0; p && k < p->nb_stream_indexes; ++k)
            if (int(p->stream_index[k]) == index)
                return true;
        return false;
    };
    const auto anyProgramme = [&](int index, bool withReference) {
        for (unsigned p = 0; p < m_ctx->nb_programs; ++p)
            if (holds(m_ctx->programs[p], index) &&
                (!withReference || holds(m_ctx->programs[p], reference)))
                return true;
        return false;
    };
    if (!anyProgramme(reference, false))
        return;
    const int count = std::min(StreamCount(), streams().Count());
    for (int i = 0; i < count; ++i) {
        TAV_Input_Stream* s = GetStreamItem(i);
        if ((s->st_stream_type != AVMEDIA_TYPE_AUDIO &&
             s->st_stream_type != AVMEDIA_TYPE_SUBTITLE) ||
            s->Discard || !anyProgramme(i, false) || anyProgramme(i, true))
            continue;
        s->Discard = true;
        LogText(EVT_INFO,
                QStringLiteral("Stream #%d belongs to another programme than the picture: it is "
                               "left out"),
                {i});
    }
}

QString TAv_input_file::SubtitleFileName() const
{
    return !file_name.isEmpty() || File_Cluster().Count() == 0 ? file_name
                                                              : File_Cluster().Atoms(0).FileName();
}

bool TAv_input_file::OpenSubtitleFile()
{
    Close();
    const QString name = SubtitleFileName();
    auto frames = std::make_unique<TSubtitleFrameList>();
    std::unique_ptr<TAbstractSubtitleFile> file =
        CreateSubtitleFile(name, QString(), &streams(), frames.get(), AbortCheck);
    if (!file || !file->HasContent())
        return false;
    TTypeSettingList& styles = file->TypeSettings();
    styles.Merge(TypeSettings(), true);
    if (styles.Count() == 0)
        styles.AddItem();
    if (file->FormatKind == SUBTITLE_KIND_VOBSUB) {
        for (int i = 0; i < streams().Count(); ++i) {
            streams().GetItem(i)->Width = file->FrameWidth;
            streams().GetItem(i)->Height = file->FrameHeight;
        }
    } else {
        const Tinput_titleset* titleset = GetTitleset();
        const int height = titleset && titleset->IsPal() ? 576 : 480;
        for (int i = 0; i < styles.Count(); ++i)
            styles.GetItem(i)->SetRenderRes(720, static_cast<uint16_t>(height));
        for (int i = 0; i < streams().Count(); ++i) {
            streams().GetItem(i)->Width = 720;
            streams().GetItem(i)->Height = height;
        }
    }
    if (file->PaletteGiven)
        *m_palette = file->Palette();
    frames->Rewind();
    m_frameList = std::move(frames);
    m_subtitleFile = std::move(file);
    opened = true;
    return true;
}

bool TAv_input_file::Open(bool Verbose)
{
    if (av_file_type == AVF_SUBTITLE && streams().Count() > 0 &&
        DetectSubtitleFormat(SubtitleFileName()) != SUBTITLE_KIND_UNKNOWN)
        return OpenSubtitleFile();
    if (streams().Count() == 0)
        return Analyze();

    Close();
    ClearCounts();
    if (!ProbeFormat())
        return false;
    if (!OpenInput(true))
        return false;
    if (Verbose && File_Cluster().Count() > 1) {
        LogText(EVT_INFO, QStringLiteral("Cluster of files opened:"), {});
        for (int i = 0; i < File_Cluster().Count(); ++i)
            LogText(EVT_INFO, QStringLiteral("#%d - "), {i + 1},
                    QLatin1Char('"') + File_Cluster().Atoms(i).FileName() + QLatin1Char('"'));
        if (m_reading->Count() > 0 &&
            m_reading->Atoms(0).FileName() != File_Cluster().Atoms(0).FileName())
            for (int i = 0; i < m_reading->Count(); ++i)
                LogText(EVT_INFO, QStringLiteral("#%d (P) - "), {File_Cluster().Count() + i + 1},
                        QLatin1Char('"') + m_reading->Atoms(i).FileName() + QLatin1Char('"'));
    }
    if (Verbose)
        LogText(EVT_INFO, QStringLiteral("Opening file "), {},
                QLatin1Char('"') + file_name + QLatin1Char('"'));

    const int count = StreamCount();
    for (int i = 0; i < count; ++i) {
        AVStream* avs = m_ctx->streams[i];
        AVCodecParameters* par = avs->codecpar;
        TAV_Input_Stream* s = GetStreamItem(i);
        if (!s)
            Mismatch();
        s->st = avs;
        s->stream_index = i;
        const int kind = StreamKindOf(avs);
        switch (kind) {
            case AVMEDIA_TYPE_VIDEO:
                ++video_count;
                if (s->st_stream_type != AVMEDIA_TYPE_VIDEO)
                    Mismatch();
                // Never stored with the project: a loaded one has it from here.
                s->orientation = OrientationOf(avs);
                if (reference_stream < 0 && !s->Discard) {
                    reference_stream = i;
                    frame_rate = s->frame_rate;
                    aspect_ratio = s->GetDisplayAspect();
                    reference_interlaced = s->Interlaced;
                }
                if (par->width == 0 || par->height == 0) {
                    par->width = s->Width;
                    par->height = s->Height;
                }
                if (avs->duration == 0 && s->Stream_Duration != AV_NOPTS_VALUE)
                    avs->duration = av_rescale_q(s->Stream_Duration, kMicroseconds, avs->time_base);
                break;
            case AVMEDIA_TYPE_AUDIO:
                ++audio_count;
                if (s->st_stream_type != AVMEDIA_TYPE_AUDIO)
                    Mismatch();
                SetChannels(par, s->Channels);
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                ++subtitle_count;
                if (s->st_stream_type != AVMEDIA_TYPE_SUBTITLE)
                    Mismatch();
                if (s->st_codec_id != CODEC_ID_DVD_SUBTITLE &&
                    (par->width == 0 || par->height == 0)) {
                    par->width = s->Width;
                    par->height = s->Height;
                }
                if (s->st_codec_id == CODEC_ID_DVD_SUBTITLE)
                    ReadVobSubHeader(*s, par);
                break;
            case AVMEDIA_TYPE_DATA:
                if (s->st_stream_type != AVMEDIA_TYPE_DATA)
                    Mismatch();
                if (Verbose)
                    LogText(EVT_WARNING,
                            QStringLiteral("Stream #%d (data): skipped (codec type %d)"),
                            {i, static_cast<int>(par->codec_type)});
                break;
            default:
                if (s->st_stream_type != kind)
                    Mismatch();
                if (Verbose)
                    LogText(EVT_WARNING,
                            QStringLiteral("Stream #%d (unknown): skipped (codec type %d)"),
                            {i, static_cast<int>(par->codec_type)});
                break;
        }
    }
    if (Verbose)
        LogText(EVT_INFO, QStringLiteral("%d Stream(s) found - est. duration %s, reference %s"),
                {count, DurationText(), ReferenceText()});
    return true;
}

void TAv_input_file::Mismatch()
{
    // The stored stream list does not describe this file (any more).
    Close();
    throw EAssertionFailed(QStringLiteral("Assertion failure"));
}

bool TAv_input_file::Close()
{
    if (!opened)
        return false;
    if (m_subtitleFile || m_frameList) {
        m_subtitleFile.reset();
        m_frameList.reset();
        opened = false;
        return true;
    }
    CloseDecoders();
    for (int i = 0; i < streams().Count(); ++i)
        if (auto* s = GetStreamItem(i))
            s->st = nullptr;
    if (m_ctx)
        CloseAvInput(m_ctx);
    m_ctx = nullptr;
    opened = false;
    return true;
}

// ---- packets and decoding ---------------------------------------------------------------------

bool TAv_input_file::ReadPacket(AVPacket* packet)
{
    if (!m_ctx)
        return false;
    last_result = ReadAvFrame(m_ctx, packet);
    if (last_result < 0)
        RaiseKeptError();
    return last_result >= 0;
}

bool TAv_input_file::Seek(int64_t time, bool KeyBefore)
{
    if (!m_ctx)
        return false;
    last_result = av_seek_frame(m_ctx, -1, time, KeyBefore ? AVSEEK_FLAG_BACKWARD : 0);
    // Some formats know no way back from a time: the plain seek then.
    if (last_result < 0 && KeyBefore)
        last_result = av_seek_frame(m_ctx, -1, time, 0);
    m_pending.clear();
    for (int i = 0; i < streams().Count(); ++i)
        if (auto* s = GetStreamItem(i); s && s->Decoder())
            s->Decoder()->Flush();
    return last_result >= 0;
}

void TAv_input_file::ResizeConversionBuffer(int pixFmt, int width, int height)
{
    av_freep(&m_convBuffer);
    m_convBufferSize = 0;
    if (pixFmt == AV_PIX_FMT_YUV420P)
        return;
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1);
    if (size <= 0)
        return;
    m_convBuffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size)));
    if (m_convBuffer)
        m_convBufferSize = size;
}

bool TAv_input_file::OpenDecoders()
{
    if (decoders_open)
        return true;
    bool any = false;
    const int count = std::min(StreamCount(), streams().Count());
    for (int i = 0; i < count; ++i) {
        TAV_Input_Stream* s = GetStreamItem(i);
        if (!s || s->Unsupported)
            continue;
        if (s->DecoderOpen()) {
            any = true;
            continue;
        }
        const AVCodecParameters* par = s->st->codecpar;
        // Our preferred decoders come first (COOK gets "Real audio / SIPR"
        // when it is registered), then FFmpeg's, then our others.
        const TDecoderChoice choice = FindDecoder(static_cast<CodecID>(s->st_codec_id));
        if (!choice) {
            LogText(EVT_WARNING, QStringLiteral("Unsupported decoder (id=%d) for input stream #%d"),
                    {static_cast<int>(s->st_codec_id), s->stream_index});
            continue;
        }
        QString error;
        // Our text subtitle decoders render with this file's styles.
        TTypeSettingList* styles = &TypeSettings();
        const int threads = m_videoDecoderThreads;
        auto prepare = [styles, threads](AVCodecContext* ctx) {
            if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
                ctx->workaround_bugs = 1;
                if (threads > 1) {
                    ctx->thread_count = threads;
                    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
                }
            }
            if (ctx->codec_type == AVMEDIA_TYPE_SUBTITLE)
                SetSubtitleStyleList(ctx, styles);
        };
        int code = 0;
        std::unique_ptr<IDecoder> decoder =
            OpenDecoder(choice, par, &error, nullptr, prepare, &code);
        if (!decoder) {
            const QString name =
                QString::fromLatin1(choice.own ? choice.own->name : choice.ffmpeg->name);
            // The reason follows the message as FFmpeg words it.
            LogText(EVT_ERROR, QStringLiteral("[Code 0x%.8xh] - Decoder %s won't open"),
                    {code, name}, QStringLiteral(": ") + error);
            continue;
        }
        AVCodecContext* ctx = decoder->Context();
        if (ctx->codec_type == AVMEDIA_TYPE_VIDEO && i == reference_stream)
            ResizeConversionBuffer(ctx->pix_fmt, ctx->width, ctx->height);
        s->SetDecoder(std::move(decoder));
        any = true;
    }
    decoders_open = any;
    return any;
}

void TAv_input_file::CloseDecoders()
{
    for (int i = 0; i < streams().Count(); ++i)
        if (auto* s = GetStreamItem(i); s && s->DecoderOpen())
            s->CloseDecoder();
    decoders_open = false;
    m_pending.clear();
    av_freep(&m_convBuffer);
    m_convBufferSize = 0;
}

bool TAv_input_file::DecodeVideoPacket(const AVPacket* packet, AVFrame* frame, int32_t& GotPicture,
                                       int32_t& SizeChanged)
{
    GotPicture = 0;
    SizeChanged = 0;
    TAV_Input_Stream* s = reference_stream >= 0 ? GetStreamItem(reference_stream) : nullptr;
    IDecoder* decoder = s ? s->Decoder() : nullptr;
    if (!decoder || !frame)
        return false;
    try {
        // Packets go in order: those kept from earlier calls first. A null or
        // empty packet starts draining.
        auto send = [&](const AVPacket* p) {
            return decoder->SendPacket(p && p->size > 0 ? p : nullptr);
        };
        int sent = 0;
        while (!m_pending.empty()) {
            sent = send(m_pending.front().get());
            if (sent == AVERROR(EAGAIN))
                break;
            m_pending.pop_front();
        }
        auto keep = [&](const AVPacket* p) {
            AvPacketPtr copy = MakeAvPacket();
            if (p && p->size > 0 && av_packet_ref(copy.get(), p) < 0)
                return;
            m_pending.push_back(std::move(copy));
        };
        if (!m_pending.empty()) {
            keep(packet);
        } else {
            sent = send(packet);
            if (sent == AVERROR(EAGAIN))
                keep(packet);
        }
        av_frame_unref(frame);
        const int received = decoder->ReceiveFrame(frame);
        GotPicture = received >= 0 ? 1 : 0;
        // Waiting for input and the end of draining are no errors.
        auto failure = [](int r) { return r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF; };
        last_result = failure(received) ? received : failure(sent) ? sent : 0;
        // Judged on the picture that came out: the decoder's context already
        // shows a new size while pictures of the old one are still queued.
        const int w = frame->width, h = frame->height, f = frame->format;
        if (GotPicture && (w != s->Width || h != s->Height || f != s->pix_fmt)) {
            SizeChanged = -1;
            s->Width = w;
            s->Height = h;
            s->pix_fmt = f;
            // The conversion buffer follows the picture it converts.
            ResizeConversionBuffer(f, w, h);
        }
        return last_result >= 0;
    } catch (...) {
        GotPicture = 0;
        return false;
    }
}

// ---- stream list ------------------------------------------------------------------------------

int TAv_input_file::StreamCount() const
{
    return m_ctx ? static_cast<int>(m_ctx->nb_streams) : 0;
}

TAV_Input_Stream* TAv_input_file::GetStreamItem(int i) const
{
    if (i < 0 || i >= streams().Count())
        return nullptr;
    return dynamic_cast<TAV_Input_Stream*>(streams().GetItem(i));
}

bool TAv_input_file::HasPlayableVideo() const
{
    if (!HasVideo())
        return false;
    for (int i = 0; i < streams().Count(); ++i) {
        const Tinput_stream* s = streams().GetItem(i);
        if (s->st_stream_type == AVMEDIA_TYPE_VIDEO && !s->Unsupported)
            return true;
    }
    return false;
}

QString TAv_input_file::DescribeStream(int i) const
{
    const AVStream* st = i >= 0 && i < StreamCount() ? m_ctx->streams[i] : nullptr;
    if (st && st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT)
        return SafeFormat(QStringLiteral("Attachment: %s (%d bytes)"),
                          MetadataText(st->metadata, "filename"), st->codecpar->extradata_size);
    if (IsAttachedPicture(st))
        return QStringLiteral("Attached picture: ") + StreamDescription(i);
    return StreamDescription(i);
}

QString TAv_input_file::StreamDescription(int i) const
{
    if (i < 0 || i >= StreamCount())
        return QStringLiteral("Not a valid stream");
    AvCodecContextPtr ctx(avcodec_alloc_context3(nullptr));
    const AVStream* stream = m_ctx->streams[i];
    if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0)
        return QString();
    // The parameters carry no coded size and no time base; with detailed
    // logging the description would print them as "(0x0)" and "0/1". The
    // coded size is taken as the picture's and the time base as the
    // frame duration (else the stream's), so only what the source gives is shown.
    if (ctx->coded_width == 0 && ctx->coded_height == 0) {
        ctx->coded_width = ctx->width;
        ctx->coded_height = ctx->height;
    }
    if (ctx->time_base.num == 0) {
        const AVRational rate = stream->avg_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            ctx->time_base = av_inv_q(rate);
        else if (stream->time_base.num > 0 && stream->time_base.den > 0)
            ctx->time_base = stream->time_base;
    }
    char buffer[1024] = {};
    avcodec_string(buffer, sizeof buffer, ctx.get(), 0);
    return QString::fromUtf8(buffer);
}

bool TAv_input_file::IsCompatible(const TAv_input_file* other) const
{
    if (!other || av_file_type != other->av_file_type)
        return false;
    if (av_file_type == AVF_SUBTITLE)
        return streams().Count() == other->streams().Count();
    std::vector<const Tinput_stream*> list;
    for (int i = 0; i < streams().Count(); ++i) {
        const Tinput_stream* s = streams().GetItem(i);
        if (s->st_stream_type == AVMEDIA_TYPE_AUDIO || s->st_stream_type == AVMEDIA_TYPE_SUBTITLE)
            list.push_back(s);
    }
    for (int i = 0; i < other->streams().Count(); ++i) {
        const Tinput_stream* o = other->streams().GetItem(i);
        if (o->st_stream_type != AVMEDIA_TYPE_AUDIO && o->st_stream_type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        auto it = std::find_if(list.begin(), list.end(), [o](const Tinput_stream* s) {
            return s->st_stream_type == o->st_stream_type &&
                   (o->st_stream_type != AVMEDIA_TYPE_AUDIO || s->Channels == o->Channels);
        });
        if (it != list.end())
            list.erase(it);
    }
    return list.empty();
}

// ---- duration ---------------------------------------------------------------------------------

void TAv_input_file::ReportProgress(int64_t Duration)
{
    if (!OnProgress)
        return;
    int64_t position = 0;
    if (TFileClusterReadOnlyStream* cs = m_reading->CurrentStream())
        position = cs->Position();
    else if (m_ctx && m_ctx->pb)
        position = avio_tell(m_ctx->pb);
    OnProgress(this, position, m_reading->TotalSize(), Duration);
}

bool TimesJump(const std::vector<int64_t>& times)
{
    if (times.size() < 2)
        return false;
    std::vector<int64_t> steps;
    for (size_t k = 1; k < times.size(); ++k)
        steps.push_back(times[k] - times[k - 1]);
    std::vector<int64_t> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    // A clock that runs back from most places to the next steps back often.
    if (sorted[sorted.size() / 2] < 0)
        return true;
    const int64_t median = sorted[sorted.size() / 2];
    for (int64_t step : steps)
        if (step < -kReorderWindow || (step > kTimeJumpThreshold && step > 4 * median))
            return true;
    return false;
}

void TContentClock::Add(int64_t time, int64_t duration, bool stepped)
{
    if (!m_started) {
        m_started = true;
        m_last = time;
        m_lastDuration = duration;
        return;
    }
    const int64_t step = time - m_last;
    // A reordered picture steps back a little: the line goes on from the latest.
    if (!stepped && step <= 0 && step >= -kReorderWindow)
        return;
    bool jump = stepped || step < -kReorderWindow || step > kTimeJumpThreshold;
    if (!jump && step > kReorderWindow && m_jumped) {
        const int64_t resumed = m_lineEnd + (m_content + m_lastDuration - m_contentAtJump);
        jump = std::llabs(time - resumed) <= kReorderWindow;
    }
    if (jump) {
        m_content += m_lastDuration;  // the packet before the jump still plays
        m_jumped = true;
        m_lineEnd = m_last + m_lastDuration;
        m_contentAtJump = m_content;
    } else {
        m_content += step;
    }
    m_last = time;
    m_lastDuration = duration;
}

int64_t TAv_input_file::PicturesAndSoundLength()
{
    if (!m_ctx || !HasSubtitle() || !HasVideo() || m_ctx->duration <= 0 || !m_ctx->iformat ||
        (m_ctx->iformat->flags & AVFMT_TS_DISCONT) || !m_ctx->pb ||
        !(m_ctx->pb->seekable & AVIO_SEEKABLE_NORMAL))
        return AV_NOPTS_VALUE;
    const int64_t start = m_ctx->start_time != AV_NOPTS_VALUE ? m_ctx->start_time : 0;
    auto isFilm = [this](unsigned i) {
        const AVStream* st = i < m_ctx->nb_streams ? m_ctx->streams[i] : nullptr;
        if (!st || (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return false;
        const TAV_Input_Stream* in = int(i) < streams().Count() ? GetStreamItem(int(i)) : nullptr;
        // Not yet mapped to the disc: only what cannot be used is left out (covers).
        if (in && in->Unsupported)
            return false;
        return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ||
               st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    };
    // Read from the last key picture before the container's end on (a
    // demuxer that finds none there reads from the start): the streams'
    // own lengths may be the container's, which FFmpeg gives those without.
    // Only captions seen past the pictures and sound shorten the length: a
    // file cut short must keep the length its header promised.
    int64_t end = AV_NOPTS_VALUE, captions = AV_NOPTS_VALUE;
    if (av_seek_frame(m_ctx, -1, start + m_ctx->duration, AVSEEK_FLAG_BACKWARD) < 0)
        RewindToStart();
    constexpr int kMostPackets = 20000;
    AvPacketPtr packet = MakeAvPacket();
    bool whole = false;
    for (int n = 0; n < kMostPackets && !aborted; ++n) {
        if (av_read_frame(m_ctx, packet.get()) < 0) {
            whole = true;
            break;
        }
        const unsigned index = unsigned(packet->stream_index);
        if (index < m_ctx->nb_streams && packet->pts != AV_NOPTS_VALUE) {
            const AVStream* st = m_ctx->streams[index];
            const int64_t until =
                ToMicroseconds(packet->pts + std::max<int64_t>(packet->duration, 0), st->time_base);
            if (isFilm(index))
                end = std::max(end, until);
            else if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
                captions = std::max(captions, until);
        }
        av_packet_unref(packet.get());
    }
    av_packet_unref(packet.get());
    RewindToStart();
    return whole && end != AV_NOPTS_VALUE && captions > end ? end - start : AV_NOPTS_VALUE;
}

int64_t TAv_input_file::ContentDurationAcrossJumps()
{
    if (!m_ctx || !m_ctx->iformat || !(m_ctx->iformat->flags & AVFMT_TS_DISCONT) || !m_ctx->pb ||
        !(m_ctx->pb->seekable & AVIO_SEEKABLE_NORMAL) || m_ctx->duration <= 0)
        return AV_NOPTS_VALUE;
    int scanned = reference_stream;
    for (int i = 0; scanned < 0 && i < std::min(StreamCount(), streams().Count()); ++i)
        if (streams().GetItem(i)->st_stream_type == AVMEDIA_TYPE_AUDIO)
            scanned = i;
    if (scanned < 0 || scanned >= StreamCount())
        return AV_NOPTS_VALUE;
    const AVRational tb = m_ctx->streams[scanned]->time_base;
    const int64_t size = avio_size(m_ctx->pb);
    if (size <= 0)
        return AV_NOPTS_VALUE;
    AvPacketPtr packet = MakeAvPacket();

    // Times at evenly spaced places of the file, and the declared end: where
    // two neighbours lie much further apart than the others, a jump lies
    // between them.
    constexpr int kSamples = 16;
    constexpr int kPacketsPerSample = 400;
    std::vector<int64_t> times;
    for (int k = 0; k < kSamples && !aborted; ++k) {
        if (av_seek_frame(m_ctx, -1, size * k / kSamples, AVSEEK_FLAG_BYTE) < 0)
            break;
        for (int n = 0; n < kPacketsPerSample; ++n) {
            if (ReadAvFrame(m_ctx, packet.get()) < 0)
                break;
            const bool found = packet->stream_index == scanned && packet->pts != AV_NOPTS_VALUE;
            const int64_t t = found ? ToMicroseconds(packet->pts, tb) : 0;
            av_packet_unref(packet.get());
            if (found) {
                times.push_back(t);
                break;
            }
        }
    }
    if (m_ctx->start_time != AV_NOPTS_VALUE)
        times.push_back(m_ctx->start_time + m_ctx->duration);
    const bool jumps = TimesJump(times);
    if (!jumps || aborted) {
        RewindToStart();
        return AV_NOPTS_VALUE;
    }

    // A jump: the file is read through, adding up the steps between times
    // that follow on from each other.
    RewindToStart();
    TContentClock clock;
    // The steps the conversion takes out, found by its rules over every
    // stream of sound and pictures.
    TClockSteps steps;
    while (!aborted && ReadAvFrame(m_ctx, packet.get()) >= 0) {
        const int index = packet->stream_index;
        const AVStream* st = index >= 0 && unsigned(index) < m_ctx->nb_streams
                                 ? m_ctx->streams[index]
                                 : nullptr;
        const bool av = st && (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ||
                               st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO);
        TClockStep step;
        if (av) {
            TakeOwnDecodeTime(*packet, *st);
            steps.Unwrap(*packet, *st);
        }
        // Decoding times: they go on in coding order, where shown times
        // of pictures coded out of order come back and forth.
        const int64_t decode = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (av && decode != AV_NOPTS_VALUE) {
            const int64_t lasts =
                packet->duration > 0 ? ToMicroseconds(packet->duration, st->time_base) : 0;
            step = steps.Add(index, ToMicroseconds(decode, st->time_base), lasts);
            if (index == scanned)
                clock.Add(ToMicroseconds(decode, tb), lasts, step.back || step.ahead);
        }
        av_packet_unref(packet.get());
    }
    RewindToStart();
    const int64_t content = clock.Content();
    if (aborted || content < 0)
        return AV_NOPTS_VALUE;
    // The streams' own lengths are the span of their clock: what plays
    // stands for them as well.
    for (unsigned i = 0; i < m_ctx->nb_streams; ++i) {
        AVStream* st = m_ctx->streams[i];
        if (st->time_base.num > 0 && st->time_base.den > 0)
            st->duration = av_rescale_q(content, AVRational{1, 1000000}, st->time_base);
    }
    return content;
}

int64_t TAv_input_file::ScanDuration()
{
    aborted = false;
    int64_t duration = 0;
    if (!m_ctx)
        return 0;
    int64_t smallest = kMaxTime;
    bool span = false;
    // Without a video stream the first audio stream is measured: a sound
    // file would otherwise always scan to 0.
    int scanned = reference_stream;
    for (int i = 0; scanned < 0 && i < std::min(StreamCount(), streams().Count()); ++i)
        if (streams().GetItem(i)->st_stream_type == AVMEDIA_TYPE_AUDIO)
            scanned = i;
    const AVRational tb = scanned >= 0 && scanned < StreamCount()
                              ? m_ctx->streams[scanned]->time_base
                              : AVRational{1, 1000000};
    AvPacketPtr packet = MakeAvPacket();
    while (!aborted) {
        if (ReadAvFrame(m_ctx, packet.get()) < 0)
            break;
        if (packet->stream_index == scanned) {
            if (packet->pts != AV_NOPTS_VALUE)
                smallest = std::min(smallest, packet->pts);
            if (span) {
                if (packet->pts != AV_NOPTS_VALUE)
                    duration = ToMicroseconds(packet->pts - smallest, tb);
            } else {
                span = packet->duration == 0;
                duration += ToMicroseconds(packet->duration, tb);
            }
            av_packet_unref(packet.get());
            ReportProgress(duration);
        } else {
            av_packet_unref(packet.get());
        }
    }
    int64_t bytesRead = 0;
    if (TFileClusterReadOnlyStream* cs = m_reading->CurrentStream())
        bytesRead = cs->Position();
    else if (m_ctx->pb)
        bytesRead = avio_tell(m_ctx->pb);
    if (aborted && bytesRead > 0)
        duration = static_cast<int64_t>(double(m_reading->TotalSize()) / double(bytesRead) *
                                        double(duration));
    else
        duration_scanned = true;
    for (unsigned i = 0; i < m_ctx->nb_streams; ++i) {
        AVStream* avs = m_ctx->streams[i];
        if (avs->duration == AV_NOPTS_VALUE || avs->duration == 0)
            avs->duration = av_rescale_q(duration, kMicroseconds, avs->time_base);
    }
    m_ctx->duration = duration;
    RewindToStart();
    return duration;
}

QString TAv_input_file::DurationText() const
{
    return TimeOfDayText(duration_from_file);
}

QString TAv_input_file::ReferenceText() const
{
    return TimeOfDayText(GetDuration());
}

}  // namespace kf
