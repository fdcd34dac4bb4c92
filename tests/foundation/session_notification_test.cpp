/*
 * Runs the session notification functions against private D-Bus daemons and checks that lock and
 * unlock signals reach the callback as WTS_SESSION_LOCK and WTS_SESSION_UNLOCK. The bus tests
 * start a daemon, register a callback under the address of a local int, send signals from outside
 * and pump the Qt event loop until two codes have arrived. One passes its bus as the first address
 * and sends screen saver signals; the other passes it as the second and plays logind there. The
 * last test points every address at a socket that does not exist and expects registration to fail.
 */
#include "foundation/session_notification.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "support/fixtures.h"

namespace kf {
namespace {

// A private session bus for one test.
class PrivateBus {
public:
    PrivateBus()
    {
        // The daemon writes its address to standard output, which is how the tests learn it. With
        // --nofork it stays a direct child, so the destructor's kill reaches it.
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        // A constructor cannot report failure, so the address stays empty and the tests assert on
        // it.
        if (!m_daemon.waitForStarted())
            return;
        // Waits for a whole line, as the address may arrive in pieces; a timeout or the daemon's
        // end also leaves the loop.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead()) {
        }
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    QString address;

private:
    QProcess m_daemon;
};

TEST(SessionNotification, ScreenSaverSignalsBecomeLockAndUnlock)
{
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    std::vector<int32_t> codes;
    int key = 0;
    // One usable address is enough for success; the other is empty here.
    ASSERT_TRUE(RegisterSessionNotificationAt(
        &key, [&](int32_t c) { codes.push_back(c); }, bus.address, QString()));
    for (const char* value : {"boolean:true", "boolean:false"}) {
        const auto r = test::RunTool(
            "dbus-send", {"--bus=" + bus.address, "--type=signal", "/org/freedesktop/ScreenSaver",
                          "org.freedesktop.ScreenSaver.ActiveChanged", value});
        ASSERT_TRUE(r.ok()) << r.err.toStdString();
    }
    // Delivery is asynchronous: run the main loop until both arrived (the
    // deadline only guards against a hang).
    QDeadlineTimer guard(60000);
    while (codes.size() < 2 && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // Comparing the whole vector also catches a swapped order or a repeated code.
    EXPECT_EQ(codes, (std::vector<int32_t>{WTS_SESSION_LOCK, WTS_SESSION_UNLOCK}));
    EXPECT_TRUE(UnregisterSessionNotification(&key));
    // The first call forgot the key, so a second one finds nothing to remove.
    EXPECT_FALSE(UnregisterSessionNotification(&key));
}

// Answers logind's session query for the calling process.
class FakeLogind : public QDBusVirtualObject {
public:
    static constexpr const char* kSession = "/org/freedesktop/login1/session/_31";
    QString introspect(const QString&) const override { return QString(); }
    // Only the member name is looked at. Returning false lets Qt D-Bus answer the caller with an
    // error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("GetSessionByPID"))
            return false;
        // The reply has to carry the D-Bus object path type; a plain QString would go out as a
        // string.
        connection.send(message.createReply(
            QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kSession)))));
        return true;
    }
};

TEST(SessionNotification, LogindLockAndUnlockOfOurSession)
{
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    // The fake service answers from a thread of its own, since registration
    // waits for its reply on the main thread.
    QThread serviceThread;
    serviceThread.start();
    FakeLogind logind;
    // Qt D-Bus calls a registered object in the thread it lives in, so the move comes before the
    // registration.
    logind.moveToThread(&serviceThread);
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, "kf-test-logind");
    ASSERT_TRUE(service.registerService("org.freedesktop.login1"));
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/login1", &logind));

    std::vector<int32_t> codes;
    int key = 0;
    // The result is kept instead of asserted: a return here would skip the teardown below, and
    // destroying a running QThread aborts the program.
    const bool registered = RegisterSessionNotificationAt(
        &key, [&](int32_t c) { codes.push_back(c); }, QString(), bus.address);
    EXPECT_TRUE(registered);
    if (registered) {
        const QString iface = "org.freedesktop.login1.Session";
        // Another session's lock is not ours.
        service.send(
            QDBusMessage::createSignal("/org/freedesktop/login1/session/_32", iface, "Lock"));
        service.send(QDBusMessage::createSignal(FakeLogind::kSession, iface, "Lock"));
        service.send(QDBusMessage::createSignal(FakeLogind::kSession, iface, "Unlock"));
        QDeadlineTimer guard(60000);
        while (codes.size() < 2 && !guard.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        // All three signals went out on one connection, so they arrive in order. If the foreign
        // Lock got through, the codes would start with two locks and differ here.
        EXPECT_EQ(codes, (std::vector<int32_t>{WTS_SESSION_LOCK, WTS_SESSION_UNLOCK}));
        EXPECT_TRUE(UnregisterSessionNotification(&key));
    }
    // The object leaves the bus before its thread stops, and wait() must return before the QThread
    // is destroyed.
    service.unregisterObject("/org/freedesktop/login1");
    QDBusConnection::disconnectFromBus("kf-test-logind");
    serviceThread.quit();
    serviceThread.wait();
}

TEST(SessionNotification, NoBusAnswersFalse)
{
    QTemporaryDir dir;
    const QString nowhere = "unix:path=" + dir.filePath("no-bus");
    int key = 0;
    EXPECT_FALSE(RegisterSessionNotificationAt(
        &key, [](int32_t) {}, nowhere, nowhere));
    // A failed registration leaves nothing behind under the key.
    EXPECT_FALSE(UnregisterSessionNotification(&key));

    // The variant without addresses finds its buses through the environment, so both variables
    // must lead nowhere or a real bus of the machine would answer.
    const QByteArray oldSession = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray oldSystem = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", nowhere.toUtf8());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere.toUtf8());
    EXPECT_FALSE(RegisterSessionNotification(&key, [](int32_t) {}));
    EXPECT_FALSE(UnregisterSessionNotification(&key));
    // qgetenv gives a null array for an unset variable; that one must be unset again, not set to
    // an empty text.
    auto restore = [](const char* name, const QByteArray& v) {
        if (v.isNull())
            qunsetenv(name);
        else
            qputenv(name, v);
    };
    restore("DBUS_SESSION_BUS_ADDRESS", oldSession);
    restore("DBUS_SYSTEM_BUS_ADDRESS", oldSystem);
}

}  // namespace
}  // namespace kf
