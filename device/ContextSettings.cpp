// What the stream takes from the camera's encoder and capability replies and from the server's
// Channel and Context elements so far: the rate control and its bitrate, audio on the main
// stream, the enabled flag, and whether the server configured a video input for an extra stream.
// The codec, picture size and frame rate come with the encoder settings.
#include <tinyxml.h>

#include "device/Context.h"
#include "device/Device.h"
#include "device/Discovery.h"
#include "plugin/HostMessages.h"

namespace {

bool IntAttribute(const TiXmlElement* element, const char* name, int& value)
{
    return element->QueryIntAttribute(name, &value) == TIXML_SUCCESS;
}

constexpr const char* kSetConfig = "configManager.cgi?action=setConfig";

}  // namespace

bool CContext::ParseEncodeConfiguration(CgiReplyMap& reply)
{
    const int32_t input = InputNumber();
    const int32_t stream = StreamIndex();
    bool changed = m_streamSettings.ParseEncodeConfiguration(reply, input, stream);
    const std::string prefix = "table.Encode[" + std::to_string(input) + "].";
    // The camera's bitrate does not count as a change.
    if (auto bitrate = CgiIntValue(reply, prefix + EncodeFormatPart(stream) + ".Video.BitRate")) m_bitrate = *bitrate;
    if (stream != 0) return changed;
    if (const std::string* enable = CgiValue(reply, prefix + "MainFormat[0].AudioEnable")) {
        m_audioKnown = true;
        SetAudioEnabled(enable->find("false") == std::string::npos);
        changed = true;
    }
    if (auto frequency = CgiIntValue(reply, prefix + "MainFormat[0].Audio.Frequency")) {
        m_audioFrequency = *frequency;
        if (m_audioFrequency != 8000)
            ipPlugin::Log(LogNotice, "%s - The current audio frequency is not supported. Only 8Khz is supported by Quarma",
                          m_name.c_str());
        changed = true;
    }
    return changed;
}

bool CContext::ParseConfigCaps(CgiReplyMap& reply)
{
    return m_streamSettings.ApplyBitrateCaps(reply, m_device, InputNumber(), StreamIndex(), m_standard, m_bitrate,
                                             m_bitratePercentage);
}

bool CContext::ConfigureChannel(TiXmlElement* element, int fromFile, bool& startAfterPending)
{
    if (element == nullptr) return false;
    bool changed = false;
    int enabled = 0;
    if (IntAttribute(element, "Enabled", enabled)) {
        SetEnabled(enabled != 0);
        changed = true;
    }
    return ConfigureStreamSettings(element, fromFile, startAfterPending) || changed;
}

bool CContext::ConfigureStreamSettings(TiXmlElement* element, int fromFile, bool& startAfterPending)
{
    TiXmlElement* settings = element->FirstChildElement("StreamSettings");
    // The saved file restores the settings as they were described; nothing is sent.
    if (fromFile && settings != nullptr) SS::StreamSettings::ReadXml(settings, m_streamSettings);
    int standard = m_standard;
    IntAttribute(element, "Standard", standard);
    int quality = m_streamSettings.GetQuality(standard);
    IntAttribute(element, "Quality", quality);
    if (fromFile) {
        m_streamSettings.SetQuality(standard, quality);
        return false;
    }

    bool changed = false;
    int current = m_streamSettings.GetQuality(standard);
    bool qualityChanged = quality != current;
    if (current < 0) {
        current = quality;
        qualityChanged = true;
    }
    std::string query = kSetConfig;
    if (settings == nullptr) {
        if (qualityChanged) {
            if (HostToCameraLevel(current) != HostToCameraLevel(quality) && quality > 0)
                query += "&Encode[" + std::to_string(InputNumber()) + "]." + EncodeFormatPart(StreamIndex()) +
                         ".Video.Quality=" + std::to_string(HostToCameraLevel(quality));
            m_streamSettings.SetQuality(standard, quality);
            changed = true;
        }
    } else {
        bool clauses = false;
        // No encoder clauses are built yet, so the rate-control clauses carry the bitrates too.
        changed |= m_streamSettings.Configure(InputNumber(), StreamIndex(), query, settings, false, clauses) != 0;
    }
    ipPlugin::Log(LogWarn, "%s: Context %s. Processing video encoder change", m_device.Address().c_str(),
                  m_name.c_str());
    if (query == kSetConfig) return changed;
    CDevice& device = m_device;
    m_device.SendSetConfigRequest(query, m_device.ErrorLogger(), "SetCameraStreamSetting",
                                  [&device] { device.GetEncodeConfigurationAndCaps(); });
    StopStream(true);
    startAfterPending = true;
    return changed;
}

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
            if (!IntAttribute(input, "Number", number) || number != InputNumber()) continue;
            int value = 0;
            if (IntAttribute(input, "Delete", value)) {
                m_configured = false;
                deleted = true;
                changed = true;
                continue;
            }
            if (!m_configured) {
                m_configured = true;
                // Opens without waiting for the retry gate's back-off.
                m_activity->Reset();
                added = true;
                changed = true;
            }
            if (const char* name = input->Attribute("Name"); name != nullptr && m_name != name) {
                m_name = name;
                changed = true;
            }
            changed |= StoreChildClone(input, "OSD", EStoredElement::Osd);
            changed |= StoreChildClone(input, "Schedule", EStoredElement::VideoSchedule);
            if (TiXmlElement* motion = input->FirstChildElement("Motion")) {
                if (IntAttribute(motion, "PreMotion", m_preMotion)) changed = true;
                if (IntAttribute(motion, "PostMotion", m_postMotion)) changed = true;
            }
            changed |= StoreChildClone(input, "DigPTZ", EStoredElement::DigitalPtz);
        }
    }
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
