// An independent walk over multiplexed VOB bytes: every pack checked for size
// and mux rate, NAV packs decoded by libdvdread, the video elementary stream
// gathered, and a P-STD buffer model run over the video bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <vector>

#include "support/dvd_validators.h"

namespace kf::test {

struct WalkPack {
    int64_t sector = 0;
    int vob = 0;       // VOB id of the VOBU holding it
    double scr27 = 0;  // pack SCR, 27 MHz
    bool nav = false;
    int video_bytes = 0;  // video payload bytes
    int64_t video_pts = -1, video_dts = -1;
    // The pack's (non-padding) PES packet.
    int pes_id = 0;                 // 0xE0, 0xBD, 0xC0 + n
    int sub_id = -1;                // private stream 1: the sub-stream id
    int frames = -1, pointer = -1;  // DVD audio sub-stream header (AC-3, DTS, LPCM)
    int data_bytes = 0;             // payload behind every header
    int64_t pts = -1;
    bool pstd = false;
    int header_stuffing = 0;  // 0xFF bytes at the end of the PES header
    int padding = 0;          // bytes of the padding packet, 0 without one
};

struct VobWalk {
    std::vector<QString> errors;  // every deviation found, with its sector
    std::vector<WalkPack> packs;
    std::vector<NavPack> navs;
    QByteArray video;                   // the video elementary stream, in pack order
    std::map<int, QByteArray> streams;  // payload per stream: 0xC0 + n, or 0x100 + sub-stream id
    int video_packs = 0;
    int padding_packets = 0;
};

VobWalk WalkVob(const QByteArray& bytes);

struct PstdResult {
    int64_t max_occupancy = 0;
    int late_pictures = 0;
    int pictures = 0;
};
// Per VOB: video bytes enter from their pack's SCR at the mux rate, a picture
// leaves at its DTS (first I picture's DTS + coded index x frame ticks).
PstdResult WalkPstd(const VobWalk& walk, int frameTicks);

// How long before its DTS the first picture of each VOB is whole in the
// buffer (video bytes entering from their pack's SCR at the mux rate), the
// least over the VOBs, in 90 kHz ticks: below 0 the decoder starts on a
// picture it does not have yet.
double FirstPictureSlack(const VobWalk& walk);

// Every search pointer lands on a NAV of the same cell and meets its time rule;
// NV_PCK_LBN, VOBU_EA and NV_PCK_SCR agree with the walk (test expectations).
void ExpectNavsConsistent(const VobWalk& w);

// VOBU_1STREF_EA, VOBU_2NDREF_EA and VOBU_3RDREF_EA of every NAV pack are the
// sectors (from the NAV) holding the last byte of the VOBU's first three I or
// P pictures, as the video elementary stream's own start codes place them (a
// picture ends where the next picture, GOP or sequence header or the sequence
// end code starts).
void ExpectRefEndsWherePicturesEnd(const VobWalk& w);

// Inside a cell (equal VOB and cell ids), each VOBU starts to the tick where the
// one before it ends: vobu_s_ptm(n + 1) == vobu_e_ptm(n). Answers the summed
// VOBU lengths (90 kHz) of each cell by (VOB id, cell id).
std::map<std::pair<int, int>, int64_t> ExpectVobuTimesJoin(const VobWalk& w);

// Concatenated bytes of files.
QByteArray ReadFiles(const std::vector<QString>& paths);

}  // namespace kf::test
