#pragma once
// AVfdmSocket: the one network endpoint of the Tessim library. As a client it sends output
// lines or packets to a host over TCP or UDP; as a server it listens: over TCP it serves one
// interactive client at a time (greeting it with the prompt), over UDP it takes datagrams
// from one configured sender. It also builds the comma-separated text lines of the socket
// output. Every receive and accept is non-blocking; the only wait is WaitUntilReadable, and
// it is bounded.
//
// Safety: servers bind the address of the user's settings (127.0.0.1 by default); a client
// reaches only loopback hosts or hosts the user's settings name. Both handles are closed when
// the socket goes, so replacing it at a reset leaks nothing. "No socket" is -1.
//
// Errors: every failure of a constructor is reported once on standard error and leaves
// IsConnected false; send failures are reported with the prefix "send" and otherwise ignored.
// Threads: the executive's thread.

#include "keelson/platform/socket.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

#include <string>

namespace Tessim {

class AVfdmSocket : public AVTesBase
{
public:
    enum ProtocolType { ptUDP = 0, ptTCP = 1 };
    static constexpr const char* kGreeting = "Connected to Tessim server\nTessim> ";
    static constexpr const char* kPrompt = "Tessim> ";

    /// A client connected to host:port.
    AVfdmSocket(const std::string& host, int port, int protocol);
    /// A server on `port` of the settings' bind address.
    AVfdmSocket(int port, int protocol);
    ~AVfdmSocket() override;
    AVfdmSocket(const AVfdmSocket&) = delete;
    AVfdmSocket& operator=(const AVfdmSocket&) = delete;

    // Line building.
    void Clear() { _line.clear(); }
    void Clear(const std::string& text)
    {
        _line = text;
        _line += ' ';
    }
    void Append(const std::string& text);
    void Append(const char* text) { Append(std::string(text)); }
    void Append(double number);
    void Append(long number);
    /// Sends the line and a line feed in one send; the line is kept.
    void Send();
    const std::string& Line() const { return _line; }
    /// The line being built, for appending text as it stands.
    std::string& Text() { return _line; }

    /// Sends raw bytes in one send (one datagram over UDP).
    void Send(const char* data, int length);
    /// Everything that has arrived (TCP: accepting and greeting a new client first; UDP: one
    /// datagram from the allowed sender); empty text when nothing did. Never waits. A client
    /// that closed its side after sending is dropped at the next call, so what it sent is
    /// answered first.
    std::string Receive();
    /// The text and the prompt to the client; the count of the text's send, -1 without one.
    int Reply(const std::string& text);
    /// Drops the client; the next Receive accepts a new one.
    void Close();
    /// Waits up to `timeoutMs` for the connected client to send something (or leave); returns
    /// at once without a client.
    void WaitUntilReadable(int timeoutMs);
    /// UDP server: only datagrams from this host are taken (127.0.0.1 unless set).
    bool SetAllowedSender(const std::string& host);

    bool IsConnected() const { return _connected; }
    bool HasClient() const { return _client >= 0; }
    /// The local port (a server bound to port 0 gets one of the system's choosing).
    int GetLocalPort() const { return keelson::platform::socketLocalPort(_fd); }

private:
    void CloseClient();

    int _fd = -1;
    int _client = -1;
    int _protocol = ptTCP;
    bool _server = false;
    bool _connected = false;
    bool _peerClosed = false;
    keelson::platform::NetAddress _address;
    keelson::platform::NetAddress _sender;
    std::string _line;
};

} // namespace Tessim
