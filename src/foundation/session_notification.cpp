#include "foundation/session_notification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QObject>
#include <QThread>
#include <QUuid>
#include <map>
#include <memory>

#include <unistd.h>

namespace kf {

namespace {

// Receives the bus signals on the main thread and hands on the codes.
class SessionListener : public QObject {
    Q_OBJECT
public:
    explicit SessionListener(TSessionChangeEvent receiver) : m_receiver(std::move(receiver)) {}
    ~SessionListener() override
    {
        for (const QString& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
    }

    // Connects to one bus; false when it does not answer.
    QDBusConnection Connect(const QString& address, const QString& tag)
    {
        const QString name =
            QStringLiteral("kf-session-%1-%2").arg(tag, QUuid::createUuid().toString(QUuid::Id128));
        QDBusConnection c = QDBusConnection::connectToBus(address, name);
        if (c.isConnected())
            m_connections << name;
        else
            QDBusConnection::disconnectFromBus(name);
        return c;
    }

    bool ListenScreenSaver(QDBusConnection& bus)
    {
        return bus.connect(QString(), QString(), QStringLiteral("org.freedesktop.ScreenSaver"),
                           QStringLiteral("ActiveChanged"), this, SLOT(ActiveChanged(bool)));
    }

    bool ListenLogind(QDBusConnection& bus)
    {
        // Only our own session's lock counts.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetSessionByPID"));
        call << uint32_t(::getpid());
        QDBusReply<QDBusObjectPath> reply = bus.call(call, QDBus::Block, 5000);
        if (!reply.isValid())
            return false;
        const QString path = reply.value().path();
        const QString iface = QStringLiteral("org.freedesktop.login1.Session");
        const QString service = QStringLiteral("org.freedesktop.login1");
        return bus.connect(service, path, iface, QStringLiteral("Lock"), this, SLOT(Locked())) &&
               bus.connect(service, path, iface, QStringLiteral("Unlock"), this, SLOT(Unlocked()));
    }

public Q_SLOTS:
    void ActiveChanged(bool active) { Deliver(active ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK); }
    void Locked() { Deliver(WTS_SESSION_LOCK); }
    void Unlocked() { Deliver(WTS_SESSION_UNLOCK); }

private:
    void Deliver(int32_t code)
    {
        if (m_receiver)
            m_receiver(code);
    }

    TSessionChangeEvent m_receiver;
    QStringList m_connections;
};

std::map<const void*, std::unique_ptr<SessionListener>>& Listeners()
{
    static std::map<const void*, std::unique_ptr<SessionListener>> listeners;
    return listeners;
}

QString DefaultAddress(const char* variable, const QString& fallback)
{
    const QString v = qEnvironmentVariable(variable);
    return v.isEmpty() ? fallback : v;
}

}  // namespace

bool RegisterSessionNotificationAt(const void* window, TSessionChangeEvent receiver,
                                   const QString& sessionBusAddress,
                                   const QString& systemBusAddress)
{
    auto listener = std::make_unique<SessionListener>(std::move(receiver));
    // Signals reach the listener in the thread it lives in: the main thread.
    if (auto* app = QCoreApplication::instance())
        listener->moveToThread(app->thread());
    bool any = false;
    if (!sessionBusAddress.isEmpty()) {
        QDBusConnection bus = listener->Connect(sessionBusAddress, QStringLiteral("user"));
        if (bus.isConnected())
            any = listener->ListenScreenSaver(bus) || any;
    }
    if (!systemBusAddress.isEmpty()) {
        QDBusConnection bus = listener->Connect(systemBusAddress, QStringLiteral("system"));
        if (bus.isConnected())
            any = listener->ListenLogind(bus) || any;
    }
    if (!any)
        return false;
    Listeners()[window] = std::move(listener);
    return true;
}

bool RegisterSessionNotification(const void* window, TSessionChangeEvent receiver, uint32_t)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString session = DefaultAddress(
        "DBUS_SESSION_BUS_ADDRESS",
        runtime.isEmpty() ? QString() : QStringLiteral("unix:path=%1/bus").arg(runtime));
    const QString system = DefaultAddress("DBUS_SYSTEM_BUS_ADDRESS",
                                          QStringLiteral("unix:path=/run/dbus/system_bus_socket"));
    return RegisterSessionNotificationAt(window, std::move(receiver), session, system);
}

bool UnregisterSessionNotification(const void* window)
{
    return Listeners().erase(window) > 0;
}

}  // namespace kf

#include "session_notification.moc"
