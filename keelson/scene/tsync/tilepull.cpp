/*
 * Keeps the download worker in line with the property tree and remembers which folders were asked
 * for. setRoot(), bind() and init() belong in that order: bind() does nothing without a root, and
 * reinit() and update() do nothing without the nodes bind() looks up. Each frame update() compares
 * "enabled" with the worker's state, starts or stops it through reinit(), publishes the counters
 * and takes in the answers. A folder enters _queued when the worker is asked for it and leaves
 * when its answer is taken or the worker is stopped, so the pending queries need not search the
 * worker's queues.
 */
#include "keelson/scene/tsync/tilepull.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/random.hpp"
#include "keelson/scene/tsync/worker_thread.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>

namespace {
// Dependency kind 3: the renderer must exist before the scenery is synchronised.
KSSubsystemMgr::Registrant<KSTilepull> registerTilepull(KSSubsystemMgr::GENERAL, {{"AVRenderer", 3}});

// backOff() raises the upper bound of the delay by one step a call: 60, 120, 180 seconds and so
// on, reaching the limit at the fifteenth call.
constexpr uint32_t kBackoffStepSeconds = 60;
constexpr uint32_t kBackoffLimitSeconds = 900;

// A request folder that stays inside the scenery folder.
bool isSafeRelativePath(const std::string& name)
{
    // Backslash and colon are refused anywhere in the name, because Windows reads them as a
    // separator and a drive mark, which the split at '/' below would not notice.
    if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find('\\') != std::string::npos ||
        name.find(':') != std::string::npos)
        return false;
    size_t from = 0;
    // Runs up to and including name.size(), so that a trailing slash yields an empty last part and
    // is refused: "AI/" gives "AI", then "" at from 3. "AI/Traffic" gives its two parts, then from
    // is 11, past the size of 10.
    while (from <= name.size()) {
        const size_t slash = std::min(name.find('/', from), name.size());
        const std::string part = name.substr(from, slash - from);
        if (part.empty() || part == "." || part == "..")
            return false;
        from = slash + 1;
    }
    return true;
}

} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_tilepull_registration() {}

// Nodes found once in bind(), so that the writes of every frame need no lookup by path. A null
// _nodes also stands for "not bound", which reinit() and update() test first.
struct KSTilepull::StatusNodes {
    KSPropertyNode* stalled = nullptr;
    KSPropertyNode* active = nullptr;
    KSPropertyNode* busy = nullptr;
    KSPropertyNode* updateCount = nullptr;
    KSPropertyNode* errorCount = nullptr;
    KSPropertyNode* tileCount = nullptr;
    KSPropertyNode* cacheHits = nullptr;
    KSPropertyNode* transferRate = nullptr;
    KSPropertyNode* pendingKBytes = nullptr;
    KSPropertyNode* downloadedKBytes = nullptr;
    KSPropertyNode* extractPendingKBytes = nullptr;
    KSPropertyNode* enabled = nullptr;
    KSPropertyNode* available = nullptr;
    KSPropertyNode* maxErrors = nullptr;
    // The nodes are children of the tilepull root, which these keep alive.
    std::vector<KSSharedPtr<KSPropertyNode>> held;
};

// The worker is built from _clock, not from the parameter, which may have been moved from. That
// relies on _clock being declared before _worker in the class, since members are initialised in
// declaration order.
KSTilepull::KSTilepull(std::shared_ptr<KSTilepullClock> clock)
    : _clock(clock ? std::move(clock) : KSTilepullClock::system()), _worker(std::make_unique<WorkerThread>(_clock))
{
    _logBuffer = std::make_unique<keelson::BufferedLogCallback>(KS_TILEPULL, KS_INFO);
    _logBuffer->setMaxLength(256);
    // The stream gets a bare pointer and _logBuffer keeps the ownership, so the destructor has to
    // remove the callback before the buffer is freed.
    ksLogStream().addCallback(_logBuffer.get());
}

