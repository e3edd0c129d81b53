// RFC 2435 payloads to complete JPEG images: the first fragment brings the rebuilt JFIF
// headers (quantisation tables from Q or in band, Huffman tables, restart interval).
#pragma once

#include <array>
#include <map>

#include "platform/rtsp/Depacketizer.h"

namespace transport {

class JpegDepacketizer : public Depacketizer {
public:
    std::optional<ParsedPayload> Parse(const RtpPacketView& packet) override;
    void Finish(std::vector<uint8_t>& unit) override;
    void Reset() override { cachedTables_.clear(); }

    // The headers of an image: SOI, APP0 (JFIF), DQT, SOF0, DHT, DRI when restartInterval is not
    // 0, SOS. tables holds tableCount tables of 64 entries, 16-bit where precision's bit is set.
    static std::vector<uint8_t> BuildHeaders(unsigned type, unsigned width, unsigned height,
                                             const uint8_t* tables, unsigned tableCount, uint8_t precision,
                                             unsigned restartInterval);

private:
    // In-band tables for Q 128 to 255 whose later images send none (RFC 2435 section 3.1.8).
    struct Tables {
        std::vector<uint8_t> bytes;
        uint8_t precision = 0;
    };
    std::map<uint8_t, Tables> cachedTables_;
};

}  // namespace transport
