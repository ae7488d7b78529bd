/*
 * Turns XML traffic files and the older line format into schedules and pooled flights. For XML,
 * run() walks the folders through parseTrafficDir() and parseFile(), and the reader calls back
 * into the same object: startElement() opens a text buffer, data() fills it, endElement() moves it
 * into a pending field or closes a flight or aircraft. Pending fields outlive the entry that set
 * them, so the order of elements in a file matters. The mutex guards just the finished and cancel
 * flags; the containers have no lock. The line format needs no such state and is read in one loop.
 */
#include "src/Traffic/traffic_files.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/plain_path.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/timing/timestamp.hpp"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace {

// Tested before the depth is raised, so eight nested includes open and a ninth throws. This also
// ends a file that includes itself.
constexpr int kMaxIncludeDepth = 8;

// A C decimal conversion: blanks, a sign, digits up to the first other character; 0 without.
long leadingInteger(const std::string& text)
{
    // strtol sets errno on overflow but does not reset it on success, so an old error would turn a
    // good number into 0. "350ft" gives 350, "ft" gives 0, and a number too large for long gives
    // 0.
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    return errno == 0 ? v : 0;
}

// A run of blanks and tabs counts as one separator, so a field can be neither empty nor contain a
// blank. The field counts checked in avReadTrafficConfFile() rest on this.
std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        // Trailing blanks bring the scan to the end of the line with nothing collected; without
        // this test they would add an empty field and upset the counts.
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

} // namespace

AVTrafficParseSettings AVTrafficParseSettings::current()
{
    AVTrafficParseSettings s;
    s.proportion = avGetDouble("/sim/traffic-manager/proportion", 0);
    s.dumpData = avGetBool("/sim/traffic-manager/dumpdata", false);
    s.clock = AVTrafficClock::current();
    if (theGlobalState) {
        s.aiFolders = theGlobalState->findDataPaths("AI");
        s.dataFolders = theGlobalState->getDataPaths();
    }
    return s;
}

// Searches the AI folders before the data folders and returns the first file that exists. An empty
// or non-plain name gives the same empty path as a missing file, so callers need just one isNull()
// test.
KSPath AVTrafficParseSettings::resolveModel(const std::string& model) const
{
    if (model.empty() || !avIsPlainRelativePath(model))
        return {};
    for (const PathList* folders : {&aiFolders, &dataFolders})
        for (const KSPath& folder : *folders) {
            const KSPath p = folder / model;
            if (p.exists())
                return p;
        }
    return {};
}

// Keeps a reference to the containers but its own copy of the settings, so the containers must
// outlive this object.
ScheduleParseThread::ScheduleParseThread(AVTrafficContainers& target, AVTrafficParseSettings settings)
    : _target(target), _settings(std::move(settings))
{
}

ScheduleParseThread::~ScheduleParseThread()
{
    // Both calls belong in the destructor body: the thread uses the mutex, the pending fields and
    // the observer, which are destroyed right after it.
    cancel();
    join();
}

bool ScheduleParseThread::isFinished() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _finished;
}

void ScheduleParseThread::cancel()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // After a finished parse there is nothing left to stop, and the cancel flag stays false.
        if (_finished)
            return;
        _cancel = true;
    }
    _cancelled.notify_all();
}

bool ScheduleParseThread::isCancelled() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _cancel;
}

void ScheduleParseThread::waitForCancel() const
{
    std::unique_lock<std::mutex> lock(_mutex);
    // The predicate is tested under the mutex that cancel() takes, so a cancel that came before
    // the wait is not missed and a spurious wake-up does not end it.
    _cancelled.wait(lock, [this] { return _cancel; });
}

void ScheduleParseThread::run()
{
    // Traffic files are outside data: their XML errors are no program fault.
    setThreadReportXmlErrors(false);
    // A cancelled parse leaves run() without setting _finished, so the owner does not take a
    // partly filled container for a complete one.
    for (const KSPath& dir : _trafficDirs)
        if (!parseTrafficDir(dir))
            return;
    std::lock_guard<std::mutex> lock(_mutex);
    _finished = true;
}

