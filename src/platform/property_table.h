// Property tables: every stored class lists its stored keys in order (base
// class first), each with its kind, getter and setter. One reader and one
// writer walk these tables over a key-value store (INI file, XML file or the
// key store), so every stored object is saved and loaded the same way.
//
// Declaring a table (in the class's .cpp):
//
//   const PropertyTable& TStyle::Table()
//   {
//       static const PropertyTable table =
//           PropertyTableBuilder<TStyle>(TCollectionItem::Table())
//               .Value("Name", &TStyle::GetName, &TStyle::SetName)
//               .Enum("Align", &TStyle::GetAlign, &TStyle::SetAlign, {"AL_LEFT", "AL_RIGHT"})
//               .Color("TextColor", &TStyle::GetTextColor, &TStyle::SetTextColor)
//               .Object<TFont>("Font", &TStyle::GetFont, &TStyle::SetFont)
//               .Collection("Items", &TStyle::GetItems)
//               .Build();
//       return table;
//   }
//   const PropertyTable& TStyle::StoredProperties() const { return Table(); }
//
// Getters may be const member functions or data members; setters member
// functions or callables (T&, value). The kind of Value() follows the value
// type: bool, signed and unsigned integers of any width (the width bounds what
// a reader accepts), float, double and QString.
#pragma once

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/persistent.h"

namespace kf {

enum class PropKind {
    Bool,
    Int,         // signed integer, range [intMin, intMax]
    UInt,        // unsigned integer, range [0, uintMax]
    Float,       // 32-bit float
    Double,
    String,
    Enum,        // stored by name, read by name or number
    Set,         // bit set over the enumeration names
    Color,       // 32-bit colour; read as signed or unsigned decimal
    Object,      // owned nested object
    Collection,  // owned collection: "Count", then "Item<i>", then its own keys
};

// Scalar values: Bool -> bool; Int, Enum -> int64_t; UInt, Set, Color ->
// uint64_t; Float, Double -> double; String -> QString.
using PropValue = std::variant<bool, int64_t, uint64_t, double, QString>;

struct PropertyDef {
    QString name;
    PropKind kind = PropKind::Int;
    int64_t intMin = 0;
    int64_t intMax = 0;
    uint64_t uintMax = 0;
    QStringList names;  // enumeration value names / set element names
    // Collection: more items than this refuse the read (0: no limit).
    int maxItems = 0;

    std::function<PropValue(const TPersistent&)> get;
    std::function<void(TPersistent&, const PropValue&)> set;

    // Object and Collection: the owned sub-object (may answer null: skipped).
    std::function<TPersistent*(TPersistent&)> object;
    // Object with a setter: the reader reads into a copy of the current object
    // (missing nested keys keep its values) and hands the copy to the setter.
    std::function<std::unique_ptr<TPersistent>(const TPersistent&)> cloneObject;
    std::function<void(TPersistent&, const TPersistent&)> setObject;
};

class PropertyTable {
public:
    PropertyTable() = default;
    explicit PropertyTable(std::vector<PropertyDef> defs) : m_defs(std::move(defs)) {}

    const std::vector<PropertyDef>& Defs() const { return m_defs; }
    // Case-insensitive; null when the key is not stored.
    const PropertyDef* Find(const QString& name) const;

    static const PropertyTable& Empty();

private:
    std::vector<PropertyDef> m_defs;
};

namespace property_detail {
template <class V>
constexpr bool kDependentFalse = false;

template <class T, class G>
using GetResult = std::remove_cvref_t<std::invoke_result_t<G, const T&>>;

template <class V>
PropValue ToPropValue(const V& v)
{
    if constexpr (std::is_same_v<V, bool>)
        return v;
    else if constexpr (std::is_enum_v<V>)
        return static_cast<int64_t>(v);
    else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>)
        return static_cast<int64_t>(v);
    else if constexpr (std::is_integral_v<V>)
        return static_cast<uint64_t>(v);
    else if constexpr (std::is_floating_point_v<V>)
        return static_cast<double>(v);
    else if constexpr (std::is_same_v<V, QString>)
        return v;
    else
        static_assert(kDependentFalse<V>, "unsupported stored value type");
}

template <class V>
V FromPropValue(const PropValue& p)
{
    if constexpr (std::is_same_v<V, bool>)
        return std::get<bool>(p);
    else if constexpr (std::is_enum_v<V>)
        return static_cast<V>(std::get<int64_t>(p));
    else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>)
        return static_cast<V>(std::get<int64_t>(p));
    else if constexpr (std::is_integral_v<V>)
        return static_cast<V>(std::get<uint64_t>(p));
    else if constexpr (std::is_floating_point_v<V>)
        return static_cast<V>(std::get<double>(p));
    else
        return std::get<QString>(p);
}
}  // namespace property_detail

template <class T>
class PropertyTableBuilder {
public:
    explicit PropertyTableBuilder(const PropertyTable& base = PropertyTable::Empty())
        : m_defs(base.Defs())
    {}

