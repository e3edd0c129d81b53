// A stream's encoder and picture settings: the resolution and safe-bitrate tables, the camera's
// encoder, capability and picture replies, and the server's Channel, Input and AudioChannel
// elements turned into the camera's set requests.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "device/Context.h"
#include "device/ContextEncoding.h"
#include "device/Device.h"
#include "device/Input.h"
#include "tests/support/DeviceTestKit.h"

namespace {

// Three kinds of name go through ResolutionFromName: fixed names such as 720P, names whose line
// count depends on the PAL flag, and plain width x height text with a small or capital X. A
// refused name must return false and must also leave both outputs as the caller had them.
TEST(ContextEncoding, ResolutionNames)
{
    struct Row {
        const char* name;
        bool pal;
        int32_t width, height;
        bool found;
    };
    // The limit lies on the side and not on the product alone: 65536x2 is refused although 131072
    // would fit an int32_t. 32767x32767 is accepted, its product of 1073676289 being still below
    // 2147483647.
    const Row rows[] = {
        {"SXGA-1280x1024", false, 1280, 1024, true}, {"720P", false, 1280, 720, true},
        {"HD1", false, 352, 480, true},              {"D1", true, 704, 576, true},
        {"CIF", false, 352, 240, true},              {"QCIF", true, 176, 144, true},
        {"QVGA", false, 320, 240, true},             {"WUXGA", false, 1920, 1200, true},
        {"DV720P", false, 960, 720, true},          {"1280x960", false, 1280, 960, true},
        {"3296x2472", false, 3296, 2472, true},      {"2592x1944", false, 2592, 1944, true},
        {"2592X1944", false, 2592, 1944, true},      {"abc", false, 7, 9, false},
        {"", false, 7, 9, false},
        // Sides that would overflow width * height, or are not sizes, leave the outputs alone.
        {"99999x99999", false, 7, 9, false},         {"65536x2", false, 7, 9, false},
        {"-640x480", false, 7, 9, false},            {"640x", false, 7, 9, false},
        {"32767x32767", false, 32767, 32767, true},
    };
    for (const Row& row : rows) {
        // Sentinels that are no row's real size. Rows with found false expect 7 and 9 back, so a
        // lookup that cleared or half wrote its outputs before failing would be noticed; "640x" is
        // such a case, with a readable width and no height.
        int32_t width = 7, height = 9;
        EXPECT_EQ(row.found, ResolutionFromName(row.name, row.pal, width, height)) << row.name;
        EXPECT_EQ(row.width, width) << row.name;
        EXPECT_EQ(row.height, height) << row.name;
    }
}

TEST(ContextEncoding, SafeBitrates)
{
    struct Row {
        // standard uses the numbers of CContext::Standard: 0 for MJPEG, 4 for MPEG4, 5 for H.264
        // and 6 for H.265. maxWidth and maxHeight describe the camera rather than the stream; 0
        // and -1 both appear for a largest size that is not given.
        int32_t width, height, frameRate, standard, maxWidth, maxHeight, bitrate;
    };
    // The camera's largest size changes the answer for the same stream: 1280 x 720 H.264 at 10
    // frames per second gets 640 on a 1920 x 1080 camera but 192 on a 1280 x 720 one. A higher
    // rate can get less, as MJPEG at 1920 x 1080 goes from 14336 at 30 to 12288 at 45. Where there
    // is no answer, as for the rates 0, -1 and 61, the result is -1.
    const Row rows[] = {
        {640, 480, 10, 0, 0, 0, 640},          {352, 240, 1, 0, 0, 0, 32},
        {1920, 1080, 30, 0, 0, 0, 14336},      {1280, 720, 10, 5, 1920, 1080, 640},
        {1280, 720, 10, 5, 1280, 720, 192},    {640, 480, 10, 5, 1280, 720, -1},
        {352, 240, 30, 6, 1280, 720, 48},      {1920, 1080, 30, 6, -1, -1, 4096},
        {640, 480, 1, 5, -1, -1, 12},          {1920, 1080, 45, 6, 0, 0, 1024},
        {1920, 1080, 45, 0, 0, 0, 12288},      {333, 333, 60, 4, 0, 0, 1024},
        {1920, 1080, 61, 5, 0, 0, -1},         {1920, 1080, 0, 5, 0, 0, -1},
        {1920, 1080, -1, 0, 0, 0, -1},         {640, 480, 25, 4, 0, 0, -1},
        {800, 600, 25, 0, 0, 0, -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.bitrate, LookupSafeBitrate(r.width, r.height, r.frameRate, r.standard, r.maxWidth, r.maxHeight))
            << r.width << "x" << r.height << "@" << r.frameRate << " standard " << r.standard << " max " << r.maxWidth
            << "x" << r.maxHeight;
}

// The complete vendor text has to match: the first word of a listed name alone is refused. The
// answer matters beyond naming, since vendors of this kind take WDR through VideoInOptions instead
// of VideoInExposure and keep the plain motion region keys at firmware 3.0.
TEST(ContextEncoding, OwnBrandVendors)
{
    EXPECT_TRUE(IsOwnBrandVendor("Ostrel Basics"));
    EXPECT_TRUE(IsOwnBrandVendor("Brennic Security Products"));
    EXPECT_FALSE(IsOwnBrandVendor("Ostrel"));
    EXPECT_FALSE(IsOwnBrandVendor("Ravik"));
}

std::map<std::string, std::string> EncoderReplies()
{
    auto replies = devicetest::CameraReplies();
    replies["GetVideoStandard"] = "table.VideoStandard=NTSC\r\n";
    // The main stream runs H.264 under CBR, so a new size carries no bitrate clause. Its GOP of 50
    // at 25 frames per second makes two seconds, as does the extra stream's 20 at 10. The extra
    // stream's VideoEnable=false is what makes the context queue an EnableVideoStream request.
    replies["GetEncodeConfigurationAndCaps"] =
        "table.Encode[0].MainFormat[0].VideoEnable=true\r\n"
        "table.Encode[0].MainFormat[0].Video.Compression=H.264\r\n"
        "table.Encode[0].MainFormat[0].Video.Width=1280\r\n"
        "table.Encode[0].MainFormat[0].Video.Height=720\r\n"
        "table.Encode[0].MainFormat[0].Video.FPS=25\r\n"
        "table.Encode[0].MainFormat[0].Video.GOP=50\r\n"
        "table.Encode[0].MainFormat[0].Video.QualityRange=6\r\n"
        "table.Encode[0].MainFormat[0].Video.BitRate=4096\r\n"
        "table.Encode[0].MainFormat[0].Video.BitRateControl=CBR\r\n"
        "table.Encode[0].MainFormat[0].AudioEnable=false\r\n"
        "table.Encode[0].MainFormat[0].Audio.Frequency=8000\r\n"
        "table.Encode[0].ExtraFormat[0].VideoEnable=false\r\n"
        "table.Encode[0].ExtraFormat[0].Video.Compression=MJPG\r\n"
        "table.Encode[0].ExtraFormat[0].Video.Width=352\r\n"
        "table.Encode[0].ExtraFormat[0].Video.Height=240\r\n"
        "table.Encode[0].ExtraFormat[0].Video.FPS=10\r\n"
        "table.Encode[0].ExtraFormat[0].Video.GOP=20\r\n";
    // The codec lists become the range of standards: H.264, H.265 and MJPG give 0 to 6, H.264 and
    // MPEG4 give 4 to 5. The first resolution name supplies the largest size, so the order of the
    // list matters and 1080P has to come first for 1920 x 1080.
    replies["GetConfigCaps"] =
        "caps[0].MainFormat[0].Video.CompressionTypes=H.264,H.265,MJPG\r\n"
        "caps[0].MainFormat[0].Video.FPSMax=30\r\n"
        "caps[0].MainFormat[0].Video.ResolutionTypes=1080P,720P,D1\r\n"
        "caps[0].ExtraFormat[0].Video.CompressionTypes=H.264,MPEG4\r\n"
        "caps[0].ExtraFormat[0].Video.ResolutionTypes=D1,CIF\r\n";
    return replies;
}

// Tests drive the context from both ends. The camera side hands replies to the runner through
// AnswerList and Drain; the server side hands a Device document to Configure. The helpers build
// those documents and collect the requests that the context queues in return.
class ContextEncodingTest : public devicetest::DeviceTest {
protected:
    // Leaves the runner idle. AnswerList serves the discovery requests, after which the request
    // that enables the extra stream is still waiting; without the Drain it would be mixed with the
    // requests a test wants to see.
    void Connect()
    {
        Enable();
        AnswerList(EncoderReplies());
        Drain();
    }
    CContext& Stream(uint32_t index) { return *device->GetOrCreateInput(0)->GetContext(index); }
    static std::string Server(const std::string& body)
    {
        return "<Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"80\" HttpConfig=\"1\" "
               "username=\"admin\" password=\"pw\">" +
               body + "</Device>";
    }
    // A Channel for input 0 of the stream, inside its Codec.
    static std::string Channel(const std::string& attributes, int stream = 0, const std::string& codecChildren = "")
    {
        const std::string codec = "<Codec>" + codecChildren + "<Encoder><Channel Number=\"0\" " + attributes +
                                  "/></Encoder></Codec>";
        // The main stream's Codec stands directly in the Device element, while an extra stream's
        // is wrapped in a Context that carries its number.
        if (stream == 0) return codec;
        return "<Context Number=\"" + std::to_string(stream) + "\">" + codec + "</Context>";
    }
    static std::string VideoInput(const std::string& attributes, const std::string& children = "")
    {
        return "<Video><Input Number=\"0\" " + attributes + ">" + children + "</Input></Video>";
    }
    struct Request {
        std::string tag;
        std::string path;
    };
    // Answers every request until the runner is idle; the set requests among them.
    std::vector<Request> Drain(const std::string& body = "OK")
    {
        std::vector<Request> sets;
        // An answer can queue further requests, read-backs for example, so the loop runs until the
        // runner reports idle. The limit of 100 answers ends it if requests keep producing new
        // ones, so a test cannot hang here.
        for (int guard = 0; runner.busy && guard < 100; ++guard) {
            const std::string path = runner.NextPath().substr(std::string("cgi-bin/").size());
            // Read-backs and other queries are answered with the same body but left out of the
            // result, so expectations list what the camera is told to change and nothing else.
            if (path.find("action=setConfig") != std::string::npos) sets.push_back({runner.NextTag(), path});
            runner.Answer(body);
        }
        return sets;
    }
    std::vector<Request> SetRequests(const std::string& body)
    {
        Configure(Server(body));
        return Drain();
    }
    std::vector<std::string> Paths(const std::string& document)
    {
        Configure(document);
        std::vector<std::string> paths;
        for (const Request& r : Drain()) paths.push_back(r.path);
        return paths;
    }
};

TEST_F(ContextEncodingTest, EncoderAndCapabilityRepliesReachTheContext)
{
    // Connect is not used here: its Drain would answer the EnableVideoStream request before the
    // test could look at it.
    Enable();
    AnswerList(EncoderReplies());
    // The disabled extra stream is switched on before anything else.
    ASSERT_TRUE(runner.busy);
    EXPECT_EQ("EnableVideoStream", runner.NextTag());
    EXPECT_EQ("cgi-bin/configManager.cgi?action=setConfig&Encode[0].ExtraFormat[0].VideoEnable=true",
              runner.NextPath());
    Drain();

    CContext& main = Stream(0);
    EXPECT_EQ(5, main.Standard());
    EXPECT_EQ(1280, main.GetWidth());
    EXPECT_EQ(720, main.GetHeight());
    EXPECT_EQ(25, main.FrameRate());
    EXPECT_EQ(50, main.Gop());
    EXPECT_EQ(6, main.QualityRange());
    EXPECT_EQ(4096, main.Bitrate());
    EXPECT_EQ(0, main.MinStandard());
    EXPECT_EQ(6, main.MaxStandard());
    EXPECT_EQ(30, main.MaxFrameRate());
    EXPECT_EQ(1920, main.MaxWidth());
    EXPECT_EQ(1080, main.MaxHeight());
    EXPECT_EQ((std::vector<std::string>{"1080P", "720P", "D1"}), main.ResolutionNames());

    CContext& extra = Stream(1);
    // The current codec is kept as reported even though it lies outside the stream's own range:
    // MJPG gives 0 while the capabilities give 4 to 5.
    EXPECT_EQ(0, extra.Standard());
    EXPECT_EQ(352, extra.GetWidth());
    EXPECT_EQ(240, extra.GetHeight());
    EXPECT_EQ(10, extra.FrameRate());
    EXPECT_EQ(4, extra.MinStandard());
    EXPECT_EQ(5, extra.MaxStandard());
    EXPECT_EQ(704, extra.MaxWidth());  // NTSC D1
    EXPECT_EQ(480, extra.MaxHeight());

    TiXmlDocument doc;
    TiXmlElement* described = Described(doc);
    ASSERT_NE(nullptr, described);
    TiXmlElement* codec = described->FirstChildElement("Codec");
    EXPECT_STREQ("6", codec->Attribute("MaxStandard"));
    TiXmlElement* channel = codec->FirstChildElement("Encoder")->FirstChildElement("Channel");
    EXPECT_STREQ("5", channel->Attribute("Standard"));
    EXPECT_STREQ("1280", channel->Attribute("Width"));
    EXPECT_STREQ("25", channel->Attribute("Framerate"));
}

// The parse methods return whether the reply counts as a change, which is not the same as whether
// something was stored. Bitrate and GOP are stored with a false result, and the unknown codec
// gives true although the standard stays at 5.
TEST_F(ContextEncodingTest, ReplyDetails)
{
    Connect();
    CContext& main = Stream(0);
    // An unknown codec is logged and the standard stays; the camera's bitrate and GOP alone are
    // no change.
    CgiReplyMap unknown = ParseReplyText("table.Encode[0].MainFormat[0].Video.Compression=SVAC\n");
    EXPECT_TRUE(main.ParseEncodeConfiguration(unknown));
    EXPECT_EQ(5, main.Standard());
    const std::vector<std::string> errors = recorder.LogLines(LogError);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ("Input 1 - Current Video codec format for Input 0, Stream 0 is not supported. Please set the device "
              "to MJPEG, MPEG4 or H.264",
              errors.back());
    CgiReplyMap quiet = ParseReplyText(
        "table.Encode[0].MainFormat[0].Video.BitRate=512\ntable.Encode[0].MainFormat[0].Video.GOP=12\n");
    EXPECT_FALSE(main.ParseEncodeConfiguration(quiet));
    EXPECT_EQ(512, main.Bitrate());
    EXPECT_EQ(12, main.Gop());
    // An extra stream's reply does not touch the main stream's audio.
    CgiReplyMap h265 = ParseReplyText("table.Encode[0].ExtraFormat[0].Video.Compression=H.265\n");
    EXPECT_TRUE(Stream(1).ParseEncodeConfiguration(h265));
    EXPECT_EQ(6, Stream(1).Standard());
    EXPECT_EQ(5, main.Standard());

    // Capabilities: an unknown first name leaves no largest size, and so does an empty list; above
    // 30 frames per second only "720" is offered.
    struct Row {
        const char* fps;
        const char* types;
        int32_t maxWidth, maxHeight;
        std::vector<std::string> names;
    };
    // The rows run on one context, so each brings its own frame rate. At 50 the largest size still
    // comes from 1080P although the offered names shrink to 720. The last row returns to 25, so
    // that the empty list is not judged at 50.
    const Row rows[] = {
        {"25", "Weird,720P", -1, -1, {"Weird", "720P"}},
        {"50", "1080P,720P", 1920, 1080, {"720"}},
        {"25", "", -1, -1, {}},
    };
    for (const Row& row : rows) {
        // The frame rate goes in first because ParseConfigCaps filters the names by the stored
        // rate. In the other order the second row would be filtered at the 25 left by the first
        // and would keep both names.
        CgiReplyMap fps = ParseReplyText(std::string("table.Encode[0].MainFormat[0].Video.FPS=") + row.fps + "\n");
        main.ParseEncodeConfiguration(fps);
        CgiReplyMap caps =
            ParseReplyText(std::string("caps.caps[0].MainFormat[0].Video.ResolutionTypes=") + row.types + "\n");
        EXPECT_TRUE(main.ParseConfigCaps(caps)) << row.types;
        EXPECT_EQ(row.maxWidth, main.MaxWidth()) << row.types;
        EXPECT_EQ(row.maxHeight, main.MaxHeight()) << row.types;
        EXPECT_EQ(row.names, main.ResolutionNames()) << row.types;
    }
    CgiReplyMap nothing = ParseReplyText("caps.caps[0].ExtraFormat[0].Video.FPSMax=15\n");
    EXPECT_FALSE(main.ParseConfigCaps(nothing));
    EXPECT_TRUE(Stream(1).ParseConfigCaps(nothing));
    EXPECT_EQ(15, Stream(1).MaxFrameRate());
}

TEST_F(ContextEncodingTest, ServerEncoderChangesBecomeCameraClauses)
{
    struct Row {
        const char* what;
        std::string body;
        std::vector<std::string> paths;
    };
    const std::string main = "configManager.cgi?action=setConfig&Encode[0].MainFormat[0].Video.";
    const std::string extra = "configManager.cgi?action=setConfig&Encode[0].ExtraFormat[0].Video.";
    // The GOP follows the frame rate: 50 / 25 = 2 seconds, times 15 gives 30, and 20 / 10 leads to
    // the same 30 on the extra stream. Frame rate, GOP and bitrate of the main stream go to
    // MainFormat[0] and MainFormat[1], size and codec to MainFormat[0] alone. Standard 3 is
    // refused although it lies between the camera's 0 and 6, so the range by itself does not
    // decide.
    const Row rows[] = {
        {"main size and codec; H.264 under CBR carries no bitrate",
         Channel("Width=\"1920\" Height=\"1080\" Standard=\"6\""),
         {main + "Width=1920&Encode[0].MainFormat[0].Video.Height=1080&Encode[0].MainFormat[0].Video.Compression=H.265"}},
        {"main frame rate: both formats, GOP keeps two seconds",
         Channel("Framerate=\"15\""),
         {main + "FPS=15&Encode[0].MainFormat[1].Video.FPS=15&Encode[0].MainFormat[0].Video.GOP=30"
                 "&Encode[0].MainFormat[1].Video.GOP=30"}},
        {"MJPEG gets the safe bitrate of the new size at the stored frame rate",
         Channel("Standard=\"0\" Width=\"640\" Height=\"480\""),
         {main + "Width=640&Encode[0].MainFormat[0].Video.Height=480&Encode[0].MainFormat[0].Video.Compression=MJPG"
                 "&Encode[0].MainFormat[0].Video.BitRate=1536&Encode[0].MainFormat[1].Video.BitRate=1536"}},
        {"extra frame rate: its own format only",
         Channel("Framerate=\"15\"", 1),
         {extra + "FPS=15&Encode[0].ExtraFormat[0].Video.GOP=30&Encode[0].ExtraFormat[0].Video.BitRate=192"}},
        {"values the camera cannot mean are not taken",
         Channel("Width=\"-1\" Height=\"0\" Framerate=\"0\" Standard=\"3\""), {}},
        {"nothing changes, nothing is sent", Channel("Width=\"1280\" Height=\"720\" Standard=\"5\""), {}},
    };
    // A fresh device per row brings back 1280 x 720 H.264 at 25. Without it the first row would
    // leave 1920 x 1080 H.265 behind, and the last row, which expects nothing to be sent, would be
    // a real change.
    for (const Row& row : rows) {
        Make();
        Connect();
        EXPECT_EQ(row.paths, Paths(Server(row.body))) << row.what;
    }
}

TEST_F(ContextEncodingTest, EncoderChangeStopsTheStreamAndReadsBack)
{
    Connect();
    const size_t lists = runner.lists.size();
    Configure(Server(Channel("Width=\"640\" Height=\"480\"")));
    ASSERT_EQ(lists + 1, runner.lists.size());
    EXPECT_EQ("SetCameraStreamSetting", runner.NextTag());
    // The stream host is empty while the encoder change is under way and is back once the
    // read-backs are answered; the checks on both sides of the loop hold this order.
    EXPECT_EQ("", Stream(0).StreamHost());
    // The stored size is the new one at once; the frame rate waits for the camera.
    EXPECT_EQ(640, Stream(0).GetWidth());
    runner.Answer("OK");
    std::vector<std::string> after;
    // Both read-backs get the same reply, which confirms 25 frames per second. The tags show that
    // the encoder settings are read before the capabilities, and that order matters because the
    // capability parser filters by the stored frame rate.
    while (runner.busy) {
        after.push_back(runner.NextTag());
        runner.Answer("table.Encode[0].MainFormat[0].Video.FPS=25\n");
    }
    EXPECT_EQ((std::vector<std::string>{"GetEncodeConfigurationAndCaps", "GetConfigCaps"}), after);
    EXPECT_EQ("127.0.0.1", Stream(0).StreamHost());

    // A Channel that changes nothing keeps the stream and still sends the motion sensitivity.
    const std::vector<Request> sets = SetRequests(Channel("Width=\"640\" Height=\"480\" Sensitivity=\"7\""));
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ("SetMotionSensitivity", sets[0].tag);
    // Server sensitivity 7 belongs to the pair 6 and 7, which the camera knows as level 4. The
    // stored value stays 7 and does not become the level.
    EXPECT_EQ("configManager.cgi?action=setConfig&MotionDetect[0].Level=4", sets[0].path);
    EXPECT_EQ(7, Stream(0).MotionSensitivity());
    EXPECT_EQ("127.0.0.1", Stream(0).StreamHost());
}

TEST_F(ContextEncodingTest, LargestSizeFromTheServerPicksTheSafeRow)
{
    Connect();
    // Under CQ an H.264 stream gets a safe bitrate too; the server's largest size 1280 x 720
    // selects its own rows.
    Configure(Server("<Codec><Resolution Width=\"1280\" Height=\"720\"/><Encoder><Channel Number=\"0\" "
                     "Width=\"704\" Height=\"480\"><StreamSettings><RateControl><CQ Selected=\"1\"><Quality "
                     "Value=\"5\"/></CQ></RateControl></StreamSettings></Channel></Encoder></Codec>"));
    const std::vector<Request> sets = Drain();
    ASSERT_EQ(1u, sets.size());
    // The server's Resolution replaces the 1920 x 1080 taken from the camera's capabilities. It
    // has to be in place before the Channel is turned into clauses, because the bitrate is looked
    // up with it.
    EXPECT_EQ(1280, Stream(0).MaxWidth());
    EXPECT_EQ(720, Stream(0).MaxHeight());
    const std::string& path = sets[0].path;
    EXPECT_NE(std::string::npos, path.find("&Encode[0].MainFormat[0].Video.Width=704")) << path;
    // Row for 704 x 480 on a 1280 x 720 camera at 25 frames per second.
    EXPECT_NE(std::string::npos,
              path.find("&Encode[0].MainFormat[0].Video.BitRate=160&Encode[0].MainFormat[1].Video.BitRate=160"))
        << path;
}

// The second argument of Configure, 1, marks a saved configuration. Its values are stored as they
// stand, and the empty list together with the pending count of 0 shows that nothing waits for a
// later connection either.
TEST_F(ContextEncodingTest, SavedChannelIsStoredWithoutRequests)
{
    Configure("<Device Number=\"1\"><Codec><Encoder><Channel Number=\"0\" Standard=\"0\" Framerate=\"12\" "
              "Width=\"704\" Height=\"576\" Quality=\"8\" Sensitivity=\"9\"/></Encoder></Codec></Device>",
              1);
    EXPECT_TRUE(runner.lists.empty());
    EXPECT_EQ(0u, device->PendingRequestCount());
    CContext& main = Stream(0);
    EXPECT_EQ(0, main.Standard());
    EXPECT_EQ(12, main.FrameRate());
    EXPECT_EQ(704, main.GetWidth());
    EXPECT_EQ(576, main.GetHeight());
    EXPECT_EQ(8, main.StreamSettings().GetQuality(0));
    EXPECT_EQ(9, main.MotionSensitivity());
}

TEST_F(ContextEncodingTest, GopBeforeTheCameraReportedAFrameRate)
{
    CContext& main = Stream(0);
    ASSERT_EQ(-1, main.FrameRate());
    std::string query;
    // With the stored rate at -1 there is no ratio of GOP to rate to keep, so two seconds of the
    // new rate are used: 15 x 2 = 30.
    main.BuildFramerateQuery(query, 15);
    EXPECT_EQ("&Encode[0].MainFormat[0].Video.FPS=15&Encode[0].MainFormat[1].Video.FPS=15"
              "&Encode[0].MainFormat[0].Video.GOP=30&Encode[0].MainFormat[1].Video.GOP=30",
              query);
}

TEST_F(ContextEncodingTest, PictureReplies)
{
    Connect();
    CContext& main = Stream(0);
    CgiReplyMap color = ParseReplyText(
        "table.VideoColor[0][0].Brightness=40\ntable.VideoColor[0][0].Contrast=45\n"
        "table.VideoColor[0][0].Saturation=55\ntable.VideoColor[0][0].Hue=60\n"
        "table.VideoColor[0][0].Sharpness=70\n");
    EXPECT_TRUE(main.ParseVideoAdjustments(color));
    EXPECT_EQ(40, main.Brightness());
    EXPECT_EQ(45, main.Contrast());
    EXPECT_EQ(55, main.Saturation());
    EXPECT_EQ(60, main.Hue());
    // Sharpness is in the reply already but stays unknown at -1: ParseVideoAdjustments reads the
    // four colour values and leaves this one to ParseVideoSharpness.
    EXPECT_EQ(-1, main.Sharpness());
    EXPECT_TRUE(main.ParseVideoSharpness(color));
    EXPECT_EQ(70, main.Sharpness());
    EXPECT_FALSE(Stream(1).ParseVideoAdjustments(color));

    CgiReplyMap options = ParseReplyText(
        "table.VideoInOptions[0].Flip=true\ntable.VideoInOptions[0].Mirror=true\n"
        "table.VideoInOptions[0].WideDynamicRange=40\n");
    EXPECT_TRUE(main.ParseVideoInOptions(options));
    // Flip has two meanings. In VideoInOptions it becomes rotation 180 and leaves the mirror to
    // its own key; in VideoInRotate, further down, it sets the mirror to 3 and marks the camera as
    // PTZ.
    EXPECT_EQ(180, main.Rotation());
    EXPECT_EQ(1, main.Mirror());
    EXPECT_EQ(40, main.Wdr());
    EXPECT_FALSE(main.PtzCamera());
    CgiReplyMap same = ParseReplyText("table.VideoInOptions[0].Flip=true\ntable.VideoInOptions[0].Mirror=true\n");
    EXPECT_FALSE(main.ParseVideoInOptions(same));

    CgiReplyMap rotate = ParseReplyText("table.VideoInRotate[0][0].Flip=true\n");
    EXPECT_TRUE(main.ParsePTZVideoInRotate(rotate));
    EXPECT_EQ(3, main.Mirror());
    EXPECT_TRUE(main.PtzCamera());
    EXPECT_FALSE(main.ParsePTZVideoInRotate(rotate));

    CgiReplyMap exposure = ParseReplyText("table.VideoInExposure[0][0].WideDynamicRange=0\n");
    EXPECT_TRUE(main.ParseVideoInExposure(exposure));
    EXPECT_EQ(0, main.Wdr());
    CgiReplyMap none;
    EXPECT_FALSE(main.ParseVideoInExposure(none));
}

TEST_F(ContextEncodingTest, ServerPictureChangesBecomeCameraRequests)
{
    struct Row {
        const char* what;
        std::string body;
        std::vector<std::string> tags;
        std::vector<std::string> paths;
    };
    const std::string set = "configManager.cgi?action=setConfig";
    const std::string noCover = "&VideoWidget[0].Covers[0].Rect[0]=0&VideoWidget[0].Covers[0].Rect[1]=0"
                                "&VideoWidget[0].Covers[0].Rect[2]=0&VideoWidget[0].Covers[0].Rect[3]=0";
    // Colour values outside 1 to 100 are dropped one by one: brightness 0 and hue 101 are missing
    // from the request while contrast 30 and sharpness 5 go out together. WDR 0 is sent as mode
    // first and then value, and 150 sends nothing at all.
    const Row rows[] = {
        {"colour values of 1..100 in one request", VideoInput("Brightness=\"0\" Contrast=\"30\" Hue=\"101\" Sharpness=\"5\""),
         {"SetColor"}, {set + "&VideoColor[0][0].Contrast=30&VideoColor[0][0].Sharpness=5"}},
        // A mirror or rotation change sends the privacy cover again; an empty one stays empty.
        {"mirror on a fixed camera", VideoInput("", "<Mirror Value=\"1\"/>"), {"SetMirror", "SetPrivacyCoordinates"},
         {set + "&VideoInOptions[0].Mirror=true", set + noCover}},
        {"rotation", VideoInput("", "<Rotation Value=\"180\"/>"), {"SetRotation", "SetPrivacyCoordinates"},
         {set + "&VideoInOptions[0].Flip=true", set + noCover}},
        {"the stored rotation again", VideoInput("", "<Rotation Value=\"0\"/>"), {}, {}},
        {"WDR 0 with an unknown stored value", VideoInput("", "<WDR Value=\"0\"/>"), {"SetWDR_0", "SetWDR_Value"},
         {set + "&VideoInExposure[0][0].WideDynamicRangeMode=0", set + "&VideoInExposure[0][0].WideDynamicRange=0"}},
        {"WDR beyond 100", VideoInput("", "<WDR Value=\"150\"/>"), {}, {}},
    };
    for (const Row& row : rows) {
        Make();
        Connect();
        std::vector<std::string> tags, paths;
        for (const Request& r : SetRequests(row.body)) {
            tags.push_back(r.tag);
            paths.push_back(r.path);
        }
        EXPECT_EQ(row.tags, tags) << row.what;
        EXPECT_EQ(row.paths, paths) << row.what;
    }
}

TEST_F(ContextEncodingTest, MirrorOnAPtzCameraAndWdrOfOwnBrands)
{
    Connect();
    CContext& main = Stream(0);
    bool restart = false;
    struct Row {
        const char* xml;
        bool ptz;
        const char* tag;
        const char* path;
    };
    const Row rows[] = {
        {"<Input><Mirror Value=\"3\"/></Input>", true, "SetMirrorPTZ",
         "cgi-bin/configManager.cgi?action=setConfig&VideoInRotate[0][0].Flip=true"},
        {"<Input><Mirror Value=\"2\"/></Input>", true, "SetMirrorPTZ",
         "cgi-bin/configManager.cgi?action=setConfig&VideoInRotate[0][0].Flip=false"},
    };
    for (const Row& row : rows) {
        TiXmlDocument doc;
        doc.Parse(row.xml);
        main.ConfigureVideoInput(doc.RootElement(), 0, row.ptz, restart);
        ASSERT_TRUE(runner.busy) << row.xml;
        EXPECT_EQ(row.tag, runner.NextTag());
        EXPECT_EQ(row.path, runner.NextPath());
        Drain();
    }
    EXPECT_FALSE(restart);

    // Own brands keep WDR with the video options; a camera that reported 0 is switched on first.
    main.SetModelAndVendor("model", "Ostrel Basics");
    CgiReplyMap off = ParseReplyText("table.VideoInOptions[0].WideDynamicRange=0\n");
    main.ParseVideoInOptions(off);
    TiXmlDocument wdr;
    wdr.Parse("<Input><WDR Value=\"60\"/></Input>");
    main.ConfigureVideoInput(wdr.RootElement(), 0, false, restart);
    std::vector<std::string> tags, paths;
    // Drain is not used because it drops queries, and the read-back of the video options is part
    // of the expected order.
    for (int guard = 0; runner.busy && guard < 20; ++guard) {
        tags.push_back(runner.NextTag());
        paths.push_back(runner.NextPath());
        runner.Answer("OK");
    }
    EXPECT_EQ((std::vector<std::string>{"SetWDR_1", "SetWDR_Value", "GetVideoInOptions"}), tags);
    EXPECT_EQ("cgi-bin/configManager.cgi?action=setConfig&VideoInOptions[0].WideDynamicRangeMode=1", paths[0]);
    EXPECT_EQ("cgi-bin/configManager.cgi?action=setConfig&VideoInOptions[0].WideDynamicRange=60", paths[1]);
    EXPECT_EQ(0, main.Wdr());  // only the camera's reply changes it
}

TEST_F(ContextEncodingTest, SavedInputAndAudioSendNothing)
{
    Connect();
    CContext& main = Stream(0);
    bool restart = false;
    TiXmlDocument doc;
    doc.Parse("<Input Name=\"Door\" Brightness=\"30\"><Mirror Value=\"1\"/><Rotation Value=\"180\"/>"
              "<Motion PreMotion=\"2000\"/></Input>");
    // The second argument 1 again means saved. Brightness and name are stored from the element,
    // but rotation 180 is not taken: it stays at 0, and nothing is queued although the call
    // returns true.
    EXPECT_TRUE(main.ConfigureVideoInput(doc.RootElement(), 1, false, restart));
    EXPECT_FALSE(runner.busy);
    EXPECT_EQ(30, main.Brightness());
    EXPECT_EQ(0, main.Rotation());
    EXPECT_EQ("Door", main.Name());
    EXPECT_FALSE(restart);

    TiXmlDocument audio;
    audio.Parse("<AudioChannel Enabled=\"1\"/>");
    // A saved AudioChannel is ignored with a false result. The same element from the server, with
    // 0, then still counts as a change and switches on the audio that the camera reported as off.
    EXPECT_FALSE(main.ConfigureAudioChannel(audio.RootElement(), 1));
    EXPECT_FALSE(runner.busy);
    EXPECT_TRUE(main.ConfigureAudioChannel(audio.RootElement(), 0));
    ASSERT_TRUE(runner.busy);
    EXPECT_EQ("EnableAudio", runner.NextTag());
    EXPECT_EQ("cgi-bin/configManager.cgi?action=setConfig&Encode[0].MainFormat[0].AudioEnable=true",
              runner.NextPath());
}

}  // namespace
