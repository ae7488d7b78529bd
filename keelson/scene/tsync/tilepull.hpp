#pragma once
// The scenery synchronisation subsystem: it will fetch scenery tiles and other packages
// from the scenery servers as the aircraft moves. For now it is the registered type
// "tilepull" (group general, after the renderer) with no work of its own, so that the
// start-up can create it by name.
//
// Threads: main thread, like every subsystem.

#include "keelson/structure/subsystem.hpp"

class KSTilepull : public KSSubsystem
{
public:
    KSTilepull() = default;
    ~KSTilepull() override = default;

    /// Nothing to synchronise yet.
    void update(double dt) override {}

    static const char* staticSubsystemClassId() { return "tilepull"; }
};
