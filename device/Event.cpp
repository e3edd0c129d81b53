#include "device/Event.h"

CEvent::CEvent(const ipcam::SUrlBase& endpoint, const ipcam::SHttpCredentials& credentials,
               ipcam::IChannelObserver* observer)
    : m_endpoint(endpoint), m_credentials(credentials), m_observer(observer)
{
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
