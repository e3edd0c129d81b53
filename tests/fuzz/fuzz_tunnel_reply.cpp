// libFuzzer target: the reply to the RTSP-over-HTTP tunnel's GET as libcurl hands it over: the
// header lines (status line, headers, blank line) one by one, then the body, in chunks, with the
// camera's RTSP replies and "$"-framed RTP and RTCP packets, handled as the session's scheduler
// does between chunks. The legs register with an executor that never runs: nothing is sent.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "ipcam/CurlHttpRequestExe.h"
#include "ipcam/DelayedExecutor.h"
#include "platform/rtsp/Authenticator.h"
#include "platform/rtsp/FdSetTaskScheduler.h"
#include "platform/rtsp/SimpleDepacketizers.h"
#include "platform/rtsp/TransportRTCPInstance.h"
#include "platform/rtsp/TransportRTSPClient.h"
#include "platform/rtsp/TransportRtpSource.h"
#include "platform/rtsp/UsageEnvironment.h"
#include "transport/ContentStreamFragmentUri.h"
#include "transport/CurlTransport.h"

namespace {

unsigned char g_frame[2048];

void OnFrame(void* source, unsigned, unsigned, timeval, unsigned, timeval, ext::FrameFlags)
{
    static_cast<FramedSource*>(source)->getNextFrame(g_frame, sizeof g_frame, OnFrame, source, nullptr, nullptr);
}

void OnReply(transport::TransportRTSPClient*, int, char* text) { delete[] text; }

struct Services {
    Services() : executor(scheduler) { curl_global_init(CURL_GLOBAL_ALL); }
    ipcam::CDelayedExecutor scheduler;
    ipcam::CCurlHttpRequestExe executor;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Services services;
    static std::unique_ptr<FdSetTaskScheduler> scheduler(FdSetTaskScheduler::createNew());
    static UsageEnvironment* env = BasicUsageEnvironment::createNew(*scheduler);
    if (size < 1) return 0;

    transport::ContentStreamFragmentUri uri;
    if (uri.Parse("rtsp://admin:secret@127.0.0.1:554/cam/realmonitor?channel=1&subtype=0") != 0) std::abort();
    uri.type_ = 6;
    auto options = std::make_shared<transport::Options>();
    options->Upsert("secure", "false");
    Authenticator auth;
    auto tunnel = std::make_shared<transport::CurlTransport>(
        *env, uri, auth, options, [](int, const std::string&) {},
        [](transport::EConnectionStatus, transport::EConnectionErrorCode) {},
        ipcam::SHttpChannelServices{&services.executor, &services.scheduler});
    auto* client = transport::TransportRTSPClient::createNew(*env, tunnel, 0, nullptr);
    client->sendOptionsCommand(OnReply);  // opens the tunnel; its reply may come in the body

    auto* source = transport::TransportRtpSource::createNew(
        *env, 96, 90000, std::make_unique<transport::PerPacketDepacketizer>(), false);
    auto* rtcp = transport::TransportRTCPInstance::createNew(*env, source, "fuzz@127.0.0.1");
    source->getNextFrame(g_frame, sizeof g_frame, OnFrame, source, nullptr, nullptr);
    auto record = std::make_shared<transport::InterleaveRecord>();
    record->rtpChannel = 0;
    record->rtcpChannel = 1;
    record->rtpSource = source;
    record->rtcpInstance = rtcp;
    tunnel->RegisterSubsession(record);

    // Header lines up to and with the first empty line; libcurl gives each with its line end.
    bool inHeaders = true;
    std::string line;
    FeedInChunks(data, size, [&](const char* chunk, size_t length) {
        size_t at = 0;
        while (inHeaders && at < length) {
            line.push_back(chunk[at++]);
            if (line.back() != '\n') continue;
            if (tunnel->GetLeg()) tunnel->GetLeg()->OnHeaderLine(line.data(), unsigned(line.size()));
            inHeaders = line != "\r\n" && line != "\n";
            line.clear();
        }
        if (at < length) tunnel->OnGetData(chunk + at, unsigned(length - at));
        tunnel->ProcessQueued();
        client->SendPendingRequests();
        if (tunnel->Received().Size() > transport::CurlTransport::kAccumulatorLimit) std::abort();
    });
    tunnel->ProcessQueued();

    record->rtpSource = nullptr;
    record->rtcpInstance = nullptr;
    Medium::close(client);
    Medium::close(rtcp);
    Medium::close(source);
    return 0;
}
