// A camera device over a fake request runner: the test answers each request in order, and
// passes run the device's timed work.
#pragma once

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/Device.h"
#include "device/DeviceConnection.h"
#include "tests/support/DescribedXml.h"
#include "tests/support/HostRecorder.h"

namespace devicetest {

// Stands in for the request runner: records lists, and lets the test answer them in order.
struct FakeRunner {
    // One submitted list and how far it has been answered: next is the index of the first open
    // request, so the list is finished when next equals requests.size().
    struct List {
        std::vector<SCgiRequest> requests;
        std::function<void(bool)> completion;
        size_t next = 0;
    };
    // Answered lists stay here, so a test can look back at them by index.
    std::vector<List> lists;
    // Set by an accepted Submit; cleared by Stop, or by Answer when it takes the list's last
    // request.
    bool busy = false;
    bool refuse = false;
    bool redirected = false;
    int32_t scheme = 1;
    int stops = 0;
    std::string localAddress = "127.0.0.1";

    // Needs at least one list. The reference must not be kept across a Submit, which may move the
    // lists.
    List& Current() { return lists.back(); }
    std::vector<std::string> Tags(size_t list) const
    {
        std::vector<std::string> tags;
        for (const auto& r : lists.at(list).requests) tags.push_back(r.tag);
        return tags;
    }
    // Answers the next request of the current list; finishing the list clears busy first, then
    // (like the runner's scheduled completion) calls the completion.
    // A reply handler may submit a new list, so the answered one is held by its index.
    bool Answer(const std::string& body)
    {
        const size_t index = lists.size() - 1;
        // A copy, because the reply handler may append or submit and so move the vectors. Since
        // next advances first, NextPath already names the following request inside the handler.
        // With no request left, at() throws.
        const SCgiRequest request = lists[index].requests.at(lists[index].next++);
        // Cleared before the handler runs, so that the last reply can submit a new list; Submit
        // refuses while busy is set.
        if (lists[index].next == lists[index].requests.size()) busy = false;
        std::string withZero = body + '\0';  // the channel counts an appended zero byte
        // The body "OK" therefore arrives with length 3.
        bool result = request.onReply(withZero.data(), static_cast<unsigned>(withZero.size()));
        // The size is compared afresh because the handler may have appended to this list, in which
        // case the completion is not called yet.
        if (lists[index].next == lists[index].requests.size() && lists[index].completion) {
            // Copied out because the completion may submit a list, which can move the function
            // object while it runs.
            auto completion = lists[index].completion;
            completion(true);
        }
        return result;
    }
    const std::string& NextPath() { return Current().requests.at(Current().next).path; }
    const std::string& NextTag() { return Current().requests.at(Current().next).tag; }
};

// The device owns the connection, but the state lives in the runner, so a test can still read it
// after the device has dropped or replaced a connection.
class FakeConnection : public IDeviceConnection {
public:
    explicit FakeConnection(FakeRunner& runner) : m_runner(runner) {}
    bool Submit(const std::vector<SCgiRequest>& requests, std::function<void(bool)> completion) override
    {
        // A refused list is not recorded, so lists counts only accepted ones.
        if (m_runner.refuse || m_runner.busy) return false;
        m_runner.lists.push_back({requests, std::move(completion), 0});
        m_runner.busy = true;
        return true;
    }
    void Append(const SCgiRequest& request) override
    {
        // The request joins the newest list and is answered after those already in it. With no
        // list yet it is dropped.
        if (!m_runner.lists.empty()) m_runner.Current().requests.push_back(request);
    }
    bool IsBusy() override { return m_runner.busy; }
    void Stop() override
    {
        // The stopped list keeps its open requests, and its completion is not called.
        ++m_runner.stops;
        m_runner.busy = false;
    }
    int32_t ConnectedScheme() override { return m_runner.scheme; }
    bool WasRedirected() override { return m_runner.redirected; }
    std::string LocalAddress() override { return m_runner.localAddress; }

private:
    FakeRunner& m_runner;
};

// In the form that Tags returns, so the two can be compared directly, order included.
inline const std::vector<std::string> kDiscoveryTags = {
    "GetDeviceInfo", "GetSoftwareVersion", "GetVendor", "GetRTSPConfiguration", "GetNetworkConfiguration",
    "GetVideoStandard", "GetVideoCaps", "GetPTZConfiguration", "GetNTPConfiguration",
    "GetNumberOfSecondaryStreams", "GetEncodeConfigurationAndCaps", "GetConfigCaps", "GetVideoAdjustments",
    "GetNumberOfInputTriggers", "GetNumberOfOutputAlarms", "GetMotionDetectionConfiguration",
    "GetVideoInOptions", "GetPrivacyMaskConfiguration", "GetVideoInExposure"};

// A camera's answer for each tag; tags not listed answer an empty body.
inline std::map<std::string, std::string> CameraReplies()
{
    // Returned by value, so a test can change single answers and pass the map to AnswerList.
    return {
        {"GetDeviceInfo", "type=RVK-IPC-B2431\r\n"},
        {"GetSoftwareVersion", "version=2.600.1\r\n"},
        {"GetVendor", "vendor=General\r\n"},
        {"GetRTSPConfiguration", "table.RTSP.Port=8554\r\ntable.RTSP.Enable=true\r\n"},
        {"GetNetworkConfiguration", "table.Network.eth0.PhysicalAddress=3c:ef:8c:1a:00:01\r\n"},
        {"GetVideoStandard", "table.VideoStandard=PAL\r\n"},
        {"GetPTZConfiguration", "Error\r\n"},
        {"GetNTPConfiguration", "table.NTP.Address=127.0.0.1\r\ntable.NTP.Enable=true\r\ntable.NTP.TimeZone=0\r\n"},
        {"GetNumberOfSecondaryStreams", "table.MaxExtraStream=1\r\n"},
        {"GetNumberOfInputTriggers", "result=0\r\n"},
        {"GetNumberOfOutputAlarms", "result=0\r\n"},
        {"GetPrivacyMaskConfiguration",
         "table.VideoWidget[0].Covers[0].EncodeBlend=true\r\ntable.VideoWidget[0].Covers[0].Rect[0]=0\r\n"
         "table.VideoWidget[0].Covers[0].Rect[1]=0\r\ntable.VideoWidget[0].Covers[0].Rect[2]=0\r\n"
         "table.VideoWidget[0].Covers[0].Rect[3]=0\r\n"},
    };
}

// Drives a CDevice whose connections are fakes on one shared runner. Enable configures the device,
// Pass gives it a turn, AnswerList or Sent answers what it submitted, and Description shows the
// resulting state.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { Make(); }
    void Make()
    {
        // The old device goes first because its connection refers to runner. The runner is then
        // reset in place, while connections and lastKind keep their values.
        device.reset();
        runner = FakeRunner();
        device = std::make_unique<CDevice>(1, [this](const ipcam::SDeviceEndpoint& endpoint,
                                                     const ipcam::SDeviceCredentials&, ipcam::IChannelObserver&) {
            ++connections;
            lastKind = endpoint.kind;
            return std::make_unique<FakeConnection>(runner);
        });
    }
    bool Configure(const std::string& xml, int fromFile = 0)
    {
        TiXmlDocument doc;
        doc.Parse(xml.c_str());
        // The element belongs to doc, which is gone when this returns.
        return device->Configure(doc.RootElement(), fromFile);
    }
    void Enable(const std::string& address = "127.0.0.1", const std::string& extra = "")
    {
        // The extra text lands inside the tag, so it must be written as further attributes.
        Configure("<Device Number=\"1\" Enabled=\"1\" ipAddress=\"" + address +
                  "\" Port=\"80\" HttpConfig=\"1\" username=\"admin\" password=\"pw\" " + extra + "/>");
    }
    void Pass()
    {
        // There is no poll between FdSet and Perform, so the pass itself does not wait for
        // descriptors.
        DescriptorSet r, w, e;
        device->FdSet(&r, &w, &e);
        lastPerform = device->Perform(&r, &w, &e);
    }
    // Answers the current list to its end with the camera's replies.
    void AnswerList(std::map<std::string, std::string> replies = CameraReplies())
    {
        size_t list = runner.lists.size() - 1;
        // Also stops when a reply or the completion submits a new list, which is left for the test
        // to answer. The lookup adds an empty body for an unlisted tag, which is why replies is a
        // copy.
        while (runner.busy && runner.lists.size() - 1 == list && runner.Current().next < runner.Current().requests.size())
            runner.Answer(replies[runner.NextTag()]);
    }
    // Answers every list submitted from here on with the body; their paths after "cgi-bin/".
    std::vector<std::string> Sent(const std::string& body = "OK")
    {
        std::vector<std::string> paths;
        // Goes on across lists, since a submission made while answering sets busy again. It ends
        // only once the device submits nothing more.
        while (runner.busy) {
            // Read before Answer moves on to the next request. The first 8 characters are cut
            // unchecked, so "cgi-bin/a.cgi" gives "a.cgi".
            paths.push_back(runner.NextPath().substr(std::string("cgi-bin/").size()));
            runner.Answer(body);
        }
        return paths;
    }
    // One pass, and what it sent.
    std::vector<std::string> PassSent()
    {
        Pass();
        return Sent();
    }
    std::string Description()
    {
        auto devicesDoc = DescribedXml("Devices", [&](ipcam::XmlNode* element) { device->Describe(element); });
        TiXmlElement& devices = *devicesDoc->RootElement();
        TiXmlPrinter printer;
        devices.Accept(&printer);
        // The text belongs to the printer and is copied into the returned string before the
        // printer goes.
        return printer.CStr();
    }
    // The result points into doc, so the caller must keep doc while using it. It is null when the
    // description has no Device element.
    TiXmlElement* Described(TiXmlDocument& doc)
    {
        doc.Parse(Description().c_str());
        return doc.RootElement()->FirstChildElement("Device");
    }

    // Members are destroyed in reverse order: the device goes before the runner its connection
    // refers to, and before the recorder, which can still take messages sent during that
    // destruction.
    HostRecorder recorder;
    FakeRunner runner;
    std::unique_ptr<CDevice> device;
    int connections = 0;
    int lastKind = 0;
    bool lastPerform = false;
};

}  // namespace devicetest
