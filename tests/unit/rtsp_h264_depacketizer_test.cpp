/*
 * Feeds single H.264 RTP payloads to the depacketizer and compares the pieces it returns with
 * those expected. The table pairs each payload with its pieces and one loop runs the rows, so a
 * new format case needs a new row and no new code. Whole units, aggregates and fragments come
 * first, then malformed payloads, whose piece list is empty. Joining fragments across packets is
 * not exercised here, because a row is one payload.
 */
#include <gtest/gtest.h>

#include "platform/rtsp/H264Depacketizer.h"
#include "tests/unit/rtsp_test_util.h"

using namespace rtsptest;
using transport::H264Depacketizer;
using transport::PieceKind;

namespace {

// The rows of kCases fill these members by position, so a member added or moved here has to be
// added or moved in every row.
struct Case {
    const char* name;
    Bytes payload;
    // For a fragment start the bytes hold the rebuilt NAL header instead of the two FU bytes: 0x7C
    // gives the top bits 0x60, 0x85 gives type 5, together 0x65.
    std::vector<ExpectedPiece> pieces;  // empty: the packet is dropped
};

// RFC 6184 payloads, byte by byte.
const Case kCases[] = {
    {"single NAL unit (IDR slice)", {0x65, 0x88, 0x84}, {{PieceKind::kComplete, {0x65, 0x88, 0x84}}}},
    {"STAP-A with SPS and PPS",
     {0x78,                          // STAP-A indicator: NRI 3, type 24
      0x00, 0x03, 0x67, 0x42, 0x00,  // size 3, SPS
      0x00, 0x02, 0x68, 0xCE},       // size 2, PPS
     {{PieceKind::kComplete, {0x67, 0x42, 0x00}}, {PieceKind::kComplete, {0x68, 0xCE}}}},
    {"STAP-B skips its DON",
     {0x79, 0x12, 0x34,              // STAP-B, DON 0x1234
      0x00, 0x01, 0x06},             // size 1, SEI header only
     {{PieceKind::kComplete, {0x06}}}},
    {"MTAP16 skips DOND and the timestamp offset",
     {0x7A, 0x00, 0x01,              // MTAP16, DONB
      0x00, 0x05, 0x07, 0xAB, 0xCD,  // size 5: DOND, TS offset (16), then the NAL unit
      0x41, 0x9A},
     {{PieceKind::kComplete, {0x41, 0x9A}}}},
    {"MTAP24 skips a 24-bit offset",
     {0x7B, 0x00, 0x01, 0x00, 0x06, 0x07, 0x01, 0x02, 0x03, 0x41, 0x9A},
     {{PieceKind::kComplete, {0x41, 0x9A}}}},
    {"FU-A start rebuilds the NAL header",
     {0x7C,                          // FU indicator: NRI 3, type 28
      0x85,                          // S=1, type 5
      0xAA, 0xBB},
     {{PieceKind::kFirst, {0x65, 0xAA, 0xBB}}}},
    {"FU-A middle", {0x7C, 0x05, 0xCC}, {{PieceKind::kMiddle, {0xCC}}}},
    {"FU-A end", {0x7C, 0x45, 0xDD}, {{PieceKind::kLast, {0xDD}}}},
    {"FU-A carrying an SPS", {0x7C, 0x87, 0x42, 0x00}, {{PieceKind::kFirst, {0x67, 0x42, 0x00}}}},
    {"FU-A with start and end is a whole unit", {0x5C, 0xC1, 0x9A}, {{PieceKind::kComplete, {0x41, 0x9A}}}},
    {"FU-B start skips its DON", {0x7D, 0x85, 0x00, 0x07, 0xEE}, {{PieceKind::kFirst, {0x65, 0xEE}}}},
    {"Annex B payload passes through", {0x00, 0x00, 0x00, 0x01, 0x65}, {{PieceKind::kComplete,
                                                                        {0x00, 0x00, 0x00, 0x01, 0x65}}}},
    // Malformed or dropped.
    {"empty payload", {}, {}},
    {"NAL type 0 not starting with zero", {0x60, 0x01}, {}},
    {"reserved type 30", {0x7E, 0x01}, {}},
    {"reserved type 31", {0x7F, 0x01}, {}},
    {"STAP-A without units", {0x78}, {}},
    {"STAP-A size field truncated", {0x78, 0x00, 0x02, 0x67, 0x42, 0x00}, {}},
    {"STAP-A unit runs past the end (whole aggregate rejected)", {0x78, 0x00, 0x01, 0x67, 0x00, 0x05, 0x68}, {}},
    {"STAP-A empty unit", {0x78, 0x00, 0x00, 0x00, 0x01, 0x67}, {}},
    {"STAP-B truncated before DON", {0x79, 0x12}, {}},
    {"MTAP16 unit shorter than its own header", {0x7A, 0x00, 0x01, 0x00, 0x03, 0x07, 0xAB, 0xCD}, {}},
    {"FU-A without FU header", {0x7C}, {}},
    {"FU-B start truncated before DON", {0x7D, 0x85, 0x00}, {}},
};

}  // namespace

TEST(RtspH264Depacketizer, PayloadTable)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new object per row keeps the rows independent. The FU-A middle and end rows therefore
        // have no start before them, and must still be classified from their own bytes.
        H264Depacketizer d;
        ExpectPieces(d, c.payload, c.pieces);
    }
}
