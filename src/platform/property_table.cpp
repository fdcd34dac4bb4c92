/*
 * Converts typed property values to text and back, and moves whole objects between memory and a
 * PropertyStore by walking the definitions their StoredProperties() returns. WriteObject and
 * WriteCollection call each other down the object tree, and ReadObject and ReadCollection mirror
 * them, extending the path by one name at each level. A collection is stored as a Count plus
 * children named Item0, Item1 and so on, next to its own properties. In reading, an absent key or
 * path leaves the property as it is, text that does not parse is reported through OnLog and
 * skipped, and a list over its definition's maxItems raises an Error.
 */
#include "platform/property_table.h"

#include <charconv>
#include <cmath>

#include "platform/errors.h"

namespace kf {

const PropertyDef* PropertyTable::Find(const QString& name) const
{
    for (const PropertyDef& d : m_defs)
        if (d.name.compare(name, Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

const PropertyTable& PropertyTable::Empty()
{
    static const PropertyTable empty;
    return empty;
}

QString JoinPropertyPath(const QString& path, const QString& name)
{
    if (path.isEmpty())
        return name;
    if (name.isEmpty())
        return path;
    return path + QLatin1Char('\\') + name;
}

namespace {

QString FormatFloat(double v, bool single)
{
    // Shortest text that reads back to the same value, always with '.'.
    char buf[64];
    // A single is narrowed to float first: 0.1 held as a float and widened is 0.10000000149011612
    // as a double, but prints as 0.1.
    std::to_chars_result r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                                    : std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, static_cast<int>(r.ptr - buf));
}

// Decimal with an optional sign; "$" or "0x" hexadecimal as older writers used.
std::optional<int64_t> ParseInteger(QString t, bool* isUnsignedHuge = nullptr, uint64_t* huge = nullptr)
{
    t = t.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool negative = false;
    // The sign is taken off by hand so that it can stand before a "$" or "0x": "-$10" gives -16.
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t[0] == QLatin1Char('-');
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith(QLatin1Char('$'))) {
        base = 16;
        t.remove(0, 1);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t.remove(0, 2);
    }
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qulonglong magnitude = t.toULongLong(&ok, base);
    // The number parser accepts a sign itself, so a second one, as in "-+5" or "$+5", has to be
    // refused here.
    if (!ok || t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+')))
        return std::nullopt;
    if (negative) {
        // The negative range reaches one further than the positive: 9223372036854775808 is valid
        // after a minus sign, and is returned as the minimum directly because it does not fit
        // int64_t before negation.
        if (magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1)
            return std::nullopt;
        return magnitude == uint64_t(std::numeric_limits<int64_t>::max()) + 1
                   ? std::numeric_limits<int64_t>::min()
                   : -static_cast<int64_t>(magnitude);
    }
    // Above the signed range only a caller that passes both out parameters gets an answer: the
    // value goes to huge and the returned 0 merely says that parsing worked. Without them the text
    // counts as no number.
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max())) {
        if (isUnsignedHuge && huge) {
            *isUnsignedHuge = true;
            *huge = magnitude;
            return int64_t(0);
        }
        return std::nullopt;
    }
    return static_cast<int64_t>(magnitude);
}

// Words first, then any integer, where zero is false and everything else true: "yes" and "-1" are
// true, "0" is false. Other text, empty included, gives no value.
std::optional<bool> ParseBool(const QString& text)
{
    const QString t = text.trimmed();
    for (const char* w : {"TRUE", "YES", "Y"})
        if (t.compare(QLatin1String(w), Qt::CaseInsensitive) == 0)
            return true;
    for (const char* w : {"FALSE", "NO", "N"})
        if (t.compare(QLatin1String(w), Qt::CaseInsensitive) == 0)
            return false;
    if (auto n = ParseInteger(t))
        return *n != 0;
    return std::nullopt;
}

int IndexOfName(const QStringList& names, const QString& name)
{
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void Report(const PropertyIOOptions& options, const QString& message)
{
    if (options.OnLog)
        options.OnLog(message);
}

}  // namespace

// The alternative held by value must fit def.kind, or std::get throws. Object and collection kinds
// have no text of their own and give an empty string; the walkers below store them as paths.
QString FormatPropertyValue(const PropertyDef& def, const PropValue& value, const ValueForms& forms)
{
    switch (def.kind) {
    case PropKind::Bool: {
        const bool b = std::get<bool>(value);
        if (forms.boolAsNumber)
            return b ? QStringLiteral("1") : QStringLiteral("0");
        return b ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    }
    case PropKind::Int:
        return QString::number(std::get<int64_t>(value));
    case PropKind::UInt:
    case PropKind::Color:
        return QString::number(std::get<uint64_t>(value));
    case PropKind::Float:
        return FormatFloat(std::get<double>(value), true);
    case PropKind::Double:
        return FormatFloat(std::get<double>(value), false);
    case PropKind::String:
        return std::get<QString>(value);
    case PropKind::Enum: {
        const int64_t v = std::get<int64_t>(value);
        if (v >= 0 && v < def.names.size())
            return def.names[static_cast<int>(v)];
        return QString::number(v);
    }
    case PropKind::Set: {
        const uint64_t mask = std::get<uint64_t>(value);
        // Bit i stands for names[i]: mask 5 over names A, B, C becomes "[A,C]", or "5" where the
        // store wants numbers.
        if (forms.setAsNumber)
            return QString::number(mask);
        QStringList parts;
        for (int i = 0; i < def.names.size() && i < 64; ++i)
            if (mask & (uint64_t(1) << i))
                parts << def.names[i];
        return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    case PropKind::Object:
    case PropKind::Collection:
        break;
    }
    return {};
}

// Takes either form of a Boolean, enum or set whatever the store writes, so it needs no
// ValueForms. On failure it returns nothing and puts the reason in error, which may be null.
std::optional<PropValue> ParsePropertyValue(const PropertyDef& def, const QString& text,
                                            QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<PropValue> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QString t = text.trimmed();
    switch (def.kind) {
    case PropKind::Bool:
        if (auto b = ParseBool(t))
            return PropValue(*b);
        return fail(QStringLiteral("not a Boolean"));
    case PropKind::Int: {
        auto n = ParseInteger(t);
        if (!n)
            return fail(QStringLiteral("not a number"));
        if (*n < def.intMin || *n > def.intMax)
            return fail(QStringLiteral("out of range %1..%2").arg(def.intMin).arg(def.intMax));
        return PropValue(*n);
    }
    case PropKind::UInt: {
        bool huge = false;
        uint64_t hugeValue = 0;
        auto n = ParseInteger(t, &huge, &hugeValue);
        if (!n)
            return fail(QStringLiteral("not a number"));
        const uint64_t u = huge ? hugeValue : static_cast<uint64_t>(*n);
        // The sign is tested apart from the range, because -1 cast to unsigned becomes
        // 18446744073709551615 and would pass where uintMax is that large.
        if ((!huge && *n < 0) || u > def.uintMax)
            return fail(QStringLiteral("out of range 0..%1").arg(def.uintMax));
        return PropValue(u);
    }
    case PropKind::Color: {
        auto n = ParseInteger(t);
        if (!n)
            return fail(QStringLiteral("not a number"));
        // Written as signed by some writers, unsigned by others.
        if (*n < std::numeric_limits<int32_t>::min() || *n > int64_t(0xFFFFFFFF))
            return fail(QStringLiteral("out of range"));
        // Both spellings end in the same 32 bits: -1 and 4294967295 both give 4294967295.
        return PropValue(uint64_t(uint32_t(*n)));
    }
    case PropKind::Float:
    case PropKind::Double: {
        QString d = t;
        // A decimal comma is accepted, so "1,5" reads as 1.5; "1,234.5" ends up with two points
        // and fails.
        d.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double v = d.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return fail(QStringLiteral("not a number"));
        if (def.kind == PropKind::Float && std::fabs(v) > std::numeric_limits<float>::max())
            return fail(QStringLiteral("out of range"));
        return PropValue(v);
    }
    case PropKind::String:
        // The untrimmed text, as spaces at either end may belong to the value.
        return PropValue(text);
    case PropKind::Enum: {
        const int i = IndexOfName(def.names, t);
        if (i >= 0)
            return PropValue(int64_t(i));
        auto n = ParseInteger(t);
        if (n && *n >= 0 && *n < def.names.size())
            return PropValue(*n);
        return fail(QStringLiteral("unknown value"));
    }
    case PropKind::Set: {
        if (t.startsWith(QLatin1Char('['))) {
            if (!t.endsWith(QLatin1Char(']')))
                return fail(QStringLiteral("malformed set"));
            uint64_t mask = 0;
            // Empty parts are skipped, so "[]" gives an empty set; one unknown name refuses the
            // whole set.
            const QStringList parts =
                t.mid(1, t.size() - 2).split(QLatin1Char(','), Qt::SkipEmptyParts);
            for (const QString& p : parts) {
                const int i = IndexOfName(def.names, p.trimmed());
                if (i < 0 || i >= 64)
                    return fail(QStringLiteral("unknown value"));
                mask |= uint64_t(1) << i;
            }
            return PropValue(mask);
        }
        auto n = ParseInteger(t);
        if (!n || *n < 0 || uint64_t(*n) > def.uintMax)
            return fail(QStringLiteral("unknown value"));
        return PropValue(uint64_t(*n));
    }
    case PropKind::Object:
    case PropKind::Collection:
        break;
    }
    return fail(QStringLiteral("not a value"));
}

namespace {

QString ItemName(int i)
{
    return QStringLiteral("Item") + QString::number(i);
}

void WriteObject(PropertyStore& store, const QString& path, const TPersistent& object,
                 const PropertyIOOptions& options, const QStringList& skip);

// Count comes from the current list, and leftover items are erased up to the first gap: going from
// five items to three removes Item3 and Item4.
void WriteCollection(PropertyStore& store, const QString& path, const TCollection& c,
                     const PropertyIOOptions& options)
{
    store.WriteValue(path, QStringLiteral("Count"), QString::number(c.Count()));
    for (int i = 0; i < c.Count(); ++i)
        WriteObject(store, JoinPropertyPath(path, ItemName(i)), *c.Item(i), options, {});
    // Items of an earlier, longer list would otherwise survive in a store that
    // is written over (the key store).
    for (int i = c.Count(); store.PathExists(JoinPropertyPath(path, ItemName(i))); ++i)
        store.ErasePath(JoinPropertyPath(path, ItemName(i)));
    WriteObject(store, path, c, options, {});
}

void WriteObject(PropertyStore& store, const QString& path, const TPersistent& object,
                 const PropertyIOOptions& options, const QStringList& skip)
{
    const ValueForms forms = store.Forms();
    for (const PropertyDef& def : object.StoredProperties().Defs()) {
        // Only the object given to WriteStoredProperties has a skip list; nested objects are
        // called with an empty one, so an equal name deeper down is still written.
        if (skip.contains(def.name, Qt::CaseInsensitive))
            continue;
        if (def.kind == PropKind::Object || def.kind == PropKind::Collection) {
            TPersistent* sub = def.object(const_cast<TPersistent&>(object));
            // A missing sub-object writes nothing, and does not erase what the store already holds
            // there.
            if (!sub)
                continue;
            const QString subPath = JoinPropertyPath(path, def.name);
            if (def.kind == PropKind::Collection)
                WriteCollection(store, subPath, static_cast<const TCollection&>(*sub), options);
            else
                WriteObject(store, subPath, *sub, options, {});
            continue;
        }
        store.WriteValue(path, def.name, FormatPropertyValue(def, def.get(object), forms));
    }
}

void ReadObject(PropertyStore& store, const QString& path, TPersistent& object,
                const PropertyIOOptions& options, const QStringList& skip);

// Zero means no limit for both numbers. Exceeding maxItems raises before c is touched, whereas
// readItems merely cuts the list short. Counting to maxItems + 1 is enough: with a limit of 99, a
// hundredth item settles it.
void ReadCollection(PropertyStore& store, const QString& path, TCollection& c,
                    const PropertyIOOptions& options, int maxItems = 0, int readItems = 0)
{
    // Counted before anything is built: a list longer than its owner can use
    // is refused at once instead of being built and thrown away.
    if (maxItems > 0 && CountStoredItems(store, path, int64_t(maxItems) + 1) > maxItems)
        throw Error(QStringLiteral("%1 holds more than %2 items").arg(path).arg(maxItems));
    // The stated count only limits how many items are read; the items
    // themselves must be present.
    int64_t limit = std::numeric_limits<int64_t>::max();
    // A missing or invalid count sets no limit; a Count of 10 with only Item0 to Item2 present
    // gives three items.
    if (auto count = store.ReadValue(path, QStringLiteral("Count"))) {
        auto n = ParseInteger(*count);
        if (n && *n >= 0)
            limit = *n;
        else
            Report(options, QStringLiteral("Invalid item count \"%1\" in %2").arg(*count, path));
    }
    if (readItems > 0)
        limit = std::min<int64_t>(limit, readItems);
    // Emptied before its own properties are read below, since a Clear override may empty more than
    // the items.
    c.Clear();
    for (int i = 0; i < limit && i < std::numeric_limits<int>::max(); ++i) {
        const QString itemPath = JoinPropertyPath(path, ItemName(i));
        if (!store.PathExists(itemPath))
            break;
        ReadObject(store, itemPath, *c.Add(), options, {});
    }
    ReadObject(store, path, c, options, {});
}

void ReadObject(PropertyStore& store, const QString& path, TPersistent& object,
                const PropertyIOOptions& options, const QStringList& skip)
{
    for (const PropertyDef& def : object.StoredProperties().Defs()) {
        if (skip.contains(def.name, Qt::CaseInsensitive))
            continue;
        if (def.kind == PropKind::Object || def.kind == PropKind::Collection) {
            TPersistent* sub = def.object(object);
            const QString subPath = JoinPropertyPath(path, def.name);
            if (!sub || !store.PathExists(subPath))
                continue;
            if (def.kind == PropKind::Collection) {
                ReadCollection(store, subPath, static_cast<TCollection&>(*sub), options,
                               def.maxItems);
            } else if (def.setObject && def.cloneObject) {
                // Read into a clone and handed over once through setObject, so the owner gets the
                // finished object in one step. The clone is freed right after, so setObject must
                // not keep a pointer to it.
                std::unique_ptr<TPersistent> copy = def.cloneObject(*sub);
                ReadObject(store, subPath, *copy, options, {});
                def.setObject(object, *copy);
            } else {
                ReadObject(store, subPath, *sub, options, {});
            }
            continue;
        }
        const std::optional<QString> text = store.ReadValue(path, def.name);
        if (!text)
            continue;
        QString why;
        const std::optional<PropValue> value = ParsePropertyValue(def, *text, &why);
        if (!value) {
            Report(options, QStringLiteral("Value \"%1\" of %2 ignored: %3")
                                .arg(*text, JoinPropertyPath(path, def.name), why));
            continue;
        }
        def.set(object, *value);
    }
}

}  // namespace

// Counts Item0, Item1 and so on up to the first gap or the limit, so a caller bounds the work by
// the limit it passes. The cap at the largest int keeps the cast for ItemName valid.
int64_t CountStoredItems(PropertyStore& store, const QString& path, int64_t limit)
{
    int64_t n = 0;
    while (n < limit && n < std::numeric_limits<int>::max() &&
           store.PathExists(JoinPropertyPath(path, ItemName(int(n)))))
        ++n;
    return n;
}

void WriteStoredProperties(PropertyStore& store, const QString& path, const TPersistent& object,
                           const PropertyIOOptions& options)
{
    // A collection at the top takes its own route, which does not use options.skip.
    if (auto* c = dynamic_cast<const TCollection*>(&object)) {
        WriteCollection(store, path, *c, options);
        return;
    }
    WriteObject(store, path, object, options, options.skip);
}

void ReadStoredProperties(PropertyStore& store, const QString& path, TPersistent& object,
                          const PropertyIOOptions& options)
{
    if (auto* c = dynamic_cast<TCollection*>(&object)) {
        // Without this check an absent path would still empty the collection.
        if (store.PathExists(path))
            ReadCollection(store, path, *c, options, 0, options.topItemsRead);
        return;
    }
    ReadObject(store, path, object, options, options.skip);
}

}  // namespace kf
