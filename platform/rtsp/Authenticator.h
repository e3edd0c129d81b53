// Credentials and the challenge last received for them; builds the Authorization header of a
// request (RFC 2617 Basic and Digest with MD5).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/rtsp/AuthChallenge.h"

class Authenticator {
public:
    Authenticator() = default;

    void setUsernameAndPassword(const char* username, const char* password, bool passwordIsMD5 = false);
    const std::string& username() const { return username_; }
    bool hasCredentials() const { return !username_.empty() || !password_.empty(); }
    bool sameCredentials(const Authenticator& other) const
    {
        return username_ == other.username_ && password_ == other.password_ &&
               passwordIsMd5_ == other.passwordIsMd5_;
    }

    void setChallenge(const transport::AuthChallenge& challenge);
    bool hasChallenge() const { return challenge_.has_value(); }
    const std::optional<transport::AuthChallenge>& challenge() const { return challenge_; }
    void resetChallenge() { challenge_.reset(); nonceCount_ = 0; }
    const std::string realm() const { return challenge_ ? challenge_->realm : std::string(); }
    const std::string nonce() const { return challenge_ ? challenge_->nonce : std::string(); }

    // The value of the Authorization header for a request, or empty without a challenge.
    std::string authorizationValue(const std::string& method, const std::string& uri);

    // The cnonce source for Digest with qop; tests give a fixed one.
    void setCnonceSource(std::function<std::string()> source) { cnonceSource_ = std::move(source); }

private:
    std::string username_;
    std::string password_;
    bool passwordIsMd5_ = false;  // password holds MD5(user:realm:password)
    std::optional<transport::AuthChallenge> challenge_;
    unsigned nonceCount_ = 0;
    std::function<std::string()> cnonceSource_;
};
