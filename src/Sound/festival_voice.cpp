/*
 * Turns text and voice settings into Festival expressions and exchanges them with the server over
 * one TCP connection. The constructor connects and queues the start-up commands; from then on text
 * and changed settings share one queue, which utter() works off message by message. send() empties
 * the socket through drain() before it writes, and a failure in either ends in lose(), which
 * resets the socket. That empty pointer is what makes the next utter() try reconnect().
 */
#include "src/Sound/festival_voice.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <sstream>

namespace {

constexpr const char* kLineEnd = "\r\n";

// Uses the stream's default six significant digits, so 1.0 becomes "1" and 123456.789 becomes
// "123457".
std::string number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

} // namespace

std::string AVFestivalVoice::volumeCommand(double v)
{
    return "(set! default_after_synth_hooks (list (lambda (utt)(utt.wave.rescale utt " + number(v) + " t))))";
}

std::string AVFestivalVoice::pitchCommand(double v)
{
    return "(set! int_lr_params '((target_f0_mean " + number(v) +
           ")(target_f0_std 14)(model_f0_mean 170)(model_f0_std 34)))";
}

std::string AVFestivalVoice::speedCommand(double v) { return "(Parameter.set 'Duration_Stretch " + number(v) + ")"; }

std::string AVFestivalVoice::sayText(const std::string& text)
{
    std::string out = "(SayText \"";
    for (char c : text) {
        // An unescaped quote would end the Lisp string early: the text say "hi" has to go out as
        // (SayText "say \"hi\"").
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\")";
}

AVFestivalVoice::AVFestivalVoice(AVVoiceMgr* mgr, KSPropertyNode* node) : AVVoice(mgr)
{
    _volumeNode = node->getNode("volume", true);
    _pitchNode = node->getNode("pitch", true);
    _speedNode = node->getNode("speed", true);
    _preamble = node->getStringValue("preamble", "");
    KS_LOG(KS_SOUND, KS_INFO, "VOICE: adding `" << node->getStringValue("desc", "<unnamed>") << "' voice");

    std::string why;
    _socket = connect(why);
    _lastAttempt = mgr->elapsed();
    // Nothing has been registered yet, so throwing here leaves no listener behind; the destructor
    // does not run for a constructor that throws.
    if (!_socket)
        throw ks_exception(why);
    KS_LOG(KS_SOUND, KS_INFO, "VOICE: connection to Festival server on " << where() << " established");

    // Queued ahead of the settings, so that the settings sent after it have the last word;
    // reconnect() keeps the same order.
    if (!_preamble.empty())
        queue({_preamble, true});
    sendVolume(_volumeNode->getDoubleValue());
    sendPitch(_pitchNode->getDoubleValue());
    sendSpeed(_speedNode->getDoubleValue());

    // The listener is added last, so no text can enter the queue before the preamble and the
    // settings.
    _textNode = node->getNode("text", true);
    _textNode->addChangeListener(this);
}

AVFestivalVoice::~AVFestivalVoice()
{
    if (_textNode)
        _textNode->removeChangeListener(this);
    if (_socket)
        _socket->close();
}

std::string AVFestivalVoice::where() const { return "`" + _mgr->host() + ":" + _mgr->port() + "'"; }

std::unique_ptr<KSSocket> AVFestivalVoice::connect(std::string& why)
{
    auto socket = std::make_unique<KSSocket>(_mgr->host(), _mgr->port(), "tcp");
    socket->setTimeout(kTimeoutMs);
    if (!socket->open(KS_IO_OUT)) {
        why = "no connection to " + where();
        return {};
    }
    const std::string hello = std::string("(+ 1 2)") + kLineEnd;
    socket->writestring(hello.c_str());
    char reply[3] = {};
    // Only the first two of the three bytes are compared. Whatever else the server answers stays
    // in the socket until the first drain().
    if (socket->read(reply, 3) != 3 || reply[0] != 'L' || reply[1] != 'P') {
        socket->close();
        why = "unexpected or no response from " + where() +
              ". Either it's not\n       Festival listening, or Festival couldn't open a sound device.";
        return {};
    }
    // From here on reads only take what has already arrived.
    socket->setTimeout(0);
    return socket;
}

void AVFestivalVoice::lose(const std::string& why)
{
    KS_LOG(KS_SOUND, KS_WARN, "VOICE: Festival server on " << where() << " dropped: " << why);
    if (_socket)
        _socket->close();
    _socket.reset();
}

bool AVFestivalVoice::drain()
{
    // The content is thrown away; only the count matters. The loop ends when nothing is waiting,
    // when the connection fails, or when the total passes kFloodBytes, which also keeps an endless
    // sender from holding the worker here.
    char buffer[4096];
    int total = 0;
    for (;;) {
        const int got = _socket->read(buffer, int(sizeof buffer));
        if (got == -2)
            return true;  // nothing more has arrived
        if (got <= 0) {
            lose(got == 0 ? "it closed the connection" : "reading its reply failed");
            return false;
        }
        total += got;
        if (total > kFloodBytes) {
            lose("it sent more than " + std::to_string(kFloodBytes) + " bytes at once");
            return false;
        }
    }
}

bool AVFestivalVoice::send(const std::string& line)
{
    if (!drain())
        return false;
    const std::string bytes = line + kLineEnd;
    // A partial write counts as a loss too: the server would hold half an expression, and the next
    // line would be read as its continuation.
    if (_socket->write(bytes.data(), int(bytes.size())) != int(bytes.size())) {
        lose("it takes no more data");
        return false;
    }
    return true;
}

bool AVFestivalVoice::reconnect()
{
    const double now = _mgr->elapsed();
    if (now - _lastAttempt < kReconnectSeconds)
        return false;
    // Noted before the attempt, so a failed one also starts the waiting time: after a try at 100
    // s, a message at 109 s is refused at once and one at 110 s tries again.
    _lastAttempt = now;
    std::string why;
    _socket = connect(why);
    if (!_socket) {
        KS_LOG(KS_SOUND, KS_WARN, "VOICE: " << why);
        return false;
    }
    KS_LOG(KS_SOUND, KS_INFO, "VOICE: connection to Festival server on " << where() << " established again");
    // Sent directly, not queued: the message that caused the reconnection is already being handled
    // and must follow the preamble and settings.
    if (!_preamble.empty() && !send(_preamble))
        return false;
    return send(volumeCommand(_volume)) && send(pitchCommand(_pitch)) && send(speedCommand(_speed));
}

void AVFestivalVoice::utter(const AVVoiceMgr::Message& message)
{
    if (message.text.empty())
        return;
    const bool raw = message.command || (_mgr->allowCommands() && message.text[0] == '(');
    const std::string line = raw ? message.text : sayText(message.text);
    // A message whose send() fails is not repeated on a new connection; the socket is gone by then
    // and the next message reconnects.
    if ((_socket || reconnect()) && send(line))
        return;
    // A lost settings command needs no warning, because reconnect() sends the stored values again.
    if (!message.command)
        KS_LOG(KS_SOUND, KS_WARN, "VOICE: no Festival server, message dropped: " << message.text);
}

void AVFestivalVoice::sendVolume(double value)
{
    // Stored before queueing, so a reconnection on the worker already uses the new value, and
    // update() does not queue it again on its next pass.
    _volume = value;
    queue({volumeCommand(value), true});
}

void AVFestivalVoice::sendPitch(double value)
{
    _pitch = value;
    queue({pitchCommand(value), true});
}

void AVFestivalVoice::sendSpeed(double value)
{
    _speed = value;
    queue({speedCommand(value), true});
}

void AVFestivalVoice::update(double)
{
    // A value that is not a finite number is not sent: the server could do nothing with it.
    const double volume = _volumeNode->getDoubleValue();
    if (volume != _volume && std::isfinite(volume))
        sendVolume(volume);
    const double pitch = _pitchNode->getDoubleValue();
    if (pitch != _pitch && std::isfinite(pitch))
        sendPitch(pitch);
    const double speed = _speedNode->getDoubleValue();
    if (speed != _speed && std::isfinite(speed))
        sendSpeed(speed);
}
