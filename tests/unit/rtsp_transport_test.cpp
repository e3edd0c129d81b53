/*
 * Runs StreamsockTransport and TransportRTSPClient over real loopback sockets, with client and
 * server in one thread. Listener plays the server, and Loop steps the scheduler until a condition
 * holds or time runs out. Reply handlers append to g_replies, which each test clears before it
 * sends a command. Because both ends share the thread, server-side calls must not block, and
 * teardown begins by closing the client.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtsp/Clock.h"
#include "platform/rtsp/FdSetTaskScheduler.h"
#include "platform/rtsp/StreamsockTransport.h"
#include "platform/rtsp/TransportRTSPClient.h"
#include "tests/support/SchedulerPass.h"

namespace {

// A listening socket on 127.0.0.1 and a port chosen by the system.
struct Listener {
    int fd = -1;
    int port = 0;
    // The accepted connection, or -1 until there is one; the destructor closes it.
    int peer = -1;
    Listener()
    {
        // Non-blocking so that Accept can be polled from RunUntil. A blocking accept would halt
        // the loop that drives the client.
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 1);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (peer >= 0) close(peer);
        close(fd);
    }
    bool Accept()
    {
        // Once a peer is held, later calls return true without accepting again, so this can serve
        // as a repeated condition.
        if (peer < 0) peer = accept(fd, nullptr, nullptr);
        return peer >= 0;
    }
};

// The environment is built on the scheduler, so the scheduler is declared first. The environment
// is a raw pointer that the tests free with reclaim().
struct Loop {
    std::unique_ptr<FdSetTaskScheduler> scheduler{FdSetTaskScheduler::createNew()};
    UsageEnvironment* env = BasicUsageEnvironment::createNew(*scheduler);
    // Runs passes until done() holds; false after thirty seconds (generous for qemu under load).
    template <typename F>
    bool RunUntil(F done)
    {
        const int64_t deadline = rtspclock::MonotonicUs() + 30000000;
        while (!done()) {
            if (rtspclock::MonotonicUs() > deadline) return false;
            SchedulerPass(*scheduler, 20000);
        }
        return true;
    }
};

// Code and text of each reply, kept at file level because the reply handlers capture nothing.
std::vector<std::pair<int, std::string>> g_replies;

}  // namespace

TEST(RtspStreamsockTransport, ConnectsSendsAndSplitsRepliesFromInterleavedMedia)
{
    Listener server;
    Loop loop;
    transport::ContentStreamUri uri;
    ASSERT_EQ(uri.ParseStreamAddress("rtsp://127.0.0.1:" + std::to_string(server.port) + "/cam"), 0);
    Authenticator auth;
    std::vector<int> statuses;
    auto t = std::make_shared<transport::StreamsockTransport>(
        *loop.env, uri, auth, std::make_shared<transport::Options>(), nullptr,
        [&statuses](transport::EConnectionStatus s, transport::EConnectionErrorCode) { statuses.push_back(s); });
    auto* client = transport::TransportRTSPClient::createNew(*loop.env, t, 0, nullptr);
    g_replies.clear();
    auto record = [](transport::TransportRTSPClient*, int code, char* text) {
        g_replies.emplace_back(code, text ? text : "");
        delete[] text;
    };
    // Issued before the transport has connected. A return of 0 would mean that nothing was sent or
    // queued.
    ASSERT_NE(client->sendOptionsCommand(record), 0u);
    ASSERT_TRUE(loop.RunUntil([&] { return server.Accept() && !statuses.empty(); }));
    EXPECT_EQ(statuses, std::vector<int>{transport::kConnectionConnected});
    // The connection is up by now, so the OPTIONS request issued earlier can go out.
    client->SendPendingRequests();
    std::string request;
    ASSERT_TRUE(loop.RunUntil([&] {
        char buf[512];
        // The accepted socket does not inherit the listener's non-blocking mode, so each recv asks
        // for it. The request may arrive in pieces.
        ssize_t n = recv(server.peer, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) request.append(buf, size_t(n));
        return request.find("\r\n\r\n") != std::string::npos;
    }));
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "OPTIONS rtsp://127.0.0.1:" + std::to_string(server.port) + "/cam RTSP/1.0");
    // An RTP frame for an unknown channel, then the reply, sent in one go.
    const std::string frame("$\x05\x00\x0c\x80\x60\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01", 16);
    // The frame is '$', channel 5, the length 0x000c and 12 bytes of RTP header. The client has to
    // step over 4 + 12 = 16 bytes to find the status line, and CSeq 1 then ties the reply to the
    // OPTIONS request.
    const std::string reply = frame + "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, PLAY\r\n\r\n";
    ASSERT_EQ(send(server.peer, reply.data(), reply.size(), 0), ssize_t(reply.size()));
    ASSERT_TRUE(loop.RunUntil([] { return !g_replies.empty(); }));
    // Code 0 is success, and the text is the value of the Public header.
    EXPECT_EQ(g_replies[0], (std::pair<int, std::string>{0, "OPTIONS, PLAY"}));
    // The client lives in the environment, so it is closed before the environment is reclaimed.
    Medium::close(client);
    loop.env->reclaim();
    loop.scheduler.reset();
    t.reset();  // after the scheduler: only its socket is closed (ASan checks the rest)
}

TEST(RtspStreamsockTransport, ARefusedConnectionIsReportedOnceAndFailsTheRequest)
{
    int port = 0;
    {
        // Leaving this block runs the destructor, which closes the socket and leaves only the port
        // number.
        Listener closed;  // a port with nobody listening once this closes
        port = closed.port;
    }
    Loop loop;
    transport::ContentStreamUri uri;
    uri.ParseStreamAddress("rtsp://127.0.0.1:" + std::to_string(port) + "/cam");
    Authenticator auth;
    std::vector<std::pair<int, std::string>> reports;
    auto t = std::make_shared<transport::StreamsockTransport>(
        *loop.env, uri, auth, nullptr, [&reports](int code, const std::string& text) { reports.emplace_back(code, text); },
        nullptr);
    auto* client = transport::TransportRTSPClient::createNew(*loop.env, t, 0, nullptr);
    g_replies.clear();
    client->sendOptionsCommand([](transport::TransportRTSPClient*, int code, char* text) {
        g_replies.emplace_back(code, text ? text : "");
        delete[] text;
    });
    ASSERT_TRUE(loop.RunUntil([&] { return !reports.empty(); }));
    EXPECT_LT(reports[0].first, 0);
    EXPECT_NE(reports[0].second.find("connect"), std::string::npos);
    ASSERT_EQ(g_replies.size(), 1u);
    // The pending request fails with the same code that the error callback received, so both sides
    // see one cause.
    EXPECT_EQ(g_replies[0].first, reports[0].first);
    EXPECT_EQ(t->GetConnectionState(), 3);
    EXPECT_EQ(client->sendDescribeCommand(nullptr), 0u);  // a failed transport sends nothing
    Medium::close(client);
    t.reset();
    loop.env->reclaim();
}
