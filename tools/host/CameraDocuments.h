// The configuration documents plugin-host makes for --camera addresses, as the server would:
// one document adding devices 1, 2, ... and, once the plug-in describes a device, one that
// configures the video input of every extra stream it described.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct CameraAddress {
    bool https = false;
    std::string user;
    std::string password;
    std::string host;
    uint16_t port = 0;
    std::string options;  // "#key=value..." or empty
};

// Adds the cameras as devices 1, 2, ...
std::string CameraConfiguration(const std::vector<CameraAddress>& cameras);

// Escapes the five XML special characters for an attribute value.
std::string XmlAttribute(const std::string& text);

// What a text scan of a device description finds of one Device element: its number, the first
// Video element's Inputs (1 when missing) and the Number of every Context element below it. The
// description is the plug-in's own printed document, so attributes are in double quotes.
struct DescribedDevice {
    int number = -1;
    int inputs = 1;
    std::vector<int> contexts;
};
// Every Device element of the document, in order; nothing when it has no Devices element.
std::vector<DescribedDevice> ScanDescription(const std::string& document);

class ContextFollowUp {
public:
    explicit ContextFollowUp(std::vector<CameraAddress> cameras) : m_cameras(std::move(cameras)) {}
    // A description document: the configuration of the extra streams of each device it names
    // for the first time with extra streams, or empty.
    std::string OnDescription(const std::string& document);

private:
    std::vector<CameraAddress> m_cameras;
    std::set<int> m_done;
};
