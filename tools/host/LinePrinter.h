// JSON Lines on stdout, one whole line at a time from any thread.
#pragma once

#include "tools/host/JsonWriter.h"

#include <chrono>
#include <cstdio>
#include <mutex>

class LinePrinter {
public:
    explicit LinePrinter(std::FILE* out = stdout) : m_out(out) {}

    // Milliseconds since the printer was made (the host's start).
    int64_t ElapsedMs() const;
    // A new line object with its time ("t") already set.
    hostjson::JsonObject Line() const;
    void Print(const hostjson::JsonObject& line);

private:
    std::FILE* m_out;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
