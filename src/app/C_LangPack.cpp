#include "app/C_LangPack.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QInputMethod>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/C_TextStorage.h"
#include "app/Lang_Storageobj.h"
#include "app/core/U_CommandLine.h"
#include "app/core/app_key_stores.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/log.h"
#include "foundation/language_tables.h"
#include "foundation/log.h"
#include "input/subtitles/ssa_reader.h"
#include "kf_version.h"
#include "platform/errors.h"
#include "platform/graphics/bitmap32.h"
#include "platform/safe_files.h"

namespace kf {

namespace ct = component_texts;
using namespace lang_file;

namespace {

const QString kNotSupported = QStringLiteral("Format not supported in this revision");
const QString kComponentException = QStringLiteral("Exception %s - component No %d");
const QString kBrokenFile = QStringLiteral("The language file \"%s\" is damaged and was not applied.");
const QString kExportNotice = QStringLiteral("Exporting the original texts to \"%s\"");
const QString kLineBreak = QStringLiteral("\r\n");

QString Hex(uint32_t value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QStringList SplitLines(const QString& text)
{
    QString t = text;
    t.replace(kLineBreak, QStringLiteral("\n"));
    return t.isEmpty() ? QStringList() : t.split(QLatin1Char('\n'));
}

bool Translated(uint32_t tag)
{
    return int32_t(tag) > 0 && (tag & kTranslatedFlag) != 0;
}

// ---- reading a file whole --------------------------------------------------------------------

struct RawText {
    uint32_t tag = 0;
    QByteArray bytes;
};

struct RawGroup {
    QByteArray key;
    int32_t presentation = 0;
    RawText caption, hint, list;
};

// An entry of a revision-0 file: its key tag, key and strings.
struct RawOldEntry {
    uint32_t tag = 0;
    QByteArray key;
    std::vector<QByteArray> strings;
};

struct RawFile {
    uint16_t languageId = 0;
    uint16_t revision = 0;
    QByteArray title, comment, details, notes, flag;
    int32_t version = 0;
    int32_t extraByte = 0;
    QByteArray extra2, extra1, inputMethod, fontName;
    int32_t charset = 1;
    int32_t minFontSize = 0;  // 0: none
    std::vector<RawGroup> groups;
    std::vector<RawOldEntry> old;
};

enum class ReadResult { Missing, Broken, Refused, Ok };

// Header: records 0-5 and, for revisions 1-4, the rest of the header.
enum class ReadDepth { Header, Whole };

// Reads records in order; a record missing where one is due, or one the
// store refuses, marks the reading failed (the file then counts as damaged).
class RecordReader {
public:
    explicit RecordReader(TStorefile& store) : m_store(store) {}

    bool failed = false;

    QByteArray String(uint32_t* tag = nullptr)
    {
        QByteArray s;
        if (!Due())
            return s;
        const uint32_t t = m_store.ReadString(s, true);
        if (tag)
            *tag = t;
        failed = failed || m_store.Broken();
        return s;
    }
    RawText Text()
    {
        RawText t;
        t.bytes = String(&t.tag);
        return t;
    }
    int32_t Integer()
    {
        int32_t v = 0;
        if (Due()) {
            m_store.ReadInteger(v, true);
            failed = failed || m_store.Broken();
        }
        return v;
    }

private:
    bool Due()
    {
        failed = failed || m_store.Eof();
        return !failed;
    }
    TStorefile& m_store;
};

ReadResult ReadLanguageFile(const QString& path, RawFile& f, ReadDepth depth)
{
    if (!QFileInfo(path).isFile())
        return ReadResult::Missing;
    TStorefile store;
    store.Signature = QByteArray(kSignature);
    store.Filename = path;
    store.SetReadOnly(true);
    store.SetActive(true);
    if (!store.Active())
        return ReadResult::Broken;
    // Every size, trailer and the count are checked before anything is taken.
    if (!store.WellFormed() || store.RecordCount() < kHeaderRecords)
        return ReadResult::Broken;

    RecordReader r(store);
    // Record 0: the language id, and the revision when the record has 4 bytes.
    char head[4] = {0, 0, 0, 0};
    int32_t size = 4;
    store.ReadData(head, size, true);
    f.languageId = uint16_t(uint8_t(head[0]) | (uint8_t(head[1]) << 8));
    f.revision = size >= 4 ? uint16_t(uint8_t(head[2]) | (uint8_t(head[3]) << 8)) : 0;
    f.title = r.String();
    f.comment = r.String();
    f.details = r.String();
    f.notes = r.String();
    f.flag = r.String();
    if (f.revision >= 5) {
        // Only the list's version is taken from a later revision's header.
        if (depth == ReadDepth::Whole)
            return ReadResult::Refused;
        if (!store.Eof())
            f.version = r.Integer();
        return r.failed ? ReadResult::Broken : ReadResult::Ok;
    }
    if (f.revision >= 1) {
        f.version = r.Integer();
        if (f.revision >= 2) {
            f.extraByte = r.Integer() & 0xFF;
            f.extra2 = r.String();
            f.extra1 = r.String();
        }
        f.inputMethod = r.String();
        f.fontName = r.String();
        f.charset = r.Integer() & 0xFF;
        if (f.revision >= 4)
            f.minFontSize = r.Integer();
    }
    if (depth == ReadDepth::Header || r.failed)
        return r.failed ? ReadResult::Broken : ReadResult::Ok;

    if (f.revision == 0) {
        while (!store.Eof() && !r.failed) {
            RawOldEntry e;
            e.key = r.String(&e.tag);
            int strings = 0;
            if ((e.tag >= 6 && e.tag <= 10) || e.tag == 13)
                strings = 2;
            else if (e.tag == 11)
                strings = 3;
            else if (e.tag == 12)
                strings = 1;
            else
                continue;  // another kind of record: passed over
            for (int i = 0; i < strings; ++i)
                e.strings.push_back(r.String());
            f.old.push_back(std::move(e));
        }
        return r.failed ? ReadResult::Broken : ReadResult::Ok;
    }
    while (!store.Eof() && !r.failed) {
        RawGroup g;
        g.key = r.String();
        if (f.revision >= 3)
            g.presentation = r.Integer();
        g.caption = r.Text();
        g.hint = r.Text();
        g.list = r.Text();
        f.groups.push_back(std::move(g));
    }
    return r.failed ? ReadResult::Broken : ReadResult::Ok;
}

// The code page a file's 8-bit texts are in.
uint32_t FileCodePage(const RawFile& f)
{
    return f.revision == 0 || f.revision >= 5 ? 0 : CharsetCodePage(uint8_t(f.charset));
}

QByteArray Utf8(const QString& s)
{
    return s.toUtf8();
}

}  // namespace

QString VersionToString(uint32_t Value)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(Value >> 24)
        .arg((Value >> 16) & 0xFF)
        .arg((Value >> 10) & 0x3F)
        .arg(Value & 0x3FF);
}

uint32_t PackVersion(uint32_t Major, uint32_t Minor, uint32_t Release, uint32_t Build)
{
    return (Major & 0xFF) << 24 | (Minor & 0xFF) << 16 | (Release & 0x3F) << 10 | (Build & 0x3FF);
}

uint32_t CharsetCodePage(uint8_t Charset)
{
    // The character sets are the ones SubStation Alpha files name; ANSI is 1252 here.
    return Charset == 0 ? 1252 : SsaCharsetCodePage(Charset);
}

// ---- TLanguageRecord ------------------------------------------------------------------------

TLanguageRecord::TLanguageRecord(TComponentRoot* root, const QStringList* excluded)
    : Root(root), Excluded(excluded)
{}

QString TLanguageRecord::DefaultFileName() const
{
    return ProgramFolder + Hex(LanguageId, 8) + QStringLiteral(".SPK");
}

std::vector<TComponentRoot::Entry> TLanguageRecord::CollectComponents() const
{
    return Root ? Root->Collect(Excluded ? *Excluded : QStringList()) : std::vector<TComponentRoot::Entry>();
}

bool TLanguageRecord::ApplyLanguageFile(const QString& FileName)
{
    const QString path = FileName.isEmpty() ? DefaultFileName() : FileName;
    RawFile f;
    switch (ReadLanguageFile(path, f, ReadDepth::Whole)) {
        case ReadResult::Missing:
            return false;
        case ReadResult::Broken:
            LogEventFmt(EVT_WARNING, kBrokenFile, {path});
            return false;
        case ReadResult::Refused:
            LogEvent(EVT_ERROR, kNotSupported);
            throw Error(kNotSupported);
        case ReadResult::Ok:
            break;
    }
    const uint32_t codePage = FileCodePage(f);
    const auto text = [codePage](const QByteArray& b) { return CodePageToWide(b, codePage); };

    LanguageId = f.languageId;
    Revision = f.revision;
    Title = text(f.title);
    Comment = text(f.comment);
    Details = text(f.details);
    Notes = SplitLines(text(f.notes));
    Flag = f.flag;
    if (!Root)
        return true;

    // Tables of the program's texts start again from English: one the file
    // does not translate (the English file cannot carry a table whose items
    // hold line breaks) must not keep what an earlier language put there.
    for (const TComponentRoot::Entry& e : Root->Collect({}))
        if (auto* table = qobject_cast<TTextStorage*>(e.component))
            table->ReturnToEnglish();

    if (f.revision == 0) {
        Charset = 1;
        // Forms and what they own, by form name and form name + "." + name.
        QHash<QString, QObject*> targets;
        for (const TComponentRoot::Entry& e : Root->Collect({}))
            if (!targets.contains(e.key.toCaseFolded()))
                targets.insert(e.key.toCaseFolded(), e.component);
        for (const RawOldEntry& e : f.old) {
            QObject* c = targets.value(text(e.key).toCaseFolded());
            if (!c)
                continue;
            const auto apply = [&](int i, auto&& set) {
                const QString s = text(e.strings[size_t(i)]);
                if (!s.isEmpty())
                    set(s);
            };
            if (e.tag == 12) {
                apply(0, [c](const QString& s) { ct::ReplaceListLines(c, SplitLines(s)); });
                continue;
            }
            apply(0, [c](const QString& s) {
                if (!ct::SetCaption(c, s))
                    ct::SetText(c, s);
            });
            apply(1, [c](const QString& s) { ct::SetHint(c, s); });
            if (e.tag == 11)
                apply(2, [c](const QString& s) { ct::ReplaceListLines(c, SplitLines(s)); });
        }
        return true;
    }

    ProgramVersion = uint32_t(f.version);
    ExtraByte = uint8_t(f.extraByte);
    ExtraText2 = text(f.extra2);
    ExtraText1 = text(f.extra1);
    InputMethod = text(f.inputMethod);
    FontName = text(f.fontName);
    Charset = uint8_t(f.charset);
    MinFontSize = f.revision >= 4 ? f.minFontSize : 0;
    // Every caption grows to this size: a huge one would make the forms ask
    // for pictures of gigabytes.
    if (MinFontSize < 0 || MinFontSize > kMaxSmallestFontSize) {
        LogEvent(EVT_WARNING, QStringLiteral("Language file %1: smallest font size %2 is outside 0..%3, %4 used")
                                  .arg(path)
                                  .arg(MinFontSize)
                                  .arg(kMaxSmallestFontSize)
                                  .arg(MinFontSize < 0 ? 0 : kMaxSmallestFontSize));
        MinFontSize = MinFontSize < 0 ? 0 : kMaxSmallestFontSize;
    }

    const std::vector<TComponentRoot::Entry> list = CollectComponents();
    QHash<QString, QObject*> byKey;
    for (const TComponentRoot::Entry& e : list)
        if (!byKey.contains(e.key.toCaseFolded()))
            byKey.insert(e.key.toCaseFolded(), e.component);

    // Fonts in the form's face take the translation's; small ones grow.
    const QObject* mainForm = Root->MainForm();
    const std::optional<QFont> reference = mainForm ? ct::Font(mainForm) : std::nullopt;
    const QString referenceFace = reference ? reference->family() : QString();
    for (const TComponentRoot::Entry& e : list) {
        std::optional<QFont> font = ct::Font(e.component);
        if (!font)
            continue;
        bool changed = false;
        if (!FontName.isEmpty() && font->family() == referenceFace && FontName != referenceFace) {
            font->setFamily(FontName);
            changed = true;
        }
        if (MinFontSize > 0 && font->pointSize() > 0 && font->pointSize() < MinFontSize) {
            font->setPointSize(MinFontSize);
            changed = true;
        }
        if (changed)
            ct::SetFont(e.component, *font);
    }

    for (const RawGroup& g : f.groups) {
        QObject* c = byKey.value(text(g.key).toCaseFolded());
        if (!c)
            continue;
        const std::optional<int> itemIndex = ct::ItemIndex(c);
        if (f.revision >= 3)
            ct::SetPresentation(c, g.presentation);
        if (Translated(g.caption.tag)) {
            if (ct::Caption(c))
                ct::SetCaption(c, text(g.caption.bytes));
            else
                ct::SetText(c, text(g.caption.bytes));
        }
        if (Translated(g.hint.tag) && ct::Hint(c)) {
            ct::SetHint(c, text(g.hint.bytes));
            ct::SetShowHint(c, (g.hint.tag & kShowHintFlag) != 0);
        }
        if (Translated(g.list.tag))
            ct::ReplaceListLines(c, SplitLines(text(g.list.bytes)));
        if (itemIndex)
            ct::SetItemIndex(c, *itemIndex);
    }
    return true;
}

bool TLanguageRecord::SaveToFile(const QString& FileName)
{
    const QString path = FileName.isEmpty() ? DefaultFileName() : FileName;
    QString why;
    if (!SafeToSaveOver(path, &why)) {
        LogEvent(EVT_WARNING, why);
        return false;
    }
    QFile::remove(path);
    TStorefile store;
    store.Signature = QByteArray(kSignature);
    store.Filename = path;
    store.SetActive(true);
    if (!store.Active())
        return false;
    store.AppendInteger(0, int32_t(uint32_t(WriteRevision) << 16 | LanguageId));
    store.AppendString(1, Utf8(Title));
    store.AppendString(2, Utf8(Comment));
    store.AppendString(3, Utf8(Details));
    store.AppendString(4, Utf8(Notes.join(kLineBreak)));
    store.AppendString(5, Flag);
    store.AppendInteger(kTagVersion, int32_t(ProgramVersion));
    store.AppendInteger(kTagCarried, ExtraByte);
    store.AppendString(kTagExtraText2, Utf8(ExtraText2));
    store.AppendString(kTagExtraText1, Utf8(ExtraText1));
    store.AppendString(kTagInputMethod, Utf8(InputMethod));
    store.AppendString(kTagFontName, Utf8(FontName));
    store.AppendInteger(kTagCharset, Charset);
    store.AppendInteger(kTagCarried, MinFontSize);

    const std::vector<TComponentRoot::Entry> list = CollectComponents();
    for (size_t i = 0; i < list.size(); ++i) {
        QObject* c = list[i].component;
        try {
            // The group is made whole before it is written: a failure leaves it out.
            std::optional<QString> first = ct::Caption(c);
            if (!first || first->trimmed().isEmpty()) {
                const std::optional<QString> t = ct::Text(c);
                first = t && !t->trimmed().isEmpty() ? t : std::nullopt;
            }
            std::optional<QString> hint = ct::Hint(c);
            if (hint && hint->trimmed().isEmpty())
                hint.reset();
            const std::optional<QStringList> lines = ct::List(c);
            const int count = int(first.has_value()) + int(hint.has_value()) + int(lines.has_value());
            if (count == 0)
                continue;
            const std::optional<bool> showHint = ct::ShowHint(c);
            const uint32_t hintTag = kKindHint | (!showHint || *showHint ? kShowHintFlag : 0);
            const QByteArray listText = lines ? Utf8(lines->join(kLineBreak)) : QByteArray();
            const uint32_t mark = MarkTranslated ? kTranslatedFlag : 0;
            // A list whose items hold line breaks does not split back into
            // the same items: applied, it would shift them, so it is never
            // marked.
            const bool splitsBack =
                !lines || std::none_of(lines->begin(), lines->end(), [](const QString& l) {
                    return l.contains(QLatin1Char('\n')) || l.contains(QLatin1Char('\r'));
                });
            store.AppendString(kTagKey + uint32_t(count), Utf8(list[i].key));
            store.AppendInteger(kTagPresentation, 0);
            store.AppendString(first ? kKindCaption | mark : 0, first ? Utf8(*first) : QByteArray());
            store.AppendString(hint ? hintTag | mark : 0, hint ? Utf8(*hint) : QByteArray());
            store.AppendString(lines && !listText.isEmpty() ? kKindList | (splitsBack ? mark : 0) : 0,
                               listText);
        } catch (const std::exception& e) {
            WideMessageBox(SafeFormat(kComponentException, {QString::fromUtf8(e.what()), int(i)}),
                           QStringLiteral(KF_PRODUCT_NAME), MB_OK | MB_ICONERROR);
        }
    }
    store.SetActive(false);
    return true;
}

// ---- TLangList ------------------------------------------------------------------------------

TLangList::TLangList(QObject* owner, TComponentRoot* root)
    : QObject(owner), m_root(root ? root : &TComponentRoot::Application())
{
    ProgramFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

TLangList::~TLangList()
{
    QObject::disconnect(m_activation);
}

void TLangList::SetExcludedComps(const QStringList& keys)
{
    QSet<QString> seen;
    m_excluded.clear();
    for (const QString& k : keys) {
        const QString folded = k.toCaseFolded();
        if (!seen.contains(folded)) {
            seen.insert(folded);
            m_excluded << folded;
        }
    }
    m_excluded.sort();
}

void TLangList::Loaded()
{
    if (CplCompatibility && parent()) {
        auto* own = new TComponentRoot(this);
        own->Register(parent());
        m_root = own;
    }
    m_export = std::make_unique<TLanguageRecord>(m_root, &m_excluded);
    m_current = std::make_unique<TLanguageRecord>(m_root, &m_excluded);
    m_export->ProgramFolder = m_current->ProgramFolder = ProgramFolder;
    ct::InstallShowHintFilter();
    if (AutoActivate && qGuiApp)
        m_activation = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                               [this](Qt::ApplicationState state) {
                                   if (state == Qt::ApplicationActive)
                                       InitLanguages();
                               });
}

void TLangList::InitLanguages()
{
    QObject::disconnect(m_activation);
    if (m_initialised)
        return;
    if (!m_current)
        Loaded();
    m_initialised = true;
    if (CmdLine && CmdLine->HasSwitch(QStringLiteral("co"))) {
        const QString target = ExportFolder() + FilePrefix + QStringLiteral("ORIGINAL.SPK");
        LogEventFmt(EVT_WARNING, kExportNotice, {target});
        ScanLanguages();
        SetExportDefaults();
        const QString written = ExportOriginal();
        // Said where a translator started it: the path to open next.
        if (!written.isEmpty()) {
            std::fprintf(stdout, "%s\n", qPrintable(QDir::toNativeSeparators(written)));
            std::fflush(stdout);
        }
    }
    ScanLanguages();
    if (Autoload)
        LoadLanguageChoice();
}

QString TLangList::LanguageDir() const
{
    const QString candidates[] = {ProgramFolder + SubDir, ProgramFolder + QStringLiteral("system/") + SubDir,
                                  ProgramFolder + QStringLiteral("../share/kinofold/") + SubDir};
    for (const QString& folder : candidates)
        if (QFileInfo(folder).isDir())
            return QDir::cleanPath(folder) + QLatin1Char('/');
    // No folder beside the program: the user's own, never the current folder
    // (a start from a source tree would leave files there).
    return UserLanguageDir();
}

QString TLangList::UserLanguageDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kinofold/") + SubDir + QLatin1Char('/');
}

