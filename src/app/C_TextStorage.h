// A form's table of the texts its code shows: Items holds them in the
// current language, the English copy is what code looks them up by. The
// language file translates Items like any list property of the form.
#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/log.h"

namespace kf {

class TTextStorage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)

public:
    // An empty table named name (the form's name for it, "main_ts" ...).
    explicit TTextStorage(const QString& name, QObject* owner = nullptr);
    // A table holding lines, loaded (their English copy kept).
    TTextStorage(const QString& name, const QStringList& lines, QObject* owner = nullptr);
    ~TTextStorage() override;

    QStringList Items() const;
    // Before Loaded: the lines the form gives. After: a translation of them
    // (the English copy stays).
    void SetItems(const QStringList& items);
    // Keeps the English copy of the present Items.
    void Loaded();
    // Items become the English copy again (nothing changes before Loaded).
    void ReturnToEnglish();

    // The Items line where English stands in the English copy (first match,
    // without regard to case); English itself when it is not there or the
    // translation is shorter. Any thread.
    QString Translate(const QString& English) const;
    // Items line Index, or "Index Out of bound error.".
    QString GetText(int Index) const;

    // Called (on the translating thread) with each text Translate does not
    // know; forms' tests use it to find texts missing from a table.
    std::function<void(TSender Sender, const QString& English)> OnMissing;

private:
    struct Table {
        QStringList items;
        QStringList english;
        QHash<QString, int> index;  // case-folded English -> first line
        bool loaded = false;        // english holds the form's lines
    };
    std::shared_ptr<const Table> Current() const;
    void Install(std::shared_ptr<const Table> table);

    mutable std::mutex m_lock;  // guards m_table (swapped whole, read as a snapshot)
    std::shared_ptr<const Table> m_table;
};

}  // namespace kf
