// What the Screens.* tests share: they draw on a real X server (run by
// Screens.UnderXvfb) and save PNGs in the build tree for a person to look at.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#define KF_REQUIRE_X_SERVER()                                    \
    if (QGuiApplication::platformName() != QLatin1String("xcb")) \
    GTEST_SKIP() << "needs QT_QPA_PLATFORM=xcb (run by Screens.UnderXvfb)"

namespace kf::test {

inline QString ScreenFile(const QString& name)
{
    QDir().mkpath(KF_SCREENS_DIR);
    return QStringLiteral(KF_SCREENS_DIR) + "/" + name + ".png";
}

// Shows the window, waits until the server exposes it, then lets it draw
// for afterMs more (previews render on a timer).
inline void Settle(QWidget& w, int afterMs = 300)
{
    w.show();
    QElapsedTimer clock;
    clock.start();
    while (!(w.windowHandle() && w.windowHandle()->isExposed()) && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(w.windowHandle() && w.windowHandle()->isExposed());
    clock.restart();
    while (clock.elapsed() < afterMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace kf::test
