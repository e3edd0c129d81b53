// The device's Device element in the server's describe, configure and write documents.
#include <tinyxml.h>

#include <cctype>
#include <ctime>

#include "device/Device.h"
#include "device/Event.h"
#include "device/Input.h"
#include "ipcam/NumberParsing.h"
#include "ipcam/XmlTree.h"
#include "plugin/HostMessages.h"
#include "plugin/StatusDocuments.h"

namespace {

// Translates between the device's state and the Device element of the server's XML. Describe
// writes the whole element, Configure takes settings from one and returns whether something was
// taken over, and Command carries out record, PTZ and relay orders without changing the
// configuration. The small helpers at the top read attributes and children so that a missing or
// malformed one is skipped and the present value stays. Configure settles the enabled state,
// endpoint and credentials first, rebuilds the connection where these call for it, and then passes
// the rest to the inputs, triggers and PTZ. Inputs named in a document are created on demand.
bool IntAttribute(const TiXmlElement* element, const char* name, int& value)
{
    // TinyXML leaves value untouched when the attribute is absent or not a number, so callers can
    // preset a default. A null element counts as absent.
    return element != nullptr && element->QueryIntAttribute(name, &value) == TIXML_SUCCESS;
}

// Each child of the trigger element named tag that has a Name, a Number and the resting level
// (attribute level): take(name, number, level).
template <typename Take>
void ForEachTriggerEntry(TiXmlElement* trigger, const char* tag, const char* level, Take take)
{
    for (TiXmlElement* entry = trigger->FirstChildElement(tag); entry; entry = entry->NextSiblingElement(tag)) {
        int number = 0;
        int normal = 0;
        const char* name = entry->Attribute("Name");
        // An entry missing one of the three is skipped whole. The number's range is not checked
        // here; take does that through the record lookup.
        if (name == nullptr || !IntAttribute(entry, "Number", number) || !IntAttribute(entry, level, normal))
            continue;
        take(name, number, normal);
    }
}

// The first white-space-delimited word of an attribute; empty when absent or blank.
std::string FirstWord(const char* text)
{
    if (text == nullptr) return std::string();
    // isspace is undefined for negative values, which plain char may give for bytes above 127,
    // hence the unsigned view.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0 && std::isspace(*p)) ++p;
    const unsigned char* end = p;
    while (*end != 0 && !std::isspace(*end)) ++end;
    // For "  ABC 12" the start moves past two blanks and the end stops at the next one, giving
    // "ABC". A blank text leaves both pointers at the terminator and gives an empty string.
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
}

void AssignFirstWord(const TiXmlElement* element, const char* name, std::string& field)
{
    std::string word = FirstWord(element->Attribute(name));
    // A blank or absent attribute keeps the field, so a document cannot clear it this way.
    if (!word.empty()) field = std::move(word);
}

TiXmlElement* Child(TiXmlElement* element, const char* name)
{
    // Accepting null lets calls be chained: IntAttribute(Child(element, "PTZ"), ...) simply fails
    // when there is no PTZ element.
    return element != nullptr ? element->FirstChildElement(name) : nullptr;
}

}  // namespace

int CDevice::GetHttpConfig(const TiXmlElement* element)
{
    int value = 0;
    // Absent, malformed and an explicit 0 all give 0, so the caller cannot tell them apart.
    return IntAttribute(element, "HttpConfig", value) ? value : 0;
}

void CDevice::WriteCredentials(ipcam::XmlNode* device) { SaveCredentialsXml(m_credentials, device); }

