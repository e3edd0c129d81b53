// The camera's rate-control keys and the server's stream settings, in both directions: the
// options the cameras offer, the quality tables between the camera's levels and the server's
// scales, the bitrate range from the capabilities, and the camera clauses for a server change.
#include "device/RavikIpStreamSettings.h"

#include <tinyxml.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "device/CgiValues.h"
#include "plugin/HostMessages.h"
#include "rtsp/Vocabulary.h"

using SS::BitrateXmlClass;
using SS::RangeVariable;
using SS::RateControlXMLClass;

namespace {

// The two quality tables below must agree with the reverse mappings: each entry has to map back to
// its own level, through HostToCameraLevel for CQ and QualityLevelFromPercent for CVBR. Otherwise
// SyncQualities would store a quality that stands for another level.
constexpr int kLevels = 6;
constexpr int kCqQualities = 10;
// Indexed by camera level - 1.
constexpr int kCqQualityForLevel[kLevels] = {1, 3, 5, 7, 9, 10};
constexpr int kCvbrQualityForLevel[kLevels] = {1, 25, 50, 75, 90, 100};
// Indexed by CQ quality - 1.
constexpr int kLevelForCqQuality[kCqQualities] = {1, 2, 2, 3, 3, 4, 4, 5, 5, 6};

constexpr uint16_t kBoundsGiven = SS::kMade | SS::kMinGiven | SS::kMaxGiven;

std::string RateControlName(int index)
{
    // An index without a name gives an empty string, and looking it up adds no entry to the shared
    // map.
    auto found = RateControlNames.find(index);
    return found == RateControlNames.end() ? std::string() : found->second;
}

std::shared_ptr<RangeVariable> MakeRange(const char* name, uint32_t min, uint32_t max, uint32_t value,
                                         uint16_t flags)
{
    return std::make_shared<RangeVariable>(name, min, max, value, flags);
}

// A server value held to the range it is offered in.
uint32_t InRange(uint32_t value, const RangeVariable& range)
{
    // Bounds in the wrong order describe no range, so the value passes through unchanged.
    if (range.minimum > range.maximum) return value;
    return std::min(std::max(value, range.minimum), range.maximum);
}

}  // namespace

// A reply key of the stream: prefix, input, format part, ".Video." and the key.
std::string VideoKey(const char* prefix, int input, int stream, const char* key)
{
    // The prefix ends in an open bracket that is closed here: "table.Encode[", input 0, stream 1
    // and "BitRate" give "table.Encode[0].ExtraFormat[0].Video.BitRate". For stream 0 only
    // MainFormat[0] is read, although AppendVideoClause writes two formats.
    return prefix + std::to_string(input) + "]." + EncodeFormatPart(stream) + ".Video." + key;
}

// A set clause for the stream; the main stream carries it for both of its formats.
void AppendVideoClause(std::string& query, int input, int stream, const char* key, const std::string& value)
{
    // Each clause starts with "&", so the query must already hold its action. Bitrate 2048 for
    // input 0, stream 0 appends "&Encode[0].MainFormat[0].Video.BitRate=2048" and the same again
    // for MainFormat[1].
    const std::string encode = "&Encode[" + std::to_string(input) + "].";
    if (stream == 0) {
        for (const char* format : {"MainFormat[0]", "MainFormat[1]"})
            query += encode + format + ".Video." + key + "=" + value;
    } else {
        query += encode + EncodeFormatPart(stream) + ".Video." + key + "=" + value;
    }
}

void AppendVideoClause(std::string& query, int input, int stream, const char* key, int64_t value)
{
    AppendVideoClause(query, input, stream, key, std::to_string(value));
}

std::string EncodeFormatPart(int stream)
{
    return stream == 0 ? "MainFormat[0]" : "ExtraFormat[" + std::to_string(stream - 1) + "]";
}

int HostToCameraLevel(int quality)
{
    return kLevelForCqQuality[std::min(std::max(quality, 1), kCqQualities) - 1];
}

