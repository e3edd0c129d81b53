/*
 * Checks Base64 in both directions against fixed texts, then the limits around them. The encoder
 * is asked for lengths without a buffer, for wrapped lines and for output that does not fit. The
 * decoder is checked for the characters it skips, for the room it demands and for where it stops
 * in strict mode.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/rtsp/Base64.h"

namespace {

TEST(Base64, EncodeAndDecodeTheRfcVectors)
{
    // The last row gives its length explicitly, because a plain literal would end at the leading
    // zero byte.
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\x10", 3), "AP8Q"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, Base64EncodeString(c.bytes)) << c.text;
        EXPECT_EQ(c.bytes, Base64DecodeString(c.text)) << c.text;
    }
}

TEST(Base64, EncoderLengthsBuffersAndLineBreaks)
{
    const std::string bytes = "abcdefghijklmnopqrstuvwxyz";  // 26 bytes: 36 characters
    int error = -1;
    // A null output only asks for the length: 26 bytes make 9 groups of 4 characters, the last one
    // padded.
    EXPECT_EQ(36u, Base64Encode(bytes.data(), bytes.size(), nullptr, 0, 0, &error));
    // Lines of 8 split 36 characters into four full lines and a rest of 4, so there are four
    // breaks of two characters each.
    EXPECT_EQ(36u + 2 * 4, Base64Encode(bytes.data(), bytes.size(), nullptr, 0, 8, &error));
    // A break after every 12 characters, none at the end.
    EXPECT_EQ(36u + 2 * 2, Base64Encode(bytes.data(), bytes.size(), nullptr, 0, 12, &error));

    char out[64];
    size_t n = Base64Encode(bytes.data(), bytes.size(), out, sizeof out, 12, &error);
    EXPECT_EQ(0, error);
    EXPECT_EQ("YWJjZGVmZ2hp\r\namtsbW5vcHFy\r\nc3R1dnd4eXo=", std::string(out, n));
    // The wrapped text decodes as the plain one.
    EXPECT_EQ(bytes, Base64DecodeString(std::string(out, n)));

    // One character too few gives no length and error 1, not a shortened text.
    EXPECT_EQ(0u, Base64Encode(bytes.data(), bytes.size(), out, 35, 0, &error));
    EXPECT_EQ(1, error);
    EXPECT_EQ(0u, Base64EncodeNoWrap(bytes.data(), bytes.size(), out, 35));
    EXPECT_EQ(36u, Base64EncodeNoWrap(bytes.data(), bytes.size(), out, 36));
    EXPECT_EQ(std::string("YWJj"), std::string(out, 4));
}

TEST(Base64, DecoderSkipsOtherCharactersAndSizesItsBuffer)
{
    const struct {
        const char* what;
        std::string text, bytes;
    } cases[] = {
        {"space inside a padded text", "Zm9v Yg==", "foob"},
        {"line break inside", "Zm9v\r\nYmE=", "fooba"},
        {"tab and junk", "Zm\t9v*YmFy", "foobar"},
        {"fill ends the decoding", "Zg==Zm9v", "f"},
        {"a partial last group is dropped", "Zm9vYmF", "foo"},
        {"1 character", "Z", ""},
        {"2 characters", "Zg", ""},
        {"5 characters: the buffer of 5 is below the 6 needed", "Zm9vY", ""},
        {"a 4-character padded text with a space: 5 characters as well", "Zg= =", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.bytes, Base64DecodeString(c.text)) << c.what;

    char out[6];
    // Eight characters decode to 6 bytes, so 5 are refused outright.
    EXPECT_EQ(0u, Base64DecodeSized("Zm9vYmFy", 8, out, 5));
    EXPECT_EQ(6u, Base64DecodeSized("Zm9vYmFy", 8, out, 6));

    size_t position = 0;
    int error = 0;
    unsigned char bytes[6];
    // Strict decoding stops at the space, index 4, and still returns the 3 bytes of the group
    // before it. Without the flag the same text decodes in full.
    EXPECT_EQ(3u, Base64Decode("Zm9v YmFy", 9, bytes, kBase64StopAtInvalid, &position, &error));
    EXPECT_EQ(3, error);
    EXPECT_EQ(4u, position);
    EXPECT_EQ(6u, Base64Decode("Zm9v YmFy", 9, bytes, 0, &position, &error));
    EXPECT_EQ(0, error);
}

}  // namespace
