#include "foundation/own_demuxer.h"

#include <cstring>
#include <exception>
#include <type_traits>

#include "platform/errors.h"

namespace kf {

static_assert(std::is_standard_layout_v<TOwnInputFormat>);
static_assert(offsetof(TOwnInputFormat, format) == 0);

int TOwnDemuxer::ReadSeek(AVFormatContext*, int, int64_t, int) { return AVERROR(ENOSYS); }

namespace {

TOwnDemuxer*& Slot(AVFormatContext* s) { return *static_cast<TOwnDemuxer**>(s->priv_data); }

const TOwnInputFormat* RecordOf(AVFormatContext* s) {
    return reinterpret_cast<const TOwnInputFormat*>(s->iformat);
}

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
        return d->ReadPacket(s, packet);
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
        return d->ReadSeek(s, streamIndex, timestamp, flags);
    } catch (...) {
        return Caught(s);
    }
}

}  // namespace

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
    if (info.can_seek) f.read_seek = ReadSeek;
    record.create = info.create;
}

TOwnDemuxer* OwnDemuxerOf(AVFormatContext* s) {
    if (!s || !s->iformat || s->iformat->read_header != ReadHeader || !s->priv_data) return nullptr;
    return Slot(s);
}

}  // namespace kf
