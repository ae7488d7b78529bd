/*
 * Finds a scenery server and syncs folders on a thread of its own. After a server is known, each
 * round of runLoop() pumps HTTP, sorts new requests into lanes and moves every lane on. A request
 * arrives in _pendingRequests and is answered from the recheck cache or queued in a lane; there
 * startNext() turns it into an HTTPRepository, and one of the report methods puts the outcome on
 * _finishedRequests. _stateLock guards the state, the stop flag and the start error. Lanes, caches
 * and settings have no lock: they belong to the thread while it runs and to the caller before
 * start() and after stop().
 */
#include "keelson/scene/tsync/worker_thread.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/dns_client.hpp"
#include "keelson/math/random.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/scene/tsync/server_selection.hpp"

#include <algorithm>

namespace kp = keelson::platform;
using keelson::HTTPRepository;

namespace {

// Counted from the start of one lookup to the start of the next.
constexpr int64_t kLookupIntervalMs = 5000;
constexpr int64_t kCacheWriteIntervalMs = 10000;
// Added to the wall clock, not the monotonic one, because the expiry times are kept in a file and
// must mean the same in the next run. A synced or missing folder rests for a day, a failed one for
// ten minutes.
constexpr int64_t kSyncedExpirySec = 86400;
constexpr int64_t kFailedExpirySec = 600;
constexpr int64_t kMissingExpirySec = 86400;
constexpr int64_t kSlowSyncWarningMs = 30000;
constexpr int kHttpPumpMs = 10;

std::string userAgent() { return std::string("tilescape-") + VANESIM_VERSION; }

// White space at both ends, then every trailing '/' or '\'.
std::string trimDirText(const std::string& text)
{
    // Callers append "/" and a name to the result, so it must not end in a separator: "
    // /data/scenery// " becomes "/data/scenery". A lone "/" becomes empty, which start() refuses
    // as a scenery folder.
    std::string t = keelson::strutils::strip(text);
    while (!t.empty() && (t.back() == '/' || t.back() == '\\'))
        t.pop_back();
    return t;
}

bool isDirectory(const std::string& path)
{
    const auto st = kp::fileStatus(path);
    return st && st->isDirectory;
}

// "/data/scenery" gives "/data", "/scenery" gives "/", and a bare "scenery" gives ".", the working
// directory.
std::string parentOf(const std::string& folder)
{
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : folder.substr(0, slash);
}

} // namespace

// Kinds get separate lanes so that a long sync of one does not hold up the others. Airports and
// Models share lane 1 through the default case; further tile lanes are numbered from 4.
int KSTilepull::WorkerThread::laneOf(SyncRequest::Kind kind)
{
    switch (kind) {
    case SyncRequest::TileDir:
        return 0;
    case SyncRequest::NamedDataDir:
        return 2;
    case SyncRequest::TownmeshTileDir:
        return 3;
    default:
        return 1;
    }
}

// Four lanes from the beginning, so that every index laneOf() returns is valid even if
// setTileLanes() is not called.
KSTilepull::WorkerThread::WorkerThread(std::shared_ptr<KSTilepullClock> clock)
    : _clock(clock ? std::move(clock) : KSTilepullClock::system()), _lanes(4)
{
    _http.setUserAgent(userAgent());
}

// The thread uses the members, so it has to be joined before they are destroyed.
KSTilepull::WorkerThread::~WorkerThread() { stop(); }

// ---- settings -----------------------------------------------------------------------------

void KSTilepull::WorkerThread::setServers(const std::string& scenery, const std::string& townmesh)
{
    // The name is left empty for "automatic", and findServers() fills it in.
    _automaticServer = scenery == "automatic";
    _sceneryServer = _automaticServer ? std::string() : trimDirText(scenery);
    _townmeshServer = trimDirText(townmesh);
}

void KSTilepull::WorkerThread::setSceneryService(const std::string& service)
{
    _sceneryService = keelson::strutils::strip(service);
}

void KSTilepull::WorkerThread::setProtocol(const std::string& protocol) { _protocol = keelson::strutils::strip(protocol); }

