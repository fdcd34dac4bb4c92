/*
 * Builds the fixed headers of a DVD program stream in byte arrays and writes them to a TStream;
 * the navigation pack can also be read back. Setters patch bits in place, so a record keeps its
 * earlier values until they are overwritten or it is reset. The pack header and navigation packets
 * go out exactly as stored, whereas the PES header is held in fixed slots and closed up on
 * writing. Multi-byte numbers are stored high byte first.
 */
#include "model/U_VOB.h"

#include <algorithm>
#include <cstring>

#include "foundation/log.h"
#include "model/U_IFO.h"

namespace kf {

namespace {

constexpr int64_t kTimestampRange = int64_t(1) << 33;

const uint8_t kSystemHeaderTemplate[24] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4,
                                           0xE1, 0x00, 0xE1, 0x7F, 0xB9, 0xE0, 0xE8, 0xB8,
                                           0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};

}  // namespace

// Spreads the 33 bits as 3, 15 and 15, each group followed by a marker bit of 1. With prefix 2 and
// ts 90000 the slot becomes 21 00 05 BF 21 in hex.
void WritePesTimestamp(uint8_t slot[5], int prefix, int64_t ts)
{
    if (ts < 0 || ts >= kTimestampRange) {
        // Kept as the stream wants it (low 33 bits), but never silently.
        LogEvent(EVT_WARNING, QStringLiteral("Time stamp %1 out of range, written as %2")
                                  .arg(ts)
                                  .arg(ts & (kTimestampRange - 1)));
        // The mask also turns a negative value into a valid one: -1 becomes 8589934591.
        ts &= kTimestampRange - 1;
    }
    slot[0] = uint8_t((prefix << 4) | (((ts >> 30) & 7) << 1) | 1);
    slot[1] = uint8_t(ts >> 22);
    slot[2] = uint8_t((((ts >> 15) & 127) << 1) | 1);
    slot[3] = uint8_t(ts >> 7);
    slot[4] = uint8_t(((ts & 127) << 1) | 1);
}

uint16_t ReadStreamWordBE(TStream& stream)
{
    uint8_t b[2];
    stream.ReadBuffer(b, 2);
    return uint16_t((b[0] << 8) | b[1]);
}

// Elements outside 0..24 are dropped and duplicates have no further effect; {0, 3} gives 9.
uint32_t SetOfBitsToMask(std::initializer_list<int> set)
{
    uint32_t mask = 0;
    for (int e : set)
        if (e >= 0 && e <= 24)
            mask |= uint32_t(1) << e;
    return mask;
}

// ---------------------------------------------------------------------------
// TMPEG2_program_pack

void TMPEG2_program_pack::Init()
{
    // This clears the clock reference too, so SetSCR has to be called after Init, not before it.
    std::memset(PackHeader, 0, sizeof PackHeader);
    PackHeader[2] = 0x01;
    PackHeader[3] = 0xBA;
    SetMuxRate(25200);
    SetStuffingLength(0);
    std::memcpy(SystemHeader, kSystemHeaderTemplate, sizeof SystemHeader);
}

// Stores the low 22 bits of rate above two marker bits. The default 25200 gives the bytes 01 89 C3
// in hex.
void TMPEG2_program_pack::SetMuxRate(uint32_t rate)
{
    PackHeader[10] = uint8_t(rate >> 14);
    PackHeader[11] = uint8_t(rate >> 6);
    PackHeader[12] = uint8_t((rate << 2) | 3);
}

// Sets only the 3-bit count, with the five bits above it as ones. Write adds no stuffing bytes
// itself.
void TMPEG2_program_pack::SetStuffingLength(int n) { PackHeader[13] = uint8_t(0xF8 | (n & 7)); }

// Splits t into a 33-bit base counting units of 300 ticks and a 9-bit extension from 0 to 299 for
// the rest. Marker bits sit between the pieces, which is why the shifts below are uneven.
void TMPEG2_program_pack::SetSCR(double t)
{
    const double q = t / 300.0;
    int64_t base = int64_t(q);
    const double frac = (q - double(base)) * 300.0;
    int64_t ext = int64_t(frac);
    // The extension is cut, not rounded, except just below the next base unit, where it carries
    // over. For t = 599.7, base is 1 and frac about 299.7, so the result is base 2, extension 0.
    if (ext >= 299 && frac > 299.5) {
        ext = 0;
        ++base;
    }
    uint8_t* p = PackHeader;
    p[4] = uint8_t(0x44 | (((base >> 30) & 7) << 3) | ((base >> 28) & 3));
    p[5] = uint8_t(base >> 20);
    p[6] = uint8_t((((base >> 15) & 0x1F) << 3) | 4 | ((base >> 13) & 3));
    p[7] = uint8_t(base >> 5);
    p[8] = uint8_t(((base & 0x1F) << 3) | 4 | ((ext >> 7) & 3));
    p[9] = uint8_t(((ext & 0x7F) << 1) | 1);
}

