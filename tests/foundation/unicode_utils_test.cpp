/*
 * Checks the Wide* functions for path texts, files, folders, message boxes and code pages, mostly
 * with tables of input and expected result. The path text tests need no files, while the WideFiles
 * tests each work in a temporary folder of their own. The deletion tests put links to data outside
 * the doomed folder and read that data back afterwards. Process-wide state that a test changes,
 * such as the current folder or the installed prompt, is put back before the test ends.
 */
#include <gtest/gtest.h>

#include "foundation/U_UnicodeUtils.h"
#include "platform/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <set>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace kf;

// googletest finds this through argument-dependent lookup. QString is a global type, so the
// function has to stand outside the unnamed namespace.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The parent folder must exist already. A failed ASSERT here leaves only this helper; the calling
// test goes on with the failure recorded.
void WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

// The marker text keeps a deleted file apart from an empty one.
QString Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll())
                                       : QStringLiteral("<missing>");
}

bool IsLink(const QString& path)
{
    // lstat looks at the link itself, where stat would report on its target.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------
// Path texts
// ---------------------------------------------------------------------------
TEST(WidePathText, ExpandPath)
{
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    };
    // An absolute path ignores the base, and an empty path gives an empty result instead of the
    // base. For /base/sub with ../x, the ".." takes away sub and leaves /base/x.
    const Case cases[] = {
        {"/anything", "/a/./b/../c.txt", "/a/c.txt"},
        {"/base/sub", "../x", "/base/x"},
        {"/x", "a/b/", "/x/a/b"},
        {"/x/", "a//b", "/x/a/b"},
        {"/x", "", ""},
        // ".." never climbs above the root, whatever the count.
        {"/", "../../etc/passwd", "/etc/passwd"},
        {"/a", "../../../b", "/b"},
        {"/a/b", "..", "/a"},
        {"/a", "..", "/"},
        // A relative base stays relative and cannot be left either.
        {"rel", "../../x", "x"},
        {"", "a/./b", "a/b"},
    };
    for (const auto& c : cases) {
        // The old text must be overwritten even when the result is empty.
        QString result = "stale";
        WideExpandPath(c.base, c.path, result);
        EXPECT_EQ(result, QString(c.expected)) << c.base << " + " << c.path;
    }
}

