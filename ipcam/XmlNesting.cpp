#include "ipcam/XmlNesting.h"

#include <cctype>
#include <cstring>

namespace ipcam {
namespace {

// Byte classes as TinyXML 2.6 defines them (same C library calls, so the same locale).
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r'; }
bool IsAlpha(unsigned char c) { return c < 127 ? std::isalpha(c) != 0 : true; }
bool IsAlnum(unsigned char c) { return c < 127 ? std::isalnum(c) != 0 : true; }
bool IsNameStart(char c) { return IsAlpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c)
{
    return IsAlnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool StartsWith(const char* p, const char* prefix)
{
    for (; *prefix; ++p, ++prefix)
        if (*p != *prefix) return false;
    return true;
}

bool StartsWithNoCase(const char* p, const char* prefix)
{
    for (; *prefix; ++p, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*p)) != *prefix) return false;
    return true;
}

// One pass over the text. Every function returns where TinyXML's parser would continue, or
// null where the parser stops (an error, or the end of the text inside a construct).
class NestingScan {
public:
    NestingScan(const char* text, int maxDepth, TiXmlEncoding encoding, bool utf8AfterDeclaration)
        : m_text(text), m_maxDepth(maxDepth), m_encoding(encoding), m_utf8AfterDeclaration(utf8AfterDeclaration)
    {
    }

    XmlNestingCheck Run();
    bool SawTopDeclaration() const { return m_sawTopDeclaration; }

private:
    bool Utf8() const { return m_encoding == TIXML_ENCODING_UTF8; }
    const char* SkipSpace(const char* p) const;
    const char* ReadName(const char* p) const;
    const char* Entity(const char* p) const;
    const char* Char(const char* p) const;
    const char* Text(const char* p) const;
    const char* QuotedValue(const char* p, char quote) const;
    const char* Attribute(const char* p) const;
    const char* StartTag(const char* p, bool* hasContent) const;
    const char* Declaration(const char* p) const;

