// The main stream's picture: colour values, mirror, rotation and wide dynamic range, read from
// the camera and set from the server's Input element; and the server's audio switch.
#include <tinyxml.h>

#include <cstdlib>

#include "device/Context.h"
#include "device/ContextEncoding.h"
#include "device/Device.h"
#include "device/CgiValues.h"
#include "ipcam/NumberParsing.h"

namespace {

// Requests here start from this text and append "&key=value" clauses to it. ConfigureVideoInput
// also compares a finished query with it to tell whether a clause was added.
constexpr const char* kSetConfig = "configManager.cgi?action=setConfig";

// A null element counts as a missing attribute, so the result of FirstChildElement can be passed
// in unchecked. The result tells whether value was filled.
bool IntAttribute(const TiXmlElement* element, const char* name, int& value)
{
    return element != nullptr && element->QueryIntAttribute(name, &value) == TIXML_SUCCESS;
}

// Picture values (brightness, contrast, ...) beyond this are a camera's nonsense and leave the
// value as it was.
constexpr int32_t kMaxPictureValue = 65535;

// The Value attribute of a named child.
bool ChildValue(const TiXmlElement* element, const char* child, int& value)
{
    // The parent is dereferenced here and must not be null; a missing child is caught in
    // IntAttribute.
    return IntAttribute(element->FirstChildElement(child), "Value", value);
}

// True means that a number was read, not that it differs from the stored one: a reply repeating
// the stored brightness of 50 still counts as a change for the callers.
bool ReadInt(const CgiReplyMap& reply, const std::string& key, int32_t& value)
{
    const std::string* text = CgiValue(reply, key);
    if (text == nullptr) return false;
    return TryParseInt32InRange(value, *text, -kMaxPictureValue, kMaxPictureValue);
}

// A key the reply lacks counts as false. The search accepts other text around the word, but it is
// case-sensitive.
bool ContainsTrue(const CgiReplyMap& reply, const std::string& key)
{
    const std::string* text = CgiValue(reply, key);
    return text != nullptr && text->find("true") != std::string::npos;
}

}  // namespace

bool CContext::ParseVideoAdjustments(CgiReplyMap& reply)
{
    if (StreamIndex() != 0) return false;
    const std::string color = "table.VideoColor[" + std::to_string(InputNumber()) + "][0].";
    // The results are joined with |= and not ||, so that a value already read does not keep the
    // later ones from being read.
    bool changed = ReadInt(reply, color + "Brightness", m_brightness);
    changed |= ReadInt(reply, color + "Contrast", m_contrast);
    changed |= ReadInt(reply, color + "Saturation", m_saturation);
    changed |= ReadInt(reply, color + "Hue", m_hue);
    return changed;
}

bool CContext::ParseVideoSharpness(CgiReplyMap& reply)
{
    if (StreamIndex() != 0) return false;
    return ReadInt(reply, "table.VideoColor[" + std::to_string(InputNumber()) + "][0].Sharpness", m_sharpness);
}

bool CContext::ParsePTZVideoInRotate(CgiReplyMap& reply)
{
    if (StreamIndex() != 0) return false;
    m_ptzCamera = true;
    const int32_t was = m_mirror;
    m_mirror = ContainsTrue(reply, "table.VideoInRotate[" + std::to_string(InputNumber()) + "][0].Flip") ? 3 : 0;
    if (m_mirror == was) return false;
    SaveMirroredPrivacy();
    return true;
}

bool CContext::ParseVideoInOptions(CgiReplyMap& reply)
{
    if (StreamIndex() != 0) return false;
    m_ptzCamera = false;
    const std::string options = "table.VideoInOptions[" + std::to_string(InputNumber()) + "].";
    const int32_t mirror = m_mirror, rotation = m_rotation;
    m_rotation = ContainsTrue(reply, options + "Flip") ? 180 : 0;
    m_mirror = ContainsTrue(reply, options + "Mirror") ? 1 : 0;
    const bool wdr = ReadInt(reply, options + "WideDynamicRange", m_wdr);
    const bool turned = m_mirror != mirror || m_rotation != rotation;
    // The camera's cover now shows where the new mirror and rotation put it.
    if (turned) SaveMirroredPrivacy();
    return turned || wdr;
}

