#include <gtest/gtest.h>
#include <tinyxml.h>

#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ipcam/XmlDocument.h"
#include "ipcam/XmlTree.h"

namespace {

// Sets indent and line break explicitly, since the comparison covers every byte of layout.
// Accept() walks whatever node it is given, so a whole document and a single element both work.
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
        "<a><!-- a comment --><b>1</b><?thing?><c><d><e>deep</e></d></c></a>",
        "<a>&#x9;tab&#xA;line&#x1F;</a>",
        "<a b=\"&#x9;&#xA;\">x<![CDATA[y]]>z</a>",
        "<r><e/><e></e><e> </e><e>  spaced  </e></r>",
        "<a v=\"&amp;#x41;\" w=\"a&amp;#x;b\">&amp;#x&#x41;</a>",
    };
    for (const char* text : texts) {
        ipcam::CXmlDocument document;
        document.SetCondenseWhiteSpace(false);
        // Read as the saved file is, as bytes: a reference to a control character, which no
        // server document may carry, reads back from the plug-in's own file.
        document.Parse(text, nullptr, TIXML_ENCODING_LEGACY);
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
    // The explicit length keeps the NUL and what follows it; a plain literal would stop after 18
    // of the 22 characters. Listing '&', '#' and 'x' twice makes hex reference prefixes more
    // likely.
    const std::string alphabet = std::string("ab &<>\"'#x;\t\n\x01\x1f\x7f\xc3\xa9\0&#x", 22);
    auto text = [&] {
        std::string s;
        for (int n = random() % 12; n > 0; --n) s += alphabet[random() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 200; ++round) {
        ipcam::CXmlDocument document;
        document.LinkEndChild(new TiXmlDeclaration("1.0", round % 2 ? "" : "UTF-8", ""));
        // These pointers do not own anything: LinkEndChild hands each node to its parent. With the
        // document itself in the list, texts and several elements can also land at top level.
        std::vector<TiXmlNode*> parents{&document};
        for (int n = 0; n < 40; ++n) {
            TiXmlNode* parent = parents[random() % parents.size()];
            switch (random() % 5) {
                case 0:
                case 1: {
                    auto* element = new TiXmlElement("e" + std::to_string(n));
                    // The "k" prefix keeps the name from being empty when text() returns nothing.
                    for (int a = random() % 4; a > 0; --a) element->SetAttribute("k" + text(), text());
                    parent->LinkEndChild(element);
                    parents.push_back(element);
                    break;
                }
                case 2: {
                    auto* t = new TiXmlText(text());
                    // About one text in four becomes CDATA, which is printed raw instead of
                    // escaped.
                    t->SetCDATA(random() % 4 == 0);
                    parent->LinkEndChild(t);
                    break;
                }
                // Passing c_str() ends the comment at the first NUL, unlike the texts above, which
                // are built from the full string.
                case 3: parent->LinkEndChild(new TiXmlComment(text().c_str())); break;
                default: parent->LinkEndChild(new TiXmlUnknown()); break;
            }
        }
        ASSERT_EQ(TinyXmlPrinted(document), ipcam::PrintXml(document)) << "round " << round;
    }
}

// The device description is built as an ipcam::XmlTree; printed, it must be the text TinyXML
// prints for the same document built with TinyXML: attributes set again keep their place, numbers
// print as TinyXML's, and shared TinyXML elements (with texts, CDATA and comments) print at the
// depth they are linked at.
TEST(XmlPrint, DescriptionTreePrintsAsTheSameTinyXmlDocument)
{
    std::mt19937 random(11);
    // NUL must stay the last of the 18 characters: text(true) leaves it out by drawing from the
    // first 17.
    const std::string alphabet = std::string("ab &<>\"'#x;\t\n\x01\x7f\xc3\xa9\0", 18);
    auto text = [&](bool parsed = false) {
        std::string s;
        for (int n = random() % 10; n > 0; --n) s += alphabet[random() % (alphabet.size() - (parsed ? 1 : 0))];
        return s;
    };
    // Six names over 60 steps repeat often, so attributes get overwritten in place. Two of them
    // hold characters that need escaping in a name.
    const char* const names[] = {"Number", "ID", "k&<", "q\"'", "BufSizeSamples", "HttpConfigOptions"};
    const int numbers[] = {0, -1, 7, 4784128, INT_MAX, INT_MIN};
    // Kept elements come from parsed documents, which hold no NUL (TinyXML's copy would end there).
    auto shared = [&] {
        auto element = std::make_shared<TiXmlElement>("Schedule");
        element->SetAttribute("Text", text(true));
        for (int n = random() % 4; n > 0; --n) {
            switch (random() % 4) {
                // LinkEndChild returns the linked node as a TiXmlNode, hence ToElement() before
                // the attribute can be set.
                case 0: element->LinkEndChild(new TiXmlElement("Entry"))->ToElement()->SetAttribute("Record", 1); break;
                case 1: {
                    auto* t = new TiXmlText(text(true));
                    t->SetCDATA(random() % 3 == 0);
                    element->LinkEndChild(t);
                    break;
                }
                case 2: element->LinkEndChild(new TiXmlComment(text(true).c_str())); break;
                default: element->LinkEndChild(new TiXmlElement("Empty")); break;
            }
        }
        return std::shared_ptr<const TiXmlElement>(std::move(element));
    };
    for (int round = 0; round < 200; ++round) {
        TiXmlDocument document;
        document.LinkEndChild(new TiXmlDeclaration("", "", ""));
        ipcam::XmlTree tree;
        tree.Declare();
        // Each pair holds an element and its counterpart in the tree. Every step below must change
        // both sides alike, or the printed texts differ for reasons unrelated to the printer.
        std::vector<std::pair<TiXmlElement*, ipcam::XmlNode*>> elements;
        auto* root = new TiXmlElement("qDVR");
        document.LinkEndChild(root);
        elements.emplace_back(root, tree.AddRoot("qDVR"));
        for (int n = 0; n < 60; ++n) {
            // The pair is copied, not bound by reference, because emplace_back below may
            // reallocate the vector while element and node are still in use.
            auto [element, node] = elements[random() % elements.size()];
            const char* name = names[random() % (sizeof names / sizeof *names)];
            switch (random() % 5) {
                case 0: {
                    // Filled before it is linked, as the description's code does.
                    const std::string child = "e" + std::to_string(n);
                    auto* made = new TiXmlElement(child);
                    ipcam::XmlNode* madeNode = node->Make(child.c_str());
                    elements.emplace_back(made, madeNode);
                    element->LinkEndChild(made);
                    node->LinkEndChild(madeNode);
                    break;
                }
                case 1: {
                    const std::string value = text();
                    // The string overload carries the full length, so a value can hold a NUL.
                    element->SetAttribute(std::string(name), value);
                    node->SetAttribute(name, value);
                    break;
                }
                case 2: {
                    const int value = numbers[random() % (sizeof numbers / sizeof *numbers)];
                    element->SetAttribute(name, value);
                    node->SetAttribute(name, value);
                    break;
                }
                case 3: {
                    std::shared_ptr<const TiXmlElement> kept = shared();
                    // TinyXML clones the element here, while the tree is given the shared pointer.
                    // The local pointer ends with this case, before anything is printed. The kept
                    // element is not added to elements, so no later step alters it.
                    element->InsertEndChild(*kept);
                    node->InsertEndChild(kept);
                    break;
                }
                default: {
                    // Exercises the C string overload, including an empty value.
                    const char* value = random() % 2 ? "0,180" : "";
                    element->SetAttribute(name, value);
                    node->SetAttribute(name, value);
                    break;
                }
            }
        }
        ASSERT_EQ(TinyXmlPrinted(document), ipcam::PrintXml(tree)) << "round " << round;
        // Lookup has to agree too. ASSERT_STREQ accepts two null pointers as equal, which covers
        // rounds where the root never got a "Number".
        ASSERT_STREQ(root->Attribute("Number"), elements.front().second->Attribute("Number")) << "round " << round;
    }
}

}  // namespace
