// Running work on the main thread from any thread.
//
// Synchronize runs a function on the main thread while the caller waits for
// it; Post queues a function to run there later and returns at once. The
// application installs the Qt dispatcher; tests use the manual queue and
// decide themselves when queued work runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace kf {

class MainThreadDispatcher {
public:
    virtual ~MainThreadDispatcher() = default;

    // Runs fn on the main thread and returns when it has finished. Called on
    // the main thread itself, fn runs directly. An exception thrown by fn is
    // rethrown to the caller.
    virtual void Synchronize(std::function<void()> fn) = 0;
    // Queues fn to run later on the main thread, in posting order. An
    // exception thrown by fn is caught there and dropped.
    virtual void Post(std::function<void()> fn) = 0;
    // True when called on the thread that runs the queued work.
    virtual bool IsMainThread() const = 0;
};

// Delivers through the Qt event loop of the thread that owns the
// application object (QMetaObject::invokeMethod, blocking-queued resp. queued).
class QtMainThreadDispatcher : public MainThreadDispatcher {
public:
    QtMainThreadDispatcher();
    ~QtMainThreadDispatcher() override;
    QtMainThreadDispatcher(const QtMainThreadDispatcher&) = delete;
    QtMainThreadDispatcher& operator=(const QtMainThreadDispatcher&) = delete;

    void Synchronize(std::function<void()> fn) override;
    void Post(std::function<void()> fn) override;
    bool IsMainThread() const override;

private:
    QObject* m_context;  // lives on the main thread; queued calls target it
};

// A queue that runs only when the test says so. The main thread is the one
// that created the dispatcher. Synchronize from another thread blocks until
// the main thread calls ProcessPending.
class ManualDispatcher : public MainThreadDispatcher {
public:
    ManualDispatcher();

    void Synchronize(std::function<void()> fn) override;
    void Post(std::function<void()> fn) override;
    bool IsMainThread() const override;

    // Runs queued work (including work queued while running) until the queue
    // is empty; answers how many functions ran. Main thread only.
    int ProcessPending();
    // Number of functions waiting.
    int PendingCount() const;

private:
    std::thread::id m_mainThread;
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};

// The process-wide dispatcher. Until one is installed, the first call creates
// a Qt dispatcher (the application object must exist by then). Callers keep
// the answer while they use it, so a replacement never pulls it away.
std::shared_ptr<MainThreadDispatcher> GetMainThreadDispatcher();
// Installs the process-wide dispatcher (nullptr: back to the lazy Qt one).
// Install it on the main thread before other threads start using it.
void SetMainThreadDispatcher(std::shared_ptr<MainThreadDispatcher> dispatcher);

}  // namespace kf
