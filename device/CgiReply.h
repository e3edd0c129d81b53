// Camera CGI replies: key=value lines parsed into an ordered map, and the text helpers that build
// CGI paths and queries.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

using CgiReplyMap = std::map<std::string, std::string>;
using CgiReplyHandler = std::function<void(CgiReplyMap&)>;

// Pieces of the text between separators, carriage returns removed; empty pieces are kept except
// after a final separator.
void SplitLines(const std::string& text, char separator, std::vector<std::string>& out);

// One entry per line: the key is the text before the first '=', the value the text after the
// last one; a line without '=' is its own key and value; the first line with a key wins.
CgiReplyMap ParseReplyText(const std::string& text);
// The body is read as text: it ends at the first zero byte within length (the channel appends one).
void ParseConfigReply(const char* body, size_t length, const CgiReplyHandler& handler);

// True when "Error" occurs anywhere in the body's text.
bool ReplyContainsError(const char* body, size_t length);

// Letters, digits, '-', '.' and '_' stay; every other byte becomes "%xx" in lower-case hex.
std::string UrlEncode(const std::string& text);

// "cgi-bin/" followed by the path.
std::string CgiPath(const std::string& path);

// The reply body as text, up to its first zero byte.
std::string ReplyText(const char* body, size_t length);
