// The disc's matrix for pictures made with another: 8-bit planar 4:2:0
// YCbCr of one matrix becomes standard-range BT.601 YCbCr. From one matrix
// to another through RGB is linear: chroma depends on chroma alone, and luma
// moves by one amount for the pixels a chroma sample colours. So no RGB
// picture is made and the step costs a few operations a pixel; run on the
// resized picture it costs a fraction of a conversion at the source's size.
// Results are kept within the standard range (as a conversion through RGB
// clips at black and white); colours no RGB makes are not clipped further.
#pragma once

#include <cstdint>

#include "foundation/ffmpeg_binding.h"

namespace kf {

class TColourMatrix {
public:
    // matrix: the source's AVColorSpace (BT.709, BT.2020, SMPTE 240M, FCC,
    // BT.601); fullRange: its pictures are in full range. False for a
    // matrix without YCbCr weights of its own.
    bool Setup(int matrix, bool fullRange);
    bool Ready() const { return m_ready; }

    // width x height of from into to (the same picture: in place). Interlaced
    // pictures take each chroma row's colour to the rows of its own field.
    void Apply(const TAvPicture& from, TAvPicture& to, int width, int height,
               bool interlaced) const;

private:
    bool m_ready = false;
    bool m_fullRange = false;
    // Standard-range luma of a full-range luma value, in 1/256 code values.
    int m_luma[256] = {};
    // What a Cb (u) and a Cr (v) value, less 128, add to luma, and the
    // BT.601 Cb and Cr they give (around 128), in code values.
    float m_lumaU = 0, m_lumaV = 0, m_cbU = 0, m_cbV = 0, m_crU = 0, m_crV = 0;
};

}  // namespace kf
