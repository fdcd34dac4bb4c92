// What the ScreensWm.* tests share: openbox managing the test's X display
// (run by Screens.UnderAWindowManager), and the main window shown, framed
// and placed by it.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>
#include <functional>

#include "app/F_ReelforgeMain.h"
#include "screens_support.h"

namespace kf::test {

inline bool Pump(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs openbox on the test's display for the life of the object. It is one
// of the packages the tests install: only a missing program is a reason to
// skip; one that is there and does not manage the display is a failure.
class WindowManager {
public:
    WindowManager()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (program.isEmpty())
            return;
        m_installed = true;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, {QStringLiteral("--sm-disable")});
        if (!m_process.waitForStarted()) {
            m_failure = QStringLiteral("openbox does not start: ") + m_process.errorString();
            return;
        }
        // Managing: a shown window gets a frame.
        QWidget probe;
        probe.resize(100, 100);
        probe.show();
        m_running = Pump(
            [&] { return probe.windowHandle() && probe.windowHandle()->frameMargins().top() > 0; });
        if (!m_running)
            m_failure = QStringLiteral("openbox frames no window in 5 s; it said: ") +
                        QString::fromLocal8Bit(m_process.readAll());
    }
    ~WindowManager()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool Installed() const { return m_installed; }
    bool Running() const { return m_running; }
    // Why it does not run (empty when it does or is not installed).
    QString Failure() const { return m_failure; }

private:
    QProcess m_process;
    bool m_installed = false;
    bool m_running = false;
    QString m_failure;
};

// Shows a window and lets the manager frame and place it.
inline void StartWindow(TFrm_ReelforgeMain& w)
{
    Settle(w, 0);
    ASSERT_TRUE(Pump([&] { return w.Started(); }));
    // The frame comes with the manager's answer, a little after the first exposure.
    Pump([&] { return w.windowHandle()->frameMargins().top() > 0; });
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

inline TMainWindowOptions NoTemplates()
{
    TMainWindowOptions o;
    o.TemplatesFolder = QString();
    return o;
}

// The real pointer and keyboard, driven through the X server (XTEST) by
// xdotool, so the window manager sees them as a person's hand: a drag of a
// window's frame is the manager's, not the program's, and keys go to the
// window that has the focus.
class RealInput {
public:
    RealInput() : m_program(QStandardPaths::findExecutable(QStringLiteral("xdotool"))) {}
    bool Installed() const { return !m_program.isEmpty(); }

    bool MoveTo(QPoint global) const
    {
        // --sync waits for a motion, and there is none to where the pointer is.
        if (QCursor::pos() == global)
            return true;
        return Run({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                    QString::number(global.x()), QString::number(global.y())});
    }
    // Presses at from, moves to to in steps (the events of each step handled
    // before the next, as a hand is slower than the program) and releases.
    bool Drag(QPoint from, QPoint to, int steps = 12) const
    {
        if (!MoveTo(from) || !Run({QStringLiteral("mousedown"), QStringLiteral("1")}))
            return false;
        Pump([] { return false; }, 80);
        bool moved = true;
        for (int i = 1; i <= steps && moved; ++i) {
            moved = MoveTo(from + (to - from) * i / steps);
            Pump([] { return false; }, 60);
        }
        const bool released = Run({QStringLiteral("mouseup"), QStringLiteral("1")});
        Pump([] { return false; }, 150);
        return moved && released;
    }
    // One click, or two as a double click, of the left button at a point.
    bool Click(QPoint global, int clicks = 1) const
    {
        const bool done =
            MoveTo(global) &&
            Run({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(clicks),
                 QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")});
        Pump([] { return false; }, 150);
        return done;
    }
    // Text typed key by key, and named keys ("Return", "ctrl+o", "F1").
    bool Type(const QString& text) const
    {
        const bool done =
            Run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
        Pump([] { return false; }, 100);
        return done;
    }
    bool Key(const QString& keys) const
    {
        const bool done = Run({QStringLiteral("key"), keys});
        Pump([] { return false; }, 150);
        return done;
    }

private:
    bool Run(const QStringList& args) const
    {
        QProcess p;
        p.start(m_program, args);
        return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }

    QString m_program;
};

}  // namespace kf::test
