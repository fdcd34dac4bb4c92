#include "platform/app_instances.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kf {

namespace {

constexpr int kRetryMs = 50;
constexpr int kWriteWaitMs = 2000;
// How often the listener checks that its socket is still there.
constexpr int kListenCheckMs = 1000;
// Refusals are logged at most this often, with a count.
constexpr qint64 kRefusalLogMs = 5000;

// Makes folder (mode 0700) or checks the one there: a folder of this user's,
// never a link, which could send the mode change, the locks and the sockets
// to a folder of another's choosing. Other users must not plant or remove
// our locks and sockets, so its mode is then made 0700. Empty when usable,
// else why not.
QString MakePrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        ::mkdir(path.constData(), 0700);
    }
    // Opened without following a link, then checked and changed through the
    // descriptor: nothing can be swapped in between.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        const int error = errno;
        if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            return QStringLiteral("\"%1\" is a symbolic link").arg(folder);
        if (error == ENOTDIR)
            return QStringLiteral("\"%1\" is not a folder").arg(folder);
        return QStringLiteral("\"%1\" cannot be made: %2")
            .arg(folder, QString::fromLocal8Bit(std::strerror(error)));
    }
    QString why;
    if (::fstat(fd, &st) != 0)
        why = QStringLiteral("\"%1\" cannot be read").arg(folder);
    else if (st.st_uid != ::geteuid())
        why = QStringLiteral("\"%1\" belongs to another user").arg(folder);
    else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        why = QStringLiteral("\"%1\" cannot be made private").arg(folder);
    ::close(fd);
    return why;
}

QByteArray JsonLine(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray MessageLine(int64_t wParam, int64_t lParam)
{
    return JsonLine(
        {{QStringLiteral("wParam"), double(wParam)}, {QStringLiteral("lParam"), double(lParam)}});
}

// A whole number held exactly by a JSON number.
bool ReadInteger(const QJsonValue& v, int64_t& out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    constexpr double kExact = 9007199254740992.0;  // 2^53
    if (d != std::floor(d) || d > kExact || d < -kExact)
        return false;
    out = int64_t(d);
    return true;
}

bool PeerUid(const QLocalSocket& socket, uid_t& uid)
{
    ucred cred = {};
    socklen_t size = sizeof cred;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return false;
    uid = cred.uid;
    return true;
}

// Connects to a socket; false at once when nobody listens there.
bool Connect(QLocalSocket& socket, const QString& path, int timeoutMs)
{
    socket.connectToServer(path);
    return socket.waitForConnected(timeoutMs);
}

bool SendLine(QLocalSocket& socket, const QByteArray& line)
{
    socket.write(line);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(kWriteWaitMs))
            return false;
    return true;
}

}  // namespace

// The held slot's listener; connections live on the listening thread.
class AppInstances::Server {
public:
    explicit Server(AppInstances& owner) : m_owner(owner) {}
    ~Server()
    {
        for (const Peer& p : m_peers)
            if (p.socket)
                p.socket->abort();
    }

    bool Listen(const QString& path)
    {
        m_path = path;
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] { Accept(); });
        if (!m_server.listen(path))
            return false;
        // A failed accept() (no descriptor left) makes the server close itself
        // and remove the socket file without a word: put it back.
        m_listenCheck.setInterval(kListenCheckMs);
        QObject::connect(&m_listenCheck, &QTimer::timeout, &m_server, [this] { KeepListening(); });
        m_listenCheck.start();
        return true;
    }
    bool Listening() const { return m_server.isListening(); }

    void Broadcast(const QByteArray& line)
    {
        for (Peer& p : m_peers) {
            if (!p.subscribed || !p.socket)
                continue;
            if (p.socket->bytesToWrite() + line.size() > kMaxQueuedBytes) {
                Drop(p.socket);
                continue;
            }
            p.socket->write(line);
        }
        Prune();
    }
    int Subscribers() const
    {
        int n = 0;
        for (const Peer& p : m_peers)
            n += p.subscribed && p.socket ? 1 : 0;
        return n;
    }

