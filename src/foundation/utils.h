// Small shared helpers: safe run-time formatting, placeholder substitution,
// subtitle line cutting, size and time texts, alignment and byte order.
// Everything here is a free function without state, apart from the two
// platform flags.
#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <type_traits>

class QUrl;

namespace kf {

// ---------------------------------------------------------------------------
// SafeFormat
//
// Applies a format string in the framework's Format syntax to typed arguments:
//   %[index:][-][width][.precision]type, with index, width and precision
//   given as digits or as '*' (taken from the next argument, which must be an
//   integer); types d u x X s f g e n m p (case-insensitive); "%%" is a '%'.
// Any mismatch (too few arguments, an argument of the wrong kind, an unknown
// type, a malformed or oversized specifier) makes the whole call answer the
// format text unchanged. Only the arguments given are ever read.
// ---------------------------------------------------------------------------
class TFormatArg {
public:
    enum class Kind { Integer, Double, String, Pointer };

    // 32-bit integers keep their width so that %x and %u of a negative value
    // show the 32-bit pattern (FFFFFFEA for -22), as 32-bit code expects.
    TFormatArg(int v) : m_kind(Kind::Integer), m_int(v), m_is32(true) {}
    TFormatArg(unsigned v) : m_kind(Kind::Integer), m_int(v), m_is32(true) {}
    TFormatArg(short v) : TFormatArg(int(v)) {}
    TFormatArg(unsigned short v) : TFormatArg(int(v)) {}
    TFormatArg(long v) : m_kind(Kind::Integer), m_int(static_cast<int64_t>(v)) {}
    TFormatArg(unsigned long v) : m_kind(Kind::Integer), m_int(static_cast<int64_t>(v)) {}
    TFormatArg(long long v) : m_kind(Kind::Integer), m_int(static_cast<int64_t>(v)) {}
    TFormatArg(unsigned long long v) : m_kind(Kind::Integer), m_int(static_cast<int64_t>(v)) {}
    TFormatArg(double v) : m_kind(Kind::Double), m_double(v) {}
    TFormatArg(float v) : m_kind(Kind::Double), m_double(v) {}
    TFormatArg(const QString& v) : m_kind(Kind::String), m_string(v) {}
    TFormatArg(QStringView v) : m_kind(Kind::String), m_string(v.toString()) {}
    TFormatArg(QChar v) : m_kind(Kind::String), m_string(v) {}
    TFormatArg(const char* utf8) : m_kind(Kind::String), m_string(QString::fromUtf8(utf8)) {}
    TFormatArg(const void* p)
        : m_kind(Kind::Pointer), m_int(static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)))
    {
    }
    // A Boolean or a char is almost always a mistake here; refuse at compile time.
    TFormatArg(bool) = delete;
    TFormatArg(char) = delete;

    Kind kind() const { return m_kind; }
    int64_t integer() const { return m_int; }
    bool is32() const { return m_is32; }
    double floating() const { return m_double; }
    const QString& string() const { return m_string; }

private:
    Kind m_kind;
    int64_t m_int = 0;
    bool m_is32 = false;
    double m_double = 0.0;
    QString m_string;
};

QString SafeFormat(const QString& Format, std::span<const TFormatArg> Args);
QString SafeFormat(const QString& Format, std::initializer_list<TFormatArg> Args);

// SafeFormat("%s: %d", name, count) — each argument becomes a TFormatArg.
template <typename... A>
requires(std::is_constructible_v<TFormatArg, const A&>&&...) QString
    SafeFormat(const QString& Format, const A&... Args)
{
    if constexpr (sizeof...(A) == 0) {
        return SafeFormat(Format, std::span<const TFormatArg>());
    } else {
        const TFormatArg list[] = {TFormatArg(Args)...};
        return SafeFormat(Format, std::span<const TFormatArg>(list));
    }
}

// Like SafeFormat, but tells whether the format could be applied.
bool TryFormat(const QString& Format, std::span<const TFormatArg> Args, QString& Result);

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// Moves Pos (0-based) to the first Open at or after it (or to the end) and
// answers the characters up to the next Close, leaving Pos after the Close.
// Without a Close the answer is empty and Pos ends at the end of the text.
QString ExtractDelimitedText(const QString& Text, qsizetype& Pos, QChar Open, QChar Close);

// "{name1,name2}body": every {nameN} of the body becomes Args[N] (empty when
// there are fewer arguments). A text without a header is returned unchanged.
QString ReplaceBracedPlaceholders(const QString& Text, const QStringList& Args);

QChar LowerCaseAsciiChar(QChar C);

// Set of separator characters by byte value; characters above U+00FF are
// never separators.
using TByteSet = std::bitset<256>;
TByteSet MakeByteSet(QStringView Chars);

// Cuts one line off the front of Text near the 0-based index Position,
// searching alternately backward and forward (forward no further than Limit).
void CutTextLineAtSeparator(QString& Text, const TByteSet& Separators, int Position, QString& Line,
                            int Limit);
// Cuts one line off the front of Text, searching backward only from the
// 1-based Position down to max(1, 2*Centre - Position).
void CutTextLineAtSeparatorAlt(QString& Text, const TByteSet& Separators, int Centre, QString& Line,
                               int Position);

// Trim as the subtitle code expects: blanks and control characters (<= U+0020).
QString TrimControl(const QString& Text);

// Compares the numbers embedded in two texts, one after the other
// ("6.0.7.3928" < "6.0.10.1"); negative, 0 or positive.
int CompareNumberedText(const QString& A, const QString& B);

// Replaces the characters a file name cannot hold.
QString SanitizeFileName(const QString& Text);

QString FormatByteSize(int64_t Bytes);
QString FormatMegabytes(int64_t Bytes);
// DateTime in days (whole days are ignored); "62:03" for 1 h 2 min 3 s.
QString FormatMinutesSeconds(QChar Separator, double DateTime);

// The user's documents folder, empty when there is none.
QString GetMyDocumentsFolder();

// Opens a folder, one of our own text or log files, or an https address with
// the desktop's handler. Anything else (programs, scripts, other schemes) is
// refused with false; nothing is ever run.
bool OpenDocument(const QString& Path);
// The opener that OpenDocument hands the checked address to; tests install
// their own. Passing an empty function restores the desktop opener.
using TDocumentOpener = std::function<bool(const QUrl&)>;
void SetDocumentOpener(TDocumentOpener Opener);

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------
constexpr uint32_t AlignUp(uint32_t V, uint32_t N)
{
    return (V + N - 1) & ~(N - 1);
}
// Note the argument order: the power of two first.
constexpr int64_t AlignUp64(int64_t N, int64_t V)
{
    return (V + N - 1) & ~(N - 1);
}

// Smallest value (signed); an empty array raises EAssertionFailed.
int64_t MinInt64Array(std::span<const int64_t> Values);
inline int64_t MinInt64Array(std::initializer_list<int64_t> Values)
{
    return MinInt64Array(std::span<const int64_t>(Values.begin(), Values.size()));
}

constexpr uint32_t SwapBytes32(uint32_t V)
{
    return (V >> 24) | ((V >> 8) & 0x0000FF00u) | ((V << 8) & 0x00FF0000u) | (V << 24);
}
constexpr uint16_t SwapBytes16(uint16_t V)
{
    return static_cast<uint16_t>((V >> 8) | (V << 8));
}

// ---------------------------------------------------------------------------
// Platform flags. Both stay false on Linux; DetectWindowsVersion sets them.
// ---------------------------------------------------------------------------
extern bool IsWin9x;
extern bool IsVista;
void DetectWindowsVersion();

}  // namespace kf
