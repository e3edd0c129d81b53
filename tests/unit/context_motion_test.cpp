// The main stream's motion grid and privacy cover: the six-bit mask text, the camera's region rows
// and levels, the camera-add defaults, the privacy rectangle on the camera's scale and mirrored
// with the picture, and the retry of a refused frame rate.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "device/Context.h"
#include "device/Device.h"
#include "device/Input.h"
#include "device/MotionMask.h"
#include "device/SixBitText.h"
#include "plugin/HostMessages.h"
#include "tests/support/DeviceTestKit.h"

namespace {

// The string is first made `capacity` characters long so that the encoder can write straight into
// it, then cut to the count the encoder returns. A result of 0 therefore gives an empty string,
// and the comparisons see just the characters that were reported as written.
std::string Encode(const std::vector<uint8_t>& bytes, size_t capacity)
{
    std::string out(capacity, '\0');
    out.resize(SixBitEncode(bytes.data(), bytes.size(), out.data(), capacity));
    return out;
}

std::vector<uint8_t> Decode(const std::string& text, size_t capacity)
{
    // The buffer starts as 0xEE, so a byte that the decoder counts but doesn't write shows up as
    // 0xEE in a comparison instead of passing for a decoded zero.
    std::vector<uint8_t> out(capacity, 0xEE);
    out.resize(SixBitDecode(text.data(), text.size(), out.data(), capacity));
    return out;
}

TEST(SixBitText, EncodesAndDecodesInGroupsOfThreeBytes)
{
    struct Row {
        std::vector<uint8_t> bytes;
        size_t capacity;
        std::string text;
    };
    // Each group of three bytes is cut into four six-bit values, and each value is written as the
    // character 32 above it. "Cat" is 43 61 74 in hex, which gives 16, 54, 5 and 52, so the
    // characters are 48, 86, 37 and 84: "0V%T". A lone FF gives 63, 48, 0 and 0, hence "_P" and
    // two spaces. A group is written whole or not at all, so a capacity of 7 holds one group and a
    // capacity of 3 holds none.
    const Row encodes[] = {
        {{'C', 'a', 't'}, 72, "0V%T"},
        {{0xFF}, 72, "_P  "},                      // missing bytes count as 0 and write spaces
        {{0xFF, 0xFF}, 72, "__\\ "},
        {{1, 2, 3, 4, 5, 6}, 7, " 0(#"},           // no room for a second group
        {{1, 2, 3}, 3, ""},
        {{}, 72, ""},
        {{0, 0, 0}, 72, "    "},
    };
    for (const Row& r : encodes) EXPECT_EQ(r.text, Encode(r.bytes, r.capacity)) << r.text;

    EXPECT_EQ((std::vector<uint8_t>{'C', 'a', 't'}), Decode("0V%T", 72));
    // Three characters are less than a group and decode to nothing. The capacity works differently
    // here than in the encoder: with room for two bytes, the decoder fills both from the group and
    // drops the third.
    EXPECT_EQ((std::vector<uint8_t>{}), Decode("0V%", 72));
    EXPECT_EQ((std::vector<uint8_t>{'C', 'a'}), Decode("0V%T", 2));
    EXPECT_EQ((std::vector<uint8_t>{'C', 'a', 't'}), Decode("0V%T0V", 72));  // a partial group is ignored
    EXPECT_EQ((std::vector<uint8_t>{}), Decode("0V%T", 0));

    // Every byte value survives the round trip.
    std::vector<uint8_t> all;
    // The 256 values are filled up with two zeros to 258 bytes, which is 86 full groups and so 344
    // characters. With a whole number of groups the decoded bytes have the same length as the
    // input, and the two vectors can be compared directly.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
    all.push_back(0);
    all.push_back(0);
    const std::string text = Encode(all, 400);
    ASSERT_EQ(344u, text.size());
    EXPECT_TRUE(IsSixBitText(text));
    EXPECT_EQ(all, Decode(text, all.size()));

    // The alphabet runs from the space (0x20) to the underscore (0x5F). The backtick is the first
    // character above it, lower-case letters lie above it too, and a line feed lies below it.
    // Quotes, ampersands and angle brackets are inside, so a mask text put into XML may need
    // escaping.
    EXPECT_FALSE(IsSixBitText("`abc"));
    EXPECT_FALSE(IsSixBitText("ab\ncd"));
    EXPECT_TRUE(IsSixBitText(" _!\"&<>"));
}

TEST(MotionMask, LevelCandidatesAndRegionKeys)
{
    // The camera has six levels for the server's ten sensitivities: the outer levels stand for one
    // value each, the four between them for two. A level outside 1 to 6 yields an empty list, so a
    // caller can't count on a first candidate.
    const std::map<int64_t, std::vector<int32_t>> candidates = {
        {1, {1}}, {2, {2, 3}}, {3, {4, 5}}, {4, {6, 7}}, {5, {8, 9}}, {6, {10}}, {0, {}}, {7, {}}, {-3, {}},
    };
    for (const auto& [level, expected] : candidates) EXPECT_EQ(expected, SensitivityCandidates(level)) << level;

    struct Key {
        const char* vendor;
        const char* firmware;
        const char* key;
    };
    const std::string window = "].MotionDetectWindow[0].Region[";
    // The version behaves like a decimal number with its limit at 2.6: "2.6" and "2.600.1" take
    // the window key, while "2.59" and "2.420.0000" stay below it. Comparing the part after the
    // dot as a whole number would put 6 below 59, and comparing text would put "12.5.7" below
    // "2.6". A leading letter or an empty version selects the plain key, and the last two vendor
    // names keep the plain key at versions where "General" has changed over.
    const Key keys[] = {
        {"General", "2.420.0000", "].Region["},   {"General", "2.600.1", window.c_str()},
        {"General", "3.0", window.c_str()},       {"General", "V2.8", "].Region["},
        {"General", "2.6", window.c_str()},       {"General", "2.59", "].Region["},
        {"General", "", "].Region["},             {"General", "0.0", "].Region["},
        {"Ostrel Basics", "3.0", "].Region["},    {"Brennic Security Products", "2.800", "].Region["},
        {"General", "12.5.7", window.c_str()},
    };
    for (const Key& k : keys) EXPECT_EQ(k.key, MotionRegionKeyFor(k.vendor, k.firmware)) << k.vendor << " " << k.firmware;
}

TEST(MotionMask, PrivacyScale)
{
    // The input is a corner and a size in pixels, while the camera's form is two corners (left,
    // top, right, bottom) on a scale from 0 to 8191.
    struct Row {
        int64_t left, top, width, height;
        int32_t maxWidth, maxHeight;
        std::array<int64_t, 4> camera;
    };
    // Each edge becomes edge * 8191 / largest size, rounded down: 960 * 8191 / 1920 is 4095.5 and
    // gives 4095. Clipping applies to the edges: a left of -100 with a width of 300 covers the
    // pixels 0 to 200, so the right edge is 200 * 8191 / 1920 = 853. A negative size counts as 0,
    // which leaves both corners at the same point.
    const Row rows[] = {
        {960, 540, 960, 540, 1920, 1080, {4095, 4095, 8191, 8191}},
        {0, 0, 1920, 1080, 1920, 1080, {0, 0, 8191, 8191}},
        {0, 0, 0, 0, 1920, 1080, {0, 0, 0, 0}},
        // Outside the picture, negative sizes and sizes that would overflow are clipped first.
        {-100, -50, 300, 100, 1920, 1080, {0, 0, 853, 379}},
        {1800, 1000, 500, 500, 1920, 1080, {7679, 7584, 8191, 8191}},
        {3000, 2000, 10, 10, 1920, 1080, {8191, 8191, 8191, 8191}},
        {100, 100, -50, -50, 1920, 1080, {426, 758, 426, 758}},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 1920, 1080, {8191, 8191, 8191, 8191}},
        {1, 1, INT_MAX, INT_MAX, 1280, 720, {6, 11, 8191, 8191}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.camera, PrivacyToCamera(r.left, r.top, r.width, r.height, r.maxWidth, r.maxHeight))
            << r.left << "," << r.top << " " << r.width << "x" << r.height;

    // The way back is value * largest size / 8191, rounded down too: 4096 * 1920 / 8191 is 960.1
    // and gives 960. Values beyond either end of the scale are held at the picture's edge, and a
    // largest size of 0 or less gives 0.
    EXPECT_EQ(960, PrivacyToPixels(4096, 1920));
    EXPECT_EQ(1920, PrivacyToPixels(8191, 1920));
    EXPECT_EQ(1920, PrivacyToPixels(90000, 1920));
    EXPECT_EQ(0, PrivacyToPixels(-5, 1920));
    EXPECT_EQ(0, PrivacyToPixels(4096, 0));
    EXPECT_EQ(0, PrivacyToPixels(4096, -1));
}

const std::string kSet = "configManager.cgi?action=setConfig";

// `key` begins with the bracket that closes the channel index and ends with the one that opens the
// row index. With "].Region[" and the single value 5 the result is "&MotionDetect[0].Region[0]=5".
std::string Rows(const std::string& key, const std::vector<int64_t>& values)
{
    std::string clauses;
    for (size_t r = 0; r < values.size(); ++r)
        clauses += "&MotionDetect[0" + key + std::to_string(r) + "]=" + std::to_string(values[r]);
    return clauses;
}

// `rect` holds corners on the camera's scale in the order left, top, right, bottom, not a position
// and a size.
std::string Cover(int n, const std::vector<int64_t>& rect)
{
    std::string clauses;
    for (size_t i = 0; i < rect.size(); ++i)
        clauses += "&VideoWidget[0].Covers[" + std::to_string(n) + "].Rect[" + std::to_string(i) + "]=" +
                   std::to_string(rect[i]);
    return clauses;
}

// Tests here follow one pattern: Connect answers the discovery requests, Drain empties what
// discovery left in the queue, Server or a direct parse call changes something, and a second Drain
// returns the requests this caused. Without the first Drain, leftovers from discovery would be
// counted among the results.
class ContextMotionTest : public devicetest::DeviceTest {
protected:
    struct Request {
        std::string tag;
        std::string path;
    };

