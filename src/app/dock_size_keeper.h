// The docked panels' sizes as the user left them. A window made smaller
// squeezes its panels, and growing it again gives all the room to the
// central widget. The keeper remembers each panel's size from the changes
// made while the window's size stood still (a splitter dragged), and gives it
// back each time the window grows. A frame dragged by hand resizes the window
// in many small steps, each laid out in passes of its own, and the keeper's
// own sizes are laid out after it gave them: none of that is the user's.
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

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Each squeezed panel across its area as it was kept.
    void GiveBack();
    // The window's size taken as settled once the layout passes queued now
    // have run and no change followed for kSettleMs.
    void Settle();

    static constexpr int kSettleMs = 250;

    QMainWindow* m_window;
    QTimer* m_settle;  // child
    QList<QPointer<QDockWidget>> m_docks;
    // Each panel's size as last chosen (a side below 0: none seen yet).
    QHash<const QDockWidget*, QSize> m_kept;
    QSize m_windowSize;       // the window's size when last settled
    bool m_settling = false;  // a change of the window's size is being laid out
};

}  // namespace kf
