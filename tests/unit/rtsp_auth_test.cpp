#include <gtest/gtest.h>

#include "platform/rtsp/AuthChallenge.h"
#include "platform/rtsp/Authenticator.h"
#include "platform/rtsp/Md5.h"

using transport::AuthChallenge;
using transport::ChooseAuthChallenge;

namespace {

// The Authorization header a camera's challenges lead to, with the cnonce fixed at "0a4f113b".
// Expected digests were computed with Python's hashlib from RFC 2617 section 3.2.2.1:
//   HA1 = md5("viewer:" realm ":s3cret"), HA2 = md5("DESCRIBE:rtsp://127.0.0.1:554/cam").
std::string Answer(const std::vector<std::string>& challenges)
{
    auto c = ChooseAuthChallenge(challenges);
    if (!c) return "(none)";
    Authenticator auth;
    auth.setUsernameAndPassword("viewer", "s3cret");
    auth.setCnonceSource([] { return std::string("0a4f113b"); });
    auth.setChallenge(*c);
    return auth.authorizationValue("DESCRIBE", "rtsp://127.0.0.1:554/cam");
}

}  // namespace

TEST(RtspAuth, Md5OfRfc1321TestSuite)
{
    EXPECT_EQ(transport::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(transport::Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(RtspAuth, Rfc2617ExampleResponse)
{
    AuthChallenge c;
    c.scheme = AuthChallenge::Scheme::kDigest;
    c.realm = "testrealm@host.com";
    c.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    c.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
    c.qopAuth = true;
    Authenticator auth;
    auth.setUsernameAndPassword("Mufasa", "Circle Of Life");
    auth.setCnonceSource([] { return std::string("0a4f113b"); });
    auth.setChallenge(c);
    EXPECT_EQ(auth.authorizationValue("GET", "/dir/index.html"),
              "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
              "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
              "qop=auth, nc=00000001, cnonce=\"0a4f113b\"");
}

TEST(RtspAuth, ChallengeQuirksOfRealCameras)
{
    const std::string uri = "uri=\"rtsp://127.0.0.1:554/cam\", ";
    const struct {
        const char* quirk;
        std::vector<std::string> challenges;
        std::string header;
    } cases[] = {
        // GStreamer's RTSP server: the old RFC 2069 form, no qop, opaque or algorithm.
        {"RFC 2069 form",
         {"Digest realm=\"GStreamer RTSP Server\", nonce=\"abc123\""},
         "Digest username=\"viewer\", realm=\"GStreamer RTSP Server\", nonce=\"abc123\", " + uri +
             "response=\"cc2e365b16d41d49357ef9f5e88ec149\""},
        {"realm and nonce unquoted",
         {"Digest realm=cam, nonce=n0nce"},
         "Digest username=\"viewer\", realm=\"cam\", nonce=\"n0nce\", " + uri +
             "response=\"7186f79e2ec1d0d04be3f6a377585558\""},
        {"realm missing",
         {"Digest nonce=\"n0nce\""},
         "Digest username=\"viewer\", realm=\"\", nonce=\"n0nce\", " + uri +
             "response=\"6f89b94572f0d2805ac4b7eaaeaef498\""},
        {"Basic offered first, Digest chosen",
         {"Basic realm=\"cam\"", "Digest realm=\"cam\", nonce=\"n0nce\""},
         "Digest username=\"viewer\", realm=\"cam\", nonce=\"n0nce\", " + uri +
             "response=\"7186f79e2ec1d0d04be3f6a377585558\""},
        {"both in one header value",
         {"Basic realm=\"cam\", Digest realm=\"cam\", nonce=\"n0nce\""},
         "Digest username=\"viewer\", realm=\"cam\", nonce=\"n0nce\", " + uri +
             "response=\"7186f79e2ec1d0d04be3f6a377585558\""},
        {"qop list with auth-int first, algorithm in lower case",
         {"Digest realm=\"cam\", qop=\"auth-int,auth\", algorithm=md5, nonce=\"n0nce\""},
         "Digest username=\"viewer\", realm=\"cam\", nonce=\"n0nce\", " + uri +
             "response=\"1543f80d29e69ebe41b8e209dee7f3ea\", algorithm=md5, qop=auth, nc=00000001, "
             "cnonce=\"0a4f113b\""},
        {"qop with only auth-int: answered without qop",
         {"Digest realm=\"cam\", qop=\"auth-int\", nonce=\"n0nce\""},
         "Digest username=\"viewer\", realm=\"cam\", nonce=\"n0nce\", " + uri +
             "response=\"7186f79e2ec1d0d04be3f6a377585558\""},
        {"MD5-sess in upper case with qop",
         {"Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\", algorithm=MD5-SESS"},
         "Digest username=\"viewer\", realm=\"cam\", nonce=\"n0nce\", " + uri +
             "response=\"4020e8acf68e7a790be8e05e7b60ecc8\", algorithm=MD5-SESS, qop=auth, nc=00000001, "
             "cnonce=\"0a4f113b\""},
        {"stale=true is a usable challenge",
         {"Digest realm=\"cam\", nonce=\"n0nce\", stale=TRUE"},
         "Digest username=\"viewer\", realm=\"cam\", nonce=\"n0nce\", " + uri +
             "response=\"7186f79e2ec1d0d04be3f6a377585558\""},
        {"unknown algorithm: Basic instead",
         {"Digest realm=\"cam\", nonce=\"n0nce\", algorithm=SHA-256", "Basic realm=\"cam\""},
         "Basic dmlld2VyOnMzY3JldA=="},
        {"Digest without nonce: Basic instead",
         {"Digest realm=\"cam\"", "Basic realm=\"cam\""},
         "Basic dmlld2VyOnMzY3JldA=="},
        {"unknown scheme only", {"Negotiate abc"}, "(none)"},
        {"empty", {""}, "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quirk);
        EXPECT_EQ(Answer(c.challenges), c.header);
    }
}

TEST(RtspAuth, StaleFlagAndNonceCountFollowTheNonce)
{
    auto c = ChooseAuthChallenge({"Digest realm=\"cam\", nonce=\"a\", qop=auth, stale=true"});
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(c->stale);
    Authenticator auth;
    auth.setUsernameAndPassword("viewer", "s3cret");
    auth.setCnonceSource([] { return std::string("x"); });
    auth.setChallenge(*c);
    EXPECT_NE(auth.authorizationValue("OPTIONS", "u").find("nc=00000001"), std::string::npos);
    EXPECT_NE(auth.authorizationValue("DESCRIBE", "u").find("nc=00000002"), std::string::npos);
    c->nonce = "b";
    auth.setChallenge(*c);  // a new nonce counts from 1 again
    EXPECT_NE(auth.authorizationValue("SETUP", "u").find("nc=00000001"), std::string::npos);
}
