// Saturating blend of a rendered overlay (a multiplier plane and an addend
// plane) into the luma plane of a video frame:
//
//   Dest[Y + r][X + i] := min(255, (Dest[Y + r][X + i] * Mult[r][i]) >> 8 + Add[r][i])
//
// for r in [0, Rows) and i in [0, W). Each picture's rows are addressed with
// its own first line size; only the first plane of each picture is touched.
// The forms below give identical bytes; GImgConvertProcs dispatches to the
// fastest one the processor runs.
#pragma once

#include <cstdint>

#include "foundation/ffmpeg_binding.h"

namespace kf {

// Answers false, touching nothing, when the arguments would reach outside a
// row: a negative argument, a missing plane, W above any of the three line
// sizes, or X + W above Dest's.
using TBlendProc = bool (*)(int X, int Y, int W, int Rows, const TAvPicture& Add,
                            const TAvPicture& Mult, const TAvPicture& Dest);

bool BlendPlain(int X, int Y, int W, int Rows, const TAvPicture& Add, const TAvPicture& Mult,
                const TAvPicture& Dest);

#if defined(__x86_64__) || defined(__i386__)
#define KF_HAVE_X86_BLEND 1
// 8 bytes a step, then byte by byte; leaves the MMX state cleared.
bool BlendMmx(int X, int Y, int W, int Rows, const TAvPicture& Add, const TAvPicture& Mult,
              const TAvPicture& Dest);
// 16 bytes a step, then one 8-byte step when 8 or more remain, then byte by byte.
bool BlendSse2(int X, int Y, int W, int Rows, const TAvPicture& Add, const TAvPicture& Mult,
               const TAvPicture& Dest);
#endif

struct TCpuFeatures {
    bool Mmx = false;
    bool Sse2 = false;
    bool Sse3 = false;
};

// What this processor offers (all false off x86).
TCpuFeatures QueryCpuFeatures();

// The blend form for a feature set: SSE3 or SSE2 take BlendSse2, MMX alone
// BlendMmx, anything else BlendPlain (always BlendPlain off x86).
TBlendProc SelectBlendProc(const TCpuFeatures& Features);

// The published blend: chosen once, on first use (thread-safe), from
// QueryCpuFeatures. Call it like the routine itself.
struct TBlendDispatch {
    TBlendProc Proc() const;
    bool operator()(int X, int Y, int W, int Rows, const TAvPicture& Add, const TAvPicture& Mult,
                    const TAvPicture& Dest) const
    {
        return Proc()(X, Y, W, Rows, Add, Mult, Dest);
    }
};
inline constexpr TBlendDispatch GImgConvertProcs{};

}  // namespace kf
