/*
 * Opens, reads and checks files by path so that only regular files are accepted, not folders,
 * pipes or devices. The overloads build on each other: the whole-file read opens through the QFile
 * form, which gets its descriptor from the form taking access flags, where the type check is made.
 * The remaining functions only examine a path and open nothing. Failures come back as a return
 * value, with the reason in an error string that may be null.
 */
#include "platform/safe_files.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kf {

namespace {

void Set(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString SystemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

}  // namespace

int OpenRegularFile(const QString& path, QString* error)
{
    return OpenRegularFile(path, O_RDONLY, error);
}

int OpenRegularFile(const QString& path, int accessFlags, QString* error)
{
    if (path.isEmpty()) {
        Set(error, QStringLiteral("No file name given"));
        return -1;
    }
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type can only be checked afterwards, on the
    // descriptor, so that the object checked is the object opened.
    const int fd = ::open(native.constData(), accessFlags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        Set(error, QStringLiteral("Cannot open %1: %2").arg(path, SystemText(errno)));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        const bool folder = S_ISDIR(st.st_mode);
        Set(error, folder ? QStringLiteral("%1 is a folder, not a file").arg(path)
                          : QStringLiteral("%1 is not a regular file").arg(path));
        // Set last, because close and building the text may change errno.
        errno = folder ? EISDIR : EINVAL;
        return -1;
    }
    // Non-blocking mode was needed only for the open; callers get a descriptor with ordinary
    // blocking reads and writes.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int code = errno;
        ::close(fd);
        errno = code;
        Set(error, QStringLiteral("Cannot open %1: %2").arg(path, SystemText(errno)));
        return -1;
    }
    return fd;
}

bool OpenRegularFile(QFile& file, const QString& path, QString* error, QIODevice::OpenMode mode)
{
    // ReadWrite contains the WriteOnly bit, so it has to be tested first. O_CREAT is not added: a
    // missing file is an error.
    int access = (mode & QIODevice::ReadWrite) == QIODevice::ReadWrite ? O_RDWR
                 : (mode & QIODevice::WriteOnly)                      ? O_WRONLY
                                                                      : O_RDONLY;
    if (mode & QIODevice::Append)
        access |= O_APPEND;
    const int fd = OpenRegularFile(path, access, error);
    if (fd < 0)
        return false;
    file.setFileName(path);
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        Set(error, QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray& data, QString* error)
{
    data.clear();
    QFile file;
    if (!OpenRegularFile(file, path, error))
        return false;
    if (file.size() > maxBytes) {
        Set(error, QStringLiteral("%1 is too large (more than %2 bytes)").arg(path).arg(maxBytes));
        return false;
    }
    // The size may grow while we read: never take more than the bound.
    data = file.read(maxBytes + 1);
    // The extra byte requested reveals growth: with maxBytes 100, 101 bytes read means too large,
    // while exactly 100 is accepted.
    if (data.size() > maxBytes) {
        data.clear();
        Set(error, QStringLiteral("%1 is too large (more than %2 bytes)").arg(path).arg(maxBytes));
        return false;
    }
    // A failed read may still have delivered some bytes; they are dropped so no caller sees
    // partial data.
    if (file.error() != QFileDevice::NoError) {
        data.clear();
        Set(error, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

bool IsRegularFileOrFolder(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 &&
           (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

bool IsRegularFile(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

bool SafeToSaveOver(const QString& path, QString* error)
{
    if (path.isEmpty()) {
        Set(error, QStringLiteral("No file name given"));
        return false;
    }
    struct stat st {};
    // Unlike stat, lstat does not follow a link, so even a dangling link is found and refused
    // below.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        // Nothing exists under that name, so nothing would be replaced.
        if (errno == ENOENT)
            return true;
        Set(error, QStringLiteral("Cannot write %1: %2").arg(path, SystemText(errno)));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        Set(error, QStringLiteral("%1 is a symbolic link; not replaced").arg(path));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        Set(error, QStringLiteral("%1 is not a regular file; not replaced").arg(path));
        return false;
    }
    return true;
}

}  // namespace kf
