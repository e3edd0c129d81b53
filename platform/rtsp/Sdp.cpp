/*
 * Reads an SDP text line by line into session fields and a list of media. Lines before the first
 * "m=" describe the session; later ones, apart from "v=", go to the latest medium. ParseMediaLine
 * takes the payload type from the first usable format, and ParseMediaAttribute applies only the
 * rtpmap and fmtp lines of that type, so the "m=" line has to be handled first. The codec and
 * clock come from the static table, may be replaced by an rtpmap, and a clock still at 0 gets a
 * default at the end.
 */
#include "platform/rtsp/Sdp.h"

#include <cstdlib>

#include "platform/rtsp/RtspHeaders.h"
#include "platform/rtsp/RtspText.h"

namespace transport {

// The outputs are written only when the type is in the table, so on false the caller keeps its own
// values.
bool StaticPayloadType(unsigned pt, std::string& name, unsigned& clockRate, unsigned& channels)
{
    struct Entry {
        unsigned pt;
        const char* name;
        unsigned rate;
        unsigned channels;
    };
    // These are RTP clock rates, not always sampling rates: G722 samples at 16 kHz but has an RTP
    // clock of 8000.
    static const Entry kTable[] = {
        {0, "PCMU", 8000, 1},   {3, "GSM", 8000, 1},     {4, "G723", 8000, 1},   {5, "DVI4", 8000, 1},
        {6, "DVI4", 16000, 1},  {7, "LPC", 8000, 1},     {8, "PCMA", 8000, 1},   {9, "G722", 8000, 1},
        {10, "L16", 44100, 2},  {11, "L16", 44100, 1},   {12, "QCELP", 8000, 1}, {13, "CN", 8000, 1},
        {14, "MPA", 90000, 1},  {15, "G728", 8000, 1},   {16, "DVI4", 11025, 1}, {17, "DVI4", 22050, 1},
        {18, "G729", 8000, 1},  {25, "CELB", 90000, 1},  {26, "JPEG", 90000, 1}, {28, "NV", 90000, 1},
        {31, "H261", 90000, 1}, {32, "MPV", 90000, 1},   {33, "MP2T", 90000, 1}, {34, "H263", 90000, 1},
    };
    for (const Entry& e : kTable) {
        if (e.pt == pt) {
            name = e.name;
            clockRate = e.rate;
            channels = e.channels;
            return true;
        }
    }
    return false;
}

namespace {

unsigned ToUnsigned(const std::string& text, unsigned fallback)
{
    std::string t = Trim(text);
    // Up to nine digits fit a 32-bit unsigned. Longer, empty, signed or otherwise non-numeric text
    // gives the fallback, so callers choose one that they can tell apart or use as a default.
    if (t.empty() || t.size() > 9) return fallback;
    for (char c : t)
        if (c < '0' || c > '9') return fallback;
    return unsigned(std::strtoul(t.c_str(), nullptr, 10));
}

void ParseMediaLine(const std::string& value, SdpMedia& m)
{
    // m=<media> <port>[/<count>] <proto> <fmt> ...
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos < value.size()) {
        size_t sp = value.find(' ', pos);
        if (sp == std::string::npos) sp = value.size();
        // A run of spaces adds no empty token, so the token positions below hold even with extra
        // spaces.
        if (sp > pos) tokens.push_back(value.substr(pos, sp - pos));
        pos = sp + 1;
    }
    if (!tokens.empty()) m.medium = tokens[0];
    // "5004/2" gives port 5004, as the count after '/' is dropped.
    if (tokens.size() > 1) m.port = ToUnsigned(tokens[1].substr(0, tokens[1].find('/')), 0);
    if (tokens.size() > 2) m.protocol = tokens[2];
    for (size_t i = 3; i < tokens.size(); ++i) {
        // The fallback 1000 lies outside the payload type range, so a format that is not a number
        // fails the test below instead of passing as type 0.
        unsigned f = ToUnsigned(tokens[i], 1000);
        if (f < 128) m.formats.push_back(f);
    }
    if (!m.formats.empty()) m.payloadType = m.formats[0];
}

void ParseFmtp(const std::string& params, SdpMedia& m)
{
    size_t pos = 0;
    while (pos < params.size()) {
        size_t semi = params.find(';', pos);
        if (semi == std::string::npos) semi = params.size();
        std::string item = Trim(params.substr(pos, semi - pos));
        size_t eq = item.find('=');
        if (!item.empty()) {
            // For a flag without '=', eq is npos: the whole item becomes the key and the value is
            // empty.
            std::string key = ToLower(Trim(item.substr(0, eq)));
            // Cuts at the first '=' only, so the '=' padding at the end of a base64 value is kept.
            std::string value = eq == std::string::npos ? "" : Trim(item.substr(eq + 1));
            // The first value of a repeated key stays in the map.
            if (!m.fmtp.count(key)) m.fmtp[key] = value;
            if (key == "config") m.fmtpConfig = value;
        }
        pos = semi + 1;
    }
}

// "a=name:value" of one medium.
void ParseMediaAttribute(const std::string& attr, SdpMedia& m)
{
    size_t colon = attr.find(':');
    std::string name = attr.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : attr.substr(colon + 1);
    if (name == "rtpmap") {
        // a=rtpmap:<pt> <encoding>/<clock>[/<channels>]
        size_t sp = value.find(' ');
        if (sp == std::string::npos) return;
        // A medium may list several formats. With "96 97" on the "m=" line payloadType is 96, and
        // an rtpmap for 97 is ignored.
        if (ToUnsigned(value.substr(0, sp), 1000) != m.payloadType) return;
        std::string enc = Trim(value.substr(sp + 1));
        size_t s1 = enc.find('/');
        m.codecName = ToUpper(enc.substr(0, s1));
        if (s1 != std::string::npos) {
            size_t s2 = enc.find('/', s1 + 1);
            // For "L16/44100/2" s1 is 3 and s2 is 9, so five characters are read as the clock. An
            // unreadable clock keeps the rate already set.
            m.clockRate = ToUnsigned(enc.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1),
                                     m.clockRate);
            if (s2 != std::string::npos) m.channels = ToUnsigned(enc.substr(s2 + 1), 1);
            // An explicit channel count of 0 is raised to 1. Without a second '/' the count set
            // earlier stands.
            if (m.channels == 0) m.channels = 1;
        }
    } else if (name == "fmtp") {
        size_t sp = value.find(' ');
        if (sp == std::string::npos) return;
        if (ToUnsigned(value.substr(0, sp), 1000) != m.payloadType) return;
        ParseFmtp(value.substr(sp + 1), m);
    } else if (name == "control") {
        m.control = Trim(value);
    } else if (name == "range") {
        m.rangeStart = ParseNptRangeStart(value);
    } else if (name == "sendonly" || name == "recvonly" || name == "sendrecv" || name == "inactive") {
        m.direction = name;
    }
}

}  // namespace