RavikIpStreamSettings::RavikIpStreamSettings(const std::string& name) : SS::StreamSettings(name)
{
    // The bitrate bounds set here serve until ApplyBitrateCaps writes the camera's own for the
    // selected option. The quality bounds match the scales that the level mappings expect, so a
    // change to either needs a change to both.
    rateControl = std::make_shared<RateControlXMLClass>("RateControl");
    auto cq = std::make_shared<BitrateXmlClass>("CQ");
    cq->quality = MakeRange("Quality", 1, 10, 5, SS::kMade);
    auto cbr = std::make_shared<BitrateXmlClass>("CBR");
    cbr->targetBitrate = MakeRange("TargetBitrate", 1, 20000, 2048, kBoundsGiven);
    auto cvbr = std::make_shared<BitrateXmlClass>("CVBR");
    cvbr->quality = MakeRange("Quality", 1, 100, 50, SS::kMade);
    cvbr->maximumBitrate = MakeRange("MaximumBitrate", 128, 8192, 2048, kBoundsGiven);
    rateControl->options[RateControlXMLClass::kCQ] = cq;
    rateControl->options[RateControlXMLClass::kCBR] = cbr;
    rateControl->options[RateControlXMLClass::kCVBR] = cvbr;
}

RangeVariable* RavikIpStreamSettings::Range(int option, RangeMember range) const
{
    if (!rateControl || option < 0 || option >= RateControlXMLClass::kOptionCount) return nullptr;
    // The member pointer picks which range of the option is wanted. The raw pointer returned is
    // still owned by the option, so it must not be kept after the option or its range is replaced.
    const std::shared_ptr<BitrateXmlClass>& held = rateControl->options[option];
    return held ? (*held.*range).get() : nullptr;
}

void RavikIpStreamSettings::SetQuality(int standard, int quality)
{
    if (standard == kStandardMjpeg) {
        plainQuality = quality;
        return;
    }
    RangeVariable* cq = Range(RateControlXMLClass::kCQ, &BitrateXmlClass::quality);
    if (cq != nullptr && Selected(RateControlXMLClass::kCQ)) cq->value = static_cast<uint32_t>(quality);
}

int RavikIpStreamSettings::GetQuality(int standard) const
{
    if (standard == kStandardMjpeg) return plainQuality;
    RangeVariable* cq = Range(RateControlXMLClass::kCQ, &BitrateXmlClass::quality);
    return cq != nullptr && Selected(RateControlXMLClass::kCQ) ? static_cast<int>(cq->value) : -1;
}

int RavikIpStreamSettings::QualityLevelFromPercent(int quality)
{
    // Each threshold is the lowest quality of the next level, so 25 is already level 2. Level 6 is
    // reached only from 100: 99 still gives 5.
    if (quality < 25) return 1;
    if (quality < 50) return 2;
    if (quality < 75) return 3;
    if (quality < 90) return 4;
    if (quality <= 99) return 5;
    return 6;
}

void RavikIpStreamSettings::SyncQualities(int cameraLevel)
{
    // A camera level outside the tables is taken as its nearest end.
    const int level = std::min(std::max(cameraLevel, 1), kLevels);
    // Several qualities share one camera level, so a stored value that already fits is left alone;
    // otherwise the server's finer setting would be lost at each reading. With level 2, a CQ
    // quality of 2 stays 2, while 8 (level 5) becomes 3.
    if (RangeVariable* cq = Range(RateControlXMLClass::kCQ, &BitrateXmlClass::quality)) {
        const int quality = static_cast<int>(std::min<uint32_t>(cq->value, kCqQualities));
        if (HostToCameraLevel(quality) != level)
            cq->value = static_cast<uint32_t>(kCqQualityForLevel[level - 1]);
    }
    if (RangeVariable* cvbr = Range(RateControlXMLClass::kCVBR, &BitrateXmlClass::quality)) {
        // Capped while unsigned, so that a huge stored value does not turn negative in the cast
        // and count as level 1. With level 4, a quality of 80 stays and 60 becomes 75.
        const int quality = static_cast<int>(std::min<uint32_t>(cvbr->value, 100));
        if (QualityLevelFromPercent(quality) != level)
            cvbr->value = static_cast<uint32_t>(kCvbrQualityForLevel[level - 1]);
    }
}

void RavikIpStreamSettings::SetBitrateValue(int bitrate)
{
    // Both options get the bitrate whichever is selected, so a later switch between CBR and CVBR
    // starts from the camera's current value. It is stored as given, without holding it to the
    // range.
    for (RangeVariable* range : {Range(RateControlXMLClass::kCBR, &BitrateXmlClass::targetBitrate),
                                 Range(RateControlXMLClass::kCVBR, &BitrateXmlClass::maximumBitrate)})
        if (range != nullptr) range->value = static_cast<uint32_t>(bitrate);
}