TEST(WidePathText, SplittingAndDelimiters)
{
    struct ExtractCase {
        const char* path;
        const char* name;
        const char* folderWith;
        const char* folderWithout;
        const char* ext;
        const char* extNoDot;
        const char* base;
        const char* changed;  // extension changed to ".bak"
    };
    // A dot counts only in the last component, so /dir.x/name has no extension and changing it
    // appends .bak. Only the last dot splits: a.b.c gives .c and the base name a.b. The root keeps
    // its slash even when the folder is asked for without one.
    const ExtractCase cases[] = {
        {"/v/film.avi", "film.avi", "/v/", "/v", ".avi", "avi", "film", "/v/film.bak"},
        {"/dir.x/name", "name", "/dir.x/", "/dir.x", "", "", "name", "/dir.x/name.bak"},
        {"a.b.c", "a.b.c", "", "", ".c", "c", "a.b", "a.b.bak"},
        {"/film.avi", "film.avi", "/", "/", ".avi", "avi", "film", "/film.bak"},
        {"/v/", "", "/v/", "/v", "", "", "", "/v/.bak"},
        {"", "", "", "", "", "", "", ".bak"},
        // '\' is an ordinary character of a host name.
        {"/v/a\\b.x", "a\\b.x", "/v/", "/v", ".x", "x", "a\\b", "/v/a\\b.bak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(WideExtractFileName(c.path), QString(c.name));
        EXPECT_EQ(WideExtractFilePath(c.path, true), QString(c.folderWith));
        EXPECT_EQ(WideExtractFilePath(c.path, false), QString(c.folderWithout));
        EXPECT_EQ(WideExtractFileExt(c.path, false), QString(c.ext));
        EXPECT_EQ(WideExtractFileExt(c.path, true), QString(c.extNoDot));
        EXPECT_EQ(WideExtractFileBaseName(c.path), QString(c.base));
        EXPECT_EQ(WideChangeFileExt(c.path, ".bak"), QString(c.changed));
    }

    // An empty text stays empty, because adding a delimiter would turn "no folder" into the root.
    const std::pair<const char*, const char*> include[] = {
        {"", ""}, {"/a", "/a/"}, {"/a/", "/a/"}, {"/", "/"}};
    for (const auto& [in, out] : include)
        EXPECT_EQ(WideIncludeTrailingPathDelimiter(in), QString(out)) << in;
    // Just one delimiter is taken off, so /a// still ends in one, and the root is left whole.
    const std::pair<const char*, const char*> exclude[] = {
        {"", ""}, {"/a/", "/a"}, {"/a//", "/a/"}, {"/a", "/a"}, {"/", "/"}};
    for (const auto& [in, out] : exclude)
        EXPECT_EQ(WideExcludeTrailingPathDelimiter(in), QString(out)) << in;
    EXPECT_EQ(WideLongPathName("/v/film.avi"), "/v/film.avi");
}

TEST(WidePathText, SplitString)
{
    struct Case {
        const char* text;
        const char* delims;
        bool keepEmpty;
        QStringList expected;
    };
    // Each character of delims separates by itself. With empty pieces kept, ";a,b;" gives four:
    // one before the first delimiter, a, b, and one after the last. An empty text then gives one
    // empty piece, otherwise none.
    const Case cases[] = {
        {"a;;b", ";", false, {"a", "b"}},
        {"a;;b", ";", true, {"a", "", "b"}},
        {";a,b;", ";,", false, {"a", "b"}},
        {";a,b;", ";,", true, {"", "a", "b", ""}},
        {"", ";", false, {}},
        {"", ";", true, {""}},
        {"abc", "", false, {"abc"}},
    };
    for (const auto& c : cases) {
        QStringList list{"kept"};  // the list is not cleared first
        // The answer counts the pieces added by this call, not the length of the list.
        const int n = WideSplitString(c.text, c.delims, list, c.keepEmpty);
        EXPECT_EQ(n, c.expected.size()) << c.text;
        EXPECT_EQ(list, QStringList{"kept"} + c.expected) << c.text;
    }
}

TEST(WidePathText, StringReplaceEx)
{
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        uint32_t flags;
        const char* expected;
    };
    // Without rfReplaceAll only the first match changes. In aXbxc an exact search for x passes
    // over the X and gives aXb-c, while ignoring case stops at the X and gives a-bxc. An empty
    // search text matches nothing.
    const Case cases[] = {
        {"aXbxc", "x", "-", rfReplaceAll | rfIgnoreCase, "a-b-c"},
        {"aXbxc", "x", "-", rfReplaceAll, "aXb-c"},
        {"aXbxc", "x", "-", rfIgnoreCase, "a-bxc"},
        {"aXbxc", "x", "-", 0, "aXb-c"},
        {"aaa", "a", "aa", rfReplaceAll, "aaaaaa"},  // no re-scan of replaced text
        {"abc", "", "z", rfReplaceAll, "abc"},
        {"ÄäÄ", "ä", "o", rfReplaceAll | rfIgnoreCase, "ooo"},
    };
    for (const auto& c : cases) {
        QString r;
        WideStringReplaceEx(QString::fromUtf8(c.text), QString::fromUtf8(c.from),
                            QString::fromUtf8(c.to), r, c.flags);
        EXPECT_EQ(r, QString::fromUtf8(c.expected)) << c.text << " flags " << c.flags;
    }
}

