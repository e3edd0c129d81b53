// A camera stream's rate control: the quality tables, the camera's encoder and capability replies,
// the server's choices turned into camera clauses, and the stream context's use of them.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "device/Context.h"
#include "device/Device.h"
#include "device/Input.h"
#include "device/RavikIpStreamSettings.h"
#include "tests/support/DeviceTestKit.h"

namespace {

using SS::RateControlXMLClass;

// These index rateControl->options and are also the numbers Select takes and GetSelected returns,
// with -1 standing for no selection.
constexpr int kCQ = RateControlXMLClass::kCQ;
constexpr int kCBR = RateControlXMLClass::kCBR;
constexpr int kMINMAX = RateControlXMLClass::kMINMAX;
constexpr int kCVBR = RateControlXMLClass::kCVBR;

// These helpers dereference the option and its member unchecked, so a test that resets one of them
// must not read it through here afterwards.
uint32_t CqQuality(const RavikIpStreamSettings& s) { return s.rateControl->options[kCQ]->quality->value; }
uint32_t CvbrQuality(const RavikIpStreamSettings& s) { return s.rateControl->options[kCVBR]->quality->value; }
const SS::RangeVariable& CbrTarget(const RavikIpStreamSettings& s)
{
    return *s.rateControl->options[kCBR]->targetBitrate;
}
const SS::RangeVariable& CvbrMaximum(const RavikIpStreamSettings& s)
{
    return *s.rateControl->options[kCVBR]->maximumBitrate;
}

// Wraps the settings in a Channel element, as in a device description. Stream printing drops line
// breaks and indentation, which lets a test compare the whole result with one string literal.
std::string Written(const SS::StreamSettings& settings)
{
    auto channelDoc = DescribedXml("Channel", [&](ipcam::XmlNode* element) { settings.WriteXml(element); });
    TiXmlElement& channel = *channelDoc->RootElement();
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    channel.Accept(&printer);
    return printer.CStr();
}

// The settings with an option selected as the camera's encoder reply would.
std::unique_ptr<RavikIpStreamSettings> SelectedSettings(int option)
{
    auto settings = std::make_unique<RavikIpStreamSettings>("StreamSettings");
    settings->rateControl->Select(option);
    return settings;
}

TEST(RavikStreamSettings, StartsWithTheCamerasOptionsAndNoSelection)
{
    RavikIpStreamSettings settings("StreamSettings");
    EXPECT_EQ(
        "<Channel><StreamSettings><RateControl>"
        "<CQ><Quality Value=\"5\" /></CQ>"
        "<CBR><TargetBitrate Value=\"2048\" Min=\"1\" Max=\"20000\" /></CBR>"
        "<CVBR><Quality Value=\"50\" /><MaximumBitrate Value=\"2048\" Min=\"128\" Max=\"8192\" /></CVBR>"
        "</RateControl></StreamSettings></Channel>",
        Written(settings));
    EXPECT_EQ(nullptr, settings.rateControl->options[kMINMAX]);
    EXPECT_EQ(-1, settings.GetSelected());
    // The argument is a video standard. For 5 the quality is that of the CQ option and reads as -1
    // while CQ is not selected; for 0 it is a separate value that starts at 3 and does not depend
    // on the selection.
    EXPECT_EQ(-1, settings.GetQuality(5));
    EXPECT_EQ(3, settings.GetQuality(0));
}

TEST(RavikStreamSettings, QualityTables)
{
    // Ten host qualities fold into six camera levels: 1 and 10 have a level to themselves, and the
    // pairs 2-3, 4-5, 6-7 and 8-9 share one. Numbers beyond either end count as the nearest end,
    // so -5 gives 1 and 11 gives 6.
    const int toLevel[][2] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 2},  {4, 3}, {5, 3},
                              {6, 4},  {7, 4}, {8, 5}, {9, 5}, {10, 6}, {11, 6}};
    for (const auto& row : toLevel) EXPECT_EQ(row[1], HostToCameraLevel(row[0])) << row[0];
    // The lower bounds of levels 2 to 6 are 25, 50, 75, 90 and 100 percent, and the rows hold the
    // values on both sides of each. The top level therefore needs a full 100; 99 is still level 5.
    const int percent[][2] = {{-1, 1}, {0, 1},  {24, 1}, {25, 2}, {49, 2}, {50, 3},  {74, 3},
                              {75, 4}, {89, 4}, {90, 5}, {95, 5}, {99, 5}, {100, 6}, {150, 6}};
    for (const auto& row : percent)
        EXPECT_EQ(row[1], RavikIpStreamSettings::QualityLevelFromPercent(row[0])) << row[0];
}

