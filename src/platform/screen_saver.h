// Keeps the screen saver away while something is watched: the freedesktop
// ScreenSaver service's Inhibit and UnInhibit on a D-Bus connection. Without
// a bus or the service it does nothing.
#pragma once

#include <QString>

#include <cstdint>

namespace kf {

class ScreenSaverSuppressor {
public:
    // busAddress empty: the session bus.
    explicit ScreenSaverSuppressor(const QString& busAddress = {});
    ~ScreenSaverSuppressor();
    ScreenSaverSuppressor(const ScreenSaverSuppressor&) = delete;
    ScreenSaverSuppressor& operator=(const ScreenSaverSuppressor&) = delete;

    // Inhibits while on; a repeated state changes nothing.
    void SetActive(bool on);
    bool Active() const { return m_active; }
    // The service's cookie while inhibiting, 0 otherwise.
    uint32_t Cookie() const { return m_cookie; }

private:
    QString m_connection;  // our own connection's name; empty for the session bus
    bool m_active = false;
    uint32_t m_cookie = 0;
};

}  // namespace kf
