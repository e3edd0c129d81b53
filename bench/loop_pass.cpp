// What a loop pass costs for parts with nothing ready and nothing due: a stream session's
// scheduler, the HTTP executor with many waiting transfers (against libcurl's perform over all
// of them, the way a pass drove them before), and the wait over many descriptors. Prints
// `NAME: VALUE UNIT` lines.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <tinyxml.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "device/Context.h"
#include "device/Device.h"
#include "device/DeviceConnection.h"
#include "device/Input.h"
#include "ipcam/CurlHttpRequestExe.h"
#include "ipcam/DelayedExecutor.h"
#include "platform/io/DescriptorSet.h"
#include "platform/rtsp/FdSetTaskScheduler.h"

namespace {

double NsPerCall(int calls, const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    return double(ns.count()) / calls;
}

// A playing session at rest: RTSP, RTP and RTCP sockets watched, its timers seconds away.
void IdleSession()
{
    std::unique_ptr<FdSetTaskScheduler> scheduler(FdSetTaskScheduler::createNew());
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
        fds.insert(fds.end(), pair, pair + 2);
        scheduler->turnOnBackgroundReadHandling(
            pair[0], [](void*, int) {}, nullptr);
    }
    for (int64_t us : {5000000, 10000000, 30000000})
        scheduler->scheduleDelayedTask(
            us, [](void*) {}, nullptr);
    DescriptorSet r, w, e, none;
    const double ns = NsPerCall(200000, [&] {
        r.Zero();
        w.Zero();
        e.Zero();
        scheduler->fdset(&r, &w, &e);
        scheduler->perform(&none, &none, &none);
    });
    std::printf("idle session scheduler pass: %.0f ns\n", ns);
    for (int fd : fds) close(fd);
}

// Transfers to a listener that never answers: each waits on its socket for the reply.
void WaitingTransfers(int count)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1024) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    std::vector<ipcam::EasyHandle> handles;
    auto make = [&] {
        handles.push_back(ipcam::MakeEasyHandle());
        curl_easy_setopt(handles.back().get(), CURLOPT_URL, url.c_str());
        return handles.back();
    };

    ipcam::CDelayedExecutor scheduler;
    ipcam::CCurlHttpRequestExe executor(scheduler);
    for (int i = 0; i < count; ++i) executor.AddRequest(make(), [](CURLcode) { return false; });
    // Passes until every request has been sent (the listener's backlog takes the connections).
    for (int pass = 0; pass < 200; ++pass) {
        DescriptorSet r, w, e;
        executor.Perform(&r, &w, &e);
        executor.FdSet(&r, &w, &e);
        PollDescriptorSets(&r, &w, &e, 10);
        executor.PerformReady(&r, &w, &e);
    }
    DescriptorSet r, w, e, none;
    const double socketNs = NsPerCall(2000, [&] {
        r.Zero();
        w.Zero();
        e.Zero();
        executor.Perform(&r, &w, &e);
        executor.FdSet(&r, &w, &e);
        executor.PerformReady(&none, &none, &none);
    });
    std::printf("idle executor pass, %d waiting transfers: %.0f ns\n", count, socketNs);

    // The same transfers on a multi handle driven by curl_multi_perform on every pass.
    CURLM* multi = curl_multi_init();
    std::vector<ipcam::EasyHandle> performed;
    for (int i = 0; i < count; ++i) {
        performed.push_back(make());
        curl_multi_add_handle(multi, performed.back().get());
    }
    int running = 0;
    for (int pass = 0; pass < 200; ++pass) {
        curl_multi_perform(multi, &running);
        int ignored = 0;
        curl_multi_wait(multi, nullptr, 0, 10, &ignored);
    }
    const double performNs = NsPerCall(2000, [&] { curl_multi_perform(multi, &running); });
    std::printf("idle curl_multi_perform pass, %d waiting transfers: %.0f ns\n", count, performNs);
    for (auto& easy : performed) curl_multi_remove_handle(multi, easy.get());
    curl_multi_cleanup(multi);
    close(listener);
}

// A camera's control connection that the bench answers: lists wait until Answer.
class AnsweredConnection : public IDeviceConnection {
public:
    bool Submit(const std::vector<SCgiRequest>& requests, std::function<void(bool)> completion) override
    {
        if (m_busy) return false;
        m_requests = requests;
        m_completion = std::move(completion);
        m_busy = true;
        return true;
    }
    void Append(const SCgiRequest& request) override
    {
        if (m_busy) m_requests.push_back(request);
    }
    bool IsBusy() override { return m_busy; }
    void Stop() override { m_busy = false; }
    int32_t ConnectedScheme() override { return 1; }
    bool WasRedirected() override { return false; }
    std::string LocalAddress() override { return "127.0.0.1"; }

