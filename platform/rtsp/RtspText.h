// Text-level pieces of RTSP (RFC 2326): finding the end of a header block, parsing a message
// into its start line, headers and body, and case-insensitive helpers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace transport {

enum class RtspHeaderEnd { kFound, kNotYet };

// Finds the blank line that ends the header block of [data, data + length): CRLF CRLF, or bare
// LF LF as some cameras send. headerLength then counts the block with its blank line.
RtspHeaderEnd FindRtspHeaderEnd(const char* data, size_t length, size_t& headerLength);

// Reads Content-Length from a header block: false when it is present but not a number; 0 when
// absent.
bool FindContentLength(const char* headers, size_t length, size_t& contentLength);

struct RtspMessage {
    bool isResponse = false;
    // Response: "RTSP/1.0 200 OK".
    int statusCode = 0;
    std::string reason;
    // Request sent by the server: "METHOD URI RTSP/1.0".
    std::string method;
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive), or null.
    const std::string* Header(const std::string& name) const;
    // Every header of that name, in order.
    std::vector<std::string> Headers(const std::string& name) const;
};

// Parses one whole message (header block and body). Header lines that hold no ':' are skipped;
// continuation lines (starting with space or tab) join the previous header.
std::optional<RtspMessage> ParseRtspMessage(const char* data, size_t length);

bool EqualsIgnoreCase(const std::string& a, const std::string& b);
bool StartsWithIgnoreCase(const std::string& text, const std::string& prefix);
std::string Trim(const std::string& text);
std::string ToUpper(std::string text);
std::string ToLower(std::string text);

}  // namespace transport