// ---------------------------------------------------------------------------
// Files and folders
// ---------------------------------------------------------------------------
class WideFiles : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString root;
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs with an
        // unusable root.
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path();
    }
    // Only joins the texts: nothing is created or checked, and a trailing slash in rel survives,
    // which some tests rely on.
    QString P(const QString& rel) const { return root + u'/' + rel; }
};

TEST_F(WideFiles, ExistenceAndSize)
{
    WriteFile(P("file.bin"), QByteArray(1000, 'x'));
    WriteFile(P("ümlaut name.txt"), "abc");
    QDir(root).mkdir("folder");
    // A relative target is resolved from the link's own folder, not from the current one.
    ASSERT_EQ(::symlink("file.bin", QFile::encodeName(P("link")).constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(P("dangling")).constData()), 0);

    struct Case {
        const char* name;
        bool file;
        bool folder;
        int64_t size;
    };
    // Links are judged by their target: the good one is a file of 1000 bytes, the dangling one
    // counts as missing. Size 0 is also the answer for folders and missing names, so it does not
    // prove that an empty file is there.
    const Case cases[] = {
        {"file.bin", true, false, 1000}, {"ümlaut name.txt", true, false, 3},
        {"folder", false, true, 0},      {"link", true, false, 1000},
        {"dangling", false, false, 0},   {"missing", false, false, 0},
    };
    for (const auto& c : cases) {
        const QString p = P(QString::fromUtf8(c.name));
        EXPECT_EQ(WideFileExists(p), c.file) << c.name;
        EXPECT_EQ(WideDirectoryExists(p), c.folder) << c.name;
        EXPECT_EQ(WideFileSize(p), c.size) << c.name;
    }
    EXPECT_FALSE(WideFileExists(""));
    EXPECT_FALSE(WideDirectoryExists(""));
    EXPECT_TRUE(WideDirectoryExists("/"));
}

// Sizes beyond 32 bits come back whole (sparse file, no real data written).
TEST_F(WideFiles, SizeAboveFourGigabytes)
{
    const QString p = P("big.vob");
    const int fd = ::open(QFile::encodeName(p).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 5368709243 bytes; cut to 32 bits this would read 1073741947. The cast comes before the shift
    // because 5 << 30 does not fit an int.
    const int64_t size = (int64_t(5) << 30) + 123;
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    EXPECT_EQ(WideFileSize(p), size);
    TWideFindData fd2;
    // A search for a plain name finds that one file, and its record must carry the full size too.
    TWideFindHandle h = WideFindFirst(p, fd2);
    ASSERT_TRUE(h.IsValid());
    EXPECT_EQ(fd2.Size, size);
}

TEST_F(WideFiles, OpenModesAndCreate)
{
    WriteFile(P("data"), "hello");
    struct Case {
        uint16_t mode;
        bool valid;
        bool canWrite;
    };
    // Access sits in the lowest hex digit and sharing in the next, so the two are combined with |.
    // fmCreate is no mode for opening and is refused.
    const Case cases[] = {
        {fmOpenRead, true, false},
        {fmOpenWrite | fmShareDenyNone, true, true},
        {fmOpenReadWrite | fmShareExclusive, true, true},
        {fmOpenRead | fmShareDenyWrite, true, false},
        {0x0003, false, false},  // access 3
        {0x0050, false, false},  // sharing above 0x40
        {fmCreate, false, false},
    };
    for (const auto& c : cases) {
        const THandle h = WideFileOpen(P("data"), c.mode);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.valid) << std::hex << c.mode;
        if (h != INVALID_HANDLE_VALUE) {
            // The handle is used directly as a file descriptor. On a read-only one write() fails
            // even for zero bytes, so the expression is false; otherwise one byte goes over the
            // start of the file.
            EXPECT_EQ(::write(h, "", 0) == 0 && ::write(h, "H", 1) == 1, c.canWrite) << c.mode;
            EXPECT_TRUE(WideFileClose(h));
        }
    }
    EXPECT_EQ(WideFileOpen("", fmOpenRead), INVALID_HANDLE_VALUE);
    EXPECT_EQ(WideFileOpen(P("missing"), fmOpenRead), INVALID_HANDLE_VALUE);
    EXPECT_EQ(WideFileOpen(root, fmOpenRead), INVALID_HANDLE_VALUE);  // a folder is no file

    // A name of two characters is refused, although CREATE_ALWAYS would otherwise make a new file.
    EXPECT_EQ(WideCreateFile("ab", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, -1),
              INVALID_HANDLE_VALUE);
    // CREATE_NEW works only while the name is free, so the same call fails once this file exists.
    THandle h =
        WideCreateFile(P("new"), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, -1);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::write(h, "xyz", 3), 3);
    WideFileClose(h);
    EXPECT_EQ(WideCreateFile(P("new"), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, -1),
              INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS empties an existing file: the three bytes written above are gone and the size
    // is 0.
    h = WideCreateFile(P("new"), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, -1);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    WideFileClose(h);
    EXPECT_EQ(WideFileSize(P("new")), 0);
    EXPECT_EQ(WideCreateFile(P("none"), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, -1),
              INVALID_HANDLE_VALUE);
}