TEST(RavikStreamSettings, SyncQualitiesKeepsValuesOfTheCamerasLevel)
{
    struct Row {
        int level;
        uint32_t cq, cvbr;
        uint32_t cqAfter, cvbrAfter;
    };
    // Several host values share one camera level, so a level read back cannot tell which of them
    // was chosen. A stored value is therefore replaced only when it maps to a different level. For
    // level 3, CQ 5 stays, but CQ 8 is level 5 and becomes 5, and CVBR 80 is level 4 and becomes
    // 50. The two qualities are judged separately: in the third row CQ moves from 2 to 1 while
    // CVBR keeps 24.
    const Row rows[] = {
        {3, 5, 60, 5, 60},  // both map to level 3
        {3, 8, 80, 5, 50},  // moved to the level's values
        {1, 2, 24, 1, 24},
        {6, 10, 100, 10, 100},
        // Out-of-table qualities are looked up at their nearest end, and kept when that matches.
        {6, 40, 300, 40, 300},
        {5, 9, 300, 9, 90},
        // Camera levels outside 1..6 count as their nearest end.
        {0, 4, 60, 1, 1},
        {9, 4, 60, 10, 100},
        {-3, 1, 10, 1, 10},
    };
    for (const Row& row : rows) {
        RavikIpStreamSettings settings("StreamSettings");
        settings.rateControl->options[kCQ]->quality->value = row.cq;
        settings.rateControl->options[kCVBR]->quality->value = row.cvbr;
        settings.SyncQualities(row.level);
        EXPECT_EQ(row.cqAfter, CqQuality(settings)) << row.level << " " << row.cq;
        EXPECT_EQ(row.cvbrAfter, CvbrQuality(settings)) << row.level << " " << row.cvbr;
    }
    // Absent options are left out.
    RavikIpStreamSettings settings("StreamSettings");
    // Covers both forms of absence: a whole option that is null, and an option present without its
    // quality. SetBitrateValue then still writes the CBR target and the CVBR maximum, although
    // nothing is selected.
    settings.rateControl->options[kCQ].reset();
    settings.rateControl->options[kCVBR]->quality.reset();
    settings.SyncQualities(2);
    settings.SetBitrateValue(77);
    EXPECT_EQ(77u, CbrTarget(settings).value);
    EXPECT_EQ(77u, CvbrMaximum(settings).value);
}

TEST(RavikStreamSettings, QualityOfAStandard)
{
    RavikIpStreamSettings settings("StreamSettings");
    // Accepted with no rate control selected, because the quality of standard 0 is kept apart from
    // the CQ option.
    settings.SetQuality(0, 8);
    EXPECT_EQ(8, settings.GetQuality(0));
    settings.SetQuality(5, 9);  // CQ not selected: nothing changes
    EXPECT_EQ(5u, CqQuality(settings));
    EXPECT_EQ(-1, settings.GetQuality(5));
    settings.rateControl->Select(kCQ);
    // Standards 5 and 6 share the CQ quality, so a value set through 6 is read back through 5,
    // while the 8 stored for standard 0 stays.
    settings.SetQuality(6, 9);
    EXPECT_EQ(9, settings.GetQuality(5));
    EXPECT_EQ(8, settings.GetQuality(0));
}

