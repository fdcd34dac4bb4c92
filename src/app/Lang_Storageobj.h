// A record file: a signature, a record count and tagged records that can be
// walked both ways. Each record is its size (the bytes after the size field),
// a tag, the payload and a trailer holding the whole record's length, all
// integers 32-bit little-endian. The language files are such files.
//
// The file is outside input: every size and trailer is checked against the
// file before it is followed, and a record that does not fit ends the walk
// (the store then reports "at end"); no read ever raises.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>

namespace kf {

class TStorefile {
public:
    // Longest payload a string read accepts.
    static constexpr int32_t kMaxStringLength = 65536;
    // Size field, tag and trailer around a payload.
    static constexpr int32_t kRecordOverhead = 12;

    TStorefile() = default;
    // Closes the file (writing the count).
    ~TStorefile();
    TStorefile(const TStorefile&) = delete;
    TStorefile& operator=(const TStorefile&) = delete;

    QByteArray Signature;
    // A name without folder is taken in the current folder.
    QString Filename;

    // True also when the file could only be opened for reading.
    bool ReadOnly() const { return m_readOnly || m_forcedReadOnly; }
    void SetReadOnly(bool v) { m_readOnly = v; }

    bool Active() const { return m_file != nullptr; }
    // Opens (an existing file, or creates a missing one unless read-only)
    // or closes (writing the record count).
    void SetActive(bool Value);

    int32_t RecordCount() const { return m_count; }
    // Closed, at the end of the last record, or stopped at a broken record.
    bool Eof() const;
    // The walk stopped at a record that does not fit the file.
    bool Broken() const { return m_broken; }
    int32_t RecNo() const { return m_recNo; }

    bool First();
    bool Last();
    bool Next();
    bool Prior();
    void GoTo(int32_t Index);

    // Payload length of the current record; 0 at end.
    int32_t DataSize();
    // Copies the current payload into Buffer: Size in is the wanted length
    // (negative or too large: the payload's), out what was read. Answers the
    // tag; 0 with Size 0 at end.
    uint32_t ReadData(void* Buffer, int32_t& Size, bool Advance);
    // A payload over kMaxStringLength breaks the walk: S empty, tag 0.
    uint32_t ReadString(QByteArray& S, bool Advance);
    // A shorter payload fills only its first bytes of Value.
    uint32_t ReadInteger(int32_t& Value, bool Advance);

    // Append at the end of the file; the new count, or 0 when the store is
    // not open or not at its end. Raise kf::Error when read-only.
    int32_t AppendData(uint32_t Tag, const void* Buffer, int32_t Len);
    int32_t AppendString(uint32_t Tag, const QByteArray& S);
    int32_t AppendInteger(uint32_t Tag, int32_t Value);
    // Deletes the file; an open store is opened again on a new empty file.
    void Erase();

    // Walks every record from the first without moving the store: true when
    // each one fits, the last ends at the end of the file and their number
    // equals the header's count.
    bool WellFormed();

private:
    struct RecordHead {
        int32_t size = 0;  // bytes after the size field
        uint32_t tag = 0;
    };
    // The head of the record at pos, checked whole (size, room, trailer).
    bool ReadHead(int64_t pos, RecordHead& head);
    bool ReadInt32At(int64_t pos, int32_t& value);
    // Marks the walk as stopped at a broken record.
    void Break();
    void CheckWritable() const;
    void Open();
    void Close();

    bool m_readOnly = false;
    bool m_forcedReadOnly = false;
    bool m_broken = false;
    std::unique_ptr<QFile> m_file;
    int64_t m_end = 0;
    int32_t m_count = 0;
    int32_t m_recNo = 0;
    int64_t m_pos = 0;
    int64_t m_dataStart = 0;
};

}  // namespace kf
