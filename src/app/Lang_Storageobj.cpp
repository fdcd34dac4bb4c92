#include "app/Lang_Storageobj.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "foundation/log.h"
#include "platform/errors.h"
#include "platform/safe_files.h"

namespace kf {

namespace {

const QString kReadOnlyWrite = QStringLiteral("Attempt to write a data while in ReadOnly mode");

QByteArray Le32(int32_t v)
{
    char b[4];
    qToLittleEndian<int32_t>(v, b);
    return QByteArray(b, 4);
}

}  // namespace

TStorefile::~TStorefile()
{
    Close();
}

void TStorefile::SetActive(bool Value)
{
    if (Value)
        Open();
    else
        Close();
}

void TStorefile::Open()
{
    if (m_file || Filename.isEmpty())
        return;
    const QString path = QFileInfo(Filename).isRelative() ? QDir::current().filePath(Filename) : Filename;
    auto file = std::make_unique<QFile>(path);
    const int64_t headerSize = int64_t(Signature.size()) + 4;
    // Never written through a link or into a pipe or device; never waited on
    // to read (a pipe without a writer would block the open for good).
    QString why;
    const bool mayWrite = !m_readOnly && SafeToSaveOver(path, &why);
    if (!m_readOnly && !mayWrite)
        LogEvent(EVT_WARNING, why);
    if (QFileInfo(path).isFile()) {
        m_forcedReadOnly = !mayWrite;
        bool opened = mayWrite && OpenRegularFile(*file, path, nullptr, QIODevice::ReadWrite);
        if (!opened) {
            m_forcedReadOnly = true;
            opened = OpenRegularFile(*file, path, nullptr, QIODevice::ReadOnly);
        }
        if (!opened)
            return;
        const int64_t size = file->size();
        // Positions are 32-bit in the format.
        if (size < headerSize || size > std::numeric_limits<int32_t>::max())
            return;
        if (file->read(Signature.size()) != Signature)
            return;
        char count[4];
        if (file->read(count, 4) != 4)
            return;
        m_count = qFromLittleEndian<int32_t>(count);
        m_end = size;
    } else {
        // Only a writer makes a file; a reader of a missing file stays closed.
        if (!mayWrite)
            return;
        m_forcedReadOnly = false;
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate))
            return;
        if (file->write(Signature + Le32(0)) != headerSize)
            return;
        m_count = 0;
        m_end = headerSize;
    }
    m_dataStart = headerSize;
    m_pos = m_dataStart;
    m_recNo = 0;
    m_broken = false;
    m_file = std::move(file);
}

void TStorefile::Close()
{
    const bool writable = m_file && !ReadOnly();
    m_forcedReadOnly = false;
    if (!m_file)
        return;
    if (writable && m_file->seek(m_dataStart - 4))
        m_file->write(Le32(m_count));
    m_file->close();
    m_file.reset();
    m_end = 0;
    m_count = 0;
    m_recNo = 0;
    m_pos = 0;
    m_dataStart = 0;
    m_broken = false;
}

bool TStorefile::Eof() const
{
    return !m_file || m_broken || m_pos >= m_end;
}

void TStorefile::Break()
{
    m_broken = true;
}

bool TStorefile::ReadInt32At(int64_t pos, int32_t& value)
{
    char b[4];
    if (pos < m_dataStart - 4 || pos + 4 > m_end || !m_file->seek(pos) || m_file->read(b, 4) != 4)
        return false;
    value = qFromLittleEndian<int32_t>(b);
    return true;
}

bool TStorefile::ReadHead(int64_t pos, RecordHead& head)
{
    int32_t size = 0;
    int32_t tag = 0;
    int32_t trailer = 0;
    if (pos < m_dataStart || !ReadInt32At(pos, size) || size < 8 || pos + 4 + int64_t(size) > m_end)
        return false;
    if (!ReadInt32At(pos + 4, tag) || !ReadInt32At(pos + int64_t(size), trailer) ||
        int64_t(trailer) != int64_t(size) + 4)
        return false;
    head.size = size;
    head.tag = uint32_t(tag);
    return true;
}

bool TStorefile::First()
{
    if (!m_file)
        return false;
    m_recNo = 0;
    m_pos = m_dataStart;
    m_broken = false;
    return true;
}

bool TStorefile::Last()
{
    if (!m_file)
        return false;
    m_broken = false;
    if (m_end <= m_dataStart) {
        m_pos = m_dataStart;
        m_recNo = 0;
        return true;
    }
    int32_t trailer = 0;
    RecordHead head;
    if (!ReadInt32At(m_end - 4, trailer) || trailer < kRecordOverhead ||
        !ReadHead(m_end - trailer, head)) {
        m_pos = m_end;
        Break();
        return true;
    }
    m_pos = m_end - trailer;
    m_recNo = std::max(m_count - 1, 0);
    return true;
}

