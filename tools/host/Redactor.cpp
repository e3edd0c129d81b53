#include "tools/host/Redactor.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "tools/host/CameraDocuments.h"

namespace {

std::string PercentEncoded(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Each edit copies the text once: a description is over a megabyte and holds a password
// attribute per device.
std::string ReplaceAll(std::string text, const std::string& secret)
{
    size_t at = secret.empty() ? std::string::npos : text.find(secret);
    if (at == std::string::npos) return text;  // moved, not copied
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (; at != std::string::npos; at = text.find(secret, from)) {
        out.append(text, from, at - from).append(Redactor::kMask);
        from = at + secret.size();
    }
    return out.append(text, from, std::string::npos);
}

// Masks the value of every attribute named exactly "password" (any case): the devices' own.
std::string MaskPasswordAttributes(std::string text)
{
    static const std::string kName = "password=";
    std::string out;
    size_t from = 0;
    for (size_t at = 0; (at = text.find('=', at)) != std::string::npos; ++at) {
        if (at < kName.size() - 1 || at + 1 >= text.size()) continue;
        const size_t nameStart = at - (kName.size() - 1);
        if (strncasecmp(text.c_str() + nameStart, kName.c_str(), kName.size() - 1) != 0) continue;
        if (nameStart > 0 && (std::isalnum(static_cast<unsigned char>(text[nameStart - 1])) || text[nameStart - 1] == '_'))
            continue;
        const char quote = text[at + 1];
        if (quote != '"' && quote != '\'') continue;
        const size_t close = text.find(quote, at + 2);
        if (close == std::string::npos) continue;
        if (out.empty()) out.reserve(text.size());
        out.append(text, from, at + 2 - from).append(Redactor::kMask);
        from = close;
        at = close;
    }
    if (from == 0) return text;
    return out.append(text, from, std::string::npos);
}

}  // namespace

void Redactor::AddSecret(const std::string& password)
{
    // Shorter ones would mask common text everywhere; the password attributes are masked still.
    if (password.size() < kShortest) return;
    for (const std::string& form : {password, XmlAttribute(password), PercentEncoded(password)})
        if (std::find(m_secrets.begin(), m_secrets.end(), form) == m_secrets.end()) m_secrets.push_back(form);
    // The longest first, so a secret that holds another is masked whole.
    std::sort(m_secrets.begin(), m_secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string Redactor::Apply(std::string_view view) const
{
    std::string text(view);
    if (m_raw) return text;
    text = MaskPasswordAttributes(std::move(text));
    for (const auto& secret : m_secrets) text = ReplaceAll(std::move(text), secret);
    return text;
}
