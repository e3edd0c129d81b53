/*
 * Takes a plug-in through its exported calls and prints a JSON line for each with its result or
 * exception. RunInfo loads and unloads; RunService also opens it, reads and feeds documents on
 * separate threads, waits for the time or a signal, then closes and unloads. Exports go through
 * Call, which counts failures in an atomic because the threads share it, and HandOver adds a
 * buffer loan around it. Unload runs after the reader and feeder have ended; if they miss the
 * deadline they are detached and the plug-in stays loaded.
 */
#include "tools/host/HostRunner.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/host/HostSession.h"

using hostjson::JsonObject;

namespace {

// A one-way latch: once set it stays set, so a wait that begins after Set returns at once. It
// gives the main thread a wait with a deadline, which std::thread::join does not have.
class DoneFlag {
public:
    void Set()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_cv.notify_all();
    }
    bool WaitUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate absorbs spurious wake-ups; false means that the deadline passed with the
        // flag still unset.
        return m_cv.wait_until(lock, deadline, [this] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
};

}  // namespace

HostRunner::HostRunner(PluginLibrary& library, BufferLedger& ledger, LinePrinter& printer)
    : m_library(library), m_ledger(ledger), m_printer(printer)
{
}

// An exception out of the plug-in breaks the contract: it is reported, not passed on.
template <typename F>
int32_t HostRunner::Call(const char* name, F&& call, const JsonObject& fields)
{
    // Stays -1 when the export throws, so the caller does not get a success value.
    int32_t result = -1;
    std::string exception;
    try {
        result = call();
    } catch (const std::exception& e) {
        exception = e.what();
    } catch (...) {
        exception = "unknown exception";
    }
    bool threw = !exception.empty();
    if (threw || result != 0) ++m_failedCalls;
    JsonObject line = m_printer.Line();
    // fields is a reference read after the call, which is how the "queued" value that HandOver
    // adds during the call gets into the line.
    line.String("call", name).Append(fields);
    if (threw)
        line.String("exception", exception);
    else
        line.Int("result", result);
    m_printer.Print(line);
    return result;
}

void HostRunner::RunInfo(const std::string& pluginPath)
{
    host::HostTable table{};
    table.callback = &HostSession::Callback;
    host::PluginInfo info;
    std::memset(&info, 0xA5, sizeof info);  // what the plug-in must leave alone stays 0xA5
    m_loaded = true;
    Call("Load", [&] { return m_library.load(&table, &info); });

    bool untouched = true;
    // One changed byte in the three reserved areas makes the answer false for good. A plug-in that
    // itself writes 0xA5 there cannot be told from one that writes nothing.
    auto check = [&](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) untouched = untouched && p[i] == 0xA5;
    };
    check(info.reserved0, sizeof info.reserved0);
    check(info.reserved1, sizeof info.reserved1);
    check(info.reserved2, sizeof info.reserved2);

    // The whole record was filled, so a 32-bit word that the plug-in left alone prints as
    // 2779096485 (0xA5A5A5A5), not as 0.
    JsonObject words;
    words.UInt("id", info.id)
        .UInt("loadInfo1", info.loadInfo1)
        .UInt("loadInfo2", info.loadInfo2)
        .UInt("constant", info.constant)
        .UInt("loadInfo3", info.loadInfo3)
        .UInt("version", info.version);
    JsonObject line = m_printer.Line();
    line.Object("info", words)
        .Bool("reservedUntouched", untouched)
        .Value("exports", hostjson::StringArray(m_library.Found().data(), m_library.Found().size()))
        .String("plugin", pluginPath);
    m_printer.Print(line);

    Call("Unload", [&] { return m_library.unload(nullptr, nullptr); });
    m_unloaded = true;
}

// Lends the document's bytes and hands them over with `call(loan, queued)`. The loan is made
// before the call (the plug-in may release it before the call returns) and withdrawn when the
// plug-in did not take it (it will never release it then).
template <typename F>
void HostRunner::HandOver(const char* name, const HostDocument& doc, JsonObject fields, F&& call)
{
    auto loan = m_ledger.Lend(doc.bytes);
    fields.String("file", doc.file).UInt("bytes", loan.length).UInt("buffer", loan.id);
    bool queued = false;
    Call(
        name,
        [&] {
            // An export that throws skips the next line, so its printed line has no "queued" and
            // the flag stays false.
            int32_t result = call(loan, queued);
            fields.Bool("queued", queued);
            return result;
        },
        fields);
    // The flag alone decides who holds the bytes, not the export's result; a call that threw has
    // its loan withdrawn too.
    if (!queued) m_ledger.Withdraw(loan.data);
}

// Hands the documents over one after another on the calling thread, configurations first. The
// feeder and the spacer may both be in here at once, so the ledger and the printer are used from
// two threads.
void HostRunner::Feed(const std::vector<HostDocument>& configs, const std::vector<HostDocument>& writes)
{
    for (const auto& doc : configs) {
        HandOver("IOCTL", doc, {}, [&](const BufferLedger::Loan& loan, bool& queued) {
            host::IoctlArgs args{};
            host::IoctlResult result{};
            args.controlCode = host::kIoctlConfiguration;
            args.length = loan.length;
            args.data = loan.data;
            int32_t r = m_library.ioctl(&args, &result);
            // The result record starts zeroed, so a plug-in that leaves it alone counts as not
            // having taken the buffer.
            queued = result.queued == 1;
            return r;
        });
    }
    for (const auto& doc : writes) {
        JsonObject address;
        address.UInt("address", doc.address);
        HandOver("Write", doc, address, [&](const BufferLedger::Loan& loan, bool& queued) {
            host::WriteArgs args{};
            host::WriteResult result{};
            args.length = loan.length;
            args.data = loan.data;
            args.address = doc.address;
            int32_t r = m_library.write(&args, &result);
            queued = result.queued == 1;
            return r;
        });
    }
}