    // A connected camera (firmware 2.600.1, so its rows are MotionDetectWindow rows); the
    // replies given replace the kit's.
    void Connect(const std::map<std::string, std::string>& replies = {}, int32_t configMode = 0)
    {
        // The mode is set before the device is enabled and the replies are played, so that
        // discovery already runs under it.
        device->SetConfigMode(configMode);
        Enable();
        auto all = devicetest::CameraReplies();
        // This gives the largest picture, 1920 x 1080, from which the tests work out privacy
        // coordinates and the size of a mask cell.
        all["GetConfigCaps"] = "caps[0].MainFormat[0].Video.ResolutionTypes=1080P,720P\r\n";
        // In both streams the GOP is twice the frame rate (50 at 25, 30 at 15). That agrees with
        // the GOP of 20 which the frame rate test expects at 10 frames per second.
        all["GetEncodeConfigurationAndCaps"] = "table.Encode[0].MainFormat[0].Video.Width=1920\r\n"
                                               "table.Encode[0].MainFormat[0].Video.Height=1080\r\n"
                                               "table.Encode[0].MainFormat[0].Video.FPS=25\r\n"
                                               "table.Encode[0].MainFormat[0].Video.GOP=50\r\n"
                                               "table.Encode[0].ExtraFormat[0].Video.FPS=15\r\n"
                                               "table.Encode[0].ExtraFormat[0].Video.GOP=30\r\n";
        // The test's own replies go in last, so they win over the kit's and over the two set above
        // when a tag occurs in both.
        for (const auto& [tag, body] : replies) all[tag] = body;
        AnswerList(all);
    }
    // Answers every queued request (set requests "OK" unless the tag is given) until the runner is
    // idle; all requests, in order.
    std::vector<Request> Drain(const std::map<std::string, std::string>& replies = {})
    {
        std::vector<Request> sent;
        // An answer can queue further requests, so the loop runs until the runner is idle rather
        // than over a fixed list. The guard ends it after 100 answers, in case requests keep
        // causing new ones.
        for (int guard = 0; runner.busy && guard < 100; ++guard) {
            // Tag and path are read before Answer is called, because answering moves the runner on
            // to the next request.
            const std::string tag = runner.NextTag();
            // The prefix is cut off by its length without being compared, so each path must be at
            // least as long as "cgi-bin/".
            sent.push_back({tag, runner.NextPath().substr(std::string("cgi-bin/").size())});
            // A reply applies to each request with its tag, not just the first. Read requests
            // missing from the map get "OK" as well, a body that carries no settings.
            auto found = replies.find(tag);
            runner.Answer(found != replies.end() ? found->second : "OK");
        }
        return sent;
    }
    // Picks by the path and not by the tag, so read-backs drop out while the setting requests keep
    // the order in which they were sent.
    std::vector<Request> Sets(const std::vector<Request>& all)
    {
        std::vector<Request> sets;
        for (const Request& r : all)
            if (r.path.find("action=setConfig") != std::string::npos) sets.push_back(r);
        return sets;
    }
    static std::vector<std::string> Tags(const std::vector<Request>& requests)
    {
        std::vector<std::string> tags;
        for (const Request& r : requests) tags.push_back(r.tag);
        return tags;
    }
    // Address and login are the same on each call, so two successive configurations differ in
    // `body` alone. The body is inserted as it stands, which means that special characters in an
    // attribute must already be escaped.
    void Server(const std::string& body)
    {
        Configure("<Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"80\" HttpConfig=\"1\" "
                  "username=\"admin\" password=\"pw\">" +
                  body + "</Device>");
    }
    // Looked up at each call instead of being kept, so it follows `device` when a test builds a
    // new one.
    CContext& Main() { return *device->GetOrCreateInput(0)->GetContext(0); }
    // The fixed level 3 stands for sensitivity 4 or 5, and motion is already enabled, so this
    // reply alone gives no reason to switch it on.
    static std::string MotionReply(const std::string& rows, const std::string& extra = "")
    {
        return "table.MotionDetect[0].Enable=true\r\ntable.MotionDetect[0].Level=3\r\n" + rows + extra;
    }
    // An empty string leaves its row out of the reply but still uses up an index: {"", "1"}
    // produces just Region[1]=1. That is how a test describes a missing row, as opposed to a row
    // with the value 0.
    static std::string WindowRows(const std::vector<std::string>& values)
    {
        std::string text;
        for (size_t r = 0; r < values.size(); ++r)
            if (!values[r].empty())
                text += "table.MotionDetect[0].MotionDetectWindow[0].Region[" + std::to_string(r) + "]=" + values[r] +
                        "\r\n";
        return text;
    }
    const std::string window = "].MotionDetectWindow[0].Region[";
};

TEST_F(ContextMotionTest, RegionRowsBecomeMaskBytes)
{
    struct Row {
        const char* what;
        std::vector<std::string> rows;
        std::vector<uint8_t> firstBytes;  // the mask's first six bytes; empty for an empty mask
    };
    // A row takes three bytes: 22 cells from the top bit down, then two padding bits that are set,
    // hence the 0x03. The camera counts the other way, with cell 0 in its lowest bit: 12 is bits 2
    // and 3, which become 0011 0000, or 0x30. 8388609 is bit 23 plus bit 0, of which bit 0 alone
    // is a cell. A row that is present but unreadable still gets its padding, while a missing row
    // stays zero throughout.
    const Row rows[] = {
        {"value 1: the first cell and the padding", {"1", "0"}, {0x80, 0x00, 0x03, 0x00, 0x00, 0x03}},
        {"all 22 cells", {"4194303"}, {0xFF, 0xFF, 0xFF, 0, 0, 0}},
        {"12: cells 2 and 3", {"12"}, {0x30, 0x00, 0x03, 0, 0, 0}},
        {"bits above the 22 cells are ignored", {"8388609", "4194304"}, {0x80, 0x00, 0x03, 0x00, 0x00, 0x03}},
        {"below 1 and unreadable rows are empty", {"-7", "abc"}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03}},
        {"a missing row keeps the next in its place", {"", "1"}, {0x00, 0x00, 0x00, 0x80, 0x00, 0x03}},
        {"no rows: no mask", {}, {}},
    };
    for (const Row& r : rows) {
        // A new device for each row, so that a mask read in one pass can't stand in for a missing
        // one in the next.
        Make();
        Connect({{"GetMotionDetectionConfiguration", MotionReply(WindowRows(r.rows))}});
        const std::vector<uint8_t>& mask = Main().MotionMask();
        if (r.firstBytes.empty()) {
            EXPECT_TRUE(mask.empty()) << r.what;
            continue;
        }
        ASSERT_EQ(kMotionMaskBytes, mask.size()) << r.what;
        EXPECT_EQ(r.firstBytes, std::vector<uint8_t>(mask.begin(), mask.begin() + 6)) << r.what;
        // Eighteen rows of three bytes are 54 bytes, or 18 groups of four characters.
        EXPECT_EQ(72u, Main().MotionMaskText().size()) << r.what;
    }
}