void KSTilepull::WorkerThread::setDnsDomain(const std::string& domain) { _dnsDomain = keelson::strutils::strip(domain); }

void KSTilepull::WorkerThread::setTileLanes(int count)
{
    // A count of 1 gives the four fixed lanes; a count of 3 gives six, with tiles in lanes 0, 4
    // and 5. Resizing can move the lanes in memory, so the thread must not be running.
    _lanes.resize(size_t(3 + std::clamp(count, 1, kMaxTileLanes)));
}

void KSTilepull::WorkerThread::setSceneryDir(const std::string& folder) { _sceneryDir = trimDirText(folder); }

// Built anew for each request that starts, because automatic selection sets the server names after
// the thread has started.
KSSyncLayout KSTilepull::WorkerThread::layout() const
{
    return KSSyncLayout{_sceneryDir, _sceneryServer, _townmeshServer, _installedCopyDir};
}

// ---- control ------------------------------------------------------------------------------

bool KSTilepull::WorkerThread::refuseStart(const std::string& message)
{
    std::lock_guard lock(_stateLock);
    // A refusal that repeats the last one is not logged again: the subsystem retries.
    if (message != _startError)
        KS_LOG(KS_TILEPULL, KS_ALERT, message);
    _startError = message;
    // Counted even when the message was not logged again.
    ++_state.errorCount;
    _state.stalled = true;
    return false;
}

bool KSTilepull::WorkerThread::start()
{
    if (isRunning())
        return false;
    if (_sceneryDir.empty())
        return refuseStart("Cannot start scenery download. Local cache directory is undefined.");
    const std::string& folder = _sceneryDir;
    if (!isDirectory(folder) && isDirectory(parentOf(folder))) {
        if (!keelson::Dir(KSPath::fromUtf8(folder)).create(0755) || !isDirectory(folder))
            return refuseStart("Cannot start scenery download. Directory '" + folder +
                               "' does not exist. Set correct directory path or create directory folder.");
    }
    // Tested by existence alone: a file or a folder called "version" refuses the start.
    if (kp::pathExists(folder + "/version"))
        return refuseStart("Cannot start scenery download. Directory '" + folder +
                           "' contains the base package. Use a separate directory.");
    {
        // Reset after the checks have passed, so that a repeated refusal can still be compared
        // with the last message.
        std::lock_guard lock(_stateLock);
        _stopRequested = false;
        _state = WorkerState{};
        _startError.clear();
        // Set here and not just in run(), so that isRunning() is already true when start()
        // returns; otherwise the next frame could try a second start before the thread gets going.
        _running = true;
    }
    _lookedUp = false;
    _noServerReported = false;
    // A wake-up left over from an earlier stop() would cut short the first wait of this run.
    _waker.drain();
    KS_LOG(KS_TILEPULL, KS_MANDATORY_INFO, "Starting automatic scenery download/synchronization to '" << folder << "'.");
    if (!KSThread::start()) {
        _running = false;
        return refuseStart("Cannot start scenery download. The worker thread could not be started.");
    }
    return true;
}

void KSTilepull::WorkerThread::stop()
{
    // Done even without a thread, so that requests left over do not reach the next run.
    _pendingRequests.clear();
    if (!isStarted())
        return;
    {
        std::lock_guard lock(_stateLock);
        _stopRequested = true;
    }
    // The thread can sleep in three places, and each has its own wake-up: the marker ends
    // waitNotEmpty() in runLoop(), _waker ends the waits around a lookup, and _http.wakeup() ends
    // the pump. With one of them missing, join() below could block for a long time.
    _pendingRequests.pushFront(SyncRequest{std::string(), SyncRequest::StopMarker, SyncRequest::Queued});
    _waker.wake();
    _http.wakeup(); // a pump waiting on its transfers or its writers
    join();
    // The thread has ended: what it owned is ours to empty.
    for (SyncLane& lane : _lanes) {
        resetLane(lane);
        lane.queue.clear();
    }
    _caches.clear();
    _pendingRequests.clear();
    // Comes after the lanes are reset, because each repository was given a pointer to _http.
    _http.reset();
    _http.setUserAgent(userAgent());
    _running = false;
}

