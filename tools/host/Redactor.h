// Keeps camera passwords out of what plugin-host prints: the description documents the plug-in
// sends carry them (the server's interface asks for them), and a log line may quote an address.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class Redactor {
public:
    static constexpr const char* kMask = "*****";
    // Secrets shorter than this are masked in password="..." attributes only.
    static constexpr size_t kShortest = 4;

    // raw: print everything as it came (--show-passwords).
    explicit Redactor(bool raw = false) : m_raw(raw) {}
    // A password to hide wherever it appears, as given, XML-escaped or percent-encoded.
    void AddSecret(const std::string& password);

    // The text with every password="..." attribute value and every known secret masked.
    std::string Apply(std::string_view text) const;
    bool Raw() const { return m_raw; }

private:
    bool m_raw;
    std::vector<std::string> m_secrets;
};
