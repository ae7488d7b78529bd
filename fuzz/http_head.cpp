// HTTP responses: the status line, header lines and body a server sends, read by the core
// HTTP client as it reads every reply. A server on 127.0.0.1 of the target's own answers
// each request with the input as it stands and closes the connection; the client's request
// then ends in onDone with the status and reason it understood, or in onFail. Either is a
// normal end; a request still running after the client's own wait is cancelled. The server is
// also the client's proxy, so redirects to other hosts stay on it.
//
// The response is parsed by libcurl, which is built without coverage counters: the fuzzer
// is guided by our request's status-line and body handling only.

#include "fuzz/fuzz_support.hpp"

#include "keelson/io/http_client.hpp"
#include "keelson/io/http_request.hpp"
#include "keelson/platform/socket.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace sock = keelson::platform;

namespace {

/// Answers one connection at a time with the response it was given.
class Server
{
public:
    Server()
    {
        _fd = sock::socketOpen(true);
        sock::NetAddress local;
        local.set("127.0.0.1", 0);
        sock::socketBind(_fd, local);
        sock::socketListen(_fd, 4);
        _port = sock::socketLocalPort(_fd);
        std::thread([this] { serve(); }).detach();
    }
    int port() const { return _port; }
    void respondWith(std::string response)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _response = std::move(response);
    }

private:
    void serve()
    {
        for (;;) {
            const int client = sock::socketAccept(_fd);
            if (client < 0)
                continue;
            // The request ends at its empty line (a GET carries no body).
            std::string request;
            char buffer[2048];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = sock::socketRecv(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            std::string response;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                response = _response;
            }
            for (size_t sent = 0; sent < response.size();) {
                const int n = sock::socketSend(client, response.data() + sent, response.size() - sent);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            sock::socketClose(client);
        }
    }

    int _fd = -1;
    int _port = 0;
    std::mutex _mutex;
    std::string _response;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    static Server* server = new Server;
    static HTTP::Client* client = [] {
        // Every request, redirects to other hosts too, goes to the server of the target.
        auto* c = new HTTP::Client;
        c->setProxy("127.0.0.1", server->port());
        return c;
    }();
    if (size > 8192)
        return 0;
    server->respondWith(std::string(reinterpret_cast<const char*>(data), size));
    KSSharedPtr<HTTP::MemoryRequest> request(
        new HTTP::MemoryRequest("http://127.0.0.1:" + std::to_string(server->port()) + "/fuzz"));
    client->makeRequest(request);
    client->waitFor(request, 500);
    (void)request->responseCode();
    (void)request->responseReason();
    (void)request->responseBody();
    return 0;
}
