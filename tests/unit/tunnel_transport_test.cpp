// The RTSP-over-HTTP tunnel without a peer: status lines and header blocks fed to the GET leg,
// received chunks fed to the transport, and what the POST leg is given to send. The legs'
// channels register with an executor that is never run, so nothing leaves the process.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtsp/Base64.h"
#include "ipcam/CurlHttpRequestExe.h"
#include "ipcam/CurlRequestBodies.h"
#include "platform/rtsp/FdSetTaskScheduler.h"
#include "platform/rtsp/SimpleDepacketizers.h"
#include "platform/rtsp/TransportRTSPClient.h"
#include "platform/rtsp/TransportRtpSource.h"
#include "platform/rtsp/UsageEnvironment.h"
#include "tests/support/HttpTestSupport.h"
#include "tests/support/SchedulerPass.h"
#include "transport/CurlTransport.h"

using ipcam::ParseResponseStatus;
using ipcam::ResponseStatus;
using transport::CurlTransport;

namespace {

class TunnelTransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    TunnelTransportTest()
        : scheduler(FdSetTaskScheduler::createNew()),
          env(BasicUsageEnvironment::createNew(*scheduler)),
          executor(httpScheduler)
    {
        env->setLogCallback([this](const std::string& line) { envLines.push_back(line); });
    }
    ~TunnelTransportTest() override
    {
        transport.reset();
        env->reclaim();
        delete scheduler;
    }

    // A tunnel to rtsp://admin:secret@cam:554/cam/realmonitor?channel=1&subtype=0 and the options given.
    CurlTransport& Make(const std::string& fragment = "", std::vector<std::pair<std::string, std::string>> opts = {},
                        const std::string& host = "cam")
    {
        transport::ContentStreamFragmentUri uri;
        EXPECT_EQ(uri.Parse("rtsp://admin:secret@" + host + ":554/cam/realmonitor?channel=1&subtype=0" + fragment), 0);
        uri.type_ = 6;
        auto options = std::make_shared<transport::Options>();
        options->Upsert("secure", "false");
        for (auto& [k, v] : opts) options->Upsert(k, v);
        Authenticator auth;
        transport = std::make_shared<CurlTransport>(
            *env, uri, auth, options, [this](int code, const std::string& text) { reports.emplace_back(code, text); },
            [this](transport::EConnectionStatus s, transport::EConnectionErrorCode c) { statuses.emplace_back(s, c); },
            ipcam::SHttpChannelServices{&executor, &httpScheduler});
        return *transport;
    }

    // One header block as libcurl hands it to the GET leg, ending with the blank line.
    void Block(const std::vector<std::string>& lines)
    {
        for (const std::string& l : lines) {
            const std::string line = l + "\r\n";
            transport->GetLeg()->OnHeaderLine(line.data(), unsigned(line.size()));
        }
        transport->GetLeg()->OnHeaderLine("\r\n", 2);
    }

    // Runs the session scheduler once, as the loop does after select().
    void Perform() { SchedulerPass(*scheduler); }

    FdSetTaskScheduler* scheduler;
    UsageEnvironment* env;
    httptest::Scheduler httpScheduler;
    ipcam::CCurlHttpRequestExe executor;
    std::shared_ptr<CurlTransport> transport;
    std::vector<std::pair<int, std::string>> reports;
    std::vector<std::pair<int, int>> statuses;
    std::vector<std::string> envLines;
};

using Statuses = std::vector<std::pair<int, int>>;
using Reports = std::vector<std::pair<int, std::string>>;

