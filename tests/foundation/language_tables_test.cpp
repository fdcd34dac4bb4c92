/*
 * Checks two constant tables, one of ISO 639 languages and one of Windows language ids, together
 * with the look-ups built on them. Each table is tested for its own rules, and against outside
 * data from the iso-codes package and, where available, ICU. ISO look-ups return references into
 * the table, with entry 0 standing for "not found", so several tests compare addresses to learn
 * exactly which entry was chosen. That matters because entries can share a two-letter code or a
 * name. The locale tests change environment variables and restore them when their scope ends.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <set>

#include "foundation/language_tables.h"
#include "support/qt_printers.h"

using namespace kf;

namespace {

// Sets an environment variable for the life of the object.
class EnvGuard {
public:
    // The initialisers read the old state before the body overwrites it. m_had is needed because
    // qgetenv returns an empty array both for an unset variable and for an empty one.
    EnvGuard(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    // A variable that was unset must be removed again; writing back an empty value would leave it
    // set. Several guards in one scope are undone in reverse order.
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Both codes are needed to name an entry, since "de" occurs with "ger" and with "deu". The result
// is null if the pair is absent, so a caller that dereferences it must ask for a pair the table
// holds.
const TISO639_Entry* Entry(const char* code2, const char* code3)
{
    for (const TISO639_Entry& e : Iso639Table)
        if (qstrcmp(e.code2, code2) == 0 && qstrcmp(e.code3, code3) == 0)
            return &e;
    return nullptr;
}

}  // namespace

TEST(Iso639Table, ShapeOfTheTable)
{
    // Look-ups fall back to entry 0, so its position matters as much as its content. The loop
    // below starts at 1 because this entry breaks the rules for real languages, having no codes.
    EXPECT_EQ(Iso639Table[0].Name(), "Unspecified");
    EXPECT_EQ(Iso639Table[0].priority, 201);
    EXPECT_EQ(Iso639Table[0].locale, 0u);
    std::set<std::pair<std::string, std::string>> pairs;
    for (size_t i = 1; i < Iso639Table.size(); ++i) {
        const TISO639_Entry& e = Iso639Table[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.reserved, -1);
        EXPECT_NE(e.locale, 0u);
        EXPECT_EQ(e.Code2(), e.Code2().toLower());
        EXPECT_EQ(e.Code2().size(), 2);
        EXPECT_EQ(e.Code3().size(), 3);
        EXPECT_FALSE(e.WideName().isEmpty());  // name look-ups need it
        // Only the pair has to be unique; a two-letter code alone may repeat.
        EXPECT_TRUE(pairs.insert({e.code2, e.code3}).second) << "duplicate entry";
    }
    EXPECT_EQ(Iso639FindByCode("en").priority, 200);
    EXPECT_EQ(Iso639FindByCode("ji").priority, 192);
    EXPECT_EQ(Iso639FindByCode("zho").priority, 195);
}

// Every code the table holds must be a real ISO 639 code of that language,
// apart from the withdrawn codes that old discs and files still carry.
TEST(Iso639Table, CodesAgreeWithIsoCodesData)
{
    QFile f(QStringLiteral("/usr/share/iso-codes/json/iso_639-2.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "package iso-codes is missing";
    const QJsonArray records =
        QJsonDocument::fromJson(f.readAll()).object().value("639-2").toArray();
    // A missing key or a parse error would give an empty array, so this stops the test before the
    // comparisons.
    ASSERT_GT(records.size(), 400);
    QHash<QString, QString> twoOfThree;  // terminologic and bibliographic code -> alpha_2
    QSet<QString> twos;
    for (const QJsonValue& v : records) {
        const QJsonObject o = v.toObject();
        const QString a2 = o.value("alpha_2").toString();
        // Both three-letter forms lead to the same two-letter code: "deu" and "ger" each map to
        // "de". A language without a two-letter code is stored with an empty string, so its
        // three-letter code is still known.
        twoOfThree.insert(o.value("alpha_3").toString(), a2);
        if (o.contains("bibliographic"))
            twoOfThree.insert(o.value("bibliographic").toString(), a2);
        if (!a2.isEmpty())
            twos.insert(a2);
    }
    // A withdrawn two-letter code excuses only the checks on that code. For "iw" with "heb" the
    // three-letter code must still exist, but the data's "he" is not compared with "iw".
    const QSet<QString> legacy2 = {"in", "iw", "ji", "jw", "mo", "sh"};
    const QSet<QString> legacy3 = {"mol", "scr", "scc"};
    int checked = 0;
    for (size_t i = 1; i < Iso639Table.size(); ++i) {
        const TISO639_Entry& e = Iso639Table[i];
        SCOPED_TRACE(QStringLiteral("%1/%2").arg(e.Code2(), e.Code3()).toStdString());
        if (!legacy2.contains(e.Code2())) {
            EXPECT_TRUE(twos.contains(e.Code2()));
        }
        if (legacy3.contains(e.Code3()))
            continue;
        ASSERT_TRUE(twoOfThree.contains(e.Code3()));
        if (!legacy2.contains(e.Code2())) {
            EXPECT_EQ(twoOfThree.value(e.Code3()), e.Code2());
            ++checked;
        }
    }
    // Guards against exemptions or skipped entries leaving the test with little to compare.
    EXPECT_GT(checked, 140);
}

TEST(Iso639Table, LookUps)
{
    struct Case {
        const char* code;
        const char* code2;  // expected entry's code2 ("" = Unspecified)
        const char* code3;
    };
    // Codes match in either case, and full names work as well, but a lone letter finds nothing.
    // "ger" and "deu" reach separate entries, while "heb" picks the "he" entry although "iw"
    // carries the same three-letter code.
    const Case byCode[] = {
        {"EN", "en", "eng"},  {"eng", "en", "eng"}, {"english", "en", "eng"}, {"e", "", ""},
        {"", "", ""},         {"xx", "", ""},       {"ger", "de", "ger"},     {"deu", "de", "deu"},
        {"FRA", "fr", "fra"}, {"iw", "iw", "heb"},  {"heb", "he", "heb"},     {"zzz", "", ""},
    };
    for (const Case& c : byCode) {
        SCOPED_TRACE(c.code);
        const TISO639_Entry& e = Iso639FindByCode(QString::fromLatin1(c.code));
        EXPECT_EQ(e.Code2(), c.code2);
        EXPECT_EQ(e.Code3(), c.code3);
    }

    // Three-letter input comes back in the case it was given, so "FRA" stays "FRA"; two-letter
    // codes and names are converted.
    const std::pair<const char*, const char*> three[] = {
        {"fr", "fre"},      {"FRA", "FRA"}, {"xx", ""},    {"", ""},
        {"english", "eng"}, {"e", ""},      {"iw", "heb"},
    };
    for (auto [in, out] : three)
        EXPECT_EQ(Iso639ToThreeLetterStr(QString::fromLatin1(in)), out) << in;
    QString t;
    // Unlike the Str form above, this one stores the code in lower case and reports success
    // separately.
    EXPECT_TRUE(Iso639ToThreeLetter("FRA", t));
    EXPECT_EQ(t, "fra");
    EXPECT_FALSE(Iso639ToThreeLetter("", t));

    // Two-letter input is not passed through: "de" yields an empty string, whereas three-letter
    // codes and names are converted.
    const std::pair<const char*, const char*> two[] = {
        {"ger", "de"},    {"deu", "de"}, {"DEU", "de"}, {"de", ""},
        {"german", "de"}, {"scr", "hr"}, {"heb", "he"}, {"xyz", ""},
    };
    for (auto [in, out] : two)
        EXPECT_EQ(Iso639ToTwoLetterStr(QString::fromLatin1(in)), out) << in;
    EXPECT_FALSE(Iso639ToTwoLetter("", t));

    // Comparing addresses tells this entry from the "ger" one, which has the same two-letter code.
    EXPECT_EQ(&Iso639FindByLcid(0x0407), Entry("de", "deu"));
    EXPECT_EQ(&Iso639FindByLcid(0x041A), Entry("hr", "hrv"));  // first of the three
    EXPECT_EQ(&Iso639FindByLcid(0x7777), &Iso639Table[0]);
}

// Players' convention: the language between the name and the extension.
TEST(Iso639Table, CodeOfFileName)
{
    // Only the part between the name and the extension counts, so "P01.eng" and the directory
    // "/a.eng" give nothing. A two-letter code is converted, a region after "-" or "_" is dropped,
    // and a full name such as "english" is not accepted here.
    const std::pair<const char*, const char*> cases[] = {
        {"/films/P01.eng.srt", "eng"}, {"P01.fr.ass", "fre"},   {"P01.FRA.srt", "fra"},
        {"film.pt-BR.srt", "por"},     {"film.en_US.srt", "eng"}, {"P01.srt", ""},
        {"P01.eng", ""},               {".eng.srt", ""},         {"The.Movie.2019.srt", ""},
        {"film.xx.srt", ""},           {"film.english.srt", ""},  {"/a.eng/film.srt", ""},
    };
    for (auto [name, code] : cases)
        EXPECT_EQ(Iso639CodeOfFileName(QString::fromLatin1(name)), code) << name;
}

TEST(Iso639Table, FindByNameReadsDisplayTexts)
{
    // What a language list shows must map back to a language of that name.
    for (const TISO639_Entry& e : Iso639Table) {
        for (bool ansi : {true, false}) {
            const QString text = Iso639DisplayText(e, ansi);
            // Names are compared, not addresses, because the two German entries show the same text
            // and only one of them can be found from it.
            EXPECT_EQ(Iso639FindByName(text).Name(), e.Name()) << text.toStdString();
        }
    }
    // The name may stand anywhere in a longer text, and case does not matter, even for a non-ASCII
    // letter as in the next check.
    EXPECT_EQ(&Iso639FindByName("track in german, 5.1"), Entry("de", "deu"));
    EXPECT_EQ(&Iso639FindByName("FRANÇAIS"), Entry("fr", "fre"));
    EXPECT_EQ(&Iso639FindByName("Klingon"), &Iso639Table[0]);
    EXPECT_EQ(Iso639DisplayText(*Entry("de", "ger"), true), "German (de)");
    EXPECT_EQ(Iso639DisplayText(Iso639Table[0], false), "Unspecified");
}

TEST(Iso639Table, FillList)
{
    // The stale item proves that filling replaces the old content; if it stayed, the first text
    // would not be "Unspecified".
    std::vector<Iso639ListItem> list{{"stale", nullptr}};
    Iso639FillList(list, true, true);
    const char* const head[] = {"Unspecified", "English (en)", "German (de)",
                                "Français (fr)",  "Español (es)", "Japanese (ja)"};
    // Needed before the loop indexes the first six items.
    ASSERT_GT(list.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(list[i].text, QString::fromUtf8(head[i]));
    // "ger" and "deu" share the code "de", so just one of them can appear in this list.
    EXPECT_EQ(list[2].entry, Entry("de", "deu"));  // first in table order wins
    QSet<QString> codes;
    for (const Iso639ListItem& item : list) {
        EXPECT_EQ(item.text, Iso639DisplayText(*item.entry, true));
        EXPECT_FALSE(codes.contains(item.entry->Code2())) << "code listed twice";
        codes.insert(item.entry->Code2());
    }
    // Every distinct code2 is listed once.
    QSet<QString> all;
    for (const TISO639_Entry& e : Iso639Table)
        all.insert(e.Code2());
    EXPECT_EQ(codes, all);
    // The ordinary entries follow the equal-priority block in name order
    // (the test runs in a locale where plain ASCII names collate like this).
    const auto first = std::find_if(list.begin(), list.end(), [](const Iso639ListItem& i) {
        return i.text == "Abkhazian (ab)";
    });
    // The checks below read the neighbours of this item, which would run past the end if it were
    // not found.
    ASSERT_NE(first, list.end());
    EXPECT_EQ((first - 1)->text, "Ukrainian (uk)");  // last of the prioritised block
    EXPECT_EQ((first + 1)->text, "Afan, Oromo (om)");
    EXPECT_EQ((first + 2)->text, "Afar (aa)");
    EXPECT_EQ((first + 3)->text, "Afrikaans (af)");

    // With false as the second argument "Afar" follows directly, so neither order from above
    // applies: priority would put English here, and name order would put "Abkhazian" before
    // "Afar".
    Iso639FillList(list, false, true);
    EXPECT_EQ(list.front().text, "Unspecified");
    EXPECT_EQ(list[1].text, "Afar (aa)");
    // Here repeated texts are what must not occur, whereas the first list was checked for repeated
    // codes.
    QSet<QString> texts;
    for (const Iso639ListItem& item : list) {
        EXPECT_FALSE(texts.contains(item.text)) << item.text.toStdString();
        texts.insert(item.text);
    }
    EXPECT_LT(list.size(), Iso639Table.size());  // "German (de)" and the like once
}

TEST(LanguageTable, SetLangIdAndTexts)
{
    // SetLangId searches by id, so a repeated id would make the result ambiguous.
    std::set<uint16_t> ids;
    for (const TLanguageTableEntry& e : GLanguageTable)
        EXPECT_TRUE(ids.insert(e.id).second) << e.name;
    EXPECT_EQ(GLanguageTable[0].id, 0x0000);
    EXPECT_EQ(GLanguageTable[1].id, 0x0400);
    EXPECT_STREQ(GLanguageTable[145].name, "Vietnamese");

    struct Case {
        uint16_t id;
        bool found, exact;
        const char* name;
    };
    // The low ten bits of an id are the primary language. If the full id is absent, the bare
    // language is tried: 0x1C00 reduces to 0, which exists, so it is found but not exact; 0x3C09
    // reduces to 0x0009, which does not exist.
    const Case cases[] = {
        {0x0809, true, true, "English (United Kingdom)"},
        {0x0C0A, true, true, "Spanish (Modern Sort)"},
        {0x0404, true, true, "Chinese (Taiwan Region)"},
        {0x3C09, false, false, ""},                 // region absent, bare 0x0009 absent too
        {0x1C00, true, false, "Language Neutral"},  // primary language 0
    };
    for (const Case& c : cases) {
        // A fresh object for each case keeps an earlier result from hiding a field that was not
        // set.
        TLAnguage l;
        EXPECT_EQ(l.SetLangId(c.id), c.found) << c.id;
        EXPECT_EQ(l.exact, c.exact) << c.id;
        EXPECT_EQ(l.Name(), c.name) << c.id;
        if (!c.found) {
            EXPECT_EQ(l.index, -1);
        }
    }
    // An object that never had an id set gives an empty name, the same as after a failed search.
    TLAnguage none;
    EXPECT_EQ(none.Name(), "");
}

TEST(LanguageTable, PosixLocales)
{
    // The character set after the dot plays no part. A modifier matters where it names a script,
    // as in "sr_RS@latin", but "@euro" changes nothing. An unlisted region falls back to the
    // language's usual one, so "de_BE" gives the id of German in Germany; an unknown language
    // gives 0.
    const std::pair<const char*, uint16_t> cases[] = {
        {"en_US.UTF-8", 0x0409},
        {"de_AT", 0x0C07},
        {"de_BE.UTF-8", 0x0407},
        {"sr_RS@latin", 0x081A},
        {"sr_RS", 0x0C1A},
        {"es_ES.UTF-8@euro", 0x0C0A},
        {"es", 0x0C0A},
        {"pt", 0x0816},
        {"zh_TW.Big5", 0x0404},
        {"nb_NO", 0x0414},
        {"uz_UZ@cyrillic", 0x0843},
        {"C", 0},
        {"POSIX", 0},
        {"C.UTF-8", 0},
        {"xx_YY", 0},
        {"", 0},
    };
    for (auto [name, id] : cases)
        EXPECT_EQ(LangIdFromPosixLocale(QString::fromLatin1(name)), id) << name;

    {
        // An empty LC_ALL counts as not set, so LC_MESSAGES decides, and it wins over LANG.
        // Setting all three keeps the environment of the test run from affecting the result.
        EnvGuard all("LC_ALL", "");
        EnvGuard messages("LC_MESSAGES", "en_US.UTF-8");
        EnvGuard lang("LANG", "de_DE.UTF-8");
        TLAnguage l;
        EXPECT_EQ(l.UserDefaultText(), "1033 (0x0409h) - English (United States)");
        EXPECT_EQ(Iso639UserDefault().Code2(), "en");
    }
    {
        // A non-empty LC_ALL overrides the other two, so they need not be set here. 0x0C0A is 3082
        // in decimal.
        EnvGuard all("LC_ALL", "es_ES.UTF-8");
        TLAnguage l;
        EXPECT_EQ(l.UserDefaultText(), "3082 (0x0C0Ah) - Spanish (Modern Sort)");
    }

    QTemporaryDir dir;
    const QString a = dir.filePath("locale"), b = dir.filePath("locale.conf");
    QFile fa(a);
    ASSERT_TRUE(fa.open(QIODevice::WriteOnly));
    fa.write("# written by the installer\nLANG=\"fr_CA.UTF-8\"\nLC_MESSAGES='it_CH.UTF-8'\n");
    // Closing flushes the text, so the reader below finds the complete file.
    fa.close();
    // Missing files are skipped. LC_MESSAGES wins although LANG stands first in the file, and the
    // quotes are removed from the value.
    EXPECT_EQ(SystemDefaultPosixLocale({dir.filePath("missing"), a, b}), "it_CH.UTF-8");
    // With no file to read, the result is the plain "C" locale.
    EXPECT_EQ(SystemDefaultPosixLocale({dir.filePath("missing")}), "C");
}

#ifdef KF_HAVE_ICU
#include <unicode/uloc.h>

// The Windows ids are facts of Windows; ICU carries the same numbering.
TEST(LanguageTable, IdsAgreeWithIcu)
{
    // Where our POSIX stand-in differs from what ICU names, or ICU numbers
    // the region with a newer id than the table's.
    const QHash<QString, QString> icuName = {
        {"sr_RS@latin", "sr_Latn_CS"},
        {"sr_RS", "sr_Cyrl_CS"},
        {"az_AZ@cyrillic", "az_Cyrl_AZ"},
        {"az_AZ", "az_Latn_AZ"},
        {"uz_UZ@cyrillic", "uz_Cyrl_UZ"},
        {"uz_UZ", "uz_Latn_UZ"},
        {"en_AG", "en_029"},
        {"ks_IN", ""},
    };
    int checked = 0;
    for (const TLanguageTableEntry& e : GLanguageTable) {
        QString name = QString::fromLatin1(e.posixLocale);
        // Names without an exception pass through unchanged. Mapping a name to an empty string
        // leaves it out of the comparison, as with "ks_IN".
        name = icuName.value(name, name);
        if (name.isEmpty())
            continue;
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid during the call.
        EXPECT_EQ(uloc_getLCID(name.toLatin1().constData()), e.id) << e.name;
        ++checked;
    }
    // Keeps the test from passing when most entries were skipped.
    EXPECT_GT(checked, 130);
}
#endif