    const char* m_text;
    int m_maxDepth;
    TiXmlEncoding m_encoding;
    bool m_utf8AfterDeclaration;
    bool m_sawTopDeclaration = false;
};

const char* NestingScan::SkipSpace(const char* p) const
{
    if (!Utf8()) {
        while (*p && IsSpace(*p)) ++p;
        return p;
    }
    for (;;) {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        // The byte-order mark and the two non-characters that TinyXML skips with it.
        if (u[0] == 0xef && ((u[1] == 0xbb && u[2] == 0xbf) || (u[1] == 0xbf && (u[2] == 0xbe || u[2] == 0xbf)))) {
            p += 3;
        } else if (*p && IsSpace(*p)) {
            ++p;
        } else {
            return p;
        }
    }
}

const char* NestingScan::ReadName(const char* p) const
{
    if (!*p || !IsNameStart(*p)) return nullptr;
    while (*p && IsNameChar(*p)) ++p;
    return p;
}

// A numeric character reference runs to the next ';' when only digits stand before it back to
// the '#' (or hex digits back to an 'x'), whatever lies further back: the parser jumps over all of it.
const char* NestingScan::Entity(const char* p) const
{
    if (p[1] != '#' || !p[2]) return p + 1;
    if (p[2] == 'x') {
        if (!p[3]) return nullptr;
        const char* end = std::strchr(p + 3, ';');
        if (!end) return nullptr;
        for (const char* q = end - 1; *q != 'x'; --q)
            if (!IsHex(*q)) return nullptr;
        return end + 1;
    }
    const char* end = std::strchr(p + 2, ';');
    if (!end) return nullptr;
    for (const char* q = end - 1; *q != '#'; --q)
        if (*q < '0' || *q > '9') return nullptr;
    return end + 1;
}

// One character of text or of a quoted value: a UTF-8 sequence is taken whole by its lead byte.
const char* NestingScan::Char(const char* p) const
{
    int length = Utf8() ? TiXmlBase::utf8ByteTable[static_cast<unsigned char>(*p)] : 1;
    if (length == 1) return *p == '&' ? Entity(p) : p + 1;
    if (length <= 0) return nullptr;
    for (int i = 1; i < length; ++i)
        if (!p[i]) return nullptr;
    return p + length;
}

// Element text up to the next '<'; returns the '<'.
const char* NestingScan::Text(const char* p) const
{
    while (p && *p && *p != '<') p = IsSpace(*p) ? p + 1 : Char(p);
    return p && *p ? p : nullptr;
}

const char* NestingScan::QuotedValue(const char* p, char quote) const
{
    while (p && *p && *p != quote) p = Char(p);
    return p && *p ? p + 1 : nullptr;
}

const char* NestingScan::Attribute(const char* p) const
{
    p = SkipSpace(p);
    p = ReadName(p);
    if (!p || !*p) return nullptr;
    p = SkipSpace(p);
    if (*p != '=') return nullptr;
    p = SkipSpace(p + 1);
    if (!*p) return nullptr;
    if (*p == '"' || *p == '\'') return QuotedValue(p + 1, *p);
    while (*p && !IsSpace(*p) && *p != '/' && *p != '>') {
        if (*p == '"' || *p == '\'') return nullptr;
        ++p;
    }
    return p;
}

const char* NestingScan::StartTag(const char* p, bool* hasContent) const
{
    p = ReadName(SkipSpace(p + 1));
    if (!p || !*p) return nullptr;
    for (;;) {
        p = SkipSpace(p);
        if (!*p) return nullptr;
        if (*p == '/') {
            if (p[1] != '>') return nullptr;
            *hasContent = false;
            return p + 2;
        }
        if (*p == '>') {
            *hasContent = true;
            return p + 1;
        }
        p = Attribute(p);
        if (!p || !*p) return nullptr;
    }
}

// "<?xml" up to its '>': only version, encoding and standalone are read as attributes, and
// anything else is passed over word by word.
const char* NestingScan::Declaration(const char* p) const
{
    p += 5;
    while (p && *p) {
        if (*p == '>') return p + 1;
        p = SkipSpace(p);
        if (StartsWithNoCase(p, "version") || StartsWithNoCase(p, "encoding") || StartsWithNoCase(p, "standalone")) {
            p = Attribute(p);
        } else {
            while (*p && *p != '>' && !IsSpace(*p)) ++p;
        }
    }
    return nullptr;
}

const char* SkipPast(const char* p, const char* end)
{
    const char* found = std::strstr(p, end);
    return found ? found + std::strlen(end) : p + std::strlen(p);
}

const char* SkipPastChar(const char* p, char end)
{
    const char* found = std::strchr(p, end);
    return found ? found + 1 : p + std::strlen(p);
}

XmlNestingCheck NestingScan::Run()
{
    XmlNestingCheck result;
    const char* p = m_text;
    if (!p || !*p) return result;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (m_encoding == TIXML_ENCODING_UNKNOWN && u[0] == 0xef && u[1] == 0xbb && u[2] == 0xbf)
        m_encoding = TIXML_ENCODING_UTF8;
    p = SkipSpace(p);
    int depth = 0;
    while (p && *p) {
        if (*p != '<') {
            if (depth == 0) break;  // the parser takes nothing after top-level text
            p = Text(p);
            continue;
        }
        if (depth > 0 && p[1] == '/') {
            // End tag of the open element; a wrong one stops the parser there.
            --depth;
            p = SkipPastChar(p + 2, '>');
        } else if (StartsWithNoCase(p, "<?xml")) {
            p = Declaration(p);
            if (depth == 0 && m_encoding == TIXML_ENCODING_UNKNOWN) {
                m_sawTopDeclaration = true;
                if (m_utf8AfterDeclaration) m_encoding = TIXML_ENCODING_UTF8;
            }
        } else if (StartsWith(p, "<!--")) {
            p = SkipPast(p + 4, "-->");
        } else if (StartsWith(p, "<![CDATA[")) {
            p = SkipPast(p + 9, "]]>");
        } else if (IsNameStart(p[1])) {
            if (depth + 1 > m_maxDepth) {
                result.tooDeep = true;
                result.offset = static_cast<size_t>(p - m_text);
                return result;
            }
            bool hasContent = false;
            p = StartTag(p, &hasContent);
            if (p && hasContent) ++depth;
        } else {
            // "<!DOCTYPE ...>", "<?target ...>" and any other '<': up to the first '>'.
            p = SkipPastChar(p + 1, '>');
        }
        if (p) p = SkipSpace(p);
    }
    return result;
}

}  // namespace

XmlNestingCheck CheckXmlNesting(const char* text, int maxDepth, TiXmlEncoding encoding)
{
    // With an unknown encoding TinyXML reads on as UTF-8 or as legacy text after the first
    // top-level declaration, as that declaration says; both readings are checked.
    NestingScan legacy(text, maxDepth, encoding, false);
    XmlNestingCheck result = legacy.Run();
    if (result.tooDeep || !legacy.SawTopDeclaration()) return result;
    return NestingScan(text, maxDepth, encoding, true).Run();
}

}  // namespace ipcam
