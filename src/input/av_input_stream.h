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
#include "model/titlesets.h"

struct AVStream;
struct AVFrame;
struct AVBufferRef;
struct SwsContext;

namespace kf {

class TImageProcessing;
class TAv_input_file;

// A planar 4:2:0 picture in one block whose line sizes are multiples of 16.
struct TYuvBuffer {
    uint8_t* data[4] = {};
    int linesize[4] = {};
    int rows = 0;              // luma rows the block holds
    uint8_t* block = nullptr;  // with a spare zeroed line before and two after the planes
};

bool YuvIsAligned(const void* address);
bool YuvPictureIsAligned(const TAvPicture& picture);
// True when the held block already fits width x height (reused), false when it
// was (re)allocated; data[0] stays null when that fails.
bool YuvBufferAlloc(TYuvBuffer& buffer, int width, int height);
// height rows of luma and height / 2 of each chroma plane, each row as many
// bytes as the smaller line size of the two.
void YuvBufferCopy(const TAvPicture& source, TYuvBuffer& destination, int height);
bool YuvBufferFree(TYuvBuffer& buffer);

// A picture of the chain: planes with spare bytes before, beside and after
// them, since libswscale and libpostproc read and write a little outside the
// picture.
struct TChainPicture {
    TAvPicture pic;
    uint8_t* block = nullptr;
};

// Copies a planar 4:2:0 picture of width x height as it is shown by
// orientation into shown (Turned(): height x width). Every plane is read
// along the steps the orientation gives, so all eight quarter turns and
// mirrors are one loop.
void OrientPicture(const TAvPicture& stored, int width, int height,
                   const TPictureOrientation& orientation, TAvPicture& shown);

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
    Tbase_output_stream* GetOutputStream() const { return OutputStream(); }
    void TranslateFor(const QString& literal, QString& text) const;
    bool IsInfoComplete() const;

    // Which steps the present chain runs (tests and the conversion report).
    bool NeedsConvert() const { return m_needConvert; }
    bool NeedsOrient() const { return m_needOrient; }
    bool NeedsCropCopy() const { return m_needCrop; }
    bool NeedsDeinterlace() const { return m_needDeinterlace; }
    bool NeedsPostprocessing() const { return m_ppContext != nullptr; }
    bool NeedsScaling() const { return m_needScale; }
    // Interlaced pictures are resized as two fields.
    bool ScalesFields() const { return m_fieldScaler != nullptr; }
    bool NeedsPad() const { return m_needPad; }
    TImageProcessing* Settings() const { return m_settings; }

    QString ClassName() const override { return QStringLiteral("TAV_Input_Stream"); }

private:
    void Log(int severity, const QString& literal, std::initializer_list<TFormatArg> args) const;

    std::unique_ptr<IDecoder> m_decoder;
    bool m_decoderOpen = false;

    bool m_needConvert = false;
    SwsContext* m_convertScaler = nullptr;
    TChainPicture m_converted;
    bool m_needOrient = false;
    TChainPicture m_oriented;
    bool m_needScale = false;
    SwsContext* m_scaler = nullptr;
    TChainPicture m_scaled;
    // One field to one field (half the heights): set when interlaced pictures
    // may pass undeinterlaced.
    SwsContext* m_fieldScaler = nullptr;
    int m_scalerThreads = 1;
    // A threaded scaler takes frames: ours wrap the chain's pictures.
    AVFrame* m_scaleIn = nullptr;
    AVFrame* m_scaleOut = nullptr;
    AVBufferRef* m_scaledBuffer = nullptr;
    void* m_ppContext = nullptr;
    void* m_ppMode = nullptr;
    TChainPicture m_postprocessed;
    bool m_needDeinterlace = false;
    void* m_deintContext = nullptr;
    void* m_deintMode = nullptr;
    TYuvBuffer m_aligned;
    TChainPicture m_deinterlaced;
    bool m_needCrop = false;
    TChainPicture m_cropped;
    bool m_needPad = false;
    TChainPicture m_padded;
    TImageProcessing* m_settings = nullptr;  // not owned

    // What the finished chain was built for; m_ready is false until every
    // step of a setup is in place.
    bool m_ready = false;
    int m_srcWidth = 0, m_srcHeight = 0, m_srcFormat = -1;
};

}  // namespace kf
