#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/Context.h"
#include "device/Device.h"
#include "device/DeviceConnection.h"
#include "device/CgiValues.h"
#include "device/Input.h"
#include "plugin/PluginInstance.h"
#include "tests/support/DeviceTestKit.h"
#include "tests/support/HostRecorder.h"
#include "transport/CurlTransport.h"

namespace {

using namespace devicetest;

// The discovery list exists as soon as the device does, so its size can be checked with no address
// set. A pass on an unconfigured device must neither open a connection nor submit that list.
TEST_F(DeviceTest, NothingIsSentBeforeConfigureAndTheListIsReady)
{
    EXPECT_EQ(kDiscoveryTags.size(), device->InitialRequestCount());
    Pass();
    EXPECT_EQ(0, connections);
    EXPECT_TRUE(runner.lists.empty());
    EXPECT_TRUE(device->InitialPhase());
}

TEST_F(DeviceTest, EnablingSubmitsTheDiscoveryListInOrder)
{
    Enable();
    ASSERT_EQ(1u, runner.lists.size());
    EXPECT_EQ(kDiscoveryTags, runner.Tags(0));
    // The tag comparison above covers the order of the whole list; the paths are only sampled, at
    // indexes 0, 7 and 16. Inserting a request into the list shifts these indexes as well as
    // kDiscoveryTags.
    const auto& requests = runner.lists[0].requests;
    EXPECT_EQ("cgi-bin/magicBox.cgi?action=getDeviceType", requests[0].path);
    EXPECT_EQ("cgi-bin/ptz.cgi?action=getCurrentProtocolCaps&channel=0", requests[7].path);
    EXPECT_EQ("cgi-bin/configManager.cgi?action=getConfig&name=VideoInOptions", requests[16].path);
    // Only the PTZ capabilities and privacy covers may be skipped when they fail.
    for (const auto& r : requests)
        EXPECT_EQ(r.tag == "GetPTZConfiguration" || r.tag == "GetPrivacyMaskConfiguration", r.continueOnFailure)
            << r.tag;
}

TEST_F(DeviceTest, DiscoveryFillsTheDescriptionAndConnects)
{
    Enable();
    AnswerList();
    EXPECT_FALSE(device->InitialPhase());
    EXPECT_TRUE(device->HasEvents());
    // The first pass after discovery returns true and the second false, so a changed description
    // is announced once and not again while nothing else changes.
    Pass();
    EXPECT_TRUE(lastPerform);  // the description must be sent again
    Pass();
    EXPECT_FALSE(lastPerform);

    TiXmlDocument doc;
    TiXmlElement* element = Described(doc);
    ASSERT_NE(nullptr, element);
    EXPECT_STREQ("RVK-IPC-B2431", element->Attribute("Name"));
    EXPECT_STREQ("2.600.1", element->Attribute("Firmware"));
    EXPECT_STREQ("General", element->Attribute("OEM"));
    EXPECT_STREQ("3c:ef:8c:1a:00:01", element->Attribute("Serial"));
    EXPECT_STREQ("127.0.0.1", element->Attribute("ipAddress"));
    EXPECT_EQ(nullptr, element->FirstChildElement("PTZ"));  // "Error" to the PTZ request
    TiXmlElement* context = element->FirstChildElement("Context");
    ASSERT_NE(nullptr, context);
    EXPECT_STREQ("1", context->Attribute("Number"));

    // The streams got the RTSP port and the camera address once connected.
    CContext* main = device->GetOrCreateInput(0)->GetContext(0);
    EXPECT_EQ(8554, main->RtspPort());
    EXPECT_EQ("127.0.0.1", main->StreamHost());
}

TEST_F(DeviceTest, StreamAddressOfACameraByNameIpv4OrIpv6)
{
    // The stream address holds the bare host; its requests, its log line and the tunnel's URL
    // write an IPv6 literal in brackets.
    struct Case {
        const char* address;  // the server's ipAddress
        const char* host;
        const char* requestUrl;
        const char* tunnelUrl;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", "rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0",
         "http://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0"},
        {"cam.example", "cam.example", "rtsp://cam.example:8554/cam/realmonitor?channel=1&subtype=0",
         "http://cam.example:8554/cam/realmonitor?channel=1&subtype=0"},
        {"[::1]", "::1", "rtsp://[::1]:8554/cam/realmonitor?channel=1&subtype=0",
         "http://[::1]:8554/cam/realmonitor?channel=1&subtype=0"},
        {"[2001:db8::17]", "2001:db8::17", "rtsp://[2001:db8::17]:8554/cam/realmonitor?channel=1&subtype=0",
         "http://[2001:db8::17]:8554/cam/realmonitor?channel=1&subtype=0"},
    };
    for (const Case& c : cases) {
        Make();
        Enable(c.address);
        AnswerList();
        const transport::ContentStreamFragmentUri& uri = device->GetOrCreateInput(0)->GetContext(0)->StreamUri();
        EXPECT_EQ(c.host, uri.host_) << c.address;
        EXPECT_EQ(c.requestUrl, uri.RequestUrl()) << c.address;
        EXPECT_EQ(c.requestUrl, uri.GetLogAddress()) << c.address;
        EXPECT_EQ(c.tunnelUrl, transport::CurlTransport::BuildTunnelUrl(uri, false)) << c.address;
    }
}

