// The plug-in's XML document: TinyXML's document with a check before TinyXML parses (nesting
// and attribute limits, well-formed XML, UTF-8), and error texts of its own (that check, file
// store). Every XML text the plug-in parses goes through CXmlDocument::Parse, also when loaded
// from a file.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <string>

namespace ipcam {

struct XmlScanResult;

constexpr int kXmlDefaultMaxParseDepth = 100;
constexpr int kXmlErrorNestedTooDeeply = 17;
extern const char* const kXmlErrorNestedTooDeeplyText;
// Attributes one element may carry: the server's and the plug-in's own elements carry at most a
// few dozen, and TinyXML's check for a repeated name makes an element cost the square of its
// count (256 attributes: some 33,000 name comparisons).
constexpr int kXmlMaxAttributes = 256;
constexpr int kXmlErrorTooManyAttributes = 18;
constexpr int kXmlErrorNotWellFormed = 19;
constexpr int kXmlErrorNotUtf8 = 20;

class CXmlDocument : public TiXmlDocument {
public:
    CXmlDocument();
    explicit CXmlDocument(const char* documentName);
    explicit CXmlDocument(const std::string& documentName);
    CXmlDocument(const CXmlDocument& other);
    CXmlDocument& operator=(const CXmlDocument& other);
    ~CXmlDocument() override = default;

    int MaxParseDepth() const { return m_maxParseDepth; }
    void SetMaxParseDepth(int depth) { m_maxParseDepth = depth; }

    // Parses NUL-terminated text. Nesting deeper than MaxParseDepth fails with error 17, an element
    // with more than kXmlMaxAttributes attributes with 18, text that is not well-formed XML with
    // 19 and, unless the encoding is TIXML_ENCODING_LEGACY (bytes taken as they are), text that is
    // not UTF-8 with 20; nothing is parsed then. Other text is parsed as UTF-8 (or legacy bytes).
    const char* Parse(const char* text, TiXmlParsingData* data = nullptr,
                      TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING) override;
    // Parses the first length bytes of text (TinyXML ends at an embedded NUL).
    bool ParseText(const char* text, size_t length, TiXmlEncoding encoding);

    // Clear the document, read and parse the file; true without error.
    bool LoadFile(const char* fileName, TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING);
    bool LoadFile(const std::string& fileName, TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING)
    {
        return LoadFile(fileName.c_str(), encoding);
    }

    // These report this document's own errors as well as TinyXML's.
    bool Error() const { return m_ownError || TiXmlDocument::Error(); }
    int ErrorId() const { return m_ownError ? m_errorId : TiXmlDocument::ErrorId(); }
    const char* ErrorDesc() const { return m_ownError ? m_errorText.c_str() : TiXmlDocument::ErrorDesc(); }
    int ErrorRow() const { return m_ownError ? m_errorRow : TiXmlDocument::ErrorRow(); }
    int ErrorCol() const { return m_ownError ? m_errorCol : TiXmlDocument::ErrorCol(); }
    void ClearError();
    // Sets an error of the document's owner (the file store's number 2 with its text).
    void SetErrorText(int id, const std::string& text);

private:
    const char* ParseChecked(const char* text, size_t length, TiXmlParsingData* data, TiXmlEncoding encoding);

    void SetScanError(const XmlScanResult& scan, const char* text);

    int m_maxParseDepth = kXmlDefaultMaxParseDepth;
    bool m_ownError = false;
    int m_errorId = 0;
    std::string m_errorText;
    int m_errorRow = 0;
    int m_errorCol = 0;
};

// The one parse of server and file texts: true when the text parsed without error.
bool ParseXml(CXmlDocument& document, const std::string& text, TiXmlEncoding encoding);
bool ParseXml(CXmlDocument& document, const char* data, size_t length, TiXmlEncoding encoding);

// TinyXML's printer with four spaces of indentation per level and "\n" line ends. `expected`
// (the size the same document printed to last time) sizes the room taken at once: growing a
// megabyte text step by step costs more than printing it.
std::string PrintXml(const TiXmlNode& node, size_t expected = 0);

// Appends a new element to parent and returns it.
TiXmlElement* AppendElement(TiXmlNode& parent, const char* name);

}  // namespace ipcam
