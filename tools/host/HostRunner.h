// Drives the plug-in's exports the way the server does: Load; Open on the main thread; Read on
// a thread of its own; IOCTL and Write from another; then Close, join Read, Unload.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/BufferLedger.h"
#include "tools/host/HostSession.h"
#include "tools/host/LinePrinter.h"
#include "tools/host/PluginLibrary.h"

struct HostDocument {
    std::string file;
    std::string bytes;
    uint32_t address = 0;  // Write target; unused for configurations
};

class HostRunner {
public:
    HostRunner(PluginLibrary& library, BufferLedger& ledger, LinePrinter& printer);

    // Load, print PluginInfo and the exports as one JSON line, Unload.
    void RunInfo(const std::string& pluginPath);

    // Load, Open, Read; hands the documents over, waits `seconds` (without it, until SIGINT
    // or SIGTERM, which the caller blocks in every thread beforehand), then Close, join Read
    // and the feeder, Unload. Returns false when a thread did not end after Close: the
    // plug-in cannot be unloaded then, and the caller must end the process.
    // Documents that the session queues meanwhile (`more`, may be null) are handed to IOCTL
    // after the given ones, until Close.
    bool RunService(const std::vector<HostDocument>& configs, const std::vector<HostDocument>& writes,
                    std::optional<double> seconds, double stopTimeout, DocumentQueue* more = nullptr);

    // Called once the run time is over, before Close.
    void SetBeforeClose(std::function<void()> call) { m_beforeClose = std::move(call); }
    // > 0: RunService hands the writes over one every so many seconds (until Close).
    void SetWriteInterval(double seconds) { m_writeInterval = seconds; }

    // Clean: every export called returned 0 and did not throw, Unload ran.
    bool Clean() const { return m_unloaded && m_failedCalls == 0; }
    void AddLifecycle(hostjson::JsonObject& summary) const;

private:
    // Calls one export and prints its line: the name, `fields` as they are after the call, the
    // result.
    template <typename F>
    int32_t Call(const char* name, F&& call, const hostjson::JsonObject& fields = {});
    template <typename F>
    void HandOver(const char* name, const HostDocument& doc, hostjson::JsonObject fields, F&& call);
    void Feed(const std::vector<HostDocument>& configs, const std::vector<HostDocument>& writes);
    void WaitForStop(std::optional<double> seconds);

    PluginLibrary& m_library;
    BufferLedger& m_ledger;
    LinePrinter& m_printer;
    double m_writeInterval = 0;
    bool m_loaded = false;
    bool m_unloaded = false;
    bool m_readReturned = false;
    bool m_stuck = false;
    std::atomic<int> m_failedCalls{0};  // non-zero results and exceptions
    std::function<void()> m_beforeClose;
};