bool RavikIpStreamSettings::ParseEncodeConfiguration(const CgiReplyMap& reply, int input, int stream)
{
    // The present selection is the starting point, because the camera's reply alone cannot tell CQ
    // from CVBR.
    int index = GetSelected();
    const std::string* control = CgiValue(reply, VideoKey("table.Encode[", input, stream, "BitRateControl"));
    if (control == nullptr) return false;
    // The camera says VBR for both CQ and CVBR. A stream already on CVBR stays there and any other
    // selection becomes CQ; a control that is neither VBR nor CBR keeps the selection as it was.
    if (*control == "VBR") {
        if (index != RateControlXMLClass::kCVBR) index = RateControlXMLClass::kCQ;
    } else if (*control == "CBR") {
        index = RateControlXMLClass::kCBR;
    }
    const int bitrate =
        CgiIntValue(reply, VideoKey("table.Encode[", input, stream, "BitRate")).value_or(kDefaultBitrate);
    const int level =
        CgiIntValue(reply, VideoKey("table.Encode[", input, stream, "Quality")).value_or(kDefaultCameraLevel);
    // The quality level is taken over only for the two VBR options; under CBR the stored qualities
    // stay as they are.
    if (index == RateControlXMLClass::kCQ || index == RateControlXMLClass::kCVBR) {
        SyncQualities(level);
        SetBitrateValue(bitrate);
    } else if (index == RateControlXMLClass::kCBR) {
        SetBitrateValue(bitrate);
    }
    rateControl->Select(index);
    return true;
}

bool RavikIpStreamSettings::ApplyBitrateCaps(const CgiReplyMap& reply, IStreamDevice& device, int input,
                                             int stream, int standard, int32_t& bitrate, int32_t& percentage)
{
    if (bitrate <= 0) return false;
    const std::string* options = CgiValue(reply, VideoKey("caps.caps[", input, stream, "BitRateOptions"));
    if (options == nullptr) return false;
    std::vector<std::string> pieces;
    SplitLines(*options, ',', pieces);
    // The key was there, so the answer is true, but without exactly a minimum and a maximum no
    // range or bitrate is touched.
    if (pieces.size() != 2) return true;
    const int64_t minimum = CgiInt(pieces[0]);
    const int64_t maximum = CgiInt(pieces[1]);
    int64_t target = bitrate;

    // Only the bitrate range of the selected option gets the camera's bounds, and only for a
    // standard other than MJPEG. Configure later holds the server's bitrates to them.
    if (standard != kStandardMjpeg) {
        RangeVariable* range = nullptr;
        if (Selected(RateControlXMLClass::kCBR))
            range = Range(RateControlXMLClass::kCBR, &BitrateXmlClass::targetBitrate);
        else if (Selected(RateControlXMLClass::kCVBR))
            range = Range(RateControlXMLClass::kCVBR, &BitrateXmlClass::maximumBitrate);
        if (range != nullptr) {
            range->minimum = static_cast<uint32_t>(minimum);
            range->maximum = static_cast<uint32_t>(maximum);
            range->flags |= SS::kMinGiven | SS::kMaxGiven;
        }
    }
    if (Selected(RateControlXMLClass::kCQ)) {
        // The position is taken once; afterwards the bitrate follows it through range changes.
        if (percentage == 0) {
            // Equal bounds would divide by zero below. The percentage then stays 0, so the next
            // call tries again.
            if (maximum - minimum < 1)
                ipPlugin::Log(LogError, "%s - Bitrate range returned by device is incorrect", name.c_str());
            else
                percentage = static_cast<int32_t>((bitrate - minimum) * 100 / (maximum - minimum));
        } else {
            // A bitrate of 2048 in 512 to 4096 is stored as 1536 * 100 / 3584 = 42 percent. If the
            // range later becomes 256 to 2048, the target is 1792 * 42 / 100 + 256 = 1008.
            target = (maximum - minimum) * percentage / 100 + minimum;
        }
    }
    // The target can differ only through the CQ branch above, so under CBR and CVBR no request is
    // sent from here, even for a bitrate outside the new range.
    if (target != bitrate) {
        target = std::min(std::max(target, minimum), maximum);
        // The caller's bitrate takes the new value before the request goes out and is not adjusted
        // afterwards by its outcome.
        bitrate = static_cast<int32_t>(target);
        std::string query = "configManager.cgi?action=setConfig";
        AppendVideoClause(query, input, stream, "BitRate", target);
        device.SendSetConfigRequest(query, device.ErrorLogger(), "SetBitrate", {});
    }
    return true;
}

