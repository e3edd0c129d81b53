// Frames and connection changes on their way to the server: address words, codec values, frame
// flags and times. Frames go by pointer into the session's media buffers.
#include <tinyxml.h>

#include "device/Context.h"
#include "ipcam/HostStatus.h"
#include "platform/ptypes/ptypes.h"
#include "plugin/HostMessages.h"
#include "plugin/PluginInstance.h"
#include "plugin/StatusDocuments.h"

namespace {

// Passes each frame on with its address, host codec and time, after making sure the stream has
// been reported as connected. ReportConnection changes m_connected and reports only real
// transitions. SetRecordRequest fills a map of requests by action, and the video path prunes it at
// each frame to decide the record flag. Motion changes are also reported from the video path, just
// before the frame that carries the new flag.
constexpr uint8_t kFlagRecordRequest = 0x40;
constexpr uint8_t kFlagMotion = 0x80;

// For a normalized time the result is 0 to 999 and fits 16 bits: 999999 microseconds give 999.
uint16_t Milliseconds(const timeval& time)
{
    return static_cast<uint16_t>(static_cast<int64_t>(time.tv_usec) / 1000);
}

// pt::datetime counts milliseconds, hence the division.
int64_t UnixSeconds(pt::datetime now) { return (now - pt::kUnixEpoch) / 1000; }

}  // namespace

// The media type is the index into the table. Types 0, 8 and 10 and those past the end give 0.
uint32_t HostCodecFromMediaType(uint32_t mediaType)
{
    static const uint32_t kCodecs[] = {0, 0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0, 0x80, 0, 0xFFFFFF};
    return mediaType < sizeof kCodecs / sizeof kCodecs[0] ? kCodecs[mediaType] : 0;
}

// Stream in bits 28 to 31, plugin id in 16 to 23, low byte of the device in 8 to 15, input in 0 to
// 7. Stream 1, device 2, input 3 and id 0x050000 give 0x10050203.
uint32_t CContext::VideoAddress() const
{
    return (static_cast<uint32_t>(StreamIndex()) << 28) | (static_cast<uint32_t>(InputNumber()) & 0xFF) |
           ((static_cast<uint32_t>(DeviceNumber()) << 8) & 0xFFFF) | (GetPluginInstance().GetId() & 0xFF0000);
}

// Carries no stream bits, so all streams of an input share it. The added 16 keeps it apart from
// the video address: device 2, input 3 and id 0x050000 give 0x00050213.
uint32_t CContext::AudioAddress() const
{
    return ((static_cast<uint32_t>(DeviceNumber()) << 8) & 0xFFFF) |
           ((static_cast<uint32_t>(InputNumber()) + 16) & 0xFF) | (GetPluginInstance().GetId() & 0xFF0000);
}

void CContext::OnVideoFrame(uint32_t length, uint8_t frameType, uint32_t mediaType, uint8_t flags,
                            const timeval& presentationTime)
{
    if (!m_connected) ReportConnection(true);
    // Expired requests are dropped here, frame by frame, so the flag ends with the first frame
    // after the last end time.
    if (PruneRecordRequests()) flags |= kFlagRecordRequest;
    if (m_motionActive) flags |= kFlagMotion;
    if (m_motionReported != m_motionActive) {
        ipPlugin::ReportContextMotion(DeviceNumber(), InputNumber(), StreamIndex(), m_motionActive ? 1 : 0,
                                      UnixSeconds(pt::now(true)), 0);
        m_motionReported = m_motionActive;
    }
    ipPlugin::SendVideoFrame(VideoBuffer().Data(), length, VideoAddress(), presentationTime.tv_sec,
                             Milliseconds(presentationTime), HostCodecFromMediaType(mediaType), frameType, flags, 0,
                             nullptr);
    m_activity->OnData();
}

void CContext::OnAudioFrame(uint32_t length, uint32_t mediaType, const timeval& presentationTime)
{
    if (!m_connected) ReportConnection(true);
    ipPlugin::SendAudioFrame(AudioBuffer().Data(), length, AudioAddress(), presentationTime.tv_sec,
                             Milliseconds(presentationTime), HostCodecFromMediaType(mediaType));
    // On a stream with video, audio alone does not keep the stream alive.
    if (VideoSubsession() == nullptr) m_activity->OnData();
}

void CContext::ReportConnection(bool connected)
{
    // Makes repeated calls harmless; the frame handlers and other callers need not track the
    // state.
    if (connected == m_connected) return;
    m_connected = connected;
    const pt::datetime now = pt::now(true);
    // The kind is taken when the stream connects: by the time it is reported disconnected its
    // session may be gone.
    if (connected) m_audioOnly = VideoSubsession() == nullptr && AudioSubsession() != nullptr;
    if (m_audioOnly) {
        ipPlugin::ReportAudioChannelConnected(DeviceNumber(), InputNumber(), connected ? 1 : 0, UnixSeconds(now),
                                              static_cast<uint16_t>(now % 1000));
        return;
    }
    // A disabled stream going down is expected, so it is reported with the Ok status.
    const int status = !connected && m_enabled ? HostStatus::Disconnected() : HostStatus::Ok();
    ipPlugin::ReportConnectionState(Target(), status, connected ? 1 : 0);
    ipPlugin::Log(LogWarn, " %s %s", m_name.c_str(), connected ? "connected" : "Not connected");
}

// All four attributes must be present as integers, or the requests stay unchanged.
void CContext::SetRecordRequest(TiXmlElement* element)
{
    int time = 0, milliseconds = 0, action = 0, record = 0;
    if (element == nullptr || element->QueryIntAttribute("Time", &time) != TIXML_SUCCESS ||
        element->QueryIntAttribute("Milliseconds", &milliseconds) != TIXML_SUCCESS ||
        element->QueryIntAttribute("Action", &action) != TIXML_SUCCESS ||
        element->QueryIntAttribute("Record", &record) != TIXML_SUCCESS)
        return;
    // A start stores -1, which is no valid ptypes time, so PruneRecordRequests keeps it until a
    // stop for the same action overwrites it. A stop stores its end time, and the entry still
    // counts until then.
    m_recordRequests[action] =
        record != 0 ? -1 : pt::utodatetime(time) + pt::encodetime(0, 0, 0, milliseconds);
}

bool CContext::PruneRecordRequests()
{
    if (m_recordRequests.empty()) return false;
    const pt::datetime now = pt::now(true);
    for (auto entry = m_recordRequests.begin(); entry != m_recordRequests.end();) {
        // erase returns the following entry, so the iterator advances by itself only when nothing
        // was removed.
        if (pt::isvalid(entry->second) && entry->second <= now)
            entry = m_recordRequests.erase(entry);
        else
            ++entry;
    }
    return !m_recordRequests.empty();
}
