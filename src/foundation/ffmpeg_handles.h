// Owning handles for FFmpeg objects. Only forward declarations here, so any
// header may hold these without pulling in FFmpeg.
#pragma once

#include <memory>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct AVIOContext;

namespace kf {

// Input contexts are closed with avformat_close_input (the demuxer's close
// runs), output contexts are freed; a custom I/O context made by
// CreateAvIoContext is released with them (see CloseAvInput).
struct AvFormatContextDeleter { void operator()(AVFormatContext* p) const noexcept; };
struct AvCodecContextDeleter { void operator()(AVCodecContext* p) const noexcept; };
struct AvFrameDeleter { void operator()(AVFrame* p) const noexcept; };
struct AvPacketDeleter { void operator()(AVPacket* p) const noexcept; };
struct SwsContextDeleter { void operator()(SwsContext* p) const noexcept; };
// Frees the buffer, the context and our stream adapter behind it.
struct AvIoContextDeleter { void operator()(AVIOContext* p) const noexcept; };

using AvFormatContextPtr = std::unique_ptr<AVFormatContext, AvFormatContextDeleter>;
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextDeleter>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
using AvIoContextPtr = std::unique_ptr<AVIOContext, AvIoContextDeleter>;

// Allocating constructors; they throw kf::Error when FFmpeg is out of memory.
AvFramePtr MakeAvFrame();
AvPacketPtr MakeAvPacket();

}  // namespace kf
