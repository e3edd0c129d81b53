// One pass over XML text before TinyXML parses it, walking the text the way TinyXML's parser
// does, without recursion. It measures element nesting and the attributes of each element, so
// the parser is never handed text that nests deeper, or puts more attributes on one element,
// than a limit (TinyXML's duplicate check makes an element cost the square of its attribute
// count). On request it also finds where the text is not well-formed XML: each place where
// TinyXML would read on, leniently, over what XML does not allow (an unquoted value, a bare '&',
// a second root element, ...), and, for UTF-8 text, each byte sequence that is not UTF-8 or not
// an XML character. What TinyXML refuses by itself (a wrong end tag, a repeated attribute, text
// ending inside an element) is left to TinyXML to report.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <string>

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

enum class EXmlScanFault {
    kNone,
    kTooDeep,            // an element nested deeper than the limit
    kTooManyAttributes,  // an element with more attributes than the limit
    kNotWellFormed,
    kNotUtf8,
};

struct XmlScanResult {
    EXmlScanFault fault = EXmlScanFault::kNone;
    // Offset of the first fault: the '<' of the element for the limits, else the byte concerned.
    size_t offset = 0;
    // What is wrong there, for kNotWellFormed and kNotUtf8 ("an attribute value without quotes").
    const char* what = "";
};

// Checks NUL-terminated text that TinyXML is to parse with the given encoding: TIXML_ENCODING_UTF8
// (the text must be UTF-8 of XML characters) or TIXML_ENCODING_LEGACY (bytes taken as they are;
// the structure is checked alone). Nesting and attribute counts are checked on the way; the
// first of them exceeded is the result, else the first other fault.
XmlScanResult ScanXml(const char* text, int maxDepth, int maxAttributes, TiXmlEncoding encoding);

// The well-formed beginning of a damaged text: the text up to the last point before its first
// fault (or the point where TinyXML would stop) at which at most `depth` elements stood open,
// with the end tags of those elements added. Empty when no such point lies in or after the root
// element. With depth 2 it keeps the elements of the third level that were read in full.
std::string XmlIntactPrefix(const std::string& text, int depth, int maxDepth, int maxAttributes,
                            TiXmlEncoding encoding);

}  // namespace ipcam
