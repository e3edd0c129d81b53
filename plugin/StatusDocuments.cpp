/*
 * Builds small XML documents that tell the server about changes in a device's state, and sends
 * each one at once. Every public function ends in a StatusFrame, which holds the common outer
 * elements; the helpers add the path down to the element concerned and its attributes, and Send
 * hands the document over. Each call builds its own frame, so no state is kept between reports.
 */
#include "plugin/StatusDocuments.h"

#include <tinyxml.h>

#include <ctime>

#include "ipcam/XmlDocument.h"
#include "plugin/HostMessages.h"
#include "plugin/PluginInstance.h"

namespace ipPlugin {
namespace {

using ipcam::AppendElement;

// Selects the attributes ReportStatus writes: full gives Connected, the time and Status; status
// only leaves out the first two; no status leaves out Status.
enum StatusMode { ModeFull = 0, ModeStatusOnly = 1, ModeNoStatus = 2 };

// "<?xml ?>", qDVR and the element under it; the Device elements go into it directly.
class StatusFrame {
public:
    // m_section points into the tree owned by m_document, so it and the elements made from it are
    // valid only as long as the frame. A copied frame would still point into the first one's tree.
    explicit StatusFrame(const char* section)
    {
        // InsertEndChild stores a copy, which is why a temporary can be passed.
        m_document.InsertEndChild(TiXmlDeclaration("", "", ""));
        m_section = AppendElement(*AppendElement(m_document, "qDVR"), section);
        m_section->SetAttribute("ID", static_cast<int>(GetPluginInstance().GetId()));
    }
    TiXmlElement& Section() { return *m_section; }
    // Adds a new element on each call, also for a number already present. The document owns it, so
    // callers must not delete it.
    TiXmlElement* AddDevice(int number)
    {
        TiXmlElement* device = AppendElement(*m_section, "Device");
        device->SetAttribute("Number", number);
        return device;
    }
    void Send() { SendDocument(m_document, host::kClassStatusXml); }

private:
    TiXmlDocument m_document;
    TiXmlElement* m_section = nullptr;
};

// TinyXML's integer attributes take an int, so only the low 32 bits of the time are kept.
// 2147483647 passes unchanged, while 2147483648 is written as -2147483648.
int TimeValue(int64_t time) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(time))); }

void SetTime(TiXmlElement* element, int64_t time, uint16_t milliseconds)
{
    element->SetAttribute("Time", TimeValue(time));
    element->SetAttribute("Milliseconds", milliseconds);
}

TiXmlElement* AddNumbered(TiXmlElement* parent, const char* name, int number)
{
    TiXmlElement* element = AppendElement(*parent, name);
    element->SetAttribute("Number", number);
    return element;
}

// Device › [Context] › Codec › Encoder(0) › name(channel)
TiXmlElement* AddEncoderChannel(TiXmlElement* device, int context, const char* name, int channel)
{
    // Context 0 means no Context element, and Codec then sits directly under the device. With
    // context 2 the path is Device, Context 2, Codec, Encoder 0 and the channel.
    TiXmlElement* parent = context != 0 ? AddNumbered(device, "Context", context) : device;
    TiXmlElement* encoder = AddNumbered(AppendElement(*parent, "Codec"), "Encoder", 0);
    return AddNumbered(encoder, name, channel);
}

void SendConnected(int device, int context, const char* name, int channel, int connected, int64_t time,
                   uint16_t milliseconds)
{
    StatusFrame frame("Devices");
    TiXmlElement* element = AddEncoderChannel(frame.AddDevice(device), context, name, channel);
    element->SetAttribute("Connected", connected);
    SetTime(element, time, milliseconds);
    frame.Send();
}

// A nonzero context becomes an element around Video. contextAttribute is separate from it and
// writes Context="0" on the Input element itself.
void SendVideoInput(int device, int context, int input, const char* name, int value, int64_t time,
                    uint16_t milliseconds, bool contextAttribute)
{
    StatusFrame frame("Devices");
    TiXmlElement* parent = frame.AddDevice(device);
    if (context != 0) parent = AddNumbered(parent, "Context", context);
    TiXmlElement* element = AddNumbered(AppendElement(*parent, "Video"), "Input", input);
    element->SetAttribute(name, value);
    SetTime(element, time, milliseconds);
    if (contextAttribute) element->SetAttribute("Context", 0);
    frame.Send();
}

void SendDeviceValue(int device, const char* name, int value)
{
    StatusFrame frame("Devices");
    TiXmlElement* element = frame.AddDevice(device);
    element->SetAttribute(name, value);
    // Status is written as 0 with each of these values, whatever the value is.
    element->SetAttribute("Status", 0);
    frame.Send();
}

}  // namespace

void SendDeviceStatus(const TiXmlElement& device)
{
    StatusFrame frame("Devices");
    // The element is copied into the frame, so the caller keeps its own and may change or free it
    // afterwards.
    frame.Section().InsertEndChild(device);
    frame.Send();
}

void ReportContextMotion(int device, int input, int stream, int motion, int64_t time, uint16_t milliseconds)
{
    // Stream 0 gives no Context element but the attribute Context="0", the same document as
    // ReportMotion. Stream 2 gives a Context element numbered 2 and no attribute.
    SendVideoInput(device, stream, input, "Motion", motion, time, milliseconds, stream == 0);
}

