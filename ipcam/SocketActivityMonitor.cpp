/*
 * Keeps the times of one connection's open attempts and data to answer two questions: may a new
 * open be tried, which the retry policy decides, and has the connection been silent too long.
 * DescribeOpenAttempt does more than build text: it records the attempt in the policy, so it
 * belongs to each real open.
 */
#include "ipcam/SocketActivityMonitor.h"

#include <algorithm>

#include "ipcam/SecondsPerConnect.h"
#include "plugin/MonotonicClock.h"

SocketActivityMonitor::SocketActivityMonitor(std::unique_ptr<qmServerShared::RetryAction> policy,
                                             std::string name, qmServerShared::MillisecondClock clock)
    : m_policy(std::move(policy)), m_name(std::move(name)), m_clock(clock ? clock : &MonotonicMilliseconds)
{
}

uint32_t SocketActivityMonitor::Now() const
{
    uint32_t now = m_clock();
    return now != 0 ? now : 1;
}

void SocketActivityMonitor::Reset()
{
    m_openedAt = 0;
    m_lastDataAt = 0;
    m_dataSeen = false;
    m_policy->Clear();
}

void SocketActivityMonitor::OnData()
{
    m_lastDataAt = Now();
    m_dataSeen = true;
}

void SocketActivityMonitor::OnClose()
{
    if (m_dataSeen) Reset();
}

bool SocketActivityMonitor::CheckRetry(int32_t secondsPerConnect)
{
    m_policy->SetDelay(static_cast<uint32_t>(ipcam::BoundSecondsPerConnect(secondsPerConnect)) * 1000u);
    return m_policy->Check() == qmServerShared::kRetryReady;
}

bool SocketActivityMonitor::CheckInactivity(int32_t seconds)
{
    uint32_t since = m_lastDataAt != 0 ? m_lastDataAt : m_openedAt;
    // The 64-bit product cannot overflow; a negative limit becomes 0, and one too large for 32
    // bits is capped instead of wrapping.
    int64_t limitMs = std::clamp<int64_t>(int64_t(seconds) * 1000, 0, UINT32_MAX);
    return !HasElapsedMs(since, static_cast<uint32_t>(limitMs), Now());
}

std::string SocketActivityMonitor::DescribeOpenAttempt()
{
    m_openedAt = Now();
    m_policy->MarkAttempt();
    // Makes CheckInactivity count from this open, not from data of the previous connection.
    m_lastDataAt = 0;
    uint32_t start = 0, last = 0;
    m_policy->GetTimes(start, last);
    return "Socket[" + m_name + "] Attempting open at " + std::to_string((last - start) / 1000u);
}
