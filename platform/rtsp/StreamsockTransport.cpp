#include "platform/rtsp/StreamsockTransport.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/rtsp/Net.h"
#include "platform/rtsp/RtpDeInterleave.h"
#include "platform/rtsp/TransportRTCPInstance.h"
#include "platform/rtsp/TransportRtpSource.h"

namespace transport {

namespace {

constexpr uint16_t kDefaultRtspPort = 554;

}  // namespace

StreamsockTransport::StreamsockTransport(UsageEnvironment& env, const ContentStreamUri& uri, Authenticator& auth,
                                         std::shared_ptr<Options> options, ReportCallback report,
                                         StatusCallback status)
    : BaseTransport(env, uri, auth, std::move(options), std::move(report), std::move(status)),
      envAlive_(env.lifetimeToken())
{
}

StreamsockTransport::~StreamsockTransport()
{
    CloseSocket();
}

void StreamsockTransport::CloseSocket()
{
    // A transport released after its environment (and so its scheduler) only closes its socket.
    const bool schedulerAlive = *envAlive_;
    if (schedulerAlive) env_.taskScheduler().unscheduleDelayedTask(connectTimer_);
    connectTimer_ = nullptr;
    if (fd_ >= 0) {
        if (schedulerAlive) env_.taskScheduler().disableBackgroundHandling(fd_);
        ::close(fd_);
        fd_ = -1;
    }
    connected_ = false;
    ++generation_;
    heldSize_ = 0;
    output_.clear();
}

void StreamsockTransport::ResetTransport()
{
    CloseSocket();
    BaseTransport::ResetTransport();
}

bool StreamsockTransport::PeerAddress(sockaddr_storage& address, socklen_t& length) const
{
    if (!peerLength_) return false;
    address = peer_;
    length = peerLength_;
    return true;
}

int StreamsockTransport::Open()
{
    if (fd_ >= 0) return 0;
    unsigned long port = kDefaultRtspPort;
    if (!uri_.port_.empty()) {
        port = std::strtoul(uri_.port_.c_str(), nullptr, 10);
        if (port == 0 || port > 65535) port = kDefaultRtspPort;
    }
    if (!net::ResolveHost(uri_.host_, uint16_t(port), peer_, peerLength_)) {
        peerLength_ = 0;
        Fail(-EHOSTUNREACH, "cannot resolve " + uri_.host_, kConnectionRefused);
        return -1;
    }
    fd_ = net::MakeSocket(peer_.ss_family, SOCK_STREAM);
    if (fd_ < 0) {
        Fail(-errno, "socket: " + net::ErrorText(errno), kConnectionRefused);
        return -1;
    }
    SetConnectionState(1);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer_), peerLength_) != 0 && errno != EINPROGRESS) {
        int error = errno;
        Fail(-error, "connect: " + net::ErrorText(error), kConnectionRefused);
        return -1;
    }
    // Completion (even an immediate one) is seen as writability, inside perform.
    env_.taskScheduler().setBackgroundHandling(fd_, SOCKET_WRITABLE | SOCKET_EXCEPTION, OnSocketEvent, this);
    connectTimer_ = env_.taskScheduler().scheduleDelayedTask(kConnectTimeoutUs, OnConnectTimeout, this);
    return 0;
}

void StreamsockTransport::Fail(int code, const std::string& text, EConnectionErrorCode status)
{
    std::weak_ptr<BaseTransport> weak = weak_from_this();
    const bool shared = !weak.expired();
    CloseSocket();
    SetConnectionState(3);
    ReportStatus(kConnectionFailed, status);
    if (shared && weak.expired()) return;
    Report(code, text);
    if (shared && weak.expired()) return;
    NotifyConnectionLost(code, text);
}

void StreamsockTransport::OnConnectTimeout(void* self)
{
    auto* t = static_cast<StreamsockTransport*>(self);
    t->connectTimer_ = nullptr;
    t->Fail(-ETIMEDOUT, "connect timed out", kConnectionTimedOut);
}

void StreamsockTransport::OnSocketEvent(void* self, int mask)
{
    auto* t = static_cast<StreamsockTransport*>(self);
    // Keep the transport alive while its handlers reach the client and beyond.
    std::shared_ptr<BaseTransport> keep = t->weak_from_this().lock();
    const unsigned generation = t->generation_;
    if (!t->connected_) {
        t->HandleConnected();
        return;
    }
    if (mask & SOCKET_WRITABLE) t->HandleWritable();
    if (generation != t->generation_) return;
    if (mask & (SOCKET_READABLE | SOCKET_EXCEPTION)) t->HandleReadable();
}

