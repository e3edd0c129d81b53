#include <gtest/gtest.h>

#include "platform/rtsp/H265Depacketizer.h"
#include "tests/unit/rtsp_test_util.h"

using namespace rtsptest;
using transport::H265Depacketizer;
using transport::PieceKind;

namespace {

struct Case {
    const char* name;
    bool donPresent;
    Bytes payload;
    std::vector<ExpectedPiece> pieces;  // empty: dropped
};

// RFC 7798 payloads. NAL headers: VPS 0x40 0x01, SPS 0x42 0x01, PPS 0x44 0x01, prefix SEI 0x4E 0x01,
// IDR_W_RADL 0x26 0x01, TRAIL_R 0x02 0x01; AP 0x60 0x01, FU 0x62 0x01.
const Case kCases[] = {
    {"single NAL unit", false, {0x26, 0x01, 0xAF, 0x10}, {{PieceKind::kComplete, {0x26, 0x01, 0xAF, 0x10}}}},
    // The quirk of many cameras: all parameter sets and an SEI in one aggregation packet.
    {"AP with VPS, SPS, PPS and SEI",
     false,
     {0x60, 0x01,                    // AP payload header
      0x00, 0x03, 0x40, 0x01, 0x0C,  // VPS
      0x00, 0x03, 0x42, 0x01, 0x01,  // SPS
      0x00, 0x03, 0x44, 0x01, 0xC1,  // PPS
      0x00, 0x04, 0x4E, 0x01, 0x05, 0x1A},  // prefix SEI
     {{PieceKind::kComplete, {0x40, 0x01, 0x0C}},
      {PieceKind::kComplete, {0x42, 0x01, 0x01}},
      {PieceKind::kComplete, {0x44, 0x01, 0xC1}},
      {PieceKind::kComplete, {0x4E, 0x01, 0x05, 0x1A}}}},
    {"AP with DONL and DOND",
     true,
     {0x60, 0x01, 0x00, 0x10,        // header, DONL
      0x00, 0x02, 0x40, 0x01,        // VPS
      0x01,                          // DOND
      0x00, 0x02, 0x42, 0x01},       // SPS
     {{PieceKind::kComplete, {0x40, 0x01}}, {PieceKind::kComplete, {0x42, 0x01}}}},
    {"FU start rebuilds the header",
     false,
     {0x62, 0x01,                    // FU payload header, LayerId 0, TID 1
      0x93,                          // S=1, FuType 19 (IDR_W_RADL)
      0xAA},
     {{PieceKind::kFirst, {0x26, 0x01, 0xAA}}}},
    {"FU start with DONL", true, {0x62, 0x01, 0x93, 0x00, 0x05, 0xAA}, {{PieceKind::kFirst, {0x26, 0x01, 0xAA}}}},
    {"FU middle", false, {0x62, 0x01, 0x13, 0xBB}, {{PieceKind::kMiddle, {0xBB}}}},
    {"FU end", false, {0x62, 0x01, 0x53, 0xCC}, {{PieceKind::kLast, {0xCC}}}},
    {"FU carrying an SPS (parameter set inside fragments)", false, {0x62, 0x01, 0xA1, 0x01},
     {{PieceKind::kFirst, {0x42, 0x01, 0x01}}}},
    // Malformed or dropped.
    {"empty", false, {}, {}},
    {"one byte", false, {0x26}, {}},
    {"AP without units", false, {0x60, 0x01}, {}},
    {"AP size truncated", false, {0x60, 0x01, 0x00}, {}},
    {"AP unit past the end", false, {0x60, 0x01, 0x00, 0x03, 0x40, 0x01, 0x00, 0x09, 0x42}, {}},
    {"AP empty unit", false, {0x60, 0x01, 0x00, 0x00}, {}},
    {"AP one-byte unit", false, {0x60, 0x01, 0x00, 0x01, 0x40}, {}},
    {"AP truncated DOND", true, {0x60, 0x01, 0x00, 0x10, 0x00, 0x02, 0x40, 0x01, 0x01}, {}},
    {"FU without FU header", false, {0x62, 0x01}, {}},
    {"FU start truncated DONL", true, {0x62, 0x01, 0x93, 0x00}, {}},
    {"PACI", false, {0x64, 0x01, 0x00, 0x00}, {}},
    {"reserved type 63", false, {0x7E, 0x01, 0x00}, {}},
};

}  // namespace

TEST(RtspH265Depacketizer, PayloadTable)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        H265Depacketizer d(c.donPresent);
        ExpectPieces(d, c.payload, c.pieces);
    }
}
