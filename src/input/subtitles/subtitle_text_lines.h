// Line reader for the text subtitle formats (SubRip, SSA/ASS, VobSub index).
// A byte-order mark makes the text Unicode; without one every line keeps its
// bytes as they are, to be decoded later in the code page of its style.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace kf {

class TMemoryStream;

class TSubtitleTextLines {
public:
    // Larger files are no subtitles; refusing them keeps memory bounded.
    static constexpr int64_t kMaxSize = 64 * 1024 * 1024;

    // False (and no lines) when the file is missing, unreadable or too large.
    // utf8WhenValid: text without a mark that is valid UTF-8 is read as
    // Unicode too.
    bool LoadFromFile(const QString& path, bool utf8WhenValid = false);
    // The whole stream from its start; false when it is too large.
    bool LoadFromStream(TMemoryStream& stream, bool utf8WhenValid = false);
    bool LoadFromBytes(const QByteArray& data, bool utf8WhenValid = false);

    // The text began with a UTF-8 or UTF-16 byte-order mark.
    bool Unicode() const { return m_unicode; }
    int Count() const { return int(m_lines.size()); }
    // Unicode: the line. 8-bit: one character per byte (Latin-1), lossless.
    QString Text(int i) const;
    // 8-bit: the line's bytes. Unicode: the line as UTF-8.
    QByteArray Bytes(int i) const;
    // Text(i) without a copy of its own, for readers that walk a large file:
    // Unicode: a view into the text; 8-bit: scratch filled with the line (its
    // capacity is reused), valid until scratch changes.
    QStringView View(int i, QString& scratch) const;
    // 8-bit: Bytes(i) without a copy; Unicode: empty.
    QByteArrayView ByteView(int i) const;

private:
    // Where a line lies in the whole text; a file is at most kMaxSize long.
    struct Span {
        uint32_t begin;
        uint32_t size;
    };
    static_assert(kMaxSize <= int64_t(UINT32_MAX));

    void Reset();

    bool m_unicode = false;
    QString m_text;      // Unicode: the whole decoded text
    QByteArray m_bytes;  // 8-bit: the whole file
    std::vector<Span> m_lines;
};

}  // namespace kf
