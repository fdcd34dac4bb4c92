// The time rules of title transcoding in one place: where a segment starts,
// how a time jump is taken out of a stream, how many copies of a picture
// keep the video on its stamps, how much audio lag is tolerated and how much
// silence fills it.
#pragma once

#include <cstdint>
#include <vector>

#include "input/av_input_file.h"

namespace kf {

struct TTitleContext;
struct TTranscodeStream;

// A time jump larger than this (µs) in a stream's packets is taken out.
constexpr int64_t kGapThreshold = kTimeJumpThreshold;
// A stream's own measure of a discontinuity this near (µs) to the one the
// stream that met it first took out takes that one.
constexpr int64_t kStepMatch = 250000;

// A segment read to its end, before its decoders are drained: where each
// audio and video output's line ended, on its source's clock and in the
// title. Sets the state's clock_goes_on when the files of the next segment
// (its streams in next) go on with that clock: their pictures start within
// two pictures after where the last ones ended (less than half a picture
// before it), as a camera's recording split over files does.
void EndSegment(TTitleContext& title, const std::vector<TTranscodeStream*>& ended,
                const std::vector<TAV_Input_Stream*>& next);
// New segment: every audio and video output's offset from where the longest
// one ends, logged with the stream delays. Where the clock goes on, each
// stream goes on from its own line's end by what its clock says.
void StartSegment(TTitleContext& title, const std::vector<TTranscodeStream*>& streams);
// After a packet of the stream was read (its times in s.in): where the
// stream's packets so far end. The latest end of any, not the packet's own,
// since a B-picture is read after the picture it shows before.
void NotePacketEnd(TTranscodeStream& s);
// Takes a time jump g (µs) out of a stream's times (with no-gap-fix: only
// moves the packet onto the stream's line).
void RemoveGap(TTitleContext& title, TTranscodeStream& s, int64_t g);
// Output slot (from 0) of a picture whose stamp lies `frames` output frames
// into the title: the nearest one, halves going up. Stamps in whole
// milliseconds or microseconds miss a half by a little: that much under it
// still counts as the half, so a rate halved keeps every other picture.
constexpr double kHalfSlotTolerance = 0.02;
int64_t PictureSlot(double frames);
// Output pictures that a picture shown from slot `first` fills before the
// next picture, whose stamp lies `next` output frames into the title, takes
// over at its slot; 0: the picture is dropped.
int64_t HeldPictureCopies(int64_t first, double next);
// Where the next picture, its stamp `next` output frames into the title,
// starts no later than slot `first`, which the held picture (at `held`)
// would start at: one of them is dropped. True when the held one lies
// nearer that slot's time and so stays, the next one dropped; a source
// faster than the disc then shows, at each output time, the picture
// nearest it rather than the last one before the next slot.
bool HeldPictureNearer(int64_t first, double held, double next);
// Pulldown titles place pictures on fields, two or three a picture, so a
// source whose rate changes (film with stretches of video) keeps each
// picture at its own time. Field (from 0) of a picture whose stamp lies
// `fields` fields into the title: the nearest, halves going up; a source's
// stamps rounded to the millisecond miss a half by up to 0.03 of a field.
constexpr double kHalfFieldTolerance = 0.05;
int64_t FieldSlot(double fields);
// The held picture starts at field `first` (its stamp `held` fields into
// the title); the next picture's stamp lies `next` fields into it. Answers
// the fields the held picture shows before the next one begins: at least
// two (the next one begins up to a field late when it comes sooner); 0: the
// held one is dropped, the next one nearer its start; -1: the next one is
// dropped, as it would begin a field or more late. expected: where the
// even spread of the title's rates starts the next picture (-1: nowhere);
// taken while the next picture's stamp lies within half a field of it, so
// a source that keeps its rate keeps the spread's pattern.
int64_t HeldPictureFields(int64_t first, double held, double next, int64_t expected = -1);
// Lag that a source codec may show before silence is inserted (µs).
int64_t AudioLagThreshold(uint32_t codecId);
// The same for packets whose times count the samples themselves
// (timedToTheSample): a frame coding's threshold of a frame or two (MPEG
// audio, AAC, AC-3, DTS) is for times rounded to a coarser clock; on such
// times a lag past a tick of rounding is a hole the container states, and
// the sound follows it as a player following the times plays it.
int64_t AudioLagThreshold(uint32_t codecId, bool timedToTheSample);
// Samples per channel of silence that make up an offset of offsetUs at rate.
inline int64_t SilenceSamples(int64_t offsetUs, int rate)
{
    return offsetUs * rate / 1000000;
}

}  // namespace kf