bool ScheduleParseThread::parseTrafficDir(const KSPath& dir)
{
    KSTimeStamp watch;
    watch.stamp();
    const keelson::Dir root(dir);
    // Just the direct sub-folders are searched; XML files lying in the traffic folder itself, or
    // deeper down, are not picked up here.
    for (const KSPath& folder : root.children(keelson::Dir::FilterDirs | keelson::Dir::FilterNoDots)) {
        KS_LOG(KS_AI, KS_DEBUG, "parsing traffic in:" << folder);
        for (const KSPath& file : keelson::Dir(folder).children(keelson::Dir::FilterFiles, "*.xml")) {
            // The try block covers one file, so a failure drops the rest of that file and the loop
            // goes on. Entries closed before the error stay in the containers.
            try {
                parseFile(file, dir);
            } catch (const ks_throwable& e) {
                KS_LOG(KS_AI, KS_WARN, "XML error parsing traffic file:" << file << "\n\t" << e.getFormattedMessage());
            }
            // Files that failed count too. The observer runs before the cancel test, so one that
            // blocks in waitForCancel() sees the parse stop right after this file.
            ++_filesRead;
            if (_observer)
                _observer(_filesRead);
            if (isCancelled())
                return false;
        }
    }
    KS_LOG(KS_AI, KS_INFO, "parsing traffic schedules took:" << watch.elapsedMSec() << "msec");
    return true;
}

// Clears what belongs to one file. The aircraft counter and the model and registration sets are
// kept, so generated keys go on counting and a registration repeated in a later file is still
// noticed. The text stack needs clearing because a file that threw may have left elements open.
void ScheduleParseThread::parseFile(const KSPath& file, const KSPath& trafficRoot)
{
    _trafficRoot = trafficRoot;
    _file = file;
    _includeDepth = 0;
    _elementText.clear();
    resetPending();
    readXML(file, *this);
}

void ScheduleParseThread::resetPending()
{
    _model.clear(), _livery.clear(), _registration.clear(), _airline.clear(), _acType.clear();
    _perfClass.clear(), _flightType.clear(), _homePort.clear();
    _radius = _offset = 0;
    _heavy = false;
    _callsign.clear(), _fltRules.clear(), _port.clear(), _time.clear(), _depPort.clear(), _depTime.clear();
    _arrPort.clear(), _arrTime.clear(), _repeat.clear();
    _cruiseAlt = 0;
    _requiredAircraft.clear();
}

std::string ScheduleParseThread::where() const
{
    std::ostringstream out;
    out << _file;
    const int line = getLine();
    if (line > 0)
        out << ", line " << line;
    return out.str();
}

void ScheduleParseThread::startXML()
{
    _requiredAircraft.clear();
    _homePort.clear();
}

// An include is read completely before the element carrying it is opened. Fields set by the
// included file are still pending afterwards, and the element's own end is then handled like that
// of any other.
void ScheduleParseThread::startElement(const char* name, const XMLAttributes& atts)
{
    if (const char* include = atts.getValue("include")) {
        const std::string rel = include;
        // The name is resolved below the traffic root, not below the folder of the including file.
        if (!avIsPlainRelativePath(rel) || rel.empty())
            throw ks_exception("traffic include '" + rel + "' must name a file inside the traffic folder",
                               where());
        if (_includeDepth >= kMaxIncludeDepth)
            throw ks_exception("traffic include '" + rel + "' nests more than 8 deep", where());
        ++_includeDepth;
        // The include is read with the same visitor; the element stack of the outer file is kept.
        std::vector<std::string> outer;
        // The included file gets an empty stack, so its closing tags cannot pop buffers of the
        // outer file, and a failure halfway leaves the outer stack as it was.
        outer.swap(_elementText);
        try {
            readXML(_trafficRoot / rel, *this);
        } catch (...) {
            // Depth and stack are restored before the exception goes on. It passes through the
            // outer file's parse as well, so a bad include ends the reading of the file that names
            // it.
            --_includeDepth;
            _elementText.swap(outer);
            throw;
        }
        --_includeDepth;
        _elementText.swap(outer);
    }
    (void)name;
    // Pushed for unknown elements too, since endElement() pops one buffer for each closing tag.
    _elementText.emplace_back();
}

// Appends, because an XML reader may deliver one text in several pieces. The text goes to the
// innermost open element, so a parent does not collect its children's text.
void ScheduleParseThread::data(const char* s, int length)
{
    if (!_elementText.empty())
        _elementText.back().append(s, size_t(length));
}

