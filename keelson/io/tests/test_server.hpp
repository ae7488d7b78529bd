// The local HTTP server of the client tests: the Python script beside this file, started
// on 127.0.0.1 with a port of its choosing and ended when the object goes.
#pragma once

#include "keelson/platform/child_process.hpp"

#include <memory>
#include <string>

namespace kstest {

class LocalHttpServer
{
public:
    /// `script`: path of http_test_server.py.
    explicit LocalHttpServer(const std::string& script)
    {
        _process = keelson::platform::ChildProcess::start({"python3", script}, true);
        std::string line;
        if (_process && _process->readLine(line))
            _port = line;
    }
    bool running() const { return !_port.empty(); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + _port + path; }

private:
    std::unique_ptr<keelson::platform::ChildProcess> _process;
    std::string _port;
};

} // namespace kstest
