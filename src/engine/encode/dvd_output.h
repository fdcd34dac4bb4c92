// The output side of an encoder over the program's DVD multiplexer: the VOB
// cluster's write stream, the multiplexer and its settings, and the packet
// sink every encoded packet goes through.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/mux/U_Adv_Dvd_Muxer.h"
#include "foundation/U_FileCluster.h"

struct AVPacket;

namespace kf {

// The DVD-Video figures every encoder and the budget work with.
constexpr int kDvdPackSize = 2048;        // bytes of a pack (one sector)
constexpr int kDvdMuxRate = 10080000;     // bit/s of the program stream
constexpr int kDvdMaxBFrames = 2;         // B pictures between anchors
constexpr int64_t kDvdPreload = 500000;   // µs
constexpr int64_t kDvdMaxDelay = 500000;  // µs
// What the budget keeps for one IFO file with its BUP copy (a title set's,
// and the disc's own): their fixed tables and chapters fit well within it...
constexpr int64_t kDvdIfoAllowance = 131072;
// ...and a title set's grow with its length, by the VOBU address map (4
// bytes per VOBU in each copy, at most three VOBUs a second).
constexpr int64_t kDvdIfoBytesPerSecond = 24;
// What the multiplex adds to a group of pictures (0.48 s at most), besides
// the headers of its packs: the NAV pack that opens its VOBU, with its
// share of the pack headers...
constexpr int64_t kDvdVobuNavBytes = 2061;
// ...and the padding of the group's last video pack (the next VOBU starts
// a pack of its own), half a pack on average.
constexpr int64_t kDvdVobuPaddingBytes = kDvdPackSize / 2;
constexpr int64_t kDvdVobuMicroseconds = 480000;
// One video frame in 90 kHz ticks.
constexpr int64_t kPalFrameTicks = 3600;
constexpr int64_t kNtscFrameTicks = 3003;

// Takes encoded packets with their packet info (VOB, cell, picture type).
class IPacketSink {
public:
    virtual ~IPacketSink() = default;
    // Raises on a failed hand-over.
    virtual void WritePacket(const AVPacket& packet, const TMuxPacketInfo& info) = 0;
};

struct TDvdOutput : IPacketSink {
    std::unique_ptr<TFileClusterRWStream> stream;
    std::unique_ptr<DvdMuxer> muxer;
    QString file_name;
    QString standard;  // "pal" or "ntsc"
    tmux_titleset* titleset = nullptr;
    int packet_size = kDvdPackSize;
    int mux_rate = kDvdMuxRate;
    int64_t preload = kDvdPreload;
    int64_t max_delay = kDvdMaxDelay;
    // Sees every packet before the multiplexer does (tests record them).
    std::function<void(const AVPacket&, const TMuxPacketInfo&)> tap;

    void WritePacket(const AVPacket& packet, const TMuxPacketInfo& info) override
    {
        if (tap)
            tap(packet, info);
        if (muxer->AdvDvdMuxWritePacket(&packet, &info) < 0)
            throw EWriteError(QStringLiteral("The multiplexer refused a packet of stream %1")
                                  .arg(info.stream_id));
    }
};

}  // namespace kf
