// The local HTTP server of the client tests: the Python script beside this file, started
// on 127.0.0.1 with a port of its choosing and ended when the object goes.
#pragma once

#include "keelson/platform/child_process.hpp"

#include <cstdlib>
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
    int port() const { return std::atoi(_port.c_str()); }

private:
    std::unique_ptr<keelson::platform::ChildProcess> _process;
    std::string _port;
};

/// Python's own file server ("python3 -m http.server") on 127.0.0.1 and a free port,
/// serving `folder`; it answers in HTTP/1.0.
class PythonFileServer
{
public:
    explicit PythonFileServer(const std::string& folder)
    {
        _process = keelson::platform::ChildProcess::start(
            {"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder, "0"}, true);
        std::string line;
        // "Serving HTTP on 127.0.0.1 port 43567 (http://127.0.0.1:43567/) ..."
        if (_process && _process->readLine(line)) {
            const size_t at = line.find(" port ");
            if (at != std::string::npos)
                _port = std::to_string(std::atoi(line.c_str() + at + 6));
        }
    }
    bool running() const { return !_port.empty() && _port != "0"; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + _port + path; }

private:
    std::unique_ptr<keelson::platform::ChildProcess> _process;
    std::string _port;
};

} // namespace kstest
