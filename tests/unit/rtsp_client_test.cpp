#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtsp/BaseTransport.h"
#include "platform/rtsp/FdSetTaskScheduler.h"
#include "platform/rtsp/TransportMediaSession.h"
#include "platform/rtsp/TransportRTSPClient.h"
#include "platform/rtsp/TransportRtpSource.h"

using transport::TransportRTSPClient;

namespace {

// A transport that records what the client sends; the test plays the server.
class ScriptedTransport : public transport::BaseTransport {
public:
    using BaseTransport::BaseTransport;
    const char* GetName() const override { return "ScriptedTransport"; }
    int Open() override
    {
        ++opens;
        SetConnectionState(1);
        return 0;
    }
    int SendRequest(const char* request, unsigned length, TransportRTSPClient* client) override
    {
        SetClient(client);
        sent.emplace_back(request, length);
        return int(length);
    }
    bool RegisterSubsession(const std::shared_ptr<transport::InterleaveRecord>&) override { return true; }
    int SendInterleaved(const unsigned char*, unsigned, unsigned char) override { return 1; }
    bool IsStreamUsingTcp() const override { return true; }

    void Connect()
    {
        SetConnectionState(2);
        ReportStatus(transport::kConnectionConnected, transport::kConnectionNoError);
    }
    void Reply(const std::string& text) { DeliverRtspText(text.data(), unsigned(text.size())); }
    void Lose() { NotifyConnectionLost(-104, "connection reset"); }

    int opens = 0;
    std::vector<std::string> sent;
};

struct Result {
    int code;
    std::string text;
    bool hadText;
};
std::vector<Result> g_results;

void Record(TransportRTSPClient*, int code, char* text)
{
    g_results.push_back({code, text ? text : "", text != nullptr});
    delete[] text;
}

class ClientFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_results.clear();
        scheduler_.reset(FdSetTaskScheduler::createNew());
        env_ = BasicUsageEnvironment::createNew(*scheduler_);
        uri_.ParseStreamAddress("rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0");
        auth_.setUsernameAndPassword("viewer", "s3cret");
        auth_.setCnonceSource([] { return std::string("c0ffee"); });
        options_ = std::make_shared<transport::Options>("IP=V4,Protocol=tcp,RBuffSize=50000");
        options_->Upsert("user_agent", "test-agent");
        transport_ = std::make_shared<ScriptedTransport>(*env_, uri_, auth_, options_, nullptr, nullptr);
        client_ = TransportRTSPClient::createNew(*env_, transport_, 0, "app");
    }
    void TearDown() override
    {
        Medium::close(session_);
        Medium::close(client_);
        transport_.reset();
        env_->reclaim();
    }
    std::string CSeqOf(const std::string& request) const
    {
        size_t p = request.find("CSeq: ");
        return request.substr(p + 6, request.find("\r\n", p) - p - 6);
    }
    void ReplyTo(size_t request, const std::string& statusAndHeaders, const std::string& body = "")
    {
        std::string text = "RTSP/1.0 " + statusAndHeaders + "CSeq: " + CSeqOf(transport_->sent.at(request)) + "\r\n";
        if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        transport_->Reply(text + "\r\n" + body);
    }

    std::unique_ptr<FdSetTaskScheduler> scheduler_;
    UsageEnvironment* env_ = nullptr;
    transport::ContentStreamUri uri_;
    Authenticator auth_;
    std::shared_ptr<transport::Options> options_;
    std::shared_ptr<ScriptedTransport> transport_;
    TransportRTSPClient* client_ = nullptr;
    transport::TransportMediaSession* session_ = nullptr;
};

const std::string kSdp =
    "v=0\r\ns=cam\r\na=control:*\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=0\r\n"
    "m=audio 0 RTP/AVP 0\r\na=control:stream=1\r\n";

}  // namespace

