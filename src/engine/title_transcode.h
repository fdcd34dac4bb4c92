// The transcoding side of one title: per input stream what the decoding side
// keeps between packets, per title what the loop counts, and the transcoder
// whose methods run the loop (U_av_convert_50_transcode.cpp), the audio path
// (_audio.cpp), the video path up to the encoder (_video.cpp) and the
// sub-picture path (_subpicture.cpp) over one title context.
//
// Thread ownership: everything here belongs to the worker (the driver's job
// thread). The video encoder's own state is in TVideoEncoderThread.
#pragma once

#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/mux/U_PacketInterleaver.h"
#include "engine/shown_subtitles.h"
#include "foundation/ffmpeg_handles.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "input/subtitles/pgs_segments.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

struct AVFifo;
struct SwrContext;

namespace kf {

class TAV_Input_Stream;
class TImageProcessing;
class Tav_titleset;
struct TDecoderChoice;
class IDecoder;
class TAv_audio_resampler;
class TCopiedAudioCheck;
struct TTitleContext;
struct TTitleOutputStream;

// Result of transcoding one title (TTitleStage::TranscodeTitleset); the
// values are those the job has always logged and compared.
enum class ETranscodeResult : int32_t {
    Ok = 0,
    NotPrepared = -1,       // the title could not be set up (budget or output)
    NoWorkBuffer = -3,
    NoAudioFifo = -4,
    VideoSetupFailed = -7,
    DecoderFailed = -12,
    HeaderFailed = -13,
    NothingWritten = -14,
    EncoderFailed = -15,
    WriteFailed = -16,
    SetupException = -17,
};

constexpr int32_t ToInt(ETranscodeResult r)
{
    return static_cast<int32_t>(r);
}

// The name of a result code ("DecoderFailed"), "Unknown" for another value.
const char* TranscodeResultName(int32_t code);

// The values of the packet that brought a decoded picture or audio frame.
// Threaded decoders return frames several packets late, so these travel
// with the packet number (AVPacket/AVFrame reordered_opaque).
struct TPacketStamp {
    int64_t number = 0;      // packet number of the title
    int64_t P = 0;           // packet time (µs), as the packet source stamped it
    int64_t N = 0;           // expected time after the packet (µs)
    int64_t duration = 0;    // packet duration (µs), 0 when unknown
    int64_t read_position = 0;
    // The stream's first time when the packet was stamped: a picture shown
    // before the ones read ahead of it moves the stream's start back, and
    // the pictures stamped before that move with it.
    int64_t origin = 0;
    bool time_usable = false;
};

// Engine state of one input stream of the title.
struct TTranscodeStream {
    TTranscodeStream();  // out of line: the resampler type is incomplete here
    TTranscodeStream(const TTranscodeStream&) = delete;
    TTranscodeStream& operator=(const TTranscodeStream&) = delete;
    ~TTranscodeStream();

    TAV_Input_Stream* in = nullptr;
    TTitleOutputStream* out = nullptr;  // null when the stream feeds no output
    int index = 0;                      // position among the titleset's input streams
    int type = -1;                      // kStreamKind*: video, audio or sub-picture
    bool active = false;                // decoded here
    bool copy = false;                  // passed through unchanged
    bool subtitle_file = false;         // packets are DVD sub-picture units already
    int64_t failed_packets = 0;
    // Sub-pictures refused (shown too briefly, larger than the frame): the
    // first is logged as it comes, the others counted and told once.
    int64_t refused_subpictures = 0;
    int32_t discontinuities = 0;  // time jumps removed from this stream
    size_t gaps_taken = 0;        // of the title's gaps, those this stream has passed
    int64_t removed_gap = 0;      // µs taken out of its times by gap removal
    // Where the stream's packets so far end on its line (µs; INT64_MIN: none
    // yet): the latest shown time plus its duration, whatever the order of
    // the packets (a B-picture is read after the one it comes before).
    int64_t latest_end = INT64_MIN;