TEST_F(ContextMotionTest, MotionReplySetsLevelScheduleAndEnable)
{
    // Camera level 6 is server sensitivity 10; motion off and one section not around the clock.
    Connect({{"GetMotionDetectionConfiguration",
              "table.MotionDetect[0].Enable=false\r\ntable.MotionDetect[0].Level=6\r\n"
              "table.MotionDetect[0].EventHandler.TimeSection[0][0]=1 00:00:00-23:59:59\r\n"
              "table.MotionDetect[0].EventHandler.TimeSection[3][0]=0 00:00:00-23:59:59\r\n"
              "table.MotionDetect[0].EventHandler.TimeSection[7][0]=1 08:00:00-18:00:00\r\n"}});
    EXPECT_EQ(10, Main().MotionSensitivity());
    // Discovery itself queues the corrections. Section 0 already covers the whole day and isn't
    // sent again; section 3 starts with 0 and section 7 has shorter hours, so these two are
    // rewritten in a single request. The space after the leading 1 travels as %20.
    const std::vector<Request> sets = Sets(Drain());
    ASSERT_EQ(2u, sets.size());
    EXPECT_EQ("EnableMotion", sets[0].tag);
    EXPECT_EQ(kSet + "&MotionDetect[0].Enable=true", sets[0].path);
    EXPECT_EQ("SetMotionSchedule", sets[1].tag);
    EXPECT_EQ(kSet + "&MotionDetect[0].EventHandler.TimeSection[3][0]=1%2000:00:00-23:59:59"
                     "&MotionDetect[0].EventHandler.TimeSection[7][0]=1%2000:00:00-23:59:59",
              sets[1].path);

    // A stored sensitivity among the level's candidates stays.
    Main().SetMotionSensitivity(3);
    // Level 2 stands for 2 or 3, so the stored 3 fits and the parser reports no change. Level 4
    // stands for 6 or 7; since 3 isn't among them, the first candidate is taken.
    CgiReplyMap level2 = ParseReplyText("table.MotionDetect[0].Level=2\n");
    EXPECT_FALSE(Main().ParseMotionDetectionConfiguration(level2, true));
    EXPECT_EQ(3, Main().MotionSensitivity());
    CgiReplyMap level4 = ParseReplyText("table.MotionDetect[0].Level=4\n");
    EXPECT_TRUE(Main().ParseMotionDetectionConfiguration(level4, true));
    EXPECT_EQ(6, Main().MotionSensitivity());
    // The level the server asked for, read before and after it reached the camera, keeps the
    // server's value.
    Server("<Codec><Encoder><Channel Number=\"0\" Sensitivity=\"9\"/></Encoder></Codec>");
    // The server has asked for 9, but the camera still reports level 2, so the value falls back to
    // 2 for the time being. The request is remembered: once level 5 arrives, with the candidates 8
    // and 9, the result is 9 and not the first candidate.
    EXPECT_TRUE(Main().ParseMotionDetectionConfiguration(level2, true));
    EXPECT_EQ(2, Main().MotionSensitivity());
    CgiReplyMap level5 = ParseReplyText("table.MotionDetect[0].Level=5\n");
    EXPECT_TRUE(Main().ParseMotionDetectionConfiguration(level5, true));
    EXPECT_EQ(9, Main().MotionSensitivity());
    // Extra streams have no motion settings.
    EXPECT_FALSE(device->GetOrCreateInput(0)->GetContext(1)->ParseMotionDetectionConfiguration(level2, true));
}