TEST_F(ClientFixture, RequestsWaitForTheConnectionAndGoOutWhenAskedFor)
{
    EXPECT_EQ(client_->sendOptionsCommand(Record, &auth_), 1u);
    EXPECT_EQ(transport_->opens, 1);
    EXPECT_TRUE(transport_->sent.empty());
    EXPECT_EQ(client_->PendingRequests(), 1u);
    transport_->Connect();
    EXPECT_TRUE(transport_->sent.empty());  // only the owner's SendPendingRequests sends them
    client_->SendPendingRequests();
    ASSERT_EQ(transport_->sent.size(), 1u);
    EXPECT_EQ(transport_->sent[0],
              "OPTIONS rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0 RTSP/1.0\r\nCSeq: 1\r\n"
              "User-Agent: test-agent\r\n\r\n");
    EXPECT_EQ(client_->PendingRequests(), 0u);
}

TEST_F(ClientFixture, WholeSessionWithGStreamerStyleContentBase)
{
    transport_->Connect();
    client_->sendOptionsCommand(Record, &auth_);
    ReplyTo(0, "200 OK\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n");
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].code, 0);
    EXPECT_EQ(g_results[0].text, "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER");

    client_->sendDescribeCommand(Record, &auth_);
    EXPECT_NE(transport_->sent[1].find("Accept: application/sdp\r\n"), std::string::npos);
    // The reply arrives in three pieces.
    std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: "
                        "rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0/\r\nContent-Length: " +
                        std::to_string(kSdp.size()) + "\r\n\r\n" + kSdp;
    transport_->Reply(reply.substr(0, 10));
    transport_->Reply(reply.substr(10, 60));
    EXPECT_EQ(g_results.size(), 1u);
    transport_->Reply(reply.substr(70));
    ASSERT_EQ(g_results.size(), 2u);
    EXPECT_EQ(g_results[1].text, kSdp);

    session_ = transport::TransportMediaSession::createNew(*env_, transport_, g_results[1].text.c_str());
    ASSERT_NE(session_, nullptr);
    MediaSubsessionIterator it(*session_);
    MediaSubsession* video = it.next();
    MediaSubsession* audio = it.next();
    ASSERT_TRUE(video && audio);
    EXPECT_STREQ(audio->codecName(), "PCMU");

    client_->sendSetupCommand(*video, Record, false, true);
    EXPECT_NE(transport_->sent[2].find("SETUP rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0/stream=0 "),
              std::string::npos);
    EXPECT_NE(transport_->sent[2].find("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), std::string::npos);
    ReplyTo(2, "200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=0000BEEF\r\n"
               "Session: dgDiB5fD;timeout=60\r\n");
    EXPECT_EQ(client_->sessionId(), "dgDiB5fD");
    EXPECT_EQ(client_->sessionTimeoutParameter(), 60u);
    EXPECT_EQ(*video->serverSsrc, 0xBEEFu);

    client_->sendSetupCommand(*audio, Record, false, true);
    EXPECT_NE(transport_->sent[3].find("Session: dgDiB5fD\r\n"), std::string::npos);
    EXPECT_NE(transport_->sent[3].find("interleaved=2-3\r\n"), std::string::npos);
    ReplyTo(3, "200 OK\r\nSession: dgDiB5fD\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n");

    client_->sendPlayCommand(*session_, Record);
    const std::string& play = transport_->sent[4];
    EXPECT_EQ(play.substr(0, play.find("\r\n")),
              "PLAY rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0/ RTSP/1.0");
    EXPECT_NE(play.find("Range: npt=0.000-\r\n"), std::string::npos);
    EXPECT_EQ(play.find("Scale:"), std::string::npos);
    ReplyTo(4, "200 OK\r\nRange: npt=0-\r\nRTP-Info: url=rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0/"
               "stream=0;seq=17;rtptime=900, url=rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0/"
               "stream=1;seq=5;rtptime=80\r\n");
    EXPECT_EQ(*video->rtpInfoTimestamp, 900u);
    EXPECT_EQ(*audio->rtpInfoSeq, 5);

    client_->sendGetParameterCommand(*session_, nullptr, nullptr);
    EXPECT_NE(transport_->sent[5].find("GET_PARAMETER rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0/ "),
              std::string::npos);
    EXPECT_EQ(transport_->sent[5].find("Content-Length"), std::string::npos);
    ReplyTo(5, "200 OK\r\n");  // a null handler: consumed quietly
    client_->sendTeardownCommand(*session_, Record);
    ReplyTo(6, "200 OK\r\n");
    EXPECT_EQ(g_results.size(), 6u);
    for (const Result& r : g_results) EXPECT_EQ(r.code, 0);
}

TEST_F(ClientFixture, OneRetryOn401ThenTheFailureGoesToTheReplyFunction)
{
    transport_->Connect();
    client_->sendDescribeCommand(Record, &auth_);
    ReplyTo(0, "401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
               "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n1\"\r\n");
    ASSERT_EQ(transport_->sent.size(), 2u);
    EXPECT_TRUE(g_results.empty());
    EXPECT_NE(transport_->sent[1].find("CSeq: 2\r\nAuthorization: Digest username=\"viewer\", realm=\"cam\", "
                                       "nonce=\"n1\""),
              std::string::npos);
    // A camera that sends a new nonce with every 401: no second retry.
    ReplyTo(1, "401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n2\", stale=true\r\n");
    EXPECT_EQ(transport_->sent.size(), 2u);
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].code, 401);
    EXPECT_EQ(g_results[0].text, "Unauthorized");
}