bool KSTilepull::WorkerThread::isRunning() const { return _running; }

bool KSTilepull::WorkerThread::isStalled() const
{
    std::lock_guard lock(_stateLock);
    return _state.stalled;
}

KSTilepull::WorkerThread::WorkerState KSTilepull::WorkerThread::stateSnapshot() const
{
    std::lock_guard lock(_stateLock);
    return _state;
}

std::string KSTilepull::WorkerThread::startError() const
{
    std::lock_guard lock(_stateLock);
    return _startError;
}

bool KSTilepull::WorkerThread::stopRequested() const
{
    std::lock_guard lock(_stateLock);
    return _stopRequested;
}

void KSTilepull::WorkerThread::queueAirportsAndModels()
{
    // Requests are pushed and popped at the front, so Models, pushed last, is dispatched first.
    // Both go to lane 1, so Models is also synced before Airports.
    _pendingRequests.pushFront(SyncRequest{"Airports", SyncRequest::AirportsDir, SyncRequest::Queued});
    _pendingRequests.pushFront(SyncRequest{"Models", SyncRequest::ModelsDir, SyncRequest::Queued});
}

// ---- the thread ---------------------------------------------------------------------------

void KSTilepull::WorkerThread::run()
{
    _running = true;
    _caches.read(_persistentCacheFile, _clock->wallSeconds());
    _cacheDirty = false;
    _cacheWrittenMs = _clock->monotonicMs();
    runLoop();
    // Writes what the ten-second interval has held back, before _running tells others that the run
    // is over.
    savePersistentCache(true);
    _running = false;
}

void KSTilepull::WorkerThread::runLoop()
{
    while (true) {
        if (stopRequested())
            return;
        bool serverKnown;
        {
            std::lock_guard lock(_stateLock);
            serverKnown = _state.serverKnown;
        }
        // Until a server is known, requests stay in _pendingRequests. Each failed try raises
        // consecutiveErrors, so the "max-errors" pause works here too: with a limit of 5 and quick
        // failures it is reached after about 20 seconds, with tries at 0, 5, 10, 15 and 20.
        if (!serverKnown) {
            if (!waitForLookupSlot())
                return;
            // Called without the lock: findServers() takes it itself, and a lookup can last for
            // seconds while the main thread reads the state every frame.
            const bool found = findServers();
            std::lock_guard lock(_stateLock);
            if (found) {
                _state.serverKnown = true;
                _state.consecutiveErrors = 0;
                KS_LOG(KS_TILEPULL, KS_INFO, "tilepull scenery provider of the day is '" << _sceneryServer << "'");
            } else {
                ++_state.consecutiveErrors;
            }
            continue;
        }

        // A failed pump is logged and the round goes on, so the lanes are still serviced.
        try {
            // Without a transfer to wait for, the lanes have local work (folders walked from
            // their stored indexes, archives unpacked), and the pump must not sleep then,
            // unless all they wait for is their files being written: the writers wake it.
            _http.update(_http.hasActiveRequests() || lanesWaitOnlyForWrites() ? kHttpPumpMs : 0);
        } catch (const ks_exception& e) {
            KS_LOG(KS_TILEPULL, KS_WARN, "failure doing HTTP update" << e.getFormattedMessage());
        }
        {
            std::lock_guard lock(_stateLock);
            _state.transferRate = _http.transferRateBytesPerSec();
            _state.downloadedKBytes = uint32_t(_http.totalBytesDownloaded() / 1024);
        }
        // Asked again because the pump may have slept, and a stop should not start new work.
        if (stopRequested())
            return;

        // Before the lanes are serviced, so that a new request can start in this same round.
        dispatchPending();
        uint32_t pending = 0, extract = 0;
        bool busy = false;
        // The sums are built in locals and stored together afterwards, so the lock is not held
        // while the lanes work.
        for (SyncLane& lane : _lanes) {
            serviceLane(lane);
            pending += lane.pendingKBytes;
            extract += lane.extractPendingKBytes;
            busy = busy || lane.busy;
        }
        {
            std::lock_guard lock(_stateLock);
            _state.pendingKBytes = pending;
            _state.extractPendingKBytes = extract;
            _state.busy = busy;
        }
        // Idle: the cache is written now rather than on the next change, which may be far.
        savePersistentCache(!busy);
        // A stop that came while the requests were dispatched had its wake-up marker taken
        // with them: the flag, set before the marker is queued, is what tells it then.
        if (!busy && !stopRequested())
            _pendingRequests.waitNotEmpty(INT32_MAX);
    }
}

