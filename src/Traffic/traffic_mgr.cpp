/*
 * Runs scheduled AI traffic as a simulator subsystem. Each update() moves a small state machine
 * kept in _inited and _doingInit: init() reads a single data file at once or starts a parse thread
 * for the traffic folders, finishInit() links and sorts the schedules once the reading is done,
 * and later calls serve the schedules in turn. shutdown() returns to the start, so traffic can be
 * loaded again. The containers must not be touched while the parse thread runs. Run counters are
 * kept between sessions in one cache file per airport.
 */
#include "src/Traffic/traffic_mgr.hpp"

#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/scene/tsync/tilepull.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace {

KSSubsystemMgr::Registrant<AVTrafficManager> registrant(KSSubsystemMgr::POST_FDM,
                                                        {{"tilepull", 0}, {"PerformanceDB", 0}});

constexpr double kMetarWaitSec = 20;

// The id becomes folder and file names in heuristicsCachePath(), so separators and dots must not
// pass. The unsigned char parameter matters because isalnum() is undefined for negative values.
bool plainAirportId(const std::string& id)
{
    return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); });
}

} // namespace

// Keeps the library's registration in the program's link.
extern "C" void av_link_traffic() {}

AVTrafficManager::AVTrafficManager() = default;

AVTrafficManager::~AVTrafficManager()
{
    // Saves and clears while the schedules still exist. The parser can outlive a finished load, so
    // it is destroyed next, ahead of the containers it refers to.
    shutdown();
    _scheduleParser.reset();
    _traffic.clear();
}

// Looks the property up once and keeps the handle. The default is written only to a node without a
// value, so an existing setting is kept.
KSPropertyNode* AVTrafficManager::node(KSPropertyNode_ptr& handle, const char* path, bool defaultValue)
{
    if (!handle) {
        handle = avGetNode(path, true);
        if (handle && !handle->hasValue())
            handle->setBoolValue(defaultValue);
    }
    return handle.get();
}

AVAISchedule* AVTrafficManager::currentSchedule() const
{
    if (_traffic.scheduledAircraft.empty())
        return nullptr;
    // After the last schedule has been served the index equals the size until the next update()
    // wraps it; the modulo covers that gap.
    return _traffic.scheduledAircraft[_currAircraft % _traffic.scheduledAircraft.size()].get();
}

void AVTrafficManager::joinParseThread()
{
    if (_scheduleParser)
        _scheduleParser->join();
}

// Returns false while the download is pending and is asked again on later updates. The flag keeps
// the folder from being requested each time and is cleared at the end, so a later load requests it
// anew.
bool AVTrafficManager::doDataSync()
{
    auto* tilepull = theGlobalState ? dynamic_cast<KSTilepull*>(theGlobalState->getSubsystem("tilepull")) : nullptr;
    if (avGetBool("/sim/tilepull/ai-data-enabled", false) && tilepull) {
        if (!_trafficSyncRequested) {
            KS_LOG(KS_AI, KS_INFO, "Sync of AI traffic via Tilepull enabled");
            tilepull->scheduleDataDir("AI/Traffic");
            _trafficSyncRequested = true;
        }
        if (tilepull->isDataDirPending("AI/Traffic"))
            return false;
        _trafficSyncRequested = false;
    }
    return true;
}

void AVTrafficManager::init()
{
    // Leaving here keeps _doingInit false, so update() simply tries again next time. doDataSync()
    // stands last so that nothing is downloaded before traffic is enabled and the flight model is
    // ready.
    if (!node(_enabled, "/sim/traffic-manager/enabled", false)->getBoolValue() ||
        !avGetBool("/sim/signals/fdm-initialized", false) || !doDataSync())
        return;
    _doingInit = true;
    _dataFileRead = false;
    KSPropertyNode* active = node(_active, "/sim/traffic-manager/active", false);

    const std::string dataFile = avGetString("/sim/traffic-manager/datafile", "");
    if (!dataFile.empty()) {
        // Traffic from a data file neither reads nor writes the run counter cache.
        avSetBool("/sim/traffic-manager/heuristics", false);
        const KSPath path(dataFile);
        const std::string ext = path.extension();
        AVTrafficParseSettings settings = AVTrafficParseSettings::current();
        if (ext == "xml") {
            if (path.exists()) {
                ScheduleParseThread reader(_traffic, settings);
                // This parse runs on the calling thread, so the reporting switched off here has to
                // be switched on again afterwards, also when the file fails.
                setThreadReportXmlErrors(false);
                try {
                    reader.parseFile(path, KSPath(path.dir()));
                } catch (const ks_throwable& e) {
                    KS_LOG(KS_AI, KS_WARN, "XML error parsing traffic file:" << path << "\n\t" << e.getFormattedMessage());
                }
                setThreadReportXmlErrors(true);
            }
        } else if (ext == "conf") {
            if (path.exists())
                avReadTrafficConfFile(path, _traffic, settings);
        } else {
            KS_LOG(KS_AI, KS_ALERT, "Unknown data format " << path << " for traffic");
            _doingInit = false;
            active->setBoolValue(false);
            return;
        }
        _dataFileRead = true;
        active->setBoolValue(true);
        return;
    }

    PathList dirs = theGlobalState ? theGlobalState->findDataPaths("AI/Traffic") : PathList();
    // Drops the last folder if it lies under the data root and another one was found, so those
    // schedules serve only as a fallback. rfind(..., 0) == 0 is a "starts with" test.
    if (dirs.size() > 1 && theGlobalState &&
        dirs.back().utf8Str().rfind(theGlobalState->getDataRoot().utf8Str(), 0) == 0)
        dirs.pop_back();
    if (dirs.empty()) {
        _doingInit = false;
        return;
    }
    // Everything the thread reads of the simulator is taken here, before it starts.
    _scheduleParser = std::make_unique<ScheduleParseThread>(_traffic, AVTrafficParseSettings::current());
    _scheduleParser->setTrafficDirs(dirs);
    if (_parseObserver) {
        // The observer is copied, so the parse thread does not read the manager's member. The raw
        // pointer stays valid because the parser owns the callback and joins its thread before it
        // goes.
        ScheduleParseThread* parser = _scheduleParser.get();
        auto observer = _parseObserver;
        parser->setFileObserver([parser, observer](int files) { observer(*parser, files); });
    }
    _scheduleParser->start();
    active->setBoolValue(true);
}