// Fills the same m_wdr as ParseVideoInOptions. ConfigureVideoInput reads back through this table
// for cameras that are not of the own brand.
bool CContext::ParseVideoInExposure(CgiReplyMap& reply)
{
    if (StreamIndex() != 0) return false;
    return ReadInt(reply, "table.VideoInExposure[" + std::to_string(InputNumber()) + "][0].WideDynamicRange", m_wdr);
}

// Takes the server's Input element in two modes. With fromFile set, the values are stored and the
// function returns before mirror, rotation and wide dynamic range, sending nothing. Otherwise it
// also sends requests whose success callbacks read the camera's settings again. The result covers
// the name, motion times, stored children and rotation; new colour, mask, mirror or WDR values
// alone do not make it true.
bool CContext::ConfigureVideoInput(TiXmlElement* element, int fromFile, bool ptzSupported, bool& startAfterPending)
{
    if (element == nullptr) return false;
    bool changed = false;
    m_ptzCamera = ptzSupported;
    if (const char* name = element->Attribute("Name")) {
        m_name = name;
        changed = true;
    }
    const std::string input = std::to_string(InputNumber());
    // The callbacks capture this reference and not the context, so they need the device to be
    // alive when they run, but not this object or this call's locals.
    IStreamDevice& device = m_device;

    // Colour values the camera takes are 1..100; others are kept but not sent.
    struct Picture {
        // The value member is a reference, so the loop below writes straight into the context's
        // fields although the table is const.
        const char* key;
        int32_t& value;
    };
    const Picture pictures[] = {{"Brightness", m_brightness},
                                {"Contrast", m_contrast},
                                {"Saturation", m_saturation},
                                {"Sharpness", m_sharpness},
                                {"Hue", m_hue}};
    std::string color = kSetConfig;
    // For input 0 and stream 0, Brightness 60 and Hue 0 are both stored, but the query gains just
    // "&VideoColor[0][0].Brightness=60". An absent attribute leaves its field alone.
    for (const Picture& picture : pictures) {
        int value = 0;
        if (!IntAttribute(element, picture.key, value)) continue;
        picture.value = value;
        if (value >= 1 && value <= 100 && !fromFile)
            color += "&VideoColor[" + input + "][" + std::to_string(StreamIndex()) + "]." + picture.key + "=" +
                     std::to_string(value);
    }
    if (color != kSetConfig)
        m_device.SendSetConfigRequest(color, m_device.ErrorLogger(), "SetColor",
                                      [&device] { device.GetVideoAdjustments(); });

    // The four numbers are needed together; a partial mask is ignored. This runs before the mirror
    // handling, so that ApplyMirrorToPrivacy below starts from the new, unmirrored rectangle.
    if (TiXmlElement* mask = element->FirstChildElement("Mask"); mask != nullptr && !fromFile) {
        int left = 0, top = 0, width = 0, height = 0;
        if (IntAttribute(mask, "Left", left) && IntAttribute(mask, "Top", top) && IntAttribute(mask, "Width", width) &&
            IntAttribute(mask, "Height", height)) {
            SetPrivacyRectangle(left, top, width, height);
            SetPrivacyCoordinates(left, top, width, height);
        }
    }
    if (TiXmlElement* motion = element->FirstChildElement("Motion")) {
        if (IntAttribute(motion, "PreMotion", m_preMotion)) changed = true;
        if (IntAttribute(motion, "PostMotion", m_postMotion)) changed = true;
    }
    changed |= StoreChildClone(element, "OSD", EStoredElement::Osd);
    changed |= StoreChildClone(element, "Schedule", EStoredElement::VideoSchedule);
    changed |= StoreChildClone(element, "DigPTZ", EStoredElement::DigitalPtz);
    if (fromFile) return changed;

    int value = 0;
    // Stays -1 when neither mirror nor rotation is applied, and the privacy cover is then left
    // alone. 0 is a real code: it puts the cover back unmirrored.
    int32_t mirrorCode = -1;
    if (ChildValue(element, "Mirror", value)) {
        const char* flip = value == 1 || value == 3 ? "true" : "false";
        m_mirror = value;
        // Code 1 mirrors the cover left to right, 2 top to bottom and 3 both ways. With a stored
        // rotation of 180, mirror 0 gives 2 and mirror 1 gives 3.
        mirrorCode = m_rotation == 180 ? value + 2 : value;
        if (!m_ptzCamera)
            m_device.SendSetConfigRequest(std::string(kSetConfig) + "&VideoInOptions[" + input + "].Mirror=" + flip,
                                          m_device.ErrorLogger(), "SetMirror", [&device] { device.GetVideoInOptions(); });
        else
            m_device.SendSetConfigRequest(std::string(kSetConfig) + "&VideoInRotate[" + input + "][0].Flip=" + flip,
                                          m_device.ErrorLogger(), "SetMirrorPTZ",
                                          [&device] { device.GetPTZVideoInRotate(); });
    }
    // An unchanged rotation is skipped, which spares the stream a needless stop. A value other
    // than 180 sends Flip=false.
    if (ChildValue(element, "Rotation", value) && value != m_rotation) {
        m_device.SendSetConfigRequest(std::string(kSetConfig) + "&VideoInOptions[" + input +
                                          "].Flip=" + (value == 180 ? "true" : "false"),
                                      m_device.ErrorLogger(), "SetRotation", [&device] { device.GetVideoInOptions(); });
        m_rotation = value;
        // Replaces the code from the mirror branch, which used the old rotation. With Mirror 1 and
        // a rotation going from 0 to 180, that branch gave 1 and this gives 1 + 2 = 3.
        mirrorCode = value == 180 ? m_mirror + 2 : m_mirror;
        StopStream(true);
        changed = true;
        startAfterPending = true;
    }
    // Done once, after both branches, so the cover is moved by the final code and sent a single
    // time for the two settings.
    if (mirrorCode >= 0) ApplyMirrorToPrivacy(mirrorCode);

    if (ChildValue(element, "WDR", value)) {
        const bool own = IsOwnBrandVendor(m_vendor);
        const std::string path = std::string(kSetConfig) + (own ? "&VideoInOptions[" + input + "]."
                                                                : "&VideoInExposure[" + input + "][0].");
        // The camera's reply changes the stored value; only the last request reads it back.
        const bool sendMode = (value >= 1 && m_wdr == 0) || (value == 0 && m_wdr != 0);
        // With 0 stored, a value of 50 sends the mode and then the number. With 30 stored, 40
        // sends the number alone. With 0 stored, 150 sends the mode alone, and that request then
        // carries the read-back. A negative value sends nothing.
        const bool sendValue = value >= 0 && value <= 100;
        auto readBack = [&device, own] {
            if (own)
                device.GetVideoInOptions();
            else
                device.GetVideoInExposure();
        };
        if (sendMode)
            m_device.SendSetConfigRequest(path + "WideDynamicRangeMode=" + (value >= 1 ? "1" : "0"),
                                          m_device.ErrorLogger(), value >= 1 ? "SetWDR_1" : "SetWDR_0",
                                          sendValue ? IStreamDevice::SuccessCallback() : readBack);
        if (sendValue)
            m_device.SendSetConfigRequest(path + "WideDynamicRange=" + std::to_string(value), m_device.ErrorLogger(),
                                          "SetWDR_Value", readBack);
    }
    return changed;
}

// The switch is stored at once, without waiting for the camera, and no read-back follows. A saved
// file is ignored here. The request addresses the main format, whichever stream this context
// serves.
bool CContext::ConfigureAudioChannel(TiXmlElement* element, int fromFile)
{
    int enabled = 0;
    if (element == nullptr || fromFile || !IntAttribute(element, "Enabled", enabled)) return false;
    SetAudioEnabled(enabled != 0);
    m_device.SendSetConfigRequest(std::string(kSetConfig) + "&Encode[" + std::to_string(InputNumber()) +
                                      "].MainFormat[0].AudioEnable=" + (enabled != 0 ? "true" : "false"),
                                  m_device.ErrorLogger(), "EnableAudio", nullptr);
    return true;
}
