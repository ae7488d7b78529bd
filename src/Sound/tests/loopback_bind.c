/* Preloaded into a server the tests start that has no setting for its listening address
 * (Debian's festival binds every interface): a bind to the wildcard IPv4 address becomes a
 * bind to 127.0.0.1, so test servers stay on this machine. Everything else passes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

int bind(int fd, const struct sockaddr* addr, socklen_t len)
{
    typedef int (*bind_fn)(int, const struct sockaddr*, socklen_t);
    static bind_fn real_bind;
    if (!real_bind)
        real_bind = (bind_fn)dlsym(RTLD_NEXT, "bind");
    if (addr && addr->sa_family == AF_INET && len >= (socklen_t)sizeof(struct sockaddr_in)) {
        struct sockaddr_in loopback;
        memcpy(&loopback, addr, sizeof loopback);
        if (loopback.sin_addr.s_addr == htonl(INADDR_ANY)) {
            loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return real_bind(fd, (const struct sockaddr*)&loopback, sizeof loopback);
        }
    }
    return real_bind(fd, addr, len);
}
