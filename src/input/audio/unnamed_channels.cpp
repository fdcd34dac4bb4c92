#include "input/audio/unnamed_channels.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kf {
namespace {

// The usual layout of each count; past 7.1 the back centre and the pair
// beside the front centre, the speakers left that FFmpeg's down-mix folds.
// (Three anonymous channels are no 2.1, FFmpeg's guess, which would leave
// the third to the LFE: nothing but its bass would play.)
constexpr uint64_t kUsualLayouts[] = {
    AV_CH_LAYOUT_MONO,
    AV_CH_LAYOUT_STEREO,
    AV_CH_LAYOUT_SURROUND,
    AV_CH_LAYOUT_QUAD,
    AV_CH_LAYOUT_5POINT0_BACK,
    AV_CH_LAYOUT_5POINT1_BACK,
    AV_CH_LAYOUT_6POINT1,
    AV_CH_LAYOUT_7POINT1,
    AV_CH_LAYOUT_7POINT1 | AV_CH_BACK_CENTER,
    AV_CH_LAYOUT_7POINT1_WIDE_BACK | AV_CH_SIDE_LEFT | AV_CH_SIDE_RIGHT,
    AV_CH_LAYOUT_7POINT1_WIDE_BACK | AV_CH_SIDE_LEFT | AV_CH_SIDE_RIGHT | AV_CH_BACK_CENTER,
};
constexpr int kUsualCount = int(std::size(kUsualLayouts));

// FFmpeg 5.1 builds (and scales) a whole square matrix of its channel limit,
// whatever the stride: the matrix is asked for at that size.
constexpr int kSwrMatrixSide = 64;

}  // namespace

bool UnnamedChannelLayout(int channels, AVChannelLayout& layout)
{
    if (channels < 1 || channels > kUsualCount)
        return false;
    return av_channel_layout_from_mask(&layout, kUsualLayouts[channels - 1]) == 0;
}

std::vector<double> FoldUnnamedChannels(int channels, const AVChannelLayout& out)
{
    const int outputs = out.nb_channels;
    if (channels < 1 || outputs < 1 || outputs > kSwrMatrixSide)
        return {};
    const int named = std::min(channels, kUsualCount);
    AVChannelLayout usual{};
    if (av_channel_layout_from_mask(&usual, kUsualLayouts[named - 1]) < 0)
        return {};
    std::vector<double> speakers(size_t(kSwrMatrixSide) * kSwrMatrixSide);
    if (swr_build_matrix2(&usual, &out, M_SQRT1_2, M_SQRT1_2, 0.0, 1.0, 1.0, speakers.data(),
                          kSwrMatrixSide, AV_MATRIX_ENCODING_NONE, nullptr) < 0)
        return {};
    // Past the usual layouts no channel is the LFE (nothing but its bass
    // would play): they all go round the full-range speakers.
    std::vector<int> fullRange;
    const int lfe = av_channel_layout_index_from_channel(&usual, AV_CHAN_LOW_FREQUENCY);
    for (int k = 0; k < named; ++k)
        if (channels <= kUsualCount || k != lfe)
            fullRange.push_back(k);
    std::vector<double> matrix(size_t(outputs) * size_t(channels));
    double loudest = 0;
    for (int o = 0; o < outputs; ++o) {
        double sum = 0;
        for (int c = 0; c < channels; ++c) {
            const int speaker = fullRange[size_t(c) % fullRange.size()];
            const double gain = speakers[size_t(o) * kSwrMatrixSide + speaker];
            matrix[size_t(o) * channels + c] = gain;
            sum += std::fabs(gain);
        }
        loudest = std::max(loudest, sum);
    }
    if (loudest > 1)
        for (double& gain : matrix)
            gain /= loudest;
    return matrix;
}

}  // namespace kf
