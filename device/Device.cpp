/*
 * Carries a camera from connecting to streaming. BuildConnection submits the connect-time list;
 * when that succeeds, OnInitialRequestsDone ends the initial phase, creates the event channel and
 * starts the streams, after any pending requests have run. Later requests collect in the pending
 * list and go out whenever the runner is free. The server's loop calls FdSet and Perform, which
 * drive the inputs, the timed work and the change report. A generation counter and a weak self
 * pointer keep completions of old connections or of a deleted device from acting.
 */
#include "device/Device.h"

#include <tinyxml.h>

#include <algorithm>
#include <ctime>

#include "device/Context.h"
#include "device/Event.h"
#include "device/Input.h"
#include "plugin/HostCipher.h"
#include "plugin/HostMessages.h"

namespace {

const char* const kErrorReplyText = "The device returned 'Error' to the following configuration request";

}  // namespace

CDevice::CDevice(int number, DeviceConnectionFactory connectionFactory)
    : m_number(number),
      m_endpoint(ipcam::kHttpModeHttp, std::string(), 80, ipcam::kDeviceEndpointSchema,
                 ipcam::kDeviceEndpointSchemaSize),
      m_connectionFactory(std::move(connectionFactory)),
      m_clock([] { return static_cast<int64_t>(std::time(nullptr)); }),
      m_self(std::make_shared<CDevice*>(this))
{
    m_credentials.encryptTag = "DDG9691";
    m_credentials.cryptoManager = std::make_shared<ipcam::Cryptographer>(
        [](const std::string& text) { return ipPlugin::Encrypt(text); },
        [](const std::string& text) { return ipPlugin::Decrypt(text); });
    m_connectionStatusObserver = ipcam::CreateChannelObserver("ConnectionStatus", number);
    GetOrCreateInput(0);
    // A weak pointer, so a logger called after the device is gone does nothing.
    std::weak_ptr<CDevice*> self = m_self;
    m_errorLogger = [self](const std::string& tag) {
        if (auto device = self.lock()) (*device)->LogErrorReply(tag);
    };
    // No connection exists yet and m_initialPhase starts true, so requests made now are only
    // stored in m_initialList until BuildConnection submits them.
    QueueConnectRequests();
}

CDevice::~CDevice()
{
    // Dropped first, so a completion that fires during the rest of the teardown finds the pointer
    // expired and returns.
    m_self.reset();
    m_inputs.clear();
    for (auto& record : m_inputRecords) record.reset();
    for (auto& record : m_outputRecords) record.reset();
    if (m_connection) m_connection->Stop();
    m_connection.reset();
    m_events.reset();
    m_connectedStateObserver.reset();
}

// The generation is captured when the completion is made, so the counter must be raised before
// this call. If a list is submitted under generation 1 and TearDownConnection then makes it 2, its
// completion returns without calling the member.
std::function<void(bool)> CDevice::Completion(void (CDevice::*member)(bool))
{
    std::weak_ptr<CDevice*> self = m_self;
    uint32_t generation = m_generation;
    return [self, member, generation](bool ok) {
        auto device = self.lock();
        if (!device || (*device)->m_generation != generation) return;
        ((*device)->*member)(ok);
    };
}

CInput* CDevice::GetOrCreateInput(int number)
{
    // The cast lets one comparison refuse negative numbers too: -1 becomes a huge unsigned value,
    // well above kMaxInputs.
    unsigned index = static_cast<unsigned>(number);
    if (index >= kMaxInputs) return nullptr;
    for (auto& input : m_inputs)
        if (input->Number() == number) return input.get();
    m_inputs.push_back(std::make_unique<CInput>(*this, number));
    return m_inputs.back().get();
}

void CDevice::LogErrorReply(const std::string& tag)
{
    ipPlugin::Log(LogError, "%s - %s : %s", m_endpoint.address.c_str(), kErrorReplyText, tag.c_str());
}

