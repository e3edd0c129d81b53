// Calls a function twice a second on a thread of its own until stopped; `tell` is true once every
// `every` seconds (never when `every` is 0), for the progress line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The constructor starts the thread and the destructor joins it, so whatever the tick uses must
// outlive this object. Stop may be called earlier, and again, but not from the tick, which would
// join its own thread.
class ProgressThread {
public:
    ProgressThread(double every, std::function<void(bool tell)> tick) : m_every(every), m_tick(std::move(tick))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~ProgressThread() { Stop(); }
    ProgressThread(const ProgressThread&) = delete;
    ProgressThread& operator=(const ProgressThread&) = delete;

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void Run()
    {
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::milliseconds(500);
        auto nextTell = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_every));
        std::unique_lock<std::mutex> lock(m_mutex);
        // Stop ends the wait early through the predicate; a plain timeout returns false and runs a
        // tick.
        while (!m_cv.wait_for(lock, period, [this] { return m_stopped; })) {
            const bool tell = m_every > 0 && Clock::now() >= nextTell;
            // Counted from the last due time, not from now, so late ticks do not add up.
            if (tell) nextTell += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_every));
            // Unlocked during the tick, so Stop can set the flag meanwhile; its join then waits
            // for that tick to end.
            lock.unlock();
            m_tick(tell);
            lock.lock();
        }
    }

    double m_every;
    std::function<void(bool)> m_tick;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stopped = false;
    std::thread m_thread;
};