TEST(RavikStreamSettings, EncoderReplySelectsTheCamerasRateControl)
{
    struct Row {
        int before;
        const char* reply;
        int stream;
        bool present;
        int after;
        uint32_t bitrate, cq;
    };
    // The camera's VBR covers two options here: it keeps CVBR if that is selected and otherwise
    // means CQ. A recognized VBR also syncs the qualities, so a missing quality key counts as
    // level 4 and moves CQ from 5 to 7. Under CBR the quality is left alone and CQ stays 5, even
    // though the bitrate still falls back to 1024.
    const Row rows[] = {
        {-1,
         "table.Encode[0].MainFormat[0].Video.BitRateControl=VBR\n"
         "table.Encode[0].MainFormat[0].Video.BitRate=3000\ntable.Encode[0].MainFormat[0].Video.Quality=3\n",
         0, true, kCQ, 3000, 5},
        // VBR keeps CVBR; without the bitrate and quality keys, 1024 and level 4.
        {kCVBR, "table.Encode[0].MainFormat[0].Video.BitRateControl=VBR\n", 0, true, kCVBR, 1024, 7},
        {kCQ, "table.Encode[0].MainFormat[0].Video.BitRateControl=CBR\n", 0, true, kCBR, 1024, 5},
        {kCBR, "table.Encode[0].MainFormat[0].Video.BitRateControl=VBR\n", 0, true, kCQ, 1024, 7},
        // Another text keeps the selection; none selected, nothing else changes.
        {-1, "table.Encode[0].MainFormat[0].Video.BitRateControl=ABR\n", 0, true, -1, 2048, 5},
        {kCBR, "table.Encode[0].MainFormat[0].Video.BitRateControl=ABR\n", 0, true, kCBR, 1024, 5},
        // An extra stream reads its own format's keys.
        {-1,
         "table.Encode[1].ExtraFormat[1].Video.BitRateControl=CBR\ntable.Encode[1].ExtraFormat[1].Video."
         "BitRate=512\n"
         "table.Encode[1].MainFormat[0].Video.BitRateControl=VBR\n",
         2, true, kCBR, 512, 5},
        // Without the rate-control key, nothing changes.
        {kCBR, "table.Encode[0].MainFormat[0].Video.BitRate=100\n", 0, false, kCBR, 2048, 5},
    };
    for (const Row& row : rows) {
        RavikIpStreamSettings settings("StreamSettings");
        settings.rateControl->Select(row.before);
        // Extra stream n reads ExtraFormat[n - 1] of its input, so stream 2 on input 1 looks for
        // Encode[1].ExtraFormat[1]. The MainFormat line in that row's reply must not be picked up.
        const int input = row.stream == 2 ? 1 : 0;
        // The result says whether the rate-control key was there, not whether the selection moved:
        // the ABR rows return true with the selection kept.
        EXPECT_EQ(row.present,
                  settings.ParseEncodeConfiguration(ParseReplyText(row.reply), input, row.stream))
            << row.reply;
        EXPECT_EQ(row.after, settings.GetSelected()) << row.reply;
        EXPECT_EQ(row.bitrate, CbrTarget(settings).value) << row.reply;
        // The camera has a single bitrate per format, so it lands in both options whichever is
        // selected. Switching between CBR and CVBR then starts from the same number.
        EXPECT_EQ(row.bitrate, CvbrMaximum(settings).value) << row.reply;
        EXPECT_EQ(row.cq, CqQuality(settings)) << row.reply;
    }
}

