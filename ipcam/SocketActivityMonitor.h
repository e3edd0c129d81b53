// One connection's reconnection gate and no-data watchdog: records open attempts, data and
// closes, and asks its retry policy whether a new attempt may be made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ipcam/RetryAction.h"

class SocketActivityMonitor {
public:
    // The clock defaults to MonotonicMilliseconds; give the policy the same one.
    SocketActivityMonitor(std::unique_ptr<qmServerShared::RetryAction> policy, std::string name,
                          qmServerShared::MillisecondClock clock = nullptr);

    // No data, no open attempt, a new retry series.
    void Reset();
    void OnData();
    // After a connection that delivered data the next attempt may be made at once; after one
    // that never did the back-off series goes on.
    void OnClose();
    // seconds is the server's SecondsPerConnect (bounded to 1 s .. 1 day, 300 s below 1).
    bool CheckRetry(int32_t secondsPerConnect);
    // True while data, or the latest open attempt, is less than seconds old.
    bool CheckInactivity(int32_t seconds);
    // Records an open attempt: "Socket[<name>] Attempting open at <seconds since the series' start>".
    std::string DescribeOpenAttempt();

private:
    uint32_t Now() const;

    uint32_t m_openedAt = 0;
    uint32_t m_lastDataAt = 0;
    std::unique_ptr<qmServerShared::RetryAction> m_policy;
    bool m_dataSeen = false;
    std::string m_name;
    qmServerShared::MillisecondClock m_clock;
};
