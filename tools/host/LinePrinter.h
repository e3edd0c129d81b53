// JSON Lines on stdout, one whole line at a time from any thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>

#include "tools/host/JsonWriter.h"

class LinePrinter {
public:
    explicit LinePrinter(std::FILE* out = stdout) : m_out(out) {}
    // Readable lines (HumanLines.h) in place of JSON.
    void SetText(bool text) { m_text = text; }

    // Milliseconds since the printer was made (the host's start).
    int64_t ElapsedMs() const;
    // A new, empty line object.
    hostjson::JsonObject Line() const { return {}; }
    // Prints the line with the time ("t") of printing first, so times never go backwards.
    void Print(const hostjson::JsonObject& line);
    // Prints the line as it is (the summary).
    void PrintBare(const hostjson::JsonObject& line);

private:
    void Write(std::string text);

    std::FILE* m_out;
    bool m_text = false;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
