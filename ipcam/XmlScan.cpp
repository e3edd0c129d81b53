#include "ipcam/XmlScan.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "ipcam/XmlChars.h"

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
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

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

const char* SkipXmlSpace(const char* p)
{
    while (IsXmlSpace(*p)) ++p;
    return p;
}

// What the scan reports as not well-formed.
const char* const kNotUtf8 = "bytes that are not UTF-8";
const char* const kNotXmlChar = "a character XML does not allow";
const char* const kBadName = "a name with a character XML does not allow in names";

// The pseudo-attribute values of an XML declaration.
bool DeclarationValue(const char* name, const char* value, const char* end)
{
    if (*name == 'v') {  // version: "1." and digits
        if (end - value < 3 || value[0] != '1' || value[1] != '.') return false;
        for (const char* p = value + 2; p < end; ++p)
            if (*p < '0' || *p > '9') return false;
        return true;
    }
    if (*name == 'e') {  // encoding: a letter, then letters, digits, '.', '_' and '-'
        if (value == end || !std::isalpha(static_cast<unsigned char>(*value))) return false;
        for (const char* p = value; p < end; ++p)
            if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '_' && *p != '-') return false;
        return true;
    }
    const size_t length = static_cast<size_t>(end - value);  // standalone
    return (length == 3 && std::strncmp(value, "yes", 3) == 0) || (length == 2 && std::strncmp(value, "no", 2) == 0);
}

// "<?xml", then version, encoding and standalone, each after white space, each optional (the
// plug-in's own file declares none) but in this order, then "?>".
bool IsXmlDeclaration(const char* p)
{
    if (!StartsWith(p, "<?xml")) return false;
    p += 5;
    for (const char* name : {"version", "encoding", "standalone"}) {
        const char* q = SkipXmlSpace(p);
        if (q == p || !StartsWith(q, name)) continue;
        q = SkipXmlSpace(q + std::strlen(name));
        if (*q != '=') return false;
        q = SkipXmlSpace(q + 1);
        const char quote = *q;
        if (quote != '"' && quote != '\'') return false;
        const char* value = ++q;
        while (*q && *q != quote) ++q;
        if (!*q || !DeclarationValue(name, value, q)) return false;
        p = q + 1;
    }
    p = SkipXmlSpace(p);
    return p[0] == '?' && p[1] == '>';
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

struct Name {
    const char* begin;
    size_t length;
};

struct ScanOptions {
    int maxDepth = INT_MAX;
    int maxAttributes = INT_MAX;
    bool wellFormed = false;  // look for the faults of well-formedness as well as the limits
    int keepDepth = -1;       // note the last point at which at most this many elements stood open
};

// One pass over the text. Every function returns where TinyXML's parser would continue, or
// null where the parser stops (an error, or the end of the text inside a construct).
class Scanner {
public:
    Scanner(const char* text, const ScanOptions& options, TiXmlEncoding encoding, bool utf8AfterDeclaration)
        : m_text(text),
          m_options(options),
          m_encoding(encoding),
          m_utf8AfterDeclaration(utf8AfterDeclaration),
          m_checkChars(options.wellFormed && encoding == TIXML_ENCODING_UTF8)
    {
    }

    XmlScanResult Run();
    bool SawTopDeclaration() const { return m_sawTopDeclaration; }
    // The end of the last point noted for keepDepth (npos for none) and the elements open there.
    size_t KeptEnd() const { return m_keptEnd; }
    const std::vector<Name>& KeptOpen() const { return m_keptOpen; }
    // Whether the root element had begun (so, with nothing open, ended) at that point.
    bool KeptRoot() const { return m_keptRoot; }

private:
    bool Utf8() const { return m_encoding == TIXML_ENCODING_UTF8; }
    // A place TinyXML reads leniently: the text is not well-formed from here on.
    void Fault(const char* at, EXmlScanFault kind, const char* what);
    // A place where the parser will stop with an error of its own.
    void Stop() { m_broken = true; }
    void CheckChar(const char* p);
    void CheckChars(const char* p, const char* end);
    void CheckName(const char* p, const char* end);
    void CheckComment(const char* body);
    void CheckOtherMarkup(const char* p, const char* end);
    const char* SkipSpace(const char* p, bool inContent);
    const char* ReadName(const char* p);
    const char* Entity(const char* p);
    const char* Char(const char* p);
    const char* Text(const char* p);
    const char* QuotedValue(const char* p, char quote);
    const char* Attribute(const char* p);
    const char* StartTag(const char* p, bool* hasContent, const char** nameEnd);
    const char* EndTag(const char* p);
    const char* Declaration(const char* p);
    void NotePoint(const char* p);

    const char* m_text;
    ScanOptions m_options;
    TiXmlEncoding m_encoding;
    bool m_utf8AfterDeclaration;
    bool m_checkChars;
    bool m_sawTopDeclaration = false;
    int m_depth = 0;
    bool m_limitExceeded = false;
    XmlScanResult m_result;
    bool m_broken = false;  // a fault was met, or the parser stops before the end
    bool m_sawNode = false;
    bool m_sawRoot = false;
    bool m_sawDoctype = false;
    std::vector<Name> m_open;  // open elements, kept for the well-formedness check
    size_t m_keptEnd = std::string::npos;
    std::vector<Name> m_keptOpen;
    bool m_keptRoot = false;
};

void Scanner::Fault(const char* at, EXmlScanFault kind, const char* what)
{
    if (!m_options.wellFormed) return;
    m_broken = true;
    if (m_result.fault != EXmlScanFault::kNone) return;
    m_result.fault = kind;
    m_result.offset = static_cast<size_t>(at - m_text);
    m_result.what = what;
}

// One character of UTF-8 text at p, wherever TinyXML steps over it: a valid sequence of an XML
// character.
void Scanner::CheckChar(const char* p)
{
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
        if (!IsXmlChar(c)) Fault(p, EXmlScanFault::kNotWellFormed, "a control character");
        return;
    }
    uint32_t codePoint = 0;
    if (Utf8Sequence(p, &codePoint) == 0)
        Fault(p, EXmlScanFault::kNotUtf8, kNotUtf8);
    else if (!IsXmlChar(codePoint))
        Fault(p, EXmlScanFault::kNotWellFormed, kNotXmlChar);
}