    // The packet being handled, and the stamps of the stream's last packets
    // sent to its decoder (which holds far fewer), the oldest given up
    // first. Kept by the stream's own count: the packets of other streams
    // read in between (a sound track of 1200 frames a second beside 24
    // pictures) must not push out the stamp of a picture still decoding.
    TPacketStamp stamp;
    std::array<TPacketStamp, 128> stamps{};
    int64_t remembered = 0;  // packets whose stamps went into stamps
    void Remember(const TPacketStamp& s)
    {
        stamps[size_t(remembered++ % int64_t(stamps.size()))] = s;
    }
    // The kept stamp of the packet numbered number; null when none is kept.
    const TPacketStamp* Recall(int64_t number) const;
    // The kept stamp with the lowest number from number on; null when none.
    const TPacketStamp* RecallFrom(int64_t number) const;

    // --- video -----------------------------------------------------------
    // Whether the packets carry presentation times: some packet had a time
    // of its own beside (or without) its decoding time. Until then (AVI
    // keeps only the coding order) a picture shows at the time of the
    // packet that brought it out of the decoder, as players of such files
    // show it: pictures coded with B-frames come one packet late.
    bool presentation_times = false;
    AvPacketPtr numbered;      // the packet sent, its decoding time our packet number
    // The stamp of the last picture out of the decoder, which the pictures
    // drained at the end follow on from.
    TPacketStamp shown_stamp;
    bool has_shown = false;
    // Decoding times only: the number of the stream's first packet no
    // picture has been timed by yet (-1: none read in this segment). The
    // pictures a decoder gives up only when drained take these packets'
    // stamps in turn, so a clip shorter than the decoder's delay keeps its
    // own times and ends where its packets end.
    int64_t untimed_from = -1;
    // The last decoded picture, held until the next one's stamp tells how
    // many output pictures it fills (the one showing at each output time).
    AvFramePtr held;
    TPacketStamp held_stamp;
    bool holding = false;
    // The stream's first picture has been placed on the disc's picture
    // times (and the sound moved with it).
    bool placed = false;
    // The earliest time (µs, on the source's clock) of the pictures read
    // before the first one was placed: those that never decoded (a file cut
    // before its first key picture) are filled by the first whole one.
    int64_t earliest_unplaced = INT64_MIN;
    // How much later (µs) than its own time the last picture placed on the
    // disc's picture times landed (INT64_MIN: none yet).
    int64_t grid_late = INT64_MIN;

    // --- audio -----------------------------------------------------------
    int channels = 0;     // source channels as counted (AAC mono counts as 2)
    int sample_rate = 0;  // source rate
    std::unique_ptr<TAv_audio_resampler> resampler;
    SwrContext* to_s16 = nullptr;  // decoded frame -> interleaved s16, own rate
    AVFifo* fifo = nullptr;        // converted s16 bytes waiting for a full encoder frame
    int64_t decoded_bytes = 0;
    int64_t decoded_time = 0;  // µs
    // The first sound decoded was held against its packet's time: a decoder
    // that gives nothing for its first packets (WMA skips two frames) has
    // that sound start later on the stream's line.
    bool sound_placed = false;
    // The number of the packet a gap was last taken out at (-1: none since
    // the sound was held against its times after one). Sound decoded past
    // the times from there on is the parts' own overlap (the padding of the
    // one before, the priming of the next, each coded on its own): it is
    // left out, or the sound would follow every such join later.
    int64_t gap_packet = -1;
    bool mono_as_stereo = false;  // AAC mono: counted, and so decoded, as 2 channels
    // What to_s16 was built for (frame format, rate and layout).
    int s16_format = -1, s16_rate = 0, s16_channels = 0, s16_order = -1;
    uint64_t s16_mask = 0;
    AvFramePtr decoded;        // the decoder's frame, reused
    AvFramePtr encoder_frame;  // one encoder frame in the encoder's sample format, reused
    AvPacketPtr encoded;       // the encoder's packet, reused
    int64_t encoder_pending = 0;  // frames sent to the encoder whose packets are still due
    // Copied AC-3 or DTS: the frame check (made with the first packet).
    std::unique_ptr<TCopiedAudioCheck> frame_check;

