// Blu-ray (PGS) subtitle packets are checked segment by segment before the
// decoder sees them: every length within its packet, the canvas no larger
// than a Blu-ray picture, objects within the canvas and their run-length
// data within what an object of that size can take. A display set that fails
// is refused whole.
#pragma once

#include <QString>
#include <cstdint>

namespace kf {

// Segment types of a display set.
enum : uint8_t {
    PGS_PALETTE = 0x14,
    PGS_OBJECT = 0x15,
    PGS_COMPOSITION = 0x16,
    PGS_WINDOWS = 0x17,
    PGS_END = 0x80,
};

// The largest canvas taken: a UHD picture.
constexpr int kMaxPgsCanvasWidth = 3840;
constexpr int kMaxPgsCanvasHeight = 2160;

// What a stream's earlier display sets said that later ones are held to.
struct TPgsCanvas {
    int width = 0;  // 0: no composition seen yet
    int height = 0;
};

// Checks one packet (one or more whole segments). Answers an empty text when
// it may be decoded, else why not; `canvas` follows the packet's composition.
QString CheckPgsPacket(const uint8_t* data, int size, TPgsCanvas& canvas);

}  // namespace kf
