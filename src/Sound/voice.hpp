#pragma once
// The voice manager ("voice", display group): turns text written to the property tree into
// speech. Each child `voice` of "/sim/sound/voices" is one voice with a `text` property; every
// write there is cleaned, queued, and spoken by one worker thread that serves the voices in
// turn, one message per voice per pass, so messages of different voices alternate while
// those of one voice keep their order. A voice is either a speech-server voice (a TCP client
// of a Festival server, festival_voice.hpp) or a synthesiser voice (flite_voice.hpp) that
// synthesises in-process and plays through the sound manager.
//
// Settings under "/sim/sound/voices", read once when the manager is made: `enabled` (false:
// the manager does nothing), `host` and `port` of the speech server, and
// `allow-festival-commands` (default false): only then is a message that begins with "(" sent
// to the server as a command of its own; otherwise every message is spoken as text, since a
// command can make the server run programs. "/sim/sound/working" false pauses the voices:
// writes to `text` are dropped while it is.
//
// Time: the manager counts the time steps of its updates; speech-server voices use that
// clock to space their reconnection attempts, so tests drive it like the frame loop does.
//
// Threads: construction, init, update, shutdown and the text listeners run on the main
// thread; the worker is the only caller of utter() and the only reader of the queues after
// init. The wake-up is a flag under the worker's mutex, so a message queued while the worker
// is between its last look at the queues and its wait is never missed.

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/threads/blocking_queue.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class AVVoiceMgr : public KSSubsystem
{
public:
    /// One queued message. A command is a Festival expression made by the voice itself
    /// (its preamble and parameter settings), sent as it stands.
    struct Message {
        std::string text;
        bool command = false;
    };

    class AVVoice : public KSPropertyChangeListener
    {
    public:
        explicit AVVoice(AVVoiceMgr* mgr) : _mgr(mgr) {}
        ~AVVoice() override = default;

        /// A write to the voice's `text`: cleaned, queued, the worker woken (main thread).
        void valueChanged(KSPropertyNode* node) override;
        /// Sends one message to the speech back end (worker thread).
        virtual void utter(const Message& message) = 0;
        /// Reacts to changed settings once a frame (main thread).
        virtual void update(double dt) = 0;
        /// Speaks the oldest message; whether more are waiting. False when none was (worker).
        bool serviceQueue();

        /// Queues a message and wakes the worker.
        void queue(Message message);
        size_t queued() { return _msgs.size(); }

        /// The text as spoken: tab, line feed and carriage return become blanks, other
        /// control and non-ASCII bytes go, '|', '_', '<' and '>' become blanks, '&' becomes
        /// " and ", and a group "{shown|spoken}" is spoken as its spoken part ('{' drops
        /// everything up to the next '|', or the rest; '}' is dropped).
        static std::string cleanText(const std::string& text);

    protected:
        AVVoiceMgr* _mgr;

    private:
        KSLockedQueue<Message> _msgs;
    };

    AVVoiceMgr();
    ~AVVoiceMgr() override;

    static const char* staticSubsystemClassId() { return "voice"; }

    void init() override;
    void shutdown() override;
    void update(double dt) override;

    const std::string& host() const { return _host; }
    const std::string& port() const { return _port; }
    bool enabled() const { return _enabled; }
    bool paused() const { return _paused; }
    bool allowCommands() const { return _allowCommands; }
    /// Seconds of updates since the manager was made (any thread).
    double elapsed() const { return _elapsed.load(); }
    const std::vector<std::unique_ptr<AVVoice>>& voices() const { return _voices; }

    /// Wakes the worker (any thread).
    void signalWork();
    /// Waits until every message queued so far has been handed to its back end (main
    /// thread; for probes and tests).
    void waitUntilSpoken();

private:
    class AVVoiceThread;

    std::unique_ptr<AVVoiceThread> _worker;
    std::string _host;
    std::string _port;
    bool _enabled = false;
    bool _allowCommands = false;
    KSPropertyNode_ptr _soundWorking;
    bool _paused = false;
    std::atomic<double> _elapsed{0.0};
    std::vector<std::unique_ptr<AVVoice>> _voices;
};
