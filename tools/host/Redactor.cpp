#include "tools/host/Redactor.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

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

void ReplaceAll(std::string& text, const std::string& secret)
{
    if (secret.empty()) return;
    const std::string mask = Redactor::kMask;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size()))
        text.replace(at, secret.size(), mask);
}

// Masks the value of every attribute named exactly "password" (any case): the devices' own.
void MaskPasswordAttributes(std::string& text)
{
    static const std::string kName = "password=";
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
        text.replace(at + 2, close - at - 2, Redactor::kMask);
    }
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
    MaskPasswordAttributes(text);
    for (const auto& secret : m_secrets) ReplaceAll(text, secret);
    return text;
}
