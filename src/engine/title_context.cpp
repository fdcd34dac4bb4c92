#include "engine/title_context.h"

#include "engine/U_av_convert_50.h"
#include "engine/U_av_convert_50_output.h"
#include "engine/encode/dvd_output.h"
#include "engine/mux/mux_titleset.h"
#include "engine/video_encoder_thread.h"
#include "foundation/U_FileCluster.h"
#include "foundation/processor_info.h"
#include "input/av_titlesets.h"
#include "model/chapters.h"

namespace kf {

namespace {

// The source frame rate feeding the first video output stream in its first segment.
double SourceFrameRate(const Tav_titleset& ts)
{
    if (ts.output().video().Count() == 0)
        return 0;
    const auto& inputs = ts.output().video().GetItem(0)->Inputs();
    if (inputs.empty())
        return 0;
    const auto* s = dynamic_cast<const Tinput_stream*>(inputs[0]);
    return s ? s->frame_rate : 0;
}

}  // namespace

TTitleContext::TTitleContext(AvConverter& d)
    : driver(d),
      titleset(d.CurrentTitleset),
      record(d.CurrentMuxTitleset),
      frame_compensation(d.FrameCompensation),
      no_gap_fix(d.NoGapFix),
      codec_threads(std::clamp(d.CodecThreads, 1, UsableProcessors())),
      video_encoders(VideoEncoderCount(d.VideoEncoders, codec_threads)),
      video_run_groups(d.VideoRunGroups > 0 ? d.VideoRunGroups : RunGroupCount(video_encoders)),
      chain_threads(ChainThreadCount(d.ChainThreads, video_encoders)),
      parameters(d.Parameters)
{
}

TTitleContext::~TTitleContext()
{
    // The encoder side goes first: it may still hold the multiplexer.
    encoder.reset();
}

int64_t TTitleContext::StampFrameTicks() const
{
    return titleset && !titleset->IsPal() ? kNtscFrameTicks : kPalFrameTicks;
}

int32_t TTitleContext::ChapterNumber() const
{
    if (encoder)
        return encoder->ChapterNumber();
    const Tchapter* chapter = titleset ? titleset->Chapters().GetCurrentChapter() : nullptr;
    return chapter ? chapter->Index() + 1 : 1;
}

void TTitleContext::Log(TSeverity severity, const QString& format,
                        std::initializer_list<TFormatArg> args)
{
    driver.Log(severity, format, args);
}

void TTitleContext::LogText(TSeverity severity, const QString& text)
{
    driver.LogText(severity, text);
}

QString TTitleContext::Translate(const QString& text) const
{
    return driver.Translate(text);
}

std::unique_ptr<TTitleContext> PrepareTitle(AvConverter& driver, Tav_titleset& ts,
                                            tmux_titleset* record, int32_t number, int64_t B,
                                            int64_t D)
{
    driver.CurrentTitleset = &ts;
    // The title stage and the menus add this titleset's generated duration.
    ts.written_bytes = 0;
    const int64_t duration = ts.GetVideoDuration();
    if (!driver.SetBudgetBitrate(B, D, duration, AvConverter::kTitleRateMargin, true))
        return nullptr;
    driver.CurrentInputPosition = 0;
    driver.CurrentInputSize = ts.GetClusterSize();
    driver.CurrentMuxTitleset = record;
    if (record)
        record->wide_screen = ts.IsWide();
    driver.VideoStreamCount = ts.output().video().Count();
    driver.AudioStreamCount = ts.output().audio().Count();
    driver.SubpictureStreamCount = ts.output().subtitle().Count();
    driver.Parameters.packet_size = kDvdPackSize;
    driver.Parameters.mux_rate = kDvdMuxRate;
    driver.Parameters.max_b_frames = kDvdMaxBFrames;
    if (record)
        record->SetResolution(ts.GetOutputResolution());
    const bool pal = ts.IsPal();
    driver.FrameCompensation = AvConverter::NeedsFrameCompensation(pal, SourceFrameRate(ts));
    if (record)
        record->SetFrameRate(pal ? 25 : 30);
    driver.OutputCluster().PrepareTitleSetOutput(number, false);
    driver.OutputCluster().DeleteFiles();
    return std::make_unique<TTitleContext>(driver);
}

}  // namespace kf
