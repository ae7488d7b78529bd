#pragma once
// A speech-server voice: a TCP client of a Festival server (host and port of the voice
// manager) that sends every message as a Festival expression ending in CR LF and lets the
// server speak it.
//
// The exchange: "(+ 1 2)" as handshake, answered by a reply beginning "LP"; then the voice's
// `preamble` (when set) and its volume, pitch and speed settings; then, in queue order, each
// changed setting and each message. A message is sent as (SayText "...") with its double
// quotes and backslashes escaped; only with the manager's allow-festival-commands set does a
// message beginning with "(" go out as a command of its own.
//
// The server's replies are read and discarded before each send, so that it never stalls on a
// full socket; a server that closes, fails a send or sends more than kFloodBytes between two
// messages is dropped with a message. A lost server is reconnected (handshake, preamble,
// settings) when the next message comes, at most once every kReconnectSeconds of the
// manager's clock; a message that cannot be sent is logged as dropped.
//
// Threads: the constructor and update() run on the main thread, utter() on the manager's
// worker, which owns the socket after construction.

#include "src/Sound/voice.hpp"

#include "keelson/io/ks_socket.hpp"

#include <atomic>
#include <memory>
#include <string>

class AVFestivalVoice : public AVVoiceMgr::AVVoice
{
public:
    static constexpr int kTimeoutMs = 6000;
    static constexpr int kFloodBytes = 65536;
    static constexpr double kReconnectSeconds = 10.0;

    /// Connects and configures; throws ks_exception "no connection to `host:port'" or
    /// "unexpected or no response from `host:port'..." when the server is not there.
    AVFestivalVoice(AVVoiceMgr* mgr, KSPropertyNode* node);
    ~AVFestivalVoice() override;

    void utter(const AVVoiceMgr::Message& message) override;
    void update(double dt) override;

    void sendVolume(double value);
    void sendPitch(double value);
    void sendSpeed(double value);

    /// The parameter commands, the value in the default formatting of a double.
    static std::string volumeCommand(double value);
    static std::string pitchCommand(double value);
    static std::string speedCommand(double value);
    /// "(SayText "<text>")" with the text's double quotes and backslashes escaped.
    static std::string sayText(const std::string& text);

    bool connected() const { return bool(_socket); }

private:
    /// Socket opened and handshake answered; an empty pointer otherwise (reason in `why`).
    std::unique_ptr<KSSocket> connect(std::string& why);
    /// Reads what the server sent; false when it closed or floods (the socket is dropped).
    bool drain();
    /// Sends one line; false when the server is gone (the socket is dropped).
    bool send(const std::string& line);
    /// After a loss: reconnect when the last attempt is old enough.
    bool reconnect();
    void lose(const std::string& why);
    std::string where() const;

    std::unique_ptr<KSSocket> _socket;
    std::string _preamble;
    double _lastAttempt = 0.0;
    // The settings last sent, written on the main thread, read by a reconnection.
    std::atomic<double> _volume{0.0};
    std::atomic<double> _pitch{0.0};
    std::atomic<double> _speed{0.0};
    KSPropertyNode_ptr _volumeNode;
    KSPropertyNode_ptr _pitchNode;
    KSPropertyNode_ptr _speedNode;
    KSPropertyNode_ptr _textNode;
};
