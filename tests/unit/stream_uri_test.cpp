#include <gtest/gtest.h>

#include <map>
#include <string>

#include "transport/ContentStreamFragmentUri.h"

namespace {

using transport::ContentStreamFragmentUri;
using Options = std::map<std::string, std::string>;

TEST(StreamUri, SchemeTexts)
{
    ContentStreamFragmentUri uri;
    const std::pair<const char*, StreamUriType> parsed[] = {
        {"rtsp", 1},   {"rtspu", 2}, {"udp", 2},   {"rtspt", 3}, {"tcp", 3}, {"http", 4},  {"rtsph", 6},
        {"rtsphs", 7}, {"RTSP", 0},  {"rtsp ", 0}, {"rtp", 0},   {"", 0},    {"https", 0}, {"rtsphx", 0},
    };
    for (const auto& p : parsed) EXPECT_EQ(uri.ParseScheme(p.first), p.second) << '"' << p.first << '"';
    const std::pair<StreamUriType, const char*> names[] = {
        {0, "rtsphs"}, {1, "rtsp"},  {2, "rtspu"},  {3, "rtspt"},  {4, "http"},
        {5, "rtsphs"}, {6, "rtsph"}, {7, "rtsphs"}, {8, "rtsphs"}, {-1, "rtsphs"}};
    for (const auto& n : names) EXPECT_STREQ(uri.SchemeName(n.first), n.second) << n.first;

    std::string out = "kept";
    for (StreamUriType type : {0, 5, 8}) {
        transport::AssignSchemeName(type, out);
        EXPECT_EQ(out, "kept");
    }
    transport::AssignSchemeName(6, out);
    EXPECT_EQ(out, "rtsph");

    const std::pair<unsigned, const char*> codecs[] = {
        {0, "JPEG"}, {1, "INVALID"}, {3, "INVALID"}, {4, "MPEG4"}, {5, "H264"}, {6, "H265"}, {7, "INVALID"}};
    for (const auto& c : codecs) {
        transport::CodecNameFromCode(c.first, out);
        EXPECT_EQ(out, c.second) << c.first;
    }
}

TEST(StreamUri, OptionFragmentTable)
{
    struct Case {
        const char* fragment;
        Options options;
        StreamUriType type;  // from 3 before parsing
        bool override;
        uint16_t tunnelPort;  // from 0 before parsing
    };
    const Case cases[] = {
        {"", {}, 3, false, 0},
        {"transport=udp", {{"transport", "udp"}}, 2, true, 0},
        {"transport=tcp", {{"transport", "tcp"}}, 3, true, 0},
        {"transport=rtsph", {{"transport", "rtsph"}}, 6, true, 0},
        // The value is lower-cased for the type only; keys are matched lower-cased too.
        {"transport=RTSPH", {{"transport", "RTSPH"}}, 6, true, 0},
        {"Transport=TCP&tunnelport=8080", {{"Transport", "TCP"}, {"tunnelport", "8080"}}, 3, true, 8080},
        {"transport=bogus", {{"transport", "bogus"}}, 0, true, 0},
        // A later key replaces the earlier value.
        {"a=1&transport=tcp&transport=udp", {{"a", "1"}, {"transport", "udp"}}, 2, true, 0},
        // Runs of separators count as one; "#" separates as "&" does.
        {"a=1&&b=2", {{"a", "1"}, {"b", "2"}}, 3, false, 0},
        {"a=1&#b=2#c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, 3, false, 0},
        {"&a=1", {{"a", "1"}}, 3, false, 0},
        // Exactly one "=" makes an option.
        {"x=1=2&a==b&novalue&=5&k=", {{"", "5"}, {"k", ""}}, 3, false, 0},
        // tunnelport is read as atoi reads it, kept to 16 bits.
        {"tunnelport= 443x", {{"tunnelport", " 443x"}}, 3, false, 443},
        {"TUNNELPORT=70000", {{"TUNNELPORT", "70000"}}, 3, false, 70000 & 0xFFFF},
        {"tunnelport=http", {{"tunnelport", "http"}}, 3, false, 0},
        {"tunnelport=-1", {{"tunnelport", "-1"}}, 3, false, 0xFFFF},
        {"tunnel_port=8080", {{"tunnel_port", "8080"}}, 3, false, 0},
    };
    for (const Case& c : cases) {
        ContentStreamFragmentUri uri;
        uri.type_ = 3;
        uri.SetOption("stale", "x");
        EXPECT_EQ(uri.ParseOptions(c.fragment), 0);
        EXPECT_EQ(uri.Options(), c.options) << c.fragment;
        EXPECT_EQ(uri.type_, c.type) << c.fragment;
        EXPECT_EQ(uri.HasTransportOverride(), c.override) << c.fragment;
        EXPECT_EQ(uri.tunnelPort_, c.tunnelPort) << c.fragment;
    }
}

TEST(StreamUri, TransportKinds)
{
    struct Case {
        StreamUriType type;
        bool secure, tunnelled, interleaved;
    };
    const Case cases[] = {{1, false, false, false}, {2, false, false, false}, {3, false, false, true},
                          {4, false, false, false}, {6, false, true, true},   {7, true, true, true}};
    for (const Case& c : cases) {
        ContentStreamFragmentUri uri;
        uri.type_ = c.type;
        EXPECT_EQ(uri.IsSecure(), c.secure) << c.type;
        EXPECT_EQ(uri.IsTunnelled(), c.tunnelled) << c.type;
        EXPECT_EQ(uri.IsInterleaved(), c.interleaved) << c.type;
    }
}

TEST(StreamUri, BoolOptions)
{
    ContentStreamFragmentUri uri;
    uri.ParseOptions("embed_port=TRUE&a=yes&b=true &c=1&d=0&e=tRuE&f=");
    struct Case {
        const char* key;
        bool found, value;
    };
    const Case cases[] = {
        {"embed_port", true, true}, {"a", true, false},           {"b", true, false},
        {"c", true, true},          {"d", true, false},           {"e", true, true},
        {"f", true, false},         {"Embed_port", false, false}, {"missing", false, false}};
    for (const Case& c : cases) {
        bool value = !c.value;
        EXPECT_EQ(uri.GetBoolOption(c.key, value), c.found) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
}

TEST(StreamUri, AddressText)
{
    struct Case {
        const char* what;
        StreamUriType type;
        const char* port;
        uint16_t tunnelPort;
        bool embedPort;
        bool embedCredentials;
        const char* path;
        const char* address;
    };
    const Case cases[] = {
        {"default RTSP port", 3, "554", 0, false, false, "cam/realmonitor?channel=1&subtype=0",
         "rtsp://cam/cam/realmonitor?channel=1&subtype=0"},
        {"other port", 3, "555", 0, false, false, "live", "rtsp://cam:555/live"},
        {"port 80", 2, "80", 0, true, false, "live", "rtsp://cam/live"},
        {"port 443 is not special", 1, "443", 0, false, false, "", "rtsp://cam:443"},
        {"port 0", 3, "0", 0, false, false, "live", "rtsp://cam/live"},
        {"port 0 embedded", 3, "0", 0, true, false, "live", "rtsp://cam:554/live"},
        {"empty port text", 3, "", 0, false, false, "live", "rtsp://cam:/live"},
        {"credentials", 3, "554", 0, false, true, "live", "rtsp://admin:secret@cam/live"},
        {"tunnel on 554", 6, "554", 554, false, false, "live", "rtsp://cam:554/live"},
        {"tunnel on 80", 6, "554", 80, false, false, "live", "rtsp://cam/live"},
        {"tunnel on 80 embedded", 6, "554", 80, true, false, "live", "rtsp://cam:80/live"},
        {"tunnel without port", 6, "8554", 0, false, false, "live", "rtsp://cam/live"},
        {"tunnel without port embedded", 6, "8554", 0, true, false, "live", "rtsp://cam:554/live"},
        {"HTTPS tunnel on 443", 7, "554", 443, false, false, "live", "rtsp://cam/live"},
        {"HTTPS tunnel on 80", 7, "554", 80, false, false, "live", "rtsp://cam:80/live"},
    };
    for (const Case& c : cases) {
        ContentStreamFragmentUri uri;
        uri.scheme_ = "rtsp";
        uri.host_ = "cam";
        uri.user_ = "admin";
        uri.password_ = "secret";
        uri.type_ = c.type;
        uri.port_ = c.port;
        uri.tunnelPort_ = c.tunnelPort;
        uri.embedPort_ = c.embedPort;
        uri.embedCredentials_ = c.embedCredentials;
        uri.path_ = c.path;
        EXPECT_EQ(uri.GetAddress(), c.address) << c.what;
        EXPECT_EQ(uri.GetLogAddress().find("secret"), std::string::npos) << c.what;
    }
}

TEST(StreamUri, HostsInUrls)
{
    // A parsed address keeps an IPv6 literal bare; every address text puts it back in brackets.
    struct Case {
        const char* text;
        const char* host;
        const char* requestUrl;
        const char* address;
    };
    const Case cases[] = {
        {"rtsp://10.0.0.5:8554/live", "10.0.0.5", "rtsp://10.0.0.5:8554/live", "rtsp://10.0.0.5:8554/live"},
        {"rtsp://cam.example:554/live", "cam.example", "rtsp://cam.example:554/live", "rtsp://cam.example/live"},
        {"rtsp://[::1]:8554/live", "::1", "rtsp://[::1]:8554/live", "rtsp://[::1]:8554/live"},
        {"rtsp://[2001:db8::17]:555/a?b=1", "2001:db8::17", "rtsp://[2001:db8::17]:555/a?b=1",
         "rtsp://[2001:db8::17]:555/a?b=1"},
        {"rtsp://admin:pw@[::ffff:10.0.0.5]:554/live", "::ffff:10.0.0.5", "rtsp://[::ffff:10.0.0.5]:554/live",
         "rtsp://[::ffff:10.0.0.5]/live"},
        {"rtsph://[fe80::1]:80/live#transport=rtsph&tunnelport=8080", "fe80::1", "rtsp://[fe80::1]:80/live",
         "rtsph://[fe80::1]:8080/live"},
    };
    for (const Case& c : cases) {
        ContentStreamFragmentUri uri;
        ASSERT_EQ(uri.Parse(c.text), 0) << c.text;
        EXPECT_EQ(uri.host_, c.host) << c.text;
        EXPECT_EQ(uri.RequestUrl(), c.requestUrl) << c.text;
        EXPECT_EQ(uri.GetAddress(), c.address) << c.text;
        EXPECT_EQ(uri.GetLogAddress(), c.address) << c.text;
        ContentStreamFragmentUri back;
        ASSERT_EQ(back.Parse(uri.GetAddress()), 0) << c.text;
        EXPECT_EQ(back.host_, c.host) << c.text;
    }

    struct HostCase {
        const char* written;  // as a camera address may give it
        const char* bare;
        const char* inUrl;
    };
    const HostCase hosts[] = {
        {"10.0.0.5", "10.0.0.5", "10.0.0.5"},
        {"cam.example", "cam.example", "cam.example"},
        {"[::1]", "::1", "[::1]"},
        {"::1", "::1", "[::1]"},
        {"[2001:db8::17]", "2001:db8::17", "[2001:db8::17]"},
        {"", "", ""},
        {"[", "[", "["},
    };
    for (const HostCase& h : hosts) {
        EXPECT_EQ(transport::BareHost(h.written), h.bare) << h.written;
        EXPECT_EQ(transport::UrlHost(h.written), h.inUrl) << h.written;
        EXPECT_EQ(transport::UrlHost(transport::BareHost(h.written)), h.inUrl) << h.written;
    }
}

TEST(StreamUri, LogAddressHidesThePassword)
{
    ContentStreamFragmentUri uri;
    uri.scheme_ = "rtsp";
    uri.host_ = "10.0.0.5";
    uri.port_ = "554";
    uri.path_ = "live";
    uri.user_ = "admin";
    uri.password_ = "p@ss:word";
    uri.embedCredentials_ = true;
    EXPECT_EQ(uri.GetLogAddress(), "rtsp://admin:***@10.0.0.5/live");
}

TEST(StreamUri, ClearKeepsOptionsAndEmbedCredentials)
{
    ContentStreamFragmentUri uri;
    uri.scheme_ = "rtsp";
    uri.host_ = "cam";
    uri.embedPort_ = true;
    uri.embedCredentials_ = true;
    uri.ParseOptions("transport=rtsph&tunnelport=8080&tunnel_alive=1");
    uri.Clear();
    EXPECT_EQ(uri.scheme_, "");
    EXPECT_EQ(uri.host_, "");
    EXPECT_EQ(uri.type_, 0);
    EXPECT_FALSE(uri.HasTransportOverride());
    EXPECT_EQ(uri.tunnelPort_, 0);
    EXPECT_FALSE(uri.embedPort_);
    EXPECT_TRUE(uri.embedCredentials_);
    EXPECT_EQ(uri.Options().size(), 3u);

    // A copy carries fields and options.
    uri.host_ = "copy";
    ContentStreamFragmentUri copy = uri;
    EXPECT_EQ(copy.host_, "copy");
    EXPECT_EQ(copy.Options(), uri.Options());
}

TEST(StreamUri, ParseToStringAndIndexedOptions)
{
    ContentStreamFragmentUri uri;
    EXPECT_EQ(uri.Parse("rtsp://admin:secret@cam:8554/live/main?x=1#transport=tcp&b=2"), 0);
    EXPECT_EQ(uri.host_, "cam");
    EXPECT_EQ(uri.port_, "8554");
    EXPECT_EQ(uri.user_, "admin");
    EXPECT_EQ(uri.password_, "secret");
    EXPECT_EQ(uri.path_, "live/main?x=1");
    EXPECT_EQ(uri.type_, 3);
    EXPECT_EQ(uri.ToString(), "rtsp://cam:8554/live/main?x=1#b=2&#transport=tcp");

    std::string key, value;
    ASSERT_TRUE(uri.GetOptionAt(1, key, value));
    EXPECT_EQ(key, "transport");
    EXPECT_EQ(value, "tcp");
    EXPECT_FALSE(uri.GetOptionAt(2, key, value));

    // ToString reads back to the same options.
    ContentStreamFragmentUri back;
    EXPECT_EQ(back.Parse(uri.ToString()), 0);
    EXPECT_EQ(back.Options(), uri.Options());

    // A failed address or an empty fragment keeps the options; no "#" empties them.
    EXPECT_NE(uri.Parse("not an address#a=1"), 0);
    EXPECT_EQ(uri.Options().size(), 2u);
    EXPECT_EQ(uri.Parse("rtsp://cam/live#"), 0);
    EXPECT_EQ(uri.Options().size(), 2u);
    EXPECT_EQ(uri.Parse("rtsp://cam/live"), 0);
    EXPECT_TRUE(uri.Options().empty());

    uri.type_ = 6;
    uri.port_ = "554";
    uri.tunnelPort_ = 8080;
    EXPECT_EQ(uri.ToString(), "rtsp://cam/live");
}

TEST(StreamUri, TunnelPortOrDefault)
{
    ContentStreamFragmentUri uri;
    uri.type_ = 6;
    EXPECT_EQ(uri.TunnelPortOrDefault(0), 80);
    EXPECT_EQ(uri.TunnelPortOrDefault(8000), 8000);
    uri.type_ = 7;
    EXPECT_EQ(uri.TunnelPortOrDefault(0), 443);
    uri.tunnelPort_ = 8443;
    EXPECT_EQ(uri.TunnelPortOrDefault(8000), 8443);
}

}  // namespace