TEST(ResponseStatusTest, ParsesStatusLines)
{
    struct Case {
        const char* line;
        int protocol, version, code;
        const char* reason;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n", 0, 0, 200, "OK"},
        {"HTTP/1.1 401 Unauthorized\r\n", 0, 1, 401, "Unauthorized"},
        {"RTSP/1.0 200 OK\r\n", 1, 0, 200, "OK"},
        {"HTTP/1.1 302 Moved Temporarily\r\n", 0, 1, 302, "Moved Temporarily"},
        {"HTTP/2 200 \r\n", 0, 0, 200, ""},          // unknown version reads as 1.0
        {"ICY 200 OK\r\n", 0, 0, 200, "OK"},          // no "/": HTTP/1.0
        {"SIP/2.0 180 Ringing\r\n", 0, 0, 180, "Ringing"},
        {"HTTP/1.1 200 OK", 0, 0, 0, ""},             // no CR LF
        {"HTTP/1.1 200\r\n", 0, 0, 0, ""},            // one space only
        {"\r\n", 0, 0, 0, ""},
        {"HTTP/1.1 70000 Big\r\n", 0, 1, 0, "Big"},  // no status code: out of range
        {"HTTP/1.1 -200 Odd\r\n", 0, 1, 0, "Odd"},
    };
    for (const Case& c : cases) {
        ResponseStatus s = ParseResponseStatus(c.line, unsigned(std::strlen(c.line)));
        EXPECT_EQ(s.protocol, c.protocol) << c.line;
        EXPECT_EQ(s.version, c.version) << c.line;
        EXPECT_EQ(s.code, c.code) << c.line;
        EXPECT_EQ(s.reason, c.reason) << c.line;
    }
}

TEST_F(TunnelTransportTest, GetLegCollectsEachHeaderBlock)
{
    auto channel = ipcam::CreateHttpChannel("CurlContinuousEx", {}, 3, "", true, {&executor, &httpScheduler});
    std::vector<std::pair<ResponseStatus, std::map<std::string, std::string>>> blocks;
    ipcam::CRtspOverHttpGetChannel leg(
        "http://cam:80/", *channel, nullptr,
        [&](const ResponseStatus& s, const std::map<std::string, std::string>& h) {
            blocks.emplace_back(s, h);
            return true;
        },
        nullptr, nullptr);
    for (const char* line : {"HTTP/1.1 401 Unauthorized\r\n", "WWW-Authenticate: Digest realm=\"a\"\r\n",
                             "WWW-Authenticate: Basic realm=\"a\"\r\n",  // the first of a name wins
                             "no colon here\r\n",                        // ignored
                             "X-Pad:   spaced value \t\r\n", "\r\n",      // value trimmed; end of block
                             "RTSP/1.0 200 OK\r\n",                      // a status line: new block
                             "HTTP/1.0\r\n",                             // under 14 bytes: not a status line
                             "Server:x\r\n", "\r\n"})
        leg.OnHeaderLine(line, unsigned(std::strlen(line)));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].first.code, 401);
    EXPECT_EQ(blocks[0].second, (std::map<std::string, std::string>{
                                    {"WWW-Authenticate", "Digest realm=\"a\""}, {"X-Pad", "spaced value"}}));
    EXPECT_EQ(blocks[1].first.code, 200);
    EXPECT_EQ(blocks[1].first.protocol, 1);
    EXPECT_EQ(blocks[1].second, (std::map<std::string, std::string>{{"Server", "x"}}));
}

TEST(TunnelUrlTest, BuildsTheTunnelUrl)
{
    struct Case {
        int type;
        const char* host;
        const char* port;
        uint16_t tunnelPort;
        bool secure;
        const char* url;
    } cases[] = {
        {6, "cam", "554", 0, false, "http://cam:554/p?q=1"},
        {6, "cam", "554", 8080, false, "http://cam:8080/p?q=1"},
        {7, "cam", "0", 0, true, "https://cam:443/p?q=1"},
        {6, "cam", "", 0, false, "http://cam:80/p?q=1"},        // the port is always written
        {6, "cam", "80", 0, false, "http://cam:80/p?q=1"},
        {6, "cam", "x1", 0, false, "http://cam:80/p?q=1"},      // unreadable port text: the default
        {7, "cam", "99999999999", 0, true, "https://cam:443/p?q=1"},
        {6, "fe80::1", "554", 0, false, "http://[fe80::1]:554/p?q=1"},
    };
    for (const Case& c : cases) {
        transport::ContentStreamUri uri;
        uri.type_ = c.type;
        uri.host_ = c.host;
        uri.port_ = c.port;
        uri.tunnelPort_ = c.tunnelPort;
        uri.path_ = "p?q=1";
        EXPECT_EQ(CurlTransport::BuildTunnelUrl(uri, c.secure), c.url) << c.host << " " << c.port;
    }
}

