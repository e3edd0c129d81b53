// The request runner of one camera device: runs one request list at a time over the device's
// HTTP channel, one request after another, retrying through the scheduler, and tells the
// device's connection observer of every success and failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ipcam/ChannelObserver.h"
#include "ipcam/DelayedExecution.h"
#include "ipcam/DeviceEndpoint.h"
#include "ipcam/HttpChannel.h"
#include "ipcam/ReconnectPolicy.h"
#include "ipcam/RequestList.h"

namespace ipcam {

enum HttpScheme : int32_t { kSchemeNone = 0, kSchemeHttp = 1, kSchemeHttps = 2 };

class CDeviceHttpChannel {
public:
    // Results of Submit.
    enum SubmitResult : int { kStarted = 0, kBusy = 1, kSendScheduled = 2, kEntriesLeft = 3 };

    // The channel, scheduler and observer are borrowed and must outlive the runner.
    CDeviceHttpChannel(const SDeviceEndpoint& endpoint, const CReconnectPolicy& policy, IHttpChannel& channel,
                       IDelayedExecution& scheduler, IChannelObserver& observer);
    ~CDeviceHttpChannel();
    CDeviceHttpChannel(const CDeviceHttpChannel&) = delete;
    CDeviceHttpChannel& operator=(const CDeviceHttpChannel&) = delete;

    // Starts the list from its first request (kStarted) unless the runner is busy. A list
    // without requests throws std::out_of_range; a full scheduler ScheduledTaskLimitReached.
    int Submit(const std::shared_ptr<CRequestList>& list);
    bool IsBusy() const;
    // Lets go of the current list without completing it and cancels what is scheduled and the
    // transfer in flight.
    void Stop();
    // Fails the request in flight with status 0 from a task scheduled at 0 ms.
    void Abort();

    // 0 until a request has succeeded; then the scheme of the last success (after a redirect,
    // the scheme the redirect led to).
    int32_t ConnectedScheme() const { return m_connectedScheme; }
    // The port that the last success reached after a redirect; 0 when it was not redirected.
    uint16_t ConnectedPort() const { return m_connectedPort; }

private:
    friend class CRequestList;

    void Start(const std::shared_ptr<CRequestList>& list);
    void QueueSend();
    void RetryWithBackOff(const char* refusal);
    void SendNext();
    std::string BuildUrl() const;
    bool OnReply(uint64_t serial, const char* data, unsigned size);
    bool OnError(uint64_t serial, unsigned short status, const char* data, unsigned size);
    // After a request was answered or given up: the list's next entry, if any, at 0 ms.
    void SendNextEntry(const std::shared_ptr<CRequestList>& list);
    void LearnConnectedScheme();
    void CancelTimer(int32_t& id);
    void CancelTransfer();

    // From the list: its completion ran; an entry was added while its completion waited.
    void OnListComplete(CRequestList& list);
    void Resume(CRequestList& list);

    // Idle: no list, or the list's completion has run. Running: from the start of a list until
    // its completion has run, retries and waits included.
    enum RunnerState { kIdle, kRunning };
    // The one change of the runner's state.
    void SetRunnerState(RunnerState state) { m_state = state; }

    RunnerState m_state = kIdle;
    IHttpChannel& m_channel;
    IDelayedExecution& m_scheduler;
    IChannelObserver& m_observer;
    int32_t m_kind;
    std::string m_address;
    uint16_t m_port;
    CReconnectPolicy m_policy;
    int32_t m_scheme;
    int32_t m_connectedScheme = kSchemeNone;
    uint16_t m_connectedPort = 0;
    SteadyTime m_firstAttempt{};
    SteadyTime m_lastAttempt{};
    int32_t m_sendTimer = -1;
    int32_t m_abortTimer = -1;
    SRequestInFlight m_request;
    std::shared_ptr<CRequestList> m_list;

    // The transfer handed to the channel and not yet answered; callbacks of an older one are
    // ignored.
    bool m_inFlight = false;
    uint64_t m_sendSerial = 0;
    void* m_easyHandle = nullptr;
};

}  // namespace ipcam
