/*
 * Burns discs through libburn, letting libisofs build data images in-process and running an
 * external image tool as a child process for video discs. A call such as StartWriting packs a Job
 * for Start, which runs RunJob on a worker thread; RunJob checks and sizes the input, then calls
 * Write with a callback that makes the byte source. Progress, log lines and results are queued by
 * Post and handed to the sink by a monitor thread, so handlers do not run on the caller's thread.
 * m_apiMutex guards the drive list, the selection and the grabbed drive; a job holds it only for
 * moments, and m_busy keeps the queries off the drive in between. LoadLibrary has to come before
 * Init, and Free before UnloadLibrary.
 */
#include "platform/burn/libburn_engine.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <libburn/libburn.h>
#include <libisofs/libisofs.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the image
// tool inherits this process's environment.
extern char** environ;

// libburn declares itself inside namespace burn for C++.
using namespace burn;

namespace kf {

namespace {

using namespace std::chrono_literals;

// Image sizes are rounded up to whole sectors of this size: 4097 bytes give (4097 + 2047) / 2048 =
// 3 sectors. Free space is rounded down instead.
constexpr int64_t SectorBytes = 2048;
// Ring buffers between a source and the drive, in 2048-byte sectors: large
// enough to ride out the tool's seeks, small enough to keep the process lean.
constexpr int FifoChunks = 8192;  // 16 MiB

// Stops at a NUL or after max bytes, whichever comes first, so a fixed-width field without a
// terminator is not read past its end. The blanks that pad such fields are stripped.
QString Trimmed(const char* text, size_t max)
{
    return QString::fromLatin1(text, int(strnlen(text, max))).trimmed();
}

// Takes the MMC profile numbers of writable DVD media. Rescan counts a drive as a writer as soon
// as one of its profiles passes here.
bool IsDvdWriteProfile(int p)
{
    switch (p) {
        case 0x11:
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x15:
        case 0x16:
        case 0x1A:
        case 0x1B:
        case 0x2A:
        case 0x2B:
            return true;
        default:
            return false;
    }
}

// Media a writer may overwrite in place, without blanking.
bool IsOverwritableProfile(int p)
{
    // 0xFFFF is libburn's profile for a plain file used as a drive; the others are MMC numbers.
    // Write relies on this answer to skip erasing a disc that already holds data.
    return p == 0x12 || p == 0x13 || p == 0x1A || p == 0x2A || p == 0x43 || p == 0xFFFF;
}

// Nominal capacity in sectors of the writable media of a profile, 0 when unknown.
int64_t NominalCapacity(int p)
{
    // As bytes, 2295104 sectors are about 4.70 GB (one DVD layer) and 4173824 about 8.55 GB (two
    // layers). GetLayerStatus compares against these same figures, so a change here has to be
    // carried over there.
    switch (p) {
        case 0x11:
        case 0x13:
        case 0x14:
        case 0x1A:
        case 0x1B:
            return 2295104;
        case 0x12:
            return 2236704;
        case 0x15:
        case 0x16:
        case 0x2A:
        case 0x2B:
            return 4173824;
        case 0x41:
        case 0x42:
        case 0x43:
            return 12219392;
        case 0x09:
        case 0x0A:
            return 359847;
        default:
            return 0;
    }
}

// kB/s of speed factor 1 for the media of a profile.
double BaseSpeed(int p)
{
    if (p >= 0x08 && p <= 0x0A)
        return 176.4;
    if (p >= 0x40 && p <= 0x43)
        return 4495.5;
    // Profiles outside both ranges count as DVD, also 0 when no drive answered. A speed of 11080
    // kB/s then gives 11080 / 1385 = 8x.
    return 1385.0;
}

QString ProfileName(int p)
{
    // A return of 0 or less means libburn has no name for the code, and the caller gets an empty
    // string.
    char name[80] = {};
    if (burn_obtain_profile_name(p, name) <= 0)
        return {};
    return QString::fromLatin1(name).trimmed();
}

// Folds the severity names of both libraries into four log prefixes. Names not listed, such as
// NOTE or HINT, come out as Info.
QString PrefixFor(const char* severity)
{
    const QByteArray s(severity);
    if (s == "ABORT" || s == "FATAL")
        return QStringLiteral("Critical error: ");
    if (s == "FAILURE" || s == "MISHAP" || s == "SORRY")
        return QStringLiteral("Error: ");
    if (s == "WARNING")
        return QStringLiteral("Warning: ");
    return QStringLiteral("Info: ");
}

// A burn::burn_source in front of another that calls a hook before every read.
struct HookedSource {
    // Owned by the wrapper: HookedFree drops this reference.
    burn::burn_source* Inner;
    // Points at the engine's own m_readHook and not at a copy, so the engine has to outlive the
    // source.
    const std::function<void()>* Hook;
};

// The hook runs once per buffer libburn asks for, however many inner reads that buffer takes. It
// runs on the thread that reads the source, so a hook that blocks holds up the data on its way to
// the drive.
int HookedRead(burn::burn_source* s, unsigned char* buffer, int size)
{
    auto* h = static_cast<HookedSource*>(s->data);
    if (*h->Hook)
        (*h->Hook)();
    burn::burn_source* in = h->Inner;
    // libburn wants whole buffers until the end; a pipe may hand out less.
    int got = 0;
    while (got < size) {
        // libburn's source struct has two read callbacks: sources of version 1, such as those of
        // libisofs, leave read null and fill read_xt.
        const int n = in->read ? in->read(in, buffer + got, size - got)
                               : in->read_xt(in, buffer + got, size - got);
        // Bytes already gathered are delivered before an error: with 1000 of 2048 bytes read, 1000
        // is returned, and a lasting error shows on the next call, where got is still 0.
        if (n < 0)
            return got > 0 ? got : n;
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

off_t HookedGetSize(burn::burn_source* s)
{
    auto* h = static_cast<HookedSource*>(s->data);
    return h->Inner->get_size(h->Inner);
}

int HookedSetSize(burn::burn_source* s, off_t size)
{
    auto* h = static_cast<HookedSource*>(s->data);
    // 0 says the size was not taken, which is also the answer for an inner source without
    // set_size.
    return h->Inner->set_size ? h->Inner->set_size(h->Inner, size) : 0;
}

// Called by libburn when the wrapper's last reference goes. Only the inner reference and the data
// struct are released here; burn_source_free releases the burn_source itself.
void HookedFree(burn::burn_source* s)
{
    auto* h = static_cast<HookedSource*>(s->data);
    burn_source_free(h->Inner);
    delete h;
}

// Counts nested LoadLibrary calls, so that libisofs starts with the first and ends with the last.
// DrainMessages also reads it to know whether libisofs has a message queue to ask.
int g_isoReady = 0;

// A bounded ring buffer between the image tool's pipe and the drive, filled
// by a thread of its own. libburn's fifo waits by polling with sleeps, which
// kept a fast tool to a fraction of its speed; this one blocks on condition
// variables, so neither side idles while the other has work for it.
class PipeRing {
public:
    // Takes ownership of Fd; Capacity is in bytes. The filler starts in the constructor's body,
    // when all other members are built, and buffers the tool's output before the drive asks for
    // its first byte.
    PipeRing(int Fd, off_t Size, size_t Capacity) : m_fd(Fd), m_size(Size), m_buf(Capacity)
    {
        m_thread = std::thread([this] { Fill(); });
    }
    // The flag is set under the mutex so that a side which has just tested its condition, but does
    // not sleep yet, cannot miss it.
    ~PipeRing()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        // The join has to come before the close, because Fill may still be polling m_fd for up to
        // 200 ms. Closing the read end then gives a tool that still writes a broken pipe.
        m_thread.join();
        close(m_fd);
    }

    // libburn reads whole sectors; anything short is the end.
    int Read(unsigned char* Out, int Size)
    {
        // Blocks until Size bytes are buffered, the input has ended or the ring is stopping. Size
        // must not exceed the capacity, or a full ring would leave both sides waiting for each
        // other.
        std::unique_lock lock(m_mutex);
        // Tested once before the wait, so that the counter rises only for a reader that really
        // goes to sleep.
        if (!(m_used >= size_t(Size) || m_eof || m_stop)) {
            ++m_readerWaits;
            m_changed.wait(lock, [&] { return m_used >= size_t(Size) || m_eof || m_stop; });
            --m_readerWaits;
        }
        const size_t n = std::min(m_used, size_t(Size));
        // Takes at most two rounds, the second when the data wraps. In a ring of 16 bytes with
        // head 12 and n 8, bytes 12 to 15 are copied first, then 0 to 3, and the head ends at 4.
        for (size_t done = 0; done < n;) {
            const size_t chunk = std::min(n - done, m_buf.size() - m_head);
            memcpy(Out + done, m_buf.data() + m_head, chunk);
            m_head = (m_head + chunk) % m_buf.size();
            done += chunk;
        }
        m_used -= n;
        // A pipe error is reported only when nothing is left to hand out, so bytes received before
        // it still reach libburn.
        const bool failed = n == 0 && m_failed;
        // Sampled while the lock is held; the notify comes after the unlock so that the filler
        // does not wake into a mutex that is still taken.
        const bool wake = m_fillerWaits > 0;
        lock.unlock();
        if (wake)
            m_changed.notify_all();
        return failed ? -1 : int(n);
    }
    // The size is only what libburn is told. Fill reads the pipe to its end and does not look at
    // it.
    off_t Size() const { return m_size; }
    void SetSize(off_t Size) { m_size = Size; }

private:
    // Picks a free stretch under the lock, reads into it without the lock, then publishes the
    // bytes by raising m_used. Read touches only bytes counted in m_used, so a slow pipe read does
    // not hold up the drive.
    void Fill()
    {
        for (;;) {
            size_t tail, room;
            {
                std::unique_lock lock(m_mutex);
                if (!(m_used < m_buf.size() || m_stop)) {
                    ++m_fillerWaits;
                    m_changed.wait(lock, [&] { return m_used < m_buf.size() || m_stop; });
                    --m_fillerWaits;
                }
                if (m_stop)
                    return;
                // Stays right while the lock is free: a Read in between raises m_head and lowers
                // m_used by the same amount, so their sum modulo the capacity does not move.
                tail = (m_head + m_used) % m_buf.size();
                // Free space, cut at the end of the vector because read needs one continuous
                // stretch. With capacity 16, head 2 and 10 bytes used, tail is 12 and room is
                // min(6, 4) = 4; the other two bytes are left for the next round.
                room = std::min(m_buf.size() - m_used, m_buf.size() - tail);
            }
            // Wait for data in slices so a stop is seen even if the writer hangs.
            pollfd pfd{m_fd, POLLIN, 0};
            const int ready = poll(&pfd, 1, 200);
            if (ready == 0)
                continue;
            // A failed poll is handled like a failed read: got becomes -1 with poll's errno, so an
            // interrupted wait is retried below. The limit of 1 MiB per read lets a waiting reader
            // see new data in portions.
            const ssize_t got =
                ready > 0 ? read(m_fd, m_buf.data() + tail, std::min<size_t>(room, 1 << 20)) : -1;
            if (got < 0 && errno == EINTR)
                continue;
            bool wake;
            {
                std::lock_guard lock(m_mutex);
                // Zero is the orderly end of the pipe and a negative count is a failure. Both end
                // the filler, but only the second makes Read answer -1 once the ring has run
                // empty.
                if (got <= 0) {
                    m_eof = true;
                    m_failed = got < 0;
                } else {
                    m_used += size_t(got);
                }
                wake = m_readerWaits > 0 || got <= 0;
            }
            if (wake)
                m_changed.notify_all();
            if (got <= 0)
                return;
        }
    }

    int m_fd;
    off_t m_size;
    // Keeps its size for the life of the ring, because Fill reads into its storage while the mutex
    // is free.
    std::vector<unsigned char> m_buf;
    // Index of the oldest unread byte. The valid data are the m_used bytes from here on,
    // continuing at index 0 after the end.
    size_t m_head = 0;
    size_t m_used = 0;
    bool m_eof = false;
    bool m_failed = false;
    bool m_stop = false;
    int m_readerWaits = 0;  // wake-ups only for a side that sleeps
    int m_fillerWaits = 0;
    std::mutex m_mutex;
    // Shared by both directions, so each side waits with its own predicate and the notifications
    // go to all waiters.
    std::condition_variable m_changed;
    std::thread m_thread;
};

// The four Ring functions are libburn's C callbacks for a source whose data pointer is a PipeRing.
int RingRead(burn::burn_source* s, unsigned char* buffer, int size)
{
    return static_cast<PipeRing*>(s->data)->Read(buffer, size);
}
off_t RingGetSize(burn::burn_source* s)
{
    return static_cast<PipeRing*>(s->data)->Size();
}
int RingSetSize(burn::burn_source* s, off_t size)
{
    static_cast<PipeRing*>(s->data)->SetSize(size);
    return 1;
}
void RingFree(burn::burn_source* s)
{
    // Joins the filler thread, so freeing the source can take as long as one poll slice.
    delete static_cast<PipeRing*>(s->data);
}

// A source over the pipe, freed by libburn's burn_source_free.
burn::burn_source* NewPipeSource(int Fd, off_t Size, size_t Capacity)
{
    // Allocated with calloc because burn_source_free releases the struct with free(), and because
    // callbacks not set below have to be null. Fd is taken over in any case: it is closed here
    // when the allocation fails.
    auto* s = static_cast<burn::burn_source*>(calloc(1, sizeof(burn::burn_source)));
    if (!s) {
        close(Fd);
        return nullptr;
    }
    s->refcount = 1;
    s->read = RingRead;
    s->get_size = RingGetSize;
    s->set_size = RingSetSize;
    s->free_data = RingFree;
    s->data = new PipeRing(Fd, Size, Capacity);
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// The image tool as a child process: argument vector, no shell; stdout piped
// to the drive (or collected), stderr collected as lines for the log.
// ---------------------------------------------------------------------------
class LibburnEngine::ChildProcess {
public:
    // Leaving the scope early, also through an exception, thus leaves neither a running tool nor a
    // zombie behind.
    ~ChildProcess() { KillAndWait(); }

    // On failure no descriptor stays open. StartError has a text only when the spawn itself
    // failed, not when a pipe could not be made.
    bool Start(const QString& Program, const QStringList& Args)
    {
        int out[2], err[2];
        // A write end leaking into some other process would keep the pipe from reaching its end
        // after the tool exits. The dup2 actions clear the flag on the child's own stdout and
        // stderr.
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return false;
        }
        std::vector<QByteArray> bytes;
        bytes.push_back(QFile::encodeName(Program));
        for (const QString& a : Args)
            bytes.push_back(QFile::encodeName(a));
        // argv only points into the arrays held in bytes, so those have to stay untouched until
        // posix_spawnp returns.
        std::vector<char*> argv;
        for (QByteArray& b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
        // A tool that tries to read input meets the end of file at once and cannot wait on the
        // application's terminal.
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        pid_t pid = -1;
        // Searches PATH when the program name has no slash. The error number is the return value
        // and errno is not used, hence strerror(rc) below.
        const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent's copies of the write ends have to go, or its own reads would not see the end
        // of the output when the child exits.
        close(out[1]);
        close(err[1]);
        if (rc != 0) {
            close(out[0]);
            close(err[0]);
            m_startError = QString::fromLocal8Bit(strerror(rc));
            return false;
        }
        m_pid = pid;
        m_out = out[0];
        // A roomier pipe means fewer wake-ups between the tool and the fifo.
        fcntl(m_out, F_SETPIPE_SZ, 1 << 20);
        m_err = err[0];
        // ReadErrLines is called from the progress loop of Write and must not block there. Stdout
        // keeps its blocking mode, as PipeRing polls before it reads, and Capture changes it for
        // itself.
        fcntl(m_err, F_SETFL, fcntl(m_err, F_GETFL) | O_NONBLOCK);
        return true;
    }

    pid_t Pid() const { return m_pid; }
    QString StartError() const { return m_startError; }
    // Hands the stdout pipe over (to libburn, which closes it).
    int TakeOut()
    {
        const int fd = m_out;
        // Forgotten here so that CloseAll does not close a number that now belongs to the ring and
        // may already stand for another file.
        m_out = -1;
        return fd;
    }
    // Reads what stderr holds without blocking; complete lines come back.
    QStringList ReadErrLines(bool Final = false)
    {
        if (m_err >= 0) {
            char buf[4096];
            for (;;) {
                const ssize_t n = read(m_err, buf, sizeof buf);
                if (n > 0) {
                    m_errBuf.append(buf, int(n));
                    // Beyond 1 MiB of unsplit text only the last 64 KiB stay, so the first line
                    // returned after that may start in its middle.
                    if (m_errBuf.size() > 1 << 20)  // a runaway tool; keep the tail
                        m_errBuf = m_errBuf.right(1 << 16);
                    continue;
                }
                // Zero means the write end is closed for good. A negative count usually says that
                // nothing is there right now, and the descriptor stays open for the next call.
                if (n == 0) {
                    close(m_err);
                    m_err = -1;
                }
                break;
            }
        }
        QStringList lines;
        // Text after the last newline waits in m_errBuf: from "a\nb" only "a" comes back now, and
        // "b" follows with its newline or when Final is set.
        for (;;) {
            const int nl = m_errBuf.indexOf('\n');
            if (nl < 0)
                break;
            lines << QString::fromLocal8Bit(m_errBuf.left(nl)).trimmed();
            m_errBuf.remove(0, nl + 1);
        }
        if (Final && !m_errBuf.trimmed().isEmpty()) {
            lines << QString::fromLocal8Bit(m_errBuf).trimmed();
            m_errBuf.clear();
        }
        // A null QString compares equal to an empty one, so this drops all blank lines.
        lines.removeAll(QString());
        return lines;
    }
    // Reads stdout and stderr to their end (for small outputs), then reaps.
    // Cancel ends the child early. Answers the exit code, -1 when killed.
    int Capture(QByteArray& Out, QStringList& ErrLines, const std::atomic<bool>& Cancel)
    {
        // Both pipes are read in the same loop: a child stuck on a full stderr pipe would not get
        // on to finish its stdout, and the other way round.
        fcntl(m_out, F_SETFL, fcntl(m_out, F_GETFL) | O_NONBLOCK);
        while ((m_out >= 0 || m_err >= 0) && !Cancel) {
            pollfd fds[2];
            int n = 0;
            if (m_out >= 0)
                fds[n++] = {m_out, POLLIN, 0};
            if (m_err >= 0)
                fds[n++] = {m_err, POLLIN, 0};
            // The timeout lets the loop look at Cancel at least every 100 ms, even when the child
            // is silent.
            poll(fds, nfds_t(n), 100);
            if (m_out >= 0) {
                char buf[4096];
                for (;;) {
                    const ssize_t r = read(m_out, buf, sizeof buf);
                    if (r > 0) {
                        // Beyond about 1 MiB the output is still read but dropped, so the child
                        // can go on to its end.
                        if (Out.size() < (1 << 20))
                            Out.append(buf, int(r));
                        continue;
                    }
                    if (r == 0) {
                        close(m_out);
                        m_out = -1;
                    }
                    break;
                }
            }
            ErrLines << ReadErrLines();
        }
        // Tested again because the loop also ends when both pipes are closed. A child that had
        // already exited by itself still gives its own exit code here.
        if (Cancel)
            return KillAndWait();
        ErrLines << ReadErrLines(true);
        return Wait();
    }
    // Waits up to Ms for the child's end; false when it still runs.
    bool WaitFor(int Ms)
    {
        // Looks in steps of 20 ms without blocking, and at least once even for Ms 0. With no child
        // to wait for, m_pid is -1 and the answer is true at once.
        for (int waited = 0; m_pid > 0; waited += 20) {
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            // An error other than an interruption means there is no such child any more. It counts
            // as ended with status -1, so that the loop does not run on for nothing.
            if (r == m_pid || (r < 0 && errno != EINTR)) {
                m_status = r == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                m_pid = -1;
                CloseAll();
                break;
            }
            if (waited >= Ms)
                return false;
            usleep(20000);
        }
        return true;
    }
    // Waits for the child's end; the exit code, -1 when it died of a signal.
    int Wait()
    {
        // A child already reaped gives its stored status again, so Wait may follow WaitFor or
        // KillAndWait.
        if (m_pid <= 0)
            return m_status;
        int status = 0;
        // Giving up after an interrupting signal would lose the exit code and leave a zombie.
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        CloseAll();
        return m_status;
    }
    int KillAndWait()
    {
        // The test matters: kill with a pid of -1 would signal every process this user may reach.
        if (m_pid > 0)
            kill(m_pid, SIGKILL);
        return Wait();
    }

private:
    void CloseAll()
    {
        if (m_out >= 0)
            close(m_out);
        if (m_err >= 0)
            close(m_err);
        // -1 marks a descriptor that is closed or handed over, which makes a second call do
        // nothing.
        m_out = m_err = -1;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    // Exit code of the reaped child; -1 before that and after death by a signal.
    int m_status = -1;
    QByteArray m_errBuf;
    QString m_startError;
};

// ---------------------------------------------------------------------------
// Library
// ---------------------------------------------------------------------------
bool LibburnEngine::LoadLibrary()
{
    if (!burn_initialize())
        return false;
    // Messages are queued for the monitor, never printed.
    // DEBUG too: the end of libburn's write thread is only said there.
    burn_msgs_set_severities(const_cast<char*>("DEBUG"), const_cast<char*>("NEVER"),
                             const_cast<char*>("libburn: "));
    // The post-increment lets only the first of several nested loads start libisofs.
    if (g_isoReady++ == 0 && iso_init() >= 0) {
        iso_set_msgs_severities(const_cast<char*>("NOTE"), const_cast<char*>("NEVER"),
                                const_cast<char*>("libisofs: "));
        // File names are UTF-8 whatever the process locale says (QFile::encodeName).
        iso_set_local_charset(const_cast<char*>("UTF-8"), 0);
    }
    return true;
}

void LibburnEngine::UnloadLibrary()
{
    // Goes in the reverse order of LoadLibrary: libisofs when its last user leaves, then libburn.
    if (g_isoReady > 0 && --g_isoReady == 0)
        iso_finish();
    burn_finish();
}

LibburnEngine::LibburnEngine() = default;

LibburnEngine::~LibburnEngine()
{
    // Joins both threads and gives the drive back, so neither runs on a destroyed engine.
    Free();
}

// Registers a plain file as a writer. The entry is kept in m_pseudo, from which Rescan appends it
// behind the hardware drives, so it outlives rescans.
void LibburnEngine::AddPseudoDrive(const QString& Path, int64_t CapacitySectors)
{
    Drive d;
    // The path is made absolute and stored without the "stdio:" prefix; GrabLocked adds that when
    // it opens the drive.
    d.Address = QFile::encodeName(QFileInfo(Path).absoluteFilePath());
    d.Name = QStringLiteral("File ") + QFileInfo(Path).fileName();
    d.Writer = true;
    d.Pseudo = true;
    // Zero or less sets no limit: FreeSectors then takes what libburn reports for the target.
    d.CapacitySectors = CapacitySectors;
    std::lock_guard lock(m_apiMutex);
    m_pseudo.push_back(d);
    // Before Init the entry in m_pseudo is enough, since Init's Rescan picks it up. Later it is
    // appended at once and becomes the selection if there was none.
    if (m_initialised) {
        m_drives.push_back(d);
        if (m_selected < 0)
            m_selected = int(m_drives.size()) - 1;
    }
}

int LibburnEngine::Init()
{
    {
        std::lock_guard lock(m_apiMutex);
        // A second call without a Free in between changes nothing and starts no second monitor.
        if (m_initialised)
            return 0;
        m_initialised = true;
        m_cancel = false;
        // Needs m_apiMutex. It runs before the monitor thread exists, so the first poll finds a
        // filled list.
        Rescan();
    }
    m_monitor = std::jthread([this](std::stop_token stop) { Monitor(stop); });
    return 0;
}

void LibburnEngine::Free()
{
    // The order counts: the worker is cancelled and joined while the monitor still delivers its
    // events, then the monitor goes, then the drive. Joining under m_apiMutex would deadlock,
    // because the worker takes that mutex to release the drive. The event sink must not call this,
    // as the monitor thread would then join itself.
    m_cancel = true;
    if (m_worker.joinable())
        m_worker.join();
    if (m_monitor.joinable()) {
        m_monitor.request_stop();
        m_eventWake.notify_all();
        m_monitor.join();
    }
    std::lock_guard lock(m_apiMutex);
    ReleaseLocked(false);
    m_drives.clear();
    m_selected = -1;
    m_initialised = false;
    m_busy = false;
}

void LibburnEngine::SetEventSink(TBurnEventSink Sink)
{
    // Monitor works with a copy, so the old sink may still be called once after this returns.
    std::lock_guard lock(m_eventMutex);
    m_sink = std::move(Sink);
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------
void LibburnEngine::Post(int32_t Code, int32_t Value, const QString& Text)
{
    {
        // Callable while m_apiMutex is held, as Start does, since Monitor gives m_eventMutex up
        // before it polls or calls the sink. The order is m_apiMutex first, then m_eventMutex.
        std::lock_guard lock(m_eventMutex);
        m_events.push_back({Code, Value, Text});
    }
    m_eventWake.notify_all();
}

void LibburnEngine::PostLog(const QString& Prefix, const QString& Text)
{
    Post(BEV_LOG, 0, Prefix + Text);
}

void LibburnEngine::Monitor(std::stop_token Stop)
{
    auto nextTick = std::chrono::steady_clock::now();
    int ticks = 0;
    std::unique_lock lock(m_eventMutex);
    while (!Stop.stop_requested()) {
        // Wakes for a new event, for a stop request or for the next tick, whichever comes first.
        m_eventWake.wait_until(lock, Stop, nextTick, [this] { return !m_events.empty(); });
        // A stop also ends the delivery, and events still queued then are not handed out by this
        // thread.
        while (!m_events.empty() && !Stop.stop_requested()) {
            const PendingEvent e = std::move(m_events.front());
            m_events.pop_front();
            // Copied under the lock and called without it, so a handler may post, start a job or
            // replace the sink without blocking itself.
            const TBurnEventSink sink = m_sink;
            lock.unlock();
            if (sink) {
                try {
                    sink(e.Code, e.Value, e.Text);
                } catch (...) {
                    // A handler's failure must not end the engine's thread.
                }
            }
            lock.lock();
        }
        if (std::chrono::steady_clock::now() >= nextTick && !Stop.stop_requested()) {
            // Counted on from the planned time and not from now, so a late tick does not shift the
            // ones after it. Ticks missed during a slow handler are made up one after another.
            nextTick += 250ms;
            lock.unlock();
            DrainMessages();
            // Every fourth tick of 250 ms makes one poll a second. It runs on this same thread, so
            // a drive that is slow to answer holds back the events meanwhile.
            if (++ticks % 4 == 0 && m_polling && !m_busy)
                Poll();
            lock.lock();
        }
    }
}

void LibburnEngine::DrainMessages()
{
    // The monitor and the worker both drain the queues; the mutex makes them take turns. Since
    // either may pick up a message that Write waits for, what matters to Write is kept in member
    // counters.
    std::lock_guard lock(m_msgMutex);
    int code = 0, osErrno = 0, imgId = 0;
    char severity[80];
    // Long enough for the longer of the two libraries' messages and a terminator.
    std::vector<char> text(std::max<size_t>(BURN_MSGS_MESSAGE_LEN, ISO_MSGS_MESSAGE_LEN) + 1);
    while (burn_msgs_obtain(const_cast<char*>("ALL"), &code, text.data(), &osErrno, severity) > 0) {
        // Write compares these counters before and after a step: one tells it that libburn's
        // thread has let go of the job, the other that burn_disc_write was turned down.
        if (code == 0x00020178)  // "Write thread on drive N ended"
            ++m_writeThreadsEnded;
        else if (code == 0x00020102)  // "A drive operation is still going on"
            ++m_refusals;
        // Comes after the counting, because the message about the ended thread is itself a DEBUG
        // one that is not meant for the log.
        if (strcmp(severity, "DEBUG") != 0)
            PostLog(PrefixFor(severity), QString::fromLocal8Bit(text.data()).trimmed());
    }
    if (g_isoReady > 0) {
        while (iso_obtain_msgs(const_cast<char*>("ALL"), &code, &imgId, text.data(), severity) > 0)
            PostLog(PrefixFor(severity), QString::fromLocal8Bit(text.data()).trimmed());
    }
}

void LibburnEngine::Poll()
{
    // 2 is also MapMediaStatus's value for an empty drive, so a drive that cannot be grabbed reads
    // as one without a disc.
    int32_t status = 2;
    int count = 0;
    bool countChanged = false;
    {
        std::lock_guard lock(m_apiMutex);
        // Asked again under the lock: a job may have started since Monitor looked at the flag.
        if (m_busy)
            return;
        const size_t before = m_drives.size();
        if (!m_drive && m_scanHardware) {
            Rescan();
            countChanged = m_drives.size() != before;
        }
        count = int(m_drives.size());
        if (burn_drive* d = GrabLocked(false)) {
            status = MapMediaStatus(burn_disc_get_status(d));
            if (Selected()->Pseudo)
                status = 0;
            // Held only for the question unless LockTray keeps it, so the drive is free for other
            // programs between polls.
            if (!m_locked)
                ReleaseLocked(false);
        }
    }
    if (countChanged)
        Post(BEV_DRIVES_CHANGED, count);
    // Comparing and storing in one step means that a reset to 2 by SetWriter is either seen here
    // or still stands at the next poll; in both cases a disc that is in the drive gets announced.
    const int32_t old = m_lastMediaStatus.exchange(status);
    if (old != status)
        Post(status == 2 ? BEV_MEDIA_REMOVED : BEV_MEDIA_CHANGED, status);
}

// ---------------------------------------------------------------------------
// Drives
// ---------------------------------------------------------------------------
void LibburnEngine::Rescan()
{
    // The address is remembered and not the index, because indices shift when a drive comes or
    // goes.
    const QByteArray selected = Selected() ? Selected()->Address : QByteArray();
    m_drives.clear();
    // A scan makes libburn's earlier drive pointers invalid, so it must not run while m_drive is
    // held.
    if (m_scanHardware && !m_drive) {
        burn_drive_info* infos = nullptr;
        unsigned int count = 0;
        int rc;
        // The scan runs in the background, and libburn wants this call repeated until the answer
        // is not 0.
        while ((rc = burn_drive_scan(&infos, &count)) == 0)
            usleep(20000);
        if (rc > 0 && infos) {
            for (unsigned int i = 0; i < count; ++i) {
                Drive d;
                char adr[BURN_DRIVE_ADR_LEN] = {};
                // Without an address the drive could not be grabbed later, so it is left out of
                // the list.
                if (burn_drive_get_adr(&infos[i], adr) <= 0)
                    continue;
                d.Address = adr;
                d.Name = Trimmed(infos[i].vendor, sizeof infos[i].vendor) + QLatin1Char(' ') +
                         Trimmed(infos[i].product, sizeof infos[i].product);
                int num = 0, profiles[64];
                char current[64];
                burn_drive_get_all_profiles(infos[i].drive, &num, profiles, current);
                for (int p = 0; p < num && p < 64; ++p)
                    d.Writer = d.Writer || IsDvdWriteProfile(profiles[p]);
                // Either sign is enough: a DVD write profile from the list or one of libburn's own
                // capability flags.
                d.Writer = d.Writer || infos[i].write_dvdr || infos[i].write_dvdram;
                m_drives.push_back(d);
            }
        }
        // The Drive entries hold copies of the texts and no libburn pointers, so the scan result
        // can go.
        if (infos)
            burn_drive_info_free(infos);
    }
    for (const Drive& p : m_pseudo)
        m_drives.push_back(p);
    m_selected = -1;
    // Takes the first writer and lets the one selected before override it: with writers A and B
    // and B chosen earlier, m_selected is first A's index, then B's. It stays -1 when there is no
    // writer.
    for (size_t i = 0; i < m_drives.size(); ++i) {
        if (m_drives[i].Writer && (m_selected < 0 || m_drives[i].Address == selected))
            m_selected = int(i);
    }
}

// The pointers lead into m_drives and hold only while m_apiMutex is held and the list is
// unchanged. A position in this list is the Index the writer calls take, which differs from an
// index into m_drives once a reader stands in front.
std::vector<const LibburnEngine::Drive*> LibburnEngine::Writers() const
{
    std::vector<const Drive*> w;
    for (const Drive& d : m_drives)
        if (d.Writer)
            w.push_back(&d);
    return w;
}

const LibburnEngine::Drive* LibburnEngine::Selected() const
{
    return m_selected >= 0 && m_selected < int(m_drives.size()) ? &m_drives[size_t(m_selected)]
                                                                : nullptr;
}

// Needs m_apiMutex. A drive already held is returned as it is, and Load then has no effect;
// otherwise the selected one is opened and kept until ReleaseLocked. Null means no selection or a
// failed grab.
burn_drive* LibburnEngine::GrabLocked(bool Load)
{
    const Drive* sel = Selected();
    if (!sel)
        return nullptr;
    if (m_drive)
        return m_drive;
    // The prefix makes libburn treat the file as a drive.
    const QByteArray adr = (sel->Pseudo ? QByteArray("stdio:") : QByteArray()) + sel->Address;
    burn_drive_info* info = nullptr;
    if (burn_drive_scan_and_grab(&info, const_cast<char*>(adr.constData()), Load ? 1 : 0) != 1) {
        if (info)
            burn_drive_info_free(info);
        return nullptr;
    }
    m_info = info;
    m_drive = info[0].drive;
    return m_drive;
}

void LibburnEngine::ReleaseLocked(bool Eject)
{
    if (!m_drive)
        return;
    burn_drive_release(m_drive, Eject ? 1 : 0);
    // Freed after the release, because m_drive was taken from this info. The two are set and
    // cleared together.
    burn_drive_info_free(m_info);
    m_drive = nullptr;
    m_info = nullptr;
    m_locked = false;
}

// Runs Query on the selected drive with m_apiMutex held, and answers Fallback during a job, before
// Init, without a writer or when the grab fails. Unless LockTray holds the drive it is grabbed and
// released around each call, so Query must not keep the pointer.
template <typename T, typename F>
T LibburnEngine::WithDrive(T Fallback, F Query)
{
    std::lock_guard lock(m_apiMutex);
    if (m_busy || !m_initialised)
        return Fallback;
    burn_drive* d = GrabLocked(false);
    if (!d)
        return Fallback;
    T result = Query(d, *Selected());
    if (!m_locked)
        ReleaseLocked(false);
    return result;
}

// The codes GetMediaStatus and the media events use: 0 blank, 1 holding data, 2 no disc, 3 not
// ready, 4 unsuitable.
int32_t LibburnEngine::MapMediaStatus(int LibburnStatus)
{
    switch (LibburnStatus) {
        case BURN_DISC_BLANK:
            return 0;
        case BURN_DISC_APPENDABLE:
        case BURN_DISC_FULL:
            return 1;
        case BURN_DISC_EMPTY:
            return 2;
        case BURN_DISC_UNSUITABLE:
            return 4;
        default:  // unready, ungrabbed
            return 3;
    }
}

int32_t LibburnEngine::GetDvdWritersCount()
{
    std::lock_guard lock(m_apiMutex);
    return int32_t(Writers().size());
}

int32_t LibburnEngine::GetDvdReadersCount()
{
    std::lock_guard lock(m_apiMutex);
    return int32_t(m_drives.size());
}

QString LibburnEngine::GetDvdWriterName(int32_t Index)
{
    std::lock_guard lock(m_apiMutex);
    const auto w = Writers();
    return Index >= 0 && Index < int32_t(w.size()) ? w[size_t(Index)]->Name : QString();
}

void LibburnEngine::SetWriter(int32_t Index)
{
    std::lock_guard lock(m_apiMutex);
    if (m_busy)
        return;
    const auto w = Writers();
    if (Index < 0 || Index >= int32_t(w.size()))
        return;
    // The pointer difference turns the entry back into an index into m_drives: with the drives
    // reader, A, B, writer 1 is B and wanted is 2.
    const int wanted = int(w[size_t(Index)] - m_drives.data());
    if (wanted != m_selected) {
        // The held drive belongs to the old selection and has to go before m_selected moves, since
        // GrabLocked returns a held drive without comparing it.
        ReleaseLocked(false);
        m_selected = wanted;
    }
    // A writer chosen (again) is looked at afresh: the next poll reports its
    // disc, which a dialog opened with the disc already in waits for.
    m_lastMediaStatus = 2;
}

bool LibburnEngine::SetWriterByDosDevice(const QString& Device)
{
    // Accepts a pseudo drive with or without its prefix, as the stored addresses have none.
    QByteArray adr = QFile::encodeName(Device);
    if (adr.startsWith("stdio:"))
        adr.remove(0, 6);
    std::lock_guard lock(m_apiMutex);
    if (m_busy)
        return false;
    for (size_t i = 0; i < m_drives.size(); ++i) {
        if (m_drives[i].Writer && m_drives[i].Address == adr) {
            // Unlike SetWriter, naming the current writer again leaves m_lastMediaStatus alone, so
            // its disc is not announced anew.
            if (int(i) != m_selected) {
                ReleaseLocked(false);
                m_selected = int(i);
                m_lastMediaStatus = 2;
            }
            return true;
        }
    }
    return false;
}

QString LibburnEngine::GetWriterDosDevice(int32_t Index)
{
    std::lock_guard lock(m_apiMutex);
    const auto w = Writers();
    return Index >= 0 && Index < int32_t(w.size()) ? QFile::decodeName(w[size_t(Index)]->Address)
                                                   : QString();
}

QString LibburnEngine::GetDeviceName(const QString& Device)
{
    const QByteArray adr = QFile::encodeName(Device);
    std::lock_guard lock(m_apiMutex);
    for (const Drive& d : m_drives)
        if (d.Address == adr)
            return d.Name;
    return {};
}

QStringList LibburnEngine::GetDevicePaths()
{
    std::lock_guard lock(m_apiMutex);
    QStringList paths;
    for (const Drive& d : m_drives)
        paths << QFile::decodeName(d.Address);
    return paths;
}

bool LibburnEngine::IsDvdWriter()
{
    std::lock_guard lock(m_apiMutex);
    // Only drives marked as writers get selected, so having a selection is the answer.
    return Selected() != nullptr;
}

int32_t LibburnEngine::DmaEnabled(int32_t Index)
{
    std::lock_guard lock(m_apiMutex);
    // Answers 1 for each known drive; nothing is asked of the drive itself. Index counts all
    // drives here, not just writers.
    return Index >= 0 && Index < int32_t(m_drives.size()) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Media
// ---------------------------------------------------------------------------
int32_t LibburnEngine::GetMediaStatus()
{
    // WithDrive would answer 2, no disc, during a job, so the last known state is given instead.
    if (m_busy)
        return m_lastMediaStatus;
    const int32_t status = WithDrive<int32_t>(2, [](burn_drive* d, const Drive& info) {
        return info.Pseudo ? 0 : MapMediaStatus(burn_disc_get_status(d));
    });
    // Recorded so that Poll posts an event only for a change after what the caller has just been
    // told.
    m_lastMediaStatus = status;
    return status;
}

int32_t LibburnEngine::GetMediaType()
{
    return WithDrive<int32_t>(0, [](burn_drive* d, const Drive&) {
        int profile = 0;
        char name[80];
        burn_disc_get_profile(d, &profile, name);
        return int32_t(profile);
    });
}

int32_t LibburnEngine::GetLayerStatus()
{
    const int32_t type = GetMediaType();
    if (type <= 0)
        return 0;
    // Judged by capacity alone: 4173824 lies between the two bounds and gives 2. Single-layer DVD,
    // CD, the 12219392-sector media and unknown profiles give 1.
    return NominalCapacity(type) > 2295104 && NominalCapacity(type) < 12219392 ? 2 : 1;
}

int32_t LibburnEngine::GetWriteStatus()
{
    return m_busy ? 1 : 0;
}

int32_t LibburnEngine::GetDriveStatus(int32_t Index)
{
    std::lock_guard lock(m_apiMutex);
    if (Index < 0 || Index >= int32_t(m_drives.size()))
        return 10;
    // Index runs over m_drives like m_selected does, so it is not the position among the writers.
    return m_busy && Index == m_selected ? 1 : 0;
}

int64_t LibburnEngine::FreeSectors(burn_drive* D, const Drive& Info)
{
    // libburn works the space out for a set of write options, so a default set is made just for
    // this question.
    burn_write_opts* o = burn_write_opts_new(D);
    const off_t bytes = burn_disc_available_space(D, o);
    burn_write_opts_free(o);
    int64_t sectors = int64_t(bytes) / SectorBytes;
    // The set capacity can only lower the figure: with 1000 sectors configured and 5000 free the
    // answer is 1000.
    if (Info.Pseudo && Info.CapacitySectors > 0)
        sectors = std::min(sectors, Info.CapacitySectors);
    return std::max<int64_t>(sectors, 0);
}

int64_t LibburnEngine::EmptyMediaSize()
{
    return WithDrive<int64_t>(0, [this](burn_drive* d, const Drive& info) {
        if (!info.Pseudo) {
            const int st = burn_disc_get_status(d);
            if (st != BURN_DISC_BLANK && st != BURN_DISC_APPENDABLE) {
                int profile = 0;
                char name[80];
                burn_disc_get_profile(d, &profile, name);
                // Rewritable media count with their whole space: they are blanked first.
                if (st == BURN_DISC_FULL &&
                    (burn_disc_erasable(d) || IsOverwritableProfile(profile)))
                    return NominalCapacity(profile);
                // A full write-once disc has no room to offer, and neither has a missing or
                // unready one.
                return int64_t(0);
            }
        }
        return FreeSectors(d, info);
    });
}

QString LibburnEngine::GetMediaVolumeName()
{
    return WithDrive<QString>({}, [](burn_drive* d, const Drive&) {
        char pvd[2048];
        off_t got = 0;
        // Sector 16 is where ISO 9660 volume descriptors begin. The flags ask libburn to keep a
        // read error quiet and not to retry block by block, since failing is normal for a disc
        // without data.
        if (burn_read_data(d, 16 * SectorBytes, pvd, sizeof pvd, &got, 2 | 4) <= 0 || got < 2048)
            return QString();
        // Type 1 with "CD001" is the primary descriptor; anything else has no volume name at the
        // offset read below.
        if (pvd[0] != 1 || memcmp(pvd + 1, "CD001", 5) != 0)
            return QString();
        // The field has 32 characters, is padded with blanks and has no terminator, hence the
        // fixed length and the trimming.
        return QString::fromLatin1(pvd + 40, 32).trimmed();
    });
}

QString LibburnEngine::GetWriterSupportedMediaList()
{
    return WithDrive<QString>({}, [](burn_drive* d, const Drive& info) {
        QStringList names;
        if (info.Pseudo) {
            names << ProfileName(0xFFFF);
        } else {
            int num = 0, profiles[64];
            char current[64];
            burn_drive_get_all_profiles(d, &num, profiles, current);
            for (int i = 0; i < num && i < 64; ++i)
                if (NominalCapacity(profiles[i]) > 0)
                    names << ProfileName(profiles[i]);
        }
        names.removeDuplicates();
        return names.join(QStringLiteral(", "));
    });
}

QString LibburnEngine::GetSuitableMediaList(int64_t Bytes)
{
    return WithDrive<QString>({}, [this, Bytes](burn_drive* d, const Drive& info) {
        QStringList names;
        if (info.Pseudo) {
            if (FreeSectors(d, info) * SectorBytes >= Bytes)
                names << ProfileName(0xFFFF);
        } else {
            int num = 0, profiles[64];
            char current[64];
            burn_drive_get_all_profiles(d, &num, profiles, current);
            // A profile of unknown capacity counts as 0 sectors and drops out for any Bytes above
            // 0. For 5000000000 bytes the 2295104-sector media, about 4.70 GB, drop out and the
            // 4173824-sector ones stay.
            for (int i = 0; i < num && i < 64; ++i)
                if (NominalCapacity(profiles[i]) * SectorBytes >= Bytes)
                    names << ProfileName(profiles[i]);
        }
        names.removeDuplicates();
        return names.join(QStringLiteral(", "));
    });
}

std::vector<int32_t> LibburnEngine::GetWriteSpeeds()
{
    return WithDrive<std::vector<int32_t>>({}, [](burn_drive* d, const Drive&) {
        std::vector<int32_t> speeds;
        burn_speed_descriptor* list = nullptr;
        if (burn_drive_get_speedlist(d, &list) > 0 && list) {
            for (burn_speed_descriptor* s = list; s; s = s->next)
                if (s->write_speed > 0)
                    speeds.push_back(s->write_speed);
            burn_drive_free_speedlist(&list);
        }
        // Fastest first. std::unique only removes equal neighbours, so the sort has to come before
        // it: 5540, 11080, 5540 becomes 11080, 5540.
        std::sort(speeds.begin(), speeds.end(), std::greater<>());
        speeds.erase(std::unique(speeds.begin(), speeds.end()), speeds.end());
        return speeds;
    });
}

std::vector<float> LibburnEngine::GetMediaWriteSpeeds()
{
    // The factors come in the order of GetWriteSpeeds, so entry n here belongs to entry n there.
    const int32_t profile = GetMediaType();
    std::vector<float> factors;
    for (int32_t kbps : GetWriteSpeeds())
        factors.push_back(float(kbps / BaseSpeed(profile)));
    return factors;
}

// ---------------------------------------------------------------------------
// Tray
// ---------------------------------------------------------------------------
bool LibburnEngine::OpenTray()
{
    std::lock_guard lock(m_apiMutex);
    if (m_busy || !GrabLocked(false))
        return false;
    // The eject is part of releasing, which is why the drive had to be grabbed first. This also
    // ends a LockTray.
    ReleaseLocked(true);
    return true;
}

bool LibburnEngine::CloseTray()
{
    std::lock_guard lock(m_apiMutex);
    if (m_busy)
        return false;
    if (m_drive)
        return true;
    // Loading the tray is done by the grab itself; the drive is only needed for that and is
    // released at once.
    if (!GrabLocked(true))
        return false;
    ReleaseLocked(false);
    return true;
}

bool LibburnEngine::LockTray()
{
    std::lock_guard lock(m_apiMutex);
    if (m_busy || !GrabLocked(false))
        return false;
    // Keeps Poll and WithDrive from releasing the drive after they have used it.
    m_locked = true;
    return true;
}

bool LibburnEngine::UnlockTray()
{
    std::lock_guard lock(m_apiMutex);
    if (m_busy)
        return false;
    ReleaseLocked(false);
    return true;
}

bool LibburnEngine::SetMediaToRom(bool)
{
    PostLog(QStringLiteral("Warning: "),
            QStringLiteral("Setting the book type is not supported by this writer engine"));
    return false;
}

bool LibburnEngine::SetWriterMode(bool Which, bool On)
{
    m_writerMode[Which ? 1 : 0] = On ? 1 : 0;
    return true;
}

// ---------------------------------------------------------------------------
// Jobs
// ---------------------------------------------------------------------------
QString LibburnEngine::VolumeLabel(const QString& DiscName)
{
    // Splits accented letters into a base letter and a mark so that the base survives: "Été 2024!"
    // runs through "ETE_2024_" and ends as "ETE_2024".
    const QString decomposed = DiscName.normalized(QString::NormalizationForm_KD).toUpper();
    QString label;
    for (const QChar c : decomposed) {
        // Skipped outright, or each accent would turn into an underscore behind its letter.
        if (c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_Enclosing)
            continue;
        const bool keep = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (keep)
            label += c;
        else if (!label.endsWith(QLatin1Char('_')))
            label += QLatin1Char('_');
    }
    while (label.startsWith(QLatin1Char('_')))
        label.remove(0, 1);
    // An ISO 9660 volume name holds at most 32 characters. The cut may leave an underscore at the
    // end, so the trailing ones are removed after it.
    label.truncate(32);
    while (label.endsWith(QLatin1Char('_')))
        label.chop(1);
    // A name without any Latin letter or digit, such as one in Cyrillic, leaves nothing to use.
    return label.isEmpty() ? QStringLiteral("DVDVIDEO") : label;
}

QStringList LibburnEngine::ImageToolArguments(const QString& Root, const QString& Label,
                                              bool PrintSize, bool FollowLinks) const
{
    // No -J: -dvd-video drops Joliet anyway; UDF keeps the long names.
    QStringList args;
    // The sizing run and the real one may differ in this option only: the track length comes from
    // the first and the data from the second.
    if (PrintSize)
        args << QStringLiteral("-print-size");
    if (FollowLinks)
        args << QStringLiteral("-f");
    // Label and Root are separate arguments of the child, so blanks in them need no quoting.
    args << QStringLiteral("-dvd-video") << QStringLiteral("-udf") << QStringLiteral("-r")
         << QStringLiteral("-V") << Label << QStringLiteral("-quiet") << Root;
    return args;
}

void LibburnEngine::StartWriting(const QString& Folder, const QString& DiscName)
{
    Start({JobKind::Video, Folder, DiscName});
}

void LibburnEngine::StartDataWriting(const QString& Folder, const QString& DiscName)
{
    Start({JobKind::Data, Folder, DiscName});
}

void LibburnEngine::StartIsoWriting(const QString& Image)
{
    Start({JobKind::Iso, Image, {}});
}

void LibburnEngine::Blank(bool Fast, bool Eject)
{
    Job j;
    j.Kind = JobKind::Blank;
    j.Fast = Fast;
    j.Eject = Eject;
    Start(j);
}

void LibburnEngine::AbortWrite()
{
    // Only raises the flag. The loops of the running job notice it, so the job ends a little later
    // and still posts its BEV_FINISHED.
    if (m_busy)
        m_cancel = true;
}

void LibburnEngine::Start(Job NewJob)
{
    {
        std::lock_guard lock(m_apiMutex);
        if (!m_initialised)
            return;
        if (m_busy) {
            PostLog(QStringLiteral("Error: "),
                    QStringLiteral("The writer is busy with another job"));
            // The refused job gets its own finish event while the running one goes on, so a
            // listener may see BWR_BUSY before the other result.
            Post(BEV_FINISHED, BWR_BUSY);
            return;
        }
        // A job takes the drive over; a held grab is handed to it.
        m_busy = true;
        m_cancel = false;
    }
    // A worker clears m_busy before its last Post, so it may still be on its way out here; the
    // join waits for that short rest.
    if (m_worker.joinable())
        m_worker.join();
    // The job is copied into the thread's function, which keeps it alive for RunJob's reference.
    m_worker = std::jthread([this, NewJob](std::stop_token) { RunJob(NewJob); });
}

void LibburnEngine::RunJob(const Job& J)
{
    // Doubles as a go-ahead for video jobs, where a later step runs only while it is still
    // BWR_DONE.
    int32_t result = BWR_DONE;
    try {
        if (J.Kind == JobKind::Blank) {
            result = RunBlank(J);
        } else {
            Post(BEV_CHECKING, 0);
            const QFileInfo fi(J.Path);
            const QString path = fi.absoluteFilePath();
            if (J.Kind == JobKind::Iso) {
                if (!fi.isFile()) {
                    PostLog(QStringLiteral("Error: "), QStringLiteral("No image file ") + path);
                    result = BWR_NO_FILES;
                } else if (!fi.isReadable()) {
                    PostLog(QStringLiteral("Error: "), QStringLiteral("Cannot read ") + path);
                    result = BWR_FILES_UNREADABLE;
                } else {
                    Post(BEV_SIZING, 0);
                    const int64_t sectors = (fi.size() + SectorBytes - 1) / SectorBytes;
                    result = Write(
                        J, sectors,
                        [this, path]() -> burn::burn_source* {
                            burn::burn_source* file =
                                burn_file_source_new(QFile::encodeName(path).constData(), nullptr);
                            if (!file)
                                return nullptr;
                            burn::burn_source* in = WrapSource(file);
                            // The fifo reads ahead so that short delays of the disk do not reach
                            // the drive. The flag says that the inner source can deliver any
                            // amount per call, which is claimed for the bare file source and not
                            // for the hook wrapper.
                            burn::burn_source* fifo =
                                burn_fifo_source_new(in, 2048, FifoChunks, in == file ? 1 : 0);
                            // The fifo holds its own reference to in, so freeing the fifo later
                            // frees the whole chain. If the fifo could not be made, this releases
                            // the file.
                            burn_source_free(in);
                            return fifo;
                        },
                        nullptr);
                }
            } else if (J.Kind == JobKind::Video) {
                QString root = path;
                // A VIDEO_TS folder chosen itself goes on the disc alone: the
                // image is built from a staging folder whose only entry is a
                // link to it (its siblings stay off the disc). -dvd-video
                // refuses graft points, so the tool follows links instead.
                QTemporaryDir staging;
                bool followLinks = false;
                if (fi.fileName().compare(QLatin1String("VIDEO_TS"), Qt::CaseInsensitive) == 0 &&
                    fi.isDir()) {
                    if (!staging.isValid() ||
                        !QFile::link(path, staging.path() + QStringLiteral("/VIDEO_TS"))) {
                        PostLog(QStringLiteral("Error: "),
                                QStringLiteral("Cannot stage ") + path);
                        result = BWR_IMAGE_FAILED;
                    } else {
                        // staging lives to the end of this branch, so the link is still there for
                        // both runs of the tool; the temporary folder goes with it.
                        root = staging.path();
                        followLinks = true;
                    }
                }
                if (result == BWR_DONE)
                    result = CheckVideoFolder(root);
                if (result == BWR_DONE) {
                    Post(BEV_SIZING, 0);
                    const QString label = VolumeLabel(J.Name);
                    ChildProcess sizer;
                    int64_t sectors = -1;
                    if (sizer.Start(m_imageTool, ImageToolArguments(root, label, true, followLinks))) {
                        QByteArray out;
                        QStringList err;
                        const int rc = sizer.Capture(out, err, m_cancel);
                        for (const QString& line : err)
                            PostLog(QStringLiteral("Info: "),
                                    QStringLiteral("genisoimage: ") + line);
                        bool ok = false;
                        const qlonglong n = out.trimmed().toLongLong(&ok);
                        // Only exit code 0 together with a plain positive number counts. Otherwise
                        // sectors stays at -1 and, unless the job was cancelled, the result is
                        // BWR_IMAGE_FAILED.
                        if (rc == 0 && ok && n > 0)
                            sectors = n;
                    } else {
                        PostLog(QStringLiteral("Error: "),
                                QStringLiteral("Cannot run %1: %2")
                                    .arg(m_imageTool, sizer.StartError()));
                    }
                    // Asked first, because Capture ends the tool on a cancel, which would
                    // otherwise look like an image that cannot be built.
                    if (m_cancel) {
                        result = BWR_WRITE_ERROR;
                    } else if (sectors <= 0) {
                        PostLog(QStringLiteral("Error: "),
                                QStringLiteral("The disc image cannot be built"));
                        result = BWR_IMAGE_FAILED;
                    } else {
                        // Declared outside the call because both the callback and Write's Child
                        // pointer use it until Write returns.
                        ChildProcess tool;
                        result = Write(
                            J, sectors,
                            [&]() -> burn::burn_source* {
                                if (!tool.Start(m_imageTool,
                                                ImageToolArguments(root, label, false, followLinks))) {
                                    PostLog(QStringLiteral("Error: "),
                                            QStringLiteral("Cannot run %1: %2")
                                                .arg(m_imageTool, tool.StartError()));
                                    return nullptr;
                                }
                                m_childPid = tool.Pid();
                                // From here the ring owns the tool's stdout and closes it. The
                                // announced length is the size from the first run.
                                burn::burn_source* pipe =
                                    NewPipeSource(tool.TakeOut(), off_t(sectors * SectorBytes),
                                                  size_t(FifoChunks) * 2048);
                                return pipe ? WrapSource(pipe) : nullptr;
                            },
                            &tool);
                        for (const QString& line : tool.ReadErrLines(true))
                            PostLog(QStringLiteral("Info: "),
                                    QStringLiteral("genisoimage: ") + line);
                        // Needed when Write gave up after the tool was started, for instance for
                        // want of a usable write mode. A tool already reaped is left alone.
                        tool.KillAndWait();
                        m_childPid = -1;
                    }
                }
            } else {  // data
                // Used only to ask whether there is a file at any depth; a tree of empty folders
                // is refused.
                QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                                QDirIterator::Subdirectories);
                if (!fi.isDir() || !it.hasNext()) {
                    PostLog(QStringLiteral("Error: "), QStringLiteral("No files in ") + path);
                    result = BWR_NO_FILES;
                } else {
                    Post(BEV_SIZING, 0);
                    const QByteArray label = VolumeLabel(J.Name).toLatin1();
                    IsoImage* image = nullptr;
                    ::burn_source* isoSource = nullptr;
                    burn::burn_source* iso = nullptr;
                    if (iso_image_new(label.constData(), &image) >= 0) {
                        // Symbolic links go into the image as links; their targets are not pulled
                        // in.
                        iso_tree_set_follow_symlinks(image, 0);
                        iso_image_set_volume_id(image, label.constData());
                        if (iso_tree_add_dir_rec(image, iso_image_get_root(image),
                                                 QFile::encodeName(path).constData()) >= 0) {
                            IsoWriteOpts* opts = nullptr;
                            // Starts from libisofs's preset for distribution, which the calls
                            // below adjust.
                            if (iso_write_opts_new(&opts, 2) >= 0) {
                                // Level 3 allows files of 4 GiB and more, which lower levels
                                // cannot hold in one file.
                                iso_write_opts_set_iso_level(opts, 3);
                                iso_write_opts_set_rockridge(opts, 1);
                                iso_write_opts_set_joliet(opts, 1);
                                iso_write_opts_set_joliet_longer_paths(opts, 1);
                                iso_write_opts_set_joliet_long_names(opts, 1);
                                // libisofs names libburn's struct outside libburn's namespace.
                                if (iso_image_create_burn_source(image, opts, &isoSource) >= 0)
                                    iso = reinterpret_cast<burn::burn_source*>(isoSource);
                                iso_write_opts_free(opts);
                            }
                        } else {
                            result = BWR_FILES_UNREADABLE;
                        }
                        // Drops only this function's reference; the burn source holds its own for
                        // as long as it produces data.
                        iso_image_unref(image);
                    }
                    if (!iso) {
                        // Puts libisofs's own explanation into the log before the general error
                        // line.
                        DrainMessages();
                        PostLog(QStringLiteral("Error: "),
                                QStringLiteral("The data image cannot be built"));
                        // Keeps the more exact BWR_FILES_UNREADABLE when adding the folder has
                        // failed.
                        if (result == BWR_DONE)
                            result = BWR_IMAGE_FAILED;
                    } else {
                        const int64_t sectors =
                            (int64_t(iso->get_size(iso)) + SectorBytes - 1) / SectorBytes;
                        bool handed = false;
                        result = Write(
                            J, sectors,
                            [&]() -> burn::burn_source* {
                                // From this point Write frees the source. Write can also return
                                // before it asks, for example without a disc or with too little
                                // room, and then the source is still this function's to free.
                                handed = true;
                                return WrapSource(iso);
                            },
                            nullptr);
                        if (!handed) {
                            // libisofs starts producing as soon as the source is created, so an
                            // unused one has to be told to stop before it is freed. The cancel
                            // callback exists from version 1 of the struct on.
                            if (iso->version > 0 && iso->cancel)
                                iso->cancel(iso);
                            burn_source_free(iso);
                        }
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        // Turned into a result so that BEV_FINISHED still goes out and the caller is not left
        // waiting.
        PostLog(QStringLiteral("Critical error: "), QString::fromLocal8Bit(e.what()));
        result = BWR_WRITE_ERROR;
    }
    // Queues the libraries' last messages ahead of the finish event.
    DrainMessages();
    // Not busy before the result goes out: its handler may start the next job.
    m_busy = false;
    Post(BEV_FINISHED, result);
}

int32_t LibburnEngine::CheckVideoFolder(const QString& Root)
{
    // Root is the folder that contains VIDEO_TS, not VIDEO_TS itself.
    const QDir videoTs(Root + QStringLiteral("/VIDEO_TS"));
    const QStringList files =
        videoTs.exists() ? videoTs.entryList(QDir::Files | QDir::Hidden) : QStringList();
    QDirIterator any(Root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                     QDirIterator::Subdirectories);
    // VIDEO_TS may be the staging link, which the walk does not enter.
    if (!QFileInfo(Root).isDir() || (files.isEmpty() && !any.hasNext())) {
        PostLog(QStringLiteral("Error: "), QStringLiteral("No files in ") + Root);
        return BWR_NO_FILES;
    }
    for (const QString& f : files) {
        if (!QFileInfo(videoTs.filePath(f)).isReadable()) {
            PostLog(QStringLiteral("Error: "),
                    QStringLiteral("Cannot read ") + videoTs.filePath(f));
            return BWR_FILES_UNREADABLE;
        }
    }
    // Without this check a folder passes as soon as it holds any file and the files in VIDEO_TS
    // can be read.
    if (!m_checkIfo)
        return BWR_DONE;

    // Every IFO needs its backup: VIDEO_TS and each title set found by either file.
    QStringList sets = {QStringLiteral("VIDEO_TS")};
    for (const QString& f : files) {
        const QString upper = f.toUpper();
        // "VTS_01_0.IFO" has 12 characters with "_0" at positions 6 and 7, while "VTS_01_1.VOB"
        // fails. The first 8 characters name the set, so an IFO and its BUP give the same entry
        // twice and removeDuplicates folds them; either alone is enough to demand both.
        if (upper.startsWith(QLatin1String("VTS_")) && upper.size() == 12 &&
            upper.mid(6, 2) == QLatin1String("_0") &&
            (upper.endsWith(QLatin1String(".IFO")) || upper.endsWith(QLatin1String(".BUP"))))
            sets << f.left(8);
    }
    sets.removeDuplicates();
    for (const QString& set : sets) {
        const QString ifo = videoTs.filePath(set + QStringLiteral(".IFO"));
        const QString bup = videoTs.filePath(set + QStringLiteral(".BUP"));
        for (const QString& f : {ifo, bup}) {
            if (!QFileInfo::exists(f)) {
                PostLog(QStringLiteral("Error: "), QStringLiteral("Missing ") + f);
                return BWR_IFO_MISSING;
            }
        }
        // The 12-byte identifier at the start of each file: VMG for the whole disc's manager, VTS
        // for a title set. The backup carries the same one.
        const QByteArray wanted =
            set == QLatin1String("VIDEO_TS") ? "DVDVIDEO-VMG" : "DVDVIDEO-VTS";
        for (const QString& f : {ifo, bup}) {
            QFile file(f);
            if (!file.open(QIODevice::ReadOnly)) {
                PostLog(QStringLiteral("Error: "), QStringLiteral("Cannot read ") + f);
                return BWR_FILES_UNREADABLE;
            }
            // A file shorter than 12 bytes compares unequal and so counts as invalid too.
            if (file.read(12) != wanted) {
                PostLog(QStringLiteral("Error: "), QStringLiteral("Not a valid IFO file: ") + f);
                return BWR_IFO_INVALID;
            }
        }
        // The backup is meant to be a copy of the IFO. Only the identifier and the size are
        // compared, not the rest of the content.
        if (QFileInfo(ifo).size() != QFileInfo(bup).size()) {
            PostLog(QStringLiteral("Error: "),
                    QStringLiteral("IFO and BUP differ in size: ") + ifo);
            return BWR_IFO_INVALID;
        }
    }
    return BWR_DONE;
}

burn::burn_source* LibburnEngine::WrapSource(burn::burn_source* Inner)
{
    // Without a hook, or when memory runs out below, Inner itself comes back, so callers can
    // compare pointers to see whether it was wrapped. In both cases the result takes over the
    // caller's reference: freeing it frees Inner.
    if (!m_readHook)
        return Inner;
    auto* s = static_cast<burn::burn_source*>(calloc(1, sizeof(burn::burn_source)));
    if (!s)
        return Inner;
    s->refcount = 1;
    s->read = HookedRead;
    s->get_size = HookedGetSize;
    s->set_size = HookedSetSize;
    s->free_data = HookedFree;
    s->data = new HookedSource{Inner, &m_readHook};
    // Version 0 makes libburn use read and expect no cancel callback.
    s->version = 0;
    return s;
}

// Waits for an erase or format that has just been started. True only means that it was not
// cancelled; whether the operation succeeded has to be asked of the drive or the disc afterwards.
bool LibburnEngine::WaitIdle(burn_drive* D, int32_t ProgressCode)
{
    while (burn_drive_get_status(D, nullptr) == BURN_DRIVE_SPAWNING)
        usleep(20000);
    burn_progress p{};
    int32_t last = -1;
    bool cancelled = false;
    // Set one second back so that the first value is posted without waiting.
    auto lastPost = std::chrono::steady_clock::now() - 1s;
    for (;;) {
        const burn_drive_status st = burn_drive_get_status(D, &p);
        if (st == BURN_DRIVE_IDLE)
            break;
        // Cancels once and then keeps waiting for idle, because the drive must not be released
        // while libburn still works on it.
        if (m_cancel && !cancelled) {
            cancelled = true;
            burn_drive_cancel(D);
        }
        if (ProgressCode >= 0 && p.sectors > 0 &&
            std::chrono::steady_clock::now() - lastPost >= 250ms) {
            // Scales to 0..65535 in 64 bits, as sector times 65535 would overflow 32. Sector 1000
            // of 4000 gives 16383.
            const int32_t v =
                int32_t(std::min<int64_t>(65535, int64_t(p.sector) * 65535 / p.sectors));
            if (v != last) {
                Post(ProgressCode, v);
                last = v;
                lastPost = std::chrono::steady_clock::now();
            }
        }
        usleep(50000);
    }
    return !cancelled;
}

int32_t LibburnEngine::RunBlank(const Job& J)
{
    Post(BEV_ERASING, 0);
    burn_drive* d = nullptr;
    {
        std::lock_guard lock(m_apiMutex);
        // The mutex is held for the grab alone: erasing can take many minutes, and calls such as
        // GetDvdWriterName should not hang that long. Loading the tray is allowed here, unlike in
        // a query.
        d = GrabLocked(true);
    }
    if (!d) {
        PostLog(QStringLiteral("Error: "), QStringLiteral("The drive cannot be acquired"));
        return BWR_NO_DRIVE;
    }
    int32_t result = BWR_DONE;
    if (!burn_disc_erasable(d)) {
        PostLog(QStringLiteral("Error: "), QStringLiteral("The media cannot be erased"));
        result = BWR_ERASE_FAILED;
    } else {
        burn_disc_erase(d, J.Fast ? 1 : 0);
        const bool finished = WaitIdle(d, BEV_ERASING);
        // Success is judged by the disc: it has to read as blank afterwards.
        if (!finished || burn_disc_get_status(d) != BURN_DISC_BLANK) {
            PostLog(QStringLiteral("Error: "), QStringLiteral("Erasing failed"));
            result = BWR_ERASE_FAILED;
        }
    }
    std::lock_guard lock(m_apiMutex);
    ReleaseLocked(J.Eject);
    return result;
}

int32_t LibburnEngine::Write(const Job& J, int64_t Sectors,
                             const std::function<burn::burn_source*()>& MakeSource,
                             ChildProcess* Child)
{
    (void)J;
    burn_drive* d = nullptr;
    Drive info;
    {
        std::lock_guard lock(m_apiMutex);
        d = GrabLocked(true);
        // Copied, because AddPseudoDrive may move the entries of m_drives once the mutex is free.
        if (d)
            info = *Selected();
    }
    auto fail = [this](int32_t result, const QString& why) {
        PostLog(QStringLiteral("Error: "), why);
        return result;
    };
    // Each return after a successful grab goes through this, or the drive would stay held. It
    // takes m_apiMutex itself, so the caller must not hold it; a pseudo drive is not ejected.
    auto finish = [&](int32_t result) {
        std::lock_guard lock(m_apiMutex);
        ReleaseLocked(!m_dontEject && !info.Pseudo);
        return result;
    };
    if (!d)
        return fail(BWR_NO_DRIVE, QStringLiteral("The drive cannot be acquired"));

    if (!info.Pseudo) {
        const int st = burn_disc_get_status(d);
        int profile = 0;
        char pname[80];
        burn_disc_get_profile(d, &profile, pname);
        if (st == BURN_DISC_EMPTY || st == BURN_DISC_UNREADY || st == BURN_DISC_UNSUITABLE ||
            st == BURN_DISC_UNGRABBED)
            return finish(fail(BWR_NOT_WRITABLE, QStringLiteral("No writable disc in the drive")));
        // These media are written in place and need no erasing, but a fresh disc of the three
        // profiles tested below has to be formatted once before that works.
        if (IsOverwritableProfile(profile)) {
            int fstatus = 0, nformats = 0;
            off_t fsize = 0;
            unsigned blocks = 0;
            if ((profile == 0x13 || profile == 0x1A || profile == 0x2A) &&
                burn_disc_get_formats(d, &fstatus, &fsize, &blocks, &nformats) > 0 &&
                fstatus == BURN_FORMAT_IS_UNFORMATTED) {
                Post(BEV_FORMATTING, 0);
                burn_disc_format(d, 0, 0);
                if (!WaitIdle(d, BEV_FORMATTING) || !burn_drive_wrote_well(d))
                    return finish(fail(BWR_FORMAT_FAILED, QStringLiteral("Formatting failed")));
            }
        } else if (st == BURN_DISC_FULL || st == BURN_DISC_APPENDABLE) {
            // Write-once media, such as a DVD-R that already holds data, end here.
            if (!burn_disc_erasable(d))
                return finish(fail(BWR_NOT_WRITABLE, QStringLiteral("The disc is not blank")));
            Post(BEV_ERASING, 0);
            // 1 asks for the fast way, which is enough to make the disc count as blank.
            burn_disc_erase(d, 1);
            if (!WaitIdle(d, BEV_ERASING) || burn_disc_get_status(d) != BURN_DISC_BLANK)
                return finish(fail(BWR_ERASE_FAILED, QStringLiteral("Erasing failed")));
        }
    }
    if (m_cancel)
        return finish(fail(BWR_WRITE_ERROR, QStringLiteral("Writing aborted")));
    // Asked after erasing and formatting, since before that the disc would show the space of its
    // old state.
    const int64_t room = FreeSectors(d, info);
    if (Sectors > room)
        return finish(
            fail(BWR_TOO_BIG, QStringLiteral("The image needs %1 sectors, the media holds %2")
                                  .arg(Sectors)
                                  .arg(room)));

    // Called this late because the callback may start the image tool, which would work in vain for
    // a disc that is then refused.
    burn::burn_source* src = MakeSource();
    if (!src)
        return finish(fail(Child ? BWR_IMAGE_FAILED : BWR_SOURCE_FAILED,
                           QStringLiteral("The data source cannot be started")));

    burn_disc* disc = burn_disc_create();
    burn_session* session = burn_session_create();
    burn_track* track = burn_track_create();
    burn_disc_add_session(disc, session, BURN_POS_END);
    // The 1 lets libburn fill the last sector with zeros when the source does not end on a sector
    // boundary.
    burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
    burn_track_set_source(track, src);
    // The length is fixed before writing starts, which session-at-once needs. The tool's output
    // has to match this promise; that is checked after the burn.
    burn_track_set_size(track, off_t(Sectors * SectorBytes));
    burn_session_add_track(session, track, BURN_POS_END);

    burn_write_opts* opts = burn_write_opts_new(d);
    burn_write_opts_set_perform_opc(opts, 0);
    // Closes the disc, so no further session can be added.
    burn_write_opts_set_multi(opts, 0);
    burn_write_opts_set_simulate(opts, 0);
    // Lets the drive pause when its buffer runs empty, so a slow source does not spoil the disc.
    burn_write_opts_set_underrun_proof(opts, 1);
    burn_drive_set_speed(d, 0, m_writeSpeed);

    // Write type: forced, preferred (falling back to the other), or libburn's choice.
    const int32_t affinity = m_affinity;
    const bool sao = affinity == 1 || affinity == 3 || (affinity == 0 && m_preferSao);
    const bool forced = affinity == 1 || affinity == 2;
    char reasons[BURN_REASONS_LEN];
    auto tryType = [&](burn_write_types type) {
        // Flag 1 makes libburn test the type set here and not look for another; the call with flag
        // 2 further down leaves the choice to it. Both put the reasons for a refusal into reasons.
        burn_write_opts_set_write_type(opts, type, BURN_BLOCK_MODE1);
        return burn_write_opts_auto_write_type(opts, disc, reasons, 1) != BURN_WRITE_NONE;
    };
    bool typed = tryType(sao ? BURN_WRITE_SAO : BURN_WRITE_TAO);
    if (!typed && !forced)
        typed = tryType(sao ? BURN_WRITE_TAO : BURN_WRITE_SAO);
    if (!typed && affinity == 0)
        typed = burn_write_opts_auto_write_type(opts, disc, reasons, 2) != BURN_WRITE_NONE;

    int32_t result = BWR_DONE;
    if (!typed) {
        result = fail(BWR_NOT_WRITABLE, QStringLiteral("No usable write mode: ") +
                                            QString::fromLocal8Bit(reasons).trimmed());
    } else {
        if (info.Pseudo) {
            // Starts at the beginning of the target file, so an earlier image in it is
            // overwritten.
            burn_write_opts_set_start_byte(opts, 0);
            // A file target is synced once at the end, not every 16 MB.
            burn_write_opts_set_stdio_fsync(opts, 1);
            burn_write_opts_set_dvd_obs(opts, 65536);
        }
        Post(BEV_WRITING, 0);
        {
            std::lock_guard lock(m_apiMutex);
            m_jobDrive = d;
        }
        // libburn refuses a drive while a previous job's thread still winds
        // down; such a refusal is tried again for a while.
        const int endedBefore = m_writeThreadsEnded;
        bool refused = false;
        for (int attempt = 0;; ++attempt) {
            // burn_disc_write returns nothing, so a refusal shows only as a message. The queue is
            // drained right after the call to bring the counter up to date.
            const int refusalsBefore = m_refusals;
            burn_disc_write(opts, disc);
            DrainMessages();
            refused = m_refusals != refusalsBefore;
            // Gives up after 26 tries with 200 ms between them, about 5 seconds, or at once on a
            // cancel.
            if (!refused || attempt >= 25 || m_cancel)
                break;
            usleep(200000);
        }
        while (burn_drive_get_status(d, nullptr) == BURN_DRIVE_SPAWNING)
            usleep(20000);
        // The monitor of this loop: progress, cancel, and the tool's stderr.
        burn_progress p{};
        int32_t last = -1;
        bool cancelled = false, finalizing = false;
        auto lastPost = std::chrono::steady_clock::now() - 1s;
        for (;;) {
            const burn_drive_status st = burn_drive_get_status(d, &p);
            if (st == BURN_DRIVE_IDLE)
                break;
            // The tool goes first: its death ends the pipe, which wakes a libburn thread that
            // waits in PipeRing::Read for more bytes and could not react to the cancel.
            if (m_cancel && !cancelled) {
                cancelled = true;
                if (Child)
                    Child->KillAndWait();
                burn_drive_cancel(d);
            }
            // Has to go on during the whole burn, or the tool would block on a full stderr pipe
            // and stop delivering the image.
            if (Child)
                for (const QString& line : Child->ReadErrLines())
                    PostLog(QStringLiteral("Info: "), QStringLiteral("genisoimage: ") + line);
            if ((st == BURN_DRIVE_CLOSING_TRACK || st == BURN_DRIVE_CLOSING_SESSION) &&
                !finalizing) {
                finalizing = true;
                Post(BEV_FINALIZING, 0);
            } else if (!finalizing && std::chrono::steady_clock::now() - lastPost >= 250ms) {
                // Measured against the announced size: 4000 of 8000 sectors give 32767. The lower
                // bound of 1 avoids dividing by zero for an empty image, and the clamp holds the
                // value in range when more sectors are written than announced.
                const int64_t done = int64_t(p.sector);
                const int32_t v = int32_t(
                    std::clamp<int64_t>(done * 65535 / std::max<int64_t>(Sectors, 1), 0, 65535));
                if (v != last) {
                    Post(BEV_WRITING, v);
                    last = v;
                    lastPost = std::chrono::steady_clock::now();
                }
            }
            usleep(50000);
        }
        // The drive reads idle a little before libburn's thread lets go of
        // the job's disc and source; those are freed below.
        for (int waited = 0; !refused && m_writeThreadsEnded == endedBefore && waited < 30000;
             waited += 20) {
            // Drained here so that the end is noticed without waiting for the monitor's next tick.
            // After about 30 seconds the loop gives up and goes on.
            DrainMessages();
            if (m_writeThreadsEnded == endedBefore)
                usleep(20000);
        }
        // After a refusal nothing was written, so the drive is not asked about it.
        const bool well = !refused && burn_drive_wrote_well(d);
        {
            std::lock_guard lock(m_apiMutex);
            m_jobDrive = nullptr;
        }
        // The drive took every byte it was promised; a tool that still has
        // more to say made a different image than it sized, and is stopped.
        int childExit = 0;
        // Killed beforehand, or WaitFor would spend its five seconds on a tool that is stuck on a
        // pipe with no reader left to empty it.
        if (Child && (m_cancel || refused))
            Child->KillAndWait();
        if (Child) {
            if (!Child->WaitFor(5000)) {
                PostLog(QStringLiteral("Error: "),
                        QStringLiteral("The image tool did not finish with the image"));
                Child->KillAndWait();
                childExit = -1;
            } else {
                // WaitFor has already reaped the tool, so this only fetches the stored exit code.
                childExit = Child->Wait();
            }
        }
        // The order decides which reason is reported: an abort comes first, because it kills the
        // tool and would otherwise show up as a write error or a failed tool.
        if (cancelled || m_cancel) {
            result = fail(BWR_WRITE_ERROR, QStringLiteral("Writing aborted"));
        } else if (!well) {
            result = fail(BWR_WRITE_ERROR, QStringLiteral("Write error"));
        } else if (childExit != 0) {
            result = fail(BWR_SOURCE_FAILED,
                          QStringLiteral("The image tool failed (exit %1)").arg(childExit));
        } else {
            // The last sample may lie below the full value, and the closing phase may slip by
            // between two samples; a successful burn still posts both.
            if (last != 65535)
                Post(BEV_WRITING, 65535);
            if (!finalizing)
                Post(BEV_FINALIZING, 0);
        }
    }
    // libburn counts references, and disc, session and track each added their own to what they
    // hold, so everything created here is freed once here as well. Dropping the last reference to
    // src ends the ring's thread and closes the pipe, which is why libburn's write thread is
    // waited for above.
    burn_write_opts_free(opts);
    burn_disc_free(disc);
    burn_session_free(session);
    burn_track_free(track);
    burn_source_free(src);
    return finish(result);
}

}  // namespace kf
