#pragma once
// The notifications the main loop sends through Heraldo::globalTransmitter(): started once
// on entering the frame loop, frame begin and frame end around each frame's subsystem
// updates, stopped once after the loop has ended; and the script collector's configuration
// (from /sim/ember-gc-threaded-wait and /sim/ember-gc-threaded), sent before started and
// again whenever a flag changes.

#include "keelson/structure/emesary.hpp"

#include <utility>

namespace Notifications {

class MainLoopNotification final : public Heraldo::INotification
{
public:
    enum class Type : int32_t { Started = 0, Stopped = 1, Begin = 2, End = 3 };

    explicit MainLoopNotification(Type kind) : _kind(kind) {}
    const char* getType() const override { return "MainLoop"; }
    virtual Type kind() const { return _kind; }

private:
    Type _kind;
};

class EmberGarbageCollectionConfigurationNotification final : public Heraldo::INotification
{
public:
    EmberGarbageCollectionConfigurationNotification(bool wait, bool threaded) : _wait(wait), _threaded(threaded) {}
    const char* getType() const override { return "EmberGarbageCollectionConfiguration"; }
    /// The frame waits for a running collection step before it begins.
    virtual bool wait() const { return _wait; }
    /// Collection steps run on the collector's worker thread.
    virtual bool threaded() const { return _threaded; }
    /// Each setter answers whether the value changed.
    virtual bool setWait(bool wait) { return std::exchange(_wait, wait) != wait; }
    virtual bool setThreaded(bool threaded) { return std::exchange(_threaded, threaded) != threaded; }

private:
    bool _wait;
    bool _threaded;
};

} // namespace Notifications
