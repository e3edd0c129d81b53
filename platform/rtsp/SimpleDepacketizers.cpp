#include "platform/rtsp/SimpleDepacketizers.h"

namespace transport {

std::optional<ParsedPayload> PerPacketDepacketizer::Parse(const RtpPacketView& packet)
{
    if (!packet.payload || packet.payloadSize == 0) return Drop("empty payload");
    ParsedPayload out;
    PayloadPiece piece;
    piece.data = packet.payload;
    piece.size = packet.payloadSize;
    out.pieces.push_back(piece);
    return out;
}

std::optional<ParsedPayload> MarkerJoinDepacketizer::Parse(const RtpPacketView& packet)
{
    if (!packet.payload || packet.payloadSize == 0) {
        // An empty packet with the marker still ends the unit in progress.
        if (!packet.marker) return Drop("empty payload");
    }
    ParsedPayload out;
    PayloadPiece piece;
    piece.kind = PieceKind::kJoined;
    piece.marker = packet.marker;
    piece.data = packet.payload;
    piece.size = packet.payloadSize;
    out.pieces.push_back(piece);
    return out;
}

}  // namespace transport
