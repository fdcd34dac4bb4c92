#include "input/subtitles/subtitle_text_lines.h"

#include <QFile>
#include <QStringDecoder>

#include "platform/safe_files.h"
#include "platform/stream.h"

namespace kf {

namespace {

int Code(char c) { return static_cast<unsigned char>(c); }
int Code(QChar c) { return c.unicode(); }

// Lines end at CRLF, LF or CR; a final terminator adds no empty line. Only
// the places are kept: a copy of each line cost an allocation per line.
template <class Text, class Span>
void SplitLines(const Text& text, std::vector<Span>& out)
{
    const qsizetype n = text.size();
    out.clear();
    // Roughly the lines of a subtitle file; spares most regrowth.
    out.reserve(size_t(n / 24));
    qsizetype start = 0;
    const auto* d = text.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const int c = Code(d[i]);
        if (c == '\n' || c == '\r') {
            out.push_back(Span{uint32_t(start), uint32_t(i - start)});
            if (c == '\r' && i + 1 < n && Code(d[i + 1]) == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        out.push_back(Span{uint32_t(start), uint32_t(n - start)});
}

}  // namespace

void TSubtitleTextLines::Reset()
{
    m_text.clear();
    m_bytes.clear();
    m_lines.clear();
    m_unicode = false;
}

bool TSubtitleTextLines::LoadFromFile(const QString& path, bool utf8WhenValid)
{
    Reset();
    QByteArray data;
    if (!ReadRegularFile(path, kMaxSize, data))
        return false;
    return LoadFromBytes(data, utf8WhenValid);
}

bool TSubtitleTextLines::LoadFromStream(TMemoryStream& stream, bool utf8WhenValid)
{
    if (stream.Size() > kMaxSize) {
        Reset();
        return false;
    }
    return LoadFromBytes(stream.Data(), utf8WhenValid);
}

bool TSubtitleTextLines::LoadFromBytes(const QByteArray& data, bool utf8WhenValid)
{
    Reset();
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
            m_bytes = data;
            SplitLines(m_bytes, m_lines);
            return true;
        }
        m_unicode = true;
        m_text = text;
        SplitLines(m_text, m_lines);
        return true;
    } else {
        m_bytes = data;
        SplitLines(m_bytes, m_lines);
        return true;
    }
    m_unicode = true;
    // The decoder would swallow the mark itself; we took it off already.
    QStringDecoder dec(enc, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    m_text = dec.decode(QByteArrayView(data).sliced(skip));
    SplitLines(m_text, m_lines);
    return true;
}

QString TSubtitleTextLines::Text(int i) const
{
    if (i < 0 || i >= Count())
        return {};
    const Span l = m_lines[size_t(i)];
    return m_unicode ? m_text.mid(l.begin, l.size) : QString::fromLatin1(m_bytes.constData() + l.begin, l.size);
}

QByteArray TSubtitleTextLines::Bytes(int i) const
{
    if (i < 0 || i >= Count())
        return {};
    const Span l = m_lines[size_t(i)];
    return m_unicode ? QStringView(m_text).sliced(l.begin, l.size).toUtf8() : m_bytes.mid(l.begin, l.size);
}

QStringView TSubtitleTextLines::View(int i, QString& scratch) const
{
    if (i < 0 || i >= Count())
        return {};
    const Span l = m_lines[size_t(i)];
    if (m_unicode)
        return QStringView(m_text).sliced(l.begin, l.size);
    // Shrinking keeps the capacity, so a file costs one buffer, not one per line.
    scratch.resize(l.size);
    char16_t* out = reinterpret_cast<char16_t*>(scratch.data());
    const auto* in = reinterpret_cast<const unsigned char*>(m_bytes.constData()) + l.begin;
    for (uint32_t k = 0; k < l.size; ++k)
        out[k] = in[k];
    return scratch;
}

QByteArrayView TSubtitleTextLines::ByteView(int i) const
{
    if (m_unicode || i < 0 || i >= Count())
        return {};
    const Span l = m_lines[size_t(i)];
    return QByteArrayView(m_bytes).sliced(l.begin, l.size);
}

}  // namespace kf
