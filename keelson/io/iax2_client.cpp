/*
 * Speaks the client side of IAX2 over one UDP socket: it places calls, keeps registrations alive
 * and carries voice. Calls and registrations share one session table, whose first _lines entries
 * are fixed call slots and whose later entries are registrations. The public calls send the first
 * frame of an exchange; poll(), run by the owner or by the processing thread, reads the replies,
 * resends what is unacknowledged, renews registrations and moves voice. _mutex guards the sessions
 * and _callbackMutex the three callbacks. Events and sound are gathered under _mutex and handed
 * out after it is released. initialize() has to succeed before anything can be sent.
 */
#include "keelson/io/iax2_client.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

using namespace keelson::iax2;

namespace {

// With four tries in all, a frame leaves at about 0, 1, 2 and 3 seconds, and its session is given
// up at about 4.
constexpr int64_t kRetransmitMs = 1000;
constexpr int kMaxTries = 4;
constexpr int64_t kVoiceFrameMs = 20;
constexpr uint16_t kRefreshSeconds = 60;

using MediaList = std::vector<std::pair<int, std::pair<uint32_t, std::string>>>;

bool samePeer(const keelson::platform::NetAddress& a, const keelson::platform::NetAddress& b)
{
    return a.getIP() == b.getIP() && a.getPort() == b.getPort();
}

// Whether a frame numbered `oseqno` is acknowledged by a peer expecting `iseqno` next.
bool acknowledged(uint8_t oseqno, uint8_t iseqno) { return uint8_t(iseqno - oseqno - 1) < 128; }

// Leaves `out` untouched on failure. Callers run this before taking _mutex, so a slow look-up does
// not hold up poll().
bool resolve(const std::string& host, int port, keelson::platform::NetAddress& out)
{
    keelson::IPAddress address(host, port);
    if (!address.isValid())
        return false;
    out = address.getAddr();
    return true;
}

} // namespace

KSIAX2Client::KSIAX2Client() = default;

KSIAX2Client::~KSIAX2Client() { shutdown(); }

// The steady clock does not jump when the wall clock is set, so resend, renewal and voice
// intervals stay true.
int64_t KSIAX2Client::nowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Returns 0 when the socket is open already, and then the earlier number of lines stays in force;
// -1 means the socket could not be opened or bound. Port 0 lets the system choose a free local
// port.
int KSIAX2Client::initialize(int lines)
{
    std::lock_guard lock(_mutex);
    if (_socket.isOpen())
        return 0;
    if (!_socket.open(false) || _socket.bind("", 0) < 0) {
        _socket.close();
        return -1;
    }
    // poll() reads until recvfrom() fails, with _mutex held; a blocking socket would stop it there
    // once the queue is empty.
    _socket.setBlocking(false);
    _lines = std::max(1, lines);
    // The slots at the front never move, so a line number is simply an index; registerAccount()
    // appends behind them.
    _sessions.assign(size_t(_lines), Session{});
    return 0;
}

// The order matters. Calls are hung up while the socket can still send, and the thread is joined
// before _mutex is taken here, because poll() needs that lock to finish its round.
void KSIAX2Client::shutdown()
{
    dumpAllCalls();
    stopProcessingThread();
    std::lock_guard lock(_mutex);
    _sessions.clear();
    _socket.close();
}

void KSIAX2Client::setEventCallback(EventCallback callback)
{
    std::lock_guard lock(_callbackMutex);
    _events = std::move(callback);
}

void KSIAX2Client::setMediaSource(MediaSource source)
{
    std::lock_guard lock(_callbackMutex);
    _source = std::move(source);
}

void KSIAX2Client::setMediaSink(MediaSink sink)
{
    std::lock_guard lock(_callbackMutex);
    _sink = std::move(sink);
}

void KSIAX2Client::setCallerId(const std::string& name, const std::string& number)
{
    std::lock_guard lock(_mutex);
    _callerName = name;
    _callerNumber = number;
}

void KSIAX2Client::setFormats(uint32_t preferred, uint32_t allowed)
{
    std::lock_guard lock(_mutex);
    _preferred = preferred;
    // The preferred format is always among those offered: preferred 4 with allowed 2 gives 6.
    _allowed = allowed | preferred;
}

bool KSIAX2Client::startProcessingThread()
{
    if (_running || !_socket.isOpen())
        return false;
    _running = true;
    // _running is checked between rounds, so stopProcessingThread() waits for the current poll()
    // to end, including its wait of up to 10 ms and any callbacks it runs.
    _thread = std::thread([this] {
        while (_running)
            poll(10);
    });
    return true;
}

