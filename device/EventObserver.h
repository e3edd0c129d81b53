// What the camera's event parser reports.
#pragma once

#include <string>

namespace RavikIpPi {

class IEventObserver {
public:
    virtual ~IEventObserver() = default;
    virtual void OnMotionStart() = 0;
    virtual void OnMotionStop() = 0;
    // "n-Start" or "n-Stop" for alarm input n.
    virtual void OnAlarmInput(const std::string& text) = 0;
};

}  // namespace RavikIpPi
