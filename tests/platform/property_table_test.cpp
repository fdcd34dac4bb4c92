/*
 * Checks that objects described by property tables survive being written to a store and read back,
 * and that bad input is refused without leaving half a result. TSampleRoot, its nested TSample and
 * its TSamples collection cover the kinds of property; WriteStoredProperties and
 * ReadStoredProperties carry them to and from a PropertyStore. The parameterised tests run one
 * body over INI, XML and key-store backends, where a trip function writes, persists and hands back
 * a second store opened from the file. The remaining tests drive the stores directly with literal
 * text, with oversized or deeply nested documents, and with a save that is cut short.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/key_store.h"
#include "platform/property_files.h"
#include "platform/property_table.h"

using namespace kf;

namespace {

// The enumerator values index the name list given to Enum in TSample::Table, so both must keep the
// same order: SH_LIGHT is 1, and the text "1" or "SH_LIGHT" would mean the same shade.
enum TShade : uint8_t { SH_DARK, SH_LIGHT, SH_MID };

// A stored item with one key of every kind; it records the order of setter calls.
class TSample : public TCollectionItem {
public:
    // With no collection the item stands alone, as TSampleRoot::child and the single samples in
    // the tests do.
    explicit TSample(TCollection* c = nullptr) : TCollectionItem(c) {}

    // Several defaults differ from zero on purpose of the tests that leave a key out or give it a
    // bad value: "unnamed", 7, 1.0 and SH_MID show that a field was kept, where a zero could also
    // mean it was reset.
    QString name = QStringLiteral("unnamed");
    bool on = false;
    int16_t delta = -1;
    uint8_t small = 7;
    int64_t big = 0;
    float ratio = 1.0f;
    double precise = 0.0;
    TShade shade = SH_MID;
    // One bit per name passed to SetOf, lowest first: fA is 1, fB is 2 and fC is 4, so [fA,fC] is
    // 5 and the largest valid value is 7.
    uint8_t flags = 0;
    uint32_t color = 0;
    // Not owned and not a stored property. The list must outlive every read into this object,
    // because the table's setters append to it through Note.
    QStringList* calls = nullptr;

    // Copies the stored fields but leaves calls alone, so a recorder stays with the object it was
    // attached to and a copy does not start logging into it.
    void Assign(const TPersistent& source) override
    {
        const auto* o = dynamic_cast<const TSample*>(&source);
        // A null cast means the source is some other type; the base class then decides what
        // happens.
        if (!o)
            return TCollectionItem::Assign(source);
        name = o->name, on = o->on, delta = o->delta, small = o->small, big = o->big;
        ratio = o->ratio, precise = o->precise, shade = o->shade, flags = o->flags;
        color = o->color;
    }

    void Note(const char* key)
    {
        // Without a recorder the setters still store their values and just log nothing.
        if (calls)
            calls->append(QString::fromLatin1(key));
    }

    // The order of the chained calls is the order in which a read runs the setters. Each setter
    // notes the same key it is registered under, because
    // RoundTripKeepsEveryValueAndCallsSettersInTableOrder compares the notes with the names in
    // Defs(). A new property needs a matching Note, a line in Assign and operator==, and a value
    // in FillSample.
    static const PropertyTable& Table()
    {
        using T = TSample;
        // Built on the first call and kept for the life of the program, so the reference handed
        // out stays valid for each object that shares it.
        static const PropertyTable table =
            PropertyTableBuilder<T>()
                .Value("Name", &T::name, [](T& t, QString v) { t.Note("Name"), t.name = v; })
                .Value("On", &T::on, [](T& t, bool v) { t.Note("On"), t.on = v; })
                .Value("Delta", &T::delta, [](T& t, int16_t v) { t.Note("Delta"), t.delta = v; })
                .Value("Small", &T::small, [](T& t, uint8_t v) { t.Note("Small"), t.small = v; })
                .Value("Big", &T::big, [](T& t, int64_t v) { t.Note("Big"), t.big = v; })
                .Value("Ratio", &T::ratio, [](T& t, float v) { t.Note("Ratio"), t.ratio = v; })
                .Value("Precise", &T::precise,
                       [](T& t, double v) { t.Note("Precise"), t.precise = v; })
                .Enum("Shade", &T::shade, [](T& t, TShade v) { t.Note("Shade"), t.shade = v; },
                      {"SH_DARK", "SH_LIGHT", "SH_MID"})
                .SetOf("Flags", &T::flags, [](T& t, uint8_t v) { t.Note("Flags"), t.flags = v; },
                       {"fA", "fB", "fC"})
                .Color("Color", &T::color, [](T& t, uint32_t v) { t.Note("Color"), t.color = v; })
                .Build();
        return table;
    }
    const PropertyTable& StoredProperties() const override { return Table(); }

    // Floating-point fields are compared exactly, so a store that wrote too few digits would fail
    // the round trip. The recorder is left out, as it says nothing about the stored state.
    bool operator==(const TSample& o) const
    {
        return name == o.name && on == o.on && delta == o.delta && small == o.small &&
               big == o.big && ratio == o.ratio && precise == o.precise && shade == o.shade &&
               flags == o.flags && color == o.color;
    }
};

// A collection with a property of its own, to show that sorted is stored beside the items and not
// lost among them.
class TSamples : public TOwnedCollection<TSample> {
public:
    bool sorted = false;
    static const PropertyTable& Table()
    {
        static const PropertyTable table =
            PropertyTableBuilder<TSamples>().Value("sorted", &TSamples::sorted,
                                                   [](TSamples& t, bool v) { t.sorted = v; })
                .Build();
        return table;
    }
    const PropertyTable& StoredProperties() const override { return Table(); }
};

// An object with a nested object (whole-object setter) and a collection.
class TSampleRoot : public TPersistent {
public:
    TSampleRoot() = default;
    QString title = QStringLiteral("untitled");
    TSample child;
    TSamples items;
    // Counts whole-object assignments: a read that finds the child must leave 1 here, and one that
    // finds none must leave 0.
    int childSets = 0;

    const TSample& GetChild() const { return child; }
    // Takes over two fields only, so after a read the other fields of child keep their defaults.
    // That is why the round-trip test compares just name and small for the child, and whole items
    // for the collection.
    void SetChild(const TSample& s)
    {
        ++childSets;
        child.name = s.name;
        child.small = s.small;
    }

    // The three entries use three ways in: title goes through a plain setter, child is handed over
    // as a whole object to SetChild, and items is reached by reference and filled in place.
    static const PropertyTable& Table()
    {
        using T = TSampleRoot;
        static const PropertyTable table =
            PropertyTableBuilder<T>()
                .Value("title", &T::title, [](T& t, const QString& v) { t.title = v; })
                .Object<TSample>("child", [](T& t) { return &t.child; }, &T::SetChild)
                .Collection("items", [](T& t) -> TCollection& { return t.items; })
                .Build();
        return table;
    }
    const PropertyTable& StoredProperties() const override { return Table(); }
};

// Picks values that a careless text form would damage: non-ASCII letters, quotes, an equals sign
// and a semicolon in the name, the lowest int16_t, an integer above 2^53 that a double cannot hold
// exactly, fractions without a finite binary form, and a colour above 0x7FFFFFFF.
void FillSample(TSample& s, int i)
{
    s.name = QStringLiteral("é=; \"x\" %1").arg(i);
    s.on = i % 2;
    s.delta = static_cast<int16_t>(-32768 + i);
    // Wraps past 255: the child is filled with i = 9, giving 259 - 256 = 3, while items 0 to 2 get
    // 250 to 252. None of these equals the default 7, so a value that was not read shows up.
    s.small = static_cast<uint8_t>(250 + i);
    s.big = (int64_t(1) << 62) + i;
    s.ratio = 0.1f * float(i + 1);
    s.precise = 1.0 / 3.0 + i;
    s.shade = TShade(i % 3);
    // Even i gives 5, which is fA and fC; odd i gives 2, which is fB alone. Both a set of several
    // names and a set of one are written.
    s.flags = uint8_t(5 >> (i % 2));
    s.color = 0xFF8000FFu - uint32_t(i);
}

// The write step is passed in as a callback, so that the same test body can fill whichever store
// the backend creates.
struct Backend {
    const char* name;
    // Writes through a fresh store, persists, reopens and answers the store to read from.
    std::function<std::unique_ptr<PropertyStore>(const std::function<void(PropertyStore&)>&,
                                                 const QString& dir)>
        roundTrip;
};

std::unique_ptr<PropertyStore> IniTrip(const std::function<void(PropertyStore&)>& write,
                                       const QString& dir)
{
    IniPropertyFile out;
    write(out);
    const QString file = dir + "/t.ini";
    EXPECT_TRUE(out.SaveToFile(file));
    auto in = std::make_unique<IniPropertyFile>();
    EXPECT_TRUE(in->LoadFromFile(file));
    return in;
}

// Saving reports trouble by throwing Error instead of returning false, so there is no result to
// check here; an exception fails the test by itself.
std::unique_ptr<PropertyStore> XmlTrip(const std::function<void(PropertyStore&)>& write,
                                       const QString& dir)
{
    XmlPropertyFile out(QStringLiteral("Kinofold"));
    write(out);
    const QString file = dir + "/t.xml";
    out.SaveToFile(file);
    auto in = std::make_unique<XmlPropertyFile>(QStringLiteral("Kinofold"));
    in->LoadFromFile(file);
    return in;
}

// Keeps the KeyStore alive for as long as the property store that refers to it, so that KeyTrip
// can return both as one object.
struct KeyStoreHolder : KeyStorePropertyStore {
    // The base is initialised before the member, so *s is taken while s still holds the store.
    // Moving the unique_ptr afterwards changes the owner but not the address, and the reference
    // stays good.
    KeyStoreHolder(std::unique_ptr<KeyStore> s)
        : KeyStorePropertyStore(*s, QStringLiteral("Software\\QEL\\Test")), store(std::move(s))
    {}
    std::unique_ptr<KeyStore> store;
};

std::unique_ptr<PropertyStore> KeyTrip(const std::function<void(PropertyStore&)>& write,
                                       const QString& dir)
{
    // The inner scope ends the writing store before the file is opened again, so what the test
    // reads has passed through the file and not through memory.
    const QString file = dir + "/keys.ini";
    {
        KeyStore store(file, false);
        KeyStorePropertyStore out(store, QStringLiteral("Software\\QEL\\Test"));
        write(out);
        EXPECT_TRUE(store.Flush());
    }
    return std::make_unique<KeyStoreHolder>(std::make_unique<KeyStore>(file, true));
}

// GoogleTest finds this by argument lookup when it prints a parameter; otherwise it would fall
// back to dumping the bytes of the struct.
void PrintTo(const Backend& b, std::ostream* os)
{
    *os << b.name;
}

class PropertyBackends : public ::testing::TestWithParam<Backend> {
protected:
    QTemporaryDir dir;
};

TEST_P(PropertyBackends, RoundTripKeepsEveryValueAndCallsSettersInTableOrder)
{
    TSampleRoot original;
    original.title = QStringLiteral("Ünïcode title");
    FillSample(original.child, 9);
    for (int i = 0; i < 3; ++i)
        FillSample(*original.items.AddItem(), i);
    original.items.sorted = true;

    auto store = GetParam().roundTrip(
        [&](PropertyStore& s) { WriteStoredProperties(s, "Root", original); }, dir.path());

    TSampleRoot copy;
    QStringList calls;
    // Attached to the child to catch setter calls during the full read; the list is cleared
    // further down before the order is checked on a single item.
    copy.child.calls = &calls;
    QStringList messages;
    PropertyIOOptions options;
    options.OnLog = [&](const QString& m) { messages << m; };
    ReadStoredProperties(*store, "Root", copy, options);

    // An empty log means that no written value was refused on the way back in, which the
    // comparisons alone would not explain when they fail.
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
    EXPECT_EQ(copy.title, original.title);
    EXPECT_EQ(copy.childSets, 1);
    EXPECT_EQ(copy.child.name, original.child.name);
    EXPECT_EQ(copy.child.small, original.child.small);
    // Stops here on a wrong count, because the loop below dereferences GetItem for three items.
    ASSERT_EQ(copy.items.Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(*copy.items.GetItem(i) == *original.items.GetItem(i)) << "item " << i;
    EXPECT_TRUE(copy.items.sorted);

    // The setters of the item read in place run in the table's order.
    TSample single;
    single.calls = &calls;
    calls.clear();
    // A path into the middle of the tree works as a starting point, so one collection item can be
    // read into an object that belongs to no collection.
    ReadStoredProperties(*store, "Root\\items\\Item1", single);
    QStringList expected;
    for (const PropertyDef& d : TSample::Table().Defs())
        expected << d.name;
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(single == *original.items.GetItem(1));
}

TEST_P(PropertyBackends, MissingKeysKeepValuesAndKeysMatchWithoutCase)
{
    // Written in other letter cases than the table uses, for path parts, keys and the enumerator
    // alike. The read then asks for "Root", "items" and "Name" and must still find them.
    auto store = GetParam().roundTrip(
        [](PropertyStore& s) {
            s.WriteValue("ROOT\\ITEMS", "count", "1");
            s.WriteValue("ROOT\\ITEMS\\item0", "NAME", "only");
            s.WriteValue("ROOT\\ITEMS\\item0", "shade", "sh_light");
        },
        dir.path());
    TSampleRoot root;
    ReadStoredProperties(*store, "Root", root);
    EXPECT_EQ(root.title, "untitled");
    EXPECT_EQ(root.childSets, 0);  // no "child" in the store: setter not called
    ASSERT_EQ(root.items.Count(), 1);
    const TSample& s = *root.items.GetItem(0);
    EXPECT_EQ(s.name, "only");
    EXPECT_EQ(s.shade, SH_LIGHT);
    EXPECT_EQ(s.small, 7);
    EXPECT_EQ(s.ratio, 1.0f);
}

// The last argument turns the backend name into the end of the test name, as in "/KeyStore".
// GoogleTest accepts only letters, digits and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(All, PropertyBackends,
                         ::testing::Values(Backend{"Ini", IniTrip}, Backend{"Xml", XmlTrip},
                                           Backend{"KeyStore", KeyTrip}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PropertyValues, TextFormsAreReadAsTheStoresWriteThem)
{
    const auto& t = TSample::Table();
    // The expected value is spelled in the wide type of its kind: int64_t for signed numbers and
    // enums, uint64_t for unsigned numbers, sets and colours, and double for both floating-point
    // sizes.
    struct Case {
        const char* key;
        const char* text;
        std::optional<PropValue> expected;  // nothing: refused
    };
    // Range is judged by the field and not by the wide type: 1e39 fits a double but not the float
    // behind Ratio, and -1 is refused for Small instead of wrapping to 255. Ratio takes a comma as
    // well as a point, and $10 is hexadecimal, hence 16. A negative colour is read modulo 2^32:
    // 4294967296 - 16777216 = 4278190080, which is 0xFF000000.
    const Case cases[] = {
        {"On", "TRUE", true},     {"On", "yes", true},       {"On", "y", true},
        {"On", "False", false},   {"On", "n", false},        {"On", "1", true},
        {"On", "0", false},       {"On", "maybe", {}},       {"Delta", "-32768", int64_t(-32768)},
        {"Delta", "32768", {}},   {"Delta", "12x", {}},      {"Small", "255", uint64_t(255)},
        {"Small", "256", {}},     {"Small", "-1", {}},       {"Big", "$10", int64_t(16)},
        {"Ratio", "0,5", 0.5},    {"Ratio", "2.25", 2.25},   {"Ratio", "1e39", {}},
        {"Precise", "nan", {}},   {"Shade", "SH_LIGHT", int64_t(1)},
        {"Shade", "sh_dark", int64_t(0)},                    {"Shade", "2", int64_t(2)},
        {"Shade", "3", {}},       {"Shade", "SH_BRIGHT", {}}, {"Flags", "[fA,fC]", uint64_t(5)},
        {"Flags", "[]", uint64_t(0)},                        {"Flags", "6", uint64_t(6)},
        {"Flags", "8", {}},       {"Flags", "[fD]", {}},
        // Colours above 0x7FFFFFFF come signed or unsigned.
        {"Color", "4278190080", uint64_t(0xFF000000)},
        {"Color", "-16777216", uint64_t(0xFF000000)},
        {"Color", "4294967296", {}},
    };
    for (const Case& c : cases) {
        const PropertyDef* def = t.Find(c.key);
        ASSERT_NE(def, nullptr);
        const auto got = ParsePropertyValue(*def, QString::fromUtf8(c.text));
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.key << "=" << c.text;
        // A mismatch in presence was reported just above; both sides are checked here so that
        // neither empty optional is dereferenced.
        if (got && c.expected) {
            EXPECT_TRUE(*got == *c.expected) << c.key << "=" << c.text;
        }
    }
}

TEST(PropertyValues, RefusedValuesKeepTheFieldAndAreReported)
{
    IniPropertyFile ini;
    ini.LoadFromData("[S]\nShade=SH_BRIGHT\nSmall=300\nName=kept\n");
    TSample s;
    QStringList messages;
    PropertyIOOptions options;
    options.OnLog = [&](const QString& m) { messages << m; };
    ReadStoredProperties(ini, "S", s, options);
    EXPECT_EQ(s.shade, SH_MID);
    // 300 is refused and not cut down to a byte, which would have given 44.
    EXPECT_EQ(s.small, 7);
    EXPECT_EQ(s.name, "kept");
    // One message for Shade and one for Small; the good Name adds none, and a bad neighbour does
    // not keep it from being read.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages.join('\n').contains("SH_BRIGHT"));
}

TEST(PropertyCollections, ItemsAreReadFromWhatIsPresentNotFromCount)
{
    struct Case {
        const char* count;  // nullptr: no Count key
        int present;
        int expected;
    };
    // Count acts as an upper limit on the items found, not as a promise: a billion with two
    // present gives 2, and 1 with three present gives 1. Missing or negative, it sets no limit,
    // while 0 gives an empty list. Nothing may be allocated from the number itself.
    for (const Case& c : {Case{"1000000000", 2, 2}, Case{"1", 3, 1}, Case{nullptr, 3, 3},
                          Case{"-5", 2, 2}, Case{"0", 2, 0}}) {
        IniPropertyFile ini;
        if (c.count)
            ini.WriteValue("R\\items", "Count", c.count);
        for (int i = 0; i < c.present; ++i)
            ini.WriteValue(QString("R\\items\\Item%1").arg(i), "Name", QString::number(i));
        TSampleRoot root;
        root.items.AddItem();  // emptied by the read
        ReadStoredProperties(ini, "R", root);
        ASSERT_EQ(root.items.Count(), c.expected) << (c.count ? c.count : "none");
        for (int i = 0; i < c.expected; ++i)
            EXPECT_EQ(root.items.GetItem(i)->name, QString::number(i));
    }
    // A gap ends the list.
    IniPropertyFile gap;
    // Item1 is absent, so the reader stops after Item0 and never reaches Item2.
    gap.WriteValue("R\\items\\Item0", "Name", "a");
    gap.WriteValue("R\\items\\Item2", "Name", "c");
    TSampleRoot root;
    ReadStoredProperties(gap, "R", root);
    EXPECT_EQ(root.items.Count(), 1);
}

TEST(PropertyCollections, RewritingAShorterListLeavesNoStaleItems)
{
    QTemporaryDir dir;
    KeyStore store(dir.path() + "/k.ini", false);
    KeyStorePropertyStore ks(store, "Software\\X");
    TSampleRoot root;
    for (int i = 0; i < 3; ++i)
        root.items.AddItem()->name = QString::number(i);
    // The first write creates Item0 to Item2 below the store's prefix, which the check then looks
    // up in lower case.
    WriteStoredProperties(ks, "settings", root);
    EXPECT_TRUE(store.KeyExists("software\\x\\settings\\items\\item2"));
    // Deleting from the end keeps the index of the item still to be removed unchanged.
    root.items.Delete(2);
    root.items.Delete(1);
    // The second write must clear the old item keys as well as lower Count, since a reader without
    // a usable Count would take each item it finds.
    WriteStoredProperties(ks, "settings", root);
    EXPECT_FALSE(store.KeyExists("Software\\X\\settings\\items\\Item1"));
    EXPECT_FALSE(store.KeyExists("Software\\X\\settings\\items\\Item2"));
    EXPECT_EQ(store.ReadString("Software\\X\\settings\\items", "Count"), "1");
}

TEST(IniPropertyFileTest, ReadsTheTemplateForm)
{
    // The text mixes a byte order mark, a comment, both line endings, a section repeated in
    // another case, a repeated key and a line without an equals sign. None of these may stop the
    // load.
    IniPropertyFile ini;
    ini.LoadFromData(
        "\xEF\xBB\xBF; comment\r\n"
        "[KFT\\TypeSettings]\r\n"
        "Count=2\r\n"
        "[kft\\typesettings\\Item0]\r\n"
        "Name = a=b; \"c\" \\n \r\n"
        "Name=second\r\n"
        "Face=Ärial\n"
        "no equals sign\n"
        "[KFT\\TypeSettings\\Item1]\n"
        "Empty=\n");
    EXPECT_EQ(ini.ReadValue("KFT\\TypeSettings", "count"), "2");
    // The line is split at its first equals sign and trimmed at both ends. The semicolon starts no
    // comment inside a value, the backslash and n stay two characters, and of the two Name lines
    // the first one counts.
    EXPECT_EQ(ini.ReadValue("KFT\\TYPESETTINGS\\ITEM0", "name"), "a=b; \"c\" \\n");
    EXPECT_EQ(ini.ReadValue("KFT\\TypeSettings\\Item0", "Face"), QString::fromUtf8("Ärial"));
    // A key with nothing after the equals sign is present and empty, which differs from Other
    // below, where no value comes back at all.
    EXPECT_EQ(ini.ReadValue("KFT\\TypeSettings\\Item1", "Empty"), "");
    EXPECT_FALSE(ini.ReadValue("KFT\\TypeSettings\\Item1", "Other"));
    EXPECT_TRUE(ini.PathExists("KFT\\TypeSettings\\Item1"));

    // Written back: sections by path, raw values, CRLF.
    const QByteArray out = ini.SaveToData();
    EXPECT_TRUE(out.contains("[KFT\\TypeSettings]\r\nCount=2\r\n"));
    EXPECT_TRUE(out.contains("Name=a=b; \"c\" \\n\r\n"));
    IniPropertyFile again;
    again.LoadFromData(out);
    // Loading and saving again gives the same bytes, so repeated saves do not make the file drift.
    EXPECT_EQ(again.SaveToData(), out);
}

TEST(IniPropertyFileTest, RefusesOversizedAndMissingFiles)
{
    IniPropertyFile ini;
    EXPECT_FALSE(ini.LoadFromFile("/nonexistent/file.ini"));

    // A readable file one byte over the limit (sparse, so nothing is written)
    // is refused and leaves nothing of its content or of what was loaded before.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath("big.ini");
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[s]\nk=v\n");
    f.close();
    ASSERT_TRUE(ini.LoadFromFile(name));
    EXPECT_EQ(ini.ReadValue("s", "k"), "v");
    // Resizing works by name on the closed file and keeps its first bytes. Since the file still
    // begins with [s] and k=v, the lookup below would find "v" if either the earlier load or the
    // start of the refused file had survived.
    ASSERT_TRUE(f.resize(IniPropertyFile::kMaxFileSize + 1));
    EXPECT_FALSE(ini.LoadFromFile(name));
    EXPECT_FALSE(ini.ReadValue("s", "k").has_value());
}

TEST(XmlPropertyFileTest, MalformedOrTooDeepDocumentsRaise)
{
    XmlPropertyFile xml("Kinofold");
    EXPECT_THROW(xml.LoadFromData("<Kinofold><a>1</b></Kinofold>"), Error);
    EXPECT_THROW(xml.LoadFromData(""), Error);
    QByteArray deep = "<Kinofold>";
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    EXPECT_THROW(xml.LoadFromData(deep), Error);

    // The document's own root name replaces the one given to the constructor, and the same object
    // loads properly after the failed attempts. An empty path addresses the children directly
    // under the root, where an empty element reads as an empty string.
    xml.LoadFromData("<?xml version=\"1.0\"?><Other><AppName>Kinofold</AppName><e/></Other>");
    EXPECT_EQ(xml.RootName(), "Other");
    EXPECT_EQ(xml.ReadValue("", "appname"), "Kinofold");
    EXPECT_EQ(xml.ReadValue("", "e"), "");
}

// A list longer than any of our documents holds stops the reader at the
// bound, in either form, wherever the list sits; the bound itself is read.
TEST(PropertyFiles, ListsPastTheReadBoundAreRefused)
{
    const int bound = int(TreePropertyStore::kMaxChildrenRead);
    // The flat form hangs the items on the root, the nested one on Chapters three levels further
    // down. The element that holds too many children is the one the error must name.
    const auto xmlList = [](int items, bool nested) {
        QByteArray x = "<Kinofold>";
        x += nested ? "<segments><Item0><Chapters>" : "";
        for (int i = 0; i < items; ++i)
            x += "<Item" + QByteArray::number(i) + ">1</Item" + QByteArray::number(i) + ">";
        x += nested ? "</Chapters></Item0></segments>" : "";
        return x + "</Kinofold>";
    };
    // Fills KFT\Gfx either with plain keys or with child sections, so both kinds are shown to
    // count against the bound.
    const auto iniList = [](int items, bool sections) {
        QByteArray s = "[KFT\\Gfx]\n";
        for (int i = 0; i < items; ++i)
            s += sections ? "[KFT\\Gfx\\Item" + QByteArray::number(i) + "]\nvalue=1\n"
                          : "key" + QByteArray::number(i) + "=1\n";
        return s;
    };
    struct Case {
        int items;
        bool nested;
        bool refused;
    } cases[] = {
        {bound, false, false}, {bound + 1, false, true}, {bound, true, false}, {bound + 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.items << " items, nested " << c.nested);
        XmlPropertyFile xml("Kinofold");
        if (c.refused) {
            // Caught by hand instead of with EXPECT_THROW, because the message is examined too;
            // ADD_FAILURE is reached only when the load did not throw.
            try {
                xml.LoadFromData(xmlList(c.items, c.nested));
                ADD_FAILURE() << "XML read";
            } catch (const Error& e) {
                EXPECT_TRUE(e.message().contains(c.nested ? "<Chapters>" : "<Kinofold>"))
                    << e.message().toStdString();
            }
        } else {
            EXPECT_NO_THROW(xml.LoadFromData(xmlList(c.items, c.nested)));
        }
        IniPropertyFile ini;
        // Gives the object earlier content, so that the checks after a refusal can tell an emptied
        // store from one that was left untouched.
        ini.LoadFromData("[old]\nk=v\n");
        if (c.refused) {
            try {
                ini.LoadFromData(iniList(c.items, c.nested));
                ADD_FAILURE() << "INI read";
            } catch (const Error& e) {
                EXPECT_TRUE(e.message().contains("KFT\\Gfx")) << e.message().toStdString();
            }
            // Nothing of the refused file, nor of the one before, is kept.
            EXPECT_FALSE(ini.PathExists("KFT"));
            EXPECT_FALSE(ini.PathExists("old"));
        } else {
            EXPECT_NO_THROW(ini.LoadFromData(iniList(c.items, c.nested)));
            EXPECT_TRUE(ini.PathExists("KFT\\Gfx"));
        }
    }
}

// A section path nested deeper than any of our documents is refused as it is
// read (20,000 levels once took a minute under the sanitizers); the bound
// itself is read.
TEST(PropertyFiles, SectionsNestedPastTheDepthBoundAreRefused)
{
    // Builds a path of exactly depth parts, the first being KFT: depth 3 gives [KFT\a\a].
    const auto nested = [](int depth) {
        QByteArray path = "KFT";
        for (int i = 1; i < depth; ++i)
            path += "\\a";
        return "[" + path + "]\nvalue=1\n";
    };
    const int bound = TreePropertyStore::kMaxDepth;
    for (const int depth : {bound, bound + 1, 20000}) {
        SCOPED_TRACE(depth);
        IniPropertyFile ini;
        if (depth <= bound) {
            EXPECT_NO_THROW(ini.LoadFromData(nested(depth)));
            EXPECT_TRUE(ini.PathExists("KFT\\a"));
            continue;
        }
        try {
            ini.LoadFromData(nested(depth));
            ADD_FAILURE() << "INI read";
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("deeper than %1").arg(bound)))
                << e.message().toStdString();
        }
        // Not even the leading parts of the refused path may stay behind in the tree.
        EXPECT_FALSE(ini.PathExists("KFT"));
    }
}

// The reader takes a document piece by piece: characters of several bytes
// and long texts across the pieces' edges come back whole, and a document
// cut anywhere is still refused.
TEST(XmlPropertyFileTest, LongDocumentsAreReadWhole)
{
    XmlPropertyFile out("Kinofold");
    // Seven steps give one three-byte and one four-byte character and six two-byte ones, 19 bytes
    // in UTF-8. As 19 is odd, the pattern shifts against any power-of-two piece size, and edges
    // fall at different places within characters.
    QString text;
    for (int i = 0; i < 60000; ++i)
        text += QString::fromUtf8(i % 7 ? "\xc3\xa9" : "\xe2\x82\xac\xf0\x9f\x8e\xac");
    out.WriteValue("a", "long", text);
    for (int i = 0; i < 3000; ++i)
        out.WriteValue("list", QStringLiteral("Item%1").arg(i), QString::number(i));
    const QByteArray doc = out.SaveToData();
    // The text alone is 162860 bytes in UTF-8, short of the 196608 asked for here; the 3000 list
    // items carry the document over it. Shortening either part can trip this check.
    ASSERT_GT(doc.size(), 3 * 64 * 1024);
    XmlPropertyFile in("Kinofold");
    in.LoadFromData(doc);
    EXPECT_EQ(in.ReadValue("a", "long"), text);
    EXPECT_EQ(in.ReadValue("list", "Item2999"), "2999");
    // Dropping the last 20 bytes takes the root's closing tag with it, so the reader has to notice
    // the missing end after all the earlier pieces were good.
    EXPECT_THROW(in.LoadFromData(doc.left(doc.size() - 20)), Error);
}

TEST(XmlPropertyFileTest, EveryLegalFileNameComesBackExactly)
{
    // Names a Linux file system allows, with characters XML 1.0 cannot carry
    // or a reader would alter, and the escape's own backslash.
    const QString names[] = {
        QString::fromUtf16(u"a\u0001b"),
        QString::fromUtf16(u"x\u001Fy"),
        QStringLiteral("cr\rin\r\nname"),
        QStringLiteral("lf\nname\n"),
        QString::fromUtf16(u"nc\uFFFE\uFFFF.mkv"),
        QString::fromUtf16(u"\u0001\\u0001 and C:\\films\\a.avi"),
        QStringLiteral("\\u0041 looks like an escape"),
        QStringLiteral("x<&>\"z\t "),
        QStringLiteral("  spaces around  "),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        XmlPropertyFile xml("Kinofold");
        xml.WriteValue("a", "name", name);
        xml.WriteValue("a", "plain", "C:\\films\\a.avi");
        const QByteArray data = xml.SaveToData();
        XmlPropertyFile back("Kinofold");
        back.LoadFromData(data);
        EXPECT_EQ(back.ReadValue("a", "name"), name);
        // Values without such characters are written as they stand.
        EXPECT_EQ(back.ReadValue("a", "plain"), "C:\\films\\a.avi");
        // Looks at the bytes themselves: ordinary backslashes in a path must not be doubled or
        // escaped, which the read-back alone would not reveal.
        EXPECT_TRUE(data.contains("<plain>C:\\films\\a.avi</plain>"));
    }
}

// A save replaces the file whole or not at all: a second hard link keeps the
// old bytes, and a save cut off after its first bytes (a file size limit,
// as a full disc would) leaves the old file as it was.
TEST(PropertyFiles, SavingReplacesTheFileWholeOrNotAtAll)
{
    // Brings both ways of reporting to one bool: the XML save throws Error, the INI save returns
    // false.
    struct Case {
        const char* name;
        std::function<bool(const QString&)> save;  // false: the save reported a failure
    };
    // 200 values of 37 characters make 7400 before any names or tags, well past both the 4096
    // checked after a good save and the 1024-byte limit set later.
    const auto document = [](PropertyStore& out) {
        for (int i = 0; i < 200; ++i)
            out.WriteValue(QStringLiteral("titles"), QStringLiteral("title%1").arg(i),
                           QStringLiteral("a value long enough to pass the limit"));
    };
    const Case cases[] = {
        {"XML",
         [&](const QString& path) {
             XmlPropertyFile f(QStringLiteral("Kinofold"));
             document(f);
             try {
                 f.SaveToFile(path);
             } catch (const Error&) {
                 return false;
             }
             return true;
         }},
        {"INI",
         [&](const QString& path) {
             IniPropertyFile f;
             document(f);
             return f.SaveToFile(path);
         }},
    };
    const QByteArray old = "the old document, whole";
    // An unreadable file yields a marker text, so it cannot be mistaken for an empty one.
    const auto readAll = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    };
    const auto writeAll = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("project");
        const QString link = dir.filePath("second-link");
        ASSERT_TRUE(writeAll(path, old));
        // A hard link made with ::link, since QFile::link would make a symbolic one. Both names
        // share one file, so a save that wrote in place would change the content seen through the
        // link too, while one that puts a new file under the name leaves it alone.
        ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()),
                  0);
        ASSERT_TRUE(c.save(path));
        EXPECT_GT(readAll(path).size(), 4096);
        EXPECT_EQ(readAll(link), old);

        // The good save replaced the content, so the old bytes are put back before the failing
        // save is tried.
        ASSERT_TRUE(writeAll(path, old));
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
        // Only the soft limit is lowered; with the hard limit unchanged, the process may raise it
        // again afterwards without privileges.
        rlimit small = limit;
        small.rlim_cur = 1024;
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write
        // fails with an error that the save can report. It must be ignored before the limit drops
        // and restored only after the limit is back.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit holds for the whole process, so nothing but the save runs under it; the result
        // is kept and checked after the limit is lifted.
        const bool saved = c.save(path);
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, previous);
        EXPECT_FALSE(saved);
        EXPECT_EQ(readAll(path), old);
        // Exactly the two known names may remain: a temporary file left by the failed save would
        // show up here.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
                  (QStringList{"project", "second-link"}));
    }
}

}  // namespace
