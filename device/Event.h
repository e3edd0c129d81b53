// A device's subscription to the camera's event stream: queues the motion flags and alarm texts
// that the stream reports until the device and its inputs take them.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "device/EventObserver.h"
#include "device/EventParser.h"
#include "ipcam/DeviceEndpoint.h"
#include "ipcam/HttpChannel.h"
#include "ipcam/HttpCredentials.h"
#include "ipcam/MetadataHttpChannel.h"

namespace ipcam {
class IChannelObserver;
}

class CEvent : public RavikIpPi::IEventObserver {
public:
    static constexpr const char* kEventPath = "cgi-bin/eventManager.cgi?action=attach&codes=[VideoMotion,AlarmLocal]";
    static constexpr int kInactivityTimeoutSeconds = 1200;

    // Opens the camera's event stream on the scheduler's next run; the observer is borrowed and
    // must outlive this object (its stream reports the close). With no observer nothing opens.
    CEvent(const ipcam::SUrlBase& endpoint, const ipcam::SHttpCredentials& credentials,
           ipcam::IChannelObserver* observer, bool verifyTls = true);
    ~CEvent() override;

    void OnMotionStart() override;
    void OnMotionStop() override;
    void OnAlarmInput(const std::string& text) override;

    // Replace out with the queued items, oldest first, and empty the queue; out is left alone
    // when nothing waits.
    void DrainMotionFlags(std::list<bool>& out);
    void DrainAlarmTexts(std::list<std::string>& out);

    const ipcam::SUrlBase& Endpoint() const { return m_endpoint; }

    RavikIpPi::CEventParser& Parser() { return m_parser; }

private:
    RavikIpPi::CEventParser m_parser;
    bool m_alarmPending = false;
    bool m_motionPending = false;
    std::list<bool> m_motionFlags;
    std::list<std::string> m_alarmTexts;
    ipcam::SUrlBase m_endpoint;
    ipcam::SHttpCredentials m_credentials;
    // Destroyed in reverse: the stream (which cancels its tasks and transfer) before its channel.
    std::unique_ptr<ipcam::IHttpChannel> m_channel;
    std::unique_ptr<ipcam::CMetadataHttpChannel> m_stream;
};
