// The least a receiver can do: DESCRIBE, SETUP the first video track interleaved on the RTSP
// connection, PLAY, then read the socket and count frames (RTP packets on channel 0 with the
// marker bit) until N have arrived. Nothing is parsed beyond the interleaved framing and the RTP
// marker, nothing is copied out of the read buffer. The yardstick of the benchmarks.
//   bare_rtsp_receiver rtsp://HOST:PORT/PATH FRAMES
// Prints {"frames": N, "bytes": B} once done.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "bare_rtsp_receiver: %s\n", what.c_str());
    std::exit(1);
}

struct Connection {
    int fd = -1;
    std::string held;  // bytes read past the last reply
    int cseq = 0;

    void Send(const std::string& text)
    {
        for (size_t sent = 0; sent < text.size();) {
            ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) Fail("send failed");
            sent += size_t(n);
        }
    }
    bool ReadMore()
    {
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        held.append(chunk, size_t(n));
        return true;
    }
    // One request and its reply (headers and body); fails on anything but 200.
    std::string Request(const std::string& method, const std::string& url, const std::string& headers)
    {
        Send(method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq) + "\r\n" + headers + "\r\n");
        size_t end;
        while ((end = held.find("\r\n\r\n")) == std::string::npos)
            if (!ReadMore()) Fail(method + ": connection closed");
        std::string head = held.substr(0, end + 4);
        size_t length = 0;
        if (const char* cl = strcasestr(head.c_str(), "\r\nContent-Length:"))
            length = std::strtoul(cl + 17, nullptr, 10);
        while (held.size() < end + 4 + length)
            if (!ReadMore()) Fail(method + ": connection closed in the body");
        std::string reply = held.substr(0, end + 4 + length);
        held.erase(0, end + 4 + length);
        if (reply.compare(0, 12, "RTSP/1.0 200") != 0) Fail(method + ": " + reply.substr(0, reply.find('\r')));
        return reply;
    }
};

std::string HeaderValue(const std::string& reply, const char* name)
{
    const char* at = strcasestr(reply.c_str(), (std::string("\r\n") + name + ":").c_str());
    if (!at) return std::string();
    at += std::strlen(name) + 3;
    while (*at == ' ') ++at;
    return std::string(at, std::strcspn(at, "\r\n"));
}

// The control URL of the first video track of the DESCRIBE reply.
std::string VideoControl(const std::string& reply, const std::string& url)
{
    std::string base = HeaderValue(reply, "Content-Base");
    if (base.empty()) base = url;
    size_t video = reply.find("\nm=video");
    if (video == std::string::npos) Fail("no video track");
    size_t control = reply.find("\na=control:", video);
    if (control == std::string::npos) return base;
    std::string value = reply.substr(control + 11, reply.find_first_of("\r\n", control + 11) - control - 11);
    if (value.compare(0, 7, "rtsp://") == 0) return value;
    if (!base.empty() && base.back() != '/') base += '/';
    return base + value;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) Fail("usage: bare_rtsp_receiver rtsp://HOST:PORT/PATH FRAMES");
    const std::string url = argv[1];
    const long wanted = std::strtol(argv[2], nullptr, 10);
    if (url.compare(0, 7, "rtsp://") != 0) Fail("not an rtsp:// URL");
    const size_t hostEnd = url.find_first_of(":/", 7);
    const std::string host = url.substr(7, hostEnd - 7);
    std::string port = "554";
    if (hostEnd != std::string::npos && url[hostEnd] == ':')
        port = url.substr(hostEnd + 1, url.find('/', hostEnd) - hostEnd - 1);

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) Fail("cannot resolve " + host);
    Connection c;
    c.fd = socket(found->ai_family, SOCK_STREAM, 0);
    if (c.fd < 0 || connect(c.fd, found->ai_addr, found->ai_addrlen) != 0) Fail("cannot connect");
    freeaddrinfo(found);

    const std::string description = c.Request("DESCRIBE", url, "Accept: application/sdp\r\n");
    const std::string setup =
        c.Request("SETUP", VideoControl(description, url), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    std::string session = HeaderValue(setup, "Session");
    session = session.substr(0, session.find(';'));
    c.Request("PLAY", url, "Session: " + session + "\r\nRange: npt=0.000-\r\n");

    // The interleaved frames: '$', channel, 16-bit length, then the RTP packet.
    std::vector<unsigned char> buffer(1 << 16);
    size_t have = c.held.size();
    std::memcpy(buffer.data(), c.held.data(), have);
    long frames = 0;
    unsigned long long bytes = 0;
    while (frames < wanted) {
        size_t at = 0;
        while (have - at >= 4) {
            if (buffer[at] != '$') {
                // An RTSP message between frames: skip to its end (no body expected).
                const void* dollar = std::memchr(buffer.data() + at, '$', have - at);
                at = dollar ? size_t(static_cast<const unsigned char*>(dollar) - buffer.data()) : have;
                continue;
            }
            const size_t length = (size_t(buffer[at + 2]) << 8) | buffer[at + 3];
            if (have - at < 4 + length) break;
            if (buffer[at + 1] == 0 && length >= 12) {
                bytes += length - 12;
                if (buffer[at + 5] & 0x80) ++frames;
            }
            at += 4 + length;
        }
        std::memmove(buffer.data(), buffer.data() + at, have - at);
        have -= at;
        ssize_t n = ::recv(c.fd, buffer.data() + have, buffer.size() - have, 0);
        if (n <= 0) Fail("connection closed after " + std::to_string(frames) + " frames");
        have += size_t(n);
    }
    c.Send("TEARDOWN " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++c.cseq) + "\r\nSession: " + session +
           "\r\n\r\n");
    std::printf("{\"frames\": %ld, \"bytes\": %llu}\n", frames, bytes);
    close(c.fd);
    return 0;
}
