// The picture chain: turns a decoded picture into planar 4:2:0 at the DVD
// target size (convert, set upright, crop, deinterlace, post-process,
// resize, pad). A chain is built from a plan, a plain record of what each
// step does, so that one plan can build several chains: each chain owns its
// scalers, filter contexts and pictures, and chains built from one plan may
// work on different pictures at the same time, on different threads.
//
// A chain is used by one thread at a time.
#pragma once

#include <QByteArray>
#include <cstdint>

#include "foundation/ffmpeg_binding.h"
#include "input/colour_matrix.h"
#include "model/titlesets.h"

struct AVFrame;
struct AVBufferRef;
struct AVFilterContext;
struct AVFilterGraph;
struct SwsContext;

namespace kf {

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

// What each step of a chain does, for pictures of one size and format.
struct TChainPlan {
    // The decoded pictures.
    int width = 0, height = 0, pixFmt = -1;
    // Their colour description as the decoder gives it (AVColorSpace,
    // AVColorRange, AVColorTransferCharacteristic, AVColorPrimaries).
    int colorSpace = AVCOL_SPC_UNSPECIFIED, colorRange = AVCOL_RANGE_UNSPECIFIED;
    int colorTrc = AVCOL_TRC_UNSPECIFIED, colorPrimaries = AVCOL_PRI_UNSPECIFIED;
    TPictureOrientation orientation;  // how they are stored against how they are shown
    // The window of the shown picture the later steps work on.
    int croppedWidth = 0, croppedHeight = 0;
    int cropLeft = 0, cropTop = 0;  // a copy only when either is above 0
    bool deinterlace = false;       // libpostproc's five-tap deinterlacer
    QByteArray postprocess;         // libpostproc filters; empty: none
    // A filter that carries what it saw from picture to picture (noise
    // removal, automatic levels): the pictures must pass one chain in order.
    bool carriesPictures = false;
    bool scale = false;
    int scaledWidth = 0, scaledHeight = 0, scaleFlags = 0;
    bool scaleFields = false;  // interlaced pictures may pass undeinterlaced: resize by field
    int scalerThreads = 1;     // 1: on the calling thread; 0: one per processor
    bool pad = false;
    int targetWidth = 0, targetHeight = 0;
    int padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
    int padColor[4] = {};  // Y, Cb, Cr
};

// How the colours of a plan's pictures become a disc's: BT.601 matrix,
// standard range, standard dynamic range.
enum class TColourRoad {
    Keep,     // already BT.601 (or pictures the format step alone converts)
    Matrix,   // another standard-range matrix (BT.709, BT.2020, SMPTE 240M)
    ToneMap,  // high dynamic range (PQ or HLG): tone-mapped to SDR first
};
TColourRoad ColourRoadOf(const TChainPlan& plan);
// The matrix the pictures were made with: an unspecified one is taken as
// BT.709 above 576 rows and as BT.601 up to that (AVColorSpace).
int SourceMatrixOf(const TChainPlan& plan);
// "PQ" or "HLG" for a plan on the ToneMap road.
const char* HdrTransferName(const TChainPlan& plan);
// The filter chain that tone-maps a plan's pictures to planar 4:2:0 BT.601.
QByteArray ToneMapFilters(const TChainPlan& plan);
// Whether the chains of two plans treat their pictures' colours alike (the
// same road, matrix, range and tone map).
bool SameColourSteps(const TChainPlan& a, const TChainPlan& b);

class TPictureChain {
public:
    // The step that kept the last Setup from finishing.
    enum class Failure {
        None,
        Format,
        Convert,
        ToneMap,
        Orient,
        Crop,
        Deinterlace,
        Postprocess,
        Pad,
        Scale
    };

    TPictureChain() = default;
    ~TPictureChain();
    TPictureChain(const TPictureChain&) = delete;
    TPictureChain& operator=(const TPictureChain&) = delete;

    // Builds every step of plan (what was built before is freed first). Until
    // it answers true the chain refuses pictures.
    bool Setup(const TChainPlan& plan);
    Failure SetupFailure() const { return m_failure; }
    // Whether the last Setup built step (every step before the one that failed).
    bool Built(Failure step) const { return m_failure == Failure::None || step < m_failure; }
    const TChainPlan& Plan() const { return m_plan; }
    bool Ready() const { return m_ready; }

    // Runs the chain on a decoded picture of width x height in pixFmt. False,
    // with nothing read, for a picture other than the chain was built for or
    // a chain whose setup did not finish; false also when a step failed (the
    // picture of the step before is passed on). An interlaced picture that
    // no step deinterlaces is resized field by field, each field on its own.
    // result points into the chain's own pictures, good until the next call.
    // into: a 4:2:0 frame with planes of its own that the last step writes
    // to instead of the chain's own picture, when that step is the resize or
    // the borders and makes a picture of into's size; result then points at
    // into's planes (the caller compares), which saves copying it there.
    bool Process(const TAvPicture& picture, int width, int height, int pixFmt, TAvPicture& result,
                 bool interlaced = false, AVFrame* into = nullptr);
    // A decoded frame, with its own size, format and interlacing.
    bool Process(const AVFrame* frame, TAvPicture& result, AVFrame* into = nullptr);
    // Frees every step; true when anything was held.
    bool Free();

    bool NeedsConvert() const { return m_needConvert; }
    TColourRoad ColourRoad() const { return m_colourRoad; }
    bool NeedsOrient() const { return m_needOrient; }
    bool NeedsCropCopy() const { return m_needCrop; }
    bool NeedsDeinterlace() const { return m_needDeinterlace; }
    bool NeedsPostprocessing() const { return m_ppContext != nullptr; }
    bool NeedsScaling() const { return m_needScale; }
    bool ScalesFields() const { return m_fieldScaler != nullptr; }
    bool NeedsPad() const { return m_needPad; }

private:
    bool Build();
    bool BuildToneMap();
    // The pictures of the chain's size and format, tone-mapped into planar
    // 4:2:0 (of the resized size when the tone map resizes).
    bool ToneMap(const TAvPicture& picture, bool interlaced, TAvPicture& mapped);

    TChainPlan m_plan;
    Failure m_failure = Failure::None;
    bool m_ready = false;

    bool m_needConvert = false;       // another format or matrix, here or in the resize
    bool m_scalesSource = false;      // the resize reads the decoded picture
    SwsContext* m_convertScaler = nullptr;  // another format, at the picture's own size
    TColourMatrix m_matrix;           // another matrix
    TChainPicture m_converted;
    TColourRoad m_colourRoad = TColourRoad::Keep;
    AVFilterGraph* m_toneGraph = nullptr;
    AVFilterContext* m_toneIn = nullptr;
    AVFilterContext* m_toneOut = nullptr;
    AVFrame* m_toneSource = nullptr;  // points at the caller's planes
    AVFrame* m_toneMapped = nullptr;  // the graph's picture, held until the next one
    int64_t m_toneCount = 0;
    bool m_toneScales = false;  // the graph cuts and resizes too
    bool m_needOrient = false;
    TChainPicture m_oriented;
    bool m_needScale = false;
    SwsContext* m_scaler = nullptr;
    TChainPicture m_scaled;
    SwsContext* m_fieldScaler = nullptr;  // one field to one field (half the heights)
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
};

}  // namespace kf
