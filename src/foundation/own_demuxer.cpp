/*
 * Bridges FFmpeg's C demuxer callbacks to a C++ demuxer object and, for streams in Full parse
 * mode, cuts the packets it reads into frames. FFmpeg enters through the free functions near the
 * end, which find the object through the one pointer in priv_data and turn exceptions into error
 * codes. Reading goes through NextPacket, which hands out queued frames first and reads another
 * raw packet only when the queue is empty. Seeking drops the queue and the parser state before the
 * object is asked to seek, so frames from the old position do not mix with new ones.
 */
#include "foundation/own_demuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <deque>
#include <exception>
#include <type_traits>

#include "platform/errors.h"

namespace kf {

// RecordOf casts the AVInputFormat pointer FFmpeg holds back to the record around it. That works
// only while format sits at offset 0 of a standard-layout type.
static_assert(std::is_standard_layout_v<TOwnInputFormat>);
static_assert(offsetof(TOwnInputFormat, format) == 0);

int TOwnDemuxer::ReadSeek(AVFormatContext*, int, int64_t, int) { return AVERROR(ENOSYS); }

int64_t TOwnDemuxer::ReadTimestamp(AVFormatContext*, int, int64_t*, int64_t) {
    return AV_NOPTS_VALUE;
}

// ---- parse modes ------------------------------------------------------------------

namespace {

// Parsing state of one stream. The mode, flags and codecTimeBase are settings and survive Close;
// the other fields are working state, which NextPacket builds again when it next parses a packet
// of this stream.
struct TStreamParse {
    TParseMode mode = TParseMode::None;
    int flags = 0;
    AVRational codecTimeBase{0, 1};
    bool ready = false;   // parser set up (or found missing)
    AVCodecParserContext* parser = nullptr;
    // Not opened for decoding: it gives av_parser_parse2 the stream's parameters and collects what
    // the parser finds out, which CopyParsedFacts then reads.
    AVCodecContext* avctx = nullptr;
    std::unique_ptr<TOwnFrameParser> own;
    // Own parser: where each input packet began in the byte flow, with its times.
    struct Mark {
        int64_t offset, pts, dts, pos;
    };
    std::deque<Mark> marks;
    // Bytes the own parser has taken since the last Close; the offsets in marks count on the same
    // scale.
    int64_t consumed = 0;

    void Close() {
        if (parser) av_parser_close(parser);
        parser = nullptr;
        avcodec_free_context(&avctx);
        own.reset();
        marks.clear();
        consumed = 0;
        ready = false;
    }
    ~TStreamParse() { Close(); }
};

}  // namespace

// The streams vector is indexed by stream index and holds null for streams that were not
// configured. The queue owns its packets until NextPacket moves them out or ClearQueue frees them.
struct TOwnDemuxer::TParsing {
    std::vector<std::unique_ptr<TStreamParse>> streams;
    std::deque<AVPacket*> queue;
    AVPacket* raw = nullptr;
    bool anyFull = false;
    bool ended = false;
    int endCode = AVERROR_EOF;
    // Byte position right after the failed read, or -1 without a pb. NextPacket compares against
    // it to notice that the input was repositioned.
    int64_t endPosition = -1;

