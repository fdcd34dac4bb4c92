// The output side of one title: the encoders of its DVD streams and the
// multiplexer they feed, as the driver builds them before transcoding.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/encode/dvd_output.h"
#include "input/U_pulldown.h"
#include "engine/job_abort.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodec;
struct AVCodecContext;

namespace kf {

class TAV_output_stream;
class TAV_Input_Stream;

// One DVD stream of the title with its encoder.
//
// Thread ownership: the worker sets every field up before transcoding. While
// the title is transcoded the encoder side (TVideoEncoderThread) owns, of a
// video stream, ctx, packet_count and pulldown (but for its PlacedFields,
// which the worker fills and which lock); the worker owns the rest,
// and of a video stream stream->written_time, which the encoder side writes
// only inside Flush, while the worker waits for it.
struct TTitleOutputStream {
    TTitleOutputStream() = default;
    TTitleOutputStream(const TTitleOutputStream&) = delete;
    TTitleOutputStream& operator=(const TTitleOutputStream&) = delete;
    ~TTitleOutputStream();

    TAV_output_stream* stream = nullptr;
    uint8_t kind = 0;  // MUX_KIND_*
    int number = 0;    // position in its list
    int index = 0;     // position among all streams of the title
    int id = 0;        // 0xC0/0x80/0x20 + number
    uint32_t codec_id = 0;
    QString language;  // three letters, empty when unknown
    // Video: the input that feeds it first.
    TAV_Input_Stream* source = nullptr;
    AVCodecContext* ctx = nullptr;
    bool active = false;  // encoded, not copied
    bool encoder_open = false;
    int64_t packet_count = 0;
    std::unique_ptr<TPulldown> pulldown;
    // One frame in the stream's 90 kHz time base.
    int64_t frame_duration = 0;

    // Transcoding: the end time is stream->written_time (µs).
    int64_t sync_offset = 0;      // µs of silence or time still to insert before the next data
    int64_t cut_ahead = 0;        // encoded audio: µs of sound still to leave out (see the video)
    int64_t sample_position = 0;  // audio: samples per channel written
    int64_t frames_fed = 0;       // video: pictures handed to the encoder
    int64_t fields_fed = 0;       // video with pulldown: the fields they show
    // Video with pulldown: fields by which the first picture's time is taken
    // as the title's start (under two), once that picture was met.
    double field_anchor = 0;
    bool field_anchored = false;
    // Video with pulldown: its pictures placed on fields (fields_fed), not
    // on the coded rate's frames; decided with the first picture.
    bool on_fields = false;
    // On fields: the picture and field where the pictures began to keep the
    // even spread of the rates (worker).
    int64_t spread_picture = 0;
    int64_t spread_field = 0;
    // Where the stream's line ended with the segment read last (µs): on the
    // source's clock (INT64_MIN: it had none there) and in the title.
    int64_t seam_clock = INT64_MIN;
    int64_t seam_line = 0;
    bool discard = false;  // added to the multiplexer only so that it never waits for it
    // Sound: held back from the title's start until its first picture is
    // placed on the disc's picture times, so that the sound's move with
    // that rounding applies from its first frame (see the transcoder's
    // SoundFollowsThePictures).
    bool awaits_pictures = false;

    // Encoded sound to go by µs earlier: silence still to come is given up
    // first, then the next samples are left out.
    void SoundEarlier(int64_t by);

    // Sound across a gap that every stream's times keep: the
    // pictures after it land on the disc's picture times up to half a
    // picture off where those before it landed, and the silence filling the
    // sound's hole grows or shrinks by as much, so that sync after the gap
    // is what it was before it. Either may meet the gap first; times are µs
    // on the title's line. (The worker's, as the rest.)
    // The sound's times left a hole at `at`, filled with silence: answers
    // µs to add to that silence (the pictures' move owed there).
    int64_t SoundHoleAt(int64_t at);
    // The pictures met a gap at `at` and landed `by` µs later against their
    // times than before it: the sound moves now if its hole was near, else
    // its hole to come takes it. Copied frames take their times from
    // sync_offset either way.
    void PicturesMovedAtGap(int64_t at, int64_t by, bool copied);
    int64_t hole_at = INT64_MIN;  // the sound's latest hole
    bool hole_followed = true;    // the pictures' move at it was taken
    int64_t owed = 0;             // the pictures' move at owed_at, for a hole to come
    int64_t owed_at = INT64_MIN;
};

struct TTitleOutput {
    TDvdOutput out;
    std::vector<std::unique_ptr<TTitleOutputStream>> video, audio, subtitle;
    AVRational frame_rate{0, 1};
    // Every stream: video, then audio, then sub-pictures.
    std::vector<TTitleOutputStream*> All() const;
};

// The coded frame rate of a title: the DVD rate nearest the wanted one. The
// wanted rate is the standard's with frame compensation or when the source
// says nothing usable, else the source's.
AVRational ChooseTitleFrameRate(double sourceRate, bool pal, bool compensation);
// Frames per group of pictures: half a second, rounded half to even.
int TitleGopSize(AVRational rate);

struct TTitleContext;

// Opens another encoder for video stream s (open already) with the title's
// settings, one thread, the decoder buffer assumed initialOccupancy bits
// full at the start, GOP time codes counted from picture first and, when
// bitRate > 0, that average rate. When complexity > 0 (the mean of
// (bits x quality)^qcompress over recent pictures), its rate control
// starts as if it had coded pictures of that complexity already. Throws
// EWriteError when the encoder refuses.
AVCodecContext* OpenVideoRunEncoder(const TTitleContext& title, const TTitleOutputStream& s,
                                    int64_t first, int initialOccupancy, int64_t bitRate = 0,
                                    double complexity = 0);
// The initial complexity (the encoder's rc_init_cplx) that starts the
// rate control of an encoder of mbs macroblocks, with rate-control exponent
// qcompress, as if it had coded pictures whose (bits x quality)^qcompress
// average complexity.
double PrimedInitialComplexity(double complexity, int mbs, double qcompress);

}  // namespace kf
