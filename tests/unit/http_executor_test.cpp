#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "ipcam/CurlHttpChannel.h"
#include "ipcam/CurlHttpRequestExe.h"
#include "tests/support/CameraSim.h"
#include "tests/support/HttpTestSupport.h"

using ipcam::CCurlHttpRequestExe;
using ipcam::EasyHandle;
using ipcam::HttpExecutorStats;

namespace {

class HttpExecutorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    // Registers a fresh, never performed handle.
    int Add(CCurlHttpRequestExe::Completion completion = [](CURLcode) { return false; })
    {
        handles.push_back(ipcam::MakeEasyHandle());
        return executor.AddRequest(handles.back(), std::move(completion));
    }
    HttpExecutorStats Stats()
    {
        HttpExecutorStats stats;
        executor.GetStats(stats);
        return stats;
    }

    httptest::Scheduler scheduler;
    CCurlHttpRequestExe executor{scheduler};
    std::vector<EasyHandle> handles;
};

TEST_F(HttpExecutorTest, FreshStatisticsAndNoDescriptors)
{
    EXPECT_EQ(Stats(), (HttpExecutorStats{0, 0, 0, 0, 0, 0, 4096}));
    fd_set r, w, e;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_ZERO(&e);
    EXPECT_EQ(executor.FdSet(&r, &w, &e), -1);
    EXPECT_FALSE(executor.Perform(&r, &w, &e));
    EXPECT_FALSE(executor.OnDone(nullptr, CURLE_OK));
}

TEST_F(HttpExecutorTest, TableStartsAt64AndGrowsBy16)
{
    EXPECT_EQ(Add(), 1);
    EXPECT_EQ(Stats().size, 64u);
    for (int id = 2; id <= 64; ++id) ASSERT_EQ(Add(), id);
    EXPECT_EQ(Add(), 65);
    EXPECT_EQ(Stats(), (HttpExecutorStats{65, 65, 65, 0, 64, 80, 4096}));

    executor.RemoveRequest(3);
    executor.RemoveRequest(1);
    EXPECT_EQ(Stats(), (HttpExecutorStats{63, 65, 63, 1, 64, 80, 4096}));
    EXPECT_EQ(Add(), 1);  // the lowest free slot
}

TEST_F(HttpExecutorTest, InitialSizeFromSetLimits)
{
    struct Case {
        int initial;
        unsigned limit;
        uint32_t size;
    } cases[] = {{3, 4096, 16}, {40, 4096, 40}, {-5, 4096, 16}, {40, 20, 20}};
    for (const Case& c : cases) {
        httptest::Scheduler s;
        CCurlHttpRequestExe e(s);
        e.SetLimits(c.initial, c.limit);
        EasyHandle easy = ipcam::MakeEasyHandle();
        ASSERT_EQ(e.AddRequest(easy, nullptr), 1);
        HttpExecutorStats stats;
        e.GetStats(stats);
        EXPECT_EQ(stats.size, c.size) << c.initial << " " << c.limit;
        EXPECT_EQ(stats.limit, c.limit);
    }
}

TEST_F(HttpExecutorTest, FullTableRefusesUntilASlotIsFreed)
{
    executor.SetLimits(2 * 3, CCurlHttpRequestExe::kDefaultLimit);
    for (int id = 1; id <= 4096; ++id) ASSERT_EQ(Add(), id);
    EXPECT_EQ(Add(), -1);
    EXPECT_EQ(Stats().size, 4096u);

    executor.RemoveRequest(2000);
    EXPECT_EQ(Add(), 2000);
    EXPECT_EQ(Add(), -1);
}

TEST_F(HttpExecutorTest, UnknownIdsAreIgnored)
{
    ASSERT_EQ(Add(), 1);
    const HttpExecutorStats before = Stats();
    for (int id : {0, -1, 2, 64, 65, 100000}) executor.RemoveRequest(id);
    EXPECT_EQ(Stats(), before);
}

TEST_F(HttpExecutorTest, AHandleIsNeverRegisteredTwice)
{
    ASSERT_EQ(Add(), 1);
    EXPECT_EQ(executor.AddRequest(handles.back(), nullptr), -1);
    EXPECT_EQ(Stats().active, 1u);
}

