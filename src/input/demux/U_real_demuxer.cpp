/*
 * Turns a RealMedia file into FFmpeg streams and packets. ReadHeader walks the chunks up to the
 * first data chunk, declaring streams in m_streams and loading the index, and must run first
 * because the packet checks rely on those streams and on DataEnd, FileEnd and IndexOffset.
 * ReadPacket then takes one data packet at a time, checks its header, and hands the payload to a
 * routine chosen by codec. That routine joins, splits or deinterleaves it into entries of Queue,
 * and Deliver passes them on once Complete. CurrentTimestamp and PacketPos describe the data
 * packet in hand and are set before the payload routines use them.
 */
#include "input/demux/U_real_demuxer.h"

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/mem.h>
}

#include <QByteArray>
#include <algorithm>
#include <map>
#include <vector>

#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/own_demuxer.h"

namespace kf {

namespace {

// The first character lands in the lowest byte, so a tag compares equal to four file bytes read
// little-endian: "PROP" is 0x504F5250. The inner casts keep a character such as '\xFD' from being
// sign-extended over the other bytes.
constexpr uint32_t Tag(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// RealAudio 14.4: its four-character code and the bytes of one coded frame.
constexpr uint32_t kRa144 = Tag('l', 'p', 'c', 'J');
constexpr int kRa144FrameBytes = 20;

// Levels of the log lines: 0 error, 1 information, 2 debug.
constexpr int kErr = AV_LOG_ERROR;
constexpr int kInfo = AV_LOG_INFO;
constexpr int kDebug = AV_LOG_DEBUG;

// A packet stamped further than this from the one before is not trusted
// when its length leads nowhere either.
constexpr int64_t kNearMs = 10000;

// Type-specific data are far smaller; a larger claim is a damaged file.
constexpr uint32_t kMaxTypeSpecific = 1 << 20;

// Big-endian reads over a buffer: past its end they give 0 and set over.
struct TByteReader {
    // Borrowed: the buffer must outlive the reader.
    const uint8_t* p;
    int n;
    int pos = 0;
    bool over = false;

    int Left() const { return n - pos; }
    // A request that does not fit moves pos to the end, so every later read of one byte or more
    // fails as well. A caller can therefore read a whole run of fields and look at over once
    // afterwards.
    bool Has(int count) {
        if (count < 0 || count > Left()) {
            over = true;
            pos = n;
            return false;
        }
        return true;
    }
    // Meant for up to four bytes; with more, the earliest ones would be shifted out of v.
    uint32_t Be(int count) {
        if (!Has(count)) return 0;
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) v = v << 8 | p[pos++];
        return v;
    }
    uint8_t U8() { return static_cast<uint8_t>(Be(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Be(2)); }
    uint32_t U32() { return Be(4); }
    uint32_t Le32() {
        if (!Has(4)) return 0;
        const uint32_t v = AV_RL32(p + pos);
        pos += 4;
        return v;
    }
    void Skip(int count) {
        if (Has(count)) pos += count;
    }
    QByteArray Bytes(int count) {
        if (!Has(count)) return {};
        QByteArray b(reinterpret_cast<const char*>(p + pos), count);
        pos += count;
        return b;
    }
    // One length byte, then the text. A length beyond the buffer gives an empty string and uses up
    // the reader.
    QByteArray Str8() { return Bytes(U8()); }
};

// The length comes from the file, so the string is cut to the bytes really read; a read error
// leaves it empty.
QByteArray ReadString16(AVIOContext* pb) {
    const int len = avio_rb16(pb);
    QByteArray b(len, '\0');
    const int got = avio_read(pb, reinterpret_cast<unsigned char*>(b.data()), len);
    b.truncate(std::max(got, 0));
    return b;
}

// Replaces any earlier extradata. The buffer is zeroed and longer than size by FFmpeg's padding,
// which its bit readers may run into. Size 0 still allocates, so false means only that memory ran
// out, and then the pointer is null and the size 0.
bool SetExtradata(AVCodecParameters* par, const uint8_t* bytes, int size) {
    av_freep(&par->extradata);
    par->extradata_size = 0;
    par->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return false;
    if (size > 0) std::memcpy(par->extradata, bytes, static_cast<size_t>(size));
    par->extradata_size = size;
    return true;
}

// Undoes Tag: gives the four characters back in file order, for the log lines.
QByteArray FourCC(uint32_t tag) {
    char c[4];
    AV_WL32(c, tag);
    return QByteArray(c, 4);
}

// What the file says of one stream, by its number.
struct TRealStream {
    // Owned by the AVFormatContext, not by this record.
    AVStream* st = nullptr;
    // With SubPacketHeight rows of AudioFrameSize bytes making one superframe, this is the piece
    // size the "genr" interleaver moves.
    uint16_t SubPacketSize = 0;
    uint16_t SubPacketHeight = 0;
    uint16_t AudioFrameSize = 0;
    // Row of the current superframe that the next data packet fills, 0 to SubPacketHeight - 1. A
    // data packet with the key flag sets it back to 0.
    uint16_t SubPacketCounter = 0;
    // Block size of the "Int4" interleaver, and block_align for several codecs.
    uint32_t CodedFrameSize = 0;
    uint32_t Interleaver = 0;  // audio
    uint32_t VideoTag = 0;     // video
};

// How a payload becomes packets: Video joins fragments into frames, Aac splits one payload into
// several packets, Superframe collects and deinterleaves rows, and the two Whole kinds make one
// packet of one payload.
enum class TPayload { Skip, Video, Aac, Superframe, SwappedWhole, Whole };

class TRealDemuxer final : public TOwnDemuxer {
public:
    int ReadHeader(AVFormatContext* s) override;
    int ReadPacket(AVFormatContext* s, AVPacket* packet) override;
    int ReadSeek(AVFormatContext* s, int streamIndex, int64_t timestamp, int flags) override;

private:
    int ReadMediaProperties(AVFormatContext* s, int64_t chunkPos, int64_t chunkEnd);
    int ReadAudioHeader(AVFormatContext* s, TByteReader& r, int number, uint32_t avgBitRate,
                        uint32_t start, uint32_t duration);
    int ReadVideoHeader(AVFormatContext* s, TByteReader& r, int number, uint32_t avgBitRate,
                        uint32_t start, uint32_t duration);
    AVStream* NewStream(AVFormatContext* s, int number, uint32_t start, uint32_t duration);
    void ReadIndex(AVFormatContext* s);
    TRealStream* StreamByNumber(int number);
    TPayload PayloadKind(const TRealStream& rs) const;

    void AssembleVideo(AVFormatContext* s, TRealStream& rs, const uint8_t* p, int n, int64_t payloadPos,
                       bool key);
    void AacPayload(AVFormatContext* s, TRealStream& rs, const uint8_t* p, int n, int64_t payloadPos);
    void SuperframePayload(AVFormatContext* s, TRealStream& rs, const uint8_t* p, int n);
    void WholePayload(TRealStream& rs, const uint8_t* p, int n, bool key, bool swapPairs);
    bool Deliver(AVPacket* packet);
    void CloseAtEnd();
    // A data packet header of ours (version 0 or 1, a length that holds the
    // header and ends inside the file, a stream we declared) at h, 12 bytes at pos.
    bool PacketHeaderAt(const uint8_t* h, int64_t pos, int64_t fileEnd) const;
    // Whether the 12 bytes at pos start a packet or a chunk, or pos is the
    // end of the data; the read position is kept.
    bool FollowerFits(AVIOContext* pb, int64_t pos, int64_t fileEnd) const;
    // The next readable packet after a damaged one: a header whose follower
    // fits too; -1 when none (then zeros: whether only zero bytes were passed).
    int64_t FindPacketHeader(AVIOContext* pb, int64_t from, int64_t fileEnd, bool* zeros = nullptr) const;
    static void MarkEnded(AVIOContext* pb) { pb->eof_reached = 1; }

    uint32_t Duration = 0;
    uint32_t StreamCount = 0;
    uint32_t IndexOffset = 0;
    QByteArray Title, Author, Copyright, Comment;
    std::map<int, TRealStream> m_streams;  // by the file's stream number (low byte)
    // Time from which the 13-bit counters inside RV30 and RV40 frames are counted;
    // RealFixTimestamp renews it at frames of type 0 and 1.
    int64_t KeyBase = 0;
    // Time of the data packet in hand, in milliseconds. RealFixTimestamp may replace it, and
    // ReadPacket compares the next header's time with it to recognise damage.
    uint32_t CurrentTimestamp = 0;
    int64_t DataStart = 0;
    int64_t DataEnd = 0;  // end of the first data chunk as its header says
    int64_t FileEnd = 0;
    // Start of the data packet's header, given to the packets as their file position; a whole
    // video frame inside a payload moves it to its own header.
    int64_t PacketPos = 0;
    TPacket_Queue Queue;
    // Kept as a member so that its memory is reused from packet to packet.
    std::vector<uint8_t> m_payload;  // the data packet being parsed
};

// Only the low byte counts, so 5 and 0x105 name the same stream. Null when no such stream was
// declared.
TRealStream* TRealDemuxer::StreamByNumber(int number) {
    auto it = m_streams.find(number & 0xFF);
    return it == m_streams.end() ? nullptr : &it->second;
}

AVStream* TRealDemuxer::NewStream(AVFormatContext* s, int number, uint32_t start, uint32_t duration) {
    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st) return nullptr;
    st->id = number;
    // The file counts in milliseconds, so times pass through without conversion.
    st->time_base = AVRational{1, 1000};
    st->start_time = start;
    st->duration = duration;
    return st;
}

int TRealDemuxer::ReadHeader(AVFormatContext* s) {
    AVIOContext* pb = s->pb;
    avio_rl32(pb);  // ".RMF", checked by the probe
    const uint32_t headerSize = avio_rb32(pb);
    avio_rb16(pb);
    // The file header comes in two sizes that differ in one field: 4 + 4 + 2 + 2 + 4 = 16 bytes
    // with a 2-byte field, otherwise 4 bytes are read there. A wrong choice would misplace the
    // chunk count and every chunk after it.
    if (headerSize == 16)
        avio_rb16(pb);
    else
        avio_rb32(pb);
    const uint32_t headers = avio_rb32(pb);

    int result = 0;
    // A count of 0 sets no limit; the walk then ends at the data chunk, at the end of the file or
    // at a chunk that does not hold.
    for (uint32_t count = 0; headers == 0 || count < headers; ++count) {
        if (avio_feof(pb)) break;
        const int64_t P = avio_tell(pb);
        const uint32_t T = avio_rl32(pb);
        const uint32_t S = avio_rb32(pb);
        avio_rb16(pb);
        if (avio_feof(pb)) break;
        const QByteArray tagText = FourCC(T);
        av_log(s, kDebug, "real: chunk %.4s (%x) (size: 0x%x, ofs: 0x%x)\n", tagText.constData(), T, S,
               static_cast<unsigned>(P));
        // The size includes the chunk's own header of 4 + 4 + 2 = 10 bytes. A smaller one would
        // send the walk back into that header, and a size of 0 would repeat the same chunk.
        if (S < 10) {
            av_log(s, kErr, "real: invalid chunksize! (%d)\n", static_cast<int>(S));
            break;
        }
        const int64_t chunkEnd = P + S;
        bool done = false;
        if (T == Tag('P', 'R', 'O', 'P')) {
            // Fields that are not kept must still be read, as the values behind them are found by
            // position alone.
            for (int i = 0; i < 5; ++i) avio_rb32(pb);
            Duration = avio_rb32(pb);
            avio_rb32(pb);
            IndexOffset = avio_rb32(pb);
            avio_rb32(pb);
            StreamCount = avio_rb16(pb);
            const int flags = avio_rb16(pb);
            if (flags & 1) av_log(s, kInfo, "real flags: [Save allowed]\n");
            if (flags & 2) av_log(s, kInfo, "real flags: [Perfect play (more buffers)]\n");
            if (flags & 4) av_log(s, kInfo, "real flags: [live broadcast]\n");
        } else if (T == Tag('C', 'O', 'N', 'T')) {
            Title = ReadString16(pb);
            Author = ReadString16(pb);
            Copyright = ReadString16(pb);
            Comment = ReadString16(pb);
        } else if (T == Tag('M', 'D', 'P', 'R')) {
            // Unsupported or damaged stream headers give 0 and the walk goes on. A negative result
            // means lack of memory or an impossible superframe size, and opening fails.
            result = ReadMediaProperties(s, P, chunkEnd);
            if (result < 0) break;
        } else if (T == Tag('D', 'A', 'T', 'A')) {
            avio_rb32(pb);
            avio_rb32(pb);
            // First data packet, 18 bytes behind the chunk's start (10 of header, 8 just read).
            // The walk stops here, leaving the chunks behind the data unread except for the index.
            DataStart = avio_tell(pb);
            DataEnd = chunkEnd;
            done = true;
        }
        if (done) break;
        // Goes to the declared end however much the branch above read, so a chunk with extra
        // fields does not put the next one out of step. If the seek fails, the streams found so
        // far are kept.
        if (avio_tell(pb) != chunkEnd && avio_seek(pb, chunkEnd, SEEK_SET) < 0) break;
    }

    // Milliseconds to FFmpeg's microseconds: 90000 becomes 90000000.
    s->duration = static_cast<int64_t>(Duration) * 1000;
    const auto put = [s](const char* key, const QByteArray& text) {
        if (!text.isEmpty()) av_dict_set(&s->metadata, key, text.left(511).constData(), 0);
    };
    put("title", Title);
    put("author", Author);
    put("copyright", Copyright);
    put("comment", Comment);
    if (result < 0) return result;  // FFmpeg frees the streams made so far
    // Needs the streams to exist, because index entries are stored in the AVStream they belong to.
    if (IndexOffset != 0) ReadIndex(s);
    // Unknown size (a pipe): lengths are not bounded by it.
    const int64_t size = avio_size(pb);
    FileEnd = size > 0 ? size : INT64_MAX;
    avio_seek(pb, DataStart, SEEK_SET);
    Queue.Clear();
    return 0;
}

// Starts behind the chunk's 10-byte header. Returns 0 for each stream that is passed over, so one
// unusable stream does not stop the others from opening.
int TRealDemuxer::ReadMediaProperties(AVFormatContext* s, int64_t chunkPos, int64_t chunkEnd) {
    AVIOContext* pb = s->pb;
    const int number = avio_rb16(pb);
    avio_rb32(pb);
    const uint32_t avgBitRate = avio_rb32(pb);
    avio_rb32(pb);
    avio_rb32(pb);
    const uint32_t start = avio_rb32(pb);
    avio_rb32(pb);
    const uint32_t duration = avio_rb32(pb);
    QByteArray description(avio_r8(pb), '\0');
    // The description is not kept; reading it moves on to the MIME type.
    avio_read(pb, reinterpret_cast<unsigned char*>(description.data()), description.size());
    QByteArray mime(avio_r8(pb), '\0');
    const int got = avio_read(pb, reinterpret_cast<unsigned char*>(mime.data()), mime.size());
    mime.truncate(std::max(got, 0));
    const uint32_t L = avio_rb32(pb);
    const int64_t C = avio_tell(pb);
    if (avio_feof(pb)) return 0;
    (void)chunkPos;

    const bool audio = mime.startsWith("audio/");
    const bool realAudio = audio && (mime.contains("x-pn-realaudio") || mime.contains("x-pn-multirate-realaudio"));
    const bool realVideo =
        mime.startsWith("video/") && (mime.contains("x-pn-realvideo") || mime.contains("x-pn-multirate-realvideo"));
    if (audio && !realAudio) {
        if (mime.contains("X-MP3-draft-00"))
            av_log(s, kErr, "real: X-MP3 track found but not supported\n");
        else if (mime.contains("x-ralf-mpeg4"))
            av_log(s, kErr, "real: lossless audio track found but not supported\n");
        else
            av_log(s, kErr, "real: unknown audio track found\n");
        return 0;
    }
    if (!realAudio && !realVideo) return 0;  // logical streams and others: their data are skipped
    // Tested before the buffer is allocated, against both the bytes left in the chunk and the
    // fixed limit, so a damaged length cannot ask for a huge buffer.
    if (static_cast<int64_t>(L) > chunkEnd - C || L > kMaxTypeSpecific) {
        av_log(s, kErr, "real: type-specific data (%u bytes) larger than their chunk\n", L);
        return 0;
    }
    // Keeps the first declaration. A second one would replace the record and leave the first
    // AVStream without any packets. Numbers with an equal low byte count as the same stream here.
    if (StreamByNumber(number)) {
        av_log(s, kErr, "real: stream %d declared twice\n", number);
        return 0;
    }
    std::vector<uint8_t> data(L);
    const int read = L ? avio_read(pb, data.data(), static_cast<int>(L)) : 0;
    // Covers only the bytes that were really read; fields beyond them come out as 0.
    TByteReader r{data.data(), std::max(read, 0)};
    return realAudio ? ReadAudioHeader(s, r, number, avgBitRate, start, duration)
                     : ReadVideoHeader(s, r, number, avgBitRate, start, duration);
}

// Versions 4 and 5 share most of their layout, version 5 having extra bytes and fixed 4-byte codes
// where version 4 has counted strings; version 3 is short and its format is fixed. A stream whose
// codec cannot be used stays declared without a codec id, so its data packets are still recognised
// in ReadPacket and then dropped.
int TRealDemuxer::ReadAudioHeader(AVFormatContext* s, TByteReader& r, int number, uint32_t avgBitRate,
                                  uint32_t start, uint32_t duration) {
    // Checked before NewStream, so a header without this mark leaves no empty stream behind.
    if (r.Le32() != Tag('.', 'r', 'a', '\xFD')) {
        av_log(s, kErr, "Audio: can't find .ra in codec data\n");
        return 0;
    }
    AVStream* st = NewStream(s, number, start, duration);
    if (!st) return AVERROR(ENOMEM);
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->bit_rate = avgBitRate;
    TRealStream& rs = m_streams[number & 0xFF];
    rs = TRealStream{};
    rs.st = st;
    // The file gives a number of channels but no speaker positions, hence the unspecified order.
    const auto setChannels = [par](int channels) {
        av_channel_layout_uninit(&par->ch_layout);
        par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        par->ch_layout.nb_channels = channels;
    };

    const int version = r.U16();
    if (version == 3) {
        r.Skip(16);
        // The three reads run from left to right, as separate declarators do; as arguments of one
        // call their order would be open.
        QByteArray t = r.Str8(), a = r.Str8(), c = r.Str8();
        // Text already set by the content chunk takes precedence.
        if (Title.isEmpty()) Title = t;
        if (Author.isEmpty()) Author = a;
        if (Copyright.isEmpty()) Copyright = c;
        if (r.U8() != 0) av_log(s, kErr, "real: last header byte is not zero\n");
        r.Skip(1);
        const int F = r.U8();
        const uint32_t code = r.Le32();
        if (F != 4) {
            av_log(s, kErr, "real: Audio FOURCC size is <> 4 (%d)\n", F);
            r.pos = std::clamp(r.pos + F - 4, 0, r.n);
        }
        if (code != kRa144) {
            const QByteArray text = FourCC(code);
            av_log(s, kErr, "real: version 3 FOURCC \"%.4s\" is not \"lpcJ\"\n", text.constData());
        }
        setChannels(1);
        par->format = AV_SAMPLE_FMT_S16;
        par->sample_rate = 8000;
        par->frame_size = 240;
        // A version-3 header is 14.4 audio in 20-byte frames.
        if (code == kRa144) {
            par->codec_id = ToAVCodecID(CODEC_ID_RA_144);
            par->block_align = kRa144FrameBytes;
        }
        return 0;
    }
    if (version != 4 && version != 5) return 0;  // a stream without a codec

    r.U16();
    r.U32();
    r.U32();
    r.U16();
    r.U32();
    r.U16();
    rs.CodedFrameSize = r.U32();
    r.Skip(12);
    rs.SubPacketHeight = r.U16();
    rs.AudioFrameSize = r.U16();
    rs.SubPacketSize = r.U16();
    r.U16();
    // Version 5 has six more bytes before the sample rate; without this skip all fields behind it
    // would be read from the wrong place.
    if (version == 5) r.Skip(6);
    par->sample_rate = r.U16();
    r.U16();
    const int bits = r.U16();
    par->bits_per_coded_sample = bits;
    switch (bits) {
    case 8: par->format = AV_SAMPLE_FMT_U8; break;
    case 16: par->format = AV_SAMPLE_FMT_S16; break;
    case 24:
    // 24-bit samples have no format of their own in FFmpeg and share the 32-bit one.
    case 32: par->format = AV_SAMPLE_FMT_S32; break;
    default: break;
    }
    setChannels(r.U16());
    uint32_t interleaver = 0, codec = 0;
    QByteArray codecName;
    if (version == 5) {
        interleaver = r.Le32();
        codec = r.Le32();
        codecName = FourCC(codec);
    } else {
        const QByteArray i = r.Str8();
        codecName = r.Str8();
        // Strings shorter than four bytes leave the code 0, as reading it would run past their
        // text.
        if (i.size() >= 4) interleaver = AV_RL32(i.constData());
        if (codecName.size() >= 4) codec = AV_RL32(codecName.constData());
    }
    rs.Interleaver = interleaver;
    par->codec_tag = codec;

    const auto sizeCheck = [&]() {
        // Tests by division, as the product itself could overflow. With height 65535 the quotient
        // is 32768, so frame sizes up to 32767 pass and 32768 is refused. Height 0 is let through
        // to avoid dividing by it; sizesUsable deals with it where it matters.
        if (rs.SubPacketHeight != 0 && 2147483647 / rs.SubPacketHeight <= rs.AudioFrameSize) {
            av_log(s, kErr, "audio_framesize * sub_packet_h too large\n");
            return AVERROR(EIO);
        }
        return 0;
    };
    // The superframe path divides by these and writes at offsets made of them.
    const auto sizesUsable = [&]() {
        const bool ok = rs.SubPacketHeight > 0 && rs.AudioFrameSize > 0 &&
                        (interleaver != Tag('g', 'e', 'n', 'r') || rs.SubPacketSize > 0) &&
                        (interleaver != Tag('I', 'n', 't', '4') || rs.CodedFrameSize > 0);
        if (!ok)
            av_log(s, kErr, "real: audio track %d has a zero sub-packet size, height or frame size\n", number);
        return ok;
    };

    const bool cookFamily = codec == Tag('c', 'o', 'o', 'k') || codec == Tag('a', 't', 'r', 'c') ||
                            codec == Tag('s', 'i', 'p', 'r');
    if (cookFamily) {
        r.Skip(3);
        if (version == 5) r.Skip(1);
        const int32_t D = static_cast<int32_t>(r.U32());
        // For these three codecs the tag ends up holding the interleaver's code, replacing the
        // codec's code set above.
        par->codec_tag = interleaver;
        // The length is signed here, so a value with its top bit set is negative and refused. The
        // bound by Left() must come before the copy, which reads straight from the buffer.
        if (D > 0 && D <= r.Left()) {
            par->codec_id = codec == Tag('c', 'o', 'o', 'k')   ? ToAVCodecID(CODEC_ID_COOK)
                            : codec == Tag('a', 't', 'r', 'c') ? ToAVCodecID(CODEC_ID_ATRAC3)
                                                               : ToAVCodecID(CODEC_ID_SIPR);
            if (!SetExtradata(par, r.p + r.pos, D)) return AVERROR(ENOMEM);
            r.Skip(D);
        } else {
            if (D > 0) av_log(s, kErr, "real: codec data (%d bytes) larger than their chunk\n", D);
            // These codecs are not offered without their setup data; as a data stream the track is
            // skipped by PayloadKind.
            par->codec_id = AV_CODEC_ID_NONE;
            par->codec_type = AVMEDIA_TYPE_DATA;
        }
        // The size of one coded unit after deinterleaving, which for "genr" is the sub-packet.
        par->block_align = interleaver == Tag('g', 'e', 'n', 'r') ? rs.SubPacketSize
                                                                 : static_cast<int>(rs.CodedFrameSize);
        if (par->codec_id != AV_CODEC_ID_NONE && !sizesUsable()) par->codec_id = AV_CODEC_ID_NONE;
        return sizeCheck();
    }
    if (codec == Tag('r', 'a', 'a', 'c') || codec == Tag('r', 'a', 'c', 'p')) {
        par->codec_id = ToAVCodecID(CODEC_ID_AAC);
        r.Skip(3);
        if (version == 5) r.Skip(1);
        const int32_t D = static_cast<int32_t>(r.U32());
        if (D >= 1) {
            // The count includes one leading byte that is not part of the decoder's configuration:
            // a count of 3 gives 2 bytes of extradata. Unlike above, data cut short are kept as
            // far as they go.
            r.Skip(1);
            const int size = std::min(D - 1, r.Left());
            if (size < D - 1) av_log(s, kErr, "real: codec data (%d bytes) larger than their chunk\n", D);
            if (!SetExtradata(par, r.p + r.pos, size)) return AVERROR(ENOMEM);
        }
        return 0;
    }
    if (codec == Tag('d', 'n', 'e', 't')) {
        par->codec_id = ToAVCodecID(CODEC_ID_AC3);
        par->block_align = static_cast<int>(rs.CodedFrameSize);
        return 0;
    }
    // 14.4 goes by both names; FFmpeg writes "lpcJ".
    if (codec == Tag('1', '4', '_', '4') || codec == kRa144) {
        par->codec_id = ToAVCodecID(CODEC_ID_RA_144);
        par->block_align = kRa144FrameBytes;
        return sizeCheck();
    }
    if (codec == Tag('2', '8', '_', '8')) {
        par->codec_id = ToAVCodecID(CODEC_ID_RA_288);
        par->block_align = static_cast<int>(rs.CodedFrameSize);
        // 28.8 goes through the superframe path and so needs nonzero sizes; 14.4 above is passed
        // on whole and does not.
        if (!sizesUsable()) par->codec_id = AV_CODEC_ID_NONE;
        return sizeCheck();
    }
    // Unknown codec: no id; the code stays in the tag.
    return 0;
}

// Returns 0 without making a stream when the "VIDO" mark is missing. An unknown video tag still
// gives a video stream, without a codec id, and its frames are assembled like the others.
int TRealDemuxer::ReadVideoHeader(AVFormatContext* s, TByteReader& r, int number, uint32_t avgBitRate,
                                  uint32_t start, uint32_t duration) {
    r.U32();
    if (r.Le32() != Tag('V', 'I', 'D', 'O')) {
        av_log(s, kErr, "real: can't find VIDO in codec data\n");
        return 0;
    }
    AVStream* st = NewStream(s, number, start, duration);
    if (!st) return AVERROR(ENOMEM);
    TRealStream& rs = m_streams[number & 0xFF];
    rs = TRealStream{};
    rs.st = st;
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->format = AV_PIX_FMT_YUV420P;
    par->bit_rate = avgBitRate;
    const uint32_t tag = r.Le32();
    par->codec_tag = tag;
    rs.VideoTag = tag;
    par->width = r.U16();
    par->height = r.U16();
    int rate = r.U16();
    r.U32();
    // A nonzero second rate wins over the first: 15 and 30 give 30, 15 and 0 give 15, and two
    // zeros give 24.
    if (const int second = r.U16()) rate = second;
    if (rate == 0) rate = 24;
    r.U16();
    st->avg_frame_rate = AVRational{rate, 1};
    if (tag == Tag('R', 'V', '1', '0'))
        par->codec_id = ToAVCodecID(CODEC_ID_RV10);
    else if (tag == Tag('R', 'V', '2', '0'))
        par->codec_id = ToAVCodecID(CODEC_ID_RV20);
    else if (tag == Tag('R', 'V', '3', '0'))
        par->codec_id = ToAVCodecID(CODEC_ID_RV30);
    else if (tag == Tag('R', 'V', '4', '0'))
        par->codec_id = ToAVCodecID(CODEC_ID_RV40);
    // Everything behind the fixed fields is the decoder's own setup data.
    if (!SetExtradata(par, r.p + r.pos, std::max(r.Left(), 0))) return AVERROR(ENOMEM);
    return 0;
}

// Follows the chain of index chunks, each of them for one stream, and puts the read position back
// at the end. Trouble anywhere ends the reading but keeps the entries already added, so opening
// goes on with a partial index or none.
void TRealDemuxer::ReadIndex(AVFormatContext* s) {
    AVIOContext* pb = s->pb;
    const int64_t saved = avio_tell(pb);
    int64_t at = IndexOffset;
    if (avio_seek(pb, at, SEEK_SET) < 0) return;
    if (avio_rl32(pb) != Tag('I', 'N', 'D', 'X')) {
        av_log(s, kErr, "Real: No index chunk where we expect one... (at %d)\n", static_cast<int>(IndexOffset));
    } else {
        for (;;) {
            const uint32_t size = avio_rb32(pb);
            const int version = avio_rb16(pb);
            if (version != 0) av_log(s, kErr, "Real: index table version is unknown (%d)\n", version);
            uint32_t entries = avio_rb32(pb);
            const int number = avio_rb16(pb) & 0xFF;
            const uint32_t next = avio_rb32(pb);
            if (avio_feof(pb)) break;
            // 20 bytes of chunk header, 14 per entry.
            const uint32_t room = size >= 20 ? (size - 20) / 14 : 0;
            // The count is held to what the chunk can contain: a size of 62 leaves (62 - 20) / 14
            // = 3 entries. A size below 20 allows none.
            if (entries > room) {
                av_log(s, kErr, "Real: index count %u larger than its chunk\n", entries);
                entries = room;
            }
            // Entries of an undeclared stream need no skipping, as the next chunk is reached by
            // its absolute position.
            TRealStream* rs = StreamByNumber(number);
            if (entries > 0 && rs) {
                for (uint32_t i = 0; i < entries && !avio_feof(pb); ++i) {
                    avio_rb16(pb);
                    const uint32_t ts = avio_rb32(pb);
                    const uint32_t offset = avio_rb32(pb);
                    const uint32_t packetNo = avio_rb32(pb);
                    if (avio_feof(pb)) break;
                    // The packet number goes into the entry's distance, with the top bit removed
                    // so that it cannot turn negative. Marking the entries as key frames lets
                    // ReadSeek find them in an ordinary search.
                    av_add_index_entry(rs->st, offset, ts, 0, static_cast<int>(packetNo & 0x7FFFFFFF),
                                       AVINDEX_KEYFRAME);
                }
            }
            // Only forward: a chain pointing back would never end.
            if (next == 0 || next <= at) break;
            at = next;
            if (avio_seek(pb, at, SEEK_SET) < 0 || avio_rl32(pb) != Tag('I', 'N', 'D', 'X')) break;
        }
    }
    avio_seek(pb, saved, SEEK_SET);
}

// The stream type is asked before the codec, so video is assembled whatever its codec id, and
// tracks turned into data streams are dropped.
TPayload TRealDemuxer::PayloadKind(const TRealStream& rs) const {
    const AVCodecParameters* par = rs.st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) return TPayload::Video;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO) return TPayload::Skip;
    switch (FromAVCodecID(par->codec_id)) {
    case CODEC_ID_AAC: return TPayload::Aac;
    case CODEC_ID_COOK:
    case CODEC_ID_ATRAC3:
    case CODEC_ID_SIPR:
    case CODEC_ID_RA_288: return TPayload::Superframe;
    case CODEC_ID_AC3: return TPayload::SwappedWhole;
    case CODEC_ID_RA_144: return TPayload::Whole;
    default: return TPayload::Skip;
    }
}