QString TLangList::LanguageFileName(uint32_t Code, const QString& Middle) const
{
    return LanguageDir() + FilePrefix + Middle + Hex(Code & 0xFFFF, 4) + QStringLiteral(".SPK");
}

QString TLangList::SwitchFileName(uint32_t Code) const
{
    return LanguageDir() + FilePrefix + Hex(Code, 8) + QStringLiteral(".SPK");
}

void TLangList::ScanLanguages()
{
    m_languages.clear();
    QSet<uint16_t> scanned;
    for (size_t i = 1; i < GLanguageTable.size(); ++i) {
        const uint16_t id = GLanguageTable[i].id;
        if (scanned.contains(id))
            continue;
        scanned.insert(id);
        for (uint32_t variant = 0; variant <= 0xFFFF; ++variant) {
            const uint32_t code = variant << 16 | id;
            const QString path = SwitchFileName(code);
            RawFile f;
            const ReadResult read = ReadLanguageFile(path, f, ReadDepth::Header);
            if (read == ReadResult::Missing) {
                // Something that is no file (a pipe, a folder) stands in the
                // name: skipped like a damaged file, and said like one.
                if (QFileInfo::exists(path)) {
                    LogEventFmt(EVT_WARNING,
                                QStringLiteral("Language file \"%s\" is not a regular file and was skipped."),
                                {path});
                    continue;
                }
                break;
            }
            if (read != ReadResult::Ok) {
                // Never offered, but said: the user may wonder where it went.
                LogEventFmt(EVT_WARNING,
                            QStringLiteral("Language file \"%s\" is damaged and was skipped."),
                            {path});
                continue;
            }
            const uint32_t codePage = FileCodePage(f);
            const auto text = [codePage](const QByteArray& b) { return CodePageToWide(b, codePage); };
            const QString display =
                f.revision >= 1
                    ? text(f.title) + QStringLiteral(" [") + VersionToString(uint32_t(f.version)) +
                          QStringLiteral("] - ") + text(f.details)
                    : text(f.title) + QStringLiteral(" - ") + text(f.details);
            m_languages.push_back({display, code});
        }
    }
    // The program's own English leads: the way back from any other.
    std::stable_partition(m_languages.begin(), m_languages.end(),
                          [](const Language& l) { return l.code == kEnglishLanguageId; });
}

