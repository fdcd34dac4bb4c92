// The sub-picture path of the title transcoding: decoding bitmap and text
// subtitles into DVD sub-picture units, holding DVB and Blu-ray pages until
// they are cleared, and passing units through (inflating and rescaling them
// where the source asks for it).
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "engine/U_av_convert_50_output.h"
#include "engine/mux/mux_titleset.h"
#include "engine/title_context.h"
#include "engine/title_transcode.h"
#include "engine/video_encoder_thread.h"
#include "foundation/codec_ids.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_io.h"
#include "input/av_input_file.h"
#include "input/av_input_stream.h"
#include "input/av_titlesets.h"
#include "input/subtitles/pgs_segments.h"
#include "input/subtitles/subtitle_file.h"
#include "input/subtitles/text_subtitle_decoders.h"
#include "platform/graphics/font_collection.h"
#include "text/spu.h"
#include "text/sub_palette.h"
#include "text/sub_picture.h"

namespace kf {
namespace {

// Largest unit a compressed source packet may inflate to.
constexpr uLongf kMaxInflatedSpu = 55000;
// A DVB page shown for less than this is dropped as a flash (ms).
constexpr int64_t kMinDvbShowMs = 200;
// Sub-pictures shorter than this are refused (ms).
constexpr int64_t kMinSubpictureMs = 40;
// A held page not ended this long after its start (ms) is written at its
// start with no end of its own, and a later unit ends it: the multiplexer
// looks a few seconds ahead only, so a unit written when a long caption
// ends would land where the multiplexer already is, late.
constexpr int64_t kHeldPageWaitMs = 1000;

bool IsPgs(uint32_t codec)
{
    return codec == uint32_t(FromAVCodecID(AV_CODEC_ID_HDMV_PGS_SUBTITLE));
}

// DVB and Blu-ray pages carry no end of their own: each shows until the next
// page or clear of its stream.
// Text events are written once the reading is this far (µs) past their
// start, when every event that starts with them has been read; well inside
// what the multiplexer waits for before it places a sub-picture.
constexpr int64_t kSubtitleSettleTime = 500000;

bool ShownUntilNext(uint32_t codec)
{
    return codec == CODEC_ID_DVB_SUBTITLE || IsPgs(codec);
}

// A held page shown this long (ms) is not written: a DVB flash, or a
// Blu-ray caption shorter than a picture.
bool TooShortToShow(uint32_t codec, int64_t elapsedMs)
{
    return codec == CODEC_ID_DVB_SUBTITLE ? elapsedMs <= kMinDvbShowMs
                                          : elapsedMs < kMinSubpictureMs;
}
constexpr uint16_t kTitleVobId = 1;

int UnitSizeField(const uint8_t* data, int size)
{
    return size >= 2 ? (data[0] << 8) | data[1] : -1;
}

// A packet that owns a copy of the bytes, so that it can be rewritten.
struct OwnedPacket {
    AVPacket* p = av_packet_alloc();
    OwnedPacket(const uint8_t* data, int size)
    {
        if (!p || av_new_packet(p, size) < 0) {
            av_packet_free(&p);
            throw std::bad_alloc();
        }
        if (size > 0)
            std::memcpy(p->data, data, size_t(size));
    }
    ~OwnedPacket() { av_packet_free(&p); }
    OwnedPacket(const OwnedPacket&) = delete;
    OwnedPacket& operator=(const OwnedPacket&) = delete;
};

// Releases an FFmpeg subtitle when it goes out of scope.
struct DecodedSubtitle {
    AVSubtitle sub{};
    bool got = false;
    ~DecodedSubtitle()
    {
        if (got)
            avsubtitle_free(&sub);
    }
};

void ReleasePending(TTranscodeStream& s)
{
    if (s.has_pending)
        avsubtitle_free(&s.pending);
    s.pending = AVSubtitle{};
    s.has_pending = false;
    s.pending_start_ms = 0;
    s.pending_written = false;
    s.pending_replaces_shown = false;
}

// An invisible unit: it replaces the page on screen and shows nothing.
SubPicture ClearingPicture()
{
    SubPicture pic;
    SubPictureRect r = SubPictureRect::Blank(0, 0, 2, 2);
    r.nb_colors = 1;
    r.palette = {0u};  // transparent
    pic.rects.push_back(std::move(r));
    pic.end_display_time = kMinSubpictureMs;
    return pic;
}

// The display set being read ends: with its END segment (ended) it is lost
// when damaged; without, when it was to show something.
void CloseOpenPgsSet(TTranscodeStream& s, bool ended = false)
{
    if (s.pgs_set_open && (s.pgs_set_damaged || (!ended && s.pgs_set_shows)))
        ++s.lost_display_sets;
    s.pgs_set_open = s.pgs_set_shows = s.pgs_set_damaged = false;
}

// Follows a Blu-ray packet's display sets (whole, several, or one segment of
// one) from each composition to its end; damaged: the packet was refused or
// failed to decode, and so is every set it touches. Segments are walked
// while their lengths fit.
void FollowPgsSets(TTranscodeStream& s, const uint8_t* data, int size, bool damaged)
{
    constexpr int kHeader = 3;
    constexpr int kObjectCountAt = 10;
    // A set this packet goes on with, or opens.
    bool touched = damaged && s.pgs_set_open;
    if (touched)
        s.pgs_set_damaged = true;
    for (int at = 0; data && size - at >= kHeader;) {
        const uint8_t type = data[at];
        const int length = (data[at + 1] << 8) | data[at + 2];
        at += kHeader;
        if (length > size - at)
            break;
        if (type == PGS_COMPOSITION) {
            CloseOpenPgsSet(s);
            s.pgs_set_open = true;
            s.pgs_set_shows = length > kObjectCountAt && data[at + kObjectCountAt] > 0;
            s.pgs_set_damaged = damaged;
            touched = true;
        } else if (type == PGS_END) {
            CloseOpenPgsSet(s, true);
        }
        at += length;
    }
    // Damage that hit no set it could be told from is a set lost all the same.
    if (damaged && !touched)
        ++s.lost_display_sets;
}

QString PaletteOption(const TSub_Palette& palette)
{
    QStringList colours;
    for (int i = 0; i < TSub_Palette::kEntries; ++i)
        colours << QStringLiteral("%1").arg(palette.GetColor(i) & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
    return colours.join(QLatin1Char(','));
}

}  // namespace

// A DVD unit whose size field disagrees with its packet is zlib-compressed
// (some containers store units that way). Answers true with the inflated unit
// in `unit`; false when the packet is to be taken as it is. A unit that
// inflates to another size than its own field says is refused.
static bool InflateDvdUnit(TTitleContext& title, const uint8_t* data, int size,
                           std::vector<uint8_t>& unit)
{
    if (size <= 0 || UnitSizeField(data, size) == size)
        return false;
    unit.assign(kMaxInflatedSpu, 0);
    uLongf length = kMaxInflatedSpu;
    const int rc = uncompress(unit.data(), &length, data, uLong(size));
    if (rc != Z_OK) {
        const char* why = rc == Z_BUF_ERROR ? "the unit is larger than a DVD allows"
                          : rc == Z_MEM_ERROR ? "out of memory"
                                              : "the data is not compressed or is damaged";
        title.Log(EVT_INFO, QStringLiteral("Error during DVD Subtitle decompression: %s"),
                  {QString::fromLatin1(why)});
        unit.clear();
        return false;
    }
    unit.resize(length);
    if (UnitSizeField(unit.data(), int(length)) != int(length))
        throw ESubPictureError(
            QStringLiteral("Invalid decompressed DVD subtitle: Data size doesn't match"));
    return true;
}

// How long (µs) a sub-picture from startUs to endUs (title time) is shown
// before the title's planned end when it would outlive it, else 0. Such a
// one is written with no end of its own: the title's end ends it, not a
// stop command past it.
static int64_t ShownUntilTitleEnd(const TTitleContext& title, int64_t startUs, int64_t endUs)
{
    const Tav_titleset* ts = title.titleset;
    const int64_t planned = ts ? ts->GetVideoDuration() : 0;
    return planned > 0 && startUs < planned && endUs > planned ? planned - startUs : 0;
}

// Writes one sub-picture: placement checked against the frame, encoded on
// the multiplexer's palette and stamped at ptsUs (title time), in cell
// (0: the current chapter's). An open one has no end: a later unit ends it;
// so has one that would outlive the title, which the chapters see shown
// until the title's end.
// A caption counts among the stream's sub-pictures; a clearing unit does not.
static void WriteSubPicture(TTitleTranscoder& tx, TTranscodeStream& s, SubPicture pic,
                            int64_t ptsUs, int32_t cell = 0, bool open = false,
                            bool caption = true)
{
    TTitleContext& title = tx.Title();
    if (!s.out || pic.rects.empty())
        return;
    const int64_t untilEndUs =
        open ? 0
             : ShownUntilTitleEnd(title, ptsUs,
                                  ptsUs + (pic.end_display_time - pic.start_display_time) * 1000);
    if (untilEndUs > 0) {
        open = true;
        pic.end_display_time = pic.start_display_time;
    }
    Tav_titleset* ts = title.titleset;
    const int frameWidth = ts ? ts->GetFrameWidth() : 720;
    const int frameHeight = ts ? ts->GetFrameHeight() : 576;
    SubPictureRect& r = pic.rects.front();
    if (int64_t(r.x) + r.w > frameWidth)
        throw ESubPictureError(QStringLiteral("Stt too large: x=%1 w=%2 tot=%3")
                                   .arg(r.x)
                                   .arg(r.w)
                                   .arg(int64_t(r.x) + r.w));
    if (int64_t(r.y) + r.h > frameHeight) {
        // Too low on the picture: lift it, as long as it fits at all.
        if (r.h > frameHeight)
            throw ESubPictureError(QStringLiteral("Stt too high: y=%1 h=%2 tot=%3")
                                       .arg(r.y)
                                       .arg(r.h)
                                       .arg(int64_t(r.y) + r.h));
        r.y = frameHeight - r.h;
    }
    pic.pal = ts ? ts->IsPal() : true;

    TSPUH unit;
    TSub_Palette* palette = title.record ? &title.record->palette : nullptr;
    int size = 0;
    try {
        size = unit.Encode(pic, palette);
    } catch (const ESubPictureError& e) {
        title.Log(EVT_WARNING, QStringLiteral("%s"), {e.message()});
        return;
    }
    if (size <= 0)
        return;
    if (open)
        pic.end_display_time = pic.start_display_time;
    const int64_t shown = pic.end_display_time - pic.start_display_time;
    if (!open && shown < kMinSubpictureMs)
        throw ESubPictureError(QStringLiteral("Subtitle duration is bogus: %1").arg(shown));

    std::vector<uint8_t> bytes = unit.DetachData();
    OwnedPacket packet(bytes.data(), size);
    TTranscodeState& state = title.state;
    packet.p->stream_index = s.out->index;
    packet.p->pts = packet.p->dts = ptsUs * 9 / 100 + title.StampFrameTicks();
    packet.p->duration = (untilEndUs > 0 ? untilEndUs / 1000 : shown) * 90;
    packet.p->flags |= AV_PKT_FLAG_KEY;
    TMuxPacketInfo info;
    info.kind = MUX_KIND_SUBPICTURE;
    info.stream_id = uint8_t(s.out->id);
    info.vob_id = kTitleVobId;
    info.cell_id = uint8_t(cell > 0 ? cell : title.ChapterNumber());
    state.last_subpicture_end =
        std::max(state.last_subpicture_end, packet.p->dts + packet.p->duration);
    if (caption) {
        s.out->packet_count += 1;
        s.subpicture_starts.push_back(ptsUs);
    }
    tx.WriteOutputPacket(*packet.p, info);
}

// Bitmaps drawn for another frame size than the decoder reports are brought
// to the title's frame.
static void FitToFrame(const TTitleContext& title, const TTranscodeStream& s, SubPicture& pic)
{
    const AVCodecContext* ctx = s.in && s.in->Decoder() ? s.in->Decoder()->Context() : nullptr;
    Tav_titleset* ts = title.titleset;
    if (!ctx || ctx->width <= 0 || ctx->height <= 0 || !ts)
        return;
    const QSize source(ctx->width, ctx->height);
    const QSize frame(ts->GetFrameWidth(), ts->GetFrameHeight());
    if (source != frame)
        RescaleSubtitleRects(pic, source, frame);
}

// The end of a held page at time nowUs: written when it was shown long
// enough, dropped otherwise; released in both cases. A page on the disc
// already is ended by an invisible unit, unless the next page (replacing)
// or the title's end (atTitleEnd) ends it anyway.
static void EndPendingPage(TTitleTranscoder& tx, TTranscodeStream& s, int64_t nowUs,
                           bool replacing = false, bool atTitleEnd = false)
{
    if (!s.has_pending)
        return;
    const int32_t cell = s.pending_cell;
    if (s.pending_written) {
        ReleasePending(s);
        if (!replacing && !atTitleEnd)
            WriteSubPicture(tx, s, ClearingPicture(), nowUs, 0, false, false);
        return;
    }
    // A page cleared past the title's planned end shows until the title
    // ends, not past it (as every sub-picture written), however briefly it
    // was shown before.
    if (!atTitleEnd && ShownUntilTitleEnd(tx.Title(), s.pending_start_ms * 1000, nowUs) > 0) {
        SubPicture page = SubPictureFromAVSubtitle(s.pending);
        const int64_t startUs = s.pending_start_ms * 1000;
        ReleasePending(s);
        page.start_display_time = 0;
        page.end_display_time = nowUs / 1000 - startUs / 1000;
        WriteSubPicture(tx, s, std::move(page), startUs, cell);
        return;
    }
    SubPicture page = SubPictureFromAVSubtitle(s.pending);
    const int64_t startMs = s.pending_start_ms;
    const int64_t elapsed = nowUs / 1000 - startMs;
    const bool replacesShown = s.pending_replaces_shown;
    ReleasePending(s);
    if (!s.in || TooShortToShow(s.in->st_codec_id, elapsed)) {
        // What it replaced must not come back in its place.
        if (replacesShown)
            WriteSubPicture(tx, s, ClearingPicture(), startMs * 1000, cell, false, false);
        return;
    }
    page.start_display_time = 0;
    page.end_display_time = elapsed;
    WriteSubPicture(tx, s, std::move(page), nowUs - elapsed * 1000, cell);
}

void TTitleTranscoder::WriteLongHeldPages(int64_t nowUs)
{
    for (const auto& p : m_title.state.streams) {
        TTranscodeStream& s = *p;
        if (!s.has_pending || s.pending_written ||
            nowUs / 1000 - s.pending_start_ms < kHeldPageWaitMs)
            continue;
        SubPicture page = SubPictureFromAVSubtitle(s.pending);
        page.start_display_time = page.end_display_time = 0;
        s.pending_written = true;
        try {
            WriteSubPicture(*this, s, std::move(page), s.pending_start_ms * 1000, s.pending_cell,
                            true);
        } catch (const ESubPictureError& e) {
            // Refused as it would have been at its end: the page is dropped.
            ReleasePending(s);
            if (++s.refused_subpictures == 1)
                m_title.Log(EVT_ERROR,
                            QStringLiteral("Exception [%s] while reading packet #%d - Skipped"),
                            {e.message(), m_title.state.packet_number});
        }
    }
}

// Whether an attachment is a font: by its type, else by its name.
static bool IsFontAttachment(const AVStream* st)
{
    const AVDictionaryEntry* mime = av_dict_get(st->metadata, "mimetype", nullptr, 0);
    if (mime && mime->value) {
        const QString m = QString::fromUtf8(mime->value).toLower();
        if (m.startsWith(QLatin1String("font/")) || m.contains(QLatin1String("truetype")) ||
            m.contains(QLatin1String("opentype")) || m.contains(QLatin1String("font-sfnt")) ||
            m.contains(QLatin1String("x-font")))
            return true;
    }
    const AVDictionaryEntry* name = av_dict_get(st->metadata, "filename", nullptr, 0);
    const QString n = name && name->value ? QString::fromUtf8(name->value).toLower() : QString();
    return n.endsWith(QLatin1String(".ttf")) || n.endsWith(QLatin1String(".otf")) ||
           n.endsWith(QLatin1String(".ttc"));
}

// The fonts a file carries for its subtitles (as Matroska attachments) join
// the program's fonts before its text tracks are drawn: a script names them.
static void LoadAttachedFonts(TTitleContext& title, const AVFormatContext* ctx)
{
    if (!ctx)
        return;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (!st || !st->codecpar || st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT ||
            !st->codecpar->extradata || st->codecpar->extradata_size <= 0 || !IsFontAttachment(st))
            continue;
        const AVDictionaryEntry* name = av_dict_get(st->metadata, "filename", nullptr, 0);
        const QString file = name && name->value ? QString::fromUtf8(name->value) : QString();
        bool added = false;
        const QStringList families = AddApplicationFontData(
            QByteArray(reinterpret_cast<const char*>(st->codecpar->extradata),
                       st->codecpar->extradata_size),
            &added);
        if (families.isEmpty())
            title.Log(EVT_WARNING, QStringLiteral("The attached font %s could not be read"), {file});
        else if (added)
            title.Log(EVT_INFO, QStringLiteral("Attached font %s (%s) is used for the subtitles"),
                      {file, families.join(QStringLiteral(", "))});
    }
}

bool TTitleTranscoder::OpenSubtitleDecoder(TTranscodeStream& s)
{
    TAV_Input_Stream* in = s.in;
    if (!in || !in->st)
        return false;
    const TDecoderChoice choice = FindDecoder(static_cast<CodecID>(in->st_codec_id));
    if (!choice) {
        // Not fatal: the title is made without this stream.
        m_title.Log(EVT_WARNING,
                    m_title.Translate(QStringLiteral("Unsupported decoder (id=%d) for input "
                                                     "stream #%d, discarding stream")),
                    {int(in->st_codec_id), s.index + 1});
        s.active = false;
        in->Discard = true;
        in->st->discard = AVDISCARD_ALL;
        return true;
    }
    TAv_input_file* file = in->OwnerFile();
    if (file && IsTextSubtitleCodec(in->st_codec_id))
        LoadAttachedFonts(m_title, file->FormatContext());
    // Text decoders of ours render with the file's styles.
    TTypeSettingList* styles = file ? &file->TypeSettings() : nullptr;
    auto prepare = [styles](AVCodecContext* ctx) {
        if (styles)
            SetSubtitleStyleList(ctx, styles);
    };
    AVDictionary* options = nullptr;
    if (in->st_codec_id == CODEC_ID_DVD_SUBTITLE && choice.ffmpeg && file &&
        !file->Palette().IsEmpty())
        av_dict_set(&options, "palette", PaletteOption(file->Palette()).toLatin1().constData(), 0);
    QString error;
    std::unique_ptr<IDecoder> decoder =
        OpenDecoder(choice, in->st->codecpar, &error, options ? &options : nullptr, prepare);
    av_dict_free(&options);
    if (!decoder)
        return false;  // the caller reports it and ends the title
    in->SetDecoder(std::move(decoder));
    return true;
}

// Sub-pictures decoded from a media file are timed in that file; the title
// places its files one after another.
static int64_t TitleTime(const TTitleContext& title, const TTranscodeStream& s, int64_t fileTime)
{
    return s.subtitle_file ? fileTime : fileTime + title.state.segment_offset;
}

// The text events of a stream, shown together where they overlap.
static TShownSubtitles& ShownSubtitlesOf(const TTitleContext& title, TTranscodeStream& s)
{
    if (!s.shown) {
        const Tav_titleset* ts = title.titleset;
        s.shown = std::make_unique<TShownSubtitles>(
            ts ? QSize(ts->GetFrameWidth(), ts->GetFrameHeight()) : QSize(720, 576));
    }
    return *s.shown;
}

// A text event's units are written once the events shown with it are known,
// well after it is read; the chapters learn of it when it is read, in the
// order of the title's packets, and wait for it as for a unit written then.
static void TellTextShown(TTitleContext& title, const TTranscodeStream& s, int64_t startUs,
                          int64_t endUs)
{
    if (!s.out || !title.encoder || endUs <= startUs)
        return;
    if (const int64_t untilEndUs = ShownUntilTitleEnd(title, startUs, endUs); untilEndUs > 0)
        endUs = startUs + untilEndUs;
    const int64_t ticks = title.StampFrameTicks();
    title.encoder->PushShown(startUs * 9 / 100 + ticks, endUs * 9 / 100 + ticks);
}

// A text event joins those shown with it; the encoder side hears of it now,
// though its units are written once the events shown with it are known.
static void AddShownText(TTitleContext& title, TTranscodeStream& s, int64_t startUs, int64_t endUs,
                         SubPicture pic)
{
    if (!pic.rects.empty())
        TellTextShown(title, s, startUs, endUs);
    ShownSubtitlesOf(title, s).Add(startUs, endUs, std::move(pic));
}

void TTitleTranscoder::AddFileTextEvent(TTranscodeStream& s, const AVPacket& packet)
{
    if (!s.out || packet.size <= 0 || !packet.data)
        return;
    // The event comes drawn as a unit of its own, on the title's palette:
    // read back into its picture, it joins the events shown with it, as the
    // events of a container's text track do.
    TSPUH unit;
    if (unit.LoadPacket(packet.data, packet.size) <= 0)
        throw ESubPictureError(unit.ErrorText());
    SubPicture pic;
    unit.DecodeToSubtitle(pic, m_title.record ? &m_title.record->palette : nullptr);
    const int64_t start = TitleTime(m_title, s, s.stamp.P) + s.out->sync_offset;
    AddShownText(m_title, s, start, start + s.stamp.duration, std::move(pic));
}

bool TTitleTranscoder::DecodeSubtitlePacket(TTranscodeStream& s, const AVPacket* packet)
{
    // Subtitle decoders hold nothing back; a held page waits for its
    // clear or the title's end.
    if (!packet)
        return true;
    TAV_Input_Stream* in = s.in;
    IDecoder* decoder = in ? in->Decoder() : nullptr;
    if (!decoder || packet->size <= 0 || !packet->data)
        return false;

    const TPacketStamp& stamp = s.stamp;
    const int64_t now = TitleTime(m_title, s, stamp.P);
    const bool held = ShownUntilNext(in->st_codec_id);
    // A held page shows until the next packet of its stream, whatever its
    // container says it lasts: the packet source must not refuse that
    // packet as overlapping this one.
    if (held)
        in->next_time = std::min(in->next_time, stamp.P);
    const bool pgs = IsPgs(in->st_codec_id);
    if (pgs) {
        const QString why = CheckPgsPacket(packet->data, packet->size, s.pgs_canvas);
        if (!why.isEmpty()) {
            FollowPgsSets(s, packet->data, packet->size, true);
            // Whatever the display set was, it replaced the page on screen.
            EndPendingPage(*this, s, now);
            throw ESubPictureError(
                QStringLiteral("Damaged Blu-ray subtitle at %1 ms: %2").arg(now / 1000).arg(why));
        }
    }

    const AVPacket* source = packet;
    std::unique_ptr<OwnedPacket> inflated;
    if (in->st_codec_id == CODEC_ID_DVD_SUBTITLE) {
        std::vector<uint8_t> unit;
        if (InflateDvdUnit(m_title, packet->data, packet->size, unit)) {
            inflated = std::make_unique<OwnedPacket>(unit.data(), int(unit.size()));
            av_packet_copy_props(inflated->p, packet);
            source = inflated->p;
        }
    }

    DecodedSubtitle decoded;
    int got = 0;
    const int rc = decoder->DecodeSubtitle(&decoded.sub, &got, source);
    decoded.got = got != 0;
    if (pgs)
        FollowPgsSets(s, packet->data, packet->size, rc < 0);
    if (rc < 0)
        return false;

    if (!decoded.got || decoded.sub.num_rects == 0) {
        // An empty sub-picture (a cleared page) ends the one on screen.
        EndPendingPage(*this, s, now);
        return true;
    }

    decoded.sub.start_display_time = 0;
    if (stamp.duration > 0)
        decoded.sub.end_display_time = uint32_t(std::min<int64_t>(stamp.duration / 1000, UINT32_MAX));

    if (held) {
        // A page that replaces one still shown ends that one here; one on
        // the disc already is replaced by this one's unit.
        const bool shownBefore = s.has_pending && s.pending_written;
        EndPendingPage(*this, s, now, true);
        auto clearShown = [&] {
            if (shownBefore)
                WriteSubPicture(*this, s, ClearingPicture(), now, 0, false, false);
        };
        // DVB pages are placed on the DVB display (720x576 unless the
        // stream says otherwise), not on the size the container gives the
        // stream; Blu-ray pages on the canvas their composition names,
        // which the decoder reports.
        SubPicture page = SubPictureFromAVSubtitle(decoded.sub);
        if (IsPgs(in->st_codec_id))
            FitToFrame(m_title, s, page);
        SubPicture merged;
        if (MergeSubtitleRects(page, merged) <= 0 || merged.rects.empty()) {
            clearShown();
            return true;
        }
        SubPictureToAVSubtitle(merged, s.pending);
        s.has_pending = true;
        s.pending_replaces_shown = shownBefore;
        s.pending_start_ms = now / 1000;
        s.pending_cell = m_title.ChapterNumber();
        return true;
    }

    if (stamp.duration > 0) {
        in->next_time = std::max(in->next_time, stamp.P + stamp.duration);
        s.stamp.N = std::max(s.stamp.N, stamp.P + stamp.duration);
    }
    if (IsTextSubtitleCodec(in->st_codec_id)) {
        // Events of a script overlap: each is shown with the others of its time.
        SubPicture pic = SubPictureFromAVSubtitle(decoded.sub);
        FitToFrame(m_title, s, pic);
        const int64_t shownMs =
            int64_t(decoded.sub.end_display_time) - int64_t(decoded.sub.start_display_time);
        AddShownText(m_title, s, now, now + shownMs * 1000, std::move(pic));
        return true;
    }
    EncodeSubtitle(s, decoded.sub, now);
    return true;
}

// Writes the units of a stream's text events up to settledUs; a unit that
// cannot be shown costs only itself, told as ProcessPacket tells it.
static void WriteShownSubtitles(TTitleTranscoder& tx, TTranscodeStream& s, int64_t settledUs)
{
    if (!s.shown)
        return;
    s.shown->Settle(settledUs, [&tx, &s](SubPicture unit, int64_t startUs, int64_t) {
        try {
            WriteSubPicture(tx, s, std::move(unit), startUs);
        } catch (const ESubPictureError& e) {
            if (++s.refused_subpictures == 1)
                tx.Title().Log(EVT_ERROR, QStringLiteral("Exception [%s] while reading packet #%d - Skipped"),
                               {e.message(), tx.Title().state.packet_number});
        }
    });
}

void TTitleTranscoder::SettleSubtitles(const TTranscodeStream& read)
{
    TTranscodeState& st = m_title.state;
    if (read.stamp.time_usable && read.stamp.P != AV_NOPTS_VALUE)
        st.subtitle_read_time =
            std::max(st.subtitle_read_time, TitleTime(m_title, read, read.stamp.P));
    if (st.subtitle_read_time == INT64_MIN)
        return;
    for (const auto& s : st.streams)
        if (s->shown && !s->shown->Empty())
            WriteShownSubtitles(*this, *s, st.subtitle_read_time - kSubtitleSettleTime);
}

void TTitleTranscoder::EncodeSubtitle(TTranscodeStream& s, const AVSubtitle& subtitle, int64_t ptsUs)
{
    SubPicture pic = SubPictureFromAVSubtitle(subtitle);
    FitToFrame(m_title, s, pic);
    WriteSubPicture(*this, s, std::move(pic), ptsUs);
}

void TTitleTranscoder::CopySubtitlePacket(TTranscodeStream& s, const AVPacket& packet)
{
    if (!s.out || packet.size <= 0 || !packet.data)
        return;
    TAV_Input_Stream* in = s.in;
    std::unique_ptr<OwnedPacket> owned;
    if (in && in->st_codec_id == CODEC_ID_DVD_SUBTITLE) {
        std::vector<uint8_t> unit;
        if (InflateDvdUnit(m_title, packet.data, packet.size, unit))
            owned = std::make_unique<OwnedPacket>(unit.data(), int(unit.size()));
    }
    if (!owned)
        owned = std::make_unique<OwnedPacket>(packet.data, packet.size);
    AVPacket* p = owned->p;

    Tav_titleset* ts = m_title.titleset;
    if (in && ts && in->Height > 0 && in->Height != ts->GetFrameHeight())
        RescaleSpuPacket(p, QSize(in->Width, in->Height),
                         QSize(ts->GetFrameWidth(), ts->GetFrameHeight()), ts->IsPal());

    const TPacketStamp& stamp = s.stamp;
    TTranscodeState& state = m_title.state;
    p->stream_index = s.out->index;
    p->pts = p->dts =
        (TitleTime(m_title, s, stamp.P) + s.out->sync_offset) * 9 / 100 + m_title.StampFrameTicks();
    p->duration = stamp.duration * 9 / 100;
    p->flags |= AV_PKT_FLAG_KEY;
    TMuxPacketInfo info;
    info.kind = MUX_KIND_SUBPICTURE;
    info.stream_id = uint8_t(s.out->id);
    info.vob_id = kTitleVobId;
    info.cell_id = uint8_t(m_title.ChapterNumber());
    state.last_subpicture_end = std::max(state.last_subpicture_end, p->pts + p->duration);
    s.out->packet_count += 1;
    s.subpicture_starts.push_back(TitleTime(m_title, s, stamp.P) + s.out->sync_offset);
    WriteOutputPacket(*p, info);
}

// The title ends where its video ends (µs).
static int64_t TitleEnd(const TTitleContext& title)
{
    int64_t end = 0;
    if (const TTitleOutput* out = title.output.get())
        for (const auto& v : out->video)
            if (v->stream)
                end = std::max(end, v->stream->written_time);
    return end;
}

void TTitleTranscoder::FlushSubtitles(TTranscodeStream& s)
{
    WriteShownSubtitles(*this, s, INT64_MAX);
    CloseOpenPgsSet(s);
    if (s.has_pending)
        EndPendingPage(*this, s, TitleEnd(m_title), false, true);
    if (s.lost_display_sets > 0)
        m_title.Log(EVT_WARNING,
                    m_title.Translate(QStringLiteral(
                        "%d damaged subtitle display sets of stream #%d were left out: their "
                        "captions are missing from the disc")),
                    {s.lost_display_sets, s.index + 1});
}

void TTitleTranscoder::NameSubpicturesPastTheEnd()
{
    const int64_t end = TitleEnd(m_title);
    for (const auto& p : m_title.state.streams) {
        const std::vector<int64_t>& starts = p->subpicture_starts;
        // In order of writing, which is nearly the order of time.
        const auto past = std::count_if(starts.begin(), starts.end(),
                                        [end](int64_t t) { return t >= end; });
        if (past > 0)
            m_title.Log(EVT_WARNING,
                        m_title.Translate(QStringLiteral(
                            "%d subtitles of stream #%d start after the title's last picture "
                            "(%s) and were left out")),
                        {int64_t(past), p->index + 1, AvTimeToStr(end)});
    }
}

}  // namespace kf
