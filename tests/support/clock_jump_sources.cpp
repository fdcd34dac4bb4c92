#include "support/clock_jump_sources.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "support/dvd_fixture_disc.h"
#include "support/fixtures.h"
#include "support/numbered_pictures.h"

namespace kf::test {

namespace {

// seconds of flashes and beeps, counted from the content's start.
QStringList Marked(double seconds)
{
    return {"-f", "lavfi", "-i",
            QStringLiteral("testsrc2=size=160x120:rate=25:duration=%1,drawbox=x=0:y=0:w=iw:h=ih:"
                           "color=white:t=fill:enable='lt(mod(n,25),1)'")
                .arg(seconds),
            "-f", "lavfi", "-i",
            QStringLiteral("aevalsrc='if(lt(mod(t,1),0.04),0.8*sin(2*PI*1000*t),0)':s=48000:d=%1")
                .arg(seconds)};
}

QStringList Coding(bool programStream, bool mpeg2)
{
    if (programStream || mpeg2)
        return {"-c:v", "mpeg2video", "-g", "12", "-c:a", "mp2", "-f",
                programStream ? "vob" : "mpegts"};
    return {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p",
            "-c:a", "aac", "-f", "mpegts"};
}

// The parts one after the other, byte for byte, as `cat` joins them.
QString Join(const QString& name, const QStringList& parts)
{
    if (parts.isEmpty() || parts.contains(QString()))
        return {};
    const QString joined = FixtureDir() + QLatin1Char('/') +
                           QFileInfo(parts.front()).completeBaseName() + QLatin1Char('+') +
                           QFileInfo(parts.back()).completeBaseName() + QLatin1Char('-') + name;
    if (QFileInfo::exists(joined))
        return joined;
    // Shards of the suite may make it side by side: each writes its own
    // copy and the rename is whole.
    QFile out(joined + QStringLiteral(".part-%1").arg(QCoreApplication::applicationPid()));
    if (!out.open(QIODevice::WriteOnly))
        return {};
    for (const QString& part : parts) {
        QFile in(part);
        if (!in.open(QIODevice::ReadOnly)) {
            out.remove();
            return {};
        }
        out.write(in.readAll());
    }
    out.close();
    QFile::rename(out.fileName(), joined);
    return joined;
}

QString Join(const QString& name, const QString& a, const QString& b)
{
    return Join(name, QStringList{a, b});
}

constexpr int64_t kWrap = int64_t(1) << 33;

int64_t ReadStamp(const uint8_t* p)
{
    return (int64_t(p[0] >> 1) & 7) << 30 | int64_t(p[1]) << 22 | int64_t(p[2] >> 1) << 15 |
           int64_t(p[3]) << 7 | int64_t(p[4] >> 1);
}

void WriteStamp(uint8_t* p, int64_t v)
{
    v = ((v % kWrap) + kWrap) % kWrap;
    p[0] = uint8_t((p[0] & 0xF1) | ((v >> 30) & 7) << 1);
    p[1] = uint8_t(v >> 22);
    p[2] = uint8_t(((v >> 15) & 0x7F) << 1 | 1);
    p[3] = uint8_t(v >> 7);
    p[4] = uint8_t((v & 0x7F) << 1 | 1);
}

// The coding the stepped sources are made from, before its stamps change.
QString Unstepped(bool mpeg2, bool bPictures = false)
{
    if (mpeg2 && bPictures)
        return FfmpegFixture(QStringLiteral("clock_unstepped_m2ts_bf.ts"),
                             Marked(3.2) + QStringList{"-c:v", "mpeg2video", "-bf", "2", "-g", "12",
                                                       "-c:a", "mp2", "-f", "mpegts"});
    if (mpeg2)
        return FfmpegFixture(QStringLiteral("clock_unstepped_m2ts.ts"),
                             Marked(3.2) + Coding(false, true));
    return FfmpegFixture(QStringLiteral("clock_unstepped_ts.ts"),
                         Marked(3.2) + QStringList{"-c:v", "libx264", "-preset", "veryfast", "-bf",
                                                   "2", "-g", "25", "-pix_fmt", "yuv420p", "-c:a",
                                                   "ac3", "-f", "mpegts"});
}

// The same content, each picture numbered in its corner, as H.264 with
// x264's own choice of B-frames (references among them) + AC-3.
QString UnsteppedNumbered()
{
    QStringList marked = Marked(3.2);
    marked[3] = marked[3] + QStringLiteral("[m];%1,trim=duration=3.2[c];[m][c]overlay=0:0:shortest=1")
                                .arg(NumberBoxSource(QStringLiteral("40x30"), QStringLiteral("25")));
    return FfmpegFixture(QStringLiteral("clock_unstepped_numbered_ts.ts"),
                         marked + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                                              "ac3", "-f", "mpegts"});
}

}  // namespace

