// Instance slots: six lock files, the first free one taken.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "platform/app_instances.h"

using namespace kf;

TEST(AppInstances, SixSlotsThenNoneAndAFreedSlotIsTakenAgain)
{
    QTemporaryDir dir;
    // The test never creates this folder, so AppInstances has to do it, and with access for the
    // owner alone, as checked below.
    const QString folder = dir.filePath("kinofold");
    std::vector<std::unique_ptr<AppInstances>> held;
    for (int i = 0; i < AppInstances::kMaxInstances; ++i) {
        held.push_back(std::make_unique<AppInstances>(folder));
        EXPECT_EQ(held.back()->Acquire(), i);
        EXPECT_EQ(held.back()->Acquire(), i) << "a held slot is answered again";
    }
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(folder) & others, QFile::Permissions());
    AppInstances seventh(folder);
    EXPECT_EQ(seventh.Acquire(), -1);
    EXPECT_EQ(seventh.Index(), -1);

    // Destroying the holder releases its lock. Slots 0, 1, 3, 4 and 5 are still held, so the next
    // taker must get 2.
    held[2].reset();
    AppInstances again(folder);
    EXPECT_EQ(again.Acquire(), 2);
}

TEST(AppInstances, LockOfADeadProcessIsTakenOver)
{
    QTemporaryDir dir;
    AppInstances slots(dir.path());
    // A lock file as a live program leaves it, then its pid swapped for one that has ended.
    QByteArray content;
    {
        // A real QLockFile writes the content, so its format needs no copy here. It is read inside
        // this block because the destructor unlocks and removes the file.
        QLockFile probe(slots.SlotFile(0));
        ASSERT_TRUE(probe.tryLock(0));
        QFile f(slots.SlotFile(0));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        content = f.readAll();
    }
    QProcess ended;
    ended.start("sleep", {"0.1"});
    ASSERT_TRUE(ended.waitForStarted());
    // The pid has to be fetched while the process runs: QProcess answers 0 once it has finished.
    // waitForFinished then makes sure the pid belongs to no running child.
    const qint64 deadPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    // The pid is the first line. The rest stays as written, because QLockFile also looks at the
    // host name before it calls a lock stale.
    content = QByteArray::number(deadPid) + content.mid(content.indexOf('\n'));
    {
        QFile f(slots.SlotFile(0));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    EXPECT_EQ(slots.Acquire(), 0);

    // A live holder's lock is respected.
    AppInstances second(dir.path());
    // The lock file of slot 0 now names this running process, so the second object has to move on
    // to slot 1.
    EXPECT_EQ(second.Acquire(), 1);
}

// ---- the slot's socket ---------------------------------------------------------------------

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <functional>

namespace {

// Runs this thread's event loop until the condition holds or the time is up. Holder and clients
// live in the same thread, so a plain blocking wait would stop the holder from serving. The
// condition is asked once more at the end and may be called again after it was true. With a
// condition that stays false it serves as a fixed wait.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Records what a holder passes on, in order of arrival. The callbacks capture this object's
// address, so it must not be moved or destroyed while the holder can still call them.
struct Heard {
    std::vector<std::pair<int64_t, int64_t>> messages;
    std::vector<std::pair<QStringList, QString>> cmdlines;

    void Attach(AppInstances& a)
    {
        a.OnMessage = [this](int64_t w, int64_t l) { messages.emplace_back(w, l); };
        a.OnCmdLine = [this](const QStringList& line, const QString& cwd) { cmdlines.emplace_back(line, cwd); };
    }
};

// A raw connection of the test's own, for lines the clients never send.
std::unique_ptr<QLocalSocket> Connected(const QString& path)
{
    auto s = std::make_unique<QLocalSocket>();
    s->connectToServer(path);
    // EXPECT is used since ASSERT cannot return from a function with a result. The wait succeeds
    // before the holder has accepted, because the system completes the connection from the listen
    // queue.
    EXPECT_TRUE(s->waitForConnected(2000)) << path.toStdString();
    return s;
}

// A socket file left by a process that ended without removing it.
void LeaveStaleSocket(const QString& path)
{
    // bind creates the file and close leaves it behind. As listen is never called, a client that
    // tries the path is refused, just as after a crash.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    // The address was zeroed, so the bytes after the path terminate it.
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));
}

}  // namespace