void KSIAX2Client::stopProcessingThread()
{
    _running = false;
    if (_thread.joinable())
        _thread.join();
}

// Takes "user:password@host[:port]/number". The last "@" and the first ":" are the separators, so
// a password may hold both: "u:a:b@c@pbx:5000/100" gives user "u", password "a:b@c", host "pbx",
// port 5000 and number "100". The user may be empty, but host and number may not. On false, `out`
// may be partly filled.
bool KSIAX2Client::parseDialString(const std::string& text, Dial& out)
{
    const size_t at = text.rfind('@');
    if (at == std::string::npos)
        return false;
    const std::string credentials = text.substr(0, at), rest = text.substr(at + 1);
    const size_t colon = credentials.find(':');
    const size_t slash = rest.find('/');
    if (colon == std::string::npos || slash == std::string::npos)
        return false;
    out.user = credentials.substr(0, colon);
    out.password = credentials.substr(colon + 1);
    std::string host = rest.substr(0, slash);
    out.number = rest.substr(slash + 1);
    out.port = kDefaultPort;
    const size_t portColon = host.rfind(':');
    if (portColon != std::string::npos) {
        const std::string port = host.substr(portColon + 1);
        // At most five digits keep std::stoi from throwing or overflowing; a value such as 99999
        // gets through here and is refused by the range check at the end.
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit))
            return false;
        out.port = std::stoi(port);
        host = host.substr(0, portColon);
    }
    out.host = host;
    return !out.host.empty() && !out.number.empty() && out.port > 0 && out.port < 65536;
}

// Numbers run from 1 to 32767 and then start at 1 again (32767 % 32767 + 1). Zero is left out
// because it stands for "not known yet" in remoteCall. Needs _mutex, since it scans the sessions
// for numbers in use.
uint16_t KSIAX2Client::nextCallNumber()
{
    for (;;) {
        _lastCallNumber = uint16_t(_lastCallNumber % 0x7fff + 1);
        bool used = false;
        for (const Session& s : _sessions)
            used = used || (s.inUse && s.localCall == _lastCallNumber);
        if (!used)
            return _lastCallNumber;
    }
}

KSIAX2Client::Session* KSIAX2Client::sessionFor(uint16_t localCall)
{
    for (Session& s : _sessions)
        if (s.inUse && s.localCall == localCall)
            return &s;
    return nullptr;
}

// Gives -1 for a registration, which sits behind the call slots. `s` has to be the element inside
// _sessions, not a copy, because the index comes from its address.
int KSIAX2Client::lineOf(const Session& s) const
{
    const int i = int(&s - _sessions.data());
    return i < _lines ? i : -1;
}

// Never below 1, because send() takes a timestamp of 0 as "not set" and fills in its own.
uint32_t KSIAX2Client::timestamp(const Session& s) const { return uint32_t(std::max<int64_t>(1, nowMs() - s.startMs)); }

// Fills in call numbers and sequence numbers, then sends. A reliable frame uses up one oseqno and
// stays in `pending` until the peer acknowledges it or the session ends; an unreliable one carries
// the current oseqno without using it up. Needs _mutex.
void KSIAX2Client::send(Session& s, FullFrame f, bool reliable)
{
    f.sourceCall = s.localCall;
    f.destinationCall = s.remoteCall;
    if (!f.timestamp)
        f.timestamp = timestamp(s);
    f.oseqno = s.oseqno;
    f.iseqno = s.iseqno;
    const std::string bytes = encode(f);
    if (reliable) {
        ++s.oseqno;
        // The encoded bytes are kept, not the frame, so a resend repeats the same sequence numbers
        // and timestamp. The 1 counts the sending that follows below.
        s.pending.push_back({f.oseqno, bytes, nowMs(), 1});
    }
    _socket.sendto(bytes.data(), int(bytes.size()), s.peer);
}

void KSIAX2Client::sendAck(Session& s, const FullFrame& acked)
{
    FullFrame ack;
    ack.type = IAX;
    ack.subclass = ACK;
    // The acknowledgement repeats the timestamp of the frame it answers, so the peer can tell
    // which one is meant.
    ack.timestamp = acked.timestamp;
    send(s, ack, false);
}