TEST(TunnelCookieTest, IsARandomVersion4UuidIn22Characters)
{
    std::string a, b;
    ASSERT_TRUE(CurlTransport::MakeSessionCookie(a));
    ASSERT_TRUE(CurlTransport::MakeSessionCookie(b));
    EXPECT_NE(a, b);
    for (const std::string& cookie : {a, b}) {
        ASSERT_EQ(cookie.size(), 22u);
        EXPECT_EQ(cookie.find('='), std::string::npos);
        const std::string bytes = Base64DecodeString(cookie + "==");
        ASSERT_EQ(bytes.size(), 16u);
        EXPECT_EQ(static_cast<unsigned char>(bytes[6]) >> 4, 4);      // version 4
        EXPECT_EQ(static_cast<unsigned char>(bytes[8]) >> 6, 2);      // RFC 4122 variant
    }
}

TEST_F(TunnelTransportTest, OpenTwiceRestartsOnlyTheGetAndResetMakesEverythingAnew)
{
    CurlTransport& t = Make();
    EXPECT_EQ(t.GetConnectionState(), -1);
    EXPECT_EQ(t.Open(), 0);
    EXPECT_EQ(t.GetConnectionState(), 1);
    EXPECT_EQ(t.TunnelUrl(), "http://cam:554/cam/realmonitor?channel=1&subtype=0");
    const std::string cookie = t.Cookie();
    auto* get = t.GetLeg();
    auto* post = t.PostLeg();
    const auto* channel = t.Channel();
    ASSERT_TRUE(get && post && channel);

    EXPECT_EQ(t.Open(), 0);
    EXPECT_EQ(t.Cookie(), cookie);
    EXPECT_EQ(t.GetLeg(), get);
    EXPECT_EQ(t.PostLeg(), post);

    t.ResetTransport();
    EXPECT_EQ(t.GetLeg(), nullptr);
    EXPECT_EQ(t.PostLeg(), nullptr);
    EXPECT_EQ(t.GetConnectionState(), -1);
    EXPECT_EQ(t.Open(), 0);
    EXPECT_EQ(t.GetConnectionState(), 1);
    EXPECT_NE(t.Cookie(), cookie);
    EXPECT_EQ(t.Cookie().size(), 22u);
    EXPECT_NE(t.GetLeg(), nullptr);
    EXPECT_NE(t.PostLeg(), nullptr);
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(TunnelTransportTest, AnswersTheTransportQuestionsAndReadsItsOptions)
{
    CurlTransport& plain = Make();
    EXPECT_STREQ(plain.GetName(), "CurlTransport");
    EXPECT_TRUE(plain.IsStreamUsingTcp());
    EXPECT_TRUE(plain.IsHttpTunnel());
    EXPECT_FALSE(plain.IsSecure());
    EXPECT_FALSE(plain.IsBackchannelSupported());
    EXPECT_TRUE(plain.VerifiesTls());
    EXPECT_EQ(plain.GetStreamUri().host_, "cam");

    CurlTransport& other = Make("#tlsverify=Off", {{"secure", "true"}, {"backchannel_audio", "supported"}});
    EXPECT_TRUE(other.IsSecure());
    EXPECT_TRUE(other.IsBackchannelSupported());
    EXPECT_FALSE(other.VerifiesTls());

    // Option values are compared exactly.
    EXPECT_FALSE(Make("", {{"secure", "True"}}).IsSecure());
}

TEST_F(TunnelTransportTest, GetRepliesSetStateAndStatusOnlyWhenHandled)
{
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> blocks;
        int state;
        Statuses statuses;
        Reports reports;
        int authMethod;
        bool secure;
    } cases[] = {
        {"200", {{"HTTP/1.0 200 OK"}}, 2, {{2, 0}}, {}, 3, false},
        {"RTSP alias", {{"RTSP/1.0 200 OK"}}, 2, {{2, 0}}, {}, 3, false},
        {"Digest challenge", {{"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\""}},
         0, {{0, 0}}, {}, 2, false},
        {"Digest alone", {{"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Digest"}}, 0, {{0, 0}}, {}, 1, false},
        {"refused login",
         {{"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\""},
          {"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\""}},
         3, {{0, 0}, {3, 4}}, {{401, "Unauthorized"}}, 1, false},
        {"challenge then 200",
         {{"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Digest realm=\"r\""}, {"HTTP/1.0 200 OK"}},
         2, {{0, 0}, {2, 0}}, {}, 2, false},
        // Followed by libcurl: the final reply reports, once.
        {"plain redirect", {{"HTTP/1.1 302 Found", "Location: http://cam:8080/x"}, {"HTTP/1.0 200 OK"}},
         2, {{2, 0}}, {}, 3, false},
        {"https redirect", {{"HTTP/1.1 301 Moved", "Location: https://cam:443/x"}}, 1, {}, {}, 3, true},
        {"redirect nowhere", {{"HTTP/1.1 302 Found"}}, 1, {}, {{302, "Curl Transport Get Response : Found"}}, 3,
         false},
        {"other status", {{"HTTP/1.1 404 Not Found"}}, 1, {}, {{404, "Curl Transport Get Response : Not Found"}}, 3,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        reports.clear();
        CurlTransport& t = Make();
        t.Open();
        for (const auto& block : c.blocks) Block(block);
        // Nothing is handled inside libcurl's callback.
        EXPECT_TRUE(statuses.empty());
        EXPECT_TRUE(reports.empty());
        Perform();
        EXPECT_EQ(t.GetConnectionState(), c.state);
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(t.GetLeg()->AuthMethod(), c.authMethod);
        EXPECT_EQ(t.IsSecure(), c.secure);
    }
    EXPECT_EQ(envLines, std::vector<std::string>{" Redirected to https "});
}

TEST_F(TunnelTransportTest, TheGetReplyVersionChoosesThePostHttpVersion)
{
    struct Case {
        const char* status;
        const char* httpVersion;  // the "http_version" option, or null
        bool http10;
    } cases[] = {
        {"HTTP/1.0 200 OK", nullptr, true},
        {"HTTP/1.1 200 OK", "1.1", false},
        {"HTTP/1.1 200 OK", nullptr, false},
        {"HTTP/1.1 200 OK", "1.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + (c.httpVersion ? c.httpVersion : "-"));
        std::vector<std::pair<std::string, std::string>> opts;
        if (c.httpVersion) opts.emplace_back("http_version", c.httpVersion);
        CurlTransport& t = Make("", opts);
        t.Open();
        Block({c.status});
        Perform();
        auto data = std::make_shared<ipcam::CCurlPostData>();
        ipcam::EasyHandle easy = ipcam::MakeEasyHandle();
        t.PreparePostRequest(easy.get(), data);
        std::vector<std::string> lines;
        for (curl_slist* l = data->Headers(); l; l = l->next) lines.emplace_back(l->data);
        std::vector<std::string> expected;
        // Never chunked: the body is the tunnel's raw base64 stream.
        if (c.http10) expected = {"Host:"};
        expected.insert(expected.end(), {"Content-Length: 32767", "Transfer-Encoding:"});
        for (const char* l : {"Expires: Sun, 9 Jan 1972 00:00:00 GMT", "Pragma: no-cache", "Cache-Control: no-cache",
                              "Accept:", "CSeq: 1", "Expect:", "User-Agent: e (LIVE555 Streaming Media v2016.11.28)"})
            expected.emplace_back(l);
        expected.push_back("x-sessioncookie: " + t.Cookie());
        for (const char* l : {"Content-Type: application/x-rtsp-tunnelled", "Pragma: no-cache",
                              "Cache-Control: no-cache", "Expires: Sun, 9 Jan 1972 00:00:00 GMT"})
            expected.emplace_back(l);
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(data->Size(), 9995999u);
    }
}

TEST_F(TunnelTransportTest, OutgoingRequestsAndPacketsAreBase64Blocks)
{
    CurlTransport& t = Make();
    const unsigned char packet[48] = {0x80, 0xC9, 0x00, 0x01};
    EXPECT_EQ(t.SendInterleaved(packet, sizeof packet, 1), 0);  // no POST leg before Open
    t.Open();
    std::string request(100, 'R');
    EXPECT_EQ(t.SendRequest(request.data(), unsigned(request.size()), nullptr), 136);
    EXPECT_EQ(t.SendInterleaved(packet, sizeof packet, 1), 1);
    EXPECT_EQ(t.SendInterleaved(packet, 0x10000, 1), 0);  // cannot be framed
    const auto& pending = t.PostLeg()->Pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0], Base64EncodeString(request));
    ASSERT_EQ(pending[1].size(), 72u);
    EXPECT_EQ(pending[1].substr(0, 8), "JAEAMA==");  // 24 01 00 30
    EXPECT_EQ(pending[1].substr(8), Base64EncodeBytes(packet, sizeof packet));
    EXPECT_TRUE(t.PostLeg()->Started());

    // Receiver reports off and no back channel: packets are not sent.
    CurlTransport& quiet = Make("", {{"post_receiver_reports", "false"}});
    quiet.Open();
    EXPECT_EQ(quiet.SendInterleaved(packet, sizeof packet, 1), 0);
    EXPECT_TRUE(quiet.PostLeg()->Pending().empty());
    CurlTransport& back = Make("", {{"post_receiver_reports", "false"}, {"backchannel_audio", "supported"}});
    back.Open();
    EXPECT_EQ(back.SendInterleaved(packet, sizeof packet, 1), 1);
}

