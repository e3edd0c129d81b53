// WWW-Authenticate challenges (RFC 2617) as cameras send them, quirks included.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace transport {

struct AuthChallenge {
    enum class Scheme { kBasic, kDigest };
    Scheme scheme = Scheme::kBasic;
    std::string realm;
    std::string nonce;
    std::string opaque;
    std::string algorithm;  // as sent; empty when absent
    bool md5Sess = false;   // algorithm MD5-sess (any case)
    bool qopAuth = false;   // "auth" offered in the qop list
    bool stale = false;
};

// Picks the challenge to answer from every WWW-Authenticate value of a reply: Digest (MD5 or
// MD5-sess) over Basic; nullopt when none is usable. One value may hold several challenges.
std::optional<AuthChallenge> ChooseAuthChallenge(const std::vector<std::string>& headerValues);

}  // namespace transport
