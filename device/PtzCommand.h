// The camera's continuous-move command and the server's PTZ parameter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Speeds of one continuous move: pan < 0 left, tilt < 0 down, zoom > 0 tele.
enum PtzAxis { kPtzPan = 0, kPtzTilt = 1, kPtzZoom = 2, kPtzAxes = 3 };

// A pan or tilt speed as the camera takes it: 0 stays 0, else |speed| / 8 + 1, at most 8.
int32_t PtzCameraSpeed(int32_t speed);

// The ptz.cgi path that moves the camera at the given speeds, or stops it when all are 0. A stop
// names the code of the last move; a move makes its code the last one.
std::string BuildPtzMoveCommand(uint32_t channel, std::string& lastCode, const int32_t speeds[kPtzAxes]);

// The server's Parm read as a number and truncated toward zero, bounded so that the opcodes'
// arithmetic cannot overflow; nothing when it is not a finite number.
constexpr int32_t kMaxPtzParameter = 1000000;
std::optional<int32_t> PtzParameter(const char* parm);
