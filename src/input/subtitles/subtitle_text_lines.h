// Line reader for the text subtitle formats (SubRip, SSA/ASS, VobSub index).
// A byte-order mark makes the text Unicode; without one every line keeps its
// bytes as they are, to be decoded later in the code page of its style.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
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
    int Count() const { return m_unicode ? int(m_text.size()) : int(m_bytes.size()); }
    // Unicode: the line. 8-bit: one character per byte (Latin-1), lossless.
    QString Text(int i) const;
    // 8-bit: the line's bytes. Unicode: the line as UTF-8.
    QByteArray Bytes(int i) const;

private:
    bool m_unicode = false;
    QStringList m_text;
    std::vector<QByteArray> m_bytes;
};

}  // namespace kf
