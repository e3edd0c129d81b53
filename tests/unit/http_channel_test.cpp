/*
 * Runs the HTTP channels against a simulated camera on the loopback interface and checks which
 * callback ends a request, with what status and bytes. A test arms the camera's reply first, then
 * builds a channel with Make and starts a request with Send, or with Fetch, which also turns the
 * loop until the request ends. The channels of one test share the fixture's executor and
 * scheduler. A transfer moves only while the loop turns, and a refused request reports back only
 * once the scheduler's clock has passed the refusal delay. The last two tests need no camera: they
 * check the factory and the option parser alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipcam/CurlHttpChannel.h"
#include "ipcam/DeviceEndpoint.h"
#include "tests/support/CameraSim.h"
#include "tests/support/HostRecorder.h"
#include "tests/support/HttpTestSupport.h"

using ipcam::CreateHttpChannel;
using ipcam::IHttpChannel;
using ipcam::SHttpCredentials;

namespace {

// What the callbacks of one request left behind. Send's callbacks write into it by reference, so
// it must stay in place until the request has ended or was cancelled.
struct Outcome {
    bool done = false;
    // Tells the two endings apart: true when the data callback ended the request, false when the
    // error callback did.
    bool viaData = false;
    // Sticky: one buffered data call made outside a posted task sets it for good.
    bool outsidePostedTask = false;
    // Only the error callback sets this, so a success leaves 0. HTTP statuses, libcurl codes and
    // the channel's own refusal codes share this one number: 404 is a reply, CURLE_COULDNT_CONNECT
    // is a failed transfer.
    unsigned short status = 0;
    std::string bytes;  // what the final callback received, the trailing zero byte included
    // Filled by streaming requests only; the closing zero byte goes to bytes instead.
    std::vector<std::string> chunks;
};

// camera-sim's targets for these tests: the store answers kOk, kEmpty and kSlow; the others are
// made by faults that each test arms.
const std::string kOk = "/cgi-bin/magicBox.cgi?action=hello";
const std::string kEmpty = "/cgi-bin/magicBox.cgi?action=empty";
const std::string kSlow = "/cgi-bin/magicBox.cgi?action=slow";

class HttpChannelTest : public camerasim::CameraSimTest {
protected:
    // Hides the base's function of the same name, so it has to call that one itself, and first:
    // sim is used on the next line. The replies are stored without a line end; the camera sends
    // "hello" as "hello\r\n", which is what kHello expects.
    static void SetUpTestSuite()
    {
        CameraSimTest::SetUpTestSuite();
        sim->Post("/store", R"({"replies": {"magicBox.cgi?action=hello": "hello", "magicBox.cgi?action=empty": "",
                                            "magicBox.cgi?action=slow": "slow"}})");
    }
    void SetUp() override
    {
        CameraSimTest::SetUp();
        // Tests start with no login asked for; those about logins switch one on after this.
        sim->Auth("none");
    }

    // A reply of status with the body "status N".
    static std::string Status(int status)
    {
        // The number is part of the path, so faults for different statuses do not collide:
        // Status(404) arms and returns "/status/404" with the body "status 404". The caller still
        // has to turn the path into a URL.
        const std::string path = "/status/" + std::to_string(status);
        sim->Fault(R"({"kind": "status", "path": ")" + path + R"(", "status": )" + std::to_string(status) +
                   R"(, "body": "status )" + std::to_string(status) + R"("})");
        return path;
    }
    // kSlow answered after ms milliseconds.
    static std::string Slow(int ms)
    {
        // The division is by a double because an integer division would turn 300 ms into 0
        // seconds; this way 300 becomes 0.300000.
        sim->Fault(R"({"kind": "delay", "path": ")" + kSlow + R"(", "seconds": )" + std::to_string(ms / 1000.0) + "}");
        return kSlow;
    }
    // A chunked reply of n chunks "chunk I\n".
    static std::string Chunks(int n)
    {
        const std::string path = "/chunks/" + std::to_string(n);
        std::string chunks;
        // The doubled backslash puts a JSON escape in the request, which the camera's parser turns
        // into a line feed. Chunks(2) builds the list "chunk 0\n", "chunk 1\n", with a comma
        // before every item but the first.
        for (int i = 0; i < n; ++i) chunks += std::string(i ? ", " : "") + "\"chunk " + std::to_string(i) + "\\n\"";
        sim->Fault(R"({"kind": "body", "path": ")" + path + R"(", "chunks": [)" + chunks + "]}");
        return path;
    }
    // The value of key in the last logged request that has one.
    static std::string Last(const std::string& log, const std::string& key)
    {
        const std::vector<std::string> values = camerasim::CameraSim::Values(log, key);
        // A log without the key gives an empty string, which keeps back() off an empty vector.
        return values.empty() ? std::string() : values.back();
    }
    // The camera's HTTP port refuses connections until the faults are cleared.
    static std::string Refused()
    {
        // This hits every plain HTTP request, not one path, so a test that goes on afterwards must
        // call ClearFaults first.
        sim->Fault(R"({"kind": "refuse", "scheme": "http"})");
        return sim->Http(kOk);
    }

    // The defaults log in successfully: type 3 accepts a Basic or a Digest login, and admin with
    // secret is the pair the camera takes. The services point into the fixture, so a channel must
    // be gone before the fixture is.
    std::unique_ptr<IHttpChannel> Make(const char* type = "cURL", int auth = 3, const std::string& options = "",
                                       bool verifyTls = true, SHttpCredentials credentials = {"admin", "secret"})
    {
        return CreateHttpChannel(type, credentials, auth, options, verifyTls, services);
    }

    // Sends a GET; the outcome fills in from the callbacks.
    void Send(IHttpChannel& channel, const std::string& url, Outcome& outcome, unsigned timeout = 10,
              bool continuous = false)
    {
        channel.SendRequest(
            url, 5, timeout, &ipcam::PrepareGet, nullptr,
            [&outcome, continuous, this](const char* data, unsigned size) {
                // Buffered replies must arrive from a task posted to the loop. Streaming requests
                // are exempt, and their outcomes never show a violation.
                outcome.outsidePostedTask |= !loop.inPosted && !continuous;
                // A stream ends with a call carrying a single zero byte; anything else is a chunk.
                // A test's chunks must therefore never be one lone zero byte.
                if (continuous && !(size == 1 && data[0] == '\0')) {
                    outcome.chunks.emplace_back(data, size);
                    return true;
                }
                outcome.done = outcome.viaData = true;
                outcome.bytes.assign(data, size);
                return true;
            },
            [&outcome, this](unsigned short status, const char* data, unsigned size) {
                outcome.done = true;
                outcome.status = status;
                outcome.bytes.assign(data, size);
                // The false matters: ReceiveErrorAsksForANewDescription checks that the loop gets
                // true in spite of it.
                return false;
            });
    }
    Outcome Fetch(IHttpChannel& channel, const std::string& url, unsigned timeout = 10, bool continuous = false)
    {
        Outcome outcome;
        Send(channel, url, outcome, timeout, continuous);
        // ASSERT_TRUE cannot be used in a function that returns a value. After a timeout the
        // caller gets an outcome with done still false and status 0.
        EXPECT_TRUE(loop.RunUntil([&] { return outcome.done; })) << url;
        return outcome;
    }
    // Moves the scheduler's clock past the refusal delay and runs what fell due.
    void AfterRefusalDelay()
    {
        // One millisecond beyond the delay makes the refusals due without sleeping. Only the
        // scheduler's clock jumps; the camera's delays run on in real time.
        scheduler.offset += std::chrono::milliseconds(ipcam::CCurlHttpChannel::kRefusalDelayMs + 1);
        scheduler.RunAllDue();
    }

    // The order of these four members counts: the executor, the services and the loop refer to
    // members above them, which must be built earlier and destroyed later.
    httptest::Scheduler scheduler;
    ipcam::CCurlHttpRequestExe executor{scheduler};
    ipcam::SHttpChannelServices services{&executor, &scheduler};
    httptest::Loop loop{executor, scheduler};
};

// The length is given because a string made from "\0" alone would be empty. It closes each
// buffered reply and, alone, marks the clean end of a stream.
const std::string Z("\0", 1);
const std::string kHello = "hello\r\n";

TEST_F(HttpChannelTest, StatusDecidesWhichCallbackRuns)
{
    // The code is 0 wherever the data callback runs, even for an accepted 401, because that
    // callback is given no status. A refused status still hands over its body. Values outside 100
    // to 599 in the options are ignored, so 503 fails in the row that lists 99 and 600.
    struct Case {
        int status;  // 0: kOk, -1: kEmpty
        const char* options;
        bool viaData;
        unsigned short code;
        std::string bytes;
    } cases[] = {
        {0, "", true, 0, kHello + Z},
        {-1, "", true, 0, Z},  // an empty reply is one zero byte
        {204, "", true, 0, Z},
        {404, "", false, 404, "status 404" + Z},
        {401, "AcceptHttpCode=401", true, 0, "status 401" + Z},
        {503, "AcceptHttpCode=401&AcceptHttpCode=503", true, 0, "status 503" + Z},
        {503, "AcceptHttpCode=99&AcceptHttpCode=600", false, 503, "status 503" + Z},
        {500, "", false, 500, "status 500" + Z},
    };
    for (const Case& c : cases) {
        auto channel = Make("cURL", 3, c.options);
        // Path and fault are made here, per case, because Status arms the camera as a side effect.
        const std::string path = c.status == 0 ? kOk : c.status < 0 ? kEmpty : Status(c.status);
        Outcome o = Fetch(*channel, sim->Http(path));
        EXPECT_EQ(o.viaData, c.viaData) << path << " " << c.options;
        EXPECT_EQ(o.status, c.code) << path << " " << c.options;
        EXPECT_EQ(o.bytes, c.bytes) << path << " " << c.options;
        EXPECT_FALSE(o.outsidePostedTask);
    }
}

TEST_F(HttpChannelTest, LoginsByAuthenticationType)
{
    // Type 1 offers Basic only, 2 Digest only and 3 either. The last row has the right password
    // and still ends in 401, since a Basic login cannot answer a Digest challenge.
    struct Case {
        const char* camera;  // the camera's login
        int auth;
        const char* password;
        bool viaData;
        unsigned short status;
    } cases[] = {
        {"basic", 1, "secret", true, 0},   {"digest", 2, "secret", true, 0}, {"basic", 3, "secret", true, 0},
        {"digest", 3, "secret", true, 0},  {"basic", 1, "wrong", false, 401}, {"digest", 2, "wrong", false, 401},
        {"digest", 3, "wrong", false, 401}, {"digest", 1, "secret", false, 401},
    };
    for (const char* scheme : {"http", "https"}) {
        for (const Case& c : cases) {
            sim->Auth(c.camera);
            // Emptying the request log makes Last read this case's requests and not those of an
            // earlier one.
            sim->Post("/clear", R"({"faults": false, "requests": true})");
            // Verification is off because the https round would otherwise fail on the camera's
            // certificate before any login.
            auto channel = Make("cURL", c.auth, "", false, {"admin", c.password});
            Outcome o = Fetch(*channel, sim->Url(scheme, kOk));
            const std::string what = std::string(scheme) + " " + c.camera + " auth " + std::to_string(c.auth) + " " +
                                     c.password;
            EXPECT_EQ(o.viaData, c.viaData) << what;
            EXPECT_EQ(o.status, c.status) << what;
            // The password must not leak into what the callback receives.
            EXPECT_EQ(o.bytes.find("wrong"), std::string::npos);
            // The camera saw the login it asked for, over the scheme asked for.
            const std::string log = sim->Requests(kOk, 0);
            EXPECT_EQ(Last(log, "scheme"), scheme) << what;
            if (c.viaData) {
                EXPECT_EQ(Last(log, "auth"), c.camera) << what;
            }
        }
    }
}

TEST_F(HttpChannelTest, CredentialsChangeFromTheNextTransfer)
{
    sim->Auth("digest");
    auto channel = Make("cURL", 2, "", true, {"admin", "wrong"});
    EXPECT_EQ(Fetch(*channel, sim->Http(kOk)).status, 401);
    // Selector 2 replaces the password and 1 the user name, on a channel that lives on. The three
    // fetches use admin/wrong, admin/secret and nobody/secret, so only the middle one gets in.
    channel->SetCredential(2, "secret");
    EXPECT_TRUE(Fetch(*channel, sim->Http(kOk)).viaData);
    channel->SetCredential(1, "nobody");
    EXPECT_EQ(Fetch(*channel, sim->Http(kOk)).status, 401);
}

TEST_F(HttpChannelTest, TransferFailuresCarryLibcurlCodes)
{
    auto channel = Make();
    Outcome refused = Fetch(*channel, Refused());
    EXPECT_EQ(refused.status, CURLE_COULDNT_CONNECT);
    EXPECT_TRUE(channel->IsRetryable(refused.status));
    sim->ClearFaults();

    // The camera waits 3 seconds and the request allows 1, so the limit strikes first.
    Outcome slow = Fetch(*channel, sim->Http(Slow(3000)), 1);
    EXPECT_EQ(slow.status, CURLE_OPERATION_TIMEDOUT);
    EXPECT_TRUE(channel->IsRetryable(slow.status));

    // Nine million bytes are more than the channel agrees to buffer. It stops taking data, which
    // libcurl reports as a write error.
    sim->Fault(R"({"kind": "body", "path": "/big", "body": "x", "repeat": 9000000})");
    auto big = Make();
    EXPECT_EQ(Fetch(*big, sim->Http("/big")).status, CURLE_WRITE_ERROR);
}

TEST_F(HttpChannelTest, ReceiveErrorAsksForANewDescription)
{
    // Part of the status line, then a reset.
    sim->Fault(R"({"kind": "reset", "path": ")" + kOk + R"(", "bytes": 10})");
    auto channel = Make();
    Outcome o = Fetch(*channel, sim->Http(kOk));
    EXPECT_EQ(o.status, CURLE_RECV_ERROR);
    // The error callback said false; code 56 still reaches the loop as true.
    EXPECT_TRUE(loop.postedResult);
}

TEST_F(HttpChannelTest, RedirectIsFollowedAndRemembered)
{
    sim->Fault(R"({"kind": "redirect", "path": ")" + kOk + R"(", "to_scheme": "http", "count": 1})");
    auto channel = Make();
    Outcome o = Fetch(*channel, sim->Http(kOk));
    EXPECT_TRUE(o.viaData);
    EXPECT_EQ(o.bytes, kHello + Z);
    EXPECT_TRUE(channel->WasRedirected());
    // The fault redirects once, so the camera logs two requests for one fetch: the redirected one
    // and the one that was answered.
    EXPECT_EQ(sim->Targets(kOk).size(), 2u);
    EXPECT_TRUE(Fetch(*channel, sim->Http(kOk)).viaData);
    // Once set, the mark survives a later transfer.
    EXPECT_TRUE(channel->WasRedirected());

    auto direct = Make();
    EXPECT_FALSE(direct->WasRedirected());
    // There is no local address until a transfer has connected.
    EXPECT_EQ(direct->GetLocalAddress(), "");
    Fetch(*direct, sim->Http(kOk));
    EXPECT_FALSE(direct->WasRedirected());
    EXPECT_EQ(direct->GetLocalAddress(), "127.0.0.1");
}

TEST_F(HttpChannelTest, LoginRoundIsNoRedirect)
{
    // libcurl counts the request answered again after a Digest challenge as a redirect; a
    // camera that only asked for a login must not be taken for one that moved.
    sim->Auth("digest");
    auto channel = Make();
    Outcome o = Fetch(*channel, sim->Http(kOk));
    EXPECT_TRUE(o.viaData);
    EXPECT_FALSE(channel->WasRedirected());
}

TEST_F(HttpChannelTest, UntrustedCertificateFailsUnlessTheCameraTurnsVerificationOff)
{
    // Make verifies certificates by default, so the three channel types must each refuse the
    // camera's own.
    for (const char* type : {"cURL", "CurlContinuous", "CurlContinuousEx"}) {
        auto verifying = Make(type);
        EXPECT_EQ(Fetch(*verifying, sim->Https(kOk), 10, true).status, CURLE_PEER_FAILED_VERIFICATION) << type;
    }

    ipcam::SDeviceEndpoint endpoint(3, "127.0.0.1", static_cast<uint16_t>(sim->https),
                                    ipcam::kDeviceEndpointSchema, ipcam::kDeviceEndpointSchemaSize);
    EXPECT_TRUE(endpoint.VerifiesTls());
    endpoint.SetOptionsString("#tlsverify=OFF");
    // An ASSERT, because with verification still on the transfers below would fail for the wrong
    // reason.
    ASSERT_FALSE(endpoint.VerifiesTls());
    sim->Auth("digest");
    auto trusting = Make("cURL", 2, "", endpoint.VerifiesTls());
    Outcome o = Fetch(*trusting, sim->Https(kOk));
    EXPECT_TRUE(o.viaData);
    EXPECT_EQ(o.bytes, kHello + Z);
    EXPECT_EQ(Last(sim->Requests(kOk, 0), "auth"), "digest");
    auto stream = Make("CurlContinuous", 3, "", endpoint.VerifiesTls());
    // The camera still asks for a Digest login here, but its chunked replies are sent without one.
    EXPECT_EQ(Fetch(*stream, sim->Https(Chunks(2)), 10, true).chunks.size(), 2u);
}

TEST_F(HttpChannelTest, ContinuousChannelsForwardEachChunk)
{
    auto channel = Make("CurlContinuous");
    Outcome o = Fetch(*channel, sim->Http(Chunks(3)), 10, true);
    // The chunks are joined before comparing because libcurl may split or merge the data it hands
    // over; only the bytes and their order are promised.
    std::string joined;
    for (const auto& chunk : o.chunks) joined += chunk;
    EXPECT_EQ(joined, "chunk 0\nchunk 1\nchunk 2\n");
    EXPECT_TRUE(o.viaData);
    EXPECT_EQ(o.bytes, Z);  // the clean end: one more call with a zero byte

    // No overall time limit, whatever the request asks for.
    EXPECT_TRUE(Fetch(*channel, sim->Http(Slow(1500)), 1, true).viaData);
}

TEST_F(HttpChannelTest, ContinuousExHandsLibcurlsErrorText)
{
    auto channel = Make("CurlContinuousEx");
    Outcome failed = Fetch(*channel, Refused(), 10, true);
    EXPECT_EQ(failed.status, CURLE_COULDNT_CONNECT);
    EXPECT_NE(failed.bytes, "");
    // The size leaves out the terminator here, unlike the buffered channel, whose final bytes end
    // in a zero byte.
    EXPECT_EQ(failed.bytes.find('\0'), std::string::npos);
    sim->ClearFaults();

    Outcome status = Fetch(*channel, sim->Http(Status(404)), 10, true);
    EXPECT_EQ(status.status, 404);
    // A refused status brings no text at all: the body "status 404" is dropped.
    EXPECT_EQ(status.bytes, "");
}

TEST_F(HttpChannelTest, CancelForgetsTheRequest)
{
    auto channel = Make();
    Outcome o;
    Send(*channel, sim->Http(Slow(300)), o);
    // One turn of the loop gets the transfer going, so that Cancel meets a running request.
    loop.Pass();
    channel->Cancel();
    {
        ipcam::HttpExecutorStats stats;
        executor.GetStats(stats);
        // Cancel takes the record out of the executor at once, without waiting for the loop.
        EXPECT_EQ(stats.active, 0u);
    }
    // The channel is idle again: the next request is not refused.
    Outcome next = Fetch(*channel, sim->Http(kOk));
    EXPECT_TRUE(next.viaData);
    // Checked last on purpose: the loop has turned for the next request by now, so a stray
    // completion of the cancelled one would have had its chance.
    EXPECT_FALSE(o.done);
}

TEST_F(HttpChannelTest, BusyRefusalFailsTheRefusedRequestOnly)
{
    auto channel = Make();
    Outcome first, second, third;
    // A channel carries one request at a time. The 500 ms keep this one running while the next two
    // are refused.
    Send(*channel, sim->Http(Slow(500)), first);
    Send(*channel, sim->Http(kOk), second);
    Send(*channel, sim->Http(kOk), third);
    AfterRefusalDelay();
    EXPECT_TRUE(second.done);
    EXPECT_EQ(second.status, ipcam::kStatusChannelBusy);
    // A refusal carries no text, just the closing zero byte.
    EXPECT_EQ(second.bytes, Z);
    EXPECT_EQ(third.status, ipcam::kStatusChannelBusy);
    EXPECT_FALSE(first.done);

    ASSERT_TRUE(loop.RunUntil([&] { return first.done; }));
    EXPECT_TRUE(first.viaData);
    EXPECT_EQ(first.bytes, "slow\r\n" + Z);
    EXPECT_FALSE(scheduler.HasWaiting());
    // The refused requests never reached the camera.
    EXPECT_EQ(sim->Targets(kOk).size(), 0u);
}

TEST_F(HttpChannelTest, PendingRefusalsEndWithTheChannel)
{
    // Armed once, since both rounds ask for the same path.
    const std::string slow = Slow(200);
    for (bool destroy : {false, true}) {
        auto channel = Make("CurlContinuousEx");
        Outcome first, second;
        Send(*channel, sim->Http(slow), first, 10, true);
        Send(*channel, sim->Http(kOk), second, 10, true);
        if (destroy)
            channel.reset();
        else
            channel->Cancel();
        // The waiting refusals are dropped at once, by Cancel as by the destructor. Passing the
        // delay and turning the loop then shows that nothing fires late into outcomes about to go
        // out of scope.
        EXPECT_FALSE(scheduler.HasWaiting());
        AfterRefusalDelay();
        loop.Pass();
        EXPECT_FALSE(second.done);
        EXPECT_FALSE(first.done);
    }
}

TEST_F(HttpChannelTest, FullExecutorFailsTheRequestLater)
{
    // Room for a single request in the whole executor, which the holder takes up.
    executor.SetLimits(16, 1);
    const std::string slow = Slow(200);
    for (const char* type : {"cURL", "CurlContinuousEx"}) {
        const bool ex = std::string(type) == "CurlContinuousEx";
        auto holder = Make();
        auto channel = Make(type);
        Outcome held, refused, busy;
        Send(*holder, sim->Http(slow), held);
        Send(*channel, sim->Http(kOk), refused, 10, ex);
        // The refused request keeps its channel busy until the refusal is delivered. That is why
        // this one counts as a busy channel and not as a full executor; CurlContinuousEx reports
        // the same code for both.
        Send(*channel, sim->Http(kOk), busy, 10, ex);
        AfterRefusalDelay();
        EXPECT_EQ(refused.status, ex ? ipcam::kStatusRefused : ipcam::kStatusExecutorFull) << type;
        EXPECT_EQ(busy.status, ex ? ipcam::kStatusRefused : ipcam::kStatusChannelBusy) << type;
        // The only slot must come free first, or the fetch below would be refused as well.
        ASSERT_TRUE(loop.RunUntil([&] { return held.done; }));
        // The refused channel is idle again.
        EXPECT_TRUE(Fetch(*channel, sim->Http(kOk), 10, ex).viaData) << type;
    }
}

TEST_F(HttpChannelTest, ThrowingCallbackLeavesTheChannelIdle)
{
    std::vector<std::string> lines;
    executor.SetLogger([&](const std::string& line) { lines.push_back(line); });
    auto channel = Make();
    bool called = false;
    channel->SendRequest(sim->Http(kOk), 5, 10, &ipcam::PrepareGet, nullptr,
                         [&](const char*, unsigned) -> bool {
                             called = true;
                             // This type is what the executor's users may throw from within a
                             // callback; its text must reach the log as it stands.
                             throw ipcam::ScheduledTaskLimitReached("http channel queue send");
                         },
                         nullptr);
    // Waiting on the flag is enough: the exception has unwound and been logged before the loop
    // looks at the condition again.
    ASSERT_TRUE(loop.RunUntil([&] { return called; }));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Error 'http channel queue send' processing HTTP response.");
    EXPECT_TRUE(Fetch(*channel, sim->Http(kOk)).viaData);
    EXPECT_FALSE(scheduler.HasWaiting());
}

TEST_F(HttpChannelTest, ThrowingChunkCallbackEndsTheTransfer)
{
    HostRecorder recorder;
    auto channel = Make("CurlContinuous");
    unsigned short status = 0;
    // The exception starts inside a chunk call, in the middle of the transfer. It is caught and
    // logged, the transfer stops with a write error, and the error callback still hears of it.
    channel->SendRequest(sim->Http(Chunks(3)), 5, 0, &ipcam::PrepareGet, nullptr,
                         [](const char*, unsigned) -> bool { throw std::runtime_error("bad chunk"); },
                         [&](unsigned short code, const char*, unsigned) {
                             status = code;
                             return false;
                         });
    ASSERT_TRUE(loop.RunUntil([&] { return status != 0; }));
    EXPECT_EQ(status, CURLE_WRITE_ERROR);
    // One line for three chunks: the first throw ends the transfer, so the callback is not called
    // again.
    EXPECT_EQ(recorder.LogLines(75), std::vector<std::string>{"Error 'bad chunk' processing HTTP response."});
}

TEST_F(HttpChannelTest, CallbackMayDeleteItsChannel)
{
    auto channel = Make();
    bool called = false;
    channel->SendRequest(sim->Http(Status(404)), 5, 10, &ipcam::PrepareGet, nullptr, nullptr,
                         [&](unsigned short, const char* data, unsigned size) {
                             // The channel dies inside its own callback and the data is read after
                             // that, so neither the reply's bytes nor the running callback may
                             // belong to the channel alone.
                             channel.reset();
                             called = std::string(data, size) == "status 404" + Z;
                             return false;
                         });
    ASSERT_TRUE(loop.RunUntil([&] { return called; }));
}

TEST_F(HttpChannelTest, ManyTransfersFromTheLoop)
{
    constexpr int kChannels = 40;
    // The camera asks for a Digest login; the chunked replies come before any login.
    sim->Auth("digest");
    const std::string slow = Slow(100);
    const std::string chunks = Chunks(5);
    std::vector<std::unique_ptr<IHttpChannel>> channels;
    // Sized up front because the callbacks keep references to the elements; a growing vector would
    // move them.
    std::vector<Outcome> outcomes(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        // The moduli mix channel types, logins and replies. Channel 4 streams with login type 3
        // from the slow path; channel 5 is buffered with type 2 and gets the chunks.
        channels.push_back(Make(i % 4 == 0 ? "CurlContinuous" : "cURL", i % 2 ? 2 : 3));
        const std::string& path = i % 3 == 0 ? kOk : i % 3 == 1 ? slow : chunks;
        Send(*channels.back(), sim->Http(path), outcomes[i], 10, i % 4 == 0);
    }
    ASSERT_TRUE(loop.RunUntil([&] {
        for (const auto& o : outcomes)
            if (!o.done) return false;
        return true;
    }));
    for (int i = 0; i < kChannels; ++i) {
        EXPECT_TRUE(outcomes[i].viaData) << i;
        EXPECT_FALSE(outcomes[i].outsidePostedTask) << i;
    }
    ipcam::HttpExecutorStats stats;
    executor.GetStats(stats);
    // Send registers at once, so all 40 are active before the loop first turns.
    EXPECT_EQ(stats.maxActive, static_cast<uint32_t>(kChannels));
    EXPECT_EQ(stats.active, 0u);
    // One posted completion per transfer; the extra round of a Digest login posts none of its own.
    EXPECT_EQ(scheduler.posted, kChannels);
}

TEST(HttpChannelFactory, NamesTypeAndRetryableCodes)
{
    httptest::Scheduler scheduler;
    ipcam::CCurlHttpRequestExe executor(scheduler);
    ipcam::SHttpChannelServices services{&executor, &scheduler};
    // Type names must match exactly, in case and without a trailing space.
    for (const char* bad : {"curl", "Curl", "", "cURL "}) {
        try {
            CreateHttpChannel(bad, {}, 3, "", true, services);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string(bad) + " is an unknown channel type.");
        }
    }
    auto channel = CreateHttpChannel("cURL", {}, 3, "", true, services);
    EXPECT_EQ(channel->GetType(), 0x10000001);
    EXPECT_EQ(channel->Resume(), 0);
    // 7, 28 and 35 are libcurl's codes for a failed connection, a timeout and a failed TLS
    // handshake. The sweep also proves that other codes, such as 56 for a receive error, are not
    // retryable.
    for (unsigned short code = 0; code < 120; ++code)
        EXPECT_EQ(channel->IsRetryable(code), code == 7 || code == 28 || code == 35) << code;
}

TEST(HttpChannelOptions, AcceptedStatuses)
{
    // Statuses keep their order and their duplicates. A number ends at its first non-digit, so two
    // options run together still give two entries. The range check, 100 to 599 inclusive, sees the
    // truncated value: 65937 - 65536 = 401 passes.
    struct Case {
        const char* options;
        std::vector<uint16_t> statuses;
    } cases[] = {
        {"", {}},
        {"AcceptHttpCode=401", {401}},
        {"AcceptHttpCode=401&AcceptHttpCode=503", {401, 503}},
        {"AcceptHttpCode=401AcceptHttpCode=401", {401, 401}},
        {"AcceptHttpCode=99", {}},
        {"AcceptHttpCode=600", {}},
        {"AcceptHttpCode=100", {100}},
        {"AcceptHttpCode=599", {599}},
        {"AcceptHttpCode=", {}},
        {"AcceptHttpCode=abc", {}},
        {"AcceptHttpCode=65937", {401}},  // the low 16 bits
        {"x AcceptHttpCode=404 y", {404}},
    };
    for (const Case& c : cases) EXPECT_EQ(ipcam::ParseAcceptedStatuses(c.options), c.statuses) << c.options;
}

}  // namespace
