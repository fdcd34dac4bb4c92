// Named pipes, devices and links where the program reads or saves a file: a
// reader never waits on a pipe, a save never replaces what a link points at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <future>

#include "foundation/U_FileCluster.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/image_loaders.h"
#include "platform/errors.h"
#include "platform/key_store.h"
#include "platform/property_files.h"
#include "platform/safe_files.h"

using namespace kf;

namespace {

QString MakeFifo(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
    return path;
}

QString MakeLink(const QTemporaryDir& dir, const QString& name, const QString& target)
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(QFile::link(target, path)) << path.toStdString();
    return path;
}

QString MakeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

QByteArray Content(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Runs read on a thread of its own. A reader stuck on the pipe is set free
// (by opening the pipe's other end) once the generous wait is over, so that a
// fault fails the case instead of hanging the run.
bool EndsWithoutAWriter(const QString& fifo, const std::function<void()>& read)
{
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        done.get();
        return true;
    }
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
    done.wait();
    return false;
}

}  // namespace

// Every reader over a pipe that nobody writes to: each refuses it at once,
// naming it where the reader gives a message.
TEST(SafeFiles, ReadersRefuseANamedPipe)
{
    QTemporaryDir dir;
    struct Row {
        const char* reader;
        const char* name;
        std::function<bool(const QString&)> refuses;
    } rows[] = {
        {"OpenRegularFile", "pipe-a",
         [](const QString& p) {
             QString why;
             const int fd = OpenRegularFile(p, &why);
             return fd < 0 && why.contains(p);
         }},
        {"ReadRegularFile", "pipe-b",
         [](const QString& p) {
             QByteArray data;
             QString why;
             return !ReadRegularFile(p, 1024, data, &why) && why.contains(p) && data.isEmpty();
         }},
        {"IniPropertyFile (templates)", "template.ini",
         [](const QString& p) {
             IniPropertyFile ini;
             return !ini.LoadFromFile(p);
         }},
        {"XmlPropertyFile (projects, preview state)", "qel_ts_preview.xml",
         [](const QString& p) {
             XmlPropertyFile xml(QStringLiteral("root"));
             try {
                 xml.LoadFromFile(p);
             } catch (const EFOpenError& e) {
                 return e.message().contains(p);
             }
             return false;
         }},
        {"KeyStore (settings)", "current_user.ini",
         [](const QString& p) {
             KeyStore store(p, false);
             return store.IsReadOnly() && !store.Refusal().isEmpty() &&
                    !store.ReadString(QStringLiteral("a"), QStringLiteral("b"));
         }},
        {"WideFileOpen", "source.mpg", [](const QString& p) { return WideFileOpen(p, fmOpenRead) < 0; }},
        {"TWFileStream (sources, FFmpeg I/O)", "source.mkv",
         [](const QString& p) {
             try {
                 TWFileStream s(p, fmOpenRead | fmShareDenyWrite);
             } catch (const EFOpenError& e) {
                 return e.message().contains(QStringLiteral("not a regular file"));
             }
             return false;
         }},
        {"ReadImageFile (thumbnails)", "thumb.png",
         [](const QString& p) {
             QString why;
             return ReadImageFile(p, &why).isNull() && why.contains(p);
         }},
        {"TQelStdLoader (template pictures)", "back.png",
         [](const QString& p) {
             Bitmap32 b;
             return TQelStdLoader().LoadImage(&b, p, 0) == ilrFailed;
         }},
        {"TQelGDIPLoader (template pictures)", "back.jpg",
         [](const QString& p) {
             Bitmap32 b;
             return TQelGDIPLoader().LoadImage(&b, p, 0) == ilrFailed;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reader);
        const QString fifo = MakeFifo(dir, QString::fromLatin1(row.name));
        bool refused = false;
        EXPECT_TRUE(EndsWithoutAWriter(fifo, [&] { refused = row.refuses(fifo); })) << "blocked on the pipe";
        EXPECT_TRUE(refused);
    }
}

// A device as a picture: refused before a byte is read (the zero device
// once made the thumbnail reader take gigabytes).
TEST(SafeFiles, DevicesAndFoldersAreNoFiles)
{
    QTemporaryDir dir;
    for (const QString& p : {QStringLiteral("/dev/zero"), QStringLiteral("/dev/null"), dir.path()}) {
        SCOPED_TRACE(p.toStdString());
        EXPECT_LT(OpenRegularFile(p), 0);
        EXPECT_TRUE(ReadImageFile(p).isNull());
        EXPECT_LT(WideFileOpen(p, fmOpenRead), 0);
    }
    const QString file = MakeFile(dir, "a.txt", "words");
    QByteArray data;
    EXPECT_TRUE(ReadRegularFile(MakeLink(dir, "link", file), 100, data)) << "a link to a file reads";
    EXPECT_EQ(data, "words");
    EXPECT_FALSE(ReadRegularFile(file, 4, data)) << "over the bound";
    EXPECT_TRUE(IsRegularFileOrFolder(file));
    EXPECT_TRUE(IsRegularFileOrFolder(dir.path()));
    EXPECT_FALSE(IsRegularFileOrFolder(QStringLiteral("/dev/zero")));
}

TEST(SafeFiles, OnlyMissingOrRegularFilesMayBeSavedOver)
{
    QTemporaryDir dir;
    const QString file = MakeFile(dir, "mine.txt", "mine");
    const QString fifo = MakeFifo(dir, "pipe");
    const struct {
        QString path;
        bool safe;
    } rows[] = {
        {dir.filePath("missing"), true},
        {file, true},
        {MakeLink(dir, "to-file", file), false},
        {MakeLink(dir, "to-missing", dir.filePath("nothing")), false},
        {MakeLink(dir, "to-null", QStringLiteral("/dev/null")), false},
        {MakeLink(dir, "to-pipe", fifo), false},
        {fifo, false},
        {QStringLiteral("/dev/null"), false},
        {dir.path(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        QString why;
        EXPECT_EQ(SafeToSaveOver(row.path, &why), row.safe);
        EXPECT_EQ(why.contains(row.path), !row.safe) << why.toStdString();
    }
}

// Every saver over a link to a file of the user and over a pipe: refused, the
// user's file and the link left as they were. (Device targets are left to the
// rule above: no test writes at a device node.)
TEST(SafeFiles, SaversLeaveLinksAndTheirTargetsAlone)
{
    QTemporaryDir dir;
    const QByteArray precious = "[a]\nb=precious\n";
    const QString target = MakeFile(dir, "precious.ini", precious);
    struct Row {
        const char* saver;
        std::function<bool(const QString&)> refuses;
    } rows[] = {
        {"IniPropertyFile", [](const QString& p) { return !IniPropertyFile().SaveToFile(p); }},
        {"XmlPropertyFile",
         [](const QString& p) {
             try {
                 XmlPropertyFile(QStringLiteral("root")).SaveToFile(p);
             } catch (const EFCreateError& e) {
                 return e.message().contains(p);
             }
             return false;
         }},
        {"KeyStore",
         [](const QString& p) {
             KeyStore store(p, false);
             const bool refused = store.IsReadOnly() && store.Refusal().contains(p) &&
                                  !store.WriteString(QStringLiteral("a"), QStringLiteral("b"), "x") &&
                                  !store.Flush();
             return refused;  // and its end writes nothing either
         }},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.saver);
        const QString link = MakeLink(dir, QStringLiteral("link%1").arg(n), target);
        const QString fifo = MakeFifo(dir, QStringLiteral("pipe%1").arg(n));
        ++n;
        for (const QString& path : {link, fifo}) {
            bool refused = false;
            EXPECT_TRUE(EndsWithoutAWriter(fifo, [&] { refused = row.refuses(path); }));
            EXPECT_TRUE(refused) << path.toStdString();
        }
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(Content(target), precious);
    }
    // A link to a regular file is still read: the settings behind it apply.
    KeyStore store(MakeLink(dir, "settings.ini", target), false);
    EXPECT_EQ(store.ReadString(QStringLiteral("a"), QStringLiteral("b")).value_or(QString()), "precious");
}
