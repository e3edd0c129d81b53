/*
 * Tests pan, tilt and zoom control from the arithmetic up to whole sessions with a scripted
 * camera. The first tests call the free functions that turn speeds into a request path and texts
 * into bounded numbers. The others send server opcodes as XML: moves only store requested speeds,
 * which a later pass turns into one request, while plain preset commands go out at once when the
 * device is connected and idle. Alarm presets and the tour are decided during passes from the
 * clock, so those tests step time by hand and check each pass's requests.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "device/Device.h"
#include "device/Input.h"
#include "device/PtzCommand.h"
#include "tests/support/DeviceTestKit.h"

namespace {

using namespace devicetest;

TEST(PtzMoveCommand, SpeedsAndLastCodeGiveThePath)
{
    struct Row {
        int32_t pan, tilt, zoom;
        const char* lastCode;
        const char* path;  // after "ptz.cgi?action="
        const char* codeAfter;
    };
    // An argument is the speed's size divided by 8, plus 1, at most 8: 7 gives 1, 8 gives 2, 55
    // gives 7, and 70 would give 9 but is held at 8. A diagonal puts pan in arg1 and tilt in arg2;
    // a single direction uses arg2 alone. Zoom carries no speed, and pan or tilt takes precedence
    // over it. INT_MIN is there because its positive counterpart does not fit in 32 bits.
    const Row rows[] = {
        {0, 0, 0, "", "stop&channel=2&code=&arg1=0&arg2=0&arg3=0&arg4=0", ""},  // a stop before any move
        {1, 0, 0, "", "start&channel=2&code=Right&arg1=0&arg2=1&arg3=0&arg4=0", "Right"},
        {0, 0, 0, "Right", "stop&channel=2&code=Right&arg1=0&arg2=0&arg3=0&arg4=0", "Right"},
        {20, 70, 0, "", "start&channel=2&code=RightUp&arg1=3&arg2=8&arg3=0&arg4=0", "RightUp"},
        {-7, -8, 0, "", "start&channel=2&code=LeftDown&arg1=1&arg2=2&arg3=0&arg4=0", "LeftDown"},
        {-15, 16, 0, "", "start&channel=2&code=LeftUp&arg1=2&arg2=3&arg3=0&arg4=0", "LeftUp"},
        {56, -1, 0, "", "start&channel=2&code=RightDown&arg1=8&arg2=1&arg3=0&arg4=0", "RightDown"},
        {0, 9, 0, "", "start&channel=2&code=Up&arg1=0&arg2=2&arg3=0&arg4=0", "Up"},
        {0, -55, 0, "", "start&channel=2&code=Down&arg1=0&arg2=7&arg3=0&arg4=0", "Down"},
        {0, 0, 1, "", "start&channel=2&code=ZoomTele&arg1=0&arg2=0&arg3=0&arg4=0", "ZoomTele"},
        {0, 0, -6, "Up", "start&channel=2&code=ZoomWide&arg1=0&arg2=0&arg3=0&arg4=0", "ZoomWide"},
        {-3, 0, 6, "", "start&channel=2&code=Left&arg1=0&arg2=1&arg3=0&arg4=0", "Left"},  // no zoom while panning
        {INT_MIN, INT_MAX, 0, "", "start&channel=2&code=LeftUp&arg1=8&arg2=8&arg3=0&arg4=0", "LeftUp"},
    };
    for (const Row& row : rows) {
        const int32_t speeds[kPtzAxes] = {row.pan, row.tilt, row.zoom};
        // The code is both input and output: a start stores its direction here, and a stop reads
        // it to name the move it ends. It stays set after a stop.
        std::string code = row.lastCode;
        EXPECT_EQ(std::string("ptz.cgi?action=") + row.path, BuildPtzMoveCommand(2, code, speeds))
            << row.pan << " " << row.tilt << " " << row.zoom;
        EXPECT_EQ(row.codeAfter, code) << row.pan << " " << row.tilt << " " << row.zoom;
    }
}

TEST(PtzMoveCommand, ParameterIsTruncatedAndBounded)
{
    struct Row {
        const char* text;
        bool valid;
        int32_t value;
    };
    // Fractions are cut towards zero, so -2.9 becomes -2. Huge values must be bounded before the
    // conversion to an integer, which is undefined for a double out of range. The words nan and
    // inf are numbers to the C library's parser, so they need a refusal of their own.
    const Row rows[] = {
        {"2.9", true, 2},   {"-2.9", true, -2}, {"0", true, 0},     {" 7", true, 7},
        {"1e300", true, kMaxPtzParameter},      {"-1e300", true, -kMaxPtzParameter},
        {"nan", false, 0},  {"inf", false, 0},  {"fast", false, 0}, {"", false, 0},
    };
    for (const Row& row : rows) {
        std::optional<int32_t> value = PtzParameter(row.text);
        EXPECT_EQ(row.valid, value.has_value()) << row.text;
        // Reading an empty optional is undefined, so the value is compared only when there is one.
        if (value) {
            EXPECT_EQ(row.value, *value) << row.text;
        }
    }
    EXPECT_FALSE(PtzParameter(nullptr));
}

class DevicePtzTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        device->SetClock([this] { return clock; });
    }
    // Connected, with the PTZ capabilities answered and PTZ enabled by the server.
    void Connect(const char* ptzCaps = "caps.PresetMax=3\r\n")
    {
        Enable();
        auto replies = CameraReplies();
        replies["GetPTZConfiguration"] = ptzCaps;
        AnswerList(replies);
        Configure("<Device><PTZ Enabled=\"1\"/></Device>");
        // Moves wait for an idle runner, so a list still open here would hold back what a test
        // sends next.
        ASSERT_FALSE(runner.busy);
    }
    void Write(const std::string& inputAttributes)
    {
        TiXmlDocument doc;
        doc.Parse(("<Device Number=\"1\"><Video><Input " + inputAttributes + "/></Video></Device>").c_str());
        device->Command(doc.RootElement());
    }
    void Opcode(int opcode, const std::string& parm, int input = 0)
    {
        Write("Number=\"" + std::to_string(input) + "\" Opcode=\"" + std::to_string(opcode) + "\" Parm=\"" + parm +
              "\"");
    }
    // Opcode 60 with Action, Alarm and Time makes an alarm preset, which waits for a pass, where
    // the plain opcode goes to the preset directly. Alarm 1 adds it under its Action; Alarm 0
    // gives it an end time.
    void AlarmPreset(int action, int preset, int alarm, int64_t time)
    {
        Write("Number=\"0\" Opcode=\"60\" Parm=\"" + std::to_string(preset) + "\" Action=\"" + std::to_string(action) +
              "\" Alarm=\"" + std::to_string(alarm) + "\" Time=\"" + std::to_string(time) + "\"");
    }
    static std::string Goto(int preset, int channel = 0)
    {
        return "ptz.cgi?action=start&channel=" + std::to_string(channel) + "&code=GotoPreset&arg1=0&arg2=" +
               std::to_string(preset) + "&arg3=0&arg4=0";
    }
    // This is the device's own record, so tests can set tour fields on it and read the speeds a
    // command stored.
    CInput& Input0() { return *device->GetOrCreateInput(0); }
    // The log lines at the level that begin with the camera address.
    std::vector<std::string> DeviceLines(int level)
    {
        std::vector<std::string> lines;
        for (const std::string& line : recorder.LogLines(level))
            if (line.rfind("127.0.0.1 ", 0) == 0) lines.push_back(line);
        return lines;
    }

    int64_t clock = 1700000000;
};

using Paths = std::vector<std::string>;

TEST_F(DevicePtzTest, OpcodesSetTheRequestedSpeeds)
{
    Connect();
    struct Row {
        int opcode;
        const char* parm;
        int32_t pan, tilt, zoom;  // from 9, 9, 9
    };
    // Zoom opcodes 17 and 18 add 1 to the parameter, so 0 still moves and 5 becomes 6. Pan and
    // tilt use the parameter itself and replace only 0 by 1. 31, 32 and 54 stop one axis each. An
    // unknown opcode or an unreadable parameter changes nothing. A negative parameter turns the
    // direction round, so 33 with a huge negative one ends at the positive bound.
    const Row rows[] = {
        {17, "0", 9, 9, 1},   {17, "5", 9, 9, 6},    {18, "0", 9, 9, -1},  {18, "5", 9, 9, -6},
        {31, "4", 9, 9, 0},   {32, "4", 0, 9, 9},    {33, "0", -1, 9, 9},  {33, "5", -5, 9, 9},
        {34, "0", 1, 9, 9},   {34, "5", 5, 9, 9},    {34, "2.9", 2, 9, 9}, {34, "-2.9", -2, 9, 9},
        {52, "0", 9, -1, 9},  {52, "3", 9, -3, 9},   {53, "0", 9, 1, 9},   {53, "70", 9, 70, 9},
        {54, "1", 9, 0, 9},   {99, "1", 9, 9, 9},    {34, "nan", 9, 9, 9},
        {17, "1e300", 9, 9, kMaxPtzParameter + 1},   {33, "-1e300", kMaxPtzParameter, 9, 9},
    };
    for (const Row& row : rows) {
        CInput& input = Input0();
        // No command in the table produces 9, so an axis that still holds it was not touched.
        input.requestedSpeeds[kPtzPan] = input.requestedSpeeds[kPtzTilt] = input.requestedSpeeds[kPtzZoom] = 9;
        Opcode(row.opcode, row.parm);
        EXPECT_EQ(row.pan, input.requestedSpeeds[kPtzPan]) << row.opcode << " " << row.parm;
        EXPECT_EQ(row.tilt, input.requestedSpeeds[kPtzTilt]) << row.opcode << " " << row.parm;
        EXPECT_EQ(row.zoom, input.requestedSpeeds[kPtzZoom]) << row.opcode << " " << row.parm;
    }
}

TEST_F(DevicePtzTest, AMoveIsSentOnceAndTheStopNamesIt)
{
    Connect();
    Opcode(34, "0");
    // The flag is set by the command itself, before a pass has sent anything.
    EXPECT_TRUE(Input0().ptz.moving);
    EXPECT_EQ(Paths{"ptz.cgi?action=start&channel=0&code=Right&arg1=0&arg2=1&arg3=0&arg4=0"}, PassSent());
    Opcode(34, "0");  // the same speeds again
    EXPECT_EQ(Paths{}, PassSent());
    Opcode(32, "0");
    // The speeds are zero by now, so Right can only come from the code remembered at the start.
    EXPECT_EQ(Paths{"ptz.cgi?action=stop&channel=0&code=Right&arg1=0&arg2=0&arg3=0&arg4=0"}, PassSent());
    EXPECT_FALSE(Input0().ptz.moving);
    EXPECT_EQ(Paths{}, PassSent());

    // Two opcodes before a pass make one diagonal command.
    Opcode(34, "20");
    Opcode(53, "70");
    // Pan 20 gives 20 / 8 + 1 = 3, and tilt 70 is held at 8.
    EXPECT_EQ(Paths{"ptz.cgi?action=start&channel=0&code=RightUp&arg1=3&arg2=8&arg3=0&arg4=0"}, PassSent());
}

TEST_F(DevicePtzTest, MovesWaitForAnIdleRunnerAndAnErrorIsNotRetried)
{
    Connect();
    // An unrelated request occupies the runner, so the move has to wait.
    device->SendSetConfigRequest("configManager.cgi?action=setConfig&X=1", device->ErrorLogger(), "SetX", {});
    ASSERT_TRUE(runner.busy);
    Opcode(17, "0");
    Pass();
    EXPECT_EQ(Paths{"configManager.cgi?action=setConfig&X=1"}, Sent());  // nothing joined it
    // Reading the sent requests above also answered them, so the runner is idle and this pass can
    // send the waiting move.
    Pass();
    EXPECT_EQ(Paths{"ptz.cgi?action=start&channel=0&code=ZoomTele&arg1=0&arg2=0&arg3=0&arg4=0"}, Sent("Error"));
    const std::string refused = "127.0.0.1 - The device returned 'Error' to the following configuration request : ";
    std::vector<std::string> errors = DeviceLines(LogError);
    EXPECT_EQ(1, std::count(errors.begin(), errors.end(), refused + "CheckPTZ"));
    // The speeds count as sent even though the camera refused them, so the next pass stays silent.
    EXPECT_EQ(Paths{}, PassSent());
}

TEST_F(DevicePtzTest, CommandsNeedPtzSupportedEnabledAndAnInput)
{
    const std::string refused = "127.0.0.1 - ptz not supported and/or enabled";
    Enable();
    AnswerList();  // the camera answered "Error" to the PTZ capabilities
    Opcode(34, "1");
    Configure("<Device><PTZ Supported=\"1\"/></Device>");
    Opcode(34, "1");  // supported, not enabled
    Configure("<Device><PTZ Enabled=\"1\"/></Device>");
    Opcode(34, "1", 4);  // no such input
    // There is one notice per refused command: not supported, then not enabled, then a missing
    // input. The three share one text.
    EXPECT_EQ((std::vector<std::string>{refused, refused, refused}), recorder.LogLines(LogNotice));
    EXPECT_EQ(0, Input0().requestedSpeeds[kPtzPan]);
    Opcode(34, "1");
    EXPECT_EQ(1, Input0().requestedSpeeds[kPtzPan]);
    // Still three, so the accepted command logged no notice.
    EXPECT_EQ(3u, recorder.LogLines(LogNotice).size());
}

TEST_F(DevicePtzTest, PresetCommandsRunOnceAndAreNotKeptForReconnects)
{
    // PTZ known from the server before the camera answered: the commands wait for discovery.
    Configure("<Device><PTZ Supported=\"1\" Enabled=\"1\"/></Device>");
    Enable();
    Opcode(58, "4");
    Opcode(59, "6");
    Opcode(60, "2");
    // The initial list is what a reconnect runs again. Presets kept there would be repeated each
    // time, so its size must not change.
    EXPECT_EQ(kDiscoveryTags.size(), device->InitialRequestCount());
    EXPECT_EQ(kDiscoveryTags.size(), runner.Current().requests.size());
    AnswerList();
    // The three waiting commands go out after discovery, in the order they were given.
    EXPECT_EQ((Paths{"ptz.cgi?action=start&channel=0&code=SetPreset&arg1=0&arg2=4&arg3=0&arg4=0",
                     "ptz.cgi?action=start&channel=0&code=ClearPreset&arg1=0&arg2=6&arg3=0&arg4=0", Goto(2)}),
              Sent());
    // A stored or cleared preset changes the description.
    Pass();
    EXPECT_TRUE(lastPerform);
    EXPECT_EQ(2, Input0().ptz.currentPreset);
    EXPECT_FALSE(Input0().ptz.moving);  // a go-to is no move

    // A reconnect runs discovery only.
    Enable("127.0.0.2");
    // The new address forces a fresh connection, whose list holds the discovery tags and none of
    // the earlier presets.
    EXPECT_EQ(kDiscoveryTags, runner.Tags(runner.lists.size() - 1));

    // A preset stored on a second input names its channel; 58 counts as moving.
    AnswerList();
    Configure("<Device><Video Inputs=\"2\"/></Device>");
    Opcode(58, "1", 1);
    EXPECT_EQ(Paths{"ptz.cgi?action=start&channel=1&code=SetPreset&arg1=0&arg2=1&arg3=0&arg4=0"}, Sent());
    EXPECT_TRUE(device->GetOrCreateInput(1)->ptz.moving);
}

TEST_F(DevicePtzTest, AlarmPresetLifecycle)
{
    Connect();
    // The tour's idle time also sets the gap between two alarm presets.
    Input0().tourIdle = 10;
    AlarmPreset(5, 9, 1, 0);
    AlarmPreset(2, 4, 1, 0);
    EXPECT_EQ(Paths{}, Sent());  // nothing sent with the command
    // The lowest Action wins; the first alarm preset goes at once.
    EXPECT_EQ(Paths{Goto(4)}, PassSent());
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1 alarm preset 4"}), DeviceLines(LogInfo));
    EXPECT_EQ(Paths{}, PassSent());

    // Action 2 ends in the past: removed on the next pass, the camera is no longer there.
    AlarmPreset(2, 4, 0, clock - 1);
    // This pass only removes the ended entry; going to the next preset is left to a later one.
    EXPECT_EQ(Paths{}, PassSent());
    EXPECT_EQ(-1, Input0().ptz.currentPreset);
    EXPECT_EQ(1u, Input0().alarmPresets.size());
    // Action 5 waits for the idle time since the last alarm preset.
    clock += 9;
    EXPECT_EQ(Paths{}, PassSent());
    clock += 1;
    // Ten have passed since preset 4 was sent, which is exactly the idle time, so the limit itself
    // is enough.
    EXPECT_EQ(Paths{Goto(9)}, PassSent());

    // An end time ahead keeps it until then.
    AlarmPreset(5, 9, 0, clock + 3);
    clock += 2;
    EXPECT_EQ(Paths{}, PassSent());
    EXPECT_EQ(1u, Input0().alarmPresets.size());
    clock += 1;
    EXPECT_EQ(Paths{}, PassSent());
    EXPECT_TRUE(Input0().alarmPresets.empty());
    // The flag outlives the last entry by one pass.
    EXPECT_TRUE(Input0().ptz.atAlarmPreset);
    Pass();
    EXPECT_FALSE(Input0().ptz.atAlarmPreset);

    // A server move holds alarm presets back until it stops.
    Opcode(34, "1");
    EXPECT_EQ(1u, PassSent().size());
    AlarmPreset(1, 3, 1, 0);
    EXPECT_EQ(Paths{}, PassSent());
    Opcode(32, "0");
    EXPECT_EQ(1u, PassSent().size());  // the stop
    // Preset 9 was sent only 3 earlier on the clock, yet the idle time of 10 is not waited for:
    // the earlier round is over, and this counts as a first alarm preset again.
    EXPECT_EQ(Paths{Goto(3)}, PassSent());
}

TEST_F(DevicePtzTest, TourPassesEmptySlotsAndWaitsTheDwellAtEachPreset)
{
    Connect();
    ASSERT_EQ(3, device->PresetMaximum());
    CInput& input = Input0();
    // A 0 marks an empty slot. Preset 7 lies above the camera's maximum of 3 and is still sent, so
    // the maximum does not filter the list.
    input.tourList = {3, 0, 7};
    input.tourEnabled = 1;
    input.tourDwell = 5;
    struct Step {
        int64_t advance;
        int preset;  // 0: nothing sent
    };
    // The position starts at 0 and moves on before a preset is sent, so slot 1 comes first. An
    // empty slot costs one pass but no dwell: after 7 the tour waits 5, wraps to slot 0, waits 5
    // again, then needs two passes to reach 7.
    const Step steps[] = {
        {0, 0},  // slot 1 is empty
        {0, 7},  // slot 2
        {4, 0},  // dwelling
        {1, 3},  // slot 0
        {5, 0},  // slot 1 again
        {0, 7},
    };
    for (const Step& step : steps) {
        clock += step.advance;
        EXPECT_EQ(step.preset ? Paths{Goto(step.preset)} : Paths{}, PassSent()) << clock;
    }
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1 tour position 2", "127.0.0.1 tour position 0",
                                        "127.0.0.1 tour position 2"}),
              DeviceLines(LogInfo));

    // A server command holds the tour back for the idle time.
    input.tourIdle = 30;
    Opcode(60, "1");
    EXPECT_EQ(Paths{Goto(1)}, Sent());
    clock += 29;
    for (int pass = 0; pass < 4; ++pass) EXPECT_EQ(Paths{}, PassSent());
    clock += 1;
    // At 30 the tour goes on from slot 2 and wraps to slot 0. The command's own preset did not
    // move the position.
    EXPECT_EQ(Paths{Goto(3)}, PassSent());
}

TEST_F(DevicePtzTest, TourWithoutPresetsNeverMoves)
{
    Connect("caps.PresetMax=0\r\n");
    CInput& input = Input0();
    input.tourList = {3, 7};
    input.tourEnabled = 1;
    for (int pass = 0; pass < 5; ++pass, clock += 10) EXPECT_EQ(Paths{}, PassSent());
    // The position has not moved, so without presets the slots are not even stepped through.
    EXPECT_EQ(0, input.tourPosition);
}

}  // namespace
