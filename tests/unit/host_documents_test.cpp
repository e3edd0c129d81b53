/*
 * Checks how the plug-in's device manager handles the XML it exchanges with its host: the
 * documents it sends, what configuration and write documents may change, and what it restores from
 * and saves to its file. Text goes in through a parsed document, a posted message or the saved
 * file that Open reads. The effects are then read from the fakes and from HostRecorder, which
 * keeps the documents and log lines sent. The recorder accumulates until Clear is called, so
 * counts in a test are running totals unless it clears first.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "HostRecorder.h"
#include "LoopFakes.h"
#include "TempDir.h"
#include "ipcam/XmlDocument.h"
#include "plugin/Msg.h"
#include "plugin/RavikIpInstance.h"

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// but the helper reports no error of its own.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Member order matters: the manager is built from the identity, the scheduler and the executor, so
// they are declared before it. Members are destroyed in reverse, so the manager goes first, while
// the objects it was given by reference still exist.
struct HostDocuments : ::testing::Test {
    HostRecorder host;
    TestIdentity identity;
    FakeScheduler scheduler;
    // Ownership passes to the manager through the unique_ptr in the next member. This raw pointer
    // only lets tests look at the fake and must not be deleted here.
    FakeExecutor* executor = new FakeExecutor;
    TestManager manager{identity, scheduler, std::unique_ptr<ipcam::IHttpRequestExecutor>(executor)};

    // The result of Parse is not checked, so malformed text still reaches ParseConfiguration. The
    // tests of refused documents depend on that to see the logged error.
    void Configure(const std::string& text)
    {
        ipcam::CXmlDocument document;
        document.Parse(text.c_str());
        manager.ParseConfiguration(document, false);
    }
    // The cast is unchecked and relies on the manager holding only FakeDevice objects. A null
    // result stays null, so tests can compare it with nullptr.
    FakeDevice* Device(int number) { return static_cast<FakeDevice*>(manager.GetDevice(number)); }
    // Counts every configuration document sent, the Modules one included, not only device
    // descriptions. Before the two colons only namespaces and types are looked up, so the name
    // means the namespace here even though the fixture has a member called host.
    size_t Descriptions() { return host.Count(host::kClassConfigXml); }
};

// The delta text is pasted straight after the tag name, so it must bring its own leading space and
// quotes, as in ' Delta="1"'. An empty string gives a root without the attribute.
std::string DevicesDoc(const std::string& delta, const std::string& devices)
{
    return "<qDVR" + delta + "><Devices ID=\"4784128\">" + devices + "</Devices></qDVR>";
}

TEST(HostDocumentsGolden, ModulesAndEmptyDescription)
{
    // The plug-in's own identity names its file relative to the server's directory.
    TempDir dir("ravik-golden");
    // The working directory belongs to the whole process, so it is remembered here and put back at
    // the end for the tests that follow.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    {
        // The inner block destroys the manager and the recorder before the working directory is
        // changed back.
        HostRecorder host;
        DefaultCredentialSettings settings;
        RavikIpInstance identity(settings);
        FakeScheduler scheduler;
        TestManager manager(identity, scheduler);
        manager.Open();
        const auto docs = host.Documents(host::kClassConfigXml);
        ASSERT_EQ(docs.size(), 2u);
        EXPECT_EQ(docs[0],
                  "<?xml ?>\n"
                  "<qDVR Delta=\"0\">\n"
                  "    <Modules>\n"
                  "        <Module Name=\"RavikPI\" ID=\"4784128\" Version=\"23.09.9.0\" />\n"
                  "    </Modules>\n"
                  "</qDVR>\n");
        std::string oem;
        for (const char* brand : {"Pelloran", "Ostrel Basics", "KELDA", "Sunder Arc", "Jandor Prime"}) {
            // Converting to std::string makes this compare the text; two char pointers would
            // compare addresses. Only this brand's row carries its own credentials, the others
            // repeat the defaults.
            const bool row3 = std::string(brand) == "Sunder Arc";
            oem += std::string("        <OEM Description=\"") + brand + "\" DefaultUsername=\"" +
                   (row3 ? "root" : settings.username) + "\" DefaultPassword=\"" + (row3 ? "wren" : "mango") +
                   "\" />\n";
        }
        const std::string description = "<?xml ?>\n"
                                        "<qDVR Delta=\"0\">\n"
                                        "    <Devices ID=\"4784128\" Description=\"Ravik\" MaxDevices=\"255\" "
                                        "DefaultUsername=\"" +
                                        settings.username +
                                        "\" DefaultPassword=\"mango\" HttpConfigOptions=\"2,1,3\" "
                                        "DefaultPort=\"80\">\n" +
                                        oem +
                                        "    </Devices>\n"
                                        "</qDVR>\n";
        EXPECT_EQ(docs[1], description);
        // A missing file gives an empty description, which is saved.
        EXPECT_EQ(ReadFile("ravikIpPI.xml"), description);
    }
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(HostDocuments, HttpConfigOptionsPutThePreferredModeFirst)
{
    // The chosen mode moves to the front and the other two keep ascending order: mode 3 gives
    // "3,1,2", not a rotation or a swap with the first.
    for (auto [mode, expected] : {std::pair<int, const char*>{2, "2,1,3"}, {1, "1,2,3"}, {3, "3,1,2"}}) {
        identity.httpOption = mode;
        // Without this, at(0) below would return the document of the first pass every time.
        host.Clear();
        manager.SendDeviceDescription();
        EXPECT_NE(host.Documents(host::kClassConfigXml).at(0).find(std::string("HttpConfigOptions=\"") + expected + "\""),
                  std::string::npos)
            << mode;
    }
    // With -1 the attribute is left out altogether rather than sent empty.
    identity.httpOption = -1;
    host.Clear();
    manager.SendDeviceDescription();
    EXPECT_EQ(host.Documents(host::kClassConfigXml).at(0).find("HttpConfigOptions"), std::string::npos);
}

// Delta 0 applies the global settings but creates no device, and Delta 1 does the reverse. With
// Delta absent or not a number neither happens, and a Devices element with another ID is ignored
// even under Delta 1.
TEST_F(HostDocuments, DeltaDecidesWhatAServerDocumentMayDo)
{
    const std::string device = "<Device Number=\"1\" ipAddress=\"127.0.0.1\"/>";
    const std::string globals = "<Servers><Server><Globals IPCameraNTPAddress=\"10.0.0.1\" SecondsPerConnect=\"42\"/></Server></Servers>";
    struct Case {
        const char* what;
        std::string doc;
        bool creates;
        const char* ntp;
    } cases[] = {
        {"no Delta", "<qDVR><Devices ID=\"4784128\">" + device + "</Devices>" + globals + "</qDVR>", false, ""},
        {"Delta 0", "<qDVR Delta=\"0\"><Devices ID=\"4784128\">" + device + "</Devices>" + globals + "</qDVR>", false,
         "10.0.0.1"},
        {"Delta 1", "<qDVR Delta=\"1\"><Devices ID=\"4784128\">" + device + "</Devices>" + globals + "</qDVR>", true, ""},
        {"Delta not a number", "<qDVR Delta=\"x\"><Devices ID=\"4784128\">" + device + "</Devices></qDVR>", false, ""},
        {"another plug-in", "<qDVR Delta=\"1\"><Devices ID=\"4784129\">" + device + "</Devices></qDVR>", false, ""},
    };
    for (const auto& c : cases) {
        // Each case gets its own identity and manager, so an address or a device taken over in one
        // case cannot satisfy the next.
        TestIdentity local;
        FakeScheduler sched;
        TestManager m(local, sched);
        ipcam::CXmlDocument document;
        document.Parse(c.doc.c_str());
        m.ParseConfiguration(document, false);
        EXPECT_EQ(m.GetDevice(1) != nullptr, c.creates) << c.what;
        EXPECT_EQ(local.m_ntpAddress, c.ntp) << c.what;
        // Both values come from the same Globals element, so the NTP address tells which is
        // expected: 42 where the element was applied, otherwise the default of 300.
        EXPECT_EQ(local.GetSecondsPerConnect(), std::string(c.ntp).empty() ? 300 : 42) << c.what;
    }
}

TEST_F(HostDocuments, DeviceNumbersAndRemoval)
{
    Configure(DevicesDoc(" Delta=\"1\"",
                         "<Device Number=\"0\" ipAddress=\"a\"/><Device Number=\"1\" ipAddress=\"a\"/>"
                         "<Device Number=\"255\" ipAddress=\"b\"/><Device Number=\"256\" ipAddress=\"c\"/>"
                         "<Device Number=\"257\" ipAddress=\"d\"/><Device ipAddress=\"e\"/>"));
    EXPECT_NE(Device(1), nullptr);
    EXPECT_NE(Device(255), nullptr);
    EXPECT_EQ(Device(256), nullptr);
    // Of the six elements only 1 and 255 create a device; 0, 257 and the element without a number
    // are passed over without a log line.
    EXPECT_EQ(identity.created.size(), 2u);
    EXPECT_EQ(host.LogLines(LogError).size(), 1u);  // 256 is refused with a line
    // One description goes out for the whole document, not one for each device created.
    EXPECT_EQ(Descriptions(), 1u);

    // An empty address removes a device that exists. Number 3 never existed, so it is neither
    // created nor reported as removed.
    Configure(DevicesDoc(" Delta=\"1\"", "<Device Number=\"1\" ipAddress=\"\"/><Device Number=\"3\" ipAddress=\"\"/>"));
    EXPECT_EQ(Device(1), nullptr);
    EXPECT_EQ(identity.removed, (std::vector<int>{1}));
    EXPECT_EQ(Descriptions(), 2u);
}

TEST_F(HostDocuments, EveryDeviceAServerDocumentCreatesIsNewAndExistingOnesAreConfigured)
{
    Configure(DevicesDoc(" Delta=\"1\"", "<Device Number=\"2\" ipAddress=\"a\"/>"));
    ASSERT_NE(Device(2), nullptr);
    // Drops the flag recorded when device 2 was created, so the check at the end sees the second
    // document only.
    Device(2)->configureFlags.clear();
    // The existing device stands between two new ones, so a "new" flag carried over from device 1
    // would show up in device 2's record.
    Configure(DevicesDoc(" Delta=\"1\"",
                         "<Device Number=\"1\" ipAddress=\"a\"/><Device Number=\"2\" ipAddress=\"b\"/>"
                         "<Device Number=\"3\" ipAddress=\"c\"/>"));
    EXPECT_EQ(Device(1)->GetConfigMode(), 2);
    EXPECT_EQ(Device(3)->GetConfigMode(), 2);
    EXPECT_EQ(Device(1)->configureFlags, (std::vector<int>{1}));
    EXPECT_EQ(Device(3)->configureFlags, (std::vector<int>{1}));
    EXPECT_EQ(Device(2)->configureFlags, (std::vector<int>{0}));  // after a new device, still the server's
}

TEST_F(HostDocuments, NtpAddressReachesDevicesOnlyWhenItChanges)
{
    Configure(DevicesDoc(" Delta=\"1\"", "<Device Number=\"1\" ipAddress=\"a\"/>"));
    const std::string globals =
        "<qDVR Delta=\"0\"><Servers><Server><Globals IPCameraNTPAddress=\"ntp.local\"/></Server></Servers></qDVR>";
    Configure(globals);
    // The second pass brings the address already held, so the device's change counter stays at
    // one.
    Configure(globals);
    EXPECT_EQ(Device(1)->ntpChanges, 1);
}

TEST_F(HostDocuments, SavedFileRestoresDevicesAndSetsLimits)
{
    {
        std::ofstream out(identity.configFile);
        out << DevicesDoc(" Delta=\"0\"",
                          "<Device Number=\"1\" ipAddress=\"a\"/><Device Number=\"2\" ipAddress=\"b\"/>"
                          "<Device Number=\"4\" ipAddress=\"c\"/>");
    }
    manager.Open();
    // The first number follows the devices restored: three give 6 here, and the damaged file's two
    // give 4.
    EXPECT_EQ(executor->limits, (std::vector<std::pair<int, unsigned>>{{6, 4096}}));
    EXPECT_EQ(scheduler.stats.limit, 4096u);
    ASSERT_NE(Device(4), nullptr);
    // A device restored from the file has mode 0, while one created by a server document has mode
    // 2; both are configured with flag 1.
    EXPECT_EQ(Device(4)->GetConfigMode(), 0);
    EXPECT_EQ(Device(4)->configureFlags, (std::vector<int>{1}));
    EXPECT_TRUE(executor->logger);
    // Sent: Modules, then the description (once: configuring reports a change and Open sends again).
    const auto docs = host.Documents(host::kClassConfigXml);
    ASSERT_GE(docs.size(), 2u);
    const std::string saved = ReadFile(identity.configFile);
    EXPECT_NE(saved.find("<Device Number=\"4\" Credentials=\"stored\" />"), std::string::npos) << saved;
    EXPECT_EQ(docs.back().find("Credentials"), std::string::npos);  // credentials only in the file
}

// A saved file cut short restores the devices written in full before the cut; its bytes are kept
// beside it and the new file holds what was restored.
TEST_F(HostDocuments, ADamagedSavedFileRestoresTheDevicesBeforeTheDamage)
{
    const std::string full = "<?xml ?>\n" + DevicesDoc(" Delta=\"0\"",
                                                        "<Device Number=\"1\" ipAddress=\"a\"/>"
                                                        "<Device Number=\"2\" ipAddress=\"b\"><Video Inputs=\"1\"/></Device>"
                                                        "<Device Number=\"3\" ipAddress=\"c\"><Video Inputs=\"1\"/></Device>");
    // Finds device 3 first, then the first Video element after it. The cut thus falls right behind
    // that device's start tag, which is complete but never closed, while devices 1 and 2 are
    // whole.
    const std::string cut = full.substr(0, full.find("<Video", full.find("Number=\"3\"")));
    {
        std::ofstream out(identity.configFile);
        out << cut;
    }
    manager.Open();
    EXPECT_NE(Device(1), nullptr);
    EXPECT_NE(Device(2), nullptr);
    EXPECT_EQ(Device(3), nullptr);  // cut short: left out rather than restored in part
    EXPECT_EQ(executor->limits, (std::vector<std::pair<int, unsigned>>{{4, 4096}}));
    const auto lines = host.LogLines(LogError);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].find(identity.configFile + " could not be loaded: "), 0u) << lines[0];
    // The 9 is the length of " kept in ", so what remains is the name and the one character that
    // ends the line, which the next statement strips.
    const std::string keptName = lines[0].substr(lines[0].find(" kept in ") + 9);
    EXPECT_EQ(ReadFile(keptName.substr(0, keptName.size() - 1)), cut);
    EXPECT_EQ(lines[1], "2 saved devices of " + identity.configFile + ", written in full before the damage, are restored.");
    const std::string saved = ReadFile(identity.configFile);
    EXPECT_NE(saved.find("<Device Number=\"2\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("<Device Number=\"3\""), std::string::npos) << saved;
}

TEST_F(HostDocuments, SavedFileWithoutRootIsLeftAlone)
{
    {
        std::ofstream out(identity.configFile);
        out << "<other/>";
    }
    manager.Open();
    // No description follows the Modules document, and the file is not rewritten. A missing file
    // differs: it leads to an empty description that is saved.
    EXPECT_EQ(Descriptions(), 1u);  // the Modules document only
    EXPECT_EQ(ReadFile(identity.configFile), "<other/>");
}

TEST_F(HostDocuments, WriteDocumentsReachDevices)
{
    Configure(DevicesDoc(" Delta=\"1\"", "<Device Number=\"1\" ipAddress=\"a\"/>"));
    ipcam::CXmlDocument document;
    document.Parse(
        "<qDVR><PTZ ID=\"4784128\"><Devices ID=\"4784128\"><Device Number=\"1\"/><Device Number=\"2\"/></Devices></PTZ>"
        "<Devices ID=\"4784128\"><Device Number=\"1\"/></Devices><Devices ID=\"1\"><Device Number=\"1\"/></Devices>"
        "<WebServices><Device Number=\"1\"/></WebServices>"
        "<Storage><Reservation GUID=\"x\" ReserveGB=\"1\"/></Storage></qDVR>");
    // Configure has already caused a description, so the check is against this count and not
    // against zero.
    const size_t before = Descriptions();
    manager.ParseWrite(document);
    // One command comes from the list inside PTZ and one from the list directly under the root.
    // The list with ID 1 is not counted, and device 2, which does not exist, is skipped.
    EXPECT_EQ(Device(1)->commands, 2);
    EXPECT_EQ(Device(1)->webServices, 1);
    EXPECT_EQ(Descriptions(), before);
}

// A document that is not well-formed XML or not UTF-8 changes nothing, with one line; a device the
// server removes is logged.
TEST_F(HostDocuments, MalformedDocumentsChangeNothingAndRemovalsAreLogged)
{
    Configure(DevicesDoc(" Delta=\"1\"", "<Device Number=\"1\" ipAddress=\"a\"/><Device Number=\"2\" ipAddress=\"b\"/>"));
    ASSERT_NE(Device(1), nullptr);
    host.Clear();
    // Each text would remove device 1 if it were applied up to the damage. In the last two the
    // damage sits in device 2, behind a well-formed removal: a lone byte 0xE9, then a lead byte
    // 0xC3 with no continuation byte.
    const std::string refused[] = {
        DevicesDoc(" Delta=\"1\"", "<Device Number=1 ipAddress=\"\"/>"),
        DevicesDoc(" Delta=\"1\"", "<Device Number=\"1\" ipAddress=\"\"/><Device Number=\"2\" ipAddress=\"caf\xe9\"/>"),
        DevicesDoc(" Delta=\"1\"", "<Device Number=\"1\" ipAddress=\"\"/><Device Number=\"2\" ipAddress=\"x\xc3\"/>"),
    };
    for (const std::string& text : refused) Configure(text);
    EXPECT_NE(Device(1), nullptr);
    EXPECT_EQ(Device(2)->address, "b");
    EXPECT_EQ(Descriptions(), 0u);
    const auto lines = host.LogLines(LogError);
    ASSERT_EQ(lines.size(), 3u);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("config xml document error Not ", 0), 0u) << line;

    host.Clear();
    Configure(DevicesDoc(" Delta=\"1\"", "<Device Number=\"1\" ipAddress=\"\"/>"));
    EXPECT_EQ(Device(1), nullptr);
    EXPECT_EQ(host.LogLines(LogNotice), (std::vector<std::string>{"Device 1 is removed: the configuration gives it no address."}));
}

// A host name, user name or password longer than such a field can be refuses its device, which a
// server document then neither creates nor changes.
TEST_F(HostDocuments, DevicesWithFieldsLongerThanAnySuchFieldAreRefused)
{
    // Each string is exactly as long as its field allows, so one more character crosses the limit.
    // The "#transport=udp" suffix does not count towards the host name's 253, and a password with
    // the encrypt attribute is measured against 4096 instead of 255.
    const std::string host253(253, 'h'), user255(255, 'u'), password255(255, 'p'), stored4096(4096, 's');
    struct Case {
        const char* what;
        std::string attributes;
        const char* line;  // null: accepted
    } cases[] = {
        {"host name of 253", "ipAddress=\"" + host253 + "#transport=udp\"", nullptr},
        {"host name of 254", "ipAddress=\"" + host253 + "h\"", "host name of 254 bytes is longer than such a field can be (253)."},
        {"host name of a megabyte", "ipAddress=\"" + std::string(1u << 20, 'h') + "\"",
         "host name of 1048576 bytes is longer than such a field can be (253)."},
        {"user name of 255", "ipAddress=\"a\" username=\"" + user255 + "\"", nullptr},
        {"user name of 256", "ipAddress=\"a\" username=\"" + user255 + "u\"",
         "user name of 256 bytes is longer than such a field can be (255)."},
        {"password of 255", "ipAddress=\"a\" password=\"" + password255 + "\"", nullptr},
        {"password of 256", "ipAddress=\"a\" password=\"" + password255 + "p\"",
         "password of 256 bytes is longer than such a field can be (255)."},
        {"stored password of 4096", "ipAddress=\"a\" password=\"" + stored4096 + "\" encrypt=\"x\"", nullptr},
        {"stored password of 4097", "ipAddress=\"a\" password=\"" + stored4096 + "s\" encrypt=\"x\"",
         "password of 4097 bytes is longer than such a field can be (4096)."},
    };
    for (const Case& c : cases) {
        TestIdentity local;
        FakeScheduler sched;
        TestManager m(local, sched);
        host.Clear();
        auto configure = [&](const std::string& attributes) {
            ipcam::CXmlDocument document;
            document.Parse(DevicesDoc(" Delta=\"1\"", "<Device Number=\"7\" " + attributes + "/>").c_str());
            m.ParseConfiguration(document, false);
        };
        configure(c.attributes);
        // Both sides are true for a refused case and both false for an accepted one.
        EXPECT_EQ(m.GetDevice(7) == nullptr, c.line != nullptr) << c.what;
        // A device that exists keeps what it had.
        configure("ipAddress=\"camera\"");
        configure(c.attributes);
        auto* device = static_cast<FakeDevice*>(m.GetDevice(7));
        ASSERT_NE(device, nullptr) << c.what;
        // Accepted cases end here, which also keeps the null line out of the string built below.
        if (c.line == nullptr) {
            EXPECT_EQ(host.LogLines(LogError).size(), 0u) << c.what;
            continue;
        }
        EXPECT_EQ(device->address, "camera") << c.what;
        // Two equal lines are expected: one from the attempt to create the device, one from the
        // attempt to change it.
        EXPECT_EQ(host.LogLines(LogError),
                  std::vector<std::string>(2, std::string("Device 7 is refused: its ") + c.line))
            << c.what;
    }
}

TEST_F(HostDocuments, UnparsableDocumentsAreLogged)
{
    ipcam::CXmlDocument document;
    document.Parse("<qDVR><unclosed>");
    manager.ParseConfiguration(document, false);
    // The same failed document goes through both entry points, and each logs it under its own
    // prefix.
    manager.ParseWrite(document);
    const auto lines = host.LogLines(LogError);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("config xml document error ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("write xml document error ", 0), 0u);
}

}  // namespace

namespace {

// The root counts as the first level, so the loops start at 1: Nested(100) is the root with 99
// elements inside it.
std::string Nested(int depth)
{
    std::string text = "<qDVR Delta=\"1\">";
    for (int i = 1; i < depth; ++i) text += "<a>";
    for (int i = 1; i < depth; ++i) text += "</a>";
    return text + "</qDVR>";
}

TEST_F(HostDocuments, ServerDocumentsAreParsedWithTheNestingLimit)
{
    const std::string ok = Nested(100), deep = Nested(101);
    // About 3.5 million start tags that are never closed. The error expected is the one about
    // depth, not about missing end tags, so parsing has to stop at the limit.
    std::string huge;
    huge.reserve(10u << 20);
    while (huge.size() < (10u << 20)) huge += "<a>";
    for (const std::string* text : std::initializer_list<const std::string*>{&ok, &deep, &huge}) {
        // These texts go in as posted messages, so the manager parses them itself, unlike in
        // Configure, where the test does the parsing.
        manager.Post(new Msg(MsgConfiguration, text->data(), static_cast<uint32_t>(text->size()), 0));
        manager.processmsgs();
    }
    const auto lines = host.LogLines(LogError);
    // Depth 100 passes without a line; 101 and the huge text give one each.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_EQ(line, "config xml document error Elements nested too deeply (exceeds the configured maximum "
                        "parse depth).");
    // One release for each message, refused or not.
    EXPECT_EQ(host.Count(host::kClassReleaseBuffer), 3u);
}

}  // namespace
