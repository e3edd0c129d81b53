#include <gtest/gtest.h>

#include <vector>

#include "rtsp/H264BitstreamParser.h"
#include "rtsp/NalBitReader.h"

namespace {

TEST(H264BitReader, SkipsEmulationPreventionBytes)
{
    // 00 00 03 01: the 03 after two zero bytes is dropped.
    const uint8_t one[] = {0x00, 0x00, 0x03, 0x01};
    H264BitReader reader(one, sizeof(one));
    EXPECT_EQ(reader.ReadBits(24), 0x000001u);
    EXPECT_FALSE(reader.Failed());

    // 00 00 03 00 00 03 7F: both 03 bytes are emulation prevention.
    const uint8_t two[] = {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x7F};
    reader.Init(two, sizeof(two));
    EXPECT_EQ(reader.ReadBits(32), 0u);
    EXPECT_EQ(reader.ReadBits(8), 0x7Fu);
    EXPECT_FALSE(reader.Failed());

    // A 03 that does not follow two zeros is data.
    const uint8_t data[] = {0x00, 0x03, 0x00, 0x03};
    reader.Init(data, sizeof(data));
    EXPECT_EQ(reader.ReadBits(32), 0x00030003u);
}

TEST(H264BitReader, ExpGolombCodes)
{
    // Bits 1 010 011 00100 00101 0001000: ue 0, 1, 2, 3, 4, 7.
    const uint8_t bits[] = {0xA6, 0x42, 0x88, 0x80};
    H264BitReader reader(bits, sizeof(bits));
    for (uint32_t expected : {0u, 1u, 2u, 3u, 4u, 7u}) EXPECT_EQ(reader.ReadUE(), expected);
    reader.Init(bits, sizeof(bits));
    for (int32_t expected : {0, 1, -1, 2, -2, 4}) EXPECT_EQ(reader.ReadSE(), expected);
    EXPECT_FALSE(reader.Failed());
}

TEST(H264BitReader, ReadsTheLastBitsOfTheData)
{
    // ue(v) 7 (0001000) in the last byte, after one bit read: the remaining bits are data.
    const uint8_t bits[] = {0x88};
    H264BitReader reader(bits, sizeof(bits));
    EXPECT_EQ(reader.ReadBit(), 1u);
    EXPECT_EQ(reader.ReadUE(), 7u);
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(reader.ReadBits(7), 0u);
    EXPECT_TRUE(reader.Failed());
}

TEST(H264BitReader, PastTheEndReadsZeroBitsAndFails)
{
    const uint8_t bits[] = {0xFF};
    H264BitReader reader(bits, sizeof(bits));
    EXPECT_EQ(reader.ReadBits(12), 0xFF0u);
    EXPECT_TRUE(reader.Failed());
    EXPECT_EQ(reader.ReadUE(), 0xFFFFFFFFu);

    H264BitReader empty(nullptr, 10);
    EXPECT_EQ(empty.ReadBits(32), 0u);
    EXPECT_EQ(empty.ReadSE(), 0);
    EXPECT_TRUE(empty.Failed());
}

TEST(H264BitReader, OverlongExpGolombCodeFails)
{
    // 32 zero bits then a one: longer than any ue(v) of the standard.
    const uint8_t bits[] = {0, 0, 0, 0, 0x80, 0, 0, 0, 0};
    H264BitReader reader(bits, sizeof(bits));
    reader.ReadUE();
    EXPECT_TRUE(reader.Failed());
}

TEST(H264NextNalUnit, FindsFourByteStartCodesOnly)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int offset;  // of the unit found, -1 for none
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x01, 0x67, 0x42}, 4},
        {{0x00, 0x00, 0x01, 0x67, 0x42, 0x00}, -1},        // 3-byte start code
        {{0x09, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00}, -1},  // 3-byte after a non-zero byte
        {{0x12, 0x34, 0x00, 0x00, 0x00, 0x01, 0x65}, 6},
        {{0x00, 0x00, 0x01}, -1},       // fewer than 4 bytes
        {{0x00, 0x00, 0x00, 0x01}, 4},  // unit of size 0 at the end
        {{}, -1},
    };
    for (const Case& c : cases) {
        uint32_t size = static_cast<uint32_t>(c.bytes.size());
        const uint8_t* unit = H264BitstreamParser::NextNalUnit(c.bytes.data(), size);
        if (c.offset < 0) {
            EXPECT_EQ(unit, nullptr);
            EXPECT_EQ(size, 0u);
        } else {
            ASSERT_NE(unit, nullptr);
            EXPECT_EQ(unit - c.bytes.data(), c.offset);
            EXPECT_EQ(size, c.bytes.size() - c.offset);
        }
    }
}

}  // namespace
