// A device's subscription to the camera's event stream: queues the motion flags and alarm texts
// that the stream reports until the device and its inputs take them.
#pragma once

#include <list>
#include <string>

#include "device/EventObserver.h"
#include "ipcam/DeviceEndpoint.h"
#include "ipcam/HttpCredentials.h"

namespace ipcam {
class IChannelObserver;
}

class CEvent : public RavikIpPi::IEventObserver {
public:
    // The observer is borrowed. The event stream itself is not opened yet: the stream channel
    // and its parser come with the event-stream work, so nothing is queued until then.
    CEvent(const ipcam::SUrlBase& endpoint, const ipcam::SHttpCredentials& credentials,
           ipcam::IChannelObserver* observer);
    ~CEvent() override = default;

    void OnMotionStart() override;
    void OnMotionStop() override;
    void OnAlarmInput(const std::string& text) override;

    // Replace out with the queued items, oldest first, and empty the queue; out is left alone
    // when nothing waits.
    void DrainMotionFlags(std::list<bool>& out);
    void DrainAlarmTexts(std::list<std::string>& out);

    const ipcam::SUrlBase& Endpoint() const { return m_endpoint; }

private:
    bool m_alarmPending = false;
    bool m_motionPending = false;
    std::list<bool> m_motionFlags;
    std::list<std::string> m_alarmTexts;
    ipcam::SUrlBase m_endpoint;
    ipcam::SHttpCredentials m_credentials;
    ipcam::IChannelObserver* m_observer;
};
