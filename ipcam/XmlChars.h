// Characters of XML 1.0 (fifth edition) and the UTF-8 sequences that carry them.
#pragma once

#include <cstdint>

namespace ipcam {

// White space as XML has it: space, tab, line feed, carriage return.
inline bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Tab, line feed, carriage return and the code points from U+0020 on, without the surrogates,
// U+FFFE and U+FFFF.
inline bool IsXmlChar(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The code points above U+007F that may begin a name, and those that may follow in one.
bool IsNameStartCodePoint(uint32_t c);
bool IsNameCodePoint(uint32_t c);

// The length (1 to 4) of the well-formed UTF-8 sequence at text, with its code point; 0 for an
// ill-formed one (RFC 3629: no overlong form, no surrogate, nothing above U+10FFFF). Reads no
// further than a NUL byte.
int Utf8Sequence(const char* text, uint32_t* codePoint);

}  // namespace ipcam