// RTP packets of payload type 0 on channel 0, "$"-framed, back to back.
std::string InterleavedRtp(unsigned count, unsigned payload, unsigned channel = 0)
{
    std::string out;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned length = 12 + payload;
        out += '$';
        out += char(channel);
        out += char(length >> 8);
        out += char(length & 0xFF);
        const unsigned char header[12] = {0x80, 0x00, uint8_t(i >> 8), uint8_t(i), 0, 0, uint8_t(i >> 8), uint8_t(i),
                                          0x11, 0x22, 0x33, 0x44};
        out.append(reinterpret_cast<const char*>(header), sizeof header);
        out.append(payload, char(0x55));
    }
    return out;
}

TEST_F(TunnelTransportTest, EveryReceivedByteIsKeptWhateverTheChunkSize)
{
    // Packets of 1400 bytes split into chunks of libcurl's sizes, up to its 120000-byte buffer and
    // several buffers before the session runs.
    const std::string stream = InterleavedRtp(400, 1388);
    struct Case {
        size_t chunk;
        unsigned chunksPerPass;
    } cases[] = {{1, 4096}, {4095, 1}, {65536, 1}, {65537, 1}, {69632, 1}, {120000, 1}, {120000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        CurlTransport& t = Make();
        t.Open();
        auto* source = transport::TransportRtpSource::createNew(
            *env, 0, 8000, std::make_unique<transport::PerPacketDepacketizer>(), false);
        auto record = std::make_shared<transport::InterleaveRecord>();
        record->rtpChannel = 0;
        record->rtcpChannel = 1;
        record->rtpSource = source;
        t.RegisterSubsession(record);
        Block({"HTTP/1.0 200 OK"});
        unsigned inPass = 0;
        for (size_t at = 0; at < stream.size(); at += c.chunk) {
            t.OnGetData(stream.data() + at, unsigned(std::min(c.chunk, stream.size() - at)));
            if (++inPass == c.chunksPerPass) {
                Perform();
                inPass = 0;
            }
        }
        Perform();
        EXPECT_EQ(source->Counters().packetsReceived, 400u);
        EXPECT_EQ(source->Counters().gaps, 0u);
        EXPECT_EQ(t.Received().Size(), 0u);
        EXPECT_LE(t.Received().Capacity(), 131072u);
        EXPECT_TRUE(reports.empty());
        record->rtpSource = nullptr;
        Medium::close(source);
    }
}

TEST_F(TunnelTransportTest, PacketsForUnknownChannelsAreDroppedAndPartialElementsKept)
{
    CurlTransport& t = Make();
    t.Open();
    auto* source = transport::TransportRtpSource::createNew(*env, 0, 8000,
                                                            std::make_unique<transport::PerPacketDepacketizer>(), false);
    auto record = std::make_shared<transport::InterleaveRecord>();
    record->rtpChannel = 2;
    record->rtcpChannel = 3;
    record->rtpSource = source;
    t.RegisterSubsession(record);
    const std::string unknown = InterleavedRtp(5, 100, 4);
    const std::string known = InterleavedRtp(3, 60000, 2);
    t.OnGetData(unknown.data(), unsigned(unknown.size()));
    t.OnGetData(known.data(), unsigned(known.size() - 10));  // the last packet not yet complete
    Perform();
    EXPECT_EQ(source->Counters().packetsReceived, 2u);
    EXPECT_EQ(t.Received().Size(), 4u + 60012u - 10u);
    t.OnGetData(known.data() + known.size() - 10, 10);
    Perform();
    EXPECT_EQ(source->Counters().packetsReceived, 3u);
    EXPECT_EQ(t.Received().Size(), 0u);
    record->rtpSource = nullptr;
    Medium::close(source);
}


TEST_F(TunnelTransportTest, RtspRepliesReachTheClientInsideThePerformNotTheCallback)
{
    CurlTransport& t = Make();
    static std::vector<int> codes;
    codes.clear();
    auto* client = transport::TransportRTSPClient::createNew(*env, transport, 0, nullptr);
    client->sendOptionsCommand([](transport::TransportRTSPClient*, int code, char* text) {
        codes.push_back(code);
        delete[] text;
    });
    ASSERT_NE(t.GetLeg(), nullptr);  // the request opened the tunnel
    EXPECT_EQ(client->PendingRequests(), 1u);
    Block({"HTTP/1.0 200 OK"});
    Perform();
    ASSERT_EQ(statuses, (Statuses{{2, 0}}));
    client->SendPendingRequests();
    ASSERT_EQ(t.PostLeg()->Pending().size(), 1u);
    const std::string sent = Base64DecodeString(t.PostLeg()->Pending()[0]);
    EXPECT_EQ(sent.rfind("OPTIONS rtsp://cam:554/cam/realmonitor?channel=1&subtype=0 RTSP/1.0\r\nCSeq: 1\r\n", 0), 0u)
        << sent;

    const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE\r\n\r\n";
    t.OnGetData(reply.data(), 20);
    t.OnGetData(reply.data() + 20, unsigned(reply.size() - 20));
    EXPECT_TRUE(codes.empty());
    Perform();
    EXPECT_EQ(codes, std::vector<int>{0});
    Medium::close(client);
}

TEST_F(TunnelTransportTest, LegFailuresAreReportedFromThePerform)
{
    CurlTransport& t = Make();
    t.Open();
    t.GetLeg()->OnError(7, "Failed to connect", 17);      // libcurl's failure: reported
    t.GetLeg()->OnError(404, "", 0);                       // an HTTP status: handled from the headers
    t.GetLeg()->OnError(0, "", 0);                         // the camera ended the reply: nothing
    t.SendRequest("OPTIONS", 7, nullptr);
    t.PostLeg()->OnError(0, "", 0);                        // the POST ended
    EXPECT_TRUE(t.PostLeg()->Pending().empty());
    t.SendRequest("DESCRIBE", 8, nullptr);
    EXPECT_TRUE(t.PostLeg()->Pending().empty());           // nothing queues behind a dead POST
    EXPECT_TRUE(reports.empty());
    Perform();
    EXPECT_EQ(reports, (Reports{{7, "Failed to connect"}, {CURLE_SEND_ERROR, "Tunnel POST ended"}}));
}

}  // namespace
