#include "input/demux/U_FlacDemux.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/crc.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "foundation/own_demuxer.h"

namespace kf {

namespace {

constexpr int kStreamInfoSize = 34;
constexpr int kSeekPointSize = 18;
// Chunk size when STREAMINFO does not know the largest frame, and the most we
// ever read at once whatever it claims.
constexpr int kUnknownFrameChunk = 64 * 1024;
constexpr int kMaxChunk = 1024 * 1024;
constexpr uint64_t kPlaceholderPoint = ~uint64_t(0);

bool IsSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xFE) == 0xF8; }

AVRational StreamTimeBase() { return AVRational{1, 1000000}; }

int64_t SamplesToStream(const FlacDemuxContext& ctx, int64_t samples) {
    return av_rescale_q(samples, AVRational{1, ctx.sample_rate}, ctx.stream->time_base);
}

// First accepted header in p[0..size): its offset, with its sample number in *sample.
int FindHeader(const FlacDemuxContext& ctx, const uint8_t* p, int size, int64_t* sample) {
    for (int i = 0; i + 1 < size; ++i) {
        if (!IsSync(p + i)) continue;
        const int64_t n = FlacParseFrameHeader(ctx, p + i, size - i);
        if (n >= 0) {
            *sample = n;
            return i;
        }
    }
    return -1;
}

int FlacReadHeader(AVFormatContext* s, FlacDemuxContext& ctx);
int FlacReadPacket(AVFormatContext* s, FlacDemuxContext& ctx, AVPacket* packet);
int64_t FlacReadTimestamp(AVFormatContext* s, FlacDemuxContext& ctx, int64_t* pos, int64_t limit);
int FlacReadClose(AVFormatContext*) { return 0; }

class TFlacDemuxer final : public TOwnDemuxer {
public:
    ~TFlacDemuxer() override { FlacReadClose(nullptr); }
    int ReadHeader(AVFormatContext* s) override {
        const int r = FlacReadHeader(s, m_ctx);
        // FFmpeg's decoder wants whole frames: its parser cuts them from our chunks
        // and times each by its header (in samples, rescaled to the stream's base).
        if (r >= 0) SetParseMode(0, TParseMode::Full, PARSER_FLAG_USE_CODEC_TS);
        return r;
    }
    int ReadPacket(AVFormatContext* s, AVPacket* packet) override {
        return FlacReadPacket(s, m_ctx, packet);
    }
    int64_t ReadTimestamp(AVFormatContext* s, int, int64_t* pos, int64_t limit) override {
        return FlacReadTimestamp(s, m_ctx, pos, limit);
    }

private:
    FlacDemuxContext m_ctx;
};

int FlacReadHeader(AVFormatContext* s, FlacDemuxContext& ctx) {
    AVIOContext* pb = s->pb;
    ctx.pb = pb;
    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st) return AVERROR(ENOMEM);
    ctx.stream = st;
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_FLAC;

    // The marker may follow a tag or other leading bytes.
    uint8_t window[4];
    if (avio_read(pb, window, 4) != 4) return AVERROR(EIO);
    while (std::memcmp(window, "fLaC", 4) != 0) {
        const int c = avio_r8(pb);
        if (avio_feof(pb)) return AVERROR(EIO);
        std::memmove(window, window + 1, 3);
        window[3] = uint8_t(c);
    }

    bool haveInfo = false;
    for (bool last = false; !last;) {
        uint8_t head[4];
        if (avio_read(pb, head, 4) != 4) return AVERROR_INVALIDDATA;
        last = (head[0] & 0x80) != 0;
        const int type = head[0] & 0x7F;
        const int64_t length = AV_RB24(head + 1);
        const int64_t start = avio_tell(pb);
        if (type == 0 && !haveInfo) {
            // Nothing is allocated by the block's length: STREAMINFO is 34 bytes.
            if (length < kStreamInfoSize) return AVERROR_INVALIDDATA;
            uint8_t* extradata =
                static_cast<uint8_t*>(av_mallocz(kStreamInfoSize + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!extradata) return AVERROR(ENOMEM);
            av_freep(&st->codecpar->extradata);
            st->codecpar->extradata = extradata;
            st->codecpar->extradata_size = kStreamInfoSize;
            if (avio_read(pb, extradata, kStreamInfoSize) != kStreamInfoSize)
                return AVERROR_INVALIDDATA;
            if (!FlacParseStreamInfo(ctx, extradata)) return AVERROR_INVALIDDATA;
            haveInfo = true;
            if (ctx.total_samples > 0)
                s->duration = av_rescale_q(ctx.total_samples, AVRational{1, ctx.sample_rate},
                                           AV_TIME_BASE_Q);
        } else if (type == 3) {
            ctx.seektable_pos = start;
            ctx.seekpoints = int32_t(length / kSeekPointSize);
        }
        if (avio_seek(pb, start + length, SEEK_SET) < 0) return AVERROR_INVALIDDATA;
    }
    if (!haveInfo) return AVERROR_INVALIDDATA;

    ctx.data_offset = avio_tell(pb);
    FlacAddSeekPoints(ctx);
    return 0;
}

