// The device's mirror of the camera's alarm inputs and relay outputs.
#pragma once

#include <cstdint>
#include <map>
#include <string>

constexpr int kMaxAlarmInputs = 4;
constexpr int kMaxRelayOutputs = 4;

struct SAlarmInputRecord {
    explicit SAlarmInputRecord(int number) : name("Input " + std::to_string(number + 1)) {}
    bool InAlarm() const { return current != normal; }

    std::string name;
    uint8_t normal = 0;   // the server's NormallyClosed
    uint8_t current = 0;  // the contact's level as the camera last reported it
};

struct SRelayOutputRecord {
    explicit SRelayOutputRecord(int number) : name("Output " + std::to_string(number + 1)) {}
    bool Active() const { return current != normal; }

    std::string name;
    uint8_t normal = 1;  // the server's NormallyLow
    uint8_t current = 0;
    // Action number -> end time in Unix seconds, -1 for none.
    std::map<int32_t, int64_t> holds;
};

// The base-2 digits of n from the least significant bit; 0 gives an empty text.
std::string BitsToText(uint32_t n);