// The server's "StreamSettings" element turned into camera clauses.
TEST(RavikStreamSettings, ServerChoicesBecomeCameraClauses)
{
    // The field here is the selection before the call. With encoderChanged set, bitrate clauses
    // are left out: switching from CQ to CBR then sends the BitRateControl clauses alone, and a
    // CVBR maximum on its own sends nothing.
    struct Row {
        const char* what;
        int here;
        int stream;
        bool encoderChanged;
        const char* element;
        const char* clauses;
        int selectedAfter;
    };
    const std::string m0 = "&Encode[0].MainFormat[0].Video.";
    const std::string m1 = "&Encode[0].MainFormat[1].Video.";
    // Main stream clauses come in pairs, for MainFormat[0] and MainFormat[1]; extra stream n has
    // one, for ExtraFormat[n - 1]. Qualities go out as camera levels: CQ 7 as 4, CVBR 95 percent
    // as 5. Numbers beyond the range end at its limit, so a target of 999999 is sent as 20000.
    // CVBR is written as VBR, and selecting it from none adds Quality=3 for the stored 50 percent,
    // which the server did not mention.
    const Row rows[] = {
        {"CQ quality 7", kCQ, 0, false, "<CQ Selected='1'><Quality Value='7'/></CQ>",
         "&Encode[0].MainFormat[0].Video.Quality=4&Encode[0].MainFormat[1].Video.Quality=4", kCQ},
        {"CQ quality unchanged", kCQ, 0, false, "<CQ Selected='1'><Quality Value='5'/></CQ>", "", kCQ},
        {"CQ quality beyond its range", kCQ, 0, false, "<CQ Selected='1'><Quality Value='50'/></CQ>",
         "&Encode[0].MainFormat[0].Video.Quality=6&Encode[0].MainFormat[1].Video.Quality=6", kCQ},
        // A new selection forces the option's values even when they equal the ones here.
        {"CQ to CBR", kCQ, 0, false, "<CBR Selected='1'><TargetBitrate Value='2048'/></CBR>",
         "&Encode[0].MainFormat[0].Video.BitRateControl=CBR&Encode[0].MainFormat[1].Video.BitRateControl=CBR"
         "&Encode[0].MainFormat[0].Video.BitRate=2048&Encode[0].MainFormat[1].Video.BitRate=2048",
         kCBR},
        {"CQ to CBR with a new encoder", kCQ, 0, true,
         "<CBR Selected='1'><TargetBitrate Value='2048'/></CBR>",
         "&Encode[0].MainFormat[0].Video.BitRateControl=CBR&Encode[0].MainFormat[1].Video.BitRateControl=CBR",
         kCBR},
        {"CBR target beyond its range", kCBR, 1, false,
         "<CBR Selected='1'><TargetBitrate Value='999999'/></CBR>",
         "&Encode[0].ExtraFormat[0].Video.BitRate=20000", kCBR},
        {"CBR without a target", kCBR, 1, false, "<CBR Selected='1'><Quality Value='3'/></CBR>", "", kCBR},
        {"CVBR quality 95", kCVBR, 1, false, "<CVBR Selected='1'><Quality Value='95'/></CVBR>",
         "&Encode[0].ExtraFormat[0].Video.Quality=5", kCVBR},
        {"CVBR quality 100", kCVBR, 0, false, "<CVBR Selected='1'><Quality Value='100'/></CVBR>",
         "&Encode[0].MainFormat[0].Video.Quality=6&Encode[0].MainFormat[1].Video.Quality=6", kCVBR},
        {"CVBR maximum", kCVBR, 2, false, "<CVBR Selected='1'><MaximumBitrate Value='4096'/></CVBR>",
         "&Encode[0].ExtraFormat[1].Video.BitRate=4096", kCVBR},
        {"CVBR maximum with a new encoder", kCVBR, 2, true,
         "<CVBR Selected='1'><MaximumBitrate Value='4096'/></CVBR>", "", kCVBR},
        // Selected from none: the values here go along.
        {"none to CVBR", -1, 1, false, "<CVBR Selected='1'><MaximumBitrate Value='2048'/></CVBR>",
         "&Encode[0].ExtraFormat[0].Video.BitRateControl=VBR&Encode[0].ExtraFormat[0].Video.Quality=3"
         "&Encode[0].ExtraFormat[0].Video.BitRate=2048",
         kCVBR},
        // An option of the server that is not the one selected here changes nothing.
        {"CQ value while CBR", kCBR, 0, false, "<CBR Selected='1'/><CQ><Quality Value='9'/></CQ>", "", kCBR},
        // No selection (the server echoing a description from before the encoder reply) and a
        // selection of an option not offered here keep the selection and send no rate control.
        {"echo without selection", kCQ, 0, false,
         "<CQ><Quality Value='5'/></CQ><CBR><TargetBitrate Value='2048'/></CBR>", "", kCQ},
        {"MINMAX", kCQ, 0, false, "<MINMAX Selected='1'><MaximumBitrate Value='4096'/></MINMAX>", "", kCQ},
    };
    for (const Row& row : rows) {
        auto settingsHeld = SelectedSettings(row.here);
        RavikIpStreamSettings& settings = *settingsHeld;
        TiXmlDocument doc;
        doc.Parse(
            (std::string("<StreamSettings><RateControl>") + row.element + "</RateControl></StreamSettings>")
                .c_str());
        // The query already holds the start of the request, because Configure has to append its
        // clauses and leave the existing text alone.
        std::string query = "configManager.cgi?action=setConfig";
        bool changed = false;
        const int result =
            settings.Configure(0, row.stream, query, doc.RootElement(), row.encoderChanged, changed);
        EXPECT_EQ(std::string("configManager.cgi?action=setConfig") + row.clauses, query) << row.what;
        // The return value and the changed flag must both agree with the clauses: if nothing was
        // appended, both say so, and a caller has no reason to send the request.
        EXPECT_EQ(*row.clauses != '\0', result != 0) << row.what;
        EXPECT_EQ(*row.clauses != '\0', changed) << row.what;
        EXPECT_EQ(row.selectedAfter, settings.GetSelected()) << row.what;
    }
}

TEST(RavikStreamSettings, ServerValuesAreStoredAndUnreadableElementsChangeNothing)
{
    auto settingsHeld = SelectedSettings(kCQ);
    RavikIpStreamSettings& settings = *settingsHeld;
    TiXmlDocument doc;
    doc.Parse(
        "<StreamSettings><RateControl><CBR Selected='1'><TargetBitrate Value='3000'/></CBR></RateControl>"
        "</StreamSettings>");
    std::string query;
    bool changed = false;
    // The server's numbers and selection are stored during this call, without waiting for a camera
    // reply. The later checks rely on it, since CBR must still be selected after the unreadable
    // elements.
    settings.Configure(0, 0, query, doc.RootElement(), false, changed);
    EXPECT_EQ(3000u, CbrTarget(settings).value);
    EXPECT_EQ(-1, settings.GetQuality(5));  // CBR now

    // In order: no RateControl at all, an option with neither a selection nor a value, and a
    // well-formed rate control under a root of another name. The last shows that the element's
    // name is checked before its content is used.
    const char* const unreadable[] = {
        "<StreamSettings/>", "<StreamSettings><RateControl><CQ/></RateControl></StreamSettings>",
        "<Other><RateControl><CQ Selected='1'><Quality Value='x'/></CQ></RateControl></Other>"};
    for (const char* text : unreadable) {
        TiXmlDocument bad;
        bad.Parse(text);
        // Query and flag still hold the outcome of the valid call or the previous text, so they
        // are cleared to make the checks below speak for this text alone.
        query.clear();
        changed = false;
        EXPECT_EQ(0, settings.Configure(0, 0, query, bad.RootElement(), false, changed)) << text;
        EXPECT_EQ("", query) << text;
        EXPECT_FALSE(changed) << text;
    }
    // A null element is a permitted input and counts as nothing to configure.
    EXPECT_EQ(0, settings.Configure(0, 0, query, nullptr, false, changed));
    EXPECT_EQ(kCBR, settings.GetSelected());
}

