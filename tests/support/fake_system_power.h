// A power-off that records the calls and answers what the test sets.
#pragma once

#include "platform/system_power.h"

namespace kf::test {

class FakeSystemPower : public ISystemPower {
public:
    QString PowerOff() override
    {
        ++Calls;
        return Answer;
    }
    int Calls = 0;
    QString Answer;  // empty: accepted
};

}  // namespace kf::test