QString TLangList::LanguageText(int index) const
{
    return index >= 0 && index < LanguageCount() ? m_languages[size_t(index)].text : QString();
}

uint32_t TLangList::LanguageCode(int index) const
{
    return index >= 0 && index < LanguageCount() ? m_languages[size_t(index)].code : 0;
}

QString TLangList::GetLanguageCode(int index) const
{
    return index >= 0 && index < LanguageCount() ? Hex(LanguageCode(index), 8) : QString();
}

bool TLangList::GetLanguageFlag(const QString& code, Bitmap32& flag) const
{
    flag.Delete();
    bool ok = false;
    const uint32_t value = code.toUInt(&ok, 16);
    if (!ok)
        return false;
    RawFile f;
    if (ReadLanguageFile(LanguageFileName(value, QStringLiteral("0000")), f, ReadDepth::Header) !=
        ReadResult::Ok)
        return false;
    // A file without a flag has an empty one.
    if (f.flag.isEmpty())
        return true;
    if (f.flag.size() > kMaxFlagBytes)
        return false;
    const QImage image = QImage::fromData(f.flag, "BMP");
    if (image.isNull())
        return false;
    flag.Assign(image);
    return true;
}

void TLangList::SetLanguageIndex(int index)
{
    if (index < 0 || index >= LanguageCount() || !m_current)
        return;
    const uint32_t newCode = LanguageCode(index);
    bool canChange = true;
    DoBeforeLanguageSwitch(LanguageCode(m_index), newCode, canChange);
    if (!canChange)
        return;
    // A refused file raises from here, before anything changed.
    if (!m_current->ApplyLanguageFile(SwitchFileName(newCode)))
        return;
    m_index = index;
    m_loaded = true;
    if (Autoload)
        SaveLanguageChoice();
    DoAfterLanguageSwitch();
}