TEST_F(WideFiles, ForceDirectoriesAndEmptiness)
{
    // An empty path counts as success, since there is nothing to make.
    EXPECT_TRUE(WideForceDirectories(""));
    EXPECT_TRUE(WideForceDirectories(P("a/b//c/")));
    EXPECT_TRUE(WideDirectoryExists(P("a/b/c")));
    EXPECT_TRUE(WideForceDirectories(P("a/b/c")));  // already there
    WriteFile(P("a/file"), "x");
    EXPECT_FALSE(WideForceDirectories(P("a/file/sub")));  // a file is in the way
    EXPECT_TRUE(WideFolderIsEmpty(P("a/b/c")));
    EXPECT_FALSE(WideFolderIsEmpty(P("a")));
    // A missing folder counts as empty, so a true answer does not prove that the folder exists.
    EXPECT_TRUE(WideFolderIsEmpty(P("missing")));
    // The order matters: the first call removes c, the second finds it gone, and a is refused
    // because it still holds b and file.
    EXPECT_TRUE(WideRemoveDirectory(P("a/b/c")));
    EXPECT_FALSE(WideRemoveDirectory(P("a/b/c")));
    EXPECT_FALSE(WideRemoveDirectory(P("a")));  // not empty
    EXPECT_FALSE(WideDeleteFile(P("a")));       // a folder is no file
    EXPECT_TRUE(WideDeleteFile(P("a/file")));
    EXPECT_FALSE(WideFileExists(P("a/file")));
}