// A reply with a line "Error" is dropped as a whole: the vendor line before it is well formed, yet
// the OEM stays empty. GetVendor does not have continueOnFailure set, so the list going on shows
// that an "Error" body is not treated as a failed request.
TEST_F(DeviceTest, ErrorReplyIsLoggedWithItsTagAndNotApplied)
{
    Enable();
    auto replies = CameraReplies();
    replies["GetVendor"] = "vendor=General\r\nError\r\n";
    AnswerList(replies);
    EXPECT_EQ("", device->Oem());
    std::vector<std::string> errors = recorder.LogLines(LogError);
    ASSERT_EQ(2u, errors.size());  // the vendor and the PTZ capabilities
    EXPECT_EQ("127.0.0.1 - The device returned 'Error' to the following configuration request : GetVendor", errors[0]);
    EXPECT_EQ("127.0.0.1 - The device returned 'Error' to the following configuration request : GetPTZConfiguration",
              errors[1]);
    EXPECT_FALSE(device->InitialPhase());  // the list went on
}

// A set request made during discovery is held in the device and goes out as a second list once
// discovery is done. The streams wait for that list too, so that they start after the camera has
// taken the new settings: the stream host is still empty after discovery and filled after the
// "OK".
TEST_F(DeviceTest, SetRequestDuringDiscoveryWaitsAndStreamsStartAfterIt)
{
    Enable();
    std::vector<std::string> outcomes;
    // Both callbacks write to outcomes by reference, so the vector has to outlive the answer given
    // further down.
    device->SendSetConfigRequest("configManager.cgi?action=setConfig&X=1",
                                 [&](const std::string& tag) { outcomes.push_back("error " + tag); }, "SetX",
                                 [&] { outcomes.push_back("ok"); });
    EXPECT_EQ(1u, runner.lists.size());
    EXPECT_EQ(kDiscoveryTags.size(), runner.lists[0].requests.size());  // not in the discovery list
    AnswerList();
    ASSERT_EQ(2u, runner.lists.size());
    EXPECT_EQ(std::vector<std::string>{"SetX"}, runner.Tags(1));
    CContext* main = device->GetOrCreateInput(0)->GetContext(0);
    EXPECT_EQ("", main->StreamHost());  // not started yet
    runner.Answer("OK\r\n");
    EXPECT_EQ(std::vector<std::string>{"ok"}, outcomes);
    EXPECT_EQ("127.0.0.1", main->StreamHost());
}