void StreamsockTransport::HandleConnected()
{
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error != 0) {
        Fail(-error, "connect: " + net::ErrorText(error), kConnectionRefused);
        return;
    }
    env_.taskScheduler().unscheduleDelayedTask(connectTimer_);
    connected_ = true;
    SetConnectionState(2);
    UpdateHandler();
    const unsigned generation = generation_;
    Flush();
    if (generation != generation_) return;
    ReportStatus(kConnectionConnected, kConnectionNoError);
}

void StreamsockTransport::UpdateHandler()
{
    if (fd_ < 0) return;
    int conditions = SOCKET_READABLE | SOCKET_EXCEPTION;
    if (!output_.empty()) conditions |= SOCKET_WRITABLE;
    env_.taskScheduler().setBackgroundHandling(fd_, conditions, OnSocketEvent, this);
}

void StreamsockTransport::Flush()
{
    while (fd_ >= 0 && connected_ && !output_.empty()) {
        ssize_t n = ::send(fd_, output_.data(), output_.size(), MSG_NOSIGNAL);
        if (n > 0) {
            output_.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        int error = n < 0 ? errno : ECONNRESET;
        Fail(-error, "send: " + net::ErrorText(error), kConnectionLost);
        return;
    }
    UpdateHandler();
}

void StreamsockTransport::HandleWritable()
{
    Flush();
}

int StreamsockTransport::SendRequest(const char* request, unsigned length, TransportRTSPClient* client)
{
    SetClient(client);
    if (fd_ < 0 && (Open() != 0 || fd_ < 0)) return -1;
    output_.append(request, length);
    Flush();
    return int(length);
}

int StreamsockTransport::SendInterleaved(const unsigned char* data, unsigned length, unsigned char channel)
{
    if (fd_ < 0 || !connected_ || length > 0xFFFF) return 0;
    if (output_.size() + length + 4 > kMaxPendingOutput) return 0;  // a stalled peer: drop media, keep requests
    const char frame[4] = {'$', char(channel), char(length >> 8), char(length & 0xFF)};
    output_.append(frame, 4);
    output_.append(reinterpret_cast<const char*>(data), length);
    Flush();
    return 1;
}

bool StreamsockTransport::RegisterSubsession(const std::shared_ptr<InterleaveRecord>& record)
{
    if (!record) return false;
    channels_[record->rtpChannel] = record;
    channels_[record->rtcpChannel] = record;
    return true;
}

void StreamsockTransport::HandleReadable()
{
    const unsigned generation = generation_;
    for (int round = 0; round < 8; ++round) {
        if (held_.size() < heldSize_ + kReadChunk) held_.resize(heldSize_ + kReadChunk);
        ssize_t n = ::recv(fd_, held_.data() + heldSize_, kReadChunk, 0);
        if (n == 0) {
            Fail(-ECONNRESET, "connection closed by the server", kConnectionLost);
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            int error = errno;
            Fail(-error, "recv: " + net::ErrorText(error), kConnectionLost);
            return;
        }
        heldSize_ += size_t(n);
        Dispatch();
        if (generation != generation_) return;
        if (size_t(n) < kReadChunk) return;
    }
}

void StreamsockTransport::Dispatch()
{
    const unsigned generation = generation_;
    auto valid = [this, generation] { return generation == generation_; };
    RtspTextFunction text = [this, valid](const char* data, unsigned length) {
        if (valid()) DeliverRtspText(data, length);
    };
    InterleavedPacketFunction rtcp = [this, valid](unsigned channel, const unsigned char* data, unsigned length) {
        if (!valid()) return;
        auto it = channels_.find(channel);
        if (it == channels_.end() || !it->second->rtcpInstance) return;
        it->second->rtcpInstance->injectReport(data, length, AddrInfo{});
    };
    InterleavedPacketFunction rtp = [this, valid](unsigned channel, const unsigned char* data, unsigned length) {
        if (!valid()) return;
        auto it = channels_.find(channel);
        if (it == channels_.end() || !it->second->rtpSource) return;
        if (channel != it->second->rtpChannel) {
            // RTCP on the RTCP channel whose type byte was not 200 to 204: still RTCP.
            if (it->second->rtcpInstance) it->second->rtcpInstance->injectReport(data, length, AddrInfo{});
            return;
        }
        it->second->rtpSource->ProcessPacket(data, length);
    };
    const unsigned char* begin = held_.data();
    const unsigned char* rest = RtpDeInterleave(begin, begin + heldSize_, text, rtcp, rtp);
    if (!valid()) return;
    size_t consumed = size_t(rest - begin);
    if (consumed >= heldSize_) {
        heldSize_ = 0;
    } else if (consumed > 0) {
        std::memmove(held_.data(), held_.data() + consumed, heldSize_ - consumed);
        heldSize_ -= consumed;
    }
    if (heldSize_ > kMaxHeld) heldSize_ = 0;  // no element ends in sight: start afresh
}

}  // namespace transport