void ScheduleParseThread::warning(const char* message, int line, int column)
{
    KS_LOG(KS_IO, KS_WARN, "Warning: " << message << " (" << line << "," << column << ")");
}

namespace {

enum class Field {
    Model, Livery, HomePort, Registration, Airline, AcType, RequiredAircraft, FlightType, Radius, Offset,
    PerfClass, Heavy, Callsign, FltRules, Port, Time, Departure, Arrival, CruiseAlt, Repeat, Flight, Aircraft
};

const std::unordered_map<std::string_view, Field>& fields()
{
    // The keys are views of string literals, which last as long as the program. Names are matched
    // without regard to the parent element, so "port" means the same wherever it stands.
    static const std::unordered_map<std::string_view, Field> table = {
        {"model", Field::Model}, {"livery", Field::Livery}, {"home-port", Field::HomePort},
        {"registration", Field::Registration}, {"airline", Field::Airline}, {"actype", Field::AcType},
        {"required-aircraft", Field::RequiredAircraft}, {"flighttype", Field::FlightType},
        {"radius", Field::Radius}, {"offset", Field::Offset}, {"performance-class", Field::PerfClass},
        {"heavy", Field::Heavy}, {"callsign", Field::Callsign}, {"fltrules", Field::FltRules},
        {"port", Field::Port}, {"time", Field::Time}, {"departure", Field::Departure},
        {"arrival", Field::Arrival}, {"cruise-alt", Field::CruiseAlt}, {"repeat", Field::Repeat},
        {"flight", Field::Flight}, {"aircraft", Field::Aircraft}};
    return table;
}

} // namespace

// Children close before their parents, so the values a "departure", "flight" or "aircraft" needs
// are already pending when its own end arrives. Unknown names still give up their buffer but
// change nothing else.
void ScheduleParseThread::endElement(const char* name)
{
    std::string text;
    if (!_elementText.empty()) {
        text = std::move(_elementText.back());
        _elementText.pop_back();
    }
    const auto it = fields().find(std::string_view(name));
    if (it == fields().end())
        return;
    switch (it->second) {
    case Field::Model: _model = std::move(text); break;
    case Field::Livery: _livery = std::move(text); break;
    case Field::HomePort: _homePort = std::move(text); break;
    case Field::Registration: _registration = std::move(text); break;
    case Field::Airline: _airline = std::move(text); break;
    case Field::AcType: _acType = std::move(text); break;
    case Field::RequiredAircraft: _requiredAircraft = std::move(text); break;
    case Field::FlightType: _flightType = std::move(text); break;
    // Whole numbers only: "20.7" is read as 20.
    case Field::Radius: _radius = double(leadingInteger(text)); break;
    case Field::Offset: _offset = double(leadingInteger(text)); break;
    case Field::PerfClass: _perfClass = std::move(text); break;
    // The text must be exactly "true"; a blank around it or another spelling gives false.
    case Field::Heavy: _heavy = text == "true"; break;
    case Field::Callsign: _callsign = std::move(text); break;
    case Field::FltRules: _fltRules = std::move(text); break;
    case Field::Port: _port = std::move(text); break;
    case Field::Time: _time = std::move(text); break;
    // Port and time share one pair of fields for both ends of a flight, so they are copied here
    // before the arrival's values overwrite them. With port CYVR closed inside "departure" and
    // CYYJ inside "arrival", _depPort keeps CYVR and _arrPort gets CYYJ.
    case Field::Departure:
        _depPort = _port;
        _depTime = _time;
        break;
    case Field::Arrival:
        _arrPort = _port;
        _arrTime = _time;
        break;
    case Field::CruiseAlt: _cruiseAlt = int32_t(leadingInteger(text)); break;
    case Field::Repeat: _repeat = std::move(text); break;
    case Field::Flight: endFlight(); break;
    case Field::Aircraft: endAircraft(); break;
    }
}