TEST_F(ContextMotionTest, AddedCameraWithoutMaskGetsTheDefaultOnce)
{
    // A camera the server adds; the reply taken during discovery finds no cells, and the default
    // follows discovery.
    Connect({{"GetMotionDetectionConfiguration", MotionReply(WindowRows({"0", "0"}))}}, 2);
    // The mask has its full size even though no cell is set, since rows with the value 0 still
    // produce bytes. Whether a camera has a usable mask therefore can't be told from the size.
    EXPECT_TRUE(Main().MotionMask().size() == kMotionMaskBytes);
    const std::vector<std::string> warnings = recorder.LogLines(LogWarn);
    EXPECT_NE(warnings.end(), std::find(warnings.begin(), warnings.end(),
                                        "127.0.0.1: (Input 1) Camera Add: Creating default motion mask over entire "
                                        "area. "));
    // The read-back is answered with a filled grid, as a camera would report it after taking the
    // default.
    const std::vector<Request> sent = Drain({{"GetMotionDetectionConfiguration", MotionReply(WindowRows(
                                                                                     {"4194303", "4194303"}))}});
    // The order matters: mask first, then the sensitivity, and the read-back last, so that it
    // reports the state after both. 4194303 is 2^22 - 1, which is all 22 cells of a row, and it is
    // sent for each of the 18 rows.
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("SetDefaultMotionMask", sent[0].tag);
    EXPECT_EQ(kSet + Rows(window, std::vector<int64_t>(18, 4194303)), sent[0].path);
    EXPECT_EQ("SetMotionSensitivity", sent[1].tag);
    EXPECT_EQ(kSet + "&MotionDetect[0].Level=4", sent[1].path);
    EXPECT_EQ("GetMotionDetectionConfiguration", sent[2].tag);
    // 6 covers the bits 2 and 4, so the bit set through Connect must be gone as well.
    EXPECT_EQ(0, device->GetConfigMode() & 6);

    // Taken once: a later configuration and an empty grid send no default again.
    Server("");
    // The same kind of reply that led to the default during discovery is parsed again here, and
    // this time it must not queue anything.
    CgiReplyMap empty = ParseReplyText(MotionReply(WindowRows({"0"})));
    device->GetOrCreateInput(0)->ParseMotionDetectionConfiguration(empty);
    EXPECT_TRUE(Drain().empty());
}

