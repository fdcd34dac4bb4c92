// Lock and unlock of the user's session, heard over D-Bus: the screen
// saver's ActiveChanged on the session bus and logind's Lock/Unlock of our
// session on the system bus. Receivers run on the main thread.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace kf {

constexpr int32_t WTS_SESSION_LOCK = 7;
constexpr int32_t WTS_SESSION_UNLOCK = 8;

using TSessionChangeEvent = std::function<void(int32_t Code)>;

// Registers receiver for window (any key the caller keeps; a second call for
// the same window replaces the first). flags: 0 = this session. False when
// no bus answers.
bool RegisterSessionNotification(const void* window, TSessionChangeEvent receiver,
                                 uint32_t flags = 0);
// False when window was not registered.
bool UnregisterSessionNotification(const void* window);

// The same over the buses at the given addresses (empty: that bus is not used).
bool RegisterSessionNotificationAt(const void* window, TSessionChangeEvent receiver,
                                   const QString& sessionBusAddress,
                                   const QString& systemBusAddress);

}  // namespace kf
