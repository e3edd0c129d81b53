/*
 * Fans the device's calls out to the stream contexts of one video input and keeps the state they
 * share. Some calls visit all existing streams, others go to the main stream or to one chosen by
 * index, and those last two create the stream when it is absent. On each pass of the transfer loop
 * FdSet gathers descriptors and Perform moves data, then passes queued motion changes to the
 * streams. State such as the PAL setting is remembered here so that streams made later receive it
 * too.
 */
#include "device/Input.h"

#include <algorithm>
#include <utility>

#include "device/Context.h"
#include "device/Device.h"
#include "device/CgiValues.h"
#include "device/Event.h"
#include "plugin/HostMessages.h"

namespace {

// What the main stream's member gives; false without a main stream.
template <typename... Params, typename... Args>
bool OnMainStream(CContext* main, bool (CContext::*member)(Params...), Args&&... args)
{
    // Returning the member's own result keeps the forwarding methods below to one line; arguments
    // are forwarded, so reference parameters such as startAfterPending are still written for the
    // caller.
    return main != nullptr && (main->*member)(std::forward<Args>(args)...);
}

}  // namespace

// Makes the main stream at once, so it is the first element and later streams can copy its RTSP
// port.
CInput::CInput(CDevice& device, int32_t number) : m_device(device), m_number(number) { GetContext(0); }

CInput::~CInput()
{
    DeleteContexts();
    StopStreams(false);
}

CContext* CInput::GetContext(uint32_t index)
{
    if (index >= kMaxStreams) return nullptr;
    // Found by its own index, not by position, because the vector keeps the order of creation:
    // asking for stream 2 before stream 1 puts 2 first.
    for (auto& stream : m_streams)
        if (static_cast<uint32_t>(stream->StreamIndex()) == index) return stream.get();
    auto stream = std::make_unique<CContext>(m_device, m_number, static_cast<int32_t>(index), *this);
    // An extra stream made after discovery read the RTSP settings uses the port the others learnt.
    if (!m_streams.empty()) stream->TakeRtspPortFrom(*m_streams.front());
    m_streams.push_back(std::move(stream));
    // Gives the new stream the remembered setting; the others merely receive the value they
    // already have.
    SetPal(m_pal);
    return m_streams.back().get();
}

// Pointers from GetContext are dead after this. The input stays usable, since the next main-stream
// call makes a new context through GetContext(0).
void CInput::DeleteContexts() { m_streams.clear(); }

void CInput::ParseRTSPConfiguration(CgiReplyMap& reply)
{
    for (auto& stream : m_streams) stream->ParseRTSPConfiguration(reply);
}

void CInput::SetPal(bool pal)
{
    m_pal = pal;
    for (auto& stream : m_streams) stream->SetPal(pal);
}

bool CInput::ParseConfigCaps(CgiReplyMap& reply)
{
    bool result = false;
    for (auto& stream : m_streams) result = stream->ParseConfigCaps(reply);
    return result;
}

bool CInput::ParseEncodeConfiguration(CgiReplyMap& reply)
{
    bool result = false;
    for (auto& stream : m_streams) result = stream->ParseEncodeConfiguration(reply);
    return result;
}

void CInput::SetModelAndVendor(const std::string& model, const std::string& vendor)
{
    for (auto& stream : m_streams) stream->SetModelAndVendor(model, vendor);
}

void CInput::SetConnectionInfo(const std::string& host, const std::string& username, const std::string& password)
{
    for (auto& stream : m_streams) stream->SetConnectionInfo(host, username, password);
}

void CInput::SetRtspPort(int32_t port)
{
    for (auto& stream : m_streams) stream->SetRtspPort(port);
}

void CInput::StartStreams(const ipcam::SDeviceEndpoint& endpoint, const ipcam::SDeviceCredentials& credentials)
{
    bool started = false;
    for (auto& stream : m_streams) stream->StartStream(endpoint, credentials, started);
}

void CInput::StopStreams(bool clearAddress)
{
    // Without this reset, a motion start after a restart would match the old state and
    // ApplyMotionEvents would drop it.
    m_motionState = false;
    for (auto& stream : m_streams) stream->StopStream(clearAddress);
}