// Returns true only for a reply without an error that leaves the runner idle. The busy state is
// read after the handler has run, so requests the handler itself started are counted.
bool CDevice::OnConfigReply(const char* body, unsigned length, const CgiReplyHandler& handler,
                            const std::string& tag)
{
    if (ReplyContainsError(body, length)) {
        LogErrorReply(tag);
        return false;
    }
    ParseConfigReply(body, length, handler);
    return m_connection != nullptr && !m_connection->IsBusy();
}

// Either callback may be empty and is then skipped, since calling an empty std::function throws.
// The result is false whatever the reply was.
bool CDevice::OnSetConfigReply(const char* body, unsigned length, const ErrorCallback& onError,
                               const SuccessCallback& onSuccess, const std::string& tag)
{
    if (ReplyContainsError(body, length)) {
        if (onError) onError(tag);
    } else if (onSuccess) {
        onSuccess();
    }
    return false;
}

bool CDevice::RunningInitialList() const { return m_connection != nullptr && m_connection->IsBusy(); }

SCgiRequest CDevice::MakeReadRequest(const std::string& path, CgiReplyHandler handler, const std::string& tag)
{
    SCgiRequest request;
    request.path = CgiPath(path);
    request.tag = tag;
    request.continueOnFailure = true;
    // Captures the bare device pointer, so the request must not run after the device is gone; the
    // destructor stops the connection for that reason.
    request.onReply = [this, handler = std::move(handler), tag](const char* data, unsigned size) {
        return OnConfigReply(data, size, handler, tag);
    };
    return request;
}

// The required flag counts only in the initial phase, where it makes a failure of this request end
// the list. Afterwards the request keeps continueOnFailure true and goes to the pending list.
void CDevice::SendConfigRequest(const std::string& path, CgiReplyHandler handler, const std::string& tag,
                                bool required)
{
    SCgiRequest request = MakeReadRequest(path, std::move(handler), tag);
    if (m_initialPhase) {
        // A list being run takes the request at its end; the kept list has it for the next run.
        request.continueOnFailure = !required;
        // Must come before the push_back, which moves the request's contents away.
        if (RunningInitialList()) m_connection->Append(request);
        m_initialList.push_back(std::move(request));
        return;
    }
    AddPending(std::move(request));
}

void CDevice::SendCommandRequest(const std::string& path, CgiReplyHandler handler, const std::string& tag)
{
    AddPending(MakeReadRequest(path, std::move(handler), tag));
}

void CDevice::SendSetConfigRequest(const std::string& path, ErrorCallback onError, const std::string& tag,
                                   SuccessCallback onSuccess)
{
    SCgiRequest request;
    request.path = CgiPath(path);
    request.tag = tag;
    request.continueOnFailure = true;
    request.onReply = [this, onError = std::move(onError), onSuccess = std::move(onSuccess), tag](const char* data,
                                                                                               unsigned size) {
        return OnSetConfigReply(data, size, onError, onSuccess, tag);
    };
    AddPending(std::move(request));
}

void CDevice::AddPending(SCgiRequest request)
{
    m_pendingList.push_back(std::move(request));
    SubmitPending();
}

// Requests made while the runner is busy wait here and go as the next list, so none is added to
// a list the runner has already finished.
void CDevice::SubmitPending()
{
    if (m_pendingList.empty() || m_initialPhase || !m_connection || m_connection->IsBusy()) return;
    // On refusal the pending list stays whole, and FdSet tries again on its next pass.
    if (!m_connection->Submit(m_pendingList, Completion(&CDevice::OnPendingRequestsDone))) return;
    m_pendingList.clear();
}

void CDevice::StartInputStreams(CInput* input)
{
    if (input != nullptr) input->StartStreams(m_endpoint, m_credentials);
}

void CDevice::ApplyConnectionChange()
{
    if (!m_connectionChanged) return;
    for (auto& input : m_inputs) {
        input->StopStreams(false);
        input->SetConnectionInfo(m_endpoint.address, m_credentials.username, m_credentials.password);
    }
    m_connectionChanged = false;
}