QByteArray RestampTs(const QByteArray& ts, const std::vector<TsClockStep>& steps,
                     const std::vector<int>& pids, bool byShownTime)
{
    constexpr int kPacket = 188;
    if (ts.size() < kPacket || ts[0] != 0x47)
        return {};
    QByteArray out = ts;
    auto* d = reinterpret_cast<uint8_t*>(out.data());
    auto ticksAt = [&](int64_t from, int64_t t) {
        const double place = double(((t - from) % kWrap + kWrap) % kWrap) / 90000.0;
        double by = 0;
        for (const TsClockStep& s : steps)
            if (place >= s.at - 1e-9)
                by += s.by;
        return int64_t(std::llround(by * 90000));
    };
    auto named = [&](int pid) {
        return pids.empty() || std::find(pids.begin(), pids.end(), pid) != pids.end();
    };
    int64_t firstStamp = -1, firstPcr = -1;
    for (qsizetype o = 0; o + kPacket <= out.size(); o += kPacket) {
        uint8_t* p = d + o;
        if (p[0] != 0x47)
            return {};
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        const bool unitStart = p[1] & 0x40;
        const int control = p[3] >> 4 & 3;
        int at = 4;
        if (control & 2) {
            const int length = p[4];
            if (length > 0 && (p[5] & 0x10) && at + 7 <= kPacket) {
                uint8_t* c = p + 6;
                const int64_t pcr = int64_t(c[0]) << 25 | int64_t(c[1]) << 17 | int64_t(c[2]) << 9 |
                                    int64_t(c[3]) << 1 | c[4] >> 7;
                if (firstPcr < 0)
                    firstPcr = pcr;
                if (named(pid)) {
                    const int64_t moved = ((pcr + ticksAt(firstPcr, pcr)) % kWrap + kWrap) % kWrap;
                    c[0] = uint8_t(moved >> 25);
                    c[1] = uint8_t(moved >> 17);
                    c[2] = uint8_t(moved >> 9);
                    c[3] = uint8_t(moved >> 1);
                    c[4] = uint8_t((moved & 1) << 7 | (c[4] & 0x7F));
                }
            }
            at += 1 + length;
        }
        if (!(control & 1) || !unitStart || at + 19 > kPacket)
            continue;
        uint8_t* pes = p + at;
        // Sound and pictures: private stream 1 (AC-3), MPEG audio and video.
        const int id = pes[3];
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(id == 0xBD || (id >= 0xC0 && id <= 0xEF)))
            continue;
        const int flags = pes[7] >> 6;
        if (flags < 2 || !named(pid))
            continue;
        const int64_t pts = ReadStamp(pes + 9);
        const int64_t decode = flags == 3 ? ReadStamp(pes + 14) : pts;
        if (firstStamp < 0)
            firstStamp = decode;
        const int64_t by = ticksAt(firstStamp, byShownTime ? pts : decode);
        WriteStamp(pes + 9, pts + by);
        if (flags == 3)
            WriteStamp(pes + 14, decode + by);
    }
    return out;
}

