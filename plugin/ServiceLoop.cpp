// The single I/O service loop and its statistics.
#include <errno.h>

#include <algorithm>
#include <climits>
#include <exception>

#include "plugin/HostMessages.h"
#include "ipcam/SocketUtilities.h"
#include "plugin/Manager.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kSlowPass = 32 * kMs;

}  // namespace

// Figures kept between passes. The counters cover the time since the last timing report, while the
// two statistics copies and the three times decide when the next lines are due.
struct ipManager::LoopFigures {
    uint32_t passes = 0;
    uint32_t slowPasses = 0;
    // Starts below any real duration, so that the first slow pass becomes the maximum.
    int64_t longestSlow = INT64_MIN;
    int64_t workNs = 0;
    int64_t lastReport = 0;
    int64_t lastSchedulerLine = 0;
    int64_t lastExecutorLine = 0;
    ipcam::SchedulerStats scheduler;
    ipcam::HttpExecutorStats executor;
};

// Each pass handles the queued requests, waits for and serves the descriptors in SelectStep, then
// updates the figures. The stop flag is tested only between passes, so a pass already begun is
// completed first.
void ipManager::RunServiceLoop()
{
    m_running = true;
    LoopFigures figures;
    figures.lastReport = figures.lastSchedulerLine = figures.lastExecutorLine = SteadyNowNs();
    // Runs on every way out of this function, also when something not derived from std::exception
    // escapes the loop. The flag is set before the shutdown, so that Post already refuses requests
    // when the queue closes.
    struct EndGuard {
        ipManager& manager;
        ~EndGuard()
        {
            manager.m_loopEnded = true;
            manager.shutdown();
        }
    } endGuard{*this};

    while (!m_stop) {
        const int64_t passStart = SteadyNowNs();
        ++figures.passes;
        try {
            processmsgs();
            const int64_t selectNs = SelectStep();
            const bool report = passStart - figures.lastReport >= kMinute;
            if (report) ReportStatistics(passStart, figures);
            ReportTiming(passStart, selectNs, report, figures);
        } catch (const std::exception& e) {
            // The rest of the failed pass is skipped, its figures included, and the next pass
            // starts afresh with the queue.
            ipPlugin::Log(LogError, "Error '%s' in the I/O service loop. Attempting to continue processing.",
                          e.what());
        }
    }
    m_running = false;
}

// Collects descriptors, lets the executor and posted tasks make progress, then waits in one of two
// ways: a plain sleep if there is nothing to watch, else the identity's Select. Afterwards
// devices, the description and due tasks get their turn, and Tick ends the pass in both cases.
int64_t ipManager::SelectStep()
{
    DescriptorSet readSet, writeSet, exceptSet;

    int highest = std::max(-1, m_identity.FdSet(&readSet, &writeSet, &exceptSet));
    for (auto& device : m_devices) {
        if (!device) continue;
        // ReportTiming stays silent until a pass has found a device.
        m_hasDevices = true;
        highest = std::max(highest, device->FdSet(&readSet, &writeSet, &exceptSet));
    }

    bool changed = false;
    if (m_executor) changed = m_executor->Perform(&readSet, &writeSet, &exceptSet);
    // The call stands left of the || because it must run even if changed is already true; the
    // other way round it would be skipped. The same order is kept wherever changed is updated
    // below.
    changed = m_scheduler.RunPosted() || changed;
    // Asked after Perform and the posted tasks, so that the sets reflect what these have just
    // changed in the executor.
    if (m_executor) highest = std::max(highest, m_executor->FdSet(&readSet, &writeSet, &exceptSet));

    m_descriptorLimit.Check(highest);

    int64_t selectNs = 0;
    if (highest < 0) {
        // The sleep is waiting, like select(): it does not count as the pass's work.
        const int64_t before = SteadyNowNs();
        const bool waiting = m_scheduler.HasWaiting();
        if (waiting)
            WaitForFirstDue();
        else
            SleepMs(1000);
        selectNs = SteadyNowNs() - before;
        if (waiting) m_scheduler.RunAllDue();
        // Nothing is ready, but a device's own work (a change to describe) must not wait for
        // a descriptor to appear.
        changed = PerformAll(&readSet, &writeSet, &exceptSet) || changed;
        SendOrTidyDescription(changed);
    } else {
        // A server request posted meanwhile ends the wait, and a task due now (a request a
        // message has just queued) runs after this pass's work, not after a second's wait.
        const int wake = wake_descriptor();
        if (wake >= 0) {
            readSet.Set(wake);
            highest = std::max(highest, wake);
            // Waking ourselves makes the descriptor ready, so the Select below returns at once.
            // The this-> is needed because the local variable wake hides the method.
            if (m_scheduler.TimeUntilFirstDue().count() == 0) this->wake();
        }
        const int64_t before = SteadyNowNs();
        const int result = m_identity.Select(highest + 1, &readSet, &writeSet, &exceptSet);
        // Read straight after Select, before another call can overwrite the error.
        const int error = GetLastSocketError();
        const int64_t after = SteadyNowNs();
        selectNs = after - before;
        if (result < 0) {
            // An interrupted wait is no error: the sets are not evaluated, and the pass goes on to
            // Tick.
            if (error != EINTR) {
                LogSelectError(error);
                // Keeps a lasting error from spinning the loop, unless a task is already due. The
                // time is then added to selectNs, as it is waiting and not work.
                WaitForFirstDue();
                selectNs = SteadyNowNs() - before;
                m_scheduler.RunFirstDue();
            }
        } else {
            changed = PerformAll(&readSet, &writeSet, &exceptSet) || changed;
            SendOrTidyDescription(changed);
            // After a wait that found nothing ready, or once a second has passed since the last
            // full run, all due tasks run. Busy passes in between call RunFirstDue instead, so
            // constant traffic cannot put off the full run for long.
            if (result == 0 || after - m_lastFullRun >= kSecond) {
                m_lastFullRun = after;
                m_scheduler.RunAllDue();
            } else {
                m_scheduler.RunFirstDue();
            }
        }
    }
    Tick();
    return selectNs;
}

