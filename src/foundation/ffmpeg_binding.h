// The FFmpeg boundary: codec-number translation, pictures as plane pointers
// (what the old picture functions worked on) and whole-picture conversion.
// FFmpeg is linked at build time; include this only where FFmpeg is used.
#pragma once

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <cstdint>

#include "foundation/codec_ids.h"
#include "foundation/ffmpeg_handles.h"

struct AVFrame;

namespace kf {

// The only place where our codec numbers meet AVCodecID. Numbers FFmpeg
// does not know give AV_CODEC_ID_NONE; codecs our numbering lacks come back
// as kCodecIdFfmpegBase + their AVCodecID.
AVCodecID ToAVCodecID(CodecID id);
CodecID FromAVCodecID(AVCodecID id);

// Plane pointers and line sizes of one picture; owns nothing unless filled
// by AvPictureAlloc.
struct TAvPicture {
    uint8_t* data[4] = {};
    int linesize[4] = {};
};

TAvPicture AvPictureOf(const AVFrame* frame);

// Bytes of a tightly packed picture (no line padding); negative on error.
int AvPictureGetSize(AVPixelFormat fmt, int width, int height);
// Allocates one tightly packed block; 0 or a negative error. Free with AvPictureFree.
int AvPictureAlloc(TAvPicture* pic, AVPixelFormat fmt, int width, int height);
void AvPictureFree(TAvPicture* pic);
// Points pic into buffer (tightly packed layout); answers the size used or a negative error.
int AvPictureFill(TAvPicture* pic, uint8_t* buffer, AVPixelFormat fmt, int width, int height);
// Copies the picture tightly packed into dest; answers the bytes written or
// a negative error when destSize is too small.
int AvPictureLayout(const TAvPicture* src, AVPixelFormat fmt, int width, int height,
                    uint8_t* dest, int destSize);
void AvPictureCopy(TAvPicture* dst, const TAvPicture* src, AVPixelFormat fmt, int width,
                   int height);
// Points dst at src shifted by the given bands (no copy); chroma offsets are
// the bands shifted by the format's subsampling. 0, or -1 for formats whose
// pixels are not byte addressable (bitstream, palette, hardware).
int AvPictureCrop(TAvPicture* dst, const TAvPicture* src, AVPixelFormat fmt, int topBand,
                  int leftBand);
// Writes into dst (height x width) the src picture framed by the paddings
// filled with color[plane]; src may be null to paint the frame only. Only
// planar 8-bit formats; -1 for others or inconsistent sizes.
int AvPicturePad(TAvPicture* dst, const TAvPicture* src, int height, int width, AVPixelFormat fmt,
                 int padTop, int padBottom, int padLeft, int padRight, const int* color);

// Converts a whole picture between two pixel formats at the same size.
// False when the scaler is unusable (LoadFFmpegDlls found a wrong version)
// or cannot convert between the formats.
bool SwsConvertPicture(TAvPicture* dst, AVPixelFormat dstFmt, const TAvPicture* src,
                       AVPixelFormat srcFmt, int width, int height);

// Set by LoadFFmpegDlls from the scaler's version check.
void SetSwScaleUsable(bool usable);
bool SwScaleUsable();
// Set by LoadFFmpegDlls from libpostproc's version check; the post-processing
// filters are left out when false.
void SetPostProcUsable(bool usable);
bool PostProcUsable();

// Threads each codec may use; set once at start-up (processor count, 1..8),
// given to codecs only when above 1.
extern std::atomic<uint8_t> GCodecThreadCount;

}  // namespace kf
