// The file tree: numbering, scanning and copying with times and permission
// bits kept, and the copy's failures, checked against the files themselves.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/U_FileBrowser.h"
#include "app_test_support.h"

namespace kf {
namespace {

namespace fs = std::filesystem;

void WriteFile(const QString& Path, int64_t Size, unsigned Seed = 1)
{
    std::mt19937 rng(Seed);
    std::string bytes(size_t(Size), '\0');
    for (auto& c : bytes)
        c = char(rng());
    std::ofstream(QFile::encodeName(Path).constData(), std::ios::binary) << bytes;
}

// The tree's log lines, formatted, from whichever thread logged them.
struct LogLines {
    std::mutex mutex;
    QStringList lines;
    void Attach(TBrowseTree& Tree)
    {
        Tree.OnLog = [this](TSender, TSeverity, const QString& Format,
                            std::span<const TFormatArg> Args) {
            std::lock_guard lock(mutex);
            lines << SafeFormat(Format, Args);
        };
    }
    bool Has(const QString& Line)
    {
        std::lock_guard lock(mutex);
        return lines.contains(Line);
    }
};

// Runs a copy to its end on the main thread; the done events seen.
int CopyAndWait(TBrowseTree& Tree, const QString& Destination)
{
    int done = 0;
    Tree.OnCopyDone = [&](TSender) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ++done;
    };
    EXPECT_TRUE(Tree.StartCopy(Destination));
    EXPECT_TRUE(test::PumpUntil([&] { return done > 0; }));
    QCoreApplication::processEvents();
    return done;
}

QStringList RootNames(const TBrowseTree& Tree)
{
    QStringList names;
    for (const auto& e : Tree.Root().items)
        names << e->destinationName;
    return names;
}

TEST(FileBrowser, AddFilesNumbersByThePathCount)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    QStringList twelve;
    for (int i = 1; i <= 12; ++i) {
        twelve << d + QStringLiteral("/f%1.avi").arg(i);
        WriteFile(twelve.back(), i);
    }
    TBrowseTree tree;
    EXPECT_TRUE(tree.AddFiles(twelve.mid(0, 3)));
    EXPECT_EQ(RootNames(tree), (QStringList{"1 - f1.avi", "2 - f2.avi", "3 - f3.avi"}));
    EXPECT_EQ(tree.TotalSize(), 1 + 2 + 3);

    ASSERT_TRUE(tree.Clear());
    EXPECT_TRUE(tree.AddFiles(twelve));
    const QStringList names = RootNames(tree);
    ASSERT_EQ(names.size(), 12);
    EXPECT_EQ(names.front(), "01 - f1.avi");
    EXPECT_EQ(names.back(), "12 - f12.avi");
    EXPECT_TRUE(tree.Root().items.front()->byPath);
    EXPECT_EQ(tree.Root().items.front()->SourcePath(), twelve.front());

    // A missing path keeps its number; a FIFO and a folder are dropped without blocking.
    const QString fifo = d + "/pipe";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(tree.Clear());
    EXPECT_TRUE(tree.AddFiles({twelve[0], d + "/missing.avi", fifo, d, twelve[1]}));
    EXPECT_EQ(RootNames(tree), (QStringList{"1 - f1.avi", "5 - f2.avi"}));
    EXPECT_EQ(tree.TotalSize(), 1 + 2);

    ASSERT_TRUE(tree.Clear());
    EXPECT_FALSE(tree.AddFiles({d + "/missing.avi", fifo}));
    EXPECT_EQ(tree.TotalSize(), 0);
}