ipcam::XmlNode* CDevice::Describe(ipcam::XmlNode* devices)
{
    if (devices == nullptr) return nullptr;
    auto* device = devices->Make("Device");
    device->SetAttribute("Number", m_number);
    device->SetAttribute("Enabled", m_enabled ? 1 : 0);
    device->SetAttribute("username", m_credentials.username);
    device->SetAttribute("password", m_credentials.password);
    // Left out while unknown, because Configure takes over any OEM attribute it finds, even an
    // empty one.
    if (!m_oem.empty()) device->SetAttribute("OEM", m_oem);
    device->SetAttribute("Name", m_name);
    device->SetAttribute("Serial", m_serial);
    device->SetAttribute("Firmware", m_firmware);
    ipcam::SaveEndpointXml(m_endpoint, *device);

    auto* video = device->Make("Video");
    video->SetAttribute("Inputs", m_videoInputs);
    auto* codec = device->Make("Codec");
    // All inputs write into the same Video and Codec elements, which are linked to the device
    // after the loop. Audio goes directly under the device.
    for (auto& input : m_inputs) {
        input->DescribeVideoInput(video);
        input->DescribeEncoder(codec);
        input->DescribeAudioInput(device);
    }
    device->LinkEndChild(video);
    device->LinkEndChild(codec);
    // Looked up after the loop because the Audio element comes from the inputs' own descriptions;
    // there may be none.
    if (ipcam::XmlNode* audio = device->FirstChildElement("Audio")) audio->SetAttribute("Inputs", m_audioInputs);

    if (m_ptzSupported) DescribePtz(device);

    auto* trigger = device->Make("Trigger");
    trigger->SetAttribute("Inputs", m_alarmInputs);
    trigger->SetAttribute("Outputs", m_relayOutputs);
    // Number is the record index, the same one ConfigureTriggers uses to find the record when the
    // document comes back.
    for (int n = 0; n < m_alarmInputs; ++n) {
        SAlarmInputRecord* record = GetInputRecord(n);
        if (record == nullptr) continue;
        auto* element = device->Make("Input");
        element->SetAttribute("Number", n);
        element->SetAttribute("Name", record->name);
        element->SetAttribute("NormallyClosed", record->normal);
        trigger->LinkEndChild(element);
    }
    for (int n = 0; n < m_relayOutputs; ++n) {
        SRelayOutputRecord* record = GetOutputRecord(n);
        if (record == nullptr) continue;
        auto* element = device->Make("Output");
        element->SetAttribute("Number", n);
        element->SetAttribute("Name", record->name);
        element->SetAttribute("NormallyLow", record->normal);
        element->SetAttribute("Relay", 0);
        trigger->LinkEndChild(element);
    }
    device->LinkEndChild(trigger);

    for (auto& input : m_inputs) input->DescribeContexts(device);
    devices->LinkEndChild(device);
    return device;
}

void CDevice::DescribePtz(ipcam::XmlNode* device)
{
    auto* ptz = device->Make("PTZ");
    ptz->SetAttribute("Supported", 1);
    ptz->SetAttribute("Enabled", m_ptzEnabled ? 1 : 0);
    for (int i = 0; i < m_videoInputs; ++i) {
        CInput* input = GetOrCreateInput(i);
        if (input == nullptr) continue;
        auto* presets = device->Make("Presets");
        for (const auto& named : input->presetNames) {
            auto* preset = device->Make("Preset");
            preset->SetAttribute("Number", named.first);
            preset->SetAttribute("Name", named.second);
            for (size_t slot = 0; slot < input->tourList.size(); ++slot) {
                // Slots count from 0 and positions from 1. With tourList {5, 0, 5}, preset 5 gets
                // Tour elements at positions 1 and 3. A slot whose preset has no name is not
                // written.
                if (input->tourList[slot] != named.first) continue;
                auto* tour = device->Make("Tour");
                tour->SetAttribute("Position", static_cast<int>(slot + 1));
                preset->LinkEndChild(tour);
            }
            presets->LinkEndChild(preset);
        }
        presets->SetAttribute("Input", i);
        presets->SetAttribute("TourEnabled", input->tourEnabled);
        presets->SetAttribute("TourDwell", input->tourDwell);
        presets->SetAttribute("TourIdle", input->tourIdle);
        presets->SetAttribute("TourMax", m_presetMaximum);
        presets->SetAttribute("MaxPresets", m_presetMaximum);
        ptz->LinkEndChild(presets);
    }
    device->LinkEndChild(ptz);
}

bool CDevice::TakeCameraAdd()
{
    // Bit 4 is a one-time mark that Configure sets when bit 2 is present. Taking it clears both
    // bits: mode 3 becomes 7 in Configure, and this call then returns true and leaves 1, so the
    // next one returns false.
    if ((m_configMode & 4) == 0) return false;
    m_configMode &= ~(4 | 2);
    return true;
}