// Takes the first finished entry, not the first entry, so a frame still being built on one stream
// does not hold back finished packets of another. The entry leaves the queue even if GetPacket
// fails; false then just makes the caller go on.
bool TRealDemuxer::Deliver(AVPacket* packet) {
    const int i = Queue.FirstComplete();
    if (i < 0) return false;
    std::unique_ptr<TAbstract_packet> p = Queue.Take(i);
    return p->GetPacket(packet);
}

// At the end: an open video frame goes out as it stands, an open superframe is dropped.
void TRealDemuxer::CloseAtEnd() {
    // Runs backwards because Remove shifts the entries behind the removed one.
    for (int i = Queue.Count() - 1; i >= 0; --i) {
        TAbstract_packet* p = Queue.At(i);
        if (p->Complete) continue;
        if (p->IsVideo() && p->Filled > 0)
            p->Complete = true;
        else
            Queue.Remove(i);
    }
}

bool TRealDemuxer::PacketHeaderAt(const uint8_t* h, int64_t pos, int64_t fileEnd) const {
    const int version = AV_RB16(h), length = AV_RB16(h + 2), number = AV_RB16(h + 4);
    // Version 1 has one more header byte, hence 12 or 13 as the least length. The number is
    // compared unmasked, so one above 0xFF is refused instead of matching a stream by its low
    // byte.
    if (version > 1 || length < 12 + version || pos + length > fileEnd || number > 0xFF) return false;
    return m_streams.count(number) != 0;
}

