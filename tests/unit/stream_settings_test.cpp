// The rate-control tree's XML: what the server gets, and how its elements are read back.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "device/StreamSettings.h"
#include "tests/support/DescribedXml.h"
#include "tests/support/HostRecorder.h"

namespace {

using SS::BitrateXmlClass;
using SS::RangeVariable;
using SS::RateControlXMLClass;
using SS::StepVariable;
using SS::StreamSettings;

std::string Print(const TiXmlElement& element)
{
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    element.Accept(&printer);
    return printer.CStr();
}

// The text written into an empty "Channel" element.
std::string Written(const StreamSettings& settings)
{
    auto channelDoc = DescribedXml("Channel", [&](ipcam::XmlNode* element) { settings.WriteXml(element); });
    TiXmlElement& channel = *channelDoc->RootElement();
    return Print(channel);
}

struct Document {
    explicit Document(const std::string& xml) { doc.Parse(xml.c_str()); }
    TiXmlElement* Root() { return doc.RootElement(); }
    TiXmlDocument doc;
};

constexpr uint16_t kBounds = SS::kMade | SS::kMinGiven | SS::kMaxGiven;

// The example tree: CQ quality 5, CBR (selected) target 2048 in 1..20000, CVBR quality 50 and
// maximum 2048 in 128..8192.
void FillExample(StreamSettings& settings)
{
    settings.rateControl = std::make_shared<RateControlXMLClass>("RateControl");
    auto cq = std::make_shared<BitrateXmlClass>("CQ");
    cq->quality = std::make_shared<RangeVariable>("Quality", 1, 10, 5, SS::kMade);
    auto cbr = std::make_shared<BitrateXmlClass>("CBR");
    cbr->targetBitrate = std::make_shared<RangeVariable>("TargetBitrate", 1, 20000, 2048, kBounds);
    auto cvbr = std::make_shared<BitrateXmlClass>("CVBR");
    cvbr->quality = std::make_shared<RangeVariable>("Quality", 1, 100, 50, SS::kMade);
    cvbr->maximumBitrate = std::make_shared<RangeVariable>("MaximumBitrate", 128, 8192, 2048, kBounds);
    settings.rateControl->options = {cq, cbr, nullptr, cvbr};
    settings.rateControl->Select(RateControlXMLClass::kCBR);
}

const char* const kExample =
    "<Channel><StreamSettings><RateControl>"
    "<CQ><Quality Value=\"5\" /></CQ>"
    "<CBR Selected=\"1\"><TargetBitrate Value=\"2048\" Min=\"1\" Max=\"20000\" /></CBR>"
    "<CVBR><Quality Value=\"50\" /><MaximumBitrate Value=\"2048\" Min=\"128\" Max=\"8192\" /></CVBR>"
    "</RateControl></StreamSettings></Channel>";

TEST(StreamSettingsXml, ExampleTreeIsWrittenByteForByte)
{
    StreamSettings settings("StreamSettings");
    FillExample(settings);
    EXPECT_EQ(kExample, Written(settings));
}

TEST(StreamSettingsXml, StepsComeFirstAndDefaultBeforeSelected)
{
    StreamSettings settings("StreamSettings");
    settings.rateControl = std::make_shared<RateControlXMLClass>("RateControl");
    auto minmax = std::make_shared<BitrateXmlClass>("MINMAX");
    minmax->isDefault = SS::kYes;
    minmax->selected = SS::kYes;
    minmax->qualitySteps = std::make_shared<StepVariable>("Quality");
    minmax->qualitySteps->value = "High";
    minmax->qualitySteps->steps = {"Low", "Mid", "High"};
    minmax->qualitySteps->flags |= SS::kStepsGiven;
    minmax->quality = std::make_shared<RangeVariable>("Quality", 0, 0, 7, SS::kMade);
    minmax->minimumBitrate =
        std::make_shared<RangeVariable>("MinimumBitrate", 16, 0, 64, SS::kMade | SS::kMinGiven);
    minmax->maximumBitrate =
        std::make_shared<RangeVariable>("MaximumBitrate", 0, 9000, 4096, SS::kMade | SS::kMaxGiven);
    settings.rateControl->options[RateControlXMLClass::kMINMAX] = minmax;
    EXPECT_EQ(
        "<Channel><StreamSettings><RateControl><MINMAX Default=\"1\" Selected=\"1\">"
        "<Quality Value=\"High\" Steps=\"Low,Mid,High\" /><Quality Value=\"7\" />"
        "<MinimumBitrate Value=\"64\" Min=\"16\" /><MaximumBitrate Value=\"4096\" Max=\"9000\" />"
        "</MINMAX></RateControl></StreamSettings></Channel>",
        Written(settings));
    // A step variable without its steps flag writes only its value.
    minmax->qualitySteps->flags = SS::kMade;
    minmax->quality.reset();
    minmax->minimumBitrate.reset();
    minmax->maximumBitrate.reset();
    EXPECT_EQ(
        "<Channel><StreamSettings><RateControl><MINMAX Default=\"1\" Selected=\"1\"><Quality Value=\"High\" "
        "/>"
        "</MINMAX></RateControl></StreamSettings></Channel>",
        Written(settings));
}

TEST(StreamSettingsXml, ElementsWithoutContentAreNeverWritten)
{
    StreamSettings settings("StreamSettings");
    EXPECT_EQ(0, settings.WriteXml(nullptr));
    EXPECT_EQ("<Channel />", Written(settings));  // no rate control
    settings.rateControl = std::make_shared<RateControlXMLClass>("RateControl");
    EXPECT_EQ("<Channel />", Written(settings));  // no option
    settings.rateControl->options[RateControlXMLClass::kCBR] = std::make_shared<BitrateXmlClass>("CBR");
    settings.rateControl->Select(RateControlXMLClass::kCBR);
    EXPECT_EQ("<Channel />", Written(settings));  // an option without variables
    auto cq = std::make_shared<BitrateXmlClass>("CQ");
    cq->quality = std::make_shared<RangeVariable>("Quality", 1, 10, 5, SS::kMade);
    cq->enabled = false;
    settings.rateControl->options[RateControlXMLClass::kCQ] = cq;
    EXPECT_EQ("<Channel />", Written(settings));  // a disabled option
    cq->enabled = true;
    EXPECT_EQ(
        "<Channel><StreamSettings><RateControl><CQ><Quality Value=\"5\" "
        "/></CQ></RateControl></StreamSettings>"
        "</Channel>",
        Written(settings));
}

TEST(StreamSettingsXml, WrittenTreeReadsBackTheSame)
{
    StreamSettings settings("StreamSettings");
    FillExample(settings);
    Document doc(kExample);
    StreamSettings read("StreamSettings");
    ASSERT_NE(0, StreamSettings::ReadXml(doc.Root()->FirstChildElement("StreamSettings"), read));
    EXPECT_EQ(kExample, Written(read));
    EXPECT_EQ(RateControlXMLClass::kCBR, read.GetSelected());
}

// One "Quality" element read into an option: the range takes a numeric "Value", the steps need
// "Steps".
TEST(StreamSettingsXml, QualityElementFeedsRangeAndSteps)
{
    struct Row {
        const char* quality;
        bool range;
        uint32_t rangeValue;
        bool steps;
        const char* stepsValue;
        std::vector<std::string> stepList;
    };
    const Row rows[] = {
        // Every separator counts; the empty piece between the two commas is left out.
        {"Value='3' Steps='1,2|3:4\"5,,6'", true, 3, true, "3", {"1", "2", "3", "4", "5", "6"}},
        // Not a number: no range, but the steps take the text.
        {"Value='High' Steps='Low,High'", false, 0, true, "High", {"Low", "High"}},
        // No steps: the step variable is not made.
        {"Value='5'", true, 5, false, "", {}},
        // Formatted extraction: leading blanks skipped, stops at the first non-digit.
        {"Value=' 42abc'", true, 42, false, "", {}},
        // Steps without a value: the range is made with no value given.
        {"Steps='a||b'", true, 0, true, "", {"a", "b"}},
    };
    for (const Row& row : rows) {
        Document doc(std::string("<CQ><Quality ") + row.quality + " /></CQ>");
        BitrateXmlClass option("CQ");
        EXPECT_EQ(1, BitrateXmlClass::ReadXml(doc.Root(), option)) << row.quality;
        ASSERT_EQ(row.range, option.quality != nullptr) << row.quality;
        if (row.range) {
            EXPECT_EQ(row.rangeValue, option.quality->value) << row.quality;
        }
        ASSERT_EQ(row.steps, option.qualitySteps != nullptr) << row.quality;
        if (row.steps) {
            EXPECT_EQ(row.stepsValue, option.qualitySteps->value) << row.quality;
            EXPECT_EQ(row.stepList, option.qualitySteps->steps) << row.quality;
            EXPECT_EQ(SS::kMade | SS::kStepsGiven, option.qualitySteps->flags) << row.quality;
        }
    }
    // Written back, the separators become commas.
    Document doc("<CQ><Quality Value='3' Steps='1,2|3:4\"5,,6' /></CQ>");
    auto option = std::make_shared<BitrateXmlClass>("CQ");
    BitrateXmlClass::ReadXml(doc.Root(), *option);
    auto parentDoc = DescribedXml("RateControl", [&](ipcam::XmlNode* element) { BitrateXmlClass::WriteXml(option, element); });
    TiXmlElement& parent = *parentDoc->RootElement();
    EXPECT_EQ(
        "<RateControl><CQ><Quality Value=\"3\" Steps=\"1,2,3,4,5,6\" /><Quality Value=\"3\" "
        "/></CQ></RateControl>",
        Print(parent));
}

TEST(StreamSettingsXml, RangeBoundsAreWholeNumbers)
{
    HostRecorder recorder;
    struct Row {
        const char* attributes;
        bool read;
        uint32_t minimum, maximum;
        uint16_t flags;
    };
    const Row rows[] = {
        {"Value='5' Min='-1'", true, 4294967295u, 0, SS::kMade | SS::kMinGiven},
        {"Value='5' Min='+7' Max='4294967295'", true, 7, 4294967295u, kBounds},
        {"Value='5' Max='20000'", true, 0, 20000, SS::kMade | SS::kMaxGiven},
        {"Min='1' Max='2'", true, 1, 2, kBounds},  // no value is no failure
        // Not whole numbers: the range cannot be read, and is dropped like one with a bad value.
        {"Value='5' Min=''", false, 0, 0, 0},
        {"Value='5' Max='12x'", false, 0, 0, 0},
        {"Value='5' Max=' 12'", false, 0, 0, 0},
        {"Value='5' Min='4294967296'", false, 0, 0, 0},
        {"Value='5' Min='-'", false, 0, 0, 0},
        {"Value='x' Min='1'", false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        Document doc(std::string("<CBR><TargetBitrate ") + row.attributes + " /></CBR>");
        std::shared_ptr<RangeVariable> range;
        EXPECT_EQ(row.read ? 1 : 0, RangeVariable::ReadChild(range, doc.Root(), "TargetBitrate"))
            << row.attributes;
        ASSERT_EQ(row.read, range != nullptr) << row.attributes;
        if (!row.read) continue;
        EXPECT_EQ("TargetBitrate", range->name);
        EXPECT_EQ(row.minimum, range->minimum) << row.attributes;
        EXPECT_EQ(row.maximum, range->maximum) << row.attributes;
        EXPECT_EQ(row.flags, range->flags) << row.attributes;
    }
    // Each bad bound is logged, naming the element and the text.
    const std::vector<std::string> warnings = recorder.LogLines(LogWarn);
    ASSERT_EQ(5u, warnings.size());
    EXPECT_EQ("StreamSettings - TargetBitrate Min '' is not a number; the element is ignored", warnings[0]);
}

TEST(StreamSettingsXml, OnlyALeadingOneSelects)
{
    struct Row {
        const char* attributes;
        int selected, isDefault;
    };
    const Row rows[] = {
        {"Selected='1' Default='1'", SS::kYes, SS::kYes},
        {"Selected='10' Default='1x'", SS::kYes, SS::kYes},
        {"Selected='yes' Default='true'", SS::kNo, SS::kNo},
        {"Selected='0' Default=''", SS::kNo, SS::kNo},
        {"", SS::kNo, SS::kNo},  // absent attributes read as not set to 1, not as "not set"
    };
    for (const Row& row : rows) {
        // Set even when nothing else of the option can be read.
        Document doc(std::string("<CBR ") + row.attributes + " />");
        BitrateXmlClass option("CBR");
        EXPECT_EQ(0, BitrateXmlClass::ReadXml(doc.Root(), option));
        EXPECT_EQ(row.selected, option.selected) << row.attributes;
        EXPECT_EQ(row.isDefault, option.isDefault) << row.attributes;
    }
}

TEST(StreamSettingsXml, ReadingKeepsWhatTheElementDoesNotName)
{
    StreamSettings settings("StreamSettings");
    FillExample(settings);
    const auto cq = settings.rateControl->options[RateControlXMLClass::kCQ];
    Document doc(
        "<StreamSettings><RateControl><CBR Selected='1'><TargetBitrate Value='100' /></CBR>"
        "<CVBR><Quality Value='bad' /></CVBR></RateControl></StreamSettings>");
    EXPECT_NE(0, StreamSettings::ReadXml(doc.Root(), settings));
    // CQ is not named: the same option, untouched.
    EXPECT_EQ(cq, settings.rateControl->options[RateControlXMLClass::kCQ]);
    EXPECT_EQ(5u, cq->quality->value);
    // CBR's target takes the value and keeps its bounds.
    const auto& target = settings.rateControl->options[RateControlXMLClass::kCBR]->targetBitrate;
    EXPECT_EQ(100u, target->value);
    EXPECT_EQ(kBounds, target->flags);
    EXPECT_EQ(20000u, target->maximum);
    // CVBR names only an unreadable quality: the quality goes, and with nothing read the option.
    EXPECT_EQ(nullptr, settings.rateControl->options[RateControlXMLClass::kCVBR]);
    EXPECT_EQ(nullptr, settings.rateControl->options[RateControlXMLClass::kMINMAX]);
}

TEST(StreamSettingsXml, UnreadableRateControlLeavesNone)
{
    const char* const texts[] = {
        "<StreamSettings />",
        "<StreamSettings><RateControl /></StreamSettings>",
        "<StreamSettings><RateControl><CQ><Quality Value='x' /></CQ><Other /></RateControl></StreamSettings>",
    };
    for (const char* text : texts) {
        Document doc(text);
        StreamSettings fresh("StreamSettings");
        EXPECT_EQ(0, StreamSettings::ReadXml(doc.Root(), fresh)) << text;
        EXPECT_EQ(nullptr, fresh.rateControl) << text;
        // An existing rate control is kept.
        StreamSettings held("StreamSettings");
        FillExample(held);
        StreamSettings::ReadXml(doc.Root(), held);
        ASSERT_NE(nullptr, held.rateControl) << text;
        EXPECT_NE(nullptr, held.rateControl->options[RateControlXMLClass::kCBR]) << text;
    }
    StreamSettings fresh("StreamSettings");
    EXPECT_EQ(0, StreamSettings::ReadXml(nullptr, fresh));
}

TEST(StreamSettingsXml, SelectionAndCqQuality)
{
    StreamSettings settings("StreamSettings");
    EXPECT_EQ(-1, settings.GetSelected());
    EXPECT_EQ(-1, settings.GetCqQuality(false));
    FillExample(settings);
    RateControlXMLClass& rateControl = *settings.rateControl;
    EXPECT_EQ(RateControlXMLClass::kCBR, rateControl.GetSelected());
    EXPECT_EQ(5, settings.GetCqQuality(false));
    EXPECT_EQ(-1, settings.GetCqQuality(true));
    rateControl.Select(RateControlXMLClass::kCQ);
    EXPECT_EQ(5, settings.GetCqQuality(true));
    EXPECT_EQ(SS::kNo, rateControl.options[RateControlXMLClass::kCBR]->selected);
    // MINMAX is not offered: selecting it leaves none selected.
    rateControl.Select(RateControlXMLClass::kMINMAX);
    EXPECT_EQ(-1, rateControl.GetSelected());
    rateControl.Select(5);
    EXPECT_EQ(-1, rateControl.GetSelected());
    // The first selected option counts.
    rateControl.options[RateControlXMLClass::kCVBR]->selected = SS::kYes;
    rateControl.options[RateControlXMLClass::kCBR]->selected = SS::kYes;
    EXPECT_EQ(RateControlXMLClass::kCBR, rateControl.GetSelected());
    // Without its quality, CQ has none to give.
    rateControl.options[RateControlXMLClass::kCQ]->quality.reset();
    EXPECT_EQ(-1, settings.GetCqQuality(false));
}

}  // namespace
