// JSON Lines on stdout, one whole line at a time from any thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>

#include "tools/host/JsonWriter.h"

class LinePrinter {
public:
    explicit LinePrinter(std::FILE* out = stdout) : m_out(out) {}

    // Milliseconds since the printer was made (the host's start).
    int64_t ElapsedMs() const;
    // A new, empty line object.
    hostjson::JsonObject Line() const { return {}; }
    // Prints the line with the time ("t") of printing first, so times never go backwards.
    void Print(const hostjson::JsonObject& line);
    // Prints the line as it is (the summary).
    void PrintBare(const hostjson::JsonObject& line);

private:
    std::FILE* m_out;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
