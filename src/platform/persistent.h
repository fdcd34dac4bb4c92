// Stored objects: a persistent base with Assign, and owned collections whose
// items know their collection and index (in place of the class library's
// persistent, collection and collection-item classes).
#pragma once

#include <QString>
#include <vector>

namespace kf {

class PropertyTable;

class TPersistent {
public:
    TPersistent() = default;
    TPersistent(const TPersistent&) = delete;
    TPersistent& operator=(const TPersistent&) = delete;
    virtual ~TPersistent() = default;

    // Copies source into this object: source.AssignTo(*this). Raises kf::Error
    // when neither class knows how to copy the other.
    virtual void Assign(const TPersistent& source);

    // The stored keys of the object's class, base class first.
    virtual const PropertyTable& StoredProperties() const;

    virtual QString ClassName() const { return QStringLiteral("TPersistent"); }

protected:
    // Copies this object into dest; the default raises kf::Error.
    virtual void AssignTo(TPersistent& dest) const;
};

class TCollection;

// What is about to happen to an item that leaves its collection.
enum class TCollectionNotification { Extracting, Deleting };

class TCollectionItem : public TPersistent {
public:
    // Joins the collection (appended at its end) when one is given; the
    // collection then owns and frees the item.
    explicit TCollectionItem(TCollection* collection);
    // Leaves the collection.
    ~TCollectionItem() override;

    TCollection* Collection() const { return m_collection; }
    // Position in the collection; -1 without one.
    int Index() const;
    // Moves the item inside its collection (clamped to the valid range).
    virtual void SetIndex(int index);
    // Moves the item to another collection (or none: the caller owns it then).
    virtual void SetCollection(TCollection* collection);
    virtual QString GetDisplayName() const { return ClassName(); }

    QString ClassName() const override { return QStringLiteral("TCollectionItem"); }

private:
    friend class TCollection;
    TCollection* m_collection = nullptr;
};

class TCollection : public TPersistent {
public:
    explicit TCollection(TPersistent* owner = nullptr) : m_owner(owner) {}
    // Frees the items.
    ~TCollection() override;

    TPersistent* Owner() const { return m_owner; }
    int Count() const { return static_cast<int>(m_items.size()); }
    // Raises kf::Error for an index out of range.
    TCollectionItem* Item(int index) const;
    template <class T>
    T* ItemAs(int index) const { return static_cast<T*>(Item(index)); }

    // A new item of the collection's item class, appended at the end.
    TCollectionItem* Add();
    // A new item at index (clamped to 0..Count).
    TCollectionItem* Insert(int index);
    void Delete(int index);
    // Virtual, so a collection that owns more than its items empties that
    // too when it is cleared as a collection (by a reader or an Assign).
    virtual void Clear();

    // A collection source: clears this one, then adds one item per source item
    // and assigns it from that item.
    void Assign(const TPersistent& source) override;

    QString ClassName() const override { return QStringLiteral("TCollection"); }

protected:
    // The item factory: creates an item of the collection's item class that
    // has joined this collection (TCollectionItem's constructor does that).
    virtual TCollectionItem* CreateItem() = 0;
    // Called while the item is still whole and still in the list, before
    // Delete or Clear frees it, or before it moves to another collection (or
    // none). An item freed directly by delete is not announced: its own
    // destructors have run by the time the list hears of it.
    virtual void Notify(TCollectionItem* item, TCollectionNotification action)
    {
        (void)item;
        (void)action;
    }

private:
    friend class TCollectionItem;
    void Attach(TCollectionItem* item);
    void Detach(TCollectionItem* item);

    TPersistent* m_owner;
    // Owned: freed by Delete, Clear and the destructor.
    std::vector<TCollectionItem*> m_items;
};

// A collection whose item class is T (T's constructor takes the collection).
template <class T>
class TOwnedCollection : public TCollection {
public:
    using TCollection::TCollection;
    T* GetItem(int index) const { return ItemAs<T>(index); }
    T* AddItem() { return static_cast<T*>(Add()); }

protected:
    TCollectionItem* CreateItem() override { return new T(this); }
};

}  // namespace kf