// The count takes the upper six bits of the byte; the two flag bits below it are kept.
void TMPEG2_program_pack::SetAudioBound(int n)
{
    SystemHeader[9] = uint8_t((n << 2) | (SystemHeader[9] & 3));
}

int TMPEG2_program_pack::Write(TStream& stream, bool withSystemHeader)
{
    stream.WriteBuffer(PackHeader, sizeof PackHeader);
    if (!withSystemHeader)
        return sizeof PackHeader;
    stream.WriteBuffer(SystemHeader, sizeof SystemHeader);
    return sizeof PackHeader + sizeof SystemHeader;
}

// ---------------------------------------------------------------------------
// TMPEG2_video_pack

TMPEG2_video_pack::TMPEG2_video_pack() { InitHeader(); }

// StreamStartCode is copied only here, so after changing it InitHeader must run again. That also
// resets the packet length and flags, but leaves the time stamp slots as they are.
void TMPEG2_video_pack::InitHeader()
{
    Header[0] = uint8_t(StreamStartCode >> 24);
    Header[1] = uint8_t(StreamStartCode >> 16);
    Header[2] = uint8_t(StreamStartCode >> 8);
    Header[3] = uint8_t(StreamStartCode);
    // 2028 is a 2048-byte sector less the 14-byte pack header and the 6 bytes up to the end of
    // this length field.
    SetPacketLength(2028);
    Header[6] = 0x80;
    Header[7] = 0;
    Header[8] = 0;
    Header[19] = 0x0E;
}

void TMPEG2_video_pack::SetPacketLength(uint16_t n)
{
    Header[4] = uint8_t(n >> 8);
    Header[5] = uint8_t(n);
}

void TMPEG2_video_pack::SetOriginal(bool flag)
{
    Header[6] = uint8_t((Header[6] & 0x3E) | 0x80 | (flag ? 1 : 0));
}

void TMPEG2_video_pack::SetPtsDtsFlags(int v)
{
    Header[7] = uint8_t((Header[7] & 0x3F) | ((v & 3) << 6));
}

void TMPEG2_video_pack::SetExtensionFlag(bool flag)
{
    Header[7] = uint8_t((Header[7] & 0xFE) | (flag ? 1 : 0));
}

void TMPEG2_video_pack::SetPstdBufferFlag(bool flag)
{
    Header[19] = uint8_t((Header[19] & ~0x1E) | 0x0E | (flag ? 0x10 : 0));
}

void TMPEG2_video_pack::SetPstdBufferSize(uint16_t word)
{
    Header[20] = uint8_t(word >> 8);
    Header[21] = uint8_t(word);
}

// The prefix comes from the flags as they stand now; Write sets it again, so flags may be changed
// afterwards.
void TMPEG2_video_pack::SetPts(int64_t ts) { WritePesTimestamp(Header + 9, GetPtsDtsFlags(), ts); }

void TMPEG2_video_pack::SetDts(int64_t ts) { WritePesTimestamp(Header + 14, 1, ts); }

// Copies the 9 fixed bytes, then only those optional fields whose flags are set, without gaps.
// Both time stamps plus an extension with buffer size make 9 + 10 + 3 = 22 bytes, or 23 with
// ExtraStuffing, so out is large enough. The packet length is not adjusted here.
int TMPEG2_video_pack::Write(TStream& stream)
{
    const int flags = GetPtsDtsFlags();
    // The value 1 would mean a DTS without a PTS, which MPEG forbids, so nothing is written.
    if (flags == 1)
        return 0;
    uint8_t out[32];
    std::memcpy(out, Header, 9);
    int n = 9;
    if (flags & 2) {
        std::memcpy(out + n, Header + 9, 5);
        out[n] = uint8_t((out[n] & 0x0F) | (flags == 3 ? 0x30 : 0x20));
        n += 5;
    }
    if (flags == 3) {
        std::memcpy(out + n, Header + 14, 5);
        out[n] = uint8_t((out[n] & 0x0F) | 0x10);
        n += 5;
    }
    bool padded = false;
    if (GetExtensionFlag()) {
        out[n++] = Header[19];
        if (GetPstdBufferFlag()) {
            out[n++] = Header[20];
            out[n++] = Header[21];
        }
        padded = true;
    } else if (ThreeStuffing) {
        out[n++] = 0xFF;
        out[n++] = 0xFF;
        out[n++] = 0xFF;
        padded = true;
    }
    // ExtraStuffing has no effect unless an extension or the three stuffing bytes came before.
    if (ExtraStuffing && padded)
        out[n++] = 0xFF;
    out[8] = uint8_t(n - 9);
    // Kept so that GetHeaderDataLength matches the header last written.
    Header[8] = out[8];
    stream.WriteBuffer(out, n);
    return n;
}

