#include "app/control_binding.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QListWidget>
#include <QMetaProperty>
#include <QObject>
#include <QVariant>
#include <optional>

#include "platform/property_table.h"

namespace kf {

namespace {

// The stored property a declared name stands for, and the object that holds it.
struct Target {
    TPersistent* owner = nullptr;
    const PropertyDef* def = nullptr;
};

const PropertyDef* FindExact(const PropertyTable& table, QStringView name)
{
    for (const PropertyDef& d : table.Defs())
        if (d.name == name)
            return &d;
    return nullptr;
}

// "name" or "object.name"; nothing when the path names no stored property.
Target Resolve(TPersistent& object, const QString& path)
{
    const qsizetype dot = path.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return {&object, FindExact(object.StoredProperties(), path)};
    const PropertyDef* outer = FindExact(object.StoredProperties(), QStringView(path).left(dot));
    if (!outer || outer->kind != PropKind::Object || !outer->object)
        return {};
    TPersistent* nested = outer->object(object);
    if (!nested)
        return {};
    return Resolve(*nested, path.mid(dot + 1));
}

bool Has(const QObject* o, const char* property)
{
    return o->metaObject()->indexOfProperty(property) >= 0;
}

const char* FirstOf(const QObject* o, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (Has(o, n))
            return n;
    return nullptr;
}

bool IsInteger(PropKind k)
{
    return k == PropKind::Int || k == PropKind::UInt || k == PropKind::Color;
}

// Stored times are days since 1899-12-30, local time.
QDateTime FromDays(double days)
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(qint64(days * 86400000.0));
}
double ToDays(const QDateTime& t)
{
    return double(QDateTime(QDate(1899, 12, 30), QTime(0, 0)).msecsTo(t)) / 86400000.0;
}

// The control's property a value of this kind goes through, in the order of
// preference; null when the control has none of them.
const char* ControlProperty(const QObject* control, PropKind kind)
{
    if (IsInteger(kind))
        return FirstOf(control, {"value", "currentIndex", "currentRow", "text", "currentText"});
    switch (kind) {
    case PropKind::Bool:
        return FirstOf(control, {"checked", "currentIndex", "currentRow"});
    case PropKind::Enum:
        return FirstOf(control, {"currentIndex", "currentRow"});
    case PropKind::Float:
    case PropKind::Double:
        return FirstOf(control, {"dateTime", "time", "date"});
    case PropKind::String:
        return FirstOf(control, {"text", "currentText", "title"});
    default:
        return nullptr;
    }
}

QVariant ToVariant(const PropValue& v)
{
    return std::visit(
        [](const auto& x) -> QVariant {
            using V = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<V, int64_t>)
                return QVariant(qlonglong(x));
            else if constexpr (std::is_same_v<V, uint64_t>)
                return QVariant(qulonglong(x));
            else
                return QVariant(x);
        },
        v);
}

// The value of v for the property, or nothing when it does not fit.
std::optional<PropValue> FromVariant(const PropertyDef& d, const QVariant& v)
{
    bool ok = false;
    switch (d.kind) {
    case PropKind::Bool:
        return PropValue(v.toBool());
    case PropKind::Int:
    case PropKind::Enum: {
        const qlonglong n = v.toLongLong(&ok);
        if (!ok || n < d.intMin || n > d.intMax)
            return std::nullopt;
        return PropValue(int64_t(n));
    }
    case PropKind::UInt:
    case PropKind::Color: {
        const qulonglong n = v.toULongLong(&ok);
        if (!ok || (d.kind == PropKind::UInt && n > d.uintMax) || (d.kind == PropKind::Color && n > 0xFFFFFFFFu))
            return std::nullopt;
        return PropValue(uint64_t(n));
    }
    case PropKind::Float:
    case PropKind::Double: {
        const double x = v.toDouble(&ok);
        return ok ? std::optional<PropValue>(x) : std::nullopt;
    }
    case PropKind::String:
        return PropValue(v.toString());
    default:
        return std::nullopt;
    }
}

QVariant ValueForControl(const PropertyDef& d, const PropValue& v, const char* property)
{
    const QByteArray p(property);
    if (IsInteger(d.kind) && (p == "text" || p == "currentText"))
        return QString::number(std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v)
                                                                   : qlonglong(std::get<uint64_t>(v)));
    if ((d.kind == PropKind::Float || d.kind == PropKind::Double) && std::holds_alternative<double>(v)) {
        const QDateTime t = FromDays(std::get<double>(v));
        if (p == "time")
            return t.time();
        if (p == "date")
            return t.date();
        return t;
    }
    return ToVariant(v);
}

QVariant ValueFromControl(const PropertyDef& d, const QVariant& v, const char* property)
{
    const QByteArray p(property);
    if (IsInteger(d.kind) && (p == "text" || p == "currentText")) {
        bool ok = false;
        const qlonglong n = v.toString().trimmed().toLongLong(&ok);
        return QVariant(ok ? n : 0);
    }
    if (d.kind == PropKind::Float || d.kind == PropKind::Double) {
        if (p == "time")
            return ToDays(QDateTime(QDate(1899, 12, 30), v.toTime()));
        if (p == "date")
            return ToDays(QDateTime(v.toDate(), QTime(0, 0)));
        return ToDays(v.toDateTime());
    }
    return v;
}