private:
    struct Peer {
        QPointer<QLocalSocket> socket;
        QByteArray pending;
        bool subscribed = false;
        uint64_t lastHeard = 0;  // m_clock when it last sent a line or connected
    };

    void Warn(const QString& text)
    {
        if (m_owner.OnWarning)
            m_owner.OnWarning(text);
    }

    // The connections closed for room, at most once in kRefusalLogMs.
    void ReportRefusals()
    {
        if (m_refused == 0 || (m_refusalLog.isValid() && m_refusalLog.elapsed() < kRefusalLogMs))
            return;
        Warn(QStringLiteral("Remote control: %1 connection(s) closed, more than %2 were open at once")
                 .arg(m_refused)
                 .arg(m_owner.MaxConnections()));
        m_refused = 0;
        m_refusalLog.start();
    }

    void KeepListening()
    {
        ReportRefusals();
        if (m_server.isListening())
            return;
        Prune();
        QLocalServer::removeServer(m_path);
        const bool back = m_server.listen(m_path);
        Warn(back ? QStringLiteral("Remote control socket %1 was closed (%2); listening again")
                        .arg(m_path, m_server.errorString())
                  : QStringLiteral("Remote control socket %1 was closed and cannot be made again: %2")
                        .arg(m_path, m_server.errorString()));
        if (!back)
            m_listenCheck.stop();
    }

    // Makes room for one more connection: the one quiet longest goes, a
    // connection that only sends before a subscriber.
    void MakeRoom()
    {
        Prune();
        const size_t bound = size_t(m_owner.MaxConnections());
        while (m_peers.size() >= bound && !m_peers.empty()) {
            const auto oldest = std::min_element(m_peers.begin(), m_peers.end(), [](const Peer& a, const Peer& b) {
                if (a.subscribed != b.subscribed)
                    return !a.subscribed;
                return a.lastHeard < b.lastHeard;
            });
            QLocalSocket* socket = oldest->socket;
            m_peers.erase(oldest);
            if (socket)
                Drop(socket);
            ++m_refused;
        }
        ReportRefusals();
    }

    void Accept()
    {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            uid_t uid = 0;
            if (!PeerUid(*socket, uid) || uid != m_owner.m_allowedUid) {
                Drop(socket);
                continue;
            }
            MakeRoom();
            m_peers.push_back({socket, {}, false, ++m_clock});
            QObject::connect(socket, &QLocalSocket::readyRead, socket,
                             [this, socket] { Read(socket); });
            QObject::connect(socket, &QLocalSocket::disconnected, socket,
                             [socket] { socket->deleteLater(); });
            Read(socket);
        }
        Prune();
    }

    static void Drop(QLocalSocket* socket)
    {
        socket->abort();
        socket->deleteLater();
    }

    Peer* Find(QLocalSocket* socket)
    {
        for (Peer& p : m_peers)
            if (p.socket == socket)
                return &p;
        return nullptr;
    }

    void Prune()
    {
        std::erase_if(m_peers, [](const Peer& p) {
            return !p.socket || p.socket->state() != QLocalSocket::ConnectedState;
        });
    }

    void Read(QLocalSocket* socket)
    {
        Peer* peer = Find(socket);
        if (!peer)
            return;
        peer->pending += socket->readAll();
        peer->lastHeard = ++m_clock;
        for (;;) {
            const qsizetype end = peer->pending.indexOf('\n');
            if (end < 0) {
                if (peer->pending.size() > kMaxLineBytes)
                    return Close(socket);
                return;
            }
            if (end > kMaxLineBytes)
                return Close(socket);
            const QByteArray line = peer->pending.left(end);
            peer->pending.remove(0, end + 1);
            if (!Handle(*peer, line))
                return Close(socket);
            // A handler may have run the event loop and lost the peer.
            peer = Find(socket);
            if (!peer)
                return;
        }
    }

    void Close(QLocalSocket* socket)
    {
        Drop(socket);
        Prune();
    }

    // False for a line that is not one of the protocol's objects.
    bool Handle(Peer& peer, const QByteArray& line)
    {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return false;
        const QJsonObject o = doc.object();
        if (o.contains(QStringLiteral("subscribe"))) {
            if (o.size() != 1 || !o.value(QStringLiteral("subscribe")).isBool())
                return false;
            peer.subscribed = o.value(QStringLiteral("subscribe")).toBool();
            return true;
        }
        if (o.contains(QStringLiteral("cmdline"))) {
            const QJsonValue list = o.value(QStringLiteral("cmdline"));
            const QJsonValue cwd = o.value(QStringLiteral("cwd"));
            if (o.size() != 2 || !list.isArray() || !cwd.isString())
                return false;
            QStringList args;
            for (const QJsonValue& v : list.toArray()) {
                if (!v.isString())
                    return false;
                args << v.toString();
            }
            if (m_owner.OnCmdLine)
                m_owner.OnCmdLine(args, cwd.toString());
            return true;
        }
        int64_t w = 0;
        int64_t l = 0;
        if (o.size() != 2 || !ReadInteger(o.value(QStringLiteral("wParam")), w) ||
            !ReadInteger(o.value(QStringLiteral("lParam")), l))
            return false;
        if (m_owner.OnMessage)
            m_owner.OnMessage(w, l);
        return true;
    }

    AppInstances& m_owner;
    QLocalServer m_server;
    QString m_path;
    QTimer m_listenCheck;
    std::vector<Peer> m_peers;
    uint64_t m_clock = 0;  // counts arrivals and lines, orders peers by how recently heard
    int64_t m_refused = 0;  // closed for room since the last log line
    QElapsedTimer m_refusalLog;
};

AppInstances::AppInstances(const QString& folder)
    : m_folder(folder.isEmpty() ? RuntimeFolder() : folder), m_allowedUid(::geteuid())
{
}