KSTilepull::~KSTilepull()
{
    // Destroying the worker joins its thread, so its last messages still find the callback in
    // place.
    _worker.reset();
    ksLogStream().removeCallback(_logBuffer.get());
}

void KSTilepull::setRoot(KSPropertyNode* root)
{
    if (!root) {
        _tilepullRoot.reset();
        _renderingRoot.reset();
        return;
    }
    _tilepullRoot = root->getNode("/sim/tilepull", true);
    _renderingRoot = root->getNode("/sim/rendering", true);
    // Done at once rather than in the next update(), so that a tile scheduled before then already
    // uses the suffixes of the new root.
    refreshSuffixes();
}

void KSTilepull::bind()
{
    if (_bound || !_tilepullRoot)
        return;
    _bound = true;
    _tilepullRoot->setBoolValue("intialized", true);
    _nodes = std::make_unique<StatusNodes>();
    auto node = [this](const char* name) {
        KSPropertyNode* n = _tilepullRoot->getNode(name, true);
        _nodes->held.emplace_back(n);
        return n;
    };
    StatusNodes& s = *_nodes;
    s.stalled = node("stalled");
    s.active = node("active");
    s.busy = node("busy");
    s.updateCount = node("update-count");
    s.errorCount = node("error-count");
    s.tileCount = node("tile-count");
    s.cacheHits = node("cache-hits");
    s.transferRate = node("transfer-rate-bytes-sec");
    s.pendingKBytes = node("pending-kbytes");
    s.downloadedKBytes = node("downloaded-kbytes");
    s.extractPendingKBytes = node("extract-pending-kbytes");
    s.enabled = node("enabled");
    s.available = node("available");
    s.maxErrors = node("max-errors");
    s.stalled->setBoolValue(_worker->isStalled());
}

void KSTilepull::unbind()
{
    // The worker ends before the nodes go. As the roots are released too, setRoot() has to be
    // called again before the next bind().
    _worker->stop();
    forgetQueued();
    _bound = false;
    _initialised = false;
    _nodes.reset();
    _tilepullRoot.reset();
    _renderingRoot.reset();
}

// Takes effect once until unbind() clears _initialised; later restarts go through reinit().
void KSTilepull::init()
{
    if (_initialised)
        return;
    _initialised = true;
    reinit();
}

void KSTilepull::shutdown()
{
    KS_LOG(KS_TILEPULL, KS_INFO, "Shutdown");
    _worker->stop();
    forgetQueued();
}

// Callers stop the worker first: a running one could push further answers right after the clear.
void KSTilepull::forgetQueued()
{
    _queued.clear();
    // Answers of the stopped run would otherwise take away requests of the next one.
    _worker->finishedRequests().clear();
}