// The characters of a comment, CDATA section or processing instruction, skipped unread by TinyXML.
void Scanner::CheckChars(const char* p, const char* end)
{
    if (!m_checkChars) return;
    while (p < end) {
        uint32_t codePoint = 0;
        const int length = Utf8Sequence(p, &codePoint);
        if (length == 0) return Fault(p, EXmlScanFault::kNotUtf8, kNotUtf8);
        if (!IsXmlChar(codePoint)) return Fault(p, EXmlScanFault::kNotWellFormed, kNotXmlChar);
        p += length;
    }
}

// TinyXML takes every byte above 126 into a name; XML takes only some characters.
void Scanner::CheckName(const char* p, const char* end)
{
    for (bool first = true; p < end; first = false) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == 0x7f) return Fault(p, EXmlScanFault::kNotWellFormed, kBadName);
        if (c < 0x80 || !m_checkChars) {
            ++p;
            continue;
        }
        uint32_t codePoint = 0;
        const int length = Utf8Sequence(p, &codePoint);
        if (length == 0) return Fault(p, EXmlScanFault::kNotUtf8, kNotUtf8);
        if (!(first ? IsNameStartCodePoint(codePoint) : IsNameCodePoint(codePoint)))
            return Fault(p, EXmlScanFault::kNotWellFormed, kBadName);
        p += length;
    }
}

// A comment runs to the first "--", which must begin its "-->".
void Scanner::CheckComment(const char* body)
{
    const char* dashes = std::strstr(body, "--");
    if (dashes == nullptr) return Fault(body - 4, EXmlScanFault::kNotWellFormed, "a comment that is not closed");
    if (dashes[2] != '>') return Fault(dashes, EXmlScanFault::kNotWellFormed, "\"--\" inside a comment");
    CheckChars(body, dashes);
}

