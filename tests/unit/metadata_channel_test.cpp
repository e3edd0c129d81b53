/*
 * Checks the life of a metadata event stream: open, header and body delivery, silence watchdog,
 * error report, reopen and close. The first fixture replaces the HTTP channel with a spy and calls
 * the stored callbacks by hand, which makes each delay exact. The second runs the same class over
 * a curl channel against the camera simulator and also looks at the connection states that reach
 * the host. In both, opens and silence checks are scheduler tasks, so nothing happens until the
 * due tasks are run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipcam/MetadataHttpChannel.h"
#include "tests/support/CameraSim.h"
#include "tests/support/ChannelTestKit.h"
#include "tests/support/HostRecorder.h"

namespace {

using channeltest::ChannelSpy;
using channeltest::RecordingObserver;
using ipcam::CMetadataHttpChannel;
using ipcam::SUrlBase;
using std::chrono::seconds;

const std::string kPath = "cgi-bin/eventManager.cgi?action=attach&codes=[VideoMotion,AlarmLocal]";

// The channel's callbacks driven by the test: every step of the state machine, on a clock that
// moves only when the test says so.
class MetadataChannelTest : public ::testing::Test {
protected:
    // The stream keeps using the fixture's channel, scheduler and observer until its destructor
    // has run, so it must not outlive the fixture. The tests hold it in a local variable for that
    // reason.
    std::unique_ptr<CMetadataHttpChannel> Make(int timeout, SUrlBase base = SUrlBase("cam", false, 80))
    {
        return std::make_unique<CMetadataHttpChannel>(
            base, kPath,
            [this](const char* data, unsigned length) {
                received.append(data, length);
                return true;
            },
            nullptr, channel, scheduler, observer, timeout);
    }
    // Runs due tasks after moving the clock on.
    void Advance(seconds by)
    {
        // The clock jumps in one step before the tasks run. To prove that something is not early,
        // a test advances to just before the due time and then by the remainder.
        scheduler.offset += by;
        scheduler.RunAllDue();
    }
    double SecondsToFirstDue()
    {
        return std::chrono::duration<double>(scheduler.TimeUntilFirstDue()).count();
    }
    void Header(const std::string& line)
    {
        // Feeds one raw line, ending included, to the header callback the spy holds. Tests use it
        // after an open.
        channel.lastHeader(line.data(), static_cast<unsigned>(line.size()));
    }
    bool Body(const std::string& data)
    {
        // Returns the callback's own answer; false is what the end of the stream gives.
        return channel.lastData(data.data(), static_cast<unsigned>(data.size()));
    }
    // The error callback answers false for each code used here, whether or not a reopen follows.
    void Fail(unsigned short code) { EXPECT_FALSE(channel.lastError(code, nullptr, 0)); }
    // Brings a stream to the point just after its first open. The spy must hold no URLs
    // beforehand, since exactly one is expected, and the opening log line is dropped so that tests
    // see later events alone.
    std::unique_ptr<CMetadataHttpChannel> Opened(int timeout)
    {
        auto stream = Make(timeout);
        scheduler.RunAllDue();
        EXPECT_EQ(channel.urls.size(), 1u);
        observer.events.clear();
        return stream;
    }

    httptest::Scheduler scheduler{true};
    ChannelSpy channel{nullptr, nullptr};
    RecordingObserver observer;
    std::string received;
};

TEST_F(MetadataChannelTest, OpensFromTheNextRunOfDueTasksWithTheTimeoutRaisedToTen)
{
    struct Row {
        // Only a positive value below ten is raised. Zero and negative values are stored as given
        // and switch the silence check off.
        int given;
        int stored;
    } rows[] = {{5, 10}, {1200, 1200}, {0, 0}, {-3, -3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        channel.urls.clear();
        // Also drops the "closed" event that the previous row's stream reported when it was
        // destroyed.
        observer.events.clear();
        auto stream = Make(row.given);
        EXPECT_EQ(stream->InactivityTimeout(), row.stored);
        // The constructor merely queues the open; the request goes out when the due tasks run.
        EXPECT_TRUE(channel.urls.empty());
        scheduler.RunAllDue();
        ASSERT_EQ(channel.urls, std::vector<std::string>{"http://cam:80/" + kPath});
        EXPECT_EQ(channel.timeouts[0], (std::pair<unsigned, unsigned>{15, 0}));
        EXPECT_EQ(observer.events,
                  std::vector<std::string>{
                      "log attempting to open the metadata stream with the inactivity timeout set to " +
                      std::to_string(row.stored) + " seconds"});
        // The first silence check comes a minute after the open; no timeout, no check at all.
        if (row.stored > 0) {
            EXPECT_NEAR(SecondsToFirstDue(), 60.0, 0.5);
        } else {
            EXPECT_FALSE(scheduler.HasWaiting());
        }
    }
}

TEST_F(MetadataChannelTest, UrlWritesThePortUnlessItIsZero)
{
    struct Row {
        SUrlBase base;
        const char* url;
        // The number that error events carry for the scheme: 1 for http, 2 for https.
        int scheme;
    } rows[] = {{SUrlBase("cam", false, 80), "http://cam:80/", 1},
                {SUrlBase("cam", true, 443), "https://cam:443/", 2},
                {SUrlBase("cam", true, 0), "https://cam/", 2}};
    for (const Row& row : rows) {
        observer.events.clear();
        auto stream = Make(1200, row.base);
        EXPECT_EQ(stream->Url(), row.url + kPath);
        scheduler.RunAllDue();
        // A failure is provoked because the error event shows the scheme and the path without its
        // leading slash.
        Fail(7);
        EXPECT_EQ(observer.With("error"), std::vector<std::string>{"error " + std::to_string(row.scheme) +
                                                                   " " + kPath + " retry=1 7"});
    }
    // This constructor takes a finished URL and keeps it unchanged.
    auto byUrl = std::make_unique<CMetadataHttpChannel>(
        "http://x/y", [](const char*, unsigned) { return true; }, nullptr, channel, scheduler, observer, 20,
        2);
    EXPECT_EQ(byUrl->Url(), "http://x/y");
}

TEST_F(MetadataChannelTest, SilentCameraIsClosedAfterAMinuteThenAfterTheTimeoutOnceItSentAnything)
{
    auto stream = Opened(1200);
    Advance(seconds(59));
    EXPECT_TRUE(observer.events.empty());
    Advance(seconds(1));
    EXPECT_EQ(observer.events, (std::vector<std::string>{"log closing metadata stream due to inactivity",
                                                         "error 1 " + kPath + " retry=1 103"}));
    EXPECT_EQ(channel.cancels, 1);
    // After silence the reopen comes one second later, not the fifteen seconds used after a failed
    // transfer.
    EXPECT_NEAR(SecondsToFirstDue(), 1.0, 0.5);
    Advance(seconds(1));
    ASSERT_EQ(channel.urls.size(), 2u);

    Header("HTTP/1.1 200 OK\r\n");
    // The first line received replaces the one-minute limit with the stored timeout.
    EXPECT_NEAR(SecondsToFirstDue(), 1200.0, 0.5);
    Advance(seconds(600));
    Body("--myboundary\r\n");
    // Body data starts the full timeout again: 600 seconds have passed, yet 1200 remain. The close
    // therefore falls 1200 seconds after this chunk, not after the header.
    EXPECT_NEAR(SecondsToFirstDue(), 1200.0, 0.5);
    Advance(seconds(1199));
    EXPECT_EQ(channel.cancels, 1);
    Advance(seconds(1));
    EXPECT_EQ(channel.cancels, 2);
}

TEST_F(MetadataChannelTest, OnlyALongEnough2xxStatusLineCountsAsConnected)
{
    struct Row {
        const char* line;
        // Whether this one line reports a connection. All rows share one stream, and both accepted
        // lines report, so the event is not limited to once per stream.
        bool connected;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\n", true},             //
        {"HTTP/1.1 200\r\n", true},                // 14 bytes
        {"HTTP/1.1 200\n", false},                 // 13 bytes
        {"HTTP/1.1 401 Unauthorized\r\n", false},  // before the login
        {"HTTP/1.1 404 Not Found\r\n", false},     //
        {"Content-Type: text/plain\r\n", false},
    };
    auto stream = Opened(1200);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        observer.events.clear();
        Header(row.line);
        EXPECT_EQ(observer.Count("connected"), row.connected ? 1u : 0u);
    }
}

TEST_F(MetadataChannelTest, BlankLineHandsTheCollectedHeaderLinesOver)
{
    auto stream = Opened(1200);
    Header("HTTP/1.1 401 Unauthorized\r\n");
    Header("WWW-Authenticate: Digest realm=\"x\"\r\n");
    // The blank line ends a response: it hands over the lines gathered so far, is not itself among
    // them, and starts a fresh list for the next response. A bare "\n" below does the same.
    Header("\r\n");
    Body("Error\r\n");  // the 401's body: no connection yet, but the consumer gets it
    EXPECT_EQ(observer.Count("connected"), 0u);
    Header("HTTP/1.1 200 OK\r\n");
    Header("Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n");
    Header("\n");
    ASSERT_EQ(observer.headers.size(), 2u);
    EXPECT_EQ(observer.headers[0], (std::vector<std::string>{"HTTP/1.1 401 Unauthorized\r\n",
                                                             "WWW-Authenticate: Digest realm=\"x\"\r\n"}));
    EXPECT_EQ(CMetadataHttpChannel::ExtractMultipartBoundary(observer.headers[1]), "--myboundary");
    EXPECT_TRUE(Body("--myboundary\r\n"));
    EXPECT_EQ(received, "Error\r\n--myboundary\r\n");
    EXPECT_EQ(observer.With("headers"), (std::vector<std::string>{"headers 2 0", "headers 2 0"}));
    // The status line accounts for one of the two; the other has followed by the time the first
    // part is delivered. Observers must therefore accept repeated connected reports.
    EXPECT_EQ(observer.Count("connected"), 2u);
}

TEST_F(MetadataChannelTest, BoundaryIsTheTextAfterBoundaryUpToASemicolon)
{
    using Lines = std::vector<std::string>;
    EXPECT_EQ(CMetadataHttpChannel::ExtractMultipartBoundary(Lines{"Content-Type: x; boundary=abc; q=1\r\n"}),
              "--abc");
    // Any header line may carry the boundary, not just Content-Type. The line ending is cut off
    // and "--" is put in front, so the result matches the delimiter as it stands in the body.
    EXPECT_EQ(CMetadataHttpChannel::ExtractMultipartBoundary(Lines{"A: b\r\n", "C: d boundary=zz\r\n"}),
              "--zz");
    // Without a boundary, or without any lines, the fallback is the literal "--boundary".
    EXPECT_EQ(CMetadataHttpChannel::ExtractMultipartBoundary(Lines{"Content-Type: text/plain\r\n"}),
              "--boundary");
    EXPECT_EQ(CMetadataHttpChannel::ExtractMultipartBoundary(Lines{}), "--boundary");
}

TEST_F(MetadataChannelTest, UnauthorizedEndsTheStreamForGood)
{
    for (unsigned short code : {401, 490}) {
        SCOPED_TRACE(code);
        channel.urls.clear();
        auto stream = Opened(1200);
        Fail(code);
        EXPECT_EQ(observer.events,
                  std::vector<std::string>{"error 1 " + kPath + " retry=0 " + std::to_string(code)});
        // Neither a reopen nor a silence check is left, so the two hours below pass without
        // another request.
        EXPECT_FALSE(scheduler.HasWaiting());
        Advance(seconds(7200));
        EXPECT_EQ(channel.urls.size(), 1u);
    }
}

TEST_F(MetadataChannelTest, FailureReopensAfterFifteenSecondsWithOneOpenAtATime)
{
    auto stream = Opened(1200);
    Fail(7);
    EXPECT_EQ(observer.With("error"), std::vector<std::string>{"error 1 " + kPath + " retry=1 7"});
    Fail(28);  // a second failure while the open waits adds none
    Advance(seconds(14));
    EXPECT_EQ(channel.urls.size(), 1u);
    Advance(seconds(1));
    EXPECT_EQ(channel.urls.size(), 2u);
    // A second open queued by the other failure would have shown up as a third URL by now.
    Advance(seconds(15));
    EXPECT_EQ(channel.urls.size(), 2u);
}

TEST_F(MetadataChannelTest, WatchdogWhileAnOpenWaitsOnlyNotesIt)
{
    // Ten seconds puts the re-armed watchdog ahead of the reopen that waits fifteen seconds after
    // the failure, which is the overlap this test needs.
    auto stream = Opened(10);
    Fail(7);
    Header("HTTP/1.1 200 OK\r\n");  // late line of the failed transfer: re-arms the watchdog
    observer.events.clear();
    Advance(seconds(10));
    EXPECT_EQ(observer.events, std::vector<std::string>{"log OnInactivity send request already pending"});
    // The watchdog must not cancel or queue here: the waiting open still runs at its own time,
    // five seconds later.
    EXPECT_EQ(channel.cancels, 0);
    Advance(seconds(5));
    EXPECT_EQ(channel.urls.size(), 2u);
}

TEST_F(MetadataChannelTest, CleanEndIsReportedAndReopenedLikeAFailure)
{
    auto stream = Opened(1200);
    Header("HTTP/1.1 200 OK\r\n");
    Header("\r\n");
    Body("--myboundary\r\n");
    observer.events.clear();
    // A chunk of a single zero byte marks the end of the stream. It is answered with false,
    // reported as 104 and kept from the consumer.
    EXPECT_FALSE(Body(std::string(1, '\0')));
    EXPECT_EQ(observer.events, std::vector<std::string>{"error 1 " + kPath + " retry=1 104"});
    EXPECT_EQ(received, "--myboundary\r\n");
    EXPECT_NEAR(SecondsToFirstDue(), 15.0, 0.5);
    Advance(seconds(15));
    EXPECT_EQ(channel.urls.size(), 2u);
}

TEST_F(MetadataChannelTest, DestructionCancelsEverythingAndReportsTheClose)
{
    auto stream = Opened(1200);
    // Leaves a reopen waiting, so that destruction has a task to remove. A task left behind would
    // run into a destroyed stream.
    Fail(7);
    stream.reset();
    EXPECT_EQ(observer.events.back(), "closed");
    EXPECT_EQ(channel.cancels, 1);
    EXPECT_FALSE(scheduler.HasWaiting());
}

TEST_F(MetadataChannelTest, FullSchedulerIsNotedThroughTheObserver)
{
    // With no room for tasks neither constructor can queue its open. Both still finish, and each
    // logs its own message.
    scheduler.SetLimit(0, 0);
    auto stream = Make(1200);
    auto byUrl = std::make_unique<CMetadataHttpChannel>(
        "http://x/y", [](const char*, unsigned) { return true; }, nullptr, channel, scheduler, observer, 20,
        1);
    EXPECT_EQ(observer.events,
              (std::vector<std::string>{"log build url constructor unable to queue a send request",
                                        "log url constructor unable to queue a send request"}));
}

TEST_F(MetadataChannelTest, EmptyConsumerIsAProgrammingFault)
{
    // An empty consumer passes construction and the open; the fault appears when the first data
    // arrives and the empty std::function is called.
    auto stream = std::make_unique<CMetadataHttpChannel>(SUrlBase("cam", false, 80), kPath, nullptr, nullptr,
                                                         channel, scheduler, observer, 1200);
    scheduler.RunAllDue();
    EXPECT_THROW(Body("x"), std::bad_function_call);
}

// Forwards to the device's real "ConnectedState" observer and records too.
class TeeObserver : public RecordingObserver {
public:
    // Keeps a reference, so the real observer must outlive this one. Callbacks not overridden here
    // are recorded but do not reach it.
    explicit TeeObserver(ipcam::IChannelObserver& real) : m_real(real) {}
    void OnError(int scheme, const std::string& path, bool retry, unsigned short code, const char* data,
                 unsigned length) override
    {
        RecordingObserver::OnError(scheme, path, retry, code, data, length);
        m_real.OnError(scheme, path, retry, code, data, length);
    }
    void OnConnected(int scheme, const std::string& path) override
    {
        RecordingObserver::OnConnected(scheme, path);
        m_real.OnConnected(scheme, path);
    }
    // Not recorded, unlike the others, so no "closed" entry appears in the events of the camera
    // tests.
    void OnClosed() override { m_real.OnClosed(); }

private:
    ipcam::IChannelObserver& m_real;
};

// The event stream of camera-sim over a real "CurlContinuous" channel.
class CameraEventStreamTest : public camerasim::CameraSimTest {
protected:
    void SetUp() override
    {
        ClearSim();
        real->SetName("127.0.0.1");
    }
    // The stream's consumer writes to received, which is declared after stream and so destroyed
    // before it. Ending the stream here, even after a failed assertion, keeps that callback from
    // touching a dead string.
    void TearDown() override { stream.reset(); }

    void Open(int timeout)
    {
        stream = std::make_unique<CMetadataHttpChannel>(
            SUrlBase("127.0.0.1", false, static_cast<uint16_t>(sim->http)), kPath,
            [this](const char* data, unsigned length) {
                received.append(data, length);
                return true;
            },
            nullptr, *channel, scheduler, observer, timeout);
    }
    // Counts from the last time the events were cleared. Without clearing, an earlier connection
    // already satisfies the wait.
    bool WaitConnected(size_t count)
    {
        return loop.RunUntil([&] { return observer.Count("connected") >= count; });
    }
    size_t Attaches() { return sim->Targets("/cgi-bin/eventManager.cgi").size(); }
    // Reads the character after Connected=" (11 characters) from each status document the host
    // received, giving a history such as "1", "0", "1". Documents without that attribute are
    // skipped.
    std::vector<std::string> States()
    {
        std::vector<std::string> states;
        for (const auto& doc : host.Documents(host::kClassStatusXml)) {
            const size_t at = doc.find("Connected=\"");
            if (at != std::string::npos) states.push_back(doc.substr(at + 11, 1));
        }
        return states;
    }
    // The code goes into the JSON unescaped, so it must be plain text. Push("AlarmLocal", 2) posts
    // {"code": "AlarmLocal", "action": "Start", "index": 2}.
    void Push(const std::string& code, int index)
    {
        sim->Post("/event", R"({"code": ")" + code + R"(", "action": "Start", "index": )" +
                                std::to_string(index) + "}");
    }

    HostRecorder host;
    // Declaration order matters from here on: the executor uses the scheduler, the loop and
    // channel use both, and observer refers to real. Destruction runs in reverse, so users go
    // before what they use.
    httptest::Scheduler scheduler;
    ipcam::CCurlHttpRequestExe executor{scheduler};
    httptest::Loop loop{executor, scheduler};
    std::unique_ptr<ipcam::IHttpChannel> channel =
        ipcam::CreateHttpChannel("CurlContinuous", {}, 3, "", false, {&executor, &scheduler});
    std::unique_ptr<ipcam::IChannelObserver> real = ipcam::CreateChannelObserver("ConnectedState", 4);
    TeeObserver observer{*real};
    std::unique_ptr<CMetadataHttpChannel> stream;
    std::string received;
};

TEST_F(CameraEventStreamTest, PushedPartsArriveInOrder)
{
    Open(1200);
    ASSERT_TRUE(WaitConnected(1));
    Push("VideoMotion", 0);
    Push("AlarmLocal", 2);
    Push("VideoMotion", 1);
    // Index 1 belongs to the last event pushed and to no other, so with delivery in order the two
    // before it have arrived too.
    ASSERT_TRUE(loop.RunUntil([&] { return received.find("index=1") != std::string::npos; }));
    const size_t first = received.find("Code=VideoMotion;action=Start;index=0");
    const size_t second = received.find("Code=AlarmLocal;action=Start;index=2");
    const size_t third = received.find("Code=VideoMotion;action=Start;index=1");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, second);
    // npos is the largest size_t, so a missing second part fails here.
    EXPECT_LT(second, third);
    EXPECT_EQ(observer.Count("error"), 0u);
    EXPECT_EQ(States(), std::vector<std::string>{"1"});
}

TEST_F(CameraEventStreamTest, CleanEndAndCutBothReopenAndAreReported)
{
    struct Row {
        const char* command;
        const char* error;
    } rows[] = {{"end", " retry=1 104"}, {"cut", " retry=1 56"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        host.Clear();
        real->SetName("127.0.0.1");  // as for the device's next connection
        observer.events.clear();
        // Restarts the simulator's request record, so the two attaches expected below are this
        // row's open and its reopen.
        ClearSim();
        Open(1200);
        ASSERT_TRUE(WaitConnected(1));
        // Taken before the command is sent, because the fifteen seconds are measured from about
        // the moment the stream breaks.
        const ipcam::SteadyTime mark = scheduler.Now();
        sim->Post(std::string("/events/") + row.command, "{}");
        ASSERT_TRUE(loop.RunUntil([&] { return observer.Count("error") == 1; }));
        EXPECT_EQ(observer.With("error"), std::vector<std::string>{"error 1 " + kPath + row.error});
        EXPECT_EQ(States(), (std::vector<std::string>{"1", "0"}));
        httptest::ExpectDueIn(scheduler, 15.0, mark);

        // Makes the next wait depend on the reopened stream rather than on the first connection's
        // events.
        observer.events.clear();
        loop.SkipToFirstDue();
        ASSERT_TRUE(WaitConnected(1));
        EXPECT_EQ(Attaches(), 2u);
        EXPECT_EQ(States(), (std::vector<std::string>{"1", "0", "1"}));
        stream.reset();
    }
}

TEST_F(CameraEventStreamTest, SilenceReopensTheStream)
{
    // First open: the camera takes the request and never answers; one minute later it is closed.
    sim->Fault(R"({"kind": "stall", "path": "/cgi-bin/eventManager.cgi", "count": 1})");
    const ipcam::SteadyTime mark = scheduler.Now();
    // The timeout of ten does not shorten the first wait: until the camera has sent something, the
    // one-minute limit holds.
    Open(10);
    ASSERT_TRUE(loop.RunUntil([&] { return Attaches() == 1; }));
    httptest::ExpectDueIn(scheduler, 60.0, mark);
    loop.SkipToFirstDue();
    loop.Pass();
    EXPECT_EQ(observer.With("error"), std::vector<std::string>{"error 1 " + kPath + " retry=1 103"});
    // The fault covers one request, so this reopen gets an answer.
    loop.SkipToFirstDue();
    ASSERT_TRUE(WaitConnected(1));

    // The camera falls silent: closed after the stored timeout.
    sim->Post("/events/pause", "{}");
    // Takes in what the camera sent before the pause, since received data would restart the
    // silence limit and shift the due time.
    loop.Pass();
    loop.SkipToFirstDue();
    loop.Pass();
    EXPECT_EQ(observer.Count("error"), 2u);
    // The leading "0" comes from the stalled open: a stream that never connected still reports a
    // lost connection.
    EXPECT_EQ(States(), (std::vector<std::string>{"0", "1", "0"}));
    loop.SkipToFirstDue();
    ASSERT_TRUE(WaitConnected(2));
    EXPECT_EQ(Attaches(), 3u);
}

TEST_F(CameraEventStreamTest, UnauthorizedStopsReopening)
{
    sim->Fault(R"({"kind": "status", "status": 401, "path": "/cgi-bin/eventManager.cgi"})");
    Open(1200);
    ASSERT_TRUE(loop.RunUntil([&] { return observer.Count("error") == 1; }));
    EXPECT_EQ(observer.With("error"), std::vector<std::string>{"error 1 " + kPath + " retry=0 401"});
    EXPECT_EQ(observer.Count("connected"), 0u);
    // Executor and channel share this scheduler, so neither a reopen, a silence check nor a
    // transfer task is left waiting.
    EXPECT_FALSE(scheduler.HasWaiting());
    EXPECT_EQ(States(), std::vector<std::string>{"0"});
}

}  // namespace