TEST(AppInstances, MessagesAndHandOversReachTheHolder)
{
    QTemporaryDir dir;
    AppInstances holder(dir.path());
    Heard heard;
    heard.Attach(holder);
    ASSERT_EQ(holder.Acquire(), 0);
    // Listening needs a held slot, so Acquire comes first.
    ASSERT_TRUE(holder.Listen());

    ASSERT_TRUE(AppInstances::SendMessage(dir.path(), 0, 0x001, 0x106));
    // The option, the space and the non-ASCII name check that arguments arrive as separate,
    // unchanged items and are not joined or split on the way.
    EXPECT_EQ(AppInstances::HandOver(dir.path(), {"-auto=TRUE", "a b.avi", "ünï.mkv"}, "/home/u/films", 1000), 0);
    // The callbacks run from this thread's event loop, so both deliveries are awaited here before
    // they are compared.
    ASSERT_TRUE(PumpUntil([&] { return heard.messages.size() == 1 && heard.cmdlines.size() == 1; }));
    EXPECT_EQ(heard.messages[0], std::make_pair(int64_t(1), int64_t(0x106)));
    EXPECT_EQ(heard.cmdlines[0].first, (QStringList{"-auto=TRUE", "a b.avi", "ünï.mkv"}));
    EXPECT_EQ(heard.cmdlines[0].second, "/home/u/films");
    EXPECT_FALSE(AppInstances::SendMessage(dir.path(), 3, 0x301, 8)) << "nobody holds slot 3";

    // Subscribers get every broadcast as a line; others get none.
    auto subscriber = Connected(holder.SocketFile(0));
    auto bystander = Connected(holder.SocketFile(0));
    subscriber->write("{\"subscribe\": true}\n");
    // A broadcast goes to those subscribed at that moment, so the holder must have read the
    // request before the first one is sent.
    ASSERT_TRUE(PumpUntil([&] { return holder.SubscriberCount() == 1; }));
    holder.Broadcast(0x002, 0);
    holder.Broadcast(0x003, 32768);
    ASSERT_TRUE(PumpUntil([&] { return subscriber->bytesAvailable() > 0 && subscriber->canReadLine(); }));
    // The first line is here; this extra time lets the second one arrive, and also anything sent
    // to the bystander by mistake.
    PumpUntil([&] { return false; }, 100);
    // Keys come in alphabetical order with no spaces, one object per line, in the order of the
    // broadcasts.
    EXPECT_EQ(subscriber->readAll(), "{\"lParam\":0,\"wParam\":2}\n{\"lParam\":32768,\"wParam\":3}\n");
    EXPECT_EQ(bystander->bytesAvailable(), 0);
}

TEST(AppInstances, SixSlotsServeAndTheSeventhHandsOverToTheLowest)
{
    QTemporaryDir dir;
    std::vector<std::unique_ptr<AppInstances>> held;
    // Sized up front, because Attach stores the address of each element and growing the vector
    // would move them.
    std::vector<Heard> heard(AppInstances::kMaxInstances);
    for (int i = 0; i < AppInstances::kMaxInstances; ++i) {
        held.push_back(std::make_unique<AppInstances>(dir.path()));
        heard[i].Attach(*held.back());
        ASSERT_EQ(held.back()->Acquire(), i);
        ASSERT_TRUE(held.back()->Listen());
    }
    AppInstances seventh(dir.path());
    ASSERT_EQ(seventh.Acquire(), -1);
    // Without a slot there is no socket path to serve, so Listen must fail.
    EXPECT_FALSE(seventh.Listen());
    EXPECT_EQ(AppInstances::HandOver(dir.path(), {"x.avi"}, "/tmp", 1000), 0);
    held[0].reset();
    EXPECT_FALSE(QFile::exists(dir.filePath("instance-0.sock"))) << "the holder removes its socket";
    // With slot 0 gone, the lowest slot that answers is 1.
    EXPECT_EQ(AppInstances::HandOver(dir.path(), {"y.avi"}, "/tmp", 1000), 1);
    ASSERT_TRUE(PumpUntil([&] { return heard[1].cmdlines.size() == 1; }));
    EXPECT_EQ(heard[1].cmdlines[0].first, QStringList{"y.avi"});
    // Now no slot answers, so the hand-over has to use up its 300 ms and report -1.
    held.clear();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(AppInstances::HandOver(dir.path(), {"z.avi"}, "/tmp", 300), -1);
    EXPECT_GE(clock.elapsed(), 300) << "it waits its time for an answer";
}

