// The session driver without a camera: keep-alive modes, the last-error record, presentation
// times against a set server clock and a camera clock that jumps back, transport choice and the
// 404 fall-back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/rtsp/BaseTransport.h"
#include "platform/rtsp/Options.h"
#include "rtsp/HolticRtspCommandHandler.h"
#include "tests/support/HostRecorder.h"

namespace {

// The time TestClock() hands to each TestOwner, in milliseconds. It is shared by the whole program
// and keeps its value from one test to the next, so a test that checks times sets it first.
pt::datetime g_now = 0;
pt::datetime TestClock()
{
    return g_now;
}

// A driver that can be built without a camera: the frame callbacks drop what they get, and the
// constructor installs TestClock() so that g_now is the server time. The using line makes
// RecordError() callable from the tests.
class TestOwner : public HolticRtspCommandHandler {
public:
    TestOwner() : HolticRtspCommandHandler(3, 1, 0, nullptr) { SetClock(&TestClock); }
    int GetWidth() override { return 0; }
    int GetHeight() override { return 0; }
    void OnVideoFrame(uint32_t, uint8_t, uint32_t, uint8_t, const timeval&) override {}
    void OnAudioFrame(uint32_t, uint32_t, const timeval&) override {}
    void OnFrameTimes(const timeval&, const timeval&, ext::FrameFlags) override {}
    using HolticRtspCommandHandler::RecordError;
};

// A loopback port with nobody listening: connecting fails without any wait on the network.
std::string ClosedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address asks for port 0, which lets the kernel pick a free port; getsockname()
    // then reads back which one. The socket never listens, and closing it gives the port up, so a
    // later connect on loopback is refused at once.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return std::to_string(ntohs(a.sin_port));
}

timeval Tv(int64_t sec, int64_t usec)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(sec);
    tv.tv_usec = static_cast<suseconds_t>(usec);
    return tv;
}

constexpr int64_t kNowUnix = 1700000000;  // the server clock in these tests

}  // namespace

TEST(RtspSessionDriver, KeepAliveModeNames)
{
    const struct {
        const char* text;
        KeepAliveMode mode;
    } cases[] = {
        {"GET_PARAMETER", kKeepAliveGetParameter}, {"set_parameter", kKeepAliveSetParameter},
        {"options", kKeepAliveOptions},            {"NONE", kKeepAliveNone},
        {"Auto", kKeepAliveAuto},                  {"OPTIONSX", kKeepAliveUnrecognised},  // equal length only
        {"", kKeepAliveUnrecognised},              {"keepalive", kKeepAliveUnrecognised},
    };
    // Names match in any letter case but only as a whole: "OPTIONSX" starts with a valid name and
    // is still unrecognised. Empty text is unrecognised too, not Auto.
    for (const auto& c : cases) EXPECT_EQ(ParseKeepAliveMode(c.text), c.mode) << c.text;
}

TEST(RtspSessionDriver, WarningAndFailureCodes)
{
    // The warning band is 2001 to 2004 inclusive; 2000 and 2005 probe its two edges. Any other
    // nonzero code here, negative ones included, is a failure.
    for (int32_t code : {2001, 2002, 2003, 2004}) {
        EXPECT_TRUE(IsStreamWarningCode(code));
        EXPECT_FALSE(IsStreamFailureCode(code));
    }
    for (int32_t code : {-1, -111, 401, 454, 2000, 2005}) {
        EXPECT_FALSE(IsStreamWarningCode(code));
        EXPECT_TRUE(IsStreamFailureCode(code));
    }
    // Zero means no error, so a loop waiting for a failure code does not stop on an empty record.
    EXPECT_FALSE(IsStreamFailureCode(0));
}

