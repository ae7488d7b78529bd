#pragma once
// The thread behind the scenery synchronisation. It takes requests for folders of the
// scenery tree from `pendingRequests`, answers those it handled recently from its caches,
// and syncs the others from the scenery server, up to four at a time (one lane per kind:
// tiles, data folders, named folders, Townmesh tiles), each through an HTTPRepository that
// compares the server's directory indexes with the local folder. Without a known server it
// asks the DNS (server_selection.hpp), at most once per five seconds, waiting on its own DNS
// client's socket, so an unanswered worker sleeps and stop() interrupts it at once. Every
// request ends in `finishedRequests` with its status; a request that cannot start ends as
// failed and leaves its lane, so the ones behind it go on.
//
// It owns its HTTP client and pumps it itself; it never touches the property tree.
//
// Threads: the setters, start, stop and the queries belong to the main thread (the setters
// only while stopped); run and all it calls to the worker. `stateLock` guards the counters,
// `running` and `stopRequested`; each queue has its own mutex; no two are taken together
// except the finished queue's inside `stateLock`.

#include "keelson/io/http_client.hpp"
#include "keelson/io/http_repository.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/scene/tsync/sync_clock.hpp"
#include "keelson/scene/tsync/sync_repositories.hpp"
#include "keelson/scene/tsync/sync_request.hpp"
#include "keelson/scene/tsync/tilepull.hpp"
#include "keelson/threads/thread.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KSTilepull::WorkerThread : public KSThread
{
public:
    struct WorkerState {
        bool busy = false;
        bool stalled = false;
        bool serverKnown = false;
        int32_t errorCount = 0;
        int32_t updatedTileCount = 0;
        int32_t successCount = 0;
        int32_t consecutiveErrors = 0;
        int32_t cacheHits = 0;
        uint32_t transferRate = 0;
        uint32_t downloadedKBytes = 0;
        uint32_t pendingKBytes = 0;
        uint32_t extractPendingKBytes = 0;
        /// Server lookups begun since the start (the DNS is asked at most once per 5 s).
        int32_t lookups = 0;
    };

    /// The lane of each kind: tiles 0, named folders 2, Townmesh tiles 3, the rest 1.
    /// Extra tile lanes (setTileLanes) come after these four.
    static int laneOf(SyncRequest::Kind kind);
    static constexpr int kMaxTileLanes = 8;

    explicit WorkerThread(std::shared_ptr<KSTilepullClock> clock = nullptr);
    ~WorkerThread() override;

    // Settings (main thread, worker stopped).
    /// "automatic" (exactly) chooses the servers through the DNS.
    void setServers(const std::string& scenery, const std::string& townmesh);
    void setSceneryService(const std::string& service);
    void setTownmeshService(const std::string& service) { _townmeshService = service; }
    void setProtocol(const std::string& protocol);
    void setDnsDomain(const std::string& domain);
    /// The resolver to ask ("127.0.0.1:5353"); empty: the system's.
    void setDnsServer(const std::string& address) { _dnsServer = address; }
    void setSceneryDir(const std::string& folder);
    void setInstalledCopyDir(const KSPath& folder) { _installedCopyDir = folder; }
    void setPersistentCacheFile(const KSPath& file) { _persistentCacheFile = file; }
    /// How many tile folders sync at the same time (1 to kMaxTileLanes; 1 by default):
    /// each further lane is one more repository with its own requests in flight.
    void setTileLanes(int count);
    int tileLanes() const { return int(_lanes.size()) - 3; }

    const std::string& sceneryDir() const { return _sceneryDir; }
    const std::string& sceneryServer() const { return _sceneryServer; }
    const std::string& townmeshServer() const { return _townmeshServer; }
    const KSPath& persistentCacheFile() const { return _persistentCacheFile; }

    /// Checks the scenery folder and starts the thread; false (with an alert, stalled set
    /// and one more error) when the folder cannot be used, or when already running.
    bool start();
    /// Ends the thread (interrupting any wait), then empties lanes and caches and resets the
    /// HTTP client. Pending requests are dropped.
    void stop();

    bool isRunning() const;
    bool isStalled() const;
    WorkerState stateSnapshot() const;
    /// The alert of the last refused start (empty after a successful one).
    std::string startError() const;

    RequestDeque& pendingRequests() { return _pendingRequests; }
    RequestDeque& finishedRequests() { return _finishedRequests; }

    /// Puts "Airports" and then "Models" at the front of the pending queue.
    void queueAirportsAndModels();

    /// One NAPTR lookup of the scenery servers' domain for `service` and the choice among
    /// its answers; empty when no server qualifies (logged). The worker's own thread, or
    /// a caller holding a stopped worker (the probe).
    std::string lookupServer(const std::string& service);

protected:
    void run() override;

private:
    struct SyncLane {
        SyncRequest request;
        bool directoryWasMissing = false;
        std::deque<SyncRequest> queue;
        std::unique_ptr<keelson::HTTPRepository> repository;
        int64_t startedAtMs = 0;
        bool busy = false;
        uint32_t pendingKBytes = 0;
        uint32_t extractPendingKBytes = 0;
        int64_t nextWarningMs = 0;
    };

    bool refuseStart(const std::string& message);
    bool stopRequested() const;
    void runLoop();
    /// Waits until five seconds have passed since the last lookup; false when stopped.
    bool waitForLookupSlot();
    bool findServers();
    void dispatchPending();
    /// The lane a request waits in: by kind, tiles in the least loaded tile lane.
    SyncLane& laneFor(const SyncRequest& request);
    void serviceLane(SyncLane& lane);
    /// Whether some lane is busy and every busy one waits only for its files being written,
    /// whose writers wake the client's wait when they are: the pump may wait then.
    bool lanesWaitOnlyForWrites() const;
    /// Starts the lane's next queued request; requests that cannot start are reported
    /// failed and the next is tried.
    void startNext(SyncLane& lane);
    void resetLane(SyncLane& lane);
    void reportFailure(const SyncRequest& request);
    void reportNotFound(const SyncRequest& request);
    void reportSuccess(const SyncRequest& request);
    /// Writes the persistent cache when it changed: at once when `now`, else at most once
    /// per 10 s.
    void savePersistentCache(bool now);
    KSSyncLayout layout() const;

    std::shared_ptr<KSTilepullClock> _clock;
    KSTilepullWaker _waker;
    HTTP::Client _http;
    std::vector<SyncLane> _lanes;

    mutable std::mutex _stateLock;
    bool _stopRequested = false;
    std::atomic<bool> _running{false};
    WorkerState _state;
    std::string _startError;

    RequestDeque _pendingRequests;
    RequestDeque _finishedRequests;
    KSSyncCaches _caches;
    bool _cacheDirty = false;
    int64_t _cacheWrittenMs = 0;
    bool _cacheWriteFailed = false;
    int64_t _lastLookupMs = 0;
    bool _lookedUp = false;
    bool _noServerReported = false;

    std::string _sceneryDir;
    KSPath _persistentCacheFile;
    std::string _sceneryServer;
    std::string _townmeshServer;
    std::string _townmeshService = "o2c";
    bool _automaticServer = true;
    KSPath _installedCopyDir;
    std::string _sceneryService = "ws20";
    std::string _protocol;
    std::string _dnsDomain = KSTilepull::kDnsDomain;
    std::string _dnsServer;
};
