// Picture-processing settings of one segment position (crop, scale, pad,
// deinterlace, post-processing filters) and the list of them that a titleset
// keeps together with its output format.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

#include "platform/persistent.h"

namespace kf {

class PropertyTable;

enum EImgResampleMethod : int32_t {
    IRM_FAST_BILINEAR,
    IRM_BILINEAR,
    IRM_BICUBIC,
    IRM_EXPERIMENTAL,
    IRM_NEAREST_NEIGHBOUR,
    IRM_AREA_AVERAGE,
    IRM_LBIC_CBIL,
    IRM_GAUSSIAN,
    IRM_SINC,
    IRM_LANCZOS,
    IRM_SPLINE,
};

enum EImgDeinterleaveMethod : int32_t {
    IDM_NONE,
    IDM_LINEAR_BLEND,
    IDM_LINEAR_INTERPOLATE,
    IDM_CUBIC_INTERPOLATE,
    IDM_MEDIAN,
    IDM_FIR_LOWPASS,
    IDM_FFMPEG,     // FFmpeg's own deinterlacer, a stage of its own
    IDM_AUTOMATIC,  // resolved when a segment's settings are created
};

enum EImgPaddingMethod : int32_t {
    IPM_AUTO,
    IPM_STRETCH,
    IPM_LETTERBOX,
    IPM_PANSCAN,
    IPM_USER,
};

enum EOutputResolutionMode : int32_t {
    ORM_FULL_D1,
    ORM_BROADCAST_D1,
    ORM_HALF_D1,
    ORM_SIF,
    ORM_AUTOMATIC,
};
// Value names in enumeration order, as stored.
const QStringList& EOutputResolutionModeNames();

// Display name of a scaler ("Unknown" outside the enumeration).
QString ResampleMethodName(EImgResampleMethod method);
// The libswscale flag of a scaler (SWS_FAST_BILINEAR outside the enumeration).
int ResampleMethodScaleFlags(EImgResampleMethod method);

// Studio-range colour conversion of the pad colour. ARGB in, Y Cr Cb out
// (each 16..235 resp. 16..239); the reverse answers an opaque ARGB colour.
std::array<int32_t, 3> PadColorToYCrCb(uint32_t argb);
uint32_t PadColorFromYCrCb(int32_t y, int32_t cr, int32_t cb);

// The fewest rows and columns a source's picture keeps in the frame, however
// far its shape is from the frame's (the borders take the rest).
constexpr int32_t kMinPictureSide = 2;

class TImageProcessing : public TCollectionItem {
public:
    explicit TImageProcessing(TCollection* collection = nullptr);

    bool dering = false;
    bool auto_brightness = false;
    bool denoise = false;
    EImgResampleMethod resample_method = IRM_FAST_BILINEAR;
    bool deblock = false;
    EImgDeinterleaveMethod deinterleave_method = IDM_NONE;
    EImgPaddingMethod padding_method = IPM_AUTO;
    int32_t pad_right = 0;
    int32_t crop_top = 0;
    int32_t crop_left = 0;
    int32_t pad_bottom = 0;
    int32_t pad_top = 0;
    int32_t pad_left = 0;
    // Worked out by ComputeGeometry; the target size comes from the list.
    int32_t scaled_width = 0;
    int32_t cropped_height = 0;
    int32_t scaled_height = 0;
    int32_t cropped_width = 0;
    int32_t target_height = 0;
    int32_t target_width = 0;
    int32_t crop_right = 0;
    int32_t crop_bottom = 0;
    // Y, Cr, Cb and 0.
    std::array<int32_t, 4> pad_color_ycrcb{0, 128, 128, 0};
    uint16_t Queue_Pos = 0;

    // Values outside the enumeration store IPM_AUTO.
    void SetPaddingMethod(EImgPaddingMethod method);
    // The stored key pad_color: an ARGB colour converted to and from Y Cr Cb.
    uint32_t GetPadColor() const;
    void SetPadColor(uint32_t argb);
    std::array<int32_t, 4> GetPadColorYCrCb() const { return pad_color_ycrcb; }

    // Works out the crop and pad margins for a source of sourceWidth x
    // sourceHeight with the given sample aspect, fitted to the target size.
    bool ComputeGeometry(int32_t sourceWidth, int32_t sourceHeight, bool wide,
                         double sourceSampleAspect);

    bool HasCrop() const;
    bool NeedsPadding() const;
    bool NeedsScale() const;
    bool NeedsPostprocess() const;
    bool IsFfmpegDeinterlace() const { return deinterleave_method == IDM_FFMPEG; }
    // The libpostproc filter chain, empty when no filter is on.
    QString GetPostprocFilterString() const;
    // The filters for the log and the user interface, empty when none is on.
    QString GetFilterSummary() const;
    QString GetResampleMethodName() const { return ResampleMethodName(resample_method); }
    int GetScaleFlags() const { return ResampleMethodScaleFlags(resample_method); }
    bool SameFilters(const TImageProcessing& other) const;
    int32_t GetScaledWidth() const { return target_width - pad_left - pad_right; }
    int32_t GetScaledHeight() const { return target_height - pad_top - pad_bottom; }
    // Target width rounded up to a multiple of 4, height 9/16 or 3/4 of it
    // rounded up to a multiple of 4.
    void SetTargetWidth(int32_t width, bool wide);

    void Assign(const TPersistent& source) override;
    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TImageProcessing"); }
};

class TImageProcessings : public TOwnedCollection<TImageProcessing> {
public:
    explicit TImageProcessings(TPersistent* owner = nullptr) : TOwnedCollection(owner) {}

    bool Pal = false;
    EOutputResolutionMode Output_resolution = ORM_FULL_D1;
    bool Wide = false;
    int32_t target_width = 0;
    int32_t target_height = 0;

    // Stores the mode, works out the target size and gives it to every item.
    void SetOutput_resolution(EOutputResolutionMode mode);
    void SetPal(bool pal);
    void SetWide(bool wide);

    bool FindByQueuePos(int position, TImageProcessing*& item) const;
    // The settings of a segment; created from the defaults when missing, with
    // an automatic deinterlacer resolved for the source.
    TImageProcessing* GetOrAdd(int position, const TImageProcessing& defaults, bool interlaced);
    TImageProcessing* GetItem(int index) const { return TOwnedCollection::GetItem(index); }
    void ApplyTargetSize();

    void Assign(const TPersistent& source) override;
    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TImageProcessings"); }
};

}  // namespace kf
