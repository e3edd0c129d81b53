/*
 * Feeds literal session descriptions to ParseSdp and checks the session-level fields, the media
 * entries in m= order and the input it refuses. One case walks a full camera description, one runs
 * a table of payload types that have no rtpmap, and one gathers empty parameters and stray lines.
 * The tests share no state, and each asserts that the optional holds a value before it reads it.
 */
#include <gtest/gtest.h>

#include "platform/rtsp/Sdp.h"

using transport::ParseSdp;

TEST(RtspSdp, CameraDescriptionWithVideoAudioAndMetadata)
{
    // As GStreamer's RTSP server and typical cameras send it, lower-case names and line feeds mixed.
    const std::string text =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Media Presentation\r\nt=0 0\r\na=control:*\r\na=range:npt=0-4\r\n"
        "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 h264/90000\r\n"
        "a=fmtp:96 packetization-mode=1; Sprop-Parameter-Sets=Z0IAKeKQ,aM48gA==; profile-level-id=420029\r\n"
        "a=control:trackID=0\r\n"
        "m=audio 0 RTP/AVP 97\na=rtpmap:97 mpeg4-generic/16000/2\n"
        "a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1410;SizeLength=13;IndexLength=3\n"
        "a=control:trackID=1\n"
        "m=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\na=control:trackID=2\r\n";
    auto sdp = ParseSdp(text);
    ASSERT_TRUE(sdp.has_value());
    EXPECT_EQ(sdp->sessionName, "Media Presentation");
    EXPECT_EQ(sdp->control, "*");
    ASSERT_EQ(sdp->media.size(), 3u);
    const auto& v = sdp->media[0];
    EXPECT_EQ(v.medium, "video");
    // The description says h264: codec names come back in upper case, whatever case was sent.
    EXPECT_EQ(v.codecName, "H264");
    EXPECT_EQ(v.clockRate, 90000u);
    // Parameter names become lower-case keys, while the value keeps its case and is cut from the
    // name at the first '=' only, so the Base64 padding survives.
    EXPECT_EQ(v.fmtp.at("sprop-parameter-sets"), "Z0IAKeKQ,aM48gA==");
    EXPECT_EQ(v.control, "trackID=0");
    // The raw section text starts at its own m= line and keeps the line ends: 20 characters plus
    // CR LF make 22.
    EXPECT_EQ(v.lines.substr(0, 22), "m=video 0 RTP/AVP 96\r\n");
    const auto& a = sdp->media[1];
    EXPECT_EQ(a.codecName, "MPEG4-GENERIC");
    EXPECT_EQ(a.clockRate, 16000u);
    EXPECT_EQ(a.channels, 2u);
    EXPECT_EQ(a.fmtpConfig, "1410");
    EXPECT_EQ(a.fmtp.at("sizelength"), "13");
    EXPECT_EQ(sdp->media[2].codecName, "VND.ONVIF.METADATA");
}

TEST(RtspSdp, StaticPayloadTypesWithoutRtpmap)
{
    const struct {
        const char* media;
        const char* codec;
        unsigned rate;
    } cases[] = {
        {"m=audio 0 RTP/AVP 0", "PCMU", 8000},
        {"m=audio 0 RTP/AVP 8", "PCMA", 8000},
        {"m=video 0 RTP/AVP 26", "JPEG", 90000},
        {"m=audio 0 RTP/AVP 11", "L16", 44100},
        {"m=video 0 RTP/AVP 96", "", 90000},  // dynamic without rtpmap: no name, video clock
        {"m=audio 0 RTP/AVP 96", "", 8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media);
        auto sdp = ParseSdp(std::string("v=0\r\n") + c.media + "\r\n");
        ASSERT_TRUE(sdp && sdp->media.size() == 1);
        EXPECT_EQ(sdp->media[0].codecName, c.codec);
        EXPECT_EQ(sdp->media[0].clockRate, c.rate);
        // With no rtpmap to give a channel count it is 1, for video rows too.
        EXPECT_EQ(sdp->media[0].channels, 1u);
    }
}

TEST(RtspSdp, ParameterSetQuirksAndOddLines)
{
    auto sdp = ParseSdp(
        "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n"
        "a=fmtp:96 sprop-vps=;sprop-sps=QgEB\r\n"  // empty VPS: parameter sets in band only
        "a=fmtp:98 sprop-pps=ignored\r\n"          // fmtp of another payload type
        "garbage line\r\nx\r\na=sendonly\r\n");
    ASSERT_TRUE(sdp.has_value());
    const auto& m = sdp->media[0];
    // at() throws for a missing key, so this also proves that an empty parameter is stored and not
    // dropped.
    EXPECT_EQ(m.fmtp.at("sprop-vps"), "");
    EXPECT_EQ(m.fmtp.at("sprop-sps"), "QgEB");
    EXPECT_EQ(m.fmtp.count("sprop-pps"), 0u);
    // The attribute follows two lines that are not SDP, so they are skipped without ending the
    // media section.
    EXPECT_EQ(m.direction, "sendonly");
    // Empty text and text that does not open with v= are refused, but a description without m=
    // lines is valid and has an empty media list.
    EXPECT_FALSE(ParseSdp("").has_value());
    EXPECT_FALSE(ParseSdp("RTSP/1.0 200 OK\r\n").has_value());
    auto noMedia = ParseSdp("v=0\r\ns=x\r\n");
    ASSERT_TRUE(noMedia.has_value());
    EXPECT_TRUE(noMedia->media.empty());
}
