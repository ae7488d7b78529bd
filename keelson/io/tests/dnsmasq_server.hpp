// dnsmasq on 127.0.0.1 for the tests of DNS lookups: it answers only with the records its
// options give ("--srv-host=...", "--naptr-record=...", "--txt-record=..."), with no upstream
// server and no hosts file.
#pragma once

#include "keelson/io/tests/free_port.hpp"
#include "keelson/platform/child_process.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kstest {

class DnsmasqServer
{
public:
    /// Starts the server and waits until it says it has started. A free port can be taken by
    /// a test running beside this one before dnsmasq binds it: a server that ends without
    /// starting is started again on another port.
    explicit DnsmasqServer(const std::vector<std::string>& records)
    {
        for (int attempt = 0; attempt < 5 && !ready; ++attempt)
            start(records);
    }

    /// "127.0.0.1:port".
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    int port = 0;
    bool ready = false;
    std::unique_ptr<keelson::platform::ChildProcess> process;

private:
    static std::string quoted(const std::string& s)
    {
        std::string out = "'";
        for (char c : s)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }

    void start(const std::vector<std::string>& records)
    {
        port = freeLoopbackPort(false);
        std::vector<std::string> argv = {"dnsmasq",          "-d",           "--conf-file=/dev/null",
                                         "--port=" + std::to_string(port), "--listen-address=127.0.0.1",
                                         "--bind-interfaces", "--no-resolv", "--no-hosts", "--pid-file="};
        argv.insert(argv.end(), records.begin(), records.end());
        // Its messages go to standard error: through the shell onto the captured output.
        std::string cmd = "exec";
        for (const std::string& a : argv)
            cmd += " " + quoted(a);
        process = keelson::platform::ChildProcess::start({"sh", "-c", cmd + " 2>&1"}, true);
        std::string line;
        while (process && process->readLine(line))
            if (line.find("started") != std::string::npos) {
                ready = true;
                return;
            }
        process.reset();
    }
};

} // namespace kstest