TEST_F(WideFiles, FindListAndFolderSize)
{
    WriteFile(P("VTS_01_1.VOB"), QByteArray(10, 'a'));
    WriteFile(P("vts_01_2.vob"), QByteArray(20, 'b'));
    WriteFile(P("notes"), QByteArray(5, 'c'));
    WriteFile(P(".hidden"), QByteArray(1, 'd'));
    WriteFile(P("..dots"), QByteArray(2, 'e'));  // an ordinary name on this system
    QDir(root).mkpath("sub/deeper");
    WriteFile(P("sub/deeper/x"), QByteArray(100, 'f'));
    ::symlink("sub", QFile::encodeName(P("zlink")).constData());
    ::symlink("/", QFile::encodeName(P("sub/rootlink")).constData());  // never followed

    TWideFindData fd;
    QStringList found;
    // The search record is filled by WideFindFirst already, so the name is taken before moving on.
    // The pattern matches whatever the case of the letters.
    for (TWideFindHandle h = WideFindFirst(P("*.vob"), fd); h;) {
        found << fd.FileName;
        if (!WideFindNext(h, fd))
            break;
    }
    EXPECT_EQ(found, (QStringList{"VTS_01_1.VOB", "vts_01_2.vob"}));

    found.clear();
    TWideFindHandle all = WideFindFirst(P("*.*"), fd);
    ASSERT_TRUE(all.IsValid());
    do {
        found << fd.FileName;
        if (fd.FileName == u"sub") {
            EXPECT_TRUE(fd.Attributes & FILE_ATTRIBUTE_DIRECTORY);
        }
        if (fd.FileName == u"zlink") {
            EXPECT_TRUE(fd.Attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        }
        if (fd.FileName == u"notes") {
            EXPECT_EQ(fd.Size, 5);
            EXPECT_TRUE(fd.LastWriteTime.isValid());
        }
    } while (WideFindNext(all, fd));
    // Names come in character code order, so capitals stand before small letters. The pattern *.*
    // also takes names without a dot and hidden ones. The entries "." and ".." are left out, yet
    // ..dots stays, and nothing from inside sub appears.
    EXPECT_EQ(found, (QStringList{"..dots", ".hidden", "VTS_01_1.VOB", "notes", "sub",
                                  "vts_01_2.vob", "zlink"}));
    WideFindClose(all);
    EXPECT_FALSE(all.IsValid());
    // No match and a missing folder both give an invalid handle.
    EXPECT_FALSE(WideFindFirst(P("*.none"), fd).IsValid());
    EXPECT_FALSE(WideFindFirst(P("missing/*.*"), fd).IsValid());
    EXPECT_TRUE(WideFindFirst(P("notes"), fd).IsValid());

    TWideStringList list{{"kept", 0}};
    EXPECT_TRUE(WideListFolder(root, &list));
    // The kept entry plus the seven names found above.
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0].Text, "kept");
    EXPECT_FALSE(WideListFolder(P("missing"), &list));
    // A null list is a caller's mistake and throws, unlike a missing folder, which only answers
    // false.
    EXPECT_THROW(WideListFolder(root, nullptr), EAssertionFailed);

    // Links are not followed (the one to "/" would count the whole disc).
    EXPECT_EQ(WideFolderSize(root + u'/'), 10 + 20 + 5 + 1 + 2 + 100);
    // This variant tells failure from an empty folder: -1 for a missing path and also for a path
    // that is a file.
    EXPECT_EQ(WideFolderSizeOrMinusOne(root), 138);
    EXPECT_EQ(WideFolderSizeOrMinusOne(P("missing")), -1);
    EXPECT_EQ(WideFolderSizeOrMinusOne(P("notes")), -1);
}

