/*
 * Drives CDeviceHttpChannel through lists of GET requests, mostly with real libcurl transfers to a
 * simulated camera on the loopback address. A test fills a CRequestList, builds the runner,
 * submits the list and turns the loop until the list's completion has run. Requests, back-off
 * delays and completions are all tasks of one shared scheduler, so a test can skip a delay or hold
 * a task back. Results are read from three sides: the targets the simulator saw, the URLs the
 * channel spy noted and the events the observer recorded.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipcam/CurlHttpChannel.h"
#include "ipcam/DeviceHttpChannel.h"
#include "ipcam/RequestList.h"
#include "tests/support/CameraSim.h"
#include "tests/support/ChannelTestKit.h"

namespace {

using channeltest::ChannelSpy;
using channeltest::RecordingObserver;
using ipcam::CDeviceHttpChannel;
using ipcam::CReconnectPolicy;
using ipcam::CRequestList;
using ipcam::SDeviceEndpoint;
using std::chrono::seconds;

// Endpoint kinds, not the scheme numbers in the observer's events. There 1 is HTTP and 2 is HTTPS,
// so a kHttps runner reports "error 2".
constexpr int kHttp = 1, kAuto = 2, kHttps = 3;

// Lists take the path without a leading slash, while the simulator records the target with one.
// Target(1) is therefore "/" followed by Path(1), and the two can't be swapped in an expectation.
std::string Path(int n) { return "cgi-bin/magicBox.cgi?action=get&n=" + std::to_string(n); }
std::string Target(int n) { return "/" + Path(n); }
std::vector<std::string> Targets(std::initializer_list<int> ns)
{
    std::vector<std::string> t;
    for (int n : ns) t.push_back(Target(n));
    return t;
}

class RequestRunnerTest : public camerasim::CameraSimTest {
protected:
    // May be called again within a test: the new runner is built first, then the assignment
    // destroys the one before it.
    void MakeRunner(int kind, uint16_t port)
    {
        runner = std::make_unique<CDeviceHttpChannel>(SDeviceEndpoint(kind, "127.0.0.1", port), policy,
                                                      channel, scheduler, observer);
    }

    // Automatic mode writes no port: lead the default ports to the given ones.
    void MapDefaultPorts(int https, int http)
    {
        // Each entry reads host:port:connect-to-host:connect-to-port. libcurl changes just where
        // it connects, so the URLs the spy notes still show no port.
        connectTo = curl_slist_append(nullptr, ("127.0.0.1:443:127.0.0.1:" + std::to_string(https)).c_str());
        connectTo = curl_slist_append(connectTo, ("127.0.0.1:80:127.0.0.1:" + std::to_string(http)).c_str());
        auto* handle = static_cast<ipcam::CCurlHttpChannel*>(curl.get())->GetHandle();
        // libcurl keeps the pointer and doesn't copy the list, so the list has to live as long as
        // the handle may use it. That is why it is a member and not a local.
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo);
    }
    // A port on 127.0.0.1 where nothing listens: connecting fails with libcurl code 7.
    static int ClosedPort()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero from the initialiser, which lets the kernel choose a free one at
        // bind. getsockname then reads the choice back before the socket is closed.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return ntohs(address.sin_port);
    }
    ~RequestRunnerTest() override
    {
        // The order matters: the runner goes before the channel it sends through, and the libcurl
        // handle before the list it points to. Freeing a null list is allowed, so tests that map
        // no ports need no special case.
        runner.reset();
        curl.reset();
        curl_slist_free_all(connectTo);
    }

    std::shared_ptr<CRequestList> MakeList()
    {
        // The completion writes into the fixture through this, so a list from here must not
        // complete after the fixture is gone.
        return CRequestList::Create([this](bool ok) { completions.push_back(ok); });
    }
    // A request whose reply handler notes its number.
    void Add(CRequestList& list, int n, bool continueFlag = true, ipcam::RequestErrorHandler error = {})
    {
        list.AddGet(
            Path(n).c_str(), continueFlag,
            [this, n](const char*, unsigned) {
                handled.push_back(n);
                return false;
            },
            1, std::move(error));
    }
    // The count is the total since completions was last cleared, not the number of new ones. A
    // test that submits a second list without clearing has to wait for 2.
    bool RunToCompletion(size_t count = 1)
    {
        return loop.RunUntil([&] { return completions.size() >= count; });
    }

    // Declaration order is a dependency order: the executor takes the scheduler, the loop takes
    // both, and the channel and its spy build on those. Members are destroyed in reverse, so the
    // scheduler goes last.
    httptest::Scheduler scheduler;
    ipcam::CCurlHttpRequestExe executor{scheduler};
    httptest::Loop loop{executor, scheduler};
    std::unique_ptr<ipcam::IHttpChannel> curl =
        ipcam::CreateHttpChannel("cURL", {}, 3, "", false, {&executor, &scheduler});
    ChannelSpy channel{curl.get(), &loop};
    RecordingObserver observer;
    // The 5 and 10 come out as the timeouts handed to the channel with a request. The runner's
    // tests check for that pair.
    CReconnectPolicy policy{[] { return 300; }, 5, 10, CReconnectPolicy::DefaultSchedule()};
    std::unique_ptr<CDeviceHttpChannel> runner;
    curl_slist* connectTo = nullptr;
    std::vector<bool> completions;
    std::vector<int> handled;
};

TEST_F(RequestRunnerTest, TenRequestsRunInOrderEachScheduledAfterThePrevious)
{
    auto list = MakeList();
    for (int n = 0; n < 10; ++n) Add(*list, n);
    MakeRunner(kHttp, static_cast<uint16_t>(sim->http));

    EXPECT_EQ(runner->Submit(list), CDeviceHttpChannel::kStarted);
    EXPECT_TRUE(runner->IsBusy());
    // An empty list makes an idle runner throw, yet here it gets kBusy: the busy check comes
    // before the list is looked at.
    EXPECT_EQ(runner->Submit(MakeList()), CDeviceHttpChannel::kBusy);
    ASSERT_TRUE(RunToCompletion());

    EXPECT_EQ(handled, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(sim->Targets(), Targets({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_FALSE(runner->IsBusy());
    EXPECT_EQ(runner->ConnectedScheme(), ipcam::kSchemeHttp);
    // The observer hears of a connection once per answered request, not once per list, hence ten
    // events.
    EXPECT_EQ(observer.Count("connected 1 cgi-bin/magicBox.cgi"), 10u);
    EXPECT_EQ(observer.Count("error"), 0u);
    EXPECT_EQ(channel.sentFromCompletion, 0);
    EXPECT_EQ(channel.timeouts.front(), (std::pair<unsigned, unsigned>{5, 10}));

    // One more pass gives a wrongly repeated completion the chance to show itself.
    loop.Pass();
    EXPECT_EQ(completions.size(), 1u);
}

TEST_F(RequestRunnerTest, RequiredRequestThatFailsRestartsTheListAfterTheBackOffDelay)
{
    // The count of 1 makes the simulator fail the first hit and answer the second, so the
    // restarted list can finish.
    sim->Fault(R"({"kind": "status", "status": 404, "path": ")" + Target(1) + R"(", "count": 1})");
    auto list = MakeList();
    for (int n = 0; n < 3; ++n) Add(*list, n, false);
    MakeRunner(kHttp, static_cast<uint16_t>(sim->http));
    // Taken before Submit because the back-off is measured from the start of the attempt, not from
    // the moment the error is seen.
    const ipcam::SteadyTime submitted = scheduler.Now();
    runner->Submit(list);

    ASSERT_TRUE(loop.RunUntil([&] { return observer.Count("error") == 1; }));
    EXPECT_EQ(observer.With("error"), std::vector<std::string>{"error 1 " + Path(1) + " retry=1 404"});
    // 15 s from the first attempt of the request, less the time it took.
    httptest::ExpectDueIn(scheduler, 15.0, submitted);
    // Nothing is due yet, so a pass must send nothing: still the two URLs for requests 0 and 1.
    loop.Pass();
    EXPECT_EQ(channel.urls.size(), 2u);

    loop.SkipToFirstDue();
    ASSERT_TRUE(RunToCompletion());
    // The restart goes back to the head of the list and not to the failed request. Request 0 is
    // therefore sent and handled twice, while request 1 is handled once, on its second try.
    EXPECT_EQ(sim->Targets(), Targets({0, 1, 0, 1, 2}));
    EXPECT_EQ(handled, (std::vector<int>{0, 0, 1, 2}));
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_EQ(channel.sentFromCompletion, 0);
}

TEST_F(RequestRunnerTest, OptionalRequestThatFailsIsSkippedAndTheNextSentAtOnce)
{
    // The second round leaves out request 2, so the failing request is the last one. The list must
    // then complete straight from the error, with nothing left to send.
    for (bool failLast : {false, true}) {
        SCOPED_TRACE(failLast);
        ClearSim();
        completions.clear();
        handled.clear();
        observer.events.clear();
        auto list = MakeList();
        Add(*list, 0);
        list->AddGet("cgi-bin/missing.cgi?n=1", true, [](const char*, unsigned) { return false; });
        if (!failLast) Add(*list, 2);
        MakeRunner(kHttp, static_cast<uint16_t>(sim->http));
        runner->Submit(list);

        // No clock skip: the next request goes at 0 ms.
        ASSERT_TRUE(RunToCompletion());
        EXPECT_EQ(observer.With("error"),
                  std::vector<std::string>{"error 1 cgi-bin/missing.cgi?n=1 retry=0 404"});
        EXPECT_EQ(handled, failLast ? std::vector<int>({0}) : std::vector<int>({0, 2}));
        // A skipped optional request doesn't turn the result to false, even when it ended the
        // list.
        EXPECT_EQ(completions, std::vector<bool>{true});
        EXPECT_FALSE(runner->IsBusy());
    }
}

TEST_F(RequestRunnerTest, ErrorHandlerRetriesSkipsOrLeavesItToTheContinueFlag)
{
    struct Row {
        const char* what;
        bool result;
        bool clearRetry;
        bool continueFlag;
        const char* retryFlag;
        std::vector<std::string> targets;
        bool backOff;
    } rows[] = {
        {"false, retry kept: the same request again", false, false, true, "retry=1", Targets({0, 1, 1, 2}),
         true},
        {"false, retry cleared: skipped", false, true, false, "retry=0", Targets({0, 1, 2}), false},
        {"true, continue set: skipped", true, false, true, "retry=0", Targets({0, 1, 2}), false},
        {"true, continue clear: restart", true, false, false, "retry=1", Targets({0, 1, 0, 1, 2}), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ClearSim();
        sim->Fault(R"({"kind": "status", "status": 503, "path": ")" + Target(1) + R"(", "count": 1})");
        completions.clear();
        observer.events.clear();
        std::vector<unsigned short> statuses;
        auto list = MakeList();
        Add(*list, 0);
        // The retry flag is passed by reference and arrives as true, so a handler that doesn't
        // touch it and returns false asks for a retry.
        Add(*list, 1, row.continueFlag, [&](bool& retry, unsigned short status, const char*, unsigned) {
            statuses.push_back(status);
            if (row.clearRetry) retry = false;
            return row.result;
        });
        Add(*list, 2);
        MakeRunner(kHttp, static_cast<uint16_t>(sim->http));
        const ipcam::SteadyTime submitted = scheduler.Now();
        runner->Submit(list);

        ASSERT_TRUE(loop.RunUntil([&] { return observer.Count("error") == 1; }));
        // The event carries the outcome after the handler had its say, not the flag as it was
        // first set.
        EXPECT_EQ(observer.With("error"),
                  std::vector<std::string>{"error 1 " + Path(1) + " " + row.retryFlag + " 503"});
        if (row.backOff) httptest::ExpectDueIn(scheduler, 15.0, submitted);
        loop.SkipToFirstDue();
        ASSERT_TRUE(RunToCompletion());
        EXPECT_EQ(sim->Targets(), row.targets);
        EXPECT_EQ(statuses, std::vector<unsigned short>{503});
    }
}

TEST_F(RequestRunnerTest, AutomaticModeFallsBackToHttpWhenTheCameraHasNoTls)
{
    // HTTPS leads to a port that refuses, HTTP to the simulator, so the first attempt fails to
    // connect and the second is answered.
    MapDefaultPorts(ClosedPort(), sim->http);
    auto list = MakeList();
    for (int n = 0; n < 3; ++n) Add(*list, n, false);
    MakeRunner(kAuto, 8080);
    runner->Submit(list);
    ASSERT_TRUE(RunToCompletion());

    // Request 0 is tried on both schemes. Requests 1 and 2 go straight to HTTP, because the scheme
    // that answered is kept for the rest of the list. No clock skip is needed, so the switch
    // itself costs no back-off.
    EXPECT_EQ(channel.urls,
              (std::vector<std::string>{"https://127.0.0.1/" + Path(0), "http://127.0.0.1/" + Path(0),
                                        "http://127.0.0.1/" + Path(1), "http://127.0.0.1/" + Path(2)}));
    EXPECT_EQ(observer.With("error"), std::vector<std::string>{"error 2 " + Path(0) + " retry=1 7"});
    EXPECT_EQ(runner->ConnectedScheme(), ipcam::kSchemeHttp);
    EXPECT_EQ(sim->Schemes(), (std::vector<std::string>{"http", "http", "http"}));
    EXPECT_EQ(handled, (std::vector<int>{0, 1, 2}));
}

TEST_F(RequestRunnerTest, AutomaticModeStaysOnHttpsWhenTheCameraHasIt)
{
    MapDefaultPorts(sim->https, sim->http);
    auto list = MakeList();
    for (int n = 0; n < 3; ++n) Add(*list, n, false);
    // The 8080 has no effect in automatic mode: the transfers reach the simulator through the
    // mapped default ports.
    MakeRunner(kAuto, 8080);
    runner->Submit(list);
    ASSERT_TRUE(RunToCompletion());
    EXPECT_EQ(runner->ConnectedScheme(), ipcam::kSchemeHttps);
    EXPECT_EQ(sim->Schemes(), (std::vector<std::string>{"https", "https", "https"}));
    EXPECT_EQ(observer.Count("connected 2 "), 3u);
}

TEST_F(RequestRunnerTest, AutomaticModeAlternatesSchemesWhileTheCameraNeverAnswers)
{
    const int closed = ClosedPort();
    MapDefaultPorts(closed, closed);
    auto list = MakeList();
    // The request is required, so the runner can't skip it and keeps trying for as long as the
    // camera is silent.
    Add(*list, 0, false);
    MakeRunner(kAuto, 0);
    ipcam::SteadyTime started = scheduler.Now();
    runner->Submit(list);

    const std::string https = "https://127.0.0.1/" + Path(0), http = "http://127.0.0.1/" + Path(0);
    for (size_t round = 1; round <= 2; ++round) {
        // HTTPS, then HTTP at once, then the back-off delay.
        ASSERT_TRUE(loop.RunUntil([&] { return observer.Count("error") == 2 * round; }));
        // Each round adds two URLs. Round 1 checks entries 0 and 1, round 2 entries 2 and 3, with
        // HTTPS first in both: after a delay the pair starts over.
        EXPECT_EQ(channel.urls.size(), 2 * round);
        EXPECT_EQ(channel.urls[2 * round - 2], https);
        EXPECT_EQ(channel.urls[2 * round - 1], http);
        httptest::ExpectDueIn(scheduler, 15.0, started);
        loop.SkipToFirstDue();
        // The next delay counts from the new first attempt, so the reference time moves along with
        // the skipped clock.
        started = scheduler.Now();
    }
    EXPECT_EQ(
        observer.With("error"),
        (std::vector<std::string>{"error 2 " + Path(0) + " retry=1 7", "error 1 " + Path(0) + " retry=1 7",
                                  "error 2 " + Path(0) + " retry=1 7", "error 1 " + Path(0) + " retry=1 7"}));
    EXPECT_TRUE(runner->IsBusy());
    EXPECT_TRUE(completions.empty());
    // Trying a scheme isn't enough to set it. It stays at none until a reply has come in.
    EXPECT_EQ(runner->ConnectedScheme(), ipcam::kSchemeNone);
}

TEST_F(RequestRunnerTest, HttpsModeDoesNotSwitchOnAnUnreachableCamera)
{
    const int closed = ClosedPort();
    auto list = MakeList();
    // Optional on purpose: the single failure ends the list, so the test finishes without a delay,
    // and the one noted URL proves that HTTP was not tried.
    Add(*list, 0, true);
    MakeRunner(kHttps, static_cast<uint16_t>(closed));
    runner->Submit(list);
    ASSERT_TRUE(RunToCompletion());
    EXPECT_EQ(channel.urls,
              std::vector<std::string>{"https://127.0.0.1:" + std::to_string(closed) + "/" + Path(0)});
    EXPECT_EQ(observer.With("error"), std::vector<std::string>{"error 2 " + Path(0) + " retry=0 7"});
}

TEST_F(RequestRunnerTest, RedirectGivesTheSchemeAndPortItLedTo)
{
    struct Row {
        const char* toScheme;
        int scheme;
    } rows[] = {{"https", ipcam::kSchemeHttps}, {"http", ipcam::kSchemeHttp}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.toScheme);
        ClearSim();
        sim->Fault(std::string(R"({"kind": "redirect", "to_scheme": ")") + row.toScheme +
                   R"(", "path": "/cgi-bin/magicBox.cgi?action=get&n=0", "count": 1})");
        // The channel and the observer are declared before the runner that uses them, so they are
        // destroyed after it.
        auto own = ipcam::CreateHttpChannel("cURL", {}, 3, "", false, {&executor, &scheduler});
        RecordingObserver seen;
        completions.clear();
        CDeviceHttpChannel redirected(SDeviceEndpoint(kHttp, "127.0.0.1", static_cast<uint16_t>(sim->http)),
                                      policy, *own, scheduler, seen);
        EXPECT_EQ(redirected.ConnectedScheme(), ipcam::kSchemeNone);
        auto list = MakeList();
        Add(*list, 0);
        redirected.Submit(list);
        ASSERT_TRUE(RunToCompletion());
        // All rows start on HTTP at the simulator's HTTP port. The scheme and port reported are
        // those of the final hop, so the https row must give the simulator's HTTPS port.
        EXPECT_EQ(redirected.ConnectedScheme(), row.scheme);
        EXPECT_EQ(redirected.ConnectedPort(), row.scheme == ipcam::kSchemeHttps ? sim->https : sim->http);
        // Two hops make a single event, and it names the path first asked for.
        EXPECT_EQ(seen.With("connected"),
                  std::vector<std::string>{"connected " + std::to_string(row.scheme) + " " + Path(0)});
    }
}

TEST_F(RequestRunnerTest, UrlCarriesThePortExceptInAutomaticMode)
{
    struct Row {
        int kind;
        uint16_t port;
        const char* url;
    } rows[] = {
        {kHttp, 8080, "http://cam.local:8080/cgi-bin/x.cgi"},
        {kHttps, 8443, "https://cam.local:8443/cgi-bin/x.cgi"},
        {kAuto, 8080, "https://cam.local/cgi-bin/x.cgi"},
        {kHttp, 0, "http://cam.local/cgi-bin/x.cgi"},
        {7, 0, "https://cam.local/cgi-bin/x.cgi"},
    };
    for (const Row& row : rows) {
        // With no inner channel the spy just notes the URL, so the host name doesn't have to
        // resolve.
        ChannelSpy offline(nullptr, nullptr);
        CDeviceHttpChannel plain(SDeviceEndpoint(row.kind, "cam.local", row.port),
                                 CReconnectPolicy([] { return 300; }), offline, scheduler, observer);
        auto list = MakeList();
        list->AddGet("cgi-bin/x.cgi", true, nullptr);
        plain.Submit(list);
        EXPECT_TRUE(offline.urls.empty());  // sent from the scheduled task, not from Submit
        scheduler.RunAllDue();
        ASSERT_EQ(offline.urls.size(), 1u);
        EXPECT_EQ(offline.urls[0], row.url);
        // The policy was built without timeouts here, so its defaults of 13 and 60 appear in place
        // of the fixture's 5 and 10.
        EXPECT_EQ(offline.timeouts[0], (std::pair<unsigned, unsigned>{13, 60}));
    }
}

TEST_F(RequestRunnerTest, SubmitResultsAndAListSubmittedAgainStartsFromItsFirstRequest)
{
    MakeRunner(kHttp, static_cast<uint16_t>(sim->http));
    // The throw must leave the runner idle, or the valid list submitted next would be turned away
    // as busy.
    EXPECT_THROW(runner->Submit(MakeList()), std::out_of_range);
    EXPECT_FALSE(runner->IsBusy());

    auto list = MakeList();
    Add(*list, 0);
    Add(*list, 1);
    EXPECT_EQ(runner->Submit(list), CDeviceHttpChannel::kStarted);
    ASSERT_TRUE(RunToCompletion());

    // Entries added to a list whose completion has run wait for it to be submitted again.
    Add(*list, 2);
    // The runner still holds the finished list, so a new entry alone makes it busy, though nothing
    // is sent until the next Submit.
    EXPECT_TRUE(runner->IsBusy());
    auto other = MakeList();
    Add(*other, 9);
    // Another list may not replace one with unsent entries. The answer differs from kBusy because
    // nothing is running: the caller has to submit the first list again.
    EXPECT_EQ(runner->Submit(other), CDeviceHttpChannel::kEntriesLeft);

    EXPECT_EQ(runner->Submit(list), CDeviceHttpChannel::kStarted);
    ASSERT_TRUE(RunToCompletion(2));
    // Submitting again replays the whole list, not just the entry added: 0, 1 and then 0, 1, 2.
    EXPECT_EQ(sim->Targets(), Targets({0, 1, 0, 1, 2}));
    EXPECT_EQ(runner->Submit(other), CDeviceHttpChannel::kStarted);
    ASSERT_TRUE(RunToCompletion(3));
    EXPECT_EQ(handled, (std::vector<int>{0, 1, 0, 1, 2, 9}));
}

// The window between a list's last reply and its completion, which runs as a scheduled task.
class ListCompletionWindowTest : public RequestRunnerTest {
protected:
    // Runs the list [0, 1] until the last reply was handled, its completion still waiting.
    std::shared_ptr<CRequestList> RunToLastReply(std::function<void(bool)> completion)
    {
        auto list = CRequestList::Create(std::move(completion));
        Add(*list, 0);
        list->AddGet(Path(1).c_str(), true, [this](const char*, unsigned) {
            handled.push_back(1);
            // Set inside the last handler, before the completion is scheduled, so that task is
            // queued but doesn't run until a test clears the flag.
            loop.holdDueTasks = true;
            return false;
        });
        MakeRunner(kHttp, static_cast<uint16_t>(sim->http));
        runner->Submit(list);
        // Waits on the flag and not on a completion, which can't come while due tasks are held.
        EXPECT_TRUE(loop.RunUntil([&] { return loop.holdDueTasks; }));
        EXPECT_TRUE(list->CompletionScheduled());
        return list;
    }
};

TEST_F(ListCompletionWindowTest, StoppedOrDestroyedRunnerNeverCompletesIntoItsDevice)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "stopped");
        struct Device {
            int completions = 0;
        };
        auto device = std::make_unique<Device>();
        Device* raw = device.get();
        // The raw pointer stands for a device that owns its runner and may die with it. The list
        // is still held here, so the list's lifetime can't be what prevents the call.
        auto list = RunToLastReply([raw](bool) { ++raw->completions; });
        if (destroy) {
            runner.reset();
            device.reset();  // a completion now would touch freed memory
        } else {
            runner->Stop();
            EXPECT_FALSE(runner->IsBusy());
        }
        // Both ways of ending withdraw the task already queued. The list outlives the runner in
        // the second round and must not keep it.
        EXPECT_FALSE(list->CompletionScheduled());
        loop.holdDueTasks = false;
        loop.Pass();
        // Releases the hold and runs what is due, so a completion left in the queue would fire now
        // and not go unnoticed.
        scheduler.RunAllDue();
        if (device) {
            EXPECT_EQ(device->completions, 0);
        }
        handled.clear();
    }
}

TEST_F(ListCompletionWindowTest, RequestAddedBeforeTheCompletionRanIsSentFirst)
{
    std::vector<std::string> order;
    auto list = RunToLastReply([&](bool ok) { order.push_back(ok ? "completed" : "failed"); });
    // All replies are in, but the runner counts as busy until the completion has run.
    EXPECT_TRUE(runner->IsBusy());
    list->AddGet(Path(2).c_str(), true, [&](const char*, unsigned) {
        order.push_back("2");
        return false;
    });
    // Adding a request cancels the waiting completion. A new one follows after the reply to
    // request 2, so the completion still runs once and last.
    EXPECT_FALSE(list->CompletionScheduled());
    loop.holdDueTasks = false;
    ASSERT_TRUE(loop.RunUntil([&] { return !order.empty() && order.back() == "completed"; }));
    EXPECT_EQ(order, (std::vector<std::string>{"2", "completed"}));
    // Before the completion has run, a new entry simply continues the list: 0 and 1 are not sent
    // again. Added after it, the entry would wait for a Submit and a full replay.
    EXPECT_EQ(sim->Targets(), Targets({0, 1, 2}));
    EXPECT_FALSE(runner->IsBusy());
    EXPECT_EQ(channel.sentFromCompletion, 0);
}

TEST_F(RequestRunnerTest, StopDropsTheReplyInFlightSoItNeverReachesTheNextList)
{
    sim->Post("/store",
              R"({"replies": {"magicBox.cgi?action=getA": "a=1", "magicBox.cgi?action=getB": "b=2"}})");
    // The delay keeps the reply to getA outstanding while the runner is stopped and given the
    // second list.
    sim->Fault(R"({"kind": "delay", "seconds": 1, "path": "/cgi-bin/magicBox.cgi?action=getA"})");
    std::vector<std::string> replies;
    auto collect = [&](const char* data, unsigned) {
        // The simulator ends each reply line with CRLF.
        std::string text(data);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        replies.push_back(text);
        return false;
    };
    auto first = MakeList();
    first->AddGet("cgi-bin/magicBox.cgi?action=getA", true, collect);
    auto second = MakeList();
    second->AddGet("cgi-bin/magicBox.cgi?action=getB", true, collect);
    MakeRunner(kHttp, static_cast<uint16_t>(sim->http));
    runner->Submit(first);
    // Waits until the simulator has logged the request, so Stop meets one that was really sent and
    // not one still queued.
    ASSERT_TRUE(loop.RunUntil([&] { return !sim->Targets("/cgi-bin/magicBox.cgi?action=getA").empty(); }));

    runner->Stop();
    EXPECT_EQ(runner->Submit(second), CDeviceHttpChannel::kStarted);
    ASSERT_TRUE(RunToCompletion());
    // The two replies differ, so a late "a=1" would show up here, whichever list's handler
    // received it.
    EXPECT_EQ(replies, std::vector<std::string>{"b=2"});
    // Stop is silent: the dropped request raises no error event, unlike one ended by Abort.
    EXPECT_EQ(observer.Count("error"), 0u);
}

TEST_F(RequestRunnerTest, AbortFailsTheRequestInFlightWithStatusZero)
{
    sim->Fault(R"({"kind": "delay", "seconds": 5, "path": ")" + Target(0) + R"("})");
    auto list = MakeList();
    Add(*list, 0, true);
    MakeRunner(kHttp, static_cast<uint16_t>(sim->http));
    runner->Submit(list);
    ASSERT_TRUE(loop.RunUntil([&] { return !sim->Targets(Target(0)).empty(); }));
    // Abort ends the transfer but not the runner. The request takes the usual error path with
    // status 0, and being optional it is skipped, so the list completes.
    runner->Abort();
    ASSERT_TRUE(RunToCompletion(1));
    EXPECT_EQ(observer.With("error"), std::vector<std::string>{"error 1 " + Path(0) + " retry=0 0"});
    EXPECT_TRUE(handled.empty());
}

TEST_F(RequestRunnerTest, FullSchedulerRefusesTheStartWithItsText)
{
    // With no room for a task the runner can't queue its first send, and the scheduler's exception
    // leaves through Submit.
    scheduler.SetLimit(0, 0);
    auto list = MakeList();
    Add(*list, 0);
    MakeRunner(kHttp, static_cast<uint16_t>(sim->http));
    // Caught by hand because the text is checked as well as the type.
    try {
        runner->Submit(list);
        FAIL() << "no exception";
    } catch (const ipcam::ScheduledTaskLimitReached& e) {
        EXPECT_STREQ(e.what(), "http channel queue send");
    }
    // The failed start must be undone completely: the same list is submitted again below and has
    // to give kStarted, not kBusy.
    EXPECT_FALSE(runner->IsBusy());
    scheduler.SetLimit(0, 1024);
    EXPECT_EQ(runner->Submit(list), CDeviceHttpChannel::kStarted);
    ASSERT_TRUE(RunToCompletion());
}

}  // namespace
