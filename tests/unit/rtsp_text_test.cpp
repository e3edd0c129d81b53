/*
 * Checks the RTSP text parsers on literal input: splitting a message into start line, headers and
 * body, finding the end of a header block and the length of its body, and reading Session,
 * Transport, RTP-Info and Range values. Good values stand beside near misses, which pins whether a
 * parser refuses the whole text, drops one field or uses a default. The tests are independent and
 * need no socket.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/rtsp/RtspHeaders.h"
#include "platform/rtsp/RtspText.h"

using namespace transport;

TEST(RtspText, ParsesAReplyWithHeadersAndBody)
{
    const char* text =
        "RTSP/1.0 200 OK\r\nCSeq: 2\r\ncontent-base: rtsp://cam/a/\r\nContent-Length: 4\r\n"
        "WWW-Authenticate: Basic realm=\"x\"\r\nWWW-Authenticate: Digest realm=\"x\",\r\n nonce=\"n\"\r\n\r\nv=0\n";
    auto m = ParseRtspMessage(text, std::strlen(text));
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(m->isResponse);
    EXPECT_EQ(m->statusCode, 200);
    EXPECT_EQ(m->reason, "OK");
    ASSERT_NE(m->Header("Content-Base"), nullptr);  // any case
    EXPECT_EQ(*m->Header("Content-Base"), "rtsp://cam/a/");
    // Repeated headers are all kept, in the order they came. The second one is folded: a line that
    // starts with a space continues the value before it and is joined by one space.
    EXPECT_EQ(m->Headers("www-authenticate"),
              (std::vector<std::string>{"Basic realm=\"x\"", "Digest realm=\"x\", nonce=\"n\""}));
    EXPECT_EQ(m->body, "v=0\n");
}

TEST(RtspText, StartLinesAndLineEnds)
{
    const struct {
        const char* text;
        bool ok;
        int code;
        const char* reason;
    } cases[] = {
        {"RTSP/1.0 401 Unauthorized\r\n\r\n", true, 401, "Unauthorized"},
        {"RTSP/1.0 200\r\n\r\n", true, 200, ""},              // no reason phrase
        {"RTSP/1.0 200 OK\n\n", true, 200, "OK"},             // bare line feeds
        {"RTSP/1.0 20 OK\r\n\r\n", false, 0, ""},             // two-digit code
        {"RTSP/1.0 2000 OK\r\n\r\n", false, 0, ""},           // four-digit code
        {"RTSP/1.0\r\n\r\n", false, 0, ""},
        {"\r\n", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto m = ParseRtspMessage(c.text, std::strlen(c.text));
        // Has to be an ASSERT, since the rows that parse are dereferenced below; refused rows have
        // nothing more to compare.
        ASSERT_EQ(m.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(m->statusCode, c.code);
        EXPECT_EQ(m->reason, c.reason);
    }
}

TEST(RtspText, HeaderEndAndContentLength)
{
    size_t n = 0;
    EXPECT_EQ(FindRtspHeaderEnd("A\r\nB\r\n\r\nbody", 13, n), RtspHeaderEnd::kFound);
    // The count includes the blank line, 3 + 3 + 2 bytes, so it is also the offset where the body
    // starts.
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(FindRtspHeaderEnd("A\r\nB\r\n", 6, n), RtspHeaderEnd::kNotYet);
    // Starts at 99 to show that a missing Content-Length succeeds and really writes zero.
    size_t length = 99;
    EXPECT_TRUE(FindContentLength("X: 1\r\n\r\n", 8, length));
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(FindContentLength("content-length:  12 \r\n\r\n", 24, length));
    EXPECT_EQ(length, 12u);
    // False means the header is present but unusable, here negative or too large, which keeps it
    // apart from a missing one.
    EXPECT_FALSE(FindContentLength("Content-Length: -1\r\n\r\n", 22, length));
    EXPECT_FALSE(FindContentLength("Content-Length: 99999999999\r\n\r\n", 31, length));
}

TEST(RtspHeaders, SessionHeader)
{
    const struct {
        const char* value;
        const char* id;
        unsigned timeout;
    } cases[] = {
        {"12345678", "12345678", 0},
        {"12345678;timeout=60", "12345678", 60},
        {"abc ; Timeout = 30", "abc", 0},   // spaces around '=' are not in the grammar
        {"abc;timeout=30;x=1", "abc", 30},
        {"abc;timeout=lots", "abc", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto s = ParseSessionHeader(c.value);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->id, c.id);
        // A timeout of 0 means that none was usable. A bad timeout does not cost the session its
        // id.
        EXPECT_EQ(s->timeoutSeconds, c.timeout);
    }
    // Without an id the whole header is refused, even though the timeout is well formed.
    EXPECT_FALSE(ParseSessionHeader(" ;timeout=5").has_value());
}

TEST(RtspHeaders, TransportHeader)
{
    TransportHeader t = ParseTransportHeader("RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=7A2083A0;mode=\"PLAY\"");
    EXPECT_TRUE(t.tcp);
    EXPECT_EQ(t.interleavedRtp, 2);
    EXPECT_EQ(t.interleavedRtcp, 3);
    ASSERT_TRUE(t.ssrc.has_value());
    // The ssrc is read as hexadecimal although it has no prefix.
    EXPECT_EQ(*t.ssrc, 0x7A2083A0u);
    TransportHeader u = ParseTransportHeader("RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971");
    EXPECT_FALSE(u.tcp);
    EXPECT_EQ(u.clientRtpPort, 5000);
    EXPECT_EQ(u.serverRtpPort, 6970);
    EXPECT_EQ(u.serverRtcpPort, 6971);
    TransportHeader single = ParseTransportHeader("RTP/AVP;unicast;server_port=7000");  // RTCP port implied
    EXPECT_EQ(single.serverRtcpPort, 7001);
    TransportHeader bad = ParseTransportHeader("RTP/AVP;server_port=70000-70001;interleaved=x");
    // 70000 does not fit a 16-bit port. A bad field reads as -1, and the header as a whole is
    // still returned.
    EXPECT_EQ(bad.serverRtpPort, -1);
    EXPECT_EQ(bad.interleavedRtp, -1);
}

TEST(RtspHeaders, RtpInfoAndRange)
{
    auto entries = ParseRtpInfo(
        "url=rtsp://cam/a?x=1,2/stream=0;seq=100;rtptime=123456, url=rtsp://cam/a?x=1,2/stream=1;seq=7");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].url, "rtsp://cam/a?x=1,2/stream=0");  // a ',' inside a URL
    EXPECT_EQ(*entries[0].seq, 100);
    EXPECT_EQ(*entries[0].rtptime, 123456u);
    // A missing rtptime stays empty and does not become 0, which is a valid RTP timestamp.
    EXPECT_FALSE(entries[1].rtptime.has_value());
    EXPECT_DOUBLE_EQ(*ParseNptRangeStart("npt=12.5-"), 12.5);
    EXPECT_DOUBLE_EQ(*ParseNptRangeStart("npt=now-"), 0.0);
    // Hours, minutes and seconds are added up: 0 + 60 + 2.5 = 62.5.
    EXPECT_DOUBLE_EQ(*ParseNptRangeStart("npt=0:01:02.5-0:02:00"), 62.5);
    // Only npt ranges give a start time; an absolute clock range gives none.
    EXPECT_FALSE(ParseNptRangeStart("clock=20240101T000000Z-").has_value());
}
