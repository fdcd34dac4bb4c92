#include "app/dock_size_keeper.h"

#include <QDockWidget>
#include <QEvent>
#include <QMainWindow>

namespace kf {

TDockSizeKeeper::TDockSizeKeeper(QMainWindow* Window, const QList<QDockWidget*>& Docks)
    : QObject(Window), m_window(Window)
{
    for (QDockWidget* dock : Docks) {
        m_docks << dock;
        dock->installEventFilter(this);
    }
    Window->installEventFilter(this);
}

Qt::Orientation TDockSizeKeeper::Along(const QDockWidget* Dock) const
{
    const Qt::DockWidgetArea area = m_window->dockWidgetArea(const_cast<QDockWidget*>(Dock));
    return area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea ? Qt::Vertical
                                                                              : Qt::Horizontal;
}

int TDockSizeKeeper::SizeOf(const QDockWidget* Dock) const
{
    return Along(Dock) == Qt::Vertical ? Dock->height() : Dock->width();
}

bool TDockSizeKeeper::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() != QEvent::Resize)
        return false;
    if (Watched == m_window) {
        // The window's layout has placed the panels already.
        const QSize before = m_windowSize;
        m_windowSize = m_window->size();
        if (before.isValid() && (m_windowSize.width() > before.width() ||
                                 m_windowSize.height() > before.height()) &&
            !m_queued) {
            m_queued = true;
            QMetaObject::invokeMethod(this, &TDockSizeKeeper::GiveBack, Qt::QueuedConnection);
        }
        return false;
    }
    auto* dock = qobject_cast<QDockWidget*>(Watched);
    if (!dock || m_giving || dock->isFloating() || !dock->isVisible())
        return false;
    // A panel squeezed by a shrinking window keeps what it had before.
    const bool shrinking =
        m_windowSize.isValid() &&
        (Along(dock) == Qt::Vertical ? m_window->height() < m_windowSize.height()
                                     : m_window->width() < m_windowSize.width());
    if (!shrinking)
        m_kept[dock] = SizeOf(dock);
    return false;
}

void TDockSizeKeeper::GiveBack()
{
    m_queued = false;
    QList<QDockWidget*> docks[2];  // horizontal, vertical
    QList<int> sizes[2];
    for (QDockWidget* dock : std::as_const(m_docks)) {
        if (!dock || dock->isFloating() || !dock->isVisible())
            continue;
        const int kept = KeptSize(dock);
        if (kept <= SizeOf(dock))
            continue;
        const int i = Along(dock) == Qt::Vertical ? 1 : 0;
        docks[i] << dock;
        sizes[i] << kept;
    }
    if (docks[0].isEmpty() && docks[1].isEmpty())
        return;
    // The layout applies the sizes when it next runs: until then what the
    // panels get is no choice of the user's.
    m_giving = true;
    if (!docks[0].isEmpty())
        m_window->resizeDocks(docks[0], sizes[0], Qt::Horizontal);
    if (!docks[1].isEmpty())
        m_window->resizeDocks(docks[1], sizes[1], Qt::Vertical);
    QMetaObject::invokeMethod(this, [this] { m_giving = false; }, Qt::QueuedConnection);
}

}  // namespace kf
