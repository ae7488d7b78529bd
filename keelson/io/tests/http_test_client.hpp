// Test peers of the HTTP server: curl run in a thread of its own while the test keeps
// polling the server (so the server never waits on the test), and raw loopback sockets for
// what curl will not send. Every wait is bounded; nothing sleeps.
#pragma once

#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/child_process.hpp"

// Boost 1.74's coroutine support uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include <atomic>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace httptest {

inline std::string readFile(const KSPath& path)
{
    ks_ifstream in(path, std::ios::in | std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const KSPath& path, const std::string& bytes)
{
    KSPath p = path;
    p.createDir(0755);
    ks_ofstream out(p, std::ios::out | std::ios::binary);
    out << bytes;
}

struct CurlResult
{
    int exitCode = -1;
    std::string body;     // what -o wrote, byte for byte
    std::string headers;  // what -D wrote
    std::string written;  // what -w printed
};

/// Runs `prog` (argv) in a thread while `poll` is called; returns when it has ended.
inline int runWhilePolling(const std::vector<std::string>& argv, const std::function<void()>& poll,
                           std::string* output = nullptr)
{
    std::atomic<bool> done{false};
    int status = -1;
    std::string captured;
    std::thread runner([&] {
        auto child = keelson::platform::ChildProcess::start(argv, true);
        if (child) {
            std::string line;
            while (child->readLine(line))
                captured += line + "\n";
            status = child->wait();
        }
        done = true;
    });
    while (!done)
        poll();
    runner.join();
    if (output)
        *output = captured;
    return status;
}

/// curl with the arguments, its body and head written into files of `dir`.
inline CurlResult curl(const keelson::Dir& dir, std::vector<std::string> args, const std::function<void()>& poll)
{
    static int serial = 0;
    const std::string n = std::to_string(++serial);
    const KSPath body = dir.path() / ("curl-body-" + n);
    const KSPath head = dir.path() / ("curl-head-" + n);
    std::vector<std::string> argv = {"curl", "-s", "-g", "--max-time", "30", "-o", body.utf8Str(), "-D", head.utf8Str()};
    argv.insert(argv.end(), args.begin(), args.end());
    CurlResult result;
    result.exitCode = runWhilePolling(argv, poll, &result.written);
    result.body = readFile(body);
    result.headers = readFile(head);
    return result;
}

/// The first status code of a head ("HTTP/1.1 200 OK" gives 200); 0 without one.
inline int statusOf(const std::string& headers)
{
    const std::size_t space = headers.find(' ');
    return space == std::string::npos ? 0 : std::atoi(headers.c_str() + space + 1);
}

/// The value of the first header of that name (letter case ignored); empty when absent.
inline std::string headerOf(const std::string& headers, const std::string& name)
{
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find("\r\n", start);
        if (end == std::string::npos)
            end = headers.size();
        const std::string line = headers.substr(start, end - start);
        if (line.size() > name.size() && line[name.size()] == ':'
            && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            std::size_t value = name.size() + 1;
            while (value < line.size() && line[value] == ' ')
                ++value;
            return line.substr(value);
        }
        start = end + 2;
    }
    return {};
}

inline int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

/// A raw loopback client: connects at once (the kernel completes it before the server
/// accepts), sends bytes, and reads with the server polled in between.
class RawClient
{
public:
    explicit RawClient(int port) : _socket(_io)
    {
        _socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        _socket.non_blocking(true);
    }
    void send(const std::string& bytes)
    {
        _socket.non_blocking(false);
        boost::asio::write(_socket, boost::asio::buffer(bytes));
        _socket.non_blocking(true);
    }
    /// Reads until the peer closes or `until` appears, polling between tries (bounded).
    std::string read(const std::function<void()>& poll, const std::string& until = {}, int tries = 2000)
    {
        std::string text;
        char buffer[4096];
        for (int i = 0; i < tries && !_closed; ++i) {
            boost::system::error_code ec;
            const std::size_t n = _socket.read_some(boost::asio::buffer(buffer), ec);
            if (ec == boost::asio::error::would_block) {
                poll();
                continue;
            }
            if (ec) {
                _closed = true;
                break;
            }
            text.append(buffer, n);
            if (!until.empty() && text.find(until) != std::string::npos)
                break;
        }
        return text;
    }
    bool closed() const { return _closed; }
    boost::asio::ip::tcp::endpoint localEndpoint() const { return _socket.local_endpoint(); }
    boost::asio::ip::tcp::endpoint remoteEndpoint() const { return _socket.remote_endpoint(); }

private:
    boost::asio::io_context _io;
    boost::asio::ip::tcp::socket _socket;
    bool _closed = false;
};

} // namespace httptest
