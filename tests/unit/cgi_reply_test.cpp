/*
 * Tests the pure text functions around the camera's CGI interface, mostly as tables of input and
 * expected result. Replies go from splitting into lines to a map of keys and values, which
 * ParseConfigReply hands to a callback. Other cases cover what goes into a request, such as URL
 * encoding and the path prefix, and what is read from reply values, such as brand, integers and
 * preset counts. No device or network takes part.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/CgiReply.h"
#include "device/CgiValues.h"

namespace {

TEST(SplitLines, Table)
{
    struct Row {
        const char* comment;
        std::string text;
        char separator;
        std::vector<std::string> pieces;
    };
    const Row rows[] = {
        {"empty text gives nothing", "", '\n', {}},
        {"no separator: one piece", "abc", '\n', {"abc"}},
        {"final separator adds no empty piece", "a\nb\n", '\n', {"a", "b"}},
        {"empty pieces inside are kept", "a\n\nb", '\n', {"a", "", "b"}},
        {"carriage returns go wherever they stand", "a\r\nb\rc\r\n", '\n', {"a", "bc"}},
        {"a lone separator gives one empty piece", "\n", '\n', {""}},
        {"another separator", "0-Start", '-', {"0", "Start"}},
        {"trailing dash", "0-", '-', {"0"}},
    };
    for (const Row& row : rows) {
        // A fresh vector for each row keeps the pieces of one row out of the next.
        std::vector<std::string> out;
        SplitLines(row.text, row.separator, out);
        EXPECT_EQ(row.pieces, out) << row.comment;
    }
}

TEST(ParseConfigReply, Table)
{
    struct Row {
        const char* comment;
        std::string body;
        CgiReplyMap expected;
    };
    const Row rows[] = {
        {"CRLF lines", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"line without '=' is key and value", "x\n", {{"x", "x"}}},
        {"line ending in '=' has an empty value", "k=\n", {{"k", ""}}},
        {"two '=': first piece is key, last is value", "a=b=c\n", {{"a", "c"}}},
        {"first line with a key wins", "a=1\na=2\n", {{"a", "1"}}},
        {"empty lines are skipped", "\n\na=1\n\n", {{"a", "1"}}},
        {"no final line break", "vendor=General", {{"vendor", "General"}}},
        {"nothing is trimmed", " a = b \n", {{" a ", " b "}}},
        {"empty body", "", {}},
    };
    for (const Row& row : rows) {
        // The map arrives only through the callback, so it is copied out for the comparison. The
        // counter shows that the callback runs exactly once, even for an empty body.
        CgiReplyMap got;
        int calls = 0;
        ParseConfigReply(row.body.data(), row.body.size(), [&](CgiReplyMap& map) {
            got = map;
            ++calls;
        });
        EXPECT_EQ(1, calls) << row.comment;
        EXPECT_EQ(row.expected, got) << row.comment;
    }
}

// The channel appends a zero byte to every body and counts it in the size it hands over.
TEST(ParseConfigReply, ZeroByteTheChannelAppendsIsNotParsed)
{
    // The two bodies put the zero byte in different places. After a line break it would form a
    // line of its own and add a bogus key; without one it would stick to the value, and "General"
    // would no longer compare equal.
    const char withBreak[] = "caps[0].A=1\r\n";        // sizeof counts the zero byte
    const char withoutBreak[] = "vendor=General";
    CgiReplyMap map;
    ParseConfigReply(withBreak, sizeof withBreak, [&](CgiReplyMap& m) { map = m; });
    EXPECT_EQ((CgiReplyMap{{"caps[0].A", "1"}}), map);
    ParseConfigReply(withoutBreak, sizeof withoutBreak, [&](CgiReplyMap& m) { map = m; });
    EXPECT_EQ((CgiReplyMap{{"vendor", "General"}}), map);
}

TEST(ReplyContainsError, CaseSensitiveAnywhere)
{
    const std::string error = "a=1\nError\n";
    const std::string inside = "status=SomeErrorText";
    const std::string lower = "error";
    EXPECT_TRUE(ReplyContainsError(error.data(), error.size()));
    EXPECT_TRUE(ReplyContainsError(inside.data(), inside.size()));
    EXPECT_FALSE(ReplyContainsError(lower.data(), lower.size()));
    // A null pointer is accepted together with size 0 and counts as no error.
    EXPECT_FALSE(ReplyContainsError(nullptr, 0));
}

TEST(UrlEncode, Table)
{
    // Letters, digits, '.', '-' and '_' pass unchanged. Everything else in the table becomes '%'
    // and two lower-case hex digits, for example ':' (0x3a) becomes "%3a".
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"192.168.1.10", "192.168.1.10"},          // dotted IPv4 stays
        {"pool ntp", "pool%20ntp"},                // space
        {"a:b/c~d", "a%3ab%2fc%7ed"},              // lower-case hex, '~' encoded too
        {"A-Z_a.z09", "A-Z_a.z09"},
        {"x&y=z", "x%26y%3dz"},                    // a value cannot add query clauses
        {std::string("\xc3\xa9", 2), "%c3%a9"},   // bytes above 127 taken unsigned
    };
    for (const auto& row : rows) EXPECT_EQ(row.second, UrlEncode(row.first)) << row.first;
}

// The '?' and '=' of the query pass through unescaped, so encoding a value is left to UrlEncode
// before the path is put together.
TEST(CgiPath, PrefixesCgiBin) { EXPECT_EQ("cgi-bin/magicBox.cgi?action=getVendor", CgiPath("magicBox.cgi?action=getVendor")); }

// The result is not simply the vendor text: one row maps a vendor to the brand of another. An
// unknown vendor gives no value at all, which differs from an empty brand.
TEST(IdentifyBrand, Table)
{
    struct Row {
        const char* vendor;
        std::optional<std::string> brand;
    };
    const Row rows[] = {
        {"General", std::string("General")},
        {"Ostrel Basics", std::string("Ostrel Basics")},
        {"Brennic Security Products", std::string("Ostrel Basics")},
        {"Pelloran", std::string("Pelloran")},
        {"KELDA", std::string("KELDA")},
        {"Sunder Arc", std::string("Sunder Arc")},
        {"Jandor Prime", std::string("Jandor Prime")},
        {"general", std::nullopt},      // exact, case included
        {"LumetraGmbH", std::nullopt},  // a vocabulary name that is no OEM row
        {"Acme", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(row.brand, IdentifyBrand(row.vendor)) << row.vendor;
}

// The first key decides for the whole map: if it begins with "caps[", each key gets the prefix,
// even "zeta". Keys that already begin with "caps.caps[" do not match, so a second call adds
// nothing.
TEST(PrefixCapsKeys, Table)
{
    struct Row {
        const char* comment;
        CgiReplyMap in;
        CgiReplyMap out;
    };
    const Row rows[] = {
        {"caps[ keys get caps. in front", {{"caps[0].A", "1"}, {"caps[1].B", "2"}},
         {{"caps.caps[0].A", "1"}, {"caps.caps[1].B", "2"}}},
        {"caps. keys stay", {{"caps.caps[0].A", "1"}}, {{"caps.caps[0].A", "1"}}},
        {"empty map stays", {}, {}},
        {"only the first key decides", {{"a", "1"}, {"caps[0].A", "2"}}, {{"a", "1"}, {"caps[0].A", "2"}}},
        {"every key once the first matches", {{"caps[0].A", "1"}, {"zeta", "2"}},
         {{"caps.caps[0].A", "1"}, {"caps.zeta", "2"}}},
    };
    for (const Row& row : rows) {
        // The function changes the map in place, so it works on a copy of the constant row.
        CgiReplyMap map = row.in;
        PrefixCapsKeys(map);
        EXPECT_EQ(row.out, map) << row.comment;
    }
}

TEST(CgiInt, ReadsLikeAtoiWithoutOverflow)
{
    // Values beyond 32 bits are clamped to the nearest limit: 99999999999 gives INT32_MAX. The row
    // of 24 digits exceeds 64 bits as well, so clamping after a 64-bit conversion that wraps would
    // not pass.
    const std::pair<std::string, int32_t> rows[] = {
        {"12", 12},         {" 7x", 7},   {"-3", -3},          {"abc", 0}, {"", 0},
        {"99999999999", INT32_MAX},       {"-99999999999", INT32_MIN},
        {"999999999999999999999999", INT32_MAX},
    };
    for (const auto& row : rows) EXPECT_EQ(row.second, CgiInt(row.first)) << row.first;
}

// Negative counts become 0 and large ones stop at kMaxPresetCount. Since 255 passes unchanged,
// that limit is at least 255.
TEST(BoundPresetCount, Table)
{
    EXPECT_EQ(0, BoundPresetCount(-5));
    EXPECT_EQ(0, BoundPresetCount(0));
    EXPECT_EQ(255, BoundPresetCount(255));
    EXPECT_EQ(kMaxPresetCount, BoundPresetCount(INT32_MAX));
}

}  // namespace
