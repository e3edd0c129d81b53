/*
 * Checks how RFC 2435 payloads, which travel without JPEG headers, are turned into parts of a
 * complete JPEG image. A first fragment must give a prefix with the rebuilt headers and a piece
 * with the scan bytes; a later one gives only its bytes and offset, and Finish adds the end
 * marker. Quantization tables sent in band are state held between Parse calls until Reset, so the
 * order of calls on one object matters.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/rtsp/JpegDepacketizer.h"
#include "tests/unit/rtsp_test_util.h"

using namespace rtsptest;
using transport::JpegDepacketizer;
using transport::PieceKind;

namespace {

// RFC 2435 main header: type-specific, 24-bit fragment offset, type, Q, width/8, height/8.
Bytes MainHeader(uint32_t offset, uint8_t type, uint8_t q, uint8_t width8 = 40, uint8_t height8 = 30)
{
    // The offset goes out in three bytes, highest first: 1000 becomes 0x00 0x03 0xE8. Width and
    // height count blocks of 8 pixels, so the defaults 40 and 30 mean 320x240.
    return {0x00, uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset), type, q, width8, height8};
}

// Returns the index of the first match, or npos if there is none. Searching for a marker keeps the
// tests independent of where a segment stands in the prefix.
size_t Find(const Bytes& haystack, const Bytes& needle)
{
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    return it == haystack.end() ? std::string::npos : size_t(it - haystack.begin());
}

}  // namespace

TEST(RtspJpegDepacketizer, FirstFragmentRebuildsTheHeaders)
{
    JpegDepacketizer d;
    Bytes payload = Concat({MainHeader(0, 1, 50), {0x11, 0x22}});  // type 1 (4:2:0), Q 50, 320x240
    auto parsed = d.Parse(View(payload, false));
    ASSERT_TRUE(parsed.has_value()) << d.LastDropReason();
    const Bytes& h = parsed->prefix;
    // Stops the test here if the prefix is too short for the fixed indexes used below.
    ASSERT_GT(h.size(), 20u);
    EXPECT_EQ((Bytes{h[0], h[1]}), (Bytes{0xFF, 0xD8}));
    // The identifier follows SOI, the APP0 marker and the segment length, 2 bytes each, hence
    // index 6.
    EXPECT_EQ(Bytes(h.begin() + 6, h.begin() + 11), (Bytes{'J', 'F', 'I', 'F', 0x00}));
    // Q 50 gives the example tables themselves: luma in zig-zag order starts 16 11 12 14 12 10.
    size_t dqt = Find(h, {0xFF, 0xDB, 0x00, 0x43, 0x00});
    ASSERT_NE(dqt, std::string::npos);
    // Five bytes precede the table values: the marker (2), the length 0x0043 = 67 = 2 + 1 + 64
    // (2), and the byte with precision and table id.
    EXPECT_EQ(Bytes(h.begin() + dqt + 5, h.begin() + dqt + 11), (Bytes{16, 11, 12, 14, 12, 10}));
    EXPECT_NE(Find(h, {0xFF, 0xDB, 0x00, 0x43, 0x01, 17, 18, 18, 24}), std::string::npos);  // chroma
    // SOF0: height 240, width 320, Y sampled 2x2 for type 1.
    EXPECT_NE(Find(h, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0xF0, 0x01, 0x40, 0x03, 0x01, 0x22}), std::string::npos);
    EXPECT_NE(Find(h, {0xFF, 0xC4, 0x00, 0x1F, 0x00}), std::string::npos);  // DC luma Huffman table
    EXPECT_NE(Find(h, {0xFF, 0xC4, 0x00, 0xB5, 0x11}), std::string::npos);  // AC chroma
    EXPECT_EQ(Find(h, {0xFF, 0xDD}), std::string::npos);                    // no restart interval
    // The SOS segment, 2 marker bytes and 12 more, has to end the prefix, since the scan data of
    // the piece follows it directly.
    EXPECT_EQ(Bytes(h.end() - 14, h.end()),
              (Bytes{0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}));
    ASSERT_EQ(parsed->pieces.size(), 1u);
    // Offset 0 makes this a start; View was given false, so it is not also the end.
    EXPECT_EQ(parsed->pieces[0].kind, PieceKind::kFirst);
    EXPECT_EQ(PieceBytes(parsed->pieces[0]), (Bytes{0x11, 0x22}));
}

TEST(RtspJpegDepacketizer, RestartMarkersGiveADriAndType0SamplesTwoByOne)
{
    JpegDepacketizer d;
    Bytes payload = Concat({MainHeader(0, 64, 80),
                            {0x00, 0x08, 0xFF, 0xFF},  // restart interval 8, F=1 L=1, count 0x3FFF
                            {0xAB}});
    auto parsed = d.Parse(View(payload, true));
    ASSERT_TRUE(parsed.has_value()) << d.LastDropReason();
    EXPECT_NE(Find(parsed->prefix, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x08}), std::string::npos);
    // Three components, the first with id 1 and sampling 0x21, where type 1 has 0x22.
    EXPECT_NE(Find(parsed->prefix, {0x03, 0x01, 0x21}), std::string::npos);
    EXPECT_EQ(parsed->pieces[0].kind, PieceKind::kComplete);
    EXPECT_EQ(PieceBytes(parsed->pieces[0]), (Bytes{0xAB}));
}

TEST(RtspJpegDepacketizer, InBandTablesAreUsedAndRememberedForTheirQ)
{
    JpegDepacketizer d;
    Bytes tables(128);
    // The values 1 to 128 are all different, so a shifted or swapped table cannot match.
    for (size_t i = 0; i < 128; ++i) tables[i] = uint8_t(i + 1);
    // The length 0x0080 = 128 announces two tables of 64 bytes, which must be taken out before the
    // scan byte 0x55.
    Bytes first = Concat({MainHeader(0, 1, 255), {0x00, 0x00, 0x00, 0x80}, tables, {0x55}});
    auto parsed = d.Parse(View(first, true));
    ASSERT_TRUE(parsed.has_value()) << d.LastDropReason();
    EXPECT_NE(Find(parsed->prefix, Concat({{0xFF, 0xDB, 0x00, 0x43, 0x00}, Bytes(tables.begin(), tables.begin() + 64)})),
              std::string::npos);
    EXPECT_EQ(PieceBytes(parsed->pieces[0]), (Bytes{0x55}));
    // A later image with table length 0 reuses them (RFC 2435 section 3.1.8).
    Bytes later = Concat({MainHeader(0, 1, 255), {0x00, 0x00, 0x00, 0x00}, {0x66}});
    auto again = d.Parse(View(later, true));
    ASSERT_TRUE(again.has_value()) << d.LastDropReason();
    EXPECT_EQ(again->prefix, parsed->prefix);
    EXPECT_EQ(PieceBytes(again->pieces[0]), (Bytes{0x66}));
    // After Reset they are gone.
    d.Reset();
    EXPECT_FALSE(d.Parse(View(later, true)).has_value());
}

TEST(RtspJpegDepacketizer, LaterFragmentsCarryTheirOffsetAndNoHeaders)
{
    JpegDepacketizer d;
    // Tables belong to the first fragment. At offset 1000 the two bytes after the main header are
    // no table header, and parsing must succeed without one.
    auto parsed = d.Parse(View(Concat({MainHeader(1000, 1, 255), {0x01, 0x02}}), true));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->prefix.empty());
    EXPECT_EQ(parsed->pieces[0].kind, PieceKind::kLast);
    EXPECT_EQ(parsed->pieces[0].fragmentOffset, 1000);
}

TEST(RtspJpegDepacketizer, FinishEndsTheImageOnce)
{
    JpegDepacketizer d;
    Bytes unit = {0xFF, 0xD8, 0x01};
    d.Finish(unit);
    EXPECT_EQ(unit, (Bytes{0xFF, 0xD8, 0x01, 0xFF, 0xD9}));
    // The unit already ends in FF D9, and a second pair must not be added.
    d.Finish(unit);
    EXPECT_EQ(unit.size(), 5u);
}

TEST(RtspJpegDepacketizer, MalformedPayloadsAreDropped)
{
    // One table only: a length of 0x80 = 128 runs past it, and 0x30 = 48 is not a multiple of 64.
    Bytes tables(64, 1);
    const struct {
        const char* name;
        Bytes payload;
    } cases[] = {
        {"empty", {}},
        {"main header truncated", {0x00, 0x00, 0x00, 0x00, 0x01, 0x32, 0x28}},
        {"restart header truncated", Concat({MainHeader(0, 65, 50), {0x00, 0x08}})},
        {"type 2 unknown", Concat({MainHeader(0, 2, 50), {0x00}})},
        {"Q 0", Concat({MainHeader(0, 1, 0), {0x00}})},
        {"width 0 (image over 2040 pixels)", Concat({MainHeader(0, 1, 50, 0, 30), {0x00}})},
        {"table header truncated", Concat({MainHeader(0, 1, 128), {0x00, 0x00}})},
        {"tables run past the packet", Concat({MainHeader(0, 1, 128), {0x00, 0x00, 0x00, 0x80}, tables})},
        {"table length not whole tables", Concat({MainHeader(0, 1, 128), {0x00, 0x00, 0x00, 0x30}, tables})},
        {"length 0 before any tables for this Q", Concat({MainHeader(0, 1, 200), {0x00, 0x00, 0x00, 0x00}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per row, so that no tables remembered from another row can satisfy the one
        // with length 0.
        JpegDepacketizer d;
        EXPECT_FALSE(d.Parse(View(c.payload, true)).has_value());
    }
}
