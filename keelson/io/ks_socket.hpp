#pragma once
// KSSocket: the I/O channel over a TCP or UDP socket, for the I/O protocols, a legacy flight
// model and the voice radio. Opened for input (or both ways) a TCP channel is a server that
// serves one client at a time; a UDP one a bound receiver. Opened for output it is a client
// connected to its host. Reads poll with the channel's time-out (0 by default) so a protocol
// can call them every frame; readline assembles lines from whatever bytes have arrived.
//
// Safety: a server with no host binds 127.0.0.1; it takes connections or datagrams from
// another machine only when its host names an address to bind ("0.0.0.0" for every one),
// and then says so in a warning.
// Writes never wait for the peer: a short send reports what went out. A client that has
// closed is noticed and dropped, so the next one is taken.
//
// Errors are logged (class io) and reported by the result; nothing is thrown.
// Threads: one thread uses a channel at a time.

#include "keelson/io/iochannel.hpp"
#include "keelson/io/socket.hpp"
#include "keelson/platform/socket.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class KSSocket : public KSIOChannel
{
public:
    /// Bytes readline holds at most; a longer line is handed out cut.
    static constexpr int kLineCapacity = 16384;

    /// Style "tcp" or "udp" (exactly; anything else is logged and taken as "udp"). The port
    /// is read when the channel opens: 1 to 65535, or for a channel that listens also 0, ""
    /// or "any" (a free port); open fails on anything else.
    KSSocket(const std::string& host, const std::string& port, const std::string& style);
    ~KSSocket() override;

    /// The wait of each read for input, in milliseconds.
    void setTimeout(int milliseconds) { _pollTimeoutMs = milliseconds; }

    bool open(int direction) override;
    /// One poll, then one receive of up to length bytes: the count (one datagram for UDP);
    /// -2 when nothing waits; 0 on the call that accepts a client, or when it has closed.
    int read(char* buffer, int length) override;
    /// One line with its newline, zero-ended within length bytes: the length of the whole
    /// line consumed (length or more when the copy was cut); 0 when no line is complete.
    int readline(char* buffer, int length) override;
    /// One send, never waiting: the count sent (0 when the socket took nothing).
    int write(const char* buffer, int length) override;
    int writestring(const char* text) override;
    bool close() override;

    /// The local port of the main socket (0 when not bound), for users of port 0.
    int getLocalPort() const { return _mainSocket.getLocalPort(); }
    bool hasClient() const { return bool(_clientSocket); }
    int getPortNumber() const { return _portNumber; }
    bool isTcp() const { return _tcpStyle; }

private:
    bool make_server_socket();
    bool make_client_socket();
    /// Waits for input on the client (or the main socket) and accepts a waiting client:
    /// positive when input waits, 0 when a client was accepted, -2 on time-out, -1 on error.
    int poll();
    bool setNonBlocking();
    void dropClient();
    /// One receive into the line buffer; drops a client found closed.
    void fillLineBuffer();

    std::string _hostName;
    std::string _portText;
    std::array<char, kLineCapacity> _lineBuffer;
    int _lineLength = 0;
    keelson::Socket _mainSocket;
    std::unique_ptr<keelson::Socket> _clientSocket;
    uint16_t _portNumber = 0;
    bool _tcpStyle = false;
    bool _serverRole = false;
    bool _dataSeen = false;
    bool _nonBlocking = false;
    int _pollTimeoutMs = 0;
    keelson::platform::PollSet _pollSet;
};
