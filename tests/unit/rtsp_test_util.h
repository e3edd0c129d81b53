// Builders of RTP packets and payloads for the RTSP layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/rtsp/Depacketizer.h"
#include "platform/rtsp/RtpPacket.h"

namespace rtsptest {

using Bytes = std::vector<uint8_t>;

// An RTP packet: 12-byte header (V=2, no CSRC, no extension) and the payload.
inline Bytes RtpPacket(uint16_t seq, uint32_t ts, bool marker, const Bytes& payload, uint8_t pt = 96,
                       uint32_t ssrc = 0x11223344)
{
    Bytes p = {0x80, uint8_t((marker ? 0x80 : 0) | pt), uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24),
               uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), uint8_t(ssrc >> 24), uint8_t(ssrc >> 16),
               uint8_t(ssrc >> 8), uint8_t(ssrc)};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// A view of a payload alone, as the source hands it to a depacketizer.
inline transport::RtpPacketView View(const Bytes& payload, bool marker = false, uint32_t ts = 0)
{
    transport::RtpPacketView v;
    v.payload = payload.data();
    v.payloadSize = payload.size();
    v.marker = marker;
    v.timestamp = ts;
    return v;
}

// The bytes of a piece with its rebuilt header.
inline Bytes PieceBytes(const transport::PayloadPiece& piece)
{
    Bytes b(piece.head, piece.head + piece.headSize);
    b.insert(b.end(), piece.data, piece.data + piece.size);
    return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct ExpectedPiece {
    transport::PieceKind kind;
    Bytes bytes;
};

// Parses one payload and compares its pieces; no expected pieces means the packet is dropped.
inline void ExpectPieces(transport::Depacketizer& d, const Bytes& payload, const std::vector<ExpectedPiece>& pieces)
{
    auto parsed = d.Parse(View(payload));
    if (pieces.empty()) {
        EXPECT_FALSE(parsed.has_value());
        EXPECT_NE(d.LastDropReason(), nullptr);
        return;
    }
    ASSERT_TRUE(parsed.has_value()) << d.LastDropReason();
    ASSERT_EQ(parsed->pieces.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(parsed->pieces[i].kind, pieces[i].kind) << i;
        EXPECT_EQ(PieceBytes(parsed->pieces[i]), pieces[i].bytes) << i;
    }
}

}  // namespace rtsptest
