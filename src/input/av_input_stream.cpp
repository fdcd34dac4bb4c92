/*
 * Works out where a packet's audible sound begins, and keeps one stream's decoder and picture
 * chain from setup to teardown. The setup gathers the codec's size and format, the colour
 * descriptions and the title's image settings into one plan, and both ways of processing a picture
 * run the chain built from it. While decoding, a caller can ask whether the codec's format or a
 * picture's colours still match that plan. Neither question rebuilds anything, so after a yes the
 * caller has to run the setup again.
 */
#include "input/av_input_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>

#include "foundation/ffmpeg_io.h"
#include "foundation/log.h"
#include "input/av_input_file.h"
#include "model/image_processing.h"

namespace kf {

namespace {

// An Opus stream's header ("OpusHead"): the decoder reads it only when whole,
// its pre-skip counted in samples at 48 kHz, the rate Opus always decodes at.
constexpr int kOpusHeadSize = 19;
// The two bytes read here, 10 and 11, lie inside the 19 that the size check demands.
constexpr int kOpusPreSkipOffset = 10;
constexpr int64_t kOpusRate = 48000;

}  // namespace

int64_t SkippedLead(const AVPacket& packet, const AVCodecParameters& par, bool firstPacket)
{
    // A request carried by the packet wins, even one of zero samples, so the header's pre-skip is
    // not added on top of it. Side data under four bytes counts as no request. The count is
    // widened to 64 bits before the multiplication: 1024 samples at 48000 Hz give 1024 * 1000000 /
    // 48000 = 21333 µs. An unknown rate gives 0 instead of a division by zero.
    size_t size = 0;
    const uint8_t* skip = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (skip && size >= 4)
        return par.sample_rate > 0 ? int64_t(AV_RL32(skip)) * 1000000 / par.sample_rate : 0;
    // The length is checked before the header is read. A pre-skip of 312 samples gives 312 *
    // 1000000 / 48000 = 6500 µs, whatever rate the stream parameters state.
    if (firstPacket && par.codec_id == AV_CODEC_ID_OPUS && par.extradata &&
        par.extradata_size >= kOpusHeadSize)
        return int64_t(AV_RL16(par.extradata + kOpusPreSkipOffset)) * 1000000 / kOpusRate;
    return 0;
}

int64_t SoundStart(int64_t time, int64_t lead, int64_t& skipEnd)
{
    // The bound keeps time + lead from overflowing, and the maximum keeps a shorter later lead
    // from pulling the end back. With a lead of 80000 at time 0, skipEnd becomes 80000 and the
    // sound starts there; a packet at 20000 without a lead also starts at 80000, one at 100000 at
    // its own time.
    if (lead > 0 && time <= INT64_MAX - lead)
        skipEnd = std::max(skipEnd, time + lead);
    return std::max(time, skipEnd);
}

// ---- the stream -------------------------------------------------------------------------

TAV_Input_Stream::TAV_Input_Stream(TCollection* collection)
    : Tinput_stream(collection),
      first_time(kAvNoPtsValue),
      last_time(kAvNoPtsValue),
      current_time(kAvNoPtsValue),
      clock_time(kAvNoPtsValue),
      decode_time(kAvNoPtsValue),
      duration(kAvNoPtsValue)
{
}

TAV_Input_Stream::~TAV_Input_Stream()
{
    FreeProcessing();
    CloseDecoder();
}

// Takes ownership and destroys the decoder held before. A null decoder is accepted and leaves the
// stream closed. The picture chain is not touched, so FormatChanged now compares it with the new
// decoder.
void TAV_Input_Stream::SetDecoder(std::unique_ptr<IDecoder> decoder)
{
    m_decoder = std::move(decoder);
    m_decoderOpen = m_decoder != nullptr;
}

// From here on the codec's size and format come from the stream parameters again. Pointers got
// from Decoder() are dead after this.
void TAV_Input_Stream::CloseDecoder()
{
    m_decoder.reset();
    m_decoderOpen = false;
}

// The decoder's context comes first because it follows size changes inside the stream, while the
// stream parameters keep what was found at opening.
int TAV_Input_Stream::CodecWidth() const
{
    if (m_decoder)
        return m_decoder->Context()->width;
    return st ? st->codecpar->width : 0;
}

int TAV_Input_Stream::CodecHeight() const
{
    if (m_decoder)
        return m_decoder->Context()->height;
    return st ? st->codecpar->height : 0;
}

// Meaningful for video only: in a sound stream's parameters the same field holds a sample format.
// The -1 equals AV_PIX_FMT_NONE.
int TAV_Input_Stream::CodecPixFmt() const
{
    if (m_decoder)
        return m_decoder->Context()->pix_fmt;
    return st ? st->codecpar->format : -1;
}

// Null also when the owner is a file of another class, so callers have to test the result.
TAv_input_file* TAV_Input_Stream::OwnerFile() const
{
    return dynamic_cast<TAv_input_file*>(GetOwnerFile());
}

void TAV_Input_Stream::TranslateFor(const QString& literal, QString& text) const
{
    if (auto* file = OwnerFile())
        file->Translate(literal, text);
    else
        text = literal;
}

// The literal is translated before the arguments are filled in, so a translation has to keep
// placeholders that suit args.
void TAV_Input_Stream::Log(int severity, const QString& literal,
                           std::initializer_list<TFormatArg> args) const
{
    QString text;
    TranslateFor(literal, text);
    LogEventFmt(static_cast<TSeverity>(severity), text, args);
}

bool TAV_Input_Stream::SetupVideoProcessing(TImageProcessing* S, bool Wide, bool Verbose)
{
    // Every step is rebuilt; until the last one is in place the chain refuses pictures.
    FreeProcessing();
    // Kept without ownership, so the settings must outlive their use here. Null settings leave the
    // stream with no chain, and both ProcessPicture overloads then return false.
    m_settings = S;
    if (!S)
        return false;
    // Recorded before the build and kept even if it fails, so FormatChanged reports a difference
    // from the last attempt, not from the last chain that worked.
    Width = CodecWidth();
    Height = CodecHeight();
    pix_fmt = CodecPixFmt();
    // Every step after the first two sees the picture as it is shown.
    const bool turned = orientation.Turned();
    // A 720x576 picture turned on its side is shown as 576x720, and its pixel aspect is inverted
    // with it: 16:15 becomes 15:16.
    const int shownW = turned ? Height : Width, shownH = turned ? Width : Height;
    S->ComputeGeometry(shownW, shownH, Wide,
                       turned ? 1.0 / GetSampleAspect() : GetSampleAspect());

    TChainPlan plan;
    plan.width = Width;
    plan.height = Height;
    plan.pixFmt = pix_fmt;
    // The decoder's description, else the container's.
    const AVCodecContext* decoder = m_decoder ? m_decoder->Context() : nullptr;
    const AVCodecParameters* par = st ? st->codecpar : nullptr;
    // Colours are laid in three layers, container, decoder, then picture, and an unspecified value
    // lets the layer below show through. If the container says BT.709, the decoder nothing and the
    // picture BT.2020, the plan gets BT.2020.
    auto described = [](int value, int unspecified, int fallback) {
        return value != unspecified ? value : fallback;
    };
    if (par) {
        plan.colorSpace = par->color_space;
        plan.colorRange = par->color_range;
        plan.colorTrc = par->color_trc;
        plan.colorPrimaries = par->color_primaries;
    }
    if (decoder) {
        plan.colorSpace = described(decoder->colorspace, AVCOL_SPC_UNSPECIFIED, plan.colorSpace);
        plan.colorRange = described(decoder->color_range, AVCOL_RANGE_UNSPECIFIED, plan.colorRange);
        plan.colorTrc = described(decoder->color_trc, AVCOL_TRC_UNSPECIFIED, plan.colorTrc);
        plan.colorPrimaries =
            described(decoder->color_primaries, AVCOL_PRI_UNSPECIFIED, plan.colorPrimaries);
    }
    // Filled by TakeColoursOf and not cleared when the chain is freed, so a description taken once
    // also holds for later setups.
    plan.colorSpace = described(m_pictureColours.space, AVCOL_SPC_UNSPECIFIED, plan.colorSpace);
    plan.colorRange = described(m_pictureColours.range, AVCOL_RANGE_UNSPECIFIED, plan.colorRange);
    plan.colorTrc = described(m_pictureColours.trc, AVCOL_TRC_UNSPECIFIED, plan.colorTrc);
    plan.colorPrimaries =
        described(m_pictureColours.primaries, AVCOL_PRI_UNSPECIFIED, plan.colorPrimaries);
    plan.orientation = orientation;
    plan.croppedWidth = S->cropped_width;
    plan.croppedHeight = S->cropped_height;
    // Without a crop the size is limited to the shown picture, so that the plan asks for no rows
    // or columns beyond it: a height of 1088 on a 1080-line picture becomes 1080.
    if (S->HasCrop()) {
        plan.cropLeft = S->crop_left;
        plan.cropTop = S->crop_top;
    } else {
        plan.croppedWidth = std::min(plan.croppedWidth, shownW);
        plan.croppedHeight = std::min(plan.croppedHeight, shownH);
    }
    // whole_pictures has to act both here and on scaleFields below: a picture already deinterlaced
    // is one moment and must not be resized as two fields.
    plan.deinterlace = S->IsFfmpegDeinterlace() || whole_pictures;
    if (S->NeedsPostprocess()) {
        plan.postprocess = S->GetPostprocFilterString().toLatin1();
        plan.carriesPictures = S->denoise || S->auto_brightness;
    }
    plan.pad = S->NeedsPadding();
    plan.targetWidth = S->target_width;
    plan.targetHeight = S->target_height;
    plan.padTop = S->pad_top;
    plan.padBottom = S->pad_bottom;
    plan.padLeft = S->pad_left;
    plan.padRight = S->pad_right;
    // The settings keep Y, Cr, Cb; the planes are Y, Cb, Cr.
    const auto color = S->GetPadColorYCrCb();
    plan.padColor[0] = color[0];
    plan.padColor[1] = color[2];
    plan.padColor[2] = color[1];
    plan.scale = S->NeedsScale();
    plan.scaledWidth = S->GetScaledWidth();
    plan.scaledHeight = S->GetScaledHeight();
    plan.scaleFlags = S->GetScaleFlags();
    plan.scaleFields = S->deinterleave_method == IDM_NONE && !whole_pictures;
    plan.scalerThreads = m_scalerThreads;

    const bool built = m_chain.Setup(plan);
    if (built) {
        // One counter serves the streams of the whole process, atomic so that setups on different
        // threads still get different numbers. It starts at 1; a failed setup keeps the 0 that
        // FreeProcessing left.
        static std::atomic<uint64_t> setups{0};
        m_chainGeneration = ++setups;
    }
    if (!Verbose)
        return built;
    // What each step that was built does, in the chain's order.
    using Step = TPictureChain::Failure;
    // The result is settled by now and the rest only logs. A step is reported when the plan needs
    // it and it was really built, so a setup that broke off does not claim later steps. Convert
    // may also be there just for the colours; a planar 4:2:0 source then gets only the line about
    // the matrix.
    if (m_chain.NeedsConvert() && m_chain.Built(Step::Convert) && pix_fmt != AV_PIX_FMT_YUV420P)
        Log(EVT_INFO, QStringLiteral("Video processing: convert format %s->%s"),
            {PixelFormatDescription(pix_fmt), PixelFormatDescription(AV_PIX_FMT_YUV420P)});
    if (m_chain.ColourRoad() == TColourRoad::Matrix && m_chain.Built(Step::Convert))
        Log(EVT_INFO, QStringLiteral("Video processing: colours %s->BT.601"),
            {QString::fromLatin1(
                av_color_space_name(static_cast<AVColorSpace>(SourceMatrixOf(plan))))});
    // The tone mapping is told in the title's log (it is a change of
    // the pictures a user sees); here only its failure.
    if (m_chain.ColourRoad() == TColourRoad::ToneMap && !m_chain.Built(Step::ToneMap))
        Log(EVT_ERROR, QStringLiteral("Cannot set up the HDR tone mapping (%s)"),
            {QString::fromLatin1(ToneMapFilters(plan))});
    if (m_chain.NeedsOrient() && m_chain.Built(Step::Orient))
        Log(EVT_INFO, QStringLiteral("Video processing: shown upright (%d*%d)->(%d*%d)"),
            {Width, Height, shownW, shownH});
    if (S->HasCrop() && m_chain.Built(Step::Crop))
        Log(EVT_INFO,
            QStringLiteral("Video processing: Crop (Left:%d - Top:%d - Right:%d - Bottom:%d)"),
            {S->crop_left, S->crop_top, S->crop_right, S->crop_bottom});
    if (m_chain.NeedsDeinterlace() && m_chain.Built(Step::Deinterlace))
        Log(EVT_INFO, QStringLiteral("Video processing: Deinterlace (%d*%d)"),
            {plan.croppedWidth, plan.croppedHeight});
    if (m_chain.NeedsPostprocessing() && m_chain.Built(Step::Postprocess))
        Log(EVT_INFO, QStringLiteral("Video processing: %s"), {S->GetFilterSummary()});
    if (m_chain.NeedsPad() && m_chain.Built(Step::Pad))
        Log(EVT_INFO,
            QStringLiteral("Video processing: Pad (Left:%d - Top:%d - Right:%d - Bottom:%d)"),
            {S->pad_left, S->pad_top, S->pad_right, S->pad_bottom});
    if (m_chain.SetupFailure() == Step::Scale)
        Log(EVT_ERROR,
            QStringLiteral("Cannot allocate image rescaler from (%dx%d) to (%dx%d) flags 0x%08X"),
            {plan.croppedWidth, plan.croppedHeight, plan.scaledWidth, plan.scaledHeight,
             plan.scaleFlags});
    else if (m_chain.NeedsScaling() && built)
        Log(EVT_INFO, QStringLiteral("Video processing: %s resampler (%d*%d)->(%d*%d)"),
            {S->GetResampleMethodName(), plan.croppedWidth, plan.croppedHeight, plan.scaledWidth,
             plan.scaledHeight});
    return built;
}

bool TAV_Input_Stream::ProcessPicture(const AVFrame* frame, TAvPicture& result)
{
    // Covers a stream without settings. After FreeProcessing the settings pointer is still set,
    // and it is the chain itself that refuses.
    return m_settings && m_chain.Process(frame, result);
}

bool TAV_Input_Stream::ProcessPicture(const TAvPicture& picture, int width, int height, int pixFmt,
                                      TAvPicture& result, bool interlaced)
{
    if (!m_settings)
        return false;
    return m_chain.Process(picture, width, height, pixFmt, result, interlaced);
}

bool TAV_Input_Stream::FreeProcessing()
{
    // Returns to 0 so that whoever remembers the number of an earlier chain can tell it is gone.
    m_chainGeneration = 0;
    return m_chain.Free();
}

bool TAV_Input_Stream::TakeColoursOf(const AVFrame& frame)
{
    if (!m_chain.Ready())
        return false;
    // Only what the picture says: a picture without a description keeps the
    // chain's, and one that only names what the chain assumed changes nothing.
    TChainPlan now = m_chain.Plan();
    // The picture's values are laid over a copy of the present plan, so the comparison below sees
    // a complete description even when the picture names just one of the four.
    if (frame.colorspace != AVCOL_SPC_UNSPECIFIED)
        now.colorSpace = frame.colorspace;
    if (frame.color_range != AVCOL_RANGE_UNSPECIFIED)
        now.colorRange = frame.color_range;
    if (frame.color_trc != AVCOL_TRC_UNSPECIFIED)
        now.colorTrc = frame.color_trc;
    if (frame.color_primaries != AVCOL_PRI_UNSPECIFIED)
        now.colorPrimaries = frame.color_primaries;
    if (SameColourSteps(now, m_chain.Plan()))
        return false;
    // The chain still works by its old plan, so further pictures like this one return true again
    // until SetupVideoProcessing has run.
    m_pictureColours = {now.colorSpace, now.colorRange, now.colorTrc, now.colorPrimaries};
    return true;
}

bool TAV_Input_Stream::FormatChanged() const
{
    if (!st)
        return false;
    // Width, Height and pix_fmt are those of the last setup, so setting pix_fmt to -1 makes this
    // true for a codec with a known format.
    return CodecWidth() != Width || CodecHeight() != Height || CodecPixFmt() != pix_fmt;
}

bool TAV_Input_Stream::IsInfoComplete() const
{
    switch (st_stream_type) {
        case kStreamKindVideo: {
            if (Width < 1 || Height < 1)
                return false;
            // At 25 frames per second one counted frame is enough; at 50, or while the rate is
            // still 0, it takes 120.
            const bool usualRate = frame_rate >= 23.5 && frame_rate <= 30.5;
            return frame_count >= (usualRate ? 1 : 120);
        }
        case kStreamKindAudio:
            // These two need 12 packets while the bit rate is unknown, and one as soon as it is at
            // least 1.
            if (st_codec_id == CODEC_ID_AC3 || st_codec_id == CODEC_ID_DTS)
                return packet_count >= (Bitrate >= 1 ? 1u : 12u);
            return packet_count >= 1;
        // Subtitles and other kinds never hold up the probe.
        default:
            return true;
    }
}

}  // namespace kf