// A set reply counts as an error when one of its lines is "Error", wherever it stands; the third
// row has it on line two with bare line feeds. The other bodies here, the empty one included,
// count as success. The error callback gets the tag so that one handler can serve several
// requests.
TEST_F(DeviceTest, SetReplyOutcomes)
{
    struct Row {
        const char* body;
        const char* outcome;
    };
    const Row rows[] = {{"OK", "ok"}, {"", "ok"}, {"line\nError\n", "error SetX"}};
    for (const Row& row : rows) {
        std::string outcome;
        device->OnSetConfigReply(row.body, static_cast<unsigned>(std::strlen(row.body)),
                                 [&](const std::string& tag) { outcome = "error " + tag; },
                                 [&] { outcome = "ok"; }, "SetX");
        EXPECT_EQ(row.outcome, outcome) << row.body;
    }
    // Empty callbacks are skipped.
    EXPECT_FALSE(device->OnSetConfigReply("Error", 5, {}, {}, "SetX"));
}

TEST_F(DeviceTest, RequestsAfterAFinishedPendingListAreAllSent)
{
    Enable();
    AnswerList();
    // Discovery is over and nothing is running, so A is submitted at once as the second list.
    device->SendSetConfigRequest("a.cgi?x=1", device->ErrorLogger(), "A", {});
    ASSERT_EQ(2u, runner.lists.size());
    // While A runs, B and C wait; they go together once A's list is done.
    device->SendSetConfigRequest("b.cgi?x=1", device->ErrorLogger(), "B", {});
    device->SendSetConfigRequest("c.cgi?x=1", device->ErrorLogger(), "C", {});
    EXPECT_EQ(2u, runner.lists.size());
    runner.Answer("OK");
    ASSERT_EQ(3u, runner.lists.size());
    EXPECT_EQ((std::vector<std::string>{"B", "C"}), runner.Tags(2));

    // A runner that refuses (it still holds a finished list) gets the request on the next pass.
    runner.Answer("OK");
    // The third list holds B and C and needs one answer for each. Only then is the runner free,
    // which leaves the refusal below as the sole reason why D is not submitted.
    runner.Answer("OK");
    runner.refuse = true;
    // The refused request stays pending in the device. With refuse cleared, the next pass submits
    // it as the fourth list, after discovery, A, and B with C.
    device->SendSetConfigRequest("d.cgi?x=1", device->ErrorLogger(), "D", {});
    EXPECT_EQ(3u, runner.lists.size());
    runner.refuse = false;
    Pass();
    ASSERT_EQ(4u, runner.lists.size());
    EXPECT_EQ(std::vector<std::string>{"D"}, runner.Tags(3));
}

// Alarm counts above zero make the device append three more requests to the discovery list while
// that list is still being answered. They are added once per device, not once per input or output,
// and stay in the list for later connections.
TEST_F(DeviceTest, AlarmCountsAddStateRequestsOnceAndReconnectsRunThemAgain)
{
    Enable();
    auto replies = CameraReplies();
    replies["GetNumberOfInputTriggers"] = "result=2\r\n";
    // The camera reports 6 outputs but the device keeps 4, so later output numbers stay within the
    // records it holds.
    replies["GetNumberOfOutputAlarms"] = "result=6\r\n";
    replies["InputTriggerState"] = "result=1\r\n";
    AnswerList(replies);
    std::vector<std::string> expected = kDiscoveryTags;
    expected.insert(expected.end(), {"InputTriggerState", "GetInputTriggerConfig", "GetOutputAlarmConfig"});
    EXPECT_EQ(expected, runner.Tags(0));
    EXPECT_EQ(2, device->InputCount());
    EXPECT_EQ(4, device->OutputCount());  // bounded
    EXPECT_EQ(1, device->GetInputRecord(0)->current);

    // A new address: the runner is stopped, the events dropped, the whole list sent from its start.
    Enable("127.0.0.2");
    EXPECT_EQ(1, runner.stops);
    EXPECT_FALSE(device->HasEvents());
    ASSERT_EQ(2u, runner.lists.size());
    // The second run starts with the three alarm requests already in the list. Its replies report
    // the same counts again, and the check after them shows that this does not append the requests
    // twice.
    EXPECT_EQ(expected, runner.Tags(1));
    AnswerList(replies);
    EXPECT_EQ(expected, runner.Tags(1));  // not added a second time
    EXPECT_FALSE(device->InitialPhase());
}