    template <class G, class S>
    PropertyTableBuilder& Value(const QString& name, G get, S set)
    {
        using V = property_detail::GetResult<T, G>;
        PropertyDef d = Accessors<V>(name, get, set);
        if constexpr (std::is_same_v<V, bool>) {
            d.kind = PropKind::Bool;
        } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
            d.kind = PropKind::Int;
            d.intMin = std::numeric_limits<V>::min();
            d.intMax = std::numeric_limits<V>::max();
        } else if constexpr (std::is_integral_v<V>) {
            d.kind = PropKind::UInt;
            d.uintMax = std::numeric_limits<V>::max();
        } else if constexpr (std::is_same_v<V, float>) {
            d.kind = PropKind::Float;
        } else if constexpr (std::is_same_v<V, double>) {
            d.kind = PropKind::Double;
        } else if constexpr (std::is_same_v<V, QString>) {
            d.kind = PropKind::String;
        } else {
            static_assert(property_detail::kDependentFalse<V>,
                          "enumerations use Enum(), colours Color()");
        }
        m_defs.push_back(std::move(d));
        return *this;
    }

    // Narrows what a reader takes for the integer value added last: a stored
    // number outside [min, max] is reported and the field keeps its value.
    // Every number a later computation could overflow on states its range.
    PropertyTableBuilder& Range(int64_t min, int64_t max)
    {
        PropertyDef& d = m_defs.back();
        if (d.kind == PropKind::Int) {
            d.intMin = std::max(d.intMin, min);
            d.intMax = std::min(d.intMax, max);
        } else if (d.kind == PropKind::UInt && max >= 0) {
            d.uintMax = std::min<uint64_t>(d.uintMax, uint64_t(max));
        }
        return *this;
    }

    // A 32-bit colour (signed or unsigned field).
    template <class G, class S>
    PropertyTableBuilder& Color(const QString& name, G get, S set)
    {
        using V = property_detail::GetResult<T, G>;
        static_assert(std::is_integral_v<V> && sizeof(V) == 4, "colours are 32-bit");
        PropertyDef d;
        d.name = name;
        d.kind = PropKind::Color;
        d.get = [get](const TPersistent& o) {
            return PropValue(uint64_t(uint32_t(std::invoke(get, static_cast<const T&>(o)))));
        };
        d.set = [set](TPersistent& o, const PropValue& p) {
            std::invoke(set, static_cast<T&>(o), static_cast<V>(uint32_t(std::get<uint64_t>(p))));
        };
        m_defs.push_back(std::move(d));
        return *this;
    }

    // An enumeration whose values are 0..names.size()-1.
    template <class G, class S>
    PropertyTableBuilder& Enum(const QString& name, G get, S set, QStringList names)
    {
        using V = property_detail::GetResult<T, G>;
        PropertyDef d = Accessors<V>(name, get, set);
        d.kind = PropKind::Enum;
        d.names = std::move(names);
        d.intMin = 0;
        d.intMax = d.names.size() - 1;
        if constexpr (!std::is_enum_v<V>) {
            // An integer field holding an enumeration: signed value form.
            d.get = [get](const TPersistent& o) {
                return PropValue(int64_t(std::invoke(get, static_cast<const T&>(o))));
            };
            d.set = [set](TPersistent& o, const PropValue& p) {
                std::invoke(set, static_cast<T&>(o), static_cast<V>(std::get<int64_t>(p)));
            };
        }
        m_defs.push_back(std::move(d));
        return *this;
    }

    // A bit set: bit i is element names[i]. The value type is an unsigned integer.
    template <class G, class S>
    PropertyTableBuilder& SetOf(const QString& name, G get, S set, QStringList names)
    {
        using V = property_detail::GetResult<T, G>;
        static_assert(std::is_integral_v<V> && std::is_unsigned_v<V>, "sets are unsigned masks");
        PropertyDef d = Accessors<V>(name, get, set);
        d.kind = PropKind::Set;
        d.names = std::move(names);
        d.uintMax = d.names.size() >= 64 ? ~uint64_t(0) : (uint64_t(1) << d.names.size()) - 1;
        m_defs.push_back(std::move(d));
        return *this;
    }

    // A nested object read in place (get answers U* or U&).
    template <class U, class G>
    PropertyTableBuilder& Object(const QString& name, G get)
    {
        PropertyDef d;
        d.name = name;
        d.kind = PropKind::Object;
        d.object = [get](TPersistent& o) -> TPersistent* {
            return AsPointer<U>(std::invoke(get, static_cast<T&>(o)));
        };
        m_defs.push_back(std::move(d));
        return *this;
    }

    // A nested object whose setter takes a whole object (const U&): the reader
    // reads into a copy and calls the setter, so the setter's side effects
    // happen in table order.
    template <class U, class G, class S>
    PropertyTableBuilder& Object(const QString& name, G get, S set)
    {
        Object<U>(name, get);
        PropertyDef& d = m_defs.back();
        d.cloneObject = [](const TPersistent& current) -> std::unique_ptr<TPersistent> {
            auto copy = std::make_unique<U>();
            copy->Assign(current);
            return copy;
        };
        d.setObject = [set](TPersistent& o, const TPersistent& value) {
            std::invoke(set, static_cast<T&>(o), static_cast<const U&>(value));
        };
        return *this;
    }

    // An owned collection (get answers a TCollection-derived pointer or reference).
    // With maxItems, a store holding more items than that is refused before
    // any item is built (ReadStoredProperties raises kf::Error).
    template <class G>
    PropertyTableBuilder& Collection(const QString& name, G get, int maxItems = 0)
    {
        PropertyDef d;
        d.name = name;
        d.kind = PropKind::Collection;
        d.maxItems = maxItems;
        d.object = [get](TPersistent& o) -> TPersistent* {
            return AsPointer<TCollection>(std::invoke(get, static_cast<T&>(o)));
        };
        m_defs.push_back(std::move(d));
        return *this;
    }

    PropertyTable Build() { return PropertyTable(std::move(m_defs)); }

