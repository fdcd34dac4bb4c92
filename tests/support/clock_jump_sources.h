// Small sources whose clock jumps or wraps, as recorders, broadcasts and
// `cat` make them: 160x120 at 25 fps, a white picture and a 40 ms 1 kHz
// beep at every whole second of the content. Made once per build tree with
// the ffmpeg tool; the input and the disc tests share them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace kf::test {

enum class ClockJump {
    Back,     // 1 s in, the clock steps back 11 s
    Back60,   // 1 s in, back 61 s
    BackHalf, // 1 s in, back 0.5 s: over times already seen
    // back 0.5 s every 0.24 s (13 parts, 3.12 s), soon below the first time
    BackRepeatedly,
    Ahead9h,  // 1 s in, ahead 9 hours
    Wrap,     // the 33-bit clock wraps 1.3 s in
    // One coding whose time stamps were changed afterwards (a transport
    // stream only), from the start near 1.4 s as ffmpeg writes it:
    // MPEG-2 + MP2: 0.3 s in, back 2.9 s, below 0 (so near 2^33) for 1.2 s,
    // then above it again
    BackBelowZero,
    BackEveryQuarter,    // H.264 with B-frames + AC-3: back 2 s every 0.25 s
    BackHalfEveryFifth,  // the same, back 0.5 s every 0.2 s
    // the same, the pictures' clock (and the PCR) alone 30 s back 0.53 s in
    // and 0.7 s ahead 1.5 s in
    PicturesClockMoves,
    // MPEG-2 with B-pictures + MP2, every time stamp moved by where its
    // picture shows (so B-pictures stay on the old line between pictures
    // on the new): every clock 0.3 s back, or 0.3 s ahead (a gap of the
    // whole file), 1.55 s in (between a P-picture and the B-pictures
    // shown before it)
    EveryClockBackShown,
    EveryClockAheadShown,
    // H.264 with B-frames + AC-3 (passed through), every clock 0.3 s ahead
    // so, 1.55 s in
    EveryClockAheadShownAc3,
    // The same, the pictures' clock alone 0.5 s back every 0.1 s
    PicturesBackOftenShown,
    // H.264 with B-frames + AC-3, the pictures' clock alone 0.5 s back and
    // ahead again by turns every 0.1 s
    PicturesBackAndForth,
    // Numbered pictures (see numbered_pictures.h), H.264 with B-frames that
    // are references of others (x264's own choice) + AC-3: the pictures'
    // clock alone 0.2 s back and ahead again by turns every 0.1 s, moved by
    // where each picture decodes or by where it shows. Pictures whose PES
    // states no decoding time then get one FFmpeg makes up from the shown
    // times before them, across a step.
    NumberedBackAndForth,
    NumberedBackAndForthShown,
};

// A step of a transport stream's clock: from content time at (s, from the
// first time stamp) on, every time stamp lies by seconds further off.
struct TsClockStep {
    double at, by;
};
// The transport stream with its PES time stamps and PCRs moved by the steps,
// on the PIDs named (all when empty). A packet's place in the content is its
// decoding time from the first time stamp, or its shown time (byShownTime)
// as a tool placing pictures by when they show has it (a PCR's: its own from
// the first PCR); the times wrap in 33 bits as the clock does. Empty when the
// bytes are no transport stream.
QByteArray RestampTs(const QByteArray& ts, const std::vector<TsClockStep>& steps,
                     const std::vector<int>& pids = {}, bool byShownTime = false);
// The coding of a ClockJump made by one coding before its stamps were
// changed (the source's own sound against its pictures); empty for the others.
QString UnsteppedSource(ClockJump jump);

// 3.2 s of content (BackRepeatedly: 3.12 s): H.264 + AAC in a transport
// stream, or MPEG-2 + MP2 in a transport stream (mpeg2) or a program stream
// (programStream).
QString ClockJumpSource(ClockJump jump, bool programStream, bool mpeg2 = false);

// Two MPEG-2 (with B-pictures) + MP2 transport streams of 2.5 s each, the
// second recorded an hour later with its sound 0.2 s late, joined with
// `cat`. parts, when given, gets the two files.
QString JoinedAnHourLater(QStringList* parts = nullptr);

// Two copies of a 2.5 s DVD program stream with one sub-picture unit 0.4 s
// in (MPEG-2, AC-3), the second stamped an hour later (back: 10 s earlier),
// joined with `cat`.
QString JoinedSubpictureRecordings(bool back = false);

}  // namespace kf::test