AppInstances::~AppInstances()
{
    m_server.reset();
    if (m_index >= 0)
        QFile::remove(SocketFile(m_index));
}

QString AppInstances::RuntimeFolder()
{
    // Qt falls back to a private folder of its own when XDG_RUNTIME_DIR is unset.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/kinofold");
}

QString AppInstances::SlotFile(int i) const
{
    return QDir(m_folder).filePath(QStringLiteral("instance-%1.lock").arg(i));
}

QString AppInstances::SocketFile(int i) const
{
    return QDir(m_folder).filePath(QStringLiteral("instance-%1.sock").arg(i));
}

int AppInstances::Acquire()
{
    if (m_index >= 0)
        return m_index;
    m_folderRefusal = MakePrivateFolder(m_folder);
    if (!m_folderRefusal.isEmpty())
        return -1;
    for (int i = 0; i < kMaxInstances; ++i) {
        auto lock = std::make_unique<QLockFile>(SlotFile(i));
        // A live holder keeps its slot however old the lock; a dead one's is taken over.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            m_lock = std::move(lock);
            m_index = i;
            return i;
        }
    }
    return -1;
}

bool AppInstances::Listen()
{
    if (m_index < 0)
        return false;
    if (m_server)
        return m_server->Listening();
    // Only the lock's holder may remove a socket a dead holder left.
    QLocalServer::removeServer(SocketFile(m_index));
    m_server = std::make_unique<Server>(*this);
    if (!m_server->Listen(SocketFile(m_index))) {
        m_server.reset();
        return false;
    }
    return true;
}

bool AppInstances::Listening() const
{
    return m_server && m_server->Listening();
}

void AppInstances::Broadcast(int64_t wParam, int64_t lParam)
{
    if (m_server)
        m_server->Broadcast(MessageLine(wParam, lParam));
}

int AppInstances::SubscriberCount() const
{
    return m_server ? m_server->Subscribers() : 0;
}

void AppInstances::SetAllowedUid(uid_t uid)
{
    m_allowedUid = uid;
}

void AppInstances::SetMaxConnections(int bound)
{
    m_maxConnections = std::max(1, bound);
}

int AppInstances::MaxConnections() const
{
    // A quarter of the descriptors at most: the rest are the program's own
    // (sources, output, the socket itself).
    rlimit limit = {};
    int bound = m_maxConnections;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        bound = int(std::min<rlim_t>(rlim_t(bound), std::max<rlim_t>(limit.rlim_cur / 4, 1)));
    return bound;
}

bool AppInstances::SendMessage(const QString& folder, int index, int64_t wParam, int64_t lParam)
{
    const AppInstances names(folder);
    QLocalSocket socket;
    if (!Connect(socket, names.SocketFile(index), kWriteWaitMs))
        return false;
    const bool sent = SendLine(socket, MessageLine(wParam, lParam));
    socket.disconnectFromServer();
    return sent;
}

int AppInstances::HandOver(const QString& folder, const QStringList& cmdline, const QString& cwd,
                           int timeoutMs)
{
    const AppInstances names(folder);
    const QByteArray line =
        JsonLine({{QStringLiteral("cmdline"), QJsonArray::fromStringList(cmdline)},
                  {QStringLiteral("cwd"), cwd}});
    if (line.size() > kMaxLineBytes)
        return -1;
    const QDeadlineTimer deadline(timeoutMs);
    do {
        for (int i = 0; i < kMaxInstances; ++i) {
            QLocalSocket socket;
            if (Connect(socket, names.SocketFile(i), kWriteWaitMs) && SendLine(socket, line)) {
                socket.disconnectFromServer();
                return i;
            }
        }
        QThread::msleep(kRetryMs);
    } while (!deadline.hasExpired());
    return -1;
}

bool AppInstances::Watch(const QString& folder, int index, int connectTimeoutMs,
                         const std::function<void(int64_t, int64_t)>& onBroadcast)
{
    const AppInstances names(folder);
    QLocalSocket socket;
    const QDeadlineTimer deadline(connectTimeoutMs);
    while (!Connect(socket, names.SocketFile(index), kWriteWaitMs)) {
        if (deadline.hasExpired())
            return false;
        socket.abort();
        QThread::msleep(kRetryMs);
    }
    if (!SendLine(socket, JsonLine({{QStringLiteral("subscribe"), true}})))
        return false;
    QByteArray pending;
    while (socket.state() == QLocalSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(-1))
            break;
        pending += socket.readAll();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QJsonObject o = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            int64_t w = 0;
            int64_t l = 0;
            if (ReadInteger(o.value(QStringLiteral("wParam")), w) &&
                ReadInteger(o.value(QStringLiteral("lParam")), l))
                onBroadcast(w, l);
        }
        if (pending.size() > kMaxLineBytes)
            break;
    }
    return true;
}

}  // namespace kf