// Both signals must already be blocked in every thread; otherwise they take their normal action
// instead of being collected here. Without a time the wait ends on a signal alone.
void HostRunner::WaitForStop(std::optional<double> seconds)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    int signal = 0;
    if (!seconds) {
        while (sigwait(&stopSignals, &signal) != 0) {
        }
    } else {
        // The end is fixed once, so an interrupted wait does not lengthen the run.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(*seconds);
        for (;;) {
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            // Splits what is left into whole seconds and the rest: 2.5 s is 2500000000 ns, giving
            // 2 and 500000000.
            timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            int got = sigtimedwait(&stopSignals, nullptr, &timeout);
            if (got > 0) {
                signal = got;
                break;
            }
            // EAGAIN is the time-out and EINTR another signal's handler; both go back to the
            // deadline check, which ends the loop when the time is up.
            if (errno != EINTR && errno != EAGAIN) break;
        }
    }
    // Still 0 when the time ran out, so no "stop" line is printed then.
    if (signal != 0) {
        JsonObject line = m_printer.Line();
        line.String("stop", signal == SIGINT ? "SIGINT" : "SIGTERM");
        m_printer.Print(line);
    }
}

bool HostRunner::RunService(const std::vector<HostDocument>& configs, const std::vector<HostDocument>& writes,
                            std::optional<double> seconds, double stopTimeout, DocumentQueue* more)
{
    host::HostTable table{};
    table.callback = &HostSession::Callback;
    host::PluginInfo info{};
    m_loaded = true;
    Call("Load", [&] { return m_library.load(&table, &info); });
    Call("Open", [&] { return m_library.open(); });

    // Shared with the threads: a thread stuck in the plug-in may outlive this frame.
    auto readDone = std::make_shared<DoneFlag>();
    auto feedDone = std::make_shared<DoneFlag>();
    // Read's own line is printed when it returns, so the "enter" line is what shows meanwhile that
    // it has been called.
    std::thread reader([this, readDone] {
        JsonObject line = m_printer.Line();
        line.String("call", "Read").String("event", "enter");
        m_printer.Print(line);
        Call("Read", [&] { return m_library.read(); });
        readDone->Set();
    });
    // Decides which thread gets the writes: the spacer one by one, or the feeder all at once after
    // the configurations.
    const bool spaced = m_writeInterval > 0 && !writes.empty();
    auto stopWrites = std::make_shared<DoneFlag>();
    std::thread spacer;
    if (spaced) {
        // The reference to writes holds because this thread is joined before Close.
        spacer = std::thread([this, stopWrites, &writes] {
            auto at = std::chrono::steady_clock::now();
            const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(m_writeInterval));
            for (const auto& doc : writes) {
                // Steps from the planned time, not from now, so a slow write does not shift the
                // later ones: with an interval of 5 the writes are due at 5, 10 and 15 s.
                at += interval;
                // True means that the run is stopping; false means that the time has come and the
                // write is due.
                if (stopWrites->WaitUntil(at)) return;
                Feed({}, {doc});
            }
        });
    }
    std::thread feeder([this, feedDone, &configs, &writes, more, spaced] {
        Feed(configs, spaced ? std::vector<HostDocument>() : writes);
        // Pop blocks while the queue is open and empty, so with a queue this thread lives until
        // more->Close() below.
        std::string document;
        while (more != nullptr && more->Pop(document)) Feed({HostDocument{"follow-up", document, 0}}, {});
        feedDone->Set();
    });

    WaitForStop(seconds);
    // Ends the spacer's wait at once. The join then waits for a write already in progress, so no
    // spaced write reaches the plug-in after Close.
    stopWrites->Set();
    if (spacer.joinable()) spacer.join();
    if (m_beforeClose) m_beforeClose();
    // Without this the feeder would stay in Pop and feedDone would not be set. Documents still
    // queued are handed over even so, possibly while Close runs.
    if (more != nullptr) more->Close();
    Call("Close", [&] { return m_library.close(); });

    // One deadline, counted from the return of Close, serves both waits: with 10 s, a Read that
    // takes 8 leaves 2 for the feeder.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(stopTimeout));
    bool readEnded = readDone->WaitUntil(deadline);
    bool feedEnded = feedDone->WaitUntil(deadline);
    if (!readEnded || !feedEnded) {
        // The threads are still inside the plug-in: it cannot be unloaded.
        m_stuck = true;
        JsonObject line = m_printer.Line();
        line.String("error",
                    !readEnded ? "Read did not return after Close" : "Write or IOCTL did not return");
        m_printer.Print(line);
        // Destroying a std::thread that is still joinable ends the process through std::terminate,
        // so both are let go before returning.
        reader.detach();
        feeder.detach();
        return false;
    }
    // Setting its flag is the last step of each thread, so these joins are short.
    reader.join();
    feeder.join();
    m_readReturned = true;

    Call("Unload", [&] { return m_library.unload(nullptr, nullptr); });
    m_unloaded = true;
    return true;
}

// "loaded" and "unloaded" tell that the call was made, not that it returned 0; failures show in
// "failedCalls".
void HostRunner::AddLifecycle(JsonObject& summary) const
{
    summary.Bool("loaded", m_loaded)
        .Bool("unloaded", m_unloaded)
        .Bool("readReturned", m_readReturned)
        .Bool("stuck", m_stuck)
        .Int("failedCalls", m_failedCalls.load());
}
