// What the stream takes from the camera's encoder reply and from the server's Channel and
// Context elements so far: audio on the main stream, the enabled flag, and whether the server
// configured a video input for an extra stream. The encoder and rate-control settings themselves
// come with the stream-settings work.
#include <tinyxml.h>

#include "device/Context.h"
#include "device/Discovery.h"
#include "plugin/HostMessages.h"

namespace {

bool IntAttribute(const TiXmlElement* element, const char* name, int& value)
{
    return element->QueryIntAttribute(name, &value) == TIXML_SUCCESS;
}

}  // namespace

bool CContext::ParseEncodeConfiguration(CgiReplyMap& reply)
{
    if (StreamIndex() != 0) return false;
    bool changed = false;
    const std::string prefix = "table.Encode[" + std::to_string(InputNumber()) + "].MainFormat[0].";
    if (const std::string* enable = CgiValue(reply, prefix + "AudioEnable")) {
        m_audioKnown = true;
        SetAudioEnabled(enable->find("false") == std::string::npos);
        changed = true;
    }
    if (auto frequency = CgiIntValue(reply, prefix + "Audio.Frequency")) {
        m_audioFrequency = *frequency;
        if (m_audioFrequency != 8000)
            ipPlugin::Log(LogNotice, "%s - The current audio frequency is not supported. Only 8Khz is supported by Quarma",
                          m_name.c_str());
        changed = true;
    }
    return changed;
}

bool CContext::ConfigureChannel(TiXmlElement* element, int, bool&)
{
    int enabled = 0;
    if (element == nullptr || !IntAttribute(element, "Enabled", enabled)) return false;
    SetEnabled(enabled != 0);
    return true;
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
            if (TiXmlElement* motion = input->FirstChildElement("Motion")) {
                if (IntAttribute(motion, "PreMotion", m_preMotion)) changed = true;
                if (IntAttribute(motion, "PostMotion", m_postMotion)) changed = true;
            }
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
