#include "input/clock_steps.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstdlib>

#include "input/av_input_file.h"

namespace kf {

namespace {

constexpr AVRational kMicros{1, 1000000};
// Decoding times jitter this much (µs) without the clock stepping back.
constexpr int64_t kStepBackSlack = 1000;
// How near (µs) a step ahead must bring a stream to a line it left to be
// back on it: the durations made up for packets that state none miss by
// a little.
constexpr int64_t kSameLine = 2000;
// How long (µs of content) a line a stream left stays one it can come back
// to: lost pictures long after a step back are a hole of their own.
constexpr int64_t kLeftLineKept = 1000000;

}  // namespace

TPesStamps ReadPesStamps(const uint8_t* data, size_t size)
{
    constexpr size_t kPacket = 188;
    TPesStamps out;
    if (!data)
        return out;
    // A 4-byte prefix (M2TS) before the sync byte.
    if (size >= 4 + kPacket && data[0] != 0x47 && data[4] == 0x47) {
        data += 4;
        size -= 4;
    }
    if (size < kPacket || data[0] != 0x47 || !(data[1] & 0x40))
        return out;
    size_t at = 4;
    const int control = data[3] >> 4 & 3;
    if (!(control & 1))
        return out;
    if (control & 2)
        at += 1 + size_t(data[4]);
    // Start code, stream id, length, two flag bytes, header length, a stamp.
    if (at + 14 > kPacket)
        return out;
    const uint8_t* pes = data + at;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[6] & 0xC0) != 0x80)
        return out;
    const int flags = pes[7] >> 6;
    if (flags < 2)
        return out;
    auto stamp = [](const uint8_t* q) {
        return (int64_t(q[0] >> 1) & 7) << 30 | int64_t(q[1]) << 22 | int64_t(q[2] >> 1) << 15 |
               int64_t(q[3]) << 7 | int64_t(q[4] >> 1);
    };
    out.found = true;
    out.pts = stamp(pes + 9);
    out.decodeStated = flags == 3 && at + 19 <= kPacket;
    out.dts = out.decodeStated ? stamp(pes + 14) : out.pts;
    return out;
}

void TClockSteps::Reset()
{
    m_lines.clear();
    m_latest = 0;
    m_started = false;
}

void TClockSteps::Unwrap(AVPacket& packet, const AVStream& st) const
{
    const int bits = st.pts_wrap_bits;
    if (!m_started || bits <= 0 || bits >= 40 || st.time_base.num <= 0 || st.time_base.den <= 0)
        return;
    const int64_t wrap = int64_t(1) << bits;
    const int64_t reference = av_rescale_q(m_latest, kMicros, st.time_base);
    for (int64_t* t : {&packet.pts, &packet.dts}) {
        if (*t == AV_NOPTS_VALUE || *t < -wrap || *t > 2 * wrap)
            continue;
        if (*t - reference > wrap / 2)
            *t -= wrap;
        else if (reference - *t > wrap / 2)
            *t += wrap;
    }
}

bool TClockSteps::OthersLine(int index, int64_t& line) const
{
    bool found = false;
    for (const Line& l : m_lines) {
        if (l.index == index)
            continue;
        const int64_t at = l.decode - l.taken;
        line = found ? std::max(line, at) : at;
        found = true;
    }
    return found;
}

bool TClockSteps::ReturnsToLeftLine(Line& l, int64_t decode, int64_t size)
{
    const int64_t onto = l.taken + size;
    const int64_t near = std::max(kSameLine, l.slack);
    // Where the content has come to, on the line it would be back on.
    const int64_t content = decode - onto;
    bool below = false;
    for (size_t k = 0; k < l.leftCount; ++k)
        below = below || (onto <= l.left[k].taken + near &&
                          content - l.left[k].content <= kLeftLineKept);
    if (!below)
        return false;
    // The lines it is back on, or past, are left no more.
    size_t kept = 0;
    for (size_t k = 0; k < l.leftCount; ++k)
        if (l.left[k].taken > onto + near)
            l.left[kept++] = l.left[k];
    l.leftCount = kept;
    return true;
}

TClockStep TClockSteps::Add(int index, int64_t decode, int64_t duration)
{
    auto it = std::find_if(m_lines.begin(), m_lines.end(),
                           [index](const Line& l) { return l.index == index; });
    TClockStep step;
    int64_t others = 0;
    const bool othersKnown = OthersLine(index, others);
    if (it == m_lines.end()) {
        m_lines.push_back(Line{});
        it = m_lines.end() - 1;
        it->index = index;
    } else {
        Line& l = *it;
        step.size = decode - l.due;
        step.back = decode < l.decode - l.slack;
        // Ahead past where it was due, by far more than the other streams
        // went on meanwhile.
        step.ahead = !step.back && step.size > kLoneStepLeast && l.othersKnown && othersKnown &&
                     step.size - (others - l.others) > kLoneStepLeast;
        // Or no further than a line it left by stepping back within the
        // last second of content: the step back before it moved the times,
        // not the content, and so does this one. (Times of B-pictures moved
        // by where each shows step back and forth around every step.)
        if (!step.back && step.size > l.slack && ReturnsToLeftLine(l, decode, step.size))
            step.ahead = true;
        if (step.back) {
            if (l.leftCount == l.left.size()) {
                std::move(l.left.begin() + 1, l.left.end(), l.left.begin());
                --l.leftCount;
            }
            l.left[l.leftCount++] = {l.taken, l.decode - l.taken};
        }
        if (step.back || step.ahead || step.size > kTimeJumpThreshold)
            l.taken += step.size;
    }
    Line& l = *it;
    l.decode = decode;
    l.due = decode + std::max<int64_t>(duration, 0);
    l.slack = std::max<int64_t>(duration / 2, kStepBackSlack);
    l.others = others;
    l.othersKnown = othersKnown;
    m_latest = decode;
    m_started = true;
    return step;
}

}  // namespace kf
