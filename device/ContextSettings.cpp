// What the stream takes from the camera's encoder and capability replies and from the server's
// Channel and Context elements: codec, picture size, frame rate and rate control, audio on the
// main stream, the enabled flag, and whether the server configured a video input for an extra
// stream.
#include <tinyxml.h>

#include <cstdlib>

#include "device/Context.h"
#include "device/ContextEncoding.h"
#include "device/Device.h"
#include "device/CgiValues.h"
#include "device/Input.h"
#include "ipcam/NumberParsing.h"
#include "plugin/HostMessages.h"

namespace {

// Unlike a lookup that tolerates null, this needs a real element; the callers test theirs first.
bool IntAttribute(const TiXmlElement* element, const char* name, int& value)
{
    return element->QueryIntAttribute(name, &value) == TIXML_SUCCESS;
}

// SendEncoderChange compares its query with this text to see whether there is anything to send.
constexpr const char* kSetConfig = "configManager.cgi?action=setConfig";

}  // namespace

// Takes the camera's encoder state into the members. This is also how a change sent by
// SendEncoderChange arrives here, since that method leaves size, codec and frame rate untouched
// and has them read again on success.
bool CContext::ParseEncodeConfiguration(CgiReplyMap& reply)
{
    const int32_t input = InputNumber();
    const int32_t stream = StreamIndex();
    bool changed = ReadEncodeVideoValue(reply, "Width", m_width);
    changed |= ReadEncodeVideoValue(reply, "Height", m_height);
    if (const std::string* compression =
            CgiValue(reply, VideoKey("table.Encode[", input, stream, "Compression"))) {
        // Set before the codec is recognised, so an unsupported one still reports a change while
        // m_standard keeps its former value.
        changed = true;
        const int32_t standard = StandardFromCompression(*compression);
        if (standard >= 0)
            m_standard = standard;
        else
            ipPlugin::Log(LogError,
                          "%s - Current Video codec format for Input %d, Stream %d is not supported. Please set the "
                          "device to MJPEG, MPEG4 or H.264",
                          m_name.c_str(), input, stream);
    }
    changed |= ReadEncodeVideoValue(reply, "QualityRange", m_qualityRange);
    changed |= m_streamSettings.ParseEncodeConfiguration(reply, input, stream);
    const std::string prefix = "table.Encode[" + std::to_string(input) + "].";
    // A stream the camera reports as switched off is switched on again. A missing key is left
    // alone, and the request has no read-back.
    if (const std::string* enable = CgiValue(reply, prefix + EncodeFormatPart(stream) + ".VideoEnable");
        enable != nullptr && enable->find("false") != std::string::npos)
        m_device.SendSetConfigRequest(std::string(kSetConfig) + "&Encode[" + std::to_string(input) + "]." +
                                          EncodeFormatPart(stream) + ".VideoEnable=true",
                                      m_device.ErrorLogger(), "EnableVideoStream", nullptr);
    changed |= ReadEncodeVideoValue(reply, "FPS", m_frameRate);
    // The camera's bitrate and GOP do not count as a change.
    ReadEncodeVideoValue(reply, "BitRate", m_bitrate);
    ReadEncodeVideoValue(reply, "GOP", m_gop);
    // The audio keys belong to the main format, so extra streams stop here.
    if (stream != 0) return changed;
    if (const std::string* enable = CgiValue(reply, prefix + "MainFormat[0].AudioEnable")) {
        m_audioKnown = true;
        // Text without "false" counts as on. m_audioKnown records that the camera has answered
        // about audio at all.
        SetAudioEnabled(enable->find("false") == std::string::npos);
        changed = true;
    }
    if (const std::string* frequency = CgiValue(reply, prefix + "MainFormat[0].Audio.Frequency")) {
        // An unreadable or out-of-range frequency becomes 0, which then also draws the notice
        // below. A readable one such as 16000 is kept as reported.
        if (!TryParseInt32InRange(m_audioFrequency, *frequency, 0, kMaxEncoderValue)) m_audioFrequency = 0;
        if (m_audioFrequency != 8000)
            ipPlugin::Log(LogNotice, "%s - The current audio frequency is not supported. Only 8Khz is supported by Quarma",
                          m_name.c_str());
        changed = true;
    }
    return changed;
}

