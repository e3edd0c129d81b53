/*
 * Queues output objects from any thread and writes them from one thread of its own. Print appends
 * under the mutex and wakes Run, which takes the whole queue as a batch and completes, renders and
 * writes it with the mutex released. m_queued wakes the writer; m_written wakes callers waiting
 * for room, for Drain or for PrintBare.
 */
#include "tools/host/LinePrinter.h"

#include <utility>

#include "tools/host/HumanLines.h"

namespace {

// Lines queued beyond this make Print wait for the writer, as a full pipe made it wait before.
constexpr size_t kMostQueued = 100000;

}  // namespace

// m_writer is the last member, so the thread starts when the members it uses are already
// constructed.
LinePrinter::LinePrinter(std::FILE* out) : m_out(out), m_writer([this] { Run(); }) {}

LinePrinter::~LinePrinter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_queued.notify_all();
    // Run returns only on an empty queue, so the join also waits for the lines still queued.
    m_writer.join();
}

int64_t LinePrinter::ElapsedMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
        .count();
}

void LinePrinter::Write(std::string text)
{
    if (text.empty()) return;
    if (text.back() != '\n') text += '\n';
    std::fwrite(text.data(), 1, text.size(), m_out);
    std::fflush(m_out);
}

std::string LinePrinter::Render(Queued& queued) const
{
    hostjson::JsonObject stamped;
    // "t" is set before the line's members are appended, which puts it first in the output.
    stamped.Int("t", queued.t).Append(std::move(queued.line));
    return m_text ? HumanLine(stamped.Json()) : stamped.Str();
}

void LinePrinter::Print(hostjson::JsonObject line) { Print(std::move(line), nullptr); }

void LinePrinter::Print(hostjson::JsonObject line, Completion complete)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_written.wait(lock, [this] { return m_queue.size() < kMostQueued; });
    // The time is taken under the mutex; taken earlier, a later time could be queued ahead of an
    // earlier one.
    m_queue.push_back(Queued{ElapsedMs(), std::move(line), std::move(complete)});
    ++m_queuedLines;
    lock.unlock();
    m_queued.notify_one();
}

void LinePrinter::Drain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A snapshot, so lines queued by others during the wait do not prolong it.
    const uint64_t queued = m_queuedLines;
    m_written.wait(lock, [&] { return m_writtenLines >= queued; });
}

void LinePrinter::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) return;  // stopped with nothing left
        std::deque<Queued> batch;
        batch.swap(m_queue);
        m_writing = true;
        lock.unlock();
        m_written.notify_all();
        for (Queued& queued : batch) {
            // Runs without the mutex, but must not call Drain or PrintBare: both wait for the
            // batch this line belongs to.
            if (queued.complete) queued.complete(queued.line);
            Write(Render(queued));
        }
        lock.lock();
        m_writtenLines += batch.size();
        m_writing = false;
        m_written.notify_all();
    }
}

void LinePrinter::PrintBare(const hostjson::JsonObject& line)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_written.wait(lock, [this] { return m_queue.empty() && !m_writing; });
    // The writer waits for the mutex: this line follows every queued one.
    if (m_text && line.Json().contains("summary"))
        Write(HumanSummary(line.Json()["summary"]));
    else
        Write(line.Str());
}
