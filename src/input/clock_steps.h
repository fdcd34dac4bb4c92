// How the clock of a transport or program stream moves from packet to
// packet. Such a clock restarts where parts were joined or a recorder was
// restarted: the times step back (below 0 they come back at the top of the
// 33-bit range), or the times of one stream step ahead while the file's
// other streams show no time passing (its clock moved, its content did not:
// a lost picture lets the other streams' times pass), or a stream steps
// ahead onto a line it left by stepping back (a tool that moved the times
// by where pictures show leaves B-pictures on the old line between ones on
// the new). The conversion takes these steps out of the stream's times, and
// the content's length leaves them out, by the rules here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct AVPacket;
struct AVStream;

namespace kf {

// Least step ahead (µs) of one stream past the file's other streams that
// counts as its clock moving: well above how far a multiplexer lets the
// streams' times run apart from one packet to the next.
constexpr int64_t kLoneStepLeast = 500000;

struct TClockStep {
    bool back = false;   // the decoding time went back
    bool ahead = false;  // it went ahead on its own
    // µs from where the stream's next decoding time was due (negative: back).
    int64_t size = 0;
};

// The times a transport stream packet's own PES header states: FFmpeg
// makes up a decoding time for a picture whose header gives only its shown
// time once the stream's clock has gone back a few times, from the shown
// times of the pictures before it; across a step of the clock those lie on
// the other line. found: the packet (188 bytes, or 192 with a 4-byte
// prefix) starts a PES with a time stamp.
struct TPesStamps {
    bool found = false;
    bool decodeStated = false;  // the header has a decoding time of its own
    int64_t pts = 0, dts = 0;   // 90 kHz, 33 bits
};
TPesStamps ReadPesStamps(const uint8_t* data, size_t size);

class TClockSteps {
public:
    void Reset();
    // The packet's times, wraps apart, taken nearest the file's latest
    // decoding time (a clock stepped back below 0 reads near 2^33 ticks).
    void Unwrap(AVPacket& packet, const AVStream& st) const;
    // A packet of the audio or video stream index, decoding at decode µs
    // (unwrapped) and lasting duration µs.
    TClockStep Add(int index, int64_t decode, int64_t duration);

private:
    struct Line {
        int index = -1;
        int64_t decode = 0;  // the latest decoding time
        int64_t due = 0;     // where the next one is due
        int64_t slack = 0;   // how far back a decoding time may jitter
        int64_t taken = 0;   // µs of steps taken out so far
        // What had been taken out before each of the latest steps back (the
        // lines it left), oldest first: a step ahead no further than one of
        // them is taken out too.
        struct Left {
            int64_t taken = 0;
            int64_t content = 0;  // where its content had come to then
        };
        std::array<Left, 8> left{};
        size_t leftCount = 0;
        int64_t others = 0;  // the other streams' line at the latest packet
        bool othersKnown = false;
    };
    // Where the lines of the streams other than index have come to (their
    // latest decoding time less the steps taken out); false: none yet.
    bool OthersLine(int index, int64_t& line) const;
    // A step ahead of size µs to decode brings l no further than a line it
    // left lately: the lines it is back on or past are dropped.
    static bool ReturnsToLeftLine(Line& l, int64_t decode, int64_t size);

    std::vector<Line> m_lines;
    int64_t m_latest = 0;
    bool m_started = false;
};

}  // namespace kf