void CInput::SetDeviceEnabled(bool enabled)
{
    m_deviceEnabled = enabled;
    for (auto& stream : m_streams) stream->SetDeviceEnabled(enabled);
}

bool CInput::ConfigureVideoInput(TiXmlElement* element, int fromFile, bool ptzSupported, bool& startAfterPending)
{
    return OnMainStream(MainStream(), &CContext::ConfigureVideoInput, element, fromFile, ptzSupported,
                        startAfterPending);
}

bool CInput::ConfigureAudioInput(TiXmlElement* element)
{
    return OnMainStream(MainStream(), &CContext::ConfigureAudioInput, element);
}

bool CInput::ConfigureChannel(TiXmlElement* element, int fromFile, bool& startAfterPending)
{
    return OnMainStream(MainStream(), &CContext::ConfigureChannel, element, fromFile, startAfterPending);
}

bool CInput::ConfigureAudioChannel(TiXmlElement* element, int fromFile)
{
    return OnMainStream(MainStream(), &CContext::ConfigureAudioChannel, element, fromFile);
}

void CInput::DescribeVideoInput(ipcam::XmlNode* video)
{
    if (CContext* main = MainStream()) main->DescribeVideoInput(video, m_motionDetectionEnabled);
}

void CInput::DescribeEncoder(ipcam::XmlNode* codec)
{
    if (CContext* main = MainStream()) main->DescribeEncoder(codec);
}

void CInput::DescribeAudioInput(ipcam::XmlNode* device)
{
    if (CContext* main = MainStream()) main->DescribeAudioInput(device);
}

bool CInput::ParsePrivacyMaskConfiguration(CgiReplyMap& reply, bool initialPhase)
{
    return OnMainStream(MainStream(), &CContext::ParsePrivacyMaskConfiguration, reply, initialPhase);
}

bool CInput::ParseVideoInExposure(CgiReplyMap& reply)
{
    return OnMainStream(MainStream(), &CContext::ParseVideoInExposure, reply);
}

bool CInput::ParsePTZVideoInRotate(CgiReplyMap& reply)
{
    return OnMainStream(MainStream(), &CContext::ParsePTZVideoInRotate, reply);
}

bool CInput::ParseVideoInOptions(CgiReplyMap& reply)
{
    return OnMainStream(MainStream(), &CContext::ParseVideoInOptions, reply);
}

bool CInput::ParseVideoAdjustments(CgiReplyMap& reply)
{
    return OnMainStream(MainStream(), &CContext::ParseVideoAdjustments, reply);
}

bool CInput::ParseVideoSharpness(CgiReplyMap& reply)
{
    return OnMainStream(MainStream(), &CContext::ParseVideoSharpness, reply);
}

bool CInput::ConfigureContext(TiXmlElement* element, int fromFile, uint32_t stream, bool& startAfterPending)
{
    CContext* context = GetContext(stream);
    if (context == nullptr) return false;
    bool added = false;
    bool deleted = false;
    bool changed = context->ConfigureContext(element, fromFile, added, deleted, startAfterPending);
    // A stream added or removed by a live change stops all streams of the input and gives each a
    // new retry series. Nothing here starts them again; that is left to StartStreams. With
    // fromFile nonzero the streams are left as they are.
    if (fromFile == 0 && (added || deleted)) {
        StopStreams(false);
        for (auto& s : m_streams) s->StartNewRetrySeries();
    }
    return changed;
}

void CInput::SetRecordRequest(TiXmlElement* element, uint32_t stream)
{
    // An index above 2 gives no context, and the request is ignored.
    if (CContext* context = GetContext(stream)) context->SetRecordRequest(element);
}

void CInput::DescribeContexts(ipcam::XmlNode* device)
{
    // Stream 0 is left out because the main stream is described by DescribeVideoInput and
    // DescribeEncoder.
    for (auto& stream : m_streams)
        if (stream->StreamIndex() != 0) stream->DescribeContext(device, m_motionDetectionEnabled);
}

int CInput::FdSet(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except)
{
    // Repeated on every pass while the device is disabled, and done first so that the streams are
    // stopped before they add descriptors.
    if (!m_deviceEnabled) StopStreams(false);
    // Stays -1 when no stream reports a descriptor.
    int highest = -1;
    for (auto& stream : m_streams) highest = std::max(highest, stream->FdSet(read, write, except));
    return highest;
}

