// Receives one RTSP stream with the platform RTSP layer alone and writes every piece it gets:
//   rtsp_receive URL tcp|udp|tunnel|tunnels OUTDIR [--user U --password P] [--seconds S] [--frames N]
//                [--count-only] [--tunnel-port P]
// tunnel and tunnels carry the session through the HTTP and the HTTPS tunnel; the URL may then end
// with options after "#".
// OUTDIR/<medium>.bin holds the pieces of each subsession as [4-byte big-endian length][bytes];
// one JSON line on stdout sums up the session (replies, codecs, counts). With --count-only
// nothing is written and only the counts (H.264 slices among them) are given.
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/io/DescriptorSet.h"
#include "platform/rtsp/Clock.h"
#include "platform/rtsp/ContentStreamUri.h"
#include "platform/rtsp/FdSetTaskScheduler.h"
#include "platform/rtsp/GroupsockTransport.h"
#include "platform/rtsp/StreamsockTransport.h"
#include "platform/rtsp/TransportMediaSession.h"
#include "platform/rtsp/TransportRTCPInstance.h"
#include "platform/rtsp/TransportRTSPClient.h"
#include "platform/rtsp/TransportRtpSource.h"
#include "platform/rtsp/UsageEnvironment.h"
#include "tests/tools/TunnelReceive.h"

