// The docked panels' sizes as the user left them. Shrinking the window
// squeezes the panels; growing it again gives the room to the central
// widget. The keeper remembers each panel's last size that a smaller window
// did not force, and gives it back as the window grows again.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>

class QDockWidget;
class QMainWindow;

namespace kf {

class TDockSizeKeeper : public QObject {
public:
    TDockSizeKeeper(QMainWindow* Window, const QList<QDockWidget*>& Docks);

    // The size across its area the panel had last by the user's choice (0:
    // none seen yet).
    int KeptSize(const QDockWidget* Dock) const { return m_kept.value(Dock, 0); }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // The panel's width beside the central widget, its height above or below it.
    Qt::Orientation Along(const QDockWidget* Dock) const;
    int SizeOf(const QDockWidget* Dock) const;
    void GiveBack();

    QMainWindow* m_window;
    QList<QPointer<QDockWidget>> m_docks;
    QHash<const QDockWidget*, int> m_kept;
    QSize m_windowSize;      // the window's size as last seen laid out
    bool m_giving = false;   // the layout applies sizes given back
    bool m_queued = false;   // a give-back waits for the window's layout
};

}  // namespace kf
