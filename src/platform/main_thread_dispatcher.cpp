/*
 * Hands functions to the main thread, either waiting for them or returning at once. The Qt version
 * sends them as queued calls to an object living on that thread; the manual version keeps a locked
 * queue that ProcessPending empties. In both, Synchronize called on the main thread runs the
 * function directly, since waiting there would block the one thread able to run it. Its exceptions
 * travel back to the waiting caller, while those of posted work end in RunDetached. A
 * mutex-guarded shared pointer holds the dispatcher for the whole process.
 */
#include "platform/main_thread_dispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <exception>

namespace kf {

namespace {

// Work posted for later has nobody to report to: a failure is dropped so it
// cannot unwind through the event loop.
void RunDetached(const std::function<void()>& fn) noexcept
{
    try {
        fn();
    } catch (const std::exception& e) {
        qWarning("Queued main-thread call failed: %s", e.what());
    } catch (...) {
        qWarning("Queued main-thread call failed");
    }
}

}  // namespace

// --- Qt ---------------------------------------------------------------------

QtMainThreadDispatcher::QtMainThreadDispatcher() : m_context(new QObject)
{
    // An object can only be pushed to another thread from the one it lives on, which holds here as
    // it was just created. Without an application object it stays put, and the creating thread
    // counts as the main one.
    if (QCoreApplication* app = QCoreApplication::instance())
        m_context->moveToThread(app->thread());
}

QtMainThreadDispatcher::~QtMainThreadDispatcher()
{
    // A QObject must not be deleted while its own thread may be delivering events to it, so from
    // elsewhere the deletion is left to that thread's event loop.
    if (m_context->thread() == QThread::currentThread())
        delete m_context;
    else
        m_context->deleteLater();
}

bool QtMainThreadDispatcher::IsMainThread() const
{
    return m_context->thread() == QThread::currentThread();
}

void QtMainThreadDispatcher::Synchronize(std::function<void()> fn)
{
    if (IsMainThread()) {
        fn();
        return;
    }
    std::exception_ptr failure;
    // Capturing fn and failure by reference works only because the blocking connection keeps this
    // frame alive until the lambda has finished.
    QMetaObject::invokeMethod(
        m_context,
        [&fn, &failure]() {
            try {
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

void QtMainThreadDispatcher::Post(std::function<void()> fn)
{
    // The function is moved into the lambda because this call returns before it runs.
    QMetaObject::invokeMethod(
        m_context, [fn = std::move(fn)]() { RunDetached(fn); }, Qt::QueuedConnection);
}

// --- manual queue -------------------------------------------------------------

ManualDispatcher::ManualDispatcher() : m_mainThread(std::this_thread::get_id()) {}

bool ManualDispatcher::IsMainThread() const
{
    return std::this_thread::get_id() == m_mainThread;
}

void ManualDispatcher::Post(std::function<void()> fn)
{
    std::lock_guard lock(m_mutex);
    // Wrapping happens on queueing, so ProcessPending can call each entry without catching
    // anything itself.
    m_queue.push_back([fn = std::move(fn)]() { RunDetached(fn); });
}

void ManualDispatcher::Synchronize(std::function<void()> fn)
{
    if (IsMainThread()) {
        fn();
        return;
    }
    // The waiting state is shared so the queued call stays valid even if the
    // caller gave up waiting (it never does today, but the queue may outlive it).
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr failure;
    };
    auto wait = std::make_shared<Wait>();
    {
        // This lock must be released before the wait below, or ProcessPending could not take the
        // entry out and the caller would wait forever.
        std::lock_guard lock(m_mutex);
        m_queue.push_back([wait, &fn]() {
            std::exception_ptr failure;
            try {
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
            // Setting the flag under the mutex keeps the wake-up from slipping in between the
            // waiter's check and its sleep.
            std::lock_guard l(wait->mutex);
            wait->failure = failure;
            wait->finished = true;
            wait->done.notify_all();
        });
    }
    std::unique_lock lock(wait->mutex);
    // The predicate covers stray wake-ups and work that finished before the wait began.
    wait->done.wait(lock, [&] { return wait->finished; });
    if (wait->failure)
        std::rethrow_exception(wait->failure);
}

int ManualDispatcher::ProcessPending()
{
    int ran = 0;
    for (;;) {
        std::function<void()> next;
        {
            // The lock covers only taking the entry, so a running function may post more. If the
            // single queued function posts another, both run and the answer is 2.
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return ran;
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        next();
        ++ran;
    }
}

int ManualDispatcher::PendingCount() const
{
    std::lock_guard lock(m_mutex);
    // A function being run has already left the queue and is not counted.
    return static_cast<int>(m_queue.size());
}

// --- process-wide -------------------------------------------------------------

namespace {
std::mutex g_dispatcherMutex;
std::shared_ptr<MainThreadDispatcher> g_dispatcher;
}  // namespace

std::shared_ptr<MainThreadDispatcher> GetMainThreadDispatcher()
{
    // Held across the creation too, so two threads making the first call get the same dispatcher.
    std::lock_guard lock(g_dispatcherMutex);
    if (!g_dispatcher)
        g_dispatcher = std::make_shared<QtMainThreadDispatcher>();
    return g_dispatcher;
}

void SetMainThreadDispatcher(std::shared_ptr<MainThreadDispatcher> dispatcher)
{
    std::lock_guard lock(g_dispatcherMutex);
    g_dispatcher = std::move(dispatcher);
}

}  // namespace kf