bool KSTilepull::WorkerThread::waitForLookupSlot()
{
    // The first lookup of a run does not wait.
    if (!_lookedUp)
        return true;
    const int64_t due = _lastLookupMs + kLookupIntervalMs;
    // A loop, since the waker can end a wait early. With the last lookup at 20000 ms the next is
    // due at 25000, so a call at 22000 waits up to 3000 ms. False means that a stop was requested.
    while (_clock->monotonicMs() < due) {
        if (stopRequested())
            return false;
        _clock->wait(due, -1, _waker);
    }
    return !stopRequested();
}

bool KSTilepull::WorkerThread::findServers()
{
    // Noted even when no DNS query follows, so that a missing server setting is also tried again
    // at the interval and not in a tight loop.
    _lookedUp = true;
    _lastLookupMs = _clock->monotonicMs();
    if (!_automaticServer) {
        if (!_sceneryServer.empty())
            return true;
        // Without a server every URL would be "/Terrain/...": nothing can be synced.
        if (!_noServerReported)
            KS_LOG(KS_TILEPULL, KS_ALERT,
                   "Cannot start scenery download. No scenery server is set and automatic server selection is off.");
        _noServerReported = true;
        return false;
    }
    {
        std::lock_guard lock(_stateLock);
        ++_state.lookups;
    }
    // With protocol "x" and service "ws20" the query asks for "x+ws20"; without a protocol it asks
    // for "ws20".
    const std::string service = _protocol.empty() ? _sceneryService : _protocol + "+" + _sceneryService;
    _sceneryServer = lookupServer(service);
    // The Townmesh server is looked for only once there is a scenery server to go with it.
    if (!_sceneryServer.empty() && !_townmeshService.empty() && !stopRequested())
        _townmeshServer = lookupServer(_townmeshService);
    // Decided by the scenery server alone: a lookup that finds no Townmesh server does not hold up
    // the rest.
    return !_sceneryServer.empty();
}

std::string KSTilepull::WorkerThread::lookupServer(const std::string& service)
{
    KSSharedPtr<DNS::NAPTRRequest> request(new DNS::NAPTRRequest(_dnsDomain));
    request->qservice = service;
    request->qflags = "U";
    DNS::Client client;
    if (!_dnsServer.empty() && !client.setServer(_dnsServer))
        KS_LOG(KS_TILEPULL, KS_WARN, "not a resolver address: '" << _dnsServer << "'; asking the system's");
    const std::shared_ptr<KSTilepullClock> clock = _clock;
    // Captures the shared pointer and not this, so the clock lives as long as the callback does.
    client.setClock([clock] { return clock->wallSeconds(); });
    client.makeRequest(request);
    KS_LOG(KS_TILEPULL, KS_DEBUG, "DNS NAPTR query for '" << _dnsDomain << "' '" << service << "'");
    while (!request->isComplete() && !request->isTimeout()) {
        client.update();
        // Without this second test an answer that came in update() would still be followed by a
        // wait of up to a second.
        if (request->isComplete() || request->isTimeout())
            break;
        // An empty result stands for a stop as well as for a failed lookup; the caller's loop
        // tells them apart by the flag.
        if (stopRequested()) {
            request->abandon();
            return {};
        }
        // The answer wakes the wait; so do stop() and, in tests, the clock.
        _clock->wait(_clock->monotonicMs() + 1000, client.descriptor(), _waker);
    }
    if (request->entries.empty()) {
        KS_LOG(KS_TILEPULL, KS_ALERT, "Warning: no DNS entry found for '" << _dnsDomain << "' '" << service << "'");
        return {};
    }
    const std::vector<std::string> candidates = ksServerCandidates(request->entries);
    if (candidates.empty()) {
        KS_LOG(KS_TILEPULL, KS_ALERT, "Warning: no DNS entry found for '" << _dnsDomain << "' '" << service << "'");
        return {};
    }
    return ksPickServer(candidates, ksRandom());
}

