// The program's own demuxers as FFmpeg input-format records.
//
// FFmpeg opens them like its own when the record is passed to
// avformat_open_input. The record's callback fields lie in the part of
// AVInputFormat that FFmpeg does not promise to keep; they are written here
// and nowhere else, for the one libavformat generation checked below.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>

static_assert(LIBAVFORMAT_VERSION_MAJOR == 59,
              "own demuxer records are laid out for libavformat 59");

namespace kf {

// The state of one open input. Created by the record's factory when the
// header is read, deleted when the input closes (or at once if the header
// fails). Methods answer FFmpeg codes; an exception they throw is turned into
// an error code and logged on the context, never passed through FFmpeg.
class TOwnDemuxer {
public:
    virtual ~TOwnDemuxer() = default;
    virtual int ReadHeader(AVFormatContext* s) = 0;
    // AVERROR_EOF at the end.
    virtual int ReadPacket(AVFormatContext* s, AVPacket* packet) = 0;
    virtual int ReadSeek(AVFormatContext* s, int streamIndex, int64_t timestamp, int flags);
};

struct TOwnDemuxerInfo {
    const char* name;
    const char* long_name;
    const char* extensions;  // comma separated, may be null
    int flags;               // AVFMT_* public flags
    int (*read_probe)(const AVProbeData* pd);  // may be null: extension only
    TOwnDemuxer* (*create)();
    bool can_seek;
};

// The record: FFmpeg's part first, so FFmpeg's pointer to it leads back here.
struct TOwnInputFormat {
    AVInputFormat format;
    TOwnDemuxer* (*create)();
};

// Fills a record (static storage: FFmpeg and the registry keep its address).
void MakeOwnInputFormat(TOwnInputFormat& record, const TOwnDemuxerInfo& info);

// The demuxer object of an input opened with one of our records.
TOwnDemuxer* OwnDemuxerOf(AVFormatContext* s);

}  // namespace kf