void KSIAX2Client::sendHangup(Session& s, const std::string& cause)
{
    FullFrame f;
    f.type = IAX;
    f.subclass = HANGUP;
    f.add(IE_CAUSE, cause);
    // Sent once and not kept for resending: the callers end the session straight afterwards, which
    // drops its pending frames.
    send(s, f, false);
}

// For a call, the slot is reset to a free one, so `s` no longer describes the call afterwards and
// anything needed from it must be read before. A registration keeps its entry and id, and
// isRegistered() then gives false. The event is only queued here; the caller dispatches it after
// unlocking.
void KSIAX2Client::endSession(Session& s, const std::string& why, std::vector<Event>& events)
{
    const int line = lineOf(s);
    if (s.registration) {
        events.push_back({EVENT_REGISTRATION, 0, -1, 0, why});
        s.registered = false;
        // A registration stays known by its id; it is tried again by nobody.
        s.pending.clear();
        s.state = CALL_FREE;
        return;
    }
    events.push_back({EVENT_STATE, 0, line, CALL_FREE, why});
    s = Session{};
}

int KSIAX2Client::registerAccount(const std::string& user, const std::string& password, const std::string& server)
{
    std::string host = server;
    int port = kDefaultPort;
    const size_t colon = server.rfind(':');
    if (colon != std::string::npos) {
        const std::string p = server.substr(colon + 1);
        if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), ::isdigit))
            return -1;
        port = std::stoi(p);
        host = server.substr(0, colon);
    }
    keelson::platform::NetAddress peer;
    if (user.empty() || host.empty() || !resolve(host, port, peer))
        return -1;
    std::lock_guard lock(_mutex);
    if (!_socket.isOpen())
        return -1;
    Session s;
    s.inUse = true;
    s.registration = true;
    // The id comes from a counter and not from the position, which shifts when an earlier
    // registration is erased.
    s.id = _nextRegistration++;
    s.localCall = nextCallNumber();
    s.peer = peer;
    s.user = user;
    s.password = password;
    s.startMs = nowMs();
    _sessions.push_back(s);
    // Sends through the stored element, so that the pending frame is recorded in the session
    // poll() looks at, not in the local copy.
    sendRegistration(_sessions.back(), "");
    return _sessions.back().id;
}

// Used for the first request and for renewals with an empty `md5`, and again with the digest once
// the server has sent a challenge.
void KSIAX2Client::sendRegistration(Session& s, const std::string& md5)
{
    FullFrame f;
    f.type = IAX;
    f.subclass = REGREQ;
    f.add(IE_USERNAME, s.user);
    if (!md5.empty())
        f.add(IE_MD5_RESULT, md5);
    f.add16(IE_REFRESH, kRefreshSeconds);
    send(s, f);
}

void KSIAX2Client::unregisterAccount(int id)
{
    std::lock_guard lock(_mutex);
    // The search starts behind the call slots, so the erase moves later registrations only and
    // line numbers stay valid.
    for (size_t i = size_t(_lines); i < _sessions.size(); ++i)
        if (_sessions[i].inUse && _sessions[i].id == id) {
            _sessions.erase(_sessions.begin() + long(i));
            return;
        }
}

bool KSIAX2Client::isRegistered(int id) const
{
    std::lock_guard lock(_mutex);
    for (const Session& s : _sessions)
        if (s.inUse && s.registration && s.id == id)
            return s.registered;
    return false;
}

// Returns the line as soon as the first frame is sent, or -1 for a bad dial string, an unresolved
// host, a closed socket or no free line. Whether the call is accepted or answered shows later
// through events and callState().
int KSIAX2Client::call(const std::string& dialString)
{
    Dial dial;
    if (!parseDialString(dialString, dial))
        return -1;
    keelson::platform::NetAddress peer;
    if (!resolve(dial.host, dial.port, peer))
        return -1;
    std::lock_guard lock(_mutex);
    if (!_socket.isOpen())
        return -1;
    for (int line = 0; line < _lines; ++line) {
        Session& s = _sessions[size_t(line)];
        if (s.inUse)
            continue;
        // Starts from a blank session, so that sequence numbers, the peer's call number and the
        // voice state of an earlier call cannot leak into this one.
        s = Session{};
        s.inUse = true;
        s.state = CALL_CALLING;
        s.localCall = nextCallNumber();
        s.peer = peer;
        s.user = dial.user;
        s.password = dial.password;
        s.number = dial.number;
        s.startMs = nowMs();
        FullFrame f;
        f.type = IAX;
        f.subclass = NEW;
        f.add16(IE_VERSION, 2);
        f.add(IE_CALLED_NUMBER, dial.number);
        f.add(IE_CALLING_NUMBER, _callerNumber);
        f.add(IE_CALLING_NAME, _callerName);
        if (!dial.user.empty())
            f.add(IE_USERNAME, dial.user);
        f.add32(IE_FORMAT, _preferred);
        f.add32(IE_CAPABILITY, _allowed);
        send(s, f);
        return line;
    }
    return -1;
}