bool TRealDemuxer::FollowerFits(AVIOContext* pb, int64_t pos, int64_t fileEnd) const {
    // Too little left for another packet (writers pad the end) is the end.
    if (pos > fileEnd) return false;
    // The ends of the data chunk and the start of the index are accepted without looking, as no
    // packet header is expected there. With the file ending at 1000, a follower at 990 fits
    // because 12 bytes no longer do; one at 1001 was refused above.
    if (pos + 12 > fileEnd || pos == DataEnd || (IndexOffset != 0 && pos == IndexOffset)) return true;
    const int64_t saved = avio_tell(pb);
    uint8_t h[12];
    const bool read = pos + 12 <= fileEnd && avio_seek(pb, pos, SEEK_SET) >= 0 && avio_read(pb, h, 12) == 12;
    // Put back even after a failed read, since ReadPacket goes on from the old position.
    avio_seek(pb, saved, SEEK_SET);
    if (!read) return false;
    const uint32_t tag = AV_RL32(h);
    return tag == Tag('D', 'A', 'T', 'A') || tag == Tag('I', 'N', 'D', 'X') || PacketHeaderAt(h, pos, fileEnd);
}

// Tries each byte offset in turn, in windows of 64 KiB. Asking for a fitting follower as well
// weeds out bytes that look like a header by chance. The read position is left anywhere, so the
// caller has to seek afterwards.
int64_t TRealDemuxer::FindPacketHeader(AVIOContext* pb, int64_t from, int64_t fileEnd, bool* zeros) const {
    std::vector<uint8_t> buf(65536);
    if (zeros) *zeros = true;
    for (int64_t at = from; at < fileEnd;) {
        if (avio_seek(pb, at, SEEK_SET) < 0) return -1;
        const int want = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(buf.size()), fileEnd - at));
        const int got = avio_read(pb, buf.data(), want);
        if (got <= 0) return -1;
        // Done before the test for a short window, so that the last few bytes of the file count
        // too. The result is of use only when the search returns -1.
        if (zeros && std::any_of(buf.data(), buf.data() + got, [](uint8_t b) { return b != 0; })) *zeros = false;
        if (got < 12) return -1;
        for (int i = 0; i + 12 <= got; ++i) {
            const int64_t pos = at + i;
            if (PacketHeaderAt(buf.data() + i, pos, fileEnd) &&
                FollowerFits(pb, pos + AV_RB16(buf.data() + i + 2), fileEnd))
                return pos;
        }
        // Consecutive windows share 11 bytes, so a header lying across the border is seen. A full
        // window of 65536 bytes tests offsets 0 to 65524, and the next one starts at 65525.
        at += got - 11;
    }
    return -1;
}