// Holds traffic back while real weather is enabled but no valid report has come, for about 20
// seconds per station. At 0.5 s per call, 41 calls bring the sum to 20.5 and the next one returns
// true. A change of station starts the wait again.
bool AVTrafficManager::metarReady(double dt)
{
    if (node(_metarValid, "/environment/metar/valid", false)->getBoolValue() ||
        !node(_realWxEnabled, "/environment/realwx/enabled", false)->getBoolValue()) {
        _waitingMetarTime = 0;
        return true;
    }
    const std::string station = avGetString("/environment/metar/station-id", "");
    if (_waitingMetarStation != station) {
        _waitingMetarTime = 0;
        _waitingMetarStation = station;
        return false;
    }
    if (_waitingMetarTime > kMetarWaitSec)
        return true;
    _waitingMetarTime += dt;
    return false;
}

void AVTrafficManager::update(double dt)
{
    if (!node(_enabled, "/sim/traffic-manager/enabled", false)->getBoolValue()) {
        if (_inited || _doingInit)
            shutdown();
        return;
    }
    if (!metarReady(dt))
        return;
    KSPropertyNode* updateNow = node(_aiDataUpdateNow, "/sim/tilepull/ai-data-update-now", false);
    if (updateNow->getBoolValue()) {
        // Reset before the reload so that it happens once. shutdown() clears _inited, and the code
        // below then begins a new load in this same call.
        updateNow->setBoolValue(false);
        shutdown();
    }
    KSPropertyNode* aiEnabled = node(_aiEnabled, "/sim/ai/enabled", true);
    if (!aiEnabled->getBoolValue())
        aiEnabled->setBoolValue(true);

    if (!_inited) {
        if (!_doingInit) {
            init();
            if (!_doingInit)
                return;
        }
        // Until this is true the parse thread may still be appending to _traffic, so nothing below
        // may run.
        const bool parsed = _scheduleParser ? _scheduleParser->isFinished() : _dataFileRead;
        if (!parsed)
            return;
        finishInit();
    }
    if (_traffic.scheduledAircraft.empty())
        return;
    const KSVec3<double> user = theGlobalState ? theGlobalState->getAircraftPositionCart() : KSVec3<double>();
    if (_currAircraft >= _traffic.scheduledAircraft.size())
        _currAircraft = 0;
    // One schedule is served per call, and the index moves on only when its update() returns true;
    // otherwise the same schedule is served again next time.
    if (_traffic.scheduledAircraft[_currAircraft]->update(AVTrafficClock::current().now, user))
        ++_currAircraft;
}

void AVTrafficManager::finishInit()
{
    KS_LOG(KS_AI, KS_INFO, "finishing AI-Traffic init");
    // The stored counters are put into the schedules before they are scored and sorted.
    loadHeuristicsCache();
    auto* perf = theGlobalState ? dynamic_cast<PerformanceDB*>(theGlobalState->getSubsystem("aircraft-performance-db"))
                                : nullptr;
    const std::string start = avGetString("/sim/presets/airport-id", "");
    for (auto& s : _traffic.scheduledAircraft) {
        s->setFlightPool(&_traffic.flights);
        s->setScore(start);
        if (perf && !perf->hasRecordForType(s->getAircraftType()))
            KS_LOG(KS_AI, KS_DEV_WARN, "AI-Traffic: schedule aircraft missing performance data:" << s->getAircraftType());
    }
    // Only the owning pointers move, not the schedules. Schedules that compare equal keep the
    // order in which they were read.
    std::stable_sort(_traffic.scheduledAircraft.begin(), _traffic.scheduledAircraft.end(),
                     [](const auto& a, const auto& b) { return AVAISchedule::compareSchedules(a.get(), b.get()); });
    KS_LOG(KS_AI, KS_INFO,
           "AI-Traffic: " << _traffic.scheduledAircraft.size() << " aircraft, " << _traffic.flightCount() << " flights");
    _currAircraft = 0;
    _inited = true;
    _doingInit = false;
    node(_active, "/sim/traffic-manager/active", false)->setBoolValue(true);
}