int RavikIpStreamSettings::Configure(int input, int stream, std::string& query, const TiXmlElement* element,
                                     bool encoderChanged, bool& changed)
{
    // The element is read into a temporary, so one that cannot be read or has no rate control
    // leaves the stored settings and the query untouched. After that the stored settings change
    // together with the query, and the caller has to send it to keep the camera in line.
    SS::StreamSettings wanted("StreamSettings");
    if (SS::StreamSettings::ReadXml(element, wanted) == 0 || !wanted.rateControl) return 0;
    const RateControlXMLClass& server = *wanted.rateControl;
    int result = 0;
    // The caller's flag is only ever raised here, never cleared, so it can gather changes over
    // several calls.
    auto appended = [&] {
        changed = true;
        result = 1;
    };

    // A selection of none, or of an option not offered here, would leave the stream without one
    // and send the camera an empty rate control: only an offered option is taken.
    bool force = false;
    const int selection = server.GetSelected();
    if (selection != GetSelected() && selection >= 0 && rateControl->options[selection]) {
        rateControl->Select(selection);
        AppendVideoClause(query, input, stream, "BitRateControl", RateControlName(GetSelected()));
        // A new option has to reach the camera with its values even if they equal the stored ones:
        // switching to CBR with an unchanged target of 2048 still sends the bitrate.
        force = true;
        appended();
    }
    // Takes the server's value of a range, held to the range here; true when it is to be sent.
    auto take = [&](RangeVariable& here, const RangeVariable* from) {
        // The comparison uses the value after it is held to the range: with 8192 stored as the top
        // of the range, a server value of 20000 counts as no change. A missing server range stands
        // for the stored value, which is then sent only after a switch.
        const uint32_t value = from != nullptr ? InRange(from->value, here) : here.value;
        if (!force && value == here.value) return false;
        here.value = value;
        return true;
    };
    auto serverRange = [&](int option, RangeMember range) -> const RangeVariable* {
        const std::shared_ptr<BitrateXmlClass>& held = server.options[option];
        return held ? (*held.*range).get() : nullptr;
    };

    // The selection is settled by now, so at most one of the three option blocks runs. The server
    // must also have sent that option.
    if (server.options[RateControlXMLClass::kCQ] && Selected(RateControlXMLClass::kCQ)) {
        RangeVariable* here = Range(RateControlXMLClass::kCQ, &BitrateXmlClass::quality);
        const RangeVariable* from = serverRange(RateControlXMLClass::kCQ, &BitrateXmlClass::quality);
        if (here != nullptr && from != nullptr && take(*here, from)) {
            // The stored quality is compared, not the level, so a change from 4 to 5 still sends a
            // clause although both are level 3.
            AppendVideoClause(query, input, stream, "Quality",
                              HostToCameraLevel(static_cast<int>(here->value)));
            appended();
        }
    }
    if (server.options[RateControlXMLClass::kCBR] && Selected(RateControlXMLClass::kCBR)) {
        RangeVariable* here = Range(RateControlXMLClass::kCBR, &BitrateXmlClass::targetBitrate);
        const RangeVariable* from = serverRange(RateControlXMLClass::kCBR, &BitrateXmlClass::targetBitrate);
        // The encoder test must come before take(), which stores the value. A bitrate skipped here
        // leaves the old one in place, so a later call still sees the difference and can send it.
        if (here != nullptr && from != nullptr && !encoderChanged && take(*here, from)) {
            AppendVideoClause(query, input, stream, "BitRate", here->value);
            appended();
        }
    }
    if (server.options[RateControlXMLClass::kCVBR] && Selected(RateControlXMLClass::kCVBR)) {
        // Unlike the CQ and CBR blocks, this one accepts a missing server range: after a switch to
        // CVBR the stored quality is sent instead. A quality of 80 goes out as level 4.
        if (RangeVariable* here = Range(RateControlXMLClass::kCVBR, &BitrateXmlClass::quality);
            here != nullptr &&
            take(*here, serverRange(RateControlXMLClass::kCVBR, &BitrateXmlClass::quality))) {
            AppendVideoClause(
                query, input, stream, "Quality",
                QualityLevelFromPercent(static_cast<int>(std::min<uint32_t>(here->value, 100))));
            appended();
        }
        // Quality and bitrate are judged separately, so one can be sent without the other. As
        // under CBR, an encoder change skips the bitrate before take() can store it.
        if (RangeVariable* here = Range(RateControlXMLClass::kCVBR, &BitrateXmlClass::maximumBitrate);
            here != nullptr && !encoderChanged &&
            take(*here, serverRange(RateControlXMLClass::kCVBR, &BitrateXmlClass::maximumBitrate))) {
            AppendVideoClause(query, input, stream, "BitRate", here->value);
            appended();
        }
    }
    return result;
}
