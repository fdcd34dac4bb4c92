// Sources that give a channel count but name no speakers (PCM merged from
// mono tracks, say): the speakers they are heard from.
#pragma once

#include <vector>

struct AVChannelLayout;

namespace kf {

// The layout taken for `channels` unnamed channels: the usual one of each
// count up to 7.1, then 7.1 with the back centre (9), the pair beside the
// front centre (10) or both (11). False for larger counts (`layout` is left
// alone): those are folded by FoldUnnamedChannels. (FFmpeg's own guesses for
// 16 and 24 channels hold speakers its down-mix leaves silent.)
bool UnnamedChannelLayout(int channels, AVChannelLayout& layout);

// A mixing matrix (rows: the speakers of `out`, columns: the source's
// channels) for more channels than UnnamedChannelLayout has a layout for:
// they take the full-range speakers of its 11-channel layout in their order
// (none of them the LFE), over again after the last, so that every one of
// them is heard whole; no output is louder than the loudest input. Empty
// when the mix cannot be built.
std::vector<double> FoldUnnamedChannels(int channels, const AVChannelLayout& out);

}  // namespace kf
