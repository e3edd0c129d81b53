#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ipcam/RetryAction.h"
#include "ipcam/SecondsPerConnect.h"
#include "ipcam/SocketActivityMonitor.h"

namespace {

using namespace qmServerShared;

uint32_t g_now = 0;
uint32_t FakeClock() { return g_now; }

constexpr uint32_t kSecond = 1000;
constexpr uint32_t kMinute = 60 * kSecond;

class RetryPolicyTest : public ::testing::Test {
protected:
    void SetUp() override { g_now = 5 * kSecond; }
};

TEST_F(RetryPolicyTest, NewBackOffIsReadyWhateverItsDelay)
{
    for (uint32_t delay : {0u, 1u, 10000u, 300000u, 86400000u}) {
        auto policy = CreateBackOffRetry(&FakeClock);
        policy->SetDelay(delay);
        EXPECT_EQ(policy->Check(), kRetryReady) << delay;
    }
}

// The wait after an attempt made at the given age of the series, for each configured delay.
TEST_F(RetryPolicyTest, BackOffScheduleFollowsTheAgeOfTheSeries)
{
    struct Row {
        uint32_t delay;
        uint32_t age;   // of the series when the attempt is made
        uint32_t wait;  // until Check answers ready again
    } rows[] = {
        {300000, 0, 15 * kSecond},            // first five minutes: 15 s
        {300000, 4 * kMinute, 15 * kSecond},  //
        {300000, 6 * kMinute, kMinute},       // until an hour: 60 s
        {300000, 61 * kMinute, 300000},       // after: the delay itself
        {10000, 0, 10000},                    // at most 15 s: unchanged at every age
        {10000, 6 * kMinute, 10000},          //
        {10000, 61 * kMinute, 10000},         //
        {40000, 2 * kMinute, 15 * kSecond},   // between the steps
        {40000, 6 * kMinute, 40000},          //
        {0, 0, 0},                            // a zero delay never waits
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "delay " << row.delay << " age " << row.age);
        auto policy = CreateBackOffRetry(&FakeClock);
        policy->SetDelay(row.delay);
        policy->MarkAttempt();  // starts the series
        g_now += row.age;
        policy->MarkAttempt();
        if (row.wait > 0) {
            g_now += row.wait - 1;
            EXPECT_EQ(policy->Check(), kRetryNotYet);
            g_now += 1;
        }
        EXPECT_EQ(policy->Check(), kRetryReady);
        g_now = 5 * kSecond;
    }
}

TEST_F(RetryPolicyTest, PhaseBoundariesCountAsPassedAtTheirExactAge)
{
    auto policy = CreateBackOffRetry(&FakeClock);
    policy->SetDelay(300000);
    policy->MarkAttempt();
    uint32_t start = g_now;
    // Exactly five minutes in, an attempt 15 s ago is not enough: the 60 s step applies.
    g_now = start + 5 * kMinute;
    policy->MarkAttempt();
    g_now += 59 * kSecond;
    EXPECT_EQ(policy->Check(), kRetryNotYet);
    g_now += kSecond;
    EXPECT_EQ(policy->Check(), kRetryReady);
    // Exactly one hour in, the configured delay applies.
    g_now = start + 60 * kMinute;
    policy->MarkAttempt();
    g_now += 299 * kSecond;
    EXPECT_EQ(policy->Check(), kRetryNotYet);
    g_now += kSecond;
    EXPECT_EQ(policy->Check(), kRetryReady);
}

TEST_F(RetryPolicyTest, AttemptJustBeforeTheClockWrapsIsStillRecentAfterIt)
{
    g_now = UINT32_MAX - 2000;
    auto policy = CreateBackOffRetry(&FakeClock);
    policy->SetDelay(300000);
    policy->MarkAttempt();
    g_now += 5000;  // wrapped: now reads 2999
    ASSERT_LT(g_now, 5000u);
    EXPECT_EQ(policy->Check(), kRetryNotYet);
    g_now += 10000;
    EXPECT_EQ(policy->Check(), kRetryReady);
}

TEST_F(RetryPolicyTest, AttemptAtClockZeroStillCountsAsAnAttempt)
{
    g_now = 0;
    auto policy = CreateBackOffRetry(&FakeClock);
    policy->SetDelay(300000);
    policy->MarkAttempt();
    uint32_t start = 0, last = 0;
    policy->GetTimes(start, last);
    EXPECT_NE(last, 0u);
    EXPECT_EQ(policy->Check(), kRetryNotYet);
}

TEST_F(RetryPolicyTest, ClearEndsTheSeriesAndRestartBeginsOneWithoutAttempt)
{
    auto policy = CreateBackOffRetry(&FakeClock);
    policy->SetDelay(300000);
    policy->MarkAttempt();
    EXPECT_EQ(policy->Check(), kRetryNotYet);
    policy->Clear();
    uint32_t start = 1, last = 1;
    policy->GetTimes(start, last);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(policy->Check(), kRetryReady);

    g_now += kMinute;
    policy->Restart();
    policy->GetTimes(start, last);
    EXPECT_EQ(start, g_now);
    EXPECT_EQ(last, 0u);
}

TEST_F(RetryPolicyTest, PeriodicExpiresBeforeLookingAtItsPeriod)
{
    auto policy = CreatePeriodicRetry(10 * kSecond, kMinute, &FakeClock);
    policy->MarkAttempt();
    EXPECT_EQ(policy->Check(), kRetryNotYet);
    g_now += 10 * kSecond;
    EXPECT_EQ(policy->Check(), kRetryReady);
    g_now += 50 * kSecond - 1;
    policy->MarkAttempt();
    EXPECT_EQ(policy->Check(), kRetryNotYet);
    g_now += 1;  // a minute since the start, 1 ms since the last attempt
    EXPECT_EQ(policy->Check(), kRetryExpired);
}

