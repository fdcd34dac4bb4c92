/*
 * Raises widgets through Qt, gated by the platform plug-in's name.
 */
#include "app/window_stacking.h"

#include <QGuiApplication>
#include <QWidget>

namespace kf {

bool PlatformStacksWindows()
{
    const QString name = QGuiApplication::platformName();
    // Any other name counts as stacking, even an empty one.
    return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

void RaiseWindow(QWidget* Window, bool Activate)
{
    // A null Window is silently ignored.
    if (!Window || !PlatformStacksWindows())
        return;
    Window->raise();
    if (Activate)
        Window->activateWindow();
}

}  // namespace kf