// One data packet may give no packet, one or several. The queue is therefore asked first on each
// turn, and the file is read further only when nothing in it is finished.
int TRealDemuxer::ReadPacket(AVFormatContext* s, AVPacket* packet) {
    AVIOContext* pb = s->pb;
    std::vector<uint8_t>& payload = m_payload;
    for (;;) {
        if (Deliver(packet)) return 0;
        if (avio_feof(pb)) {
            CloseAtEnd();
            // CloseAtEnd leaves only finished entries and each Deliver takes one out, so this ends
            // even if some of them cannot be handed over.
            while (Queue.Count() > 0)
                if (Deliver(packet)) return 0;
            return AVERROR_EOF;
        }
        PacketPos = avio_tell(pb);
        if (IndexOffset != 0 && PacketPos >= IndexOffset) {
            MarkEnded(pb);
            continue;
        }
        int version = avio_rb16(pb);
        int length = avio_rb16(pb);
        // The letters "DA" and "TA" of a chunk tag, read as version and length. The 4 bytes read
        // and 14 skipped make up the 18-byte header of a data chunk, behind which the first packet
        // starts.
        if (version == 0x4441 || version == 0x5441) {
            av_log(s, kDebug, "Real: New data chunk is coming!!!\n");
            avio_skip(pb, 14);
            PacketPos = avio_tell(pb);
            version = avio_rb16(pb);
            length = avio_rb16(pb);
        }
        if (avio_feof(pb)) continue;
        // The letters "IN" and "DX": an index chunk stands where a packet was expected.
        if (version == 0x494E || version == 0x4458) {
            av_log(s, kDebug, "Real: Found INDX chunk!!!\n");
            MarkEnded(pb);
            continue;
        }
        if (length == 0xFF00) {
            MarkEnded(pb);
            continue;
        }
        // Damage: a header that does not hold, or a length that does not lead
        // to the next packet. Reading goes on at the next packet we can read,
        // as players do, so one damaged length costs a packet, not the rest.
        const int64_t fileEnd = FileEnd;
        uint8_t head[12];
        // The first four bytes are already read, so they are written back to give the header in
        // one piece, with the stream number at 4 and the time at 6.
        AV_WB16(head, version);
        AV_WB16(head + 2, length);
        const bool headerRead = avio_read(pb, head + 4, 8) == 8;
        const bool shaped = headerRead && version <= 1 && length >= 12 + version;
        // Ours: a stream we declared and a time near the last packet's (bytes
        // read out of step rarely give both).
        const int64_t timeStep = int64_t(AV_RB32(head + 6)) - int64_t(CurrentTimestamp);
        const bool ours = shaped && AV_RB16(head + 4) <= 0xFF && m_streams.count(AV_RB16(head + 4)) != 0 &&
                          timeStep > -kNearMs && timeStep < kNearMs;
        // Either test is enough to accept a packet. One with a far-off time is good if its length
        // leads to a follower, and one with a wrong length is good if stream and time agree. Only
        // when both fail is the position given up.
        const bool fits = shaped && FollowerFits(pb, PacketPos + length, fileEnd);
        if (ours && !fits) {
            // A packet of ours whose length runs over the next packet was
            // given a wrong length: it ends where that one starts. Else the
            // damage lies behind it, and the next read finds it.
            const int64_t next = FindPacketHeader(pb, PacketPos + 12 + version, fileEnd);
            // Example: a packet at 1000 claims 5000 bytes, but a readable header is found at 1800,
            // so its length becomes 800. A header found behind the claimed end leaves the length
            // as it is.
            if (next >= 0 && next < PacketPos + length) {
                av_log(s, kErr, "RMV Demux: File corrupted at %llu - packet length %d, %lld read\r\n",
                       static_cast<unsigned long long>(PacketPos), length,
                       static_cast<long long>(next - PacketPos));
                length = static_cast<int>(next - PacketPos);
            }
        }
        // The checks above moved the read position; the fields from the stream number on are now
        // read in order.
        avio_seek(pb, PacketPos + 4, SEEK_SET);
        if (!ours && !fits) {
            bool zeros = false;
            // Starts one byte on, as the damage may have shifted the data by any number of bytes.
            const int64_t next = FindPacketHeader(pb, PacketPos + 1, fileEnd, &zeros);
            if (next < 0) {
                // Zeros up to the end are padding, not damage.
                if (!zeros)
                    av_log(s, kErr, "RMV Demux: File corrupted at %llu - Cannot continue demuxing\r\n",
                           static_cast<unsigned long long>(PacketPos));
                MarkEnded(pb);
                continue;
            }
            av_log(s, kErr, "RMV Demux: File corrupted at %llu - skipping %lld bytes\r\n",
                   static_cast<unsigned long long>(PacketPos), static_cast<long long>(next - PacketPos));
            if (avio_seek(pb, next, SEEK_SET) < 0) MarkEnded(pb);
            continue;
        }
        const int number = avio_rb16(pb);
        CurrentTimestamp = avio_rb32(pb);
        avio_r8(pb);
        const int flags = avio_r8(pb);
        // From here on length is the payload alone, without the 12 header bytes and the extra one
        // of version 1.
        length -= 12;
        if (version == 1) {
            avio_r8(pb);
            length = std::max(length - 1, 0);
        }
        const int64_t payloadPos = avio_tell(pb);
        TRealStream* rs = StreamByNumber(number);
        // A stream that was not taken up in ReadHeader has no record; its payload is passed over.
        if (!rs) {
            avio_skip(pb, length);
            continue;
        }
        payload.resize(static_cast<size_t>(length));
        // The file may end inside the payload, so the routines below get the count really read,
        // not the length claimed.
        const int got = std::max(avio_read(pb, payload.data(), length), 0);
        // A key packet starts a superframe. Counting from 0 again here limits the effect of a lost
        // packet to the superframe it belonged to.
        if (flags & 2) rs->SubPacketCounter = 0;
        const bool key = flags & 2;
        switch (PayloadKind(*rs)) {
        case TPayload::Video: AssembleVideo(s, *rs, payload.data(), got, payloadPos, key); break;
        case TPayload::Aac: AacPayload(s, *rs, payload.data(), got, payloadPos); break;
        case TPayload::Superframe: SuperframePayload(s, *rs, payload.data(), got); break;
        case TPayload::SwappedWhole: WholePayload(*rs, payload.data(), got, key, true); break;
        case TPayload::Whole: WholePayload(*rs, payload.data(), got, key, false); break;
        case TPayload::Skip: break;
        }
    }
}

