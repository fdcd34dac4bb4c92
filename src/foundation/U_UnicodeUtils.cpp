/*
 * Wraps POSIX calls, Qt and iconv into helpers for files, folders, path texts, messages and 8-bit
 * text. Names pass through one encoder before they reach the system, and failure comes back mostly
 * as false, an invalid handle or an empty or zero result. A search takes its list of names at the
 * start, then examines an entry at a time as the caller asks for the next. Size and delete walks
 * recurse over open folder descriptors instead of path texts. The state shared between calls is
 * the installed message prompt and a code page list built on first use.
 */
#include "foundation/U_UnicodeUtils.h"

#include "platform/errors.h"
#include "platform/safe_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUtf8StringView>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kf {

namespace {

// The result is a temporary, so a pointer from constData() lasts just to the end of the full
// expression. Callers that need the name for two system calls keep the QByteArray in a local.
QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

QDateTime FromTimespec(const struct timespec& ts)
{
    // Nanoseconds are cut down to whole milliseconds: 5 s and 1,999,999 ns give 5001 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

// Attributes of an entry as the program knows them, from lstat (so that a
// link is seen as a link) plus, for a link, the kind of its target.
uint32_t AttributesOf(const QString& name, const struct stat& lst, const struct stat* target)
{
    uint32_t a = 0;
    // The link test comes first. A link to a folder gets both the link and the folder bit, while a
    // link whose target cannot be reached arrives with a null target and keeps the link bit alone.
    if (S_ISLNK(lst.st_mode)) {
        a |= FILE_ATTRIBUTE_REPARSE_POINT;
        if (target && S_ISDIR(target->st_mode))
            a |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISDIR(lst.st_mode)) {
        a |= FILE_ATTRIBUTE_DIRECTORY;
    } else {
        a |= FILE_ATTRIBUTE_ARCHIVE;
    }
    // The owner's write bit alone decides, so mode 0464 counts as read-only. Links are left out
    // because their own mode bits say nothing about the target.
    if (!S_ISLNK(lst.st_mode) && (lst.st_mode & S_IWUSR) == 0)
        a |= FILE_ATTRIBUTE_READONLY;
    if (name.startsWith(u'.'))
        a |= FILE_ATTRIBUTE_HIDDEN;
    return a;
}

void FillFindData(const QString& name, const struct stat& lst, const struct stat* target,
                  TWideFindData& fd)
{
    fd.Attributes = AttributesOf(name, lst, target);
    fd.FileName = name;
    // lst describes the entry itself, so a link reports 0 here and not the size of its target.
    fd.Size = S_ISREG(lst.st_mode) ? int64_t(lst.st_size) : 0;
    fd.LastWriteTime = FromTimespec(lst.st_mtim);
    fd.LastAccessTime = FromTimespec(lst.st_atim);
    // struct stat carries no creation time. The last write time stands in until StatEntry finds a
    // real one.
    fd.CreationTime = fd.LastWriteTime;
}

}  // namespace

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------
THandle WideFileOpen(const QString& Name, uint16_t Mode)
{
    if (Name.isEmpty())
        return INVALID_HANDLE_VALUE;
    // Mode 0x42 splits into access 2 (read and write) and sharing 0x40, which passes. fmCreate
    // (0xFFFF) gives access 3 and is refused, so this function opens existing files and does not
    // create.
    const unsigned access = Mode & 0x3;
    const unsigned share = Mode & 0xF0;
    if (access == 3 || share > 0x40)
        return INVALID_HANDLE_VALUE;
    const int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CLOEXEC;
    // Only regular files: a pipe would block the open (and every read after
    // it) for good, a device is no file of ours.
    const int fd = OpenRegularFile(Name, flags);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    return fd;
}

THandle WideCreateFile(const QString& Name, uint32_t Access, uint32_t /*Share*/, void* /*Security*/,
                       uint32_t Disposition, uint32_t /*Flags*/, THandle /*Template*/)
{
    // Names of one or two characters are refused before any system call, so errno keeps its
    // earlier value.
    if (Name.size() < 3)
        return INVALID_HANDLE_VALUE;
    const bool r = (Access & GENERIC_READ) != 0;
    const bool w = (Access & GENERIC_WRITE) != 0;
    // When neither access bit is set the file is opened for reading.
    int flags = (r && w) ? O_RDWR : w ? O_WRONLY : O_RDONLY;
    switch (Disposition) {
        case CREATE_NEW:
            // O_EXCL makes the open fail when the name is already taken, so the caller knows that
            // it made the file.
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            // Without O_CREAT a missing file stays an error, unlike with CREATE_ALWAYS.
            flags |= O_TRUNC;
            break;
        default:
            // No system call has failed here, so errno is set by hand for callers that report it.
            errno = EINVAL;
            return INVALID_HANDLE_VALUE;
    }
    // The umask takes its bits out of 0666, and O_CLOEXEC keeps the descriptor from programs
    // started later.
    const int fd = ::open(Native(Name).constData(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    return fd;
}

bool WideFileClose(THandle Handle)
{
    if (Handle < 0)
        return false;
    return ::close(Handle) == 0;
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------
QString WideLongPathName(const QString& Path)
{
    // The path is its own long form; it is neither checked nor made absolute.
    return Path;
}

bool WideFileExists(const QString& Name)
{
    if (Name.isEmpty())
        return false;
    struct stat st {};
    // stat follows links: a link to a file counts as a file, a broken link as missing. Devices and
    // pipes count as files too, since just folders are excluded.
    return ::stat(Native(Name).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool WideDirectoryExists(const QString& Path)
{
    if (Path.isEmpty())
        return false;
    struct stat st {};
    return ::stat(Native(Path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WideFolderIsEmpty(const QString& Path)
{
    // True also covers an empty path and a folder that is missing or cannot be opened, so it does
    // not prove that the folder exists.
    if (Path.isEmpty())
        return true;
    DIR* d = ::opendir(Native(Path).constData());
    if (!d)
        return true;
    bool empty = true;
    while (struct dirent* e = ::readdir(d)) {
        // Every folder lists "." and "..", so the first other name settles the answer and ends the
        // loop.
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

int64_t WideFileSize(const QString& Name)
{
    if (Name.isEmpty())
        return 0;
    const QByteArray n = Native(Name);
    struct stat st {};
    if (::stat(n.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return 0;
        if (S_ISREG(st.st_mode))
            return int64_t(st.st_size);
    }
    // Devices and the like report no size: measure the end, in 64 bits.
    const int fd = ::open(n.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    // O_NONBLOCK kept the open from waiting for a writer on a pipe. A pipe cannot seek, so end is
    // -1 there and the result becomes 0.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return end > 0 ? int64_t(end) : 0;
}

QDateTime WideFileDate(const QString& Name)
{
    if (Name.isEmpty())
        return QDateTime();
    QFileInfo fi(Name);
    if (!fi.exists())
        return QDateTime();
    // Not every file system records a birth time; the last modification is the fallback.
    QDateTime t = fi.birthTime();
    if (!t.isValid())
        t = fi.lastModified();
    return t.toLocalTime();
}

// ---------------------------------------------------------------------------
// Finding files
// ---------------------------------------------------------------------------
struct TWideFindHandle::TState {
    // Folder part of the pattern, without a trailing delimiter unless it is the root. Empty means
    // the current folder.
    QString folder;
    // Matching names as they stood when the search began. Entries made later are not found, and
    // deleting found files during the search does not disturb it.
    QStringList names;
    // Index of the next name to examine. It moves on before the entry is examined, so a vanished
    // entry is passed over once and not retried.
    qsizetype next = 0;
};

// These members are defined here because TState is complete only from this point, and destroying
// the held state needs the complete type.
TWideFindHandle::TWideFindHandle() = default;
TWideFindHandle::TWideFindHandle(TWideFindHandle&&) noexcept = default;
TWideFindHandle& TWideFindHandle::operator=(TWideFindHandle&&) noexcept = default;
TWideFindHandle::~TWideFindHandle() = default;

bool TWideFindHandle::IsValid() const
{
    // A search that matched nothing is invalid as well, because WideFindFirst drops its state.
    return m_state != nullptr;
}

namespace {

bool HasWildcards(const QString& s)
{
    return s.contains(u'*') || s.contains(u'?');
}

// Fills fd for folder/name; false when the entry vanished meanwhile.
bool StatEntry(const QString& folder, const QString& name, TWideFindData& fd)
{
    // With no folder the name stays relative to the current directory. FindData receives the bare
    // name in either case.
    const QString full = folder.isEmpty() ? name : WideIncludeTrailingPathDelimiter(folder) + name;
    const QByteArray n = Native(full);
    struct stat lst {};
    if (::lstat(n.constData(), &lst) != 0)
        return false;
    struct stat target {};
    // A broken link passes lstat but fails stat. It is still reported, as a link without a known
    // target, instead of being treated as vanished.
    const bool haveTarget = S_ISLNK(lst.st_mode) && ::stat(n.constData(), &target) == 0;
    FillFindData(name, lst, haveTarget ? &target : nullptr, fd);
    QFileInfo fi(full);
    const QDateTime birth = fi.birthTime();
    if (birth.isValid())
        fd.CreationTime = birth;
    return true;
}

// Adds the names of an open folder except "." and "..", in name order, and
// closes it.
void TakeFolderNames(DIR* d, QStringList& names)
{
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        names.append(QFile::decodeName(e->d_name));
    }
    ::closedir(d);
    // readdir gives names in no dependable order. The sort goes by character code, so "B" comes
    // before "a".
    std::sort(names.begin(), names.end());
}

// Names of a folder except "." and "..", in name order.
bool ReadFolderNames(const QString& folder, QStringList& names)
{
    DIR* d = ::opendir(Native(folder.isEmpty() ? QStringLiteral(".") : folder).constData());
    if (!d)
        return false;
    TakeFolderNames(d, names);
    return true;
}

}  // namespace

TWideFindHandle WideFindFirst(const QString& Pattern, TWideFindData& FindData)
{
    TWideFindHandle h;
    if (Pattern.isEmpty())
        return h;
    const qsizetype slash = Pattern.lastIndexOf(u'/');
    const QString folder =
        slash < 0 ? QString() : (slash == 0 ? QStringLiteral("/") : Pattern.left(slash));
    const QString mask = Pattern.mid(slash + 1);
    if (mask.isEmpty())
        return h;

    auto state = std::make_unique<TWideFindHandle::TState>();
    state->folder = folder;
    // A mask without wildcards skips reading the folder. The name is looked up exactly, in its own
    // case, whereas the masks below ignore case.
    if (!HasWildcards(mask)) {
        if (mask == u"." || mask == u"..")
            return h;
        state->names.append(mask);
    } else {
        QStringList all;
        if (!ReadFolderNames(folder, all))
            return h;
        // "*.*" means every name, with or without a dot.
        const QByteArray m = mask == u"*.*" ? QByteArray("*") : Native(mask);
        // FNM_PERIOD is not given, so "*" also matches names that begin with a dot.
        for (const QString& name : all)
            if (::fnmatch(m.constData(), Native(name).constData(), FNM_CASEFOLD) == 0)
                state->names.append(name);
    }
    h.m_state = std::move(state);
    // The first match is loaded here. When there is none, or the candidates have all vanished, the
    // state goes and the caller gets an invalid handle.
    if (!WideFindNext(h, FindData))
        h.m_state.reset();
    return h;
}

bool WideFindNext(TWideFindHandle& Handle, TWideFindData& FindData)
{
    if (!Handle.m_state)
        return false;
    auto& s = *Handle.m_state;
    while (s.next < s.names.size()) {
        const QString name = s.names[s.next++];
        if (StatEntry(s.folder, name, FindData))
            return true;
    }
    // The failed lstat calls above may have left another code, so the ordinary end of a search is
    // marked with ENOENT.
    errno = ENOENT;
    return false;
}

void WideFindClose(TWideFindHandle& Handle)
{
    // Assigning an empty handle frees the old state; closing a second time changes nothing.
    Handle = TWideFindHandle();
}

// ---------------------------------------------------------------------------
// Changing the file system
// ---------------------------------------------------------------------------
bool WideDeleteFile(const QString& Name)
{
    if (Name.isEmpty())
        return false;
    // For a link, unlink removes the link and leaves its target alone.
    return ::unlink(Native(Name).constData()) == 0;
}

bool WideSetFileAttributes(const QString& Name, uint32_t Attributes)
{
    if (Name.isEmpty())
        return false;
    const QByteArray n = Native(Name);
    struct stat st {};
    if (::lstat(n.constData(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode))
        return true;  // links carry no permissions of their own
    // Of the attributes, just the read-only bit has an effect. Setting it turns 0664 into 0444;
    // clearing it gives 0644, because write permission returns to the owner alone.
    mode_t mode = st.st_mode & 07777;
    if (Attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    // With nothing to change chmod is not called, so the request succeeds even on a file whose
    // mode this user may not change.
    if (mode == (st.st_mode & 07777))
        return true;
    return ::chmod(n.constData(), mode) == 0;
}

bool WideCreateDirectory(const QString& Path, void* /*Security*/)
{
    if (Path.isEmpty())
        return false;
    // Makes one level: the parent must exist, and a folder that is already there gives false.
    // WideForceDirectories builds whole paths from this.
    return ::mkdir(Native(Path).constData(), 0777) == 0;
}

bool WideRemoveDirectory(const QString& Path)
{
    if (Path.isEmpty())
        return false;
    // rmdir removes just an empty folder; WideDeleteFolderEx empties one first.
    return ::rmdir(Native(Path).constData()) == 0;
}

void WideSearchPath(const QString& Name, QString& Result)
{
    Result.clear();
    if (Name.isEmpty())
        return;
    // A name with a delimiter is a path already and is not searched for in other folders.
    if (Name.contains(u'/')) {
        if (WideFileExists(Name))
            Result = QFileInfo(Name).absoluteFilePath();
        return;
    }
    // The order of this list is the order of preference: program folder, current folder, then PATH
    // from left to right. The program folder is known only once an application object exists.
    QStringList folders;
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
    folders << QDir::currentPath();
    const QString path = qEnvironmentVariable("PATH");
    for (const QString& p : path.split(u':', Qt::SkipEmptyParts))
        folders << p;
    for (const QString& f : folders) {
        const QString candidate = WideIncludeTrailingPathDelimiter(f) + Name;
        if (WideFileExists(candidate)) {
            Result = QFileInfo(candidate).absoluteFilePath();
            return;
        }
    }
}

bool WideForceDirectories(const QString& Path)
{
    if (Path.size() < 2)
        return true;
    // Each delimiter, and the end of the text, closes a leading part to be made. "/a/b" makes "/a"
    // at i = 2 and "/a/b" at i = 4. Starting at 1 skips the leading "/", which would give an empty
    // part.
    for (qsizetype i = 1; i <= Path.size(); ++i) {
        if (i < Path.size() && Path[i] != u'/')
            continue;
        const QString part = Path.left(i);
        if (part.endsWith(u'/'))
            continue;  // a doubled delimiter
        if (!WideDirectoryExists(part) && !WideCreateDirectory(part)) {
            // Someone else may have made it meanwhile.
            if (!WideDirectoryExists(part))
                return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Folder walks
// ---------------------------------------------------------------------------
bool WideListFolder(const QString& Path, TWideStringList* List)
{
    if (!List)
        throw EAssertionFailed(QStringLiteral("WideListFolder: no list"));
    QStringList names;
    if (Path.isEmpty() || !ReadFolderNames(Path, names))
        return false;
    // Entries are gathered apart and added behind what the list already holds, so a false result
    // leaves the caller's list as it was.
    TWideStringList added;
    added.reserve(size_t(names.size()));
    for (const QString& name : names) {
        TWideFindData fd;
        // An entry deleted since the folder was read is left out without failing the call.
        if (StatEntry(Path, name, fd))
            added.push_back({name, fd.Attributes});
    }
    List->insert(List->end(), added.begin(), added.end());
    return true;
}

namespace {
// A directory stream over its own copy of an open folder's descriptor, so
// closing the stream leaves the caller's descriptor open; null on failure.
DIR* OpenFolderStream(int dirfd)
{
    // fdopendir takes over the descriptor it is given, hence the copy. Both copies share one read
    // position, so a second stream over the same dirfd would start where the first one stopped;
    // the walks here read each dirfd once.
    const int dupfd = ::dup(dirfd);
    if (dupfd < 0)
        return nullptr;
    DIR* d = ::fdopendir(dupfd);
    // When fdopendir fails it has not taken the copy, which must then be closed here.
    if (!d)
        ::close(dupfd);
    return d;
}

// Sums the files below an open folder; false when a part cannot be read.
bool FolderSizeAt(int dirfd, int64_t& total, int depth)
{
    // Each level keeps two descriptors open during the recursion, the folder and its stream. The
    // limit bounds both these and the call stack.
    if (depth > 256)
        return false;
    DIR* d = OpenFolderStream(dirfd);
    if (!d)
        return false;
    bool ok = true;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st {};
        // Links are not followed, so their targets are not counted and a link to a parent folder
        // cannot make the walk endless.
        if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // The walk goes on after a failure, so total still holds the sum of what could be
            // read.
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW covers the time since fstatat: if the folder has been replaced by a link,
            // the open fails instead of leading elsewhere.
            const int sub =
                ::openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                ok = false;
                continue;
            }
            if (!FolderSizeAt(sub, total, depth + 1))
                ok = false;
            ::close(sub);
        } else if (S_ISREG(st.st_mode)) {
            // This is the length of the file, not the disk blocks it uses, and a file with two
            // names below the folder counts twice.
            total += int64_t(st.st_size);
        }
    }
    ::closedir(d);
    return ok;
}

bool FolderSize(const QString& path, int64_t& total)
{
    total = 0;
    // O_NOFOLLOW is absent here, so a starting path that is a link to a folder is measured; links
    // below it are not.
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = FolderSizeAt(fd, total, 0);
    ::close(fd);
    return ok;
}
}  // namespace

int64_t WideFolderSize(const QString& Path)
{
    int64_t total = 0;
    // The success flag is dropped on purpose of this variant: an unreadable part leaves a partial
    // sum, and a missing folder gives 0.
    FolderSize(Path, total);
    return total;
}

int64_t WideFolderSizeOrMinusOne(const QString& Path)
{
    const QString p = WideExcludeTrailingPathDelimiter(Path);
    if (!WideDirectoryExists(p))
        return -1;
    int64_t total = 0;
    // A partial sum is not passed on. An empty folder gives 0, while a missing or partly
    // unreadable one gives -1.
    if (!FolderSize(p, total))
        return -1;
    return total;
}

bool WideDeleteFolder(const QString& Path)
{
    return WideDeleteFolderEx(Path, false, nullptr);
}

namespace {

// Deletes the content of the open folder dirfd (whose path is `path`), then
// nothing else: the caller removes the folder itself. Every step is relative
// to an open folder and never follows a link, so the walk cannot be led out
// of the folder, not even by a link swapped in while it runs.
bool DeleteContentAt(int dirfd, const QString& path, bool stopOnError,
                     const TWideDeleteCallback& callback, int depth)
{
    if (depth > 256)
        return false;
    // Entries of a write-protected folder cannot go otherwise.
    struct stat self {};
    // A folder of mode 0555 becomes 0755. The result of fchmod is not needed, since a folder that
    // stays protected makes the removals below fail and be counted.
    if (::fstat(dirfd, &self) == 0 && (self.st_mode & S_IWUSR) == 0)
        ::fchmod(dirfd, (self.st_mode & 07777) | S_IWUSR | S_IXUSR);

    QStringList names;
    {
        DIR* d = OpenFolderStream(dirfd);
        // The names are taken in full before anything is deleted, because removing entries while
        // readdir runs can upset the listing. The stream is closed before the recursion, so a
        // level holds one descriptor.
        if (!d)
            return false;
        TakeFolderNames(d, names);
    }

    bool result = true;
    for (const QString& name : names) {
        const QByteArray n = QFile::encodeName(name);
        // This path is just for the callback and for deeper levels' callbacks; the deletions
        // themselves use dirfd and the bare name.
        const QString full = path + u'/' + name;
        struct stat st {};
        if (::fstatat(dirfd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since the listing counts as a failure too.
            result = false;
            if (stopOnError)
                break;
            continue;
        }
        // Starting from false lets a refused callback, a failed open and a failed removal end in
        // the same handling below.
        bool ok = false;
        if (S_ISDIR(st.st_mode)) {
            const int sub =
                ::openat(dirfd, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                ok = DeleteContentAt(sub, full, stopOnError, callback, depth + 1);
                ::close(sub);
                // The subfolder goes only when its whole content went. Its descriptor is closed by
                // then.
                if (ok)
                    ok = ::unlinkat(dirfd, n.constData(), AT_REMOVEDIR) == 0;
            }
        } else {
            struct stat target {};
            // A link to a folder lands in this branch because st describes the link. Its target is
            // looked at for the attributes alone, and unlinkat removes the link itself.
            const bool haveTarget =
                S_ISLNK(st.st_mode) && ::fstatat(dirfd, n.constData(), &target, 0) == 0;
            const uint32_t attrs = AttributesOf(name, st, haveTarget ? &target : nullptr);
            // The callback is asked about files and links, not about folders. A refusal counts as
            // a failure, so the folders above the kept entry stay and the whole call gives false.
            if (!callback || callback(full, attrs))
                ok = ::unlinkat(dirfd, n.constData(), 0) == 0;
        }
        if (!ok) {
            result = false;
            // The false result reaches the level above as a failed entry, so with stopOnError
            // every level stops in turn.
            if (stopOnError)
                break;
        }
    }
    return result;
}

}  // namespace

bool WideDeleteFolderEx(const QString& Path, bool StopOnError, const TWideDeleteCallback& Callback)
{
    if (Path.isEmpty())
        return false;
    // The trailing delimiter has to go, because opening "link/" would resolve the link in spite of
    // O_NOFOLLOW.
    const QString folder = WideExcludeTrailingPathDelimiter(Path);
    // The root is recognised in the absolute, cleaned form, which also catches "/a/.." and a
    // relative path that climbs to "/".
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (clean == u"/")
        return false;
    const QByteArray n = Native(folder);
    // O_NOFOLLOW: a folder that is itself a link is refused, never walked.
    const int fd = ::open(n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool content = DeleteContentAt(fd, folder, StopOnError, Callback, 0);
    ::close(fd);
    // The folder itself stays when anything inside it stayed.
    if (!content)
        return false;
    return ::rmdir(n.constData()) == 0;
}

int64_t WideDiskFreeSpace(const QString& Path)
{
    // An absolute path is needed so that the climb below ends at "/".
    QString p = Path.isEmpty() ? QDir::currentPath() : QFileInfo(Path).absoluteFilePath();
    p = QDir::cleanPath(p);
    for (;;) {
        struct statvfs sv {};
        // f_bavail counts the blocks open to ordinary users, in units of f_frsize, so space
        // reserved for the administrator is left out.
        if (::statvfs(Native(p).constData(), &sv) == 0)
            return int64_t(sv.f_bavail) * int64_t(sv.f_frsize);
        if (p == u"/" || p.isEmpty())
            return 0;
        // A folder not made yet is answered by its nearest existing parent: "/a/new/x" tries
        // "/a/new", then "/a".
        p = WideExtractFilePath(p, false);
    }
}

// ---------------------------------------------------------------------------
// Path texts
// ---------------------------------------------------------------------------
void WideExpandPath(const QString& Base, const QString& Path, QString& Result)
{
    // Result is cleared before the inputs are read, so it must not be the same string as Base or
    // Path.
    Result.clear();
    if (Path.isEmpty())
        return;
    const bool absolute = Path.startsWith(u'/');
    const QString whole = absolute ? Path : WideIncludeTrailingPathDelimiter(Base) + Path;
    const bool rooted = whole.startsWith(u'/');
    QStringList pieces;
    // Empty pieces are dropped, so doubled and trailing delimiters disappear. Base "/a/b" with
    // Path "../c/./d" leaves the pieces a, c, d and gives "/a/c/d". The work is on text alone;
    // links are not resolved.
    WideSplitString(whole, QStringLiteral("/"), pieces, false);
    QStringList kept;
    for (const QString& piece : pieces) {
        if (piece == u".")
            continue;
        if (piece == u"..") {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;  // never above the root
        }
        kept.append(piece);
    }
    Result = (rooted ? QStringLiteral("/") : QString()) + kept.join(u'/');
}

int WideSplitString(const QString& Text, const QString& Delimiters, QStringList& List,
                    bool KeepEmpty)
{
    int added = 0;
    qsizetype start = 0;
    // The step past the last character closes the final piece. "a;;b" split at ";" gives 3 pieces
    // with KeepEmpty and 2 without, and an empty text gives one empty piece with KeepEmpty. List
    // is added to, not cleared.
    for (qsizetype i = 0; i <= Text.size(); ++i) {
        if (i < Text.size() && !Delimiters.contains(Text[i]))
            continue;
        const QString piece = Text.mid(start, i - start);
        if (KeepEmpty || !piece.isEmpty()) {
            List.append(piece);
            ++added;
        }
        start = i + 1;
    }
    return added;
}

QString WideIncludeTrailingPathDelimiter(const QString& Path)
{
    // An empty path stays empty; adding a delimiter would turn it into the root.
    if (Path.isEmpty() || Path.endsWith(u'/'))
        return Path;
    return Path + u'/';
}

QString WideExcludeTrailingPathDelimiter(const QString& Path)
{
    // The length test keeps "/" whole, as removing its delimiter would leave no path.
    if (Path.size() > 1 && Path.endsWith(u'/'))
        return Path.left(Path.size() - 1);
    return Path;
}

QString WideExtractFileName(const QString& Path)
{
    // Without a delimiter lastIndexOf gives -1, so mid(0) returns the whole text. "a/" gives an
    // empty name.
    return Path.mid(Path.lastIndexOf(u'/') + 1);
}

QString WideExtractFilePath(const QString& Path, bool WithDelimiter)
{
    const qsizetype slash = Path.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    // The root keeps its delimiter whatever WithDelimiter says: "/a" gives "/" either way.
    if (slash == 0)
        return QStringLiteral("/");
    return Path.left(WithDelimiter ? slash + 1 : slash);
}

QString WideExtractFileExt(const QString& Path, bool WithoutDot)
{
    const qsizetype dot = Path.lastIndexOf(u'.');
    // A dot before the last delimiter belongs to a folder, so "/a.b/c" has no extension.
    // "x.tar.gz" gives ".gz".
    if (dot < 0 || dot < Path.lastIndexOf(u'/'))
        return QString();
    return Path.mid(WithoutDot ? dot + 1 : dot);
}

QString WideExtractFileBaseName(const QString& Path)
{
    const QString name = WideExtractFileName(Path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Just the last extension goes: "x.tar.gz" gives "x.tar", and ".profile" gives an empty name.
    return dot < 0 ? name : name.left(dot);
}

QString WideChangeFileExt(const QString& Path, const QString& Extension)
{
    const qsizetype dot = Path.lastIndexOf(u'.');
    if (dot < 0 || dot < Path.lastIndexOf(u'/'))
        return Path + Extension;
    // Extension has to bring its own dot: "a.vob" with ".ifo" gives "a.ifo". A path without an
    // extension gets it appended.
    return Path.left(dot) + Extension;
}

void WideStringReplaceEx(const QString& Text, const QString& OldPattern, const QString& NewPattern,
                         QString& Result, uint32_t Flags)
{
    // An empty pattern would match at every position without moving on, and with rfReplaceAll the
    // loop would not end.
    if (OldPattern.isEmpty()) {
        Result = Text;
        return;
    }
    const Qt::CaseSensitivity cs = (Flags & rfIgnoreCase) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // The result is built apart from Result, so the caller may pass the same string as Text and
    // Result.
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = Text.indexOf(OldPattern, from, cs);
        if (at < 0)
            break;
        out += QStringView(Text).mid(from, at - from);
        out += NewPattern;
        // The search goes on behind the match in the original text, so inserted text is not
        // replaced again. Replacing "aa" by "a" throughout "aaa" gives "aa".
        from = at + OldPattern.size();
        if (!(Flags & rfReplaceAll))
            break;
    }
    out += QStringView(Text).mid(from);
    Result = out;
}

// ---------------------------------------------------------------------------
// Message box
// ---------------------------------------------------------------------------
namespace {
// Borrowed, not owned: the prompt must outlive every call that may use it. The atomic covers the
// pointer itself, not the object behind it.
std::atomic<IWidePrompt*> g_prompt{nullptr};
}

IWidePrompt* SetWidePrompt(IWidePrompt* Prompt)
{
    // The former prompt is returned so that the caller can put it back.
    return g_prompt.exchange(Prompt);
}

int WideMessageBox(const QString& Text, const QString& Caption, uint32_t Flags)
{
    // The pointer is read once, so a change made by another thread cannot fall between the test
    // and the call.
    if (IWidePrompt* p = g_prompt.load())
        return p->MessageBox(Text, Caption, Flags);
    std::fprintf(stderr, "%s: %s\n", Caption.toLocal8Bit().constData(),
                 Text.toLocal8Bit().constData());
    // With no prompt installed nobody can answer; the text goes to stderr and 0 is returned.
    return 0;
}

// ---------------------------------------------------------------------------
// Code pages
// ---------------------------------------------------------------------------
namespace {

struct TCodePageInfo {
    // Key for lookups. 0 is absent from the table, which leaves it free to mean no code page.
    uint32_t number;
    const char* iconvName;
    // Text shown in the list, and the key by which the list is sorted.
    const char* description;
};

// The code pages offered for 8-bit subtitle text, by their stored numbers.
constexpr TCodePageInfo kCodePages[] = {
    {437, "CP437", "DOS United States (437)"},
    {850, "CP850", "DOS Western European (850)"},
    {852, "CP852", "DOS Central European (852)"},
    {866, "CP866", "DOS Cyrillic (866)"},
    {874, "CP874", "Thai (874)"},
    {932, "CP932", "Japanese Shift-JIS (932)"},
    {936, "CP936", "Chinese Simplified GBK (936)"},
    {949, "CP949", "Korean (949)"},
    {950, "BIG5", "Chinese Traditional Big5 (950)"},
    {1250, "CP1250", "Central European (1250)"},
    {1251, "CP1251", "Cyrillic (1251)"},
    {1252, "CP1252", "Western European (1252)"},
    {1253, "CP1253", "Greek (1253)"},
    {1254, "CP1254", "Turkish (1254)"},
    {1255, "CP1255", "Hebrew (1255)"},
    {1256, "CP1256", "Arabic (1256)"},
    {1257, "CP1257", "Baltic (1257)"},
    {1258, "CP1258", "Vietnamese (1258)"},
    {20866, "KOI8-R", "Cyrillic KOI8-R (20866)"},
    {21866, "KOI8-U", "Cyrillic KOI8-U (21866)"},
    {28591, "ISO-8859-1", "ISO 8859-1 Western European (28591)"},
    {28592, "ISO-8859-2", "ISO 8859-2 Central European (28592)"},
    {28593, "ISO-8859-3", "ISO 8859-3 South European (28593)"},
    {28594, "ISO-8859-4", "ISO 8859-4 Baltic (28594)"},
    {28595, "ISO-8859-5", "ISO 8859-5 Cyrillic (28595)"},
    {28596, "ISO-8859-6", "ISO 8859-6 Arabic (28596)"},
    {28597, "ISO-8859-7", "ISO 8859-7 Greek (28597)"},
    {28598, "ISO-8859-8", "ISO 8859-8 Hebrew (28598)"},
    {28599, "ISO-8859-9", "ISO 8859-9 Turkish (28599)"},
    {28603, "ISO-8859-13", "ISO 8859-13 Baltic (28603)"},
    {28605, "ISO-8859-15", "ISO 8859-15 Western European (28605)"},
    {65001, "UTF-8", "Unicode UTF-8 (65001)"},
};

bool IconvKnows(const char* name)
{
    // The target is the same as in CodePageToWide, so a page that passes here can be converted
    // there.
    iconv_t cd = ::iconv_open("UTF-16LE", name);
    if (cd == iconv_t(-1))
        return false;
    ::iconv_close(cd);
    return true;
}

TWideStringList BuildCodePageList()
{
    TWideStringList list;
    for (const auto& cp : kCodePages)
        if (IconvKnows(cp.iconvName))
            list.push_back({QString::fromLatin1(cp.description), cp.number});
    std::sort(list.begin(), list.end(), [](const TWideStringItem& a, const TWideStringItem& b) {
        return QString::compare(a.Text, b.Text, Qt::CaseInsensitive) < 0;
    });
    // Inserted after the sort so that it stays first whatever the other texts are.
    list.insert(list.begin(), {QStringLiteral("(No code page)"), 0});
    return list;
}

bool IsValidUtf8(const QByteArray& bytes)
{
    return QUtf8StringView(bytes).isValidUtf8();
}

QString Utf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

}  // namespace

const TWideStringList& CodePageList()
{
    // Built once, on the first call; the language makes that safe between threads. The reference
    // stays valid until the program ends.
    static const TWideStringList list = BuildCodePageList();
    return list;
}

QString CodePageIconvName(uint32_t CodePage)
{
    for (const auto& cp : kCodePages)
        if (cp.number == CodePage)
            return QString::fromLatin1(cp.iconvName);
    // An unknown number, 0 included, gives an empty name, which CodePageToWide takes as a request
    // to guess.
    return QString();
}

QString CodePageToWide(const QByteArray& Bytes, uint32_t CodePage)
{
    QByteArray name = CodePageIconvName(CodePage).toLatin1();
    // Bytes that form valid UTF-8 are taken as such, which includes plain ASCII. A lone 0xE9 as in
    // "caf" plus 0xE9 is not valid, so CP1252 reads it as "é".
    if (name.isEmpty())
        name = IsValidUtf8(Bytes) ? QByteArray("UTF-8") : QByteArray("CP1252");
    if (name == "UTF-8")
        return Utf8(Bytes);
    iconv_t cd = ::iconv_open("UTF-16LE", name.constData());
    // Latin-1 gives each byte a character, so text comes out even when iconv lacks the code page.
    if (cd == iconv_t(-1))
        return QString::fromLatin1(Bytes);
    QString out;
    out.reserve(Bytes.size());
    const char* in = Bytes.constData();
    size_t inLeft = size_t(Bytes.size());
    char16_t buf[1024];
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(buf);
        size_t outLeft = sizeof buf;
        const size_t r = ::iconv(cd, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
        // Taken over before the error check, because iconv has already written what it converted
        // ahead of the failing place. Halving turns bytes into 16-bit units.
        out.append(reinterpret_cast<const QChar*>(buf), qsizetype((sizeof buf - outLeft) / 2));
        if (r == size_t(-1)) {
            // The buffer is just full. in and inLeft already stand behind the converted part, so
            // the next round continues from there.
            if (errno == E2BIG)
                continue;
            // An invalid or cut-off sequence: one replacement character per byte.
            out.append(QChar(QChar::ReplacementCharacter));
            // Stepping over one byte guarantees progress, so the loop ends on bad input too. The
            // call below returns the converter to its initial state before it goes on.
            ++in;
            --inLeft;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // Flush a stateful converter.
    char* outPtr = reinterpret_cast<char*>(buf);
    // A converter may hold back its last character until it knows what follows; without this call
    // that character would be missing from the end.
    size_t outLeft = sizeof buf;
    ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(reinterpret_cast<const QChar*>(buf), qsizetype((sizeof buf - outLeft) / 2));
    ::iconv_close(cd);
    return out;
}

}  // namespace kf
