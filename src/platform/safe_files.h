// Opening what the program reads and saving over what it wrote, so that a
// named pipe or a device among its inputs cannot hang it and a symbolic link
// at a save path cannot make it replace a file it never wrote.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

class QFile;

namespace kf {

// Opens path for reading when it is a regular file (links followed). The
// open itself never blocks (a pipe without a writer would block it for good):
// it is made non-blocking, checked with fstat, then made blocking again.
// -1 otherwise, with a message naming the file in *error.
int OpenRegularFile(const QString& path, QString* error = nullptr);
// The same with the access of ::open (O_RDONLY, O_WRONLY, O_RDWR, O_APPEND);
// errno tells EISDIR for a folder and EINVAL for the other kinds refused.
int OpenRegularFile(const QString& path, int accessFlags, QString* error = nullptr);
// The same into file (named path), which owns the descriptor afterwards; the
// access follows mode (a mode that writes does not create or truncate).
bool OpenRegularFile(QFile& file, const QString& path, QString* error = nullptr,
                     QIODevice::OpenMode mode = QIODevice::ReadOnly);
// The whole of a regular file; false (and *error) when it is not one, cannot
// be read, or holds more than maxBytes.
bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray& data,
                     QString* error = nullptr);
// True when path names a regular file or a folder (links followed), the kind
// a reader may open; false for pipes, devices, sockets and missing paths.
bool IsRegularFileOrFolder(const QString& path);
// The same for a regular file alone.
bool IsRegularFile(const QString& path);

// True when the program may replace path: it does not exist, or it is a
// regular file that is not a symbolic link. A link (wherever it points) and
// anything that is not a regular file are refused with a message in *error.
bool SafeToSaveOver(const QString& path, QString* error = nullptr);

}  // namespace kf
