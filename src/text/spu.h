// DVD sub-picture units (SPU): a run-length coded 2-bit picture in two
// interlaced fields followed by display control sequences. Encoding from our
// sub-picture type, parsing and decoding back, delay ticks, rescaling.
//
// Units come from outside (VobSub files, DVD sources): parsing checks every
// offset, command and run against the unit's end and refuses a broken unit.
#pragma once

#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/errors.h"

struct AVPacket;

namespace kf {

class TSub_Palette;
struct SubPicture;
struct SubPictureRect;

// Encoding failures (placement, size, bitmap) and refused units.
class ESubPictureError : public Error { using Error::Error; };

// Control-sequence command codes.
enum : uint8_t {
    FSTA_DSP = 0x00,
    STA_DSP = 0x01,
    STP_DSP = 0x02,
    SET_COLOR = 0x03,
    SET_CONTR = 0x04,
    SET_DAREA = 0x05,
    SET_DSPXA = 0x06,
    CHG_COLCON = 0x07,
    CMD_END = 0xFF,
};

// Largest unit a DVD player has to accept (the sub-picture buffer).
constexpr int kMaxSpuSize = 53220;

// A byte window on sub-picture data: either owned bytes or a view into the
// bytes of the owning unit.
class TSubPData {
public:
    TSubPData(TSubPData* owner, const uint8_t* data);
    virtual ~TSubPData() = default;
    TSubPData(const TSubPData&) = delete;
    TSubPData& operator=(const TSubPData&) = delete;

    // Drops owned bytes and views the owner's bytes from offset on.
    virtual void Attach(int offset);

    const uint8_t* GetData() const { return m_data; }
    int GetSize() const { return m_size; }
    // Hands the owned bytes over; empty when the object only views bytes.
    std::vector<uint8_t> DetachData();

protected:
    void SetOwned(std::vector<uint8_t> bytes);

    TSubPData* m_owner = nullptr;
    const uint8_t* m_data = nullptr;
    int m_size = 0;
    std::vector<uint8_t> m_owned;
};

class TSPUH;

// One parsed display control sequence.
class TSubPControlHdr : public TSubPData {
public:
    explicit TSubPControlHdr(TSPUH* owner);

    void Attach(int offset) override { Parse(offset); }
    // Reads the sequence at offset; throws ESubPictureError when the sequence
    // does not fit in the unit.
    void Parse(int offset);

    int32_t Delay = 0;  // milliseconds
    uint16_t NextOffset = 0;
    uint16_t DisplayState = 1;  // 1 start, 2 stop
    uint16_t Color = 0;
    uint16_t Contrast = 0;
    int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    uint16_t TopFieldOffset = 0;
    uint16_t BottomFieldOffset = 0;
    uint16_t Offset = 0;
    uint16_t Length = 0;
    bool Forced = false;
    bool HasPixelData = false;
    bool HasColor = false;
    bool HasContrast = false;

private:
    TSPUH* m_unit;
};

// One sub-picture unit.
class TSPUH : public TSubPData {
public:
    TSPUH();

    // Takes a copy of a unit and parses its control sequences. Answers the
    // unit size, or 0 when the unit is refused (too short, size 0, truncated,
    // or broken); ErrorText() then says why and the unit is left empty.
    int LoadPacket(const uint8_t* bytes, int length);
    // Fills a sub-picture from the parsed unit; colours come from the palette
    // when one is given. Pixel data is read inside the unit only.
    void DecodeToSubtitle(SubPicture& subtitle, const TSub_Palette* palette) const;
    // Encodes a sub-picture; answers the unit size. Colours of each encoded
    // picture are entered in the palette when one is given. Throws
    // ESubPictureError on placement outside the frame, a bitmap index outside
    // its palette or a unit larger than a player accepts.
    int Encode(const SubPicture& subtitle, TSub_Palette* palette);

    // Hands the unit's bytes over; the parsed sequences, which view those
    // bytes, are dropped with them.
    std::vector<uint8_t> DetachData();

    const std::vector<std::unique_ptr<TSubPControlHdr>>& Sequences() const { return m_sequences; }
    const QString& ErrorText() const { return m_error; }
    int DcsqOffset() const;

    bool HasForced = false;
    int64_t StartTime = 0;  // microseconds
    int32_t Duration = 0;   // milliseconds, 0 = no stop sequence
    bool AllTransparent = false;

private:
    friend class TSubPControlHdr;

    struct EncodedRect {
        std::vector<uint8_t> data;
        int secondField = 0;
        uint32_t colours[4] = {};
    };
    EncodedRect EncodeRect(const SubPictureRect& rect);
    void ParseSequences();

    std::vector<std::unique_ptr<TSubPControlHdr>> m_sequences;
    QString m_error;
};

// Converts a duration to delay ticks of 1024/90000 s, counting the part
// below a second in whole frames (25 per second for PAL, else 30000/1001).
int MsToSpuDelay(bool pal, int64_t ms);

// Re-encodes a unit for another frame size. Leaves the packet alone and
// answers false when the scale lies within 0.9 to 1.1 on both axes, when a
// size is not positive or the unit is refused.
bool RescaleSpuPacket(AVPacket* packet, QSize source, QSize target, bool pal);
// Rescales the rectangles of a sub-picture in place, keeping their palettes.
bool RescaleSubtitleRects(SubPicture& subtitle, QSize source, QSize target);

}  // namespace kf
