#include "engine/title_transcode.h"

extern "C" {
#include <libavutil/fifo.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

#include "engine/copied_audio_check.h"
#include "input/audio/audio_file.h"

namespace kf {

TTranscodeStream::TTranscodeStream() = default;

TTranscodeStream::~TTranscodeStream()
{
    av_fifo_freep2(&fifo);
    swr_free(&to_s16);
    if (has_pending)
        avsubtitle_free(&pending);
}

const TPacketStamp* TTranscodeStream::Recall(int64_t number) const
{
    const size_t kept = size_t(std::min<int64_t>(remembered, int64_t(stamps.size())));
    for (size_t k = 0; k < kept; ++k)
        if (stamps[k].number == number)
            return &stamps[k];
    return nullptr;
}

const TPacketStamp* TTranscodeStream::RecallFrom(int64_t number) const
{
    const size_t kept = size_t(std::min<int64_t>(remembered, int64_t(stamps.size())));
    const TPacketStamp* best = nullptr;
    for (size_t k = 0; k < kept; ++k)
        if (stamps[k].number >= number && (!best || stamps[k].number < best->number))
            best = &stamps[k];
    return best;
}

TTranscodeState::TTranscodeState() = default;

TTranscodeState::~TTranscodeState() = default;

}  // namespace kf