bool CContext::ParseConfigCaps(CgiReplyMap& reply)
{
    const int32_t input = InputNumber();
    const int32_t stream = StreamIndex();
    bool changed = false;
    if (const std::string* types = CgiValue(reply, VideoKey("caps.caps[", input, stream, "CompressionTypes"))) {
        changed = true;
        const auto has = [types](const char* name) { return types->find(name) != std::string::npos; };
        // Tested from the newest codec down, so the first hit is the highest. For "MJPG,H.264" the
        // maximum is H.264 and the minimum MJPEG. A list with none of these names sets the maximum
        // to MJPEG.
        m_maxStandard = has("H.265")   ? kStandardH265
                        : has("H.264") ? kStandardH264
                        : has("MPEG4") ? kStandardMpeg4
                                       : kStandardMjpeg;
        // Tested in the opposite order to find the lowest codec. With no known name the former
        // minimum stays.
        if (has("MJPG"))
            m_minStandard = kStandardMjpeg;
        else if (has("MPEG4"))
            m_minStandard = kStandardMpeg4;
        else if (has("H.264"))
            m_minStandard = kStandardH264;
        else if (has("H.265"))
            m_minStandard = kStandardH265;
    }
    if (auto fpsMax = CgiIntValue(reply, VideoKey("caps.caps[", input, stream, "FPSMax"))) {
        m_maxFrameRate = *fpsMax;
        changed = true;
    }
    if (const std::string* names = CgiValue(reply, VideoKey("caps.caps[", input, stream, "ResolutionTypes"))) {
        changed = true;
        // Cleared first, so that names from an earlier reply do not remain beside the new ones.
        m_resolutionNames.clear();
        SplitLines(*names, ',', m_resolutionNames);
        // No names: no largest size is known.
        if (m_resolutionNames.empty() || !ResolutionFromName(m_resolutionNames.front(), m_pal, m_maxWidth, m_maxHeight)) {
            // The first name in the list supplies the largest size; the empty test comes first
            // because front() needs an entry. SetPrivacyCoordinates refuses to send while these
            // are not positive.
            m_maxWidth = -1;
            m_maxHeight = -1;
        }
        // Above 30 frames per second, 720 is the one size offered. The maximum size worked out
        // above from the camera's own first name is not reduced.
        if (m_frameRate > 30) m_resolutionNames.assign(1, "720");
    }
    // Works with the codec and bitrate held at this moment, so a capability reply handled before
    // the encoder reply is judged by the older values.
    changed |= m_streamSettings.ApplyBitrateCaps(reply, m_device, input, stream, m_standard, m_bitrate,
                                                 m_bitratePercentage);
    return changed;
}

// Reads one Channel element into local values that start as the current settings, so missing or
// refused attributes mean no change. From a saved file they are stored directly. From the server
// they go to SendEncoderChange, and the main stream then also takes the motion mask and
// sensitivity.
bool CContext::ConfigureChannel(TiXmlElement* element, int fromFile, bool& startAfterPending)
{
    if (element == nullptr) return false;
    bool changed = false;
    int enabled = 0;
    if (IntAttribute(element, "Enabled", enabled)) {
        SetEnabled(enabled != 0);
        changed = true;
    }
    TiXmlElement* settings = element->FirstChildElement("StreamSettings");
    // The saved file restores the settings as they were described; nothing is sent.
    if (fromFile && settings != nullptr) SS::StreamSettings::ReadXml(settings, m_streamSettings);
    // Values that reach the camera's URL are taken only when the camera can mean them.
    int32_t standard = m_standard, frameRate = m_frameRate, width = m_width, height = m_height;
    // A codec number outside the known ones is dropped and the present codec stays; likewise a
    // frame rate, width or height of 0 or less below.
    if (int value = 0; IntAttribute(element, "Standard", value) &&
                       (value == kStandardMjpeg || (value >= kStandardMpeg4 && value <= kStandardH265)))
        standard = value;
    if (int value = 0; IntAttribute(element, "Framerate", value) && value > 0) frameRate = value;
    if (int value = 0; IntAttribute(element, "Width", value) && value > 0) width = value;
    if (int value = 0; IntAttribute(element, "Height", value) && value > 0) height = value;
    // Looked up under the requested codec, as quality is kept per codec. Without a Quality
    // attribute the stored value therefore compares as unchanged in SendEncoderChange.
    int quality = m_streamSettings.GetQuality(standard);
    IntAttribute(element, "Quality", quality);
    if (fromFile) {
        m_frameRate = frameRate;
        m_width = width;
        m_height = height;
        m_standard = standard;
        // Written after ReadXml above, so a Quality attribute on the channel wins over what the
        // saved settings held for this codec.
        m_streamSettings.SetQuality(standard, quality);
        if (int sensitivity = 0; StreamIndex() == 0 && IntAttribute(element, "Sensitivity", sensitivity))
            SetMotionSensitivity(sensitivity);
        return changed;
    }
    changed |= SendEncoderChange(element, standard, frameRate, width, height, quality, startAfterPending);
    if (StreamIndex() == 0) {
        // A refused mask sends nothing; the camera's own mask is read back outside discovery,
        // which reads it anyway.
        if (const char* mask = element->Attribute("Mask"); mask != nullptr && !SetMotionMaskText(mask) &&
                                                           !m_device.InitialPhase())
            m_device.GetMotionDetectionConfiguration();
        if (int sensitivity = 0; IntAttribute(element, "Sensitivity", sensitivity)) SendMotionSensitivity(sensitivity);
    }
    return changed;
}