void KSIAX2Client::dumpCall(int line)
{
    std::vector<Event> events;
    {
        std::lock_guard lock(_mutex);
        if (line < 0 || line >= _lines || !_sessions[size_t(line)].inUse)
            return;
        Session& s = _sessions[size_t(line)];
        // The hangup goes first, because endSession() wipes the peer address and call numbers it
        // is sent with.
        sendHangup(s, "Dumped Call");
        endSession(s, "hung up", events);
    }
    dispatch(events);
}

void KSIAX2Client::dumpAllCalls()
{
    for (int line = 0; line < _lines; ++line)
        dumpCall(line);
}

KSIAX2Client::CallState KSIAX2Client::callState(int line) const
{
    std::lock_guard lock(_mutex);
    return line >= 0 && line < _lines ? _sessions[size_t(line)].state : CALL_FREE;
}

uint32_t KSIAX2Client::callFormat(int line) const
{
    std::lock_guard lock(_mutex);
    return line >= 0 && line < _lines ? _sessions[size_t(line)].format : 0;
}

// The callback is copied under its lock and called without it. Callers have released _mutex by
// then, so the callback may use methods such as callState() or dumpCall(), which take that lock.
void KSIAX2Client::dispatch(std::vector<Event>& events)
{
    if (events.empty())
        return;
    EventCallback callback;
    {
        std::lock_guard lock(_callbackMutex);
        callback = _events;
    }
    if (callback)
        for (const Event& e : events)
            callback(e);
    events.clear();
}

// Answers with the MD5 digest of challenge and password, as a new registration request or as a
// reply in the call. Returns false after ending the session when MD5 is not offered or the
// challenge is missing; a missing method list counts as 0 and is refused too.
bool KSIAX2Client::answerChallenge(Session& s, const FullFrame& f, uint8_t replySubclass, std::vector<Event>& events)
{
    const uint32_t methods = f.number(IE_AUTHMETHODS, 0);
    if (!(methods & AUTH_MD5) || !f.find(IE_CHALLENGE)) {
        // Plain text would send the password as it stands: refused.
        KS_LOG(KS_IO, KS_WARN, "IAX2: the server offers no MD5 authentication; not sending the password");
        sendHangup(s, "No acceptable authentication");
        endSession(s, "no acceptable authentication", events);
        return false;
    }
    const std::string md5 = md5Response(f.text(IE_CHALLENGE), s.password);
    if (replySubclass == REGREQ) {
        sendRegistration(s, md5);
    } else {
        FullFrame reply;
        reply.type = IAX;
        reply.subclass = replySubclass;
        reply.add(IE_MD5_RESULT, md5);
        send(s, reply);
    }
    return true;
}

