#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "ipcam/SocketUtilities.h"
#include "plugin/HostMessages.h"

namespace {

struct LogLine {
    uint32_t level;
    std::string text;
};
std::vector<LogLine> g_logged;

int32_t RecordLog(host::HostMessage* message, uint32_t)
{
    if (message->messageClass == host::kClassLog && message->code == host::kCodeLogLine)
        g_logged.push_back({message->levelOrLength, static_cast<const char*>(message->payload)});
    return 0;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

uint16_t LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// A socket of the test bound to 127.0.0.1 on a port the system picks; listening for TCP.
int LoopbackSocket(int type)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address = Loopback(0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    if (type == SOCK_STREAM && listen(fd, 4) != 0) return -1;
    return fd;
}

bool WaitFor(int fd, short events)
{
    pollfd p{fd, events, 0};
    return poll(&p, 1, 5000) == 1 && (p.revents & events);
}

// The lowest free descriptor: a path that leaks a descriptor moves it.
int LowestFreeDescriptor()
{
    const int fd = dup(0);
    close(fd);
    return fd;
}

class SocketUtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_logged.clear();
        ipPlugin::SetHostCallback(RecordLog);
    }
    void TearDown() override { ipPlugin::SetHostCallback(nullptr); }
};

TEST(SocketCodeMaps, Table)
{
    struct Row {
        int (*map)(int);
        int input;
        int expected;
    };
    const Row rows[] = {
        {MapConnectCodeToHttpStatus, -1, 503},
        {MapConnectCodeToHttpStatus, 1, 401},
        {MapConnectCodeToHttpStatus, 0, -1},
        {MapConnectCodeToHttpStatus, 503, -1},
        {ErrnoToWinsockError, EINTR, 10004},
        {ErrnoToWinsockError, EAGAIN, 10035},
        {ErrnoToWinsockError, EINPROGRESS, 10036},
        {ErrnoToWinsockError, ECONNRESET, 10054},
        {ErrnoToWinsockError, ETIMEDOUT, 10060},
        {ErrnoToWinsockError, ECONNREFUSED, 10061},
        {ErrnoToWinsockError, EREMOTE, 10071},
        {ErrnoToWinsockError, EPERM, -1},
        {ErrnoToWinsockError, 0, -1},
        {ErrnoToSocketError, EPERM, 1 + 12000},
        {ErrnoToSocketError, ENOENT, 2 + 12000},
        {ErrnoToSocketError, ECONNRESET, 10054},
        {ErrnoToSocketError, EWOULDBLOCK, 10035},
    };
    for (const Row& row : rows) EXPECT_EQ(row.map(row.input), row.expected) << "input " << row.input;
}

TEST(SocketCodeMaps, WinsockCodesAreDistinctAndInTheirRange)
{
    std::set<int> codes;
    for (int error = 0; error < 200; ++error) {
        const int code = ErrnoToWinsockError(error);
        if (code == -1) continue;
        EXPECT_TRUE(codes.insert(code).second) << "duplicate " << code;
        EXPECT_GE(code, 10004);
        EXPECT_LE(code, 10071);
        EXPECT_NE(code, 10067) << "WSAEPROCLIM has no Linux error number";
    }
    EXPECT_EQ(codes.size(), 42u);
}

TEST(ParseHttpStatusLine, Table)
{
    struct Row {
        const char* text;
        int status;
    };
    const Row rows[] = {
        {"HTTP/1.1 404 Not Found", 404},
        {"HTTP/1.1 404 Not Found\r\nServer: cam\r\n\r\n", 404},  // CRLF ends the first line
        {"HTTP/1.0 200 OK\nbody", 200},
        {"HTTP/1.1 200 ", 200},     // empty reason
        {"HTTP/1.1 0200 OK", 200},  // leading zero
        {"HTTP/1.1 600 Odd", 600},  // the highest status that is itself
        {"HTTP/1.1 601 Odd", -1},
        {"HTTP/1.1 100 Continue", -1},     // below 200
        {"\nHTTP/1.1 404 Not Found", -1},  // status line only on the second line
        {"Server: cam\nHTTP/1.1 404 Not Found", -1},
        {"HTTP/1.1 404", -1},      // no reason: the line does not match
        {" HTTP/1.1 200 OK", -1},  // the whole line must match
        {"HTTP/1 200 OK", -1},
        {"RTSP/1.0 200 OK", -1},
        {"HTTP/1.1 -200 OK", -1},
        {"HTTP/1.1 99999999999 OK", -1},  // does not fit an int
        {"", -1},
    };
    for (const Row& row : rows) EXPECT_EQ(ParseHttpStatusLine(row.text), row.status) << row.text;
}

