/*
 * Checks how a device switches its relay outputs on and off for timed holds sent by the server.
 * The fixture connects to a scripted camera with a chosen number of relays and starting levels,
 * and feeds in commands as XML. Results are compared as request paths to the camera and as number
 * and alarm pairs from the host's status documents. A start acts at once, whereas a release takes
 * effect in a later pass, so time is moved by hand between passes.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <utility>
#include <vector>

#include "device/Device.h"
#include "tests/support/DeviceTestKit.h"

namespace {

using namespace devicetest;

using Paths = std::vector<std::string>;
using Reports = std::vector<std::pair<int, int>>;  // output number, alarm

class DeviceRelayTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // Holds are measured against this member, so a test can jump to an end time, even one
        // decades ahead.
        device->SetClock([this] { return clock; });
    }
    // Connected to a camera with the outputs given, all at the level the mask gives.
    void Connect(int outputs, int states = 0)
    {
        Enable();
        auto replies = CameraReplies();
        replies["GetNumberOfOutputAlarms"] = "result=" + std::to_string(outputs) + "\r\n";
        // One number carries the levels of the relays, one bit for each from the lowest up.
        replies["GetOutputAlarmConfig"] = "result=" + std::to_string(states) + "\r\n";
        AnswerList(replies);
    }
    void Output(const std::string& attributes)
    {
        TiXmlDocument doc;
        doc.Parse(("<Device Number=\"1\"><Trigger><Output " + attributes + "/></Trigger></Device>").c_str());
        device->Command(doc.RootElement());
    }
    // With alarm 1 the hold has no end, whatever time says; with alarm 0 time becomes the end.
    void Pulse(int number, int action, int alarm, int64_t time)
    {
        Output("Number=\"" + std::to_string(number) + "\" Time=\"" + std::to_string(time) +
               "\" Milliseconds=\"0\" Action=\"" + std::to_string(action) + "\" Alarm=\"" + std::to_string(alarm) +
               "\"");
    }
    // The output triggers reported since the last call.
    Reports Reported()
    {
        Reports reports;
        for (const std::string& text : recorder.Documents(host::kClassStatusXml)) {
            TiXmlDocument doc;
            doc.Parse(text.c_str());
            TiXmlHandle root(doc.RootElement());
            for (TiXmlElement* device = root.FirstChildElement("Devices").FirstChildElement("Device").ToElement();
                 device; device = device->NextSiblingElement("Device"))
                for (TiXmlElement* output = TiXmlHandle(device).FirstChildElement("Trigger").FirstChildElement("Output").ToElement();
                     output; output = output->NextSiblingElement("Output")) {
                    // The -1 defaults make an entry with a missing attribute visible as a wrong
                    // pair.
                    int number = -1, alarm = -1;
                    output->QueryIntAttribute("Number", &number);
                    output->QueryIntAttribute("Alarm", &alarm);
                    reports.emplace_back(number, alarm);
                }
        }
        // Emptying the recorder makes each call return only what was reported after the one
        // before.
        recorder.Clear();
        return reports;
    }
    static std::string Mode(int output, int mode)
    {
        return "configManager.cgi?action=setConfig&AlarmOut[" + std::to_string(output) +
               "].Mode=" + std::to_string(mode);
    }

    int64_t clock = 1700000000;
};

TEST_F(DeviceRelayTest, NewOutputsAreSetBackToNormalOnTheFirstPass)
{
    Connect(6);
    ASSERT_EQ(4, device->OutputCount());
    Reported();
    // The relays start at 0, away from their normal value 1, so the first pass sends one reset for
    // each of the four kept outputs.
    EXPECT_EQ((Paths{Mode(0, 0), Mode(1, 0), Mode(2, 0), Mode(3, 0)}), PassSent());
    EXPECT_EQ((Reports{{0, 0}, {1, 0}, {2, 0}, {3, 0}}), Reported());
    EXPECT_EQ(Paths{}, PassSent());
    EXPECT_EQ(Reports{}, Reported());
}

TEST_F(DeviceRelayTest, OutputStatesAreReadPerRelay)
{
    // Relay 1 on: it matches its normal value 1, relay 0 is reset.
    Connect(2, 2);
    // 2 is 10 in binary: the low bit leaves relay 0 off and the next one has relay 1 on.
    EXPECT_EQ(0, device->GetOutputRecord(0)->current);
    EXPECT_EQ(1, device->GetOutputRecord(1)->current);
    EXPECT_EQ(Paths{Mode(0, 0)}, PassSent());
}

TEST_F(DeviceRelayTest, PulseHoldsTheOutputUntilItsEndTime)
{
    // With both relays at their normal value, a pass has nothing to reset and the pulse's own
    // commands stand alone.
    Connect(2, 3);
    Reported();
    Pulse(1, 3, 1, clock);
    EXPECT_EQ(Paths{Mode(1, 1)}, Sent());  // at once
    EXPECT_EQ((Reports{{1, 1}}), Reported());
    EXPECT_EQ(Paths{}, PassSent());  // held without an end
    // The end lies 30 ahead: a pass at 29 keeps the output on, and the one at 30 sends Mode 0, so
    // the end time itself is already outside the hold.
    Pulse(1, 3, 0, clock + 30);
    EXPECT_EQ(Paths{}, Sent());
    clock += 29;
    EXPECT_EQ(Paths{}, PassSent());
    EXPECT_TRUE(device->GetOutputRecord(1)->Active());
    clock += 1;
    EXPECT_EQ(Paths{Mode(1, 0)}, PassSent());
    EXPECT_EQ((Reports{{1, 0}}), Reported());
    EXPECT_FALSE(device->GetOutputRecord(1)->Active());
    EXPECT_EQ(Paths{}, PassSent());
}

TEST_F(DeviceRelayTest, EveryHoldMustBeReleasedAndExpire)
{
    Connect(1, 1);
    Pulse(0, 1, 1, 0);
    Pulse(0, 2, 1, 0);
    // The device does not merge starts: two Actions on one relay give two equal commands.
    EXPECT_EQ((Paths{Mode(0, 1), Mode(0, 1)}), Sent());
    Pulse(0, 1, 0, clock + 5);
    clock += 10;
    EXPECT_EQ(Paths{}, PassSent());  // Action 2 is not released
    Pulse(0, 2, 0, clock);
    // Discards the reports of the two starts, leaving the final drop as the only one to compare.
    Reported();
    // One hold per pass: 1 then 2, and the output drops once the last is gone.
    Pulse(0, 1, 0, clock);
    EXPECT_EQ(Paths{}, PassSent());
    EXPECT_EQ(Paths{Mode(0, 0)}, PassSent());
    EXPECT_EQ((Reports{{0, 0}}), Reported());
}

TEST_F(DeviceRelayTest, EndTimesAreReadAs64Bits)
{
    // As a signed 32-bit number this would wrap to -192522496, before the current clock, and the
    // hold would end at once.
    const int64_t in2100 = 4102444800;
    Connect(1, 1);
    Pulse(0, 1, 1, 0);
    Pulse(0, 1, 0, in2100);
    // Takes the start command out of the record, so the next line sees what the pass sends and
    // nothing else.
    Sent();
    EXPECT_EQ(Paths{}, PassSent());
    clock = in2100;
    EXPECT_EQ(Paths{Mode(0, 0)}, PassSent());
}

TEST_F(DeviceRelayTest, CommandsForMissingOutputsOrWithoutEveryAttributeAreIgnored)
{
    Connect(2, 3);
    Reported();
    // One condition fails in each row, and the command must then be dropped whole, without falling
    // back to a default for the faulty attribute.
    const char* rows[] = {
        "Number=\"2\" Time=\"0\" Milliseconds=\"0\" Action=\"1\" Alarm=\"1\"",   // beyond the count
        "Number=\"-1\" Time=\"0\" Milliseconds=\"0\" Action=\"1\" Alarm=\"1\"",  // negative
        "Number=\"0\" Time=\"0\" Action=\"1\" Alarm=\"1\"",                      // no Milliseconds
        "Number=\"0\" Time=\"soon\" Milliseconds=\"0\" Action=\"1\" Alarm=\"1\"",
        "Number=\"0\" Time=\"0\" Milliseconds=\"0\" Alarm=\"1\"",
        "Number=\"0\" Time=\"0\" Milliseconds=\"0\" Action=\"1\"",
    };
    for (const char* row : rows) {
        Output(row);
        EXPECT_EQ(Paths{}, PassSent()) << row;
    }
    // Read once after the loop, this covers the six rows together: none of them may reach the host
    // either.
    EXPECT_EQ(Reports{}, Reported());
}

}  // namespace
