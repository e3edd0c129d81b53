/*
 * Opens non-blocking IPv4 sockets and turns error numbers and HTTP status lines into the codes
 * used elsewhere. CreateSocket and CreateBoundSocket both start in OpenResolved, which looks up
 * the host and makes the descriptor; the first then starts a TCP connect, the second binds and,
 * for TCP, listens. A returned descriptor belongs to the caller, who must close it; after a failed
 * connect, bind or listen it is closed here and -1 comes back.
 */
#include "ipcam/SocketUtilities.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <regex>

#include "ipcam/HostStatus.h"
#include "ipcam/NumberParsing.h"
#include "plugin/HostMessages.h"

namespace {

struct AddrInfoDeleter {
    // unique_ptr calls this only for a non-null list, so a lookup that gave none needs no test
    // here.
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Resolves host:port for IPv4, creates a non-blocking socket and copies the address out. The
// resolution result is handed back so that the caller's every path frees it.
int OpenResolved(const std::string& host, uint16_t port, bool tcp, sockaddr_in* address,
                 AddrInfoPtr& resolved)
{
    // The largest port, 65535, takes six bytes with its NUL, so the text is never cut.
    char service[8];
    std::snprintf(service, sizeof service, "%hu", port);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = tcp ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
    addrinfo* result = nullptr;
    const int error = getaddrinfo(host.c_str(), service, &hints, &result);
    resolved.reset(result);
    if (error != 0 || !result) {
        ipPlugin::Log(LogError, "%s getaddrinfo() error %d", host.c_str(), error);
        return -1;
    }

    // Only the first address of the list is used. CreateSocket connects to the same entry, so
    // socket and address agree in family and protocol.
    const int fd = socket(result->ai_family, result->ai_socktype, result->ai_protocol);
    if (fd < 0) {
        ipPlugin::Log(LogError, "%s create socket error %d", host.c_str(), GetLastSocketError());
        return -1;
    }
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        ipPlugin::Log(LogError, "%s enable non-blocking sockets error %d", host.c_str(),
                      GetLastSocketError());
    if (address) {
        // Cleared first and copied up to the smaller of the two sizes: a shorter address leaves
        // zeros behind it, a longer one cannot overrun the caller's struct.
        std::memset(address, 0, sizeof *address);
        std::memcpy(address, result->ai_addr, std::min<size_t>(result->ai_addrlen, sizeof *address));
    }
    return fd;
}

}  // namespace

// Later library calls may overwrite errno, so read it directly after the call that failed, before
// logging or closing.
int GetLastSocketError() { return errno; }

int CreateSocket(const std::string& host, uint16_t port, bool tcp, sockaddr_in* address)
{
    AddrInfoPtr resolved;
    const int fd = OpenResolved(host, port, tcp, address, resolved);
    if (fd < 0 || !tcp) return fd;
    if (connect(fd, resolved->ai_addr, resolved->ai_addrlen) != 0) {
        const int error = GetLastSocketError();
        // A non-blocking connect normally stops with EINPROGRESS while the handshake goes on,
        // which counts as success here. Its outcome can be read with GetSocketError once the
        // socket is writable.
        if (error != EAGAIN && error != EINPROGRESS) {
            ipPlugin::Log(LogError, "%s connect socket error %d", host.c_str(), error);
            close(fd);
            return -1;
        }
    }
    return fd;
}

// 0 means that no error is pending. Reading SO_ERROR also clears it, so keep the answer: a second
// call does not repeat it.
int GetSocketError(int descriptor)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
    return error;
}

int CreateBoundSocket(const std::string& host, uint16_t port, uint16_t localPort, bool tcp,
                      sockaddr_in* address)
{
    // Bound before any connect: a socket whose connect has started cannot be bound or listen.
    AddrInfoPtr resolved;
    const int fd = OpenResolved(host, port, tcp, address, resolved);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // With localPort 0 the system picks a free port.
    local.sin_port = htons(localPort);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ipPlugin::Log(LogError, "%s bind socket port %d error %d", host.c_str(), localPort,
                      GetLastSocketError());
        close(fd);
        return -1;
    }
    if (tcp && listen(fd, 5) != 0) {
        ipPlugin::Log(LogError, "%s listen socket port %d error %d", host.c_str(), localPort,
                      GetSocketError(fd));
        close(fd);
        return -1;
    }
    return fd;
}

int MapConnectCodeToHttpStatus(int code)
{
    if (code == -1) return 503;
    if (code == 1) return 401;
    return -1;
}

int ErrnoToWinsockError(int error)
{
    struct Pair {
        int error;
        int winsock;
    };
    // Searched from the front, first match wins. On Linux EAGAIN is the same number as EWOULDBLOCK
    // and so also gives 10035.
    static constexpr Pair kCodes[] = {
        {EINTR, 10004},         {EBADF, 10009},        {EACCES, 10013},          {EFAULT, 10014},
        {EINVAL, 10022},        {EMFILE, 10024},       {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},
        {EALREADY, 10037},      {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
        {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
        {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},     {ENETUNREACH, 10051},     {ENETRESET, 10052},
        {ECONNABORTED, 10053},  {ECONNRESET, 10054},   {ENOBUFS, 10055},         {EISCONN, 10056},
        {ENOTCONN, 10057},      {ESHUTDOWN, 10058},    {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},  {ELOOP, 10062},        {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065},  {ENOTEMPTY, 10066},    {EUSERS, 10068},          {EDQUOT, 10069},
        {ESTALE, 10070},        {EREMOTE, 10071},
    };
    for (const Pair& pair : kCodes)
        if (pair.error == error) return pair.winsock;
    return -1;
}

int ErrnoToSocketError(int error)
{
    // ECONNREFUSED is in the table and gives 10061; EPIPE, 32 on Linux, is not and gives 12032. 0
    // has no entry either and gives 12000.
    const int winsock = ErrnoToWinsockError(error);
    return winsock != -1 ? winsock : error + 12000;
}

int ParseHttpStatusLine(const std::string& text)
{
    // The whole line must match, so the space after the code is required even when the reason is
    // empty: "HTTP/1.1 200 " passes, "HTTP/1.1 200" does not.
    static const std::regex kStatusLine("HTTP\\/\\d+\\.\\d+ (\\d+) (.*)");
    std::string line = text.substr(0, text.find('\n'));
    // The pattern's dot does not match a carriage return, so a line ending in CR LF would fail
    // with it left on.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch match;
    if (!std::regex_match(line, match, kStatusLine)) return -1;
    int64_t code = 0;
    // The pattern accepts any number of digits, so the range is checked before the cast;
    // 4294967496 would otherwise narrow to 200.
    if (!TryParseInt64(code, match[1].str()) || code > std::numeric_limits<int>::max()) return -1;
    return HostStatus::FromHttpCode(static_cast<int>(code));
}