// ---------------------------------------------------------------------------
// TMPEG2_Nav_Pack

void TMPEG2_Nav_Pack::Clear()
{
    std::memset(Pci, 0, sizeof Pci);
    std::memset(Dsi, 0, sizeof Dsi);
    PciLengthRead = 0;
    DsiLengthRead = 0;
}

void TMPEG2_Nav_Pack::Put32(uint8_t* p, int offset, uint32_t v)
{
    p[offset] = uint8_t(v >> 24);
    p[offset + 1] = uint8_t(v >> 16);
    p[offset + 2] = uint8_t(v >> 8);
    p[offset + 3] = uint8_t(v);
}

void TMPEG2_Nav_Pack::SetNavPackLbn(uint32_t lbn)
{
    Put32(Pci, 0, lbn);
    Put32(Dsi, 4, lbn);
}

// Encodes the time once and copies it, so PCI and DSI cannot differ. Any FrameRate other than 25,
// including the initial 0, counts as 30.
void TMPEG2_Nav_Pack::SetCellElapsedTime(int64_t frames)
{
    EncodeBcdTime(Pci + 24, frames, FrameRate == 25 ? 25 : 30);
    std::memcpy(Dsi + 28, Pci + 24, 4);
}

uint8_t* TMPEG2_Nav_Pack::Button(int i)
{
    // Only 36 buttons fit the PCI; a larger index would write into the bytes behind it.
    if (i < 0 || i >= kButtons)
        throw EAssertionFailed(QStringLiteral("Button index %1 out of range").arg(i));
    // Each entry has 18 bytes: 3 for X, 3 for Y, 4 neighbour buttons and 8 for the command. The
    // last one, index 35, starts at 772.
    return Pci + 142 + 18 * i;
}

const uint8_t* TMPEG2_Nav_Pack::Button(int i) const
{
    return const_cast<TMPEG2_Nav_Pack*>(this)->Button(i);
}

// Replaces 10 bits of a 3-byte group and keeps the rest, such as the colour or auto-action bits on
// top. Start 100 (shift 12) and end 300 (shift 0) give 06 41 2C in hex. Larger values lose their
// high bits.
void TMPEG2_Nav_Pack::Put10(uint8_t* p, int shift, int v)
{
    uint32_t w = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    w = (w & ~(0x3FFu << shift)) | ((uint32_t(v) & 0x3FF) << shift);
    p[0] = uint8_t(w >> 16);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w);
}

int TMPEG2_Nav_Pack::Get10(const uint8_t* p, int shift)
{
    const uint32_t w = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    return int((w >> shift) & 0x3FF);
}

void TMPEG2_Nav_Pack::SetButtonColor(int i, int color)
{
    uint8_t* b = Button(i);
    b[0] = uint8_t((b[0] & 0x3F) | ((color & 3) << 6));
}

void TMPEG2_Nav_Pack::SetButtonAutoAction(int i, bool flag)
{
    uint8_t* b = Button(i);
    b[3] = uint8_t((b[3] & 0x3F) | (flag ? 0x40 : 0));
}

void TMPEG2_Nav_Pack::SetButtonXStart(int i, int v) { Put10(Button(i), 12, v); }
void TMPEG2_Nav_Pack::SetButtonXEnd(int i, int v) { Put10(Button(i), 0, v); }
void TMPEG2_Nav_Pack::SetButtonYStart(int i, int v) { Put10(Button(i) + 3, 12, v); }
void TMPEG2_Nav_Pack::SetButtonYEnd(int i, int v) { Put10(Button(i) + 3, 0, v); }
int TMPEG2_Nav_Pack::GetButtonXStart(int i) const { return Get10(Button(i), 12); }
int TMPEG2_Nav_Pack::GetButtonXEnd(int i) const { return Get10(Button(i), 0); }
int TMPEG2_Nav_Pack::GetButtonYStart(int i) const { return Get10(Button(i) + 3, 12); }
int TMPEG2_Nav_Pack::GetButtonYEnd(int i) const { return Get10(Button(i) + 3, 0); }

