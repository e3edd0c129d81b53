/*
 * Checks the executor that drives many libcurl transfers from one loop. The first tests use
 * handles that are never performed and look only at the slot table, its limits and how completions
 * are called. The later ones move real transfers, against the simulated camera or a small raw
 * server. A pass there runs Perform, then the posted completions, then FdSet, a wait and
 * PerformReady; some tests leave out or starve one of these steps to see what the others do alone.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <stdexcept>
#include <vector>

#include "ipcam/CurlHttpChannel.h"
#include "ipcam/CurlHttpRequestExe.h"
#include "tests/support/CameraSim.h"
#include "tests/support/HttpTestSupport.h"
#include "tests/support/OpenFileLimit.h"

using ipcam::CCurlHttpRequestExe;
using ipcam::EasyHandle;
using ipcam::HttpExecutorStats;

namespace {

class HttpExecutorTest : public ::testing::Test {
protected:
    // libcurl's global state has to exist before the first easy handle and outlive the last
    // transfer, so it is set up once per suite.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    // Registers a fresh, never performed handle.
    int Add(CCurlHttpRequestExe::Completion completion = [](CURLcode) { return false; })
    {
        // Tests reach a handle by its place in this list: handles[0] belongs to the first Add. The
        // result is the slot's id, counted from 1, or -1 when refused.
        handles.push_back(ipcam::MakeEasyHandle());
        return executor.AddRequest(handles.back(), std::move(completion));
    }
    HttpExecutorStats Stats()
    {
        // A copy of the counters at this moment, so a test can keep one and compare later.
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
    // The table is not allocated before the first request; only the limit has a value.
    EXPECT_EQ(Stats(), (HttpExecutorStats{0, 0, 0, 0, 0, 0, 4096}));
    DescriptorSet r, w, e;
    // With no transfers there is no highest descriptor, hence -1.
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
    // The 65th request finds all 64 slots taken, and the table grows to 64 + 16 = 80.
    EXPECT_EQ(Stats(), (HttpExecutorStats{65, 65, 65, 0, 64, 80, 4096}));

    executor.RemoveRequest(3);
    executor.RemoveRequest(1);
    // Two removals leave 63 active, while the peak stays at 65 and the table keeps its 80 slots.
    EXPECT_EQ(Stats(), (HttpExecutorStats{63, 65, 63, 1, 64, 80, 4096}));
    EXPECT_EQ(Add(), 1);  // the lowest free slot
}

TEST_F(HttpExecutorTest, InitialSizeFromSetLimits)
{
    // The initial size is raised to at least 16 and then cut to the limit: 3 and -5 give 16, and
    // 40 under a limit of 20 gives 20.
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
        // The size shows only after a first request, since that is what allocates the table.
        ASSERT_EQ(e.AddRequest(easy, nullptr), 1);
        HttpExecutorStats stats;
        e.GetStats(stats);
        EXPECT_EQ(stats.size, c.size) << c.initial << " " << c.limit;
        EXPECT_EQ(stats.limit, c.limit);
    }
}

TEST_F(HttpExecutorTest, FullTableRefusesUntilASlotIsFreed)
{
    // The small start makes the table grow many times on its way to the limit.
    executor.SetLimits(2 * 3, CCurlHttpRequestExe::kDefaultLimit);
    for (int id = 1; id <= 4096; ++id) ASSERT_EQ(Add(), id);
    EXPECT_EQ(Add(), -1);
    EXPECT_EQ(Stats().size, 4096u);

    executor.RemoveRequest(2000);
    // A slot freed in the middle is found again, and the refused request before it has left
    // nothing behind.
    EXPECT_EQ(Add(), 2000);
    EXPECT_EQ(Add(), -1);
}

TEST_F(HttpExecutorTest, UnknownIdsAreIgnored)
{
    ASSERT_EQ(Add(), 1);
    const HttpExecutorStats before = Stats();
    // Ids below the first, ids of free slots (2 and 64) and ids beyond the table of 64 must all
    // leave the counters untouched.
    for (int id : {0, -1, 2, 64, 65, 100000}) executor.RemoveRequest(id);
    EXPECT_EQ(Stats(), before);
}

TEST_F(HttpExecutorTest, AHandleIsNeverRegisteredTwice)
{
    ASSERT_EQ(Add(), 1);
    // The second registration is refused by its handle, although the table has plenty of room.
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
    // The completion's own result is passed through.
    EXPECT_TRUE(executor.OnDone(handles[0].get(), CURLE_COULDNT_CONNECT));
    EXPECT_EQ(result, CURLE_COULDNT_CONNECT);
    // Getting id 1 again shows that the slot was already free while the completion ran.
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
    // The null completion is logged as well and also gives false, which accounts for the second
    // line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error 'bad reply' processing HTTP response.");
    EXPECT_EQ(Stats().active, 0u);
}

class HttpExecutorNetworkTest : public HttpExecutorTest {
protected:
    static void SetUpTestSuite()
    {
        // libcurl is set up before the camera starts and, at the end, cleaned up after the camera
        // is gone.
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
        // Reporting the full size tells libcurl that the body was taken; without this function it
        // would write it to standard output. The plus sign turns the lambda into a plain function
        // pointer, which a variadic call needs.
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
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // These passes leave out RunPosted, so the loop stops at the moment when the completion is
    // posted but has not run.
    while (scheduler.posted == 0 && std::chrono::steady_clock::now() < end) {
        DescriptorSet r, w, e;
        executor.Perform(&r, &w, &e);
        executor.FdSet(&r, &w, &e);
        PollDescriptorSets(&r, &w, &e, 100);
        executor.PerformReady(&r, &w, &e);
    }
    ASSERT_EQ(scheduler.posted, 1);
    executor.RemoveRequest(id);
    // The posted task finds its request removed and does nothing.
    EXPECT_FALSE(scheduler.RunPosted());
    EXPECT_FALSE(completed);
}

// A transfer whose socket lies above select()'s old ceiling of 1024 is watched and finished like
// any other.
TEST_F(HttpExecutorNetworkTest, TransferOnADescriptorAbove1024Finishes)
{
    if (!EnsureOpenFileLimit(1100)) GTEST_SKIP() << "descriptor limit too low";
    std::vector<int> fillers;
    // open returns the lowest free number, so filling everything up to 1064 forces the transfer's
    // socket above it.
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) {
        fillers.push_back(fd);
        if (fd >= 1064) break;
    }
    ASSERT_GE(fillers.back(), 1064);

    // The delay keeps the transfer waiting long enough for FdSet to report its socket.
    sim->Fault(R"({"kind": "delay", "path": "/cgi-bin/", "seconds": 0.2, "count": 1})");
    EasyHandle easy = Get(kInfo);
    bool completed = false;
    ASSERT_EQ(executor.AddRequest(easy, [&](CURLcode code) { return completed = code == CURLE_OK; }), 1);
    int highest = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!completed && std::chrono::steady_clock::now() < end) {
        DescriptorSet r, w, e;
        executor.Perform(&r, &w, &e);
        scheduler.RunPosted();
        // Recorded to prove that a socket above 1024 was really watched, not just that the
        // transfer ended.
        highest = std::max(highest, executor.FdSet(&r, &w, &e));
        PollDescriptorSets(&r, &w, &e, 100);
        executor.PerformReady(&r, &w, &e);
    }
    for (int fd : fillers) close(fd);
    EXPECT_TRUE(completed);
    EXPECT_GT(highest, 1024);
}

// A listener of the test's own: it shows when the request has arrived and answers when told.
class RawServer {
public:
    RawServer()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port was left at 0, so the system picks a free one and getsockname reads it back. If
        // a step fails, m_port stays 0.
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(m_listener, 4) == 0 && getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~RawServer()
    {
        if (m_client >= 0) close(m_client);
        close(m_listener);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    // True once a whole request head has been read; never blocks.
    bool RequestArrived()
    {
        // Only the first connection is accepted, and only when one is waiting, so accept does not
        // block.
        if (m_client < 0) {
            DescriptorSet ready;
            ready.Set(m_listener);
            if (PollDescriptorSets(&ready, nullptr, nullptr, 0) <= 0) return false;
            m_client = accept(m_listener, nullptr, nullptr);
        }
        char buffer[2048];
        DescriptorSet ready;
        ready.Set(m_client);
        if (PollDescriptorSets(&ready, nullptr, nullptr, 0) > 0) {
            const ssize_t n = read(m_client, buffer, sizeof buffer);
            if (n > 0) m_request.append(buffer, static_cast<size_t>(n));
        }
        // The head may come in pieces over several calls, so the search runs over all that was
        // collected so far.
        return m_request.find("\r\n\r\n") != std::string::npos;
    }
    void Answer(const std::string& reply) { ASSERT_EQ(write(m_client, reply.data(), reply.size()), ssize_t(reply.size())); }

private:
    int m_listener = -1;
    int m_client = -1;
    uint16_t m_port = 0;
    std::string m_request;
};

class SocketDrivenTest : public HttpExecutorTest {
protected:
    // A GET to the raw server that counts how often libcurl drives it (its progress function).
    EasyHandle Get(long timeoutMs = 0)
    {
        EasyHandle easy = ipcam::MakeEasyHandle();
        curl_easy_setopt(easy.get(), CURLOPT_URL, server.Url().c_str());
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
        // libcurl calls the progress function only when this is switched off. The function counts
        // and returns 0, since any other value would abort the transfer.
        curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &driven);
        curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION,
                         +[](void* count, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
                             ++*static_cast<int*>(count);
                             return 0;
                         });
        // With 0 the transfer has no time limit, so no timer of that kind can drive it.
        if (timeoutMs > 0) curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, timeoutMs);
        return easy;
    }
    // A pass in which no socket is ready: the timer's perform, the descriptors, a short wait on
    // nothing, then the ready transfers (none).
    void IdlePass()
    {
        // The set named none stays empty and is what PerformReady gets, so no transfer counts as
        // ready even if its socket is.
        DescriptorSet r, w, e, none;
        executor.Perform(&r, &w, &e);
        scheduler.RunPosted();
        executor.FdSet(&r, &w, &e);
        PollDescriptorSets(nullptr, nullptr, nullptr, 5);
        executor.PerformReady(&none, &none, &none);
    }

    // Registers the GET; its completion stores the result.
    int Start(long timeoutMs = 0)
    {
        return executor.AddRequest(Get(timeoutMs), [this](CURLcode code) {
            result = code;
            return completed = true;
        });
    }

    RawServer server;
    int driven = 0;
    // Starts as a failure so that CURLE_OK can only come from the completion.
    CURLcode result = CURLE_FAILED_INIT;
    bool completed = false;
    httptest::Loop loop{executor, scheduler};
};

TEST_F(SocketDrivenTest, PassesWithNothingReadyLeaveAWaitingTransferAlone)
{
    ASSERT_EQ(Start(), 1);
    ASSERT_TRUE(loop.RunUntil([&] { return server.RequestArrived(); }));
    // Now libcurl waits for the reply, with no timer of its own: a hundred idle passes drive it
    // not at all (a pass that drove every transfer would have called it a hundred times).
    const int before = driven;
    for (int pass = 0; pass < 100; ++pass) IdlePass();
    // A little slack for stray calls, still far from the hundred that driving it on each pass
    // would give.
    EXPECT_LE(driven - before, 2);
    EXPECT_FALSE(completed);

    // The length matches the two bytes of the body, so the transfer ends without the server
    // closing the connection.
    server.Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(loop.RunUntil([&] { return completed; }));
    EXPECT_EQ(result, CURLE_OK);
    EXPECT_EQ(Stats().active, 0u);
}

TEST_F(SocketDrivenTest, DueTimerEndsATransferWhoseSocketIsNeverReady)
{
    // The server never answers, and IdlePass never names a ready socket. Only the timer handled in
    // Perform can end this transfer, after 300 ms.
    ASSERT_EQ(Start(300), 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!completed && std::chrono::steady_clock::now() < end) IdlePass();
    ASSERT_TRUE(completed);
    EXPECT_EQ(result, CURLE_OPERATION_TIMEDOUT);
}

}  // namespace
