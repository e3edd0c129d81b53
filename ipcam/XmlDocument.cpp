#include "ipcam/XmlDocument.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "ipcam/XmlScan.h"

namespace ipcam {

const char* const kXmlErrorNestedTooDeeplyText =
    "Elements nested too deeply (exceeds the configured maximum parse depth).";

namespace {

// TinyXML steps over a whole UTF-8 sequence by its lead byte, also past the end of the text;
// the parsed copy carries enough NULs after its end for such a step to land on one.
constexpr size_t kParsePadding = 4;

}  // namespace

CXmlDocument::CXmlDocument() = default;

CXmlDocument::CXmlDocument(const char* documentName) : TiXmlDocument(documentName) {}

CXmlDocument::CXmlDocument(const std::string& documentName) : TiXmlDocument(documentName) {}

// Members are copied one by one here and in operator=, so a new member has to be added to both.
CXmlDocument::CXmlDocument(const CXmlDocument& other)
    : TiXmlDocument(other),
      m_maxParseDepth(other.m_maxParseDepth),
      m_ownError(other.m_ownError),
      m_errorId(other.m_errorId),
      m_errorText(other.m_errorText),
      m_errorRow(other.m_errorRow),
      m_errorCol(other.m_errorCol)
{
}

CXmlDocument& CXmlDocument::operator=(const CXmlDocument& other)
{
    // TinyXML empties the target before it copies, so assigning a document to itself would lose
    // its content.
    if (this != &other) {
        TiXmlDocument::operator=(other);
        m_maxParseDepth = other.m_maxParseDepth;
        m_ownError = other.m_ownError;
        m_errorId = other.m_errorId;
        m_errorText = other.m_errorText;
        m_errorRow = other.m_errorRow;
        m_errorCol = other.m_errorCol;
    }
    return *this;
}

void CXmlDocument::ClearError()
{
    TiXmlDocument::ClearError();
    m_ownError = false;
    m_errorId = 0;
    m_errorText.clear();
    m_errorRow = 0;
    m_errorCol = 0;
}

void CXmlDocument::SetErrorText(int id, const std::string& text)
{
    // TinyXML's own flag is set too, so code that sees only a TiXmlDocument sees the failure.
    TiXmlDocument::SetError(TIXML_ERROR, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    m_ownError = true;
    m_errorId = id;
    m_errorText = text;
    // An error set by the owner has no position. ParseChecked fills in row and column after this
    // call, not before, or they would be lost.
    m_errorRow = 0;
    m_errorCol = 0;
}

const char* CXmlDocument::ParseChecked(const char* text, size_t length, TiXmlParsingData* data,
                                       TiXmlEncoding encoding)
{
    ClearError();
    std::string padded;
    padded.reserve(length + kParsePadding);
    padded.assign(text, length);
    padded.append(kParsePadding - 1, '\0');  // c_str() adds the last one

    // Text that passes the check is UTF-8 whatever its declaration says, and is read as such.
    const TiXmlEncoding read = encoding == TIXML_ENCODING_LEGACY ? TIXML_ENCODING_LEGACY : TIXML_ENCODING_UTF8;
    const XmlScanResult scan = ScanXml(padded.c_str(), m_maxParseDepth, kXmlMaxAttributes, read);
    if (scan.fault != EXmlScanFault::kNone) {
        SetScanError(scan, padded.c_str());
        return nullptr;
    }
    const char* end = TiXmlDocument::Parse(padded.c_str(), data, read);
    if (!end) return nullptr;
    size_t consumed = std::min(static_cast<size_t>(end - padded.c_str()), std::strlen(padded.c_str()));
    return text + consumed;
}

void CXmlDocument::SetScanError(const XmlScanResult& scan, const char* text)
{
    const char* at = text + scan.offset;
    const char* lineStart = text;
    int row = 1;
    for (const char* p = text; p < at; ++p) {
        if (*p == '\n') {
            ++row;
            lineStart = p + 1;
        }
    }
    const int column = static_cast<int>(at - lineStart) + 1;
    const std::string where = " (line " + std::to_string(row) + ", column " + std::to_string(column) + ").";
    switch (scan.fault) {
        case EXmlScanFault::kTooDeep:
            SetErrorText(kXmlErrorNestedTooDeeply, kXmlErrorNestedTooDeeplyText);
            break;
        case EXmlScanFault::kTooManyAttributes:
            SetErrorText(kXmlErrorTooManyAttributes,
                         "An element has more than " + std::to_string(kXmlMaxAttributes) + " attributes" + where);
            break;
        case EXmlScanFault::kNotUtf8:
            SetErrorText(kXmlErrorNotUtf8, std::string("Not UTF-8: ") + scan.what + where);
            break;
        default:
            SetErrorText(kXmlErrorNotWellFormed, std::string("Not well-formed XML: ") + scan.what + where);
            break;
    }
    m_errorRow = row;
    m_errorCol = column;
}

const char* CXmlDocument::Parse(const char* text, TiXmlParsingData* data, TiXmlEncoding encoding)
{
    if (!text) {
        ClearError();
        return TiXmlDocument::Parse(text, data, encoding);
    }
    return ParseChecked(text, std::strlen(text), data, encoding);
}

bool CXmlDocument::ParseText(const char* text, size_t length, TiXmlEncoding encoding)
{
    // Null counts as empty text whatever the length; TinyXML reports that as an error, so the
    // result is false.
    ParseChecked(text ? text : "", text ? length : 0, nullptr, encoding);
    return !Error();
}

bool CXmlDocument::LoadFile(const char* fileName, TiXmlEncoding encoding)
{
    // A file that cannot be opened never reaches Parse, and an own error left from before would
    // hide TinyXML's.
    ClearError();
    // TinyXML reads the file and hands the text to Parse above.
    bool loaded = TiXmlDocument::LoadFile(fileName, encoding);
    return loaded && !Error();
}

bool ParseXml(CXmlDocument& document, const std::string& text, TiXmlEncoding encoding)
{
    return document.ParseText(text.data(), text.size(), encoding);
}

bool ParseXml(CXmlDocument& document, const char* data, size_t length, TiXmlEncoding encoding)
{
    return document.ParseText(data, length, encoding);
}

TiXmlElement* AppendElement(TiXmlNode& parent, const char* name)
{
    auto element = std::make_unique<TiXmlElement>(name);
    TiXmlElement* raw = element.get();
    // The parent takes ownership here; the returned pointer is borrowed and must not be deleted by
    // the caller.
    parent.LinkEndChild(element.release());
    return raw;
}

}  // namespace ipcam
