/*
 * Builds configuration documents for a list of cameras as plain text and scans device descriptions
 * by string search, without an XML parser. Cameras are numbered from 1 by their position, and the
 * follow-up relies on the same numbering to find the camera of a described device. Each
 * description goes through ScanDescription, and the answer repeats the camera's attributes and
 * adds the inputs of its extra streams, once per device.
 */
#include "tools/host/CameraDocuments.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr const char* kPluginId = "4784128";  // 0x490000

// The value of `name="..."` within the tag that starts at `at` of text, or nothing.
std::optional<std::string_view> AttributeOfTag(std::string_view text, size_t at, std::string_view name)
{
    const size_t tagEnd = std::min(text.find('>', at), text.size());
    const std::string_view tag = text.substr(at, tagEnd - at);
    // The leading space ties the match to the start of a name: looking for Number does not hit
    // SerialNumber="7".
    std::string key = " ";
    key.append(name).append("=\"");
    size_t found = tag.find(key);
    if (found == std::string_view::npos) return std::nullopt;
    found += key.size();
    const size_t close = tag.find('"', found);
    if (close == std::string_view::npos) return std::nullopt;
    return tag.substr(found, close - found);
}

int Number(const std::optional<std::string_view>& text, int fallback)
{
    // Three digits at most keep the value within 999, so the sum below cannot overflow; "1234",
    // "-1" and an empty value give the fallback.
    if (!text || text->empty() || text->size() > 3) return fallback;
    int value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::string XmlAttribute(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

// The Device element's attributes.
std::string DeviceAttributes(const CameraAddress& camera, size_t number)
{
    return "Number=\"" + std::to_string(number) + "\" Enabled=\"1\" ipAddress=\"" +
           XmlAttribute(camera.host + camera.options) + "\" Port=\"" + std::to_string(camera.port) +
           "\" HttpConfig=\"" + (camera.https ? "3" : "1") + "\" username=\"" + XmlAttribute(camera.user) +
           "\" password=\"" + XmlAttribute(camera.password) + "\"";
}

std::string Wrap(const std::string& devices)
{
    return std::string("<?xml version=\"1.0\" ?>\n<qDVR Delta=\"1\"><Devices ID=\"") + kPluginId + "\">" +
           devices + "</Devices></qDVR>\n";
}

}  // namespace

std::string CameraConfiguration(const std::vector<CameraAddress>& cameras)
{
    std::string devices;
    for (size_t i = 0; i < cameras.size(); ++i) devices += "<Device " + DeviceAttributes(cameras[i], i + 1) + "/>";
    return Wrap(devices);
}

std::vector<DescribedDevice> ScanDescription(const std::string& document)
{
    std::vector<DescribedDevice> found;
    const std::string_view text(document);
    if (text.find("<Devices") == std::string_view::npos) return found;
    // The trailing space keeps the enclosing Devices element from matching.
    static constexpr std::string_view kDevice = "<Device ";
    for (size_t at = text.find(kDevice); at != std::string_view::npos;) {
        const size_t next = text.find(kDevice, at + 1);
        // The element's own text: up to the next Device element.
        const std::string_view element = text.substr(at, next == std::string_view::npos ? text.size() - at : next - at);
        DescribedDevice device;
        device.number = Number(AttributeOfTag(element, 0, "Number"), -1);
        if (const size_t video = element.find("<Video "); video != std::string_view::npos)
            device.inputs = Number(AttributeOfTag(element, video, "Inputs"), 1);
        for (size_t context = element.find("<Context "); context != std::string_view::npos;
             context = element.find("<Context ", context + 1))
            device.contexts.push_back(Number(AttributeOfTag(element, context, "Number"), -1));
        found.push_back(std::move(device));
        at = next;
    }
    return found;
}

std::string ContextFollowUp::OnDescription(const std::string& document)
{
    std::string out;
    for (const DescribedDevice& device : ScanDescription(document)) {
        const int number = device.number;
        // The range check comes before the number is used as an index: with two cameras, 0, 3 and
        // the -1 of an unreadable number are passed over.
        if (number < 1 || static_cast<size_t>(number) > m_cameras.size() || m_done.count(number) != 0) continue;
        std::string contexts;
        for (int stream : device.contexts) {
            // Only streams 1 and 2 are configured, each with at most four inputs: a device with 6
            // inputs gets 0 to 3.
            if (stream < 1 || stream > 2) continue;
            contexts += "<Context Number=\"" + std::to_string(stream) + "\"><Video>";
            for (int input = 0; input < device.inputs && input < 4; ++input)
                contexts += "<Input Number=\"" + std::to_string(input) + "\"/>";
            contexts += "</Video></Context>";
        }
        // A device without such streams is not marked as done, so a later description that lists
        // them is still answered.
        if (!contexts.empty()) {
            m_done.insert(number);
            out += "<Device " + DeviceAttributes(m_cameras[number - 1], number) + ">" + contexts + "</Device>";
        }
    }
    return out.empty() ? std::string() : Wrap(out);
}
