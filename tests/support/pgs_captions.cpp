#include "support/pgs_captions.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cmath>

#include "input/subtitles/pgs_segments.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

constexpr uint8_t kEpochStart = 0x80;
constexpr uint8_t kFirstAndLast = 0xC0;

void Be16(QByteArray& out, int v)
{
    out.append(char((v >> 8) & 0xFF));
    out.append(char(v & 0xFF));
}

void Be24(QByteArray& out, int v)
{
    out.append(char((v >> 16) & 0xFF));
    Be16(out, v & 0xFFFF);
}

// Composition of the canvas; with the caption's object when shown.
QByteArray Composition(const PgsCaption& c, QSize canvas, int number, bool shown)
{
    QByteArray p;
    Be16(p, canvas.width());
    Be16(p, canvas.height());
    p.append(char(0x10));  // 23.976 frames a second
    Be16(p, number);
    p.append(char(shown ? kEpochStart : 0));
    p.append(char(0));  // no palette update
    p.append(char(0));  // palette 0
    p.append(char(shown ? 1 : 0));
    if (shown) {
        Be16(p, 0);         // object 0
        p.append(char(0));  // window 0
        p.append(char(0));  // neither cropped nor forced
        Be16(p, c.box.x());
        Be16(p, c.box.y());
    }
    return p;
}

QByteArray Windows(const PgsCaption& c)
{
    QByteArray p;
    p.append(char(1));
    p.append(char(0));
    Be16(p, c.box.x());
    Be16(p, c.box.y());
    Be16(p, c.box.width());
    Be16(p, c.box.height());
    return p;
}

// Entries: id, Y, Cr, Cb, alpha (BT.709 video levels).
QByteArray Palette()
{
    static const uint8_t entries[][5] = {
        {0, 16, 128, 128, 0},     // transparent
        {1, 235, 128, 128, 255},  // white
        {2, 16, 128, 128, 255},   // black
        {3, 126, 128, 128, 255},  // grey
        {4, 16, 128, 128, 128},   // half-transparent black
    };
    QByteArray p;
    p.append(char(0));  // palette 0
    p.append(char(0));  // version 0
    for (const auto& e : entries)
        p.append(reinterpret_cast<const char*>(e), 5);
    return p;
}

uint8_t ColourAt(int x, int y, int w, int h)
{
    const int d = std::min({x, y, w - 1 - x, h - 1 - y});
    return d < 2 ? 4 : d < 4 ? 2 : d < 6 ? 3 : 1;
}

// Run-length lines: a run of colour 0 is 00 0L / 00 4L LL, of another
// colour 00 8L C / 00 CL LL C, a single pixel its colour byte; 00 00 ends a line.
QByteArray RunLength(int w, int h)
{
    QByteArray out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w;) {
            const uint8_t c = ColourAt(x, y, w, h);
            int n = 1;
            while (x + n < w && ColourAt(x + n, y, w, h) == c && n < 16383)
                ++n;
            if (c != 0 && n == 1) {
                out.append(char(c));
            } else {
                out.append(char(0));
                const int flags = (c != 0 ? 0x80 : 0) | (n >= 64 ? 0x40 : 0);
                if (n >= 64) {
                    out.append(char(flags | (n >> 8)));
                    out.append(char(n & 0xFF));
                } else {
                    out.append(char(flags | n));
                }
                if (c != 0)
                    out.append(char(c));
            }
            x += n;
        }
        out.append(char(0));
        out.append(char(0));
    }
    return out;
}

QByteArray Object(const PgsCaption& c)
{
    const QByteArray rle = RunLength(c.box.width(), c.box.height());
    QByteArray p;
    Be16(p, 0);         // object 0
    p.append(char(0));  // version 0
    p.append(char(kFirstAndLast));
    Be24(p, int(rle.size()) + 4);
    Be16(p, c.box.width());
    Be16(p, c.box.height());
    return p + rle;
}

