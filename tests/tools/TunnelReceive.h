// The tunnel mode of tests/rtsp/rtsp_receive: the HTTP tunnel transport and the HTTP executor
// that drives its two legs, run from the receiver's poll loop the way the manager runs them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/io/DescriptorSet.h"
#include "platform/rtsp/BaseTransport.h"

namespace tunnelreceive {

// url may carry options after "#" (tlsverify=off); secure picks the HTTPS tunnel; a tunnel port of
// 0 means the address's port.
std::shared_ptr<transport::BaseTransport> MakeTunnel(UsageEnvironment& env, const std::string& url, bool secure,
                                                     uint16_t tunnelPort, Authenticator& auth,
                                                     std::shared_ptr<transport::Options> options,
                                                     transport::BaseTransport::ReportCallback report,
                                                     transport::BaseTransport::StatusCallback status);

// The HTTP part of a loop pass before the wait: libcurl's due timer, the finished transfers, then
// libcurl's descriptors. Returns the highest descriptor added, or -1.
int BeforeSelect(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except);
// After the wait: libcurl's ready transfers, then the scheduler's due tasks.
void AfterSelect(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except);

}  // namespace tunnelreceive
