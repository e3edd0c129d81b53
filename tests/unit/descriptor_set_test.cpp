/*
 * Exercises a descriptor set that has no fixed upper bound and a poll that works on such sets in
 * the manner of select(). The first test changes a set by hand and compares its members and
 * highest value. The poll tests run on real pipes whose ends are moved to 1100 and above, and
 * check the return value together with what the call leaves in the sets.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/io/DescriptorSet.h"
#include "tests/support/OpenFileLimit.h"

namespace {

// The comparisons with ascending lists hold only if ForEach visits descriptors in ascending order.
std::vector<int> Members(const DescriptorSet& set)
{
    std::vector<int> fds;
    set.ForEach([&](int fd) { fds.push_back(fd); });
    return fds;
}

TEST(DescriptorSet, HoldsAnyDescriptorAndKnowsItsHighest)
{
    DescriptorSet set;
    EXPECT_EQ(set.Highest(), -1);
    EXPECT_TRUE(set.Empty());
    // The values sit on both sides of 64 and 1024, where a word of bits or a usual fd_set ends.
    const std::vector<int> fds{0, 63, 64, 1023, 1024, 1025, 70000};
    for (int fd : fds) set.Set(fd);
    set.Set(-1);
    EXPECT_EQ(Members(set), fds);
    EXPECT_EQ(set.Highest(), 70000);
    EXPECT_FALSE(set.IsSet(-1));
    EXPECT_FALSE(set.IsSet(62));
    EXPECT_FALSE(set.IsSet(70001));
    EXPECT_FALSE(set.IsSet(1 << 30));

    set.Clear(70000);
    set.Clear(1025);
    // Clearing a number that was not set changes nothing; the highest falls from 70000 past 1025
    // to 1024.
    set.Clear(99999);
    EXPECT_EQ(set.Highest(), 1024);
    EXPECT_FALSE(set.IsSet(70000));
    EXPECT_TRUE(set.IsSet(1024));

    set.Zero();
    EXPECT_EQ(set.Highest(), -1);
    EXPECT_TRUE(Members(set).empty());
    for (int fd : fds) EXPECT_FALSE(set.IsSet(fd)) << fd;
    set.Set(5);
    EXPECT_EQ(Members(set), std::vector<int>{5});
}

// Two pipes moved above 1100: the poll reports exactly what is ready, in the set that asked.
class DescriptorPollTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!EnsureOpenFileLimit(1200)) GTEST_SKIP() << "descriptor limit too low";
        for (int i = 0; i < 2; ++i) {
            int p[2];
            ASSERT_EQ(pipe(p), 0);
            for (int j = 0; j < 2; ++j) {
                // The ends become 1100 and 1101, then 1102 and 1103. Closing the low originals
                // leaves one descriptor per end, so a later close really hangs up the pipe.
                const int high = 1100 + 2 * i + j;
                ASSERT_EQ(dup2(p[j], high), high);
                close(p[j]);
                fds.push_back(high);
            }
        }
    }
    void TearDown() override
    {
        for (int fd : fds) close(fd);
    }
    // fds: read end and write end of the first pipe, then of the second.
    std::vector<int> fds;
};

TEST_F(DescriptorPollTest, LeavesOnlyTheReadyMembers)
{
    // This must precede the next line, whose local names read and write hide the system calls.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    DescriptorSet read, write, except;
    read.Set(fds[0]);
    read.Set(fds[2]);
    write.Set(fds[3]);
    except.Set(fds[0]);
    // Two are ready: fds[0] holds a byte and fds[3] has room. fds[2] has no data, so it is
    // removed.
    EXPECT_EQ(PollDescriptorSets(&read, &write, &except, 5000), 2);
    EXPECT_EQ(Members(read), std::vector<int>{fds[0]});
    EXPECT_EQ(Members(write), std::vector<int>{fds[3]});
    EXPECT_TRUE(except.Empty());

    // A closed writer makes its reader readable, as select() has it.
    close(fds[3]);
    // Dropping the closed number keeps TearDown from closing it twice.
    fds.pop_back();
    read.Zero();
    read.Set(fds[2]);
    EXPECT_EQ(PollDescriptorSets(&read, nullptr, nullptr, 5000), 1);
    EXPECT_EQ(Members(read), std::vector<int>{fds[2]});
}

TEST_F(DescriptorPollTest, TimeoutEmptiesTheSetsAndABadMemberFailsTheWait)
{
    DescriptorSet read;
    read.Set(fds[0]);
    EXPECT_EQ(PollDescriptorSets(&read, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(read.Empty());

    // The timeout emptied the set, so fds[0] has to be added again.
    read.Set(fds[0]);
    read.Set(1199);  // not open
    errno = 0;
    EXPECT_EQ(PollDescriptorSets(&read, nullptr, nullptr, 0), -1);
    EXPECT_EQ(errno, EBADF);
    // A failed wait leaves the sets as they were, unlike a timeout.
    EXPECT_EQ(Members(read), (std::vector<int>{fds[0], 1199}));
}

}  // namespace
