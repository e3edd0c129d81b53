#include <gtest/gtest.h>
#include <tinyxml.h>

#include <ctime>
#include <functional>
#include <regex>
#include <string>

#include "HostRecorder.h"
#include "ipcam/HostStatus.h"
#include "plugin/StatusDocuments.h"

namespace {

// Wraps the lines under Devices in the status frame, indented as the printer does.
std::string Frame(const std::string& devices, const char* section = "Devices")
{
    return std::string("<?xml ?>\n<qDVR>\n    <") + section + " ID=\"4784128\">\n" + devices + "    </" + section +
           ">\n</qDVR>\n";
}

struct Golden {
    const char* what;
    std::function<void()> send;
    std::string expected;
};

TEST(StatusDocuments, PrintedByteForByte)
{
    const int64_t t = 1700000000;
    const Golden cases[] = {
        {"motion on stream 0: Context attribute, no element",
         [&] { ipPlugin::ReportContextMotion(3, 1, 0, 1, t, 250); },
         Frame("        <Device Number=\"3\">\n"
               "            <Video>\n"
               "                <Input Number=\"1\" Motion=\"1\" Time=\"1700000000\" Milliseconds=\"250\" Context=\"0\" />\n"
               "            </Video>\n"
               "        </Device>\n")},
        {"motion on stream 2: Context element, no attribute",
         [&] { ipPlugin::ReportContextMotion(3, 0, 2, 0, t, 7); },
         Frame("        <Device Number=\"3\">\n"
               "            <Context Number=\"2\">\n"
               "                <Video>\n"
               "                    <Input Number=\"0\" Motion=\"0\" Time=\"1700000000\" Milliseconds=\"7\" />\n"
               "                </Video>\n"
               "            </Context>\n"
               "        </Device>\n")},
        {"status of a channel: kind 1 never has a Context",
         [&] { ipPlugin::ReportStatus(1, 0, 4, 2, 3, 1, 0, t, 9); },
         Frame("        <Device Number=\"4\">\n"
               "            <Codec>\n"
               "                <Encoder Number=\"0\">\n"
               "                    <Channel Number=\"2\" Connected=\"1\" Time=\"1700000000\" Milliseconds=\"9\" Status=\"0\" />\n"
               "                </Encoder>\n"
               "            </Codec>\n"
               "        </Device>\n")},
        {"status of a context's channel, mode 2 without Status",
         [&] { ipPlugin::ReportStatus(2, 2, 4, 2, 3, 0, 401, t, 0); },
         Frame("        <Device Number=\"4\">\n"
               "            <Context Number=\"3\">\n"
               "                <Codec>\n"
               "                    <Encoder Number=\"0\">\n"
               "                        <Channel Number=\"2\" Connected=\"0\" Time=\"1700000000\" Milliseconds=\"0\" />\n"
               "                    </Encoder>\n"
               "                </Codec>\n"
               "            </Context>\n"
               "        </Device>\n")},
        {"context 0 of kind 2 has no Context element, mode 1 writes Status only",
         [&] { ipPlugin::ReportStatus(2, 1, 4, 1, 0, 1, 3, t, 0); },
         Frame("        <Device Number=\"4\">\n"
               "            <Codec>\n"
               "                <Encoder Number=\"0\">\n"
               "                    <Channel Number=\"1\" Status=\"3\" />\n"
               "                </Encoder>\n"
               "            </Codec>\n"
               "        </Device>\n")},
        {"the device itself, a time of 2^31 seconds written as a signed 32-bit value",
         [&] { ipPlugin::ReportStatus(0, 0, 255, 0, 0, 1, 2, int64_t(1) << 31, 999); },
         Frame("        <Device Number=\"255\" Connected=\"1\" Time=\"-2147483648\" Milliseconds=\"999\" Status=\"2\" />\n")},
        {"the device, mode 1", [&] { ipPlugin::ReportStatus(0, 1, 1, 0, 0, 1, 503, t, 0); },
         Frame("        <Device Number=\"1\" Status=\"503\" />\n")},
        {"HTTP scheme", [&] { ipPlugin::ReportHttpStatus(5, 2); },
         Frame("        <Device Number=\"5\" HttpStatus=\"2\" Status=\"0\" />\n")},
        {"audio channel",
         [&] { ipPlugin::ReportAudioChannelConnected(2, 17, 1, (int64_t(1) << 32) + 5, 1); },
         Frame("        <Device Number=\"2\">\n"
               "            <Codec>\n"
               "                <Encoder Number=\"0\">\n"
               "                    <AudioChannel Number=\"17\" Connected=\"1\" Time=\"5\" Milliseconds=\"1\" />\n"
               "                </Encoder>\n"
               "            </Codec>\n"
               "        </Device>\n")},
        {"input alarm", [&] { ipPlugin::ReportInputAlarm(6, 0, 1, t, 12); },
         Frame("        <Device Number=\"6\">\n"
               "            <Trigger>\n"
               "                <Input Number=\"0\" Alarm=\"1\" Time=\"1700000000\" Milliseconds=\"12\" />\n"
               "            </Trigger>\n"
               "        </Device>\n")},
        {"output alarm", [&] { ipPlugin::ReportOutputAlarm(6, 1, 0, t, 0); },
         Frame("        <Device Number=\"6\">\n"
               "            <Trigger>\n"
               "                <Output Number=\"1\" Alarm=\"0\" Time=\"1700000000\" Milliseconds=\"0\" />\n"
               "            </Trigger>\n"
               "        </Device>\n")},
        {"analytics alarm has its own frame",
         [&] { ipPlugin::ReportAnalyticsAlarm(7, 1, 42, 1, t, 3); },
         Frame("        <Device Number=\"7\">\n"
               "            <Input Number=\"1\">\n"
               "                <Rule ID=\"42\" Alarm=\"1\" Time=\"1700000000\" Milliseconds=\"3\" />\n"
               "            </Input>\n"
               "        </Device>\n",
               "Analytics")},
        {"auxiliary commands in list order; a value with a double quote is printed in single quotes",
         [&] { ipPlugin::ReportAuxCommands(8, 0, {{"Wiper", "On"}, {"Light", "a&\"b<"}}); },
         Frame("        <Device Number=\"8\">\n"
               "            <PTZ>\n"
               "                <AuxCommands Input=\"0\">\n"
               "                    <AuxCommand Name=\"Wiper\" Value=\"On\" />\n"
               "                    <AuxCommand Name=\"Light\" Value='a&amp;&quot;b&lt;' />\n"
               "                </AuxCommands>\n"
               "            </PTZ>\n"
               "        </Device>\n")},
    };
    for (const Golden& c : cases) {
        HostRecorder host;
        c.send();
        std::vector<RecordedMessage> sent = host.Messages();
        ASSERT_EQ(1u, sent.size()) << c.what;
        const host::HostMessage& record = sent[0].record;
        EXPECT_EQ(host::kClassStatusXml, record.messageClass) << c.what;
        EXPECT_EQ(c.expected, sent[0].payload) << c.what;
        EXPECT_EQ(host::kCodeDocument, record.code) << c.what;
        EXPECT_EQ(0x490000u, record.source) << c.what;
        EXPECT_EQ(c.expected.size(), record.length) << c.what;
        EXPECT_EQ(0u, record.blockSize) << c.what;
    }
}

TEST(StatusDocuments, DeviceStatusWrapsACopyOfTheElement)
{
    HostRecorder host;
    TiXmlElement device("Device");
    device.SetAttribute("Number", 9);
    device.InsertEndChild(TiXmlElement("Video"));
    ipPlugin::SendDeviceStatus(device);
    ipPlugin::SendDeviceStatus(device);
    std::vector<std::string> sent = host.Documents(host::kClassStatusXml);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(Frame("        <Device Number=\"9\">\n            <Video />\n        </Device>\n"), sent[1]);
    EXPECT_EQ(sent[0], sent[1]);
}

TEST(StatusDocuments, ConnectionSendersStampTheCurrentTime)
{
    HostRecorder host;
    std::time_t before = std::time(nullptr);
    StatusTarget target;
    target.kind = StatusTarget::ContextChannel;
    target.device = 2;
    target.channel = 1;
    target.context = 1;
    ipPlugin::ReportConnectionState(target, 200, 1);
    target.kind = StatusTarget::Device;
    ipPlugin::ReportStatusCode(target, 2);
    std::time_t after = std::time(nullptr);

    std::vector<std::string> sent = host.Documents(host::kClassStatusXml);
    ASSERT_EQ(2u, sent.size());
    std::smatch match;
    ASSERT_TRUE(std::regex_search(sent[0], match,
                                  std::regex("<Context Number=\"1\">[^]*<Channel Number=\"1\" Connected=\"1\" "
                                             "Time=\"(\\d+)\" Milliseconds=\"0\" Status=\"200\" />")))
        << sent[0];
    long stamped = std::stol(match[1]);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
    EXPECT_NE(std::string::npos, sent[1].find("<Device Number=\"2\" Status=\"2\" />")) << sent[1];
}

TEST(HostStatusCodes, Mappers)
{
    struct Case {
        int code, fromHttp, fromNetwork;
    } cases[] = {
        {199, -1, 2}, {200, 200, 200}, {404, 404, 404}, {600, 600, 600}, {601, -1, 2}, {28, -1, 2}, {0, -1, 2}, {-1, -1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.fromHttp, HostStatus::FromHttpCode(c.code)) << c.code;
        EXPECT_EQ(c.fromNetwork, HostStatus::FromNetworkCode(c.code)) << c.code;
    }
    EXPECT_EQ(0, HostStatus::Ok());
    EXPECT_EQ(1, HostStatus::Disconnected());
    EXPECT_EQ(2, HostStatus::NetworkError());
    EXPECT_EQ(3, HostStatus::StreamingError());
}

}  // namespace