// The record holds one error. A failure replaces whatever is there (454 gives way to 401, 2004 to
// -1), while a warning replaces only another warning or an empty record. The text is "context:
// message", or "context error code N" when the message is null or empty.
TEST(RtspSessionDriver, ErrorTextsAndAWarningNeverHidesAFailure)
{
    HostRecorder host;
    TestOwner owner;
    owner.RecordError(454, "RTSP PLAY", "Session Not Found");
    EXPECT_EQ(owner.LastError().text, "RTSP PLAY: Session Not Found");
    owner.RecordError(2004, "ClientDataProc", "No bytes in frame");
    EXPECT_EQ(owner.LastError().code, 454);  // the failure waits for the owner
    owner.RecordError(401, "RTSP DESCRIBE", nullptr);
    EXPECT_EQ(owner.LastError().code, 401);
    EXPECT_EQ(owner.LastError().text, "RTSP DESCRIBE error code 401");
    // Without this the stored 401 would keep out both warnings that follow.
    owner.LastError().Clear();
    owner.RecordError(2003, "ClientDataProc", "x");
    owner.RecordError(2004, "ClientDataProc", "");
    EXPECT_EQ(owner.LastError().code, 2004);
    EXPECT_EQ(owner.LastError().text, "ClientDataProc error code 2004");
    owner.RecordError(-1, "RTSP AFTER SETUP", "Failed to initialize Video Subsession");
    EXPECT_EQ(owner.LastError().code, -1);
}

TEST(RtspSessionDriver, PresentationTimeAgainstServerClock)
{
    HostRecorder host;
    TestOwner owner;
    // Below, T stands for this instant. The offset is server time minus camera time in
    // milliseconds, and each step starts from the offset the step before it left.
    g_now = pt::utodatetime(kNowUnix);

    // No seconds at all: the server's time, and the offset anchored to it.
    timeval p = Tv(0, 500000);
    EXPECT_EQ(owner.AdjustPresentationTime(p), g_now);
    // The camera time is 500 ms after the Unix epoch, so the offset is the whole distance from
    // there to T: 1700000000000 - 500 = 1699999999500 ms.
    EXPECT_EQ(owner.DriftOffsetMs(), g_now - pt::utodatetime(0) - 500);
    // The call also writes the adjusted time back into its argument, so p now holds T instead of
    // the camera's time.
    EXPECT_EQ(p.tv_sec, kNowUnix);
    EXPECT_EQ(p.tv_usec, 0);

    // A camera 30 s behind: anchored once, then camera time plus the offset.
    p = Tv(kNowUnix - 30, 0);
    EXPECT_EQ(owner.AdjustPresentationTime(p), g_now);
    EXPECT_EQ(owner.DriftOffsetMs(), 30000);
    g_now += 40;
    p = Tv(kNowUnix - 30, 40000);
    EXPECT_EQ(owner.AdjustPresentationTime(p), pt::utodatetime(kNowUnix) + 40);
    EXPECT_EQ(p.tv_usec, 40000);

    // Within 60999 ms the offset holds; one millisecond beyond, it re-anchors.
    p = Tv(kNowUnix - 30 - 60, 0);
    // Camera T - 90 s plus the 30 s offset gives T - 60 s. The server is at T + 999 ms, so the gap
    // is exactly 60999 ms and the offset stays.
    g_now = pt::utodatetime(kNowUnix) + 999;
    EXPECT_EQ(owner.AdjustPresentationTime(p), pt::utodatetime(kNowUnix - 60));
    EXPECT_EQ(owner.DriftOffsetMs(), 30000);
    // The same camera time is now 61000 ms off, so the server's time is returned and the offset
    // becomes 1000 + 90000 = 91000 ms.
    g_now = pt::utodatetime(kNowUnix) + 1000;
    p = Tv(kNowUnix - 30 - 60, 0);  // the call rewrote it
    EXPECT_EQ(owner.AdjustPresentationTime(p), g_now);
    EXPECT_EQ(owner.DriftOffsetMs(), 91000);

    // A 2-minute jump of the camera clock re-anchors at once.
    p = Tv(kNowUnix - 30 - 60 + 120, 0);
    // Camera T + 30 s plus 91 s would be T + 121 s against a server at T + 1 s. The 120 s gap is
    // over the limit, and the new offset is 1 s - 30 s = -29000 ms.
    EXPECT_EQ(owner.AdjustPresentationTime(p), g_now);
    EXPECT_EQ(owner.DriftOffsetMs(), -29000);

    // Server-time mode: the arrival time, whatever the camera says.
    owner.SetServerTimeMode(true);
    g_now += 1234;
    p = Tv(5, 0);
    EXPECT_EQ(owner.AdjustPresentationTime(p), g_now);
    // The mode bypasses the offset without touching it: a camera time of 5 s would otherwise have
    // forced a new anchor.
    EXPECT_EQ(owner.DriftOffsetMs(), -29000);
}