    // Answers the waiting list as the camera of the bench would.
    void Answer()
    {
        if (!m_busy) return;
        static const std::map<std::string, std::string> replies = {
            {"GetDeviceInfo", "type=RVK-IPC-B2431\r\n"},
            {"GetRTSPConfiguration", "table.RTSP.Port=1\r\ntable.RTSP.Enable=true\r\n"},
            {"GetNumberOfSecondaryStreams", "table.MaxExtraStream=1\r\n"},
            {"GetNumberOfInputTriggers", "result=0\r\n"},
            {"GetNumberOfOutputAlarms", "result=0\r\n"},
        };
        auto requests = std::move(m_requests);
        auto completion = std::move(m_completion);
        for (const SCgiRequest& request : requests) {
            auto it = replies.find(request.tag);
            std::string body = (it == replies.end() ? std::string() : it->second) + '\0';
            if (request.onReply) request.onReply(body.data(), static_cast<unsigned>(body.size()));
        }
        m_busy = false;
        if (completion) completion(true);
    }

private:
    std::vector<SCgiRequest> m_requests;
    std::function<void(bool)> m_completion;
    bool m_busy = false;
};

// Connected cameras whose streams wait to be opened again: FdSet and Perform of each, as a pass
// makes them, with nothing ready.
void IdleDevices(int count)
{
    std::vector<std::unique_ptr<CDevice>> devices;
    std::vector<AnsweredConnection*> connections;
    for (int n = 1; n <= count; ++n) {
        devices.push_back(std::make_unique<CDevice>(
            n,
            [&](const ipcam::SDeviceEndpoint&, const ipcam::SDeviceCredentials&, ipcam::IChannelObserver&) {
                auto connection = std::make_unique<AnsweredConnection>();
                connections.push_back(connection.get());
                return connection;
            }));
        TiXmlDocument doc;
        doc.Parse(("<Device Number=\"" + std::to_string(n) +
                   "\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"1\" HttpConfig=\"1\" username=\"admin\" "
                   "password=\"pw\"/>")
                      .c_str());
        devices.back()->Configure(doc.RootElement(), 0);
    }
    DescriptorSet r, w, e, none;
    auto pass = [&] {
        r.Zero();
        w.Zero();
        e.Zero();
        for (auto& device : devices) device->FdSet(&r, &w, &e);
        for (auto& device : devices) device->Perform(&none, &none, &none);
    };
    // Discovery answered, the streams' first attempts made and refused.
    for (int round = 0; round < 50; ++round) {
        for (AnsweredConnection* connection : connections) connection->Answer();
        pass();
        for (int i = 0; i < 5; ++i) {
            PollDescriptorSets(&r, &w, &e, 2);
            for (auto& device : devices) device->Perform(&r, &w, &e);
            pass();
        }
    }
    size_t contexts = 0, opening = 0;
    for (auto& device : devices)
        for (auto& input : device->Inputs())
            for (auto& context : input->Contexts()) ++contexts, opening += context->Opening();
    const double ns = NsPerCall(2000, pass);
    std::printf("idle device pass (%zu streams on %d cameras, %zu opening): %.0f ns per camera\n", contexts,
                count, opening, ns / count);
}

// The loop's wait over many watched descriptors of which one is ready.
void WaitOver(int count)
{
    std::vector<int> fds;
    for (int i = 0; i < count / 2; ++i) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) break;
        fds.insert(fds.end(), pair, pair + 2);
    }
    if (fds.empty() || write(fds[1], "x", 1) != 1) return;
    DescriptorSet r;
    const double ns = NsPerCall(2000, [&] {
        r.Zero();
        for (int fd : fds) r.Set(fd);
        PollDescriptorSets(&r, nullptr, nullptr, 0);
    });
    std::printf("wait over %zu descriptors, one ready: %.0f ns\n", fds.size(), ns);
    for (int fd : fds) close(fd);
}

}  // namespace

int main()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    curl_global_init(CURL_GLOBAL_ALL);
    IdleSession();
    IdleDevices(255);
    WaitingTransfers(255);
    WaitOver(2100);
    curl_global_cleanup();
    return 0;
}