    TStreamParse* Find(int index) {
        if (index < 0 || size_t(index) >= streams.size()) return nullptr;
        return streams[size_t(index)].get();
    }
    void ClearQueue() {
        for (AVPacket* p : queue) av_packet_free(&p);
        queue.clear();
    }
    ~TParsing() {
        ClearQueue();
        av_packet_free(&raw);
    }
};

TOwnDemuxer::TOwnDemuxer() : m_parsing(std::make_unique<TParsing>()) {}
// Defined here because the unique_ptr needs the complete TParsing to delete it.
TOwnDemuxer::~TOwnDemuxer() = default;

// Changing the mode discards the stream's parser state but keeps its codecTimeBase, so this and
// SetCodecTimeBase may be called in either order. Frames already queued stay queued.
void TOwnDemuxer::SetParseMode(int streamIndex, TParseMode mode, int parserFlags) {
    if (streamIndex < 0) return;
    auto& list = m_parsing->streams;
    if (list.size() <= size_t(streamIndex)) list.resize(size_t(streamIndex) + 1);
    auto& sp = list[size_t(streamIndex)];
    if (!sp) sp = std::make_unique<TStreamParse>();
    sp->Close();
    sp->mode = mode;
    sp->flags = parserFlags;
    m_parsing->anyFull = false;
    for (auto& p : list)
        if (p && p->mode == TParseMode::Full) m_parsing->anyFull = true;
}

TParseMode TOwnDemuxer::ParseMode(int streamIndex) const {
    const TStreamParse* sp = m_parsing->Find(streamIndex);
    return sp ? sp->mode : TParseMode::None;
}

void TOwnDemuxer::SetCodecTimeBase(int streamIndex, AVRational timeBase) {
    // Creates the entry when the stream has none. A negative index creates nothing, so the second
    // lookup answers null and the call has no effect.
    if (!m_parsing->Find(streamIndex)) SetParseMode(streamIndex, TParseMode::None);
    if (TStreamParse* sp = m_parsing->Find(streamIndex)) sp->codecTimeBase = timeBase;
}

void TOwnDemuxer::ResetParsers() {
    m_parsing->ClearQueue();
    m_parsing->ended = false;
    for (auto& sp : m_parsing->streams)
        if (sp) sp->Close();
}

namespace {

// Fills in only what the container left unset; values the header supplied win over the parser's.
// FeedParser calls this before it uses sample_rate, so a rate found by the parser already serves
// that same frame.
void CopyParsedFacts(AVStream* st, const AVCodecContext* c) {
    AVCodecParameters* par = st->codecpar;
    if (par->sample_rate <= 0 && c->sample_rate > 0) par->sample_rate = c->sample_rate;
    if (par->ch_layout.nb_channels <= 0 && c->ch_layout.nb_channels > 0)
        av_channel_layout_copy(&par->ch_layout, &c->ch_layout);
    if (par->width <= 0 && c->width > 0) par->width = c->width;
    if (par->height <= 0 && c->height > 0) par->height = c->height;
}

}  // namespace

// Hands one parsed frame to the queue.
static int QueueFrame(std::deque<AVPacket*>& queue, AVStream* st, const uint8_t* data, int size,
                      int64_t pts, int64_t dts, int64_t pos, bool key, int64_t duration) {
    AVPacket* p = av_packet_alloc();
    if (!p) return AVERROR(ENOMEM);
    // The data is copied because it may lie in the parser's buffer or in the raw packet, both of
    // which are reused. The fields are set afterwards since av_new_packet resets them to defaults.
    if (av_new_packet(p, size) < 0) {
        av_packet_free(&p);
        return AVERROR(ENOMEM);
    }
    std::memcpy(p->data, data, size_t(size));
    p->stream_index = st->index;
    p->pts = pts;
    p->dts = dts;
    p->pos = pos;
    p->duration = duration;
    if (key) p->flags |= AV_PKT_FLAG_KEY;
    queue.push_back(p);
    return 0;
}

// Feeds one packet (null: drain) through a stream's parser into the queue.
static int FeedParser(std::deque<AVPacket*>& queue, AVStream* st, TStreamParse& sp,
                      const AVPacket* in);

// Each turn of the loop either returns a packet or changes the state: a raw packet may yield no
// frame, one or several, so the loop goes back to the queue to see. Once reading has ended and the
// queue is empty, the same end code is returned until the position changes or the parsers are
// reset.
int TOwnDemuxer::NextPacket(AVFormatContext* s, AVPacket* packet) {
    TParsing& P = *m_parsing;
    for (;;) {
        if (!P.queue.empty()) {
            AVPacket* p = P.queue.front();
            P.queue.pop_front();
            av_packet_move_ref(packet, p);
            av_packet_free(&p);
            return 0;
        }
        if (P.ended) {
            // Moved since the end (FFmpeg's generic seek does not tell us): read on.
            if (!s->pb || avio_tell(s->pb) == P.endPosition) return P.endCode;
            ResetParsers();
        }
        // With no stream to parse, packets go straight from the demuxer to the caller; a positive
        // result is turned into 0.
        if (!P.anyFull) {
            const int r = ReadPacket(s, packet);
            return r < 0 ? r : 0;
        }
        if (!P.raw && !(P.raw = av_packet_alloc())) return AVERROR(ENOMEM);
        av_packet_unref(P.raw);
        const int r = ReadPacket(s, P.raw);
        if (r < 0) {
            // End of input (or a failure that ends it): what the parsers hold comes first.
            P.ended = true;
            P.endCode = r;
            P.endPosition = s->pb ? avio_tell(s->pb) : -1;
            // Bounded by both counts, since a parse mode can be set for an index that has no
            // stream.
            for (size_t i = 0; i < P.streams.size() && i < s->nb_streams; ++i) {
                TStreamParse* sp = P.streams[i].get();
                // A stream found without a parser held nothing back.
                if (sp && sp->mode == TParseMode::Full && sp->ready && (sp->own || sp->parser))
                    FeedParser(P.queue, s->streams[i], *sp, nullptr);
            }
            continue;
        }
        const int index = P.raw->stream_index;
        TStreamParse* sp = P.Find(index);
        // Passing the packet on directly keeps the order, because the queue is known to be empty
        // at this point.
        if (!sp || sp->mode != TParseMode::Full || unsigned(index) >= s->nb_streams) {
            av_packet_move_ref(packet, P.raw);
            return 0;
        }
        AVStream* st = s->streams[index];
        if (!sp->ready) {
            // Set before the search, so a codec without a parser is looked up once and not again
            // for each packet. An own parser takes precedence over libavcodec's, and the parser
            // flags apply only to the latter.
            sp->ready = true;
            sp->own = CreateOwnParser(st->codecpar->codec_id);
            if (!sp->own) {
                sp->parser = av_parser_init(st->codecpar->codec_id);
                sp->avctx = avcodec_alloc_context3(nullptr);
                if (sp->parser && sp->avctx &&
                    avcodec_parameters_to_context(sp->avctx, st->codecpar) >= 0) {
                    sp->parser->flags |= sp->flags;
                } else {
                    // No parser for the codec: its packets pass as they are.
                    if (sp->parser) av_parser_close(sp->parser);
                    sp->parser = nullptr;
                    avcodec_free_context(&sp->avctx);
                }
            }
        }
        if (!sp->own && !sp->parser) {
            av_packet_move_ref(packet, P.raw);
            return 0;
        }
        const int f = FeedParser(P.queue, st, *sp, P.raw);
        if (f < 0) return f;
    }
}

static int FeedParser(std::deque<AVPacket*>& queue, AVStream* st, TStreamParse& sp,
                      const AVPacket* in) {
    const uint8_t* data = in ? in->data : nullptr;
    int size = in ? in->size : 0;
    const bool drain = !in;
    if (!drain && size <= 0) return 0;  // an empty packet must not read as a flush
    const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (sp.own) {
        if (in) sp.marks.push_back({sp.consumed, in->pts, in->dts, in->pos});
        for (;;) {
            const uint8_t* frame = nullptr;
            int frameSize = 0;
            // Called until it neither takes bytes nor gives a frame, so also with size 0 once the
            // packet is used up. Only a drain passes a null data pointer.
            const int used = sp.own->Parse(data, size, &frame, &frameSize);
            if (used > 0) {
                data += used;
                size -= used;
                sp.consumed += used;
            }
            if (frameSize <= 0) {
                if (used <= 0) break;
                continue;
            }
            // The frame gets the times of the packet it starts in, once.
            const int64_t start = sp.consumed - frameSize;
            // Packets of 100 and 100 bytes leave marks at 0 and 100. If the frames are 150, 30 and
            // 20 bytes long, they start at 0, 150 and 180: the first gets the first packet's
            // times, the second those of the second packet, and the third finds no mark left and
            // stays without times.
            int64_t pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE, pos = -1;
            while (sp.marks.size() > 1 && sp.marks[1].offset <= start) sp.marks.pop_front();
            if (!sp.marks.empty() && sp.marks.front().offset <= start) {
                pts = sp.marks.front().pts;
                dts = sp.marks.front().dts;
                pos = sp.marks.front().pos;
                sp.marks.pop_front();
            }
            const int r = QueueFrame(queue, st, frame, frameSize, pts, dts, pos, true, 0);
            if (r < 0) return r;
        }
        return 0;
    }
    int64_t pts = in ? in->pts : AV_NOPTS_VALUE;
    int64_t dts = in ? in->dts : AV_NOPTS_VALUE;
    int64_t pos = in ? in->pos : -1;
    bool got = false;
    bool first = true;
    // The first pass runs even with size 0, which tells av_parser_parse2 that the input has ended.
    // A drain then repeats for as long as frames keep coming.
    while (first || size > 0 || (drain && got)) {
        first = false;
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(sp.parser, sp.avctx, &out, &outSize, data, size, pts,
                                          dts, pos);
        // The packet's times and position are offered once; repeating them would stamp later
        // frames of the same packet with the same values.
        pts = dts = AV_NOPTS_VALUE;
        pos = -1;
        if (used < 0) break;
        data += used;
        size -= used;
        got = outSize > 0;
        if (!got) {
            // No bytes taken and no frame given means no progress, so the loop would never end.
            if (used == 0 && !drain) break;
            continue;
        }
        CopyParsedFacts(st, sp.avctx);
        int64_t opts = sp.parser->pts, odts = sp.parser->dts;
        // Here the parser's times count in codec units and must be converted to the stream's. With
        // a codec time base of 1/48000 and a stream time base of 1/1000, 96000 becomes 2000.
        // Without a valid codec time base 1/sample_rate is used; without a rate either, the times
        // stay unconverted.
        if (sp.flags & PARSER_FLAG_USE_CODEC_TS) {
            AVRational tb = sp.codecTimeBase;
            if (tb.num <= 0 || tb.den <= 0) tb = AVRational{1, st->codecpar->sample_rate};
            if (tb.num > 0 && tb.den > 0) {
                if (opts != AV_NOPTS_VALUE) opts = av_rescale_q(opts, tb, st->time_base);
                if (odts != AV_NOPTS_VALUE) odts = av_rescale_q(odts, tb, st->time_base);
            }
        }
        // Frames other than video are all key frames. For video the parser's verdict counts, and
        // the picture type decides only when key_frame is -1, meaning unknown.
        const bool key = !video || sp.parser->key_frame == 1 ||
                         (sp.parser->key_frame == -1 && sp.parser->pict_type == AV_PICTURE_TYPE_I);
        int64_t duration = 0;
        // The parser's duration is in samples: 1024 at 48000 Hz gives 1920 in a time base of
        // 1/90000.
        if (!video && sp.parser->duration > 0 && st->codecpar->sample_rate > 0)
            duration = av_rescale_q(sp.parser->duration, AVRational{1, st->codecpar->sample_rate},
                                    st->time_base);
        const int r =
            QueueFrame(queue, st, out, outSize, opts, odts, sp.parser->pos, key, duration);
        if (r < 0) return r;
    }
    return 0;
}

namespace {

TOwnDemuxer*& Slot(AVFormatContext* s) { return *static_cast<TOwnDemuxer**>(s->priv_data); }

const TOwnInputFormat* RecordOf(AVFormatContext* s) {
    return reinterpret_cast<const TOwnInputFormat*>(s->iformat);
}

// Call only from inside a catch block, since it rethrows the current exception to sort it by type.
// EStreamError becomes EIO, everything else AVERROR_INVALIDDATA. The callbacks need this because
// an exception must not pass through FFmpeg's C code.
int Caught(AVFormatContext* s) noexcept {
    try {
        throw;
    } catch (const EStreamError& e) {
        av_log(s, AV_LOG_ERROR, "%s\n", e.what());
        return AVERROR(EIO);
    } catch (const std::exception& e) {
        av_log(s, AV_LOG_ERROR, "%s\n", e.what());
    } catch (...) {
        av_log(s, AV_LOG_ERROR, "Unknown error in demuxer\n");
    }
    return AVERROR_INVALIDDATA;
}

int ReadHeader(AVFormatContext* s) noexcept {
    TOwnDemuxer*& slot = Slot(s);
    int r;
    try {
        // Stored in the slot before the header is read, so the object can still be deleted below
        // when ReadHeader throws.
        slot = RecordOf(s)->create();
        r = slot ? slot->ReadHeader(s) : AVERROR(ENOMEM);
    } catch (...) {
        r = Caught(s);
    }
    if (r < 0) {
        // FFmpeg does not call our close when the header fails.
        delete slot;
        slot = nullptr;
    }
    return r;
}

int ReadPacket(AVFormatContext* s, AVPacket* packet) noexcept {
    TOwnDemuxer* d = Slot(s);
    if (!d) return AVERROR(EIO);
    try {
        return d->NextPacket(s, packet);
    } catch (...) {
        return Caught(s);
    }
}

int ReadClose(AVFormatContext* s) noexcept {
    TOwnDemuxer*& slot = Slot(s);
    delete slot;
    slot = nullptr;
    return 0;
}

int ReadSeek(AVFormatContext* s, int streamIndex, int64_t timestamp, int flags) noexcept {
    TOwnDemuxer* d = Slot(s);
    if (!d) return AVERROR(EIO);
    try {
        d->ResetParsers();
        return d->ReadSeek(s, streamIndex, timestamp, flags);
    } catch (...) {
        return Caught(s);
    }
}

int64_t ReadTimestamp(AVFormatContext* s, int streamIndex, int64_t* pos, int64_t posLimit) noexcept {
    TOwnDemuxer* d = Slot(s);
    if (!d) return AV_NOPTS_VALUE;
    try {
        // The binary seek repositions the byte stream: nothing held stays valid.
        d->ResetParsers();
        return d->ReadTimestamp(s, streamIndex, pos, posLimit);
    } catch (...) {
        Caught(s);
        return AV_NOPTS_VALUE;
    }
}

}  // namespace

// The texts are stored as pointers, not copied, so they must live as long as the record.
void MakeOwnInputFormat(TOwnInputFormat& record, const TOwnDemuxerInfo& info) {
    std::memset(&record, 0, sizeof record);
    AVInputFormat& f = record.format;
    f.name = info.name;
    f.long_name = info.long_name;
    f.extensions = info.extensions;
    f.flags = info.flags;
    // Internal part: priv_data is one pointer to our object, zeroed by FFmpeg.
    f.priv_data_size = sizeof(TOwnDemuxer*);
    f.read_probe = info.read_probe;
    f.read_header = ReadHeader;
    f.read_packet = ReadPacket;
    f.read_close = ReadClose;
    // Left null when unsupported, because FFmpeg and InputFormatCanSeek judge by the presence of
    // the callback, not by what it would return.
    if (info.can_seek) f.read_seek = ReadSeek;
    if (info.can_read_timestamp) f.read_timestamp = ReadTimestamp;
    record.create = info.create;
}

bool InputFormatCanSeek(const AVInputFormat* format) {
    return format && (format->read_seek || format->read_timestamp);
}

// Comparing read_header tells our formats from FFmpeg's own, whose priv_data holds something else.
// The context keeps ownership of the object; the answer is also null after a failed header or
// after closing.
TOwnDemuxer* OwnDemuxerOf(AVFormatContext* s) {
    if (!s || !s->iformat || s->iformat->read_header != ReadHeader || !s->priv_data) return nullptr;
    return Slot(s);
}

}  // namespace kf
