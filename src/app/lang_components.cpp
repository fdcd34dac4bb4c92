/*
 * Walks the registered owners and their QObject children to build a flat list of keyed components,
 * and reads or writes the texts of a single component by probing its Qt type. Collect starts at
 * the owners registered without a parent owner; Walk and WalkChildren then recurse, filling one
 * shared vector and passing down a prefix that named owners extend. The component_texts functions
 * work on the object handed to them: a getter answers nullopt where the object has no such
 * property, and a setter leaves such an object as it is.
 */
#include "app/lang_components.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVariant>
#include <algorithm>

namespace kf {

namespace {

const char* const kShowHint = "ShowHint";
// String-list properties that hold a component's lines, in the order asked.
const char* const kListProperties[] = {"Items", "Strings", "Lines", "HTMLText"};

// Qt's own helpers inside widgets carry names of this form; they are not ours.
bool IsQtInternal(const QString& name)
{
    return name.startsWith(QLatin1String("qt_"));
}

// A QTabWidget keeps its pages in an inner QStackedWidget, so a page's parent is the stack and its
// grandparent the tab widget. The indexOf test makes sure w really is a page; otherwise the result
// is null.
QTabWidget* TabOf(const QWidget* w)
{
    auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    return tabs && tabs->indexOf(const_cast<QWidget*>(w)) >= 0 ? tabs : nullptr;
}

// Gives the first of the names declared with exactly the type QStringList, so a property called
// "Items" of another type is passed over. Only the meta-object is searched: a dynamic property is
// not found.
const char* ListProperty(const QObject* c)
{
    const QMetaObject* mo = c->metaObject();
    for (const char* name : kListProperties) {
        const int i = mo->indexOfProperty(name);
        if (i >= 0 && mo->property(i).metaType() == QMetaType::fromType<QStringList>())
            return name;
    }
    return nullptr;
}

// An action's tool tip falls back to its text; only one set on purpose counts.
QString ActionHint(const QAction* a)
{
    // Rebuilds the fallback to compare with it: for the text "&Open..." it is "Open", so a tool
    // tip of "Open" gives an empty hint while "Open a file" is returned.
    QString text = a->text();
    text.remove(QLatin1Char('&'));
    if (text.endsWith(QLatin1String("...")))
        text.chop(3);
    return a->toolTip() == text.trimmed() ? QString() : a->toolTip();
}

// Returning true swallows the tool-tip event before the widget sees it. An unset property reads as
// an invalid QVariant and lets the event through, so hints show by default.
class ShowHintFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::ToolTip) {
            const QVariant show = watched->property(kShowHint);
            if (show.isValid() && !show.toBool())
                return true;
        }
        return false;
    }
};

}  // namespace

bool SortedContains(const QStringList& sortedFolded, const QString& text)
{
    // Only text is folded here. The binary search relies on the list being folded and in QString
    // order already; otherwise it can miss entries.
    return std::binary_search(sortedFolded.begin(), sortedFolded.end(), text.toCaseFolded());
}

// ---- the registry ---------------------------------------------------------------------------

TComponentRoot::TComponentRoot(QObject* parent) : QObject(parent) {}

TComponentRoot::~TComponentRoot() = default;

TComponentRoot& TComponentRoot::Application()
{
    // Built on the first call and kept until the program exits.
    static TComponentRoot root;
    return root;
}

void TComponentRoot::Register(QObject* owner, QObject* parentOwner)
{
    // A second registration of the same object is ignored, so it keeps its first parent owner and
    // its place in the order.
    if (!owner || IsOwner(owner))
        return;
    m_owners.push_back({owner, parentOwner});
    // With this as the context object, the connection ends when the root is destroyed, and the
    // lambda never runs on a dead root.
    connect(owner, &QObject::destroyed, this, [this](QObject* gone) { Unregister(gone); });
}

void TComponentRoot::Unregister(QObject* owner)
{
    // Qt clears QPointers before it emits destroyed, so a dying owner is already null here and is
    // found by isNull. The pointer comparison serves a call for an object still alive.
    std::erase_if(m_owners, [owner](const Registration& r) {
        return r.owner.isNull() || r.owner.data() == owner;
    });
}

bool TComponentRoot::IsOwner(const QObject* o) const
{
    return std::any_of(m_owners.begin(), m_owners.end(),
                       [o](const Registration& r) { return r.owner.data() == o; });
}

QList<QObject*> TComponentRoot::Owners(const QObject* parentOwner) const
{
    QList<QObject*> list;
    for (const Registration& r : m_owners)
        if (r.owner && r.parentOwner.data() == parentOwner)
            list << r.owner.data();
    return list;
}

QObject* TComponentRoot::MainForm() const
{
    const QList<QObject*> forms = Owners();
    return forms.isEmpty() ? nullptr : forms.first();
}