TEST_F(HttpExecutorTest, CompletionRunsAfterItsSlotIsFreed)
{
    int result = -1;
    int again = 0;
    Add([&](CURLcode code) {
        result = code;
        // The record is gone: the same handle may register again at once.
        again = executor.AddRequest(handles[0], nullptr);
        return true;
    });
    EXPECT_TRUE(executor.OnDone(handles[0].get(), CURLE_COULDNT_CONNECT));
    EXPECT_EQ(result, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(again, 1);
    EXPECT_FALSE(executor.OnDone(ipcam::MakeEasyHandle().get(), CURLE_OK));
}

TEST_F(HttpExecutorTest, ThrowingCompletionIsLoggedAndGivesFalse)
{
    std::vector<std::string> lines;
    executor.SetLogger([&](const std::string& line) { lines.push_back(line); });
    Add([](CURLcode) -> bool { throw std::runtime_error("bad reply"); });
    Add(nullptr);
    EXPECT_FALSE(executor.OnDone(handles[0].get(), CURLE_OK));
    EXPECT_FALSE(executor.OnDone(handles[1].get(), CURLE_OK));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error 'bad reply' processing HTTP response.");
    EXPECT_EQ(Stats().active, 0u);
}

class HttpExecutorNetworkTest : public HttpExecutorTest {
protected:
    static void SetUpTestSuite()
    {
        HttpExecutorTest::SetUpTestSuite();
        sim = std::make_unique<camerasim::CameraSim>();
    }
    static void TearDownTestSuite()
    {
        sim.reset();
        HttpExecutorTest::TearDownTestSuite();
    }
    EasyHandle Get(const std::string& path)
    {
        EasyHandle easy = ipcam::MakeEasyHandle();
        curl_easy_setopt(easy.get(), CURLOPT_URL, sim->Http(path).c_str());
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
        return easy;
    }
    static const std::string kInfo;
    static inline std::unique_ptr<camerasim::CameraSim> sim;
    httptest::Loop loop{executor, scheduler};
};
const std::string HttpExecutorNetworkTest::kInfo = "/cgi-bin/magicBox.cgi?action=getDeviceType";

TEST_F(HttpExecutorNetworkTest, RequestRemovedBeforeItsPostedCompletionIsNeverCompleted)
{
    EasyHandle easy = Get(kInfo);
    bool completed = false;
    const int id = executor.AddRequest(easy, [&](CURLcode) { return completed = true; });
    ASSERT_EQ(id, 1);
    fd_set r, w, e;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (scheduler.posted == 0 && std::chrono::steady_clock::now() < end) {
        FD_ZERO(&r);
        FD_ZERO(&w);
        FD_ZERO(&e);
        executor.Perform(&r, &w, &e);
        const int highest = executor.FdSet(&r, &w, &e);
        timeval timeout{0, 100000};
        select(highest + 1, &r, &w, &e, &timeout);
    }
    ASSERT_EQ(scheduler.posted, 1);
    executor.RemoveRequest(id);
    EXPECT_FALSE(scheduler.RunPosted());
    EXPECT_FALSE(completed);
}

// libcurl must never put a descriptor at or above FD_SETSIZE into the loop's sets; such
// transfers still finish, moved on by the loop's time-out.
TEST_F(HttpExecutorNetworkTest, DescriptorsAboveFdSetSizeStayOutOfTheSets)
{
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < FD_SETSIZE + 64) GTEST_SKIP() << "descriptor limit too low";
    std::vector<int> fillers;
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) {
        fillers.push_back(fd);
        if (fd >= FD_SETSIZE + 8) break;
    }

    sim->Fault(R"({"kind": "delay", "path": "/cgi-bin/", "seconds": 0.2, "count": 1})");
    EasyHandle easy = Get(kInfo);
    bool completed = false;
    ASSERT_EQ(executor.AddRequest(easy, [&](CURLcode code) { return completed = code == CURLE_OK; }), 1);
    struct Guarded {
        fd_set set;
        unsigned char guard[512];
    } r{}, w{}, e{};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int highest = -1;
    while (!completed && std::chrono::steady_clock::now() < end) {
        FD_ZERO(&r.set);
        FD_ZERO(&w.set);
        FD_ZERO(&e.set);
        executor.Perform(&r.set, &w.set, &e.set);
        scheduler.RunPosted();
        highest = std::max(highest, executor.FdSet(&r.set, &w.set, &e.set));
        usleep(20000);
    }
    for (int fd : fillers) close(fd);
    EXPECT_TRUE(completed);
    EXPECT_LT(highest, FD_SETSIZE);
    for (const Guarded* g : {&r, &w, &e})
        for (unsigned char byte : g->guard) ASSERT_EQ(byte, 0);
}

}  // namespace