QString TLangList::GetComment() const
{
    return m_loaded && m_current ? m_current->Comment : QString();
}

bool TLangList::SelectLanguage(uint32_t Code)
{
    const auto find = [this](const std::function<bool(uint32_t)>& match) {
        for (int i = 0; i < LanguageCount(); ++i)
            if (match(LanguageCode(i)))
                return i;
        return -1;
    };
    int found = find([Code](uint32_t c) { return c == Code; });
    if (found < 0)
        found = find([Code](uint32_t c) { return (c & 0xFFFF) == (Code & 0xFFFF); });
    if (found < 0)
        found = find([Code](uint32_t c) { return (c & 0x3FF) == (Code & 0x3FF); });
    if (found < 0)
        return false;
    SetLanguageIndex(found);
    return true;
}

bool TLangList::SelectUserLanguage()
{
    const uint16_t id = UserLanguage ? UserLanguage() : UserDefaultLangId();
    for (int i = 0; i < LanguageCount(); ++i) {
        if ((LanguageCode(i) & 0xFFFF) == id) {
            SetLanguageIndex(i);
            return true;
        }
    }
    for (int i = 0; i < LanguageCount(); ++i) {
        if ((LanguageCode(i) & 0x3FF) == (id & 0x3FF)) {
            SetLanguageIndex(i);
            return true;
        }
    }
    return false;
}

