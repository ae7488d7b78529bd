// A stand-in speech server for the voice tests: a TCP listener on 127.0.0.1 and a free port
// that takes one connection at a time, answers the handshake with a reply of its own choosing
// and records every byte it receives. The test waits on what arrives (bounded), never on a
// clock of its own.
#pragma once

#include "keelson/io/socket.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace avsoundtest {

class SpeechPeer
{
public:
    /// `reply`: what the peer answers to the handshake ("" answers nothing and closes).
    explicit SpeechPeer(std::string reply = "LP\n")
        : _reply(std::move(reply))
    {
        _listener.open(true);
        _listener.bind("127.0.0.1", 0);
        _listener.listen(4);
        _port = _listener.getLocalPort();
        _thread = std::thread([this] { run(); });
    }
    ~SpeechPeer()
    {
        {
            std::lock_guard lock(_mutex);
            _done = true;
        }
        _listener.close();
        _thread.join();
    }

    int port() const { return _port; }
    std::string portText() const { return std::to_string(_port); }

    /// Waits until the recording holds `text` (at most ten seconds); the recording so far.
    std::string waitFor(const std::string& text)
    {
        std::unique_lock lock(_mutex);
        _changed.wait_for(lock, std::chrono::seconds(10), [&] { return _bytes.find(text) != std::string::npos; });
        return _bytes;
    }
    /// Waits until the peer has closed `n` connections (at most ten seconds).
    int waitForClosed(int n)
    {
        std::unique_lock lock(_mutex);
        _changed.wait_for(lock, std::chrono::seconds(10), [&] { return _closed >= n; });
        return _closed;
    }
    /// Waits until `n` connections were taken (at most ten seconds).
    int waitForConnections(int n)
    {
        std::unique_lock lock(_mutex);
        _changed.wait_for(lock, std::chrono::seconds(10), [&] { return _connections >= n; });
        return _connections;
    }
    std::string bytes()
    {
        std::lock_guard lock(_mutex);
        return _bytes;
    }
    /// Once the recording holds `seen`, the peer sends `bytes` (a flood, for instance) in one write.
    void sendWhenSeen(std::string seen, std::string bytes)
    {
        std::lock_guard lock(_mutex);
        _sendWhen = std::move(seen);
        _after = std::move(bytes);
    }
    /// Waits until the bytes of sendWhenSeen have been written (at most ten seconds). On the
    /// loopback they are then in the client's receive queue, so its next read takes them whole.
    bool waitUntilSent()
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(10), [&] { return _afterSent; });
    }
    /// Closes each of the next `count` connections once its handshake has been answered.
    void closeAfterHandshake(int count)
    {
        std::lock_guard lock(_mutex);
        _closeAfterHandshake = count;
    }

private:
    bool done()
    {
        std::lock_guard lock(_mutex);
        return _done;
    }

    void run()
    {
        while (!done()) {
            keelson::Socket* reads[] = {&_listener, nullptr};
            if (keelson::Socket::select(reads, nullptr, 100) <= 0)
                continue;
            keelson::Socket client;
            client.setHandle(_listener.accept(nullptr));
            if (!client.isOpen())
                continue;
            {
                std::lock_guard lock(_mutex);
                ++_connections;
            }
            _changed.notify_all();
            serve(client);
            client.close();
            {
                std::lock_guard lock(_mutex);
                ++_closed;
            }
            _changed.notify_all();
        }
    }

    void serve(keelson::Socket& client)
    {
        bool answered = false;
        std::string seen;
        char buffer[4096];
        while (!done()) {
            keelson::Socket* reads[] = {&client, nullptr};
            if (keelson::Socket::select(reads, nullptr, 100) <= 0)
                continue;
            const int got = client.recv(buffer, int(sizeof buffer));
            if (got <= 0)
                return;
            {
                std::lock_guard lock(_mutex);
                _bytes.append(buffer, size_t(got));
            }
            _changed.notify_all();
            seen.append(buffer, size_t(got));
            if (!answered && seen.find("\r\n") != std::string::npos) {
                answered = true;
                if (_reply.empty())
                    return;
                client.send(_reply.data(), int(_reply.size()));
                std::lock_guard lock(_mutex);
                if (_closeAfterHandshake > 0) {
                    --_closeAfterHandshake;
                    return;
                }
            }
            std::string after;
            {
                std::lock_guard lock(_mutex);
                if (!_after.empty() && !_afterSent && seen.find(_sendWhen) != std::string::npos)
                    after = _after;
            }
            if (!after.empty()) {
                client.send(after.data(), int(after.size()));
                {
                    std::lock_guard lock(_mutex);
                    _afterSent = true;
                }
                _changed.notify_all();
            }
        }
    }

    std::string _reply, _sendWhen, _after;
    bool _afterSent = false;
    keelson::Socket _listener;
    int _port = 0;
    std::thread _thread;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::string _bytes;
    int _connections = 0;
    int _closed = 0;
    bool _done = false;
    int _closeAfterHandshake = 0;
};

} // namespace avsoundtest
