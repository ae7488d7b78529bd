#pragma once
// The reference file server of the HTTP benchmarks: nginx with one worker, started on
// 127.0.0.1 with a configuration of its own in a scratch folder, serving one folder with
// keep-alive and sendfile.

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/net_address.hpp"
#include "keelson/platform/socket.hpp"

#include <fstream>
#include <memory>
#include <string>

namespace keelson::bench {

/// Whether something accepts TCP connections on 127.0.0.1:port within about five seconds.
inline bool waitForTcp(int port)
{
    namespace kp = keelson::platform;
    for (int i = 0; i < 500; ++i) {
        const int fd = kp::socketOpen(true);
        kp::NetAddress a;
        a.set("127.0.0.1", port);
        const bool up = kp::socketConnect(fd, a) == 0;
        kp::socketClose(fd);
        if (up)
            return true;
        kp::sleepMilliseconds(10);
    }
    return false;
}

/// nginx serving `www` on 127.0.0.1:port, its files kept in `scratch`; null when it did not
/// come up. Destroying the handle ends it.
inline std::unique_ptr<keelson::platform::ChildProcess> startNginx(const std::string& scratch, const std::string& www,
                                                                   int port)
{
    std::ofstream(scratch + "/nginx.conf")
        << "user root;\nworker_processes 1;\ndaemon off;\npid " << scratch << "/nginx.pid;\nerror_log " << scratch
        << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n  sendfile on;\n"
        << "  keepalive_requests 1000000;\n  default_type application/octet-stream;\n  client_body_temp_path "
        << scratch << "/tmp;\n  proxy_temp_path " << scratch << "/tmp;\n  fastcgi_temp_path " << scratch
        << "/tmp;\n  uwsgi_temp_path " << scratch << "/tmp;\n  scgi_temp_path " << scratch
        << "/tmp;\n  server { listen 127.0.0.1:" << port << "; root " << www << "; }\n}\n";
    auto nginx = keelson::platform::ChildProcess::start({"nginx", "-p", scratch, "-c", scratch + "/nginx.conf"});
    if (nginx && !waitForTcp(port))
        nginx.reset();
    return nginx;
}

} // namespace keelson::bench