TEST(RtspSessionDriver, SchemesWithoutTransportMakeNoClient)
{
    HostRecorder host;
    // Both addresses parse, yet Start() leaves the session without a client. That is not an error,
    // so the record stays empty, and FdSet() gives -1 because there is no descriptor to watch.
    for (const char* uri : {"http://127.0.0.1/live", "rtsp://127.0.0.1/live#transport=none"}) {
        TestOwner owner;
        ASSERT_EQ(owner.StreamUri().Parse(uri), 0);
        owner.Start();
        EXPECT_EQ(owner.Client(), nullptr) << uri;
        EXPECT_EQ(owner.LastError().code, 0);
        DescriptorSet r, w, e;
        EXPECT_EQ(owner.FdSet(&r, &w, &e), -1) << uri;
    }
}

TEST(RtspSessionDriver, FragmentKeepAliveAndTransportOptions)
{
    HostRecorder host;
    const std::string port = ClosedPort();
    const struct {
        const char* fragment;
        KeepAliveMode mode;
        // The expected "post_receiver_reports" text; empty where the keep-alive choice leaves the
        // option without a value.
        const char* receiverReports;
    } cases[] = {
        {"", kKeepAliveAuto, ""},
        {"#tunnel_alive=options", kKeepAliveOptions, ""},
        {"#tunnel_alive=bogus", kKeepAliveUnrecognised, "false"},  // counts as None for reports
        {"#tunnel_alive=None", kKeepAliveNone, "false"},
        {"#RR_override=1", kKeepAliveAuto, "false"},
    };
    for (const auto& c : cases) {
        TestOwner owner;
        ASSERT_EQ(owner.StreamUri().Parse("rtsp://127.0.0.1:" + port + "/live" + c.fragment), 0);
        owner.Start();
        ASSERT_NE(owner.Client(), nullptr) << c.fragment;
        EXPECT_EQ(owner.GetKeepAliveMode(), c.mode) << c.fragment;
        const auto& options = *owner.TransportOptions();
        EXPECT_EQ(options.Get("post_receiver_reports"), c.receiverReports) << c.fragment;
        // These three options are the same for every fragment.
        EXPECT_EQ(options.Get("user_agent"), "e (LIVE555 Streaming Media v2016.11.28)");
        EXPECT_EQ(options.Get("backchannel_audio"), "unsupported");
        EXPECT_EQ(options.Get("RBuffSize"), "50000");
        // No pass has run yet, so the closed port has not been noticed: the state tells that the
        // request was issued, not that anyone received it.
        EXPECT_EQ(owner.State(), kRtspOptionsSent);
        owner.Stop();
    }
}

