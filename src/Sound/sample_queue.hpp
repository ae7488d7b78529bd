#pragma once
// A sample group that plays queued messages one after another under the single name
// "Sequential Audio Message": a message starts in the frame after the previous one was found
// finished, so at most one sounds at a time and they keep their order. The simulator's sound
// subsystem makes one per queue name of its "play-audio-sample" command.
//
// "/sim/sound/<name>/enabled" suspends and resumes the queue (its messages wait meanwhile;
// a queue without the setting is enabled) and "/sim/sound/<name>/volume" is its volume. A queue holds at most kMaxMessages waiting
// messages; further ones are dropped with a warning.
//
// Threads: main thread only (updated inside the sound manager's update).

#include "keelson/props/props.hpp"
#include "keelson/sound/sample_group.hpp"
#include "keelson/sound/sound_sample.hpp"

#include <deque>
#include <string>

class KSSoundMgr;

class AVSampleQueue : public KSSampleGroup
{
public:
    static constexpr size_t kMaxMessages = 64;
    static constexpr const char* kMessageName = "Sequential Audio Message";

    /// Registers itself with `mgr` under `refname`.
    AVSampleQueue(KSSoundMgr* mgr, const std::string& refname);
    ~AVSampleQueue() override;

    /// Appends a message; false (and a warning) when the queue is full.
    bool add(KSSharedPtr<KSSoundSample> message);
    using KSSampleGroup::add;

    void update(double dt) override;

    size_t waiting() const { return _messages.size(); }

private:
    std::deque<KSSharedPtr<KSSoundSample>> _messages;
    bool _last_enabled = true;
    double _last_volume = 0.0;
    KSPropertyNode_ptr _enabled;
    KSPropertyNode_ptr _volume;
};
