// The RTP and RTCP sockets of one subsession received over UDP: an even/odd local port pair on
// the server's address family. Only packets from the server's address are taken: from the ports
// SETUP named, or from any other port when they carry the source's SSRC (cameras behind port
// mapping send from ports of their own). When SETUP announced no SSRC and nothing came from the
// named port, the first valid RTP packet (version 2, the negotiated payload type) pins the port it
// came from. The first packet refused and the port pinned are logged once.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "platform/rtsp/UsageEnvironment.h"

namespace transport {

class TransportRtpSource;
class TransportRTCPInstance;

class UdpMediaSockets {
public:
    UdpMediaSockets(UsageEnvironment& env, const sockaddr_storage& server, int receiveBuffer);
    ~UdpMediaSockets();
    UdpMediaSockets(const UdpMediaSockets&) = delete;
    UdpMediaSockets& operator=(const UdpMediaSockets&) = delete;

    bool ok() const { return rtpFd_ >= 0 && rtcpFd_ >= 0; }
    uint16_t rtpPort() const { return rtpPort_; }
    uint16_t rtcpPort() const { return uint16_t(rtpPort_ + 1); }
    // The RTP socket's receive buffer: the size asked for, and what the system reports it holds.
    int receiveBufferAsked() const { return receiveBufferAsked_; }
    int receiveBufferGranted() const { return receiveBufferGranted_; }

    // Where packets are handed; null drops them (a subsession set up but never read).
    void setReceivers(TransportRtpSource* source, TransportRTCPInstance* rtcp);
    void setServerPorts(int rtpPort, int rtcpPort);
    // Sends a packet to the server's RTCP port; false before SETUP named it.
    bool sendRtcp(const uint8_t* data, unsigned length);

private:
    static void onRtp(void* self, int mask);
    static void onRtcp(void* self, int mask);
    // ssrc: the sender's SSRC the packet carries, if it has one.
    bool fromServer(const sockaddr_storage& from, int expectedPort, const uint32_t* ssrc) const;
    bool acceptRtp(const sockaddr_storage& from, const uint8_t* data, ssize_t length);
    void noteRefused(const sockaddr_storage& from, const char* what);

    UsageEnvironment& env_;
    sockaddr_storage server_;
    int rtpFd_ = -1;
    int rtcpFd_ = -1;
    uint16_t rtpPort_ = 0;
    int serverRtpPort_ = -1;
    int serverRtcpPort_ = -1;
    int pinnedRtpPort_ = -1;
    bool namedPortHeard_ = false;
    bool refusalLogged_ = false;
    int receiveBufferAsked_ = 0;
    int receiveBufferGranted_ = 0;
    TransportRtpSource* source_ = nullptr;
    TransportRTCPInstance* rtcp_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace transport
