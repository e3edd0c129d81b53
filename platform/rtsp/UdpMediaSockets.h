// The RTP and RTCP sockets of one subsession received over UDP: an even/odd local port pair on
// the server's address family. Only packets from the server's address are taken: from the ports
// SETUP named, or from any other port when they carry the source's SSRC (cameras behind port
// mapping send from ports of their own).
#pragma once

#include <netinet/in.h>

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

    UsageEnvironment& env_;
    sockaddr_storage server_;
    int rtpFd_ = -1;
    int rtcpFd_ = -1;
    uint16_t rtpPort_ = 0;
    int serverRtpPort_ = -1;
    int serverRtcpPort_ = -1;
    int receiveBufferAsked_ = 0;
    int receiveBufferGranted_ = 0;
    TransportRtpSource* source_ = nullptr;
    TransportRTCPInstance* rtcp_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace transport
