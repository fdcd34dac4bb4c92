// The speakers of sound whose channels name none: past the usual layouts
// every channel reaches a full-range speaker of the disc's 5.1 and none the
// LFE, whose bass alone would be heard.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <vector>

#include "input/audio/unnamed_channels.h"

namespace kf {
namespace {

TEST(UnnamedChannels, EveryChannelPastTheUsualLayoutsReachesAFullRangeSpeaker)
{
    AVChannelLayout out = AV_CHANNEL_LAYOUT_5POINT1_BACK;
    const int lfe = av_channel_layout_index_from_channel(&out, AV_CHAN_LOW_FREQUENCY);
    ASSERT_GE(lfe, 0);
    for (const int channels : {12, 14, 15, 16, 21, 24, 32}) {
        SCOPED_TRACE(channels);
        const std::vector<double> m = FoldUnnamedChannels(channels, out);
        ASSERT_EQ(m.size(), size_t(out.nb_channels) * size_t(channels));
        double loudestRow = 0;
        for (int o = 0; o < out.nb_channels; ++o) {
            double row = 0;
            for (int c = 0; c < channels; ++c)
                row += std::fabs(m[size_t(o) * channels + c]);
            loudestRow = std::max(loudestRow, row);
        }
        EXPECT_LE(loudestRow, 1.0 + 1e-9) << "no speaker louder than the loudest channel";
        for (int c = 0; c < channels; ++c) {
            double heard = 0;
            for (int o = 0; o < out.nb_channels; ++o)
                if (o != lfe)
                    heard = std::max(heard, m[size_t(o) * channels + c]);
            EXPECT_GT(heard, 0.05) << "channel " << c;
            EXPECT_EQ(m[size_t(lfe) * channels + c], 0.0) << "channel " << c << " on the LFE";
        }
    }
}

}  // namespace
}  // namespace kf