void KSTilepull::WorkerThread::dispatchPending()
{
    while (std::optional<SyncRequest> next = _pendingRequests.tryPopFront()) {
        SyncRequest request = std::move(*next);
        // The marker's work is done once it has ended the wait; the stop itself is read from the
        // flag.
        if (request.kind == SyncRequest::StopMarker)
            continue;
        const SyncRequest::Status cached = _caches.status(request.directory, _sceneryDir, _clock->wallSeconds());
        // Answered without touching the network. The status is passed on, so an absent folder is
        // still reported as absent.
        if (cached == SyncRequest::FromCache || cached == SyncRequest::Absent) {
            KS_LOG(KS_TILEPULL, KS_BULK, "\nTilepull Cache hit for: '" << request.directory << "'");
            request.status = cached;
            std::lock_guard lock(_stateLock);
            ++_state.cacheHits;
            _finishedRequests.pushBack(request);
            continue;
        }
        // laneFor() has read the request before push_back() moves it.
        laneFor(request).queue.push_back(std::move(request));
    }
}

KSTilepull::WorkerThread::SyncLane& KSTilepull::WorkerThread::laneFor(const SyncRequest& request)
{
    const int kindLane = laneOf(request.kind);
    // With four lanes there is just one for tiles, so there is nothing to choose.
    if (kindLane != 0 || _lanes.size() == 4)
        return _lanes[size_t(kindLane)];
    // The running sync counts as one: lane 0, busy with two waiting, has load 3 and loses to lane
    // 4, busy with one waiting, at 2. On a tie the lower lane keeps the request.
    auto load = [](const SyncLane& l) { return l.queue.size() + (l.busy ? 1 : 0); };
    SyncLane* best = &_lanes[0];
    for (size_t i = 4; i < _lanes.size(); ++i)
        if (load(_lanes[i]) < load(*best))
            best = &_lanes[i];
    return *best;
}

// One busy lane with other work makes this false, and so does having no busy lane at all, so the
// pump does not sleep in either case.
bool KSTilepull::WorkerThread::lanesWaitOnlyForWrites() const
{
    bool writing = false;
    for (const SyncLane& lane : _lanes) {
        if (!lane.busy)
            continue;
        if (!lane.repository || !lane.repository->waitsOnlyForWrites())
            return false;
        writing = true;
    }
    return writing;
}

// The queue is left alone, because the lane goes on with it; stop() clears it separately.
void KSTilepull::WorkerThread::resetLane(SyncLane& lane)
{
    lane.repository.reset();
    lane.busy = false;
    lane.pendingKBytes = 0;
    lane.extractPendingKBytes = 0;
    lane.request = SyncRequest{};
}

