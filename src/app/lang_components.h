// The components a language file addresses. Forms and frames register as
// owners (forms under the application root, a frame under the form that
// made it); every named object inside an owner is one of its components,
// keyed by the owner chain's names and its own name joined by ".". A frame
// moved into another window keeps its key and is walked once.
//
// The texts of a component are the properties language files speak of:
// Caption (a window title, a label's, button's or action's text, a group
// box's, menu's or dock's title, a page's tab text), Text (a line edit's or
// editable combo's text), Hint (the tool tip), ShowHint, the list (a combo's
// or list's items, a plain-text edit's lines, or an "Items", "Strings",
// "Lines" or "HTMLText" string-list property), ItemIndex, a label's
// alignment, and the font. Main thread only.
#pragma once

#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kf {

class TComponentRoot : public QObject {
    Q_OBJECT

public:
    explicit TComponentRoot(QObject* parent = nullptr);
    ~TComponentRoot() override;

    // The root the running program's forms register with.
    static TComponentRoot& Application();

    // Registers owner under parentOwner (null: this root), after those
    // registered before; an owner destroyed leaves by itself.
    void Register(QObject* owner, QObject* parentOwner = nullptr);
    void Unregister(QObject* owner);
    bool IsOwner(const QObject* o) const;
    // The owners registered under parentOwner (null: the root), in order.
    QList<QObject*> Owners(const QObject* parentOwner = nullptr) const;
    // The first form registered: its font is the reference face.
    QObject* MainForm() const;

    struct Entry {
        QString key;
        QObject* component;
    };
    // Every named component from the root down, owners before what they
    // own; a key or bare name in excluded (sorted, case folded) is left out
    // itself while what it owns is still walked.
    std::vector<Entry> Collect(const QStringList& excluded) const;

private:
    struct Registration {
        QPointer<QObject> owner;
        QPointer<QObject> parentOwner;  // null: the root
    };
    void Walk(QObject* owner, const QString& prefix, const QStringList& excluded,
              std::vector<Entry>& out) const;
    void WalkChildren(QObject* parent, const QString& prefix, const QStringList& excluded,
                      std::vector<Entry>& out) const;

    std::vector<Registration> m_owners;
};

// Whether a sorted, case-folded list holds text (without regard to case).
bool SortedContains(const QStringList& sortedFolded, const QString& text);

namespace component_texts {

std::optional<QString> Caption(const QObject* c);
bool SetCaption(QObject* c, const QString& text);
std::optional<QString> Text(const QObject* c);
bool SetText(QObject* c, const QString& text);
std::optional<QString> Hint(const QObject* c);
bool SetHint(QObject* c, const QString& text);
// Whether hints show; unset means they do.
std::optional<bool> ShowHint(const QObject* c);
void SetShowHint(QObject* c, bool show);
std::optional<QStringList> List(const QObject* c);
// Replaces line n for every n below the present line count; extra lines
// of lines are dropped.
void ReplaceListLines(QObject* c, const QStringList& lines);
std::optional<int> ItemIndex(const QObject* c);
void SetItemIndex(QObject* c, int index);
// 1: right and top; 2: left and centred; other values change nothing.
void SetPresentation(QObject* c, int value);
// A widget's font; none for other objects.
std::optional<QFont> Font(const QObject* c);
void SetFont(QObject* c, const QFont& font);

// Makes the application honour ShowHint (installed once).
void InstallShowHintFilter();

}  // namespace component_texts

}  // namespace kf