// Gathers the differences between the requested and the stored settings into one query, sends it
// and stops the stream. The requested size, codec and frame rate are not stored here: the success
// callback reads them back, so a refused request leaves the members as the camera last reported
// them. A true result means that something differed, not that the camera accepted it.
bool CContext::SendEncoderChange(TiXmlElement* element, int32_t standard, int32_t frameRate, int32_t width,
                                 int32_t height, int32_t quality, bool& startAfterPending)
{
    TiXmlElement* settings = element->FirstChildElement("StreamSettings");
    if (StreamIndex() == 0) {
        // ConfigureContext reaches a channel through Codec and Encoder, so climbing two parents
        // leads back to the Codec element. The name test guards against a channel that sits
        // elsewhere in the tree.
        TiXmlNode* encoder = element->Parent();
        TiXmlElement* codec = encoder != nullptr && encoder->Parent() != nullptr ? encoder->Parent()->ToElement() : nullptr;
        TiXmlElement* resolution =
            codec != nullptr && codec->ValueStr() == "Codec" ? codec->FirstChildElement("Resolution") : nullptr;
        int maxWidth = 0, maxHeight = 0;
        if (resolution != nullptr && IntAttribute(resolution, "Width", maxWidth) &&
            IntAttribute(resolution, "Height", maxHeight)) {
            // Both numbers must be present. They replace the maximum taken from the capability
            // reply, and both the safe bitrate below and the privacy scaling use them.
            m_maxWidth = maxWidth;
            m_maxHeight = maxHeight;
        }
    }
    bool changed = false;
    int current = m_streamSettings.GetQuality(standard);
    bool qualityChanged = quality != current;
    // A negative quality means none is held for this codec. Making both sides equal lets the new
    // value be stored below without sending a quality clause for it.
    if (current < 0) {
        current = quality;
        qualityChanged = true;
    }
    const bool modified =
        frameRate != m_frameRate || width != m_width || height != m_height || standard != m_standard;
    std::string query = kSetConfig;
    if (settings == nullptr) {
        if (qualityChanged) {
            // Several server qualities can fall on one camera level. A change within the same
            // level is stored and reported but adds nothing to the query, so it does not interrupt
            // the stream.
            if (HostToCameraLevel(current) != HostToCameraLevel(quality) && quality > 0)
                query += "&Encode[" + std::to_string(InputNumber()) + "]." + EncodeFormatPart(StreamIndex()) +
                         ".Video.Quality=" + std::to_string(HostToCameraLevel(quality));
            m_streamSettings.SetQuality(standard, quality);
            changed = true;
        }
    } else {
        bool clauses = false;
        // When StreamSettings is present, the channel's separate Quality attribute is neither sent
        // nor stored by this method.
        changed |= m_streamSettings.Configure(InputNumber(), StreamIndex(), query, settings, modified, clauses) != 0;
    }
    ipPlugin::Log(LogWarn, "%s: Context %s. Processing video encoder change", m_device.Address().c_str(),
                  m_name.c_str());
    // The frame rate before this request picks the safe bitrate.
    const int32_t storedFrameRate = m_frameRate;
    IStreamDevice::ErrorCallback onError = m_device.ErrorLogger();
    if (modified) {
        BuildEncodeQuery(query, standard, width, height);
        // Compared with m_frameRate, which still holds the old rate because nothing above has
        // stored the new one.
        if (frameRate != m_frameRate) {
            // A refused frame rate is retried on every stream of the input.
            CInput& owner = m_owner;
            // Takes the place of the plain error logger and ignores the error text. The rate is
            // captured by value because the callback can run after this call has returned.
            onError = [&owner, frameRate](const std::string&) { owner.SetFrameRate(frameRate); };
            BuildFramerateQuery(query, frameRate);
        }
    }
    // With no clause added there is no request, and the stream keeps running. The result still
    // reports a quality that was merely stored.
    if (query == kSetConfig) return modified || changed;
    // For MJPEG and for the kCQ rate control, a bitrate from the table goes along with the change.
    // The test and the lookup use the stored codec and size, not the requested ones.
    if (m_standard == kStandardMjpeg ||
        (m_streamSettings.rateControl && m_streamSettings.GetSelected() == SS::RateControlXMLClass::kCQ)) {
        const int32_t bitrate =
            LookupSafeBitrate(m_width, m_height, storedFrameRate, m_standard, m_maxWidth, m_maxHeight);
        // A result below 1 means that no bitrate was found; the request then goes out without that
        // clause.
        if (bitrate >= 1)
            AppendVideoClause(query, InputNumber(), StreamIndex(), "BitRate", bitrate);
        else
            ipPlugin::Log(LogError, "%s - Safe Bitrate was not found", m_name.c_str());
    }
    IStreamDevice& device = m_device;
    m_device.SendSetConfigRequest(query, onError, "SetCameraStreamSetting",
                                  [&device] { device.GetEncodeConfigurationAndCaps(); });
    StopStream(true);
    // Tells the caller to start the stream again once the pending requests are done, as it has
    // just been stopped here.
    startAfterPending = true;
    return modified || changed;
}

