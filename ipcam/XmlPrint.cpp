// The text TinyXML's printer makes with four spaces of indentation and "\n" line ends, written
// straight into one string: a full recorder's device description is over a megabyte and is
// printed in the pass that sends it.
#include <algorithm>
#include <cstdio>
#include <string>

#include "ipcam/XmlDocument.h"
#include "ipcam/XmlTree.h"

namespace ipcam {
namespace {

// One lookup per byte tells whether it must be written as a reference. Only the control characters
// below 32 and the five specials are marked; bytes from 128 up stay false, so multi-byte UTF-8
// sequences go out unchanged.
struct EscapeTable {
    bool needs[256] = {};
    EscapeTable()
    {
        for (int c = 0; c < 32; ++c) needs[c] = true;
        for (unsigned char c : {'&', '<', '>', '"', '\''}) needs[c] = true;
    }
};
const EscapeTable kEscape;

// The parameter is unsigned because it is the table index: a plain char above 127 may be negative
// and would read before the table, so callers cast first.
bool NeedsEscape(unsigned char c) { return kEscape.needs[c]; }

// TinyXML's entity encoding as this system's library has it: the five specials as named
// entities (an '&' always, also before "#x") and control characters as "&#xNN;".
void AppendEncoded(std::string& out, const std::string& text)
{
    const size_t length = text.size();
    size_t i = 0;
    while (i < length) {
        size_t plain = i;
        while (plain < length && !NeedsEscape(static_cast<unsigned char>(text[plain]))) ++plain;
        // The whole run of plain bytes is copied with one append, then at most one special is
        // handled per turn: "a<b" appends "a", then "&lt;", then "b".
        out.append(text, i, plain - i);
        i = plain;
        if (i >= length) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: {
                char reference[8];
                // Only control characters get here, so two hex digits are enough: a line feed
                // becomes "&#x0A;", six characters and a terminator in the eight-byte buffer.
                std::snprintf(reference, sizeof reference, "&#x%02X;", static_cast<unsigned>(c));
                out += reference;
            }
        }
        ++i;
    }
}

void Indent(std::string& out, int depth)
{
    // Holds 64 levels of indentation; deeper lines take several pieces, so depth 70 needs 280
    // spaces, appended as 256 and 24. The depth must not be negative, since the cast would turn it
    // into a huge count.
    static const std::string kSpaces(4 * 64, ' ');
    for (size_t left = 4 * static_cast<size_t>(depth); left > 0;) {
        const size_t n = std::min(left, kSpaces.size());
        out.append(kSpaces, 0, n);
        left -= n;
    }
}

// ' name="value"', or in single quotes when the value holds a double one.
void AppendAttribute(std::string& out, const std::string& name, const std::string& value)
{
    // AppendEncoded escapes both kinds of quote, so either delimiter is well formed; the choice
    // only keeps the output the same as TinyXML's. The value a"b is written as 'a&quot;b'.
    const char quote = value.find('"') == std::string::npos ? '"' : '\'';
    out += ' ';
    AppendEncoded(out, name);
    out += '=';
    out += quote;
    AppendEncoded(out, value);
    out += quote;
}

class Printer {
public:
    // Appends to the caller's string, which must outlive the printer. A starting depth lets
    // XmlTreePrinter place a TinyXML element at its own level inside a larger document.
    explicit Printer(std::string& out, int depth = 0) : m_out(out), m_depth(depth) {}

    // Each ToX() call gives null unless the node is of that kind, so exactly one branch runs for a
    // known kind. Every branch but the document's ends its output with a newline, which lets
    // siblings follow each other without separators.
    void Node(const TiXmlNode& node)
    {
        if (const TiXmlDocument* document = node.ToDocument()) {
            Children(*document);
        } else if (const TiXmlElement* element = node.ToElement()) {
            Element(*element);
        } else if (const TiXmlText* text = node.ToText()) {
            Text(*text);
        } else if (const TiXmlDeclaration* declaration = node.ToDeclaration()) {
            Indent();
            Declaration(*declaration);
            m_out += '\n';
        } else if (const TiXmlComment* comment = node.ToComment()) {
            Indent();
            // Comments and unknown tags are written raw: entities are not decoded inside a
            // comment, so escaping would change its text.
            m_out.append("<!--").append(comment->Value()).append("-->\n");
        } else if (const TiXmlUnknown* unknown = node.ToUnknown()) {
            Indent();
            m_out.append("<").append(unknown->Value()).append(">\n");
        }
    }

private:
    // The qualified name is needed because this member hides the free function of the same name.
    void Indent() { ipcam::Indent(m_out, m_depth); }