// Takes one full frame already matched to its session: it drops acknowledged frames from
// `pending`, checks the sequence number, then acts on the type. Frames are acted on strictly in
// order and once each. Needs _mutex; events and sound are queued for poll() to deliver.
void KSIAX2Client::handleFrame(Session& s, const FullFrame& f, std::vector<Event>& events, MediaList& media)
{
    // Everything the peer has seen of ours is done with.
    s.pending.erase(std::remove_if(s.pending.begin(), s.pending.end(),
                                   [&](const Pending& p) { return acknowledged(p.oseqno, f.iseqno); }),
                    s.pending.end());
    // These return before the sequence check and are not acknowledged; answering an ACK with an
    // ACK would never end.
    if (f.type == IAX && (f.subclass == ACK || f.subclass == INVAL || f.subclass == VNAK))
        return;
    // With iseqno 5, a frame numbered 4 gives 0 below and is acknowledged again, since our first
    // ACK may have been lost. One numbered 6 gives 254: it is dropped without an ACK, so that the
    // peer sends it again.
    if (f.oseqno != s.iseqno) {
        // A frame seen before is acknowledged again; one from ahead waits for its turn.
        if (uint8_t(s.iseqno - f.oseqno - 1) < 128)
            sendAck(s, f);
        return;
    }
    // The peer's number is learnt from its first accepted frame and has to be set before any
    // reply, which carries it as the destination.
    if (s.remoteCall == 0)
        s.remoteCall = f.sourceCall;
    // Raised before the replies below, because their iseqno tells the peer which frame is expected
    // next.
    ++s.iseqno;

    const int line = lineOf(s);
    if (f.type == IAX) {
        switch (f.subclass) {
        case PING:
        case POKE:
        case LAGRQ: {
            // Answered with the asker's timestamp, which is what it measures by.
            FullFrame answer;
            answer.type = IAX;
            answer.subclass = f.subclass == LAGRQ ? LAGRP : PONG;
            answer.timestamp = f.timestamp;
            // No separate ACK is needed: this answer already carries the raised iseqno.
            send(s, answer);
            return;
        }
        case AUTHREQ:
            // Acknowledged first, since answerChallenge() may end the session and wipe the numbers
            // an ACK needs.
            sendAck(s, f);
            answerChallenge(s, f, AUTHREP, events);
            return;
        case REGAUTH:
            sendAck(s, f);
            answerChallenge(s, f, REGREQ, events);
            return;
        case ACCEPT:
            sendAck(s, f);
            s.format = f.number(IE_FORMAT, _preferred);
            s.state = CALL_ACCEPTED;
            events.push_back({EVENT_STATE, 0, line, CALL_ACCEPTED, "accepted"});
            return;
        case REGACK:
            sendAck(s, f);
            s.registered = true;
            s.pending.clear();
            // Renews after 80 % of the granted time, so that the old registration still holds
            // meanwhile: 60 seconds times 800 gives 48000 ms. The lower bound of 1 keeps a granted
            // 0 from renewing without a pause.
            s.renewAtMs = nowMs() + int64_t(std::max<uint32_t>(1, f.number(IE_REFRESH, kRefreshSeconds))) * 800;
            events.push_back({EVENT_REGISTRATION, 0, -1, 1, "registered"});
            return;
        case REGREJ:
        case REJECT:
        case HANGUP:
            sendAck(s, f);
            endSession(s, f.text(IE_CAUSE).empty() ? "ended by the server" : f.text(IE_CAUSE), events);
            return;
        default:
            sendAck(s, f);
            return;
        }
    }
    sendAck(s, f);
    if (f.type == CONTROL) {
        if (f.subclass == CTRL_ANSWER) {
            s.state = CALL_UP;
            events.push_back({EVENT_STATE, 0, line, CALL_UP, "answered"});
        } else if (f.subclass == CTRL_HANGUP || f.subclass == CTRL_BUSY || f.subclass == CTRL_CONGESTION) {
            endSession(s, "ended by the server", events);
        }
    } else if (f.type == TEXT) {
        std::string text = f.payload;
        // Trailing NUL bytes are cut off, so the event carries the bare text.
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        events.push_back({EVENT_TEXT, TEXT_CALL, line, 0, text});
    } else if (f.type == VOICE) {
        // Mini frames carry no format of their own, so the one from the last full voice frame is
        // kept for them.
        s.format = f.subclass;
        media.push_back({line, {f.subclass, f.payload}});
    }
}

// Decodes one datagram and finds its session, counting in _refused what does not decode or match.
// A full frame names our call number; its sender's address must match too, and so must the peer's
// call number once known. Needs _mutex.
void KSIAX2Client::handleDatagram(const uint8_t* data, size_t length, const keelson::platform::NetAddress& from,
                                  std::vector<Event>& events, MediaList& media)
{
    const Decoded d = decode(data, length);
    if (d.error != DecodeError::NONE) {
        ++_refused;
        return;
    }
    if (!d.full) {
        Session* s = nullptr;
        // A mini frame holds only the sender's call number, which two servers may both use, so the
        // address decides as well. Sound is taken this way only for answered calls.
        for (Session& candidate : _sessions)
            if (candidate.inUse && candidate.state == CALL_UP && candidate.remoteCall == d.mini.sourceCall &&
                samePeer(candidate.peer, from))
                s = &candidate;
        if (!s) {
            ++_refused;
            return;
        }
        media.push_back({lineOf(*s), {s->format, d.mini.payload}});
        return;
    }
    Session* s = sessionFor(d.frame.destinationCall);
    if (!s || !samePeer(s->peer, from) || (s->remoteCall && s->remoteCall != d.frame.sourceCall)) {
        ++_refused;
        return;
    }
    handleFrame(*s, d.frame, events, media);
}

