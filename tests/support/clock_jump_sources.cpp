#include "support/clock_jump_sources.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "support/dvd_fixture_disc.h"
#include "support/fixtures.h"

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

}  // namespace

QString ClockJumpSource(ClockJump jump, bool programStream, bool mpeg2)
{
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
