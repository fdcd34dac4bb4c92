// Shutting the computer down: logind's PowerOff behind an interface, so that
// tests never touch the real machine.
#pragma once

#include <QString>
#include <memory>

namespace kf {

class ISystemPower {
public:
    virtual ~ISystemPower() = default;
    // Asks for the computer to be powered off (not forced: logind's
    // inhibitors and policy apply). An empty answer: accepted; otherwise why
    // it was refused.
    virtual QString PowerOff() = 0;
};

// org.freedesktop.login1.Manager.PowerOff(false) on the system bus.
class LogindSystemPower : public ISystemPower {
public:
    QString PowerOff() override;
};

}  // namespace kf
