/*
 * Decides from two remembered times, the start of a series and its last attempt, whether another
 * attempt may be made. MarkAttempt and Restart set these times; the Check methods only compare
 * them with the clock. The periodic policy asks the base check first and so can expire, while the
 * back-off policy bypasses it and goes on without end.
 */
#include "ipcam/RetryAction.h"

#include "plugin/MonotonicClock.h"

namespace qmServerShared {

RetryAction::RetryAction(uint32_t delayMs, uint32_t maximumMs, MillisecondClock clock)
    : m_delay(delayMs), m_maximum(maximumMs), m_clock(clock ? clock : &MonotonicMilliseconds)
{
}

uint32_t RetryAction::Now() const
{
    // 0 marks a time as not set; the one millisecond per wrap that reads 0 counts as 1.
    uint32_t now = m_clock();
    return now != 0 ? now : 1;
}

int RetryAction::Check() { return HasElapsedMs(m_start, m_maximum, Now()) ? kRetryExpired : kRetryContinue; }

void RetryAction::MarkAttempt()
{
    uint32_t now = Now();
    if (m_start == 0) m_start = now;
    m_lastAttempt = now;
}

void RetryAction::Clear()
{
    m_start = 0;
    m_lastAttempt = 0;
}

void RetryAction::Restart()
{
    m_lastAttempt = 0;
    m_start = Now();
}

int PeriodicRetry::Check()
{
    int base = RetryAction::Check();
    if (base != kRetryContinue) return base;
    return HasElapsedMs(m_lastAttempt, m_delay, Now()) ? kRetryReady : kRetryNotYet;
}

int BackOffRetry::Check()
{
    if (m_lastAttempt == 0) return kRetryReady;
    uint32_t now = Now();
    uint32_t delay = m_delay;
    // With a delay of 300000 and the last attempt 20 s ago, a series 2 minutes old is ready
    // because 15 s applies; at 10 minutes old 60 s applies and it must wait.
    if (delay > kShortDelayMs && !HasElapsedMs(m_start, kShortPhaseMs, now))
        delay = kShortDelayMs;
    else if (delay > kLongDelayMs && !HasElapsedMs(m_start, kLongPhaseMs, now))
        delay = kLongDelayMs;
    return HasElapsedMs(m_lastAttempt, delay, now) ? kRetryReady : kRetryNotYet;
}

std::unique_ptr<RetryAction> CreateBackOffRetry(MillisecondClock clock)
{
    // This policy does not read the maximum; the zero delay stands until SetDelay gives another.
    return std::make_unique<BackOffRetry>(0, 0, clock);
}

std::unique_ptr<RetryAction> CreatePeriodicRetry(uint32_t periodMs, uint32_t maximumMs,
                                                 MillisecondClock clock)
{
    return std::make_unique<PeriodicRetry>(periodMs, maximumMs, clock);
}

}  // namespace qmServerShared