// An rtsph address starts on the tunnelling transport. After a 404 the next Start() uses plain
// RTSP on the port from the address, not on a default one.
TEST(RtspSessionDriver, FallBackAfter404KeepsTheRtspPort)
{
    HostRecorder host;
    const std::string port = ClosedPort();
    TestOwner owner;
    ASSERT_EQ(owner.StreamUri().Parse("rtsph://127.0.0.1:" + port + "/live"), 0);
    owner.Start();
    ASSERT_NE(owner.Transport(), nullptr);
    EXPECT_STREQ(owner.Transport()->GetName(), "CurlTransport");
    EXPECT_EQ(owner.TransportOptions()->Get("secure"), "false");
    owner.Stop();
    owner.OnRtspError(404, "Not Found");
    EXPECT_TRUE(owner.FallbackToPlainRtsp());
    EXPECT_EQ(owner.LastError().code, 404);
    // The fall-back is remembered apart from the error record, so clearing the record does not
    // undo it for the next Start().
    owner.LastError().Clear();
    owner.Start();
    ASSERT_NE(owner.Transport(), nullptr);
    EXPECT_EQ(owner.Transport()->GetStreamUri().type_, 1);
    EXPECT_EQ(owner.Transport()->GetStreamUri().port_, port);
    EXPECT_EQ(owner.StreamUri().type_, 6);  // the stored address is unchanged

    // An explicit transport is never replaced.
    TestOwner chosen;
    ASSERT_EQ(chosen.StreamUri().Parse("rtsp://127.0.0.1:" + port + "/live#transport=udp"), 0);
    chosen.OnRtspError(404, "Not Found");
    chosen.Start();
    ASSERT_NE(chosen.Transport(), nullptr);
    EXPECT_EQ(chosen.Transport()->GetStreamUri().type_, 2);
}

namespace {

// Runs passes of the driver's loop until `done` or the pass limit.
template <class Done>
void RunPasses(TestOwner& owner, Done done, int limit = 200)
{
    // `done` is tested before each pass, so a condition that already holds costs none. Reaching
    // the limit is not reported; callers check their condition again afterwards.
    for (int pass = 0; pass < limit && !done(); ++pass) {
        DescriptorSet r, w, e;
        owner.FdSet(&r, &w, &e);
        if (PollDescriptorSets(&r, &w, &e, 20) <= 0) {
            // After a timeout or a failed poll no descriptor counts as ready, so the sets are
            // emptied. Perform() still runs, for work that needs no ready descriptor.
            r.Zero();
            w.Zero();
            e.Zero();
        }
        owner.Perform(&r, &w, &e);
    }
}

}  // namespace

TEST(RtspSessionDriver, RefusedConnectionIsRecordedAndTheSessionCanStartAgain)
{
    HostRecorder host;
    TestOwner owner;
    ASSERT_EQ(owner.StreamUri().Parse("rtsp://127.0.0.1:" + ClosedPort() + "/live"), 0);
    owner.Start();
    // The refusal shows up only while the loop runs, since Start() itself just issues the request.
    RunPasses(owner, [&] { return IsStreamFailureCode(owner.LastError().code); });
    EXPECT_TRUE(IsStreamFailureCode(owner.LastError().code)) << owner.LastError().text;
    owner.LastError().Clear();
    owner.Stop();
    EXPECT_EQ(owner.Client(), nullptr);
    EXPECT_EQ(owner.Transport(), nullptr);
    owner.Start();
    EXPECT_NE(owner.Client(), nullptr);
    EXPECT_EQ(owner.State(), kRtspOptionsSent);
}


// Stops a session in the short state between connecting and exchanging any data, then checks that
// the restart opens a fresh connection and sends its own OPTIONS on it.
TEST(RtspSessionDriver, StoppedRightAfterItsTransportConnectedStartsAgainWithARequest)
{
    HostRecorder host;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The kernel completes connections into this backlog without an accept(), so the driver can
    // reach the connected state while the test has accepted nothing. Both connections wait here
    // until the last loop takes them.
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

    TestOwner owner;
    ASSERT_EQ(owner.StreamUri().Parse("rtsp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/live"), 0);
    owner.Start();
    RunPasses(owner, [&] { return owner.State() == kRtspTransportConnected; });
    ASSERT_EQ(owner.State(), kRtspTransportConnected);
    owner.Stop();
    // The stop is a logged transition like any other.
    const std::vector<std::string> lines = host.LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("-> CLOSED"), std::string::npos) << lines.back();
    // A pass over the stopped session takes no client of its own.
    DescriptorSet r, w, e;
    owner.FdSet(&r, &w, &e);
    EXPECT_EQ(owner.Client(), nullptr);
    owner.Start();
    EXPECT_EQ(owner.State(), kRtspOptionsSent);
    // The new connection (the second accepted) carries the new session's OPTIONS.
    fcntl(listener, F_SETFL, O_NONBLOCK);
    std::vector<int> accepted;
    std::string received;
    RunPasses(owner, [&] {
        // The listener is non-blocking, so accept() returns -1 once the backlog is empty.
        // Connections come out in the order they were made: index 0 is the stopped session, index
        // 1 the restarted one.
        for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0;) accepted.push_back(fd);
        if (accepted.size() < 2) return false;
        char buffer[512];
        // This thread also drives the session, so a blocking read would stall the sender it waits
        // for. The request may arrive in pieces; they are gathered until the blank line that ends
        // its headers.
        const ssize_t n = recv(accepted[1], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) received.append(buffer, static_cast<size_t>(n));
        return received.find("\r\n\r\n") != std::string::npos;
    });
    EXPECT_EQ(received.rfind("OPTIONS rtsp://127.0.0.1:", 0), 0u) << received;
    for (int fd : accepted) close(fd);
    close(listener);
    owner.Stop();
}

