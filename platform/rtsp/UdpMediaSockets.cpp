/*
 * Binds the local port pair, filters arriving datagrams by sender, and hands accepted RTP to the
 * source and RTCP to the RTCP instance, all from the task scheduler's background read callbacks.
 * The constructor registers the two sockets only once both are bound, and the destructor
 * unregisters each before closing it. setServerPorts and setReceivers supply the state the filter
 * and the callbacks read; with no source set, RTP is drained and dropped. onRtp reads straight
 * into the source's packet buffer, asks acceptRtp, and only then commits the bytes. Processing a
 * packet may destroy this object, so a shared flag that outlives it tells the loop to stop.
 */
#include "platform/rtsp/UdpMediaSockets.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtsp/Net.h"
#include "platform/rtsp/RtpPacket.h"
#include "platform/rtsp/TransportRTCPInstance.h"
#include "platform/rtsp/TransportRtpSource.h"

namespace transport {

namespace {

constexpr int kBindAttempts = 64;
constexpr uint16_t kFirstPort = 16384;
constexpr uint16_t kPortSpan = 32768;

// Returns a bound descriptor, or -1 with nothing left open. Only the address family is taken from
// the argument; the zeroed local address means the wildcard address.
int BoundSocket(const sockaddr_storage& family, uint16_t port)
{
    int fd = net::MakeSocket(family.ss_family, SOCK_DGRAM);
    if (fd < 0) return -1;
    sockaddr_storage local{};
    local.ss_family = family.ss_family;
    net::SetPort(local, port);
    socklen_t len = family.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The sender SSRC of an RTCP compound packet's first report (RFC 3550 section 6.4), in network
// order at a fixed offset.
bool ReadSsrc(const uint8_t* data, ssize_t length, size_t offset, uint32_t& ssrc)
{
    // The sum is made signed so that a failed read (length -1) fails the test; in an unsigned
    // comparison -1 would count as a huge length. At offset 4, at least 8 bytes are needed.
    if (length < ssize_t(offset + 4)) return false;
    // The bytes are widened before the shift, since a promoted int would overflow for a first byte
    // of 0x80 or more. Bytes 12 34 56 78 (hex) give 0x12345678.
    ssrc = (uint32_t(data[offset]) << 24) | (uint32_t(data[offset + 1]) << 16) | (uint32_t(data[offset + 2]) << 8) |
           data[offset + 3];
    return true;
}

constexpr size_t kRtcpSsrcOffset = 4;

}  // namespace

UdpMediaSockets::UdpMediaSockets(UsageEnvironment& env, const sockaddr_storage& server, int receiveBuffer)
    : env_(env), server_(server)
{
    // RFC 3550 section 11: RTP on an even port, RTCP on the next one.
    for (int attempt = 0; attempt < kBindAttempts && !ok(); ++attempt) {
        uint16_t r = 0;
        if (getrandom(&r, sizeof r, 0) != sizeof r) r = uint16_t(attempt * 977);
        // Doubling keeps the port even: r = 40000 leaves 40000 % 16384 = 7232, so RTP gets 16384 +
        // 14464 = 30848 and RTCP 30849. The highest possible pair is 49150 and 49151.
        uint16_t port = uint16_t(kFirstPort + (r % (kPortSpan / 2)) * 2);
        rtpFd_ = BoundSocket(server_, port);
        if (rtpFd_ < 0) continue;
        rtcpFd_ = BoundSocket(server_, uint16_t(port + 1));
        if (rtcpFd_ < 0) {
            ::close(rtpFd_);
            // Reset so that ok() stays false and the closed descriptor is not closed again later;
            // the next attempt draws another pair.
            rtpFd_ = -1;
            continue;
        }
        rtpPort_ = port;
    }
    if (!ok()) {
        rtpFd_ = rtcpFd_ = -1;
        env_ << "UDP media: no free even/odd port pair\n";
        return;
    }
    if (receiveBuffer > 0) {
        receiveBufferAsked_ = receiveBuffer;
        receiveBufferGranted_ = net::EnsureReceiveBuffer(rtpFd_, receiveBuffer);
    }
    env_.taskScheduler().turnOnBackgroundReadHandling(rtpFd_, onRtp, this);
    env_.taskScheduler().turnOnBackgroundReadHandling(rtcpFd_, onRtcp, this);
}

UdpMediaSockets::~UdpMediaSockets()
{
    *alive_ = false;
    for (int fd : {rtpFd_, rtcpFd_}) {
        if (fd < 0) continue;
        env_.taskScheduler().disableBackgroundHandling(fd);
        ::close(fd);
    }
}

void UdpMediaSockets::setReceivers(TransportRtpSource* source, TransportRTCPInstance* rtcp)
{
    source_ = source;
    rtcp_ = rtcp;
}

void UdpMediaSockets::setServerPorts(int rtpPort, int rtcpPort)
{
    serverRtpPort_ = rtpPort;
    serverRtcpPort_ = rtcpPort;
}

bool UdpMediaSockets::fromServer(const sockaddr_storage& from, int expectedPort, const uint32_t* ssrc) const
{
    if (!net::SameHost(from, server_)) return false;
    // While no port is named (-1), any port of the server's host will do.
    if (expectedPort < 0 || net::PortOf(from) == expectedPort) return true;
    // Another port of the server's address: only the stream already pinned, never a newcomer.
    return ssrc && source_ && source_->HasSsrc() && source_->Ssrc() == *ssrc;
}

bool UdpMediaSockets::acceptRtp(const sockaddr_storage& from, const uint8_t* data, ssize_t length)
{
    const std::optional<RtpPacketView> rtp = ParseRtpPacket(data, size_t(length));
    const bool valid = rtp && rtp->payloadType == source_->PayloadType();
    const int port = net::PortOf(from);
    if (fromServer(from, serverRtpPort_, rtp ? &rtp->ssrc : nullptr)) {
        // Only a valid packet counts as hearing the named port. A stray datagram from there is
        // still accepted, but it does not rule out pinning another port later.
        if (serverRtpPort_ < 0 || port == serverRtpPort_) namedPortHeard_ = namedPortHeard_ || valid;
        return true;
    }
    if (!net::SameHost(from, server_)) {
        noteRefused(from, "not the server's address");
        return false;
    }
    if (port == pinnedRtpPort_) return true;
    // No SSRC announced and the named port silent: the server sends from a port of its own.
    if (valid && pinnedRtpPort_ < 0 && !namedPortHeard_ && !source_->HasSsrc()) {
        pinnedRtpPort_ = port;
        env_ << "UDP media: RTP taken from " << net::AddressText(from) << ", not from port " << serverRtpPort_
             << " that SETUP named (no SSRC announced)\n";
        return true;
    }
    noteRefused(from, "not the port the stream comes from, nor its SSRC");
    return false;
}

void UdpMediaSockets::noteRefused(const sockaddr_storage& from, const char* what)
{
    if (refusalLogged_) return;
    refusalLogged_ = true;
    const int port = pinnedRtpPort_ >= 0 ? pinnedRtpPort_ : serverRtpPort_;
    env_ << "UDP media: RTP from " << net::AddressText(from) << " refused (" << what << "): the stream is taken from "
         << net::HostText(server_) << (port >= 0 ? " port " + std::to_string(port) : std::string()) << " only\n";
}

void UdpMediaSockets::onRtp(void* self, int)
{
    auto* s = static_cast<UdpMediaSockets*>(self);
    // A bounded number of datagrams per pass keeps one busy stream from holding the loop.
    for (int i = 0; i < 64; ++i) {
        // Read anew in each round, since callbacks run for the previous packet may have called
        // setReceivers.
        TransportRtpSource* source = s->source_;
        if (!source) {
            uint8_t discard[2048];
            if (recv(s->rtpFd_, discard, sizeof discard, 0) < 0) return;
            continue;
        }
        TransportBufferedPacket* packet = source->GetPacketBuffer();
        packet->Reset();
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(s->rtpFd_, packet->WritePointer(), packet->FreeRoom(), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;  // EAGAIN: drained
        if (!s->acceptRtp(from, packet->WritePointer(), n)) continue;
        packet->Commit(size_t(n));
        packet->From().address = from;
        packet->From().length = len;
        // Copied before the call: if the callbacks destroy this object, s->alive_ can no longer be
        // read, while the copy still holds the flag that the destructor cleared.
        std::shared_ptr<bool> alive = s->alive_;
        source->ProcessBufferedPacket(packet);
        if (!*alive) return;  // the callbacks closed this subsession
    }
}

void UdpMediaSockets::onRtcp(void* self, int)
{
    auto* s = static_cast<UdpMediaSockets*>(self);
    uint8_t buffer[2048];
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(s->rtcpFd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    uint32_t ssrc = 0;
    // May run on a failed or short read: it then yields no SSRC, and fromServer gets null and
    // decides by address and port alone.
    const bool hasSsrc = ReadSsrc(buffer, n, kRtcpSsrcOffset, ssrc);
    if (n <= 0 || !s->rtcp_ || !s->fromServer(from, s->serverRtcpPort_, hasSsrc ? &ssrc : nullptr)) return;
    AddrInfo info;
    info.address = from;
    info.length = len;
    s->rtcp_->injectReport(buffer, unsigned(n), info);
}

bool UdpMediaSockets::sendRtcp(const uint8_t* data, unsigned length)
{
    if (serverRtcpPort_ < 0 || rtcpFd_ < 0) return false;
    // A copy, so that setting the RTCP port leaves server_ as it was given.
    sockaddr_storage to = server_;
    net::SetPort(to, uint16_t(serverRtcpPort_));
    socklen_t len = to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    return sendto(rtcpFd_, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), len) == ssize_t(length);
}

}  // namespace transport
