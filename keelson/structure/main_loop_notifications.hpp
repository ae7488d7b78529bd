#pragma once
// The notifications the main loop sends through Heraldo::globalTransmitter(): started once
// on entering the frame loop, frame begin and frame end around each frame's subsystem
// updates, stopped once after the loop has ended; and the script collector's configuration
// (from /sim/ember-gc-threaded-wait and /sim/ember-gc-threaded), sent before started and
// again whenever a flag changes.

#include "keelson/structure/emesary.hpp"

#include <utility>

namespace Notifications {

class MainLoopNotification : public Heraldo::INotification
{
public:
    enum class Type : int32_t { Started = 0, Stopped = 1, Begin = 2, End = 3 };

    explicit MainLoopNotification(Type type) : _type(type) {}
    const char* getType() const override { return "MainLoop"; }
    virtual Type getValue() const { return _type; }
    virtual void setValue(Type type) { _type = type; }

private:
    Type _type;
};

class EmberGarbageCollectionConfigurationNotification : public Heraldo::INotification
{
public:
    EmberGarbageCollectionConfigurationNotification(bool wait, bool threaded) : _wait(wait), _threaded(threaded) {}
    const char* getType() const override { return "EmberGarbageCollectionConfiguration"; }
    /// The frame waits for a running collection step before it begins.
    virtual bool getWait() const { return _wait; }
    /// Collection steps run on the collector's worker thread.
    virtual bool getActive() const { return _threaded; }
    /// Each setter answers whether the value changed.
    virtual bool setWait(bool wait) { return std::exchange(_wait, wait) != wait; }
    virtual bool setActive(bool threaded) { return std::exchange(_threaded, threaded) != threaded; }

private:
    bool _wait;
    bool _threaded;
};

} // namespace Notifications
