/*
 * Tests how ParseXml accepts or refuses XML text, and how XmlIntactPrefix salvages the start of
 * damaged text. The encoding argument picks the rules: TIXML_ENCODING_UNKNOWN demands UTF-8 and
 * legal characters, while TIXML_ENCODING_LEGACY takes the bytes as they are and still checks the
 * structure. A result is judged by the return value, the error number and text in the document,
 * and the tree, which has to be empty after a refusal. The salvage tests pass the prefix back
 * through ParseXml, so a prefix counts as good only if it is a document by itself.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <random>
#include <string>

#include "ipcam/XmlDocument.h"
#include "ipcam/XmlScan.h"
#include "ipcam/XmlTree.h"

namespace {

using ipcam::CXmlDocument;

// Short names for the two errors that fill the table below. They are kept apart so that a case
// fails when text is refused for the wrong reason, such as a stray byte reported as a structural
// fault.
constexpr int kNotWellFormed = ipcam::kXmlErrorNotWellFormed;
constexpr int kNotUtf8 = ipcam::kXmlErrorNotUtf8;

// Builds a whole document whose Device element carries the given number of attributes, to test
// both sides of the 256 limit. The names differ (count 2 gives a0="0" a1="1"), so a refusal cannot
// come from a duplicate attribute.
std::string Attributes(int count)
{
    std::string text = "<qDVR Delta=\"1\"><Devices ID=\"4784128\"><Device";
    for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return text + "/></Devices></qDVR>";
}

// Documents as the server may send them (encoding unknown, taken as UTF-8): each is refused
// whole with its error, or parsed. TinyXML on its own reads every refused one without an error.
TEST(XmlScan, DocumentsThatAreNotWellFormedXmlOrNotUtf8AreRefused)
{
    struct Case {
        const char* what;
        // A std::string rather than a pointer, because the attribute cases are built at run time
        // by Attributes().
        std::string text;
        int error;  // 0: parses
    } cases[] = {
        // Structure.
        {"unquoted value (deleted device 1)",
         "<qDVR Delta=\"1\"><Devices ID=\"4784128\"><Device Number=1 ipAddress=\"\"/></Devices></qDVR>",
         kNotWellFormed},
        {"attributes run together", "<a b=\"1\"c=\"2\"/>", kNotWellFormed},
        {"'<' in a value", "<a b=\"x<y\"/>", kNotWellFormed},
        {"bare '&'", "<a>AT&T</a>", kNotWellFormed},
        {"unknown entity", "<a b=\"&nbsp;\"/>", kNotWellFormed},
        {"reference without digits", "<a>&#;</a>", kNotWellFormed},
        {"reference with two x (TinyXML: a NUL)", "<a>&#xx;</a>", kNotWellFormed},
        {"reference with two #", "<a b=\"&##1;\"/>", kNotWellFormed},
        {"second root element", "<a/><b/>", kNotWellFormed},
        {"text after the root", "<a/>tail", kNotWellFormed},
        {"end tag outside the root", "<a/></b>", kNotWellFormed},
        {"declaration alone", "<?xml version=\"1.0\"?>", kNotWellFormed},
        {"declaration after the root", "<a/><?xml version=\"1.0\"?>", kNotWellFormed},
        {"declaration inside an element", "<a><?xml version=\"1.0\"?></a>", kNotWellFormed},
        {"declaration version 2", "<?xml version=\"2\"?><a/>", kNotWellFormed},
        {"declaration out of order", "<?xml encoding=\"UTF-8\" version=\"1.0\"?><a/>", kNotWellFormed},
        {"declaration unquoted", "<?xml version=1.0?><a/>", kNotWellFormed},
        {"declaration not closed", "<?xml version=\"1.0\"", kNotWellFormed},
        {"processing instruction named xml...", "<?xml-stylesheet href=\"s.css\"?><a/>", kNotWellFormed},
        {"processing instruction with '>'", "<?pi a>b?><a/>", kNotWellFormed},
        {"processing instruction not closed", "<a/><?pi", kNotWellFormed},
        {"comment with \"--\"", "<a><!-- a -- b --></a>", kNotWellFormed},
        {"comment not closed", "<a/><!-- open", kNotWellFormed},
        {"CDATA outside the root", "<![CDATA[x]]><a/>", kNotWellFormed},
        {"internal subset", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", kNotWellFormed},
        {"doctype inside an element", "<a><!DOCTYPE a></a>", kNotWellFormed},
        {"doctype after the root", "<a/><!DOCTYPE a>", kNotWellFormed},
        {"doctype with '>' in a literal", "<!DOCTYPE a SYSTEM \"a>b\"><a/>", kNotWellFormed},
        {"markup XML does not have", "<!ELEMENT a ANY><a/>", kNotWellFormed},
        {"\"]]>\" in text", "<a>]]></a>", kNotWellFormed},
        // Characters.
        {"control character in text", "<a>\x01</a>", kNotWellFormed},
        {"control character in a value", "<a b=\"\x1f\"/>", kNotWellFormed},
        {"vertical tab as white space", "<a\vb=\"1\"/>", kNotWellFormed},
        {"DEL in a name", "<a\x7f/>", kNotWellFormed},
        {"U+FFFE in text", "<a>\xef\xbf\xbe</a>", kNotWellFormed},
        {"byte-order mark inside a tag", "<a \xef\xbb\xbf b=\"1\"/>", kNotWellFormed},
        {"reference to a control character", "<a>&#1;</a>", kNotWellFormed},
        {"reference to a surrogate", "<a>&#xD800;</a>", kNotWellFormed},
        {"reference above U+10FFFF", "<a b=\"&#x110000;\"/>", kNotWellFormed},
        {"reference that overflows", "<a>&#99999999999999999999;</a>", kNotWellFormed},
        {"× cannot start a name", "<\xc3\x97/>", kNotWellFormed},
        // UTF-8.
        {"Latin-1 byte in a value (was saved as it came)", "<a b=\"caf\xe9\"/>", kNotUtf8},
        {"lead byte before the quote (swallows it)", "<a b=\"\xc3\"/>", kNotUtf8},
        {"lead byte before an end tag", "<a>\xe0</a>", kNotUtf8},
        {"continuation byte alone", "<a>\x80</a>", kNotUtf8},
        {"overlong '/'", "<a>\xc0\xaf</a>", kNotUtf8},
        {"overlong three bytes", "<a>\xe0\x80\xaf</a>", kNotUtf8},
        {"surrogate", "<a>\xed\xa0\x80</a>", kNotUtf8},
        {"above U+10FFFF", "<a>\xf4\x90\x80\x80</a>", kNotUtf8},
        {"invalid in a name", "<a\xff/>", kNotUtf8},
        {"invalid in a comment", "<a><!-- \xfe --></a>", kNotUtf8},
        {"invalid in CDATA", "<a><![CDATA[\xc3]]></a>", kNotUtf8},
        // Accepted: what the server and the plug-in write.
        {"the plug-in's own frame", "<?xml ?>\n<qDVR Delta=\"0\">\n    <Devices ID=\"4784128\" />\n</qDVR>\n", 0},
        {"full declaration, comments, doctype, processing instructions",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!-- head -->\n<!DOCTYPE qDVR SYSTEM "
         "\"q.dtd\">\n<qDVR><?pi data?><!----></qDVR>\n<!-- tail --><?end?>\n",
         0},
        {"byte-order mark", "\xef\xbb\xbf<?xml version=\"1.0\"?><a/>", 0},
        {"white space before the declaration", "\n  <?xml version=\"1.0\"?><a/>", 0},
        {"entities and references", "<a b='x\"y' c=\"&lt;&amp;&gt;&quot;&apos;&#233;&#x1F600;&#9;\">a > b</a>", 0},
        {"CDATA with markup", "<a><![CDATA[<raw>&]]>]></a>", 0},
        {"non-ASCII names and text", "<cam\xc3\xa9ra nom=\"Entr\xc3\xa9" "e\">\xe2\x82\xac \xf0\x9f\x98\x80</cam\xc3\xa9ra>", 0},
        {"byte-order mark as text in content", "<a>x<b/>\xef\xbb\xbf<c/></a>", 0},
        {"end tag with white space", "<a><b></b\n></a >", 0},
        {"256 attributes", Attributes(256), 0},
        {"257 attributes", Attributes(257), ipcam::kXmlErrorTooManyAttributes},
    };
    for (const Case& c : cases) {
        // A new document for each case, so that no error or tree is carried over from the case
        // before.
        CXmlDocument document;
        const bool parsed = ipcam::ParseXml(document, c.text, TIXML_ENCODING_UNKNOWN);
        EXPECT_EQ(c.error == 0, parsed) << c.what << ": " << document.ErrorDesc();
        // Checked for accepted cases too: their error number has to be 0, so a parse that returns
        // true but leaves an error behind fails here.
        EXPECT_EQ(c.error, document.ErrorId()) << c.what << ": " << document.ErrorDesc();
        if (!parsed) {
            // A refused text must leave no partial tree, or a caller could go on with the half
            // that was read before the fault.
            EXPECT_EQ(nullptr, document.FirstChild()) << c.what;
        }
    }
}

TEST(XmlScan, ErrorsSayWhatAndWhere)
{
    // One document serves all the parses in this test, so each failure also has to replace the
    // message and position that the one before it left.
    CXmlDocument document;
    EXPECT_FALSE(ipcam::ParseXml(document, "<qDVR Delta=\"1\">\n  <Device Number=1/>\n</qDVR>", TIXML_ENCODING_UNKNOWN));
    // Columns count from 1. In the second line two spaces and "<Device " fill columns 1 to 10 and
    // "Number=" fills 11 to 17, so the bare 1 stands in column 18.
    EXPECT_STREQ("Not well-formed XML: an attribute value without quotes (line 2, column 18).", document.ErrorDesc());
    EXPECT_EQ(2, document.ErrorRow());
    EXPECT_EQ(18, document.ErrorCol());

    EXPECT_FALSE(ipcam::ParseXml(document, "<a b=\"caf\xe9\"/>", TIXML_ENCODING_UNKNOWN));
    // The position is that of the bad byte itself: <a b="caf takes nine columns, and \xe9 is the
    // tenth.
    EXPECT_STREQ("Not UTF-8: bytes that are not UTF-8 (line 1, column 10).", document.ErrorDesc());

    EXPECT_FALSE(ipcam::ParseXml(document, "<r>" + Attributes(300000) + "</r>", TIXML_ENCODING_UNKNOWN));
    // The position is the '<' of the element, not the attribute that went over the limit: "<r>"
    // takes 3 columns, the qDVR tag 16 and the Devices tag 22, so Device starts in column 42.
    EXPECT_STREQ("An element has more than 256 attributes (line 1, column 42).", document.ErrorDesc());

    // The limits come first, also after a fault earlier in the text.
    EXPECT_FALSE(ipcam::ParseXml(document, "<a b=1>" + Attributes(257) + "</a>", TIXML_ENCODING_UNKNOWN));
    // The unquoted b=1 comes first in the text, yet the error is the one for the attribute count,
    // so a caller can rely on this number whenever a limit is exceeded.
    EXPECT_EQ(ipcam::kXmlErrorTooManyAttributes, document.ErrorId());
}

// Accepted text is read as UTF-8 whatever it declares: a reference is one character, never a
// byte of its own in the tree (and so in the saved file).
TEST(XmlScan, AcceptedTextIsReadAsUtf8)
{
    for (const char* text : {"<a b=\"&#233;\"/>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"&#233;\"/>"}) {
        CXmlDocument document;
        ASSERT_TRUE(ipcam::ParseXml(document, text, TIXML_ENCODING_UNKNOWN)) << text << ": " << document.ErrorDesc();
        // U+00E9 is the two bytes C3 A9 in UTF-8. Following the ISO-8859-1 declaration of the
        // second text would give the single byte E9 instead.
        EXPECT_STREQ("\xc3\xa9", document.RootElement()->Attribute("b")) << text;
    }
}

// The saved file is read as the bytes the plug-in printed, from the server and the cameras: its
// structure is checked, its bytes are not, and whatever a description holds reads back as it was.
TEST(XmlScan, TheFileProfileTakesBytesAndReadsBackWhatThePrinterWrote)
{
    CXmlDocument bytes;
    // The byte C3 just before the quote is the lead byte of a two-byte UTF-8 character. Read as
    // UTF-8 it would take the quote with it and the value would not end there; read as single
    // bytes, the quote still closes the value.
    ASSERT_TRUE(ipcam::ParseXml(bytes, "<a b=\"caf\xe9\xc3\">&#x01;</a>", TIXML_ENCODING_LEGACY)) << bytes.ErrorDesc();
    EXPECT_STREQ("caf\xe9\xc3", bytes.RootElement()->Attribute("b"));
    // The same kind of reference is refused in the UTF-8 profile (see &#1; in the table), but here
    // it has to come back as the byte 01.
    EXPECT_STREQ("\x01", bytes.RootElement()->GetText());
    CXmlDocument unquoted;
    EXPECT_FALSE(ipcam::ParseXml(unquoted, "<a b=1/>", TIXML_ENCODING_LEGACY));
    EXPECT_EQ(kNotWellFormed, unquoted.ErrorId());

    // A fixed seed makes the 200 rounds the same on each run, so a failing value can be produced
    // again.
    std::mt19937 random(20270104);
    for (int round = 0; round < 200; ++round) {
        ipcam::XmlTree tree;
        tree.Declare();
        ipcam::XmlNode* root = tree.AddRoot("qDVR");
        std::vector<std::string> values;
        for (int i = 0; i < 8; ++i) {
            std::string value;
            // Gives 0 to 11 bytes, each from 1 to 255, so empty values, quotes, '<', '&', line
            // breaks and broken UTF-8 can all turn up. Zero is left out because Attribute() hands
            // the value back as a C string, which would end at it.
            for (size_t n = random() % 12; n > 0; --n) value += static_cast<char>(1 + random() % 255);
            values.push_back(value);
            ipcam::XmlNode* device = root->LinkEndChild(root->Make("Device"));
            device->SetAttribute("Name", value);
        }
        const std::string text = ipcam::PrintXml(tree);
        CXmlDocument document;
        ASSERT_TRUE(ipcam::ParseXml(document, text, TIXML_ENCODING_LEGACY)) << document.ErrorDesc() << "\n" << text;
        // Counts the devices read back and pairs each with the value written at that place. A
        // surplus device makes at() throw, and a missing one shows in the count after the loop.
        size_t i = 0;
        for (const TiXmlElement* device = document.RootElement()->FirstChildElement("Device"); device;
             device = device->NextSiblingElement("Device"), ++i)
            EXPECT_EQ(values.at(i), device->Attribute("Name")) << text;
        EXPECT_EQ(values.size(), i);
    }
}

// The beginning of a damaged text that was read in full, down to a level, closed again.
TEST(XmlScan, IntactPrefixKeepsWhatWasReadInFull)
{
    const std::string full = "<?xml ?>\n<qDVR Delta=\"0\">\n    <Devices ID=\"1\">\n        <Device Number=\"1\">\n"
                             "            <Video Inputs=\"1\" />\n        </Device>\n        <Device Number=\"2\" />\n"
                             "        <Device Number=\"3\">\n            <Video Inputs=\"1\" />\n        </Device>\n"
                             "    </Devices>\n</qDVR>\n";
    // Parses a prefix and joins the Number of each Device found, so "12" means that devices 1 and
    // 2 survived. A missing root or Devices element also gives "", which is why the cuts that must
    // leave nothing compare the prefix itself.
    auto devicesIn = [](const std::string& prefix) {
        CXmlDocument document;
        EXPECT_TRUE(ipcam::ParseXml(document, prefix, TIXML_ENCODING_LEGACY)) << document.ErrorDesc() << prefix;
        std::string numbers;
        const TiXmlElement* root = document.RootElement();
        const TiXmlElement* devices = root ? root->FirstChildElement("Devices") : nullptr;
        for (const TiXmlElement* d = devices ? devices->FirstChildElement("Device") : nullptr; d;
             d = d->NextSiblingElement("Device"))
            numbers += d->Attribute("Number");
        return numbers;
    };
    auto prefixAt = [&](size_t cut) {
        return ipcam::XmlIntactPrefix(full.substr(0, cut), 2, 100, 256, TIXML_ENCODING_LEGACY);
    };
    const size_t second = full.find("<Device Number=\"2\""), third = full.find("<Device Number=\"3\"");
    // The search starts at device 3 because device 1 has an end tag as well. Adding 9, the length
    // of "</Device>", gives the first offset after the tag, so a cut there keeps the tag whole.
    const size_t thirdEnd = full.find("</Device>", third) + 9;
    EXPECT_EQ("", devicesIn(prefixAt(full.find("<Devices"))));  // the root alone
    EXPECT_EQ("1", devicesIn(prefixAt(second + 10)));         // cut inside device 2's tag
    EXPECT_EQ("12", devicesIn(prefixAt(third + 30)));        // cut inside device 3
    // The text now ends in "</Devi". The Video inside device 3 was complete, but the device is
    // dropped whole, as a kept one would look finished while lacking its end.
    EXPECT_EQ("12", devicesIn(prefixAt(thirdEnd - 3)));      // inside its end tag
    EXPECT_EQ("123", devicesIn(prefixAt(thirdEnd)));          // right after it
    EXPECT_EQ("123", devicesIn(prefixAt(full.size())));       // the whole text
    EXPECT_EQ("", prefixAt(5));                                // inside the declaration: nothing
    // The text ends in "<qDVR ", so no element has been opened in full and there is nothing to
    // close.
    EXPECT_EQ("", prefixAt(full.find("<qDVR") + 6));           // inside the root's tag: nothing

    // Damage other than a cut: the prefix ends before the first fault, or the first place TinyXML stops.
    std::string flipped = full;
    // "Number=" is 7 characters long, so this overwrites the opening quote of the value and puts
    // the fault inside the start tag of device 3.
    flipped[flipped.find("Number=\"3\"") + 7] = '<';
    EXPECT_EQ("12", devicesIn(ipcam::XmlIntactPrefix(flipped, 2, 100, 256, TIXML_ENCODING_LEGACY)));
    std::string wrongEnd = full;
    // Changes the first end tag, that of device 1, and keeps its length. Device 1 then never ends
    // properly, so it is lost, and the intact devices after it are not picked up either.
    wrongEnd.replace(wrongEnd.find("</Device>"), 9, "</Devixe>");
    EXPECT_EQ("", devicesIn(ipcam::XmlIntactPrefix(wrongEnd, 2, 100, 256, TIXML_ENCODING_LEGACY)));
}

}  // namespace