// Replies of a camera whose main stream runs under CBR and whose extra stream runs under VBR.
std::map<std::string, std::string> RateControlReplies()
{
    // Starts from the kit's usual replies and replaces two of them, keyed by request tag, so other
    // requests made while connecting keep their normal answers. The two streams get different
    // ranges, 32 to 8192 and 64 to 4096, which reveals a range applied to the wrong stream.
    auto replies = devicetest::CameraReplies();
    replies["GetEncodeConfigurationAndCaps"] =
        "table.Encode[0].MainFormat[0].Video.BitRateControl=CBR\r\n"
        "table.Encode[0].MainFormat[0].Video.BitRate=2048\r\n"
        "table.Encode[0].MainFormat[0].Video.Quality=4\r\n"
        "table.Encode[0].ExtraFormat[0].Video.BitRateControl=VBR\r\n"
        "table.Encode[0].ExtraFormat[0].Video.BitRate=2048\r\n"
        "table.Encode[0].ExtraFormat[0].Video.Quality=3\r\n";
    replies["GetConfigCaps"] =
        "caps[0].MainFormat[0].Video.BitRateOptions=32,8192\r\n"
        "caps[0].ExtraFormat[0].Video.BitRateOptions=64,4096\r\n";
    return replies;
}

// Runs a whole device against scripted camera replies, so server documents pass through the device
// and its stream contexts before reaching the settings. Tests inspect the requests that come out
// at the runner.
class StreamSettingsDeviceTest : public devicetest::DeviceTest {
protected:
    void Connect()
    {
        Enable();
        AnswerList(RateControlReplies());
    }
    CContext& Stream(uint32_t index) { return *device->GetOrCreateInput(0)->GetContext(index); }
    // A server document with one Channel for input 0 of the stream; fromFile leaves out the
    // connection attributes, as a saved device that is not enabled.
    std::string Channel(const char* settings, int stream = 0, const char* attributes = "",
                        bool fromFile = false)
    {
        const std::string channel = std::string("<Codec><Encoder><Channel Number=\"0\" ") + attributes + ">" +
                                    settings + "</Channel></Encoder></Codec>";
        const std::string device =
            fromFile
                ? "<Device Number=\"1\">"
                : "<Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"80\" HttpConfig=\"1\" "
                  "username=\"admin\" password=\"pw\">";
        // The main stream's Codec sits directly under Device, while an extra stream's is nested in
        // a Context carrying the stream number.
        if (stream == 0) return device + channel + "</Device>";
        return device + "<Context Number=\"" + std::to_string(stream) + "\">" + channel +
               "</Context></Device>";
    }
    // Refers to the runner's current list, so tests read it before they answer that list. The list
    // must hold a request, since back() on an empty one is undefined.
    const SCgiRequest& LastRequest() { return runner.Current().requests.back(); }
    // Answers every request the device sends until the runner is idle.
    void Drain()
    {
        // Answers can lead to further requests, hence the loop. The guard ends it after 100
        // answers, so a device that keeps asking cannot hang the test.
        for (int guard = 0; runner.busy && guard < 100; ++guard) runner.Answer("");
    }
};

