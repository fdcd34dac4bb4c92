/*
 * Sends one blocking request to logind on the system bus and turns the outcome into text, empty on
 * success.
 */
#include "platform/system_power.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace kf {

QString LogindSystemPower::PowerOff()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return QStringLiteral("The system bus is not available");
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
    // Not interactive: no password prompt on the way out.
    call << false;
    const QDBusMessage reply = bus.call(call);
    // Qt also reports a timeout or an absent service as an error message, so those come back as
    // text too.
    if (reply.type() == QDBusMessage::ErrorMessage)
        return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    return {};
}

}  // namespace kf