// What TinyXML reads up to the first '>' as one unknown node (end null when there is none): a
// processing instruction, or a document type declaration before the root element.
void Scanner::CheckOtherMarkup(const char* p, const char* end)
{
    if (end == nullptr) return Fault(p, EXmlScanFault::kNotWellFormed, "markup that is not closed");
    if (p[1] == '?') {
        const char* target = p + 2;
        const char* targetEnd = target;
        while (*targetEnd && *targetEnd != '>' && IsNameChar(*targetEnd)) ++targetEnd;
        if (!IsNameStart(*target) || targetEnd == target)
            return Fault(p, EXmlScanFault::kNotWellFormed, "a processing instruction without a target");
        CheckName(target, targetEnd);
        // TinyXML ends it at the first '>': that must close it, as "?>".
        if (end[-1] != '?' || end - 1 < targetEnd || (end - 1 > targetEnd && !IsXmlSpace(*targetEnd)))
            return Fault(p, EXmlScanFault::kNotWellFormed, "a malformed processing instruction");
        return CheckChars(targetEnd, end - 1);
    }
    if (StartsWith(p, "<!DOCTYPE") && IsXmlSpace(p[9])) {
        if (m_depth > 0 || m_sawRoot || m_sawDoctype)
            return Fault(p, EXmlScanFault::kNotWellFormed, "a document type declaration out of place");
        m_sawDoctype = true;
        // TinyXML ends it at the first '>': neither an internal subset nor a '>' in a literal.
        char quote = 0;
        for (const char* q = p + 9; q < end; ++q) {
            if (quote != 0) {
                if (*q == quote) quote = 0;
            } else if (*q == '"' || *q == '\'') {
                quote = *q;
            } else if (*q == '[') {
                return Fault(q, EXmlScanFault::kNotWellFormed, "a document type declaration with an internal subset");
            }
        }
        if (quote != 0) return Fault(end, EXmlScanFault::kNotWellFormed, "a '>' inside a quoted literal");
        return CheckChars(p + 9, end);
    }
    Fault(p, EXmlScanFault::kNotWellFormed, "markup that XML does not have");
}

// Between nodes inside an element a byte-order mark is the character U+FEFF, which TinyXML skips
// as white space; elsewhere it may only open the text.
const char* Scanner::SkipSpace(const char* p, bool inContent)
{
    if (!Utf8()) {
        for (; *p && IsSpace(*p); ++p)
            if (m_checkChars && !IsXmlSpace(*p)) Fault(p, EXmlScanFault::kNotWellFormed, "a control character");
        return p;
    }
    for (;;) {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        // The byte-order mark and the two non-characters that TinyXML skips with it.
        if (u[0] == 0xef && ((u[1] == 0xbb && u[2] == 0xbf) || (u[1] == 0xbf && (u[2] == 0xbe || u[2] == 0xbf)))) {
            if (u[1] != 0xbb)
                Fault(p, EXmlScanFault::kNotWellFormed, kNotXmlChar);
            else if (p != m_text && !inContent)
                Fault(p, EXmlScanFault::kNotWellFormed, "a byte-order mark inside markup");
            p += 3;
        } else if (*p && IsSpace(*p)) {
            if (m_checkChars && !IsXmlSpace(*p)) Fault(p, EXmlScanFault::kNotWellFormed, "a control character");
            ++p;
        } else {
            return p;
        }
    }
}

const char* Scanner::ReadName(const char* p)
{
    if (!*p || !IsNameStart(*p)) return nullptr;
    const char* begin = p;
    while (*p && IsNameChar(*p)) ++p;
    if (m_options.wellFormed) CheckName(begin, p);
    return p;
}

