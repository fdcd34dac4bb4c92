/*
 * Builds a tree of entries from a folder or a list of paths, sums the file sizes and copies the
 * tree on a worker thread. Scan and AddFiles fill m_root and m_totalSize; StartCopy then launches
 * CopyThreadRun, which walks the tree through CopyEntries and CopyFile. The worker shows its
 * progress in atomics that a timer polls, and two events carry the stop request and the end of the
 * copy. Its last step queues CopyTerminated, which joins the thread and clears m_busy. While
 * m_busy is set, calls that would change the entries are refused, so the worker reads them without
 * a lock.
 */
#include "app/U_FileBrowser.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kf {

namespace {

QByteArray Native(const QString& Path)
{
    return QFile::encodeName(Path);
}

int64_t Nanoseconds(const struct statx_timestamp& t)
{
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

timespec ToTimespec(int64_t Ns)
{
    timespec t{};
    t.tv_sec = time_t(Ns / 1000000000);
    t.tv_nsec = long(Ns % 1000000000);
    // The nanosecond part must lie between 0 and 999999999, but division rounds toward zero. For
    // -1 it gives 0 s and -1 ns, which the borrow turns into -1 s and 999999999 ns.
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000;
        --t.tv_sec;
    }
    return t;
}

// Type, permission bits, times and size of a statx answer into Entry.
void TakeStat(TFileEntry& Entry, const struct statx& St)
{
    Entry.mode = St.stx_mode;
    // Not every file system records a creation time; the mask of the answer tells whether the
    // field was filled, and 0 stands for unknown.
    Entry.creationTime = (St.stx_mask & STATX_BTIME) ? Nanoseconds(St.stx_btime) : 0;
    Entry.lastAccessTime = Nanoseconds(St.stx_atime);
    Entry.lastWriteTime = Nanoseconds(St.stx_mtime);
    Entry.size = S_ISREG(St.stx_mode) ? int64_t(St.stx_size) : 0;
}

constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME |
                                STATX_MTIME | STATX_BTIME | STATX_INO;

QString WithoutTrailingSlash(QString Path)
{
    // The size check keeps the root path "/" whole, while "/a//" becomes "/a".
    while (Path.size() > 1 && Path.endsWith(QLatin1Char('/')))
        Path.chop(1);
    return Path;
}

int DecimalDigits(qsizetype N)
{
    int digits = 1;
    for (; N >= 10; N /= 10)
        ++digits;
    return digits;
}

// Reads until Count bytes or end of file; -1 on an error.
ssize_t ReadBlock(int Fd, char* Buffer, size_t Count)
{
    // Only an interrupted call is repeated. A read shorter than Count is returned as it is;
    // CopyFile writes what it got and asks again for the rest.
    for (;;) {
        const ssize_t n = ::read(Fd, Buffer, Count);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Writes all of Count bytes; false on any failure (a full disk included).
bool WriteBlock(int Fd, const char* Buffer, size_t Count)
{
    // One write may take only part of the block, so pointer and count move on by n until nothing
    // is left.
    while (Count > 0) {
        const ssize_t n = ::write(Fd, Buffer, Count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        Buffer += n;
        Count -= size_t(n);
    }
    return true;
}

}  // namespace

// ---- TManualResetEvent -------------------------------------------------------------------------

void TManualResetEvent::Set()
{
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    m_changed.notify_all();
}

void TManualResetEvent::Reset()
{
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool TManualResetEvent::IsSet() const
{
    std::lock_guard lock(m_mutex);
    return m_set;
}

void TManualResetEvent::Wait() const
{
    std::unique_lock lock(m_mutex);
    // The predicate is tested again after each wake-up, so a spurious one does not end the wait.
    m_changed.wait(lock, [this] { return m_set; });
}

// ---- TFileEntry --------------------------------------------------------------------------------

QString TFileEntry::SourcePath() const
{
    // An entry added by path holds its full path, so the climb to the root stops there. Otherwise
    // the names are joined: root "/a", folder "b" and file "c" give "/a/b/c".
    if (parent && !byPath)
        return parent->SourcePath() + QLatin1Char('/') + sourceName;
    return sourceName;
}

QString TFileEntry::DestinationPath() const
{
    if (parent)
        return parent->DestinationPath() + QLatin1Char('/') + destinationName;
    return destinationName;
}

bool TFileEntry::IsDirectory() const
{
    return S_ISDIR(mode);
}

// ---- TBrowseTree -------------------------------------------------------------------------------

TBrowseTree::TBrowseTree(QObject* Owner)
    : QObject(Owner), m_root(this, nullptr), m_timer(new QTimer(this))
{
    m_root.mode = S_IFDIR | 0755;
    m_timer->setInterval(kProgressPeriodMs);
    connect(m_timer, &QTimer::timeout, this, [this] { ProgressTick(); });
}

TBrowseTree::~TBrowseTree()
{
    // When the worker has finished but CopyTerminated has not run yet, m_busy is still set and
    // this wait returns at once. The join then covers the worker's last steps, which still use
    // this object.
    StopCopy(false);
    // The thread has set the done event; its termination post dies with this object.
    if (m_thread.joinable())
        m_thread.join();
}

bool TBrowseTree::Clear()
{
    if (m_busy)
        return false;
    m_root.items.clear();
    m_current = nullptr;
    m_bytesCopied = 0;
    m_totalSize = 0;
    return true;
}

// Adds the folder's entries to the tree and their sizes to m_totalSize. A folder that cannot be
// opened stays empty and an entry whose statx fails is left out; neither makes Scan return false.
// Without Recursive, subfolders are still listed, but without children.
void TBrowseTree::ListFolder(TFileEntry& Folder, bool Recursive)
{
    const QByteArray path = Native(Folder.SourcePath());
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return;
    std::vector<std::unique_ptr<TFileEntry>> found;
    while (const dirent* d = ::readdir(dir)) {
        const QString name = QFile::decodeName(d->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        struct statx st {};
        if (::statx(::dirfd(dir), d->d_name, AT_SYMLINK_NOFOLLOW, kStatxMask, &st) != 0)
            continue;
        // Links are neither followed nor counted (a link to a parent would
        // never end); devices, FIFOs and sockets are no files to copy.
        const bool isDir = S_ISDIR(st.stx_mode);
        if (!isDir && !S_ISREG(st.stx_mode))
            continue;
        // Only folders with a leading dot are skipped; regular files with one are kept.
        if (isDir && name.startsWith(QLatin1Char('.')))
            continue;
        // Children keep a raw pointer to their parent. Entries live on the heap behind unique_ptr,
        // so growing, sorting or moving the vectors does not change their addresses.
        auto entry = std::make_unique<TFileEntry>(this, &Folder);
        TakeStat(*entry, st);
        entry->sourceName = name;
        entry->destinationName = name;
        m_totalSize += entry->size;
        found.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a->sourceName < b->sourceName; });
    // The directory is already closed here, so a deep tree does not hold one open handle per
    // level.
    for (auto& e : found) {
        if (Recursive && e->IsDirectory())
            ListFolder(*e, Recursive);
        Folder.items.push_back(std::move(e));
    }
}

bool TBrowseTree::Scan(const QString& Folder, bool Recursive)
{
    // OnStartOfScan runs with m_scanning set, so a Scan called from its handler is refused.
    if (m_scanning || m_busy)
        return false;
    m_root.items.clear();
    m_totalSize = 0;
    m_bytesCopied = 0;
    m_root.sourceName = WithoutTrailingSlash(Folder);
    m_scanning = true;
    if (OnStartOfScan)
        OnStartOfScan(this);
    ListFolder(m_root, Recursive);
    m_scanning = false;
    if (OnEndOfScan)
        OnEndOfScan(this);
    return true;
}

bool TBrowseTree::AddFiles(const QStringList& Paths)
{
    if (m_busy)
        return false;
    // The width comes from the whole list and the number from the position in it: of 12 paths the
    // third becomes "03 - name". A skipped path leaves a gap in the numbers.
    const int width = DecimalDigits(Paths.size());
    bool added = false;
    for (qsizetype i = 0; i < Paths.size(); ++i) {
        const QByteArray path = Native(Paths[i]);
        // Looked at before it is opened: opening a FIFO could block.
        struct statx st {};
        if (::statx(AT_FDCWD, path.constData(), 0, kStatxMask, &st) != 0 || !S_ISREG(st.stx_mode))
            continue;
        // Opened for querying only: reading is the copy's business.
        const int fd = ::open(path.constData(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Asked again through the descriptor, because the path could name another object by now;
        // the entry takes these values.
        const bool same = ::statx(fd, "", AT_EMPTY_PATH, kStatxMask, &st) == 0;
        ::close(fd);
        if (!same || !S_ISREG(st.stx_mode))
            continue;
        auto entry = std::make_unique<TFileEntry>(this, &m_root);
        TakeStat(*entry, st);
        entry->byPath = true;
        entry->sourceName = Paths[i];
        entry->destinationName = QStringLiteral("%1 - ").arg(i + 1, width, 10, QLatin1Char('0')) +
                                 QFileInfo(Paths[i]).fileName();
        m_totalSize += entry->size;
        m_root.items.push_back(std::move(entry));
        added = true;
    }
    return added;
}

bool TBrowseTree::StartCopy(const QString& Destination)
{
    if (m_root.items.empty() || m_busy)
        return false;
    // The previous thread has ended (busy is cleared by its termination).
    if (m_thread.joinable())
        m_thread.join();
    m_buffer.resize(size_t(kCopyBlock));
    m_root.destinationName = WithoutTrailingSlash(Destination);
    m_busy = true;
    m_current = nullptr;
    m_bytesCopied = 0;
    m_copyResult = false;
    // Reset before the thread starts: a stop request left from the last copy would end this one,
    // and a done event still set would let StopCopy return early.
    m_stop.Reset();
    m_done.Reset();
    if (OnCopyStart)
        OnCopyStart(this);
    m_thread = std::jthread([this] { CopyThreadRun(); });
    m_timer->start();
    return true;
}

// The wait ends when the worker sets m_done, but m_busy stays true until the queued CopyTerminated
// has run. Clear, Scan, AddFiles and StartCopy are therefore still refused right after a waited
// stop.
bool TBrowseTree::StopCopy(bool NoWait)
{
    if (!m_busy)
        return false;
    if (!m_stop.IsSet())
        m_stop.Set();
    if (!NoWait)
        m_done.Wait();
    return true;
}

void TBrowseTree::CopyThreadRun()
{
    std::error_code ec;
    std::filesystem::create_directories(Native(m_root.DestinationPath()).constData(), ec);
    m_copyResult = CopyEntries(m_root);
    // Set after the result is stored, so whoever waited on it reads the final value.
    m_done.Set();
    // Dropped when the tree is destroyed before the main thread gets to it.
    QMetaObject::invokeMethod(this, [this] { CopyTerminated(); }, Qt::QueuedConnection);
}

bool TBrowseTree::CopyEntries(const TFileEntry& Folder)
{
    bool all = true;
    for (const auto& e : Folder.items) {
        if (e->IsDirectory()) {
            std::error_code ec;
            std::filesystem::create_directories(Native(e->DestinationPath()).constData(), ec);
            // The call stands left of &&, so an earlier failure does not skip the remaining
            // entries; it only turns the result false.
            all = CopyEntries(*e) && all;
        } else {
            all = CopyFile(*e) && all;
        }
    }
    return all;
}

bool TBrowseTree::CopyFile(const TFileEntry& Entry)
{
    m_current = &Entry;
    const QString source = Entry.SourcePath();
    const QString destination = Entry.DestinationPath();
    LogFmt(EVT_INFO, QStringLiteral("Copying \"%s\" -> \"%s\""), {source, destination});

    const QByteArray src = Native(source);
    const QByteArray dst = Native(destination);
    const int in = ::open(src.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        LogFmt(EVT_ERROR, QStringLiteral("COPY ORIGINAL: Can't open File \"%s\""), {source});
        return false;
    }
    // Deleting the destination first would lose the source when both are one file.
    struct stat inSt {}, outSt {};
    // lstat looks at a link itself, so a destination that is a symbolic link to the source passes
    // and only the link is removed. A hard link to the source shares its inode and is refused.
    if (::fstat(in, &inSt) == 0 && ::lstat(dst.constData(), &outSt) == 0 &&
        inSt.st_dev == outSt.st_dev && inSt.st_ino == outSt.st_ino) {
        LogFmt(EVT_ERROR,
               QStringLiteral("COPY ORIGINAL: Source and destination are the same file \"%s\""),
               {destination});
        ::close(in);
        return false;
    }
    ::unlink(dst.constData());
    // Exclusive and not through a link: whatever is planted there is never written through.
    const int out = ::open(dst.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600);
    if (out < 0) {
        LogFmt(EVT_ERROR, QStringLiteral("COPY ORIGINAL: Can't create destination File \"%s\""),
               {destination});
        ::close(in);
        return false;
    }

    // The measured size decides how much is copied: bytes added to the source since then are left
    // out, and a source that became shorter fails.
    int64_t remaining = Entry.size;
    int64_t written = 0;
    // The kernel copies between the files where it can (no trip through
    // the buffer); read and write where it cannot.
    bool inKernel = true;
    const auto readFailed = [&] {
        // A source that shrank or cannot be read would never give its bytes.
        LogFmt(EVT_ERROR, QStringLiteral("COPY ORIGINAL: Can't read File \"%s\""), {source});
    };
    const auto writeFailed = [&] {
        LogFmt(EVT_ERROR, QStringLiteral("COPY ORIGINAL: Can't write destination File \"%s\""),
               {destination});
    };
    while (remaining > 0) {
        if (m_stop.IsSet())
            break;
        const size_t chunk = size_t(std::min(remaining, kCopyBlock));
        ssize_t n = -1;
        if (inKernel) {
            // With null offsets the kernel uses and advances both files' own positions, so a later
            // switch to read and write goes on at the right byte.
            n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                          errno == EOPNOTSUPP || errno == EPERM)) {
                inKernel = false;  // nothing was copied by this call
                continue;
            }
            if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
                writeFailed();
                break;
            }
            if (n <= 0) {
                readFailed();
                break;
            }
        } else {
            n = ReadBlock(in, m_buffer.data(), chunk);
            if (n <= 0) {
                readFailed();
                break;
            }
            if (!WriteBlock(out, m_buffer.data(), size_t(n))) {
                writeFailed();
                break;
            }
        }
        written += n;
        remaining -= n;
        m_bytesCopied += n;
        if (AfterBlockHook)
            AfterBlockHook(Entry, written);
    }
    // An empty file skips the loop and counts as copied; a stop or an error leaves written short,
    // and the partial file is removed below.
    const bool copied = written == Entry.size && remaining == 0;

    // Set after the last write, because writing would move the modification time again.
    const timespec times[2] = {ToTimespec(Entry.lastAccessTime), ToTimespec(Entry.lastWriteTime)};
    if (::futimens(out, times) != 0)
        LogFmt(EVT_WARNING, QStringLiteral("COPY ORIGINAL: Can't set file time to file \"%s\""),
               {destination});
    // On the open file, not the path: nothing swapped in meanwhile gets the bits.
    if (copied && ::fchmod(out, Entry.mode & 0777) != 0)
        LogFmt(EVT_WARNING,
               QStringLiteral("COPY ORIGINAL: Can't set file attributes to file \"%s\""),
               {destination});
    ::close(out);
    ::close(in);
    if (!copied)
        ::unlink(dst.constData());
    return copied;
}

void TBrowseTree::CopyTerminated()
{
    if (m_thread.joinable())
        m_thread.join();
    m_timer->stop();
    // Not busy while the done event runs: its handler may clear or reuse the tree.
    m_busy = false;
    if (OnCopyDone)
        OnCopyDone(this);
}

void TBrowseTree::ProgressTick()
{
    const TFileEntry* entry = m_current.load();
    if (!entry || !OnProgress)
        return;
    // The total cannot change while a copy runs. With 1000 of 4000 bytes done, 1000 * 65535 / 4000
    // gives 16383; a total of 0 reports 0 instead of dividing by it.
    const int64_t total = m_totalSize;
    const int64_t done = std::clamp<int64_t>(m_bytesCopied.load(), 0, total);
    OnProgress(this, total > 0 ? int(done * kProgressScale / total) : 0, entry);
}

}  // namespace kf