std::optional<SdpDescription> ParseSdp(const std::string& text)
{
    SdpDescription sdp;
    bool sawVersion = false;
    SdpMedia* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Skips anything not of the form "x=...", which also makes the reads of line[0] and
        // substr(2) below valid.
        if (line.size() < 2 || line[1] != '=') continue;
        const char type = line[0];
        std::string value = line.substr(2);
        if (type == 'v') {
            sawVersion = true;
            continue;
        }
        if (type == 'm') {
            sdp.media.emplace_back();
            // Set again after every append, so that it refers to the newest medium and no pointer
            // from before the append is used.
            current = &sdp.media.back();
            ParseMediaLine(value, *current);
            std::string name;
            unsigned rate = 0, channels = 1;
            // Types from 96 up are dynamic and get their codec from an rtpmap. A static type is
            // filled in here because its rtpmap may be left out; one that does appear later
            // overrides these values.
            if (current->payloadType < 96 && StaticPayloadType(current->payloadType, name, rate, channels)) {
                current->codecName = name;
                current->clockRate = rate;
                current->channels = channels;
            }
            // The medium's lines are kept as text, starting with "m=" and ending in CRLF whichever
            // line end the input used.
            current->lines = line + "\r\n";
            continue;
        }
        if (current) {
            current->lines += line + "\r\n";
            if (type == 'a') ParseMediaAttribute(value, *current);
            continue;
        }
        if (type == 's') {
            sdp.sessionName = value;
        } else if (type == 'a') {
            if (value.compare(0, 8, "control:") == 0) sdp.control = Trim(value.substr(8));
            if (value.compare(0, 6, "range:") == 0) sdp.rangeStart = ParseNptRangeStart(value.substr(6));
        }
    }
    // Text without a "v=" line is not taken as SDP, even if media were read from it.
    if (!sawVersion) return std::nullopt;
    for (SdpMedia& m : sdp.media) {
        // Covers a dynamic type without a usable rtpmap and an rtpmap that gives a rate of 0, so
        // no medium is returned with a clock rate of 0.
        if (m.clockRate == 0) m.clockRate = m.medium == "audio" ? 8000 : 90000;
    }
    return sdp;
}

}  // namespace transport
