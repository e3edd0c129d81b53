/*
 * Reads and writes the options that follow the "#" of a stream address and keeps them in a map
 * sorted by key. Parse cuts the text at the first "#", lets ParseStreamAddress handle the front
 * and, if that succeeds, passes the rest to ParseOptions. Two options also change inherited
 * address fields: the transport type and the tunnel port. ToString joins address and options
 * again.
 */
#include "transport/ContentStreamFragmentUri.h"

#include <cctype>
#include <cstdint>
#include <iterator>
#include <vector>

namespace transport {

namespace {

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsSeparator(char c) { return c == '&' || c == '#'; }

// Pieces between runs of separators; a leading separator gives one empty first piece.
std::vector<std::string> SplitPieces(const std::string& text)
{
    // Starting with one piece means the result is never empty. "a=1&#b=2" gives "a=1" and "b=2"; a
    // trailing separator adds an empty last piece, which ParseOptions skips for want of a "=".
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsSeparator(text[i])) {
            pieces.back() += text[i];
            continue;
        }
        while (i + 1 < text.size() && IsSeparator(text[i + 1])) ++i;
        pieces.emplace_back();
    }
    return pieces;
}

// The number the C atoi conversion reads (white space, a sign, digits), in its low 16 bits.
uint16_t LeadingNumber(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    // The value wraps instead of being range-checked: "70000" gives 4464, "-1" gives 65535, and
    // text without digits gives 0.
    return static_cast<uint16_t>(negative ? 0u - value : value);
}

}  // namespace

int ContentStreamFragmentUri::ParseOptions(const std::string& fragment)
{
    options_.clear();
    if (fragment.empty()) return 0;
    for (const std::string& piece : SplitPieces(fragment)) {
        size_t equals = piece.find('=');
        if (equals == std::string::npos || piece.find('=', equals + 1) != std::string::npos) continue;
        std::string key = piece.substr(0, equals);
        std::string value = piece.substr(equals + 1);
        // The key is stored as written, so "Transport" and "transport" are separate entries though
        // both set type_. A repeated key keeps its last value.
        SetOption(key, value);
        std::string lowerKey = Lower(key);
        if (lowerKey == "transport") {
            type_ = ParseScheme(Lower(value));
            transportOverride_ = true;
        } else if (lowerKey == "tunnelport") {
            tunnelPort_ = LeadingNumber(value);
        }
    }
    return 0;
}

bool ContentStreamFragmentUri::GetBoolOption(const std::string& key, bool& value) const
{
    value = false;
    auto found = options_.find(key);
    if (found == options_.end()) return false;
    value = found->second == "1" || Lower(found->second) == "true";
    return true;
}

void ContentStreamFragmentUri::SetOption(const std::string& key, const std::string& value)
{
    options_[key] = value;
}

bool ContentStreamFragmentUri::GetOptionAt(unsigned index, std::string& key, std::string& value) const
{
    if (index >= options_.size()) return false;
    auto option = options_.begin();
    // Map iterators step one at a time, so the cost grows with index.
    std::advance(option, index);
    key = option->first;
    value = option->second;
    return true;
}

int ContentStreamFragmentUri::Parse(const std::string& uri)
{
    size_t hash = uri.find('#');
    if (hash == std::string::npos) {
        options_.clear();
        return ParseStreamAddress(uri);
    }
    int result = ParseStreamAddress(uri.substr(0, hash));
    if (result == 0 && hash + 1 < uri.size()) ParseOptions(uri.substr(hash + 1));
    return result;
}

std::string ContentStreamFragmentUri::ToString() const
{
    std::string text = SchemeHostPort();
    if (!path_.empty()) text += "/" + path_;
    bool first = true;
    for (const auto& option : options_) {
        // SplitPieces takes "&#" as one run of separators, so this text splits back into the same
        // pieces.
        text += first ? "#" : "&#";
        text += option.first + "=" + option.second;
        first = false;
    }
    return text;
}

}  // namespace transport