// A numeric character reference runs to the next ';' when only digits stand before it back to
// the '#' (or hex digits back to an 'x'), whatever lies further back: the parser jumps over all of it.
// An '&' that begins neither one nor one of the five entities TinyXML knows is taken as itself.
const char* Scanner::Entity(const char* p)
{
    if (p[1] != '#' || !p[2]) {
        if (m_options.wellFormed) {
            static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
            bool known = false;
            for (const char* entity : kEntities) known = known || StartsWith(p, entity);
            if (!known) Fault(p, EXmlScanFault::kNotWellFormed, "an '&' that begins no entity or character reference");
        }
        return p + 1;
    }
    const bool hex = p[2] == 'x';
    if (hex && !p[3]) return nullptr;
    const char* digits = p + (hex ? 3 : 2);
    const char* end = std::strchr(digits, ';');
    if (!end) return nullptr;
    for (const char* q = end - 1; *q != (hex ? 'x' : '#'); --q)
        if (hex ? !IsHex(*q) : (*q < '0' || *q > '9')) return nullptr;
    if (m_options.wellFormed) {
        // TinyXML reads the digits back from the ';' to the first '#' or 'x' it meets ("&#xx;").
        bool digitsOnly = end != digits;
        for (const char* q = digits; q < end && digitsOnly; ++q) digitsOnly = hex ? IsHex(*q) : (*q >= '0' && *q <= '9');
        if (!digitsOnly) {
            Fault(p, EXmlScanFault::kNotWellFormed, "a malformed character reference");
        } else if (m_checkChars) {
            uint32_t value = 0;
            for (const char* q = digits; q < end; ++q) {
                value = value * (hex ? 16 : 10) + static_cast<uint32_t>(hex ? HexValue(*q) : *q - '0');
                if (value > 0x10FFFF) break;
            }
            if (!IsXmlChar(value))
                Fault(p, EXmlScanFault::kNotWellFormed, "a character reference to a character XML does not allow");
        }
    }
    return end + 1;
}

// One character of text or of a quoted value: a UTF-8 sequence is taken whole by its lead byte.
const char* Scanner::Char(const char* p)
{
    if (m_checkChars) CheckChar(p);
    int length = Utf8() ? TiXmlBase::utf8ByteTable[static_cast<unsigned char>(*p)] : 1;
    if (length == 1) return *p == '&' ? Entity(p) : p + 1;
    if (length <= 0) return nullptr;
    for (int i = 1; i < length; ++i)
        if (!p[i]) return nullptr;
    return p + length;
}

// Element text up to the next '<'; returns the '<'.
const char* Scanner::Text(const char* p)
{
    while (p && *p && *p != '<') {
        if (IsSpace(*p)) {
            if (m_checkChars && !IsXmlSpace(*p)) Fault(p, EXmlScanFault::kNotWellFormed, "a control character");
            ++p;
            continue;
        }
        if (*p == ']' && p[1] == ']' && p[2] == '>') Fault(p, EXmlScanFault::kNotWellFormed, "\"]]>\" in text");
        p = Char(p);
    }
    return p && *p ? p : nullptr;
}

const char* Scanner::QuotedValue(const char* p, char quote)
{
    while (p && *p && *p != quote) {
        if (*p == '<') Fault(p, EXmlScanFault::kNotWellFormed, "a '<' in an attribute value");
        p = Char(p);
    }
    return p && *p ? p + 1 : nullptr;
}

const char* Scanner::Attribute(const char* p)
{
    p = SkipSpace(p, false);
    p = ReadName(p);
    if (!p || !*p) return nullptr;
    p = SkipSpace(p, false);
    if (*p != '=') return nullptr;
    p = SkipSpace(p + 1, false);
    if (!*p) return nullptr;
    if (*p == '"' || *p == '\'') return QuotedValue(p + 1, *p);
    Fault(p, EXmlScanFault::kNotWellFormed, "an attribute value without quotes");
    while (*p && !IsSpace(*p) && *p != '/' && *p != '>') {
        if (*p == '"' || *p == '\'') return nullptr;
        ++p;
    }
    return p;
}

