/*
 * Describes one file at a time from a single cached set of values. SetFileName clears the cache
 * and parses at once: ParseVersionResource asks ReadResource for a raw resource and derives texts
 * and numbers from it. ReadResource has one only for the running program, built from the constants
 * in kf_version.h, so another existing file yields just its size. While m_loaded is false, every
 * getter made by the macro parses again before it answers.
 */
#include "foundation/version_info.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

#include "foundation/language_tables.h"
#include "kf_version.h"

namespace kf {

namespace {

constexpr uint16_t kResourceLanguage = 0x0409;  // English (United States)
constexpr uint16_t kResourceCodePage = 1200;    // UTF-16

QString ProgramFileVersionText()
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(KF_VERSION_MAJOR)
        .arg(KF_VERSION_MINOR)
        .arg(KF_VERSION_PATCH)
        .arg(KF_VERSION_BUILD);
}

TVersionResource ProgramResource()
{
    TVersionResource r;
    // 1200 is 0x04B0, so this packs to 0x04B00409; the reader takes the language back out of the
    // low word.
    r.translation = (uint32_t(kResourceCodePage) << 16) | kResourceLanguage;
    r.languageCount = 1;
    // Two 16-bit halves: version 1.2 gives 0x00010002. A minor or build number above 65535 would
    // run into the upper half.
    r.fileVersionMS = (uint32_t(KF_VERSION_MAJOR) << 16) | uint32_t(KF_VERSION_MINOR);
    r.fileVersionLS = (uint32_t(KF_VERSION_PATCH) << 16) | uint32_t(KF_VERSION_BUILD);
    r.productVersionMS = r.fileVersionMS;
    r.productVersionLS = r.fileVersionLS;
    r.fileFlagsMask = 0x3F;  // every defined flag is meaningful, none is set
    r.fileType = 1;          // an application
    const QString version = ProgramFileVersionText();
    r.strings = {
        {QStringLiteral("CompanyName"), QStringLiteral(KF_COMPANY_NAME)},
        {QStringLiteral("FileDescription"), QStringLiteral(KF_FILE_DESCRIPTION)},
        {QStringLiteral("FileVersion"), version},
        {QStringLiteral("InternalName"), QStringLiteral(KF_ORIGINAL_FILENAME)},
        {QStringLiteral("LegalCopyright"), QStringLiteral(KF_LEGAL_COPYRIGHT)},
        {QStringLiteral("OriginalFilename"), QStringLiteral(KF_ORIGINAL_FILENAME)},
        {QStringLiteral("ProductName"), QStringLiteral(KF_PRODUCT_NAME)},
        {QStringLiteral("ProductVersion"), version},
    };
    return r;
}

QString WithoutParentheses(QString s)
{
    s.remove(QLatin1Char('('));
    s.remove(QLatin1Char(')'));
    return s;
}

bool IsAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

}  // namespace

// applicationFilePath needs an application object; without one the link /proc/self/exe is resolved
// instead.
QString RunningProgramPath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// A dot, a comma or the last character closes a group; other non-digits are skipped, so "2b3"
// counts as 23. "6.0.7.3928" gives 6, 0, 7 and 3928, of which the last keeps only 3928 & 1023 =
// 856; the result is 0x06001F58. Missing groups count as 0.
int32_t VersionTextToInt(const QString& text)
{
    uint32_t groups[5] = {0, 0, 0, 0, 0};
    int count = 0;
    uint32_t current = 0;
    for (qsizetype i = 0; i < text.size() && count < 5; ++i) {
        const QChar c = text[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            // Overlong digit runs saturate rather than overflow.
            current = current > 100000000u ? current : current * 10 + uint32_t(c.unicode() - u'0');
        }
        if (c == QLatin1Char('.') || c == QLatin1Char(',') || i == text.size() - 1) {
            groups[count++] = current;
            current = 0;
        }
    }
    // The first group needs no mask, as the 32-bit shift drops its excess bits. From 128 up it
    // makes the signed result negative.
    const uint32_t packed = (groups[0] << 24) + ((groups[1] & 255) << 16) +
                            ((groups[2] & 63) << 10) + (groups[3] & 1023);
    return static_cast<int32_t>(packed);
}