TEST_F(WideFiles, FileDate)
{
    WriteFile(P("f"), "x");
    const QDateTime t = WideFileDate(P("f"));
    ASSERT_TRUE(t.isValid());
    // The minute of slack covers a slow run and coarse file times.
    EXPECT_LE(std::abs(t.secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_FALSE(WideFileDate(P("missing")).isValid());
}

TEST_F(WideFiles, SetAttributesReadOnly)
{
    WriteFile(P("f"), "x");
    EXPECT_TRUE(WideSetFileAttributes(P("f"), FILE_ATTRIBUTE_READONLY));
    TWideStringList list;
    WideListFolder(root, &list);
    // Checked before list[0] is used. Each entry's Value holds the attributes of the file.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].Value & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(WideSetFileAttributes(P("f"), FILE_ATTRIBUTE_NORMAL));
    // WideListFolder appends, so without clearing, list[0] would still be the old read-only entry.
    list.clear();
    WideListFolder(root, &list);
    EXPECT_FALSE(list[0].Value & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(WideSetFileAttributes(P("missing"), FILE_ATTRIBUTE_NORMAL));
}

TEST_F(WideFiles, SearchPath)
{
    WriteFile(P("findme.dat"), "x");
    QString result = "stale";
    const QString old = QDir::currentPath();
    // The search also covers the current folder, which belongs to the whole process and is
    // therefore put back right after the call.
    ASSERT_TRUE(QDir::setCurrent(root));
    WideSearchPath("findme.dat", result);
    QDir::setCurrent(old);
    // By now the current folder is the old one, so a relative result would no longer lead to this
    // file. Canonical paths even out links on the way to the temporary folder.
    EXPECT_EQ(QFileInfo(result).canonicalFilePath(),
              QFileInfo(P("findme.dat")).canonicalFilePath());
    WideSearchPath("surely-not-there.kinofold", result);
    // A failed search clears the result of the one before.
    EXPECT_TRUE(result.isEmpty());
    WideSearchPath("sh", result);  // from PATH
    // Only the end is compared, because the folder that holds sh differs between systems.
    EXPECT_TRUE(result.endsWith("/sh")) << result.toStdString();
}

TEST_F(WideFiles, DiskFreeSpaceClimbsToAnExistingParent)
{
    struct statvfs sv {};
    ASSERT_EQ(::statvfs(QFile::encodeName(root).constData(), &sv), 0);
    // f_bavail counts the blocks open to ordinary users, without the reserve for root, in units of
    // f_frsize.
    const int64_t expected = int64_t(sv.f_bavail) * int64_t(sv.f_frsize);
    // Free space moves as other tests write; allow some slack.
    const int64_t slack = int64_t(256) << 20;
    // The folders under a do not exist, so these paths must give the value of root, their nearest
    // existing parent.
    for (const QString& p : {root, P("a/b/c"), P("a/b/c/")}) {
        EXPECT_NEAR(double(WideDiskFreeSpace(p)), double(expected), double(slack))
            << p.toStdString();
    }
    EXPECT_GT(WideDiskFreeSpace(""), 0);
    EXPECT_GT(WideDiskFreeSpace("/no/such/folder/at/all"), 0);  // ends at "/"
}

// ---------------------------------------------------------------------------
// Deleting folders
// ---------------------------------------------------------------------------
static int ChownToNobody(const char* path, const struct stat*, int, struct FTW*)
{
    // lchown changes a link itself and leaves its target alone. It returns 0 on success, which
    // tells nftw to go on; any other value ends the walk.
    return ::lchown(path, 65534, 65534);
}

// Root ignores permissions, which would make the write-protected folder prove
// nothing: as root the deletion runs in a child as an unprivileged user that
// owns the tree. Answers the deletion's result (false when the child fails).
static bool DeleteFolderWithoutPrivileges(const QString& top, const QString& folder)
{
    if (::geteuid() != 0)
        return WideDeleteFolder(folder);
    // FTW_PHYS keeps the walk from following links. The whole of top changes owner, not just
    // folder: removing folder needs write access to its parent, and changing modes needs
    // ownership.
    if (::nftw(QFile::encodeName(top).constData(), ChownToNobody, 16, FTW_PHYS) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first, since after setuid the process may no longer change it. The child
        // leaves through _exit so that no destructor runs there; otherwise its copy of the fixture
        // would delete the parent's temporary folder.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(WideDeleteFolder(folder) ? 0 : 1);
    }
    // Only a normal exit with 0 means success; a failed fork, a signal or the codes 1 and 2 all
    // answer false.
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST_F(WideFiles, DeleteFolderRemovesEverythingIncludingReadOnly)
{
    QDir(root).mkpath("victim/a/b");
    WriteFile(P("victim/top"), "1");
    WriteFile(P("victim/a/b/ro"), "2");
    WideSetFileAttributes(P("victim/a/b/ro"), FILE_ATTRIBUTE_READONLY);
    ::chmod(QFile::encodeName(P("victim/a/b")).constData(), 0555);  // write-protected folder
    // Removing a file needs write access to its folder, so the deletion must first make b writable
    // before ro can go. The trailing slash is accepted.
    EXPECT_TRUE(DeleteFolderWithoutPrivileges(root, P("victim/")));
    EXPECT_FALSE(WideDirectoryExists(P("victim")));
    // A folder already gone, an empty path and the root all answer false.
    EXPECT_FALSE(WideDeleteFolder(P("victim")));
    EXPECT_FALSE(WideDeleteFolder(""));
    EXPECT_FALSE(WideDeleteFolder("/"));
}

TEST_F(WideFiles, DeleteFolderNeverFollowsLinksNorLeavesTheFolder)
{
    QDir(root).mkpath("outside/keep");
    WriteFile(P("outside/keep/precious"), "precious");
    WriteFile(P("outside/file"), "file");
    QDir(root).mkpath("victim/sub");
    WriteFile(P("victim/sub/x"), "x");
    ASSERT_EQ(::symlink(QFile::encodeName(P("outside")).constData(),
                        QFile::encodeName(P("victim/dirlink")).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(P("outside/file")).constData(),
                        QFile::encodeName(P("victim/sub/filelink")).constData()),
              0);
    // Resolved from victim/sub, where the link lies, this leads to the same outside folder as the
    // absolute link above.
    ASSERT_EQ(::symlink("../../outside", QFile::encodeName(P("victim/sub/relative")).constData()),
              0);

    std::vector<std::pair<QString, uint32_t>> seen;
    // The callback gets the full path and the attributes before the entry is removed; true allows
    // the removal.
    EXPECT_TRUE(WideDeleteFolderEx(P("victim"), true, [&](const QString& name, uint32_t attrs) {
        seen.emplace_back(name, attrs);
        return true;
    }));
    EXPECT_FALSE(WideDirectoryExists(P("victim")));
    EXPECT_EQ(Read(P("outside/keep/precious")), "precious");
    EXPECT_EQ(Read(P("outside/file")), "file");
    // Links were reported and removed as links.
    ASSERT_EQ(seen.size(), 4u);
    // The four reports are dirlink, x, filelink and relative. The folder sub is removed without
    // one, and a followed link would have added entries from outside.
    EXPECT_EQ(seen[0].first, P("victim/dirlink"));
    EXPECT_TRUE(seen[0].second & FILE_ATTRIBUTE_REPARSE_POINT);

    // A folder given as a link is refused, and its target stays whole.
    ASSERT_EQ(::symlink(QFile::encodeName(P("outside")).constData(),
                        QFile::encodeName(P("via-link")).constData()),
              0);
    EXPECT_FALSE(WideDeleteFolder(P("via-link")));
    // With a trailing slash the system resolves the link and sees a real folder, so this form
    // needs its own refusal.
    EXPECT_FALSE(WideDeleteFolder(P("via-link/")));
    EXPECT_TRUE(IsLink(P("via-link")));
    EXPECT_EQ(Read(P("outside/keep/precious")), "precious");
}

TEST_F(WideFiles, DeleteFolderCallbackRefusalAndStopOnError)
{
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        QDir(root).mkpath("v");
        for (const char* n : {"a", "b", "c"})
            WriteFile(P(QString("v/") + n), "x");
        QStringList asked;
        // Entries are offered in name order, which makes the point of stopping predictable.
        const bool ok = WideDeleteFolderEx(P("v"), stop, [&](const QString& name, uint32_t) {
            asked << WideExtractFileName(name);
            return !name.endsWith("/b");  // keep b
        });
        // The refused b keeps v from being empty, so the folder stays and the whole deletion
        // answers false in both rounds.
        EXPECT_FALSE(ok);
        EXPECT_TRUE(WideFileExists(P("v/b")));
        EXPECT_FALSE(WideFileExists(P("v/a")));
        // When stopping on errors, the refusal of b ends the run, so c is neither asked about nor
        // deleted. Otherwise c still goes.
        EXPECT_EQ(WideFileExists(P("v/c")), stop);
        EXPECT_EQ(asked, stop ? QStringList({"a", "b"}) : QStringList({"a", "b", "c"}));
        // Clears the leftovers, so that the second round starts with a new folder.
        ASSERT_TRUE(WideDeleteFolder(P("v")));
    }
}

// ---------------------------------------------------------------------------
// Message box and code pages
// ---------------------------------------------------------------------------
namespace {
// Stands in for the user: it records what it was asked and gives the preset answer at once.
class ScriptedPrompt : public IWidePrompt {
public:
    int answer = IDYES;
    QString text, caption;
    uint32_t flags = 0;
    int MessageBox(const QString& t, const QString& c, uint32_t f) override
    {
        text = t;
        caption = c;
        flags = f;
        return answer;
    }
};
}  // namespace

TEST(WideMessageBox, GoesThroughTheInstalledPrompt)
{
    ScriptedPrompt prompt;
    // The prompt is a local object, so the one before is remembered and must be back in place
    // before this one is destroyed. The checks in between are EXPECTs, which do not leave the test
    // early.
    IWidePrompt* before = SetWidePrompt(&prompt);
    EXPECT_EQ(WideMessageBox("Overwrite?", "Question", MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_EQ(prompt.text, "Overwrite?");
    EXPECT_EQ(prompt.caption, "Question");
    // MB_YESNO is 4 and MB_ICONQUESTION is 32; the flags arrive joined and unchanged.
    EXPECT_EQ(prompt.flags, 36u);
    EXPECT_EQ(SetWidePrompt(before), &prompt);
    // Without a prompt the answer is 0, which is no button's number. This can be checked only if
    // none was installed before the test.
    if (!before) {
        EXPECT_EQ(WideMessageBox("nobody listens", "x", MB_OK), 0);
    }
}

TEST(CodePages, ListIsSortedAndConvertible)
{
    const TWideStringList& list = CodePageList();
    ASSERT_GE(list.size(), 20u);
    EXPECT_EQ(list[0].Text, "(No code page)");
    EXPECT_EQ(list[0].Value, 0u);
    // The "(No code page)" entry stays on top whatever its text, so the first pair compared is
    // entries 1 and 2.
    for (size_t i = 2; i < list.size(); ++i)
        EXPECT_LE(QString::compare(list[i - 1].Text, list[i].Text, Qt::CaseInsensitive), 0);
    std::set<uint32_t> numbers;
    for (const auto& e : list)
        numbers.insert(e.Value);
    for (uint32_t cp : {1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, 874u, 932u,
                        936u, 949u, 950u, 866u, 20866u, 28591u, 28595u, 65001u})
        EXPECT_TRUE(numbers.count(cp)) << cp;
}

TEST(CodePages, DecodesWithTheRightTable)
{
    struct Case {
        uint32_t cp;
        QByteArray bytes;
        const char* utf8;
    };
    // For code page 0 the bytes C3 A9 form valid UTF-8 and give one letter, while E9 74 E9 do not
    // and are read as 1252. The unknown number 12345 still decodes E9 instead of failing.
    const Case cases[] = {
        {1252, "caf\xE9 \x80", "café €"},
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
        {1250, "\x8A\x9A", "Šš"},
        {20866, "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
        {28597, "\xE1\xE2\xE3", "αβγ"},
        {932, "\x82\xA0", "あ"},
        {65001, "\xC3\xA9", "é"},
        // The system code page: UTF-8 when the bytes are UTF-8, else 1252.
        {0, "\xC3\xA9", "é"},
        {0, "\xE9t\xE9", "été"},
        {12345, "\xE9", "é"},
        // A cut-off double-byte character becomes a replacement character.
        {932, "a\x82", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePageToWide(c.bytes, c.cp), QString::fromUtf8(c.utf8)) << c.cp;
    EXPECT_EQ(CodePageIconvName(1252), "CP1252");
    // The name lookup reports an unknown number with an empty text, although decoding such a
    // number falls back to a usable table.
    EXPECT_TRUE(CodePageIconvName(4242).isEmpty());
}
