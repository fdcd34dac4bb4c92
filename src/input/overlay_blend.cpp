/*
 * Blends an overlay into a frame's luma plane in place, with a scalar routine and, on x86, an MMX
 * and an SSE2 one that give the same bytes. Each routine checks its arguments first, then walks
 * the rows through RowAt; the vector ones leave what is short of a full step to BlendTail. Proc
 * keeps the routine chosen on its first call in a static and returns it from then on. No routine
 * receives the destination's height, so the caller must see that Y + Rows stays within the plane.
 */
#include "input/overlay_blend.h"

#include <cstddef>
#include <cstring>

#ifdef KF_HAVE_X86_BLEND
#include <emmintrin.h>
#include <mmintrin.h>
#endif

namespace kf {

namespace {

// Zero W or Rows passes, and the blend then succeeds without writing. Since W is at least 0 by the
// second check, a negative line size (a bottom-up picture) is refused.
bool ArgumentsFit(int X, int Y, int W, int Rows, const TAvPicture& Add, const TAvPicture& Mult,
                  const TAvPicture& Dest)
{
    if (X < 0 || Y < 0 || W < 0 || Rows < 0)
        return false;
    if (!Add.data[0] || !Mult.data[0] || !Dest.data[0])
        return false;
    // Rows are walked for W bytes only, so padding bytes past the overlay stay as they are.
    if (W > Add.linesize[0] || W > Mult.linesize[0] || W > Dest.linesize[0])
        return false;
    // Widened so that X + W cannot overflow int. With a line size of 720 and W = 20, X = 700 still
    // fits and 701 does not.
    return int64_t(X) + W <= Dest.linesize[0];
}

inline uint8_t BlendByte(uint8_t D, uint8_t M, uint8_t A)
{
    // Dividing by 256 rather than 255 means M = 255 does not quite keep D: 200 * 255 = 51000,
    // shifted to 199.
    const unsigned v = ((unsigned(D) * M) >> 8) + A;
    return uint8_t(v > 255 ? 255 : v);
}

// Starts where a vector loop stopped; from equal to count does nothing.
inline void BlendTail(uint8_t* d, const uint8_t* m, const uint8_t* a, int from, int count)
{
    for (int i = from; i < count; ++i)
        d[i] = BlendByte(d[i], m[i], a[i]);
}

struct TRowPointers {
    uint8_t* d;
    const uint8_t* m;
    const uint8_t* a;
};

// X and Y shift the destination only; the overlay planes are read from their first byte.
inline TRowPointers RowAt(int X, int Y, int r, const TAvPicture& Add, const TAvPicture& Mult,
                          const TAvPicture& Dest)
{
    return {Dest.data[0] + ptrdiff_t(Y + int64_t(r)) * Dest.linesize[0] + X,
            Mult.data[0] + ptrdiff_t(r) * Mult.linesize[0],
            Add.data[0] + ptrdiff_t(r) * Add.linesize[0]};
}

}  // namespace

bool BlendPlain(int X, int Y, int W, int Rows, const TAvPicture& Add, const TAvPicture& Mult,
                const TAvPicture& Dest)
{
    if (!ArgumentsFit(X, Y, W, Rows, Add, Mult, Dest))
        return false;
    for (int r = 0; r < Rows; ++r) {
        const TRowPointers p = RowAt(X, Y, r, Add, Mult, Dest);
        BlendTail(p.d, p.m, p.a, 0, W);
    }
    return true;
}

#ifdef KF_HAVE_X86_BLEND

// The vector forms: D x M in 16-bit lanes (at most 65025, so the low half of
// the product is exact), logical shift by 8, add A (at most 509), and pack
// with unsigned saturation, which is the min(255, ...) of the formula.

__attribute__((target("mmx"))) bool BlendMmx(int X, int Y, int W, int Rows, const TAvPicture& Add,
                                             const TAvPicture& Mult, const TAvPicture& Dest)
{
    if (!ArgumentsFit(X, Y, W, Rows, Add, Mult, Dest))
        return false;
    // Interleaving with zero widens bytes to 16-bit lanes.
    const __m64 zero = _mm_setzero_si64();
    for (int r = 0; r < Rows; ++r) {
        const TRowPointers p = RowAt(X, Y, r, Add, Mult, Dest);
        int i = 0;
        for (; i + 8 <= W; i += 8) {
            __m64 d, m, a;
            // memcpy because the rows may start at any address.
            std::memcpy(&d, p.d + i, 8);
            std::memcpy(&m, p.m + i, 8);
            std::memcpy(&a, p.a + i, 8);
            __m64 lo = _mm_mullo_pi16(_mm_unpacklo_pi8(d, zero), _mm_unpacklo_pi8(m, zero));
            __m64 hi = _mm_mullo_pi16(_mm_unpackhi_pi8(d, zero), _mm_unpackhi_pi8(m, zero));
            // The shift must be logical: 200 * 200 = 40000 has the lane's top bit set, and an
            // arithmetic shift would make it negative instead of 156.
            lo = _mm_add_pi16(_mm_srli_pi16(lo, 8), _mm_unpacklo_pi8(a, zero));
            hi = _mm_add_pi16(_mm_srli_pi16(hi, 8), _mm_unpackhi_pi8(a, zero));
            const __m64 out = _mm_packs_pu16(lo, hi);
            std::memcpy(p.d + i, &out, 8);
        }
        BlendTail(p.d, p.m, p.a, i, W);
    }
    // MMX shares its registers with the x87 unit, so later x87 arithmetic would fail without this.
    // The early return above comes before any MMX use.
    _mm_empty();
    return true;
}

__attribute__((target("sse2"))) bool BlendSse2(int X, int Y, int W, int Rows, const TAvPicture& Add,
                                               const TAvPicture& Mult, const TAvPicture& Dest)
{
    if (!ArgumentsFit(X, Y, W, Rows, Add, Mult, Dest))
        return false;
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < Rows; ++r) {
        const TRowPointers p = RowAt(X, Y, r, Add, Mult, Dest);
        int i = 0;
        for (; i + 16 <= W; i += 16) {
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.d + i));
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.m + i));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.a + i));
            __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(m, zero));
            __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(m, zero));
            lo = _mm_add_epi16(_mm_srli_epi16(lo, 8), _mm_unpacklo_epi8(a, zero));
            hi = _mm_add_epi16(_mm_srli_epi16(hi, 8), _mm_unpackhi_epi8(a, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p.d + i), _mm_packus_epi16(lo, hi));
        }
        // At most 15 bytes remain, so one such step is enough: W = 30 goes as 16, 8 and 6 single
        // bytes.
        if (i + 8 <= W) {
            const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p.d + i));
            const __m128i m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p.m + i));
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p.a + i));
            __m128i v = _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(m, zero));
            v = _mm_add_epi16(_mm_srli_epi16(v, 8), _mm_unpacklo_epi8(a, zero));
            // Stores the low 8 bytes only, leaving the bytes beyond them to BlendTail.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p.d + i), _mm_packus_epi16(v, zero));
            i += 8;
        }
        BlendTail(p.d, p.m, p.a, i, W);
    }
    return true;
}

#endif  // KF_HAVE_X86_BLEND

TCpuFeatures QueryCpuFeatures()
{
    TCpuFeatures f;
#ifdef KF_HAVE_X86_BLEND
    __builtin_cpu_init();
    f.Mmx = __builtin_cpu_supports("mmx");
    f.Sse2 = __builtin_cpu_supports("sse2");
    f.Sse3 = __builtin_cpu_supports("sse3");
#endif
    return f;
}

TBlendProc SelectBlendProc(const TCpuFeatures& Features)
{
#ifdef KF_HAVE_X86_BLEND
    // Tested before MMX, since processors with SSE2 report MMX too.
    if (Features.Sse3 || Features.Sse2)
        return &BlendSse2;
    if (Features.Mmx)
        return &BlendMmx;
#else
    (void)Features;
#endif
    return &BlendPlain;
}

TBlendProc TBlendDispatch::Proc() const
{
    // glibc's malloc already hands out 16-byte aligned blocks on x86-64, and
    // the vector forms load unaligned anyway; only the choice is left to make.
    static const TBlendProc chosen = SelectBlendProc(QueryCpuFeatures());
    return chosen;
}

}  // namespace kf
