/*
 * Delivers scripted burn events to a sink from one background thread. A start call records its
 * arguments and queues RunScript through Raise; Run, started by Init, takes the events out in
 * order and calls the sink, while WaitIdle lets a test wait for the last delivery. m_mutex guards
 * the queue, the sink and the delivering flag, but not the script fields. Events raised before
 * Init stay queued until the thread exists.
 */
#include "platform/burn/burn_engine.h"

namespace kf {

FakeBurnEngine::FakeBurnEngine() = default;

FakeBurnEngine::~FakeBurnEngine()
{
    Free();
}

int FakeBurnEngine::Init()
{
    if (InitResult != 0)
        return InitResult;
    if (!m_thread.joinable())
        m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
    return 0;
}

// Must not be called from the sink, as the thread would then join itself. Events still queued are
// discarded by Run on its way out.
void FakeBurnEngine::Free()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_wake.notify_all();
        m_thread.join();
    }
    Freed = true;
}

void FakeBurnEngine::SetEventSink(TBurnEventSink Sink)
{
    std::lock_guard lock(m_mutex);
    m_sink = std::move(Sink);
}

void FakeBurnEngine::Raise(int32_t Code, int32_t Value, const QString& Text)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({Code, Value, Text});
    }
    m_wake.notify_all();
}

void FakeBurnEngine::WaitIdle()
{
    std::unique_lock lock(m_mutex);
    // Run pops an event before delivering it, so an empty queue alone does not mean the sink has
    // returned.
    m_idle.wait(lock,
                [this] { return (m_queue.empty() && !m_delivering) || !m_thread.joinable(); });
}

void FakeBurnEngine::Run(std::stop_token Stop)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, Stop, [this] { return !m_queue.empty(); });
        if (Stop.stop_requested())
            break;
        const Event event = std::move(m_queue.front());
        m_queue.pop_front();
        // Copied and then called unlocked, so the sink may call Raise itself; a sink replaced
        // meanwhile still gets this event.
        const TBurnEventSink sink = m_sink;
        m_delivering = true;
        lock.unlock();
        if (sink)
            sink(event.Code, event.Value, event.Text);
        lock.lock();
        m_delivering = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
    m_queue.clear();
    m_idle.notify_all();
}

// Returns without waiting for delivery. The default script queues five events, ending in code 9
// with value 17, BWR_DONE.
void FakeBurnEngine::RaiseScript()
{
    ++Starts;
    for (const Event& e : RunScript)
        Raise(e.Code, e.Value, e.Text);
}

QString FakeBurnEngine::GetDvdWriterName(int32_t Index)
{
    return Index >= 0 && Index < int32_t(Writers.size()) ? Writers[size_t(Index)].Name : QString();
}

// The first match wins; without one the earlier selection stays.
bool FakeBurnEngine::SetWriterByDosDevice(const QString& Device)
{
    for (size_t i = 0; i < Writers.size(); ++i) {
        if (Writers[i].Device == Device) {
            SelectedWriter = int32_t(i);
            return true;
        }
    }
    return false;
}

QString FakeBurnEngine::GetWriterDosDevice(int32_t Index)
{
    return Index >= 0 && Index < int32_t(Writers.size()) ? Writers[size_t(Index)].Device
                                                         : QString();
}

QString FakeBurnEngine::GetDeviceName(const QString& Device)
{
    for (const Writer& w : Writers)
        if (w.Device == Device)
            return w.Name;
    return {};
}

QStringList FakeBurnEngine::GetDevicePaths()
{
    QStringList paths;
    for (const Writer& w : Writers)
        paths << w.Device;
    return paths;
}

void FakeBurnEngine::StartWriting(const QString& Folder, const QString& DiscName)
{
    LastFolder = Folder;
    LastDiscName = DiscName;
    RaiseScript();
}

void FakeBurnEngine::StartDataWriting(const QString& Folder, const QString& DiscName)
{
    LastFolder = Folder;
    LastDiscName = DiscName;
    RaiseScript();
}

void FakeBurnEngine::StartIsoWriting(const QString& Image)
{
    LastImage = Image;
    RaiseScript();
}

// Both flags are ignored, and the script is the same one a write raises.
void FakeBurnEngine::Blank(bool, bool)
{
    RaiseScript();
}

}  // namespace kf
