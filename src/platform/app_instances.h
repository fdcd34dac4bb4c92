// The running instances of the program: each holds one of six slots, a lock
// file in the user's runtime folder; the slot index names the instance (its
// crash log, its messages to peers). The slot's holder listens on
// instance-N.sock beside the lock for JSON lines (UTF-8, one object a line,
// at most kMaxLineBytes) from programs of the same user:
//   {"wParam": W, "lParam": L}          the program's command message (both directions)
//   {"subscribe": true}                 the connection receives every broadcast
//   {"cmdline": [...], "cwd": "..."}    another start's command line handed over
// A malformed or oversized line closes its connection; another user's
// connection is closed unread. At most MaxConnections() are open at once: a
// new one closes the one quiet longest, so idle peers cannot use up the
// process's descriptors (which would take the socket away).
#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLockFile;

namespace kf {

class AppInstances {
public:
    static constexpr int kMaxInstances = 6;
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;
    // A subscriber with this much unsent is dropped: it stopped reading.
    static constexpr qint64 kMaxQueuedBytes = 1024 * 1024;
    // The id the command message has on the instance sockets; the codes in
    // wParam and lParam are the program's.
    static constexpr uint32_t kCmdMessage = 0xC0DE;
    // Connections served at once unless the descriptor limit asks for fewer.
    static constexpr int kMaxConnections = 64;

    // Slots in folder; empty: RuntimeFolder().
    explicit AppInstances(const QString& folder = {});
    // Stops listening and gives the slot back.
    ~AppInstances();
    AppInstances(const AppInstances&) = delete;
    AppInstances& operator=(const AppInstances&) = delete;

    // Takes the first free slot 0..5 (a lock left by a dead process counts as
    // free) and answers its index; -1 when all are taken or the folder
    // cannot be used (FolderRefusal says why). Once a slot is held, answers
    // it again.
    int Acquire();
    // Why Acquire found the folder unusable: it is a symbolic link, not a
    // folder, another user's, or cannot be made or made private. Empty when
    // it was usable. Nothing is handed over or served through such a folder.
    const QString& FolderRefusal() const { return m_folderRefusal; }
    // The slot held, -1 when none.
    int Index() const { return m_index; }
    QString Folder() const { return m_folder; }
    // The lock file of slot i.
    QString SlotFile(int i) const;
    QString SocketFile(int i) const;

    // What the held slot's socket delivers, on the thread that called Listen.
    std::function<void(int64_t wParam, int64_t lParam)> OnMessage;
    std::function<void(const QStringList& cmdline, const QString& cwd)> OnCmdLine;
    // Connections closed for room, a socket made again: for the log.
    std::function<void(const QString& text)> OnWarning;
    // Starts the held slot's server (a socket left by a dead holder is
    // removed first); false without a slot or when the socket cannot be made.
    bool Listen();
    bool Listening() const;
    // Sends {"wParam", "lParam"} to every subscriber.
    void Broadcast(int64_t wParam, int64_t lParam);
    int SubscriberCount() const;
    // The user id peers must have; tests change it.
    void SetAllowedUid(uid_t uid);
    // kMaxConnections unless set; never more than a quarter of RLIMIT_NOFILE.
    void SetMaxConnections(int bound);
    int MaxConnections() const;

    // --- clients (blocking; no event loop needed)
    // Sends one command message to instance index; false when it does not answer.
    static bool SendMessage(const QString& folder, int index, int64_t wParam, int64_t lParam);
    // Hands the command line to the lowest slot that answers within timeoutMs;
    // the slot's index, -1 when none did.
    static int HandOver(const QString& folder, const QStringList& cmdline, const QString& cwd,
                        int timeoutMs);
    // Subscribes to instance index (waiting up to connectTimeoutMs for it to
    // listen) and calls onBroadcast for each broadcast until the instance goes
    // away; false when it never answered.
    static bool Watch(const QString& folder, int index, int connectTimeoutMs,
                      const std::function<void(int64_t wParam, int64_t lParam)>& onBroadcast);

    // $XDG_RUNTIME_DIR/kinofold, made with mode 0700 when missing.
    static QString RuntimeFolder();

private:
    class Server;
    QString m_folder;
    QString m_folderRefusal;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<Server> m_server;
    int m_index = -1;
    uid_t m_allowedUid;
    int m_maxConnections = kMaxConnections;
};

}  // namespace kf