TEST_F(StreamSettingsDeviceTest, CameraRepliesReachTheDescription)
{
    Connect();
    const RavikIpStreamSettings& main = Stream(0).StreamSettings();
    EXPECT_EQ(kCBR, main.GetSelected());
    EXPECT_EQ(2048, Stream(0).Bitrate());
    // Under CBR the range is the camera's and the bitrate stays where it is.
    EXPECT_EQ(32u, CbrTarget(main).minimum);
    EXPECT_EQ(8192u, CbrTarget(main).maximum);
    // Under CQ the bitrate's position in the range is kept: (2048 - 64) x 100 / 4032.
    EXPECT_EQ(kCQ, Stream(1).StreamSettings().GetSelected());
    // The position is an integer: 1984 x 100 / 4032 is 49.2 and is stored as 49. The fraction is
    // lost, so a bitrate computed back from it need not be exactly 2048.
    EXPECT_EQ(49, Stream(1).BitratePercentage());
    EXPECT_EQ(5u, CqQuality(Stream(1).StreamSettings()));  // level 3

    TiXmlDocument doc;
    TiXmlElement* described = Described(doc);
    ASSERT_NE(nullptr, described);
    TiXmlElement* channel =
        described->FirstChildElement("Codec")->FirstChildElement("Encoder")->FirstChildElement("Channel");
    EXPECT_STREQ("-1", channel->Attribute("Quality"));  // not under CQ
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    channel->FirstChildElement("StreamSettings")->Accept(&printer);
    // The camera's range goes to the selected option: CBR shows 32 to 8192, while CVBR keeps its
    // initial minimum of 128. Selected is written on CBR alone, and the other options are still
    // described with their stored values.
    EXPECT_EQ(
        "<StreamSettings><RateControl><CQ><Quality Value=\"5\" /></CQ>"
        "<CBR Selected=\"1\"><TargetBitrate Value=\"2048\" Min=\"32\" Max=\"8192\" /></CBR>"
        "<CVBR><Quality Value=\"50\" /><MaximumBitrate Value=\"2048\" Min=\"128\" Max=\"8192\" /></CVBR>"
        "</RateControl></StreamSettings>",
        std::string(printer.CStr()));
    TiXmlElement* extra = described->FirstChildElement("Context")
                              ->FirstChildElement("Codec")
                              ->FirstChildElement("Encoder")
                              ->FirstChildElement("Channel");
    // Under CQ the Channel repeats the quality as an attribute, so this stream shows 5 where the
    // main stream shows -1.
    EXPECT_STREQ("5", extra->Attribute("Quality"));
}

TEST_F(StreamSettingsDeviceTest, CqBitrateFollowsTheCamerasRange)
{
    Connect();
    const size_t lists = runner.lists.size();
    // Connecting left this stream under CQ at position 49 of the range 64 to 4096. When the
    // maximum grows to 8192, the position is held and the bitrate moves: 8128 x 49 / 100 is 3982,
    // plus 64 gives 4046. The camera has to be told, which is the one new request list expected
    // below.
    CContext& extra = Stream(1);
    CgiReplyMap caps = ParseReplyText("caps.caps[0].ExtraFormat[0].Video.BitRateOptions=64,8192\n");
    EXPECT_TRUE(extra.ParseConfigCaps(caps));
    // (8192 - 64) x 49 / 100 + 64
    EXPECT_EQ(4046, extra.Bitrate());
    ASSERT_EQ(lists + 1, runner.lists.size());
    EXPECT_EQ("SetBitrate", LastRequest().tag);
    EXPECT_EQ("cgi-bin/configManager.cgi?action=setConfig&Encode[0].ExtraFormat[0].Video.BitRate=4046",
              LastRequest().path);
    runner.Answer("OK");

    // The same range again: the bitrate is where it belongs, nothing is sent.
    EXPECT_TRUE(extra.ParseConfigCaps(caps));
    EXPECT_EQ(lists + 1, runner.lists.size());

    // A range the bitrate cannot be placed in is logged while the position is still to be taken.
    auto settingsHeld = SelectedSettings(kCQ);
    RavikIpStreamSettings& settings = *settingsHeld;
    int32_t bitrate = 1500, percentage = 0;
    CgiReplyMap flat = ParseReplyText("caps.caps[0].MainFormat[0].Video.BitRateOptions=1000,1000\n");
    // The percentage of 0 marks a position not yet taken. A range of 1000 to 1000 has a width of
    // 0, which cannot serve as the divisor of the position formula, so both numbers stay as they
    // were. The call still returns true, because the range key was found.
    EXPECT_TRUE(settings.ApplyBitrateCaps(flat, *device, 0, 0, 5, bitrate, percentage));
    EXPECT_EQ(0, percentage);
    EXPECT_EQ(1500, bitrate);
    const std::vector<std::string> errors = recorder.LogLines(LogError);
    // An assertion rather than an expectation, because errors.back() below needs at least one
    // line.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ("StreamSettings - Bitrate range returned by device is incorrect", errors.back());
}