void ReportMotion(int device, int input, int motion, int64_t time, uint16_t milliseconds)
{
    SendVideoInput(device, 0, input, "Motion", motion, time, milliseconds, true);
}

void ReportVideoLoss(int device, int input, int loss, int64_t time, uint16_t milliseconds)
{
    SendVideoInput(device, 0, input, "Loss", loss, time, milliseconds, false);
}

void ReportAudioChannelConnected(int device, int channel, int connected, int64_t time, uint16_t milliseconds)
{
    SendConnected(device, 0, "AudioChannel", channel, connected, time, milliseconds);
}

void ReportChannelConnected(int device, int channel, int connected, int64_t time, uint16_t milliseconds)
{
    SendConnected(device, 0, "Channel", channel, connected, time, milliseconds);
}

void ReportContextChannelConnected(int device, int channel, int context, int connected, int64_t time,
                                   uint16_t milliseconds)
{
    // The context comes before the channel here, but after it in this function's own parameters.
    // All are plain ints, so the compiler would not notice a swap. Context 0 gives the same
    // document as ReportChannelConnected.
    SendConnected(device, context, "Channel", channel, connected, time, milliseconds);
}

void ReportHttpStatus(int device, int scheme) { SendDeviceValue(device, "HttpStatus", scheme); }

void ReportTransportStatus(int device, int value) { SendDeviceValue(device, "TransportStatus", value); }

void ReportStatus(int kind, int mode, int device, int channel, int context, int connected, int status,
                  int64_t time, uint16_t milliseconds)
{
    StatusFrame frame("Devices");
    TiXmlElement* element = frame.AddDevice(device);
    // For a device target the attributes go on the Device element itself, and channel and context
    // are ignored. A channel target drops its context; the remaining kinds pass it on, where 0
    // again means no Context element.
    if (kind != StatusTarget::Device)
        element = AddEncoderChannel(element, kind != StatusTarget::Channel ? context : 0, "Channel", channel);
    if (mode == ModeFull || mode == ModeNoStatus) {
        element->SetAttribute("Connected", connected);
        SetTime(element, time, milliseconds);
    }
    if (mode == ModeFull || mode == ModeStatusOnly) element->SetAttribute("Status", status);
    frame.Send();
}

void ReportConnectionState(const StatusTarget& target, int status, int connected)
{
    // Stamped with the current time in whole seconds, hence the 0 for milliseconds.
    ReportStatus(target.kind, ModeFull, target.device, target.channel, target.context, connected, status,
                 std::time(nullptr), 0);
}

void ReportStatusCode(const StatusTarget& target, int status)
{
    // The 0 for connected and the time only fill the parameters: in this mode neither is written,
    // so the report says nothing about the connection.
    ReportStatus(target.kind, ModeStatusOnly, target.device, target.channel, target.context, 0, status,
                 std::time(nullptr), 0);
}

// Inputs and outputs differ only in the element name under Trigger; the two functions below fix
// that choice.
void ReportAlarmTrigger(int device, int number, bool isInput, int alarm, int64_t time, uint16_t milliseconds)
{
    StatusFrame frame("Devices");
    TiXmlElement* trigger = AppendElement(*frame.AddDevice(device), "Trigger");
    TiXmlElement* element = AddNumbered(trigger, isInput ? "Input" : "Output", number);
    element->SetAttribute("Alarm", alarm);
    SetTime(element, time, milliseconds);
    frame.Send();
}

void ReportInputAlarm(int device, int number, int alarm, int64_t time, uint16_t milliseconds)
{
    ReportAlarmTrigger(device, number, true, alarm, time, milliseconds);
}

void ReportOutputAlarm(int device, int number, int alarm, int64_t time, uint16_t milliseconds)
{
    ReportAlarmTrigger(device, number, false, alarm, time, milliseconds);
}

void ReportAnalyticsAlarm(int device, int input, int rule, int alarm, int64_t time, uint16_t milliseconds)
{
    // The one report that goes under Analytics instead of Devices. The rule is identified by an ID
    // attribute, not by Number as the input is.
    StatusFrame frame("Analytics");
    TiXmlElement* inputElement = AddNumbered(frame.AddDevice(device), "Input", input);
    TiXmlElement* element = AppendElement(*inputElement, "Rule");
    element->SetAttribute("ID", rule);
    element->SetAttribute("Alarm", alarm);
    SetTime(element, time, milliseconds);
    frame.Send();
}

void ReportAuxCommands(int device, int input, const std::vector<std::pair<std::string, std::string>>& commands)
{
    StatusFrame frame("Devices");
    TiXmlElement* list = AppendElement(*AppendElement(*frame.AddDevice(device), "PTZ"), "AuxCommands");
    list->SetAttribute("Input", input);
    // Commands keep the order of the list, and duplicates are sent as they are. An empty list
    // still sends AuxCommands with its Input attribute and no children.
    for (const auto& command : commands) {
        TiXmlElement* element = AppendElement(*list, "AuxCommand");
        element->SetAttribute("Name", command.first);
        element->SetAttribute("Value", command.second);
    }
    frame.Send();
}

}  // namespace ipPlugin
