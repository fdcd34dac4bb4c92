// The commands a peer sends to an instance (the low byte of lParam), shared
// by the window that acts on them and the `--remote` client that sends them.
#pragma once

#include <cstdint>

namespace kf {

enum TRemoteCommand : uint8_t {
    RC_SHOW_PREVIEW = 0,
    RC_HIDE_PREVIEW = 1,
    RC_SHOW_LOG = 4,
    RC_HIDE_LOG = 5,
    RC_PAUSE = 6,
    RC_RESUME = 7,
    RC_CLOSE = 8,
    RC_END = 9,
    RC_SHUTDOWN_ON = 10,
    RC_SHUTDOWN_OFF = 11,
    RC_CLOSE_ON = 12,
    RC_CLOSE_OFF = 13,
    RC_VANISH = 14,
    RC_TO_TRAY = 15,
    RC_FROM_TRAY = 16,
};

// Whether an instance acts on code: a client refuses any other rather than
// reporting success for a command nobody carries out.
constexpr bool IsRemoteCommand(long long code)
{
    return (code >= RC_SHOW_PREVIEW && code <= RC_HIDE_PREVIEW) ||
           (code >= RC_SHOW_LOG && code <= RC_FROM_TRAY);
}

}  // namespace kf
