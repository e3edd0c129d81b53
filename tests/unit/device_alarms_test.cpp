/*
 * Drives a device's alarm inputs and relay outputs against scripted camera replies and a clock the
 * test moves by hand. Server commands go in as XML; what comes out is read from two sides, the
 * request paths sent to the camera and the trigger entries in the status documents given to the
 * host. Both records are used up by reading, so a test often reads them once just to discard what
 * connecting produced. Output holds end during a pass, which is why the tests step the clock and
 * then run one.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "device/Device.h"
#include "device/Event.h"
#include "tests/support/DeviceTestKit.h"

namespace {

using namespace devicetest;

using Paths = std::vector<std::string>;
using Reports = std::vector<std::pair<int, int>>;  // input or output number, alarm

class DeviceAlarmsTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // The lambda reads the member at each call, so adding to clock moves the device's time
        // without waiting.
        device->SetClock([this] { return clock; });
    }
    // Connected to a camera with the outputs given, all at the level the mask gives.
    void Connect(int outputs, int states = 0, int inputs = 0)
    {
        Enable();
        auto replies = CameraReplies();
        replies["GetNumberOfInputTriggers"] = "result=" + std::to_string(inputs) + "\r\n";
        replies["GetNumberOfOutputAlarms"] = "result=" + std::to_string(outputs) + "\r\n";
        // The states form a bit mask with output 0 in the lowest bit: 2 means output 1 is on, 3
        // means outputs 0 and 1 are.
        replies["GetOutputAlarmConfig"] = "result=" + std::to_string(states) + "\r\n";
        AnswerList(replies);
    }
    void Output(const std::string& attributes)
    {
        TiXmlDocument doc;
        doc.Parse(("<Device Number=\"1\"><Trigger><Output " + attributes + "/></Trigger></Device>").c_str());
        device->Command(doc.RootElement());
    }
    // Alarm 1 starts a hold under the given Action, and Alarm 0 releases it with time as its end.
    // Holds of different Actions on one output are independent.
    void Pulse(int number, int action, int alarm, int64_t time)
    {
        Output("Number=\"" + std::to_string(number) + "\" Time=\"" + std::to_string(time) +
               "\" Milliseconds=\"0\" Action=\"" + std::to_string(action) + "\" Alarm=\"" + std::to_string(alarm) +
               "\"");
    }
    // The output (or input) triggers reported since the last call.
    Reports Reported(const char* kind = "Output")
    {
        Reports reports;
        for (const std::string& text : recorder.Documents(host::kClassStatusXml)) {
            TiXmlDocument doc;
            doc.Parse(text.c_str());
            TiXmlHandle root(doc.RootElement());
            // A TiXmlHandle passes a missing element on as null, so a document without triggers of
            // this kind adds nothing instead of crashing.
            for (TiXmlElement* device = root.FirstChildElement("Devices").FirstChildElement("Device").ToElement();
                 device; device = device->NextSiblingElement("Device"))
                for (TiXmlElement* entry = TiXmlHandle(device).FirstChildElement("Trigger").FirstChildElement(kind).ToElement();
                     entry; entry = entry->NextSiblingElement(kind)) {
                    // An attribute that is missing or not a number leaves -1, which then shows up
                    // in the comparison.
                    int number = -1, alarm = -1;
                    entry->QueryIntAttribute("Number", &number);
                    entry->QueryIntAttribute("Alarm", &alarm);
                    reports.emplace_back(number, alarm);
                }
        }
        // Without this, the next call would count the same documents again.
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

TEST_F(DeviceAlarmsTest, NewOutputsAreSetBackToNormalOnTheFirstPass)
{
    Connect(6);
    // The camera announces six outputs, but four is the most the device keeps.
    ASSERT_EQ(4, device->OutputCount());
    Reported();
    // Mask 0 puts the four outputs at 0 while their normal value is 1, so one pass resets them in
    // ascending order. The empty second pass shows that the reset is not repeated.
    EXPECT_EQ((Paths{Mode(0, 0), Mode(1, 0), Mode(2, 0), Mode(3, 0)}), PassSent());
    EXPECT_EQ((Reports{{0, 0}, {1, 0}, {2, 0}, {3, 0}}), Reported());
    EXPECT_EQ(Paths{}, PassSent());
    EXPECT_EQ(Reports{}, Reported());
}

TEST_F(DeviceAlarmsTest, OutputStatesAreReadPerRelay)
{
    // Relay 1 on: it matches its normal value 1, relay 0 is reset.
    Connect(2, 2);
    EXPECT_EQ(0, device->GetOutputRecord(0)->current);
    EXPECT_EQ(1, device->GetOutputRecord(1)->current);
    EXPECT_EQ(Paths{Mode(0, 0)}, PassSent());
}

TEST_F(DeviceAlarmsTest, PulseHoldsTheOutputUntilItsEndTime)
{
    // Mask 3 has both outputs at their normal value already, so no reset commands mix with those
    // of the pulse.
    Connect(2, 3);
    Reported();
    Pulse(1, 3, 1, clock);
    EXPECT_EQ(Paths{Mode(1, 1)}, Sent());  // at once
    EXPECT_EQ((Reports{{1, 1}}), Reported());
    EXPECT_EQ(Paths{}, PassSent());  // held without an end
    // The release sends nothing by itself. At 29 the hold is still active; at 30 the end time
    // counts as reached and the next pass sends Mode 0.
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

TEST_F(DeviceAlarmsTest, EveryHoldMustBeReleasedAndExpire)
{
    Connect(1, 1);
    Pulse(0, 1, 1, 0);
    Pulse(0, 2, 1, 0);
    // The second Action sends Mode 1 again although the output is already on.
    EXPECT_EQ((Paths{Mode(0, 1), Mode(0, 1)}), Sent());
    Pulse(0, 1, 0, clock + 5);
    // Action 1 ended at 5 and the clock is now at 10, yet the output stays on because Action 2 has
    // no end.
    clock += 10;
    EXPECT_EQ(Paths{}, PassSent());  // Action 2 is not released
    Pulse(0, 2, 0, clock);
    Reported();
    // One hold per pass: 1 then 2, and the output drops once the last is gone.
    Pulse(0, 1, 0, clock);
    EXPECT_EQ(Paths{}, PassSent());
    EXPECT_EQ(Paths{Mode(0, 0)}, PassSent());
    EXPECT_EQ((Reports{{0, 0}}), Reported());
}

TEST_F(DeviceAlarmsTest, EndTimesAreReadAs64Bits)
{
    // This is above 2147483647, the largest signed 32-bit value. Cut to 32 bits it would turn
    // negative, an end long past, and the first pass would drop the output.
    const int64_t in2100 = 4102444800;
    Connect(1, 1);
    Pulse(0, 1, 1, 0);
    Pulse(0, 1, 0, in2100);
    Sent();
    EXPECT_EQ(Paths{}, PassSent());
    clock = in2100;
    EXPECT_EQ(Paths{Mode(0, 0)}, PassSent());
}

TEST_F(DeviceAlarmsTest, CommandsForMissingOutputsOrWithoutEveryAttributeAreIgnored)
{
    Connect(2, 3);
    Reported();
    // Each row breaks one condition: a number out of range, an attribute left out or a time that
    // is not a number. Zero is a valid value, so a missing attribute must be told apart from 0.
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
    EXPECT_EQ(Reports{}, Reported());
}

TEST_F(DeviceAlarmsTest, InputCountsMakeAndDeleteRecords)
{
    // Calls the reply handler directly, without a connection, so the request list grows only by
    // what the handler adds.
    auto count = [this](const char* body) {
        CgiReplyMap reply = ParseReplyText(body);
        device->OnNumberOfInputTriggers(reply);
    };
    count("result=2\r\n");
    ASSERT_NE(nullptr, device->GetInputRecord(1));
    EXPECT_EQ("Input 1", device->GetInputRecord(0)->name);
    EXPECT_EQ("Input 2", device->GetInputRecord(1)->name);
    const size_t listed = device->InitialRequestCount();
    EXPECT_EQ(kDiscoveryTags.size() + 2, listed);  // the input states and settings
    count("result=1\r\n");
    EXPECT_EQ(nullptr, device->GetInputRecord(1));
    count("result=0\r\n");
    // A count of 0 and a reply without a result are both ignored, so the one remaining input keeps
    // its record.
    count("other=3\r\n");
    EXPECT_EQ(1, device->InputCount());
    EXPECT_NE(nullptr, device->GetInputRecord(0));
    // The list grows by two for the count of 2 and by two more for the count of 1, even though the
    // latter removes a record.
    EXPECT_EQ(listed + 2, device->InitialRequestCount());  // only the reply of 1 added more
}

TEST_F(DeviceAlarmsTest, InputStatesAreReportedFromTheHighestInput)
{
    device->SetInputCount(4);
    // Set beforehand so that an unwanted overwrite by the reply would show.
    device->GetInputRecord(3)->current = 1;
    // 5 is 101 in binary, so three digits are reported from the top: input 2 on, input 1 off,
    // input 0 on. Input 3 has no digit.
    CgiReplyMap reply = ParseReplyText("result=5\r\n");
    device->OnInputTriggerState(reply);
    EXPECT_EQ((Reports{{2, 1}, {1, 0}, {0, 1}}), Reported("Input"));
    EXPECT_EQ(1, device->GetInputRecord(3)->current);  // beyond the digits: untouched
    // Neither 0 nor a negative result leads to a report.
    for (const char* body : {"result=0\r\n", "result=-1\r\n"}) {
        reply = ParseReplyText(body);
        device->OnInputTriggerState(reply);
        EXPECT_EQ(Reports{}, Reported("Input")) << body;
    }
}

TEST_F(DeviceAlarmsTest, AlarmTextsReportEachChangeOnce)
{
    struct Row {
        const char* comment;
        uint8_t normal;
        std::vector<std::string> texts;
        Reports reports;
    };
    // A repeated text is no change and adds no report: the normally open input gives two reports
    // for three texts, the normally closed one a single report. A Stop for an input already off is
    // silent too. With two inputs, numbers 2 and 7 do not exist, and a text must split into
    // exactly a number and a word.
    const Row rows[] = {
        {"normally open", 0, {"0-Start", "0-Start", "0-Stop"}, {{0, 1}, {0, 0}}},
        {"normally closed", 1, {"0-Start", "0-Start", "0-Stop"}, {{0, 1}}},
        {"second input", 0, {"1-Start", "0-Stop", "1-Stop"}, {{1, 1}, {1, 0}}},
        {"no such input", 0, {"7-Start", "2-Start"}, {}},
        {"not two pieces", 0, {"-1-Start", "0-Start-x", "0", "0-"}, {}},
    };
    for (const Row& row : rows) {
        Make();
        Connect(0, 0, 2);
        ASSERT_NE(nullptr, device->Events());
        device->GetInputRecord(0)->normal = row.normal;
        // Drops what connecting reported, so that the row's own reports stand alone.
        Reported("Input");
        for (const std::string& text : row.texts) device->Events()->OnAlarmInput(text);
        Pass();
        EXPECT_EQ(row.reports, Reported("Input")) << row.comment;
    }
}

TEST_F(DeviceAlarmsTest, DisabledInputsAreEnabled)
{
    Enable();
    auto replies = CameraReplies();
    replies["GetNumberOfInputTriggers"] = "result=4\r\n";
    // Inputs 1 and 3 are off and get a request. Input 0 is on already, and input 2 is missing from
    // the reply, so both are left alone.
    replies["GetInputTriggerConfig"] =
        "table.Alarm[0].Enable=true\r\ntable.Alarm[1].Enable=false\r\ntable.Alarm[3].Enable=false\r\n";
    AnswerList(replies);
    EXPECT_EQ((Paths{"configManager.cgi?action=setConfig&Alarm[1].Enable=true",
                     "configManager.cgi?action=setConfig&Alarm[3].Enable=true"}),
              Sent());
}

}  // namespace