void KSTilepull::WorkerThread::serviceLane(SyncLane& lane)
{
    if (lane.repository) {
        HTTPRepository& repo = *lane.repository;
        repo.runPendingTasks();
        if (repo.isSyncing()) {
            const int64_t taken = _clock->monotonicMs() - lane.startedAtMs;
            // Reports at most once per 30 seconds of syncing: after 30000 ms, then 60000, then
            // 90000.
            if (taken > lane.nextWarningMs) {
                KS_LOG(KS_TILEPULL, KS_INFO, "sync taking a long time:" << lane.request.directory << " taken " << taken);
                KS_LOG(KS_TILEPULL, KS_INFO, "HTTP request count:" << (_http.hasActiveRequests() ? 1 : 0));
                lane.nextWarningMs += kSlowSyncWarningMs;
            }
            lane.pendingKBytes = uint32_t(repo.bytesRemaining() / 1024);
            lane.extractPendingKBytes = uint32_t(repo.bytesLeftToExtract() / 1024);
            return;
        }
        // A copy, because resetLane() empties lane.request while the outcome is still being
        // handled.
        const SyncRequest request = lane.request;
        const HTTPRepository::StatusCode code = repo.status();
        if (code == HTTPRepository::StatusNotFound) {
            reportNotFound(request);
        } else if (code != HTTPRepository::StatusOk) {
            reportFailure(request);
            if (request.kind == SyncRequest::AirportsDir && lane.directoryWasMissing) {
                KS_LOG(KS_TILEPULL, KS_ALERT, "Failed to download Airports_archive, will download discrete files next time");
                // With the folder in place the next request finds directoryWasMissing false and is
                // planned differently. The cache entry is dropped because reportFailure() has just
                // marked the folder as done for ten minutes, which would keep that request away
                // from the server. Hence the order: report first, then forget.
                keelson::Dir(KSPath::fromUtf8(_sceneryDir + "/Airports")).create(0755);
                _caches.forgetSynced("Airports");
            }
        } else if (request.kind == SyncRequest::AirportsDir && lane.directoryWasMissing &&
                   !isDirectory(_sceneryDir + "/Airports")) {
            // A server without the archive: the folder comes file by file, in the same request.
            KS_LOG(KS_TILEPULL, KS_INFO, "no Airports archive on the server, downloading discrete files");
            // Must exist before the request runs again; otherwise startNext() would find it
            // missing once more and the same branch could repeat without end.
            keelson::Dir(KSPath::fromUtf8(_sceneryDir + "/Airports")).create(0755);
            resetLane(lane);
            // Placed at the front, so the second try runs before anything else in the lane.
            // Nothing has been reported yet, so the folder stays pending until that try ends.
            lane.queue.push_front(request);
        } else {
            reportSuccess(request);
            KS_LOG(KS_TILEPULL, KS_DEBUG, "sync of " << repo.serverUrl() << " finished ("
                                                     << _clock->monotonicMs() - lane.startedAtMs << " msec");
        }
        // Destroys the repository, so repo must not be used after this.
        resetLane(lane);
    }
    startNext(lane);
}

void KSTilepull::WorkerThread::startNext(SyncLane& lane)
{
    // Goes on past requests that fail to start, until one is running or the queue is empty.
    while (!lane.busy && !lane.queue.empty()) {
        lane.request = lane.queue.front();
        lane.queue.pop_front();
        const SyncRequest request = lane.request;
        // Looked up before the sync, which may create the folder; serviceLane() needs the earlier
        // answer when the sync ends.
        lane.directoryWasMissing = !isDirectory(_sceneryDir + "/" + request.directory);
        const KSRepositoryPlan plan = ksPlanRequest(request, lane.directoryWasMissing, layout());
        if (!plan.ok) {
            KS_LOG(KS_TILEPULL, KS_INFO, "sync of " << request.directory << " failed to start");
            reportFailure(request);
            resetLane(lane);
            continue;
        }
        lane.repository = std::make_unique<HTTPRepository>(plan.root, &_http);
        lane.repository->setServerUrl(plan.url);
        if (!plan.installedCopy.isNull())
            lane.repository->setPreinstalledRoot(plan.installedCopy);
        if (plan.filter)
            lane.repository->setSyncFilter(plan.filter);
        lane.nextWarningMs = kSlowSyncWarningMs;
        // A throwing start counts as a failed sync, and resetLane() drops the half-started
        // repository.
        try {
            lane.repository->startSync();
        } catch (const ks_exception& e) {
            KS_LOG(KS_TILEPULL, KS_INFO, "sync of " << plan.url << " failed to start with error:" << e.getFormattedMessage());
            reportFailure(request);
            resetLane(lane);
            continue;
        }
        lane.startedAtMs = _clock->monotonicMs();
        // Set after startSync() has returned, so a failed start does not leave the lane marked
        // busy.
        lane.busy = true;
        lane.pendingKBytes = uint32_t(lane.repository->bytesRemaining() / 1024);
        lane.extractPendingKBytes = uint32_t(lane.repository->bytesLeftToExtract() / 1024);
        KS_LOG(KS_TILEPULL, KS_INFO, "sync of " << plan.url << ":" << request.directory << " started, queue size is "
                                                << lane.queue.size());
    }
}

