// RTSP over one TCP connection (non-blocking connect through the scheduler), with RTP and RTCP
// "$"-interleaved on the same connection.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtsp/BaseTransport.h"
#include "platform/rtsp/TaskScheduler.h"

namespace transport {

class StreamsockTransport : public BaseTransport {
public:
    StreamsockTransport(UsageEnvironment& env, const ContentStreamUri& uri, Authenticator& auth,
                        std::shared_ptr<Options> options, ReportCallback report, StatusCallback status);
    ~StreamsockTransport() override;

    const char* GetName() const override { return "StreamsockTransport"; }
    int Open() override;
    int SendRequest(const char* request, unsigned length, TransportRTSPClient* client) override;
    bool RegisterSubsession(const std::shared_ptr<InterleaveRecord>& record) override;
    int SendInterleaved(const unsigned char* data, unsigned length, unsigned char channel) override;
    void ResetTransport() override;
    bool IsStreamUsingTcp() const override { return true; }

    // The server's address once connected (the UDP media of GroupsockTransport come from it).
    bool PeerAddress(sockaddr_storage& address, socklen_t& length) const;

protected:
    void CloseSocket();
    // Connection failures: report, state 3, waiting requests fail.
    void Fail(int code, const std::string& text, EConnectionErrorCode status);

private:
    static constexpr int64_t kConnectTimeoutUs = 10 * 1000000;
    static constexpr size_t kReadChunk = 65536;
    static constexpr size_t kMaxHeld = 1 << 20;
    static constexpr size_t kMaxPendingOutput = 1 << 20;

    static void OnSocketEvent(void* self, int mask);
    static void OnConnectTimeout(void* self);
    void HandleConnected();
    void HandleReadable();
    void HandleWritable();
    void Flush();
    void UpdateHandler();
    void Dispatch();

    std::shared_ptr<const bool> envAlive_;
    int fd_ = -1;
    bool connected_ = false;
    unsigned generation_ = 0;  // changes whenever the socket closes
    sockaddr_storage peer_{};
    socklen_t peerLength_ = 0;
    TaskToken connectTimer_ = nullptr;
    std::vector<uint8_t> held_;
    size_t heldSize_ = 0;
    std::string output_;
};

}  // namespace transport