TEST_F(StreamSettingsDeviceTest, BitrateCapsThatChangeNothing)
{
    Connect();
    const size_t lists = runner.lists.size();
    struct Row {
        const char* what;
        int selected;
        int standard;
        int32_t bitrate;
        const char* reply;
        bool result;
    };
    // The result is false while the bitrate is 0 or when the reply has no key for this stream, as
    // in the second row, where an ExtraFormat key is offered to the main stream. Once the key is
    // found it is true, even if its text does not split into two numbers or the standard is 0,
    // which leaves the ranges alone. In the last row the range becomes 10 to 20 and the bitrate of
    // 2048 stays outside it.
    const Row rows[] = {
        {"no bitrate yet", kCBR, 5, 0, "caps.caps[0].MainFormat[0].Video.BitRateOptions=10,20\n", false},
        {"no range key", kCBR, 5, 2048, "caps.caps[0].ExtraFormat[0].Video.BitRateOptions=10,20\n", false},
        {"three pieces", kCBR, 5, 2048, "caps.caps[0].MainFormat[0].Video.BitRateOptions=10,20,30\n", true},
        {"MJPEG keeps the ranges", kCBR, 0, 2048, "caps.caps[0].MainFormat[0].Video.BitRateOptions=10,20\n",
         true},
        {"CBR is not clamped", kCBR, 5, 2048, "caps.caps[0].MainFormat[0].Video.BitRateOptions=10,20\n",
         true},
    };
    for (const Row& row : rows) {
        auto settingsHeld = SelectedSettings(row.selected);
        RavikIpStreamSettings& settings = *settingsHeld;
        int32_t bitrate = row.bitrate, percentage = 0;
        EXPECT_EQ(row.result, settings.ApplyBitrateCaps(ParseReplyText(row.reply), *device, 0, 0,
                                                        row.standard, bitrate, percentage))
            << row.what;
        EXPECT_EQ(row.bitrate, bitrate) << row.what;
        // One row is expected to take over 10 to 20. The others must keep the initial target range
        // of 1 to 20000.
        const bool rangeTaken = std::string(row.what) == "CBR is not clamped";
        EXPECT_EQ(rangeTaken ? 10u : 1u, CbrTarget(settings).minimum) << row.what;
        EXPECT_EQ(rangeTaken ? 20u : 20000u, CbrTarget(settings).maximum) << row.what;
    }
    // A CVBR stream takes the range as its maximum bitrate's.
    auto cvbrHeld = SelectedSettings(kCVBR);
    RavikIpStreamSettings& cvbr = *cvbrHeld;
    int32_t bitrate = 2048, percentage = 0;
    // The same kind of reply now reaches the CVBR maximum, and the CBR target keeps its minimum of
    // 1 because that option is not selected.
    cvbr.ApplyBitrateCaps(ParseReplyText("caps.caps[0].MainFormat[0].Video.BitRateOptions=256,4096\n"),
                          *device, 0, 0, 5, bitrate, percentage);
    EXPECT_EQ(256u, CvbrMaximum(cvbr).minimum);
    EXPECT_EQ(4096u, CvbrMaximum(cvbr).maximum);
    EXPECT_EQ(1u, CbrTarget(cvbr).minimum);
    // Counted over the whole test: none of these replies may cause a request to the camera.
    EXPECT_EQ(lists, runner.lists.size());
}

TEST_F(StreamSettingsDeviceTest, ServerSelectionIsSentAndReadBack)
{
    Connect();
    EXPECT_EQ("127.0.0.1", Stream(0).StreamHost());
    const size_t lists = runner.lists.size();
    // The main stream runs under CBR after connecting, so selecting CQ changes the camera's mode.
    // CQ is written as VBR, ahead of the quality, and 7 goes out as level 4.
    Configure(
        Channel("<StreamSettings><RateControl><CQ Selected=\"1\"><Quality Value=\"7\"/></CQ></RateControl>"
                "</StreamSettings>"));
    ASSERT_EQ(lists + 1, runner.lists.size());
    EXPECT_EQ("SetCameraStreamSetting", LastRequest().tag);
    EXPECT_EQ(
        "cgi-bin/configManager.cgi?action=setConfig"
        "&Encode[0].MainFormat[0].Video.BitRateControl=VBR&Encode[0].MainFormat[1].Video.BitRateControl=VBR"
        "&Encode[0].MainFormat[0].Video.Quality=4&Encode[0].MainFormat[1].Video.Quality=4",
        LastRequest().path);
    // The stored quality is 7 before the camera has answered, and it is the host value, not the
    // level 4 that was sent.
    EXPECT_EQ(7, Stream(0).StreamSettings().GetQuality(5));
    // The stream restarts with the new settings, which are read back once the camera took them.
    EXPECT_EQ("", Stream(0).StreamHost());
    runner.Answer("OK\r\n");
    Drain();
    std::vector<std::string> after;
    // Skips the list holding the setting request itself and gathers tags from all later ones, so
    // the check does not depend on whether the two reads share a list. Their order does matter:
    // the encoder reply supplies the selection and bitrate against which the caps are applied.
    for (size_t list = lists + 1; list < runner.lists.size(); ++list)
        for (const std::string& tag : runner.Tags(list)) after.push_back(tag);
    EXPECT_EQ((std::vector<std::string>{"GetEncodeConfigurationAndCaps", "GetConfigCaps"}), after);
    EXPECT_EQ("127.0.0.1", Stream(0).StreamHost());

    // An extra stream's Channel comes inside its Context.
    Configure(
        Channel("<StreamSettings><RateControl><CVBR Selected=\"1\"><MaximumBitrate Value=\"3000\"/></CVBR>"
                "</RateControl></StreamSettings>",
                1));
    // The camera already runs this stream under VBR, yet the clause is sent, because moving from
    // CQ to CVBR is a new selection here. That also forces Quality=3, from the stored 50 percent,
    // although the server named just the bitrate.
    EXPECT_EQ(
        "cgi-bin/configManager.cgi?action=setConfig&Encode[0].ExtraFormat[0].Video.BitRateControl=VBR"
        "&Encode[0].ExtraFormat[0].Video.Quality=3&Encode[0].ExtraFormat[0].Video.BitRate=3000",
        LastRequest().path);
}

