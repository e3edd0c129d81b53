/*
 * Exercises a message queue with a limit of 3 entries and a clock that counts milliseconds from
 * year 1. Messages are allocated by the tests, posted, and drained through a handler that records
 * an id, passes it to the default handler or throws, while message destructors log ids to show
 * when the queue frees them. Tests with a second thread fill the queue first, because a post
 * blocks only at the limit.
 */
#include "platform/ptypes/ptypes.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The vector must outlive the message, whose destructor writes to it. Tests therefore declare the
// vector before the queue.
struct Recorded : pt::message {
    Recorded(int id, std::vector<int>* deleted) : pt::message(id), deleted(deleted) {}
    ~Recorded() override { deleted->push_back(id); }
    std::vector<int>* deleted;
};

class RecordingQueue : public pt::msgqueue {
public:
    RecordingQueue() : pt::msgqueue(3) {}
    std::vector<int> handled;
    std::vector<int> defaulted;
    using pt::msgqueue::processmsgs;

protected:
    void msghandler(pt::message& m) override
    {
        // Thrown before anything is recorded, so id 99 leaves its trace in the deletion log alone.
        if (m.id == 99) throw std::runtime_error("boom");
        if (m.id > 4) {
            defaulted.push_back(m.id);
            defhandler(m);
            return;
        }
        handled.push_back(m.id);
    }
};

TEST(MsgQueue, HandlesOldestFirstAndDeletesEachMessage)
{
    std::vector<int> deleted;
    RecordingQueue q;
    q.post(new Recorded(1, &deleted));
    q.post(new Recorded(5, &deleted));
    q.post(new Recorded(2, &deleted));
    EXPECT_EQ(q.get_count(), 3);
    q.processmsgs();
    EXPECT_EQ(q.handled, (std::vector<int>{1, 2}));
    EXPECT_EQ(q.defaulted, (std::vector<int>{5}));
    EXPECT_EQ(deleted, (std::vector<int>{1, 5, 2}));
    EXPECT_EQ(q.get_count(), 0);
}

TEST(MsgQueue, ThrowingHandlerStillDeletesItsMessage)
{
    std::vector<int> deleted;
    RecordingQueue q;
    q.post(new Recorded(99, &deleted));
    q.post(new Recorded(1, &deleted));
    // The exception leaves processmsgs with message 1 still queued, which the next call handles.
    EXPECT_THROW(q.processmsgs(), std::runtime_error);
    EXPECT_EQ(deleted, (std::vector<int>{99}));
    q.processmsgs();
    EXPECT_EQ(q.handled, (std::vector<int>{1}));
}

TEST(MsgQueue, PostBlocksAtTheLimitUntilDrained)
{
    std::vector<int> deleted;
    RecordingQueue q;
    for (int i = 0; i < 3; ++i) q.post(new Recorded(1, &deleted));
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        q.post(new Recorded(2, &deleted));
        posted = true;
    });
    // The fourth post cannot complete while the queue is full.
    EXPECT_FALSE(q.post(new Recorded(3, &deleted), 50));
    EXPECT_FALSE(posted.load());
    while (!posted.load()) q.processmsgs();
    poster.join();
    // The poster may have queued message 2 after the loop's last drain, so one more pass is needed
    // before handled.back() is read.
    q.processmsgs();
    EXPECT_EQ(q.handled.back(), 2);
}

TEST(MsgQueue, ShutdownReleasesBlockedPostersAndRefusesLaterPosts)
{
    std::vector<int> deleted;
    RecordingQueue q;
    for (int i = 0; i < 3; ++i) q.post(new Recorded(1, &deleted));
    std::atomic<int> result{-1};
    std::thread poster([&] { result = q.post(new Recorded(2, &deleted)) ? 1 : 0; });
    // The outcome is the same whether the poster is already waiting or has yet to call post: a
    // waiting post is released with false, a later one is refused.
    q.shutdown();
    poster.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(q.post(new Recorded(3, &deleted)));
    EXPECT_EQ(q.get_count(), 3);
}

TEST(Clock, NowIsUnixTimeOnTheYearOneScale)
{
    // Between readings of the system clock taken around it, however long the calls took.
    auto unixMs = [] {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    const int64_t before = unixMs();
    const int64_t value = pt::now(true) - pt::kUnixEpoch;
    const int64_t after = unixMs();
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
}

TEST(Clock, DateTimeConversions)
{
    struct Case {
        int64_t unixSeconds;
        pt::datetime expected;
    } cases[] = {
        {0, 62135596800000LL},                      // the Unix epoch
        {-62135596800LL, 0},                        // 0001-01-01T00:00:00
        {253402300799LL, 315537897599000LL},        // 9999-12-31T23:59:59
        {951782400LL, 951782400000LL + 62135596800000LL},  // 2000-02-29
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pt::utodatetime(c.unixSeconds), c.expected) << c.unixSeconds;
        EXPECT_TRUE(pt::isvalid(c.expected)) << c.unixSeconds;
    }
    EXPECT_FALSE(pt::isvalid(-1));
    EXPECT_FALSE(pt::isvalid(pt::utodatetime(253402300800LL)));  // 10000-01-01
    // 1 h, 2 min, 3 s and 4 ms: 3600000 + 120000 + 3000 + 4 = 3723004. Hour 24 is out of range and
    // gives -1.
    EXPECT_EQ(pt::encodetime(1, 2, 3, 4), 3723004);
    EXPECT_EQ(pt::encodetime(24, 0, 0), -1);
}

}  // namespace
