#pragma once
// The scenery synchronisation subsystem: it will fetch scenery tiles and other packages
// from the scenery servers as the aircraft moves. For now it is the registered type
// "tilepull" (group general, after the renderer) with no work of its own, so that the
// start-up can create it by name, and the tile manager can ask it about tiles: nothing is
// ever queued or pending, so no tile waits for it.
//
// Threads: main thread, like every subsystem.

#include "keelson/bucket/bucket.hpp"
#include "keelson/structure/subsystem.hpp"

#include <string>

class KSTilepull : public KSSubsystem
{
public:
    KSTilepull() = default;
    ~KSTilepull() override = default;

    /// Nothing to synchronise yet.
    void update(double dt) override {}

    /// Queues the synchronisation of the tile's folders (nothing is fetched yet).
    void scheduleTile(const KSBucket& bucket) {}
    /// Whether a tile folder ("e000n40/e007n47") is queued or being synchronised.
    bool isTileDirPending(const std::string& basePath) const { return false; }
    /// Whether a data folder such as "Models" is queued or being synchronised.
    bool isDataDirPending(const std::string& name) const { return false; }

    static const char* staticSubsystemClassId() { return "tilepull"; }
};
