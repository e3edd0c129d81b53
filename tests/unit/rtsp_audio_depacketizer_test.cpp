#include <gtest/gtest.h>

#include "platform/rtsp/AacDepacketizer.h"
#include "platform/rtsp/SimpleDepacketizers.h"
#include "tests/unit/rtsp_test_util.h"

using namespace rtsptest;
using transport::AacDepacketizer;
using transport::AacHeaderLayout;
using transport::PieceKind;

namespace {

struct AacCase {
    const char* name;
    AacHeaderLayout layout;
    Bytes payload;
    std::vector<Bytes> units;  // empty: dropped
    PieceKind kind = PieceKind::kComplete;
};

AacHeaderLayout Hbr()
{
    return AacHeaderLayout{};
}

AacHeaderLayout Lbr()
{
    AacHeaderLayout l;
    l.sizeLength = 6;
    l.indexLength = 2;
    l.indexDeltaLength = 2;
    return l;
}

// RFC 3640 payloads: AU-headers-length in bits, AU headers, then the access units.
const AacCase kAacCases[] = {
    {"AAC-hbr, one AU of 3 bytes",
     Hbr(),
     {0x00, 0x10,                   // 16 bits of AU headers
      0x00, 0x18,                   // AU-size 3 (13 bits), AU-Index 0 (3 bits)
      0x21, 0x1B, 0x94},
     {{0x21, 0x1B, 0x94}}},
    {"AAC-hbr, two AUs",
     Hbr(),
     {0x00, 0x20, 0x00, 0x10, 0x00, 0x08,  // sizes 2 and 1
      0xAA, 0xBB, 0xCC},
     {{0xAA, 0xBB}, {0xCC}}},
    {"AAC-lbr, two AUs in one byte-padded header section",
     Lbr(),
     {0x00, 0x10,                   // 16 bits: two 8-bit headers
      0x08,                         // size 2 (6 bits), index 0
      0x04,                         // size 1, index delta 0
      0x01, 0x02, 0x03},
     {{0x01, 0x02}, {0x03}}},
    {"fragment of an AU larger than the packet", Hbr(), {0x00, 0x10, 0x00, 0x50, 0x01, 0x02},
     {{0x01, 0x02}}, PieceKind::kJoined},
    {"headers longer than the packet", Hbr(), {0x00, 0x40, 0x00, 0x18}, {}},
    {"AU-headers-length truncated", Hbr(), {0x00}, {}},
    {"header bits not a whole header", Hbr(), {0x00, 0x0A, 0x00, 0x18, 0x01}, {}},
    {"second AU runs past the end", Hbr(), {0x00, 0x20, 0x00, 0x08, 0x00, 0x18, 0xAA, 0xBB}, {}},
    {"empty", Hbr(), {}, {}},
};

}  // namespace

TEST(RtspAacDepacketizer, PayloadTable)
{
    for (const AacCase& c : kAacCases) {
        SCOPED_TRACE(c.name);
        AacDepacketizer d(c.layout);
        auto parsed = d.Parse(View(c.payload));
        if (c.units.empty()) {
            EXPECT_FALSE(parsed.has_value());
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << d.LastDropReason();
        ASSERT_EQ(parsed->pieces.size(), c.units.size());
        for (size_t i = 0; i < c.units.size(); ++i) {
            EXPECT_EQ(parsed->pieces[i].kind, c.kind);
            EXPECT_EQ(PieceBytes(parsed->pieces[i]), c.units[i]);
        }
    }
}

TEST(RtspSimpleDepacketizers, AudioPayloadIsOnePieceAsItIs)
{
    transport::PerPacketDepacketizer d;
    // G.726 bytes are not repacked: the payload goes on unchanged.
    Bytes payload = {0x12, 0x34, 0x56};
    auto parsed = d.Parse(View(payload, true));
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->pieces.size(), 1u);
    EXPECT_EQ(parsed->pieces[0].kind, PieceKind::kComplete);
    EXPECT_EQ(PieceBytes(parsed->pieces[0]), payload);
    EXPECT_FALSE(d.Parse(View(Bytes{})).has_value());
}

TEST(RtspSimpleDepacketizers, MarkerJoinedPiecesCarryTheMarker)
{
    transport::MarkerJoinDepacketizer d;
    Bytes payload = {0x00, 0x00, 0x01, 0xB6};
    auto middle = d.Parse(View(payload, false));
    auto last = d.Parse(View(payload, true));
    ASSERT_TRUE(middle && last);
    EXPECT_EQ(middle->pieces[0].kind, PieceKind::kJoined);
    EXPECT_FALSE(middle->pieces[0].marker);
    EXPECT_TRUE(last->pieces[0].marker);
}
