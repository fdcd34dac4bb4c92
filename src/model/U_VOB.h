// Byte-image records of the DVD program stream: the pack header with the DVD
// system header, the PES packet header, and the navigation pack (PCI and DSI).
// Every field sits at its on-disc position, so writing a record is one copy.
#pragma once

#include <cstdint>
#include <initializer_list>

#include <QString>

#include "platform/stream.h"

namespace kf {

// 5-byte PES time stamp: prefix nibble, 33-bit value in 90 kHz units, markers. A value
// outside 0..2^33-1 is written with its low 33 bits and logged as a warning.
void WritePesTimestamp(uint8_t slot[5], int prefix, int64_t ts);
// Reads a big-endian 16-bit value; raises EReadError at the end of the stream.
uint16_t ReadStreamWordBE(TStream& stream);
// User-operation flags (elements 0..24) as a 32-bit mask, bit i for element i.
uint32_t SetOfBitsToMask(std::initializer_list<int> set);

class TMPEG2_program_pack {
public:
    TMPEG2_program_pack() { Init(); }
    void Init();
    void SetMuxRate(uint32_t rate);
    void SetStuffingLength(int n);
    // t: system clock reference in 27 MHz ticks.
    void SetSCR(double t);
    void SetAudioBound(int n);
    // Writes the pack header and, when asked, the system header; answers 14 or 38.
    int Write(TStream& stream, bool withSystemHeader);

    uint8_t PackHeader[14] = {};
    uint8_t SystemHeader[24] = {};
};

class TMPEG2_video_pack {
public:
    TMPEG2_video_pack();
    void InitHeader();
    void SetPacketLength(uint16_t n);
    void SetOriginal(bool flag);
    void SetPtsDtsFlags(int v);
    void SetExtensionFlag(bool flag);
    void SetPstdBufferFlag(bool flag);
    void SetPstdBufferSize(uint16_t word);
    int GetPtsDtsFlags() const { return Header[7] >> 6; }
    bool GetExtensionFlag() const { return Header[7] & 1; }
    bool GetPstdBufferFlag() const { return Header[19] & 0x10; }
    int GetHeaderDataLength() const { return Header[8]; }
    void SetPts(int64_t ts);
    void SetDts(int64_t ts);
    // Writes the header as it goes on disc; answers its length (0 for PTS/DTS flags 1).
    int Write(TStream& stream);

    uint8_t Header[22] = {};
    uint32_t StreamStartCode = 0x000001E0;
    // One more 0xFF stuffing byte (behind the extension or the three stuffing bytes).
    bool ExtraStuffing = false;
    // Three 0xFF stuffing bytes when the header has no extension (DTS audio packets).
    bool ThreeStuffing = false;
};

class TMPEG2_Nav_Pack {
public:
    static constexpr int kPciSize = 979;
    static constexpr int kDsiSize = 1017;
    static constexpr int kButtons = 36;
    static constexpr uint16_t kPciPacketLength = 0x3D4;
    static constexpr uint16_t kDsiPacketLength = 0x3FA;

    TMPEG2_Nav_Pack() { Clear(); }
    void Clear();
    void SetFrameRate(int r) { FrameRate = uint8_t(r < 26 ? 25 : 30); }