void TMPEG2_Nav_Pack::SetButtonCommand(int i, const uint8_t command[8])
{
    std::memcpy(Button(i) + 10, command, 8);
}

void TMPEG2_Nav_Pack::SetAudioSync(int i, uint16_t v)
{
    if (i < 0 || i >= 8)
        throw EAssertionFailed(QStringLiteral("Audio stream %1 out of range").arg(i));
    // The eight 2-byte entries end at 417, right before the sub-picture entries at 418.
    Dsi[402 + 2 * i] = uint8_t(v >> 8);
    Dsi[403 + 2 * i] = uint8_t(v);
}

uint16_t TMPEG2_Nav_Pack::GetAudioSyncOffset(int i) const
{
    if (i < 0 || i >= 8)
        throw EAssertionFailed(QStringLiteral("Audio stream %1 out of range").arg(i));
    return uint16_t((Dsi[402 + 2 * i] << 8) | Dsi[403 + 2 * i]);
}

void TMPEG2_Nav_Pack::SetSubpictureSync(int i, uint32_t v)
{
    if (i < 0 || i >= 32)
        throw EAssertionFailed(QStringLiteral("Sub-picture stream %1 out of range").arg(i));
    Put32(Dsi, 418 + 4 * i, v);
}

int TMPEG2_Nav_Pack::WriteToStream(TStream& stream)
{
    // The length counts the sub-stream byte as well as the data: 0x3D4 is 979 + 1, and 0x3FA below
    // is 1017 + 1.
    static const uint8_t kPciHead[7] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x00};
    static const uint8_t kDsiHead[7] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xFA, 0x01};
    stream.WriteBuffer(kPciHead, 7);
    stream.WriteBuffer(Pci, kPciSize);
    stream.WriteBuffer(kDsiHead, 7);
    stream.WriteBuffer(Dsi, kDsiSize);
    return 7 + kPciSize + 7 + kDsiSize;
}

// Reads into local buffers first, so a rejected or short packet leaves Pci or Dsi with its old
// content. The length fields are updated even when the packet is then refused. A full pack answers
// 2006, the 2010 written less the start code the caller has already read.
int TMPEG2_Nav_Pack::ReadFromStream(TStream& stream)
{
    const int64_t start = stream.Position();
    uint8_t head[3];
    if (stream.Read(head, 3) != 3) {
        stream.SetPosition(start);
        return -1;
    }
    PciLengthRead = uint16_t((head[0] << 8) | head[1]);
    if (PciLengthRead == 0) {
        // Steps back over the third byte, which does not belong to an empty packet.
        stream.SetPosition(start + 2);
        return 2;
    }
    uint8_t pci[kPciSize];
    if (PciLengthRead != kPciPacketLength || head[2] != 0x00 ||
        stream.Read(pci, kPciSize) != kPciSize) {
        stream.SetPosition(start);
        return -1;
    }
    std::memcpy(Pci, pci, kPciSize);
    int consumed = 2 + kPciPacketLength;

    // From here the PCI is accepted; a failure below rewinds only to this point and still answers
    // the PCI bytes.
    const int64_t dsiStart = stream.Position();
    uint8_t dsiHead[7];
    static const uint8_t kPrivate2[4] = {0x00, 0x00, 0x01, 0xBF};
    if (stream.Read(dsiHead, 4) != 4 || std::memcmp(dsiHead, kPrivate2, 4) != 0) {
        stream.SetPosition(dsiStart);
        return consumed;
    }
    if (stream.Read(dsiHead + 4, 2) != 2) {
        stream.SetPosition(dsiStart);
        return consumed;
    }
    DsiLengthRead = uint16_t((dsiHead[4] << 8) | dsiHead[5]);
    // An empty DSI counts as read: its start code and length are consumed, and Dsi stays
    // unchanged.
    if (DsiLengthRead == 0)
        return consumed + 6;
    uint8_t dsi[kDsiSize];
    if (DsiLengthRead != kDsiPacketLength || stream.Read(dsiHead + 6, 1) != 1 ||
        dsiHead[6] != 0x01 || stream.Read(dsi, kDsiSize) != kDsiSize) {
        stream.SetPosition(dsiStart);
        return consumed;
    }
    std::memcpy(Dsi, dsi, kDsiSize);
    return consumed + 6 + kDsiPacketLength;
}

}  // namespace kf
