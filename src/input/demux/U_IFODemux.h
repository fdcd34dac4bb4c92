// One title set of a DVD-Video folder read as one source: the set's IFO
// declares the streams, the title VOBs (one file cluster, handed in as the
// byte stream) give the program stream's payloads, with time stamps made
// continuous across VOB boundaries.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/own_demuxer.h"

namespace kf {

class TIfo;

// One VOB id of the title set.
struct IfoCellEntry {
    int32_t VobId = 0;
    int64_t FirstByte = 0;  // smallest cell start within the VOB set
    int64_t EndByte = 0;    // largest cell end, exclusive
    int64_t StartPtm = 0;   // VOB video start time, 90 kHz
    int64_t Duration = 0;   // VOB video length (end time - start time), 90 kHz
};

// Returned by the start-code search and the PES reader when nothing is found.
constexpr int kIfoNoStartCode = -5;

class IfoDemuxContext : public TOwnDemuxer {
public:
    IfoDemuxContext();
    ~IfoDemuxContext() override;

    int ReadHeader(AVFormatContext* s) override;
    int ReadPacket(AVFormatContext* s, AVPacket* packet) override;
    int64_t ReadTimestamp(AVFormatContext* s, int streamIndex, int64_t* pos,
                          int64_t posLimit) override;

    std::unique_ptr<TIfo> IFO;
    uint32_t Palette[16] = {};  // 0x00BBGGRR
    int32_t TitleSetNumber = 0;
    uint32_t StartCodeState = 0;
    uint8_t StreamTypes[256] = {};
    QString IfoPath;
    std::vector<IfoCellEntry> Cells;
    // Byte ranges of every cell of the listed PGCs, sorted and merged: the
    // title. Empty when the IFO lists no cells (then every packet counts).
    std::vector<std::pair<int64_t, int64_t>> CellBytes;
    // LPCM sub-streams (0xA0 + n) whose packets keep the 3-byte LPCM header,
    // which FFmpeg's DVD LPCM decoder reads.
    bool KeepLpcmHeader[32] = {};

protected:
    std::unique_ptr<TOwnFrameParser> CreateOwnParser(AVCodecID id) override;
};

// The record ("IFO/VOB/BUP"), for the registry and for opening directly.
const AVInputFormat* IfoDemuxFormat();

int IfoProbe(const AVProbeData* pd);
int IfoReadHeader(IfoDemuxContext& c, AVFormatContext* s);
int IfoReadPacket(IfoDemuxContext& c, AVFormatContext* s, AVPacket* packet);
int64_t IfoReadTimestamp(IfoDemuxContext& c, AVFormatContext* s, int64_t* pos, int64_t posLimit);
int IfoReadClose(IfoDemuxContext& c);

// The 16 palette colours (0x00BBGGRR) of a context opened with IfoDemuxFormat();
// null for any other context. Valid while the context is open.
const uint32_t* IfoDemuxPalette(AVFormatContext* s);

// Start code (0x100 + byte) found within limit bytes, or kIfoNoStartCode.
int IfoFindNextStartCode(AVIOContext* pb, uint32_t& state, int64_t limit);
// Payload length left behind the next PES header, or kIfoNoStartCode. For private
// stream 1 the sub-stream id is the start code.
int IfoReadPesHeader(IfoDemuxContext& c, AVIOContext* pb, int64_t& pos, int& startCode,
                     int64_t& pts, int64_t& dts, int64_t limit);
void IfoParsePsm(IfoDemuxContext& c, AVIOContext* pb);
// What moves the times of the VOB holding pos onto the title's line: the
// lengths of the VOBs that end at or before pos, less how far its own start
// lies behind the first VOB's (each VOB's stamps run from its own start).
int64_t IfoCellTimeOffset(const IfoDemuxContext& c, int64_t pos);
// Adds a cell's bytes [first, end) to c.CellBytes, keeping it sorted and merged.
void IfoAddCellBytes(IfoDemuxContext& c, int64_t first, int64_t end);
// Where the packet at pos stands against the title's cells.
enum class TIfoCellPlace { Inside, Between, After };
TIfoCellPlace IfoCellPlace(const IfoDemuxContext& c, int64_t pos);
// VOB video start and end times from the navigation pack at the current
// position; false when none.
bool IfoReadVobPtms(AVIOContext* pb, uint32_t& state, int64_t& start, int64_t& end);
// First payload (from the sub-stream byte on) of audio stream number in the title
// VOBs, found through the navigation packs' audio sync offsets; empty when none.
// packetId is the stream's id (0x80 + n, 0x1C0 + n ...); attributeIndex is tried
// as the DSI slot when number's slot points at another stream.
QByteArray IfoFindAudioPayload(IfoDemuxContext& c, AVIOContext* pb, int number, int attributeIndex,
                               int packetId);
struct TIfoLpcmHeader {
    int bits = 16;
    int sampleRate = 48000;
    int channels = 2;
    int bitRateKbps = 0;
    int frameSize = 0;
};
// From the first of the three LPCM header bytes.
TIfoLpcmHeader IfoParseLpcmHeader(const uint8_t* p);

// Our DTS parser behind the own-demuxer parser interface.
std::unique_ptr<TOwnFrameParser> CreateDtsFrameParser();

}  // namespace kf