// Stores the sensitivity first, which clamps it to 1..10, and sends the camera level for the
// clamped number: a server value of 15 is handled as 10.
void CContext::SendMotionSensitivity(int32_t sensitivity)
{
    SetMotionSensitivity(sensitivity);
    // ParseMotionDetectionConfiguration needs this to choose among the server values that share
    // one camera level. Without it, a reply read before the new level arrived could leave the
    // first candidate in place of the value asked for.
    m_requestedSensitivity = m_motionSensitivity;
    IStreamDevice& device = m_device;
    m_device.SendSetConfigRequest(std::string(kSetConfig) + "&MotionDetect[" + std::to_string(InputNumber()) +
                                      "].Level=" + std::to_string(HostToCameraLevel(m_motionSensitivity)),
                                  m_device.ErrorLogger(), "SetMotionSensitivity",
                                  [&device] { device.GetMotionDetectionConfiguration(); });
}

// Applies the server's Context element to this one input. The Video part decides whether the
// stream is configured and stores its name and recording details; the Codec part then passes
// matching channels to ConfigureChannel. added, deleted and startAfterPending are only ever set to
// true here, so the caller must initialise them.
bool CContext::ConfigureContext(TiXmlElement* element, int fromFile, bool& added, bool& deleted,
                                bool& startAfterPending)
{
    if (element == nullptr) return false;
    bool changed = false;
    int number = 0;
    for (TiXmlElement* video = element->FirstChildElement("Video"); video;
         video = video->NextSiblingElement("Video")) {
        for (TiXmlElement* input = video->FirstChildElement("Input"); input;
             input = input->NextSiblingElement("Input")) {
            // Entries without a number or for another input are skipped. The lookup is tested
            // first, so a number left over from an earlier entry is not compared.
            if (!IntAttribute(input, "Number", number) || number != InputNumber()) continue;
            int value = 0;
            // The presence of a numeric Delete counts, not its value, so Delete="0" also removes
            // the input.
            if (IntAttribute(input, "Delete", value)) {
                m_configured = false;
                deleted = true;
                changed = true;
                // The loop goes on after a removal, so a later entry with the same number can
                // configure the input again. Both added and deleted are then true.
                continue;
            }
            // Runs for an input not yet configured; later elements for the same input just update
            // it and do not report it as added again.
            if (!m_configured) {
                m_configured = true;
                // Opens without waiting for the retry gate's back-off.
                m_activity->Reset();
                added = true;
                changed = true;
            }
            // A name equal to the present one is no change, unlike in ConfigureVideoInput, where a
            // name counts whenever it is given.
            if (const char* name = input->Attribute("Name"); name != nullptr && m_name != name) {
                m_name = name;
                changed = true;
            }
            changed |= StoreChildClone(input, "OSD", EStoredElement::Osd);
            changed |= StoreChildClone(input, "Schedule", EStoredElement::VideoSchedule);
            if (TiXmlElement* motion = input->FirstChildElement("Motion")) {
                // Written straight into the member, so a missing attribute keeps the old time. One
                // that is present counts as a change even if it is equal.
                if (IntAttribute(motion, "PreMotion", m_preMotion)) changed = true;
                if (IntAttribute(motion, "PostMotion", m_postMotion)) changed = true;
            }
            changed |= StoreChildClone(input, "DigPTZ", EStoredElement::DigitalPtz);
        }
    }
    // Handled on its own: a channel is applied by its number even when no Video entry matched
    // above.
    if (TiXmlElement* codec = element->FirstChildElement("Codec")) {
        for (TiXmlElement* encoder = codec->FirstChildElement("Encoder"); encoder;
             encoder = encoder->NextSiblingElement("Encoder"))
            for (TiXmlElement* channel = encoder->FirstChildElement("Channel"); channel;
                 channel = channel->NextSiblingElement("Channel"))
                if (IntAttribute(channel, "Number", number) && number == InputNumber())
                    changed |= ConfigureChannel(channel, fromFile, startAfterPending);
    }
    return changed;
}
