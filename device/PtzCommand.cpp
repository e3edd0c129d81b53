/*
 * Builds the camera's move and stop requests from signed axis speeds, and reads the server's
 * numeric PTZ parameter. The only state is the caller's lastCode string: a move writes it and a
 * stop repeats it, so the same string has to be passed to both.
 */
#include "device/PtzCommand.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ipcam/NumberParsing.h"

int32_t PtzCameraSpeed(int32_t speed)
{
    if (speed == 0) return 0;
    // Widened first because the lowest int32_t has no positive counterpart. Speeds 1 to 7 give 1,
    // 8 gives 2, and 56 or more gives 8.
    int64_t magnitude = std::llabs(static_cast<int64_t>(speed));
    return static_cast<int32_t>(std::min<int64_t>(magnitude / 8 + 1, 8));
}

std::string BuildPtzMoveCommand(uint32_t channel, std::string& lastCode, const int32_t speeds[kPtzAxes])
{
    const int32_t pan = speeds[kPtzPan];
    const int32_t tilt = speeds[kPtzTilt];
    const int32_t zoom = speeds[kPtzZoom];
    const int32_t panSpeed = PtzCameraSpeed(pan);
    const int32_t tiltSpeed = PtzCameraSpeed(tilt);
    std::string action = "ptz.cgi?action=start";
    int32_t arg1 = 0;
    int32_t arg2 = 0;
    if (pan == 0 && tilt == 0 && zoom == 0) {
        action = "ptz.cgi?action=stop";
    } else if (pan == 0 && tilt != 0) {
        lastCode = tilt > 0 ? "Up" : "Down";
        arg2 = tiltSpeed;
    } else if (pan == 0 && tilt == 0) {
        // Zoom goes only while pan and tilt stand still.
        lastCode = zoom > 0 ? "ZoomTele" : "ZoomWide";
    } else if (tilt == 0) {
        lastCode = pan > 0 ? "Right" : "Left";
        arg2 = panSpeed;
    } else {
        // Only a diagonal move fills both arguments; a single axis uses arg2 alone. Pan 20 with
        // tilt -8 gives RightDown, arg1=3, arg2=2.
        lastCode = std::string(pan > 0 ? "Right" : "Left") + (tilt > 0 ? "Up" : "Down");
        arg1 = panSpeed;
        arg2 = tiltSpeed;
    }
    return action + "&channel=" + std::to_string(channel) + "&code=" + lastCode + "&arg1=" + std::to_string(arg1) +
           "&arg2=" + std::to_string(arg2) + "&arg3=0&arg4=0";
}

std::optional<int32_t> PtzParameter(const char* parm)
{
    double value = 0;
    if (!TryParseDoubleCStr(value, parm) || !std::isfinite(value)) return std::nullopt;
    value = std::trunc(value);
    // Bounded while still a double, since casting one outside the int32_t range is undefined.
    if (value > kMaxPtzParameter) value = kMaxPtzParameter;
    if (value < -kMaxPtzParameter) value = -kMaxPtzParameter;
    return static_cast<int32_t>(value);
}
