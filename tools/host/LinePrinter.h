// JSON Lines on stdout, one whole line at a time from any thread. Lines are queued and written
// in order by a thread of the printer's own, so a caller inside the plug-in's pass (a device
// description of a full recorder is over a megabyte) does not wait for the serialisation or
// for the reader of the pipe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "tools/host/JsonWriter.h"

class LinePrinter {
public:
    explicit LinePrinter(std::FILE* out = stdout);
    // Writes what is queued, then ends the writer.
    ~LinePrinter();
    LinePrinter(const LinePrinter&) = delete;
    LinePrinter& operator=(const LinePrinter&) = delete;

    // Readable lines (HumanLines.h) in place of JSON.
    void SetText(bool text) { m_text = text; }

    // Milliseconds since the printer was made (the host's start).
    int64_t ElapsedMs() const;
    // A new, empty line object.
    hostjson::JsonObject Line() const { return {}; }
    // Queues the line with the time ("t") of queueing first; lines are written in the order
    // queued, so times never go backwards.
    void Print(hostjson::JsonObject line);
    // The same, with `complete` run on the printer's thread just before the line is written, in
    // the order queued: work on the line a caller inside the plug-in's pass should not wait for.
    using Completion = std::function<void(hostjson::JsonObject&)>;
    void Print(hostjson::JsonObject line, Completion complete);
    // Waits until every line queued before the call is written (and completed).
    void Drain();
    // Prints the line as it is (the summary), after everything queued before it is written.
    void PrintBare(const hostjson::JsonObject& line);

private:
    struct Queued {
        int64_t t;
        hostjson::JsonObject line;
        Completion complete;
    };
    void Run();
    void Write(std::string text);
    std::string Render(Queued& queued) const;

    std::FILE* m_out;
    bool m_text = false;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::mutex m_mutex;
    std::condition_variable m_queued;   // a line was queued, or the printer ends
    std::condition_variable m_written;  // the writer took or wrote lines
    std::deque<Queued> m_queue;
    bool m_writing = false;  // the writer holds lines taken from the queue
    uint64_t m_queuedLines = 0;
    uint64_t m_writtenLines = 0;
    bool m_stop = false;
    std::thread m_writer;
};