    void Children(const TiXmlNode& node)
    {
        // Recurses through Node and Element, so stack use grows with the nesting depth of the
        // document.
        for (const TiXmlNode* child = node.FirstChild(); child; child = child->NextSibling()) Node(*child);
    }

    void Element(const TiXmlElement& element)
    {
        Indent();
        m_out += '<';
        m_out += element.Value();
        for (const TiXmlAttribute* a = element.FirstAttribute(); a; a = a->Next())
            AppendAttribute(m_out, a->NameTStr(), a->ValueStr());
        const TiXmlNode* first = element.FirstChild();
        if (first == nullptr) {
            m_out += " />\n";
            return;
        }
        m_out += '>';
        const TiXmlText* text = first->ToText();
        // An element whose only child is plain text stays on one line, as in <a>5</a>, so no
        // whitespace is added around the value. A CDATA section, or text beside other children,
        // goes on lines of its own.
        const bool simple = text != nullptr && element.LastChild() == first && !text->CDATA();
        if (!simple) m_out += '\n';
        ++m_depth;
        if (simple)
            AppendEncoded(m_out, text->ValueStr());
        else
            Children(element);
        // Restored before the end tag, so that it lines up with the start tag.
        --m_depth;
        if (!simple) Indent();
        m_out.append("</").append(element.Value()).append(">\n");
    }

    void Text(const TiXmlText& text)
    {
        Indent();
        // References are not decoded inside a CDATA section, so its text must go out without
        // encoding.
        if (text.CDATA()) {
            m_out.append("<![CDATA[").append(text.Value()).append("]]>\n");
            return;
        }
        AppendEncoded(m_out, text.ValueStr());
        m_out += '\n';
    }

    void Declaration(const TiXmlDeclaration& declaration)
    {
        // The space after "xml" and after each field stays even when fields are left out, so an
        // empty declaration gives "<?xml ?>". The newline comes from Node.
        m_out += "<?xml ";
        auto field = [this](const char* name, const char* value) {
            if (value != nullptr && *value != '\0') m_out.append(name).append("=\"").append(value).append("\" ");
        };
        field("version", declaration.Version());
        field("encoding", declaration.Encoding());
        field("standalone", declaration.Standalone());
        m_out += "?>";
    }

    std::string& m_out;
    // Level of the next indented line; Element raises it around its children and puts it back.
    int m_depth;
};

}  // namespace

// Elements have no text: one with children prints them on lines of their own.
class XmlTreePrinter {
public:
    explicit XmlTreePrinter(std::string& out) : m_out(out) {}

    void Document(const XmlTree& tree)
    {
        // The declaration goes through Printer's Node, which adds the line end. The top node
        // itself is not printed: its children are the roots, at depth 0.
        if (tree.m_declared) {
            static const TiXmlDeclaration kEmpty("", "", "");
            Printer(m_out).Node(kEmpty);
        }
        Children(tree.m_top);
    }

private:
    void Children(const XmlNode& node)
    {
        for (const XmlNode* child = node.m_firstChild; child != nullptr; child = child->m_next) Node(*child);
    }

    void Node(const XmlNode& node)
    {
        // A node standing for a shared element has no name, attributes or children of its own
        // here; the TinyXML printer takes over at the current depth and the walk goes on with the
        // node's next sibling.
        if (node.m_shared) {
            Printer(m_out, m_depth).Node(*node.m_shared);
            return;
        }
        Indent(m_out, m_depth);
        m_out += '<';
        m_out += node.m_name;
        for (const XmlNode::Attr* a = node.m_firstAttribute; a != nullptr; a = a->next)
            AppendAttribute(m_out, a->name, a->value);
        if (node.m_firstChild == nullptr) {
            m_out += " />\n";
            return;
        }
        m_out += ">\n";
        ++m_depth;
        Children(node);
        --m_depth;
        Indent(m_out, m_depth);
        m_out.append("</").append(node.m_name).append(">\n");
    }

    std::string& m_out;
    int m_depth = 0;
};

// The expected size is only a hint for the reservation: 1,600,000 reserves 1,700,000 bytes. Zero
// or too small a value costs reallocations but does not change the text.
std::string PrintXml(const TiXmlNode& node, size_t expected)
{
    std::string out;
    out.reserve(expected + expected / 16);  // a little more than last time
    Printer(out).Node(node);
    return out;
}

std::string PrintXml(const XmlTree& tree, size_t expected)
{
    std::string out;
    out.reserve(expected + expected / 16);
    XmlTreePrinter(out).Document(tree);
    return out;
}

}  // namespace ipcam
