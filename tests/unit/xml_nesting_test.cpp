#include <gtest/gtest.h>
#include <tinyxml.h>

#include <random>
#include <string>
#include <vector>

#include "ipcam/XmlDocument.h"
#include "ipcam/XmlScan.h"

namespace {

using ipcam::CXmlDocument;

std::string Nested(int depth, const std::string& inner = "")
{
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>";
    text += inner;
    for (int i = 0; i < depth; ++i) text += "</e>";
    return text;
}

int TreeDepth(const TiXmlNode* node)
{
    int deepest = 0;
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
        deepest = std::max(deepest, TreeDepth(child));
    return deepest + (node->ToElement() ? 1 : 0);
}

TEST(XmlNesting, HundredLevelsParseAndTheHundredFirstFails)
{
    CXmlDocument ok;
    EXPECT_TRUE(ipcam::ParseXml(ok, Nested(100), TIXML_ENCODING_UNKNOWN)) << ok.ErrorDesc();
    EXPECT_EQ(100, TreeDepth(&ok));

    CXmlDocument deep;
    EXPECT_FALSE(ipcam::ParseXml(deep, Nested(101), TIXML_ENCODING_UNKNOWN));
    EXPECT_TRUE(deep.Error());
    EXPECT_EQ(17, deep.ErrorId());
    EXPECT_STREQ("Elements nested too deeply (exceeds the configured maximum parse depth).", deep.ErrorDesc());
    EXPECT_EQ(nullptr, deep.FirstChild());
    // The document seen as plain TinyXML reports a failure as well.
    EXPECT_TRUE(static_cast<const TiXmlDocument&>(deep).Error());

    // An empty element at level 101 counts like any other.
    CXmlDocument empty;
    EXPECT_FALSE(ipcam::ParseXml(empty, Nested(100, "<x/>"), TIXML_ENCODING_UNKNOWN));
    EXPECT_EQ(17, empty.ErrorId());
}

TEST(XmlNesting, ErrorPointsAtTheElementTooDeep)
{
    CXmlDocument doc;
    std::string text = "<?xml ?>\n<qDVR>\n" + Nested(100) + "</qDVR>\n";
    EXPECT_FALSE(ipcam::ParseXml(doc, text, TIXML_ENCODING_UNKNOWN));
    EXPECT_EQ(17, doc.ErrorId());
    EXPECT_EQ(3, doc.ErrorRow());
    EXPECT_EQ(1 + 99 * 3, doc.ErrorCol());
    doc.ClearError();
    EXPECT_FALSE(doc.Error());
}

// Each case gives the error the document ends in (0: it parses). The nesting check comes first,
// so a document refused as not well-formed (19) was not found too deep.
TEST(XmlNesting, SkippedConstructsDoNotCount)
{
    const std::string deep = Nested(150);
    struct Case {
        const char* what;
        std::string text;
        int error;
    } cases[] = {
        {"comment", "<a><!--" + deep + "--></a>", 0},
        {"CDATA", "<a><![CDATA[" + deep + "]]></a>", 0},
        {"double-quoted attribute", "<a v=\"" + deep + "\"/>", 19},
        {"single-quoted attribute", "<a v='" + deep + "'/>", 19},
        {"processing instruction ends at its first '>'", "<?pi " + deep + "?><a/>", 17},
        {"doctype ends at its first '>'", "<!DOCTYPE a>" + deep, 17},
        {"declaration value", "<?xml version=\"" + deep + "\"?><a/>", 19},
        {"top-level text ends the document", "<a/> text " + deep, 19},
        {"entities in text", "<r><a>&lt;&amp;&#65;&#x41;</a>" + Nested(99) + "</r>", 0},
        {"closed siblings", "<r>" + Nested(99) + Nested(99) + Nested(99) + "</r>", 0},
    };
    for (const Case& c : cases) {
        CXmlDocument doc;
        bool parsed = ipcam::ParseXml(doc, c.text, TIXML_ENCODING_UNKNOWN);
        EXPECT_EQ(c.error == 0, parsed) << c.what << ": " << doc.ErrorDesc();
        EXPECT_EQ(c.error, doc.ErrorId()) << c.what << ": " << doc.ErrorDesc();
    }
}

// TinyXML's text reader jumps over whole UTF-8 sequences and over numeric references up to the
// next ';': an end tag inside either is not an end tag, and the nesting goes on.
TEST(XmlNesting, HiddenEndTagsStillCount)
{
    std::string utf8, reference, quoted;
    for (int i = 0; i < 101; ++i) {
        utf8 += "<a>\xe0</a>";
        reference += "<a>&#</a>#1;";
        quoted += "<a b=\"&#x\"/></a>x1;\">";
    }
    struct Case {
        const char* what;
        std::string text;
        TiXmlEncoding encoding;
    } cases[] = {
        {"UTF-8 sequence", utf8, TIXML_ENCODING_UTF8},
        {"UTF-8 by byte-order mark", "\xef\xbb\xbf" + utf8, TIXML_ENCODING_UNKNOWN},
        {"UTF-8 by declaration", "<?xml version=\"1.0\"?>" + utf8, TIXML_ENCODING_UNKNOWN},
        {"decimal reference", reference, TIXML_ENCODING_UNKNOWN},
        {"hex reference in an attribute", quoted, TIXML_ENCODING_UNKNOWN},
    };
    for (const Case& c : cases) {
        CXmlDocument doc;
        EXPECT_FALSE(ipcam::ParseXml(doc, c.text, c.encoding)) << c.what;
        EXPECT_EQ(17, doc.ErrorId()) << c.what;
    }
    // Legacy text is read byte by byte: the same text nests two levels.
    CXmlDocument legacy;
    EXPECT_TRUE(ipcam::ParseXml(legacy, "<r>" + utf8 + "</r>", TIXML_ENCODING_LEGACY)) << legacy.ErrorDesc();
}

TEST(XmlNesting, TenMegabytesOfNestingIsRefusedWithoutCrashing)
{
    std::string text;
    text.reserve(10u << 20);
    while (text.size() < (10u << 20)) text += "<element>";
    CXmlDocument doc;
    EXPECT_FALSE(ipcam::ParseXml(doc, text, TIXML_ENCODING_UNKNOWN));
    EXPECT_EQ(17, doc.ErrorId());

    // The same inside a comment is one flat document.
    CXmlDocument comment;
    EXPECT_TRUE(ipcam::ParseXml(comment, "<a><!--" + text + "--></a>", TIXML_ENCODING_UNKNOWN));
}

TEST(XmlNesting, LimitTravelsWithTheDocument)
{
    CXmlDocument doc("named.xml");
    EXPECT_EQ(100, doc.MaxParseDepth());
    doc.SetMaxParseDepth(3);
    CXmlDocument copy(doc);
    EXPECT_EQ(3, copy.MaxParseDepth());
    CXmlDocument assigned;
    assigned = doc;
    EXPECT_EQ(3, assigned.MaxParseDepth());
    EXPECT_TRUE(ipcam::ParseXml(copy, Nested(3), TIXML_ENCODING_UNKNOWN));
    EXPECT_FALSE(ipcam::ParseXml(copy, Nested(4), TIXML_ENCODING_UNKNOWN));
    EXPECT_EQ(17, copy.ErrorId());
    // A later good parse clears the error.
    EXPECT_TRUE(ipcam::ParseXml(copy, "<a/>", TIXML_ENCODING_UNKNOWN));
    EXPECT_EQ(0, copy.ErrorId());
}

TEST(XmlNesting, ParseTakesALengthAndTinyXmlErrorsPassThrough)
{
    const char data[] = "<a><b/></a>garbage";
    CXmlDocument doc;
    EXPECT_TRUE(ipcam::ParseXml(doc, data, 11, TIXML_ENCODING_UNKNOWN));
    ASSERT_NE(nullptr, doc.RootElement());
    EXPECT_STREQ("b", doc.RootElement()->FirstChildElement()->Value());

    CXmlDocument bad;
    EXPECT_FALSE(ipcam::ParseXml(bad, "<a><b></a>", TIXML_ENCODING_UNKNOWN));
    EXPECT_EQ(TiXmlBase::TIXML_ERROR_READING_END_TAG, bad.ErrorId());

    // A UTF-8 lead byte at the very end makes TinyXML step past the text; the parse stays in bounds.
    CXmlDocument tail;
    EXPECT_FALSE(ipcam::ParseXml(tail, "<a>\xf0", TIXML_ENCODING_UTF8));
}

// Random texts from XML fragments: wherever TinyXML builds a tree, the scan must see at least
// its depth, or TinyXML could recurse past the limit; and it must not refuse a clean document.
TEST(XmlNesting, ScanNeverSeesLessThanTinyXml)
{
    const std::vector<std::string> pieces = {
        "<a>", "<b x=\"1\">", "</a>", "</b>", "<c/>", "text", " ", "\n", "<!--", "-->", "<![CDATA[", "]]>",
        "<!D", "<?xml ", "<?pi ", "version=", "encoding=\"latin1\"", "?>", ">", "\"", "'", "&#", "&#x", "x",
        "1", ";", "&amp;", "\xe0", "\xc3\xa9", "\xef\xbb\xbf", "=", "/", "<", "b='", "</",
    };
    std::mt19937 random(20240611);
    const TiXmlEncoding encodings[] = {TIXML_ENCODING_UNKNOWN, TIXML_ENCODING_UTF8, TIXML_ENCODING_LEGACY};
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        size_t count = 1 + random() % 60;
        for (size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        TiXmlEncoding encoding = encodings[round % 3];

        TiXmlDocument plain;
        std::string padded = text + std::string(4, '\0');
        plain.Parse(padded.c_str(), nullptr, encoding);
        int depth = TreeDepth(&plain);
        if (depth == 0) continue;
        // Limit one below TinyXML's depth: the scan must call the text too deep.
        EXPECT_TRUE(ipcam::CheckXmlNesting(padded.c_str(), depth - 1, encoding).tooDeep)
            << "depth " << depth << " encoding " << encoding << " text: " << text;
        // With a fixed encoding and a clean parse the scan sees exactly TinyXML's depth.
        if (encoding != TIXML_ENCODING_UNKNOWN && !plain.Error()) {
            EXPECT_FALSE(ipcam::CheckXmlNesting(padded.c_str(), depth, encoding).tooDeep)
                << "depth " << depth << " encoding " << encoding << " text: " << text;
        }
    }
}

}  // namespace