TEST(AppInstances, BadLinesCloseOnlyTheirConnection)
{
    QTemporaryDir dir;
    AppInstances holder(dir.path());
    Heard heard;
    heard.Attach(holder);
    ASSERT_EQ(holder.Acquire(), 0);
    ASSERT_TRUE(holder.Listen());
    auto good = Connected(holder.SocketFile(0));

    // This is well-formed and has the right keys and types, so its length alone can be the reason
    // for refusing it.
    const QByteArray oversized = "{\"cmdline\": [\"" + QByteArray(AppInstances::kMaxLineBytes, 'a') + "\"], \"cwd\": \"/\"}\n";
    // Each entry breaks one rule: an object is required, with the full set of keys and no others,
    // and with exact types, so "1" and 1.5 are no integers and 1 is no boolean. The last one has
    // no newline, so the holder must limit what it buffers instead of waiting for the line to end.
    const QByteArray bad[] = {
        "not json\n",
        "[1, 2]\n",
        "{\"wParam\": 1}\n",
        "{\"wParam\": \"1\", \"lParam\": 2}\n",
        "{\"wParam\": 1.5, \"lParam\": 2}\n",
        "{\"wParam\": 1, \"lParam\": 2, \"x\": 3}\n",
        "{\"subscribe\": 1}\n",
        "{\"cmdline\": [1], \"cwd\": \"/\"}\n",
        "{\"cmdline\": [\"a\"]}\n",
        oversized,
        QByteArray(AppInstances::kMaxLineBytes + 10, 'x'),  // no end of line at all
    };
    for (const QByteArray& line : bad) {
        // Names the failing line, shortened so that the oversized ones do not flood the output.
        SCOPED_TRACE(line.left(40).toStdString());
        // A fresh connection per line, since each one is expected to be closed.
        auto s = Connected(holder.SocketFile(0));
        s->write(line);
        s->flush();
        EXPECT_TRUE(PumpUntil([&] { return s->state() == QLocalSocket::UnconnectedState; }));
    }
    EXPECT_TRUE(heard.messages.empty());
    EXPECT_TRUE(heard.cmdlines.empty());
    // This connection was opened before the bad lines and must have outlived them, still able to
    // deliver a message.
    EXPECT_EQ(good->state(), QLocalSocket::ConnectedState);
    good->write("{\"wParam\": 1, \"lParam\": 9}\n");
    ASSERT_TRUE(PumpUntil([&] { return heard.messages.size() == 1; }));
    EXPECT_EQ(heard.messages[0].second, 9);
}

TEST(AppInstances, ASubscriberThatStopsReadingIsDropped)
{
    QTemporaryDir dir;
    AppInstances holder(dir.path());
    ASSERT_EQ(holder.Acquire(), 0);
    ASSERT_TRUE(holder.Listen());
    auto stuck = Connected(holder.SocketFile(0));
    stuck->write("{\"subscribe\": true}\n");
    // From here on the test runs no events, so the subscriber's QLocalSocket takes nothing from
    // the system. Its buffers fill and the unsent data piles up on the holder's side.
    ASSERT_TRUE(PumpUntil([&] { return holder.SubscriberCount() == 1; }));
    // About 2 MiB of broadcasts that the subscriber never reads.
    for (int i = 0; i < 80000 && holder.SubscriberCount() == 1; ++i)
        holder.Broadcast(0x003, i);
    // No events are pumped before this check, so the drop has to happen during Broadcast itself.
    // The loop stops at the first broadcast that finds no subscriber left.
    EXPECT_EQ(holder.SubscriberCount(), 0);
}

// As many connections as the bound stay open; one more closes the one quiet
// longest, and only that one.
TEST(AppInstances, AConnectionPastTheBoundClosesTheQuietestOne)
{
    QTemporaryDir dir;
    AppInstances holder(dir.path());
    QStringList warnings;
    holder.OnWarning = [&](const QString& text) { warnings << text; };
    // A small bound keeps the test short: the fourth client is the one too many.
    holder.SetMaxConnections(3);
    ASSERT_EQ(holder.Acquire(), 0);
    ASSERT_TRUE(holder.Listen());
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 1; i <= 4; ++i) {
        clients.push_back(Connected(holder.SocketFile(0)));
        clients.back()->write("{\"subscribe\": true}\n");
        // For the fourth client the count is 3 already, so this may return before the holder has
        // seen it. The wait for the first client's closing below covers that.
        ASSERT_TRUE(PumpUntil([&] { return holder.SubscriberCount() == std::min(i, 3); }));
        // Reaching the bound is allowed, so three open connections must not bring a warning.
        if (i == 3) {
            PumpUntil([] { return false; }, 100);
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        }
    }
    // Each client wrote once, in order, so the first has been quiet longest.
    EXPECT_TRUE(PumpUntil([&] { return clients[0]->state() == QLocalSocket::UnconnectedState; }));
    // Gives a wrongly closed second connection time to show before the states are checked.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(holder.SubscriberCount(), 3);
    for (size_t i = 1; i < clients.size(); ++i)
        EXPECT_EQ(clients[i]->state(), QLocalSocket::ConnectedState) << "client " << i + 1;
    // Joining the list also proves that there was a single warning, as a second one would add a
    // line.
    EXPECT_EQ(warnings.join('\n').toStdString(),
              "Remote control: 1 connection(s) closed, more than 3 were open at once");
}