void ScheduleParseThread::endFlight()
{
    // With three schedules made so far, a flight without a key is filed under "3", the key the
    // next schedule gets if it names none either.
    if (_requiredAircraft.empty())
        _requiredAircraft = std::to_string(_aircraftCounter);
    KS_LOG(KS_AI, KS_BULK,
           "Adding flight: " << _callsign << " " << _fltRules << " " << _depPort << " " << _arrPort << " "
                             << _cruiseAlt << " " << _depTime << " " << _arrTime << " " << _repeat << " "
                             << _requiredAircraft);
    if (_settings.dumpData)
        KS_LOG(KS_AI, KS_ALERT,
               "Traffic Dump FLIGHT," << _callsign << "," << _fltRules << "," << _depPort << "," << _arrPort << ","
                                      << _cruiseAlt << "," << _depTime << "," << _arrTime << "," << _repeat << ","
                                      << _requiredAircraft);
    // The flights of one parse share the clock taken with the settings, so they are all built
    // against the same reference.
    auto flight = std::make_unique<AVScheduledFlight>(_callsign, _fltRules, _depPort, _arrPort, _cruiseAlt, _depTime,
                                                      _arrTime, _repeat, _requiredAircraft, _settings.clock);
    if (flight->isValid())
        _target.flights[_requiredAircraft].push_back(std::move(flight));
    else
        KS_LOG(KS_AI, KS_WARN, "Traffic file " << where() << ": flight " << _callsign << " refused: " << flight->problem());
    // Cleared even after a refused flight, so that a key given for one flight does not pass to the
    // next.
    _requiredAircraft.clear();
}

// Tests the model, then the random share, then the registration. Each way out goes through done(),
// so home port and key do not leak into the next aircraft, while the other fields carry over.
void ScheduleParseThread::endAircraft()
{
    const auto done = [this] {
        _homePort.clear();
        _requiredAircraft.clear();
    };
    if (_missingModels.count(_model))
        return done();
    // The two sets remember the outcome for each model name, so the disk is searched once per name
    // however many aircraft use it.
    if (!_knownModels.count(_model) && _settings.resolveModel(_model).isNull()) {
        _missingModels.insert(_model);
        KS_LOG(KS_AI, KS_DEV_WARN, "TrafficMgr: Missing model path:" << _model);
        return done();
    }
    _knownModels.insert(_model);
    // With proportion 1 the threshold is 100, which no draw from 0 to 99 exceeds, so no aircraft
    // is dropped by it.
    const int threshold = int(_settings.proportion * 100);
    if (int(std::uniform_int_distribution<int>(0, 99)(_random)) > threshold)
        return done();
    // insert() reports false for a registration already in the set. As this follows the draw, an
    // aircraft dropped there does not claim its registration. Aircraft without one are not
    // compared.
    if (!_registration.empty() && !_registrations.insert(_registration).second) {
        KS_LOG(KS_AI, KS_WARN,
               "Traffic file " << where() << ": aircraft " << _registration << " listed before; this one is skipped");
        return done();
    }
    // Written before the defaults below are filled in, so a home port or key that the entry left
    // out shows as empty.
    if (_settings.dumpData)
        KS_LOG(KS_AI, KS_ALERT,
               "Traffic Dump AC," << _homePort << "," << _registration << "," << _requiredAircraft << "," << _acType
                                  << "," << _livery << "," << _airline << "," << _perfClass << "," << _offset << ","
                                  << _radius << "," << _flightType << "," << (_heavy ? "true" : "false") << ","
                                  << _model);
    if (_requiredAircraft.empty())
        _requiredAircraft = std::to_string(_aircraftCounter);
    // The fallback is the departure port of the last flight read.
    if (_homePort.empty())
        _homePort = _depPort;
    _target.scheduledAircraft.push_back(std::make_unique<AVAISchedule>(
        _model, _livery, _homePort, _registration, _requiredAircraft, _heavy, _acType, _airline, _perfClass,
        _flightType, _radius, _offset));
    // Raised only after the key has been used, so flights read from here on without a key belong
    // to the next schedule.
    ++_aircraftCounter;
    done();
}