QString UnsteppedSource(ClockJump jump)
{
    switch (jump) {
    case ClockJump::BackBelowZero:
        return Unstepped(true);
    case ClockJump::BackEveryQuarter:
    case ClockJump::BackHalfEveryFifth:
    case ClockJump::PicturesClockMoves:
    case ClockJump::PicturesBackAndForth:
    case ClockJump::EveryClockAheadShownAc3:
        return Unstepped(false);
    case ClockJump::NumberedBackAndForth:
    case ClockJump::NumberedBackAndForthShown:
        return UnsteppedNumbered();
    case ClockJump::EveryClockBackShown:
    case ClockJump::EveryClockAheadShown:
    case ClockJump::PicturesBackOftenShown:
        return Unstepped(true, true);
    default:
        return {};
    }
}

QString ClockJumpSource(ClockJump jump, bool programStream, bool mpeg2)
{
    if (const QString plain = UnsteppedSource(jump); !plain.isEmpty()) {
        std::vector<TsClockStep> steps;
        std::vector<int> pids;
        QString tag;
        bool byShownTime = false;
        switch (jump) {
        case ClockJump::BackBelowZero:
            steps = {{0.3, -2.9}};
            tag = QStringLiteral("back2.9at0.3");
            break;
        case ClockJump::BackEveryQuarter:
            for (int k = 1; k * 0.25 < 3.2; ++k)
                steps.push_back({k * 0.25, -2});
            tag = QStringLiteral("back2every0.25");
            break;
        case ClockJump::BackHalfEveryFifth:
            for (int k = 1; k * 0.2 < 3.2; ++k)
                steps.push_back({k * 0.2, -0.5});
            tag = QStringLiteral("back0.5every0.2");
            break;
        case ClockJump::EveryClockBackShown:
        case ClockJump::EveryClockAheadShown:
        case ClockJump::EveryClockAheadShownAc3: {
            const bool back = jump == ClockJump::EveryClockBackShown;
            steps = {{1.55, back ? -0.3 : 0.3}};
            byShownTime = true;
            tag = back ? QStringLiteral("shown-back0.3at1.55") : QStringLiteral("shown-ahead0.3at1.55");
            break;
        }
        case ClockJump::PicturesBackOftenShown:
            for (int k = 1; k * 0.1 < 3.2; ++k)
                steps.push_back({k * 0.1, -0.5});
            pids = {0x100};
            byShownTime = true;
            tag = QStringLiteral("pictures-shown-back0.5every0.1");
            break;
        case ClockJump::PicturesBackAndForth:
            for (int k = 1; k * 0.1 < 3.2; ++k)
                steps.push_back({k * 0.1, k % 2 ? -0.5 : 0.5});
            pids = {0x100};
            tag = QStringLiteral("pictures-back-ahead0.5every0.1");
            break;
        case ClockJump::NumberedBackAndForth:
        case ClockJump::NumberedBackAndForthShown:
            for (int k = 1; k * 0.1 < 3.2; ++k)
                steps.push_back({k * 0.1, k % 2 ? -0.2 : 0.2});
            pids = {0x100};
            byShownTime = jump == ClockJump::NumberedBackAndForthShown;
            tag = byShownTime ? QStringLiteral("numbered-shown-back-ahead0.2every0.1")
                              : QStringLiteral("numbered-back-ahead0.2every0.1");
            break;
        default:  // the pictures' clock (ffmpeg's first PID, which carries the PCR)
            steps = {{0.53, -30}, {1.5, 0.7}};
            pids = {0x100};
            tag = QStringLiteral("pictures-back30at0.53-ahead0.7at1.5");
            break;
        }
        return DerivedFixture(plain, tag, [&](const QByteArray& ts) {
            return RestampTs(ts, steps, pids, byShownTime);
        });
    }
    const QString ext = programStream ? QStringLiteral("mpg") : QStringLiteral("ts");
    const QString kind = programStream ? QStringLiteral("ps") : mpeg2 ? QStringLiteral("m2ts")
                                                                       : QStringLiteral("ts");
    const QStringList coding = Coding(programStream, mpeg2);
    if (jump == ClockJump::Wrap) {
        // 2^33 / 90 kHz = 95443.7177 s; the muxer starts 1.4 s after the offset.
        return FfmpegFixture(QStringLiteral("clock_wrap_%1.%2").arg(kind, ext),
                             Marked(3.2) + coding + QStringList{"-output_ts_offset", "95441"});
    }
    if (jump == ClockJump::BackRepeatedly) {
        // Part k is the content from k * 0.24 s on, stamped from
        // 20 - k * 0.26 s: each starts 0.5 s before the last one's end.
        constexpr int kParts = 13;
        constexpr double kPart = 0.24, kStep = 0.5;
        QStringList parts;
        for (int k = 0; k < kParts; ++k)
            parts << FfmpegFixture(
                QStringLiteral("clock_backrepeatedly_%1_%2.%3").arg(k).arg(kind, ext),
                Marked(3.2) +
                    QStringList{"-ss", QString::number(k * kPart, 'f', 2), "-t",
                                QString::number(kPart, 'f', 2)} +
                    coding +
                    QStringList{"-output_ts_offset",
                                QString::number(20 + k * (kPart - kStep), 'f', 2)});
        return Join(QStringLiteral("clock.%1").arg(ext), parts);
    }
    const char* head = jump == ClockJump::Back60 ? "70" : jump == ClockJump::Ahead9h ? "0" : "20";
    const char* tail = jump == ClockJump::Ahead9h    ? "32400"
                       : jump == ClockJump::BackHalf ? "20.5"
                                                     : "10";
    const QString name = jump == ClockJump::Ahead9h    ? QStringLiteral("ahead9h")
                         : jump == ClockJump::Back60   ? QStringLiteral("back60")
                         : jump == ClockJump::BackHalf ? QStringLiteral("backhalf")
                                                       : QStringLiteral("back");
    // The second part is the same content from 1 s on (-ss after the inputs
    // keeps the flashes and beeps on their seconds).
    const QString a = FfmpegFixture(QStringLiteral("clock_%1_a_%2.%3").arg(name, kind, ext),
                                    Marked(3.2) + QStringList{"-t", "1"} + coding +
                                        QStringList{"-output_ts_offset", head});
    const QString b = FfmpegFixture(QStringLiteral("clock_%1_b_%2.%3").arg(name, kind, ext),
                                    Marked(3.2) + QStringList{"-ss", "1"} + coding +
                                        QStringList{"-output_ts_offset", tail});
    return Join(QStringLiteral("clock.%1").arg(ext), a, b);
}

