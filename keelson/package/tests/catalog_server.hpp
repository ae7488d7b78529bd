// The catalogue server of the package tests (catalog_server.py beside this file), started
// on 127.0.0.1 and a free port over a folder of the test's own and ended with the object.
#pragma once

#include "keelson/io/http_client.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/child_process.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kstest {

class CatalogServer
{
public:
    /// `script`: the path of catalog_server.py.
    CatalogServer(const std::string& script, const KSPath& folder)
    {
        _process = keelson::platform::ChildProcess::start({"python3", script, folder.utf8Str()}, true);
        if (_process && !_process->readLine(_port))
            _port.clear();
    }
    bool running() const { return !_port.empty(); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + _port + path; }
    int port() const { return std::atoi(_port.c_str()); }

    /// The paths asked for so far, in order, read through `client`.
    std::vector<std::string> requests(HTTP::Client& client) const
    {
        KSSharedPtr<HTTP::MemoryRequest> r(new HTTP::MemoryRequest(url("/log")));
        client.makeRequest(r);
        if (!client.waitFor(r, 10000))
            return {"<no log>"};
        const std::string body = keelson::strutils::strip(r->responseBody());
        return body.empty() ? std::vector<std::string>() : keelson::strutils::split(body, "\n");
    }

private:
    std::unique_ptr<keelson::platform::ChildProcess> _process;
    std::string _port;
};

} // namespace kstest
