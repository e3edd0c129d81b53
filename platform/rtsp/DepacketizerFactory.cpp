/*
 * Chooses the payload parser for a codec name and sets it up from the fmtp parameters. Only H265
 * and MPEG4-GENERIC read parameters; the other formats depend on the name alone. Names are
 * compared exactly, and an unlisted one yields null, which the caller must handle.
 */
#include <cstdlib>

#include "platform/rtsp/AacDepacketizer.h"
#include "platform/rtsp/Depacketizer.h"
#include "platform/rtsp/H264Depacketizer.h"
#include "platform/rtsp/H265Depacketizer.h"
#include "platform/rtsp/JpegDepacketizer.h"
#include "platform/rtsp/RtspText.h"
#include "platform/rtsp/SimpleDepacketizers.h"

namespace transport {

namespace {

// Reads a number from 0 to 32. A missing, malformed or larger value gives the fallback: "13" is
// 13, but "13x" and "40" are ignored.
unsigned Number(const FmtpLookup& fmtp, const char* name, unsigned fallback)
{
    std::string v = fmtp.Get(name);
    if (v.empty()) return fallback;
    char* end = nullptr;
    unsigned long n = std::strtoul(v.c_str(), &end, 10);
    if (*end != '\0' || n > 32) return fallback;
    return unsigned(n);
}

}  // namespace

std::unique_ptr<Depacketizer> CreateDepacketizer(const std::string& codecName, const FmtpLookup& fmtp)
{
    if (codecName == "H264") return std::make_unique<H264Depacketizer>();
    if (codecName == "H265") {
        const std::string donDiff = fmtp.Get("sprop-max-don-diff");
        // RFC 7798 puts decoding order numbers into the payload when this value is above 0, so "2"
        // gives true, while "0" or a missing parameter gives false.
        return std::make_unique<H265Depacketizer>(!donDiff.empty() && std::strtoul(donDiff.c_str(), nullptr, 10) > 0);
    }
    if (codecName == "JPEG") return std::make_unique<JpegDepacketizer>();
    if (codecName == "MP4V-ES" || codecName == "METADATA" || codecName == "VND.ONVIF.METADATA")
        return std::make_unique<MarkerJoinDepacketizer>();
    if (codecName == "PCMU" || codecName == "PCMA" || codecName == "L16" || codecName.compare(0, 5, "G726-") == 0)
        return std::make_unique<PerPacketDepacketizer>();
    if (codecName == "MPEG4-GENERIC") {
        // RFC 3640 section 4.1: the mode gives defaults; explicit lengths win.
        AacHeaderLayout layout;
        // Any mode other than AAC-lbr, a missing one included, gets the defaults 13, 3 and 3;
        // AAC-lbr gets 6, 2 and 2.
        const bool lbr = EqualsIgnoreCase(fmtp.Get("mode"), "AAC-lbr");
        layout.sizeLength = Number(fmtp, "sizelength", lbr ? 6 : 13);
        layout.indexLength = Number(fmtp, "indexlength", lbr ? 2 : 3);
        layout.indexDeltaLength = Number(fmtp, "indexdeltalength", lbr ? 2 : 3);
        layout.ctsDeltaLength = Number(fmtp, "ctsdeltalength", 0);
        layout.dtsDeltaLength = Number(fmtp, "dtsdeltalength", 0);
        layout.randomAccessIndication = Number(fmtp, "randomaccessindication", 0) != 0;
        layout.streamStateIndication = Number(fmtp, "streamstateindication", 0);
        layout.auxiliaryDataSizeLength = Number(fmtp, "auxiliarydatasizelength", 0);
        return std::make_unique<AacDepacketizer>(layout);
    }
    return nullptr;
}

}  // namespace transport
