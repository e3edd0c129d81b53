#include "platform/rtsp/Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

namespace transport::net {

// Tries IPv4 text, then IPv6 text, then a lookup, which can block the calling thread. On failure
// out and length hold no usable address.
bool ResolveHost(const std::string& host, uint16_t port, sockaddr_storage& out, socklen_t& length)
{
    std::memset(&out, 0, sizeof out);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
    // Takes the first result alone; further addresses of the host are not tried.
    std::memcpy(&out, result->ai_addr, result->ai_addrlen);
    length = socklen_t(result->ai_addrlen);
    freeaddrinfo(result);
    // getaddrinfo got no service name, so the port is filled in here, after the copy has set the
    // family.
    SetPort(out, port);
    return true;
}

int MakeSocket(int family, int type)
{
    // Setting both flags at creation leaves no gap in which another thread's fork and exec could
    // inherit the descriptor.
    return socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int EnsureReceiveBuffer(int fd, int bytes)
{
    int current = 0;
    socklen_t len = sizeof current;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &current, &len) == 0 && current >= bytes) return current;
    // The system caps it at net.core.rmem_max (SO_RCVBUFFORCE would pass that, but only for root).
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    current = 0;
    len = sizeof current;
    return getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &current, &len) == 0 ? current : 0;
}

uint16_t PortOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

void SetPort(sockaddr_storage& address, uint16_t port)
{
    if (address.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
    if (address.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
}

// Ports are not compared. Addresses of different families never match, even an IPv4 address and
// its IPv6-mapped form.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(&b)->sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

std::string ErrorText(int error)
{
    char buffer[128] = {};
    // The GNU strerror_r returns the text, which need not lie in buffer, so the returned pointer
    // is the one to use.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? std::string(text) : std::string("error ") + std::to_string(error);
}

std::string HostText(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    const void* host = nullptr;
    if (address.ss_family == AF_INET) host = &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
    if (address.ss_family == AF_INET6) host = &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
    if (!host || !inet_ntop(address.ss_family, host, text, sizeof text)) return "?";
    return text;
}

std::string AddressText(const sockaddr_storage& address)
{
    const std::string host = HostText(address);
    const std::string port = ":" + std::to_string(PortOf(address));
    return address.ss_family == AF_INET6 ? "[" + host + "]" + port : host + port;
}

}  // namespace transport::net
