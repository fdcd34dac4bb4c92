// Language packs over files built apart from the program's writer: the
// list and its order, the choice, applying texts to registered forms, and
// files that are damaged or refused.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <sys/stat.h>

#include "app/C_LangPack.h"
#include "app/Lang_Storageobj.h"
#include "app/C_TextStorage.h"
#include "app_test_support.h"
#include "platform/errors.h"
#include "platform/graphics/bitmap32.h"
#include "spk_builder.h"

namespace kf {
namespace {

using test::SpkBuilder;

const QString kRegKey = QStringLiteral("Software\\QEL\\Test\\Lang");

// A form with a frame of its own, registered on a root of the test's.
struct Forms {
    Forms()
    {
        form.setObjectName("TestForm");
        form.setWindowTitle("Test form");
        auto* layout = new QVBoxLayout(&form);
        auto* box = new QWidget(&form);  // unnamed: passes the prefix on
        layout->addWidget(box);
        lb = new QLabel("Open", box);
        lb->setObjectName("Lb");
        bt = new QPushButton("Close", &form);
        bt->setObjectName("Bt");
        bt->setToolTip("Closes");
        cb = new QComboBox(&form);
        cb->setObjectName("Cb");
        cb->addItems({"one", "two", "three"});
        cb->setCurrentIndex(1);
        ed = new QLineEdit("typed", &form);
        ed->setObjectName("Ed");
        ts = new TTextStorage("ts", {"Open", "Close"}, &form);
        ts->setObjectName("ts");
        frame = new QWidget(&form);
        frame->setObjectName("fr");
        inner = new QLabel("Inner", frame);
        inner->setObjectName("Inner");
        root.Register(&form);
        root.Register(frame, &form);
    }
    TComponentRoot root;
    QWidget form;
    QLabel* lb;
    QPushButton* bt;
    QComboBox* cb;
    QLineEdit* ed;
    TTextStorage* ts;
    QWidget* frame;
    QLabel* inner;
};

class LangPack : public ::testing::Test {
protected:
    LangPack()
    {
        QDir().mkpath(Folder());
        list.setObjectName("Lng_LangId");
        list.ProgramFolder = dir.path() + "/";
        list.SubDir = "lang";
        list.FilePrefix = "KF3_";
        list.RegKey = kRegKey;
        list.UserLanguage = [this] { return userLanguage; };
        list.SetAfterLanguageSwitch([this](TSender) { ++switches; });
        list.Loaded();
    }
    QString Folder() const { return dir.path() + "/lang"; }
    QString File(const char* code) const { return Folder() + "/KF3_" + code + ".SPK"; }
    // A French file translating the form's label, revision 4.
    static SpkBuilder French(const QByteArray& label = "Ouvrir")
    {
        SpkBuilder b;
        b.Head({});
        b.Group("TestForm.Lb", 0x21, label);
        return b;
    }
    std::optional<int64_t> Stored() const
    {
        return AppKeyStore(KeyRoot::CurrentUser).ReadInteger(kRegKey, "Lng_LangId");
    }

