/*
 * Turns an on/off switch into blocking Inhibit and UnInhibit calls. The cookie answered by the
 * first call is kept in the object and handed back by the second, and the destructor switches off
 * before it closes a private connection.
 */
#include "platform/screen_saver.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <atomic>

namespace kf {

namespace {

constexpr int kCallTimeoutMs = 2000;
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

QDBusConnection Bus(const QString& name)
{
    return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

}  // namespace

ScreenSaverSuppressor::ScreenSaverSuppressor(const QString& busAddress)
{
    if (busAddress.isEmpty())
        return;
    // Qt finds connections by name, so two instances need different names; the atomic counter
    // keeps them apart even across threads.
    static std::atomic<int> serial{0};
    m_connection = QStringLiteral("kf-screensaver-%1").arg(++serial);
    QDBusConnection::connectToBus(busAddress, m_connection);
}

ScreenSaverSuppressor::~ScreenSaverSuppressor()
{
    SetActive(false);
    if (!m_connection.isEmpty())
        QDBusConnection::disconnectFromBus(m_connection);
}

void ScreenSaverSuppressor::SetActive(bool on)
{
    if (on == m_active)
        return;
    // Set before the bus is tried: after a failed call the object still counts as active, and a
    // repeated SetActive(true) does not try again.
    m_active = on;
    QDBusConnection bus = Bus(m_connection);
    if (!bus.isConnected()) {
        m_cookie = 0;
        return;
    }
    if (on) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
        call << QStringLiteral("Kinofold") << QStringLiteral("Video preview");
        const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        // An error or a timeout leaves 0, and switching off then sends nothing.
        m_cookie = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                       ? reply.arguments().front().toUInt()
                       : 0;
    } else if (m_cookie != 0) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
        call << m_cookie;
        bus.call(call, QDBus::Block, kCallTimeoutMs);
        m_cookie = 0;
    }
}

}  // namespace kf
