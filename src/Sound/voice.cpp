/*
 * Moves text from property writes on the main thread to a background worker that speaks it. A
 * write passes through cleanText into the queue of its voice, and signalWork wakes the worker,
 * whose passes take messages out through serviceQueue and hand them to utter. The worker walks the
 * manager's list of voices without a lock, so init fills that list before the thread starts and
 * shutdown empties it after the join.
 */
#include "src/Sound/voice.hpp"

#include "src/Main/av_props.hpp"
#include "src/Sound/festival_voice.hpp"
#include "src/Sound/flite_voice.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

// ---- the worker --------------------------------------------------------------------------

class AVVoiceMgr::AVVoiceThread
{
public:
    explicit AVVoiceThread(AVVoiceMgr* mgr) : _mgr(mgr) {}
    ~AVVoiceThread() { stop(); }

    void start() { _thread = std::thread([this] { run(); }); }
    /// Ends the worker after the message it is on and waits for it.
    void stop()
    {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        if (_thread.joinable())
            _thread.join();
    }
    void signalWork()
    {
        {
            std::lock_guard lock(_mutex);
            _work = true;
        }
        _wake.notify_all();
    }
    /// Waits until the worker has found every queue empty after the last signal.
    void waitUntilIdle()
    {
        std::unique_lock lock(_mutex);
        // After a signal _idle can still be true until the worker wakes, so _work has to be false
        // as well. _stop ends the wait when the worker will not become idle again.
        _wake.wait(lock, [this] { return (_idle && !_work) || _stop; });
    }

private:
    void run()
    {
        for (;;) {
            {
                std::unique_lock lock(_mutex);
                // Read only between passes, so a pass under way completes first and whatever is
                // still queued after it is not spoken.
                if (_stop)
                    return;
                _work = false;  // what was signalled so far is seen by the pass below
            }
            bool more = false;
            // serviceQueue stands on the left of the || so that each voice is served even when an
            // earlier one already has more waiting.
            for (const std::unique_ptr<AVVoice>& voice : _mgr->_voices)
                more = voice->serviceQueue() || more;
            if (more)
                continue;
            std::unique_lock lock(_mutex);
            _idle = true;
            _wake.notify_all();
            _wake.wait(lock, [this] { return _work || _stop; });
            _idle = false;
        }
    }

    AVVoiceMgr* _mgr;
    std::thread _thread;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _work = false;
    bool _stop = false;
    bool _idle = false;
};

// ---- voices ------------------------------------------------------------------------------

std::string AVVoiceMgr::AVVoice::cleanText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\t':
        case '\n':
        case '\r':
        case '|':
        case '_':
        case '<':
        case '>':
            out += ' ';
            break;
        case '&':
            out += " and ";
            break;
        // For "runway {27L|two seven left}" the index jumps to the bar and the loop steps past it,
        // which leaves "runway two seven left". "turn {left" has no bar and gives "turn ".
        case '{': {
            const size_t bar = text.find('|', i + 1);
            if (bar == std::string::npos)
                return out;
            i = bar;
            break;
        }
        case '}':
            break;
        default:
            if (c >= 0x20 && c < 0x7f)
                out += char(c);
        }
    }
    return out;
}

void AVVoiceMgr::AVVoice::valueChanged(KSPropertyNode* node)
{
    if (_mgr->paused())
        return;
    queue({cleanText(node->getStringValue()), false});
}

void AVVoiceMgr::AVVoice::queue(Message message)
{
    // The push comes before the signal: in the other order the worker could clear the flag, find
    // the queue empty and go to sleep with the message still in it.
    _msgs.push(std::move(message));
    _mgr->signalWork();
}

bool AVVoiceMgr::AVVoice::serviceQueue()
{
    if (_msgs.empty())
        return false;
    utter(_msgs.pop());
    return !_msgs.empty();
}

// ---- the manager -------------------------------------------------------------------------

AVVoiceMgr::AVVoiceMgr()
    : _host(avGetString("/sim/sound/voices/host", "localhost")),
      _port(avGetString("/sim/sound/voices/port", "1314")),
      _enabled(avGetBool("/sim/sound/voices/enabled", false)),
      _allowCommands(avGetBool("/sim/sound/voices/allow-festival-commands", false)),
      _soundWorking(avGetNode("/sim/sound/working", true))
{
}

AVVoiceMgr::~AVVoiceMgr() { shutdown(); }

void AVVoiceMgr::init()
{
    if (!_enabled || _worker)
        return;
    // Made before the voices, so that a message queued while one is being constructed already
    // finds a worker to signal; the flag then waits for the thread to start.
    _worker = std::make_unique<AVVoiceThread>(this);

    KSPropertyNode* voices = avGetNode("/sim/sound/voices", true);
    for (const KSPropertyNode_ptr& node : voices->getChildren("voice")) {
        if (node->getBoolValue("festival", false)) {
            try {
                _voices.push_back(std::make_unique<AVFestivalVoice>(this, node.get()));
                continue;
            } catch (const ks_exception& e) {
                KS_LOG(KS_SOUND, KS_WARN, "VOICE: " << e.getFormattedMessage());
                KS_LOG(KS_SOUND, KS_WARN, "failed to create festival voice, falling back to flite voice");
            }
        }
        _voices.push_back(std::make_unique<AVFLITEVoice>(this, node.get(), "flite-voice"));
    }
    _worker->start();
}

void AVVoiceMgr::shutdown()
{
    // Resetting the worker lets a later init start afresh, and a second shutdown, such as the
    // destructor's after an explicit one, finds nothing to stop.
    if (_worker) {
        _worker->stop();
        _worker.reset();
    }
    _voices.clear();
}

void AVVoiceMgr::signalWork()
{
    if (_worker)
        _worker->signalWork();
}

void AVVoiceMgr::waitUntilSpoken()
{
    if (_worker)
        _worker->waitUntilIdle();
}

void AVVoiceMgr::update(double dt)
{
    if (!_enabled)
        return;
    // A separate load and store are enough because only update writes the clock; the atomic type
    // serves readers on other threads. Zero or negative steps leave it where it is.
    if (dt > 0)
        _elapsed.store(_elapsed.load() + dt);
    _paused = !_soundWorking->getBoolValue();
    for (const std::unique_ptr<AVVoice>& voice : _voices)
        voice->update(dt);
}