TEST(AppInstances, ADeadHoldersLockAndSocketAreReclaimed)
{
    QTemporaryDir dir;
    // Serves only to build the socket paths; it never acquires a slot.
    AppInstances names(dir.path());
    LeaveStaleSocket(names.SocketFile(0));
    // Not holding the slot, nobody removes the socket.
    {
        // Both take a slot but do not listen, so neither owns the leftover socket, and their locks
        // are released at the end of the block.
        AppInstances first(dir.path());
        ASSERT_EQ(first.Acquire(), 0);
        AppInstances second(dir.path());
        ASSERT_EQ(second.Acquire(), 1);
    }
    EXPECT_FALSE(AppInstances::SendMessage(dir.path(), 0, 1, 0)) << "a stale socket answers nothing";
    LeaveStaleSocket(names.SocketFile(1));
    AppInstances again(dir.path());
    Heard heard;
    heard.Attach(again);
    ASSERT_EQ(again.Acquire(), 0);
    // Listen has to clear the leftover file at slot 0 first, because binding to an existing path
    // fails.
    ASSERT_TRUE(again.Listen());
    EXPECT_TRUE(QFile::exists(names.SocketFile(1))) << "slot 1's socket is not ours to remove";
    ASSERT_TRUE(AppInstances::SendMessage(dir.path(), 0, 1, 4));
    ASSERT_TRUE(PumpUntil([&] { return heard.messages.size() == 1; }));
}

TEST(AppInstances, AnotherUsersConnectionIsClosedUnread)
{
    QTemporaryDir dir;
    AppInstances holder(dir.path());
    Heard heard;
    heard.Attach(holder);
    ASSERT_EQ(holder.Acquire(), 0);
    ASSERT_TRUE(holder.Listen());
    // As if we were someone else: our own connection is refused.
    holder.SetAllowedUid(::geteuid() + 1);
    // The connection itself succeeds, since the system lets it into the queue. The user id is
    // compared when the holder accepts it, which needs the event loop below.
    auto s = Connected(holder.SocketFile(0));
    s->write("{\"wParam\": 1, \"lParam\": 8}\n");
    EXPECT_TRUE(PumpUntil([&] { return s->state() == QLocalSocket::UnconnectedState; }));
    // The line was valid, so an empty list shows that it was dropped because of the user id.
    EXPECT_TRUE(heard.messages.empty());
    holder.SetAllowedUid(::geteuid());
}

TEST(AppInstances, APeerOfAnotherUidIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a peer under another user";
    QTemporaryDir dir;
    AppInstances holder(dir.path());
    Heard heard;
    heard.Attach(holder);
    ASSERT_EQ(holder.Acquire(), 0);
    ASSERT_TRUE(holder.Listen());
    // Let the other user reach the socket: the user id is all that stops it.
    QFile::setPermissions(dir.path(), QFile::Permissions(0x7777));
    // Qt's permission flags are hexadecimal digits for owner, user, group and others, so 0x7777
    // opens all four and is not an octal mode.
    QFile::setPermissions(holder.Folder(), QFile::Permissions(0x7777));
    QFile::setPermissions(holder.SocketFile(0), QFile::Permissions(0x7777));
    // The temporary folder may lie below folders the other user cannot pass
    // (a build tree under a closed home): the child enters the socket's folder
    // while it is still root and connects by the bare name.
    const QFileInfo socket(holder.SocketFile(0));
    // Both strings are built before the fork, so that the child has nothing to allocate.
    const QByteArray folder = QFile::encodeName(socket.absolutePath());
    const QByteArray path = QFile::encodeName(socket.fileName());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Plain system calls only in the forked child.
        if (::chdir(folder.constData()) != 0)
            ::_exit(9);
        // The group has to change first: once the user id is no longer root, setgid would be
        // refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(11);
        // sizeof counts the terminating zero, which is left out when the line is sent.
        const char line[] = "{\"wParam\": 1, \"lParam\": 8}\n";
        // The server may close before the line is sent: that is the refusal
        // too, and must not end the child by SIGPIPE.
        if (::send(fd, line, sizeof line - 1, MSG_NOSIGNAL) < 0)
            ::_exit(errno == EPIPE || errno == ECONNRESET ? 0 : 13);
        char buffer[16];
        // The server closes the connection unread: read sees its end or a reset.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 12);
    }
    int status = -1;
    bool ended = false;
    // The child waits in read until the holder closes the connection, and the holder needs this
    // loop to do so, hence WNOHANG. The result is kept in ended because PumpUntil asks again after
    // success, and a second waitpid would fail with the child already reaped.
    ASSERT_TRUE(PumpUntil([&] { return ended = ended || ::waitpid(child, &status, WNOHANG) == child; }));
    // The exit code below has a meaning only if the child exited by itself.
    ASSERT_TRUE(WIFEXITED(status)) << "the peer ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "9: no folder, 10: no uid change, 11: no connection, 12: not closed, 13: send failed";
    EXPECT_TRUE(heard.messages.empty());
}