TEST_F(SocketUtilitiesTest, CreateSocketStartsANonBlockingConnect)
{
    Descriptor listener(LoopbackSocket(SOCK_STREAM));
    ASSERT_GE(listener.get(), 0);
    const uint16_t port = LocalPort(listener.get());

    sockaddr_in address{};
    Descriptor client(CreateSocket("127.0.0.1", port, true, &address));
    ASSERT_GE(client.get(), 0);
    EXPECT_TRUE(fcntl(client.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(address.sin_port), port);

    ASSERT_TRUE(WaitFor(client.get(), POLLOUT));
    EXPECT_EQ(GetSocketError(client.get()), 0);
    Descriptor accepted(accept(listener.get(), nullptr, nullptr));
    EXPECT_GE(accepted.get(), 0);
    EXPECT_TRUE(g_logged.empty());
}

TEST_F(SocketUtilitiesTest, CreateSocketForUdpDoesNotConnect)
{
    sockaddr_in address{};
    Descriptor udp(CreateSocket("127.0.0.1", 9, false, &address));
    ASSERT_GE(udp.get(), 0);
    EXPECT_EQ(ntohs(address.sin_port), 9);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    EXPECT_NE(getpeername(udp.get(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
    EXPECT_EQ(errno, ENOTCONN);
}

TEST_F(SocketUtilitiesTest, GetSocketErrorOfABadDescriptorIsMinusOne) { EXPECT_EQ(GetSocketError(-1), -1); }

TEST_F(SocketUtilitiesTest, ASocketThatCannotBeCreatedIsLoggedAndLeaksNothing)
{
    ipPlugin::Log(LogInfo, "made before the descriptors run out");  // the identity behind every log line
    g_logged.clear();
    const int lowest = LowestFreeDescriptor();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);  // no descriptor left
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int fd = CreateSocket("127.0.0.1", 9, true);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(fd, -1);
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0].level, 75u);
    EXPECT_EQ(g_logged[0].text, "127.0.0.1 create socket error " + std::to_string(EMFILE));
}

TEST_F(SocketUtilitiesTest, CreateBoundSocketForTcpListensOnItsLocalPort)
{
    // A socket whose connect had started could not be bound: this only works when bind comes first.
    sockaddr_in address{};
    Descriptor server(CreateBoundSocket("127.0.0.1", 9, 0, true, &address));
    ASSERT_GE(server.get(), 0) << (g_logged.empty() ? "" : g_logged[0].text);
    EXPECT_EQ(ntohs(address.sin_port), 9);
    const uint16_t local = LocalPort(server.get());
    ASSERT_NE(local, 0);

    Descriptor client(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in target = Loopback(local);
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    ASSERT_TRUE(WaitFor(server.get(), POLLIN));
    Descriptor accepted(accept(server.get(), nullptr, nullptr));
    EXPECT_GE(accepted.get(), 0);
    EXPECT_TRUE(g_logged.empty());
}

TEST_F(SocketUtilitiesTest, CreateBoundSocketForUdpReceivesOnItsLocalPort)
{
    Descriptor bound(CreateBoundSocket("127.0.0.1", 9, 0, false));
    ASSERT_GE(bound.get(), 0);
    const uint16_t local = LocalPort(bound.get());
    ASSERT_NE(local, 0);

    Descriptor sender(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in target = Loopback(local);
    ASSERT_EQ(sendto(sender.get(), "ping", 4, 0, reinterpret_cast<sockaddr*>(&target), sizeof target), 4);
    ASSERT_TRUE(WaitFor(bound.get(), POLLIN));
    char received[8] = {};
    EXPECT_EQ(recv(bound.get(), received, sizeof received, 0), 4);
    EXPECT_STREQ(received, "ping");
}

TEST_F(SocketUtilitiesTest, CreateBoundSocketOnAPortInUseIsLoggedAndClosed)
{
    Descriptor taken(LoopbackSocket(SOCK_STREAM));
    ASSERT_GE(taken.get(), 0);
    const uint16_t port = LocalPort(taken.get());
    const int lowest = LowestFreeDescriptor();

    EXPECT_EQ(CreateBoundSocket("127.0.0.1", 9, port, true), -1);
    EXPECT_EQ(LowestFreeDescriptor(), lowest);
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0].level, 75u);
    EXPECT_EQ(g_logged[0].text,
              "127.0.0.1 bind socket port " + std::to_string(port) + " error " + std::to_string(EADDRINUSE));
}

}  // namespace