    // --- sub-pictures ----------------------------------------------------
    // DVB and Blu-ray pages: shown until the stream's next page or clear.
    AVSubtitle pending{};
    bool has_pending = false;
    int64_t pending_start_ms = 0;
    // The chapter the pending page began in: its unit belongs to that cell.
    int32_t pending_cell = 1;
    // The pending page is on the disc already, shown from its start until a
    // later unit (a clear, the next page) or the title's end replaces it.
    bool pending_written = false;
    // The pending page replaces one written so: dropped, it clears that one.
    bool pending_replaces_shown = false;
    // Where each sub-picture written starts (µs, title time), in order: those
    // past the title's last picture are left out, and counted.
    std::vector<int64_t> subpicture_starts;
    TPgsCanvas pgs_canvas;  // Blu-ray: what the stream's compositions said
    // Text events (they may overlap): a unit at each start and end.
    std::unique_ptr<TShownSubtitles> shown;
    // Blu-ray: the display set being read (its composition seen, its end
    // not yet), whether it shows anything and whether damage hit it.
    bool pgs_set_open = false;
    bool pgs_set_shows = false;
    bool pgs_set_damaged = false;
    // Display sets lost to damage (refused, undecodable, never ended).
    int64_t lost_display_sets = 0;
};

// Sizes of the title's work buffers (bytes).
constexpr size_t kDecodedAudioBytes = 1152000;
constexpr size_t kConvertedAudioBytes = 2097152;
constexpr size_t kEncodedAudioBytes = 4194304;
constexpr size_t kEncodedVideoBytes = 1658880;

// What the transcoding loop counts for one title.
struct TTranscodeState {
    TTranscodeState();
    TTranscodeState(const TTranscodeState&) = delete;
    TTranscodeState& operator=(const TTranscodeState&) = delete;
    ~TTranscodeState();

    std::vector<std::unique_ptr<TTranscodeStream>> streams;  // titleset input order
    // The latest title time (µs) a packet was read at: text events that
    // start well before it are all in.
    int64_t subtitle_read_time = INT64_MIN;
    int64_t duplicated = 0;
    int64_t dropped = 0;
    int32_t discontinuities = 0;
    // µs taken out at each discontinuity, by the stream that met it first;
    // the others take out the same at theirs.
    std::vector<int64_t> gaps;
    int64_t last_subpicture_end = 0;    // 90 kHz ticks, of the sub-pictures written
    int64_t packet_number = 0;
    int64_t segment_offset = 0;  // µs: video end time when the current segment started
    // (segment, its segment_offset) of every segment started, in order.
    std::vector<std::pair<int32_t, int64_t>> segment_starts;
    // From the end of a segment to the next one's start: the next goes on
    // with the clock of the one before (its decoders drain without padding
    // their sound to a frame, the rest carried over).
    bool clock_goes_on = false;
    // Packets written to each sub-picture output by the title.
    std::vector<int64_t> subtitle_packets;
    // The title's sound streams (disc numbers from 1) that its sources feed
    // and the disc got no sound in.
    std::vector<int32_t> silent_sound;
    AvFramePtr decoded_frame;  // the video decoder's picture, reused
    std::chrono::steady_clock::time_point start;
    // Work buffers of the title, allocated before its first packet.
    std::vector<uint8_t> decoded_audio, converted_samples, encoded_audio, encoded_video;
    TTranscodeStream* Find(const TAV_Input_Stream* in) const
    {
        for (const auto& s : streams)
            if (s->in == in)
                return s.get();
        return nullptr;
    }
};

// Runs the transcoding of one title over its context. The worker's side of
// the title: reading, decoding, audio and sub-pictures, and the picture
// chain; the video encoder and the multiplexer are behind the context's
// encoder.
// The picture settings of the part in's file belongs to.
TImageProcessing* SegmentSettings(Tav_titleset& ts, const TAV_Input_Stream& in);

class TTitleTranscoder {
public:
    explicit TTitleTranscoder(TTitleContext& title) : m_title(title) {}

