/*
 * Turns header values into structs by splitting at separators, trimming the pieces and matching
 * their prefixes without regard to case. Numbers go through ParseUnsigned, which leaves its output
 * alone on failure, so a malformed parameter does not fail the whole header. Only an empty session
 * id, or a range start that cannot be read as npt, gives nullopt.
 */
#include "platform/rtsp/RtspHeaders.h"

#include <cstdlib>

#include "platform/rtsp/RtspText.h"

namespace transport {

namespace {

// Keeps empty pieces, so "a;;b" gives "a", "" and "b", and empty text still gives one piece.
// ParseSessionHeader relies on that when it reads parts[0] unchecked.
std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(sep, start);
        parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) return parts;
        start = pos + 1;
    }
}

bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long& out, int base = 10)
{
    std::string t = Trim(text);
    if (t.empty() || t.size() > 20) return false;
    char* endp = nullptr;
    unsigned long long v = std::strtoull(t.c_str(), &endp, base);
    // strtoull accepts a sign and would wrap a negative number into a large positive one, so signs
    // are refused here. An overflowing number comes back as the largest value and fails the check
    // against max.
    if (*endp != '\0' || v > max || t[0] == '-' || t[0] == '+') return false;
    out = v;
    return true;
}

// "a-b" or "a": the pair of numbers of a port or channel range.
void ParseRange(const std::string& text, int& first, int& second, unsigned long long max)
{
    size_t dash = text.find('-');
    unsigned long long a = 0, b = 0;
    // When the first number is unreadable both outputs keep the caller's values, which are -1 in
    // TransportHeader.
    if (!ParseUnsigned(text.substr(0, dash), max, a)) return;
    first = int(a);
    // "5000-5001" gives both numbers. A lone "5000", or one with an unreadable second half, gives
    // 5000 and 5001. A lone 255 with max 255 has no successor in range, so second becomes -1.
    if (dash != std::string::npos && ParseUnsigned(text.substr(dash + 1), max, b))
        second = int(b);
    else
        second = first + 1 <= int(max) ? first + 1 : -1;
}

}  // namespace

std::optional<SessionHeader> ParseSessionHeader(const std::string& value)
{
    std::vector<std::string> parts = Split(value, ';');
    SessionHeader header;
    header.id = Trim(parts[0]);
    if (header.id.empty()) return std::nullopt;
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string p = Trim(parts[i]);
        if (StartsWithIgnoreCase(p, "timeout=")) {
            unsigned long long t = 0;
            // A timeout above 86400 or not a number is ignored, leaving 0 as if none had been
            // announced.
            if (ParseUnsigned(p.substr(8), 86400, t)) header.timeoutSeconds = unsigned(t);
        }
    }
    return header;
}

TransportHeader ParseTransportHeader(const std::string& value)
{
    TransportHeader header;
    std::string first = value.substr(0, value.find(','));
    for (const std::string& raw : Split(first, ';')) {
        std::string p = Trim(raw);
        std::string lower = ToLower(p);
        if (StartsWithIgnoreCase(p, "RTP/AVP")) {
            // The prefix also matches longer profiles, so TCP is recognised only by "/tcp" within
            // the same piece, as in "RTP/AVP/TCP".
            header.tcp = lower.find("/tcp") != std::string::npos;
        } else if (lower == "multicast") {
            header.multicast = true;
        } else if (StartsWithIgnoreCase(p, "interleaved=")) {
            ParseRange(p.substr(12), header.interleavedRtp, header.interleavedRtcp, 255);
        } else if (StartsWithIgnoreCase(p, "server_port=")) {
            ParseRange(p.substr(12), header.serverRtpPort, header.serverRtcpPort, 65535);
        } else if (StartsWithIgnoreCase(p, "client_port=")) {
            ParseRange(p.substr(12), header.clientRtpPort, header.clientRtcpPort, 65535);
        } else if (StartsWithIgnoreCase(p, "ssrc=")) {
            unsigned long long v = 0;
            // The value is read as hexadecimal, so "ssrc=1F" gives 31. On failure the optional
            // stays empty.
            if (ParseUnsigned(p.substr(5), 0xFFFFFFFFull, v, 16)) header.ssrc = uint32_t(v);
        } else if (StartsWithIgnoreCase(p, "source=")) {
            header.source = Trim(p.substr(7));
        }
    }
    return header;
}

std::vector<RtpInfoEntry> ParseRtpInfo(const std::string& value)
{
    std::vector<RtpInfoEntry> entries;
    // Entries are separated by ',' but a URL may hold ',' too: a new entry starts at "url=".
    std::vector<std::string> pieces = Split(value, ',');
    std::vector<std::string> joined;
    for (const std::string& piece : pieces) {
        // "url=a,b;seq=1,url=c" is split into three pieces and rejoined as "url=a,b;seq=1" and
        // "url=c". The test for an empty list comes first because back() needs an element.
        if (joined.empty() || StartsWithIgnoreCase(Trim(piece), "url="))
            joined.push_back(piece);
        else
            joined.back() += "," + piece;
    }
    for (const std::string& text : joined) {
        RtpInfoEntry entry;
        for (const std::string& raw : Split(text, ';')) {
            std::string p = Trim(raw);
            unsigned long long v = 0;
            if (StartsWithIgnoreCase(p, "url="))
                entry.url = p.substr(4);
            else if (StartsWithIgnoreCase(p, "seq=") && ParseUnsigned(p.substr(4), 0xFFFF, v))
                entry.seq = uint16_t(v);
            else if (StartsWithIgnoreCase(p, "rtptime=") && ParseUnsigned(p.substr(8), 0xFFFFFFFFull, v))
                entry.rtptime = uint32_t(v);
        }
        // An entry without a URL is dropped, whatever else it holds.
        if (!entry.url.empty()) entries.push_back(entry);
    }
    return entries;
}

std::optional<double> ParseNptRangeStart(const std::string& value)
{
    std::string v = Trim(value);
    if (!StartsWithIgnoreCase(v, "npt=")) return std::nullopt;
    // Takes the text between "npt=" and the next '-': "npt=10.5-20" gives "10.5", and "npt=-20"
    // gives an empty start, which counts as 0.
    std::string start = Trim(v.substr(4, v.find('-', 4) == std::string::npos ? std::string::npos
                                                                              : v.find('-', 4) - 4));
    if (start.empty() || EqualsIgnoreCase(start, "now")) return 0.0;
    // npt-sec or npt-hhmmss (h:mm:ss.fff)
    double total = 0;
    for (const std::string& part : Split(start, ':')) {
        char* endp = nullptr;
        double d = std::strtod(part.c_str(), &endp);
        // strtod reads nothing from an empty part yet leaves endp at the terminator, so "1::2" is
        // caught only by the check for empty.
        if (part.empty() || *endp != '\0' || d < 0) return std::nullopt;
        // Each further part moves the total up one base-60 place: "1:02:03.5" runs through 1, 62
        // and 3723.5.
        total = total * 60 + d;
    }
    return total;
}

}  // namespace transport