TEST(FileBrowser, ScanSkipsDotFoldersAndLinksAndSumsRegularFiles)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    fs::create_directories(QFile::encodeName(d + "/a/b").constData());
    fs::create_directories(QFile::encodeName(d + "/.hidden").constData());
    WriteFile(d + "/top.bin", 1000);
    WriteFile(d + "/.dotfile", 7);
    WriteFile(d + "/a/x.bin", 4096);
    WriteFile(d + "/a/b/y.bin", 3);
    WriteFile(d + "/.hidden/skipped.bin", 500);
    // A loop back to the top, and a link to a file: neither followed nor counted.
    fs::create_directory_symlink(QFile::encodeName(d).constData(),
                                 QFile::encodeName(d + "/a/b/loop").constData());
    fs::create_symlink(QFile::encodeName(d + "/top.bin").constData(),
                       QFile::encodeName(d + "/a/link.bin").constData());

    int64_t expected = 0;
    for (auto it = fs::recursive_directory_iterator(QFile::encodeName(d).constData());
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && !it->is_symlink() &&
            it->path().filename().string().starts_with('.'))
            it.disable_recursion_pending();
        else if (it->is_regular_file() && !it->is_symlink() &&
                 it->path().string().find("/.hidden/") == std::string::npos)
            expected += int64_t(it->file_size());
    }

    TBrowseTree tree;
    int starts = 0, ends = 0;
    tree.OnStartOfScan = [&](TSender) { ++starts; };
    tree.OnEndOfScan = [&](TSender) { ++ends; };
    ASSERT_TRUE(tree.Scan(d + "/", true));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(tree.TotalSize(), expected);
    EXPECT_EQ(tree.TotalSize(), 1000 + 7 + 4096 + 3);
    EXPECT_EQ(tree.Root().sourceName, d);
    EXPECT_EQ(RootNames(tree), (QStringList{".dotfile", "a", "top.bin"}));
    const TFileEntry& a = *tree.Root().items[1];
    ASSERT_TRUE(a.IsDirectory());
    ASSERT_EQ(a.items.size(), 2u);  // b and x.bin
    EXPECT_EQ(a.items[1]->SourcePath(), d + "/a/x.bin");

    // Not recursive: the sub-folder stays empty.
    ASSERT_TRUE(tree.Scan(d, false));
    EXPECT_EQ(tree.TotalSize(), 1000 + 7);
}

TEST(FileBrowser, CopyKeepsBytesTimesAndModes)
{
    QTemporaryDir dir;
    const QString src = dir.path() + "/src", dst = dir.path() + "/out/dest";
    fs::create_directories(QFile::encodeName(src + "/sub").constData());
    struct Case {
        const char* name;
        int64_t size;
        mode_t mode;
    };
    const Case cases[] = {{"empty", 0, 0640},        {"one", 1, 0600},
                          {"sub/block", 262144, 0755}, {"sub/block1", 262145, 0644},
                          {"random", 1 << 20, 0444}};
    int64_t ns = 1'600'000'000'123'456'789;
    std::vector<std::pair<timespec, timespec>> set;  // access, write
    for (const Case& c : cases) {
        const QByteArray p = QFile::encodeName(src + "/" + c.name);
        WriteFile(src + "/" + c.name, c.size, unsigned(c.size));
        const timespec times[2] = {{time_t(ns / 1000000000), long(ns % 1000000000)},
                                   {time_t(ns / 1000000000) + 5, long(ns % 1000000000) + 7}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.constData(), times, 0), 0);
        set.emplace_back(times[0], times[1]);
        ASSERT_EQ(::chmod(p.constData(), c.mode), 0);
        ns += 86'400'000'000'001;
    }

    TBrowseTree tree;
    LogLines log;
    log.Attach(tree);
    std::vector<int> progress;
    tree.OnProgress = [&](TSender, int p, const TFileEntry* e) {
        EXPECT_NE(e, nullptr);
        progress.push_back(p);
    };
    ASSERT_TRUE(tree.Scan(src, true));
    EXPECT_EQ(CopyAndWait(tree, dst + "/"), 1);
    EXPECT_TRUE(tree.CopyResult());
    EXPECT_EQ(tree.BytesCopied(), tree.TotalSize());
    EXPECT_TRUE(tree.DoneSet());
    EXPECT_FALSE(tree.Busy());
    for (int p : progress)
        EXPECT_TRUE(p >= 0 && p <= TBrowseTree::kProgressScale) << p;

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const QString a = src + "/" + c.name, b = dst + "/" + c.name;
        struct stat sa {}, sb {};
        ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &sa), 0);
        ASSERT_EQ(::stat(QFile::encodeName(b).constData(), &sb), 0) << c.name;
        EXPECT_EQ(sb.st_mode & 0777, c.mode) << c.name;
        EXPECT_EQ(sb.st_mtim.tv_sec, sa.st_mtim.tv_sec) << c.name;
        EXPECT_EQ(sb.st_mtim.tv_nsec, sa.st_mtim.tv_nsec) << c.name;
        // The source's access time moved when it was read: the copy keeps the one scanned.
        EXPECT_EQ(sb.st_atim.tv_sec, set[i].first.tv_sec) << c.name;
        EXPECT_EQ(sb.st_atim.tv_nsec, set[i].first.tv_nsec) << c.name;
        // Compared after the times: reading moves the access time.
        EXPECT_EQ(QProcess::execute("cmp", {"-s", a, b}), 0) << c.name;
    }
    EXPECT_TRUE(log.Has(QStringLiteral("Copying \"%1/one\" -> \"%2/one\"").arg(src, dst)));

    // Only empty files: progress 0, not a division by zero.
    TBrowseTree empty;
    ASSERT_TRUE(empty.AddFiles({src + "/empty"}));
    int last = -1;
    empty.OnProgress = [&](TSender, int p, const TFileEntry*) { last = p; };
    EXPECT_EQ(CopyAndWait(empty, dir.path() + "/emptyout"), 1);
    EXPECT_TRUE(empty.CopyResult());
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/emptyout/1 - empty"));
    EXPECT_TRUE(last == -1 || last == 0);
    // A second start, and the nothing-to-copy refusal.
    EXPECT_EQ(CopyAndWait(empty, dir.path() + "/emptyout2"), 1);
    TBrowseTree none;
    EXPECT_FALSE(none.StartCopy(dir.path() + "/x"));
}

