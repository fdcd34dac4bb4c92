// The docked panels' sizes as the user left them. A window made smaller
// squeezes its panels, and growing it again gives all the room to the
// central widget. The keeper remembers each panel's size from the changes
// made while the window's size stood still (a splitter dragged), and gives it
// back each time the window grows. A frame dragged by hand resizes the window
// in many small steps, each laid out in passes of its own, and the keeper's
// own sizes are laid out after it gave them: none of that is the user's.
// The sizes stored by the last run are the user's too: a window that comes
// at its final size late (maximized by the window manager after the first
// layout) squeezes its panels as any smaller window does, and what is
// stored again is the user's size, never the squeezed one.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>

class QDockWidget;
class QMainWindow;
class QTimer;

namespace kf {

class TDockSizeKeeper : public QObject {
public:
    TDockSizeKeeper(QMainWindow* Window, const QList<QDockWidget*>& Docks);

    // The size the user gave a panel in an earlier run, in the area it is
    // docked in now (a side of 0 or less: none given).
    void Keep(const QDockWidget* Dock, QSize Size);
    // The panel's size across its area as the user chose it: its width
    // beside the central widget, its height above or below it; the size it
    // has when none was chosen or it floats.
    QSize ChosenSize(const QDockWidget* Dock) const;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Each squeezed panel across its area as it was kept.
    void GiveBack();
    // The window's size taken as settled once the layout passes queued now
    // have run and no change followed for kSettleMs.
    void Settle();
    Qt::DockWidgetArea AreaOf(const QDockWidget* Dock) const;
    // The side across its area the user chose for a docked panel while it
    // was docked there; 0 when none.
    int KeptSide(const QDockWidget* Dock) const;

    static constexpr int kSettleMs = 250;

    QMainWindow* m_window;
    QTimer* m_settle;  // child
    QList<QPointer<QDockWidget>> m_docks;
    // Each panel's size as last chosen, and the area it was chosen in (a
    // panel moved elsewhere has none chosen until the user chooses again).
    struct TKept {
        QSize size;
        Qt::DockWidgetArea area = Qt::NoDockWidgetArea;
    };
    QHash<const QDockWidget*, TKept> m_kept;
    QSize m_windowSize;       // the window's size when last settled
    bool m_settling = false;  // a change of the window's size is being laid out
};

}  // namespace kf