TEST_F(ContextMotionTest, AddedCameraWithCustomMaskKeepsIt)
{
    // One row with cells is enough for the grid to count as the camera's own, even though row 0 is
    // empty.
    Connect({{"GetMotionDetectionConfiguration", MotionReply(WindowRows({"0", "5"}))}}, 2);
    const std::vector<std::string> warnings = recorder.LogLines(LogWarn);
    EXPECT_NE(warnings.end(), std::find(warnings.begin(), warnings.end(),
                                        "127.0.0.1: (Input 1) Camera Add: Using pre-defined custom motion mask. "));
    EXPECT_TRUE(Sets(Drain()).empty());
    // The value 5 has bits 0 and 2 set, which from the top down is 1010 0000, or 0xA0. Byte 3 is
    // the first byte of row 1, as each row takes three.
    EXPECT_EQ(0, device->GetConfigMode() & 4);
    // Row 1 holds cells 0 and 2.
    EXPECT_EQ(0xA0, Main().MotionMask().at(3));

    // The elements belong to `doc`, so it has to stay alive for as long as they are used.
    TiXmlDocument doc;
    TiXmlElement* described = Described(doc);
    TiXmlElement* channel = described->FirstChildElement("Codec")->FirstChildElement("Encoder")->FirstChildElement(
        "Channel");
    EXPECT_STREQ("87", channel->Attribute("MaskWidth"));   // 1920 / 22
    EXPECT_STREQ("60", channel->Attribute("MaskHeight"));  // 1080 / 18
    EXPECT_EQ(Main().MotionMaskText(), channel->Attribute("Mask"));
    EXPECT_STREQ("4", channel->Attribute("Sensitivity"));  // level 3: 4 or 5
}

TEST_F(ContextMotionTest, ServerMaskBecomesEighteenRows)
{
    Connect();
    Drain();
    // The expected rows are in the camera's form, where cell 0 is the lowest bit: the 0x80 in the
    // mask's first byte must come out as the value 1.
    std::vector<int64_t> first(18, 0);
    first[0] = 1;
    std::vector<int64_t> full(18, 4194303);
    // An underscore is six set bits, so this text also sets the padding bits. They must not reach
    // the camera: the rows still come out as 4194303.
    std::string fullText(72, '_');
    // Row 0 as 0x80 0x00 0x03, the rest empty.
    std::vector<uint8_t> bytes(54, 0);
    bytes[0] = 0x80;
    bytes[2] = 0x03;
    const std::string text = Encode(bytes, 72);
    // Four characters describe one row, so the short text sets row 0 and the other 17 rows are
    // sent as 0 instead of being left out. The long text has 76 characters, of which the last four
    // lie beyond the 18 rows.
    const struct {
        const char* what;
        std::string text;
        std::vector<int64_t> rows;
    } cases[] = {
        {"one cell", text, first},
        {"all cells", fullText, full},
        {"a short text fills the first rows", text.substr(0, 4), first},
        {"a long text ends with the mask", fullText + "____", full},
    };
    for (const auto& c : cases) {
        Server("<Codec><Encoder><Channel Number=\"0\" Mask=\"" + c.text + "\" Sensitivity=\"3\"/></Encoder></Codec>");
        const std::vector<Request> sent = Drain();
        // Two settings and two read-backs: each set request brings its own read, and both reads
        // come after both sets. Sensitivity 3 belongs to level 2.
        ASSERT_EQ(4u, sent.size()) << c.what;
        EXPECT_EQ("SetMotionMask", sent[0].tag) << c.what;
        EXPECT_EQ(kSet + Rows(window, c.rows), sent[0].path) << c.what;
        EXPECT_EQ("SetMotionSensitivity", sent[1].tag) << c.what;
        EXPECT_EQ(kSet + "&MotionDetect[0].Level=2", sent[1].path) << c.what;
        EXPECT_EQ((std::vector<std::string>{"GetMotionDetectionConfiguration", "GetMotionDetectionConfiguration"}),
                  (std::vector<std::string>{sent[2].tag, sent[3].tag}))
            << c.what;
    }

    // Outside the alphabet, or empty: logged, nothing set, the camera's mask read again.
    for (const std::string& bad : {std::string("abc`"), std::string()}) {
        Server("<Codec><Encoder><Channel Number=\"0\" Mask=\"" + bad + "\"/></Encoder></Codec>");
        EXPECT_EQ((std::vector<std::string>{"GetMotionDetectionConfiguration"}), Tags(Drain())) << bad;
        // The read-back is answered with "OK", which has no rows, so the mask remains empty after
        // the refused text.
        EXPECT_TRUE(Main().MotionMask().empty());
    }
    // The count covers the whole test, so it also shows that none of the valid masks above, short
    // and long ones included, was logged as a notice.
    EXPECT_EQ(2u, recorder.LogLines(LogNotice).size());

    // Sensitivities outside the server's scale are held within it.
    Server("<Codec><Encoder><Channel Number=\"0\" Sensitivity=\"50\"/></Encoder></Codec>");
    // 50 is held at 10, the top of the scale, and 10 is level 6.
    const std::vector<Request> sent = Drain();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(kSet + "&MotionDetect[0].Level=6", sent[0].path);
    EXPECT_EQ(10, Main().MotionSensitivity());
}