    test::TempAppKeyStores stores;
    test::CapturedLog log;
    QTemporaryDir dir;
    Forms forms;
    TLangList list{nullptr, &forms.root};
    uint16_t userLanguage = 0x0409;
    int switches = 0;
};

TEST_F(LangPack, ListsFilesInTableAndVariantOrder)
{
    SpkBuilder german;
    SpkBuilder::Header h;
    h.langId = 0x0407;
    h.title = "Deutsch";
    h.details = "Team";
    german.Head(h);
    ASSERT_TRUE(german.Save(File("00000407")));
    ASSERT_TRUE(French().Save(File("0000040C")));
    ASSERT_TRUE(French("Variante").Save(File("0001040C")));
    ASSERT_TRUE(French().Save(File("0003040C")));  // after a missing variant 2: not listed
    ASSERT_TRUE(French().Save(File("00020C0C")));  // no variant 0 before it
    list.ScanLanguages();
    ASSERT_EQ(list.LanguageCount(), 3);
    QStringList codes;
    for (int i = 0; i < 3; ++i)
        codes << list.GetLanguageCode(i);
    // By the table's English names, then by variant.
    EXPECT_EQ(codes, QStringList({"0000040C", "0001040C", "00000407"}));
    EXPECT_EQ(list.LanguageText(2), "Deutsch [3.0.41.3] - Team");
    EXPECT_EQ(VersionToString(PackVersion(3, 0, 41, 3)), "3.0.41.3");
}

TEST_F(LangPack, ChoosesRememberedThenUserLanguage)
{
    ASSERT_TRUE(French().Save(File("0000040C")));
    list.ScanLanguages();
    // No choice stored: the user's French (Canada) finds French by its primary language.
    userLanguage = 0x0C0C;
    EXPECT_TRUE(list.LoadLanguageChoice());
    EXPECT_EQ(forms.lb->text(), "Ouvrir");
    EXPECT_EQ(Stored(), 0x040C);
    EXPECT_EQ(list.GetComment(), "Traduction de test");
    EXPECT_EQ(list.GetCurrentLanguage().LanguageId, 0x040C);
    EXPECT_EQ(switches, 1);

    // A remembered variant whose file is gone: the same language id, then
    // the same primary language.
    for (int64_t remembered : {0x0001040C, 0x0000080C}) {
        AppKeyStore(KeyRoot::CurrentUser).WriteInteger(kRegKey, "Lng_LangId", remembered);
        forms.lb->setText("Open");
        EXPECT_TRUE(list.LoadLanguageChoice());
        EXPECT_EQ(forms.lb->text(), "Ouvrir");
    }
    // A remembered language with no file at all, and no such user language either.
    AppKeyStore(KeyRoot::CurrentUser).WriteInteger(kRegKey, "Lng_LangId", 0x0407);
    EXPECT_FALSE(list.LoadLanguageChoice());
}

TEST_F(LangPack, AppliesMarkedTextsToComponents)
{
    SpkBuilder b;
    SpkBuilder::Header h;
    h.minFontSize = 11;
    b.Head(h);
    // Five lines onto three items; the selection stays.
    b.Group("testform.cb", 0, {}, 0, {}, 0x23, "un\r\ndeux\r\ntrois\r\nquatre\r\ncinq");
    b.Group("TestForm.Bt", 0x21, "Fermer", 0x32, "Ferme la fenetre");
    b.Group("TestForm.Ed", 0x21, "tape");
    b.Group("TestForm.ts", 0, {}, 0, {}, 0x23, "Ouvrir\r\nFermer");
    b.Group("TestForm.Lb", 0x01, "not marked", 0x12, "not marked either");
    b.Group("TestForm.fr.Inner", 0x21, "Dedans", 0, {}, 0, {}, 1);
    b.Group("TestForm", 0x21, "Formulaire");
    b.Group("Nobody.Here", 0x21, "skipped");
    ASSERT_TRUE(b.Save(File("0000040C")));
    list.SetExcludedComps({"TESTFORM"});
    forms.lb->setFont(QFont(forms.lb->font().family(), 6));
    list.ScanLanguages();
    ASSERT_TRUE(list.SelectLanguage(0x040C));

    EXPECT_EQ(forms.cb->count(), 3);
    EXPECT_EQ(forms.cb->itemText(0), "un");
    EXPECT_EQ(forms.cb->itemText(2), "trois");
    EXPECT_EQ(forms.cb->currentIndex(), 1);
    EXPECT_EQ(forms.bt->text(), "Fermer");
    EXPECT_EQ(forms.bt->toolTip(), "Ferme la fenetre");
    EXPECT_TRUE(forms.bt->property("ShowHint").toBool());
    EXPECT_EQ(forms.ed->text(), "tape");
    EXPECT_EQ(forms.ts->Translate("close"), "Fermer");
    EXPECT_EQ(forms.ts->Translate("Quit"), "Quit");
    EXPECT_EQ(forms.lb->text(), "Open");
    EXPECT_EQ(forms.lb->toolTip(), "");
    // Excluded: the form keeps its title, what it owns is translated.
    EXPECT_EQ(forms.form.windowTitle(), "Test form");
    EXPECT_EQ(forms.inner->text(), "Dedans");
    EXPECT_EQ(forms.inner->alignment(), Qt::AlignRight | Qt::AlignTop);
    EXPECT_EQ(forms.lb->font().pointSize(), 11);

    // 0x22: the hint without showing it; 0x12 is not marked and changes nothing.
    SpkBuilder hints;
    hints.Head(h);
    hints.Group("TestForm.Bt", 0, {}, 0x22, "Cachee");
    hints.Group("TestForm.Lb", 0, {}, 0x12, "ignored");
    ASSERT_TRUE(hints.Save(File("0000040C")));
    ASSERT_TRUE(list.SelectLanguage(0x040C));
    EXPECT_EQ(forms.bt->toolTip(), "Cachee");
    EXPECT_FALSE(forms.bt->property("ShowHint").toBool());
    EXPECT_EQ(forms.lb->toolTip(), "");
}

// The smallest font size grows every caption: a huge one once drove the
// forms to gigabytes of pictures. Out of range it is bounded and said so.
TEST_F(LangPack, SmallestFontSizeIsBounded)
{
    const struct {
        int32_t stored;
        int expected;  // the label's size, set to 6 before
        bool warned;
    } rows[] = {
        {12, 12, false},
        {kf::lang_file::kMaxSmallestFontSize, kf::lang_file::kMaxSmallestFontSize, false},
        {1000, kf::lang_file::kMaxSmallestFontSize, true},
        {INT32_MAX, kf::lang_file::kMaxSmallestFontSize, true},
        {-5, 6, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        SpkBuilder b;
        SpkBuilder::Header h;
        h.minFontSize = row.stored;
        b.Head(h);
        b.Group("TestForm.Lb", 0x21, "Ouvrir");
        ASSERT_TRUE(b.Save(File("0000040C")));
        forms.lb->setFont(QFont(forms.lb->font().family(), 6));
        log.Take();
        list.ScanLanguages();
        ASSERT_TRUE(list.SelectLanguage(0x040C));
        EXPECT_EQ(forms.lb->font().pointSize(), row.expected);
        const QStringList logged = log.Take();
        EXPECT_EQ(logged.filter("smallest font size").size(), row.warned ? 1 : 0) << logged.join('\n').toStdString();
    }
}

// A pipe among the language files is never waited on, and an export never
// replaces what a link at its name points at.
TEST_F(LangPack, PipesAndLinksAmongLanguageFiles)
{
    ASSERT_TRUE(French().Save(File("0000040C")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(File("00000407")).constData(), 0600), 0);
    log.Take();
    list.ScanLanguages();
    // Left out like a damaged file, and said like one.
    const QStringList scanned = log.Take();
    ASSERT_EQ(scanned.filter("is not a regular file and was skipped").size(), 1) << scanned.join('\n').toStdString();
    EXPECT_TRUE(scanned.filter("is not a regular file").front().contains("KF3_00000407.SPK"));
    EXPECT_FALSE(list.SelectLanguage(0x0407));
    ASSERT_TRUE(list.SelectLanguage(0x040C));
    EXPECT_EQ(forms.lb->text(), "Ouvrir");

    const QString mine = dir.filePath("mine.txt");
    {
        QFile f(mine);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mine");
    }
    const QString link = dir.filePath("export.SPK");
    ASSERT_TRUE(QFile::link(mine, link));
    TLanguageRecord record(nullptr, nullptr);
    log.Take();
    EXPECT_FALSE(record.SaveToFile(link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    QFile f(mine);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "mine");
    EXPECT_EQ(log.Take().filter("symbolic link").size(), 1);
}

TEST_F(LangPack, FlagsComeFromTheFirstVariant)
{
    QImage red(20, 14, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "BMP"));
    SpkBuilder b;
    SpkBuilder::Header h;
    h.flag = bmp;
    b.Head(h);
    ASSERT_TRUE(b.Save(File("0000040C")));
    Bitmap32 flag;
    ASSERT_TRUE(list.GetLanguageFlag("0001040C", flag));  // any variant: the first one's flag
    EXPECT_EQ(flag.Width(), 20);
    EXPECT_EQ(flag.Image().pixel(3, 3), QColor(Qt::red).rgb());

    // Too large a picture is not shown.
    h.flag = QByteArray(kf::lang_file::kMaxFlagBytes + 1, 'B');
    SpkBuilder big;
    big.Head(h);
    ASSERT_TRUE(big.Save(File("00000407")));
    EXPECT_FALSE(list.GetLanguageFlag("00000407", flag));
    EXPECT_TRUE(flag.Empty());

    // A language with only a second variant has no flag, and looking makes no file.
    ASSERT_TRUE(French().Save(File("00010C0C")));
    EXPECT_FALSE(list.GetLanguageFlag("00010C0C", flag));
    EXPECT_FALSE(QFile::exists(File("00000C0C")));
}

TEST_F(LangPack, DecodesTheFilesCharacterSet)
{
    SpkBuilder b;
    SpkBuilder::Header h;
    h.langId = 0x0419;
    h.charset = 204;
    h.title = test::Iconv(QString::fromUtf8("Русский"), "CP1251");
    b.Head(h);
    b.Group("TestForm.Lb", 0x21, test::Iconv(QString::fromUtf8("Открыть"), "CP1251"));
    ASSERT_TRUE(b.Save(File("00000419")));
    list.ScanLanguages();
    ASSERT_EQ(list.LanguageCount(), 1);
    EXPECT_TRUE(list.LanguageText(0).startsWith(QString::fromUtf8("Русский [")));
    list.SetLanguageIndex(0);
    EXPECT_EQ(forms.lb->text(), QString::fromUtf8("Открыть"));
}

TEST_F(LangPack, OldRevisionKeysByTag)
{
    // Record 0 of two bytes: revision 0, keyed entries without flags.
    SpkBuilder b;
    b.Data(0, QByteArray("\x0C\x04", 2));
    for (int tag = 1; tag <= 5; ++tag)
        b.Data(uint32_t(tag), "x");
    b.Data(6, "TestForm.Bt");
    b.Data(0, "Fermer");
    b.Data(0, "");  // an empty hint keeps the hint
    b.Data(99, "passed over");
    b.Data(11, "TestForm.Cb");
    b.Data(0, "");
    b.Data(0, "");
    b.Data(0, "un\r\ndeux");
    b.Data(12, "TestForm.ts");
    b.Data(0, "Ouvrir");
    ASSERT_TRUE(b.Save(File("0000040C")));
    list.ScanLanguages();
    EXPECT_EQ(list.LanguageText(0), "x - x");
    list.SetLanguageIndex(0);
    EXPECT_EQ(list.GetCurrentLanguage().Revision, 0);
    EXPECT_EQ(forms.bt->text(), "Fermer");
    EXPECT_EQ(forms.bt->toolTip(), "Closes");
    EXPECT_EQ(forms.cb->itemText(1), "deux");
    EXPECT_EQ(forms.ts->Translate("Open"), "Ouvrir");
}

TEST_F(LangPack, RefusedAndDamagedFilesChangeNothing)
{
    ASSERT_TRUE(French().Save(File("0000040C")));
    SpkBuilder later;
    SpkBuilder::Header h;
    h.langId = 0x0407;
    h.revision = 5;
    h.title = "Spaeter";
    later.Head(h);
    later.Group("TestForm.Lb", 0x21, "Oeffnen");
    ASSERT_TRUE(later.Save(File("00000407")));
    list.ScanLanguages();
    ASSERT_EQ(list.LanguageCount(), 2);
    list.SetLanguageIndex(0);  // French
    ASSERT_EQ(forms.lb->text(), "Ouvrir");
    log.Take();

    // Revision 5: raised and logged; texts, header and choice stay.
    try {
        list.SetLanguageIndex(1);
        ADD_FAILURE() << "no exception";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Format not supported in this revision");
    }
    EXPECT_EQ(log.Take(), QStringList({"Format not supported in this revision"}));
    EXPECT_EQ(forms.lb->text(), "Ouvrir");
    EXPECT_EQ(list.GetCurrentLanguage().Title, "Francais");
    EXPECT_EQ(list.LanguageIndex(), 0);
    EXPECT_EQ(Stored(), 0x040C);

    // Damage of every kind, and every truncation: nothing applied.
    const SpkBuilder good = French("Cible");
    const QByteArray bytes = good.Bytes();
    std::vector<std::pair<std::string, QByteArray>> damaged;
    auto patch = [&](int at, int32_t value) {
        QByteArray b = bytes;
        QDataStream d(&b, QIODevice::ReadWrite);
        d.setByteOrder(QDataStream::LittleEndian);
        d.device()->seek(at);
        d << qint32(value);
        return b;
    };
    damaged.push_back({"size below 8", patch(21, 4)});
    damaged.push_back({"size past the end", patch(21, 1 << 20)});
    damaged.push_back({"wrong trailer", patch(21 + 12, 99)});
    damaged.push_back({"count above", good.Bytes(good.Count() + 1)});
    damaged.push_back({"count below", good.Bytes(good.Count() - 1)});
    SpkBuilder huge;
    SpkBuilder::Header hh;
    hh.title = QByteArray(70000, 'x');
    huge.Head(hh);
    huge.Group("TestForm.Lb", 0x21, "Cible");
    damaged.push_back({"70,000-byte string", huge.Bytes()});
    for (int cut = 0; cut < bytes.size(); ++cut)
        damaged.push_back({"cut at " + std::to_string(cut), bytes.left(cut)});
    for (const auto& [what, data] : damaged) {
        QFile f(File("0000040C"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
        f.close();
        TLanguageRecord record(&forms.root, nullptr);
        EXPECT_FALSE(record.ApplyLanguageFile(File("0000040C"))) << what;
        EXPECT_EQ(forms.lb->text(), "Ouvrir") << what;
        EXPECT_EQ(record.Title, "") << what;
    }
    // A switch to a damaged file keeps the choice too.
    list.SetLanguageIndex(0);
    EXPECT_EQ(list.LanguageIndex(), 0);
    EXPECT_EQ(forms.lb->text(), "Ouvrir");

    // The scan leaves a damaged file out of the list, and says so.
    ASSERT_TRUE(good.Save(File("0000040C")));
    {
        QFile f(File("00000407"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes.left(10));
    }
    log.Take();
    list.ScanLanguages();
    EXPECT_EQ(list.LanguageCount(), 1);
    const QStringList logged = log.Take();
    EXPECT_EQ(logged.filter("is damaged and was skipped").size(), 1)
        << logged.join('\n').toStdString();
}

TEST_F(LangPack, ExportedFileAppliesAsNoChange)
{
    forms.bt->setProperty("ShowHint", false);
    list.SetExcludedComps({"TestForm.Ed"});
    const QString exported = Folder() + "/KF3_ORIGINAL.SPK";
    ASSERT_EQ(list.ExportOriginal(), exported);
    ASSERT_TRUE(QFile::exists(exported));

    // Read back apart from the program: the groups and their tags.
    TStorefile store;
    test::OpenForReading(store, exported);
    ASSERT_TRUE(store.WellFormed());
    int32_t head = 0;
    store.ReadInteger(head, true);
    EXPECT_EQ(head, 4 << 16);
    QMap<QByteArray, QList<uint32_t>> groups;
    int32_t minSize = 0;
    store.GoTo(13);
    EXPECT_EQ(store.ReadInteger(minSize, true), 0x204u);
    EXPECT_EQ(minSize, 8);
    while (!store.Eof()) {
        QByteArray key, text;
        const uint32_t keyTag = store.ReadString(key, true);
        int32_t presentation = -1;
        EXPECT_EQ(store.ReadInteger(presentation, true), 0x300u);
        QList<uint32_t> tags{keyTag};
        for (int i = 0; i < 3; ++i)
            tags << store.ReadString(text, true);
        groups.insert(key, tags);
    }
    EXPECT_EQ(groups.value("TestForm.Bt"), (QList<uint32_t>{0x212, 1, 2, 0}));
    EXPECT_EQ(groups.value("TestForm.Cb"), (QList<uint32_t>{0x211, 0, 0, 3}));
    EXPECT_EQ(groups.value("TestForm.ts"), (QList<uint32_t>{0x211, 0, 0, 3}));
    EXPECT_EQ(groups.value("TestForm.fr.Inner"), (QList<uint32_t>{0x211, 1, 0, 0}));
    EXPECT_FALSE(groups.contains("TestForm.Ed"));

    QFile::copy(exported, File("0000040C"));
    list.ScanLanguages();
    list.SetLanguageIndex(0);
    EXPECT_EQ(list.GetCurrentLanguage().LanguageId, 0);
    EXPECT_EQ(forms.bt->text(), "Close");
    EXPECT_EQ(forms.cb->itemText(0), "one");
    EXPECT_EQ(forms.lb->text(), "Open");
}

TEST_F(LangPack, TheProgramsEnglishLeadsAndUndoesATranslation)
{
    ASSERT_TRUE(list.ExportEnglish(File("00000409")));
    SpkBuilder french = French();
    french.Group("TestForm.Bt", 0x21, "Fermer", 0x32, "Ferme la fenetre");
    french.Group("TestForm.ts", 0, {}, 0, {}, 0x23, "Ouvrir\r\nFermer");
    ASSERT_TRUE(french.Save(File("0000040C")));
    SpkBuilder::Header h;
    h.langId = 0x0407;
    SpkBuilder german;
    german.Head(h);
    ASSERT_TRUE(german.Save(File("00000407")));
    list.ScanLanguages();
    ASSERT_EQ(list.LanguageCount(), 3);
    EXPECT_EQ(list.LanguageCode(0), 0x0409u);
    EXPECT_TRUE(list.LanguageText(0).startsWith("English [")) << list.LanguageText(0).toStdString();
    EXPECT_TRUE(list.LanguageText(0).endsWith("] - Kinofold's own texts"));

    ASSERT_TRUE(list.SelectLanguage(0x040C));
    ASSERT_EQ(forms.lb->text(), "Ouvrir");
    ASSERT_EQ(forms.bt->toolTip(), "Ferme la fenetre");
    ASSERT_EQ(forms.ts->Translate("Close"), "Fermer");
    ASSERT_TRUE(list.SelectLanguage(0x0409));
    EXPECT_EQ(forms.lb->text(), "Open");
    EXPECT_EQ(forms.bt->text(), "Close");
    EXPECT_EQ(forms.bt->toolTip(), "Closes");
    EXPECT_EQ(forms.ts->Translate("Close"), "Close");
    EXPECT_EQ(list.GetCurrentLanguage().LanguageId, 0x0409);
}

TEST_F(LangPack, TablesOfTextsReturnToEnglishBeforeAnyFileApplies)
{
    // Items holding line breaks: the English file writes this table
    // unmarked, so only starting again from English undoes a translation.
    auto* messages = new TTextStorage("msgs", {"Disc full.\nInsert another disc.", "Done"},
                                      &forms.form);
    ASSERT_TRUE(list.ExportEnglish(File("00000409")));
    SpkBuilder french = French();
    french.Group("TestForm.msgs", 0, {}, 0, {}, 0x23,
                 "Disque plein.\r\nInserez un autre disque.\r\nFini");
    ASSERT_TRUE(french.Save(File("0000040C")));
    SpkBuilder::Header h;
    h.langId = 0x0407;
    SpkBuilder german;  // translates nothing of the table
    german.Head(h);
    ASSERT_TRUE(german.Save(File("00000407")));
    list.ScanLanguages();

    for (const uint32_t next : {0x0409u, 0x0407u}) {
        SCOPED_TRACE(next);
        ASSERT_TRUE(list.SelectLanguage(0x040C));
        ASSERT_EQ(messages->GetText(0), "Disque plein.");
        ASSERT_TRUE(list.SelectLanguage(next));
        EXPECT_EQ(messages->Items(),
                  (QStringList{"Disc full.\nInsert another disc.", "Done"}));
        EXPECT_EQ(messages->Translate("Done"), "Done");
    }
}

}  // namespace
}  // namespace kf
