/*
 * Builds the tunnel transport and moves its HTTP transfers along from a caller's poll loop. One
 * executor serves the tunnels made here and both loop functions, so BeforeSelect and AfterSelect
 * have to be called around the wait on each pass, with the same three sets.
 */
#include "tests/tools/TunnelReceive.h"

#include <curl/curl.h>

#include "ipcam/CurlHttpRequestExe.h"
#include "ipcam/DelayedExecutor.h"
#include "transport/CurlTransport.h"

namespace tunnelreceive {

namespace {

ipcam::CCurlHttpRequestExe& Executor()
{
    static ipcam::CCurlHttpRequestExe executor(ipcam::CDelayedExecutor::Instance());
    return executor;
}

}  // namespace

std::shared_ptr<transport::BaseTransport> MakeTunnel(UsageEnvironment& env, const std::string& url, bool secure,
                                                     uint16_t tunnelPort, Authenticator& auth,
                                                     std::shared_ptr<transport::Options> options,
                                                     transport::BaseTransport::ReportCallback report,
                                                     transport::BaseTransport::StatusCallback status)
{
    // The static runs libcurl's global set-up once per process; a failure is remembered, and later
    // calls return null as well.
    static const bool initialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    if (!initialised) return nullptr;
    transport::ContentStreamFragmentUri uri;
    if (uri.Parse(url) != 0) return nullptr;
    // This replaces the type the parser chose, and the "secure" option below follows the same
    // flag, so the two agree.
    uri.type_ = secure ? 7 : 6;
    uri.tunnelPort_ = tunnelPort;
    options->Upsert("secure", secure ? "true" : "false");
    return std::make_shared<transport::CurlTransport>(env, uri, auth, options, std::move(report), std::move(status),
                                                      ipcam::SHttpChannelServices{&Executor(),
                                                                                  &ipcam::CDelayedExecutor::Instance()});
}

int BeforeSelect(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except)
{
    Executor().Perform(read, write, except);
    // Posted tasks run before the descriptors are collected, so a change they make to the
    // transfers can still count in this wait.
    ipcam::CDelayedExecutor::Instance().RunPosted();
    return Executor().FdSet(read, write, except);
}

void AfterSelect(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except)
{
    Executor().PerformReady(read, write, except);
    ipcam::CDelayedExecutor::Instance().RunAllDue();
}

}  // namespace tunnelreceive