TEST_F(ContextMotionTest, ServerMaskBeforeDiscoveryWaitsForTheCamerasRowKeys)
{
    // Row 0 with its first cell; the firmware, and with it the row keys, is not known yet.
    std::vector<uint8_t> bytes(54, 0);
    // The padding bits are left at 0 here, unlike in the mask of the previous test, and the row's
    // value is 1 all the same.
    bytes[0] = 0x80;
    Server("<Codec><Encoder><Channel Number=\"0\" Mask=\"" + Encode(bytes, 72) + "\"/></Encoder></Codec>");
    // The mask has to wait until this reply tells which row key applies. Sent earlier, it could
    // have used the plain key, which this firmware doesn't take.
    AnswerList(devicetest::CameraReplies());  // firmware 2.600.1
    std::vector<int64_t> rows(18, 0);
    rows[0] = 1;
    const std::vector<Request> sets = Sets(Drain());
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ("SetMotionMask", sets[0].tag);
    EXPECT_EQ(kSet + Rows(window, rows), sets[0].path);
}

TEST_F(ContextMotionTest, PrivacyRectangleAndMirror)
{
    Connect();
    Drain();
    // The expected coordinates below are scaled from 1920 x 1080, so nothing after this would mean
    // much with another size.
    ASSERT_EQ(1920, Main().MaxWidth());
    struct Row {
        const char* what;
        std::string input;
        std::vector<std::vector<int64_t>> covers;  // cover 0 as sent, in order
    };
    // The rows build on each other and can't be reordered: the rectangle of the second is the one
    // that the later mirror values move. It spans the pixels 100 to 300, which scale to 426 and
    // 1279; mirrored it spans 1620 to 1820, which scale to 6911 and 7764. In that row the cover is
    // sent twice, first as drawn and then moved by the mirror. Value 1 swaps left and right, 2
    // swaps top and bottom, and 3 does both.
    const Row rows[] = {
        {"a rectangle", "<Mask Left=\"960\" Top=\"540\" Width=\"960\" Height=\"540\"/>", {{4095, 4095, 8191, 8191}}},
        // Mirrored: left 100 becomes 1920 - 300 = 1620.
        {"a rectangle on a mirrored picture", "<Mask Left=\"100\" Top=\"0\" Width=\"200\" Height=\"540\"/><Mirror Value=\"1\"/>",
         {{426, 0, 1279, 4095}, {6911, 0, 7764, 4095}}},
        // Mirror off again: the picture's left 100 comes back.
        {"the mirror off", "<Mirror Value=\"0\"/>", {{426, 0, 1279, 4095}}},
        {"upside down: top 0 becomes 1080 - 540", "<Mirror Value=\"2\"/>", {{426, 4095, 1279, 8191}}},
        {"both", "<Mirror Value=\"3\"/>", {{6911, 4095, 7764, 8191}}},
    };
    for (const Row& r : rows) {
        Server("<Video><Input Number=\"0\">" + r.input + "</Input></Video>");
        std::vector<std::string> covers;
        // The camera's read-backs are refused here, so that each step starts from the last.
        for (const Request& sent : Sets(Drain({{"GetPrivacyMaskConfiguration", "Error"}, {"GetVideoInOptions", "Error"}})))
            if (sent.tag == "SetPrivacyCoordinates") covers.push_back(sent.path);
        // The whole list is compared, so a cover sent once too often fails the test just like a
        // wrong coordinate.
        std::vector<std::string> expected;
        for (const auto& c : r.covers) expected.push_back(kSet + Cover(0, c));
        EXPECT_EQ(expected, covers) << r.what;
    }

    // No largest size known: logged, nothing sent.
    Make();
    // Connect isn't used here, because its replies would supply the largest size that this case
    // needs to be absent.
    Enable();
    AnswerList();
    Drain();
    Main().SetPrivacyCoordinates(1, 2, 3, 4);
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ("Input 1 - Max width and/or Max height are not valid", recorder.LogLines(LogError).back());
}

