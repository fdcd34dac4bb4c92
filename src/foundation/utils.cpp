#include "foundation/utils.h"

#include "platform/errors.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include <sys/stat.h>

namespace kf {

bool IsWin9x = false;
bool IsVista = false;

void DetectWindowsVersion()
{
    IsWin9x = false;
    IsVista = false;
}

// ---------------------------------------------------------------------------
// SafeFormat
// ---------------------------------------------------------------------------
namespace {

// Widths and precisions come from translated texts, i.e. from files: keep
// them to sizes a message can sensibly use.
constexpr int kMaxWidth = 4096;
constexpr int kMaxFloatPrecision = 18;

QString UnsignedDigits(uint64_t v, int base)
{
    return QString::number(v, base).toUpper();
}

QString ZeroPad(const QString& digits, int precision)
{
    if (precision > digits.size())
        return QString(precision - digits.size(), u'0') + digits;
    return digits;
}

QString NonFinite(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// Mantissa digits (trailing zeros removed, at least one digit) and decimal
// exponent of |v| rounded to `significant` digits.
void DecimalDigits(double v, int significant, QString& digits, int& exponent)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", significant - 1, std::fabs(v));
    const QString text = QString::fromLatin1(buf);
    const qsizetype e = text.indexOf(u'e');
    QString mant = text.left(e);
    mant.remove(u'.');
    exponent = text.mid(e + 1).toInt();
    while (mant.size() > 1 && mant.endsWith(u'0'))
        mant.chop(1);
    digits = mant;
}

QString FormatFixed(double v, int precision)
{
    if (!std::isfinite(v))
        return NonFinite(v);
    QString s = QString::number(v, 'f', precision);
    if (s.startsWith(u'-') && s.mid(1).count(u'0') + s.mid(1).count(u'.') == s.size() - 1)
        s.remove(0, 1);  // no "-0.00"
    return s;
}

QString FormatThousands(double v, int precision)
{
    QString s = FormatFixed(v, precision);
    if (!std::isfinite(v))
        return s;
    const bool negative = s.startsWith(u'-');
    if (negative)
        s.remove(0, 1);
    qsizetype dot = s.indexOf(u'.');
    if (dot < 0)
        dot = s.size();
    for (qsizetype i = dot - 3; i > 0; i -= 3)
        s.insert(i, u',');
    return negative ? u'-' + s : s;
}

QString FormatExponent(double v, int precision)
{
    if (!std::isfinite(v))
        return NonFinite(v);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", precision - 1, v);
    QString s = QString::fromLatin1(buf);
    const qsizetype e = s.indexOf(u'E');
    QString exp = s.mid(e + 2);
    while (exp.size() < 3)
        exp.prepend(u'0');
    return s.left(e + 2) + exp;
}

QString FormatGeneral(double v, int precision)
{
    if (!std::isfinite(v))
        return NonFinite(v);
    if (v == 0.0)
        return QStringLiteral("0");
    QString digits;
    int x = 0;
    DecimalDigits(v, precision, digits, x);
    QString out = v < 0 ? QStringLiteral("-") : QString();
    if (x < -5 || x >= precision) {
        out += digits.left(1);
        if (digits.size() > 1)
            out += u'.' + digits.mid(1);
        out += u'E' + QString::number(x);
        return out;
    }
    if (x >= 0) {
        QString intPart = digits.left(x + 1);
        if (intPart.size() < x + 1)
            intPart += QString(x + 1 - intPart.size(), u'0');
        out += intPart;
        if (digits.size() > x + 1)
            out += u'.' + digits.mid(x + 1);
    } else {
        out += QStringLiteral("0.") + QString(-x - 1, u'0') + digits;
    }
    return out;
}

// Reads digits or '*' at i. Answers false for a malformed or oversized value.
// `present` tells whether anything was there.
bool ReadNumber(const QString& f, qsizetype& i, std::span<const TFormatArg> args,
                qsizetype& argIndex, int& value, bool& present)
{
    present = false;
    if (i < f.size() && f[i] == u'*') {
        if (argIndex < 0 || argIndex >= qsizetype(args.size()))
            return false;
        const TFormatArg& a = args[size_t(argIndex++)];
        if (a.kind() != TFormatArg::Kind::Integer)
            return false;
        const int64_t n = a.integer();
        if (n > kMaxWidth || n < -kMaxWidth)
            return false;
        value = int(n);
        present = true;
        ++i;
        return true;
    }
    int64_t n = 0;
    while (i < f.size() && f[i].isDigit() && f[i].unicode() < 128) {
        n = n * 10 + (f[i].unicode() - u'0');
        if (n > kMaxWidth)
            return false;
        present = true;
        ++i;
    }
    value = int(n);
    return true;
}

}  // namespace

bool TryFormat(const QString& Format, std::span<const TFormatArg> Args, QString& Result)
{
    using Kind = TFormatArg::Kind;
    const QString& f = Format;
    QString out;
    out.reserve(f.size() + 16);
    qsizetype argIndex = 0;
    qsizetype i = 0;
    while (i < f.size()) {
        const QChar c = f[i];
        if (c != u'%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i >= f.size())
            return false;
        if (f[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }

        int number = 0;
        bool present = false;
        if (!ReadNumber(f, i, Args, argIndex, number, present))
            return false;
        if (present && i < f.size() && f[i] == u':') {
            // Index form: the argument to use next.
            argIndex = number;
            ++i;
            if (!ReadNumber(f, i, Args, argIndex, number, present))
                return false;
        }
        bool leftAlign = false;
        if (!present && i < f.size() && f[i] == u'-') {
            leftAlign = true;
            ++i;
            if (!ReadNumber(f, i, Args, argIndex, number, present))
                return false;
        }
        int width = present ? number : 0;
        if (width < 0) {
            leftAlign = true;
            width = -width;
        }
        int precision = -1;
        if (i < f.size() && f[i] == u'.') {
            ++i;
            if (!ReadNumber(f, i, Args, argIndex, number, present))
                return false;
            precision = number < 0 ? -1 : number;
        }
        if (i >= f.size())
            return false;
        const char16_t type = LowerCaseAsciiChar(f[i]).unicode();
        ++i;

        if (argIndex < 0 || argIndex >= qsizetype(Args.size()))
            return false;
        const TFormatArg& a = Args[size_t(argIndex++)];

        QString piece;
        switch (type) {
            case u'd': {
                if (a.kind() != Kind::Integer)
                    return false;
                const int64_t v = a.integer();
                const uint64_t mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
                piece = ZeroPad(UnsignedDigits(mag, 10), precision);
                if (v < 0)
                    piece.prepend(u'-');
                break;
            }
            case u'u':
            case u'x': {
                if (a.kind() != Kind::Integer)
                    return false;
                const uint64_t v =
                    a.is32() ? uint64_t(uint32_t(a.integer())) : uint64_t(a.integer());
                piece = ZeroPad(UnsignedDigits(v, type == u'u' ? 10 : 16), precision);
                break;
            }
            case u'p': {
                if (a.kind() != Kind::Pointer && a.kind() != Kind::Integer)
                    return false;
                const uint64_t v =
                    a.is32() ? uint64_t(uint32_t(a.integer())) : uint64_t(a.integer());
                piece = ZeroPad(UnsignedDigits(v, 16), v > 0xFFFFFFFFu ? 16 : 8);
                break;
            }
            case u's':
                if (a.kind() != Kind::String)
                    return false;
                piece = precision >= 0 ? a.string().left(precision) : a.string();
                break;
            case u'f':
            case u'n':
            case u'm':
            case u'e':
            case u'g': {
                if (a.kind() != Kind::Double)
                    return false;
                const double v = a.floating();
                if (type == u'f' || type == u'n' || type == u'm') {
                    const int p = precision < 0 ? 2 : std::min(precision, kMaxFloatPrecision);
                    piece = type == u'f' ? FormatFixed(v, p) : FormatThousands(v, p);
                } else {
                    const int p = precision < 0 ? 15 : std::clamp(precision, 1, kMaxFloatPrecision);
                    piece = type == u'e' ? FormatExponent(v, p) : FormatGeneral(v, p);
                }
                break;
            }
            default:
                return false;
        }
        if (piece.size() < width) {
            const QString pad(width - piece.size(), u' ');
            piece = leftAlign ? piece + pad : pad + piece;
        }
        out += piece;
    }
    Result = out;
    return true;
}

QString SafeFormat(const QString& Format, std::span<const TFormatArg> Args)
{
    QString result;
    if (TryFormat(Format, Args, result))
        return result;
    return Format;
}

QString SafeFormat(const QString& Format, std::initializer_list<TFormatArg> Args)
{
    return SafeFormat(Format, std::span<const TFormatArg>(Args.begin(), Args.size()));
}

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------
QString ExtractDelimitedText(const QString& Text, qsizetype& Pos, QChar Open, QChar Close)
{
    if (Pos < 0)
        Pos = 0;
    qsizetype open = Pos < Text.size() ? Text.indexOf(Open, Pos) : -1;
    if (open < 0) {
        Pos = Text.size();
        return QString();
    }
    const qsizetype close = Text.indexOf(Close, open + 1);
    if (close < 0) {
        Pos = Text.size();
        return QString();
    }
    Pos = close + 1;
    return Text.mid(open + 1, close - open - 1);
}

QString ReplaceBracedPlaceholders(const QString& Text, const QStringList& Args)
{
    qsizetype pos = 0;
    const QString header = ExtractDelimitedText(Text, pos, u'{', u'}');
    if (header.isEmpty())
        return Text;
    QString result = Text.mid(pos);
    const QStringList names = header.split(u',');
    for (qsizetype i = 0; i < names.size(); ++i) {
        QString name = names[i].trimmed();
        if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
            name = name.mid(1, name.size() - 2);
        if (name.isEmpty())
            continue;
        const QString value = i < Args.size() ? Args[i] : QString();
        result.replace(u'{' + name + u'}', value, Qt::CaseSensitive);
    }
    return result;
}

QChar LowerCaseAsciiChar(QChar C)
{
    const char16_t u = C.unicode();
    if (u >= u'A' && u <= u'Z')
        return QChar(char16_t(u + (u'a' - u'A')));
    return C;
}

TByteSet MakeByteSet(QStringView Chars)
{
    TByteSet set;
    for (QChar c : Chars)
        if (c.unicode() < 256)
            set.set(c.unicode());
    return set;
}

QString TrimControl(const QString& Text)
{
    qsizetype b = 0;
    qsizetype e = Text.size();
    while (b < e && Text[b].unicode() <= 0x20)
        ++b;
    while (e > b && Text[e - 1].unicode() <= 0x20)
        --e;
    return Text.mid(b, e - b);
}

namespace {
bool IsSeparator(const QString& text, qsizetype index, const TByteSet& set)
{
    const char16_t u = text[index].unicode();
    return u < 256 && set.test(u);
}
}  // namespace

void CutTextLineAtSeparator(QString& Text, const TByteSet& Separators, int Position, QString& Line,
                            int Limit)
{
    const qsizetype len = Text.size();
    if (Position >= len) {
        Line = TrimControl(Text);
        Text.clear();
        return;
    }
    if (Position < 0)
        Position = 0;
    for (qsizetype k = 0;; ++k) {
        const qsizetype back = Position - k;
        const qsizetype fwd = Position + 1 + k;
        const bool backOk = back >= 0;
        const bool fwdOk = fwd < len && fwd <= Limit;
        if (!backOk && !fwdOk)
            break;
        qsizetype found = -1;
        if (backOk && IsSeparator(Text, back, Separators))
            found = back;
        else if (fwdOk && IsSeparator(Text, fwd, Separators))
            found = fwd;
        if (found >= 0) {
            Line = TrimControl(Text.left(found + 1));
            Text = TrimControl(Text.mid(found + 1));
            return;
        }
    }
    // Always take at least one character so that a caller cutting in a loop
    // makes progress.
    const qsizetype cut = std::max<qsizetype>(Position, 1);
    Line = Text.left(cut) + u'-';
    Text = TrimControl(Text.mid(cut));
}

void CutTextLineAtSeparatorAlt(QString& Text, const TByteSet& Separators, int Centre, QString& Line,
                               int Position)
{
    const qsizetype len = Text.size();
    if (Position >= len) {
        Line = TrimControl(Text);
        Text.clear();
        return;
    }
    const qsizetype lowest = std::max<qsizetype>(1, qsizetype(2) * Centre - Position);
    for (qsizetype j = Position; j >= lowest; --j) {
        if (j >= 1 && j <= len && IsSeparator(Text, j - 1, Separators)) {
            Line = TrimControl(Text.left(j));
            Text = TrimControl(Text.mid(j));
            return;
        }
    }
    const qsizetype m = std::clamp<qsizetype>((qsizetype(Centre) + Position) / 2, 1, len);
    Line = Text.left(m) + u'-';
    Text = TrimControl(Text.mid(m));
}

namespace {
// Next number of a text for CompareNumberedText; false when exhausted.
bool NextNumber(const QString& t, qsizetype& i, int64_t& value)
{
    auto isRunChar = [](QChar c) { return (c >= u'0' && c <= u'9') || c == u' ' || c == u'\t'; };
    while (i < t.size() && !isRunChar(t[i]))
        ++i;
    if (i >= t.size())
        return false;
    int64_t n = 0;
    bool any = false;
    bool overflow = false;
    while (i < t.size() && isRunChar(t[i])) {
        const QChar c = t[i++];
        if (c == u' ' || c == u'\t')
            continue;
        any = true;
        n = n * 10 + (c.unicode() - u'0');
        if (n > std::numeric_limits<int32_t>::max())
            overflow = true;
        if (overflow)
            n = 0;
    }
    value = (any && !overflow) ? n : 0;
    return true;
}
}  // namespace

int CompareNumberedText(const QString& A, const QString& B)
{
    qsizetype ia = 0;
    qsizetype ib = 0;
    for (;;) {
        int64_t na = 0;
        int64_t nb = 0;
        const bool moreA = NextNumber(A, ia, na);
        const bool moreB = NextNumber(B, ib, nb);
        if (!moreA && !moreB)
            return 0;
        if (!moreA)
            na = 0;
        if (!moreB)
            nb = 0;
        const int64_t d = na - nb;
        if (d != 0)
            return int(d);  // both numbers are 31-bit, so the difference fits
    }
}

QString SanitizeFileName(const QString& Text)
{
    QString s = Text;
    for (QChar& c : s) {
        switch (c.unicode()) {
            case u'\\':
            case u'/':
            case u'<':
            case u'>':
            case u'|':
                c = u'-';
                break;
            case u':':
                c = u'_';
                break;
            case u'*':
            case u'?':
                c = u' ';
                break;
            case u'"':
                c = u'\'';
                break;
            default:
                break;
        }
    }
    return s;
}

QString FormatByteSize(int64_t Bytes)
{
    static const char* const units[] = {"b.", "Kb.", "Mb.", "Gb.", "Tb."};
    if (Bytes < 1024)  // negative counts show with their sign
        return SafeFormat(QStringLiteral("%-4d %s"), Bytes, units[0]);
    double v = double(Bytes) / 1024.0;
    int unit = 1;
    while (v >= 1024.0 && unit < 4) {
        v /= 1024.0;
        ++unit;
    }
    if (v >= 1000.0)
        return SafeFormat(QStringLiteral("%u %s"), int64_t(std::llround(v)), units[unit]);
    return SafeFormat(QStringLiteral("%.3g %s"), v, units[unit]);
}

QString FormatMegabytes(int64_t Bytes)
{
    const double v = double(Bytes) / 1048576.0;
    if (Bytes < 1048576)
        return SafeFormat(QStringLiteral("%1.2g %s"), v, "Mb.");
    return SafeFormat(QStringLiteral("%u %s"), int64_t(std::llround(v)), "Mb.");
}

QString FormatMinutesSeconds(QChar Separator, double DateTime)
{
    double fraction = DateTime - std::floor(DateTime);
    if (!std::isfinite(fraction))
        fraction = 0;
    // Round to the millisecond first so that 62:03 is not shown as 62:02.
    const int64_t ms = std::llround(fraction * 86400000.0) % 86400000;
    const int64_t totalSeconds = ms / 1000;
    const int64_t minutes = totalSeconds / 60;
    const int64_t seconds = totalSeconds % 60;
    return SafeFormat(QStringLiteral("%.2d%s%.2d"), minutes, QString(Separator), seconds);
}

QString GetMyDocumentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// ---------------------------------------------------------------------------
// OpenDocument
// ---------------------------------------------------------------------------
namespace {
std::mutex g_openerMutex;
TDocumentOpener g_opener;

bool IsOwnTextFile(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != u"txt" && suffix != u"log")
        return false;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // An executable text file could be run by a desktop handler: refuse.
    return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}
}  // namespace

void SetDocumentOpener(TDocumentOpener Opener)
{
    std::lock_guard lock(g_openerMutex);
    g_opener = std::move(Opener);
}

bool OpenDocument(const QString& Path)
{
    if (Path.isEmpty())
        return false;
    QUrl url;
    if (Path.startsWith(u"https://", Qt::CaseInsensitive)) {
        url = QUrl(Path, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().toLower() != u"https" || url.host().isEmpty())
            return false;
    } else if (Path.contains(u"://")) {
        return false;  // no other scheme
    } else {
        const QString abs = QFileInfo(Path).absoluteFilePath();
        struct stat st {};
        const bool isDir =
            ::stat(QFile::encodeName(abs).constData(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!isDir && !IsOwnTextFile(abs))
            return false;
        url = QUrl::fromLocalFile(abs);
    }
    TDocumentOpener opener;
    {
        std::lock_guard lock(g_openerMutex);
        opener = g_opener;
    }
    if (opener)
        return opener(url);
    return QDesktopServices::openUrl(url);
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------
int64_t MinInt64Array(std::span<const int64_t> Values)
{
    if (Values.empty())
        throw EAssertionFailed(QStringLiteral("MinInt64Array of an empty array"));
    return *std::min_element(Values.begin(), Values.end());
}

}  // namespace kf
