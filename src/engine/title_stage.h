// The driver's own title stage: output set-up and transcoding of a title
// over its context.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/job_stages.h"

namespace kf {

class AvConverter;
class Tav_titleset;
class tmux_titleset;

class TAvTitleStage : public TTitleStage {
public:
    bool OpenOutput(AvConverter& driver, TTitleContext& title) override;
    int32_t TranscodeTitleset(AvConverter& driver, TTitleContext& title) override;
    int64_t DuplicatedFrames() const override { return m_duplicated; }
    int64_t DroppedFrames() const override { return m_dropped; }
    int64_t SubtitleFrames(int32_t index) const override;
    std::vector<TShortSegment> ShortSegments() const override { return m_short; }
    int64_t SilencedFrames() const override { return m_silenced; }
    std::vector<int32_t> SilentSoundStreams() const override { return m_silentSound; }
    int64_t LostSubtitles() const override { return m_lostSubtitles; }

private:
    int64_t m_duplicated = 0;
    int64_t m_dropped = 0;
    std::vector<int64_t> m_subtitles;
    std::vector<TShortSegment> m_short;
    int64_t m_silenced = 0;
    std::vector<int32_t> m_silentSound;
    int64_t m_lostSubtitles = 0;
};

// Converts one titleset into the driver's output folder through the job's
// own set-up (PrepareTitle with the whole size target for this title, then
// the driver's title stage) into record, which stands for the IFO stage's.
// Inputs must be open. 0 on success, else an ETranscodeResult. kept, when
// given, receives the title's context afterwards (what is left of it).
int32_t ConvertOneTitle(AvConverter& driver, Tav_titleset& ts, tmux_titleset& record,
                        int32_t number = 1, std::unique_ptr<TTitleContext>* kept = nullptr);

}  // namespace kf
