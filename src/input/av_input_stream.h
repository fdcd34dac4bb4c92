// One elementary stream of an opened source on the conversion side: the
// counters the timing probe fills, the timing state of the packet source, the
// stream's decoder and, for video, the picture chain that turns every decoded
// picture into planar 4:2:0 at the DVD target size (convert, crop,
// deinterlace, post-process, resize, pad).
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_decoder.h"
#include "foundation/utils.h"
#include "input/picture_chain.h"
#include "model/titlesets.h"

struct AVStream;
struct AVPacket;
struct AVCodecParameters;
struct AVFrame;
struct AVBufferRef;
struct SwsContext;

namespace kf {

class TImageProcessing;
class TAv_input_file;

class TAV_Input_Stream : public Tinput_stream {
public:
    explicit TAV_Input_Stream(TCollection* collection = nullptr);
    ~TAV_Input_Stream() override;

    int32_t pix_fmt = 0;            // the format the chain was built for; -1 forces a rebuild
    AVStream* st = nullptr;         // stream of the opened context; none while closed
    double avg_frame_duration = 0;  // microseconds
    uint32_t packet_count = 0;
    int64_t time_correction = 0;
    int64_t first_time;
    int64_t last_time;
    int64_t current_time;
    int64_t next_time = 0;
    // The latest packet's time on the stream's own clock (from first_time),
    // before any correction; current_time less this is how far the stream's
    // line has moved off its clock (jumps taken out, times made up).
    int64_t clock_time;
    // Sub-pictures: how far the file's line was off its clock at their
    // latest packet.
    int64_t clock_shift = 0;
    // The latest packet's decode time on the file's clock, and whether the
    // packet read last found the clock stepped back below it (a
    // discontinuity of a transport or program stream, taken out as a jump).
    int64_t decode_time;
    bool stepped_back = false;
    // Or found its clock stepped ahead on its own (the file's other streams
    // showing no time passing); with either, clock_step is how far (µs)
    // from where the packet's decode time was due.
    bool stepped_ahead = false;
    int64_t clock_step = 0;
    // The clock has stepped back since the stream began: a time below its
    // start is from after a step, not a picture coded after the first one
    // and shown before it, and the start stays.
    bool start_settled = false;
    // Sound: where the samples its decoder leaves out end on its clock
    // (INT64_MIN: none yet; see SoundStart).
    int64_t skip_end = INT64_MIN;
    int64_t duration;
    bool has_time = false;
    bool has_duration = false;
    int32_t frame_count = 0;

    // The file the stream belongs to; null for a stream outside one.
    TAv_input_file* OwnerFile() const;

    // The stream's decoder. OpenDecoders of the file sets it; the engine may
    // set its own choice (with its thread count) instead.
    IDecoder* Decoder() const { return m_decoder.get(); }
    bool DecoderOpen() const { return m_decoderOpen; }
    void SetDecoder(std::unique_ptr<IDecoder> decoder);
    void CloseDecoder();

    // The codec's picture size and format: the open decoder's, else the
    // stream parameters'; 0 / -1 without a stream.
    int CodecWidth() const;
    int CodecHeight() const;
    int CodecPixFmt() const;

    bool SetupVideoProcessing(TImageProcessing* settings, bool Wide, bool Verbose);
    // Runs the chain on a decoded picture of width x height in pixFmt. False,
    // with nothing read, for a picture other than the chain was built for or
    // a chain whose setup did not finish; false also when a step failed (the
    // picture of the step before is passed on). An interlaced picture that
    // no step deinterlaces is resized field by field, each field on its own.
    bool ProcessPicture(const TAvPicture& picture, int width, int height, int pixFmt,
                        TAvPicture& result, bool interlaced = false);
    bool ProcessPicture(const AVFrame* frame, TAvPicture& result);
    bool FreeProcessing();
    // Threads of the resize step from the next setup on: 1 (the default)
    // scales on the calling thread, 0 lets libswscale take one per processor.
    void SetScalerThreads(int threads) { m_scalerThreads = threads; }
    bool FormatChanged() const;
    // Whether a decoded picture describes its colours (matrix, range,
    // transfer, primaries) other than the present chain was built for; the
    // next setup then takes the picture's description (a recording may
    // switch between programmes made differently).
    bool TakeColoursOf(const AVFrame& frame);
    Tbase_output_stream* GetOutputStream() const { return OutputStream(); }
    void TranslateFor(const QString& literal, QString& text) const;
    bool IsInfoComplete() const;

    // Which steps the present chain runs (tests and the conversion report).
    bool NeedsConvert() const { return m_chain.NeedsConvert(); }
    bool NeedsOrient() const { return m_chain.NeedsOrient(); }
    bool NeedsCropCopy() const { return m_chain.NeedsCropCopy(); }
    bool NeedsDeinterlace() const { return m_chain.NeedsDeinterlace(); }
    bool NeedsPostprocessing() const { return m_chain.NeedsPostprocessing(); }
    bool NeedsScaling() const { return m_chain.NeedsScaling(); }
    // Interlaced pictures are resized as two fields.
    bool ScalesFields() const { return m_chain.ScalesFields(); }
    bool NeedsPad() const { return m_chain.NeedsPad(); }
    // The present chain, for building more chains like it (Ready() false
    // while there is none), and a number no other setup in the process
    // shares (0: none yet).
    const TPictureChain& Chain() const { return m_chain; }
    uint64_t ChainGeneration() const { return m_chainGeneration; }
    TImageProcessing* Settings() const { return m_settings; }
    // Deinterlaced whatever the settings say: the title shows its pictures
    // by repeated fields, and a field repeated from an interlaced picture
    // would step back to the moment before the field shown between. Set
    // before the chain is built.
    bool whole_pictures = false;

    QString ClassName() const override { return QStringLiteral("TAV_Input_Stream"); }

private:
    void Log(int severity, const QString& literal, std::initializer_list<TFormatArg> args) const;

    std::unique_ptr<IDecoder> m_decoder;
    bool m_decoderOpen = false;

    TPictureChain m_chain;
    // The latest pictures' own colour description, for the setups after
    // TakeColoursOf found it changed (AVColorSpace, AVColorRange,
    // AVColorTransferCharacteristic, AVColorPrimaries; unspecified: the
    // decoder's or the container's).
    struct Colours {
        int space = AVCOL_SPC_UNSPECIFIED, range = AVCOL_RANGE_UNSPECIFIED;
        int trc = AVCOL_TRC_UNSPECIFIED, primaries = AVCOL_PRI_UNSPECIFIED;
    } m_pictureColours;
    int m_scalerThreads = 1;
    uint64_t m_chainGeneration = 0;
    TImageProcessing* m_settings = nullptr;  // not owned

};

// Samples the decoder leaves out at the start of a packet's sound, in µs at
// the stream's rate: those the packet asks it to skip (an encoder's priming
// cut by an edit list), or, for the first packet an Opus decoder gets with
// no such request, the stream's own pre-skip, which that decoder leaves out
// by itself (Matroska and WebM carry it only in the codec's header).
int64_t SkippedLead(const AVPacket& packet, const AVCodecParameters& par, bool firstPacket);

// Where the sound of a packet at time (µs) starts: behind the lead its
// decoder leaves out, and behind what earlier packets' leads reach into
// (skipEnd, from INT64_MIN: the latest end of a lead so far, kept by the
// caller). A pre-skip longer than a packet empties the packets after the
// first too; their sound starts where the skip ends.
int64_t SoundStart(int64_t time, int64_t lead, int64_t& skipEnd);

}  // namespace kf