TEST_F(StreamSettingsDeviceTest, ChannelQualityWithoutStreamSettings)
{
    Connect();
    // Connecting leaves the main stream under CBR, where a quality for standard 5 is ignored. CQ
    // has to be selected first, and its requests drained, so that the list counts below belong to
    // the rows.
    Configure(
        Channel("<StreamSettings><RateControl><CQ Selected=\"1\"><Quality Value=\"5\"/></CQ></RateControl>"
                "</StreamSettings>"));
    Drain();
    struct Row {
        int quality;
        const char* clause;
    };
    // Only a quality of another camera level is sent (5 and 6 are levels 3 and 4, 6 and 7 both 4).
    const Row rows[] = {{6, "&Encode[0].MainFormat[0].Video.Quality=4"},
                        {7, ""},
                        {3, "&Encode[0].MainFormat[0].Video.Quality=2"}};
    // Each row starts from the quality the previous one left, beginning with 5, so their order
    // matters. The steps are 5 to 6 (level 3 to 4), 6 to 7 (level 4 kept) and 7 to 3 (level 4 to
    // 2). Unlike a StreamSettings element, the Channel attribute yields a clause for MainFormat[0]
    // alone.
    for (const Row& row : rows) {
        const size_t lists = runner.lists.size();
        Configure(Channel("", 0, ("Quality=\"" + std::to_string(row.quality) + "\"").c_str()));
        // The new quality is stored even when its level is unchanged and nothing goes to the
        // camera, as with 7.
        EXPECT_EQ(row.quality, Stream(0).StreamSettings().GetQuality(5));
        if (*row.clause == '\0') {
            EXPECT_EQ(lists, runner.lists.size()) << row.quality;
            continue;
        }
        ASSERT_EQ(lists + 1, runner.lists.size()) << row.quality;
        EXPECT_EQ(std::string("cgi-bin/configManager.cgi?action=setConfig") + row.clause, LastRequest().path);
        Drain();
    }
}

TEST_F(StreamSettingsDeviceTest, SavedSettingsAreRestoredWithoutRequests)
{
    Configure(Channel("<StreamSettings><RateControl><CQ Selected=\"1\"><Quality Value=\"8\"/></CQ>"
                      "<CBR><TargetBitrate Value=\"4000\" Min=\"32\" "
                      "Max=\"8192\"/></CBR></RateControl></StreamSettings>",
                      0, "Quality=\"9\"", true),
              1);
    // The document carries no Enabled attribute or address, so the device takes over the values
    // without sending or queueing a request.
    EXPECT_TRUE(runner.lists.empty());
    EXPECT_EQ(0u, device->PendingRequestCount());
    const RavikIpStreamSettings& settings = Stream(0).StreamSettings();
    EXPECT_EQ(kCQ, settings.GetSelected());
    EXPECT_EQ(9, settings.GetQuality(5));  // the Channel's quality comes after its settings
    // The saved CBR target is restored although CQ is the selected option. Its range comes from
    // the document as well: the maximum is 8192 instead of the initial 20000, before any camera
    // has reported one.
    EXPECT_EQ(4000u, CbrTarget(settings).value);
    EXPECT_EQ(8192u, CbrTarget(settings).maximum);
}

}  // namespace
