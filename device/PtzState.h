// Per-input PTZ state: the alarm presets and the entry that tracks where the camera was sent.
#pragma once

#include <cstdint>
#include <string>

struct AlarmPresetEntry {
    explicit AlarmPresetEntry(int64_t endTime = 0) : endTime(endTime) {}

    int64_t endTime;  // Unix seconds; 0 for no end
    int32_t preset = 0;
    uint8_t flags[2] = {0, 0};
    std::string texts[2];
};

// What the input's PTZ work keeps about the camera's position.
struct SPtzActivity {
    int64_t lastActivity = 0;  // Unix seconds of the last server command or alarm preset
    int32_t currentPreset = 0;  // 0 after a move, -1 after an alarm preset ended
    bool moving = false;
    bool atAlarmPreset = false;
};
