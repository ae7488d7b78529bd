/*
 * Feeds waiting sound messages to a sample group one at a time. Messages enter through add, which
 * appends to a bounded list, and leave through update, which first follows the two settings under
 * /sim/sound and then hands the front message to the group once nothing is playing. While the
 * queue is disabled, update returns early, so waiting messages stay in order.
 */
#include "src/Sound/sample_queue.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/sound/sound_mgr.hpp"

AVSampleQueue::AVSampleQueue(KSSoundMgr* mgr, const std::string& refname)
{
    KSPropertyNode* root = theGlobalState->getPropRoot();
    _enabled = root->getNode("/sim/sound/" + refname + "/enabled", true);
    _volume = root->getNode("/sim/sound/" + refname + "/volume", true);
    // A queue nobody configured plays: without this every new queue would stay silent.
    if (!_enabled->hasValue())
        _enabled->setBoolValue(true);
    set_manager(mgr);
    set_refname(refname);
    mgr->add(this, refname);
}

AVSampleQueue::~AVSampleQueue() = default;

bool AVSampleQueue::add(KSSharedPtr<KSSoundSample> message)
{
    if (_messages.size() >= kMaxMessages) {
        KS_LOG(KS_SOUND, KS_WARN,
               "Sound queue '" << _refname << "' is full (" << kMaxMessages << " messages): message dropped");
        return false;
    }
    _messages.push_back(std::move(message));
    return true;
}

void AVSampleQueue::update(double dt)
{
    const bool enabled = _enabled->getBoolValue();
    // The remembered state starts as true, so a queue that begins disabled is suspended on its
    // first update.
    if (enabled != _last_enabled) {
        if (enabled)
            resume();
        else
            suspend();
        _last_enabled = enabled;
    }
    if (!enabled)
        return;

    const double volume = _volume->getDoubleValue();
    if (volume != _last_volume) {
        set_volume(float(volume));
        _last_volume = volume;
    }

    bool playing = false;
    if (KSSoundSample* current = find(kMessageName)) {
        if (current->is_playing()) {
            playing = true;
        } else {
            // Removing the finished sample frees the shared name, so the next waiting message can
            // take it within this same call.
            current->stop();
            remove(kMessageName);
        }
    }
    if (!playing && !_messages.empty()) {
        KSSampleGroup::add(_messages.front(), kMessageName);
        _messages.pop_front();
        play(kMessageName, false);
    }
    KSSampleGroup::update(dt);
}
