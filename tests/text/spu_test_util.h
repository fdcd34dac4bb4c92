// Small builders shared by the sub-picture tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "text/spu.h"
#include "text/sub_palette.h"
#include "text/sub_picture.h"

namespace kf::test {

inline SubPictureRect MakeRect(int x, int y, int w, int h, std::vector<uint8_t> pixels,
                               std::vector<uint32_t> rgbaPalette = {})
{
    SubPictureRect r = SubPictureRect::Blank(x, y, w, h);
    if (!pixels.empty())
        r.bitmap = std::move(pixels);
    r.nb_colors = int(rgbaPalette.size());
    r.palette = std::move(rgbaPalette);
    return r;
}

inline SubPicture MakePicture(std::vector<SubPictureRect> rects, int64_t startMs = 0,
                              int64_t endMs = 0)
{
    SubPicture p;
    p.rects = std::move(rects);
    p.start_display_time = startMs;
    p.end_display_time = endMs;
    return p;
}

inline std::vector<uint8_t> EncodeUnit(const SubPicture& pic, TSub_Palette* palette = nullptr)
{
    TSPUH unit;
    const int size = unit.Encode(pic, palette);
    return std::vector<uint8_t>(unit.GetData(), unit.GetData() + size);
}

// Decodes a unit from an exactly sized heap copy, so that the address
// sanitizer sees any read past its end.
inline SubPicture DecodeUnit(const std::vector<uint8_t>& bytes,
                             const TSub_Palette* palette = nullptr, int* loaded = nullptr)
{
    TSPUH unit;
    const int size = unit.LoadPacket(bytes.data(), int(bytes.size()));
    if (loaded)
        *loaded = size;
    SubPicture pic;
    unit.DecodeToSubtitle(pic, palette);
    return pic;
}

// Index bitmap made of runs of random length and value, so lines of any
// width stay well inside the line budget.
inline std::vector<uint8_t> RandomRuns(std::mt19937& rng, int w, int h, int maxRun, int colours = 4)
{
    std::vector<uint8_t> px(size_t(w) * size_t(h));
    std::uniform_int_distribution<int> run(1, maxRun), value(0, colours - 1);
    size_t i = 0;
    while (i < px.size()) {
        const uint8_t v = uint8_t(value(rng));
        for (int n = run(rng); n > 0 && i < px.size(); --n)
            px[i++] = v;
    }
    return px;
}

// The four colours most tests use: transparent background, then opaque.
inline std::vector<uint32_t> OpaquePalette()
{
    return {SwapRedBlue(0xFF101010u), SwapRedBlue(0xFFFFFFFFu), SwapRedBlue(0xFF000000u),
            SwapRedBlue(0xFFFF0000u)};
}

}  // namespace kf::test
