// A small 64-bit byte stream base (in place of the class library's stream),
// plus a memory stream. Positions and sizes are signed 64-bit.
#pragma once

#include <QByteArray>
#include <cstdint>

#include "platform/errors.h"

namespace kf {

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to count bytes; answers the number read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to count bytes; answers the number written. A count below the
    // request means the stream could not take more.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Moves the position; answers the new one. A resulting negative position
    // raises EStreamError.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual int64_t Size();
    // Streams that cannot change their size raise EStreamError.
    virtual void SetSize(int64_t newSize);

    int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(int64_t pos) { Seek(pos, SeekOrigin::Begin); }

    // Exactly count bytes or EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source (count 0: all of source from its start).
    int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(QByteArray data) : m_data(std::move(data)) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return m_data.size(); }
    void SetSize(int64_t newSize) override;

    const QByteArray& Data() const { return m_data; }
    QByteArray& Data() { return m_data; }

private:
    QByteArray m_data;
    int64_t m_pos = 0;
};

}  // namespace kf