// One round: wait for input, read and handle what has arrived, resend and renew, then deliver
// events, received sound and outgoing voice. No callback runs with a lock held.
void KSIAX2Client::poll(int timeoutMs)
{
    if (!_socket.isOpen())
        return;
    {
        // Waits without _mutex, so that calls from other threads are not held up for the time-out.
        keelson::Socket* reads[] = {&_socket, nullptr};
        keelson::Socket::select(reads, nullptr, timeoutMs);
    }
    std::vector<Event> events;
    MediaList received;
    std::vector<std::pair<int, uint32_t>> sending;  // answered calls due for a voice frame
    {
        std::lock_guard lock(_mutex);
        // One byte more than the limit, so that a datagram over it shows up as too long and is not
        // cut down to a length that fits.
        uint8_t buffer[kMaxDatagram + 1];
        for (;;) {
            keelson::platform::NetAddress from;
            const int got = _socket.recvfrom(buffer, int(sizeof buffer), from);
            if (got < 0)
                break;
            handleDatagram(buffer, size_t(got), from, events, received);
        }
        const int64_t now = nowMs();
        for (Session& s : _sessions) {
            if (!s.inUse)
                continue;
            bool givenUp = false;
            for (Pending& p : s.pending) {
                if (now - p.sentMs < kRetransmitMs)
                    continue;
                if (p.tries >= kMaxTries) {
                    givenUp = true;
                    break;
                }
                // The header's R bit marks the copy.
                std::string again = p.bytes;
                again[2] = char(uint8_t(again[2]) | 0x80);
                _socket.sendto(again.data(), int(again.size()), s.peer);
                p.sentMs = now;
                ++p.tries;
            }
            // Done after the loop, because endSession() clears the very list the loop walks
            // through.
            if (givenUp)
                endSession(s, "no answer from the server", events);
            if (s.registration && s.registered && s.renewAtMs && now >= s.renewAtMs) {
                // A new exchange on a new call number, as the first one.
                s.renewAtMs = 0;
                // The old number still counts as in use here, so the new one differs from it and
                // late frames of the old exchange no longer find this session.
                s.localCall = nextCallNumber();
                s.remoteCall = 0;
                s.oseqno = s.iseqno = 0;
                s.startMs = now;
                sendRegistration(s, "");
            }
        }
        // At most one frame per line falls due in a round; time lost to a late poll() is not made
        // up with a burst.
        if (now - _lastVoiceMs >= kVoiceFrameMs) {
            _lastVoiceMs = now;
            for (int line = 0; line < _lines; ++line)
                if (_sessions[size_t(line)].state == CALL_UP)
                    sending.push_back({line, _sessions[size_t(line)].format});
        }
    }
    // Events go out before the sound, so the owner hears that a call was answered before its first
    // voice arrives from the same round.
    dispatch(events);

    MediaSource source;
    MediaSink sink;
    {
        std::lock_guard lock(_callbackMutex);
        source = _source;
        sink = _sink;
    }
    if (sink)
        for (const auto& m : received)
            sink(m.first, m.second.first, m.second.second);
    if (!source)
        return;
    for (const auto& [line, format] : sending) {
        std::string payload;
        if (!source(line, format, payload) || payload.empty())
            continue;
        std::lock_guard lock(_mutex);
        Session& s = _sessions[size_t(line)];
        // Checked again because the call may have ended while the lock was released for the
        // callbacks and the source.
        if (s.state != CALL_UP)
            continue;
        const uint32_t ts = timestamp(s);
        // A mini frame carries only the low 16 bits of the timestamp. The first frame, and the one
        // after those bits wrap, go out in full so the peer knows the upper bits and the format:
        // from 65530 to 65550 the low part falls to 14, which is below 65530.
        if (!s.fullVoiceSent || (ts & 0xffff) < (s.lastVoiceTs & 0xffff)) {
            FullFrame f;
            f.type = VOICE;
            f.subclass = format;
            f.timestamp = ts;
            f.payload = payload;
            send(s, f);
            s.fullVoiceSent = true;
        } else {
            // Mini frames take no sequence number and are not kept for resending; a lost one is
            // simply missing from the sound.
            MiniFrame m;
            m.sourceCall = s.localCall;
            m.timestamp = uint16_t(ts & 0xffff);
            m.payload = payload;
            const std::string bytes = encode(m);
            _socket.sendto(bytes.data(), int(bytes.size()), s.peer);
        }
        s.lastVoiceTs = ts;
    }
}
