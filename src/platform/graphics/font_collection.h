// The program's private fonts: font files of our own added to Qt's font
// database (which is thread-safe), so faces they hold resolve by name.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kf {

// Font files larger than this are refused.
constexpr qint64 kMaxFontFileSize = 128 * 1024 * 1024;

// Adds a font file. Only a regular file of bounded size is read, and only as
// a font. Answers the families it holds; empty when refused. A file added
// before answers its families again without loading it twice.
QStringList AddApplicationFontFile(const QString& path);

// Adds a font held in memory (a font attached to a media file). Answers the families it holds; empty when refused. The
// same bytes added again answer their families without loading them twice
// (added, when given, says whether this call loaded them).
QStringList AddApplicationFontData(const QByteArray& data, bool* added = nullptr);

// The families of every font file added so far, each once, in order of adding.
QStringList ApplicationFontFamilies();

// The first family of a font file, read without adding the file; empty when
// the file is missing, refused or holds no font.
QString FontFileFamily(const QString& path);

}  // namespace kf