// A payload holds one or more pieces, each with a small header whose top two bits give its type: 3
// is a whole frame, 0 a part with its offset, 2 the last part with its own length. Parts of one
// frame come in several data packets and meet in the stream's open queue entry.
void TRealDemuxer::AssembleVideo(AVFormatContext* s, TRealStream& rs, const uint8_t* p, int n,
                                 int64_t payloadPos, bool key) {
    const uint8_t id = static_cast<uint8_t>(rs.st->id);
    bool firstOfPacket = true;
    // The key flag of the data packet goes to the first frame started in it, and frames behind
    // that one are not marked. Null, for a bad size or lack of memory, makes the caller drop the
    // rest of the payload.
    const auto newFrame = [&](int64_t frameLength) -> Tvideo_packet* {
        if (frameLength <= 0 || frameLength > kRealMaxFrameSize) {
            av_log(s, kErr, "RMV Demux: frame size %lld out of range\n", static_cast<long long>(frameLength));
            return nullptr;
        }
        auto packet = std::make_unique<Tvideo_packet>(static_cast<int>(frameLength), CurrentTimestamp, PacketPos,
                                                      firstOfPacket && key, rs.st->index, id);
        firstOfPacket = false;
        if (!packet->Ok()) return nullptr;
        return static_cast<Tvideo_packet*>(Queue.Add(std::move(packet)));
    };
    // Reads the picture header at the start of the frame, so it has to run after the first
    // fragment was stored.
    const auto fixTimestamp = [&](Tvideo_packet* v) {
        v->Timestamp = RealFixTimestamp(v->Data, v->Filled, v->Timestamp, rs.VideoTag, KeyBase, CurrentTimestamp);
    };

    int pos = 0;
    while (n - pos >= 3) {
        const int headerPos = pos;
        const int type = p[pos++] >> 6;
        if (type == 1) return;  // one byte, then nothing we read
        if (type == 3) {
            PacketPos = payloadPos + headerPos;
            int64_t length = RealReadNum(p, n, &pos);
            // The second number of a whole frame is not used but has to be read to reach the data.
            RealReadNum(p, n, &pos);
            pos = std::min(pos + 1, n);
            const int remaining = n - pos;
            // Cut before the frame is made, so its size matches the data present and it becomes
            // complete at once.
            if (length > remaining) {
                av_log(s, kErr, "RMV Demux: Single fragment bigger (%d) than expected (%d)\n",
                       static_cast<int>(length), remaining);
                length = remaining;
            }
            Tvideo_packet* v = newFrame(length);
            if (!v) return;
            v->AddFragment(p + pos, static_cast<int>(length), 1, 0, s);
            pos += static_cast<int>(length);
            fixTimestamp(v);
            continue;
        }
        if (pos >= n) return;
        const int sequence = p[pos++] & 0x7F;
        const int64_t frameLength = RealReadNum(p, n, &pos);
        const int64_t second = RealReadNum(p, n, &pos);
        pos = std::min(pos + 1, n);
        // A last part gives its length instead of its offset: in a frame of 5000 bytes, a last
        // part of 1200 starts at 3800. AddFragment checks this against the bytes already there.
        const int64_t offset = type == 0 ? second : frameLength - second;
        auto* open = static_cast<Tvideo_packet*>(Queue.LastOpen(id));
        if (open && !open->IsVideo()) open = nullptr;
        // Part 1 starts a new frame, so an older one still open can get no more parts and goes out
        // as it is.
        if (sequence == 1) {
            if (open) open->Complete = true;
            open = newFrame(frameLength);
            if (!open) return;
        }
        const int remaining = n - pos;
        // The start of this frame was not seen, so the part is stepped over. A last part gives its
        // own length, behind which another piece may follow.
        if (!open) {
            pos += static_cast<int>(std::min<int64_t>(remaining, type == 0 ? frameLength : second));
            continue;
        }
        // Takes no more than the frame still lacks, as the rest belongs to the next piece. With
        // 3800 of 5000 bytes filled and 1500 left in the payload, 1200 are taken and 300 remain.
        const int take = std::min(remaining, open->Size - open->Filled);
        if (!open->AddFragment(p + pos, take, sequence, offset, s)) return;
        pos += take;
        // Once per frame: a second call would exchange the time stamp with CurrentTimestamp again.
        if (sequence == 1) fixTimestamp(open);
        if (type == 2 && !open->Complete) {
            av_log(s, kErr, "RMV Demux: Last fragment smaller (%d) than expected (%d)\n", open->Filled, open->Size);
            // The last fragment came: the frame is what we have.
            open->Complete = true;
        }
    }
}