bool CInput::Perform(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except, CEvent* events)
{
    bool changed = false;
    // The |= evaluates its right side every time, so each stream gets its turn even after one has
    // reported a change; a short-circuiting || would starve the later ones.
    for (auto& stream : m_streams) changed |= stream->Perform(read, write, except) != 0;
    if (events != nullptr) ApplyMotionEvents(*events);
    return changed;
}

void CInput::ApplyMotionEvents(CEvent& events)
{
    std::list<bool> flags;
    events.DrainMotionFlags(flags);
    for (bool flag : flags) {
        // Repeats are dropped but the order is kept. From a false state, the queue true, true,
        // false sets the streams to true and then false, so a motion that began and ended within
        // one pass still reaches them.
        if (flag == m_motionState) continue;
        m_motionState = flag;
        for (auto& stream : m_streams) stream->SetMotionState(flag);
    }
}

void CInput::ParseNumberOfSecondaryStreams(CgiReplyMap& reply)
{
    // A reply without the key leaves the earlier count in force.
    if (auto count = CgiIntValue(reply, "table.MaxExtraStream")) m_extraStreams = *count;
    if (m_extraStreams < 1) return;
    // Capped at the last valid index: a count of 5 offers streams 1 and 2, a count of 1 offers
    // only stream 1. m_extraStreams itself keeps the camera's number.
    int32_t last = std::min(m_extraStreams, kMaxStreams - 1);
    for (int32_t index = 1; index <= last; ++index)
        if (CContext* stream = GetContext(static_cast<uint32_t>(index))) stream->SetOffered(true);
}

bool CInput::ParseMotionDetectionConfiguration(CgiReplyMap& reply)
{
    bool result = false;
    // The key carries the input's number, as in "table.MotionDetect[0].Enable" for input 0. When
    // it is missing, the earlier setting stays and is what the main stream receives.
    if (const std::string* enable = CgiValue(reply, "table.MotionDetect[" + std::to_string(m_number) + "].Enable")) {
        m_motionDetectionEnabled = enable->find("true") != std::string::npos;
        result = true;
    }
    if (CContext* main = MainStream()) result = main->ParseMotionDetectionConfiguration(reply, m_motionDetectionEnabled);
    return result;
}

void CInput::SetFrameRate(int32_t frameRate)
{
    const std::string setConfig = "configManager.cgi?action=setConfig";
    std::string query = setConfig;
    // Only an armed call collects streams. With a limit of 15 and streams at 25, 10 and 20, the
    // first and third are lowered in one request.
    if (m_frameRateRetryArmed)
        for (auto& stream : m_streams) AppendFrameRate(*stream, query, frameRate);
    // A refused raise leaves no stream to lower: nothing to retry.
    if (!m_frameRateRetryArmed || query == setConfig) {
        m_frameRateRetryArmed = true;
        ipPlugin::Log(LogError, "%s - %s", m_device.Address().c_str(), "Failed to change the frame rate");
        return;
    }
    // Disarmed until the answer comes. A refusal calls this method again, which now logs, arms and
    // stops, so the two cannot call each other for ever; success arms through OnFrameRateSet.
    m_frameRateRetryArmed = false;
    // Both handlers capture this, so the input must still exist when either runs.
    m_device.SendSetConfigRequest(
        query, [this, frameRate](const std::string&) { SetFrameRate(frameRate); }, "RetrySetFramerate",
        [this] { OnFrameRateSet(); });
}

void CInput::OnFrameRateSet()
{
    m_frameRateRetryArmed = true;
    // The streams still hold the rates from before the change, so the settings are requested from
    // the camera again.
    m_device.GetEncodeConfigurationAndCaps();
}

void CInput::AppendFrameRate(const CContext& stream, std::string& query, int32_t frameRate) const
{
    // Strictly above: a stream already at the limit adds nothing, which lets SetFrameRate
    // recognise an unchanged query as nothing to do.
    if (stream.FrameRate() > frameRate) stream.BuildFramerateQuery(query, frameRate);
}