const char* Scanner::StartTag(const char* p, bool* hasContent, const char** nameEnd)
{
    const char* open = p;
    p = ReadName(SkipSpace(p + 1, false));
    if (!p || !*p) return nullptr;
    *nameEnd = p;
    int attributes = 0;
    for (;;) {
        const char* before = p;
        p = SkipSpace(p, false);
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
        if (p == before) Fault(p, EXmlScanFault::kNotWellFormed, "attributes without white space between them");
        if (++attributes > m_options.maxAttributes) {
            m_limitExceeded = true;
            m_result = XmlScanResult{EXmlScanFault::kTooManyAttributes, static_cast<size_t>(open - m_text), ""};
            return nullptr;
        }
        p = Attribute(p);
        if (!p || !*p) return nullptr;
    }
}

// "</" and the name of the open element, white space, '>'. TinyXML compares the name as a
// prefix and then skips what it takes for white space; anything else stops it.
const char* Scanner::EndTag(const char* p)
{
    --m_depth;
    if (!m_options.wellFormed) return SkipPastChar(p + 2, '>');
    const Name open = m_open.back();
    m_open.pop_back();
    const char* q = p + 2;
    if (std::strncmp(q, open.begin, open.length) != 0) {
        Stop();
        return SkipPastChar(q, '>');
    }
    q = SkipSpace(q + open.length, false);
    if (*q != '>') {
        Stop();
        return SkipPastChar(q, '>');
    }
    return q + 1;
}

// "<?xml" up to its '>': only version, encoding and standalone are read as attributes, and
// anything else is passed over word by word.
const char* Scanner::Declaration(const char* p)
{
    p += 5;
    while (p && *p) {
        if (*p == '>') return p + 1;
        p = SkipSpace(p, false);
        if (StartsWithNoCase(p, "version") || StartsWithNoCase(p, "encoding") || StartsWithNoCase(p, "standalone")) {
            p = Attribute(p);
        } else {
            while (*p && *p != '>' && !IsSpace(*p)) ++p;
        }
    }
    return nullptr;
}

void Scanner::NotePoint(const char* p)
{
    if (m_broken || m_depth > m_options.keepDepth) return;
    m_keptEnd = static_cast<size_t>(p - m_text);
    m_keptOpen = m_open;
    m_keptRoot = m_sawRoot;
}

