/*
 * Reads a gzip-capable text file of airway segments and stores them as edges in the navigation
 * cache. Each line is parsed, checked for network type and position, its two ends are matched to
 * cached objects or new waypoints, and one edge is inserted per airway named on it. A file that
 * does not open throws, while an unusable line is logged and skipped.
 */
#include "src/Navaids/airway_loader.hpp"

#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/strutils.hpp"

#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace {

constexpr int32_t kLowNetwork = 1;
constexpr int32_t kHighNetwork = 2;

struct SegmentLine {
    std::string startIdent, endIdent, airways;
    double startLat = 0, startLon = 0, endLat = 0, endLon = 0;
    int32_t type = 0, base = 0, top = 0;
};

// The ten fields of a line; false when one is missing or a number does not read.
bool parseSegment(const std::string& line, SegmentLine& s)
{
    std::istringstream in(line);
    in >> s.startIdent >> s.startLat >> s.startLon >> s.endIdent >> s.endLat >> s.endLon >> s.type >> s.base
        >> s.top >> s.airways;
    // Reaching the end of the line while reading the last field sets only eof, so a complete line
    // passes.
    return !in.fail();
}

// The object of an ident nearest a position, or a user waypoint made there.
PositionedID endPoint(NavDataCache& cache, const std::string& ident, const KSGeod& pos, const char* which)
{
    if (AVPositionedRef found = cache.findClosestWithIdent(ident, pos, nullptr))
        return found->guid();
    KS_LOG(KS_NAVAID, KS_DEBUG, "unknown airways " << which << " pt: '" << ident << "'");
    return cache.createPOI(AVPositioned::WAYPOINT, ident, pos);
}

} // namespace

int64_t loadAirwayDataFile(NavDataCache& cache, const KSPath& path)
{
    ks_gzifstream in(path);
    if (!in.is_open()) {
        KS_LOG(KS_NAVAID, KS_ALERT, "Cannot open file: " << path);
        throw ks_io_exception("Could not open airways data", ks_location(path.utf8Str(), -1, -1));
    }
    // Airway ids of this file by (network, ident), so each name is looked up once.
    std::map<std::pair<int32_t, std::string>, int32_t> airwayIds;
    std::string line;
    int64_t lineNumber = 0, stored = 0;
    // The two header lines are skipped but counted, so that warnings give the true line number.
    for (int skip = 0; skip < 2 && std::getline(in, line); ++skip)
        ++lineNumber;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::string text = keelson::strutils::strip(line);
        if (text.empty())
            continue;
        // Only the first word is needed: a line starting with the word 99 ends the data.
        const std::vector<std::string> words = keelson::strutils::split(text, nullptr, 1);
        if (words.front() == "99")
            break;
        SegmentLine s;
        if (!parseSegment(text, s)) {
            KS_LOG(KS_NAVAID, KS_WARN, path.utf8Str() << ":" << lineNumber << ": airway segment unreadable, skipped: " << text);
            continue;
        }
        if (s.type != kLowNetwork && s.type != kHighNetwork) {
            KS_LOG(KS_NAVAID, KS_DEV_WARN,
                   "unknown airway type:" << s.type << " for " << s.airways << " (" << path.utf8Str() << ":" << lineNumber << ")");
            continue;
        }
        // fromDeg takes longitude first, while the file gives latitude first.
        const KSGeod start = KSGeod::fromDeg(s.startLon, s.startLat);
        const KSGeod end = KSGeod::fromDeg(s.endLon, s.endLat);
        if (!start.isValid() || !end.isValid()) {
            KS_LOG(KS_NAVAID, KS_WARN, path.utf8Str() << ":" << lineNumber << ": airway segment off the earth, skipped: " << text);
            continue;
        }
        // The ends are looked up at the first non-empty airway name and then shared, so "V1-V2"
        // stores two edges between the same two points, and a line without a usable name creates
        // no waypoint.
        PositionedID a = 0, b = 0;
        for (const std::string& ident : keelson::strutils::split(s.airways, "-")) {
            if (ident.empty())
                continue;
            // A new key starts at 0, meaning not looked up yet. The type is part of the key
            // because both networks may use the same name.
            int32_t& id = airwayIds[{s.type, ident}];
            if (id == 0)
                id = cache.findAirway(s.type, ident, true);
            if (a == 0) {
                a = endPoint(cache, s.startIdent, start, "start");
                b = endPoint(cache, s.endIdent, end, "end");
            }
            cache.insertEdge(s.type, id, a, b);
            ++stored;
        }
    }
    // Distinguishes a read error from the normal end of the file. Edges inserted before it stay in
    // the count.
    if (in.bad())
        KS_LOG(KS_NAVAID, KS_WARN, path.utf8Str() << ": reading stopped at line " << lineNumber << " (damaged file)");
    return stored;
}
