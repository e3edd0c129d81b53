// Which UDP datagrams the media sockets take: the server's address only; from the ports SETUP
// named, or from another port when they carry the pinned SSRC, or, with no SSRC announced and the
// named port silent, from the port of the first valid RTP packet.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtsp/FdSetTaskScheduler.h"
#include "platform/rtsp/H264Depacketizer.h"
#include "platform/rtsp/TransportRtpSource.h"
#include "platform/rtsp/UdpMediaSockets.h"
#include "platform/rtsp/UsageEnvironment.h"
#include "tests/support/SchedulerPass.h"
#include "tests/unit/rtsp_test_util.h"

using namespace rtsptest;

namespace {

// Takes the port in host byte order and stores it in network order. Port 0 is a valid argument and
// leaves the choice of port to bind().
sockaddr_in Loopback(const char* address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A UDP socket bound to the address on a port of the system's choice.
struct Sender {
    // Binding to port 0 makes the system pick a free port, so getsockname() has to read it back
    // before port can be used. The result of bind() is kept in bound for the test to assert,
    // because a constructor cannot use ASSERT_TRUE.
    explicit Sender(const char* address)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(address, 0);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Sender() { close(fd); }
    void Send(const Bytes& packet, uint16_t to) const
    {
        sockaddr_in a = Loopback("127.0.0.1", to);
        sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    int fd = -1;
    bool bound = false;
    uint16_t port = 0;
};

class UdpMediaSocketsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scheduler_.reset(FdSetTaskScheduler::createNew());
        env_ = BasicUsageEnvironment::createNew(*scheduler_);
        env_->setLogCallback([this](const std::string& line) { lines_.push_back(line); });
        source_ = transport::TransportRtpSource::createNew(*env_, 96, 90000,
                                                            std::make_unique<transport::H264Depacketizer>(), true);
        sockaddr_storage server{};
        sockaddr_in s = Loopback("127.0.0.1", named_.port);
        std::memcpy(&server, &s, sizeof s);
        sockets_ = std::make_unique<transport::UdpMediaSockets>(*env_, server, 0);
        ASSERT_TRUE(sockets_->ok());
        sockets_->setReceivers(source_, nullptr);
        sockets_->setServerPorts(named_.port, named_.port + 1);
        buffer_.resize(2048);
        Read();
    }
    void TearDown() override
    {
        sockets_.reset();
        Medium::close(source_);
        env_->reclaim();
    }
    void Read()
    {
        source_->getNextFrame(buffer_.data(), unsigned(buffer_.size()), OnFrame, this, nullptr, nullptr);
    }
    static void OnFrame(void* self, unsigned size, unsigned, timeval, unsigned, timeval, ext::FrameFlags)
    {
        auto* t = static_cast<UdpMediaSocketsTest*>(self);
        t->got_.emplace_back(t->buffer_.begin(), t->buffer_.begin() + size);
        t->Read();
    }
    // Passes until the marker unit (always sent last, from the named port) has arrived.
    void ReceiveUntil(const Bytes& marker)
    {
        for (int i = 0; i < 200 && (got_.empty() || got_.back() != marker); ++i) SchedulerPass(*scheduler_, 50000);
        ASSERT_FALSE(got_.empty());
        ASSERT_EQ(got_.back(), marker);
    }

    static constexpr uint32_t kPinned = 0x0BADCAFE;
    Sender named_{"127.0.0.1"};
    std::unique_ptr<FdSetTaskScheduler> scheduler_;
    UsageEnvironment* env_ = nullptr;
    transport::TransportRtpSource* source_ = nullptr;
    std::unique_ptr<transport::UdpMediaSockets> sockets_;
    Bytes buffer_;
    std::vector<Bytes> got_;
    std::vector<std::string> lines_;
};

TEST_F(UdpMediaSocketsTest, AnotherPortOfTheServerIsTakenForThePinnedSsrcOnly)
{
    Sender otherPort("127.0.0.1");
    Sender otherAddress("127.0.0.2");
    ASSERT_TRUE(otherAddress.bound);
    // 0x41 is an H.264 NAL header of type 1 (0x41 & 0x1F), which travels as a single-unit packet.
    // The second byte tells the units apart.
    const Bytes a = {0x41, 0x01}, b = {0x41, 0x02}, c = {0x41, 0x03}, d = {0x41, 0x04}, end = {0x41, 0x05};
    const uint16_t to = sockets_->rtpPort();
    named_.Send(RtpPacket(1, 100, true, a, 96, kPinned), to);  // pins the SSRC
    ReceiveUntil(a);
    otherPort.Send(RtpPacket(2, 200, true, b, 96, kPinned), to);          // port mapping: taken
    otherPort.Send(RtpPacket(3, 300, true, c, 96, 0x12345678), to);       // another sender: refused
    otherAddress.Send(RtpPacket(3, 300, true, d, 96, kPinned), to);       // another host: refused
    // The refused packets also used sequence number 3, so this one completes the run 1, 2, 3, 4
    // without a gap.
    otherPort.Send(RtpPacket(3, 300, true, c, 96, kPinned), to);
    named_.Send(RtpPacket(4, 400, true, end, 96, kPinned), to);
    ReceiveUntil(end);
    EXPECT_EQ(got_, (std::vector<Bytes>{a, b, c, end}));
}

TEST_F(UdpMediaSocketsTest, WithNoSsrcAnnouncedTheFirstValidRtpPacketOfTheServerPinsItsPort)
{
    Sender pinned("127.0.0.1");
    Sender later("127.0.0.1");
    Sender otherAddress("127.0.0.2");
    ASSERT_TRUE(otherAddress.bound);
    const Bytes a = {0x41, 0x01}, b = {0x41, 0x02}, x = {0x41, 0x0f}, end = {0x41, 0x05};
    Bytes version1 = RtpPacket(1, 100, true, x, 96, 0x22222222);
    version1[0] = 0x40;
    const uint16_t to = sockets_->rtpPort();
    otherAddress.Send(RtpPacket(1, 100, true, x, 96, 0x22222222), to);  // another host: refused
    later.Send(version1, to);                                          // not RTP version 2: refused
    later.Send(RtpPacket(1, 100, true, x, 97, 0x22222222), to);        // not the negotiated type
    pinned.Send(RtpPacket(1, 100, true, a, 96, kPinned), to);          // pins its port
    later.Send(RtpPacket(2, 200, true, x, 96, 0x33333333), to);        // another port, another SSRC
    pinned.Send(RtpPacket(2, 200, true, b, 96, kPinned), to);
    pinned.Send(RtpPacket(3, 300, true, end, 96, kPinned), to);
    ReceiveUntil(end);
    EXPECT_EQ(got_, (std::vector<Bytes>{a, b, end}));
    // One line for the first refusal and one for the pin, each with the address and port.
    const std::string refused = "RTP from 127.0.0.2:" + std::to_string(otherAddress.port) + " refused";
    const std::string taken = "RTP taken from 127.0.0.1:" + std::to_string(pinned.port) + ",";
    ASSERT_EQ(lines_.size(), 2u) << ::testing::PrintToString(lines_);
    EXPECT_NE(lines_[0].find(refused), std::string::npos) << lines_[0];
    EXPECT_NE(lines_[1].find(taken), std::string::npos) << lines_[1];
}

}  // namespace