double VersionTextToFloat(const QString& text)
{
    return VersionTextToFloat(text, QLocale());
}

// A plain number in the C locale is taken as such, whatever the given locale. Otherwise
// "6.0.7.3928" gets the locale's separator at its first dot and loses the other dots, so a locale
// with a decimal comma parses "6,073928". Empty or unparsable text answers 0.
double VersionTextToFloat(const QString& text, const QLocale& locale)
{
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const double plain = QLocale::c().toDouble(text.trimmed(), &ok);
    if (ok)
        return plain;

    QString s = text;
    const qsizetype comma = s.indexOf(QLatin1Char(','));
    if (comma >= 0)
        s[comma] = QLatin1Char('.');
    const QString sep = locale.decimalPoint();
    qsizetype sepPos = s.indexOf(QLatin1Char('.'));
    if (sepPos >= 0) {
        s.replace(sepPos, 1, sep);
        if (sepPos + sep.size() == s.size())
            s += QLatin1Char('0');
    }
    QString kept;
    kept.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        // The separator may itself be a dot or a comma, or longer than one character, so its
        // positions are copied before the filter below can drop them.
        if (sepPos >= 0 && i >= sepPos && i < sepPos + sep.size()) {
            kept += s[i];
            continue;
        }
        const QChar c = s[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char(',') || c == QLatin1Char('.') ||
            IsAsciiLetter(c))
            continue;
        kept += c;
    }
    const double value = locale.toDouble(kept, &ok);
    return ok ? value : 0;
}

// --- reader ------------------------------------------------------------------

TCustomversion_Info::TCustomversion_Info()
{
    // A virtual call made in a constructor reaches this class's own ReadResource, so a derived
    // override is not used for this first read.
    SetFileName(RunningProgramPath());
}

void TCustomversion_Info::SetFileName(const QString& fileName)
{
    m_loaded = false;
    m_fileName = fileName;
    // ParseVersionResource leaves old values alone when it gives up, so without this the previous
    // file's texts would show under the new name.
    ClearValues();
    ParseVersionResource();
}

void TCustomversion_Info::ClearValues() const
{
    m_values = Values{};
}

std::optional<TVersionResource> TCustomversion_Info::ReadResource(const QString& fileName) const
{
    // Canonical paths let a relative path or symbolic link to the program match. They are empty
    // for a missing file, so without the emptiness check two unresolved paths would compare equal.
    const QString program = QFileInfo(RunningProgramPath()).canonicalFilePath();
    if (program.isEmpty() || QFileInfo(fileName).canonicalFilePath() != program)
        return std::nullopt;
    return ProgramResource();
}

// Const so that the getters can call it; it writes only mutable members. m_loaded turns true on
// the last line alone, so after an early return the getters try again.
void TCustomversion_Info::ParseVersionResource() const
{
    m_loaded = false;
    const QFileInfo info(m_fileName);
    if (m_fileName.isEmpty() || !info.exists())
        return;
    // Set ahead of the resource check so that FileSize also works for files without a version
    // resource.
    m_values.fileSize = info.size();
    const std::optional<TVersionResource> res = ReadResource(m_fileName);
    if (!res || res->languageCount <= 0)
        return;

    Values& v = m_values;
    v.translationValue = static_cast<int32_t>(res->translation);
    v.languageCount = res->languageCount;
    TLAnguage language;
    language.SetLangId(uint16_t(res->translation & 0xFFFF));
    v.languageName = language.Name();

    v.fileMajorVersion = static_cast<int32_t>(res->fileVersionMS);
    v.fileMinorVersion = static_cast<int32_t>(res->fileVersionLS);
    v.productMajorVersion = static_cast<int32_t>(res->productVersionMS);
    v.productMinorVersion = static_cast<int32_t>(res->productVersionLS);
    v.fileFlagsMask = static_cast<int32_t>(res->fileFlagsMask);
    v.fileFlags = static_cast<int32_t>(res->fileFlags);
    v.fileDate = static_cast<double>(
        static_cast<int32_t>(((res->fileDateLS & 0xFFFF) << 16) + (res->fileDateMS & 0xFFFF)));
    v.fileOS = static_cast<int32_t>(res->fileOS);
    v.fileType = static_cast<int32_t>(res->fileType);
    v.fileSubtype = static_cast<int32_t>(res->fileSubtype);

    auto text = [&](const char* key) { return res->strings.value(QLatin1String(key)); };
    v.comments = text("Comments");
    v.companyName = text("CompanyName");
    v.fileDescription = text("FileDescription");
    v.internalName = text("InternalName");
    v.legalCopyright = text("LegalCopyright");
    v.legalTrademark = text("LegalTrademarks");
    v.originalFilename = text("OriginalFilename");
    v.productName = text("ProductName");
    // Parentheses go first: VersionTextToFloat does not filter them, and one left in would make it
    // answer 0.
    v.fileVersion = WithoutParentheses(text("FileVersion"));
    v.fileVersionFloat = VersionTextToFloat(v.fileVersion);
    v.fileVersionInt = VersionTextToInt(v.fileVersion);
    v.productVersion = WithoutParentheses(text("ProductVersion"));
    v.productVersionFloat = VersionTextToFloat(v.productVersion);
    m_loaded = true;
}