XmlScanResult Scanner::Run()
{
    const char* p = m_text;
    if (!p || !*p) return m_result;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (m_encoding == TIXML_ENCODING_UNKNOWN && u[0] == 0xef && u[1] == 0xbb && u[2] == 0xbf)
        m_encoding = TIXML_ENCODING_UTF8;
    p = SkipSpace(p, false);
    if (m_options.wellFormed) m_open.reserve(16);
    while (p && *p) {
        if (m_options.keepDepth >= 0) NotePoint(p);
        const bool first = !m_sawNode;
        m_sawNode = true;
        if (*p != '<') {
            if (m_depth == 0) {  // the parser takes nothing after top-level text
                Fault(p, EXmlScanFault::kNotWellFormed, "text outside the root element");
                break;
            }
            p = Text(p);
            continue;
        }
        if (m_depth > 0 && p[1] == '/') {
            // End tag of the open element; a wrong one stops the parser there.
            p = EndTag(p);
        } else if (StartsWithNoCase(p, "<?xml")) {
            if (m_depth > 0 || !first)
                Fault(p, EXmlScanFault::kNotWellFormed, "an XML declaration that does not open the text");
            else if (!IsXmlDeclaration(p))
                Fault(p, EXmlScanFault::kNotWellFormed, "a malformed XML declaration");
            p = Declaration(p);
            if (m_depth == 0 && m_encoding == TIXML_ENCODING_UNKNOWN) {
                m_sawTopDeclaration = true;
                if (m_utf8AfterDeclaration) m_encoding = TIXML_ENCODING_UTF8;
            }
        } else if (StartsWith(p, "<!--")) {
            if (m_options.wellFormed) CheckComment(p + 4);
            p = SkipPast(p + 4, "-->");
        } else if (StartsWith(p, "<![CDATA[")) {
            const char* end = std::strstr(p + 9, "]]>");
            if (m_depth == 0) Fault(p, EXmlScanFault::kNotWellFormed, "a CDATA section outside the root element");
            if (end == nullptr) Fault(p, EXmlScanFault::kNotWellFormed, "a CDATA section that is not closed");
            CheckChars(p + 9, end ? end : p + std::strlen(p));
            p = end ? end + 3 : p + std::strlen(p);
        } else if (IsNameStart(p[1])) {
            if (m_depth + 1 > m_options.maxDepth) {
                m_limitExceeded = true;
                m_result = XmlScanResult{EXmlScanFault::kTooDeep, static_cast<size_t>(p - m_text), ""};
                return m_result;
            }
            if (m_depth == 0) {
                if (m_sawRoot) Fault(p, EXmlScanFault::kNotWellFormed, "a second root element");
                m_sawRoot = true;
            }
            bool hasContent = false;
            const char* name = p + 1;
            const char* nameEnd = name;
            p = StartTag(p, &hasContent, &nameEnd);
            if (m_limitExceeded) return m_result;
            if (p && hasContent) {
                ++m_depth;
                if (m_options.wellFormed) m_open.push_back(Name{name, static_cast<size_t>(nameEnd - name)});
            }
        } else {
            // "<!DOCTYPE ...>", "<?target ...>" and any other '<': up to the first '>'.
            const char* end = std::strchr(p + 1, '>');
            if (m_options.wellFormed) CheckOtherMarkup(p, end);
            p = end ? end + 1 : p + std::strlen(p);
        }
        if (p) p = SkipSpace(p, m_depth > 0);
    }
    if (p != nullptr && !*p) {
        if (m_options.keepDepth >= 0) NotePoint(p);
        if (m_sawNode && !m_sawRoot) Fault(p, EXmlScanFault::kNotWellFormed, "no root element");
    }
    if (p == nullptr || m_depth > 0) Stop();
    return m_result;
}

}  // namespace

XmlNestingCheck CheckXmlNesting(const char* text, int maxDepth, TiXmlEncoding encoding)
{
    // With an unknown encoding TinyXML reads on as UTF-8 or as legacy text after the first
    // top-level declaration, as that declaration says; both readings are checked.
    ScanOptions options;
    options.maxDepth = maxDepth;
    Scanner legacy(text, options, encoding, false);
    XmlScanResult result = legacy.Run();
    if (result.fault != EXmlScanFault::kTooDeep && legacy.SawTopDeclaration())
        result = Scanner(text, options, encoding, true).Run();
    XmlNestingCheck check;
    check.tooDeep = result.fault == EXmlScanFault::kTooDeep;
    check.offset = result.offset;
    return check;
}

XmlScanResult ScanXml(const char* text, int maxDepth, int maxAttributes, TiXmlEncoding encoding)
{
    ScanOptions options;
    options.maxDepth = maxDepth;
    options.maxAttributes = maxAttributes;
    options.wellFormed = true;
    return Scanner(text, options, encoding == TIXML_ENCODING_LEGACY ? encoding : TIXML_ENCODING_UTF8, false).Run();
}

std::string XmlIntactPrefix(const std::string& text, int depth, int maxDepth, int maxAttributes,
                            TiXmlEncoding encoding)
{
    ScanOptions options;
    options.maxDepth = maxDepth;
    options.maxAttributes = maxAttributes;
    options.wellFormed = true;
    options.keepDepth = depth;
    Scanner scan(text.c_str(), options, encoding == TIXML_ENCODING_LEGACY ? encoding : TIXML_ENCODING_UTF8, false);
    scan.Run();
    if (scan.KeptEnd() == std::string::npos || !scan.KeptRoot()) return std::string();
    std::string prefix = text.substr(0, scan.KeptEnd());
    for (auto open = scan.KeptOpen().rbegin(); open != scan.KeptOpen().rend(); ++open)
        prefix.append("</").append(open->begin, open->length).append(">\n");
    return prefix;
}

}  // namespace ipcam