TEST_F(DeviceTest, DisableAndEnableRunTheListFromItsStart)
{
    Enable();
    AnswerList();
    // The same context pointer is read before the disable, after it and after the reconnect.
    // Disabling therefore has to clear the stream host in place and must not replace the context.
    CContext* main = device->GetOrCreateInput(0)->GetContext(0);
    EXPECT_EQ("127.0.0.1", main->StreamHost());
    Configure("<Device Enabled=\"0\"/>");
    EXPECT_FALSE(device->Connected());
    EXPECT_EQ("", main->StreamHost());
    Enable();
    ASSERT_EQ(2u, runner.lists.size());
    EXPECT_EQ(kDiscoveryTags, runner.Tags(1));
    AnswerList();
    Pass();
    EXPECT_EQ("127.0.0.1", main->StreamHost());
}

// A new password alone, with the address unchanged, must tear down the connection and run
// discovery again: two connections, two lists. An identical configuration must not, or each resend
// of the settings would interrupt the streams.
TEST_F(DeviceTest, PasswordChangeRebuildsAndReachesTheStreams)
{
    Enable();
    AnswerList();
    Configure("<Device ipAddress=\"127.0.0.1\" username=\"admin\" password=\"new\"/>");
    EXPECT_EQ(2, connections);
    EXPECT_EQ("new", device->Credentials().password);
    EXPECT_EQ(2u, runner.lists.size());
    // The same configuration again changes nothing.
    Configure("<Device ipAddress=\"127.0.0.1\" username=\"admin\" password=\"new\"/>");
    EXPECT_EQ(2, connections);
}

// A completion can arrive after the connection it belongs to has been replaced, or after the
// device has been destroyed. The first must not end the initial phase of the new connection,
// although it reports success.
TEST_F(DeviceTest, LateCompletionsDoNothing)
{
    Enable();
    auto stale = runner.lists[0].completion;
    Enable("127.0.0.2");
    stale(true);  // from the connection that was torn down
    EXPECT_TRUE(device->InitialPhase());
    // The completion is copied out so that it can be called after the reset. No expectation
    // follows, because touching the dead device would show up as a crash or a memory checker
    // report.
    auto pending = runner.Current().completion;
    device.reset();
    pending(true);  // after the device is gone: no use of freed memory
}

// When the reply to the device type request was redirected, a configured kind of 1 becomes 2,
// while kind 3 is left as it is. That request is the first in the list, so a single answer is
// enough to trigger the change.
TEST_F(DeviceTest, RedirectedDeviceInfoMovesHttpToAutomatic)
{
    struct Row {
        int kind;
        bool redirected;
        int expected;
    };
    const Row rows[] = {{1, true, 2}, {1, false, 1}, {3, true, 3}};
    for (const Row& row : rows) {
        // Each row needs a fresh device, since the kind changed by one row would otherwise carry
        // over into the next.
        Make();
        Configure("<Device Enabled=\"1\" ipAddress=\"127.0.0.1\" HttpConfig=\"" + std::to_string(row.kind) + "\"/>");
        runner.redirected = row.redirected;
        runner.Answer("type=X\r\n");
        EXPECT_EQ(row.expected, device->Endpoint().kind) << row.kind << " " << row.redirected;
    }
}

// PresetMax is limited to the range 0 to kMaxPresetCount before the tour list is sized from it.
// Unlimited, -4 would turn into a huge unsigned size, and 2000000000 entries of four bytes would
// ask for about 8 GB. A reply without PresetMax still marks PTZ as supported.
TEST_F(DeviceTest, PtzCapabilitiesSizeTheTourBounded)
{
    struct Row {
        const char* body;
        int32_t presetMax;
        size_t tourSlots;
    };
    const Row rows[] = {
        {"caps.PanSpeedMax=8\r\n", 1, 0},  // no PresetMax: the maximum stays, tour untouched
        {"caps.PresetMax=255\r\n", 255, 255},
        {"caps.PresetMax=-4\r\n", 0, 0},
        {"caps.PresetMax=2000000000\r\n", kMaxPresetCount, static_cast<size_t>(kMaxPresetCount)},
    };
    for (const Row& row : rows) {
        Make();
        CgiReplyMap map = ParseReplyText(row.body);
        device->OnPTZConfiguration(map);
        EXPECT_TRUE(device->PtzSupported()) << row.body;
        EXPECT_EQ(row.presetMax, device->PresetMaximum()) << row.body;
        EXPECT_EQ(row.tourSlots, device->GetOrCreateInput(0)->tourList.size()) << row.body;
    }
}

