// A real CDevice over a request runner that the fuzz input answers: every list the device submits
// is recorded, and each reply body goes to the request the input picks, as the camera's answer.
#pragma once

#include <tinyxml.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/Device.h"
#include "device/DeviceConnection.h"
#include "ipcam/XmlTree.h"

namespace fuzzdevice {

struct Runner {
    struct List {
        std::vector<SCgiRequest> requests;
        std::vector<bool> answered;
        std::function<void(bool)> completion;
        size_t open = 0;  // requests not yet answered
    };
    std::vector<List> lists;
    bool busy = false;
    unsigned connections = 0;  // connections gone: a reply learns that its list went with one

    // The first unanswered request of the list being run whose path holds the text (any, for an
    // empty text) gets the body with the zero byte the channel appends; false when none waits.
    bool Answer(const std::string& pathText, const std::string& body)
    {
        if (!busy || lists.empty()) return false;
        const size_t index = lists.size() - 1;
        size_t at = 0;
        for (; at < lists[index].requests.size(); ++at)
            if (!lists[index].answered[at] && lists[index].requests[at].path.find(pathText) != std::string::npos)
                break;
        if (at == lists[index].requests.size()) return false;
        lists[index].answered[at] = true;
        const SCgiRequest request = lists[index].requests[at];
        if (--lists[index].open == 0) busy = false;
        const std::string withZero = body + '\0';
        const unsigned connection = connections;
        request.onReply(withZero.data(), static_cast<unsigned>(withZero.size()));
        // A reply handler may have submitted a list of its own (the answered one is held by index)
        // or dropped the connection with its lists.
        if (connection != connections) return true;
        if (lists[index].open == 0 && lists[index].completion) {
            auto completion = std::move(lists[index].completion);
            completion(true);
        }
        return true;
    }
};

class Connection : public IDeviceConnection {
public:
    explicit Connection(Runner& runner) : m_runner(runner) {}
    // The device's requests go with its connection, as the runner's do.
    ~Connection() override
    {
        m_runner.lists.clear();
        m_runner.busy = false;
        ++m_runner.connections;
    }
    bool Submit(const std::vector<SCgiRequest>& requests, std::function<void(bool)> completion) override
    {
        if (m_runner.busy) return false;
        m_runner.lists.push_back({requests, std::vector<bool>(requests.size()), std::move(completion), requests.size()});
        m_runner.busy = !requests.empty();
        return true;
    }
    void Append(const SCgiRequest& request) override
    {
        if (m_runner.lists.empty()) return;
        Runner::List& list = m_runner.lists.back();
        list.requests.push_back(request);
        list.answered.push_back(false);
        ++list.open;
        m_runner.busy = true;
    }
    bool IsBusy() override { return m_runner.busy; }
    void Stop() override { m_runner.busy = false; }
    int32_t ConnectedScheme() override { return 1; }
    bool WasRedirected() override { return false; }
    std::string LocalAddress() override { return "127.0.0.1"; }

private:
    Runner& m_runner;
};

// The device on a runner; the tests' clock stands still. Whatever address a document names, the
// fuzz programs open no connection (NoNetwork.cpp).
inline std::unique_ptr<CDevice> MakeDevice(Runner& runner, int number = 1)
{
    auto device = std::make_unique<CDevice>(
        number, [&runner](const ipcam::SDeviceEndpoint&, const ipcam::SDeviceCredentials&, ipcam::IChannelObserver&) {
            return std::make_unique<Connection>(runner);
        });
    device->SetClock([] { return int64_t(1700000000); });
    return device;
}

inline bool Configure(CDevice& device, const std::string& xml, int fromFile = 0)
{
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    return doc.RootElement() != nullptr && device.Configure(doc.RootElement(), fromFile);
}

// One pass of the loop over the device: its timed work (PTZ, relay holds, waiting lists), then
// Perform. Its streams may try to open; every connection is refused (NoNetwork.cpp).
inline bool Pass(CDevice& device)
{
    DescriptorSet read, write, except;
    device.FdSet(&read, &write, &except);
    return device.Perform(&read, &write, &except);
}

inline std::string Describe(CDevice& device)
{
    ipcam::XmlTree tree;
    device.Describe(tree.AddRoot("Devices"));
    return ipcam::PrintXml(tree);
}

}  // namespace fuzzdevice
