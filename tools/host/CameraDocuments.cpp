#include "tools/host/CameraDocuments.h"

#include <cstdlib>
#include <map>

namespace {

constexpr const char* kPluginId = "4784128";  // 0x490000

// The value of `name="..."` within [begin, end) of text, or nothing.
std::optional<std::string> AttributeIn(const std::string& text, size_t begin, size_t end, const std::string& name)
{
    const std::string key = " " + name + "=\"";
    size_t at = text.find(key, begin);
    if (at == std::string::npos || at >= end) return std::nullopt;
    at += key.size();
    size_t close = text.find('"', at);
    if (close == std::string::npos || close > end) return std::nullopt;
    return text.substr(at, close - at);
}

int Number(const std::optional<std::string>& text, int fallback)
{
    if (!text || text->empty()) return fallback;
    char* end = nullptr;
    long value = std::strtol(text->c_str(), &end, 10);
    return *end == '\0' && value >= 0 && value < 1000 ? static_cast<int>(value) : fallback;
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

std::string ContextFollowUp::OnDescription(const std::string& document)
{
    if (document.find("<Devices") == std::string::npos) return {};
    std::string out;
    size_t at = 0;
    while ((at = document.find("<Device ", at)) != std::string::npos) {
        size_t next = document.find("<Device ", at + 1);
        size_t end = next == std::string::npos ? document.size() : next;
        size_t tagEnd = document.find('>', at);
        int number = Number(AttributeIn(document, at, tagEnd, "Number"), -1);
        if (number < 1 || static_cast<size_t>(number) > m_cameras.size() || m_done.count(number) != 0) {
            at = end;
            continue;
        }
        int inputs = 1;
        if (size_t video = document.find("<Video ", at); video < end)
            inputs = Number(AttributeIn(document, video, document.find('>', video), "Inputs"), 1);
        std::string contexts;
        for (size_t context = document.find("<Context ", at); context < end;
             context = document.find("<Context ", context + 1)) {
            int stream = Number(AttributeIn(document, context, document.find('>', context), "Number"), -1);
            if (stream < 1 || stream > 2) continue;
            contexts += "<Context Number=\"" + std::to_string(stream) + "\"><Video>";
            for (int input = 0; input < inputs && input < 4; ++input)
                contexts += "<Input Number=\"" + std::to_string(input) + "\"/>";
            contexts += "</Video></Context>";
        }
        if (!contexts.empty()) {
            m_done.insert(number);
            out += "<Device " + DeviceAttributes(m_cameras[number - 1], number) + ">" + contexts + "</Device>";
        }
        at = end;
    }
    return out.empty() ? std::string() : Wrap(out);
}