// Inputs 0 to 3 exist and are created on request. Numbers on either side give a null pointer and
// no new input, so callers must check the result whenever the number comes from outside.
TEST_F(DeviceTest, InputNumbersOutsideTheRangeGiveNothing)
{
    EXPECT_EQ(nullptr, device->GetOrCreateInput(4));
    EXPECT_EQ(nullptr, device->GetOrCreateInput(-1));
    EXPECT_NE(nullptr, device->GetOrCreateInput(3));
    EXPECT_EQ(nullptr, device->GetOrCreateInput(0)->GetContext(3));
}

// The reported number is kept as read, but the contexts stop at three. With context 0 as the main
// stream, three extra streams would need four contexts, so the two values checked here differ in
// meaning although both are 3.
TEST_F(DeviceTest, ExtraStreamsAreBounded)
{
    CgiReplyMap map = ParseReplyText("table.MaxExtraStream=3\r\n");
    CInput* input = device->GetOrCreateInput(0);
    input->ParseNumberOfSecondaryStreams(map);
    EXPECT_EQ(3u, input->Contexts().size());
    EXPECT_EQ(3, input->ExtraStreams());
}

// The OEM is set only by a vendor the device accepts: the first reply leaves it empty and the
// second sets it. An empty vendor value afterwards does not erase what is already known.
TEST_F(DeviceTest, VendorIdentificationTellsTheInputs)
{
    CgiReplyMap type = ParseReplyText("type=KD-B4M\r\n");
    device->OnDeviceInfo(type);
    CgiReplyMap vendor = ParseReplyText("vendor=Acme\r\n");
    device->OnVendor(vendor);
    EXPECT_EQ("", device->Oem());
    vendor = ParseReplyText("vendor=KELDA\r\n");
    device->OnVendor(vendor);
    EXPECT_EQ("KELDA", device->Oem());
    vendor = ParseReplyText("vendor=\r\n");
    device->OnVendor(vendor);
    EXPECT_EQ("KELDA", device->Oem());
}

// An empty OEM is left out of the description altogether, so the attribute is null and not an
// empty string. With PTZ supported, each input gets its own Presets element, numbered from 0.
TEST_F(DeviceTest, DescribeOemAndPtz)
{
    TiXmlDocument before;
    EXPECT_EQ(nullptr, Described(before)->Attribute("OEM"));
    TiXmlDocument doc;
    Configure("<Device OEM=\"General\"><Video Inputs=\"2\"/><PTZ Supported=\"1\" Enabled=\"1\"/></Device>");
    TiXmlElement* element = Described(doc);
    EXPECT_STREQ("General", element->Attribute("OEM"));
    TiXmlElement* ptz = element->FirstChildElement("PTZ");
    ASSERT_NE(nullptr, ptz);
    TiXmlElement* first = ptz->FirstChildElement("Presets");
    ASSERT_NE(nullptr, first);
    TiXmlElement* second = first->NextSiblingElement("Presets");
    ASSERT_NE(nullptr, second);
    EXPECT_STREQ("0", first->Attribute("Input"));
    EXPECT_STREQ("1", second->Attribute("Input"));
}