// Does nothing when neither loaded nor loading, so repeated calls do no harm. A load broken off
// halfway is not saved, because its schedules have not received the stored counters yet.
void AVTrafficManager::shutdown()
{
    if (_inited) {
        // Must come before the clear, since the counters are read from the schedules.
        saveHeuristicsCache();
        _traffic.clear();
        _currAircraft = 0;
        _inited = _doingInit = _trafficSyncRequested = false;
        node(_active, "/sim/traffic-manager/active", false)->setBoolValue(false);
    } else if (_doingInit) {
        // The thread has to be gone before the containers are cleared, as it appends to them
        // without a lock.
        _scheduleParser.reset();  // cancels and joins
        _traffic.clear();
        _doingInit = false;
        node(_active, "/sim/traffic-manager/active", false)->setBoolValue(false);
    }
}

// Spreads the files over folders named after the first three characters: "CYVR" gives
// ai/C/Y/V/CYVR-cache.txt. A shorter id gets fewer levels, and an unusable one gives an empty
// path.
KSPath AVTrafficManager::heuristicsCachePath(const std::string& airportId)
{
    if (!plainAirportId(airportId) || !theGlobalState)
        return {};
    KSPath path = theGlobalState->getHomeDir() / "ai";
    for (size_t i = 0; i < 3 && i < airportId.size(); ++i)
        path = path / airportId.substr(i, 1);
    return path / (airportId + "-cache.txt");
}

void AVTrafficManager::loadHeuristicsCache()
{
    if (!avGetBool("/sim/traffic-manager/heuristics", false))
        return;
    const std::string id = avGetString("/sim/presets/airport-id", "");
    if (id.empty())
        return;
    const KSPath path = heuristicsCachePath(id);
    if (path.isNull()) {
        KS_LOG(KS_AI, KS_WARN, "Traffic Manager: no heuristics cache for the airport id '" << id << "'");
        return;
    }
    if (!path.exists())
        return;
    struct Counters {
        uint32_t runs, hits, last;
    };
    std::map<std::string, Counters> records;
    ks_ifstream in(path, std::ios::in | std::ios::binary);
    std::string header;
    in >> header;
    if (header != kCacheHeader) {
        KS_LOG(KS_AI, KS_ALERT,
               "Traffic Manager Warning: discarding outdated cachefile " << path << " for Airport " << id);
        return;
    }
    std::string registration;
    Counters c{};
    // Stops at the first record that does not parse; the records before it are still used.
    while (in >> registration >> c.runs >> c.hits >> c.last) {
        // emplace() does not overwrite, so the first record of a registration wins.
        if (!records.emplace(registration, c).second)
            KS_LOG(KS_AI, KS_DEV_WARN,
                   "Traffic Manager Warning: found duplicate tailnumber " << registration << " for AI aircraft");
    }
    for (auto& s : _traffic.scheduledAircraft) {
        const auto it = records.find(s->getRegistration());
        if (it != records.end())
            s->setHeuristicsData(it->second.runs, it->second.hits, it->second.last ? 1 : 0);
    }
}

void AVTrafficManager::saveHeuristicsCache()
{
    if (!avGetBool("/sim/traffic-manager/heuristics", false))
        return;
    const std::string id = avGetString("/sim/presets/airport-id", "");
    const KSPath path = heuristicsCachePath(id);
    if (path.isNull())
        return;
    KS_LOG(KS_GENERAL, KS_DEBUG, "Trying to create dir for : " << path);
    KSPath folder = path;
    folder.createDir(0755);
    // A new file beside the old one, renamed over it once complete: an interrupted write
    // never leaves a half cache.
    const KSPath temporary(path.utf8Str() + ".new");
    {
        // The inner block closes the stream before the rename, which some platforms refuse for an
        // open file.
        ks_ofstream out(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        if (!out.is_open())
            return;
        out << kCacheHeader << "\n";
        // A line without a registration would have three words instead of four and shift every
        // record after it when read back.
        for (const auto& s : _traffic.scheduledAircraft)
            if (!s->getRegistration().empty())
                out << s->getRegistration() << " " << s->getRunCount() << " " << s->getHits() << " " << s->getLastRun()
                    << "\n";
        // Buffered output can still fail on its way to disk. Flushing first lets the test see
        // that, and the old cache then stays in place.
        out.flush();
        if (!out.good())
            return;
    }
    KSPath written = temporary;
    if (!written.rename(path))
        KS_LOG(KS_AI, KS_WARN, "Traffic Manager: cannot replace " << path);
}
