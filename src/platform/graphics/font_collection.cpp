#include "platform/graphics/font_collection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QRawFont>
#include <mutex>
#include <optional>

namespace kf {

namespace {

// Reads a whole regular file of bounded size. Opened without blocking and
// checked on the open descriptor, so a FIFO, a device or a file swapped in
// after a check is never read.
std::optional<QByteArray> ReadFontFile(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        st.st_size > kMaxFontFileSize) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray data;
    data.resize(static_cast<qsizetype>(st.st_size));
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    if (done != data.size())
        return std::nullopt;
    return data;
}

struct Registry {
    std::mutex mutex;
    QHash<QString, QStringList> byPath;  // canonical path -> families
    QStringList families;
};

Registry& TheRegistry()
{
    static Registry r;
    return r;
}

QString CanonicalKey(const QString& path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QFileInfo(path).absoluteFilePath() : c;
}

// Adds a font's bytes to the font database and keeps its families under key
// (the caller holds the registry's lock); nothing when the database refuses them.
std::optional<QStringList> AddUnderKey(Registry& r, const QString& key, const QByteArray& data)
{
    const int id = QFontDatabase::addApplicationFontFromData(data);
    if (id < 0)
        return std::nullopt;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    r.byPath.insert(key, families);
    for (const QString& f : families)
        if (!r.families.contains(f))
            r.families << f;
    return families;
}

}  // namespace

QStringList AddApplicationFontFile(const QString& path)
{
    Registry& r = TheRegistry();
    const QString key = CanonicalKey(path);
    // Adding is serialised: adding the same file twice at once and dropping
    // the spare copy again raced inside the font database (rarely, a family
    // list came back empty). Fonts are added a few times per run, so holding
    // the lock across the read costs nothing.
    std::lock_guard lock(r.mutex);
    auto it = r.byPath.constFind(key);
    if (it != r.byPath.constEnd())
        return *it;
    const std::optional<QByteArray> data = ReadFontFile(path);
    if (!data)
        return {};
    return AddUnderKey(r, key, *data).value_or(QStringList());
}

QStringList AddApplicationFontData(const QByteArray& data, bool* added)
{
    if (added)
        *added = false;
    if (data.isEmpty() || data.size() > kMaxFontFileSize)
        return {};
    Registry& r = TheRegistry();
    const QString key = QStringLiteral("data:") +
                        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    std::lock_guard lock(r.mutex);
    auto it = r.byPath.constFind(key);
    if (it != r.byPath.constEnd())
        return *it;
    std::optional<QStringList> families = AddUnderKey(r, key, data);
    if (!families)
        return {};
    if (added)
        *added = true;
    return *std::move(families);
}

QStringList ApplicationFontFamilies()
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return r.families;
}

QString FontFileFamily(const QString& path)
{
    const std::optional<QByteArray> data = ReadFontFile(path);
    if (!data)
        return {};
    const QRawFont raw(*data, 12);
    return raw.isValid() ? raw.familyName() : QString();
}

}  // namespace kf
