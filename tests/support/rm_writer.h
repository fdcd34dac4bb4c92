// A small RealMedia writer for tests: headers of the versions and track kinds
// the ffmpeg tool does not write, data packets with any payload, an index chain.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace kf::test {

struct RmAudioHeader {
    int version = 5;  // 4 or 5
    QByteArray interleaver = "genr";
    QByteArray codec = "cook";
    int flavour = 0;
    uint32_t codedFrameSize = 0;
    int subPacketHeight = 0;
    int audioFrameSize = 0;
    int subPacketSize = 0;
    int sampleRate = 44100;
    int sampleSize = 16;
    int channels = 2;
    // cook, atrc, sipr: the codec data; raac/racp: the AudioSpecificConfig.
    QByteArray codecData;
    bool writeCodecData = true;
};
// The type-specific data of a RealAudio track.
QByteArray RmAudioTypeSpecific(const RmAudioHeader& h);
// The type-specific data of a RealVideo track.
QByteArray RmVideoTypeSpecific(const QByteArray& tag, int width, int height, int fps, const QByteArray& extradata);

struct RmTrack {
    int number = 0;
    QByteArray mime;
    QByteArray typeSpecific;
};

struct RmPacket {
    int number = 0;
    uint32_t timestamp = 0;
    bool key = false;
    QByteArray payload;
    int version = 0;
    QByteArray raw;  // when set, written as it stands instead of a packet (indexed when key)
};

inline RmPacket RmData(int number, uint32_t timestamp, bool key, const QByteArray& payload) {
    RmPacket p;
    p.number = number;
    p.timestamp = timestamp;
    p.key = key;
    p.payload = payload;
    return p;
}

struct RmFile {
    std::vector<RmTrack> tracks;
    std::vector<RmPacket> packets;
    uint32_t duration = 2000;
    // Index: one chunk per listed track number, entries at every key packet of it.
    std::vector<int> indexTracks;
    bool propFirst = true;
    int headerCount = -1;  // -1: the real count
    QByteArray Build() const;
    // Offsets of the packets in the last Build().
    mutable std::vector<uint32_t> packetOffsets;
};

}  // namespace kf::test