// The payload starts with a 16-bit word whose bits 4 to 7 count the sub-packets, then come that
// many 16-bit sizes, then the data. 0x0030 announces three. The count is at most 15, so sizes has
// room.
void TRealDemuxer::AacPayload(AVFormatContext* s, TRealStream& rs, const uint8_t* p, int n, int64_t payloadPos) {
    TByteReader r{p, n};
    const int count = (r.U16() >> 4) & 0x0F;
    int sizes[16];
    for (int i = 0; i < count; ++i) sizes[i] = r.U16();
    // If the list of sizes itself runs over the payload, over is set and nothing is queued.
    for (int i = 0; i < count && !r.over; ++i) {
        const int size = std::min(sizes[i], r.Left());
        if (size < sizes[i]) av_log(s, kErr, "real: AAC sub-packet larger than its packet\n");
        auto packet = std::make_unique<Taudio_packet>(size, CurrentTimestamp, payloadPos + r.pos, true,
                                                      rs.st->index, static_cast<uint8_t>(rs.st->id));
        if (!packet->Ok()) return;
        // The data packet's time holds for its first sub-packet; the others go out without a time
        // stamp.
        packet->HasTimestamp = i == 0;
        packet->Write(0, p + r.pos, size);
        packet->Complete = true;
        r.Skip(size);
        Queue.Add(std::move(packet));
    }
}

