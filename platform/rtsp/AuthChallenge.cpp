/*
 * Turns WWW-Authenticate header values into challenges and picks the one to answer.
 * ParseChallenges alternates between reading a scheme word and letting ReadParam consume the
 * parameters after it; both share one position in the text. ReadParam refuses a word without "="
 * and puts the position back, and that is how the start of the next challenge is recognised.
 * Unusable challenges are parsed to their end and then left out, so that those behind them are
 * still found.
 */
#include "platform/rtsp/AuthChallenge.h"

#include "platform/rtsp/RtspText.h"

namespace transport {

namespace {

struct Param {
    std::string name;
    std::string value;
};

// Reads "name=value" or name="quoted value" from text at pos; advances pos past a following ','.
bool ReadParam(const std::string& text, size_t& pos, Param& param)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ',')) ++pos;
    size_t nameStart = pos;
    while (pos < text.size() && text[pos] != '=' && text[pos] != ',' && text[pos] != ' ') ++pos;
    if (pos >= text.size() || text[pos] != '=') {
        // In 'Digest nonce="b", Basic realm="c"' the word Basic is followed by a space, not "=".
        // Going back to its first letter lets the caller read it as a scheme.
        pos = nameStart;
        return false;
    }
    param.name = text.substr(nameStart, pos - nameStart);
    ++pos;
    param.value.clear();
    if (pos < text.size() && text[pos] == '"') {
        ++pos;
        while (pos < text.size() && text[pos] != '"') {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // value.
            if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
            param.value.push_back(text[pos++]);
        }
        if (pos < text.size()) ++pos;  // closing quote
    } else {
        // An unquoted value runs up to the comma, so inner spaces stay in it and only the ends are
        // trimmed.
        size_t valueStart = pos;
        while (pos < text.size() && text[pos] != ',') ++pos;
        param.value = Trim(text.substr(valueStart, pos - valueStart));
    }
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos < text.size() && text[pos] == ',') ++pos;
    return true;
}

std::vector<AuthChallenge> ParseChallenges(const std::string& value)
{
    std::vector<AuthChallenge> out;
    size_t pos = 0;
    while (pos < value.size()) {
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == ',' || value[pos] == '\t')) ++pos;
        size_t schemeStart = pos;
        while (pos < value.size() && value[pos] != ' ' && value[pos] != ',') ++pos;
        std::string scheme = value.substr(schemeStart, pos - schemeStart);
        if (scheme.empty()) break;
        AuthChallenge challenge;
        // The scheme field defaults to kBasic, so an unknown scheme needs this separate flag or it
        // would pass for Basic.
        bool known = true;
        if (EqualsIgnoreCase(scheme, "Digest"))
            challenge.scheme = AuthChallenge::Scheme::kDigest;
        else if (EqualsIgnoreCase(scheme, "Basic"))
            challenge.scheme = AuthChallenge::Scheme::kBasic;
        else
            known = false;
        bool algorithmOk = true;
        Param param;
        while (ReadParam(value, pos, param)) {
            if (EqualsIgnoreCase(param.name, "realm")) {
                challenge.realm = param.value;
            } else if (EqualsIgnoreCase(param.name, "nonce")) {
                challenge.nonce = param.value;
            } else if (EqualsIgnoreCase(param.name, "opaque")) {
                challenge.opaque = param.value;
            } else if (EqualsIgnoreCase(param.name, "stale")) {
                challenge.stale = EqualsIgnoreCase(param.value, "true");
            } else if (EqualsIgnoreCase(param.name, "algorithm")) {
                // The text is kept as sent because Authenticator echoes it in its answer; the
                // comparisons here ignore case.
                challenge.algorithm = param.value;
                if (EqualsIgnoreCase(param.value, "MD5-sess"))
                    challenge.md5Sess = true;
                else if (!EqualsIgnoreCase(param.value, "MD5"))
                    algorithmOk = false;
            } else if (EqualsIgnoreCase(param.name, "qop")) {
                size_t start = 0;
                const std::string& list = param.value;
                // "auth,auth-int" gives the tokens "auth" and "auth-int", and only the first
                // matches. At the last token comma becomes the list size, so start ends one past
                // it and the loop stops.
                while (start <= list.size()) {
                    size_t comma = list.find(',', start);
                    if (comma == std::string::npos) comma = list.size();
                    if (EqualsIgnoreCase(Trim(list.substr(start, comma - start)), "auth")) challenge.qopAuth = true;
                    start = comma + 1;
                }
            }
        }
        if (!known || !algorithmOk) continue;
        // The Digest response is a hash over the nonce, so a challenge without one cannot be
        // answered.
        if (challenge.scheme == AuthChallenge::Scheme::kDigest && challenge.nonce.empty()) continue;
        out.push_back(challenge);
    }
    return out;
}

}  // namespace

std::optional<AuthChallenge> ChooseAuthChallenge(const std::vector<std::string>& headerValues)
{
    std::optional<AuthChallenge> basic;
    for (const std::string& value : headerValues) {
        for (const AuthChallenge& c : ParseChallenges(value)) {
            // The first usable Digest wins at once, even when a Basic challenge came earlier;
            // Basic is returned only after all values have been searched.
            if (c.scheme == AuthChallenge::Scheme::kDigest) return c;
            if (!basic) basic = c;
        }
    }
    return basic;
}

}  // namespace transport