#define KF_VERSION_GETTER(type, name, field) \
    type TCustomversion_Info::name() const   \
    {                                        \
        EnsureLoaded();                      \
        return m_values.field;               \
    }

KF_VERSION_GETTER(QString, Comments, comments)
KF_VERSION_GETTER(QString, CompanyName, companyName)
KF_VERSION_GETTER(QString, FileDescription, fileDescription)
KF_VERSION_GETTER(double, FileDate, fileDate)
KF_VERSION_GETTER(int32_t, FileFlags, fileFlags)
KF_VERSION_GETTER(int32_t, FileFlagsMask, fileFlagsMask)
KF_VERSION_GETTER(int32_t, FileMajorVersion, fileMajorVersion)
KF_VERSION_GETTER(int32_t, FileMinorVersion, fileMinorVersion)
KF_VERSION_GETTER(int32_t, FileOS, fileOS)
KF_VERSION_GETTER(int32_t, FileType, fileType)
KF_VERSION_GETTER(int32_t, FileSubtype, fileSubtype)
KF_VERSION_GETTER(QString, FileVersion, fileVersion)
KF_VERSION_GETTER(int64_t, FileSize, fileSize)
KF_VERSION_GETTER(double, FileVersionFloat, fileVersionFloat)
KF_VERSION_GETTER(int32_t, FileVersionInt, fileVersionInt)
KF_VERSION_GETTER(QString, InternalName, internalName)
KF_VERSION_GETTER(int32_t, LanguageCount, languageCount)
KF_VERSION_GETTER(QString, LanguageName, languageName)
KF_VERSION_GETTER(QString, LegalCopyright, legalCopyright)
KF_VERSION_GETTER(QString, LegalTrademark, legalTrademark)
KF_VERSION_GETTER(QString, OriginalFilename, originalFilename)
KF_VERSION_GETTER(int32_t, ProductMajorVersion, productMajorVersion)
KF_VERSION_GETTER(int32_t, ProductMinorVersion, productMinorVersion)
KF_VERSION_GETTER(QString, ProductName, productName)
KF_VERSION_GETTER(QString, ProductVersion, productVersion)
KF_VERSION_GETTER(double, ProductVersionFloat, productVersionFloat)
KF_VERSION_GETTER(int32_t, TranslationValue, translationValue)

#undef KF_VERSION_GETTER

TVersionInfo::TVersionInfo()
{
    // The base constructor has already loaded the running program; this undoes it. The name must
    // be emptied too, or the first getter would load the program again. With no name,
    // ParseVersionResource returns at once.
    m_loaded = false;
    m_fileName.clear();
    ClearValues();
}

void TVersionInfo::LoadFromModule()
{
    SetFileName(RunningProgramPath());
}

}  // namespace kf