class Binder {
public:
    Binder(QObject* root, bool toControls) : m_root(root), m_toControls(toControls) {}

    void Walk(TPersistent& object, TBindingTable bindings)
    {
        for (const TSettingBinding& b : bindings) {
            if (!b.control)
                continue;
            const Target t = Resolve(object, QString::fromLatin1(b.property));
            if (!t.def)
                continue;
            if (b.formProperty) {
                if (m_root->metaObject()->indexOfProperty(b.formProperty) >= 0)
                    BindRoot(*t.owner, *t.def, b.formProperty);
            } else if (QObject* control = m_root->findChild<QObject*>(QString::fromLatin1(b.control))) {
                BindControl(*t.owner, *t.def, control);
            }
        }
    }

private:
    void BindRoot(TPersistent& object, const PropertyDef& d, const QByteArray& name)
    {
        if (d.kind == PropKind::Object || d.kind == PropKind::Collection) {
            TPersistent* mine = d.object ? d.object(object) : nullptr;
            if (!mine)
                return;
            if (m_toControls) {
                m_root->setProperty(name, QVariant::fromValue(mine));
            } else {
                TPersistent* theirs = m_root->property(name).value<TPersistent*>();
                if (theirs && theirs != mine)
                    mine->Assign(*theirs);
            }
            return;
        }
        if (!d.get || !d.set)
            return;
        if (m_toControls) {
            m_root->setProperty(name, ToVariant(d.get(object)));
        } else if (const auto v = FromVariant(d, m_root->property(name))) {
            d.set(object, *v);
        }
    }

    void BindControl(TPersistent& object, const PropertyDef& d, QObject* control)
    {
        if (!d.get || !d.set)
            return;
        if (d.kind == PropKind::String) {
            if (auto* list = qobject_cast<QListWidget*>(control)) {
                BindListBox(object, d, *list);
                return;
            }
        }
        const char* property = ControlProperty(control, d.kind);
        if (!property)
            return;
        if (m_toControls) {
            control->setProperty(property, ValueForControl(d, d.get(object), property));
        } else if (const auto v = FromVariant(
                       d, ValueFromControl(d, control->property(property), property))) {
            d.set(object, *v);
        }
    }

    // A list box selects the line of the value (none when it has no such line).
    void BindListBox(TPersistent& object, const PropertyDef& d, QListWidget& list)
    {
        if (m_toControls) {
            const QString value = std::get<QString>(d.get(object));
            int row = -1;
            for (int i = 0; i < list.count() && row < 0; ++i)
                if (list.item(i)->text() == value)
                    row = i;
            list.setCurrentRow(row);
            if (row < 0)
                list.clearSelection();
        } else {
            const QListWidgetItem* item = list.currentItem();
            d.set(object, PropValue(item && item->isSelected() ? item->text() : QString()));
        }
    }

    QObject* m_root;
    bool m_toControls;
};

}  // namespace

void WriteStoredToControls(TPersistent& object, QObject* root, TBindingTable bindings)
{
    Binder(root, true).Walk(object, bindings);
}

void ReadStoredFromControls(TPersistent& object, QObject* root, TBindingTable bindings)
{
    Binder(root, false).Walk(object, bindings);
}

namespace {

// Every stored name of the object that the table must declare: an object
// nested in it counts as its own properties unless declared as a whole.
void CollectStoredNames(TPersistent& object, const QString& prefix, const QSet<QString>& declared,
                        QStringList& names)
{
    for (const PropertyDef& d : object.StoredProperties().Defs()) {
        const QString name = prefix + d.name;
        if (!declared.contains(name) && d.kind == PropKind::Object && d.object)
            if (TPersistent* nested = d.object(object)) {
                CollectStoredNames(*nested, name + QLatin1Char('.'), declared, names);
                continue;
            }
        names << name;
    }
}

}  // namespace

QStringList CheckBindings(TPersistent& object, const QObject* root, TBindingTable bindings)
{
    QStringList problems;
    QSet<QString> declared;
    QHash<QString, QString> shownBy;  // control -> the setting it takes as it stands
    for (const TSettingBinding& b : bindings) {
        const QString name = QString::fromLatin1(b.property);
        if (declared.contains(name))
            problems << name + QStringLiteral(": declared twice");
        declared.insert(name);
        if (!Resolve(object, name).def)
            problems << name + QStringLiteral(": no such stored property");
        if (!b.control) {
            if (!b.unboundWhy || !*b.unboundWhy)
                problems << name + QStringLiteral(": unbound without a reason");
            continue;
        }
        const QString control = QString::fromLatin1(b.control);
        if (!b.formProperty) {
            if (shownBy.contains(control))
                problems << name + QStringLiteral(": the control ") + control +
                                QStringLiteral(" already shows ") + shownBy.value(control);
            shownBy.insert(control, name);
        }
        if (!root->findChild<QObject*>(control))
            problems << name + QStringLiteral(": no control named ") + QLatin1String(b.control);
        if (b.formProperty && root->metaObject()->indexOfProperty(b.formProperty) < 0)
            problems << name + QStringLiteral(": the form has no property ") +
                            QLatin1String(b.formProperty);
    }
    QStringList stored;
    CollectStoredNames(object, QString(), declared, stored);
    for (const QString& name : stored)
        if (!declared.contains(name))
            problems << name + QStringLiteral(": not declared");
    return problems;
}

}  // namespace kf
