// The stream's parts of the server's documents: the video and audio inputs, the encoder and its
// channels, the extra stream's Context element, and the server elements kept verbatim.
#include <tinyxml.h>

#include "device/Context.h"
#include "device/ContextEncoding.h"
#include "device/SixBitText.h"
#include "ipcam/XmlTree.h"
#include "rtsp/MediaSessionPacketHandler.h"

namespace {

// Builds the stream's elements as detached nodes and links each into the server's document once it
// is filled. DescribeContext drives the video side, passing the new Video and Codec nodes to
// DescribeVideoInput and DescribeEncoder. DescribeAudioInput hangs its Audio element on the device
// separately. Both sides draw on m_storedElements, shared immutable TinyXML elements that the
// Store methods replace, so what a configure call stores shows up in the next description.
TiXmlElement* AddChild(TiXmlElement* parent, const char* name)
{
    return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

ipcam::XmlNode* AddChild(ipcam::XmlNode* parent, const char* name) { return parent->LinkEndChild(parent->Make(name)); }

// A Schedule of the whole week (hours 0 to 167) with the given record flag.
std::unique_ptr<TiXmlElement> WeekSchedule(int record)
{
    auto schedule = std::make_unique<TiXmlElement>("Schedule");
    TiXmlElement* entry = AddChild(schedule.get(), "Entry");
    entry->SetAttribute("FirstHour", 0);
    entry->SetAttribute("LastHour", 167);
    entry->SetAttribute("Record", record);
    return schedule;
}


// The enumerator values serve directly as array indexes, so they must stay within 0 to 3, the
// bounds of the four-entry arrays built here.
constexpr size_t Slot(CContext::EStoredElement slot) { return static_cast<size_t>(slot); }

}  // namespace

// The static set is built on the first call, and each caller gets a copy of the four pointers that
// shares the elements themselves. No default is assigned for Osd, so that pointer starts out null.
std::array<std::shared_ptr<const TiXmlElement>, 4> CContext::DefaultStoredElements()
{
    // One set for every stream: stored elements are replaced, never changed.
    static const std::array<std::shared_ptr<const TiXmlElement>, 4> kDefaults = [] {
        std::array<std::shared_ptr<const TiXmlElement>, 4> stored;
        stored[Slot(EStoredElement::VideoSchedule)] = WeekSchedule(1);
        stored[Slot(EStoredElement::AudioSchedule)] = WeekSchedule(0);
        auto ptz = std::make_unique<TiXmlElement>("DigPTZ");
        AddChild(ptz.get(), "Presets")->SetAttribute("MaxPresets", 16);
        // Converting to a shared pointer to const takes over ownership and stops later code from
        // editing an element that several streams hold.
        stored[Slot(EStoredElement::DigitalPtz)] = std::move(ptz);
        return stored;
    }();
    return kDefaults;
}

// Replaces only this stream's pointer, so other holders of the previous element keep it intact. A
// null element clears the slot. The element passed in must not be the one held in this slot,
// because that reference is dropped before the copy is made.
void CContext::StoreElementClone(EStoredElement slot, const TiXmlElement* element)
{
    std::shared_ptr<const TiXmlElement>& held = m_storedElements[Slot(slot)];
    held.reset();
    if (element == nullptr) return;
    std::unique_ptr<TiXmlNode> copy(element->Clone());
    // Ownership leaves the unique_ptr only after the copy has proved to be an element. Otherwise
    // the copy is freed here and the slot stays empty.
    if (copy != nullptr && copy->ToElement() != nullptr) held.reset(copy.release()->ToElement());
}

// The pointer is borrowed: storing into the same slot can free the element behind it. Null means
// the slot is empty.
const TiXmlElement* CContext::StoredElement(EStoredElement slot) const { return m_storedElements[Slot(slot)].get(); }

// Fills a detached Input and links it to video as the last step. The stored elements go in as
// shared pointers, not as copies. Picture settings are written for stream 0 only, while the motion
// times depend solely on motionEnabled and can appear on any stream.
void CContext::DescribeVideoInput(ipcam::XmlNode* video, bool motionEnabled)
{
    if (video == nullptr) return;
    auto* input = video->Make("Input");
    input->InsertEndChild(m_storedElements[Slot(EStoredElement::VideoSchedule)]);
    input->InsertEndChild(m_storedElements[Slot(EStoredElement::DigitalPtz)]);
    input->InsertEndChild(m_storedElements[Slot(EStoredElement::Osd)]);
    input->SetAttribute("Number", InputNumber());
    input->SetAttribute("Name", m_name);
    if (StreamIndex() == 0) {
        input->SetAttribute("Brightness", m_brightness);
        input->SetAttribute("Contrast", m_contrast);
        input->SetAttribute("Saturation", m_saturation);
        input->SetAttribute("Hue", m_hue);
        input->SetAttribute("Sharpness", m_sharpness);
        ipcam::XmlNode* mask = AddChild(input, "Mask");
        // PrivacyPicture is indexed in the order left, top, width, height, so these four numbers
        // must match the order in which the values are kept.
        mask->SetAttribute("Left", PrivacyPicture(0));
        mask->SetAttribute("Top", PrivacyPicture(1));
        mask->SetAttribute("Width", PrivacyPicture(2));
        mask->SetAttribute("Height", PrivacyPicture(3));
        ipcam::XmlNode* mirror = AddChild(input, "Mirror");
        // A PTZ camera is offered a different second mirror step and, below, no Rotation element
        // at all.
        mirror->SetAttribute("Steps", m_ptzCamera ? "0,3" : "0,1");
        mirror->SetAttribute("Value", m_mirror);
        if (!m_ptzCamera) {
            ipcam::XmlNode* rotation = AddChild(input, "Rotation");
            rotation->SetAttribute("Steps", "0,180");
            rotation->SetAttribute("Value", m_rotation);
        }
        ipcam::XmlNode* wdr = AddChild(input, "WDR");
        wdr->SetAttribute("Min", 0);
        wdr->SetAttribute("Max", 100);
        wdr->SetAttribute("Value", m_wdr);
    }
    if (motionEnabled) {
        ipcam::XmlNode* motion = AddChild(input, "Motion");
        motion->SetAttribute("PreMotion", m_preMotion);
        motion->SetAttribute("PostMotion", m_postMotion);
    }
    video->LinkEndChild(input);
}

// Writes the limits and the resolution list first, then one Encoder holding the stream's current
// settings as a Channel. The audio channel, motion mask and sensitivity are added for stream 0
// only.
void CContext::DescribeEncoder(ipcam::XmlNode* codec)
{
    if (codec == nullptr) return;
    codec->SetAttribute("MinStandard", m_minStandard);
    codec->SetAttribute("MaxStandard", m_maxStandard);
    if (m_minStandard == kStandardMjpeg && m_maxStandard == kStandardH265)
        codec->SetAttribute("Steps", "0,5,6");
    ipcam::XmlNode* framerate = AddChild(codec, "Framerate");
    framerate->SetAttribute("Min", m_minFrameRate);
    framerate->SetAttribute("Max", m_maxFrameRate);
    for (const std::string& name : m_resolutionNames) {
        int32_t width = 0, height = 0;
        // A name that yields no usable size is left out of the list and does not end it. The size
        // follows the video norm: "CIF" is listed as 352 x 288 when m_pal is set and as 352 x 240
        // otherwise.
        if (!ResolutionFromName(name, m_pal, width, height) || width < 1 || height < 1) continue;
        ipcam::XmlNode* resolution = AddChild(codec, "Resolution");
        resolution->SetAttribute("Name", name);
        resolution->SetAttribute("Width", width);
        resolution->SetAttribute("Height", height);
    }

    auto* encoder = codec->Make("Encoder");
    encoder->SetAttribute("Number", 0);
    encoder->SetAttribute("Running", m_connected ? 1 : 0);
    auto* channel = codec->Make("Channel");
    channel->SetAttribute("Number", InputNumber());
    channel->SetAttribute("Enabled", m_enabled ? 1 : 0);
    channel->SetAttribute("Standard", m_standard);
    channel->SetAttribute("Width", m_width);
    channel->SetAttribute("Height", m_height);
    channel->SetAttribute("Framerate", m_frameRate);
    channel->SetAttribute("Quality", m_streamSettings.GetQuality(m_standard));
    // The same address word that OnVideoFrame sends with its frames, so both must keep coming from
    // VideoAddress.
    channel->SetAttribute("ID", static_cast<int>(VideoAddress()));
    if (StreamIndex() == 0) {
        if (!m_motionMask.empty() && m_width != 0 && m_height != 0) {
            // The mask is a grid of 22 columns and 18 rows, and these are the sizes of one cell in
            // pixels. 704 x 576 gives 32 x 32, while 1920 x 1080 gives 87 x 60 because the
            // division drops the remainder.
            channel->SetAttribute("MaskWidth", m_width / 22);
            channel->SetAttribute("MaskHeight", m_height / 18);
            channel->SetAttribute("Mask", MotionMaskText());
            channel->SetAttribute("Sensitivity", DescribedSensitivity());
        }
        // At any other sampling rate the encoder is described without an AudioChannel, whereas
        // DescribeAudioInput does not look at the rate.
        if (m_audioKnown && m_audioFrequency == 8000) DescribeAudioChannel(encoder);
    }
    m_streamSettings.WriteXml(channel);
    // Linked after the audio channel, which DescribeAudioChannel has already attached, so
    // AudioChannel comes before Channel inside the Encoder.
    encoder->LinkEndChild(channel);
    codec->LinkEndChild(encoder);
}

// Without an audio handler the cast gives null and the element falls back to standard 0, 8000
// samples per second and 320 samples per buffer, which is 40 ms of sound. A handler reporting a
// zero rate or buffer size gets the same fallback for that value.
void CContext::DescribeAudioChannel(ipcam::XmlNode* encoder)
{
    const auto* handler = dynamic_cast<const AudioMediaSessionPacketHandler*>(AudioHandler());
    ipcam::XmlNode* audio = AddChild(encoder, "AudioChannel");
    audio->SetAttribute("Number", InputNumber());
    audio->SetAttribute("Enabled", AudioEnabled() ? 1 : 0);
    audio->SetAttribute("Standard", handler != nullptr ? static_cast<int>(handler->AudioFormatCode()) : 0);
    audio->SetAttribute("SampleRate", handler != nullptr && handler->SampleRate() > 0 ? handler->SampleRate() : 8000);
    audio->SetAttribute("BufSizeSamples",
                        handler != nullptr && handler->BufferSizeInSamples() >= 1 ? handler->BufferSizeInSamples()
                                                                                  : 320);
    audio->SetAttribute("ID", static_cast<int>(AudioAddress()));
}

void CContext::DescribeAudioInput(ipcam::XmlNode* device)
{
    if (device == nullptr || StreamIndex() != 0 || !m_audioKnown) return;
    const auto* handler = dynamic_cast<const AudioMediaSessionPacketHandler*>(AudioHandler());
    auto* audio = device->Make("Audio");
    ipcam::XmlNode* input = AddChild(audio, "Input");
    input->SetAttribute("Number", InputNumber());
    // The configured name wins, then the handler's description, then the model, then a fixed word.
    // A handler's description is used even when it is empty. The last choice is a temporary, so
    // the whole expression yields one, and binding it to a const reference keeps it alive to the
    // end of the method.
    const std::string& name = !m_audioInputName.empty() ? m_audioInputName
                              : handler != nullptr      ? handler->Description()
                              : !m_model.empty()        ? m_model
                                                        : std::string("Audio");
    input->SetAttribute("Name", name);
    input->InsertEndChild(m_storedElements[Slot(EStoredElement::AudioSchedule)]);
    device->LinkEndChild(audio);
}

// Adds nothing for a stream that is not offered. An offered stream that is not yet configured
// still gets a Video element, but an empty one, beside its full Codec description.
void CContext::DescribeContext(ipcam::XmlNode* device, bool motionEnabled)
{
    if (device == nullptr || !m_offered) return;
    auto* context = device->Make("Context");
    context->SetAttribute("Number", StreamIndex());
    auto* video = device->Make("Video");
    auto* codec = device->Make("Codec");
    if (m_configured) DescribeVideoInput(video, motionEnabled);
    DescribeEncoder(codec);
    context->LinkEndChild(video);
    context->LinkEndChild(codec);
    device->LinkEndChild(context);
}

// Returns true when the element carried a name or a schedule, even if the values equal those
// already held.
bool CContext::ConfigureAudioInput(TiXmlElement* element)
{
    if (element == nullptr) return false;
    bool changed = false;
    if (const char* name = element->Attribute("Name")) {
        m_audioInputName = name;
        changed = true;
    }
    // The store call stands left of the || on purpose: the other way round, a new name would
    // short-circuit it and the schedule would be lost.
    return StoreChildClone(element, "Schedule", EStoredElement::AudioSchedule) || changed;
}

std::string CContext::MotionMaskText() const
{
    char text[72];
    const size_t length = SixBitEncode(m_motionMask.data(), m_motionMask.size(), text, sizeof text);
    // The returned length delimits the text, so the buffer needs no terminator.
    return std::string(text, length);
}

// A missing child returns false and leaves the slot as it was, unlike StoreElementClone, which
// clears the slot when given null. True means that the child was found.
bool CContext::StoreChildClone(const TiXmlElement* element, const char* name, EStoredElement slot)
{
    const TiXmlElement* child = element != nullptr ? element->FirstChildElement(name) : nullptr;
    if (child == nullptr) return false;
    StoreElementClone(slot, child);
    return true;
}
