/*
 * Turns the bytes of a camera reply into a key/value map, and builds text for requests.
 * ParseConfigReply runs the whole chain: ReplyText bounds the bytes, ParseReplyText has SplitLines
 * cut them at newlines and fills the map, and the handler gets it. No state is kept between calls.
 */
#include "device/CgiReply.h"

#include <cstdio>
#include <cstring>

void SplitLines(const std::string& text, char separator, std::vector<std::string>& out)
{
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        std::string piece;
        piece.reserve(end - start);
        for (std::string::size_type i = start; i < end; ++i)
            if (text[i] != '\r') piece.push_back(text[i]);
        out.push_back(std::move(piece));
        // Also ends the loop after a final separator: "a\n" gives one piece, "a\n\nb" three.
        start = end + 1;
    }
}

CgiReplyMap ParseReplyText(const std::string& text)
{
    CgiReplyMap map;
    std::vector<std::string> lines;
    SplitLines(text, '\n', lines);
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        std::string::size_type first = line.find('=');
        std::string key = line.substr(0, first);
        // For "a=b=c" the key is "a" and the value "c"; the middle is dropped.
        std::string value = first == std::string::npos ? line : line.substr(line.rfind('=') + 1);
        map.emplace(std::move(key), std::move(value));
    }
    return map;
}

std::string ReplyText(const char* body, size_t length)
{
    if (body == nullptr) return std::string();
    return std::string(body, strnlen(body, length));
}

void ParseConfigReply(const char* body, size_t length, const CgiReplyHandler& handler)
{
    CgiReplyMap map = ParseReplyText(ReplyText(body, length));
    // The map dies on return, so a handler copies or moves out what it keeps.
    handler(map);
}

bool ReplyContainsError(const char* body, size_t length)
{
    return ReplyText(body, length).find("Error") != std::string::npos;
}

std::string UrlEncode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Unsigned, so byte 0xE9 prints as "%e9" and fits hex; a negative char would widen to
        // eight digits.
        unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_') {
            out.push_back(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", byte);
            out.append(hex);
        }
    }
    return out;
}

std::string CgiPath(const std::string& path) { return "cgi-bin/" + path; }