enum class Fault { SameFile, HardLink, Shrink, StopMidFile, PlantedLink, Unwritable, Unreadable };

TEST(FileBrowser, CopyFaults)
{
    struct Case {
        Fault fault;
        const char* name;
        bool copyOk;
    };
    const Case cases[] = {
        {Fault::SameFile, "same file", false},   {Fault::HardLink, "hard link", false},
        {Fault::Shrink, "shrinking source", false}, {Fault::StopMidFile, "stop", false},
        {Fault::PlantedLink, "planted link", true}, {Fault::Unwritable, "unwritable", false},
        {Fault::Unreadable, "unreadable", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault == Fault::Unreadable && ::geteuid() == 0)
            continue;  // root reads everything
        QTemporaryDir dir;
        const QString d = dir.path();
        const QString src = d + "/src", out = d + "/out";
        fs::create_directories(QFile::encodeName(src).constData());
        fs::create_directories(QFile::encodeName(out).constData());
        const QString big = src + "/big.bin", later = src + "/later.bin";
        WriteFile(big, 1 << 20, 3);
        WriteFile(later, 1000, 4);
        const QByteArray bigCopy = [&] {
            QFile f(big);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        const QString outBig = out + "/big.bin";
        QString expectLine;

        TBrowseTree tree;
        LogLines log;
        log.Attach(tree);
        switch (c.fault) {
        case Fault::SameFile:
            break;
        case Fault::HardLink:
            ASSERT_EQ(::link(QFile::encodeName(big).constData(), QFile::encodeName(outBig).constData()), 0);
            break;
        case Fault::Shrink:
            tree.AfterBlockHook = [&](const TFileEntry& e, int64_t) {
                if (e.sourceName == "big.bin")
                    ::truncate(QFile::encodeName(big).constData(), 300000);
            };
            expectLine = QStringLiteral("COPY ORIGINAL: Can't read File \"%1\"").arg(big);
            break;
        case Fault::StopMidFile:
            tree.AfterBlockHook = [&](const TFileEntry& e, int64_t written) {
                if (e.sourceName == "big.bin" && written >= TBrowseTree::kCopyBlock)
                    tree.StopCopy(true);
            };
            break;
        case Fault::PlantedLink:
            WriteFile(d + "/victim", 10, 9);
            fs::create_symlink(QFile::encodeName(d + "/victim").constData(),
                               QFile::encodeName(outBig).constData());
            break;
        case Fault::Unwritable:
            // A folder in the file's place: no delete, no create (as root too).
            fs::create_directory(QFile::encodeName(outBig).constData());
            expectLine = QStringLiteral("COPY ORIGINAL: Can't create destination File \"%1\"").arg(outBig);
            break;
        case Fault::Unreadable:
            ::chmod(QFile::encodeName(big).constData(), 0200);
            expectLine = QStringLiteral("COPY ORIGINAL: Can't open File \"%1\"").arg(big);
            break;
        }
        ASSERT_TRUE(tree.Scan(src, false));
        QString destination = out;
        if (c.fault == Fault::SameFile) {
            destination = src;
            expectLine = QStringLiteral("COPY ORIGINAL: Source and destination are the same file \"%1\"").arg(big);
        } else if (c.fault == Fault::HardLink) {
            expectLine = QStringLiteral("COPY ORIGINAL: Source and destination are the same file \"%1\"").arg(outBig);
        }
        EXPECT_EQ(CopyAndWait(tree, destination), 1);
        EXPECT_EQ(tree.CopyResult(), c.copyOk);
        EXPECT_TRUE(tree.DoneSet());
        if (!expectLine.isEmpty()) {
            EXPECT_TRUE(log.Has(expectLine)) << log.lines.join('\n').toStdString();
        }
        ::chmod(QFile::encodeName(big).constData(), 0600);

        switch (c.fault) {
        case Fault::SameFile:
        case Fault::HardLink: {
            QFile f(big);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), bigCopy);  // the source is intact
            break;
        }
        case Fault::Shrink:
            EXPECT_FALSE(QFileInfo::exists(outBig));
            EXPECT_TRUE(QFileInfo::exists(out + "/later.bin"));
            break;
        case Fault::StopMidFile:
            // The partial copy is deleted and the later file abandoned.
            EXPECT_FALSE(QFileInfo::exists(outBig));
            EXPECT_FALSE(QFileInfo::exists(out + "/later.bin"));
            EXPECT_GE(tree.BytesCopied(), TBrowseTree::kCopyBlock);
            EXPECT_LT(tree.BytesCopied(), 1 << 20);
            break;
        case Fault::PlantedLink: {
            QFile victim(d + "/victim");
            ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
            EXPECT_EQ(victim.size(), 10);
            EXPECT_FALSE(QFileInfo(outBig).isSymLink());
            EXPECT_EQ(QProcess::execute("cmp", {"-s", big, outBig}), 0);
            break;
        }
        case Fault::Unwritable:
            EXPECT_TRUE(QFileInfo(outBig).isDir());
            EXPECT_TRUE(QFileInfo::exists(out + "/later.bin"));
            break;
        case Fault::Unreadable:
            EXPECT_FALSE(QFileInfo::exists(outBig));
            EXPECT_TRUE(QFileInfo::exists(out + "/later.bin"));
            break;
        }
    }
}

