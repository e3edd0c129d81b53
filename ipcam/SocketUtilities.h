// The runtime's socket and status toolbox: plain IPv4 sockets, error-number maps and the HTTP
// status line. Failures are values (-1); the socket functions also log them at level 75.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

// The calling thread's errno.
int GetLastSocketError();

// A non-blocking socket for host:port, TCP with its connect started (or UDP); the resolved
// address goes to `address` when given. -1 on failure.
int CreateSocket(const std::string& host, uint16_t port, bool tcp, sockaddr_in* address = nullptr);

// The socket's pending error (SO_ERROR), -1 when it cannot be read.
int GetSocketError(int descriptor);

// As CreateSocket, but bound to `localPort` on any IPv4 address instead of connected; a TCP
// socket then listens with a backlog of 5. -1 on failure.
int CreateBoundSocket(const std::string& host, uint16_t port, uint16_t localPort, bool tcp,
                      sockaddr_in* address = nullptr);

// -1 gives 503, 1 gives 401, anything else -1.
int MapConnectCodeToHttpStatus(int code);

// The Windows Sockets code named like the Linux error number (EINTR 10004 to EREMOTE 10071),
// -1 for any other number.
int ErrnoToWinsockError(int error);

// ErrnoToWinsockError, or the error number plus 12000 where that has no code.
int ErrnoToSocketError(int error);

// The status of a first line "HTTP/x.y code reason" as HostStatus::FromHttpCode gives it; -1
// when the first line is no such line.
int ParseHttpStatusLine(const std::string& text);
