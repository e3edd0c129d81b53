/*
 * Computes the Authorization value from stored credentials and the current challenge. setChallenge
 * has to come before authorizationValue, which otherwise returns an empty string. With qop the
 * calls are not repeatable: each one advances the nonce count, so the value should be built once
 * for each request sent.
 */
#include "platform/rtsp/Authenticator.h"

#include <sys/random.h>

#include <cstdio>

#include "platform/rtsp/Base64.h"
#include "platform/rtsp/Md5.h"

namespace {

std::string RandomCnonce()
{
    unsigned char bytes[8] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked for, so the loop requests the remainder.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) break;
        got += size_t(n);
    }
    // Eight bytes give 16 digits; the extra place takes the terminator of the last snprintf.
    char hex[17];
    for (unsigned i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    return std::string(hex, 16);
}

}  // namespace

void Authenticator::setUsernameAndPassword(const char* username, const char* password, bool passwordIsMD5)
{
    username_ = username ? username : "";
    password_ = password ? password : "";
    passwordIsMd5_ = passwordIsMD5;
}

void Authenticator::setChallenge(const transport::AuthChallenge& challenge)
{
    // The count belongs to one nonce. After three requests, the same nonce sent again continues
    // with nc=00000004, while a new nonce starts over at 00000001.
    if (!challenge_ || challenge_->nonce != challenge.nonce) nonceCount_ = 0;
    challenge_ = challenge;
}

std::string Authenticator::authorizationValue(const std::string& method, const std::string& uri)
{
    using transport::AuthChallenge;
    using transport::Md5Hex;
    if (!challenge_) return std::string();
    const AuthChallenge& c = *challenge_;
    if (c.scheme == AuthChallenge::Scheme::kBasic)
        return "Basic " + Base64EncodeString(username_ + ":" + password_);

    // A stored MD5 already covers user, realm and password, so it fits only the realm it was made
    // for.
    std::string ha1 = passwordIsMd5_ ? password_ : Md5Hex(username_ + ":" + c.realm + ":" + password_);
    std::string cnonce;
    char nc[9] = "00000000";
    if (c.qopAuth || c.md5Sess) cnonce = cnonceSource_ ? cnonceSource_() : RandomCnonce();
    // MD5-sess hashes the first digest again with both nonces, which is why a cnonce is needed
    // even without qop.
    if (c.md5Sess) ha1 = Md5Hex(ha1 + ":" + c.nonce + ":" + cnonce);
    std::string ha2 = Md5Hex(method + ":" + uri);
    std::string response;
    if (c.qopAuth) {
        ++nonceCount_;
        // The count is written in hexadecimal, the tenth request being 0000000a, and the same text
        // must go into both the hash and the header.
        std::snprintf(nc, sizeof nc, "%08x", nonceCount_);
        response = Md5Hex(ha1 + ":" + c.nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
    } else {
        response = Md5Hex(ha1 + ":" + c.nonce + ":" + ha2);
    }
    std::string value = "Digest username=\"" + username_ + "\", realm=\"" + c.realm + "\", nonce=\"" + c.nonce +
                        "\", uri=\"" + uri + "\", response=\"" + response + "\"";
    if (!c.algorithm.empty()) value += ", algorithm=" + c.algorithm;
    if (!c.opaque.empty()) value += ", opaque=\"" + c.opaque + "\"";
    if (c.qopAuth)
        value += std::string(", qop=auth, nc=") + nc + ", cnonce=\"" + cnonce + "\"";
    else if (c.md5Sess)
        value += ", cnonce=\"" + cnonce + "\"";  // the server needs it for the session key
    return value;
}