// ---- outcomes -----------------------------------------------------------------------------

void KSTilepull::WorkerThread::reportFailure(const SyncRequest& request)
{
    SyncRequest failed = request;
    failed.status = SyncRequest::SyncFailed;
    {
        std::lock_guard lock(_stateLock);
        // Without a Townmesh server its requests are bound to fail, and counting them could pause
        // the syncing of the ordinary tiles.
        if (request.kind != SyncRequest::TownmeshTileDir || !_townmeshServer.empty()) {
            ++_state.consecutiveErrors;
            ++_state.errorCount;
        }
        _finishedRequests.pushBack(failed);
    }
    KS_LOG(KS_TILEPULL, KS_WARN, "Failed to sync'" << request.directory << "'");
    // Entered as synced but with the short expiry: a folder that failed at noon is left alone
    // until ten past. This does not set _cacheDirty, so a failure by itself causes no write to
    // disk.
    _caches.markSynced(request.directory, _clock->wallSeconds() + kFailedExpirySec);
}

// Not an error: the server has answered, so the error counters stay as they are, and the folder is
// remembered as missing for a day.
void KSTilepull::WorkerThread::reportNotFound(const SyncRequest& request)
{
    KS_LOG(KS_TILEPULL, KS_WARN, "Not found for: '" << request.directory << "'");
    SyncRequest absent = request;
    absent.status = SyncRequest::Absent;
    _finishedRequests.pushBack(absent);
    _caches.markMissing(request.directory, _clock->wallSeconds() + kMissingExpirySec);
    _cacheDirty = true;
    savePersistentCache(false);
}

void KSTilepull::WorkerThread::reportSuccess(const SyncRequest& request)
{
    SyncRequest synced = request;
    synced.status = SyncRequest::Synced;
    {
        std::lock_guard lock(_stateLock);
        // Only an unbroken run of failures reaches "max-errors"; four failures, a success and four
        // more count as four.
        _state.consecutiveErrors = 0;
        ++_state.successCount;
        // Townmesh folders raise successCount but not the tile count.
        if (request.kind == SyncRequest::TileDir)
            ++_state.updatedTileCount;
        _finishedRequests.pushBack(synced);
    }
    KS_LOG(KS_TILEPULL, KS_INFO, "Successfully synchronized directory '" << request.directory << "'");
    _caches.markSynced(request.directory, _clock->wallSeconds() + kSyncedExpirySec);
    _cacheDirty = true;
    savePersistentCache(false);
}

// Called after outcomes and in every round, so a change held back by the interval is written by a
// later call. With the last write at 50000 ms, a change at 57000 waits until 60000, unless the
// lanes fall idle or the run ends first, when now skips the interval.
void KSTilepull::WorkerThread::savePersistentCache(bool now)
{
    if (!_cacheDirty || _persistentCacheFile.isNull())
        return;
    const int64_t nowMs = _clock->monotonicMs();
    if (!now && nowMs - _cacheWrittenMs < kCacheWriteIntervalMs)
        return;
    std::string error;
    const bool written = _caches.write(_persistentCacheFile, error);
    // Moved on even after a failed write, so that during a busy run the next try waits for the
    // interval too.
    _cacheWrittenMs = nowMs;
    // A failed write leaves the cache dirty, and so it is tried again.
    _cacheDirty = !written;
    if (!written && !_cacheWriteFailed)
        KS_LOG(KS_TILEPULL, KS_ALERT, "failed to write the persistent cache " << _persistentCacheFile << ": " << error);
    // Keeps the alert to the first of several failures in a row; a good write allows it again.
    _cacheWriteFailed = !written;
}