bool TLangList::LoadLanguageChoice()
{
    if (!RegKey.isEmpty()) {
        for (KeyRoot root : {KeyRoot::CurrentUser, KeyRoot::LocalMachine}) {
            if (const std::optional<int64_t> code = AppKeyStore(root).ReadInteger(RegKey, objectName()))
                return SelectLanguage(uint32_t(*code));
        }
    }
    return SelectUserLanguage();
}

void TLangList::SaveLanguageChoice()
{
    if (RegKey.isEmpty() || m_index < 0)
        return;
    KeyStore& store = AppKeyStore(KeyRoot::CurrentUser);
    store.WriteInteger(RegKey, objectName(), int64_t(LanguageCode(m_index)));
    store.Flush();
}

QString TLangList::ExportFolder() const
{
    // An installed program's folder belongs to the system.
    const QString folder = LanguageDir();
    QDir().mkpath(folder);
    if (QFileInfo(folder).isWritable())
        return folder;
    return UserLanguageDir();
}

QString TLangList::ExportOriginal()
{
    if (!m_export)
        Loaded();
    const QString folder = ExportFolder();
    QDir().mkpath(folder);
    const QString path = folder + FilePrefix + QStringLiteral("ORIGINAL.SPK");
    return m_export->SaveToFile(path) ? path : QString();
}

