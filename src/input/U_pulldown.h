// Pulldown plan: lets an MPEG-2 video be coded at its source frame rate while
// it plays at a higher legal MPEG-2 rate. Every coded frame is flagged to show
// two or three fields, the repeats spread evenly by an error accumulator, and
// each coded picture's headers are rewritten in place (frame_rate_code,
// progressive flags, top_field_first / repeat_first_field, GOP time codes).
//
// Use: construct (checks the rates), ComputeFieldFlags once with the output's
// field order, then PatchStream on every coded picture in coding order, each
// once, from the first GOP on. After each call the engine reads PictureFields,
// FieldsBefore and TotalFields to stamp the packet, through FieldTime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct AVPacket;

namespace kf {

// The fields each picture shows as the title's timing placed it, in display
// order: a source whose rate changes (film with stretches of video) keeps
// every picture at its own time, two fields or three each. Filled by the
// thread that places the pictures, read by the one that codes them: every
// call locks.
class TPlacedFields {
public:
    TPlacedFields() = default;
    TPlacedFields(const TPlacedFields& other);
    TPlacedFields& operator=(const TPlacedFields& other);

    // copies more pictures that show fields fields together: two each, the
    // first three when fields is odd (fields >= 2 x copies, at most one more).
    void Append(int64_t copies, int64_t fields);
    // Pictures placed so far.
    int64_t Count() const;
    // The field picture Index begins at, for 0 <= Index <= Count() (Count():
    // where the pictures placed end); false for any other index.
    bool StartOf(int64_t Index, int64_t& Start) const;

private:
    mutable std::mutex m_mutex;
    std::vector<int64_t> m_starts{0};  // of each picture placed, then their end
};

class TPulldown {
public:
    // Throws kf::Error when TargetRate is no legal MPEG-2 rate or the ratio
    // target/source lies outside 1.0 to 1.5. Planned stays false.
    TPulldown(double SourceRate, double TargetRate);

    // Fixes the field order (bit 0: the first frame shows its top field
    // first), resets the stream counters and sets Planned. Answers true.
    bool ComputeFieldFlags(int TopFieldFirst);

    // Rewrites one coded picture in place, up to and including its picture
    // coding extension; true when that extension was found and patched. False
    // when the data ended first (a header cut short is left as it is; headers
    // met before it are already rewritten). Nothing outside [Data, Data + Size)
    // is read or written.
    bool PatchStream(AVPacket& Packet);
    bool PatchStream(uint8_t* Data, size_t Size);

    // Flags of the frame at a display index: bit 0 repeat_first_field, bit 1
    // top_field_first. Any index: from the placed fields, else computed.
    uint8_t Flags(int64_t DisplayIndex) const;
    // Fields shown before the frame at a display index (all frames before it
    // in display order): where PlacedFields holds it, as placed; else from
    // the rates (past the pictures placed, on from where they end). Any
    // time, planned or not.
    int64_t FieldsBeforeFrame(int64_t DisplayIndex) const;
    // Where the title's timing gives each picture its own fields (see
    // TPlacedFields); the even spread of the rates stands for the pictures
    // not placed.
    TPlacedFields PlacedFields;
    // Fields before a display index by the even spread of the rates alone
    // (the 3:2 pattern from a top field), placed or not.
    int64_t SpreadFields(int64_t DisplayIndex) const
    {
        return SpreadFieldsBefore(DisplayIndex, 2 * (TargetNum - SourceNum));
    }
    // The fields the four pictures placed up to a display index show (that
    // one included) against what the rates give four pictures: 1 in film,
    // 0.8 at video rate to NTSC. An encoder that takes every coded picture
    // for one of the rates' frames fills its decoder-buffer model by this
    // share of a frame's filling there. 1 where fewer are placed.
    double RecentFieldShare(int64_t DisplayIndex) const;
    // One field in microseconds.
    double FieldUs() const { return 500000.0 * double(TargetDen) / double(TargetNum); }

    // 90 kHz time at which field number Fields begins (fields counted from 0),
    // rounded down. Every time stamp and duration of a pulldown stream is a
    // difference of two of these, so times that should meet do so to the tick
    // even when a field is no whole number of ticks (1501.5 at 29.97 fps).
    int64_t FieldTime(int64_t Fields) const;

    // Rates as fractions over one denominator (64-bit: low source rates give
    // denominators near 60001, whose products do not fit 32 bits).
    int64_t TargetNum = 0, TargetDen = 1;
    int64_t SourceNum = 0, SourceDen = 1;
    double TargetRate = 0;
    double SourceRate = 0;
    uint8_t FrameRateCode = 0;  // MPEG-2 frame_rate_code of the target, 1..8
    uint8_t TimeCodeBase = 0;   // frames per time-code second
    uint8_t DropFlag = 0;       // 0x80 for drop-frame time codes

    int TemporalReference = 0;  // of the last picture header met
    int64_t FrameBase = 0;      // display index of the current GOP's first frame
    int GopPictures = 0;        // picture headers met in the current GOP
    int TcFrames = 0, TcSeconds = 0, TcMinutes = 0, TcHours = 0;  // last time code written
    int64_t TotalFields = 0;  // fields of all pictures patched so far
    int TopFieldFirst = 0;
    bool Planned = false;
    int64_t FieldsBefore = 0;   // fields shown before the last patched picture in its GOP
    int PictureFields = 0;      // fields of the last patched picture: 2 or 3
    int64_t FrameDuration = 0;  // one target frame in 90 kHz ticks
    int64_t GopFields = 0;      // fields of the pictures patched in the current GOP

private:
    // Cursor over the picture being patched; each refuses to leave the buffer.
    bool GetByte(uint8_t& Value);
    bool PeekByte(uint8_t& Value) const;
    bool PutByte(uint8_t Value);
    bool Available(size_t Count) const { return FSize - FPos >= Count; }

    // Fields before a display index by the even spread alone, with Step
    // added to the accumulator a frame.
    int64_t SpreadFieldsBefore(int64_t DisplayIndex, int64_t Step) const;
    // The same where PlacedFields places the pictures.
    int64_t FieldsBeforeBy(int64_t DisplayIndex, int64_t Step) const;
    void WriteGopTimeCode();

    int64_t FStep = 0;
    uint8_t* FData = nullptr;
    size_t FSize = 0;
    size_t FPos = 0;
};

}  // namespace kf