int FlacReadPacket(AVFormatContext* s, FlacDemuxContext& ctx, AVPacket* packet) {
    AVIOContext* pb = s->pb;
    const int chunk = ctx.max_framesize > 0 ? int(std::min<uint32_t>(ctx.max_framesize, kMaxChunk))
                                      : kUnknownFrameChunk;
    const int64_t pos = avio_tell(pb);
    const int got = av_get_packet(pb, packet, chunk);
    if (got <= 0) return got < 0 && got != AVERROR_EOF ? got : AVERROR_EOF;
    packet->pos = pos;
    packet->stream_index = 0;
    packet->duration = 0;
    if (got >= 9) {
        int64_t sample = -1;
        const int at = FindHeader(ctx, packet->data, got, &sample);
        if (at >= 0) {
            const int64_t ts = SamplesToStream(ctx, sample);
            av_add_index_entry(ctx.stream, pos + at, ts, ctx.max_blocksize, 0, AVINDEX_KEYFRAME);
            // The chunk's own time is not handed on: the parser times each frame.
        }
    }
    return 0;
}

int64_t FlacReadTimestamp(AVFormatContext* s, FlacDemuxContext& ctx, int64_t* pos, int64_t limit) {
    AVIOContext* pb = s->pb;
    int64_t at = std::max(*pos, ctx.data_offset);
    if (avio_seek(pb, at, SEEK_SET) < 0) return AV_NOPTS_VALUE;
    // A header starting below the limit may end past it.
    const int64_t readLimit =
        limit > INT64_MAX - kFlacMaxFrameHeader ? INT64_MAX : limit + kFlacMaxFrameHeader;
    uint8_t buf[4096 + kFlacMaxFrameHeader];
    int held = 0;  // bytes carried from the last read, starting at 'at'
    bool end = false;
    while (at < limit) {
        const int64_t room = readLimit - (at + held);
        const int want = int(std::min<int64_t>(room, int64_t(sizeof buf) - held));
        int n = 0;
        if (want > 0) {
            n = avio_read(pb, buf + held, want);
            if (n < 0) n = 0;
        }
        if (n < want) end = true;
        const int size = held + n;
        if (size < 2) return AV_NOPTS_VALUE;
        // Only offsets whose header could be complete here, unless nothing follows.
        const int scanEnd = end ? size - 1 : size - kFlacMaxFrameHeader + 1;
        for (int i = 0; i < scanEnd && at + i < limit; ++i) {
            if (!IsSync(buf + i)) continue;
            const int64_t sample = FlacParseFrameHeader(ctx, buf + i, size - i);
            if (sample >= 0) {
                *pos = at + i;
                return SamplesToStream(ctx, sample);
            }
        }
        if (end || scanEnd <= 0) return AV_NOPTS_VALUE;
        std::memmove(buf, buf + scanEnd, size_t(size - scanEnd));
        held = size - scanEnd;
        at += scanEnd;
    }
    return AV_NOPTS_VALUE;
}

TOwnInputFormat MakeRecord() {
    TOwnInputFormat r;
    TOwnDemuxerInfo info{"FLAC",
                         "Free Lossless Audio Codec",
                         nullptr,
                         AVFMT_SHOW_IDS,
                         FlacProbe,
                         [] { return static_cast<TOwnDemuxer*>(new TFlacDemuxer); },
                         false};
    info.can_read_timestamp = true;
    MakeOwnInputFormat(r, info);
    return r;
}

}  // namespace

const AVInputFormat* FlacDemuxFormat() {
    static TOwnInputFormat record = MakeRecord();
    return &record.format;
}

int FlacProbe(const AVProbeData* pd) {
    if (pd->buf && pd->buf_size >= 4 && std::memcmp(pd->buf, "fLaC", 4) == 0) return 100;
    if (pd->filename) {
        const char* dot = std::strrchr(pd->filename, '.');
        if (dot) {
            std::string ext(dot + 1);
            for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (ext.find("flac") != std::string::npos) return 90;
        }
    }
    return 0;
}

bool FlacParseStreamInfo(FlacDemuxContext& ctx, const uint8_t* p) {
    ctx.min_blocksize = AV_RB16(p);
    ctx.max_blocksize = AV_RB16(p + 2);
    ctx.min_framesize = AV_RB24(p + 4);
    ctx.max_framesize = AV_RB24(p + 7);
    const uint32_t word = AV_RB32(p + 10);
    ctx.sample_rate = int32_t(word >> 12);
    ctx.channels = int32_t(((word >> 9) & 7) + 1);
    ctx.bps = int32_t(((word >> 4) & 31) + 1);
    ctx.total_samples = (int64_t(word & 15) << 32) | AV_RB32(p + 14);
    if (ctx.sample_rate <= 0) return false;

    AVCodecParameters* par = ctx.stream->codecpar;
    par->sample_rate = ctx.sample_rate;
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, ctx.channels);
    par->bits_per_raw_sample = ctx.bps;
    if (ctx.min_blocksize == ctx.max_blocksize) par->frame_size = ctx.max_blocksize;
    ctx.stream->time_base = StreamTimeBase();
    if (ctx.total_samples > 0) ctx.stream->duration = SamplesToStream(ctx, ctx.total_samples);
    return true;
}

