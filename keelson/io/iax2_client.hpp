#pragma once
// KSIAX2Client: a small IAX2 client (RFC 5456) for the voice radio: registration with an MD5
// challenge, calls on a few lines (NEW, MD5 authentication, ACCEPT, ANSWER, HANGUP), voice in
// full and mini frames, and text frames, over one UDP socket.
//
// A dial string is "user:password@host[:port]/number". The password never leaves the client
// in the clear: a server that offers only plain-text authentication is refused and the call
// or registration ends with a message. Frames are taken only from the address a call or
// registration was placed with; datagrams that are short, unknown, oversized or from anyone
// else are refused and counted.
//
// Media are bytes in the negotiated format: every 20 ms the client asks the media source for
// the payload of each answered call (nothing: silence, no frame), and hands what arrives to
// the media sink. The codecs and the sound devices live with whoever sets these.
//
// A registration is renewed when four fifths of the time the server granted (REFRESH) have
// passed.
//
// Reliability: full frames carry sequence numbers and are sent again every second until the
// peer's numbers show them received, three times at most; a call whose frames go unanswered
// ends.
//
// Threads: the operations are called from one thread (the owner's); the processing thread
// (or the owner calling poll()) does the network work. The event callback, the media source
// and the media sink run on the processing thread, never under the client's lock, so they
// may call back into the client.

#include "keelson/io/iax2_frame.hpp"
#include "keelson/io/socket.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KSIAX2Client
{
public:
    enum CallState { CALL_FREE, CALL_CALLING, CALL_ACCEPTED, CALL_UP };
    enum EventKind { EVENT_TEXT = 1, EVENT_STATE = 2, EVENT_REGISTRATION = 3 };
    enum TextKind { TEXT_STATUS = 1, TEXT_CALL = 5 };

    struct Event {
        int kind = 0;
        int textKind = 0;    // text events
        int line = -1;       // call events
        int state = 0;       // state events: the new CallState; registration: 1 accepted, 0 refused
        std::string text;
    };
    using EventCallback = std::function<int(const Event&)>;
    using MediaSource = std::function<bool(int line, uint32_t format, std::string& payload)>;
    using MediaSink = std::function<void(int line, uint32_t format, const std::string& payload)>;

    KSIAX2Client();
    ~KSIAX2Client();
    KSIAX2Client(const KSIAX2Client&) = delete;
    KSIAX2Client& operator=(const KSIAX2Client&) = delete;

    /// Opens the socket with `lines` call lines; 0 on success, -1 when no socket can be had.
    int initialize(int lines);
    /// Ends every call, stops the thread, closes the socket.
    void shutdown();
    bool isInitialized() const { return _socket.isOpen(); }

    void setEventCallback(EventCallback callback);
    void setMediaSource(MediaSource source);
    void setMediaSink(MediaSink sink);
    void setCallerId(const std::string& name, const std::string& number);
    void setFormats(uint32_t preferred, uint32_t allowed);

    bool startProcessingThread();
    void stopProcessingThread();
    /// One round of network work: waits up to `timeoutMs` for datagrams, handles them, then
    /// sends what is due (voice, retransmissions).
    void poll(int timeoutMs);

    /// Registers the user with the server ("host[:port]"): a registration id, -1 when the
    /// server cannot be resolved.
    int registerAccount(const std::string& user, const std::string& password, const std::string& server);
    void unregisterAccount(int id);
    bool isRegistered(int id) const;

    /// Places a call: its line, -1 when the dial string does not parse or no line is free.
    int call(const std::string& dialString);
    /// Ends the call on the line (a HANGUP to the peer).
    void dumpCall(int line);
    void dumpAllCalls();
    CallState callState(int line) const;
    uint32_t callFormat(int line) const;

    /// Datagrams refused so far (short, unknown, oversized, from an unknown peer).
    uint64_t refusedDatagrams() const { return _refused.load(); }
    int localPort() const { return _socket.getLocalPort(); }

    /// The parts of a dial string; false when it does not have them all.
    struct Dial {
        std::string user, password, host, number;
        int port = keelson::iax2::kDefaultPort;
    };
    static bool parseDialString(const std::string& text, Dial& out);

private:
    struct Pending {
        uint8_t oseqno = 0;
        std::string bytes;
        int64_t sentMs = 0;
        int tries = 0;
    };
    struct Session {  // a call or a registration
        bool inUse = false;
        bool registration = false;
        int id = 0;  // registration id
        CallState state = CALL_FREE;
        bool registered = false;
        uint16_t localCall = 0;
        uint16_t remoteCall = 0;
        keelson::platform::NetAddress peer;
        std::string user, password, number;
        int64_t startMs = 0;
        uint8_t oseqno = 0;
        uint8_t iseqno = 0;
        uint32_t format = 0;
        bool fullVoiceSent = false;
        uint32_t lastVoiceTs = 0;
        int64_t renewAtMs = 0;  // registrations: when to register again (0: not due)
        std::vector<Pending> pending;
    };

    int64_t nowMs() const;
    uint16_t nextCallNumber();
    Session* sessionFor(uint16_t localCall);
    uint32_t timestamp(const Session& s) const;
    void send(Session& s, keelson::iax2::FullFrame frame, bool reliable = true);
    void sendAck(Session& s, const keelson::iax2::FullFrame& acked);
    void sendHangup(Session& s, const std::string& cause);
    void endSession(Session& s, const std::string& why, std::vector<Event>& events);
    void handleDatagram(const uint8_t* data, size_t length, const keelson::platform::NetAddress& from,
                        std::vector<Event>& events, std::vector<std::pair<int, std::pair<uint32_t, std::string>>>& media);
    void handleFrame(Session& s, const keelson::iax2::FullFrame& f, std::vector<Event>& events,
                     std::vector<std::pair<int, std::pair<uint32_t, std::string>>>& media);
    bool answerChallenge(Session& s, const keelson::iax2::FullFrame& f, uint8_t replySubclass,
                         std::vector<Event>& events);
    void sendRegistration(Session& s, const std::string& md5);
    int lineOf(const Session& s) const;
    void dispatch(std::vector<Event>& events);

    mutable std::mutex _mutex;
    keelson::Socket _socket;
    std::vector<Session> _sessions;  // the call lines first, then registrations
    int _lines = 0;
    int _nextRegistration = 1;
    uint16_t _lastCallNumber = 0;
    std::string _callerName, _callerNumber;
    uint32_t _preferred = keelson::iax2::FORMAT_SPEEX;
    uint32_t _allowed = keelson::iax2::FORMAT_SPEEX | keelson::iax2::FORMAT_ULAW;
    int64_t _lastVoiceMs = 0;
    std::atomic<uint64_t> _refused{0};

    std::mutex _callbackMutex;  // guards the three callbacks
    EventCallback _events;
    MediaSource _source;
    MediaSink _sink;

    std::thread _thread;
    std::atomic<bool> _running{false};
};