void avReadTrafficConfFile(const KSPath& path, AVTrafficContainers& target, const AVTrafficParseSettings& settings)
{
    ks_ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        KS_LOG(KS_AI, KS_ALERT, "Traffic file " << path << " cannot be opened");
        return;
    }
    std::string line;
    int lineNumber = 0;
    // Captures by reference, so each call reports the line and number current at that moment.
    const auto bad = [&](const std::string& why) {
        KS_LOG(KS_AI, KS_ALERT,
               "Error parsing traffic file " << path << " at line " << lineNumber << " (" << why << "): " << line);
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        // The stream is binary, so lines ending in CR LF keep their CR, which would otherwise
        // stick to the last field.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> f = fieldsOf(line);
        if (f.empty())
            continue;
        if (f[0] == "AC") {
            // The count includes the leading word.
            if (f.size() != 13) {
                bad("an AC line has 13 fields");
                continue;
            }
            // The two fields are joined without a separator: "B737" and "PTL" give "B737PTL". The
            // last field of a FLIGHT line must spell the same text for its flights to be found
            // under this key.
            const std::string key = f[3] + f[5];
            const bool heavy = f[11] != "false";
            const double offset = std::strtod(f[7].c_str(), nullptr);
            const double radius = std::strtod(f[8].c_str(), nullptr);
            if (settings.resolveModel(f[12]).isNull()) {
                KS_LOG(KS_AI, KS_WARN, "TrafficMgr: Missing model path:" << f[12] << " from " << path);
                continue;
            }
            KS_LOG(KS_AI, KS_INFO,
                   "Adding Aircraft" << f[12] << " " << f[6] << " " << f[1] << " " << f[2] << " " << key << " "
                                     << heavy << " " << f[4] << " " << f[5] << " " << f[10] << " " << f[9] << " "
                                     << radius << " " << offset);
            // The constructor takes the fields in another order than the line holds them; compare
            // the call in endAircraft() before moving an index.
            target.scheduledAircraft.push_back(std::make_unique<AVAISchedule>(
                f[12], f[6], f[1], f[2], key, heavy, f[4], f[5], f[10], f[9], radius, offset));
        } else if (f[0] == "FLIGHT") {
            if (f.size() != 10) {
                bad("a FLIGHT line has 10 fields");
                continue;
            }
            // One character per day, where '.' means no flight and anything else means one:
            // "1.3...." yields flights on days 1 and 3.
            const std::string& days = f[3];
            if (days.size() != 7) {
                bad("misconfigured weekdays string " + days);
                continue;
            }
            const size_t depColon = f[4].find(':'), arrColon = f[6].find(':');
            if (depColon == std::string::npos || arrColon == std::string::npos) {
                bad("times are hours:minutes");
                continue;
            }
            const double depHours = std::atof(f[4].substr(0, depColon).c_str()) +
                                    std::atof(f[4].substr(depColon + 1).c_str()) / 60;
            const double arrHours = std::atof(f[6].substr(0, arrColon).c_str()) +
                                    std::atof(f[6].substr(arrColon + 1).c_str()) / 60;
            // An arrival earlier on the clock than the departure must fall on the following day:
            // 23:30 is 23.5 and 01:15 is 1.25, so this is true. Equal times stay on the same day.
            const bool nextDay = depHours > arrHours;
            const int32_t level = int32_t(leadingInteger(f[8]));
            for (int i = 0; i < 7; ++i) {
                if (days[size_t(i)] == '.')
                    continue;
                const int day = i + 1;
                // The day after day 7 is day 1 of the next week.
                const int arrivalDay = nextDay ? (day == 7 ? 1 : day + 1) : day;
                // For day 7, 23:30 to 01:15 becomes "7/23:30:00" and "1/01:15:00".
                const std::string dep = std::to_string(day) + "/" + f[4] + ":00";
                const std::string arr = std::to_string(arrivalDay) + "/" + f[6] + ":00";
                KS_LOG(KS_AI, KS_DEBUG,
                       "Adding flight " << f[1] << " " << f[2] << " " << f[5] << " " << f[7] << " " << level << " "
                                        << dep << " " << arr << " WEEK " << f[9]);
                auto flight = std::make_unique<AVScheduledFlight>(f[1], f[2], f[5], f[7], level, dep, arr, "WEEK",
                                                                  f[9], settings.clock);
                // Skips this day only; the remaining days of the line are still tried, each with
                // its own message if refused.
                if (!flight->isValid()) {
                    bad(flight->problem());
                    continue;
                }
                target.flights[f[9]].push_back(std::move(flight));
            }
        }
    }
}