TEST_F(ContextMotionTest, PrivacyRepliesInAndAfterDiscovery)
{
    const std::string widget = "table.VideoWidget[0].Covers[";
    // Covers the camera switched off are cleared during discovery; cover 0 among them is not read.
    Connect({{"GetPrivacyMaskConfiguration", widget + "0].EncodeBlend=false\r\n" + widget + "1].EncodeBlend=true\r\n" +
                                                 widget + "2].EncodeBlend=false\r\n" + widget + "0].Rect[0]=100\r\n" +
                                                 widget + "0].Rect[1]=100\r\n" + widget + "0].Rect[2]=200\r\n" +
                                                 widget + "0].Rect[3]=200\r\n"}});
    std::vector<Request> sets = Sets(Drain());
    // Covers 0 and 2 are switched off and get cleared, while cover 1 is on and gets no request.
    ASSERT_EQ(2u, sets.size());
    EXPECT_EQ(kSet + Cover(0, {0, 0, 0, 0}), sets[0].path);
    EXPECT_EQ(kSet + "&VideoWidget[0].Covers[2].Rect[0]=0&VideoWidget[0].Covers[2].Rect[1]=0"
                     "&VideoWidget[0].Covers[2].Rect[2]=0&VideoWidget[0].Covers[2].Rect[3]=0",
              sets[1].path);
    // The reply did contain corners for cover 0, but they belong to a cover that was switched off,
    // so the stored rectangle stays at 0.
    EXPECT_EQ(0, Main().Privacy(0));

    // Later the cover is switched on and read in pixels; on a mirrored picture the server sees the
    // rectangle it drew.
    CgiReplyMap options = ParseReplyText("table.VideoInOptions[0].Mirror=true\n");
    // The mirror is read before the cover, so that the corners below are taken as those of a
    // mirrored picture.
    Main().ParseVideoInOptions(options);
    // In pixels, rounded down, the corners are 1619, 0, 1819 and 539, so the width is 200 and the
    // height 539. After discovery a cover that is off gets switched on and keeps its corners,
    // where during discovery it would have been cleared.
    CgiReplyMap reply = ParseReplyText(widget + "0].EncodeBlend=false\n" + widget + "0].Rect[0]=6911\n" + widget +
                                       "0].Rect[1]=0\n" + widget + "0].Rect[2]=7764\n" + widget + "0].Rect[3]=4095\n");
    EXPECT_TRUE(Main().ParsePrivacyMaskConfiguration(reply, false));
    sets = Sets(Drain());
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ("EnablePrivacy", sets[0].tag);
    EXPECT_EQ(kSet + "&VideoWidget[0].Covers[0].EncodeBlend=true", sets[0].path);
    // Privacy gives the rectangle as the camera holds it, in the order left, top, width, height.
    // PrivacyPicture gives the position as seen in the mirrored picture, and that is what the
    // description carries.
    EXPECT_EQ(1619, Main().Privacy(0));
    EXPECT_EQ(200, Main().Privacy(2));
    EXPECT_EQ(539, Main().Privacy(3));
    EXPECT_EQ(101, Main().PrivacyPicture(0));  // 1920 - 1819: a pixel lost to the camera's scale
    TiXmlDocument doc;
    TiXmlElement* mask = Described(doc)->FirstChildElement("Video")->FirstChildElement("Input")->FirstChildElement("Mask");
    EXPECT_STREQ("101", mask->Attribute("Left"));
    EXPECT_STREQ("200", mask->Attribute("Width"));

    // A reply without all four corners is logged and keeps the rectangle.
    CgiReplyMap partial = ParseReplyText(widget + "0].Rect[0]=5\n");
    // One corner value of four is not enough: the reply is refused as a whole, and the 5 doesn't
    // replace the stored left edge.
    EXPECT_FALSE(Main().ParsePrivacyMaskConfiguration(partial, false));
    EXPECT_EQ(1619, Main().Privacy(0));
    EXPECT_EQ("Input 1 - Could not parse privacy mask coordinates", recorder.LogLines(LogError).back());
}

TEST_F(ContextMotionTest, DescribedPrivacyFollowsTheMirrorReadFromTheCamera)
{
    Connect();
    Drain();
    // The camera's cover: left 1619, top 0, 200 x 539 pixels of 1920 x 1080.
    const std::string widget = "table.VideoWidget[0].Covers[0].";
    CgiReplyMap cover = ParseReplyText(widget + "Rect[0]=6911\n" + widget + "Rect[1]=0\n" + widget + "Rect[2]=7764\n" +
                                       widget + "Rect[3]=4095\n");
    const std::string options = "table.VideoInOptions[0].", rotate = "table.VideoInRotate[0][0].Flip=";
    struct Row {
        const char* what;
        std::string before, after;  // the camera's picture replies when the cover is read, then later
        int left, top;              // the described Mask after
    };
    // Mirrored, the left edge becomes 1920 - 1619 - 200 = 101; rotated, the top becomes 1080 - 0 -
    // 539 = 541. The result must depend on the later reply alone, not on the state in which the
    // cover was read.
    const Row rows[] = {
        {"mirror on, then off", options + "Mirror=true\n", options + "Mirror=false\n", 1619, 0},
        {"mirror off, then on", options + "Mirror=false\n", options + "Mirror=true\n", 101, 0},
        {"rotated, then not", options + "Flip=true\n", options + "Flip=false\n", 1619, 0},
        {"not rotated, then rotated", options + "Flip=false\n", options + "Flip=true\n", 1619, 541},
        {"mirror on, then rotated", options + "Mirror=true\n", options + "Mirror=true\n" + options + "Flip=true\n", 101,
         541},
        {"a PTZ flip, then none", rotate + "true\n", rotate + "false\n", 1619, 0},
        {"mirror unchanged", options + "Mirror=true\n", options + "Mirror=true\n", 101, 0},
        {"rotation unchanged", options + "Flip=true\n", options + "Flip=true\n", 1619, 541},
    };
    // Chooses the parser by the key in the text, since the PTZ flip arrives in a reply of its own.
    // The result tells whether the picture's state changed.
    const auto read = [this](const std::string& text) {
        CgiReplyMap reply = ParseReplyText(text);
        return text.find("VideoInRotate") != std::string::npos ? Main().ParsePTZVideoInRotate(reply)
                                                                : Main().ParseVideoInOptions(reply);
    };
    for (const Row& r : rows) {
        // Clears what the previous row left behind. A reply without Flip counts as not rotated, so
        // this one line resets both, and for the same reason the row "mirror on, then rotated"
        // repeats Mirror=true in its later reply.
        read(options + "Mirror=false\n");  // neither mirrored nor rotated
        read(r.before);
        ASSERT_TRUE(Main().ParsePrivacyMaskConfiguration(cover, false)) << r.what;
        // The two texts of a row are equal exactly where the state stays the same, so comparing
        // them gives the expected result of the parser.
        EXPECT_EQ(r.before != r.after, read(r.after)) << r.what;
        TiXmlDocument doc;
        TiXmlElement* mask = Described(doc)->FirstChildElement("Video")->FirstChildElement("Input")->FirstChildElement("Mask");
        ASSERT_NE(nullptr, mask) << r.what;
        EXPECT_EQ(std::to_string(r.left), mask->Attribute("Left")) << r.what;
        EXPECT_EQ(std::to_string(r.top), mask->Attribute("Top")) << r.what;
        EXPECT_STREQ("200", mask->Attribute("Width")) << r.what;
        EXPECT_STREQ("539", mask->Attribute("Height")) << r.what;
        // Only the description follows: the camera's cover stays where it is.
        for (const Request& sent : Sets(Drain())) EXPECT_NE("SetPrivacyCoordinates", sent.tag) << r.what;
    }
}