// If the factory returns null, the device stays in the initial phase without a connection, and
// pending requests keep waiting.
void CDevice::BuildConnection()
{
    m_initialPhase = true;
    m_connection.reset();
    m_connectionStatusObserver->SetName(m_endpoint.address);
    m_connection = m_connectionFactory(m_endpoint, m_credentials, *m_connectionStatusObserver);
    if (!m_connection) return;
    // Raised before Completion captures it, so this list's completion matches and those of earlier
    // connections do not.
    ++m_generation;
    if (!m_initialList.empty()) m_connection->Submit(m_initialList, Completion(&CDevice::OnInitialRequestsDone));
}

void CDevice::TearDownConnection()
{
    // Raised before Stop, so a completion set off by stopping already counts as outdated.
    ++m_generation;
    if (m_connection) m_connection->Stop();
    m_connection.reset();
    m_events.reset();
}

void CDevice::Disable()
{
    m_endpoint.kind = ipcam::kHttpModeHttp;
    TearDownConnection();
    // The streams are stopped while the device still counts as enabled, because
    // CContext::StopStream neither stops the session nor clears the address once m_deviceEnabled
    // is false.
    for (auto& input : m_inputs) input->StopStreams(true);
    for (auto& input : m_inputs) input->SetDeviceEnabled(false);
}

void CDevice::OnInitialRequestsDone(bool ok)
{
    // A failed list leaves the device in the initial phase, with no event channel and no streams
    // started from here.
    if (!ok || !m_initialPhase || !m_connection) return;
    ipcam::SUrlBase base(m_endpoint.address, m_connection->ConnectedScheme(), m_kindInUse, m_endpoint.port);
    m_changed = true;
    // Cleared before SubmitPending below, which sends nothing during the initial phase.
    m_initialPhase = false;
    m_addStateRequests = false;
    // The event channel was given a raw pointer to the observer, so it goes before the observer is
    // replaced.
    m_events.reset();
    m_connectedStateObserver.reset();
    m_connectedStateObserver = ipcam::CreateChannelObserver("ConnectedState", m_number);
    m_connectedStateObserver->SetName(m_endpoint.address);
    m_events = std::make_unique<CEvent>(base, m_credentials, m_connectedStateObserver.get(), m_endpoint.VerifiesTls());
    if (!m_pendingList.empty()) {
        // Requests queued while connecting run first; OnPendingRequestsDone sees this flag and
        // starts the streams.
        m_startAfterPending = true;
        SubmitPending();
    } else {
        for (auto& input : m_inputs) StartInputStreams(input.get());
    }
}

// The outcome is ignored, so the streams start even if the pending list failed. The flag is
// cleared first, so later pending lists do not start them again. Requests queued during the run
// are then sent as the next list.
void CDevice::OnPendingRequestsDone(bool)
{
    if (m_startAfterPending) {
        m_startAfterPending = false;
        for (auto& input : m_inputs) StartInputStreams(input.get());
    }
    SubmitPending();
}

// Returns the highest descriptor of the inputs, or -1 when there is none. The inputs are visited
// even when the device is disabled, so that they learn of it; the timed work and the pending list
// are skipped then.
int CDevice::FdSet(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except)
{
    const int64_t now = Now();
    const bool idle = m_connection && !m_connection->IsBusy();
    int highest = -1;
    for (auto& input : m_inputs) {
        input->SetDeviceEnabled(m_enabled);
        highest = std::max(highest, input->FdSet(read, write, except));
    }
    if (!m_enabled) return highest;
    if (!m_initialPhase) RunPtzWork(now, idle);
    ExpireOutputHolds(now);
    // A list the runner refused while it was finishing another goes now.
    SubmitPending();
    return highest;
}

bool CDevice::Perform(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except)
{
    DrainAlarmInputs();
    bool result = false;
    // The |= operator does not short-circuit, so each input gets its turn even after one has
    // reported a change.
    for (auto& input : m_inputs) result |= input->Perform(read, write, except, m_events.get());
    if (result) {
        m_changed = false;
        return true;
    }
    // While the connection is missing or busy, m_changed is left set, so the change is reported
    // once by a later pass instead of being lost.
    if (!m_connection || m_connection->IsBusy()) return false;
    bool changed = m_changed;
    m_changed = false;
    return changed;
}
