#include "input/subtitles/subtitle_text_lines.h"

#include <QFile>
#include <QStringDecoder>

#include "platform/safe_files.h"
#include "platform/stream.h"

namespace kf {

namespace {

int Code(char c) { return static_cast<unsigned char>(c); }
int Code(QChar c) { return c.unicode(); }

template <class Out, class Text>
void SplitLines(const Text& text, Out& out)
{
    // Lines end at CRLF, LF or CR; a final terminator adds no empty line.
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const int c = Code(text.at(i));
        if (c == '\n' || c == '\r') {
            out.push_back(text.mid(start, i - start));
            if (c == '\r' && i + 1 < n && Code(text.at(i + 1)) == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        out.push_back(text.mid(start));
}

}  // namespace

bool TSubtitleTextLines::LoadFromFile(const QString& path, bool utf8WhenValid)
{
    m_text.clear();
    m_bytes.clear();
    m_unicode = false;
    QByteArray data;
    if (!ReadRegularFile(path, kMaxSize, data))
        return false;
    return LoadFromBytes(data, utf8WhenValid);
}

bool TSubtitleTextLines::LoadFromStream(TMemoryStream& stream, bool utf8WhenValid)
{
    if (stream.Size() > kMaxSize) {
        m_text.clear();
        m_bytes.clear();
        m_unicode = false;
        return false;
    }
    return LoadFromBytes(stream.Data(), utf8WhenValid);
}

bool TSubtitleTextLines::LoadFromBytes(const QByteArray& data, bool utf8WhenValid)
{
    m_text.clear();
    m_bytes.clear();
    m_unicode = false;
    if (data.size() > kMaxSize)
        return false;
    const auto* b = reinterpret_cast<const uint8_t*>(data.constData());
    const qsizetype n = data.size();
    QStringDecoder::Encoding enc;
    qsizetype skip = 0;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        enc = QStringDecoder::Utf8;
        skip = 3;
    } else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        enc = QStringDecoder::Utf16LE;
        skip = 2;
    } else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        enc = QStringDecoder::Utf16BE;
        skip = 2;
    } else if (utf8WhenValid) {
        QStringDecoder probe(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = probe.decode(data);
        if (probe.hasError()) {
            SplitLines(data, m_bytes);
            return true;
        }
        m_unicode = true;
        SplitLines(text, m_text);
        return true;
    } else {
        SplitLines(data, m_bytes);
        return true;
    }
    m_unicode = true;
    // The decoder would swallow the mark itself; we took it off already.
    QStringDecoder dec(enc, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = dec.decode(QByteArrayView(data).sliced(skip));
    SplitLines(text, m_text);
    return true;
}

QString TSubtitleTextLines::Text(int i) const
{
    if (i < 0 || i >= Count())
        return {};
    return m_unicode ? m_text.at(i) : QString::fromLatin1(m_bytes[size_t(i)]);
}

QByteArray TSubtitleTextLines::Bytes(int i) const
{
    if (i < 0 || i >= Count())
        return {};
    return m_unicode ? m_text.at(i).toUtf8() : m_bytes[size_t(i)];
}

}  // namespace kf
