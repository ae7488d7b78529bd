// A loopback port for the servers and peers of tests, benchmarks and fuzz targets.
#pragma once

#include "keelson/platform/socket.hpp"

namespace kstest {

/// A port on 127.0.0.1 that the system gave out and was free a moment ago (TCP when
/// `stream`, UDP otherwise).
inline int freeLoopbackPort(bool stream)
{
    namespace kp = keelson::platform;
    const int fd = kp::socketOpen(stream);
    kp::NetAddress address;
    address.set("127.0.0.1", 0);
    kp::socketBind(fd, address);
    const int port = kp::socketLocalPort(fd);
    kp::socketClose(fd);
    return port;
}

} // namespace kstest
