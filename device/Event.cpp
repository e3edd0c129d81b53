/*
 * Turns a long-lived HTTP response into two queues. Received bytes go to the parser, which calls
 * back into the same object, and each callback appends to a list and marks it pending. The drain
 * calls then empty one list without touching the other.
 */
#include "device/Event.h"

#include "ipcam/DelayedExecutor.h"

CEvent::CEvent(const ipcam::SUrlBase& endpoint, const ipcam::SHttpCredentials& credentials,
               ipcam::IChannelObserver* observer, bool verifyTls)
    : m_parser(*this), m_endpoint(endpoint), m_credentials(credentials)
{
    if (!observer) return;
    // Authentication type 3: libcurl picks whichever method the camera offers.
    m_channel = ipcam::CreateHttpChannel("CurlContinuous", credentials, 3, "", verifyTls);
    // The callback captures this, so the object must stay at its address while the stream exists.
    m_stream = std::make_unique<ipcam::CMetadataHttpChannel>(
        endpoint, kEventPath,
        [this](const char* data, unsigned length) { return m_parser.Feed(data, length); },
        ipcam::CMetadataHttpChannel::HandleSetup(), *m_channel, ipcam::CDelayedExecutor::Instance(), *observer,
        kInactivityTimeoutSeconds);
}

CEvent::~CEvent()
{
    m_stream.reset();
    m_channel.reset();
}

void CEvent::OnMotionStart()
{
    m_motionFlags.push_back(true);
    m_motionPending = true;
}

void CEvent::OnMotionStop()
{
    m_motionFlags.push_back(false);
    m_motionPending = true;
}

void CEvent::OnAlarmInput(const std::string& text)
{
    m_alarmTexts.push_back(text);
    m_alarmPending = true;
}

void CEvent::DrainMotionFlags(std::list<bool>& out)
{
    if (!m_motionPending) return;
    out.clear();
    // Swapping with the just-cleared list hands over the items without copying and leaves the
    // queue empty.
    out.swap(m_motionFlags);
    m_motionPending = false;
}

void CEvent::DrainAlarmTexts(std::list<std::string>& out)
{
    if (!m_alarmPending) return;
    out.clear();
    out.swap(m_alarmTexts);
    m_alarmPending = false;
}
