/*
 * Tests a watch that logs a line once the highest open descriptor reaches 900 of a limit of 1000,
 * using the process's real soft limit, lowered through setrlimit and restored by a scoped object.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "plugin/DescriptorLimit.h"
#include "tests/support/HostRecorder.h"

namespace {

// The soft open-file limit lowered for one test, then put back.
class LoweredLimit {
public:
    explicit LoweredLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        // The copy keeps the hard limit unchanged, so the destructor may raise the soft limit
        // again without special rights.
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        ok = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool ok = false;

private:
    rlimit m_saved{};
};

TEST(DescriptorLimitWatch, LogsOnceWhenTheHighestDescriptorNearsTheLimit)
{
    HostRecorder host;
    LoweredLimit limit(1000);
    ASSERT_TRUE(limit.ok);
    DescriptorLimitWatch watch;
    for (int highest : {-1, 10, 899}) watch.Check(highest);
    EXPECT_TRUE(host.LogLines().empty());
    // 900 triggers the line; falling to 10 and climbing to 990 does not rearm it.
    for (int highest : {900, 950, 999, 10, 990}) watch.Check(highest);
    const auto lines = host.LogLines(75);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("descriptor 900 in use, the limit is 1000"), std::string::npos) << lines[0];
}

TEST(DescriptorLimitWatch, ALimitRaisedMeanwhileIsReadAgain)
{
    HostRecorder host;
    DescriptorLimitWatch watch;
    {
        LoweredLimit limit(1000);
        ASSERT_TRUE(limit.ok);
        watch.Check(10);
    }
    // The limit is back at its (higher) value when the old threshold is reached.
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    // The silence expected for 950 needs a limit well above it, so a low one skips the test.
    if (now.rlim_cur != RLIM_INFINITY && now.rlim_cur <= 1200) GTEST_SKIP() << "limit too low";
    watch.Check(950);
    EXPECT_TRUE(host.LogLines().empty());
}

}  // namespace