// A superframe is h data packets of w bytes each. Packet y is cut into pieces that are written
// straight to their deinterleaved places, so the buffer is in decoding order once all rows are in.
void TRealDemuxer::SuperframePayload(AVFormatContext* s, TRealStream& rs, const uint8_t* p, int n) {
    const int sps = rs.SubPacketSize, h = rs.SubPacketHeight, w = rs.AudioFrameSize;
    const int cfs = static_cast<int>(std::min<uint32_t>(rs.CodedFrameSize, 0x7FFFFFFF));
    const int64_t superframe = static_cast<int64_t>(h) * w;
    if (h == 0 || w == 0) return;
    if (superframe > kRealMaxSuperframeSize) {
        av_log(s, kErr, "real: audio superframe of %lld bytes skipped\n", static_cast<long long>(superframe));
        return;
    }
    const uint8_t id = static_cast<uint8_t>(rs.st->id);
    const int y = rs.SubPacketCounter;
    TAbstract_packet* open = Queue.LastOpen(id);
    // Row 0 starts a new superframe and lets an unfinished one go, its missing rows being zero. If
    // no superframe is open at a later row, one is started there as well. It takes time and
    // position from the data packet that opens it.
    if (y == 0 || !open) {
        if (y == 0 && open) open->Complete = true;
        auto packet = std::make_unique<Taudio_packet>(static_cast<int>(superframe), CurrentTimestamp, PacketPos,
                                                      true, rs.st->index, id);
        if (!packet->Ok()) return;
        open = Queue.Add(std::move(packet));
    }
    int pos = 0;
    // Hands out the payload piece by piece. When it runs short, the last piece is cut and further
    // ones do nothing.
    const auto read = [&](int64_t offset, int count) {
        count = std::min(count, n - pos);
        if (count <= 0 || offset < 0 || offset > kRealMaxSuperframeSize) return;
        open->Write(static_cast<int>(offset), p + pos, count);
        pos += count;
    };
    const uint32_t interleaver = rs.Interleaver;
    if (interleaver == Tag('I', 'n', 't', '4')) {
        // Puts blocks of successive packets side by side. With w = 800, h = 16 and cfs = 100,
        // block 1 of packet 3 goes to 1 * 2 * 800 + 3 * 100 = 1900.
        for (int x = 0; x < h / 2; ++x) read(static_cast<int64_t>(x) * 2 * w + static_cast<int64_t>(y) * cfs, cfs);
    } else if (interleaver == Tag('g', 'e', 'n', 'r')) {
        // Within each group of h slots, even packets fill the first half and odd ones the second:
        // for h = 16, packets 0, 1, 2, 3 take slots 0, 8, 1, 9. Piece 1 of packet 3 is slot 16 + 8
        // + 1 = 25, which is byte 2325 for sps = 93. A zero sps does not get here, as sizesUsable
        // has cleared the codec id.
        for (int x = 0; x < w / sps; ++x)
            read(static_cast<int64_t>(sps) * (static_cast<int64_t>(h) * x + ((h + 1) / 2) * (y % 2) + y / 2), sps);
    } else if (interleaver == Tag('s', 'i', 'p', 'r')) {
        read(static_cast<int64_t>(w) * y, w);
        // Here the rows are stored in order and the exchange works across the whole superframe, so
        // it waits for the last row.
        if (y == h - 1) RealSiprReorder(open->Data, h, w);
    } else {
        read(0, n);
    }
    rs.SubPacketCounter = static_cast<uint16_t>(y + 1 >= h ? 0 : y + 1);
}

// One payload, one packet; an empty payload gives none. With swapPairs the bytes 77 0B become 0B
// 77, the AC-3 sync word, and an odd last byte stays where it is.
void TRealDemuxer::WholePayload(TRealStream& rs, const uint8_t* p, int n, bool key, bool swapPairs) {
    if (n <= 0) return;
    auto packet = std::make_unique<Taudio_packet>(n, CurrentTimestamp, PacketPos, key, rs.st->index,
                                                  static_cast<uint8_t>(rs.st->id));
    if (!packet->Ok()) return;
    packet->Write(0, p, n);
    // "dnet" is AC-3 with each 16-bit word byte-swapped.
    if (swapPairs)
        for (int i = 0; i + 1 < n; i += 2) std::swap(packet->Data[i], packet->Data[i + 1]);
    packet->Complete = true;
    Queue.Add(std::move(packet));
}

// Works through the index alone: a stream without a matching entry cannot be sought and gives an
// error.
int TRealDemuxer::ReadSeek(AVFormatContext* s, int streamIndex, int64_t timestamp, int flags) {
    // The next header's time is compared with 0, so a packet at 60000 ms is then accepted by its
    // follower, not by its time.
    CurrentTimestamp = 0;
    if (s->nb_streams == 0) return AVERROR(EINVAL);
    if (streamIndex < 0 || streamIndex >= static_cast<int>(s->nb_streams)) streamIndex = 0;
    AVStream* st = s->streams[streamIndex];
    const int i = av_index_search_timestamp(st, timestamp, flags);
    if (i < 0) return AVERROR(EINVAL);
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    if (!e || avio_seek(s->pb, e->pos, SEEK_SET) < 0) return AVERROR(EINVAL);
    // Frames begun at the old place must not be joined with data from the new one.
    Queue.Clear();
    return 0;
}

// Numbers of blocks that trade places, out of the 96 into which RealSiprReorder divides a
// superframe. No number occurs twice, so the order of the exchanges does not matter.
constexpr uint8_t kSiprSwaps[38][2] = {
    {0, 63},  {1, 22},  {2, 44},  {3, 90},  {5, 81},  {7, 31},  {8, 86},  {9, 58},  {10, 36}, {12, 68},
    {13, 39}, {14, 73}, {15, 53}, {16, 69}, {17, 57}, {19, 88}, {20, 34}, {21, 71}, {24, 46}, {25, 94},
    {26, 54}, {28, 75}, {29, 50}, {32, 70}, {33, 92}, {35, 74}, {38, 85}, {40, 56}, {42, 87}, {43, 65},
    {45, 59}, {48, 79}, {49, 93}, {51, 89}, {55, 95}, {61, 76}, {67, 83}, {77, 80}};

TOwnInputFormat g_record;

TOwnDemuxer* CreateRealDemuxer() { return new TRealDemuxer; }

const AVInputFormat* Record() {
    // A function-local static is initialised once even with several threads, so g_record is filled
    // a single time before its address is given out.
    static const bool made = [] {
        MakeOwnInputFormat(g_record, TOwnDemuxerInfo{"Real", "Real Video demuxer", nullptr, AVFMT_SHOW_IDS,
                                                     RealProbe, CreateRealDemuxer, true});
        return true;
    }();
    (void)made;
    return &g_record.format;
}

}  // namespace

// ---- packets --------------------------------------------------------------------------

TAbstract_packet::TAbstract_packet(int size, uint32_t timestamp, int64_t position, bool keyFrame, int streamIndex,
                                   uint8_t streamId, int maxSize)
    : KeyFrame(keyFrame), StreamIndex(streamIndex), StreamId(streamId), Timestamp(timestamp), Position(position),
      m_maxSize(maxSize) {
    // When the size is out of range or memory runs out, no buffer is made; callers test Ok()
    // before using the packet.
    if (size >= 0 && size <= maxSize && Reserve(size)) Size = size;
}

TAbstract_packet::~TAbstract_packet() { av_free(Data); }