void KSTilepull::reinit()
{
    if (!_nodes)
        return;
    const bool enabled = _nodes->enabled->getBoolValue();
    // A running worker is left as it is, so changed settings take effect at its next start.
    if (enabled && _worker->isRunning()) {
        _nodes->available->setBoolValue(true);
        return;
    }
    _nodes->stalled->setBoolValue(false);
    // The setters below write members that the thread reads without a lock, so it must have ended
    // before they are called.
    _worker->stop();
    forgetQueued();
    _startFailed = false;
    if (!enabled) {
        _nodes->available->setBoolValue(false);
    } else {
        _nodes->available->setBoolValue(true);
        const KSPropertyNode* t = _tilepullRoot.get();
        _worker->setServers(t->getStringValue("http-server", "automatic"), t->getStringValue("townmesh-server", ""));
        _worker->setSceneryService(t->getStringValue("scenery-version", "ws20"));
        _worker->setTownmeshService(t->getStringValue("townmesh-version", "o2c"));
        _worker->setProtocol(t->getStringValue("protocol", ""));
        _worker->setDnsDomain(kDnsDomain);
        _worker->setDnsServer(t->getStringValue("dns-server", ""));
        const std::string sceneryDir = t->getStringValue("scenery-dir", "");
        _worker->setSceneryDir(sceneryDir);
        _worker->setTileLanes(t->getIntValue("tile-lanes", 1));
        _worker->setInstalledCopyDir(KSPath::fromUtf8(t->getStringValue("installation-dir", "")));
        // Comes after setSceneryDir(), because the path is built on the worker's trimmed folder
        // and not on the raw property text.
        if (t->getBoolValue("enable-persistent-cache", true) && !_worker->sceneryDir().empty())
            _worker->setPersistentCacheFile(KSPath::fromUtf8(_worker->sceneryDir()) / "RecheckCache");
        if (_worker->start()) {
            // The worker queues these two itself, past queue(), so their names are entered in the
            // table by hand. Otherwise isDataDirPending("Models") would say no while the folder is
            // still being synced.
            _worker->queueAirportsAndModels();
            _queued.add("Airports");
            _queued.add("Models");
        } else {
            // Retried after a growing, random delay, not every frame.
            _startFailed = true;
            const int64_t delay = backOff();
            KS_LOG(KS_TILEPULL, KS_DEBUG, "Tilepull could not start; will retry in " << delay << " seconds.");
        }
    }
    _nodes->stalled->setBoolValue(_worker->isStalled());
}

int64_t KSTilepull::backOff()
{
    // With a draw of 0.5 the first call gives 30 seconds and the second 60; at the limit the delay
    // lies between 1 and 899.
    _retryBackoffSeconds = std::min(_retryBackoffSeconds + kBackoffStepSeconds, kBackoffLimitSeconds);
    // At least a second, so that a retry never falls in the same frame.
    const int64_t delay =
        std::clamp<int64_t>(int64_t(ksRandom() * _retryBackoffSeconds), 1, int64_t(_retryBackoffSeconds) - 1);
    _retryAtMs = _clock->monotonicMs() + delay * 1000;
    return delay;
}

void KSTilepull::update(double)
{
    if (!_nodes)
        return;
    refreshSuffixes();
    const bool enabled = _nodes->enabled->getBoolValue();
    // Taken before any start or stop below, so "active" follows a change one frame later.
    const bool running = _worker->isRunning();
    const bool retryDue = _clock->monotonicMs() >= _retryAtMs;
    // With _retryAtMs at 130000, a frame at 129999 ms leaves a stopped worker alone and one at
    // 130000 calls reinit().
    if (enabled && retryDue) {
        if (!running) {
            reinit();
            if (_worker->isRunning())
                KS_LOG(KS_TILEPULL, KS_MANDATORY_INFO, "Tilepull started");
        }
    } else if (running) {
        reinit();
        KS_LOG(KS_TILEPULL, KS_MANDATORY_INFO, "Tilepull stopped");
    }

    writeStatus(running);

    const int maxErrors = _nodes->maxErrors->getIntValue();
    // The first test leaves out a worker started in this frame, the second one that was stopped in
    // it.
    if (running && _worker->isRunning() && maxErrors > 0) {
        const int32_t errors = _worker->stateSnapshot().consecutiveErrors;
        if (errors >= maxErrors) {
            // The pause is a plain stop: once the delay is over, the check at the top of update()
            // starts the worker again with fresh counters. The table is emptied because nobody
            // will answer those requests, and their folders may then be asked for anew.
            _worker->stop();
            forgetQueued();
            const int64_t delay = backOff();
            KS_LOG(KS_TILEPULL, KS_ALERT, "Tilepull paused due to " << errors << " consecutive errors during sync; will retry in "
                                                                    << delay << " seconds.");
        }
    }

    // The outcome is not looked at: a failed or absent folder stops being pending just like a
    // synced one, so nothing waits for it forever.
    while (std::optional<SyncRequest> done = _worker->finishedRequests().tryPopFront())
        _queued.remove(done->directory);
}