bool CDevice::Configure(TiXmlElement* element, int fromFile)
{
    if (element == nullptr) return false;
    bool changed = false;
    if (m_configMode & 2) m_configMode |= 4;

    int value = 0;
    if (IntAttribute(element, "Enabled", value)) {
        m_enabled = value != 0;
        // Done before the endpoint and credentials are read, so a device being switched off stops
        // on its old connection settings.
        if (!m_enabled) Disable();
        for (auto& input : m_inputs) input->SetDeviceEnabled(m_enabled);
        // Set whenever the attribute is present, even if the value is the same as before.
        changed = true;
    }

    // The document is loaded into a copy, so attributes it leaves out keep their current values
    // and the result can be compared with the endpoint in use.
    ipcam::SDeviceEndpoint endpoint = m_endpoint;
    ipcam::LoadEndpointXml(endpoint, *element);
    bool endpointDiffers = m_endpoint.Compare(endpoint) != 0;
    if (endpointDiffers) {
        m_endpoint = endpoint;
        changed = true;
    }
    // Mode 0 lets ParseNTPConfiguration set the camera's zone to 0; the "camera" option gives 2,
    // which keeps the camera's own zone.
    m_timeZoneMode = m_endpoint.options.Get("timezone") == "camera" ? 2 : 0;

    ipcam::SDeviceCredentials credentials = m_credentials;
    LoadCredentialsXml(credentials, element);
    // Compares the HTTP part alone. The stored form of the password may differ for the same login
    // and must not cause a reconnect.
    if (static_cast<const ipcam::SHttpCredentials&>(credentials) != m_credentials) {
        m_credentials = credentials;
        changed = true;
        m_connectionChanged = true;
    } else {
        // The same pair may still carry a stored form made just now.
        m_credentials.storedPassword = credentials.storedPassword;
    }

    if (const char* oem = element->Attribute("OEM")) m_oem = oem;

    // m_connectionChanged may also be left over from earlier, in which case the connection is
    // rebuilt even if this document changes nothing.
    bool rebuild = endpointDiffers || m_connectionChanged;
    // Kind 0 does not count as a difference. The kind in use is tracked apart because
    // m_endpoint.kind can also change outside Configure, as OnDeviceInfo does after a redirect.
    if (m_endpoint.kind != 0 && m_endpoint.kind != m_kindInUse) {
        m_kindInUse = m_endpoint.kind;
        rebuild = true;
    }
    if (rebuild) {
        TearDownConnection();
        // The port learned through the old connection may not hold for the new one.
        for (auto& input : m_inputs) input->SetRtspPort(0);
        // An endpoint or kind difference has not raised the flag yet, so it is set before
        // ApplyConnectionChange runs.
        m_connectionChanged = true;
        ApplyConnectionChange();
    }
    // Covers an enabled device that has no connection at this point, such as one just switched on
    // with an unchanged endpoint.
    if (m_enabled && !m_connection) BuildConnection();

    // A saved file restores name, serial and firmware. Otherwise the document may fill in an empty
    // name, but it does not override what the camera reported.
    if (fromFile) {
        AssignFirstWord(element, "Name", m_name);
        AssignFirstWord(element, "Serial", m_serial);
        AssignFirstWord(element, "Firmware", m_firmware);
    } else if (m_name.empty()) {
        AssignFirstWord(element, "Name", m_name);
        for (auto& input : m_inputs) input->SetModelAndVendor(m_name, m_oem);
    }

    if (TiXmlElement* codec = Child(element, "Codec")) {
        for (TiXmlElement* encoder = codec->FirstChildElement("Encoder"); encoder;
             encoder = encoder->NextSiblingElement("Encoder")) {
            for (TiXmlElement* audio = encoder->FirstChildElement("AudioChannel"); audio;
                 audio = audio->NextSiblingElement("AudioChannel")) {
                CInput* input = IntAttribute(audio, "Number", value) ? GetOrCreateInput(value) : nullptr;
                // The compound form evaluates the call even when changed is already true; writing
                // changed || call would skip later inputs.
                if (input != nullptr) changed |= input->ConfigureAudioChannel(audio, fromFile);
            }
            for (TiXmlElement* channel = encoder->FirstChildElement("Channel"); channel;
                 channel = channel->NextSiblingElement("Channel")) {
                CInput* input = IntAttribute(channel, "Number", value) ? GetOrCreateInput(value) : nullptr;
                if (input != nullptr) changed |= input->ConfigureChannel(channel, fromFile, m_startAfterPending);
            }
        }
    }

    // Read ahead of the Video element because ConfigureVideoInput takes m_ptzSupported. The other
    // PTZ settings wait for ConfigurePtz at the end.
    if (IntAttribute(Child(element, "PTZ"), "Supported", value)) m_ptzSupported = value != 0;

    if (TiXmlElement* video = Child(element, "Video")) {
        // Clamped to 0..kMaxInputs: a negative count becomes 0.
        if (IntAttribute(video, "Inputs", value)) m_videoInputs = std::max(0, std::min(value, kMaxInputs));
        for (TiXmlElement* entry = video->FirstChildElement("Input"); entry;
             entry = entry->NextSiblingElement("Input")) {
            CInput* input = IntAttribute(entry, "Number", value) ? GetOrCreateInput(value) : nullptr;
            if (input != nullptr)
                changed |= input->ConfigureVideoInput(entry, fromFile, m_ptzSupported, m_startAfterPending);
        }
    }

    for (TiXmlElement* context = element->FirstChildElement("Context"); context;
         context = context->NextSiblingElement("Context")) {
        int stream = 0;
        if (!IntAttribute(context, "Number", stream)) continue;
        // The inputs named in this context are created first, so that the loop below reaches them
        // too.
        for (TiXmlElement* video = context->FirstChildElement("Video"); video;
             video = video->NextSiblingElement("Video"))
            for (TiXmlElement* entry = video->FirstChildElement("Input"); entry;
                 entry = entry->NextSiblingElement("Input"))
                if (IntAttribute(entry, "Number", value)) GetOrCreateInput(value);
        // Every input sees every numbered context and picks out what concerns it; the context's
        // number is passed as the stream.
        for (auto& input : m_inputs)
            changed |= input->ConfigureContext(context, fromFile, static_cast<uint32_t>(stream), m_startAfterPending);
    }

    if (TiXmlElement* audio = Child(element, "Audio")) {
        if (IntAttribute(audio, "Inputs", value)) m_audioInputs = value;
        for (TiXmlElement* entry = audio->FirstChildElement("Input"); entry;
             entry = entry->NextSiblingElement("Input")) {
            CInput* input = IntAttribute(entry, "Number", value) ? GetOrCreateInput(value) : nullptr;
            if (input != nullptr) changed |= input->ConfigureAudioInput(entry);
        }
    }

    if (TiXmlElement* trigger = Child(element, "Trigger")) ConfigureTriggers(trigger, fromFile, changed);
    ConfigurePtz(element, changed);
    return changed;
}