namespace {

struct Track {
    MediaSubsession* subsession = nullptr;
    std::vector<unsigned char> buffer;
    FILE* out = nullptr;
    unsigned pieces = 0;
    unsigned slices = 0;  // H.264 coded slices (NAL types 1 and 5): one per frame here
    unsigned truncated = 0;
    uint64_t bytes = 0;
    std::string medium;
    bool closed = false;
};

struct Receiver {
    FdSetTaskScheduler* scheduler = nullptr;
    UsageEnvironment* env = nullptr;
    std::shared_ptr<transport::BaseTransport> transport;
    transport::TransportRTSPClient* client = nullptr;
    transport::TransportMediaSession* session = nullptr;
    std::vector<std::unique_ptr<Track>> tracks;
    size_t setupIndex = 0;
    bool tcp = true;
    bool playing = false;
    bool done = false;
    bool failed = false;
    std::string failure;
    std::map<std::string, int> replies;
    unsigned maxFrames = 0;
    unsigned bufferSize = 1 << 20;
    std::string outDir;
    bool countOnly = false;
    std::vector<std::string> log;
};

Receiver g;

void Fail(const std::string& what, int code)
{
    g.failed = true;
    g.done = true;
    g.failure = what + " " + std::to_string(code);
}

void Release(char* text)
{
    delete[] text;
}

void OnFrame(void* data, unsigned size, unsigned truncated, timeval, unsigned, timeval, ext::FrameFlags);

// The server's RTCP BYE ends a track; the session ends with its last track.
void OnClose(void* data)
{
    static_cast<Track*>(data)->closed = true;
    for (auto& t : g.tracks)
        if (!t->closed) return;
    g.done = true;
}

void ReadNext(Track& t)
{
    t.subsession->readSource()->getNextFrame(t.buffer.data(), unsigned(t.buffer.size()), OnFrame, &t, OnClose, &t);
}

void OnFrame(void* data, unsigned size, unsigned truncated, timeval, unsigned, timeval, ext::FrameFlags)
{
    Track& t = *static_cast<Track*>(data);
    if (!g.countOnly) {
        unsigned char len[4] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
        fwrite(len, 1, 4, t.out);
        fwrite(t.buffer.data(), 1, size, t.out);
    }
    if (size && std::strcmp(t.subsession->codecName(), "H264") == 0) {
        const unsigned type = t.buffer[0] & 0x1F;
        if (type == 1 || type == 5) ++t.slices;
    }
    ++t.pieces;
    t.bytes += size;
    if (truncated) ++t.truncated;
    if (g.maxFrames && t.pieces >= g.maxFrames) {
        g.done = true;
        return;
    }
    ReadNext(t);
}

void SetupNext();

void OnPlay(transport::TransportRTSPClient*, int code, char* text)
{
    Release(text);
    g.replies["PLAY"] = code;
    if (code != 0) return Fail("PLAY", code);
    g.playing = true;
}

void OnSetup(transport::TransportRTSPClient*, int code, char* text)
{
    Release(text);
    g.replies["SETUP"] = code;
    if (code != 0) return Fail("SETUP", code);
    ++g.setupIndex;
    SetupNext();
}

void SetupNext()
{
    if (g.setupIndex < g.tracks.size()) {
        g.client->sendSetupCommand(*g.tracks[g.setupIndex]->subsession, OnSetup, false, g.tcp);
        return;
    }
    for (auto& t : g.tracks) {
        static_cast<transport::TransportMediaSubsession*>(t->subsession)->Register();
        ReadNext(*t);
    }
    g.client->sendPlayCommand(*g.session, OnPlay);
}

void OnDescribe(transport::TransportRTSPClient*, int code, char* text)
{
    g.replies["DESCRIBE"] = code;
    if (code != 0) {
        Release(text);
        return Fail("DESCRIBE", code);
    }
    g.session = transport::TransportMediaSession::createNew(*g.env, g.transport, text);
    Release(text);
    if (!g.session || g.session->subsessionCount() == 0) return Fail("SDP", 0);
    MediaSubsessionIterator it(*g.session);
    while (MediaSubsession* s = it.next()) {
        if (!s->initiate(-1)) continue;
        auto t = std::make_unique<Track>();
        t->subsession = s;
        t->medium = s->mediumName();
        t->buffer.resize(g.bufferSize);
        std::string path = g.outDir + "/" + t->medium + ".bin";
        if (!g.countOnly) t->out = fopen(path.c_str(), "wb");
        g.log.push_back(std::string(s->mediumName()) + "/" + s->codecName() + "/" +
                        std::to_string(s->rtpTimestampFrequency()));
        g.tracks.push_back(std::move(t));
    }
    if (g.tracks.empty()) return Fail("no subsession initiated", 0);
    SetupNext();
}

void OnOptions(transport::TransportRTSPClient*, int code, char* text)
{
    g.replies["OPTIONS"] = code;
    if (text && std::strstr(text, "GET_PARAMETER")) g.client->setSupportsGetParameter(true);
    Release(text);
    if (code != 0) return Fail("OPTIONS", code);
    g.client->sendDescribeCommand(OnDescribe);
}

void OnTeardown(transport::TransportRTSPClient*, int code, char* text)
{
    Release(text);
    g.replies["TEARDOWN"] = code;
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s URL tcp|udp OUTDIR [--user U --password P] [--seconds S] [--frames N]\n",
                     argv[0]);
        return 2;
    }
    std::string url = argv[1];
    const std::string mode = argv[2];
    const bool tunnel = mode == "tunnel" || mode == "tunnels";
    g.tcp = mode != "udp";
    g.outDir = argv[3];
    std::string user, password;
    double seconds = 20;
    unsigned tunnelPort = 0;
    for (int i = 4; i < argc; ++i) {
        std::string k = argv[i];
        if (k == "--count-only") {
            g.countOnly = true;
            continue;
        }
        if (i + 1 >= argc) break;
        if (k == "--user") user = argv[i + 1];
        if (k == "--password") password = argv[i + 1];
        if (k == "--seconds") seconds = std::atof(argv[i + 1]);
        if (k == "--frames") g.maxFrames = unsigned(std::atoi(argv[i + 1]));
        if (k == "--tunnel-port") tunnelPort = unsigned(std::atoi(argv[i + 1]));
        ++i;
    }
    g.scheduler = FdSetTaskScheduler::createNew();
    g.env = BasicUsageEnvironment::createNew(*g.scheduler);
    g.env->setLogCallback([](const std::string& line) { g.log.push_back(line); });
    transport::ContentStreamUri uri;
    if (uri.ParseStreamAddress(url.substr(0, url.find('#'))) != 0) {
        std::fprintf(stderr, "bad URL\n");
        return 2;
    }
    Authenticator auth;
    auth.setUsernameAndPassword(user.c_str(), password.c_str(), false);
    auto options = std::make_shared<transport::Options>("IP=V4,Protocol=tcp,RBuffSize=50000");
    options->Upsert("user_agent", "rtsp_receive");
    auto report = [](int code, const std::string& text) {
        if (!g.done) g.log.push_back("transport error " + std::to_string(code) + ": " + text);
        if (!g.playing) Fail("transport", code);
        g.done = true;
    };
    bool connected = false;
    auto status = [&connected](transport::EConnectionStatus s, transport::EConnectionErrorCode) {
        if (s == transport::kConnectionConnected) connected = true;
    };
    if (tunnel)
        g.transport = tunnelreceive::MakeTunnel(*g.env, url, mode == "tunnels", uint16_t(tunnelPort), auth, options,
                                                report, status);
    else if (g.tcp)
        g.transport = std::make_shared<transport::StreamsockTransport>(*g.env, uri, auth, options, report, status);
    else
        g.transport = std::make_shared<transport::GroupsockTransport>(*g.env, uri, auth, options, report, status);
    if (!g.transport) {
        std::fprintf(stderr, "bad tunnel URL\n");
        return 2;
    }
    g.client = transport::TransportRTSPClient::createNew(*g.env, g.transport, 0, nullptr);
    g.client->sendOptionsCommand(OnOptions, &auth);

    const double cpuStart = CpuSeconds();
    const int64_t deadline = rtspclock::MonotonicUs() + int64_t(seconds * 1e6);
    int64_t stopAt = 0;
    while (rtspclock::MonotonicUs() < deadline) {
        if (connected) {
            connected = false;
            g.client->SendPendingRequests();
        }
        if (g.done && !stopAt) {
            if (g.session && g.playing) g.client->sendTeardownCommand(*g.session, OnTeardown);
            stopAt = rtspclock::MonotonicUs() + 1000000;
        }
        if (stopAt && (g.replies.count("TEARDOWN") || rtspclock::MonotonicUs() > stopAt)) break;
        DescriptorSet r, w, e;
        int highest = g.scheduler->fdset(&r, &w, &e);
        if (tunnel) highest = std::max(highest, tunnelreceive::BeforeSelect(&r, &w, &e));
        int n = PollDescriptorSets(&r, &w, &e, 100);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) {
            r.Zero();
            w.Zero();
            e.Zero();
        }
        g.scheduler->perform(&r, &w, &e);
        if (tunnel) tunnelreceive::AfterSelect(&r, &w, &e);
    }
    const double cpu = CpuSeconds() - cpuStart;

    std::string json = "{\"failed\": " + std::string(g.failed ? "true" : "false") + ", \"failure\": \"" + g.failure +
                       "\", \"cpu\": " + std::to_string(cpu) + ", \"session_timeout\": " +
                       std::to_string(g.client->sessionTimeoutParameter()) + ", \"replies\": {";
    bool first = true;
    for (auto& [k, v] : g.replies) {
        json += std::string(first ? "" : ", ") + "\"" + k + "\": " + std::to_string(v);
        first = false;
    }
    json += "}, \"tracks\": [";
    first = true;
    for (auto& t : g.tracks) {
        auto* source = t->subsession->rtpSource();
        const auto& c = source->Counters();
        json += std::string(first ? "" : ", ") + "{\"medium\": \"" + t->medium + "\", \"codec\": \"" +
                t->subsession->codecName() + "\", \"pieces\": " + std::to_string(t->pieces) + ", \"slices\": " + std::to_string(t->slices) +
                ", \"truncated\": " + std::to_string(t->truncated) + ", \"bytes\": " + std::to_string(t->bytes) +
                ", \"rtcp_synced\": " + (source->hasBeenSynchronizedUsingRTCP() ? "true" : "false") +
                ", \"rr_sent\": " + std::to_string(t->subsession->rtcpInstance()->reportsSent()) +
                ", \"packets\": " + std::to_string(c.packetsReceived) + ", \"gaps\": " + std::to_string(c.gaps) +
                ", \"reordered\": " + std::to_string(c.packetsReordered) + ", \"dropped_units\": " +
                std::to_string(c.unitsDropped) + ", \"malformed\": " + std::to_string(c.packetsMalformed) + "}";
        first = false;
        if (t->out) fclose(t->out);
    }
    json += "], \"log\": [";
    first = true;
    for (auto& line : g.log) {
        std::string esc;
        for (char c : line) {
            if (c == '"' || c == '\\') esc += '\\';
            if (static_cast<unsigned char>(c) >= 0x20) esc += c;
        }
        json += std::string(first ? "" : ", ") + "\"" + esc + "\"";
        first = false;
    }
    json += "]}";
    std::printf("%s\n", json.c_str());

    Medium::close(g.session);
    Medium::close(g.client);
    g.transport.reset();
    g.env->reclaim();
    delete g.scheduler;
    return g.failed ? 1 : 0;
}
