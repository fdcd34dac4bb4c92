// A title that comes out much shorter than its sources says that a source
// could not be read to its end (a damaged or cut file the demuxer gave up
// on). The disc is still written, but the job must not pass it off as whole.
#pragma once

#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

namespace kf {

class Tav_titleset;
class TAV_Input_Stream;
struct TTranscodeState;

// Below this share of its source's length a segment counts as cut short.
constexpr double kShortSegmentRatio = 0.9;

struct TShortSegment {
    int32_t segment = 0;
    QString file;          // the source whose length was expected
    int64_t expected = 0;  // µs
    int64_t produced = 0;  // µs
};

// Where each segment started in the title's video (segment, µs), in order,
// the title's video end (µs), and the length each segment's source promised.
struct TSegmentSpan {
    int32_t segment = 0;
    QString file;
    int64_t expected = -1;  // µs; -1: unknown, never checked
    const TAV_Input_Stream* video = nullptr;  // the stream whose length is expected
};
std::vector<TShortSegment> FindShortSegments(const std::vector<TSegmentSpan>& spans,
                                             const std::vector<std::pair<int32_t, int64_t>>& starts,
                                             int64_t end);

// The spans of ts's segments (files open): the length of each segment's video
// stream as its container declares it, else the file's length.
std::vector<TSegmentSpan> SegmentSpans(const Tav_titleset& ts);

// The time jumps the transcoding took out of each span's video are no part of
// what its source promised.
void LeaveOutRemovedGaps(std::vector<TSegmentSpan>& spans, const TTranscodeState& state);

// The title's video end: how far its first video output stream was written (µs).
int64_t TitleVideoEnd(const Tav_titleset& ts);

// The error line of one finding (title: 1-based).
QString ShortSegmentMessage(int32_t title, const TShortSegment& s);
// The error line of a sound stream (1-based) of the title its sources feed
// and the disc has no sound in.
QString SilentSoundMessage(int32_t title, int32_t stream);

}  // namespace kf
