/*
 * Runs lists of CGI GET requests for a device over one HTTP channel. Submit turns the requests
 * into a shared request list and hands it to the runner; the list is kept so that Append can
 * extend it during the run and Stop can cancel its completion. The runner works through the
 * channel by reference, which fixes the order in which the two are built and destroyed.
 */
#include <memory>

#include "device/DeviceConnection.h"
#include "ipcam/DelayedExecutor.h"
#include "ipcam/DeviceHttpChannel.h"
#include "ipcam/HttpChannel.h"
#include "ipcam/ReconnectPolicy.h"
#include "ipcam/RequestList.h"
#include "plugin/PluginInstance.h"

namespace {

// The "cURL" channel with any authentication method, its reconnect policy and the request runner.
class CCurlDeviceConnection : public IDeviceConnection {
public:
    CCurlDeviceConnection(const ipcam::SDeviceEndpoint& endpoint, const ipcam::SDeviceCredentials& credentials,
                          ipcam::IChannelObserver& observer)
        : m_channel(ipcam::CreateHttpChannel("cURL", credentials, 3, std::string(), endpoint.VerifiesTls())),
          m_runner(std::make_unique<ipcam::CDeviceHttpChannel>(
              endpoint, DeviceReconnectPolicy(),
              *m_channel, ipcam::CDelayedExecutor::Instance(), observer))
    {
    }

    // Stop cancels the completion first; then the runner goes before the channel it refers to.
    ~CCurlDeviceConnection() override
    {
        Stop();
        m_runner.reset();
        m_channel.reset();
    }

    // Returns false for an empty request list or when the runner does not start. The completion is
    // moved into the new list before the runner is asked, so a refused call has used it up. The
    // list held from an earlier run is replaced only on success.
    bool Submit(const std::vector<SCgiRequest>& requests, std::function<void(bool)> completion) override
    {
        if (requests.empty()) return false;
        std::shared_ptr<ipcam::CRequestList> list = ipcam::CRequestList::Create(std::move(completion));
        for (const SCgiRequest& request : requests) Add(*list, request);
        if (m_runner->Submit(list) != ipcam::CDeviceHttpChannel::kStarted) return false;
        m_list = std::move(list);
        return true;
    }

    // Without a running list the request is dropped silently, so the caller must keep its own copy
    // if it still needs it.
    void Append(const SCgiRequest& request) override
    {
        if (m_list && m_runner->IsBusy()) Add(*m_list, request);
    }

    bool IsBusy() override { return m_runner->IsBusy(); }

    void Stop() override
    {
        m_runner->Stop();
        // A completion already scheduled must not reach the device after this.
        if (m_list) m_list->CancelCompletion();
        m_list.reset();
    }

    int32_t ConnectedScheme() override { return m_runner->ConnectedScheme(); }
    bool WasRedirected() override { return m_channel->WasRedirected(); }
    std::string LocalAddress() override { return m_channel->GetLocalAddress(); }

private:
    static void Add(ipcam::CRequestList& list, const SCgiRequest& request)
    {
        list.AddGet(request.path.c_str(), request.continueOnFailure, request.onReply, ipcam::kListAppend);
    }

    // Declared before the runner because members are initialised in this order and the runner's
    // constructor takes *m_channel.
    std::unique_ptr<ipcam::IHttpChannel> m_channel;
    std::unique_ptr<ipcam::CDeviceHttpChannel> m_runner;
    std::shared_ptr<ipcam::CRequestList> m_list;
};

}  // namespace

// The policy gets a function instead of a number, so the interval is read from the plugin when the
// policy asks for it.
ipcam::CReconnectPolicy DeviceReconnectPolicy()
{
    return ipcam::CReconnectPolicy([] { return GetPluginInstance().GetSecondsPerConnect(); });
}

std::unique_ptr<IDeviceConnection> CreateCurlDeviceConnection(const ipcam::SDeviceEndpoint& endpoint,
                                                              const ipcam::SDeviceCredentials& credentials,
                                                              ipcam::IChannelObserver& observer)
{
    return std::make_unique<CCurlDeviceConnection>(endpoint, credentials, observer);
}