TEST_F(ContextMotionTest, RefusedFrameRateIsRetriedOnce)
{
    const std::string channel = "<Codec><Encoder><Channel Number=\"0\" Framerate=\"10\"/></Encoder></Codec>";
    // The retry lowers the extra stream along with the main one: it goes from 15 to 10 frames, and
    // each GOP is set to twice the new rate.
    const std::string retry = kSet +
                              "&Encode[0].MainFormat[0].Video.FPS=10&Encode[0].MainFormat[1].Video.FPS=10"
                              "&Encode[0].MainFormat[0].Video.GOP=20&Encode[0].MainFormat[1].Video.GOP=20"
                              "&Encode[0].ExtraFormat[0].Video.FPS=10&Encode[0].ExtraFormat[0].Video.GOP=20";
    const std::string failed = "127.0.0.1 - Failed to change the frame rate";
    // Counts over the whole test, so the expected numbers add up from step to step: an unchanged 1
    // after the second step means that a retry which succeeds logs nothing.
    const auto failures = [&] {
        const std::vector<std::string> lines = recorder.LogLines(LogError);
        return std::count(lines.begin(), lines.end(), failed);
    };

    // Refused, and the retry refused too: one line.
    Connect();
    Drain();
    Server(channel);
    std::vector<Request> sent = Drain({{"SetCameraStreamSetting", "Error"}, {"RetrySetFramerate", "Error"}});
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("RetrySetFramerate", sent[1].tag);
    EXPECT_EQ(retry, sent[1].path);
    EXPECT_EQ(1, failures());

    // The next refusal is retried again; a retry that succeeds reads the encoder back.
    Server("<Codec><Encoder><Channel Number=\"0\" Framerate=\"12\"/></Encoder></Codec>");
    // The retry isn't in the map and is therefore answered "OK", which is what leads to the two
    // read-backs.
    sent = Drain({{"SetCameraStreamSetting", "Error"}});
    EXPECT_EQ((std::vector<std::string>{"SetCameraStreamSetting", "RetrySetFramerate", "GetEncodeConfigurationAndCaps",
                                        "GetConfigCaps"}),
              Tags(sent));
    EXPECT_EQ(1, failures());

    // A refused raise leaves nothing to lower: logged at once.
    Server("<Codec><Encoder><Channel Number=\"0\" Framerate=\"30\"/></Encoder></Codec>");
    EXPECT_EQ((std::vector<std::string>{"SetCameraStreamSetting"}), Tags(Drain({{"SetCameraStreamSetting", "Error"}})));
    EXPECT_EQ(2, failures());
}

}  // namespace

namespace {

class MainInputElementsTest : public devicetest::DeviceTest {};

TEST_F(MainInputElementsTest, ServerElementsOfTheMainInputAreKeptAndDescribed)
{
    const std::string children = "<OSD Text=\"Gate\"/><Schedule><Entry FirstHour=\"8\" LastHour=\"20\" Record=\"1\"/>"
                                 "</Schedule><DigPTZ><Presets MaxPresets=\"4\"/></DigPTZ>";
    // The same XML goes in with either value of the flag, and the elements must be kept and
    // described in both cases.
    for (int fromFile : {1, 0}) {
        // Starts each pass with a new device, so that the second can't find elements kept from the
        // first.
        Make();
        EXPECT_TRUE(Configure("<Device Number=\"1\"><Video><Input Number=\"0\">" + children + "</Input></Video></Device>",
                              fromFile));
        TiXmlDocument doc;
        // The description is parsed again from its text, so the checks cover what is written out
        // and not just what is held in memory.
        doc.Parse(Description().c_str());
        const TiXmlElement* input =
            doc.RootElement()->FirstChildElement("Device")->FirstChildElement("Video")->FirstChildElement("Input");
        ASSERT_NE(nullptr, input);
        EXPECT_STREQ("Gate", input->FirstChildElement("OSD")->Attribute("Text")) << fromFile;
        EXPECT_STREQ("8", input->FirstChildElement("Schedule")->FirstChildElement("Entry")->Attribute("FirstHour"));
        EXPECT_STREQ("4", input->FirstChildElement("DigPTZ")->FirstChildElement("Presets")->Attribute("MaxPresets"));
    }
}

}  // namespace
