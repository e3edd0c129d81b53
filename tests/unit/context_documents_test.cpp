/*
 * Tests how a device's streams are described to the server as XML, how the server's XML configures
 * them and how record requests mark their frames. The fixture builds on DeviceTest: a test changes
 * a stream directly, through a camera reply or through a configuration document, then parses the
 * device's description afresh and compares printed elements. Stream 0 is the main stream,
 * described directly under Device; stream 1 is an extra one, described under Context. Two separate
 * groups at the end check the table of resolution names and the six-bit text encoding.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "device/Context.h"
#include "device/Input.h"
#include "device/ContextEncoding.h"
#include "device/SixBitText.h"
#include "platform/ptypes/ptypes.h"
#include "tests/support/DeviceTestKit.h"

namespace {

using namespace devicetest;

// A missing element prints as "(none)", so absence can be compared like any other result. Stream
// printing leaves out indentation and line breaks, which lets a whole element be compared with one
// string.
std::string Print(const TiXmlElement* element)
{
    if (element == nullptr) return "(none)";
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    element->Accept(&printer);
    return printer.CStr();
}

// Gives access to input 0 of the device that DeviceTest holds. The parsed description is kept in
// the fixture so that returned element pointers outlive the helper call.
class ContextDocumentsTest : public DeviceTest {
protected:
    CContext& Stream(uint32_t index) { return *device->GetOrCreateInput(0)->GetContext(index); }
    // The device's description, parsed; its Device element.
    TiXmlElement* Device()
    {
        // Parsing anew frees the previous tree, so pointers from an earlier call to Device() or
        // Element() must not be used after this.
        m_doc.Clear();
        return Described(m_doc);
    }
    // Follows up to three child names down from the Device element. Once a level is missing the
    // pointer stays null, and the result is "(none)" instead of a crash.
    std::string Element(const char* path0, const char* path1 = nullptr, const char* path2 = nullptr)
    {
        TiXmlElement* element = Device();
        for (const char* name : {path0, path1, path2})
            if (name != nullptr && element != nullptr) element = element->FirstChildElement(name);
        return Print(element);
    }
    TiXmlDocument m_doc;
};

// The camera's encoder reply with main-stream audio at the given frequency.
CgiReplyMap AudioReply(int frequency)
{
    return ParseReplyText("table.Encode[0].MainFormat[0].AudioEnable=true\r\n"
                          "table.Encode[0].MainFormat[0].Audio.Frequency=" +
                          std::to_string(frequency) + "\r\n");
}

TEST_F(ContextDocumentsTest, FirstMainStreamDescription)
{
    // Called for its effect alone: the input and its main stream must exist before there is
    // anything to describe.
    Stream(0);
    // No camera configuration has been parsed yet, so the picture values stand at -1. The default
    // schedule runs from hour 0 to hour 167, which is one week: 7 * 24 - 1 = 167.
    EXPECT_EQ("<Video Inputs=\"1\"><Input Number=\"0\" Name=\"Input 1\" Brightness=\"-1\" Contrast=\"-1\" "
              "Saturation=\"-1\" Hue=\"-1\" Sharpness=\"-1\">"
              "<Schedule><Entry FirstHour=\"0\" LastHour=\"167\" Record=\"1\" /></Schedule>"
              "<DigPTZ><Presets MaxPresets=\"16\" /></DigPTZ>"
              "<Mask Left=\"0\" Top=\"0\" Width=\"0\" Height=\"0\" /><Mirror Steps=\"0,1\" Value=\"0\" />"
              "<Rotation Steps=\"0,180\" Value=\"0\" /><WDR Min=\"0\" Max=\"100\" Value=\"-1\" /></Input></Video>",
              Element("Video"));
    // Until the camera reports audio there is no audio input nor channel.
    EXPECT_EQ("(none)", Element("Audio"));
    EXPECT_EQ("(none)", Element("Codec", "Encoder", "AudioChannel"));
    // The defaults give no Steps and no Resolution; the channel carries no mask before the camera's.
    TiXmlElement* codec = Device()->FirstChildElement("Codec");
    EXPECT_STREQ("0", codec->Attribute("MinStandard"));
    EXPECT_STREQ("5", codec->Attribute("MaxStandard"));
    EXPECT_EQ(nullptr, codec->Attribute("Steps"));
    EXPECT_EQ(nullptr, codec->FirstChildElement("Resolution"));
    EXPECT_EQ("<Framerate Min=\"1\" Max=\"30\" />", Print(codec->FirstChildElement("Framerate")));
    TiXmlElement* channel = codec->FirstChildElement("Encoder")->FirstChildElement("Channel");
    EXPECT_EQ(nullptr, channel->Attribute("Mask"));
    EXPECT_EQ(nullptr, channel->Attribute("MaskWidth"));
}

TEST_F(ContextDocumentsTest, MotionEnabledAddsPrePostMotion)
{
    // The second argument asks for the Motion element. The returned document owns the tree, so it
    // is held in a variable while its elements are read.
    auto videoDoc = DescribedXml("Video", [&](ipcam::XmlNode* element) { Stream(0).DescribeVideoInput(element, true); });
    TiXmlElement& video = *videoDoc->RootElement();
    EXPECT_EQ("<Motion PreMotion=\"1000\" PostMotion=\"1000\" />",
              Print(video.FirstChildElement("Input")->FirstChildElement("Motion")));
    // The Motion child follows the picture children.
    EXPECT_EQ(nullptr, video.FirstChildElement("Input")->FirstChildElement("Motion")->NextSiblingElement());
}

TEST_F(ContextDocumentsTest, AudioAtEightKilohertzIsDescribed)
{
    CgiReplyMap reply = AudioReply(8000);
    // The reply has to be parsed before the description is asked for, since that is what brings
    // the audio elements into being.
    device->GetOrCreateInput(0)->ParseEncodeConfiguration(reply);
    // The ID attribute is the stream's audio address as a signed int, so the expected text is
    // built through the same cast.
    const int audioId = static_cast<int>(Stream(0).AudioAddress());
    // Without a session the format is unknown (0) and the sizes are the defaults.
    EXPECT_EQ("<AudioChannel Number=\"0\" Enabled=\"1\" Standard=\"0\" SampleRate=\"8000\" BufSizeSamples=\"320\" ID=\"" +
                  std::to_string(audioId) + "\" />",
              Element("Codec", "Encoder", "AudioChannel"));
    // The audio channel comes before the video channel.
    TiXmlElement* encoder = Device()->FirstChildElement("Codec")->FirstChildElement("Encoder");
    EXPECT_EQ(std::string("AudioChannel"), encoder->FirstChildElement()->Value());
    EXPECT_EQ("<Audio Inputs=\"1\"><Input Number=\"0\" Name=\"Audio\">"
              "<Schedule><Entry FirstHour=\"0\" LastHour=\"167\" Record=\"0\" /></Schedule></Input></Audio>",
              Element("Audio"));
    // Extra streams carry no audio.
    Stream(1).SetOffered(true);
    // Stream 1 is made to describe its encoder directly, although the reply parsed above enabled
    // audio on the same input.
    auto codecDoc = DescribedXml("Codec", [&](ipcam::XmlNode* element) { Stream(1).DescribeEncoder(element); });
    TiXmlElement& codec = *codecDoc->RootElement();
    EXPECT_EQ(nullptr, codec.FirstChildElement("Encoder")->FirstChildElement("AudioChannel"));
}

TEST_F(ContextDocumentsTest, OtherAudioFrequenciesGiveNoAudioChannel)
{
    // The channel and the audio input are decided separately: audio at 16000 is enabled and so
    // gives an input, but only the channel depends on the frequency.
    CgiReplyMap reply = AudioReply(16000);
    device->GetOrCreateInput(0)->ParseEncodeConfiguration(reply);
    EXPECT_EQ("(none)", Element("Codec", "Encoder", "AudioChannel"));
    // The audio input is still named.
    EXPECT_NE("(none)", Element("Audio", "Input"));
}

TEST_F(ContextDocumentsTest, AudioInputNameFallsBackToTheModelAndTheServersNameWins)
{
    CgiReplyMap reply = AudioReply(8000);
    device->GetOrCreateInput(0)->ParseEncodeConfiguration(reply);
    // The name goes through three stages: "Audio" while no model is known, then the model, then
    // the name the server configures.
    Stream(0).SetModelAndVendor("RVK-IPC-B2431", "General");
    EXPECT_STREQ("RVK-IPC-B2431", Device()->FirstChildElement("Audio")->FirstChildElement("Input")->Attribute("Name"));

    EXPECT_TRUE(Configure("<Device Number=\"1\"><Audio><Input Number=\"0\" Name=\"Door mic\">"
                          "<Schedule><Entry FirstHour=\"8\" LastHour=\"20\" Record=\"1\" /></Schedule>"
                          "</Input></Audio></Device>"));
    EXPECT_EQ("<Audio Inputs=\"1\"><Input Number=\"0\" Name=\"Door mic\">"
              "<Schedule><Entry FirstHour=\"8\" LastHour=\"20\" Record=\"1\" /></Schedule></Input></Audio>",
              Element("Audio"));
    // An Input with neither changes nothing.
    TiXmlElement bare("Input");
    EXPECT_FALSE(Stream(0).ConfigureAudioInput(&bare));
}

TEST_F(ContextDocumentsTest, ExtraStreamIsDescribedConfiguredAndDeleted)
{
    CContext& extra = Stream(1);
    extra.SetOffered(true);
    // Fetches the element anew on each call, because the description changes with each step and
    // the earlier tree is gone by then.
    auto context = [this] { return Device()->FirstChildElement("Context"); };
    // Not configured: an empty Video and the full Codec.
    ASSERT_NE(nullptr, context());
    EXPECT_STREQ("1", context()->Attribute("Number"));
    EXPECT_EQ("<Video />", Print(context()->FirstChildElement()));
    TiXmlElement* channel = context()->FirstChildElement("Codec")->FirstChildElement("Encoder")->FirstChildElement();
    EXPECT_STREQ("Channel", channel->Value());
    // With no audio channel in an extra stream, the video channel is the first and only child of
    // the encoder.
    EXPECT_EQ(std::to_string(static_cast<int>(extra.VideoAddress())), channel->Attribute("ID"));
    EXPECT_EQ(nullptr, channel->NextSiblingElement());

    // The ampersand is escaped in the input and again in the output, so the same string serves
    // both ways. The nested Line shows that the whole subtree is kept, not just the attributes.
    const std::string osd = "<OSD Text=\"Gate &amp; yard\"><Line Top=\"1\" /></OSD>";
    const std::string schedule = "<Schedule><Entry FirstHour=\"0\" LastHour=\"23\" Record=\"1\" /></Schedule>";
    const std::string ptz = "<DigPTZ><Presets MaxPresets=\"4\" /></DigPTZ>";
    // The children are sent as OSD, Schedule, Motion, DigPTZ, but come back as Schedule, DigPTZ,
    // OSD: the description has an order of its own. Motion is stored too, yet appears only when it
    // is asked for, as the later call with true shows.
    ASSERT_TRUE(Configure("<Device Number=\"1\"><Context Number=\"1\"><Video><Input Number=\"0\" Name=\"Sub\">" +
                          osd + schedule + "<Motion PreMotion=\"2000\" PostMotion=\"3000\" />" + ptz +
                          "</Input></Video></Context></Device>"));
    EXPECT_TRUE(extra.IsConfigured());
    // The stored elements come back verbatim; an extra stream has no picture values.
    EXPECT_EQ("<Video><Input Number=\"0\" Name=\"Sub\">" + schedule + ptz + osd + "</Input></Video>",
              Print(context()->FirstChildElement()));
    EXPECT_STREQ("Codec", context()->FirstChildElement()->NextSiblingElement()->Value());
    auto videoDoc = DescribedXml("Video", [&](ipcam::XmlNode* element) { extra.DescribeVideoInput(element, true); });
    TiXmlElement& video = *videoDoc->RootElement();
    EXPECT_EQ("<Motion PreMotion=\"2000\" PostMotion=\"3000\" />",
              Print(video.FirstChildElement("Input")->FirstChildElement("Motion")));

    // The presence of Delete counts, not its value; an Input of another number is not ours.
    auto configure = [&extra](const char* xml, bool& added, bool& deleted) {
        TiXmlDocument doc;
        doc.Parse(xml);
        bool restart = false;
        // The second argument is the number of the input this stream belongs to. An Input with
        // another number is passed over, and the call then returns false.
        return extra.ConfigureContext(doc.RootElement(), 0, added, deleted, restart);
    };
    // Both flags are carried from call to call without being reset here. After the deletion
    // deleted stays true, so the last step can check only added.
    bool added = false, deleted = false;
    EXPECT_FALSE(configure("<Context Number=\"1\"><Video><Input Number=\"1\" Delete=\"1\" /></Video></Context>",
                           added, deleted));
    EXPECT_TRUE(extra.IsConfigured());
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(configure("<Context Number=\"1\"><Video><Input Number=\"0\" Delete=\"0\" /></Video></Context>",
                          added, deleted));
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(added);
    // Deleting ends the configured state and empties the described Video, but the stored elements
    // remain, as the next configuration without children shows.
    EXPECT_FALSE(extra.IsConfigured());
    EXPECT_EQ("<Video />", Print(context()->FirstChildElement()));
    // Configured again, with the stored elements kept from before.
    EXPECT_TRUE(configure("<Context Number=\"1\"><Video><Input Number=\"0\" /></Video></Context>", added, deleted));
    EXPECT_TRUE(added);
    EXPECT_EQ("<Video><Input Number=\"0\" Name=\"Sub\">" + schedule + ptz + osd + "</Input></Video>",
              Print(context()->FirstChildElement()));
}

TEST_F(ContextDocumentsTest, StreamNotOfferedIsNotDescribed)
{
    // The stream exists, but being offered is what puts its Context into the description.
    Stream(1).SetOffered(false);
    EXPECT_EQ("(none)", Element("Context"));
}

TEST_F(ContextDocumentsTest, StoreElementCloneHoldsACopyOrNothing)
{
    CContext& main = Stream(0);
    {
        TiXmlElement osd("OSD");
        osd.SetAttribute("Text", "x");
        main.StoreElementClone(CContext::EStoredElement::Osd, &osd);
    }  // the original is gone; the copy stays
    EXPECT_EQ("<OSD Text=\"x\" />", Print(main.StoredElement(CContext::EStoredElement::Osd)));
    // Storing null removes the element kept under that slot. The default DigPTZ then disappears
    // from the description, and OSD follows Schedule directly.
    main.StoreElementClone(CContext::EStoredElement::DigitalPtz, nullptr);
    EXPECT_EQ(nullptr, main.StoredElement(CContext::EStoredElement::DigitalPtz));
    auto videoDoc = DescribedXml("Video", [&](ipcam::XmlNode* element) { main.DescribeVideoInput(element, false); });
    TiXmlElement& video = *videoDoc->RootElement();
    TiXmlElement* input = video.FirstChildElement("Input");
    EXPECT_EQ(nullptr, input->FirstChildElement("DigPTZ"));
    EXPECT_EQ(std::string("OSD"), input->FirstChildElement("Schedule")->NextSiblingElement()->Value());
}

TEST_F(ContextDocumentsTest, RecordRequestsAreActiveUntilEveryOneEnds)
{
    // ptypes counts milliseconds, so the difference to the Unix epoch is divided by 1000 to get
    // the seconds that the Time attribute carries.
    const int64_t now = (pt::now(true) - pt::kUnixEpoch) / 1000;
    // Requests are kept apart by their Action. Record 1 opens one without an end, and Record 0
    // gives it an end time. In "ended a minute ago" the second request replaces the open first one
    // of the same action, so nothing is active. In "other action still open" the ending of action
    // 2 leaves action 1 running.
    struct Case {
        const char* what;
        std::vector<std::string> requests;
        bool active;
    };
    auto request = [](int action, int record, int64_t time) {
        return "<Input Number=\"0\" Action=\"" + std::to_string(action) + "\" Record=\"" + std::to_string(record) +
               "\" Time=\"" + std::to_string(time) + "\" Milliseconds=\"0\" />";
    };
    const Case cases[] = {
        {"none", {}, false},
        {"record without end", {request(1, 1, now - 3600)}, true},
        {"ended a minute ago", {request(1, 1, now), request(1, 0, now - 60)}, false},
        {"ends in a minute", {request(1, 1, now), request(1, 0, now + 60)}, true},
        {"one of two ended", {request(1, 0, now - 60), request(2, 0, now + 60)}, true},
        {"both ended", {request(1, 0, now - 60), request(2, 0, now - 1)}, false},
        {"other action still open", {request(1, 1, now), request(2, 0, now - 1)}, true},
        {"missing Milliseconds ignored", {"<Input Action=\"1\" Record=\"1\" Time=\"0\" />"}, false},
        {"unreadable Action ignored", {"<Input Action=\"x\" Record=\"1\" Time=\"0\" Milliseconds=\"0\" />"}, false},
    };
    for (const Case& c : cases) {
        // The stream reference is taken after this, because the previous device and its streams
        // are replaced.
        Make();  // a fresh device for each case
        CContext& stream = Stream(0);
        for (const std::string& xml : c.requests) {
            TiXmlDocument doc;
            doc.Parse(xml.c_str());
            stream.SetRecordRequest(doc.RootElement());
        }
        // The return value tells whether a request is still active after the ended ones have been
        // dropped.
        EXPECT_EQ(c.active, stream.PruneRecordRequests()) << c.what;
    }
}

// The server's write document reaches the stream's record requests, and its frames carry 0x40.
TEST_F(ContextDocumentsTest, RecordRequestFlagsTheStreamsFrames)
{
    const int64_t now = (pt::now(true) - pt::kUnixEpoch) / 1000;
    auto command = [this](const std::string& inputs) {
        TiXmlDocument doc;
        doc.Parse(("<Device Number=\"1\">" + inputs + "</Device>").c_str());
        // Goes in at the device, so the test also covers the way from the Device element down to
        // the right stream.
        device->Command(doc.RootElement());
    };
    // Here the time is an offset in seconds from now, so -1 is an end that has already passed.
    auto request = [now](int action, int record, int64_t offset) {
        return "<Input Number=\"0\" Action=\"" + std::to_string(action) + "\" Record=\"" + std::to_string(record) +
               "\" Time=\"" + std::to_string(now + offset) + "\" Milliseconds=\"0\" />";
    };
    auto flags = [this](uint32_t stream) {
        // Clearing first makes sure that the frame found below is the one fed in here. The result
        // -1 means that no frame was sent at all, which differs from a frame with flags 0.
        recorder.Clear();
        Stream(stream).OnVideoFrame(0, 1, 7, 0, timeval{1, 0});
        for (const RecordedMessage& m : recorder.Messages())
            if (m.record.messageClass == host::kClassVideoFrame) return static_cast<int>(m.record.frameFlags);
        return -1;
    };
    // Creates the extra stream up front, so that the checks can show which of the two a request
    // reaches.
    Stream(1);
    EXPECT_EQ(0, flags(0));
    // A Video directly under Device addresses the main stream only, so stream 1 stays without the
    // flag.
    command("<Video>" + request(3, 1, 0) + "</Video>");
    EXPECT_EQ(0x40, flags(0));
    EXPECT_EQ(0, flags(1));
    // Stopping with an end a minute ahead keeps the flag; an end already passed drops it.
    command("<Video>" + request(3, 0, 60) + "</Video>");
    EXPECT_EQ(0x40, flags(0));
    command("<Video>" + request(3, 0, -1) + "</Video>");
    EXPECT_EQ(0, flags(0));
    // A Context's request is its stream's only.
    command("<Context Number=\"1\"><Video>" + request(4, 1, 0) + "</Video></Context>");
    EXPECT_EQ(0x40, flags(1));
    EXPECT_EQ(0, flags(0));
}

TEST(ResolutionNames, SizesOfTheCamerasNames)
{
    // The pal flag matters only for names whose height depends on the video standard: D1 is 704 x
    // 576 with it and 704 x 480 without. A width of 0 marks names that must not be found,
    // including the empty one.
    struct Case {
        const char* name;
        bool pal;
        int32_t width, height;
    };
    const Case cases[] = {
        {"1080P", false, 1920, 1080}, {"720P", true, 1280, 720},  {"1280x960", false, 1280, 960},
        {"SXGA", false, 1280, 1024},  {"D1", true, 704, 576},     {"D1", false, 704, 480},
        {"HD1", true, 352, 576},      {"BCIF", false, 704, 240},  {"CIF", true, 352, 288},
        {"QCIF", true, 176, 144},     {"QCIF", false, 176, 120},  {"960H", true, 960, 576},
        {"VGA", false, 640, 480},     {"QVGA", false, 320, 240},  {"QQVGA", false, 160, 128},
        {"SVGA", false, 800, 592},    {"SVCD", false, 480, 480},  {"", false, 0, 0},
        {"4K", false, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t width = 0, height = 0;  // left as they are when no name is found
        // The expected width doubles as the expected return value: nonzero means that the name is
        // known.
        EXPECT_EQ(c.width != 0, ResolutionFromName(c.name, c.pal, width, height)) << c.name;
        EXPECT_EQ(c.width, width) << c.name;
        EXPECT_EQ(c.height, height) << c.name;
    }
}

TEST(SixBitText, EncodesGroupsOfThreeBytes)
{
    char out[16];
    const uint8_t cat[] = {'C', 'a', 't'};
    // The 24 bits are cut into four groups of six, and 32 is added to each. "Cat" is 0x43 0x61
    // 0x74, which gives 16, 54, 5 and 52, and so the characters 48 '0', 86 'V', 37 '%' and 84 'T'.
    EXPECT_EQ("0V%T", std::string(out, SixBitEncode(cat, 3, out, sizeof out)));
    const uint8_t ff[] = {0xFF};
    // Missing bytes count as zero and the group is still written in full. 0xFF gives 63 and 48, so
    // '_' and 'P', and the two zero groups become spaces.
    EXPECT_EQ("_P  ", std::string(out, SixBitEncode(ff, 1, out, sizeof out)));
    const uint8_t two[] = {0xFF, 0xFF};
    // Two bytes fill three groups: 63, 63 and 60, the last being 92 '\' after adding 32.
    EXPECT_EQ("__\\ ", std::string(out, SixBitEncode(two, 2, out, sizeof out)));
    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    // Six bytes need 8 characters. With room for 7 only the first whole group is written, and with
    // room for 3 not even that, so a group is never split.
    EXPECT_EQ(4u, SixBitEncode(six, 6, out, 7));
    EXPECT_EQ(8u, SixBitEncode(six, 6, out, 8));
    EXPECT_EQ(0u, SixBitEncode(six, 0, out, 8));
    EXPECT_EQ(0u, SixBitEncode(six, 6, out, 3));
}

}  // namespace
