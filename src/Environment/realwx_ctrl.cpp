/*
 * Keeps live weather reports up to date by downloading them for the stations assigned to a list of
 * report sets. The controller ticks each set while enabled; a set whose report has run out asks
 * the controller to fetch, and the request hands the answer back to the set, which parses and
 * applies it. A recurring check gives the first set the nearest airport with reports, while two
 * commands attach and detach further sets. Paths for sets are confined below /environment, and
 * station ids are checked before they enter an address.
 */
#include "src/Environment/realwx_ctrl.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/http_service.hpp"
#include "src/Main/options.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/http_request.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/props/raw.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/event_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cctype>
#include <ctime>

namespace Environment {

namespace {

// What of a URL may be logged: everything before its query (which may hold a key).
std::string loggable(const std::string& url)
{
    return url.substr(0, url.find_first_of("?#"));
}

// One download for one set. The shared reference keeps the set alive until the request is gone,
// even if the set is detached meanwhile.
class MetarFetchRequest : public HTTP::MemoryRequest
{
public:
    MetarFetchRequest(const std::string& url, const KSSharedPtr<LiveMetarProperties>& set)
        : HTTP::MemoryRequest(url), _set(set)
    {
    }

protected:
    void onDone() override
    {
        if (responseCode() == 200) {
            // The body is simplified before the parser sees it, and the set itself deals with text
            // that does not parse.
            _set->handleMetarData(keelson::strutils::simplify(responseBody()));
            return;
        }
        // The service answered: no report now (404 for a station without one) is no broken
        // fetch, and the set asks again when its polling timer has run out.
        KS_LOG(KS_ENVIRONMENT, KS_WARN,
               "metar download failed:" << loggable(url()) << ": reason:" << responseCode() << " "
                                                     << keelson::strutils::escape(responseReason()));
    }
    void onFail() override
    {
        KS_LOG(KS_ENVIRONMENT, KS_INFO, "metar download failure");
        _set->handleFetchFailure();
    }

private:
    KSSharedPtr<LiveMetarProperties> _set;
};

// Finds the controller by its subsystem names at each call instead of keeping a pointer, which a
// reset would leave stale. The result is null when the group or its member is absent or of another
// type.
RealWxController* controller()
{
    KSSubsystem* env = theGlobalState ? theGlobalState->getSubsystem("environment") : nullptr;
    auto* group = dynamic_cast<KSSubsystemGroup*>(env);
    return group ? dynamic_cast<RealWxController*>(group->get_subsystem("realwx")) : nullptr;
}

bool requestMetar(const KSPropertyNode* arg, KSPropertyNode*)
{
    RealWxController* c = controller();
    if (!c || !arg)
        return false;
    // Station ids are compared case-sensitively further on, so they are brought to upper case
    // here. A missing path or station arrives as an empty string and is refused with a warning.
    return c->attachReportAt(arg->getStringValue("path", ""),
                             keelson::strutils::uppercase(arg->getStringValue("station", "")));
}

bool clearMetar(const KSPropertyNode* arg, KSPropertyNode*)
{
    RealWxController* c = controller();
    if (!c || !arg)
        return false;
    return c->detachReportAt(arg->getStringValue("path", ""));
}

} // namespace

// A maximum age of 0 turns the age check off. The two fields tied here show a script how long the
// report still holds and whether the last attempt failed.
LiveMetarProperties::LiveMetarProperties(KSPropertyNode* rootNode, MetarRequester* requester, int maxAgeMin)
    : MetarProperties(rootNode), _requester(requester), _maxAge(maxAgeMin)
{
    _tiedProperties.Tie("time-to-live", &_timeToLive);
    _tiedProperties.Tie("failure", &_failure);
}

LiveMetarProperties::~LiveMetarProperties()
{
    // The tie list belongs to the base class and outlives this class's fields, so the ties to them
    // must be cut before they go.
    _tiedProperties.Untie();
}

// Counts both timers down in seconds. The polling timer keeps running while a report is still
// valid, so it has normally run out when the report does and the next fetch starts at once; after
// that, the set asks every 10 seconds until an answer renews the time to live. A set without a
// station is marked invalid but asks for nothing.
void LiveMetarProperties::update(double dt)
{
    _timeToLive -= dt;
    _pollingTimer -= dt;
    if (_timeToLive <= 0.0) {
        _timeToLive = 0.0;
        markInvalid();
        const std::string station = stationId();
        if (!station.empty() && _pollingTimer <= 0.0) {
            if (_requester)
                _requester->fetchReport(KSSharedPtr<LiveMetarProperties>(this), station);
            _pollingTimer = 10.0;
        }
    }
}

void LiveMetarProperties::handleMetarData(const std::string& data)
{
    KS_LOG(KS_ENVIRONMENT, KS_DEBUG,
           "LiveMetarProperties::handleMetarData() received METAR for " << stationId() << ": "
                                                                       << keelson::strutils::escape(data));
    // Set before parsing, so that unreadable or outdated text also holds off the next request for
    // 15 minutes instead of being fetched again every 10 seconds.
    _timeToLive = 900.0;
    AVMetar_ptr m;
    try {
        m = new AVMetar(data);
    } catch (const ks_io_exception&) {
        KS_LOG(KS_ENVIRONMENT, KS_WARN, "Can't parse metar: " << keelson::strutils::escape(data));
        // A service answering with text we cannot read is worth hearing about.
        reportExceptionToCrashReports("Failed to parse live METAR", data);
        _failure = true;
        return;
    }
    // With a limit of 60, a report 60 minutes old is still taken and one of 61 is dropped.
    // Dropping it leaves the values and the failure flag as they were.
    if (_maxAge != 0 && m->getAge_min() > _maxAge) {
        KS_LOG(KS_ENVIRONMENT, KS_WARN,
               "Ignoring outdated METAR for " << stationId() << " (" << m->getAge_min() << " minutes old)");
        return;
    }
    _failure = false;
    applyReport(m);
}

RealWxController* RealWxController::create(KSPropertyNode* rootNode)
{
    return new RealWxController(rootNode);
}

RealWxController::RealWxController(KSPropertyNode* rootNode) : _rootNode(rootNode), _tiedProperties(rootNode)
{
    // The commands find the environment's current controller when they run, so the one made
    // after a reset finds them in place while the old one may still be held.
    if (KSCommandMgr* commands = theGlobalState ? theGlobalState->getCommandMgr() : nullptr) {
        // Registered only when absent, since a controller from before a reset may have left them
        // in place.
        if (!commands->getCommand("request-metar"))
            commands->addCommand("request-metar", &requestMetar);
        if (!commands->getCommand("clear-metar"))
            commands->addCommand("clear-metar", &clearMetar);
    }
    _urlTemplate = userReportService();
    if (_urlTemplate.empty())
        _urlTemplate = kBuiltInReportService;
    // The node only reports the address in use; whatever else wrote it is replaced, and it is
    // never saved with the user's settings.
    KSPropertyNode* url = rootNode->getNode("metar-url", true);
    url->setStringValue(_urlTemplate);
    url->setAttribute(KSPropertyNode::ARCHIVE, false);
    url->setAttribute(KSPropertyNode::USERARCHIVE, false);
}

std::string RealWxController::userReportService()
{
    // The report service is the user's own choice: its address comes from the command line
    // or the user's option files only (a --prop option naming the setting), never from the
    // property tree, which aircraft files, saved flights and scripts can write — the address
    // decides where the simulator connects and what the log could show.
    return Options::instance()->givenPropertyValue("/environment/realwx/metar-url");
}

RealWxController::~RealWxController()
{
    KSCommandMgr* commands = theGlobalState ? theGlobalState->getCommandMgr() : nullptr;
    const RealWxController* current = controller();
    // A controller destroyed after its successor has taken over must leave the commands, which now
    // serve the successor. They go only when this one is current or there is none.
    if (commands && (!current || current == this)) {
        commands->removeCommand("request-metar");
        commands->removeCommand("clear-metar");
    }
    _metarProperties.clear();
}

void RealWxController::bind()
{
    _tiedProperties.Tie("enabled", this, &RealWxController::getEnabled, &RealWxController::setEnabled);
}

void RealWxController::unbind()
{
    _tiedProperties.Untie();
}

// Builds the sets from the configuration, the main one first because checkNearbyMetar gives its
// station to the front of the list. Paths that already have a set are passed over, so a repeated
// call adds no duplicates. These sets have no age limit.
void RealWxController::init()
{
    _wasEnabled = false;
    const std::string mainPath = _rootNode->getStringValue("metar", "/environment/metar");
    if (environmentPath(mainPath).empty()) {
        KS_LOG(KS_ENVIRONMENT, KS_WARN, "realwx: METAR path " << mainPath << " refused: not below /environment");
    } else if (!findReportAt(mainPath)) {
        KSPropertyNode* node = avGetNode(mainPath, true);
        _metarProperties.emplace_back(new LiveMetarProperties(node, this, 0));
    }
    // Index 0 is the main path handled above. The child count, which includes children of other
    // names, bounds the search, and gaps in the numbering are skipped.
    for (int i = 1; i < _rootNode->nChildren() + 1; ++i) {
        const KSPropertyNode* extra = _rootNode->getChild("metar", i);
        if (!extra)
            continue;
        const std::string path = extra->getStringValue();
        if (environmentPath(path).empty() && !path.empty()) {
            KS_LOG(KS_ENVIRONMENT, KS_WARN, "realwx: METAR path " << path << " refused: not below /environment");
            continue;
        }
        if (!path.empty() && !findReportAt(path))
            _metarProperties.emplace_back(new LiveMetarProperties(avGetNode(path, true), this, 0));
    }
    // The station comes first, so that the update right after it has one to ask for.
    checkNearbyMetar();
    update(0.0);
    if (KSEventMgr* events = theGlobalState ? theGlobalState->getEventManager() : nullptr) {
        // Removing the task first keeps a second init from leaving two. The callback holds a bare
        // pointer to this controller, so shutdown has to remove the task before the controller
        // goes.
        events->removeTask("checkNearbyMetar");
        events->addTask("checkNearbyMetar", [this] { checkNearbyMetar(); }, 10.0, 0.0);
        _timerScheduled = true;
    }
}

// Keeps the sets and the scheduled task; only the nearest station is looked up again and polling
// started afresh.
void RealWxController::reinit()
{
    _wasEnabled = false;
    checkNearbyMetar();
    update(0.0);
}

void RealWxController::shutdown()
{
    if (_timerScheduled && theGlobalState && theGlobalState->getEventManager())
        theGlobalState->getEventManager()->removeTask("checkNearbyMetar");
    _timerScheduled = false;
}

void RealWxController::update(double dt)
{
    if (!_enabled) {
        // Forgetting the enabled state makes the first update after switching on restart the
        // polling of each set.
        _wasEnabled = false;
        return;
    }
    // A copy: a set may be removed while it fetches.
    const auto sets = _metarProperties;
    for (const auto& set : sets) {
        if (!_wasEnabled)
            set->restartPolling();
        set->update(dt);
    }
    // Set after the loop, so that every set in this pass sees the change from disabled to enabled.
    _wasEnabled = true;
}

// Follows the aircraft: when the closest airport with reports differs from the main set's station,
// that set gets the new station and restarts its polling. The other sets keep theirs. A station
// requested by command for the main set therefore lasts only until the next check finds a
// different airport nearest. It also runs while the controller is disabled, so the station is
// current when it is switched on.
void RealWxController::checkNearbyMetar()
{
    try {
        KS_LOG(KS_ENVIRONMENT, KS_DEBUG, "NoaaMetarRealWxController::update(): (re) checking nearby airport with METAR");
        const KSGeod pos = theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod();
        const AVAirportInfo* airport = avPositionLookup().findClosestAirport(pos, 10000.0, MetarAirportFilter::instance());
        if (!airport) {
            KS_LOG(KS_ENVIRONMENT, KS_WARN, "RealWxController::update can't find airport with METAR within 10000NM");
            return;
        }
        KS_LOG(KS_ENVIRONMENT, KS_DEBUG,
               "NoaaMetarRealWxController::update(): nearest airport with METAR is: " << airport->ident);
        if (_metarProperties.empty() || _metarProperties.front()->stationId() == airport->ident)
            return;
        KS_LOG(KS_ENVIRONMENT, KS_INFO,
               "NoaaMetarRealWxController::update(): nearest airport with METAR has changed. Old: '"
                   << _metarProperties.front()->stationId() << "', new: '" << airport->ident << "'");
        _metarProperties.front()->assignStationId(airport->ident.c_str());
        _metarProperties.front()->restartPolling();
    } catch (const ks_exception&) {
    }
}

// The id is put into the request address, so only letters and digits may pass; a slash or question
// mark would change the address itself.
bool RealWxController::isStationId(const std::string& id)
{
    if (id.size() < 3 || id.size() > 4)
        return false;
    for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Returns the normalised absolute path, or an empty string when it does not lie below
// /environment. It works on the text alone: "/environment/a/../b" gives "/environment/b", "metar"
// gives "/environment/metar", and "/environment/../sim" is refused. The first part is compared
// literally, so an index on it is refused too.
std::string RealWxController::environmentPath(const std::string& path)
{
    if (path.empty() || !theGlobalState)
        return {};
    KSPropertyNode* env = avGetNode("/environment", true);
    // Resolve without creating: walk to the deepest existing node and compare prefixes of
    // the normalised absolute path, so ".." cannot climb out.
    std::vector<std::string> parts;
    size_t start = path[0] == '/' ? 1 : 0;
    // Equality is allowed for a path ending in a slash: the start then equals the size, substr
    // yields an empty part, and that part is skipped.
    while (start <= path.size()) {
        const size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") {
            // The prefix of a relative path is added only after this loop, so "../sim" finds
            // nothing to remove and is refused here.
            if (parts.empty())
                return {};
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // A relative path is taken below /environment.
    if (path[0] != '/')
        parts.insert(parts.begin(), "environment");
    // Two parts are needed, because /environment itself may not become a report root.
    if (parts.size() < 2 || parts[0] != "environment")
        return {};
    std::string absolute;
    for (const std::string& p : parts)
        absolute += "/" + p;
    (void)env;
    return absolute;
}

KSSharedPtr<LiveMetarProperties> RealWxController::findReportAt(const std::string& path) const
{
    const std::string absolute = environmentPath(path);
    // Looked up without creating it, so a search leaves no empty node behind.
    KSPropertyNode* node = absolute.empty() ? nullptr : avGetNode(absolute);
    if (!node)
        return nullptr;
    for (const auto& set : _metarProperties)
        if (set->getRootNode()->getPath() == node->getPath())
            return set;
    return nullptr;
}

// Both arguments are checked before any node is created, so a refused request leaves the tree
// untouched. A path that already has a set keeps it along with its age limit; asking again for the
// same station succeeds without restarting its polling.
bool RealWxController::attachReportAt(const std::string& path, const std::string& station)
{
    const std::string absolute = environmentPath(path);
    if (absolute.empty()) {
        KS_LOG(KS_ENVIRONMENT, KS_WARN, "request-metar: path '" << path << "' refused: METAR sets live below /environment");
        return false;
    }
    if (!isStationId(station)) {
        KS_LOG(KS_ENVIRONMENT, KS_WARN, "request-metar: station id '" << station << "' refused: 3 or 4 letters and digits");
        return false;
    }
    if (KSSharedPtr<LiveMetarProperties> set = findReportAt(absolute)) {
        KS_LOG(KS_ENVIRONMENT, KS_INFO, "Reusing metar properties at " << absolute << " for " << station);
        if (station != set->stationId()) {
            set->assignStationId(station.c_str());
            set->restartPolling();
        }
        return true;
    }
    KSPropertyNode* node = avGetNode(absolute, true);
    KS_LOG(KS_ENVIRONMENT, KS_INFO, "Adding metar properties at " << absolute << " for " << station);
    // The age limit is read once, when the set is made; later changes to the property reach only
    // new sets.
    const KSPropertyNode* maxAge = avGetNode("/environment/params/metar-max-age-min");
    KSSharedPtr<LiveMetarProperties> set(new LiveMetarProperties(node, this, maxAge ? int(maxAge->getLongValue()) : 0));
    set->assignStationId(station.c_str());
    _metarProperties.push_back(set);
    return true;
}

bool RealWxController::detachReportAt(const std::string& path)
{
    // This reference keeps the set alive past the erase. A download still under way holds its own,
    // so its answer reaches a set that is merely no longer listed.
    KSSharedPtr<LiveMetarProperties> set = findReportAt(path);
    if (!set) {
        KS_LOG(KS_ENVIRONMENT, KS_WARN, "no metar properties at " << path);
        return false;
    }
    KS_LOG(KS_ENVIRONMENT, KS_INFO, "removing metar properties at " << path);
    for (auto it = _metarProperties.begin(); it != _metarProperties.end(); ++it) {
        if (*it == set) {
            _metarProperties.erase(it);
            break;
        }
    }
    return true;
}

void RealWxController::fetchReport(const KSSharedPtr<LiveMetarProperties>& set, const std::string& stationIn)
{
    const std::string station = keelson::strutils::uppercase(stationIn);
    // Checked again because not all stations come through attachReportAt: checkNearbyMetar assigns
    // an airport's ident unchecked.
    if (!isStationId(station)) {
        set->handleFetchFailure();
        return;
    }
    KS_LOG(KS_ENVIRONMENT, KS_INFO,
           "NoaaMetarRealWxController::update(): spawning load request for station-id '" << station << "'");
    AVHTTPService* http = avHTTPService();
    // Without the service the set is told at once, since no request will exist to report the
    // failure.
    if (!http) {
        set->handleFetchFailure();
        return;
    }
    KSSharedPtr<MetarFetchRequest> request(
        new MetarFetchRequest(keelson::strutils::replace(_urlTemplate, "[station]", station), set));
    const KSTime* time = theGlobalState->getTimeOfDay();
    // The simulator's clock is preferred; the system's stands in when there is no time of day.
    const long long now = time ? static_cast<long long>(time->currentTime()) : static_cast<long long>(std::time(nullptr));
    request->setRequestHeader("X-TIME", std::to_string(now));
    http->makeRequest(request);
}

} // namespace Environment
