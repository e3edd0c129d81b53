// libFuzzer target: every depacketizer behind the common RTP reception work. The first byte picks
// the format and the reorder window; then packets follow as [16-bit length][RTP packet].
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtsp/Depacketizer.h"
#include "platform/rtsp/FdSetTaskScheduler.h"
#include "platform/rtsp/TransportRtpSource.h"
#include "platform/rtsp/UsageEnvironment.h"

namespace {

// Answers the format parameter lookups from the bits of one input byte, so the fuzzer can switch
// each parameter independently. A byte of 3 gives sprop-max-don-diff "1" and mode "AAC-lbr", with
// the other three named parameters empty.
struct Fmtp : transport::FmtpLookup {
    explicit Fmtp(uint8_t b) : bits(b) {}
    std::string Get(const std::string& name) const override
    {
        if (name == "sprop-max-don-diff") return bits & 1 ? "1" : "";
        if (name == "mode") return bits & 2 ? "AAC-lbr" : "AAC-hbr";
        if (name == "ctsdeltalength") return bits & 4 ? "3" : "";
        if (name == "auxiliarydatasizelength") return bits & 8 ? "7" : "";
        if (name == "randomaccessindication") return bits & 16 ? "1" : "";
        return "";
    }
    uint8_t bits;
};

const char* const kCodecs[] = {"H264", "H265", "JPEG", "MPEG4-GENERIC", "MP4V-ES", "PCMU", "L16", "METADATA"};

unsigned char g_buffer[2048];
unsigned g_delivered = 0;

// Asks for the next frame as soon as one arrives, so the source has a reader again for the packets
// that follow. The frame's bytes are not looked at, and later frames reuse the same buffer.
void OnFrame(void* source, unsigned, unsigned, timeval, unsigned, timeval, ext::FrameFlags)
{
    ++g_delivered;
    static_cast<FramedSource*>(source)->getNextFrame(g_buffer, sizeof g_buffer, OnFrame, source, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // Built on the first run and kept for later ones; the environment refers to the scheduler, so
    // the scheduler comes first.
    static std::unique_ptr<FdSetTaskScheduler> scheduler(FdSetTaskScheduler::createNew());
    static UsageEnvironment* env = BasicUsageEnvironment::createNew(*scheduler);
    // The low three bits pick the codec and bit 3 the reorder flag: 0x0C gives index 4, "MP4V-ES",
    // with reordering on.
    const char* codec = kCodecs[data[0] % 8];
    const bool reorder = data[0] & 8;
    Fmtp fmtp(data[1]);
    auto depacketizer = transport::CreateDepacketizer(codec, fmtp);
    if (!depacketizer) return 0;
    transport::TransportRtpSource* source =
        transport::TransportRtpSource::createNew(*env, 96, 90000, std::move(depacketizer), reorder);
    // The first request has to come before the packets; OnFrame then renews it after each
    // delivery.
    source->getNextFrame(g_buffer, sizeof g_buffer, OnFrame, source, nullptr, nullptr);
    size_t pos = 2;
    while (pos + 2 <= size) {
        size_t n = (size_t(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        // A length beyond the input is cut to what is left, so the last packet may be short and
        // pos never passes size.
        if (n > size - pos) n = size - pos;
        transport::TransportBufferedPacket* packet = source->GetPacketBuffer();
        packet->Reset();
        packet->appendData(data + pos, unsigned(n));
        // The payload type is forced to the one the source takes, so payloads are reached.
        if (packet->DataSize() >= 2) const_cast<uint8_t*>(packet->Data())[1] = uint8_t((data[pos + 1] & 0x80) | 96);
        source->ProcessBufferedPacket(packet);
        pos += n;
    }
    // Closed on each run, since the environment outlives it and the next input makes a source of
    // its own.
    Medium::close(source);
    return 0;
}