namespace {

int64_t UnixMs(const timeval& tv) { return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000; }

// The inverse of UnixMs() for whole milliseconds: 1700000000040 becomes 1700000000 s and 40000 us.
timeval At(int64_t unixMs) { return Tv(unixMs / 1000, (unixMs % 1000) * 1000); }

}  // namespace

// A 7 s step back is too small for the 60999 ms check, so AdjustStreamTime() has to notice it from
// the stream's own earlier times, kept in StreamTimeline.
TEST(RtspSessionDriver, ACameraClockJumpingBackKeepsTheStreamMonotonicAndReanchorsTheOffset)
{
    HostRecorder host;
    TestOwner driver;
    StreamTimeline video;
    constexpr int64_t kStart = 1700000000000LL;
    g_now = pt::kUnixEpoch + kStart;
    std::vector<int64_t> delivered;
    int64_t camera = kStart;
    // 25 frames 40 ms apart cover one second, with camera and server clocks equal. The camera then
    // resumes at kStart - 6000 while the server is at kStart + 1000, which calls for an offset of
    // 7000 ms.
    for (int i = 0; i < 25; ++i, camera += 40, g_now += 40) {
        timeval t = At(camera);
        driver.AdjustStreamTime(video, t, "video");
        delivered.push_back(UnixMs(t));
    }
    // An encoder restart: the camera clock goes back 7 s (within the 61-second limit).
    camera -= 7000;
    for (int i = 0; i < 25; ++i, camera += 40, g_now += 40) {
        timeval t = At(camera);
        driver.AdjustStreamTime(video, t, "video");
        delivered.push_back(UnixMs(t));
    }
    // A delivered time may fall at most one frame interval behind the one before it. The last
    // frame is compared with g_now - 40 because the loop has already moved the clock past it.
    for (size_t i = 1; i < delivered.size(); ++i) EXPECT_GE(delivered[i], delivered[i - 1] - 40) << i;
    // Re-anchored once: the times after the jump run on 40 ms apart close to the server clock.
    EXPECT_LE(std::abs(delivered.back() - (g_now - pt::kUnixEpoch - 40)), 80);
    // Index 25 is the first frame after the jump, so 29 and 30 both lie beyond the correction.
    EXPECT_EQ(delivered[30] - delivered[29], 40);
}

TEST(RtspSessionDriver, EachStreamKeepsItsOwnLatestTime)
{
    HostRecorder host;
    TestOwner driver;
    StreamTimeline video, audio;
    constexpr int64_t kStart = 1700000000000LL;
    g_now = pt::kUnixEpoch + kStart + 500;
    timeval v = At(kStart + 500);
    driver.AdjustStreamTime(video, v, "video");
    // Audio a little behind video is no step back of its own.
    timeval a = At(kStart + 300);
    // With one latest time for both streams, this audio frame would look like a 200 ms step back
    // from the video and could move the offset. It passes unchanged.
    driver.AdjustStreamTime(audio, a, "audio");
    EXPECT_EQ(UnixMs(a), kStart + 300);
    EXPECT_EQ(driver.DriftOffsetMs(), 0);
}
