/*
 * Finds message boundaries in raw RTSP bytes and parses whole messages. A stream reader calls
 * FindRtspHeaderEnd until the header block is complete, then FindContentLength to learn how many
 * body bytes must follow, and can then hand on the whole span. ParseRtspMessage looks for the
 * blank line again and splits that span into start line, headers and body. It shares HeaderLines
 * with FindContentLength, so both see the same lines.
 */
#include "platform/rtsp/RtspText.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace transport {

// Looks for a line feed followed by another, with or without a carriage return between them. In
// "A\r\n\r\n" the first line feed is at index 2, so headerLength becomes 5. On kNotYet
// headerLength is not written, and the caller may retry with more bytes.
RtspHeaderEnd FindRtspHeaderEnd(const char* data, size_t length, size_t& headerLength)
{
    for (size_t i = 0; i < length; ++i) {
        if (data[i] != '\n') continue;
        if (i + 1 < length && data[i + 1] == '\n') {
            headerLength = i + 2;
            return RtspHeaderEnd::kFound;
        }
        if (i + 2 < length && data[i + 1] == '\r' && data[i + 2] == '\n') {
            headerLength = i + 3;
            return RtspHeaderEnd::kFound;
        }
    }
    return RtspHeaderEnd::kNotYet;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool StartsWithIgnoreCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string Trim(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n')) ++b;
    // The bound e > b stops this loop when the text is all whitespace, which gives an empty
    // string.
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n'))
        --e;
    return text.substr(b, e - b);
}

std::string ToUpper(std::string text)
{
    // toupper is undefined for negative values other than EOF, so a char with its high bit set
    // must go through unsigned char first.
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string ToLower(std::string text)
{
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

namespace {

// Splits a header block into lines without their line ends; stops at the blank line.
std::vector<std::string> HeaderLines(const char* data, size_t length)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < length) {
        const void* nl = std::memchr(data + start, '\n', length - start);
        // A last line without a line feed runs to the end of the buffer and is still returned.
        size_t stop = nl ? size_t(static_cast<const char*>(nl) - data) : length;
        size_t lineEnd = stop;
        if (lineEnd > start && data[lineEnd - 1] == '\r') --lineEnd;
        // Stopping here also means that no returned line is empty, which ParseRtspMessage relies
        // on when it reads line[0].
        if (lineEnd == start) break;  // blank line
        lines.emplace_back(data + start, lineEnd - start);
        start = stop + 1;
    }
    return lines;
}

}  // namespace

// The first Content-Length line decides and later ones are not looked at. A block without one
// returns true with a length of 0.
bool FindContentLength(const char* headers, size_t length, size_t& contentLength)
{
    contentLength = 0;
    for (const std::string& line : HeaderLines(headers, length)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (!EqualsIgnoreCase(Trim(line.substr(0, colon)), "Content-Length")) continue;
        std::string value = Trim(line.substr(colon + 1));
        // Nine digits at most keep the value below 1,000,000,000, so strtoul cannot overflow.
        if (value.empty() || value.size() > 9) return false;
        for (char c : value)
            if (c < '0' || c > '9') return false;
        contentLength = size_t(std::strtoul(value.c_str(), nullptr, 10));
        return true;
    }
    return true;
}

// The pointer refers to a string inside headers, so it must not be used after headers changes or
// the message is destroyed.
const std::string* RtspMessage::Header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (EqualsIgnoreCase(key, name)) return &value;
    return nullptr;
}

std::vector<std::string> RtspMessage::Headers(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (EqualsIgnoreCase(key, name)) values.push_back(value);
    return values;
}

std::optional<RtspMessage> ParseRtspMessage(const char* data, size_t length)
{
    size_t headerLength = 0;
    // Without a blank line the whole buffer is taken as headers and the body stays empty.
    if (FindRtspHeaderEnd(data, length, headerLength) != RtspHeaderEnd::kFound) headerLength = length;
    std::vector<std::string> lines = HeaderLines(data, headerLength);
    if (lines.empty()) return std::nullopt;
    RtspMessage msg;
    const std::string& start = lines[0];
    if (start.compare(0, 5, "RTSP/") == 0) {
        // "RTSP/1.0 SP code SP reason"
        size_t sp1 = start.find(' ');
        if (sp1 == std::string::npos) return std::nullopt;
        size_t codeStart = sp1 + 1;
        size_t codeEnd = codeStart;
        while (codeEnd < start.size() && start[codeEnd] >= '0' && start[codeEnd] <= '9') ++codeEnd;
        // In "RTSP/1.0 200 OK" the code spans indexes 9 to 12, end excluded. A second space before
        // the code leaves no digits and fails here.
        if (codeEnd - codeStart != 3) return std::nullopt;
        msg.isResponse = true;
        msg.statusCode = std::atoi(start.substr(codeStart, 3).c_str());
        msg.reason = Trim(start.substr(codeEnd));
    } else {
        size_t sp1 = start.find(' ');
        // A missing first space carries npos over to sp2, so one check covers both. What follows
        // the second space is not examined.
        size_t sp2 = sp1 == std::string::npos ? sp1 : start.find(' ', sp1 + 1);
        if (sp2 == std::string::npos) return std::nullopt;
        msg.method = start.substr(0, sp1);
        msg.uri = start.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // A folded line before the first header has nothing to join, so it goes on to the ':' test
        // like an ordinary line.
        if ((line[0] == ' ' || line[0] == '\t') && !msg.headers.empty()) {
            msg.headers.back().second += " " + Trim(line);
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        msg.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    // The body is everything after the blank line, without regard to Content-Length, so the caller
    // must pass exactly one message.
    if (headerLength < length) msg.body.assign(data + headerLength, length - headerLength);
    return msg;
}

}  // namespace transport