TEST_F(ClientFixture, LaterRequestsCarryTheAnsweredChallenge)
{
    transport_->Connect();
    client_->sendOptionsCommand(Record, &auth_);
    ReplyTo(0, "401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n");
    ReplyTo(1, "200 OK\r\n");
    client_->sendDescribeCommand(Record, nullptr);
    EXPECT_NE(transport_->sent[2].find("Authorization: Basic dmlld2VyOnMzY3JldA==\r\n"), std::string::npos);
    EXPECT_EQ(g_results.size(), 1u);
}

TEST_F(ClientFixture, FailuresAndOddReplies)
{
    transport_->Connect();
    client_->sendOptionsCommand(Record, &auth_);
    client_->sendDescribeCommand(Record, &auth_);
    // A server request between replies is ignored; replies are matched by CSeq, not order.
    transport_->Reply("ANNOUNCE rtsp://cam/ RTSP/1.0\r\nCSeq: 90\r\n\r\n");
    ReplyTo(1, "404 Stream Not Found\r\n");
    ReplyTo(0, "200 OK\r\n");  // no Public header
    transport_->Reply("RTSP/1.0 200 OK\r\nCSeq: 77\r\n\r\n");  // answers nothing we asked
    ASSERT_EQ(g_results.size(), 2u);
    EXPECT_EQ(g_results[0].code, 404);
    EXPECT_EQ(g_results[0].text, "Stream Not Found");
    EXPECT_EQ(g_results[1].code, 0);
    EXPECT_TRUE(g_results[1].hadText);
    EXPECT_EQ(g_results[1].text, "");
}

TEST_F(ClientFixture, ALostConnectionFailsEveryWaitingRequestOnce)
{
    client_->sendOptionsCommand(Record, &auth_);  // pending
    transport_->Connect();
    client_->SendPendingRequests();
    client_->sendDescribeCommand(Record, &auth_);
    transport_->Lose();
    ASSERT_EQ(g_results.size(), 2u);
    for (const Result& r : g_results) {
        EXPECT_EQ(r.code, -104);
        EXPECT_EQ(r.text, "connection reset");
    }
    transport_->Lose();
    EXPECT_EQ(g_results.size(), 2u);
}

