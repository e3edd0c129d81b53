#include <gtest/gtest.h>

#include "platform/rtsp/Base64.h"
#include "platform/rtsp/SpropParameterSets.h"

using transport::ParseSpropParameterSets;
using Bytes = std::vector<uint8_t>;

TEST(RtspSprop, ParameterSetRecords)
{
    // From GStreamer's rtph264pay SDP: SPS, PPS.
    auto records = ParseSpropParameterSets("Z01AH9oBQBbsBEAAAAMAQAAADIPGDKg=,aO88gA==");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].size(), 23u);
    EXPECT_EQ(records[0][0], 0x67);
    EXPECT_EQ(records[1], (Bytes{0x68, 0xEF, 0x3C, 0x80}));
}

TEST(RtspSprop, QuirksOfCameraSdps)
{
    const struct {
        const char* text;
        std::vector<Bytes> records;
    } cases[] = {
        {"", {}},                                        // missing: parameter sets in band only
        {"aO88gA", {{0x68, 0xEF, 0x3C, 0x80}}},          // unpadded
        {"aO88gA=", {{0x68, 0xEF, 0x3C, 0x80}}},         // half padded
        {"aO88gAAA", {{0x68, 0xEF, 0x3C, 0x80}}},        // trailing zero bytes trimmed
        {"aO88gA==,", {{0x68, 0xEF, 0x3C, 0x80}, {}}},   // empty record at the end
        {",aO88gA==", {{}, {0x68, 0xEF, 0x3C, 0x80}}},   // and at the start
        {"aO8 8gA==", {{0x68, 0xEF, 0x3C, 0x80}}},       // a character outside the alphabet is skipped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseSpropParameterSets(c.text), c.records);
    }
}

TEST(RtspSprop, Base64GroupSizes)
{
    EXPECT_EQ(Base64DecodeLenient("QQ"), (Bytes{'A'}));       // 2 characters: one byte
    EXPECT_EQ(Base64DecodeLenient("QUI"), (Bytes{'A', 'B'}));  // 3 characters: two bytes
    EXPECT_EQ(Base64DecodeLenient("Q"), Bytes{});              // a lone character: nothing
    EXPECT_EQ(Base64DecodeLenient("QUJD=QUJD"), (Bytes{'A', 'B', 'C'}));  // "=" ends the text
    EXPECT_EQ(Base64EncodeString("ABCD"), "QUJDRA==");
}