std::vector<TComponentRoot::Entry> TComponentRoot::Collect(const QStringList& excluded) const
{
    std::vector<Entry> out;
    for (QObject* owner : Owners())
        Walk(owner, QString(), excluded, out);
    return out;
}

// A form "Main" with a frame "Side" registered under it and a label "Title" in that frame gives
// the keys "Main", "Main.Side" and "Main.Side.Title". An excluded owner loses its own entry, but
// its name still goes into the prefix of what it owns.
void TComponentRoot::Walk(QObject* owner, const QString& prefix, const QStringList& excluded,
                          std::vector<Entry>& out) const
{
    const QString name = owner->objectName();
    if (!name.isEmpty() && !SortedContains(excluded, name) && !SortedContains(excluded, prefix + name))
        out.push_back({prefix + name, owner});
    // An owner without a name starts an empty prefix, so its components are keyed by their bare
    // names.
    const QString inner = name.isEmpty() ? QString() : prefix + name + QLatin1Char('.');
    WalkChildren(owner, inner, excluded, out);
    for (QObject* sub : Owners(owner))
        Walk(sub, inner, excluded, out);
}

void TComponentRoot::WalkChildren(QObject* parent, const QString& prefix, const QStringList& excluded,
                                  std::vector<Entry>& out) const
{
    for (QObject* child : parent->children()) {
        // Owners are walked under the owner they registered with; another
        // dialog is a form of its own.
        if (IsOwner(child) || qobject_cast<QDialog*>(child))
            continue;
        const QString name = child->objectName();
        if (!name.isEmpty() && !IsQtInternal(name) && !SortedContains(excluded, name) &&
            !SortedContains(excluded, prefix + name))
            out.push_back({prefix + name, child});
        // The prefix is passed on unchanged, because only owners add to a key: a label "Title" in
        // a panel "Box" of the form "Main" is "Main.Title". Two objects of one name within an
        // owner therefore yield two entries with the same key.
        WalkChildren(child, prefix, excluded, out);
    }
}

// ---- texts of a component -----------------------------------------------------------------

namespace component_texts {

// The order of the tests matters. A menu is itself a window and must be caught before the isWindow
// test, and a group box, label or button used as a tab page gives its own text, not the tab's.
std::optional<QString> Caption(const QObject* c)
{
    if (auto* a = qobject_cast<const QAction*>(c))
        return a->text();
    if (auto* m = qobject_cast<const QMenu*>(c))
        return m->title();
    if (auto* d = qobject_cast<const QDockWidget*>(c))
        return d->windowTitle();
    if (auto* g = qobject_cast<const QGroupBox*>(c))
        return g->title();
    if (auto* l = qobject_cast<const QLabel*>(c))
        return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(c))
        return b->text();
    if (auto* w = qobject_cast<const QWidget*>(c)) {
        if (QTabWidget* tabs = TabOf(w))
            return tabs->tabText(tabs->indexOf(const_cast<QWidget*>(w)));
        if (w->isWindow())
            return w->windowTitle();
    }
    return std::nullopt;
}

// The tests must stay in the same order as in Caption, or a text read from one property would be
// written back to another. The w declared in the tab test is still in scope in the branch after
// it, where it may be null.
bool SetCaption(QObject* c, const QString& text)
{
    if (auto* a = qobject_cast<QAction*>(c))
        a->setText(text);
    else if (auto* m = qobject_cast<QMenu*>(c))
        m->setTitle(text);
    else if (auto* d = qobject_cast<QDockWidget*>(c))
        d->setWindowTitle(text);
    else if (auto* g = qobject_cast<QGroupBox*>(c))
        g->setTitle(text);
    else if (auto* l = qobject_cast<QLabel*>(c))
        l->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(c))
        b->setText(text);
    else if (auto* w = qobject_cast<QWidget*>(c); w && TabOf(w))
        TabOf(w)->setTabText(TabOf(w)->indexOf(w), text);
    else if (w && w->isWindow())
        w->setWindowTitle(text);
    else
        return false;
    return true;
}

std::optional<QString> Text(const QObject* c)
{
    if (auto* e = qobject_cast<const QLineEdit*>(c))
        return e->text();
    // A combo that can't be edited has no text of its own here; its choice is reached through
    // ItemIndex.
    if (auto* b = qobject_cast<const QComboBox*>(c); b && b->isEditable())
        return b->currentText();
    return std::nullopt;
}

bool SetText(QObject* c, const QString& text)
{
    if (auto* e = qobject_cast<QLineEdit*>(c))
        e->setText(text);
    else if (auto* b = qobject_cast<QComboBox*>(c); b && b->isEditable())
        b->setEditText(text);
    else
        return false;
    return true;
}

