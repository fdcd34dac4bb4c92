// The disc's matrix for pictures made with another: 8-bit planar 4:2:0
// YCbCr of one matrix becomes standard-range BT.601 YCbCr. Each 2x2 block
// goes through RGB and back as a whole conversion would (RGB outside the
// cube clipped to it), so the result matches one that passes through an RGB
// picture, without the picture: run on the resized picture it costs a
// fraction of a conversion at the source's size.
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
    // Source code values to RGB (219: white).
    float m_lumaOffset = 16, m_lumaScale = 1, m_chromaScale = 1;
    float m_rv = 0, m_gu = 0, m_gv = 0, m_bu = 0;
    // RGB to BT.601 standard-range code values.
    float m_kr = 0, m_kg = 0, m_kb = 0, m_cb = 0, m_cr = 0;
    // The same in 1/256 code values, by code value: luma as RGB's common part
    // (16 added), the RGB offsets each chroma value gives, and what those
    // add to the BT.601 luma and chroma. Inside the cube the conversion is
    // linear: luma moves by one amount for the block, chroma depends on
    // chroma alone.
    int m_luma[256] = {};
    int m_red[256] = {}, m_greenU[256] = {}, m_greenV[256] = {}, m_blue[256] = {};
    int m_lumaU[256] = {}, m_lumaV[256] = {};
    int m_cbU[256] = {}, m_cbV[256] = {}, m_crU[256] = {}, m_crV[256] = {};
};

}  // namespace kf
