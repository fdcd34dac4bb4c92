/*
 * Runs each blend routine built for the platform over the same byte planes and compares the result
 * with a scalar formula, first on chosen edge values and then on random geometry. AllForms
 * supplies the routines, Plane wraps test vectors as pictures, and Expected gives the reference
 * byte. Further tests check that bad geometry is refused with the frame unchanged, and that the
 * CPU flags lead to the right routine. The blend works in place on the destination, so the tests
 * build a new destination for each call.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "input/overlay_blend.h"

namespace kf {
namespace {

struct TForm {
    const char* Name;
    TBlendProc Proc;
};

std::vector<TForm> AllForms()
{
    std::vector<TForm> forms{{"Plain", &BlendPlain}};
#ifdef KF_HAVE_X86_BLEND
    forms.push_back({"Mmx", &BlendMmx});
    forms.push_back({"Sse2", &BlendSse2});
#endif
    return forms;
}

// The division drops the fraction, so a multiplier of 255 is not quite neutral: 255 * 255 / 256
// gives 254, and 1 * 255 / 256 gives 0. The sum is formed in int and capped before narrowing, so
// 254 + 10 becomes 255 instead of wrapping to 8.
uint8_t Expected(uint8_t d, uint8_t m, uint8_t a)
{
    const int v = d * m / 256 + a;
    return uint8_t(v > 255 ? 255 : v);
}

// The picture only points into bytes, so the vector must outlive it and must not be resized
// meanwhile. Only plane 0 is set.
TAvPicture Plane(std::vector<uint8_t>& bytes, int lineSize)
{
    TAvPicture p;
    p.data[0] = bytes.data();
    p.linesize[0] = lineSize;
    return p;
}

TEST(OverlayBlend, EdgeValuesGiveTheFormulaInEveryForm)
{
    struct Case {
        uint8_t D, M, A, Want;
    };
    const Case cases[] = {
        {255, 255, 0, 254}, {1, 255, 0, 0},      {77, 0, 200, 200},
        {255, 0, 200, 200}, {255, 255, 10, 255}, {128, 128, 3, 67},
    };
    // 23 bytes: one 16-byte step, one 8-byte step left out, single bytes after.
    const int w = 23;
    for (const TForm& form : AllForms()) {
        for (const Case& c : cases) {
            std::vector<uint8_t> d(w, c.D), m(w, c.M), a(w, c.A);
            ASSERT_TRUE(form.Proc(0, 0, w, 1, Plane(a, w), Plane(m, w), Plane(d, w)));
            for (int i = 0; i < w; ++i)
                ASSERT_EQ(d[i], c.Want) << form.Name << " D=" << int(c.D) << " M=" << int(c.M)
                                        << " A=" << int(c.A) << " byte " << i;
        }
    }
}

// Random overlays with padded rows: every form equals the formula byte for byte
// inside the overlay and leaves everything else alone. The last row of each
// plane ends exactly at the overlay's right edge, so a read or write past it
// hits the end of the allocation (found under AddressSanitizer).
TEST(OverlayBlend, RandomRowsMatchFormulaAndStayInside)
{
    // The fixed seed repeats the same sequence on each run with a given standard library, so a
    // failing iteration can be reproduced.
    std::mt19937 rng(20240611);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::vector<TForm> forms = AllForms();
    for (int iter = 0; iter < 400; ++iter) {
        const int w = rnd(1, 70);
        const int rows = rnd(1, 4);
        // The three line sizes are drawn separately, so a routine that steps one plane by
        // another's line size gives wrong rows.
        const int addLs = w + rnd(0, 37);
        const int multLs = w + rnd(0, 37);
        const int destLs = w + rnd(0, 37);
        // This bound keeps x + w within destLs, which the blend requires.
        const int x = rnd(0, destLs - w);
        const int y = rnd(0, 2);
        std::vector<uint8_t> add(size_t((rows - 1) * addLs + w));
        std::vector<uint8_t> mult(size_t((rows - 1) * multLs + w));
        // The y rows above and x bytes to the left are part of the buffer. With y 2, rows 3,
        // destLs 20, x 4 and w 10 it holds 4 * 20 + 14 = 94 bytes.
        std::vector<uint8_t> dest0(size_t((y + rows - 1) * destLs + x + w));
        for (auto* v : {&add, &mult, &dest0})
            for (uint8_t& b : *v)
                b = uint8_t(rnd(0, 255));
        // Starting from a copy means bytes outside the overlay must keep their random values for
        // the comparison to hold.
        std::vector<uint8_t> want = dest0;
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < w; ++i) {
                uint8_t& d = want[size_t((y + r) * destLs + x + i)];
                d = Expected(d, mult[size_t(r * multLs + i)], add[size_t(r * addLs + i)]);
            }
        const std::vector<uint8_t> add0 = add, mult0 = mult;
        for (const TForm& form : forms) {
            std::vector<uint8_t> dest = dest0;
            ASSERT_TRUE(form.Proc(x, y, w, rows, Plane(add, addLs), Plane(mult, multLs),
                                  Plane(dest, destLs)));
            ASSERT_EQ(dest, want) << form.Name << " W=" << w << " X=" << x << " rows=" << rows
                                  << " line sizes " << addLs << "/" << multLs << "/" << destLs;
            ASSERT_EQ(add, add0);
            ASSERT_EQ(mult, mult0);
        }
    }
}

TEST(OverlayBlend, RowsOutsideALineSizeAreRefused)
{
    struct Case {
        const char* What;
        int X, Y, W, Rows, AddLs, MultLs, DestLs;
    };
    // The 17-byte rows exceed a line size of 16 by just one. In the X + W row the width alone
    // fits, but 20 + 16 = 36 passes 32.
    const Case cases[] = {
        {"W above the addend's line size", 0, 0, 17, 1, 16, 32, 32},
        {"W above the multiplier's line size", 0, 0, 17, 1, 32, 16, 32},
        {"W above the frame's line size", 0, 0, 17, 1, 32, 32, 16},
        {"X + W past the frame's row", 20, 0, 16, 1, 32, 32, 32},
        {"negative X", -1, 0, 8, 1, 32, 32, 32},
        {"negative Y", 0, -1, 8, 1, 32, 32, 32},
        {"negative W", 0, 0, -8, 1, 32, 32, 32},
        {"negative rows", 0, 0, 8, -1, 32, 32, 32},
        {"flipped frame", 0, 0, 8, 1, 32, 32, -32},
    };
    for (const TForm& form : AllForms()) {
        for (const Case& c : cases) {
            // A blended byte would become 100 * 128 / 256 + 9 = 59, so even one written pixel
            // shows up against d0.
            std::vector<uint8_t> a(64, 9), m(64, 128), d(64, 100);
            const std::vector<uint8_t> d0 = d;
            TAvPicture dp = Plane(d, c.DestLs);
            EXPECT_FALSE(
                form.Proc(c.X, c.Y, c.W, c.Rows, Plane(a, c.AddLs), Plane(m, c.MultLs), dp))
                << form.Name << ": " << c.What;
            EXPECT_EQ(d, d0) << form.Name << ": " << c.What;
        }
        std::vector<uint8_t> a(16), m(16), d(16);
        EXPECT_FALSE(form.Proc(0, 0, 8, 1, TAvPicture{}, Plane(m, 16), Plane(d, 16))) << form.Name;
        // An empty overlay is no error.
        EXPECT_TRUE(form.Proc(0, 0, 0, 1, Plane(a, 16), Plane(m, 16), Plane(d, 16))) << form.Name;
    }
}

TEST(OverlayBlend, SelectionFollowsTheFeatureFlags)
{
    struct Case {
        bool Mmx, Sse2, Sse3;
        const char* Want;
    };
    // The SSE3 flag alone is enough to select the SSE2 form, and MMX is chosen only when neither
    // SSE flag is set.
    const Case cases[] = {
        {true, true, true, "Sse2"},  {false, false, true, "Sse2"},   {false, true, false, "Sse2"},
        {true, false, false, "Mmx"}, {false, false, false, "Plain"},
    };
    for (const Case& c : cases) {
        const TBlendProc got = SelectBlendProc(TCpuFeatures{c.Mmx, c.Sse2, c.Sse3});
        // The question mark remains if the pointer matches no known form, which makes the
        // comparison below fail.
        std::string name = got == &BlendPlain ? "Plain" : "?";
        const char* want = c.Want;
#ifdef KF_HAVE_X86_BLEND
        if (got == &BlendMmx)
            name = "Mmx";
        if (got == &BlendSse2)
            name = "Sse2";
#else
        want = "Plain";  // only the plain form exists off x86
#endif
        EXPECT_EQ(name, want) << "mmx " << c.Mmx << " sse2 " << c.Sse2 << " sse3 " << c.Sse3;
    }
    EXPECT_EQ(GImgConvertProcs.Proc(), SelectBlendProc(QueryCpuFeatures()));
#if defined(__x86_64__)
    // SSE2 is part of x86-64 itself.
    EXPECT_EQ(GImgConvertProcs.Proc(), &BlendSse2);
#endif
    // 50 * 0 / 256 + 1 gives 1. Swapping addend and multiplier would give 0, so this also checks
    // the argument order through the call operator.
    std::vector<uint8_t> a(4, 1), m(4, 0), d(4, 50);
    EXPECT_TRUE(GImgConvertProcs(0, 0, 4, 1, Plane(a, 4), Plane(m, 4), Plane(d, 4)));
    EXPECT_EQ(d, std::vector<uint8_t>(4, 1));
}

}  // namespace
}  // namespace kf
