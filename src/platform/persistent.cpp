/*
 * Copies stored objects and keeps the ownership links between collections and their items. Attach
 * and Detach change both sides of a link together, the collection's list and the item's pointer
 * back, and joining, moving and destroying an item go through them. A plain Assign turns the
 * request round and lets the source fill the target through AssignTo, which raises an Error unless
 * a class overrides it.
 */
#include "platform/persistent.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/property_table.h"

namespace kf {

void TPersistent::Assign(const TPersistent& source)
{
    source.AssignTo(*this);
}

const PropertyTable& TPersistent::StoredProperties() const
{
    return PropertyTable::Empty();
}

void TPersistent::AssignTo(TPersistent& dest) const
{
    throw Error(QStringLiteral("Cannot assign a %1 to a %2").arg(ClassName(), dest.ClassName()));
}

TCollectionItem::TCollectionItem(TCollection* collection)
{
    if (collection)
        collection->Attach(this);
}

TCollectionItem::~TCollectionItem()
{
    if (m_collection)
        m_collection->Detach(this);
}

int TCollectionItem::Index() const
{
    if (!m_collection)
        return -1;
    const auto& items = m_collection->m_items;
    auto it = std::find(items.begin(), items.end(), this);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int index)
{
    if (!m_collection)
        return;
    auto& items = m_collection->m_items;
    const int current = Index();
    index = std::clamp(index, 0, static_cast<int>(items.size()) - 1);
    if (current < 0 || current == index)
        return;
    items.erase(items.begin() + current);
    // The target is a position in the list without the item: A in [A, B, C] moved to 2 first
    // leaves [B, C], then gives [B, C, A].
    items.insert(items.begin() + index, this);
}

void TCollectionItem::SetCollection(TCollection* collection)
{
    if (collection == m_collection)
        return;
    if (m_collection) {
        // Announced before Detach, while the item is still in the list and Index() still works.
        m_collection->Notify(this, TCollectionNotification::Extracting);
        m_collection->Detach(this);
    }
    if (collection)
        collection->Attach(this);
}

TCollection::~TCollection()
{
    // Virtual calls from a destructor stop at this class, so overrides of Clear and Notify in
    // derived classes do not run here.
    Clear();
}

TCollectionItem* TCollection::Item(int index) const
{
    if (index < 0 || index >= Count())
        throw Error(QStringLiteral("List index out of bounds (%1)").arg(index));
    return m_items[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::Add()
{
    TCollectionItem* item = CreateItem();
    if (item->m_collection != this)
        item->SetCollection(this);
    return item;
}

TCollectionItem* TCollection::Insert(int index)
{
    TCollectionItem* item = Add();
    item->SetIndex(index);
    return item;
}

void TCollection::Delete(int index)
{
    TCollectionItem* item = Item(index);
    Notify(item, TCollectionNotification::Deleting);
    delete item;
}

void TCollection::Clear()
{
    while (!m_items.empty()) {
        TCollectionItem* item = m_items.back();
        Notify(item, TCollectionNotification::Deleting);
        // The item's destructor detaches it, which is what shortens the list and ends the loop.
        delete item;
    }
}

void TCollection::Assign(const TPersistent& source)
{
    const auto* other = dynamic_cast<const TCollection*>(&source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    // Clearing first would free the very items to be copied.
    if (other == this)
        return;
    Clear();
    for (TCollectionItem* from : other->m_items)
        Add()->Assign(*from);
}

void TCollection::Attach(TCollectionItem* item)
{
    m_items.push_back(item);
    item->m_collection = this;
}

void TCollection::Detach(TCollectionItem* item)
{
    auto it = std::find(m_items.begin(), m_items.end(), item);
    if (it != m_items.end())
        m_items.erase(it);
    item->m_collection = nullptr;
}

}  // namespace kf
