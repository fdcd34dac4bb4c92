// One title's conversion context: the settings it is converted with, its
// output (encoders and multiplexer), the transcoding loop's counters and the
// video encoder. PrepareTitle makes it for the job and the single-title road
// alike; the output set-up, the transcoding loop, the audio, video and
// sub-picture paths and the video encoder all work on it.
//
// Thread ownership:
// - The worker (the driver's job thread) makes, uses and destroys the context.
// - Fixed before transcoding starts, read by the worker and the encoder side,
//   written by neither afterwards: titleset, record, number, the settings
//   block, frame_rate and frame_duration.
// - output: the worker's, except what its block in TTitleOutputStream gives
//   the encoder side, and the multiplexer, which only the encoder side calls
//   while the title is transcoded (every packet reaches it through encoder).
// - encoder: made and destroyed by the worker; the encoder side's own state
//   lives inside it.
// - The titleset's chapters and video snapshot writers belong to the encoder
//   side between OpenEncoders and the end of FinishTitle.
#pragma once

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "engine/encode/encoder_options.h"
#include "engine/title_transcode.h"
#include "foundation/log.h"
#include "foundation/utils.h"

namespace kf {

class AvConverter;
class Tav_titleset;
class tmux_titleset;
class TVideoEncoderThread;
struct TTitleOutput;
struct TTitleOutputStream;

struct TTitleContext {
    // Takes the driver's current titleset, record and settings as they stand.
    explicit TTitleContext(AvConverter& driver);
    ~TTitleContext();
    TTitleContext(const TTitleContext&) = delete;
    TTitleContext& operator=(const TTitleContext&) = delete;

    AvConverter& driver;  // log, translation, events and the pause gate
    Tav_titleset* titleset = nullptr;
    tmux_titleset* record = nullptr;  // the title domain's mux record

    // --- settings, fixed when the context is made ------------------------------
    bool frame_compensation = false;
    bool no_gap_fix = false;
    int codec_threads = 1;  // threads each codec may use (no more than the usable processors)
    int video_encoders = 1;  // encoders coding the video side by side (VideoEncoderCount)
    int video_run_groups = 4;  // groups of pictures in each of their runs (RunGroupCount)
    int chain_threads = 1;     // threads running the picture chain apart (ChainThreadCount)
    // The encoder options; the output set-up adds the frame rate's own.
    TEncodingParameters parameters;

    // --- set by OpenTitleOutput -------------------------------------------------
    double frame_rate = 0;      // coded pictures per second
    double frame_duration = 0;  // microseconds
    // Shared so that the loop keeps it while CloseTitleOutput drops the context's link.
    std::shared_ptr<TTitleOutput> output;

    // --- transcoding (worker) ------------------------------------------------------
    TTranscodeState state;
    // The video encoder and the multiplexer behind it; every encoded packet
    // goes through it. Made with the output, remade by the loop once it knows
    // whether encoding runs on a thread of its own.
    std::unique_ptr<TVideoEncoderThread> encoder;

    // One video frame in 90 kHz ticks for audio and sub-picture stamps (3600 PAL, 3003 NTSC).
    int64_t StampFrameTicks() const;
    // Number of the current chapter (the cell id packets carry), as the
    // encoder side has placed chapters so far.
    int32_t ChapterNumber() const;
    // A picture's duration for the worker's time rules (µs; 40 ms before the output is set up).
    double FrameDuration() const { return frame_duration > 0 ? frame_duration : 40000.0; }

    // The driver's log and translation.
    void Log(TSeverity severity, const QString& format, std::initializer_list<TFormatArg> args);
    void LogText(TSeverity severity, const QString& text);
    QString Translate(const QString& text) const;
};

// Sets the driver and the record up for titleset ts (number n, 1-based) the
// way the job does: the video bit rate from budget B over duration D (0: the
// title's own), the stream counts, the DVD multiplexer settings, frame
// compensation, the record's resolution and frame rate and the title's VOB
// files (emptied). Null, after logging why, when the budget leaves the video
// no rate.
std::unique_ptr<TTitleContext> PrepareTitle(AvConverter& driver, Tav_titleset& ts,
                                            tmux_titleset* record, int32_t number, int64_t B,
                                            int64_t D);

// --- output set-up (U_av_convert_50_output.cpp) ---------------------------------
// Builds the encoders' output side of the title; false after logging why.
// Invalid multiplexer settings end the job (EJobAbort).
bool OpenTitleOutput(TTitleContext& title);
// Opens one stream's encoder (when active) and logs its line; false when it
// can't, after closing everything.
bool OpenEncoder(TTitleContext& title, TTitleOutputStream& stream);
// Closes the video encoder, the encoders, the output and the title's
// decoders; true when any stream received a packet. With `report`, a stream
// that received none is said.
bool CloseTitleOutput(TTitleContext& title, bool report = true);

}  // namespace kf