private:
    template <class V, class G, class S>
    static PropertyDef Accessors(const QString& name, G get, S set)
    {
        PropertyDef d;
        d.name = name;
        d.get = [get](const TPersistent& o) {
            return property_detail::ToPropValue<V>(std::invoke(get, static_cast<const T&>(o)));
        };
        d.set = [set](TPersistent& o, const PropValue& p) {
            std::invoke(set, static_cast<T&>(o), property_detail::FromPropValue<V>(p));
        };
        return d;
    }

    template <class U, class R>
    static TPersistent* AsPointer(R&& r)
    {
        if constexpr (std::is_pointer_v<std::remove_cvref_t<R>>)
            return static_cast<U*>(r);
        else
            return static_cast<U*>(&r);
    }

    std::vector<PropertyDef> m_defs;
};

// A setter that stores into a data member, for fields whose setting has no
// side effect: .Value("Width", &T::Width, SetField(&T::Width)).
template <class T, class V>
auto SetField(V T::*member)
{
    return [member](T& o, V v) { o.*member = std::move(v); };
}

// How a backend writes the values whose form differs between stores.
struct ValueForms {
    bool boolAsNumber = false;  // "1"/"0" instead of "TRUE"/"FALSE"
    bool setAsNumber = false;   // the mask as a number instead of "[a,b]"
};

// A tree of keys: an object lives at a path of names joined by '\', its
// values are keys under that path. Names are matched without regard to case.
class PropertyStore {
public:
    virtual ~PropertyStore() = default;
    virtual std::optional<QString> ReadValue(const QString& path, const QString& key) = 0;
    virtual void WriteValue(const QString& path, const QString& key, const QString& value) = 0;
    // Whether the path names an object (a section, element or key) in the store.
    virtual bool PathExists(const QString& path) = 0;
    // Removes the object at path with everything below it.
    virtual void ErasePath(const QString& path) = 0;
    virtual ValueForms Forms() const { return {}; }
};

// Joins path elements with '\' (an empty path gives just the name).
QString JoinPropertyPath(const QString& path, const QString& name);

struct PropertyIOOptions {
    // Keys of the top object left out (neither read nor written).
    QStringList skip;
    // Values that cannot be taken (unknown names, numbers out of range,
    // malformed text) keep the object's value and are reported here.
    std::function<void(const QString& message)> OnLog;
    // When the top object is a collection: at most this many of its items are
    // built, the rest left unread (0: all).
    int topItemsRead = 0;
};

// Writes every stored key of object under path, in table order; collections
// as "Count", "Item0".."Item<n-1>", then their own keys. Stale items of an
// earlier, longer collection are erased.
void WriteStoredProperties(PropertyStore& store, const QString& path, const TPersistent& object,
                           const PropertyIOOptions& options = {});

// Reads object from path: setters are called in table order, a missing key
// keeps the current value. A collection that is present is emptied and filled
// from the items actually present (at most "Count" of them, never allocated
// by trusting "Count"). Raises kf::Error when a collection holds more items
// than its table allows.
void ReadStoredProperties(PropertyStore& store, const QString& path, TPersistent& object,
                          const PropertyIOOptions& options = {});

// How many items ("Item0", "Item1", ...) are present under path, counting
// no further than limit.
int64_t CountStoredItems(PropertyStore& store, const QString& path, int64_t limit);

// Value text forms, shared by the backends and usable on their own.
QString FormatPropertyValue(const PropertyDef& def, const PropValue& value, const ValueForms& forms);
// The value of text for def, or nothing (with the reason in *error) when the
// text cannot be taken.
std::optional<PropValue> ParsePropertyValue(const PropertyDef& def, const QString& text,
                                            QString* error = nullptr);

}  // namespace kf