void CDevice::ConfigureTriggers(TiXmlElement* trigger, int fromFile, bool& changed)
{
    int value = 0;
    if (IntAttribute(trigger, "Inputs", value)) {
        // Has to come before the entries: GetInputRecord returns null for numbers at or above the
        // count, and such entries would be lost. Without an Inputs attribute the entries are not
        // read at all.
        SetInputCount(value);
        ForEachTriggerEntry(trigger, "Input", "NormallyClosed", [&](const char* name, int number, int normal) {
            SAlarmInputRecord* record = GetInputRecord(number);
            if (record == nullptr) return;
            record->name = name;
            // The name is kept even when the level is rejected. A level of 2 is ignored here,
            // while the outputs below turn any non-zero level into 1.
            if (normal != 0 && normal != 1) return;
            record->normal = static_cast<uint8_t>(normal);
            // A new resting level can turn an unchanged input into an alarm or clear one, so the
            // state is judged and reported again.
            ReportInputState(number);
            changed = true;
        });
    }
    if (IntAttribute(trigger, "Outputs", value)) {
        SetOutputCount(value);
        ForEachTriggerEntry(trigger, "Output", "NormallyLow", [&](const char* name, int number, int normal) {
            SRelayOutputRecord* record = GetOutputRecord(number);
            if (record == nullptr) return;
            record->name = name;
            // Setting both puts the record at rest at once, whatever level it had.
            record->normal = record->current = normal != 0 ? 1 : 0;
            // Loading a saved file just restores the record; a live document also drives the
            // camera's relay to its resting level.
            if (!fromFile) UpdateOutputAlarm(number, record->normal);
            changed = true;
        });
    }
}

