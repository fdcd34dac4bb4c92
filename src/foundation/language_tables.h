// Language tables: the ISO 639 languages a DVD stream can be labelled with,
// and Windows language identifiers (the numbering stored data and the log's
// system description use), with look-ups between them.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

class QLocale;

namespace kf {

// One language of the ISO 639 table. Entry 0 is "Unspecified" and is the
// answer of every look-up that finds nothing.
struct TISO639_Entry {
    uint32_t locale;       // Windows locale id; 1 where Windows has none, 0 for entry 0
    int32_t reserved;      // -1 everywhere
    int32_t priority;      // list order, highest first; -1 for ordinary entries
    char code2[3];         // ISO 639-1, lower case ("" for entry 0)
    char code3[4];         // ISO 639-2, lower case ("" for entry 0)
    const char* name;      // the 8-bit name (kept as UTF-8 here)
    const char* wideName;  // the wide name (UTF-8 here), what name look-ups match

    QString Code2() const { return QString::fromLatin1(code2); }
    QString Code3() const { return QString::fromLatin1(code3); }
    QString Name() const { return QString::fromUtf8(name); }
    QString WideName() const { return QString::fromUtf8(wideName); }
};

constexpr int Iso639EntryCount = 165;
using TISO639_Table = std::array<TISO639_Entry, Iso639EntryCount>;
extern const TISO639_Table Iso639Table;

const TISO639_Entry& Iso639FindByLcid(uint32_t locale);
const TISO639_Entry& Iso639UserDefault();
// Two characters are matched against code2; three or more by their first three
// characters against code3; case does not matter.
const TISO639_Entry& Iso639FindByCode(const QString& code);
// The entry whose wide name occurs in text (case folded), e.g. in a display
// text "German (de)"; of several, the longest name, then the first.
const TISO639_Entry& Iso639FindByName(const QString& text);

// The language a file's name gives as players read it: its last part before
// the extension, an ISO 639 code ("film.eng.srt", "film.fr.ass", "film.pt-BR.srt").
// Answers the three-letter code of the table, empty when the name gives none.
QString Iso639CodeOfFileName(const QString& fileName);

bool Iso639ToThreeLetter(const QString& code, QString& threeLetter);
QString Iso639ToThreeLetterStr(const QString& code);
bool Iso639ToTwoLetter(const QString& code, QString& twoLetter);
QString Iso639ToTwoLetterStr(const QString& code);

// name + " (" + code2 + ")", from the 8-bit or the wide name.
QString Iso639DisplayText(const TISO639_Entry& entry, bool ansiForm);

// A line of a language list with the entry it stands for.
struct Iso639ListItem {
    QString text;
    const TISO639_Entry* entry;
};
// Clears list and fills it with display texts. Sorted: one line per code2,
// by priority and then by name in the user locale's collation. Unsorted: the
// table order without repeated lines.
void Iso639FillList(std::vector<Iso639ListItem>& list, bool sorted, bool ansiForm);

// Windows language identifiers with their names.
struct TLanguageTableEntry {
    uint16_t id;
    const char* name;
    const char* posixLocale;  // the POSIX locale that stands for it, "" when none
};
constexpr int LanguageTableCount = 146;
extern const std::array<TLanguageTableEntry, LanguageTableCount> GLanguageTable;

// A selected entry of GLanguageTable.
class TLAnguage {
public:
    int index = -1;      // entry of GLanguageTable, -1 for none
    bool exact = false;  // matched the whole id rather than its primary language

    // Selects the entry of id, else the entry of its primary language (id and
    // 0x3FF) when the table holds that bare id; false when neither exists.
    bool SetLangId(uint16_t id);
    // Name of the selected entry; empty when none is selected.
    QString Name() const;
    // "1033 (0x0409h) - English (United States)" for the system's (the user's)
    // default language.
    QString SystemDefaultText();
    QString UserDefaultText();
};

// Windows language id for a POSIX locale name such as "de_AT.UTF-8" or
// "sr_RS@latin"; 0 (language neutral) for "C", "POSIX" and unknown names.
uint16_t LangIdFromPosixLocale(const QString& localeName);
// The system's default locale, from /etc/default/locale or /etc/locale.conf
// (files may be given for tests); "C" when none is set.
QString SystemDefaultPosixLocale(const QStringList& files = {});
// The user's locale for messages: LC_ALL, LC_MESSAGES, LANG; "C" when unset.
QString UserDefaultPosixLocale();
uint16_t SystemDefaultLangId();
uint16_t UserDefaultLangId();

}  // namespace kf
