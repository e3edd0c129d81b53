// One long-lived HTTP GET to a camera (its event stream): every body chunk goes to a consumer.
// The request is opened from a scheduled task and opened again after a failure, after a clean
// end of the stream and when a watchdog finds the stream silent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ipcam/ChannelObserver.h"
#include "ipcam/DelayedExecution.h"
#include "ipcam/DeviceEndpoint.h"
#include "ipcam/HttpChannel.h"

namespace ipcam {

// Codes this channel reports to its observer besides HTTP statuses and libcurl codes.
enum : unsigned short {
    kStatusStreamInactive = 103,  // closed by the watchdog
    kStatusStreamEnded = 104,     // the camera ended the response
};

class CMetadataHttpChannel {
public:
    using BodyConsumer = std::function<bool(const char* data, unsigned length)>;
    using HandleSetup = std::function<void(void* easyHandle)>;

    static constexpr unsigned kConnectTimeoutSeconds = 15;
    static constexpr int kFirstCheckSeconds = 60;
    static constexpr int kMinimumTimeoutSeconds = 10;
    static constexpr int64_t kReopenAfterFailureSeconds = 15;
    static constexpr int64_t kReopenAfterSilenceSeconds = 1;

    // path has no leading "/". inactivityTimeout 0 or less: no watchdog; a positive value is at
    // least 10 s. The channel, scheduler and observer are borrowed and must outlive this object.
    CMetadataHttpChannel(const SUrlBase& endpoint, const std::string& path, BodyConsumer consumer,
                         HandleSetup setup, IHttpChannel& channel, IDelayedExecution& scheduler,
                         IChannelObserver& observer, int inactivityTimeout);
    // With a complete URL, which also serves as the path in reports.
    CMetadataHttpChannel(const std::string& url, BodyConsumer consumer, HandleSetup setup,
                         IHttpChannel& channel, IDelayedExecution& scheduler, IChannelObserver& observer,
                         int inactivityTimeout, int schemeCode);
    ~CMetadataHttpChannel();
    CMetadataHttpChannel(const CMetadataHttpChannel&) = delete;
    CMetadataHttpChannel& operator=(const CMetadataHttpChannel&) = delete;

    const std::string& Url() const { return m_url; }
    int InactivityTimeout() const { return m_inactivityTimeout; }

    // "--" and the text after the first "boundary=" up to ';' or the end of the line;
    // "--boundary" when no line has one.
    static std::string ExtractMultipartBoundary(const std::vector<std::string>& lines);

private:
    CMetadataHttpChannel(BodyConsumer consumer, HandleSetup setup, IHttpChannel& channel,
                         IDelayedExecution& scheduler, IChannelObserver& observer, int inactivityTimeout,
                         int schemeCode, std::string path);
    void ScheduleFirstOpen(const char* refusal);
    void BuildUrl(const SUrlBase& endpoint);

    void Open();
    void ConfigureHandle(void* easyHandle);
    void OnHeaderLine(const char* line, unsigned length);
    bool OnBodyData(const char* data, unsigned length);
    bool OnRequestComplete(unsigned short code, const char* data, unsigned length);
    void OnInactivity();
    void ScheduleInactivityCheck(int seconds);
    void CancelInactivityCheck();
    // The transfer is over and the stream is to be opened again later.
    void ScheduleReopen();

    IHttpChannel& m_channel;
    IDelayedExecution& m_scheduler;
    IChannelObserver& m_observer;
    BodyConsumer m_consumer;
    HandleSetup m_setup;
    int m_schemeCode;
    std::string m_path;
    int m_inactivityTimeout;
    std::string m_url;
    int32_t m_openTask = -1;
    int32_t m_inactivityTask = -1;
    Task m_inactivityHandler;
    Task m_openHandler;
    std::vector<std::string> m_headerLines;
    size_t m_headerBytes = 0;

    // A transfer handed to the channel that has not ended yet.
    bool m_transferring = false;
    // The latest status line of the response was a 2xx.
    bool m_statusOk = false;
};

}  // namespace ipcam