    // The loop over the title's packets; ETranscodeResult::Ok on success,
    // else the failure (everything closed).
    ETranscodeResult TranscodeTitleset();

    // Decodes (or passes on) one packet of stream s; null packet: drain the
    // decoder. False when the packet was not handled.
    bool ProcessPacket(TTranscodeStream& s, const AVPacket* packet);
    // Hands one encoded packet of an audio or sub-picture stream on to the
    // multiplexer, behind the video encoder's pictures.
    void WriteOutputPacket(const AVPacket& packet, const TMuxPacketInfo& info);

    // --- the loop's steps (U_av_convert_50_transcode.cpp) -------------------
    // Counters and work buffers of the title.
    ETranscodeResult ResetCounters();
    // One TTranscodeStream per input stream: what is decoded, copied or left out.
    ETranscodeResult SetUpStreams();
    ETranscodeResult OpenDecoders();
    // Encoders, the multiplexer's header and the video encoder.
    ETranscodeResult OpenEncoders();
    // Reads and handles every packet; false when writing failed.
    bool PumpPackets();
    // Drains decoders and encoders, writes the trailer and closes everything.
    ETranscodeResult FinishTitle(bool writeFailed);

    // video (_video.cpp)
    bool DecodeVideoPacket(TTranscodeStream& s, const AVPacket* packet);
    // The held picture goes on, filling the output pictures up to where the
    // picture of next begins; null next: the end of the stream's segment,
    // where the held picture lasts its own duration.
    void WarnFrozenStart(const TTranscodeStream& s, int64_t copies);
    void ReleaseHeldPicture(TTranscodeStream& s, const TPacketStamp* next);
    // Whether the held picture lies nearer the slot it would start at than
    // the picture of next, which starts there too: next is then dropped.
    bool HeldPictureStays(const TTranscodeStream& s, const TPacketStamp& next) const;
    // Output frames into the title of a time on the stream's line.
    double OutputFrames(const TTranscodeStream& s, int64_t time) const;
    // The same in fields, for a stream with a pulldown plan.
    double OutputFields(const TTranscodeStream& s, int64_t time) const;
    // Where the even spread of the rates starts the picture after the held
    // one (a stream placed on fields).
    int64_t SpreadExpects(const TTranscodeStream& s) const;
    // Moves every sound by `late` µs (the pictures' rounding onto the grid):
    // the sound still held back for it from its first frame, the rest from
    // here on. Either way the sound goes on from here.
    void SoundFollowsThePictures(int64_t late);
    // copies of a decoded picture through the chain to the encoder (0: dropped);
    // with pulldown they show `fields` fields together.
    void EncodeVideoFrame(TTranscodeStream& s, AVFrame* frame, int64_t copies,
                          const TPacketStamp& stamp, int64_t fields = 0);

