// Blu-ray (PGS) subtitle streams for tests: display sets written byte by
// byte, as a disc's authoring tool writes them, and a Matroska clip that
// carries them (FFmpeg has no PGS encoder).
#pragma once

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>
#include <vector>

namespace kf::test {

// A caption: a block on a transparent canvas, shown from `start` until a
// display set naming no object clears it at `end` (seconds; a negative end:
// no clear, it shows until the next caption or the end). Its bitmap has
// five colours: a white fill inside rings of grey and black and a
// half-transparent shadow at its border.
struct PgsCaption {
    double start = 0;
    double end = 0;
    QRect box;  // on the canvas
};

// One segment: type, then its payload (no "PG" header).
QByteArray PgsSegment(uint8_t type, const QByteArray& payload);
// The segments of a caption's epoch-start display set (composition,
// windows, palette, object, end), as one packet holds them.
QByteArray PgsShowDisplaySet(const PgsCaption& caption, QSize canvas, int number);
// The display set that clears it (a composition naming no object).
QByteArray PgsClearDisplaySet(const PgsCaption& caption, QSize canvas, int number);
// A .sup file: every display set with its "PG" header and 90 kHz time.
QByteArray PgsSupFile(const std::vector<PgsCaption>& captions, QSize canvas);
// One display set (its segments) with their headers at `seconds`, for a .sup.
QByteArray PgsTimed(const QByteArray& displaySet, double seconds);

// `seconds` of 16:9 320x180 H.264 with a tone, and the captions as a PGS
// track on a canvas of that size, muxed with their own times. Made once per
// content in the fixture folder; empty on failure (the test fails).
QString PgsCaptionsMkv(const QString& stem, double seconds, const std::vector<PgsCaption>& captions,
                       QSize canvas);
// The same around a .sup file's bytes as they are (damaged ones too).
QString PgsSupMkv(const QString& stem, double seconds, const QByteArray& sup);

}  // namespace kf::test
