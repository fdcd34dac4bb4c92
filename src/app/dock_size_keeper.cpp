#include "app/dock_size_keeper.h"

#include <algorithm>

#include <QDockWidget>
#include <QMainWindow>
#include <QResizeEvent>
#include <QTimer>

namespace kf {

TDockSizeKeeper::TDockSizeKeeper(QMainWindow* Window, const QList<QDockWidget*>& Docks)
    : QObject(Window), m_window(Window), m_settle(new QTimer(this))
{
    // A timer's event comes after the layout requests posted before it.
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, [this] {
        m_settling = false;
        m_windowSize = m_window->size();
    });
    for (QDockWidget* dock : Docks) {
        m_docks << dock;
        dock->installEventFilter(this);
    }
    Window->installEventFilter(this);
}

void TDockSizeKeeper::Keep(const QDockWidget* Dock, QSize Size)
{
    m_kept[Dock] = {Size, AreaOf(Dock)};
}

QSize TDockSizeKeeper::ChosenSize(const QDockWidget* Dock) const
{
    QSize size = Dock->size();
    const int side = Dock->isFloating() ? 0 : KeptSide(Dock);
    if (side <= 0)
        return size;
    const Qt::DockWidgetArea area = AreaOf(Dock);
    if (area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea)
        size.setHeight(side);
    else
        size.setWidth(side);
    return size;
}

Qt::DockWidgetArea TDockSizeKeeper::AreaOf(const QDockWidget* Dock) const
{
    // The window only reads the panel's area.
    return m_window->dockWidgetArea(const_cast<QDockWidget*>(Dock));
}

int TDockSizeKeeper::KeptSide(const QDockWidget* Dock) const
{
    const auto kept = m_kept.constFind(Dock);
    const Qt::DockWidgetArea area = AreaOf(Dock);
    if (kept == m_kept.cend() || kept->area != area)
        return 0;
    const bool across = area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea;
    return std::max(0, across ? kept->size.height() : kept->size.width());
}

bool TDockSizeKeeper::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() != QEvent::Resize)
        return false;
    const auto* resize = static_cast<QResizeEvent*>(Event);
    if (Watched == m_window) {
        const QSize before = resize->oldSize(), now = resize->size();
        if (!m_settling)
            m_windowSize = before;
        Settle();
        if (before.isValid() && (now.width() > before.width() || now.height() > before.height()))
            // Once the layout has placed the panels for the new size.
            QMetaObject::invokeMethod(this, &TDockSizeKeeper::GiveBack, Qt::QueuedConnection);
        return false;
    }
    auto* dock = qobject_cast<QDockWidget*>(Watched);
    if (!dock || dock->isFloating() || !dock->isVisible())
        return false;
    // The window's size changing meanwhile (its own resize event may come
    // before the panels' or after them), or a size given back being laid
    // out, is what resized the panel; else it was the user's choice (a
    // dragged splitter).
    if (m_settling || m_window->size() != m_windowSize)
        Settle();
    else
        m_kept[dock] = {dock->size(), AreaOf(dock)};
    return false;
}

void TDockSizeKeeper::Settle()
{
    // Each change restarts the wait: a drag's steps come closer than it.
    m_settling = true;
    m_settle->start();
}

void TDockSizeKeeper::GiveBack()
{
    QList<QDockWidget*> docks[2];  // beside the central widget, above or below it
    QList<int> sizes[2];
    for (QDockWidget* dock : std::as_const(m_docks)) {
        if (!dock || dock->isFloating() || !dock->isVisible())
            continue;
        const Qt::DockWidgetArea area = m_window->dockWidgetArea(dock);
        const bool across = area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea;
        const int size = KeptSide(dock);
        if (size <= (across ? dock->height() : dock->width()))
            continue;
        docks[across] << dock;
        sizes[across] << size;
    }
    // The layout takes what fits of each, in a pass of its own: the sizes
    // it gives are not the user's.
    for (int i = 0; i < 2; ++i)
        if (!docks[i].isEmpty()) {
            m_window->resizeDocks(docks[i], sizes[i], i ? Qt::Vertical : Qt::Horizontal);
            Settle();
        }
}

}  // namespace kf