TEST_F(RetryPolicyTest, BaseCheckCountsAnUnsetStartAsTimeZero)
{
    RetryAction base(0, 10 * kSecond, &FakeClock);
    EXPECT_EQ(base.Check(), kRetryContinue);  // now is 5 s
    g_now = 10 * kSecond;
    EXPECT_EQ(base.Check(), kRetryExpired);
}

TEST(SecondsPerConnectTest, BoundedToOneSecondUpToOneDay)
{
    EXPECT_EQ(ipcam::BoundSecondsPerConnect(INT32_MIN), 300);
    EXPECT_EQ(ipcam::BoundSecondsPerConnect(-1), 300);
    EXPECT_EQ(ipcam::BoundSecondsPerConnect(0), 300);
    EXPECT_EQ(ipcam::BoundSecondsPerConnect(1), 1);
    EXPECT_EQ(ipcam::BoundSecondsPerConnect(86400), 86400);
    EXPECT_EQ(ipcam::BoundSecondsPerConnect(86401), 86400);
    EXPECT_EQ(ipcam::BoundSecondsPerConnect(INT32_MAX), 86400);
}

class ActivityMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 7 * kSecond;
        monitor.Reset();
    }
    SocketActivityMonitor monitor{CreateBackOffRetry(&FakeClock), "Media", &FakeClock};
};

TEST_F(ActivityMonitorTest, DescribesEachAttemptBySecondsSinceTheSeriesStarted)
{
    EXPECT_TRUE(monitor.CheckRetry(300));
    EXPECT_EQ(monitor.DescribeOpenAttempt(), "Socket[Media] Attempting open at 0");
    EXPECT_FALSE(monitor.CheckRetry(300));
    g_now += 15 * kSecond + 999;
    EXPECT_TRUE(monitor.CheckRetry(300));
    EXPECT_EQ(monitor.DescribeOpenAttempt(), "Socket[Media] Attempting open at 15");
}

TEST_F(ActivityMonitorTest, CloseKeepsTheSeriesUnlessDataArrived)
{
    monitor.DescribeOpenAttempt();
    monitor.OnClose();  // no data: the back-off goes on
    EXPECT_FALSE(monitor.CheckRetry(300));
    g_now += 15 * kSecond;
    ASSERT_TRUE(monitor.CheckRetry(300));
    EXPECT_EQ(monitor.DescribeOpenAttempt(), "Socket[Media] Attempting open at 15");

    monitor.OnData();
    monitor.OnClose();  // data seen: a new series, ready at once
    EXPECT_TRUE(monitor.CheckRetry(300));
    EXPECT_EQ(monitor.DescribeOpenAttempt(), "Socket[Media] Attempting open at 0");
}

TEST_F(ActivityMonitorTest, DataSeenSurvivesTheNextOpenAttemptUntilAClose)
{
    monitor.DescribeOpenAttempt();
    monitor.OnData();
    g_now += kSecond;
    monitor.DescribeOpenAttempt();
    monitor.OnClose();
    EXPECT_TRUE(monitor.CheckRetry(300));
}

TEST_F(ActivityMonitorTest, InactiveTenSecondsAfterTheOpenOrTheLatestData)
{
    monitor.DescribeOpenAttempt();
    EXPECT_TRUE(monitor.CheckInactivity(10));
    g_now += 9 * kSecond;
    EXPECT_TRUE(monitor.CheckInactivity(10));
    monitor.OnData();
    g_now += kSecond;  // 10 s after the open, 1 s after data
    EXPECT_TRUE(monitor.CheckInactivity(10));
    g_now += 9 * kSecond - 1;
    EXPECT_TRUE(monitor.CheckInactivity(10));
    g_now += 1;
    EXPECT_FALSE(monitor.CheckInactivity(10));

    // A new attempt forgets the data of the previous connection.
    monitor.DescribeOpenAttempt();
    EXPECT_TRUE(monitor.CheckInactivity(10));
    g_now += 10 * kSecond;
    EXPECT_FALSE(monitor.CheckInactivity(10));
}

// SecondsPerConnect feeds the schedule after the first hour; a value out of range must not
// make a failing stream retry on every pass (0) or never again (negative, huge).
TEST_F(ActivityMonitorTest, SecondsPerConnectOutOfRangeIsBoundedBeforeItFeedsTheSchedule)
{
    struct Row {
        int32_t seconds;
        uint32_t wait;  // after an attempt 61 minutes into the series
    } rows[] = {{0, 300 * kSecond}, {-5, 300 * kSecond}, {INT32_MAX, 86400 * kSecond}, {90, 90 * kSecond}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        monitor.Reset();
        monitor.DescribeOpenAttempt();
        g_now += 61 * kMinute;
        monitor.DescribeOpenAttempt();
        g_now += row.wait - 1;
        EXPECT_FALSE(monitor.CheckRetry(row.seconds));
        g_now += 1;
        EXPECT_TRUE(monitor.CheckRetry(row.seconds));
    }
}

TEST_F(ActivityMonitorTest, ChangedSecondsPerConnectTakesEffectAtTheNextCheck)
{
    monitor.DescribeOpenAttempt();
    g_now += 61 * kMinute;
    monitor.DescribeOpenAttempt();
    g_now += 120 * kSecond;
    EXPECT_FALSE(monitor.CheckRetry(300));
    EXPECT_TRUE(monitor.CheckRetry(120));
}

}  // namespace
