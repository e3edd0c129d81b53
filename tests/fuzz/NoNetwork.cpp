// Linked into every fuzz program: the inputs name camera addresses and ports at will, so the
// programs never open a connection or send a datagram, and never ask a resolver for a name.
// These definitions take the place of the C library's for the whole program.
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>

extern "C" {

int connect(int, const struct sockaddr*, socklen_t)
{
    errno = ECONNREFUSED;
    return -1;
}

ssize_t sendto(int, const void*, size_t, int, const struct sockaddr*, socklen_t)
{
    errno = ENETUNREACH;
    return -1;
}

ssize_t sendmsg(int, const struct msghdr*, int)
{
    errno = ENETUNREACH;
    return -1;
}

int getaddrinfo(const char*, const char*, const struct addrinfo*, struct addrinfo** result)
{
    if (result) *result = nullptr;
    return EAI_NONAME;
}
}