TEST_F(DeviceTest, TourRoundTrip)
{
    Configure(
        "<Device><PTZ Supported=\"1\"><Presets Input=\"0\" MaxPresets=\"3\" TourEnabled=\"1\" TourDwell=\"5\">"
        "<Preset Number=\"2\" Name=\"Gate\"><Tour Position=\"2\"/></Preset>"
        "<Preset Number=\"5\" Name=\"Door\"><Tour Position=\"1\"/><Tour Position=\"3\"/><Tour Position=\"4\"/></Preset>"
        "</Presets></PTZ></Device>");
    CInput* input = device->GetOrCreateInput(0);
    // Document order; position 4 lies beyond MaxPresets.
    EXPECT_EQ((std::vector<int32_t>{2, 5, 5}), input->tourList);
    EXPECT_EQ(1, input->tourEnabled);
    EXPECT_EQ(5, input->tourDwell);

    // The description derives positions from the slots, counting from 1. Slot 1 holds preset 2, so
    // Gate gets position 2; slots 0 and 2 hold preset 5, so Door gets positions 1 and 3.
    input->tourList = {5, 2, 5};
    TiXmlDocument doc;
    TiXmlElement* presets = Described(doc)->FirstChildElement("PTZ")->FirstChildElement("Presets");
    TiXmlElement* gate = presets->FirstChildElement("Preset");
    TiXmlElement* door = gate->NextSiblingElement("Preset");
    EXPECT_STREQ("2", gate->FirstChildElement("Tour")->Attribute("Position"));
    EXPECT_STREQ("1", door->FirstChildElement("Tour")->Attribute("Position"));
    EXPECT_STREQ("3", door->FirstChildElement("Tour")->NextSiblingElement("Tour")->Attribute("Position"));
    EXPECT_STREQ("3", presets->Attribute("MaxPresets"));
}

TEST_F(DeviceTest, NamesFromTheSavedFileKeepTheFirstWord)
{
    // The second argument 1 marks the saved file and 0 the server. Leading blanks are skipped and
    // reading stops at the next blank, so "  Front door" gives "Front" and "2.6 build" gives
    // "2.6".
    Configure("<Device Name=\"  Front door\" Serial=\"S1\" Firmware=\"2.6 build\"/>", 1);
    EXPECT_EQ("Front", device->Name());
    EXPECT_EQ("S1", device->Serial());
    EXPECT_EQ("2.6", device->Firmware());
    // From the server, the name is taken only while empty.
    Configure("<Device Name=\"Other\"/>", 0);
    EXPECT_EQ("Front", device->Name());
}

TEST_F(DeviceTest, TriggerNormalValues)
{
    // Discovery has to be finished first, otherwise the output request would be held back and not
    // show up as the second list.
    Enable();
    AnswerList();
    // Only 0 and 1 are taken as normal values: the 7 for input 1 is ignored and its normal value
    // stays 0, while the name in the same element is still applied. For the output, NormallyLow 0
    // is sent to the camera as Mode=1.
    Configure("<Device><Trigger Inputs=\"2\" Outputs=\"1\">"
              "<Input Number=\"0\" Name=\"Door\" NormallyClosed=\"1\"/>"
              "<Input Number=\"1\" Name=\"Window\" NormallyClosed=\"7\"/>"
              "<Output Number=\"0\" Name=\"Siren\" NormallyLow=\"0\"/></Trigger></Device>");
    EXPECT_EQ("Door", device->GetInputRecord(0)->name);
    EXPECT_EQ(1, device->GetInputRecord(0)->normal);
    EXPECT_EQ("Window", device->GetInputRecord(1)->name);  // renamed, nothing else
    EXPECT_EQ(0, device->GetInputRecord(1)->normal);
    ASSERT_EQ(2u, runner.lists.size());
    EXPECT_EQ("cgi-bin/configManager.cgi?action=setConfig&AlarmOut[0].Mode=1", runner.lists[1].requests[0].path);

    // The same from the saved file sends nothing.
    Configure("<Device><Trigger Outputs=\"1\"><Output Number=\"0\" Name=\"Siren\" NormallyLow=\"0\"/></Trigger></Device>",
              1);
    // Answering the running list releases whatever is waiting, so a request queued by the saved
    // file would appear here as a third list.
    runner.Answer("OK");
    EXPECT_EQ(2u, runner.lists.size());
}