std::optional<QString> Hint(const QObject* c)
{
    // Goes through ActionHint, so an action that merely repeats its text reports an empty hint,
    // not nullopt.
    if (auto* a = qobject_cast<const QAction*>(c))
        return ActionHint(a);
    if (auto* w = qobject_cast<const QWidget*>(c))
        return w->toolTip();
    return std::nullopt;
}

bool SetHint(QObject* c, const QString& text)
{
    if (auto* a = qobject_cast<QAction*>(c))
        a->setToolTip(text);
    else if (auto* w = qobject_cast<QWidget*>(c))
        w->setToolTip(text);
    else
        return false;
    return true;
}

std::optional<bool> ShowHint(const QObject* c)
{
    if (!qobject_cast<const QWidget*>(c) && !qobject_cast<const QAction*>(c))
        return std::nullopt;
    const QVariant show = c->property(kShowHint);
    return show.isValid() ? show.toBool() : true;
}

void SetShowHint(QObject* c, bool show)
{
    // Stored under the same property name that ShowHintFilter looks up at each tool-tip event, so
    // a change takes effect at the next one.
    if (qobject_cast<QWidget*>(c) || qobject_cast<QAction*>(c))
        c->setProperty(kShowHint, show);
}

// An empty list means the component can hold lines but has none; nullopt means it has no list at
// all.
std::optional<QStringList> List(const QObject* c)
{
    if (auto* b = qobject_cast<const QComboBox*>(c)) {
        QStringList lines;
        for (int i = 0; i < b->count(); ++i)
            lines << b->itemText(i);
        return lines;
    }
    if (auto* l = qobject_cast<const QListWidget*>(c)) {
        QStringList lines;
        for (int i = 0; i < l->count(); ++i)
            lines << l->item(i)->text();
        return lines;
    }
    if (auto* e = qobject_cast<const QPlainTextEdit*>(c)) {
        const QString text = e->toPlainText();
        // Splitting an empty string would give one empty line, so empty text is turned into no
        // lines.
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    if (const char* p = ListProperty(c))
        return c->property(p).toStringList();
    return std::nullopt;
}

void ReplaceListLines(QObject* c, const QStringList& lines)
{
    const std::optional<QStringList> present = List(c);
    if (!present)
        return;
    // The number of lines never changes: with 5 present and 3 given, the last 2 keep their text;
    // with 3 present and 5 given, 2 are dropped. Items are renamed in place, so the current index
    // stays valid.
    const int n = int(std::min(present->size(), lines.size()));
    if (auto* b = qobject_cast<QComboBox*>(c)) {
        for (int i = 0; i < n; ++i)
            b->setItemText(i, lines[i]);
        return;
    }
    if (auto* l = qobject_cast<QListWidget*>(c)) {
        for (int i = 0; i < n; ++i)
            l->item(i)->setText(lines[i]);
        return;
    }
    // A text edit or a property can only be set as a whole, so the lines not replaced are carried
    // over from the present ones.
    QStringList merged = *present;
    for (int i = 0; i < n; ++i)
        merged[i] = lines[i];
    if (auto* e = qobject_cast<QPlainTextEdit*>(c))
        e->setPlainText(merged.join(QLatin1Char('\n')));
    else if (const char* p = ListProperty(c))
        c->setProperty(p, merged);
}

// Qt answers -1 when nothing is selected, which differs from nullopt for an object without items.
std::optional<int> ItemIndex(const QObject* c)
{
    if (auto* b = qobject_cast<const QComboBox*>(c))
        return b->currentIndex();
    if (auto* l = qobject_cast<const QListWidget*>(c))
        return l->currentRow();
    return std::nullopt;
}

void SetItemIndex(QObject* c, int index)
{
    if (auto* b = qobject_cast<QComboBox*>(c))
        b->setCurrentIndex(index);
    else if (auto* l = qobject_cast<QListWidget*>(c))
        l->setCurrentRow(index);
}

void SetPresentation(QObject* c, int value)
{
    auto* l = qobject_cast<QLabel*>(c);
    if (!l)
        return;
    if (value == 1)
        l->setAlignment(Qt::AlignRight | Qt::AlignTop);
    else if (value == 2)
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

std::optional<QFont> Font(const QObject* c)
{
    // This is the font Qt has resolved for the widget, including what it inherits from its parent.
    if (auto* w = qobject_cast<const QWidget*>(c))
        return w->font();
    return std::nullopt;
}

void SetFont(QObject* c, const QFont& font)
{
    if (auto* w = qobject_cast<QWidget*>(c))
        w->setFont(font);
}

void InstallShowHintFilter()
{
    // The filter belongs to the application and dies with it; the QPointer then turns null, so a
    // later call can install a new one. Without an application nothing is installed.
    static QPointer<ShowHintFilter> filter;
    if (filter || !qApp)
        return;
    filter = new ShowHintFilter(qApp);
    qApp->installEventFilter(filter);
}

}  // namespace component_texts

}  // namespace kf
