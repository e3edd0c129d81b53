// Element nesting depth of XML text, measured the way TinyXML's parser walks it, without
// recursion, so the parser is never handed text that nests deeper than a limit.
#pragma once

#include <tinyxml.h>

#include <cstddef>

namespace ipcam {

struct XmlNestingCheck {
    bool tooDeep = false;
    // Offset of the '<' of the first element that lies deeper than the limit.
    size_t offset = 0;
};

// Scans NUL-terminated text. The outermost element is level 1; an element whose level would
// exceed maxDepth makes the text too deep. Comments, CDATA sections, declarations, processing
// instructions and quoted attribute values are skipped exactly where TinyXML skips them, and
// the scan ends where TinyXML's parse would end.
XmlNestingCheck CheckXmlNesting(const char* text, int maxDepth, TiXmlEncoding encoding);

}  // namespace ipcam
