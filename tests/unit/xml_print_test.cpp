#include <gtest/gtest.h>
#include <tinyxml.h>

#include <random>
#include <string>

#include "ipcam/XmlDocument.h"

namespace {

std::string TinyXmlPrinted(const TiXmlNode& node)
{
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    node.Accept(&printer);
    return printer.Str();
}

// The plug-in's printer writes what TinyXML's own printer writes, byte for byte: the saved file
// and the documents the server receives are compared and parsed by others.
TEST(XmlPrint, MatchesTinyXmlPrinterOnParsedDocuments)
{
    const char* const texts[] = {
        "<?xml ?><qDVR Delta=\"0\"><Devices ID=\"4784128\" Description=\"Ravik\"><OEM /></Devices></qDVR>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><a/>",
        "<a x='say \"hi\"' y=\"it's\" z=\"&lt;&amp;&gt;\" w=\"&#x41;B\"/>",
        "<a>simple text</a>",
        "<a>&lt;text&gt; &amp; &#xA9; more &amp;#x41;</a>",
        "<a>text<b/>tail</a>",
        "<a><![CDATA[raw <stuff> & things]]></a>",
        "<a><!-- a comment --><b>1</b><!DOCTYPE thing><c><d><e>deep</e></d></c></a>",
        "<a>&#x9;tab&#xA;line&#x1F;</a>",
        "<a b=\"&#x9;&#xA;\">x<![CDATA[y]]>z</a>",
        "<r><e/><e></e><e> </e><e>  spaced  </e></r>",
        "<a v=\"&amp;#x41;\" w=\"a&amp;#x;b\">&amp;#x&#x41;</a>",
    };
    for (const char* text : texts) {
        ipcam::CXmlDocument document;
        document.SetCondenseWhiteSpace(false);
        document.Parse(text);
        ASSERT_FALSE(document.Error()) << text << ": " << document.ErrorDesc();
        EXPECT_EQ(TinyXmlPrinted(document), ipcam::PrintXml(document)) << text;
        if (const TiXmlElement* root = document.RootElement()) {
            EXPECT_EQ(TinyXmlPrinted(*root), ipcam::PrintXml(*root)) << text;
        }
    }
    TiXmlDocument::SetCondenseWhiteSpace(true);
}

// Documents built in memory can hold what no parse yields: any byte in names, values and texts.
TEST(XmlPrint, MatchesTinyXmlPrinterOnBuiltDocuments)
{
    std::mt19937 random(7);
    const std::string alphabet = std::string("ab &<>\"'#x;\t\n\x01\x1f\x7f\xc3\xa9\0&#x", 22);
    auto text = [&] {
        std::string s;
        for (int n = random() % 12; n > 0; --n) s += alphabet[random() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 200; ++round) {
        ipcam::CXmlDocument document;
        document.LinkEndChild(new TiXmlDeclaration("1.0", round % 2 ? "" : "UTF-8", ""));
        std::vector<TiXmlNode*> parents{&document};
        for (int n = 0; n < 40; ++n) {
            TiXmlNode* parent = parents[random() % parents.size()];
            switch (random() % 5) {
                case 0:
                case 1: {
                    auto* element = new TiXmlElement("e" + std::to_string(n));
                    for (int a = random() % 4; a > 0; --a) element->SetAttribute("k" + text(), text());
                    parent->LinkEndChild(element);
                    parents.push_back(element);
                    break;
                }
                case 2: {
                    auto* t = new TiXmlText(text());
                    t->SetCDATA(random() % 4 == 0);
                    parent->LinkEndChild(t);
                    break;
                }
                case 3: parent->LinkEndChild(new TiXmlComment(text().c_str())); break;
                default: parent->LinkEndChild(new TiXmlUnknown()); break;
            }
        }
        ASSERT_EQ(TinyXmlPrinted(document), ipcam::PrintXml(document)) << "round " << round;
    }
}

}  // namespace
