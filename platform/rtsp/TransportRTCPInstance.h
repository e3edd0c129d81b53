// The RTCP side of one subsession: sender reports feed the RTP source's presentation times,
// BYE ends it, and receiver reports go out every few seconds while reports are enabled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/rtsp/AddrInfo.h"
#include "platform/rtsp/Medium.h"
#include "platform/rtsp/TaskScheduler.h"

namespace transport {

class TransportRtpSource;

class TransportRTCPInstance : public Medium {
public:
    using SendFunction = std::function<void(const uint8_t* data, unsigned length)>;

    static TransportRTCPInstance* createNew(UsageEnvironment& env, TransportRtpSource* source,
                                            const std::string& cname);

    // An incoming compound packet (from a UDP socket, "$"-interleaved or through a tunnel).
    void injectReport(const uint8_t* data, unsigned length, const AddrInfo& from);

    // Whether receiver reports are sent (on by default).
    void setReportFlag(bool send) { sendReports_ = send; }
    bool reportFlag() const { return sendReports_; }
    // Where reports go; set once the channel or port is known (after SETUP).
    void setSendFunction(SendFunction send);
    void detachSource() { source_ = nullptr; }

    unsigned reportsSent() const { return reportsSent_; }
    unsigned senderReportsReceived() const { return senderReportsReceived_; }

private:
    TransportRTCPInstance(UsageEnvironment& env, TransportRtpSource* source, const std::string& cname);
    ~TransportRTCPInstance() override;
    static void onTimer(void* self);
    void sendReport();
    void schedule();

    TransportRtpSource* source_;
    std::string cname_;
    uint32_t ssrc_;
    bool sendReports_ = true;
    SendFunction send_;
    TaskToken timer_ = nullptr;
    uint32_t lastSr_ = 0;       // middle 32 bits of the last SR's NTP time
    int64_t lastSrArrivalUs_ = 0;
    unsigned reportsSent_ = 0;
    unsigned senderReportsReceived_ = 0;
};

}  // namespace transport