void ipManager::SendOrTidyDescription(bool changed)
{
    if (changed)
        SendDeviceDescription();
    else
        m_savedDescription.ReleaseSaved();  // a pass without the description frees the last one saved
}

bool ipManager::PerformAll(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except)
{
    // libcurl's ready transfers first, so that what they bring reaches the devices in this pass.
    bool changed = m_executor && m_executor->PerformReady(read, write, except);
    changed = m_identity.Perform(read, write, except) || changed;
    for (auto& device : m_devices)
        if (device) changed = device->Perform(read, write, except) || changed;
    return changed;
}

void ipManager::Tick()
{
    // One reading serves both values and all devices, so seconds and milliseconds belong to the
    // same instant: 1500250 ms after the epoch becomes 1500 and 250.
    const pt::datetime now = pt::now(true);
    const int64_t seconds = (now - pt::kUnixEpoch) / 1000;
    const uint16_t milliseconds = static_cast<uint16_t>(now % 1000);
    for (auto& device : m_devices)
        if (device) device->Tick(seconds, milliseconds);
}

// Sleeps until the first waiting task is due, at most one second.
void ipManager::WaitForFirstDue()
{
    const int64_t wait = m_scheduler.TimeUntilFirstDue().count();
    // A negative time means that no task is waiting and gives the full second.
    const int64_t ns = wait < 0 ? kSecond : std::min(wait, kSecond);
    // Rounded up so that the sleep does not end before the task is due: 1200000 ns becomes 2 ms.
    // Zero stays zero and skips the sleep.
    const unsigned ms = static_cast<unsigned>((ns + kMs - 1) / kMs);
    if (ms > 0) SleepMs(ms);
}

// A persistent select() error is logged once a minute per error number.
void ipManager::LogSelectError(int error)
{
    const int64_t now = SteadyNowNs();
    auto it = m_selectErrorLogged.find(error);
    // The stored time is that of the last line written, not of the last error, so an error that
    // repeats in every pass still gets its line each minute.
    if (it != m_selectErrorLogged.end() && now - it->second < kMinute) return;
    m_selectErrorLogged[error] = now;
    ipPlugin::Log(LogError, "select error %d", error);
}

void ipManager::ReportStatistics(int64_t passStart, LoopFigures& figures)
{
    const ipcam::SchedulerStats scheduler = m_scheduler.GetStats();
    // Called about once a minute, but a line appears only if the figures differ from the previous
    // call's or the last line is an hour old. An idle plug-in thus logs one line an hour.
    if (scheduler != figures.scheduler || passStart - figures.lastSchedulerLine >= kHour) {
        ipPlugin::Log(LogInfo, "Schedule queue - %u performed, %u queued, %u waiting, %u canceled, %u max, %u limit.",
                      scheduler.performed, scheduler.queued, scheduler.waiting, scheduler.canceled, scheduler.max,
                      scheduler.limit);
        figures.lastSchedulerLine = passStart;
    }
    ipcam::HttpExecutorStats executor;
    if (m_executor) m_executor->GetStats(executor);
    if (m_executor && (executor != figures.executor || passStart - figures.lastExecutorLine >= kHour)) {
        ipPlugin::Log(executor.active == executor.inUse ? LogInfo : LogError,
                      "Network request queue - %u active, %u max active, %u in use, %u low, %u high, %u size, %u "
                      "limit.",
                      executor.active, executor.maxActive, executor.inUse, executor.low, executor.high,
                      executor.size, executor.limit);
        figures.lastExecutorLine = passStart;
    }
    figures.scheduler = scheduler;
    figures.executor = executor;
    figures.lastReport = passStart;
}

void ipManager::ReportTiming(int64_t passStart, int64_t selectNs, bool reportNow, LoopFigures& figures)
{
    if (!m_hasDevices) return;
    // Work is the pass without its waiting: 1010 ms with 1000 ms in the poll counts as 10 ms. Only
    // more than 32 ms makes a pass slow.
    const int64_t work = (SteadyNowNs() - passStart) - selectNs;
    figures.workNs += work;
    if (work > kSlowPass) {
        ++figures.slowPasses;
        figures.longestSlow = std::max(figures.longestSlow, work);
    }
    // The sums above are taken in each pass; the line and the reset below happen only when a
    // report is due.
    if (!reportNow) return;
    if (figures.slowPasses > 0) {
        ipPlugin::Log(LogWarn, "The processing loop has taken too long %u times. The longest time was %ums for %u passes.",
                      figures.slowPasses, static_cast<unsigned>(figures.longestSlow / kMs), figures.passes);
    } else {
        ipPlugin::Log(LogWarn, "The processing loop performed %u passes and took %ums to process the data.",
                      figures.passes, static_cast<unsigned>(figures.workNs / kMs));
    }
    figures.passes = 0;
    figures.slowPasses = 0;
    figures.workNs = 0;
    figures.longestSlow = INT64_MIN;
}
