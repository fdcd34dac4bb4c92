// Language packs: the language files of the program's language folder, the
// choice among them (remembered in the key store, else the user's
// language), applying one to every registered form, and exporting the
// untranslated texts for translators.
//
// A language file (a TStorefile signed "QEL LANGUAGE FILE") holds a header
// (language id and format revision, title, comment, details, notes, flag,
// then for revisions 1-4 the version, carried values, input method, font,
// character set and, in revision 4, the smallest font size) and one group
// of records per component: its key, a presentation value (revisions 3-4),
// and its caption, hint and list texts. A text is applied only when its tag
// is positive and marked translated (0x20). Files are outside input: a file
// is read and checked whole before anything of it is applied.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/Lang_langChoice.h"
#include "app/lang_components.h"
#include "foundation/log.h"

namespace kf {

class TCmdLine;

// A packed version as "major.minor.release.build" (8, 8, 6 and 10 bits).
QString VersionToString(uint32_t Value);
uint32_t PackVersion(uint32_t Major, uint32_t Minor, uint32_t Release, uint32_t Build);
// The code page of a Windows character set (0 for the system's).
uint32_t CharsetCodePage(uint8_t Charset);

namespace lang_file {
constexpr const char* kSignature = "QEL LANGUAGE FILE";
constexpr uint16_t kWriteRevision = 4;
constexpr int kHeaderRecords = 6;
constexpr uint32_t kTagVersion = 0x200;
constexpr uint32_t kTagInputMethod = 0x201;
constexpr uint32_t kTagFontName = 0x202;
constexpr uint32_t kTagCharset = 0x203;
constexpr uint32_t kTagCarried = 0x204;  // the carried byte, and the smallest font size
// The largest smallest font size (points) a language file may ask for.
constexpr int32_t kMaxSmallestFontSize = 20;
constexpr uint32_t kTagExtraText2 = 0x205;
constexpr uint32_t kTagExtraText1 = 0x206;
constexpr uint32_t kTagKey = 0x210;
constexpr uint32_t kTagPresentation = 0x300;
constexpr uint32_t kKindCaption = 1;
constexpr uint32_t kKindHint = 2;
constexpr uint32_t kKindList = 3;
constexpr uint32_t kShowHintFlag = 0x10;
constexpr uint32_t kTranslatedFlag = 0x20;
// The program's own language: US English, the first variant.
constexpr uint32_t kEnglishLanguageId = 0x0409;
// A flag picture larger than this is not shown.
constexpr int kMaxFlagBytes = 1 << 20;
}  // namespace lang_file

class TLanguageRecord {
public:
    // The walk starts at root; excluded (sorted, case folded) is the
    // owner's list, not owned.
    TLanguageRecord(TComponentRoot* root, const QStringList* excluded);

    TComponentRoot* Root;
    uint16_t WriteRevision = lang_file::kWriteRevision;
    uint16_t Revision = 0;
    uint16_t LanguageId = 0;
    QString Title;
    QString Comment;
    QString Details;
    QStringList Notes;
    uint8_t ExtraByte = 0;
    QString ExtraText1;
    QString ExtraText2;
    uint32_t ProgramVersion = 0;
    QString InputMethod;
    QString FontName;
    uint8_t Charset = 1;
    // The flag as a bitmap file's bytes (may be empty).
    QByteArray Flag;
    const QStringList* Excluded;
    int32_t MinFontSize = 8;
    // Where a file named by LanguageId alone lies (trailing "/").
    QString ProgramFolder;
    // SaveToFile marks every text translated, so that the file applies them
    // all: the program's own language, written from its own forms.
    bool MarkTranslated = false;

    // Applies a language file (empty: ProgramFolder + LanguageId as 8 hex
    // digits + ".SPK"). False, nothing changed, when the file is missing,
    // damaged or has fewer than 6 records; a revision of 5 or more is logged
    // and raises kf::Error "Format not supported in this revision", nothing
    // changed either.
    bool ApplyLanguageFile(const QString& FileName = {});
    // Writes this header and the texts of every component (same default
    // name). Texts are written as UTF-8.
    bool SaveToFile(const QString& FileName = {});
    std::vector<TComponentRoot::Entry> CollectComponents() const;

private:
    QString DefaultFileName() const;
};

class TLangList : public QObject, public ILanguageChoiceSource {
    Q_OBJECT

public:
    // owner: the form it belongs to (also the walk's root object when
    // CplCompatibility is set); root: the registered forms (null: the
    // application's).
    explicit TLangList(QObject* owner = nullptr, TComponentRoot* root = nullptr);
    ~TLangList() override;

