/*
 * Keeps log text in one zero-terminated heap buffer that lives for the whole process and is
 * reached through Buffer(). The functions take the buffer's mutex before they touch it, so
 * appends, reads and clears may come from different threads. Capture hooks FFmpeg's messages into
 * EngineLogAppend, and SaveEngineLog writes a copy of the collected text to a file.
 */
#include "engine/engine_log.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/U_FileCluster.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/ffmpeg_io.h"

namespace kf {

namespace {

struct EngineLogBuffer {
    std::mutex mutex;
    char* data = nullptr;
    int64_t length = 0;
    int64_t capacity = 0;

    ~EngineLogBuffer() { std::free(data); }

    // Caller holds the mutex.
    bool Grow(int64_t n)
    {
        // One byte is added for the closing zero. With an empty buffer, n = 65535 needs 65536
        // bytes and gets 131072, since the rounding goes one step past an exact multiple.
        const int64_t needed = length + n + 1;
        if (needed > capacity) {
            const int64_t newCapacity = (needed / kEngineLogStep + 1) * kEngineLogStep;
            char* p = static_cast<char*>(std::realloc(data, static_cast<size_t>(newCapacity)));
            if (!p)
                return false;  // the old block and its text stay
            data = p;
            capacity = newCapacity;
        }
        return data != nullptr;
    }
};

EngineLogBuffer& Buffer()
{
    // Built on first use, which the language makes thread-safe.
    static EngineLogBuffer buffer;
    return buffer;
}

}  // namespace

void EngineLogAppend(const char* text, size_t size)
{
    if (!text)
        return;
    // The cut comes before the search for a zero, so no more than 4096 bytes of text are looked
    // at.
    const size_t limit = std::min<size_t>(size, kEngineLogMessageMax);
    const void* zero = std::memchr(text, 0, limit);
    const int64_t n = zero ? static_cast<const char*>(zero) - text : static_cast<int64_t>(limit);
    if (n == 0)
        return;
    auto& b = Buffer();
    std::lock_guard lock(b.mutex);
    if (!b.Grow(n))
        return;
    std::memcpy(b.data + b.length, text, static_cast<size_t>(n));
    b.length += n;
    b.data[b.length] = 0;
}

void EngineLogAppend(const char* text)
{
    if (text)
        EngineLogAppend(text, strnlen(text, kEngineLogMessageMax));
}

bool GrowEngineLog(int64_t n)
{
    auto& b = Buffer();
    std::lock_guard lock(b.mutex);
    return b.Grow(n);
}

void ClearEngineLog()
{
    auto& b = Buffer();
    std::lock_guard lock(b.mutex);
    std::free(b.data);
    b.data = nullptr;
    b.length = 0;
    b.capacity = 0;
}

int64_t EngineLogLength()
{
    auto& b = Buffer();
    std::lock_guard lock(b.mutex);
    return b.length;
}

int64_t EngineLogCapacity()
{
    auto& b = Buffer();
    std::lock_guard lock(b.mutex);
    return b.capacity;
}

QByteArray EngineLogText()
{
    auto& b = Buffer();
    std::lock_guard lock(b.mutex);
    return b.data ? QByteArray(b.data, static_cast<qsizetype>(b.length)) : QByteArray();
}

bool SaveEngineLog(const QString& fileName)
{
    try {
        // The old file goes first, so that an empty log does not leave an earlier job's text
        // behind.
        WideDeleteFile(fileName);
        // A copy keeps the lock short: codec threads may be logging.
        const QByteArray text = EngineLogText();
        if (text.isEmpty())
            return false;
        auto file = TWFileStream::CreateWide(fileName, fmCreate);
        if (!file)
            return false;
        file->Write(text.constData(), text.size());
        return true;
    } catch (...) {
        return false;
    }
}

void SetEngineLogCapture(bool on)
{
    if (on) {
        // Clearing before the hook is set keeps the first captured messages.
        ClearEngineLog();
        SetFFmpegLogCapture([](const QByteArray& line) {
            EngineLogAppend(line.constData(), static_cast<size_t>(line.size()));
        });
    } else {
        SetFFmpegLogCapture(nullptr);
    }
}

}  // namespace kf
