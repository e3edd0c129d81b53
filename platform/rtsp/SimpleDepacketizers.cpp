#include "platform/rtsp/SimpleDepacketizers.h"

namespace transport {

std::optional<ParsedPayload> PerPacketDepacketizer::Parse(const RtpPacketView& packet)
{
    if (!packet.payload || packet.payloadSize == 0) return Drop("empty payload");
    ParsedPayload out;
    out.pieces.push_back(WholePiece(packet.payload, packet.payloadSize));
    return out;
}

std::optional<ParsedPayload> MarkerJoinDepacketizer::Parse(const RtpPacketView& packet)
{
    if (!packet.payload || packet.payloadSize == 0) {
        // An empty packet with the marker still ends the unit in progress.
        if (!packet.marker) return Drop("empty payload");
    }
    ParsedPayload out;
    out.pieces.push_back(JoinedPiece(packet.payload, packet.payloadSize, packet.marker));
    return out;
}

}  // namespace transport
