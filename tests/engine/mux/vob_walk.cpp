/*
 * Splits a multiplexed program stream into 2048-byte sectors and checks the result against the
 * timing and navigation rules of a DVD. WalkVob parses the bytes into packs, NAV packs and
 * elementary streams, and the other checks work on that result without reading the sectors again.
 * Structural faults are collected in the walk's error list instead of stopping it. A sector
 * without a pack header gets no entry in the pack list, so checks that use a pack's index as its
 * sector number need a walk without errors.
 */
#include "vob_walk.h"

#include <gtest/gtest.h>
#include <QFile>
#include <algorithm>
#include <limits>
#include <map>

namespace kf::test {

namespace {
// Joins the 33 bits of a PTS or DTS from pieces of 3, 15 and 15 bits, dropping the marker bit
// behind each piece without checking it. For the bytes 21 00 01 05 A1 the result is 5 << 7 | 80 =
// 720.
int64_t ReadTs(const uint8_t* p)
{
    return (int64_t(p[0] >> 1) & 7) << 30 | int64_t(p[1]) << 22 | int64_t(p[2] >> 1) << 15 |
           int64_t(p[3]) << 7 | int64_t(p[4] >> 1);
}
}  // namespace

// Joins the files in the order given. One that cannot be opened adds nothing and is not reported,
// so a caller notices it only by the missing bytes.
QByteArray ReadFiles(const std::vector<QString>& paths)
{
    QByteArray all;
    for (const QString& p : paths) {
        QFile f(p);
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

VobWalk WalkVob(const QByteArray& bytes)
{
    VobWalk w;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (bytes.size() % 2048)
        w.errors.push_back(QStringLiteral("size %1 not whole sectors").arg(bytes.size()));
    // Bytes behind the last whole sector are reported above but not walked.
    const int64_t sectors = bytes.size() / 2048;
    // Packs carry no VOB number of their own, so they take the one from the latest decoded NAV
    // pack, or 0 before the first.
    int vob = 0;
    for (int64_t s = 0; s < sectors; ++s) {
        const uint8_t* p = data + s * 2048;
        auto err = [&](const QString& t) {
            w.errors.push_back(QStringLiteral("sector %1: %2").arg(s).arg(t));
        };
        if (p[0] || p[1] || p[2] != 1 || p[3] != 0xBA) {
            err(QStringLiteral("no pack header"));
            continue;
        }
        WalkPack pk;
        pk.sector = s;
        // The SCR base is 33 bits at 90 kHz, broken up by marker bits. The 9-bit extension counts
        // 27 MHz ticks from 0 to 299, hence base * 300 + ext.
        const int64_t base = (int64_t(p[4] >> 3) & 7) << 30 | int64_t(p[4] & 3) << 28 |
                             int64_t(p[5]) << 20 | int64_t(p[6] >> 3) << 15 |
                             int64_t(p[6] & 3) << 13 | int64_t(p[7]) << 5 | (p[8] >> 3);
        const int ext = (p[8] & 3) << 7 | p[9] >> 1;
        pk.scr27 = double(base) * 300 + ext;
        // The field counts units of 50 bytes per second: 25200 * 50 = 1,260,000 bytes, or 14 bytes
        // per 90 kHz tick. The buffer calculations below rely on that figure.
        const int rate = p[10] << 14 | p[11] << 6 | p[12] >> 2;
        if (rate != 25200)
            err(QStringLiteral("mux rate %1").arg(rate));
        // The low three bits give the number of stuffing bytes behind the 14-byte pack header.
        int pos = 14 + (p[13] & 7);
        // A system header right behind the pack header marks a NAV pack. If decoding fails, the
        // sector is still listed as a NAV pack, so indexes stay in step, but it keeps the previous
        // VOB number.
        if (p[pos] == 0 && p[pos + 1] == 0 && p[pos + 2] == 1 && p[pos + 3] == 0xBB) {
            NavPack nav;
            if (!DecodeNavPack(p, nav)) {
                err(QStringLiteral("NAV pack not decoded"));
            } else {
                nav.sector = s;
                vob = nav.dsi.dsi_gi.vobu_vob_idn;
                w.navs.push_back(nav);
            }
            pk.nav = true;
            pk.vob = vob;
            w.packs.push_back(pk);
            continue;
        }
        pk.vob = vob;
        // Packets must fill the sector to its last byte. The bounds are tested before the start
        // code and the length are used, and a broken packet ends only this sector's walk.
        while (pos < 2048) {
            if (pos + 6 > 2048 || p[pos] || p[pos + 1] || p[pos + 2] != 1) {
                err(QStringLiteral("bytes outside a packet at %1").arg(pos));
                break;
            }
            const int id = p[pos + 3];
            const int len = p[pos + 4] << 8 | p[pos + 5];
            if (pos + 6 + len > 2048) {
                err(QStringLiteral("packet runs past the sector"));
                break;
            }
            if (id == 0xBE) {
                ++w.padding_packets;
                // Counts the whole packet including its 6-byte start, so that it can be compared
                // with the room left in the sector.
                pk.padding = len + 6;
                if (len + 6 < 14)
                    err(QStringLiteral("padding packet of %1 bytes").arg(len + 6));
            } else {
                pk.pes_id = id;
                // The value 2 means a PTS alone and 3 a PTS followed by a DTS, so the DTS bytes
                // are stepped over here to reach the extension.
                const int flags = p[pos + 7] >> 6;
                const int hdr = p[pos + 8];
                int h = pos + 9;
                if (flags & 2)
                    pk.pts = ReadTs(p + h), h += 5;
                if (flags == 3)
                    h += 5;
                // Of the extension fields only the 2-byte P-STD buffer size is understood. Others
                // are not stepped over and show up as unknown header bytes below.
                if (p[pos + 7] & 1) {
                    const int ext = p[h++];
                    if (ext & 0x10)
                        pk.pstd = true, h += 2;
                }
                const int headerEnd = pos + 9 + hdr;
                while (h < headerEnd && p[h] == 0xFF)
                    ++pk.header_stuffing, ++h;
                if (h != headerEnd)
                    err(QStringLiteral("PES header holds unknown bytes"));
                int data = headerEnd;
                int key = id;
                // Private stream 1 names its real stream in the first payload byte. Adding 0x100
                // to it keeps these keys apart from plain PES ids such as 0xC0.
                if (id == 0xBD) {
                    pk.sub_id = p[data];
                    key = 0x100 + pk.sub_id;
                    ++data;
                    // Audio substreams have three more bytes: the number of frames starting here
                    // and a 16-bit pointer to the first. Sub-pictures have only the id byte.
                    if (pk.sub_id >= 0x80 && pk.sub_id < 0xB0) {
                        pk.frames = p[data];
                        pk.pointer = p[data + 1] << 8 | p[data + 2];
                        data += 3;
                    }
                }
                pk.data_bytes = pos + 6 + len - data;
                if (id != 0xE0)
                    w.streams[key].append(reinterpret_cast<const char*>(p + data), pk.data_bytes);
            }
            if (id == 0xE0) {
                const int flags = p[pos + 7] >> 6;
                const int hdr = p[pos + 8];
                if (flags & 2)
                    pk.video_pts = ReadTs(p + pos + 9);
                if (flags == 3)
                    pk.video_dts = ReadTs(p + pos + 14);
                // The length field counts from behind itself, so the three fixed header bytes and
                // the optional header part come off to leave the payload.
                const int payload = len - 3 - hdr;
                w.video.append(reinterpret_cast<const char*>(p + pos + 9 + hdr), payload);
                pk.video_bytes += payload;
                ++w.video_packs;
            }
            pos += 6 + len;
        }
        w.packs.push_back(pk);
    }
    return w;
}

// Models the decoder's video buffer: bytes arrive at the mux rate from each pack's SCR, and a
// picture leaves at once at its DTS. Every VOB starts with an empty buffer.
PstdResult WalkPstd(const VobWalk& walk, int frameTicks)
{
    PstdResult r;
    // Group the video packs by VOB.
    std::map<int, std::vector<const WalkPack*>> byVob;
    for (const WalkPack& p : walk.packs)
        if (!p.nav && p.video_bytes > 0)
            byVob[p.vob].push_back(&p);
    // The map visits VOBs by number while the video is cut in stream order, so the numbers have to
    // rise along the stream.
    int64_t streamPos = 0;
    for (auto& [vob, packs] : byVob) {
        // This VOB's part of the ES and the pictures in it.
        int64_t vobBytes = 0;
        for (const WalkPack* p : packs)
            vobBytes += p->video_bytes;
        const QByteArray es = walk.video.mid(streamPos, vobBytes);
        streamPos += vobBytes;
        std::vector<int64_t> ends;  // end offset of each picture
        const auto* d = reinterpret_cast<const uint8_t*>(es.constData());
        bool inPicture = false;
        for (int i = 0; i + 3 < es.size(); ++i) {
            if (d[i] || d[i + 1] || d[i + 2] != 1)
                continue;
            const int c = d[i + 3];
            // A picture runs up to the next picture, sequence header or GOP header, so headers
            // count towards the picture behind them. Slice codes are passed over. Clearing
            // inPicture at a header keeps a sequence header followed by a GOP header from ending
            // the same picture twice.
            if (c == 0xB3 || c == 0xB8 || c == 0x00) {
                if (inPicture)
                    ends.push_back(i);
                inPicture = c == 0x00;
            }
        }
        // The last picture takes everything up to the VOB's end, a sequence end code included.
        if (inPicture)
            ends.push_back(es.size());
        const int64_t firstDts = packs.front()->video_dts;
        // Arrival of byte offset x of the VOB's video: from its pack's SCR at the mux rate.
        std::vector<int64_t> packEnd;
        int64_t acc = 0;
        for (const WalkPack* p : packs)
            packEnd.push_back(acc += p->video_bytes);
        // Bytes received by time t90, each pack's share capped at its payload. A pack of 2020
        // bytes starting at tick 1000 has delivered 1400 at tick 1100 and all 2020 at tick 1200.
        // Stopping at the first pack that has not started relies on rising SCRs.
        auto arrived = [&](double t90) {
            int64_t n = 0;
            for (const WalkPack* p : packs) {
                const double start = p->scr27 / 300.0;
                if (t90 <= start)
                    break;
                n += std::min<int64_t>(p->video_bytes, int64_t((t90 - start) * 14.0));
            }
            return n;
        };
        int64_t removed = 0;
        for (size_t k = 0; k < ends.size(); ++k) {
            // Pictures are taken as evenly spaced in coding order, so only the VOB's first DTS is
            // read from the stream.
            const int64_t dts = firstDts + int64_t(k) * frameTicks;
            const int64_t in = arrived(double(dts));
            // Occupancy peaks just before a picture is taken out, so it is measured ahead of the
            // removal.
            r.max_occupancy = std::max(r.max_occupancy, in - removed);
            if (in < ends[k])
                ++r.late_pictures;
            removed = ends[k];
            ++r.pictures;
        }
    }
    return r;
}

// Search distances in 90 kHz ticks, shortest first: 0.5 to 7.5 seconds in half-second steps, then
// 10, 30, 60 and 120 seconds.
const int64_t kSearchTimes[19] = {45000,  90000,  135000,  180000,  225000,  270000, 315000,
                                  360000, 405000, 450000,  495000,  540000,  585000, 630000,
                                  675000, 900000, 2700000, 5400000, 10800000};

// Every search pointer lands on a NAV of the same cell and meets its time rule;
// VOBU_EA, NV_PCK_LBN and NV_PCK_SCR agree with the walk.
double FirstPictureSlack(const VobWalk& walk)
{
    // The result is in 90 kHz ticks, the smallest over all VOBs: negative when a first picture
    // arrives after its decoding time, infinite when there is no video.
    double least = std::numeric_limits<double>::infinity();
    const auto* es = reinterpret_cast<const uint8_t*>(walk.video.constData());
    const int64_t size = walk.video.size();
    int64_t at = 0;  // stream offset of the pack's first video byte
    int vob = -1;
    int64_t firstDts = -1, end = -1;  // of the current VOB's first picture
    bool whole = true;
    for (const WalkPack& p : walk.packs) {
        if (p.nav || p.video_bytes <= 0)
            continue;
        if (p.vob != vob) {
            vob = p.vob;
            // A pack without a DTS decodes at its PTS, so that time is used instead.
            firstDts = p.video_dts >= 0 ? p.video_dts : p.video_pts;
            whole = false;
            // The first picture ends where the next picture or header starts.
            end = size;
            bool inPicture = false;
            for (int64_t i = at; i + 3 < size; ++i) {
                if (es[i] || es[i + 1] || es[i + 2] != 1)
                    continue;
                const uint8_t c = es[i + 3];
                if (c != 0x00 && c != 0xB3 && c != 0xB8 && c != 0xB7)
                    continue;
                if (inPicture) {
                    end = i;
                    break;
                }
                inPicture = c == 0x00;
            }
        }
        // True for the pack that brings the picture's last byte. With end 3000, at 2020 and an SCR
        // of tick 500, arrival is 500 + 980 / 14 = 570, and a DTS of 720 leaves 150 ticks. The
        // rest of the VOB is then passed over.
        if (!whole && at + p.video_bytes >= end) {
            // 10.08 Mbit/s: 14 bytes a 90 kHz tick.
            const double arrival = p.scr27 / 300.0 + double(end - at) / 14.0;
            least = std::min(least, double(firstDts) - arrival);
            whole = true;
        }
        at += p.video_bytes;
    }
    return least;
}

void ExpectNavsConsistent(const VobWalk& w)
{
    std::map<int64_t, const NavPack*> at;
    for (const NavPack& n : w.navs)
        at[n.sector] = &n;
    for (size_t i = 0; i < w.navs.size(); ++i) {
        const NavPack& n = w.navs[i];
        SCOPED_TRACE(n.sector);
        EXPECT_EQ(n.pci.pci_gi.nv_pck_lbn, uint32_t(n.sector));
        EXPECT_EQ(n.dsi.dsi_gi.nv_pck_lbn, uint32_t(n.sector));
        const int64_t next = i + 1 < w.navs.size() ? w.navs[i + 1].sector : int64_t(w.packs.size());
        // vobu_ea is the last sector relative to the NAV pack: with NAVs at 10 and 25 it must be
        // 14. The last VOBU runs to the end of the pack list.
        EXPECT_EQ(int64_t(n.dsi.dsi_gi.vobu_ea) + 1, next - n.sector);
        EXPECT_EQ(n.dsi.dsi_gi.nv_pck_scr, uint32_t(w.packs[size_t(n.sector)].scr27 / 300));
        const auto& sri = n.dsi.vobu_sri;
        for (int k = 0; k < 19; ++k) {
            // The forward table runs from the longest distance to the shortest, the backward one
            // the other way, hence 18 - k here and k below. The top bit marks an entry as usable,
            // the low 30 bits hold the distance in sectors, and entries without the top bit are
            // not checked.
            const uint32_t f = sri.fwda[18 - k];
            if (f & 0x80000000u) {
                auto t = at.find(n.sector + (f & 0x3FFFFFFF));
                ASSERT_NE(t, at.end()) << "forward " << k;
                EXPECT_EQ(t->second->dsi.dsi_gi.vobu_c_idn, n.dsi.dsi_gi.vobu_c_idn);
                // The target has to end after the wanted time, while a backward target has to
                // start no later than it. Near the start the backward limit goes negative, as with
                // 30000 - 45000, and no VOBU can meet it.
                EXPECT_GT(t->second->pci.pci_gi.vobu_e_ptm,
                          n.pci.pci_gi.vobu_s_ptm + kSearchTimes[k]);
            }
            const uint32_t b = sri.bwda[k];
            if (b & 0x80000000u) {
                auto t = at.find(n.sector - (b & 0x3FFFFFFF));
                ASSERT_NE(t, at.end()) << "backward " << k;
                EXPECT_EQ(t->second->dsi.dsi_gi.vobu_c_idn, n.dsi.dsi_gi.vobu_c_idn);
                EXPECT_LE(int64_t(t->second->pci.pci_gi.vobu_s_ptm),
                          int64_t(n.pci.pci_gi.vobu_s_ptm) - kSearchTimes[k]);
            }
        }
    }
}

void ExpectRefEndsWherePicturesEnd(const VobWalk& w)
{
    struct EsPicture {
        int64_t start, last;  // picture start code, last byte
        int type;
    };
    std::vector<EsPicture> pictures;
    const auto* es = reinterpret_cast<const uint8_t*>(w.video.constData());
    const int64_t size = w.video.size();
    for (int64_t i = 0; i + 3 < size; ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        const uint8_t code = es[i + 3];
        if (code != 0x00 && code != 0xB3 && code != 0xB8 && code != 0xB7)
            continue;
        // A last of -1 marks a picture as still open, and whichever of the four codes comes next
        // closes it one byte earlier.
        if (!pictures.empty() && pictures.back().last < 0)
            pictures.back().last = i - 1;
        // The coding type sits behind the 10-bit temporal reference, in bits 5 to 3 of the second
        // byte after the start code: 1 is I, 2 is P, 3 is B.
        if (code == 0x00)
            pictures.push_back({i, -1, i + 5 < size ? (es[i + 5] >> 3) & 7 : 0});
        i += 3;
    }
    if (!pictures.empty() && pictures.back().last < 0)
        pictures.back().last = size - 1;

    // The sector holding each byte of the stream.
    std::vector<int64_t> packEnd(w.packs.size(), 0);  // stream offset behind each pack
    int64_t at = 0;
    for (size_t i = 0; i < w.packs.size(); ++i)
        packEnd[i] = at += w.packs[i].video_bytes;
    const auto sectorOf = [&](int64_t offset) {
        // Packs without video repeat the previous end offset, and upper_bound steps over them.
        // With ends 0, 2020, 2020, 4040, byte 2019 lies in sector 1 and byte 2020 in sector 3.
        return int64_t(std::upper_bound(packEnd.begin(), packEnd.end(), offset) - packEnd.begin());
    };

    // Kept across the VOBUs, so a picture is assigned once, to the VOBU in whose sectors it
    // starts.
    size_t p = 0;
    for (size_t k = 0; k < w.navs.size(); ++k) {
        const NavPack& n = w.navs[k];
        const int64_t next = k + 1 < w.navs.size() ? w.navs[k + 1].sector : int64_t(w.packs.size());
        const uint32_t fields[3] = {n.dsi.dsi_gi.vobu_1stref_ea, n.dsi.dsi_gi.vobu_2ndref_ea,
                                    n.dsi.dsi_gi.vobu_3rdref_ea};
        int refs = 0;
        for (; p < pictures.size() && sectorOf(pictures[p].start) < next; ++p) {
            // B pictures and references after the third are consumed without a check. When a VOBU
            // has fewer than three references, its remaining fields are not looked at.
            if (refs == 3 || (pictures[p].type != 1 && pictures[p].type != 2))
                continue;
            EXPECT_EQ(int64_t(fields[refs]), sectorOf(pictures[p].last) - n.sector)
                << "reference picture " << refs + 1 << " of the VOBU at sector " << n.sector;
            ++refs;
        }
    }
}

// Returns the summed presentation time per VOB and cell, for comparison with an expected length.
// VOBUs of 720 to 43920 and 43920 to 87120 give 86400 ticks.
std::map<std::pair<int, int>, int64_t> ExpectVobuTimesJoin(const VobWalk& w)
{
    std::map<std::pair<int, int>, int64_t> cells;
    const NavPack* prev = nullptr;
    for (const NavPack& n : w.navs) {
        const std::pair<int, int> cell{n.dsi.dsi_gi.vobu_vob_idn, n.dsi.dsi_gi.vobu_c_idn};
        const uint32_t s = n.pci.pci_gi.vobu_s_ptm, e = n.pci.pci_gi.vobu_e_ptm;
        EXPECT_GT(e, s) << "VOBU at sector " << n.sector;
        // Times must join only inside one cell, and a step at a VOB or cell border is accepted.
        if (prev && prev->dsi.dsi_gi.vobu_vob_idn == cell.first &&
            prev->dsi.dsi_gi.vobu_c_idn == cell.second) {
            EXPECT_EQ(s, prev->pci.pci_gi.vobu_e_ptm)
                << "VOBU at sector " << n.sector << " (VOB " << cell.first << ", cell "
                << cell.second << ") starts off the end of the one at sector " << prev->sector;
        }
        cells[cell] += int64_t(e) - int64_t(s);
        prev = &n;
    }
    return cells;
}

}  // namespace kf::test
