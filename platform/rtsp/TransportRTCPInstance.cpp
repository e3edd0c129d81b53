#include "platform/rtsp/TransportRTCPInstance.h"

#include <sys/random.h>

#include "platform/rtsp/Clock.h"
#include "platform/rtsp/RtcpPackets.h"
#include "platform/rtsp/TransportRtpSource.h"

namespace transport {

namespace {

// RFC 3550 section 6.2: 5 s minimum interval, randomised over [0.5, 1.5] times it.
constexpr int64_t kReportIntervalUs = 5000000;

uint32_t RandomWord()
{
    uint32_t v = 0;
    if (getrandom(&v, sizeof v, 0) != sizeof v) v = uint32_t(rtspclock::MonotonicUs());
    return v;
}

}  // namespace

TransportRTCPInstance* TransportRTCPInstance::createNew(UsageEnvironment& env, TransportRtpSource* source,
                                                        const std::string& cname)
{
    return new TransportRTCPInstance(env, source, cname);
}

TransportRTCPInstance::TransportRTCPInstance(UsageEnvironment& env, TransportRtpSource* source,
                                             const std::string& cname)
    : Medium(env), source_(source), cname_(cname), ssrc_(RandomWord())
{
}

TransportRTCPInstance::~TransportRTCPInstance()
{
    envir().taskScheduler().unscheduleDelayedTask(timer_);
}

void TransportRTCPInstance::setSendFunction(SendFunction send)
{
    send_ = std::move(send);
    if (!timer_) schedule();
}

void TransportRTCPInstance::schedule()
{
    const int64_t delay = kReportIntervalUs / 2 + int64_t(RandomWord() % uint32_t(kReportIntervalUs));
    timer_ = envir().taskScheduler().scheduleDelayedTask(delay, onTimer, this);
}

void TransportRTCPInstance::onTimer(void* self)
{
    auto* rtcp = static_cast<TransportRTCPInstance*>(self);
    rtcp->timer_ = nullptr;
    rtcp->sendReport();
    rtcp->schedule();
}

void TransportRTCPInstance::sendReport()
{
    if (!sendReports_ || !send_) return;
    ReceptionReport block;
    const bool haveBlock = source_ && source_->HasReceivedPackets();
    if (haveBlock) block = source_->MakeReceptionReport();
    uint32_t delay = 0;
    if (lastSrArrivalUs_) {
        // Section 6.4.1: DLSR in units of 1/65536 s.
        delay = uint32_t(double(rtspclock::MonotonicUs() - lastSrArrivalUs_) * 65536.0 / 1e6);
    }
    std::vector<uint8_t> packet = BuildReceiverReport(ssrc_, haveBlock ? &block : nullptr, lastSr_, delay, cname_);
    send_(packet.data(), unsigned(packet.size()));
    ++reportsSent_;
}

void TransportRTCPInstance::injectReport(const uint8_t* data, unsigned length, const AddrInfo& /*from*/)
{
    if (!data) return;
    std::optional<RtcpCompound> compound = ParseRtcpCompound(data, length);
    if (!compound) return;
    for (const SenderReportInfo& sr : compound->senderReports) {
        if (!source_ || (source_->HasSsrc() && sr.ssrc != source_->Ssrc())) continue;
        ++senderReportsReceived_;
        lastSr_ = (sr.ntpSeconds << 16) | (sr.ntpFraction >> 16);
        lastSrArrivalUs_ = rtspclock::MonotonicUs();
        source_->OnSenderReport(sr.ntpSeconds, sr.ntpFraction, sr.rtpTimestamp);
    }
    for (uint32_t ssrc : compound->byeSsrcs) {
        if (source_ && source_->HasSsrc() && ssrc == source_->Ssrc()) {
            TransportRtpSource* source = source_;
            source->OnBye();  // may close everything: nothing after this
            return;
        }
    }
}

}  // namespace transport