    // --- stored properties
    // Keys or bare names never exported or translated; sorted, without
    // repeats, compared without case.
    QStringList ExcludedComps() const { return m_excluded; }
    void SetExcludedComps(const QStringList& keys);
    bool CplCompatibility = false;
    QString FilePrefix;
    QString SubDir;
    QString RegKey = QStringLiteral("Software\\QEL\\Localization");
    bool Autoload = true;
    bool AutoActivate = true;
    std::function<void(TSender Sender, uint32_t OldCode, uint32_t NewCode, bool& CanChange)>
        BeforeLanguageSwitch;

    // Where the language folder is looked for (trailing "/"); the running
    // program's folder unless set.
    QString ProgramFolder;
    // The command line "co" (export the original texts) is read from.
    const TCmdLine* CmdLine = nullptr;
    // The user's language; the system's unless set (tests).
    std::function<uint16_t()> UserLanguage;

    // The form resource is read: makes the records and hooks the first
    // activation (when AutoActivate).
    void Loaded();
    // Once: the optional export, the scan, the remembered choice. A refused
    // file raises kf::Error (the texts stay English).
    void InitLanguages();

    // --- ILanguageChoiceSource
    void ScanLanguages() override;
    int LanguageCount() const override { return int(m_languages.size()); }
    QString LanguageText(int index) const override;
    // The code of an entry as 8 hex digits ("0001040C"); empty outside the list.
    QString GetLanguageCode(int index) const override;
    bool GetLanguageFlag(const QString& code, Bitmap32& flag) const override;
    int LanguageIndex() const override { return m_index; }
    // Switches to entry index: applies its file; only a file that applied
    // becomes the choice (stored when Autoload) and calls
    // AfterLanguageSwitch. A refused file raises kf::Error.
    void SetLanguageIndex(int index) override;
    QString GetComment() const override;
    TNotifyEvent AfterLanguageSwitch() const override { return m_after; }
    void SetAfterLanguageSwitch(TNotifyEvent handler) override { m_after = std::move(handler); }

    // The code of entry index (variant << 16 | LANGID); 0 outside the list.
    uint32_t LanguageCode(int index) const;
    bool SelectLanguage(uint32_t Code);
    bool SelectUserLanguage();
    bool LoadLanguageChoice();
    void SaveLanguageChoice();
    // LanguageId 0 until a file has applied.
    const TLanguageRecord& GetCurrentLanguage() const { return *m_current; }
    QString LanguageDir() const;
    // $XDG_DATA_HOME/kinofold/<SubDir>/: where the language files go when the
    // program has no folder of its own for them, and where exports go when it
    // cannot write there.
    QString UserLanguageDir() const;
    QString LanguageFileName(uint32_t Code, const QString& Middle) const;
    // Writes the forms' untranslated texts for translators: into the
    // language folder where it can be written, else into the user's data
    // folder (ExportFolder); answers the file written, empty on failure.
    QString ExportOriginal();
    QString ExportFolder() const;
    // Writes the forms' texts as the language file of the program's own
    // English (LANGID 0x0409), every text marked to apply.
    bool ExportEnglish(const QString& FileName);
    // The program's version, input method and font, as -co writes them.
    void SetExportDefaults();
    void SetExportVersion(uint32_t Version);
    void SetExportInputMethod(const QString& Name);
    void SetExportFontName(const QString& Name);
    // The export's texts are UTF-8, which character set 1 reads back.
    void SetExportCharset(uint8_t Charset);

    virtual void DoBeforeLanguageSwitch(uint32_t OldCode, uint32_t NewCode, bool& CanChange);
    virtual void DoAfterLanguageSwitch();

private:
    struct Language {
        QString text;
        uint32_t code;
    };
    QString SwitchFileName(uint32_t Code) const;

    TComponentRoot* m_root;
    QStringList m_excluded;
    std::vector<Language> m_languages;
    int m_index = 0;
    bool m_loaded = false;
    bool m_initialised = false;
    std::unique_ptr<TLanguageRecord> m_export;
    std::unique_ptr<TLanguageRecord> m_current;
    QMetaObject::Connection m_activation;
    TNotifyEvent m_after;
};

}  // namespace kf