void CDevice::ConfigurePtz(TiXmlElement* element, bool& changed)
{
    TiXmlElement* ptz = Child(element, "PTZ");
    if (ptz == nullptr) return;
    int value = 0;
    if (IntAttribute(ptz, "Enabled", value)) {
        m_ptzEnabled = value != 0;
        changed = true;
    }
    for (TiXmlElement* presets = ptz->FirstChildElement("Presets"); presets;
         presets = presets->NextSiblingElement("Presets")) {
        // Read before the presets because a tour position counts just when it lies in
        // 1..m_presetMaximum.
        if (IntAttribute(presets, "MaxPresets", value)) m_presetMaximum = value;
        int number = -1;
        // The number starts at -1, so a Presets element without a usable Input creates no input.
        CInput* input = IntAttribute(presets, "Input", number) && number >= 0 ? GetOrCreateInput(number) : nullptr;
        if (input != nullptr) {
            // The document replaces the input's presets and tour as a whole; presets it does not
            // name are dropped.
            input->presetNames.clear();
            input->tourList.clear();
            for (TiXmlElement* preset = presets->FirstChildElement("Preset"); preset;
                 preset = preset->NextSiblingElement("Preset")) {
                int p = 0;
                const char* name = preset->Attribute("Name");
                if (name != nullptr && IntAttribute(preset, "Number", p)) {
                    input->presetNames[p] = name;
                    for (TiXmlElement* tour = preset->FirstChildElement("Tour"); tour;
                         tour = tour->NextSiblingElement("Tour")) {
                        int q = 0;
                        if (IntAttribute(tour, "Position", q) && q > 0 && q <= m_presetMaximum)
                            input->tourList.push_back(p);
                    }
                }
                if (IntAttribute(presets, "TourEnabled", value)) {
                    input->tourEnabled = value != 0 ? 1 : 0;
                    if (IntAttribute(presets, "TourDwell", value)) input->tourDwell = value;
                    if (IntAttribute(presets, "TourIdle", value)) input->tourIdle = value;
                }
                input->ptz.moving = false;
            }
        }
        changed = true;
    }
}

void CDevice::Command(TiXmlElement* element)
{
    if (element == nullptr) return;
    int value = 0;
    if (TiXmlElement* video = Child(element, "Video")) {
        for (TiXmlElement* entry = video->FirstChildElement("Input"); entry;
             entry = entry->NextSiblingElement("Input")) {
            // -1 stands for a missing number. One entry may carry both a record order (Action and
            // Record) and a PTZ order (Opcode and Parm), and the two are tested separately.
            int number = IntAttribute(entry, "Number", value) ? value : -1;
            CInput* input = GetOrCreateInput(number);
            if (input != nullptr && entry->Attribute("Action") && entry->Attribute("Record"))
                input->SetRecordRequest(entry, 0);
            if (entry->Attribute("Opcode") && entry->Attribute("Parm")) ApplyPtzCommand(input, *entry);
        }
    }
    for (TiXmlElement* context = element->FirstChildElement("Context"); context;
         context = context->NextSiblingElement("Context")) {
        int stream = 0;
        if (!IntAttribute(context, "Number", stream)) continue;
        TiXmlElement* video = Child(context, "Video");
        for (TiXmlElement* entry = video ? video->FirstChildElement("Input") : nullptr; entry;
             entry = entry->NextSiblingElement("Input")) {
            if (!IntAttribute(entry, "Number", value) || !entry->Attribute("Action") || !entry->Attribute("Record"))
                continue;
            // Here the context's number selects the stream, whereas entries directly under the
            // device's Video element use stream 0.
            if (CInput* input = GetOrCreateInput(value)) input->SetRecordRequest(entry, static_cast<uint32_t>(stream));
        }
    }
    TiXmlElement* trigger = Child(element, "Trigger");
    for (TiXmlElement* output = trigger ? trigger->FirstChildElement("Output") : nullptr; output;
         output = output->NextSiblingElement("Output")) {
        int number = 0;
        // Needs 64 bits because OutputCommand stores it as a hold's expiry time and
        // ExpireOutputHolds compares it with the 64-bit clock value.
        int64_t time = 0;
        int action = 0;
        int alarm = 0;
        // Milliseconds must be there; its value is not used.
        if (!IntAttribute(output, "Number", number) || !TryParseInt64CStr(time, output->Attribute("Time")) ||
            output->Attribute("Milliseconds") == nullptr || !IntAttribute(output, "Action", action) ||
            !IntAttribute(output, "Alarm", alarm))
            continue;
        // The relay number is passed on as read; OutputCommand drops it when no record matches.
        OutputCommand(number, time, action, alarm);
    }
}
