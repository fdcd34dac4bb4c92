// Times the overlay blend forms over one 720x576 luma plane (line size 768,
// as FFmpeg pads frames). Run by scripts/bench-blend; not a test.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "input/overlay_blend.h"

using namespace kf;

namespace {

constexpr int kWidth = 720, kHeight = 576, kLineSize = 768, kFrames = 400;

double MsPerFrame(TBlendProc proc, const TAvPicture& add, const TAvPicture& mult,
                  const TAvPicture& dest)
{
    proc(0, 0, kWidth, kHeight, add, mult, dest);  // warm caches
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i)
        proc(0, 0, kWidth, kHeight, add, mult, dest);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / kFrames;
}

}  // namespace

int main()
{
    std::mt19937 rng(1);
    std::vector<uint8_t> a(size_t(kLineSize) * kHeight), m(a.size()), d(a.size());
    for (auto* v : {&a, &m, &d})
        for (uint8_t& b : *v)
            b = uint8_t(rng() & 0x3F);  // small values keep the sums below saturation
    TAvPicture add, mult, dest;
    add.data[0] = a.data();
    mult.data[0] = m.data();
    dest.data[0] = d.data();
    add.linesize[0] = mult.linesize[0] = dest.linesize[0] = kLineSize;

    const double plain = MsPerFrame(&BlendPlain, add, mult, dest);
    std::printf("BlendPlain %8.3f ms/frame\n", plain);
#ifdef KF_HAVE_X86_BLEND
    const double mmx = MsPerFrame(&BlendMmx, add, mult, dest);
    const double sse2 = MsPerFrame(&BlendSse2, add, mult, dest);
    std::printf("BlendMmx   %8.3f ms/frame (%.1fx plain)\n", mmx, plain / mmx);
    std::printf("BlendSse2  %8.3f ms/frame (%.1fx plain)\n", sse2, plain / sse2);
#endif
    return 0;
}
