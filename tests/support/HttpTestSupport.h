// The HTTP client's test fixtures: a helper program on loopback, a scheduler whose clock can be
// moved forward, and a poll loop shaped like the manager's.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipcam/CurlHttpRequestExe.h"
#include "ipcam/DelayedExecutor.h"
#include "platform/io/DescriptorSet.h"

extern char** environ;

namespace httptest {

// A helper program on 127.0.0.1: started with its stdin and stdout on pipes, ready once it has
// printed its first line (its ports); it stops when its stdin closes.
class Peer {
public:
    explicit Peer(std::vector<std::string> args, int readyTimeoutMs = 30000)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("spawn " + args.back());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];

        pollfd p{out[0], POLLIN, 0};
        char c;
        while (ready.find('\n') == std::string::npos && poll(&p, 1, readyTimeoutMs) == 1 &&
               read(out[0], &c, 1) == 1)
            ready += c;
        close(out[0]);
    }
    ~Peer()
    {
        close(m_stdin);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::string ready;  // the first line it printed

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
};

// The real scheduler with a clock that tests move forward; frozen, only they move it.
class Scheduler : public ipcam::CDelayedExecutor {
public:
    explicit Scheduler(bool frozen = false) : m_frozen(frozen) {}
    ipcam::SteadyTime Now() override
    {
        return (m_frozen ? m_start : ipcam::CDelayedExecutor::Now()) + offset;
    }
    void Post(ipcam::PostedTask task) override
    {
        ++posted;
        ipcam::CDelayedExecutor::Post(std::move(task));
    }
    ipcam::SteadyDuration offset{0};
    int posted = 0;

private:
    bool m_frozen;
    ipcam::SteadyTime m_start = ipcam::CDelayedExecutor::Now();
};

// The scheduler's first waiting task is due `seconds` after a moment since `mark`: however long
// the steps in between took, the wait left lies between that less the time since mark, and that.
inline void ExpectDueIn(Scheduler& scheduler, double seconds, ipcam::SteadyTime mark)
{
    const double due = std::chrono::duration<double>(scheduler.TimeUntilFirstDue()).count();
    EXPECT_LE(due, seconds + 0.001);
    EXPECT_GE(due, seconds - std::chrono::duration<double>(scheduler.Now() - mark).count() - 0.001);
}

// One pass as the manager makes it: executor Perform, posted tasks, FdSet, poll, the ready
// transfers, due tasks.
class Loop {
public:
    Loop(ipcam::CCurlHttpRequestExe& executor, Scheduler& scheduler)
        : m_executor(executor), m_scheduler(scheduler)
    {
    }

    void Pass()
    {
        DescriptorSet r, w, e;
        m_executor.Perform(&r, &w, &e);
        inPosted = true;
        postedResult = m_scheduler.RunPosted() || postedResult;
        inPosted = false;
        const int highest = m_executor.FdSet(&r, &w, &e);
        // Nothing watched: a completion may just have run, so look again soon.
        PollDescriptorSets(&r, &w, &e, highest >= 0 ? 200 : 10);
        m_executor.PerformReady(&r, &w, &e);
        if (!holdDueTasks) m_scheduler.RunAllDue();
        ++passes;
    }

    // Runs passes until done() holds; false when it does not within the time limit.
    bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            Pass();
        }
        return true;
    }

    // Moves the scheduler's clock on to the first waiting task.
    void SkipToFirstDue()
    {
        const ipcam::SteadyDuration wait = m_scheduler.TimeUntilFirstDue();
        if (wait > ipcam::SteadyDuration::zero()) m_scheduler.offset += wait;
    }

    bool inPosted = false;
    bool postedResult = false;
    int passes = 0;
    // Set: a pass leaves due tasks waiting (to look between a completion and the tasks it scheduled).
    bool holdDueTasks = false;

private:
    ipcam::CCurlHttpRequestExe& m_executor;
    Scheduler& m_scheduler;
};

}  // namespace httptest