TEST(FileBrowser, EntriesStayWhileCopying)
{
    QTemporaryDir dir;
    WriteFile(dir.path() + "/a.bin", 1 << 20);
    TBrowseTree tree;
    std::atomic<bool> release{false};
    tree.AfterBlockHook = [&](const TFileEntry&, int64_t) {
        while (!release)
            QThread::msleep(1);
    };
    ASSERT_TRUE(tree.AddFiles({dir.path() + "/a.bin"}));
    bool done = false;
    tree.OnCopyDone = [&](TSender) { done = true; };
    ASSERT_TRUE(tree.StartCopy(dir.path() + "/out"));
    EXPECT_FALSE(tree.Clear());
    EXPECT_FALSE(tree.Scan(dir.path(), true));
    EXPECT_FALSE(tree.AddFiles({dir.path() + "/a.bin"}));
    EXPECT_FALSE(tree.StartCopy(dir.path() + "/out2"));
    EXPECT_EQ(tree.Root().items.size(), 1u);
    release = true;
    ASSERT_TRUE(test::PumpUntil([&] { return done; }));
    EXPECT_TRUE(tree.Clear());
}

TEST(FileBrowser, DestroyedMidCopy)
{
    QTemporaryDir dir;
    WriteFile(dir.path() + "/a.bin", 1 << 20);
    WriteFile(dir.path() + "/b.bin", 1 << 20);
    bool doneCalled = false;
    {
        TBrowseTree tree;
        tree.OnCopyDone = [&](TSender) { doneCalled = true; };
        tree.AfterBlockHook = [](const TFileEntry&, int64_t) { QThread::msleep(2); };
        ASSERT_TRUE(tree.AddFiles({dir.path() + "/a.bin", dir.path() + "/b.bin"}));
        ASSERT_TRUE(tree.StartCopy(dir.path() + "/out"));
        QThread::msleep(5);
    }
    // The termination posted by the thread dies with the tree.
    QCoreApplication::processEvents();
    EXPECT_FALSE(doneCalled);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/out/2 - b.bin"));
}

}  // namespace
}  // namespace kf
