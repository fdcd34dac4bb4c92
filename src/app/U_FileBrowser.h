// A tree of file entries that is measured (Scan, AddFiles) or copied on a
// thread of its own, keeping the files' times and permission bits. The main
// window measures DVD folders with it and copies the original sources beside
// a finished DVD folder.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/log.h"

class QTimer;

namespace kf {

class TBrowseTree;

// A manual-reset event: stays set until reset; Wait returns at once while set.
class TManualResetEvent {
public:
    explicit TManualResetEvent(bool Initial) : m_set(Initial) {}
    void Set();
    void Reset();
    bool IsSet() const;
    void Wait() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_set;  // under m_mutex
};

// A file or folder of the tree; owns its children. Written on the main
// thread (Scan, AddFiles), only read by the copy thread while it runs.
class TFileEntry {
public:
    TFileEntry(TBrowseTree* Owner, TFileEntry* Parent) : owner(Owner), parent(Parent) {}

    TBrowseTree* owner;
    TFileEntry* parent;
    uint32_t mode = 0;  // st_mode: the type and the permission bits
    // Times in nanoseconds since the epoch; the creation time is kept, not applied.
    int64_t creationTime = 0;
    int64_t lastAccessTime = 0;
    int64_t lastWriteTime = 0;
    int64_t size = 0;  // 0 for folders
    // A name inside the parent folder; a full path for an entry added by
    // path; the scanned folder for the root.
    QString sourceName;
    // The copy's name; the root holds the destination folder.
    QString destinationName;
    bool byPath = false;
    std::vector<std::unique_ptr<TFileEntry>> items;

    QString SourcePath() const;
    QString DestinationPath() const;
    bool IsDirectory() const;
};

using TProgressEvent = std::function<void(TSender Sender, int Progress, const TFileEntry* Entry)>;

class TBrowseTree : public QObject, public TLoggingObject {
public:
    // The most copied between two looks at the stop request.
    static constexpr int64_t kCopyBlock = 0x40000;
    static constexpr int kProgressPeriodMs = 100;
    static constexpr int kProgressScale = 65535;

    explicit TBrowseTree(QObject* Owner = nullptr);
    // Stops a running copy, waiting for it.
    ~TBrowseTree() override;

    // False while a scan or a copy runs.
    bool Scan(const QString& Folder, bool Recursive);
    // Regular files as root entries named "<n> - <name>", n padded to the
    // digits of the path count; true when at least one was added. False
    // while a copy runs.
    bool AddFiles(const QStringList& Paths);
    // Refused (false) while a copy runs: the copy thread reads the entries.
    bool Clear();
    bool StartCopy(const QString& Destination);
    // Asks a running copy to stop; unless NoWait, waits until it has ended.
    // Never with waiting from the copy thread. True when a copy was running.
    bool StopCopy(bool NoWait);

    int64_t TotalSize() const { return m_totalSize; }
    int64_t BytesCopied() const { return m_bytesCopied.load(); }
    const TFileEntry& Root() const { return m_root; }
    bool Busy() const { return m_busy; }
    bool Scanning() const { return m_scanning; }
    // The result of the last copy: every file copied.
    bool CopyResult() const { return m_copyResult.load(); }
    bool DoneSet() const { return m_done.IsSet(); }

    TNotifyEvent OnStartOfScan;
    TNotifyEvent OnEndOfScan;
    TNotifyEvent OnCopyStart;
    TNotifyEvent OnCopyDone;
    TProgressEvent OnProgress;

    // Tests only: called on the copy thread after each block written, with
    // the entry and its bytes written so far.
    std::function<void(const TFileEntry& Entry, int64_t Written)> AfterBlockHook;

private:
    void ListFolder(TFileEntry& Folder, bool Recursive);
    void CopyThreadRun();
    bool CopyEntries(const TFileEntry& Folder);
    bool CopyFile(const TFileEntry& Entry);
    void CopyTerminated();
    void ProgressTick();

    // Main thread: entries, sizes, flags, timer. Shared with the copy thread
    // while it runs: the entries (read only), the buffer (copy thread only),
    // the atomics and the events.
    TFileEntry m_root;
    std::vector<char> m_buffer;
    TManualResetEvent m_stop{false};
    TManualResetEvent m_done{true};
    QTimer* m_timer;
    bool m_busy = false;
    bool m_scanning = false;
    std::atomic<const TFileEntry*> m_current{nullptr};
    std::atomic<int64_t> m_bytesCopied{0};
    std::atomic<bool> m_copyResult{false};
    int64_t m_totalSize = 0;
    std::jthread m_thread;
};

}  // namespace kf