void FlacAddSeekPoints(FlacDemuxContext& ctx) {
    if (ctx.seekpoints <= 0 || !ctx.pb) return;
    AVIOContext* pb = ctx.pb;
    const int64_t back = avio_tell(pb);
    if (avio_seek(pb, ctx.seektable_pos, SEEK_SET) >= 0) {
        for (int32_t i = 0; i < ctx.seekpoints; ++i) {
            uint8_t point[kSeekPointSize];
            if (avio_read(pb, point, kSeekPointSize) != kSeekPointSize) break;
            const uint64_t sample = AV_RB64(point);
            const uint64_t offset = AV_RB64(point + 8);
            if (sample == kPlaceholderPoint) continue;
            if (sample > uint64_t(INT64_MAX / 2) || offset > uint64_t(INT64_MAX / 2)) continue;
            av_add_index_entry(ctx.stream, ctx.data_offset + int64_t(offset),
                               SamplesToStream(ctx, int64_t(sample)), int(ctx.max_framesize), 0,
                               AVINDEX_KEYFRAME);
        }
    }
    avio_seek(pb, back, SEEK_SET);
}

int64_t FlacReadUtf8Number(const uint8_t* p, int size, int maxBytes, int* length) {
    if (size < 1) return -1;
    const uint8_t first = p[0];
    int n = 0;
    while (n < 8 && (first & (0x80 >> n))) ++n;
    if (n == 0) {
        *length = 1;
        return first;
    }
    if (n == 1 || n > 7 || n > maxBytes || n > size) return -1;
    int64_t value = first & ((1 << (7 - n)) - 1);
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return -1;
        value = (value << 6) | (p[i] & 0x3F);
    }
    *length = n;
    return value;
}

int64_t FlacParseFrameHeader(const FlacDemuxContext& ctx, const uint8_t* p, int size) {
    if (size < 6 || !IsSync(p)) return -1;
    const bool variable = (p[1] & 1) != 0;
    if (p[3] & 1) return -1;  // reserved bit
    const int bsCode = p[2] >> 4;
    const int rateCode = p[2] & 15;
    const int chCode = p[3] >> 4;
    const int bpsCode = (p[3] >> 1) & 7;
    if (bsCode == 0 || rateCode == 15 || chCode > 10 || bpsCode == 3) return -1;

    int length = 0;
    // Frame numbers take up to 6 bytes (31 bits), sample numbers up to 7 (36 bits).
    const int64_t number = FlacReadUtf8Number(p + 4, size - 4, variable ? 7 : 6, &length);
    if (number < 0) return -1;
    int at = 4 + length;

    int blocksize;
    if (bsCode == 1) {
        blocksize = 192;
    } else if (bsCode <= 5) {
        blocksize = 576 << (bsCode - 2);
    } else if (bsCode == 6) {
        if (at + 1 > size) return -1;
        blocksize = p[at] + 1;
        at += 1;
    } else if (bsCode == 7) {
        if (at + 2 > size) return -1;
        blocksize = AV_RB16(p + at) + 1;
        at += 2;
    } else {
        blocksize = 256 << (bsCode - 8);
    }

    static const int kRates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                   22050, 24000, 32000,  44100,  48000, 96000};
    int rate;
    if (rateCode == 0) {
        rate = ctx.sample_rate;
    } else if (rateCode < 12) {
        rate = kRates[rateCode];
    } else if (rateCode == 12) {
        if (at + 1 > size) return -1;
        rate = p[at] * 1000;
        at += 1;
    } else {
        if (at + 2 > size) return -1;
        rate = AV_RB16(p + at) * (rateCode == 14 ? 10 : 1);
        at += 2;
    }
    if (at + 1 > size) return -1;  // the CRC-8 byte
    if (av_crc(av_crc_get_table(AV_CRC_8_ATM), 0, p, size_t(at)) != p[at]) return -1;

    if (rate != ctx.sample_rate) return -1;
    if (chCode < 8 ? chCode + 1 != ctx.channels : ctx.channels != 2) return -1;
    static const int kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    if (bpsCode != 0 && kBits[bpsCode] != ctx.bps) return -1;

    int64_t sample = number;
    if (!variable) sample = number * ctx.max_blocksize;
    if (blocksize > ctx.max_blocksize) return -1;
    // Only the last block may be shorter than the minimum.
    if (blocksize < ctx.min_blocksize &&
        (ctx.total_samples <= 0 || sample + blocksize != ctx.total_samples))
        return -1;
    if (ctx.total_samples > 0 && sample >= ctx.total_samples) return -1;
    return sample;
}

}  // namespace kf