QString JoinedAnHourLater(QStringList* parts)
{
    const QStringList coding = Coding(false, true) + QStringList{"-bf", "2"};
    // The second recording's sound starts 0.2 s after its pictures (each
    // beep 0.2 s after its flash), so its pictures are the first to meet the
    // jump.
    QStringList late = Marked(5);
    late.insert(4, QStringLiteral("-itsoffset"));
    late.insert(5, QStringLiteral("0.2"));
    const QString a = FfmpegFixture(QStringLiteral("clock_joined_a.ts"),
                                    Marked(5) + QStringList{"-t", "2.5"} + coding);
    const QString b = FfmpegFixture(QStringLiteral("clock_joined_b.ts"),
                                    late + QStringList{"-t", "2.5"} + coding +
                                        QStringList{"-output_ts_offset", "3600"});
    if (parts)
        *parts = {a, b};
    return Join(QStringLiteral("joined.ts"), a, b);
}

QString JoinedSubpictureRecordings(bool back)
{
    const QString disc = MultiTrackDisc();
    if (disc.isEmpty())
        return {};
    const QString source = DiscSource(disc, QStringLiteral("title.mpg"));
    auto part = [&](const char* name, const char* offset) {
        return FfmpegFixture(QString::fromLatin1(name),
                             {"-i", source, "-map", "0:v", "-map", "0:a:0", "-map", "0:s", "-c",
                              "copy", "-f", "vob", "-output_ts_offset", offset});
    };
    if (back)
        return Join(QStringLiteral("joined.mpg"), part("clock_subpictures_a20.mpg", "20"),
                    part("clock_subpictures_b10.mpg", "10"));
    return Join(QStringLiteral("joined.mpg"), part("clock_subpictures_a.mpg", "0"),
                part("clock_subpictures_b.mpg", "3600"));
}

}  // namespace kf::test