void TLangList::SetExportDefaults()
{
    if (!m_export)
        Loaded();
    SetExportVersion(PackVersion(KF_VERSION_MAJOR, KF_VERSION_MINOR, KF_VERSION_PATCH, KF_VERSION_BUILD));
    if (QInputMethod* im = QGuiApplication::inputMethod())
        SetExportInputMethod(im->locale().name());
    const QObject* form = m_root->MainForm();
    const std::optional<QFont> font = form ? ct::Font(form) : std::nullopt;
    SetExportFontName(font ? font->family() : QGuiApplication::font().family());
    SetExportCharset(1);
}

bool TLangList::ExportEnglish(const QString& FileName)
{
    SetExportDefaults();
    TLanguageRecord english(m_root, &m_excluded);
    english.ProgramVersion = m_export->ProgramVersion;
    english.InputMethod = m_export->InputMethod;
    english.FontName = m_export->FontName;
    english.Charset = m_export->Charset;
    english.LanguageId = kEnglishLanguageId;
    english.Title = QStringLiteral("English");
    english.Details = QStringLiteral("Kinofold's own texts");
    english.MarkTranslated = true;
    QDir().mkpath(QFileInfo(FileName).absolutePath());
    return english.SaveToFile(FileName);
}

void TLangList::SetExportVersion(uint32_t Version)
{
    m_export->ProgramVersion = Version;
}

void TLangList::SetExportInputMethod(const QString& Name)
{
    m_export->InputMethod = Name;
}

void TLangList::SetExportFontName(const QString& Name)
{
    m_export->FontName = Name;
}

void TLangList::SetExportCharset(uint8_t Charset)
{
    m_export->Charset = Charset;
}

void TLangList::DoBeforeLanguageSwitch(uint32_t OldCode, uint32_t NewCode, bool& CanChange)
{
    if (BeforeLanguageSwitch)
        BeforeLanguageSwitch(this, OldCode, NewCode, CanChange);
}

void TLangList::DoAfterLanguageSwitch()
{
    if (m_after)
        m_after(this);
}

}  // namespace kf
