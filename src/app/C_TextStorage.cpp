#include "app/C_TextStorage.h"

namespace kf {

TTextStorage::TTextStorage(const QString& name, QObject* owner)
    : QObject(owner), m_table(std::make_shared<const Table>())
{
    setObjectName(name);
}

TTextStorage::TTextStorage(const QString& name, const QStringList& lines, QObject* owner)
    : TTextStorage(name, owner)
{
    SetItems(lines);
    Loaded();
}

TTextStorage::~TTextStorage() = default;

std::shared_ptr<const TTextStorage::Table> TTextStorage::Current() const
{
    std::lock_guard lock(m_lock);
    return m_table;
}

void TTextStorage::Install(std::shared_ptr<const Table> table)
{
    std::lock_guard lock(m_lock);
    m_table = std::move(table);
}

QStringList TTextStorage::Items() const
{
    return Current()->items;
}

void TTextStorage::SetItems(const QStringList& items)
{
    // A new table is built aside and swapped in whole, so a worker that is
    // translating meanwhile sees either language, never a mix.
    auto table = std::make_shared<Table>(*Current());
    table->items = items;
    Install(std::move(table));
}

void TTextStorage::Loaded()
{
    auto table = std::make_shared<Table>(*Current());
    table->english = table->items;
    table->loaded = true;
    table->index.clear();
    for (int i = 0; i < table->english.size(); ++i) {
        const QString key = table->english[i].toCaseFolded();
        if (!table->index.contains(key))  // the first of equal lines wins
            table->index.insert(key, i);
    }
    Install(std::move(table));
}

void TTextStorage::ReturnToEnglish()
{
    const std::shared_ptr<const Table> current = Current();
    if (!current->loaded || current->items == current->english)
        return;
    auto table = std::make_shared<Table>(*current);
    table->items = table->english;
    Install(std::move(table));
}

QString TTextStorage::Translate(const QString& English) const
{
    const std::shared_ptr<const Table> table = Current();
    const auto it = table->index.constFind(English.toCaseFolded());
    if (it == table->index.cend()) {
        if (OnMissing)
            OnMissing(this, English);
        return English;
    }
    return *it < table->items.size() ? table->items[*it] : English;
}

QString TTextStorage::GetText(int Index) const
{
    const std::shared_ptr<const Table> table = Current();
    if (Index >= 0 && Index < table->items.size())
        return table->items[Index];
    return QStringLiteral("Index Out of bound error.");
}

}  // namespace kf