void AppendTimed(QByteArray& sup, const QByteArray& displaySet, double seconds)
{
    const uint32_t pts = uint32_t(std::llround(seconds * 90000));
    for (qsizetype at = 0; at + 3 <= displaySet.size();) {
        const int length = (uint8_t(displaySet[at + 1]) << 8) | uint8_t(displaySet[at + 2]);
        sup.append("PG");
        for (int shift = 24; shift >= 0; shift -= 8)
            sup.append(char((pts >> shift) & 0xFF));
        sup.append(4, char(0));  // decoding time: unused
        sup.append(displaySet.mid(at, 3 + length));
        at += 3 + length;
    }
}

}  // namespace

QByteArray PgsSegment(uint8_t type, const QByteArray& payload)
{
    QByteArray s;
    s.append(char(type));
    Be16(s, int(payload.size()));
    return s + payload;
}

QByteArray PgsShowDisplaySet(const PgsCaption& caption, QSize canvas, int number)
{
    return PgsSegment(PGS_COMPOSITION, Composition(caption, canvas, number, true)) +
           PgsSegment(PGS_WINDOWS, Windows(caption)) + PgsSegment(PGS_PALETTE, Palette()) +
           PgsSegment(PGS_OBJECT, Object(caption)) + PgsSegment(PGS_END, {});
}

QByteArray PgsClearDisplaySet(const PgsCaption& caption, QSize canvas, int number)
{
    return PgsSegment(PGS_COMPOSITION, Composition(caption, canvas, number, false)) +
           PgsSegment(PGS_WINDOWS, Windows(caption)) + PgsSegment(PGS_END, {});
}

QByteArray PgsSupFile(const std::vector<PgsCaption>& captions, QSize canvas)
{
    QByteArray sup;
    int number = 0;
    for (const PgsCaption& c : captions) {
        AppendTimed(sup, PgsShowDisplaySet(c, canvas, number++), c.start);
        if (c.end >= 0)
            AppendTimed(sup, PgsClearDisplaySet(c, canvas, number++), c.end);
    }
    return sup;
}

QByteArray PgsTimed(const QByteArray& displaySet, double seconds)
{
    QByteArray sup;
    AppendTimed(sup, displaySet, seconds);
    return sup;
}

QString PgsCaptionsMkv(const QString& stem, double seconds, const std::vector<PgsCaption>& captions,
                       QSize canvas)
{
    return PgsSupMkv(stem, seconds, PgsSupFile(captions, canvas));
}

QString PgsSupMkv(const QString& stem, double seconds, const QByteArray& sup)
{
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(sup, QCryptographicHash::Sha256).toHex().left(12));
    QDir().mkpath(FixtureDir());
    const QString supPath = FixtureDir() + QStringLiteral("/%1-%2.sup").arg(stem, hash);
    if (!QFileInfo::exists(supPath)) {
        // Written whole under another name first: test processes share the folder.
        const QString tmp =
            supPath + QStringLiteral(".%1.tmp").arg(QUuid::createUuid().toString(QUuid::Id128));
        QFile f(tmp);
        if (!f.open(QIODevice::WriteOnly) || f.write(sup) != sup.size()) {
            ADD_FAILURE() << "cannot write " << tmp.toStdString();
            return {};
        }
        f.close();
        QFile::rename(tmp, supPath);
    }
    const QString length = QString::number(seconds);
    return FfmpegFixture(
        stem + QStringLiteral(".mkv"),
        {"-f",       "lavfi",
         "-i",       QStringLiteral("testsrc2=size=320x180:rate=25:duration=%1").arg(length),
         "-f",       "lavfi",
         "-i",       QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(length),
         "-i",       supPath,
         "-map",     "0",
         "-map",     "1",
         "-map",     "2",
         "-c:v",     "libx264",
         "-preset",  "ultrafast",
         "-pix_fmt", "yuv420p",
         "-c:a",     "aac",
         "-c:s",     "copy",
         "-copyts"});
}

}  // namespace kf::test
