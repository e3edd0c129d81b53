// Where a packet came from: an empty value when it arrived over the RTSP connection.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

namespace transport {

struct AddrInfo {
    sockaddr_storage address{};
    socklen_t length = 0;

    bool empty() const { return length == 0; }
};

}  // namespace transport
