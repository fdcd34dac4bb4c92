// Version information of a program file.
//
// Linux files carry no version resource: the running program answers from
// the version header CMake generates out of the project version, every other
// file answers "not loaded" (InfoLoaded false, empty texts, zero numbers).
#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>

class QLocale;

namespace kf {

// What a version resource holds, before the reader derives its numbers.
struct TVersionResource {
    uint32_t translation = 0;  // language in the low word, code page in the high word
    int32_t languageCount = 0;
    // Fixed information.
    uint32_t fileVersionMS = 0, fileVersionLS = 0;
    uint32_t productVersionMS = 0, productVersionLS = 0;
    uint32_t fileFlagsMask = 0, fileFlags = 0;
    uint32_t fileDateMS = 0, fileDateLS = 0;
    uint32_t fileOS = 0, fileType = 0, fileSubtype = 0;
    // String table by key ("FileVersion", "CompanyName", ...).
    QHash<QString, QString> strings;
};

class TCustomversion_Info {
public:
    // Describes the running program.
    TCustomversion_Info();
    virtual ~TCustomversion_Info() = default;

    // Every getter but FileName and InfoLoaded reads the file again while
    // nothing has been loaded.
    QString Comments() const;
    QString CompanyName() const;
    QString FileDescription() const;
    double FileDate() const;
    int32_t FileFlags() const;
    int32_t FileFlagsMask() const;
    int32_t FileMajorVersion() const;
    int32_t FileMinorVersion() const;
    QString FileName() const { return m_fileName; }
    int32_t FileOS() const;
    int32_t FileType() const;
    int32_t FileSubtype() const;
    QString FileVersion() const;
    int64_t FileSize() const;
    // A number for display only: 1.10 reads as 1.1 and would sort before 1.9.
    // Compare versions with FileVersionInt or numbered-text comparison.
    double FileVersionFloat() const;
    int32_t FileVersionInt() const;
    QString InternalName() const;
    int32_t LanguageCount() const;
    QString LanguageName() const;
    QString LegalCopyright() const;
    QString LegalTrademark() const;
    QString OriginalFilename() const;
    int32_t ProductMajorVersion() const;
    int32_t ProductMinorVersion() const;
    QString ProductName() const;
    QString ProductVersion() const;
    double ProductVersionFloat() const;
    int32_t TranslationValue() const;
    bool InfoLoaded() const { return m_loaded; }

    // Clears everything and reads the named file.
    void SetFileName(const QString& fileName);

protected:
    // The version resource of a file; none for files without one. Tests
    // override it to feed a resource of their own.
    virtual std::optional<TVersionResource> ReadResource(const QString& fileName) const;
    void ParseVersionResource() const;
    void ClearValues() const;

    QString m_fileName;
    mutable bool m_loaded = false;

private:
    void EnsureLoaded() const
    {
        if (!m_loaded)
            ParseVersionResource();
    }

    struct Values {
        QString comments, companyName, fileDescription, fileVersion, internalName, languageName,
            legalCopyright, legalTrademark, originalFilename, productName, productVersion;
        double fileDate = 0, fileVersionFloat = 0, productVersionFloat = 0;
        int32_t fileFlags = 0, fileFlagsMask = 0, fileMajorVersion = 0, fileMinorVersion = 0,
                fileOS = 0, fileType = 0, fileSubtype = 0, fileVersionInt = 0, languageCount = 0,
                productMajorVersion = 0, productMinorVersion = 0, translationValue = 0;
        int64_t fileSize = 0;
    };
    mutable Values m_values;
};

class TVersionInfo : public TCustomversion_Info {
public:
    // Describes no file until FileName is set or LoadFromModule is called.
    TVersionInfo();
    // Describes the running program.
    void LoadFromModule();
};

// Full path of the running program file.
QString RunningProgramPath();

// "1.2.3" -> 1 * 2^24 + 2 * 2^16 + 3 * 2^10: four groups of 8, 8, 6 and 10 bits.
int32_t VersionTextToInt(const QString& text);
// "6.0.7.3928" -> 6.073928 (the first dot is the decimal point, the rest of
// the separators are dropped). Parsed with the locale's decimal separator.
double VersionTextToFloat(const QString& text);
double VersionTextToFloat(const QString& text, const QLocale& locale);

}  // namespace kf
