// libFuzzer target: RTCP as a receiver reads it, next to the RTP it describes. Records follow as
// [kind][16-bit length][bytes]: kind bit 0 set gives an RTCP compound packet to the subsession's
// RTCP instance (sender reports, BYE, anything else), clear an RTP packet to its source; bit 1
// makes a receiver report from what was received so far.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzInput.h"
#include "platform/rtsp/FdSetTaskScheduler.h"
#include "platform/rtsp/RtcpPackets.h"
#include "platform/rtsp/SimpleDepacketizers.h"
#include "platform/rtsp/TransportRTCPInstance.h"
#include "platform/rtsp/TransportRtpSource.h"
#include "platform/rtsp/UsageEnvironment.h"

namespace {

unsigned char g_frame[2048];

void OnFrame(void* source, unsigned, unsigned, timeval, unsigned, timeval, ext::FrameFlags)
{
    static_cast<FramedSource*>(source)->getNextFrame(g_frame, sizeof g_frame, OnFrame, source, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::unique_ptr<FdSetTaskScheduler> scheduler(FdSetTaskScheduler::createNew());
    static UsageEnvironment* env = BasicUsageEnvironment::createNew(*scheduler);
    auto* source = transport::TransportRtpSource::createNew(
        *env, 96, 90000, std::make_unique<transport::PerPacketDepacketizer>(), size > 0 && (data[0] & 1));
    auto* rtcp = transport::TransportRTCPInstance::createNew(*env, source, "fuzz@127.0.0.1");
    source->getNextFrame(g_frame, sizeof g_frame, OnFrame, source, nullptr, nullptr);
    const transport::AddrInfo from;
    ForEachRecord(data, size, 1, [&](uint8_t kind, const uint8_t* bytes, size_t n) {
        if (kind & 1) {
            if (auto compound = transport::ParseRtcpCompound(bytes, n))
                if (compound->senderReports.size() + compound->byeSsrcs.size() > n / 4) std::abort();
            rtcp->injectReport(bytes, unsigned(n), from);
        } else {
            transport::TransportBufferedPacket* packet = source->GetPacketBuffer();
            packet->Reset();
            packet->appendData(bytes, unsigned(n));
            source->ProcessBufferedPacket(packet);
        }
        if (kind & 2) {
            const transport::ReceptionReport block = source->MakeReceptionReport();
            const auto report = transport::BuildReceiverReport(0x1234, &block, 0, 0, "fuzz@127.0.0.1");
            if (!transport::ParseRtcpCompound(report.data(), report.size())) std::abort();
        }
    });
    Medium::close(rtcp);
    Medium::close(source);
    return 0;
}