// Idle connections past the descriptor limit once made accept() fail, and the
// server then closed itself and removed its socket without a word: the
// program ran on unreachable. Here the limit is lowered for the test process.
TEST(AppInstances, IdleConnectionsPastTheDescriptorLimitKeepTheSocket)
{
    QTemporaryDir dir;
    AppInstances holder(dir.path());
    Heard heard;
    heard.Attach(holder);
    QStringList warnings;
    holder.OnWarning = [&](const QString& text) { warnings << text; };
    ASSERT_EQ(holder.Acquire(), 0);
    ASSERT_TRUE(holder.Listen());

    // Descriptors open so far, so that the lowered limit leaves about 96 more whatever the test
    // runner holds.
    const int open = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
    rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = rlim_t(open + 96);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Read after the limit is lowered, as the bound follows it: a quarter of open + 96 is open / 4
    // + 24. With 20 open, the limit is 116 and the bound at most 29.
    const int bound = holder.MaxConnections();
    EXPECT_LE(bound, open / 4 + 24);

    // As many idle clients as the limit leaves beside the server's bound: more
    // than the bound, and without it the server would run out first.
    const QByteArray path = QFile::encodeName(holder.SocketFile(0));
    std::vector<int> clients;
    // Both ends of a connection use descriptors of this process. With 20 open and a bound of 29,
    // 55 clients and 29 server ends take 84 of the 96, leaving 12 to spare. Without a bound, 55
    // server ends would bring the total to 110, beyond the limit.
    const int wanted = open + 96 - open - bound - 12;
    ASSERT_GT(wanted, bound);
    for (int i = 0; i < wanted; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            break;
        }
        clients.push_back(fd);
        // Lets the holder accept after each connection. Otherwise the listen queue would fill up
        // and the blocking connect would hang this thread, holder included.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    PumpUntil([] { return false; }, 200);
    // From here on results are stored, and checked once the clients are closed and the limit is
    // restored.
    const bool stillThere = QFile::exists(holder.SocketFile(0));
    const bool answered = AppInstances::SendMessage(dir.path(), 0, 0x001, 0x106) &&
                          PumpUntil([&] { return heard.messages.size() == 1; });
    // The first client was closed for room, the last one is still served.
    char byte = 0;
    // 0 means that the other end has closed. On an open connection with nothing to read,
    // MSG_DONTWAIT gives -1 and EAGAIN instead of blocking.
    const ssize_t firstRead = ::recv(clients.front(), &byte, 1, MSG_DONTWAIT);
    const ssize_t lastRead = ::recv(clients.back(), &byte, 1, MSG_DONTWAIT);
    // Saved at once, because the close calls below may overwrite errno.
    const int lastErrno = errno;
    for (int fd : clients)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    // Fewer clients would mean that a socket or connect call failed in the loop, and the bound
    // might not have been put to the test.
    EXPECT_EQ(int(clients.size()), wanted);
    EXPECT_TRUE(stillThere);
    EXPECT_TRUE(holder.Listening());
    EXPECT_TRUE(answered);
    EXPECT_EQ(firstRead, 0) << "closed by the server";
    EXPECT_TRUE(lastRead < 0 && lastErrno == EAGAIN) << "still open";
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("connection(s) closed"))) << warnings.first().toStdString();
}