// The reply is compared with the wanted settings, and the differences go out together in one
// request. The second row differs in all three and sends all three. The third reply has no Enable
// or TimeZone, so only the address is sent, with its blank encoded as %20.
TEST_F(DeviceTest, NtpReplySendsOnlyWhatDiffers)
{
    Enable();
    struct Row {
        const char* comment;
        std::string identityAddress;
        const char* body;
        const char* path;  // nullptr: nothing sent
    };
    const Row rows[] = {
        {"in line with the local address", "", "table.NTP.Address=127.0.0.1\r\ntable.NTP.Enable=true\r\n"
                                               "table.NTP.TimeZone=0\r\n", nullptr},
        {"disabled, zone 3, other address", "",
         "table.NTP.Address=pool.ntp.org\r\ntable.NTP.Enable=false\r\ntable.NTP.TimeZone=3\r\n",
         "cgi-bin/configManager.cgi?action=setConfig&NTP.Enable=true&NTP.TimeZone=0&NTP.Address=127.0.0.1"},
        {"the server's address counts before SetNTPAddress", "ntp one.example",
         "table.NTP.Address=127.0.0.1\r\n",
         "cgi-bin/configManager.cgi?action=setConfig&NTP.Address=ntp%20one.example"},
    };
    for (const Row& row : rows) {
        GetPluginInstance().m_ntpAddress = row.identityAddress;
        // Discovery is left unanswered, so requests from earlier rows are still pending. Counting
        // from the value before each row keeps the rows independent.
        size_t before = device->PendingRequestCount();
        CgiReplyMap map = ParseReplyText(row.body);
        device->ParseNTPConfiguration(map);
        if (row.path == nullptr) {
            EXPECT_EQ(before, device->PendingRequestCount()) << row.comment;
        } else {
            ASSERT_EQ(before + 1, device->PendingRequestCount()) << row.comment;
        }
    }
    GetPluginInstance().m_ntpAddress.clear();
    // Held until discovery completes, in the order made.
    AnswerList();
    ASSERT_EQ(2u, runner.lists.size());
    EXPECT_EQ(rows[1].path, runner.lists[1].requests[0].path);
    EXPECT_EQ(rows[2].path, runner.lists[1].requests[1].path);
}

// The server's SecondsPerConnect reaches the device's retry schedule bounded: below 1 the
// default, above one day one day; 15 s and 30 s steps never exceed it.
TEST(DeviceReconnectPolicy, SecondsPerConnectIsBounded)
{
    using std::chrono::seconds;
    struct Row {
        int32_t secondsPerConnect;
        int early;  // the delay 100 s into a failure series
        int late;   // and 4000 s into it
    } rows[] = {
        {INT32_MIN, 15, 300}, {-1, 15, 300},        {0, 15, 300},         {1, 1, 1},
        {5, 5, 5},            {20, 15, 20},         {300, 15, 300},       {86400, 15, 86400},
        {86401, 15, 86400},   {INT32_MAX, 15, 86400},
    };
    const int32_t saved = GetPluginInstance().m_secondsPerConnect;
    // The policy is created once, before the setting is changed, so the rows pass only if it reads
    // the setting anew for each delay.
    ipcam::CReconnectPolicy policy = DeviceReconnectPolicy();
    const ipcam::SteadyTime first{seconds(1000)};
    for (const Row& row : rows) {
        GetPluginInstance().m_secondsPerConnect = row.secondsPerConnect;
        for (auto [sinceFirst, delay] : {std::pair<int, int>{100, row.early}, {4000, row.late}}) {
            const ipcam::SteadyTime now = first + seconds(sinceFirst);
            // The last attempt is given as now, so no waiting time is deducted and the full
            // interval comes back. For 20, that is the 15 s step at 100 s and the setting itself,
            // 20, at 4000 s.
            EXPECT_EQ(policy.NextDelay(now, first, now), seconds(delay)) << row.secondsPerConnect << " " << sinceFirst;
        }
    }
    GetPluginInstance().m_secondsPerConnect = saved;
}

}  // namespace
