/*
 * Builds exact transfers, copying and size queries on the virtual Read, Write and Seek, and
 * implements those three over a byte array. The raw calls answer short counts, while the exact
 * ones turn a lack of progress into an exception. Reading and writing share one position, so
 * reading back what was just written needs a seek first.
 */
#include "platform/stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kf {

int64_t TStream::Size()
{
    // The old position is noted before the jump to the end and restored afterwards, so the caller
    // sees no move.
    const int64_t pos = Seek(0, SeekOrigin::Current);
    const int64_t end = Seek(0, SeekOrigin::End);
    Seek(pos, SeekOrigin::Begin);
    return end;
}

void TStream::SetSize(int64_t)
{
    throw EStreamError(QStringLiteral("Stream size cannot be changed"));
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t n = Read(p + done, count - done);
        // A short read is simply continued; no progress is the error. Bytes read before it stay in
        // the buffer and the position stays advanced.
        if (n <= 0)
            throw EReadError(QStringLiteral("Stream read error"));
        done += n;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    const auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t n = Write(p + done, count - done);
        if (n <= 0)
            throw EWriteError(QStringLiteral("Stream write error"));
        done += n;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    if (count == 0) {
        // A count of 0 rewinds the source; a positive count copies from where the source stands.
        source.SetPosition(0);
        count = source.Size();
    }
    // At most 1 MiB is held at once: 2.5 MiB goes over in chunks of 1, 1 and 0.5.
    std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    int64_t left = count;
    while (left > 0) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || m_pos >= m_data.size())
        return 0;
    const int64_t n = std::min<int64_t>(count, m_data.size() - m_pos);
    std::memcpy(buffer, m_data.constData() + m_pos, static_cast<size_t>(n));
    m_pos += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    // A write may start past the end: with 4 bytes held and position 10, writing 2 grows the array
    // to 12 and zeroes bytes 4 to 9.
    if (m_pos + count > m_data.size()) {
        // QByteArray::resize leaves new bytes undefined: zero the gap explicitly.
        const int64_t old = m_data.size();
        m_data.resize(m_pos + count);
        if (m_pos > old)
            std::memset(m_data.data() + old, 0, static_cast<size_t>(m_pos - old));
    }
    std::memcpy(m_data.data() + m_pos, buffer, static_cast<size_t>(count));
    m_pos += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin)
{
    int64_t base = 0;
    switch (origin) {
    case SeekOrigin::Begin: base = 0; break;
    case SeekOrigin::Current: base = m_pos; break;
    case SeekOrigin::End: base = m_data.size(); break;
    }
    const int64_t pos = base + offset;
    if (pos < 0)
        throw EStreamError(QStringLiteral("Invalid stream position"));
    m_pos = pos;
    return m_pos;
}

void TMemoryStream::SetSize(int64_t newSize)
{
    if (newSize < 0)
        throw EStreamError(QStringLiteral("Invalid stream size"));
    const int64_t old = m_data.size();
    m_data.resize(newSize);
    if (newSize > old)
        std::memset(m_data.data() + old, 0, static_cast<size_t>(newSize - old));
    // Shrinking pulls the position back to the new end; growing leaves it.
    m_pos = std::min(m_pos, newSize);
}

}  // namespace kf
