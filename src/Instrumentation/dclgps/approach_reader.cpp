/*
 * Turns fixed-column text records into approaches, stored in a table under their airport's ident.
 * Lines go one by one to a reader that remembers the current airport and the approach being built;
 * a new airport, a new approach ident or a record of another section completes that approach.
 * Within an approach, rising sequence numbers extend a route and a falling one starts the next,
 * with type 'A' routes kept as separate transitions and the others sharing one list. A fix that
 * cannot be resolved discards its whole approach.
 */
#include "src/Instrumentation/dclgps/approach_reader.hpp"

#include "keelson/debug/logstream.hpp"

#include <cctype>
#include <cstdlib>
#include <istream>
#include <optional>

namespace {

// Shorter lines are skipped before any column is read, which is why the fixed offsets below need
// no length checks of their own.
constexpr std::size_t kRecordLength = 132;
constexpr std::size_t kLongestLine = 255;

/// Columns first..last of the record (counted from 1), trailing blanks removed.
std::string field(const std::string& line, std::size_t first, std::size_t last)
{
    // Columns 14 to 19, for example, become offset 13 and length 6; an all-blank field comes back
    // empty.
    std::string text = line.substr(first - 1, last - first + 1);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Reads columns 27 to 29: "010" gives 10, and blanks give 0.
int sequenceNumber(const std::string& line)
{
    const std::string digits = line.substr(26, 3);
    return std::atoi(digits.c_str());
}

// A blank clears the role the fix came with, while an unlisted letter keeps it.
GPSAppWpType roleOf(char description, GPSAppWpType otherwise)
{
    switch (description) {
    case ' ': return GPS_APP_NONE;
    case 'A': return GPS_IAF;
    case 'I': return GPS_IAP;
    case 'F': return GPS_FAF;
    case 'M': return GPS_MAP;
    case 'H': return GPS_MAHP;
    default: return otherwise;
    }
}

class Reader
{
public:
    Reader(AVApproachFixResolver& resolver, AVApproachTable& table) : _resolver(resolver), _table(table) {}

    void record(const std::string& line)
    {
        if (line.size() < kRecordLength || line.size() > kLongestLine || line[0] != 'S' || line.compare(1, 3, "USA") != 0)
            return;
        // A record of another section ends the approach but leaves the current airport in force.
        // Lines rejected above do not end it.
        if (line[4] != 'P') {
            finish();
            return;
        }
        if (line[12] == 'A')
            airport(line);
        else if (line[12] == 'F' && _airportSeen)
            approachRecord(line);
    }

    /// The approach being built goes into the table (unless one of its fixes failed).
    void finish()
    {
        if (!_approach)
            return;
        if (!_approachError) {
            // A transition still open at the end has seen no falling number to close it, so it
            // must be added before the approach is moved away.
            closeTransition();
            const std::string airport = _approach->_aptIdent;
            _table[airport].push_back(std::move(_approach));
        }
        _approach.reset();
    }

private:
    void airport(const std::string& line)
    {
        // Whatever the ident, a new airport record ends the approach of the one before.
        finish();
        _airportSeen = true;
        // A blank fourth character means a three-letter ident, which is stored without the blank.
        _airportIdent = line[9] == ' ' ? line.substr(6, 3) : line.substr(6, 4);
    }

    void approachRecord(const std::string& line)
    {
        const std::string ident = field(line, 14, 19);
        if (!_approach || ident != _approach->_ident) {
            finish();
            begin(ident);
        }
        const char routeType = line[19];
        const int seq = sequenceNumber(line);
        const std::string fixIdent = field(line, 30, 34);
        const char description = line[42];
        if (fixIdent.empty())
            return;

        std::optional<GPSWaypoint> fix = resolve(fixIdent, description);
        if (!fix) {
            // Later records of this approach are still read, but the flag makes finish() drop it.
            // Keeping the approach object also stops the next record with the same ident from
            // starting it afresh.
            _approachError = true;
            return;
        }
        fix->appType = roleOf(description, fix->appType);
        place(*fix, routeType, seq, fixIdent, description);
        // Updated only after place(), which compares the new record with the previous one.
        _lastRouteType = routeType;
        _lastFix = fixIdent;
        _lastSeq = seq;
    }

    void begin(const std::string& ident)
    {
        _approach = std::make_unique<AVNPIAP>();
        _approach->_aptIdent = _airportIdent;
        _approach->_ident = ident;
        _approach->_name = GetApproachName(ident);
        _approachError = false;
        // Each approach counts its own sequence from the start.
        _anyWaypoint = false;
        _lastSeq = 0;
        _lastRouteType = 0;
        _lastFix.clear();
        _transition.reset();
    }

    std::optional<GPSWaypoint> resolve(const std::string& ident, char description)
    {
        // "RW16L" asks for runway "16L". A runway ident counts as a runway only at the missed
        // approach point; elsewhere it is looked up as an ordinary fix.
        if (ident.compare(0, 2, "RW") == 0 && description == 'M') {
            std::string runway = ident.substr(2, 2);
            if (ident.size() > 4 && (ident[4] == 'L' || ident[4] == 'C' || ident[4] == 'R'))
                runway += ident[4];
            GPSWaypoint start;
            switch (_resolver.findRunwayStart(_approach->_aptIdent, runway, start)) {
            case AVApproachFixResolver::Runway::Found:
                start.id = ident;
                start.type = GPS_WP_USR;
                // Only a placeholder: the caller sets the role from the description, which is 'M'
                // here.
                start.appType = GPS_APP_NONE;
                return start;
            case AVApproachFixResolver::Runway::NoRunway:
                KS_LOG(KS_INSTRUMENTS, KS_WARN,
                       "Unable to find runway " << ident.substr(2, 2) << " at airport " << _approach->_aptIdent);
                return std::nullopt;
            case AVApproachFixResolver::Runway::NoAirport: return std::nullopt;
            }
            return std::nullopt;
        }
        std::unique_ptr<GPSWaypoint> found = _resolver.findFix(ident);
        if (!found)
            return std::nullopt;
        return *found;
    }

    // Numbers 10, 20, 10, 20 give two routes of two fixes. A record that repeats the previous
    // sequence number adds no waypoint.
    void place(const GPSWaypoint& fix, char routeType, int seq, const std::string& ident, char description)
    {
        if (!_anyWaypoint) {
            startRoute(fix, routeType);
            _anyWaypoint = true;
        } else if (seq > _lastSeq) {
            // The same fix twice running is not added again; marked 'H', it instead gives the last
            // waypoint its role if that has none.
            if (ident == _lastFix) {
                if (description == 'H' && !_approach->_IAP.empty() && _approach->_IAP.back().appType == GPS_APP_NONE)
                    _approach->_IAP.back().appType = GPS_MAHP;
            } else if (routeType == 'A') {
                // A transition that begins with a rising number still gets a list of its own.
                if (!_transition)
                    _transition.emplace();
                _transition->push_back(fix);
            } else {
                _approach->_IAP.push_back(fix);
            }
        } else if (seq < _lastSeq) {
            // The number went down: a new route begins.
            if (_lastRouteType == 'A')
                closeTransition();
            startRoute(fix, routeType);
        }
    }

    void startRoute(const GPSWaypoint& fix, char routeType)
    {
        if (routeType == 'A')
            _transition.emplace(1, fix);
        else
            _approach->_IAP.push_back(fix);
    }

    void closeTransition()
    {
        if (_transition)
            _approach->_IAF.push_back(std::move(*_transition));
        // A moved-from optional still holds a value, so without the reset a second call would add
        // a stray list.
        _transition.reset();
    }

    AVApproachFixResolver& _resolver;
    AVApproachTable& _table;
    bool _airportSeen = false;
    std::string _airportIdent;
    std::unique_ptr<AVNPIAP> _approach; // the approach being built, if any
    bool _approachError = false;
    bool _anyWaypoint = false;
    int _lastSeq = 0;
    char _lastRouteType = 0;
    std::string _lastFix;
    // Empty means that no transition is open, which differs from an open one with no fixes.
    std::optional<std::vector<GPSWaypoint>> _transition;
};

} // namespace

void avReadApproaches(std::istream& in, AVApproachFixResolver& resolver, AVApproachTable& table)
{
    Reader reader(resolver, table);
    std::string line;
    while (std::getline(in, line))
        reader.record(line);
    // No further record follows the last approach to complete it, so it would be lost without this
    // call.
    reader.finish();
}

// "R16LZ" gives "RNAV (GPS) Z RWY 16 L": the fifth character goes before the runway and the fourth
// after it, unless that is a filler. Without the runway rule the last character of a four- or
// five-character ident is appended, so "VOR-A" gives "VOR or GPS-A".
std::string GetApproachName(const std::string& ident)
{
    if (ident.empty())
        return {};
    std::string name;
    bool runwayRule = false;
    switch (ident[0]) {
    case 'N': name = "NDB or GPS"; break;
    case 'P': name = "GPS", runwayRule = true; break;
    case 'R': name = "RNAV (GPS)", runwayRule = true; break;
    case 'S': name = "VOR or GPS", runwayRule = true; break;
    case 'V': name = ident.size() > 1 && ident[1] == 'D' ? "VOR/DME or GPS" : "VOR or GPS"; break;
    default: break;
    }
    if (runwayRule) {
        if (ident.size() == 5)
            name += std::string(" ") + ident[4];
        name += " RWY " + ident.substr(1, 2);
        if (ident.size() > 3 && ident[3] != '-' && ident[3] != ' ')
            name += std::string(" ") + ident[3];
    } else if (ident.size() == 5) {
        name += std::string("-") + ident[4];
    } else if (ident.size() == 4) {
        name += std::string("-") + ident[3];
    }
    return name;
}