void KSTilepull::writeStatus(bool running)
{
    // One copy taken under one lock, so that the published numbers belong to the same moment.
    const WorkerThread::WorkerState s = _worker->stateSnapshot();
    StatusNodes& n = *_nodes;
    n.busy->setIntValue(s.busy ? 1 : 0);
    n.updateCount->setIntValue(s.successCount);
    n.errorCount->setIntValue(s.errorCount);
    n.tileCount->setIntValue(s.updatedTileCount);
    n.cacheHits->setIntValue(s.cacheHits);
    n.transferRate->setIntValue(int(s.transferRate));
    n.pendingKBytes->setIntValue(int(s.pendingKBytes));
    n.downloadedKBytes->setIntValue(int(s.downloadedKBytes));
    n.extractPendingKBytes->setIntValue(int(s.extractPendingKBytes));
    n.stalled->setBoolValue(s.stalled);
    n.active->setBoolValue(running);
}

void KSTilepull::refreshSuffixes()
{
    const std::vector<std::string> names = sceneryPathSuffixes();
    // The sizes are compared first because std::equal reads as many elements of the second list as
    // the first one has.
    if (names.size() == _suffixes.size() &&
        std::equal(names.begin(), names.end(), _suffixes.begin(), [](const std::string& n, const Suffix& s) { return n == s.name; }))
        return;
    _suffixes.clear();
    for (const std::string& n : names)
        _suffixes.push_back(Suffix{n, ksIsTownmeshSuffix(n)});
}

std::vector<std::string> KSTilepull::sceneryPathSuffixes() const
{
    std::vector<std::string> suffixes;
    if (_renderingRoot)
        for (const auto& child : _renderingRoot->getChildren("scenery-path-suffix"))
            if (child->getBoolValue("enabled", true) && child->hasValue("name"))
                suffixes.emplace_back(child->getStringValue("name"));
    // Also reached when every suffix node is switched off or has no name.
    if (suffixes.empty())
        suffixes = {"Objects", "Terrain"};
    return suffixes;
}

bool KSTilepull::isWorkerRunning() const { return _worker->isRunning(); }

void KSTilepull::queue(const std::string& directory, int kind)
{
    // A folder still waiting is not queued twice. Once update() has taken its answer it can be
    // asked for again.
    if (_queued.contains(directory))
        return;
    _queued.add(directory);
    _worker->pendingRequests().pushFront(SyncRequest{directory, SyncRequest::Kind(kind), SyncRequest::Queued});
}

bool KSTilepull::scheduleTile(const KSBucket& bucket)
{
    if (!isWorkerRunning())
        return true;
    // For "e000n40/e005n48" and the default suffixes this queues "Objects/e000n40/e005n48" and
    // "Terrain/e000n40/e005n48".
    const std::string base = bucket.basePath();
    for (const Suffix& suffix : _suffixes)
        queue(suffix.name + "/" + base, suffix.townmesh ? SyncRequest::TownmeshTileDir : SyncRequest::TileDir);
    return true;
}

void KSTilepull::scheduleDataDir(const std::string& name)
{
    // Checked before the worker's state, so a bad name raises the alert even while syncing is off.
    if (!isSafeRelativePath(name)) {
        KS_LOG(KS_TILEPULL, KS_ALERT, "refusing to sync '" << name << "': not a folder inside the scenery folder");
        return;
    }
    if (isWorkerRunning())
        queue(name, SyncRequest::NamedDataDir);
}

bool KSTilepull::isTileDirPending(const std::string& basePath) const
{
    if (!isWorkerRunning() || _queued.size() == 0)
        return false;
    // Townmesh folders are passed over, so a tile does not wait for them. The two parts have to
    // join to the very text scheduleTile() queued.
    for (const Suffix& suffix : _suffixes)
        if (!suffix.townmesh && _queued.containsJoined(suffix.name, basePath))
            return true;
    return false;
}

bool KSTilepull::isDataDirPending(const std::string& name) const { return isWorkerRunning() && _queued.contains(name); }
