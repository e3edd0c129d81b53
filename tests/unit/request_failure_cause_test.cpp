/*
 * Pins the wording DescribeRequestFailure builds from a request name, status, reason and
 * transport, and the rule by which FailureSeries tells a new cause from a repeated one.
 */
#include <gtest/gtest.h>

#include "rtsp/RequestFailureCause.h"

TEST(RequestFailureCause, NamesTheStatusTheTransportAndWhatToDo)
{
    EXPECT_EQ(DescribeRequestFailure("SETUP", 461, "Unsupported transport", "RTP over TCP"),
              "RTSP SETUP refused: 461 Unsupported transport (asked for RTP over TCP). The camera does not offer "
              "this transport: the camera address option transport=udp selects RTP over UDP");
    const struct {
        const char* request;
        int code;
        const char* words;
    } cases[] = {
        {"DESCRIBE", 401, "check the credentials"},
        {"DESCRIBE", 404, "no such stream"},
        {"PLAY", 454, "no longer knows the session"},
        {"SETUP", 461, "without the camera address option transport=udp"},  // UDP was asked for
    };
    for (const auto& c : cases) {
        // The transport matters for 461 alone: after RTP over TCP the advice is to add
        // transport=udp, after RTP over UDP to go without it.
        const std::string text = DescribeRequestFailure(c.request, c.code, "Reason", c.code == 461 ? "RTP over UDP" : "");
        EXPECT_NE(text.find(std::string("RTSP ") + c.request + " refused: " + std::to_string(c.code) + " Reason"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
    }
    // A negative code takes the short form, "failed: error" and the number, with no reason or
    // transport.
    EXPECT_EQ(DescribeRequestFailure("OPTIONS", -111, "", ""), "RTSP OPTIONS failed: error -111");
}

TEST(RequestFailureCause, ASeriesOfTheSameCauseSaysItOnce)
{
    // Just the latest cause is remembered, so 461 after 401 counts as new again.
    FailureSeries series;
    EXPECT_TRUE(series.Note("461"));
    EXPECT_FALSE(series.Note("461"));
    EXPECT_FALSE(series.Note("461"));
    EXPECT_TRUE(series.Note("401"));  // a new cause is a new series
    EXPECT_TRUE(series.Note("461"));
    series.End();  // the stream played
    EXPECT_TRUE(series.Note("461"));
}
