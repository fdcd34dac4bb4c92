// What one disc (and one menu page) can hold. Loaders refuse or cut lists
// past these before building anything, so a hostile file cannot make them
// build a hundred thousand items.
#pragma once

#include <cstdint>

namespace kf {

// Most titlesets a disc holds.
constexpr int kMaxTitlesets = 99;
// Most channels of a DVD audio stream the program writes (AC-3 5.1); more
// are folded down to these.
constexpr int kMaxDiscAudioChannels = 6;
// Most chapters of a title.
constexpr int kMaxTitleChapters = 99;

// Templates: pages of one template, graphic blocks of one page, pictures and
// animation frames of one block.
constexpr int kMaxTemplatePages = 99;
constexpr int kMaxPageBlocks = 64;
// Buttons of one menu page: what a DVD's highlight information can address.
constexpr int kMaxPageButtons = 36;
constexpr int kMaxBlockPictures = 256;

// Numbers read from project files and templates are taken only inside these,
// so no later sum or product of them can overflow.
// Times, in microseconds: durations 0..kMaxStoredTime, offsets within
// +-kMaxStoredTime (100 hours: far past any disc and past the wrap of a
// 33-bit 90 kHz timestamp; in 27 MHz ticks still a millionth of the range).
constexpr int64_t kMaxStoredTime = int64_t(100) * 3600 * 1000000;
// Picture geometry, in pixels: sizes 0..kMaxPictureExtent, positions within
// +-kMaxPictureExtent.
constexpr int64_t kMaxPictureExtent = 16384;

}  // namespace kf
