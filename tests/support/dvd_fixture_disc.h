// Small DVD-Video folders made with ffmpeg, spumux and dvdauthor, once per build
// tree, and byte-edit helpers for damaging copies of fixtures.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kf::test {

// VIDEO_TS folders (empty and a failed test on error). Each is 2-2.5 s of PAL video.
// One title: AC-3, MP2, 16-bit LPCM and DTS tracks, one sub-picture stream.
QString MultiTrackDisc();
// The multi-track disc byte-edited to 16:9 with two sub-picture streams
// ("it" as 0x20, "de" as 0x21, one unit each) whose numbers sit only in the
// PGC's wide field, as discs authored for 16:9 only have them.
QString WideTwoSubpictureDisc();
// One title: 24-bit LPCM.
QString Lpcm24Disc();
// Title 1 plays two VOBs (two source files), title 2 a third one.
QString TwoVobDisc();
// One title of two VOBs, 3 s each, made from ffmpeg's DVD program streams
// (each with its own stamps from its own start): a white picture at every
// whole second of the title and a 40 ms 1 kHz beep with it.
QString FlashTwoVobDisc();

// One title set per picture size of the standard, in this order: 720, 704 and
// 352 wide at full height, 352 at half height; 1 s each, 4:3.
QString PictureSizesDisc(bool pal);

// The source program stream a disc was authored from (the .mpg beside VIDEO_TS).
QString DiscSource(const QString& videoTs, const QString& name);

QByteArray ReadBytes(const QString& path);
bool WriteBytes(const QString& path, const QByteArray& bytes);
// Copies every file of a folder into another (created); false on error.
bool CopyFolder(const QString& from, const QString& to);

// Rounds of the random-damage tests: fallback, or KF_DAMAGE_ROUNDS for long
// runs by hand under the asan preset.
int DamageRounds(int fallback);

}  // namespace kf::test
