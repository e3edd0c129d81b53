// Socket helpers: address resolution, non-blocking sockets, receive-buffer sizing.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace transport::net {

// Numeric addresses resolve without a lookup; a host name goes through getaddrinfo.
bool ResolveHost(const std::string& host, uint16_t port, sockaddr_storage& out, socklen_t& length);
// A non-blocking, close-on-exec socket, or -1 with errno set.
int MakeSocket(int family, int type);
// Raises the receive buffer to at least bytes (never lowers it); returns the size the system
// reports afterwards (Linux reports twice what it grants for data), 0 when it reports none.
int EnsureReceiveBuffer(int fd, int bytes);
uint16_t PortOf(const sockaddr_storage& address);
void SetPort(sockaddr_storage& address, uint16_t port);
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b);
std::string ErrorText(int error);
// "192.0.2.1" or "2001:db8::1"; with the port "192.0.2.1:5004" or "[2001:db8::1]:5004".
std::string HostText(const sockaddr_storage& address);
std::string AddressText(const sockaddr_storage& address);

}  // namespace transport::net