TEST_F(ClientFixture, ClosingTheClientFromItsReplyFunctionIsSafe)
{
    transport_->Connect();
    static TransportRTSPClient** clientSlot = nullptr;
    clientSlot = &client_;
    client_->sendOptionsCommand(
        [](TransportRTSPClient* c, int, char* text) {
            delete[] text;
            Medium::close(c);
            *clientSlot = nullptr;
        },
        &auth_);
    client_->sendDescribeCommand(Record, &auth_);
    // Both replies in one piece of text: the second must not reach the closed client.
    transport_->Reply("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nRTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
    EXPECT_EQ(client_, nullptr);
    EXPECT_TRUE(g_results.empty());
    EXPECT_EQ(transport_->Client(), nullptr);
}

TEST(RtspClientUrls, ControlUrlsJoinByConcatenation)
{
    const struct {
        const char* base;
        const char* control;
        const char* url;
    } cases[] = {
        {"rtsp://h/cam/realmonitor?channel=1&subtype=0/", "stream=0", "rtsp://h/cam/realmonitor?channel=1&subtype=0/stream=0"},
        {"rtsp://h/live", "trackID=1", "rtsp://h/live/trackID=1"},
        {"rtsp://h/live/", "*", "rtsp://h/live/"},
        {"rtsp://h/live/", "", "rtsp://h/live/"},
        {"rtsp://h/live/", "rtsp://other/track1", "rtsp://other/track1"},
        {"rtsp://h/live/", "RTSP://other/track1", "RTSP://other/track1"},
    };
    for (const auto& c : cases) EXPECT_EQ(TransportRTSPClient::JoinControlUrl(c.base, c.control), c.url);
}

TEST_F(ClientFixture, NormalPlayTimeFromRtpInfoAndRange)
{
    transport_->Connect();
    session_ = transport::TransportMediaSession::createNew(*env_, transport_, kSdp.c_str());
    ASSERT_NE(session_, nullptr);
    MediaSubsession* video = MediaSubsessionIterator(*session_).next();
    ASSERT_TRUE(video->initiate(-1));
    client_->sendSetupCommand(*video, Record, false, true);
    ReplyTo(0, "200 OK\r\nSession: s1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_TRUE(static_cast<transport::TransportMediaSubsession*>(video)->Register());
    client_->sendPlayCommand(*session_, Record);
    ReplyTo(1, "200 OK\r\nRange: npt=10.000-\r\nRTP-Info: url=stream=0;seq=1;rtptime=900\r\n");
    EXPECT_DOUBLE_EQ(session_->playStartTime(), 10.0);

    struct Capture {
        static void OnFrame(void* self, unsigned, unsigned, timeval pt, unsigned, timeval, ext::FrameFlags)
        {
            *static_cast<timeval*>(self) = pt;
        }
    };
    timeval pt{};
    unsigned char buffer[64];
    video->readSource()->getNextFrame(buffer, sizeof buffer, Capture::OnFrame, &pt, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(video->getNormalPlayTime(pt), 0.0);  // before any packet: unknown
    const unsigned char packet[] = {0x80, 0xE0, 0x00, 0x01, 0x00, 0x01, 0x63, 0x14,  // seq 1, ts 900 + 90000
                                    0x00, 0x00, 0x00, 0x01, 0x41, 0x9A};
    transport::TransportBufferedPacket* p = video->rtpSource()->GetPacketBuffer();
    p->Reset();
    p->appendData(packet, sizeof packet);
    video->rtpSource()->ProcessBufferedPacket(p);
    EXPECT_NEAR(video->getNormalPlayTime(pt), 11.0, 1e-6);
}

// RTSP's default session timeout (60 s) stands for a SETUP reply that names none, and a later
// SETUP of the same session without one keeps the announced value.
TEST_F(ClientFixture, SessionTimeoutDefaultsToSixtySecondsAndKeepsAnAnnouncedOne)
{
    transport_->Connect();
    client_->sendDescribeCommand(Record, &auth_);
    ReplyTo(0, "200 OK\r\n", kSdp);
    session_ = transport::TransportMediaSession::createNew(*env_, transport_, g_results[0].text.c_str());
    ASSERT_NE(session_, nullptr);
    MediaSubsessionIterator it(*session_);
    MediaSubsession* video = it.next();
    MediaSubsession* audio = it.next();
    ASSERT_TRUE(video && audio);
    client_->sendSetupCommand(*video, Record, false, true);
    ReplyTo(1, "200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s1\r\n");
    EXPECT_EQ(client_->sessionTimeoutParameter(), 60u);
    client_->sendSetupCommand(*audio, Record, false, true);
    ReplyTo(2, "200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: s1;timeout=20\r\n");
    EXPECT_EQ(client_->sessionTimeoutParameter(), 20u);
    client_->sendSetupCommand(*audio, Record, false, true);
    ReplyTo(3, "200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: s1\r\n");
    EXPECT_EQ(client_->sessionTimeoutParameter(), 20u);
}