    // PCI general information
    void SetNavPackLbn(uint32_t lbn);
    void SetUserOps(uint32_t ops) { Put32(Pci, 8, ops); }
    void SetVobuStartPtm(uint32_t t) { Put32(Pci, 12, t); }
    void SetVobuEndPtm(uint32_t t) { Put32(Pci, 16, t); }
    void SetVobuSequenceEndPtm(uint32_t t) { Put32(Pci, 20, t); }
    void SetCellElapsedTime(int64_t frames);
    // Highlight information
    void SetHighlightStatus(int v) { Pci[97] = uint8_t((Pci[97] & ~3) | (v & 3)); }
    void SetHighlightStartPtm(uint32_t t) { Put32(Pci, 98, t); }
    void SetHighlightEndPtm(uint32_t t) { Put32(Pci, 102, t); }
    void SetButtonSelectEndPtm(uint32_t t) { Put32(Pci, 106, t); }
    void SetButtonGroupCount(int n) { Pci[110] = uint8_t((Pci[110] & ~0x70) | ((n & 7) << 4)); }
    void SetButtonGroup1DisplayType(int v) { Pci[110] = uint8_t((Pci[110] & ~7) | (v & 7)); }
    void SetButtonGroup2DisplayType(int v) { Pci[111] = uint8_t((Pci[111] & ~0x70) | ((v & 7) << 4)); }
    void SetButtonGroup3DisplayType(int v) { Pci[111] = uint8_t((Pci[111] & ~7) | (v & 7)); }
    void SetButtonOffset(int v) { Pci[112] = uint8_t(v); }
    void SetButtonCount(int n) { Pci[113] = uint8_t(n); }
    void SetNumericSelectButtonCount(int n) { Pci[114] = uint8_t(n); }
    void SetForcedSelectButton(int b) { Pci[116] = uint8_t(b); }
    void SetForcedActionButton(int b) { Pci[117] = uint8_t(b); }
    // Three colour sets of 8 bytes.
    uint8_t* ButtonColorTable() { return Pci + 118; }
    // Buttons; an index outside 0..35 raises EAssertionFailed.
    void SetButtonColor(int i, int color);
    void SetButtonXStart(int i, int v);
    void SetButtonXEnd(int i, int v);
    void SetButtonYStart(int i, int v);
    void SetButtonYEnd(int i, int v);
    void SetButtonAutoAction(int i, bool flag);
    void SetButtonUp(int i, int b) { Button(i)[6] = uint8_t(b & 63); }
    void SetButtonDown(int i, int b) { Button(i)[7] = uint8_t(b & 63); }
    void SetButtonLeft(int i, int b) { Button(i)[8] = uint8_t(b & 63); }
    void SetButtonRight(int i, int b) { Button(i)[9] = uint8_t(b & 63); }
    void SetButtonCommand(int i, const uint8_t command[8]);
    int GetButtonXStart(int i) const;
    int GetButtonXEnd(int i) const;
    int GetButtonYStart(int i) const;
    int GetButtonYEnd(int i) const;

    // DSI
    void SetNavPackScr(uint32_t scr) { Put32(Dsi, 0, scr); }
    void SetVobuEndAddress(uint32_t v) { Put32(Dsi, 8, v); }
    void SetFirstRefEnd(uint32_t v) { Put32(Dsi, 12, v); }
    void SetSecondRefEnd(uint32_t v) { Put32(Dsi, 16, v); }
    void SetThirdRefEnd(uint32_t v) { Put32(Dsi, 20, v); }
    void SetVobId(int v) { Dsi[24] = uint8_t(v >> 8), Dsi[25] = uint8_t(v); }
    void SetCellId(int v) { Dsi[27] = uint8_t(v); }
    void SetVobVideoStartPtm(uint32_t t) { Put32(Dsi, 44, t); }
    void SetVobVideoEndPtm(uint32_t t) { Put32(Dsi, 48, t); }
    // 21 pointers of 32 bits each.
    uint8_t* ForwardSearchInfo() { return Dsi + 234; }
    uint8_t* BackwardSearchInfo() { return Dsi + 318; }
    void SetAudioSync(int i, uint16_t v);
    uint16_t GetAudioSyncOffset(int i) const;
    void SetSubpictureSync(int i, uint32_t v);

    // Writes both packets (2010 bytes); answers the bytes written.
    int WriteToStream(TStream& stream);
    // With the stream just behind the 00 00 01 BF of the PCI packet: answers the bytes
    // consumed (2 for a zero length). A packet that is not a navigation PCI (length
    // other than 0x3D4 or sub-stream other than 0, or cut short) answers -1 and leaves
    // the stream where it was; a DSI that is not one is left unread.
    int ReadFromStream(TStream& stream);

    uint8_t Pci[kPciSize] = {};
    uint8_t Dsi[kDsiSize] = {};
    uint16_t PciLengthRead = 0;
    uint16_t DsiLengthRead = 0;
    uint8_t FrameRate = 0;

private:
    static void Put32(uint8_t* p, int offset, uint32_t v);
    uint8_t* Button(int i);
    const uint8_t* Button(int i) const;
    static void Put10(uint8_t* p, int shift, int v);
    static int Get10(const uint8_t* p, int shift);
};

}  // namespace kf
