#pragma once
// The scenery synchronisation subsystem ("tilepull"): keeps the local scenery folder in step
// with a scenery server over HTTP. This is its main-thread face. It reads its settings under
// /sim/tilepull, starts and stops its worker thread (worker_thread.hpp) as the user switches
// "enabled", publishes the worker's flags and counters as properties every frame, pauses the
// worker with a random, growing delay after "max-errors" consecutive errors (0 or unset:
// never), and takes the requests of the rest of the simulator: the tile manager asks for the
// folders of a tile (scheduleTile, isTileDirPending) and waits while "Models" is pending; the
// traffic manager asks for a data folder such as "AI/Traffic" (scheduleDataDir,
// isDataDirPending).
//
// Hot path: isTileDirPending and isDataDirPending run for every tile the tile manager looks
// at, every frame: they look into a table of the folders asked for and not yet answered,
// which only the main thread touches, so they take no lock and allocate nothing.
//
// Threads: main thread only; downloads, DNS lookups and file work happen on the worker.
// Errors: nothing here throws; refusals and failures are logged (class tilepull) and show in
// the properties ("stalled", "error-count").

#include "keelson/bucket/bucket.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/tsync/directory_set.hpp"
#include "keelson/structure/subsystem.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keelson {
class BufferedLogCallback;
}
class KSTilepullClock;

class KSTilepull : public KSSubsystem
{
public:
    class WorkerThread;

    /// The domain whose NAPTR records name the scenery servers. A reserved test name until
    /// the project publishes servers: automatic selection finds nothing there.
    static constexpr const char* kDnsDomain = "tilepull.vanesim.test";

    explicit KSTilepull(std::shared_ptr<KSTilepullClock> clock = nullptr);
    ~KSTilepull() override;

    /// Takes /sim/tilepull and /sim/rendering below `root` (created when missing); null
    /// releases both. Called again after a reset with the new root.
    void setRoot(KSPropertyNode* root);

    void init() override;
    void reinit() override;
    void shutdown() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    /// Asks for the folders of one tile, one per scenery path suffix. Always true.
    bool scheduleTile(const KSBucket& bucket);
    /// Asks for a data folder relative to the scenery folder ("AI/Traffic"); absolute
    /// paths and paths with ".." are refused with an alert.
    void scheduleDataDir(const std::string& name);
    /// Whether a folder of that tile ("e000n40/e005n48") is still waiting or being synced.
    bool isTileDirPending(const std::string& basePath) const;
    bool isDataDirPending(const std::string& name) const;
    /// Nothing to do when the aircraft moves: the tile manager asks for the new tiles.
    void onReposition() {}

    /// The messages of class tilepull, for the GUI's log list.
    keelson::BufferedLogCallback* log() const { return _logBuffer.get(); }
    WorkerThread& worker() { return *_worker; }
    /// The top folders of the scenery tree whose tiles are synced.
    std::vector<std::string> sceneryPathSuffixes() const;

    static const char* staticSubsystemClassId() { return "tilepull"; }

private:
    bool isWorkerRunning() const;
    void queue(const std::string& directory, int kind);
    void writeStatus(bool running);
    /// Grows the back-off and sets the next time a restart is allowed; the delay drawn.
    int64_t backOff();
    void forgetQueued();
    /// Reads the suffixes again (each frame): the hot queries use the list kept here.
    void refreshSuffixes();

    std::shared_ptr<KSTilepullClock> _clock;
    std::unique_ptr<WorkerThread> _worker;
    KSSharedPtr<KSPropertyNode> _tilepullRoot;
    KSSharedPtr<KSPropertyNode> _renderingRoot;
    struct StatusNodes;
    std::unique_ptr<StatusNodes> _nodes;
    bool _bound = false;
    bool _initialised = false;
    std::unique_ptr<keelson::BufferedLogCallback> _logBuffer;
    int64_t _retryAtMs = 0; // on _clock's monotonic count
    uint32_t _retryBackoffSeconds = 0;
    bool _startFailed = false;
    struct Suffix {
        std::string name;
        bool townmesh = false;
    };
    std::vector<Suffix> _suffixes{{"Objects", false}, {"Terrain", false}};
    // Folders asked for and not yet answered (taken off the finished queue in update).
    KSDirectorySet _queued;
};