    // audio (_audio.cpp)
    // FIFO and converter of an audio stream about to be decoded; false
    // after logging why (NoAudioFifo).
    bool SetupAudioStream(TTranscodeStream& s);
    bool DecodeAudioPacket(TTranscodeStream& s, const AVPacket* packet);
    bool InsertSilence(TTranscodeStream& s);
    void EncodeAudio(TTranscodeStream& s, const uint8_t* samples, int64_t size);
    // End of title: the FIFO's rest padded to a frame and the encoder drained.
    void FlushAudio(TTranscodeStream& s);
    void CopyAudioPacket(TTranscodeStream& s, const AVPacket& packet);
    // Whole encoder frames from the stream's FIFO go to its encoder.
    void EncodeQueuedAudio(TTranscodeStream& s);
    // One frame of interleaved 16-bit samples to the encoder and its packets on.
    void EncodeAudioFrame(TTranscodeStream& s, const int16_t* pcm, int samples);
    void ReceiveAudioPackets(TTranscodeStream& s);
    // The converter's rest and silence up to a whole frame, encoded; without
    // toFrame the rest short of a frame stays in the FIFO.
    void PadAudioFifo(TTranscodeStream& s, bool toFrame = true);
    // Where the clock goes on into the next segment: the sound that the
    // streams of the segment before left short of an encoder frame goes
    // ahead of the next stream's of the same output (padded to a frame
    // where there is none).
    void CarrySoundOver(const std::vector<TTranscodeStream*>& ended);
    // Sound held back for the pictures' rounding (TTitleOutputStream::
    // awaits_pictures), moved by late µs and handed on; out: that output's
    // only, else every one.
    void PlaceWaitingSound(int64_t late, TTitleOutputStream* out = nullptr);

    // sub-pictures (_subpicture.cpp)
    // Opens the decoder of an active sub-picture stream (DVD palette through
    // the decoder's option, text styles through the prepare callback); false
    // after logging why.
    bool OpenSubtitleDecoder(TTranscodeStream& s);
    // End of title: a held DVB sub-picture is written or dropped.
    void FlushSubtitles(TTranscodeStream& s);
    // A held page that has waited long enough for its end is written now,
    // at its own start, shown until a later unit: the multiplexer is still
    // short of that time. nowUs: the title time reading has reached.
    void WriteLongHeldPages(int64_t nowUs);
    // Sub-pictures that start at or after the title's last picture are no
    // part of it: they are named in a warning, stream by stream.
    void NameSubpicturesPastTheEnd();
    bool DecodeSubtitlePacket(TTranscodeStream& s, const AVPacket* packet);
    void EncodeSubtitle(TTranscodeStream& s, const AVSubtitle& subtitle, int64_t ptsUs);
    void CopySubtitlePacket(TTranscodeStream& s, const AVPacket& packet);
    // An event of a subtitle file's text stream, to be shown with the
    // stream's others of its time.
    void AddFileTextEvent(TTranscodeStream& s, const AVPacket& packet);
    // After a packet of read was handled: the units of text events that
    // start well before where the reading has got to are written.
    void SettleSubtitles(const TTranscodeStream& read);

    TTitleContext& Title() const { return m_title; }

private:
    bool DispatchPacket(TTranscodeStream& s, const AVPacket* packet, bool drain);
    // What the decoders of the segment's streams still hold goes on.
    void DrainSegment();
    // The decoder of s with the title's thread count; null with error set.
    std::unique_ptr<IDecoder> MakeDecoder(TTranscodeStream& s, const TDecoderChoice& choice,
                                          QString& error);
    // A title of many parts holds one part's decoders and chains at a time:
    // the ended segment's streams give theirs up, the next segment's streams
    // open theirs (false: one could not be opened).
    bool ChangeSegmentStreams(const std::vector<TTranscodeStream*>& ended,
                              const std::vector<TTranscodeStream*>& next);
    // A failed step: everything closed, the result handed on.
    ETranscodeResult Fail(ETranscodeResult result);

    TTitleContext& m_title;
    std::vector<TTranscodeStream*> m_segmentStreams;  // the streams of the segment being read
    // Copied sound frames held back for the pictures' rounding, in order,
    // each with where it starts (µs) and lasts.
    struct THeldFrame {
        TTitleOutputStream* out = nullptr;
        AvPacketPtr packet;
        TMuxPacketInfo info;
        int64_t start = 0, duration = 0;
    };
    std::vector<THeldFrame> m_heldFrames;
    bool m_videoDecoder = false;                      // a video stream is decoded
};

}  // namespace kf