// Changes the room but not Size, which the caller sets afterwards, because the old Size tells
// which bytes to keep. On failure the old buffer stays valid.
bool TAbstract_packet::Reserve(int size) {
    auto* d = static_cast<uint8_t*>(av_realloc(Data, static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!d) return false;
    // New room and the padding read zero.
    const int from = Data ? std::min(Size, size) : 0;
    std::memset(d + from, 0, static_cast<size_t>(size - from) + AV_INPUT_BUFFER_PADDING_SIZE);
    Data = d;
    return true;
}

bool TAbstract_packet::Write(int offset, const uint8_t* bytes, int count) {
    if (!Data || offset < 0 || count < 0) return false;
    // Added in 64 bits, as offset and count together could overflow an int.
    const int64_t end = static_cast<int64_t>(offset) + count;
    // Writing past the end enlarges the packet: 200 bytes at 900 make a packet of 1000 bytes 1100
    // long, as long as m_maxSize allows it.
    if (end > Size) {
        if (end > m_maxSize || !Reserve(static_cast<int>(end))) return false;
        Size = static_cast<int>(end);
    }
    if (count > 0) std::memcpy(Data + offset, bytes, static_cast<size_t>(count));
    // Counts bytes written, not the furthest place reached. Pieces may thus come in any order and
    // the packet is complete when their sum reaches Size, provided they do not overlap.
    Filled += count;
    Complete = Filled >= Size;
    return true;
}

Tvideo_packet::Tvideo_packet(int size, uint32_t timestamp, int64_t position, bool keyFrame, int streamIndex,
                             uint8_t streamId)
    : TAbstract_packet(size, timestamp, position, keyFrame, streamIndex, streamId, kRealMaxFrameSize) {}

bool Tvideo_packet::AddFragment(const uint8_t* bytes, int count, int sequence, int64_t expectedOffset,
                                void* logContext) {
    // Fragments have to come without gaps and in order. The limit keeps the count within what
    // GetPacket can store in one byte.
    if (sequence != FragmentCount + 1 || FragmentCount + 1 >= 256) {
        av_log(logContext, kErr, "RMV Demux: subseq_num (%d) <> chunk# (%d)\n", sequence, FragmentCount + 1);
        return false;
    }
    // A negative offset turns this check off.
    if (expectedOffset >= 0 && expectedOffset != Filled) {
        av_log(logContext, kErr, "RMV Demux: chunk offset (%d) <> current length (%d)\n",
               static_cast<int>(expectedOffset), Filled);
        return false;
    }
    if (!Write(Filled, bytes, count)) return false;
    ++FragmentCount;
    // The count was raised first, so this entry holds where the next fragment will start. Parts of
    // 1000 and 800 bytes put 1000 in entry 1 and 1800 in entry 2; entry 0 is filled in by
    // GetPacket.
    Fragments[FragmentCount][0] = 1;
    Fragments[FragmentCount][1] = static_cast<uint32_t>(Filled);
    return true;
}

bool Tvideo_packet::GetPacket(AVPacket* packet) {
    if (!Data || FragmentCount == 0) return false;
    Fragments[0][0] = 1;
    Fragments[0][1] = 0;
    // FFmpeg's RealVideo decoders expect the fragment table before the data: one byte with the
    // count less one, then 8 bytes per fragment. Two fragments of 1800 bytes together make 1 + 16
    // + 1800 = 1817. Filled is used, not Size, so a frame cut short carries no empty tail.
    if (av_new_packet(packet, 1 + 8 * FragmentCount + Filled) < 0) return false;
    uint8_t* out = packet->data;
    *out++ = static_cast<uint8_t>(FragmentCount - 1);
    for (int i = 0; i < FragmentCount; ++i) {
        AV_WL32(out, Fragments[i][0]);
        AV_WL32(out + 4, Fragments[i][1]);
        out += 8;
    }
    std::memcpy(out, Data, static_cast<size_t>(Filled));
    packet->pts = Timestamp;
    packet->pos = Position;
    packet->stream_index = StreamIndex;
    packet->flags = KeyFrame ? AV_PKT_FLAG_KEY : 0;
    return true;
}

Taudio_packet::Taudio_packet(int size, uint32_t timestamp, int64_t position, bool keyFrame, int streamIndex,
                             uint8_t streamId)
    : TAbstract_packet(size, timestamp, position, keyFrame, streamIndex, streamId, kRealMaxSuperframeSize) {}

bool Taudio_packet::GetPacket(AVPacket* packet) {
    if (!Data) return false;
    // Hands the buffer over without copying, which is possible because Reserve allocates with
    // FFmpeg's allocator and padding. The full Size goes out, so rows never received are zeros. If
    // the call fails, the buffer stays ours and the destructor frees it.
    if (av_packet_from_data(packet, Data, Size) < 0) return false;
    Data = nullptr;  // the packet owns it now
    packet->pts = packet->dts = HasTimestamp ? static_cast<int64_t>(Timestamp) : AV_NOPTS_VALUE;
    packet->duration = 0;
    packet->stream_index = StreamIndex;
    packet->flags = KeyFrame ? AV_PKT_FLAG_KEY : 0;
    packet->pos = Position;
    return true;
}

int TPacket_Queue::FirstComplete() const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->Complete) return static_cast<int>(i);
    return -1;
}

TAbstract_packet* TPacket_Queue::LastOpen(uint8_t streamId) const {
    // Newest first. The packet's kind is not looked at, which is why AssembleVideo asks IsVideo
    // itself.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
        if ((*it)->StreamId == streamId && !(*it)->Complete) return it->get();
    return nullptr;
}

TAbstract_packet* TPacket_Queue::Add(std::unique_ptr<TAbstract_packet> packet) {
    m_items.push_back(std::move(packet));
    // The pointer stays good while the queue grows, as only the owning pointers move; it ends with
    // Take, Remove or Clear.
    return m_items.back().get();
}

// The index must be valid. The order of the remaining packets is kept.
std::unique_ptr<TAbstract_packet> TPacket_Queue::Take(int index) {
    auto it = m_items.begin() + index;
    std::unique_ptr<TAbstract_packet> p = std::move(*it);
    m_items.erase(it);
    return p;
}

// ---- helpers -----------------------------------------------------------------------------

uint32_t RealReadNum(const uint8_t* data, int size, int* pos) {
    // With fewer than two bytes left the result is 0 and the position stays.
    if (size - *pos < 2) return 0;
    const uint32_t n = AV_RB16(data + *pos);
    *pos += 2;
    // Either of the top two bits marks a 2-byte number, whose lower 14 bits are the value: 0x4123
    // gives 291. With both clear two more bytes follow, so 0x0001 0x86A0 gives 100000. If those
    // are missing, the first two stand alone.
    if ((n & 0xC000) != 0 || size - *pos < 2) return n & 0x3FFF;
    const uint32_t m = AV_RB16(data + *pos);
    *pos += 2;
    return n << 16 | m;
}

uint32_t RealFixTimestamp(const uint8_t* frame, int size, uint32_t t, uint32_t tag, int64_t& keyBase,
                          uint32_t& currentTimestamp) {
    // Other codecs keep the data packet's time, and keyBase is left alone.
    const bool rv30 = tag == Tag('R', 'V', '3', '0');
    if (!rv30 && tag != Tag('R', 'V', '4', '0')) return t;
    uint8_t head[4] = {};
    if (frame && size > 0) std::memcpy(head, frame, static_cast<size_t>(std::min(size, 4)));
    const uint32_t B = AV_RB32(head);
    // Picture type and a 13-bit time counter, which the two codecs keep at different bits of the
    // first four bytes. Shorter frames are read as if zeros followed.
    const int p = rv30 ? (B >> 27) & 3 : (B >> 29) & 3;
    const uint32_t k = rv30 ? (B >> 7) & 0x1FFF : (B >> 6) & 0x1FFF;
    uint32_t v;
    if (p <= 1) {
        // Chosen so that keyBase + k gives this frame's time t.
        keyBase = static_cast<uint32_t>(t - k);
        v = t;
    } else {
        const int64_t d = static_cast<int64_t>(t) - keyBase;
        // Puts the exact counter in place of the low 13 bits of the rough distance, then moves by
        // one counter period of 8192 if that landed more than half a period away. With keyBase
        // 1000 and t 9180, d is 8180; a counter of 20 gives 20, corrected to 8212, so the time is
        // 9212.
        v = k | static_cast<uint32_t>(d & ~int64_t{0x1FFF});
        if (d - 4096 > static_cast<int64_t>(v))
            v += 8192;
        else if (d + 4096 < static_cast<int64_t>(v))
            v -= 8192;
        v += static_cast<uint32_t>(keyBase);
    }
    // Type 3, the B-frame, gets the computed time. Other frames get the time held in
    // currentTimestamp and leave the computed one there for frames later in the same data packet.
    if (p != 3) std::swap(v, currentTimestamp);
    return v;
}

void RealSiprReorder(uint8_t* data, int h, int w) {
    // Length of a block in half bytes, 96 blocks to the superframe. 912 bytes give 1824 / 96 = 19,
    // an odd number, so blocks may start in the middle of a byte and are exchanged half byte by
    // half byte.
    const int b = h * w * 2 / 96;
    // Even positions are the low half of a byte, odd ones the high half; put leaves the other half
    // untouched.
    const auto get = [data](int n) { return (data[n >> 1] >> ((n & 1) * 4)) & 0x0F; };
    const auto put = [data](int n, int v) {
        uint8_t& c = data[n >> 1];
        c = (n & 1) ? static_cast<uint8_t>((c & 0x0F) | v << 4) : static_cast<uint8_t>((c & 0xF0) | v);
    };
    for (const auto& pair : kSiprSwaps) {
        const int i = pair[0] * b, o = pair[1] * b;
        for (int j = 0; j < b; ++j) {
            const int a = get(i + j), c = get(o + j);
            put(i + j, c);
            put(o + j, a);
        }
    }
}

int RealProbe(const AVProbeData* pd) {
    // Seven bytes are asked for, more than the six compared. The two zeros are the upper half of
    // the header size, which has to be below 65536.
    if (!pd || !pd->buf || pd->buf_size < 7) return 0;
    const uint8_t* b = pd->buf;
    return b[0] == '.' && b[1] == 'R' && b[2] == 'M' && b[3] == 'F' && b[4] == 0 && b[5] == 0 ? AVPROBE_SCORE_MAX : 0;
}

// Direct opening and the registry share one record, so both see the same address.
const AVInputFormat* RealDemuxerFormat() { return Record(); }

void RegisterRealDemuxer() { RegisterDemuxer(Record(), true); }

}  // namespace kf
