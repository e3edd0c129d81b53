// Retry policies: from the times of earlier attempts, whether a new attempt may be made now.
// Times are 32-bit monotonic milliseconds compared in wrap-safe arithmetic; 0 means "not set".
#pragma once

#include <cstdint>
#include <memory>

namespace qmServerShared {

// Results of Check.
enum RetryResult : int {
    kRetryContinue = 0,  // base check only: the series has not run out
    kRetryReady = 1,     // an attempt may be made now
    kRetryNotYet = 2,    // wait
    kRetryExpired = 3,   // the maximum time since the series' start has passed
};

using MillisecondClock = uint32_t (*)();

class RetryAction {
public:
    RetryAction(uint32_t delayMs, uint32_t maximumMs, MillisecondClock clock = nullptr);
    virtual ~RetryAction() = default;

    // The base check: kRetryExpired once maximum ms have passed since the start, else kRetryContinue.
    virtual int Check();

    // Starts a series when none runs; records the attempt.
    void MarkAttempt();
    // Ends the series.
    void Clear();
    // A new series starting now, without an attempt.
    void Restart();
    void SetDelay(uint32_t delayMs) { m_delay = delayMs; }
    void GetTimes(uint32_t& start, uint32_t& lastAttempt) const
    {
        start = m_start;
        lastAttempt = m_lastAttempt;
    }

protected:
    uint32_t Now() const;

    uint32_t m_start = 0;
    uint32_t m_lastAttempt = 0;
    uint32_t m_delay;
    uint32_t m_maximum;

private:
    MillisecondClock m_clock;
};

// Ready once the delay has passed since the last attempt, until the series expires.
class PeriodicRetry : public RetryAction {
public:
    using RetryAction::RetryAction;
    int Check() override;
};

// Ready at once for the first attempt of a series; then every 15 s for the first 5 minutes,
// every 60 s until the series is an hour old, and at the configured delay after that. A delay
// shorter than either step applies from the start.
class BackOffRetry : public RetryAction {
public:
    static constexpr uint32_t kShortDelayMs = 15000;
    static constexpr uint32_t kShortPhaseMs = 300000;
    static constexpr uint32_t kLongDelayMs = 60000;
    static constexpr uint32_t kLongPhaseMs = 3600000;

    using RetryAction::RetryAction;
    int Check() override;
};

// The clock defaults to MonotonicMilliseconds.
std::unique_ptr<RetryAction> CreateBackOffRetry(MillisecondClock clock = nullptr);
std::unique_ptr<RetryAction> CreatePeriodicRetry(uint32_t periodMs, uint32_t maximumMs,
                                                 MillisecondClock clock = nullptr);

}  // namespace qmServerShared