bool TStorefile::Next()
{
    if (Eof())
        return false;
    RecordHead head;
    if (!ReadHead(m_pos, head)) {
        Break();
        return false;
    }
    m_pos += 4 + int64_t(head.size);
    ++m_recNo;
    return true;
}

bool TStorefile::Prior()
{
    if (!m_file || m_recNo == 0 || m_pos <= m_dataStart)
        return false;
    int32_t trailer = 0;
    RecordHead head;
    if (!ReadInt32At(m_pos - 4, trailer) || trailer < kRecordOverhead ||
        !ReadHead(m_pos - trailer, head) || int64_t(head.size) + 4 != trailer) {
        Break();
        return false;
    }
    m_broken = false;
    m_pos -= trailer;
    --m_recNo;
    return true;
}

void TStorefile::GoTo(int32_t Index)
{
    if (!m_file || Index < 0 || Index >= m_count || Index == m_recNo)
        return;
    const int32_t fromHere = Index - m_recNo;
    const int32_t fromLast = m_count - 1 - Index;
    const int32_t steps = std::abs(fromHere);
    if (Index <= steps && Index <= fromLast) {
        First();
        for (int32_t i = 0; i < Index && Next(); ++i) {
        }
    } else if (fromLast < steps) {
        Last();
        for (int32_t i = 0; i < fromLast && Prior(); ++i) {
        }
    } else if (fromHere > 0) {
        for (int32_t i = 0; i < steps && Next(); ++i) {
        }
    } else {
        for (int32_t i = 0; i < steps && Prior(); ++i) {
        }
    }
}

int32_t TStorefile::DataSize()
{
    RecordHead head;
    if (Eof() || !ReadHead(m_pos, head))
        return 0;
    return head.size - 8;
}

uint32_t TStorefile::ReadData(void* Buffer, int32_t& Size, bool Advance)
{
    RecordHead head;
    if (Eof() || !ReadHead(m_pos, head)) {
        if (!Eof())
            Break();
        Size = 0;
        return 0;
    }
    const int32_t payload = head.size - 8;
    if (Size < 0 || Size > payload)
        Size = payload;
    if (Size > 0 && (!m_file->seek(m_pos + 8) || m_file->read(static_cast<char*>(Buffer), Size) != Size)) {
        Break();
        Size = 0;
        return 0;
    }
    if (Advance)
        Next();
    return head.tag;
}

uint32_t TStorefile::ReadString(QByteArray& S, bool Advance)
{
    S.clear();
    const int32_t length = DataSize();
    if (length > kMaxStringLength) {
        // Too long for a string: the walk ends here.
        Break();
        return 0;
    }
    QByteArray bytes(length, Qt::Uninitialized);
    int32_t size = length;
    const uint32_t tag = ReadData(bytes.data(), size, Advance);
    bytes.truncate(size);
    S = bytes;
    return tag;
}

uint32_t TStorefile::ReadInteger(int32_t& Value, bool Advance)
{
    char b[4];
    // Little-endian bytes of the present value, so a short payload keeps the rest.
    qToLittleEndian<int32_t>(Value, b);
    int32_t size = 4;
    const uint32_t tag = ReadData(b, size, Advance);
    Value = qFromLittleEndian<int32_t>(b);
    return tag;
}

void TStorefile::CheckWritable() const
{
    if (ReadOnly())
        throw Error(kReadOnlyWrite);
}

int32_t TStorefile::AppendData(uint32_t Tag, const void* Buffer, int32_t Len)
{
    CheckWritable();
    if (!m_file || m_broken || m_pos != m_end || Len < 0 ||
        m_end + int64_t(Len) + kRecordOverhead > std::numeric_limits<int32_t>::max())
        return 0;
    QByteArray record = Le32(Len + 8) + Le32(int32_t(Tag));
    record.append(static_cast<const char*>(Buffer), Len);
    record += Le32(Len + kRecordOverhead);
    if (!m_file->seek(m_end) || m_file->write(record) != record.size())
        return 0;
    ++m_count;
    ++m_recNo;
    m_pos += record.size();
    m_end += record.size();
    return m_count;
}

int32_t TStorefile::AppendString(uint32_t Tag, const QByteArray& S)
{
    return AppendData(Tag, S.constData(), int32_t(S.size()));
}

int32_t TStorefile::AppendInteger(uint32_t Tag, int32_t Value)
{
    char b[4];
    qToLittleEndian<int32_t>(Value, b);
    return AppendData(Tag, b, 4);
}

void TStorefile::Erase()
{
    CheckWritable();
    const bool wasActive = Active();
    const QString path = wasActive ? m_file->fileName() : Filename;
    Close();
    QFile::remove(path);
    if (wasActive)
        Open();
}

bool TStorefile::WellFormed()
{
    if (!m_file)
        return false;
    int64_t pos = m_dataStart;
    int64_t records = 0;
    RecordHead head;
    while (pos < m_end) {
        if (!ReadHead(pos, head))
            return false;
        pos += 4 + int64_t(head.size);
        ++records;
    }
    return pos == m_end && records == m_count;
}

}  // namespace kf
