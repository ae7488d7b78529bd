#pragma once
// The airport data file reader: turns airport data files (text, one record a line, each line
// opened by a numeric row code) into rows of the navigation cache: airports, runway ends
// paired with their reciprocals, water runways, helipads, towers and radio frequencies.
//
// Two passes. readDataFile groups the lines of every file by airport and keeps only the first
// definition of an ident over all files (an earlier scenery folder wins over a later one and
// over the data folder's default file); storeAirports then writes each kept airport.
//
// Bad lines are logged with their file and line and skipped: an unknown row code, a short
// record, a number that does not read. An airport is placed at the mean of its runway ends
// and helipads on the sphere (so that one across the 180th meridian lies there, not on the
// other side of the earth), without them at its tower, and is left out without either.
// Radio frequencies are placed at that mean whatever their order in the file. A file that
// does not open, a damaged gzip stream or a bad header throws (ks_io_exception,
// ks_format_exception), which ends the cache rebuild.
//
// Threads: the cache rebuild's thread only. readDataFile inflates the file on a thread of
// its own, a few stretches ahead of the lines it reads, and storeAirports reads the
// airports' lines on a thread of its own, ahead of the writes made on the calling thread;
// each joins its thread before it returns or throws.

#include "src/Navaids/airport_makers.hpp"
#include "src/Navaids/positioned.hpp"

#include "src/Navaids/navdatacache.hpp"

#include "keelson/misc/path.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace aerovane {

class APTLoader : public AVAirportDataReader
{
public:
    APTLoader();
    ~APTLoader() override;

    void readDataFile(const KSPath& path, uint64_t before, uint64_t total) override;
    void storeAirports() override;
    bool readMetarFile(const KSPath& path) override;

    /// Airports kept by the first pass.
    std::size_t pendingAirportCount() const { return _airports.size(); }

private:
    // A kept line: its text lies in _text, all kept lines one after another (a string a line
    // cost more in its allocation and release than in reading it).
    struct PendingLine {
        uint32_t number = 0;
        uint32_t rowCode = 0;
        size_t offset = 0;
        size_t length = 0;
    };
    struct PendingAirport {
        uint32_t file = 0; // in _files
        uint32_t rowCode = 0;
        uint32_t lineNumber = 0;
        std::vector<std::string> fields;
        std::vector<PendingLine> lines;
    };
    struct PendingComm {
        AVPositioned::Type type;
        std::string name;
        int32_t freqKhz;
    };
    // The rows of the open airport wait until its place is known, so that the airport's row
    // is written once, at its place; they are written after it in the order read.
    struct PendingRunway {
        AVPositioned::Type type;
        std::string ident;
        KSGeod pos;
        double heading, length, width, displacedThreshold, stopway;
        int surface;
    };
    struct PendingRunwayPair {
        NavDataCache::RunwayEnd first, second;
        double length, width;
        int surface;
    };
    struct PendingTower {
        KSGeod pos;
    };
    using PendingRow = std::variant<PendingRunway, PendingRunwayPair, PendingTower>;
    // An airport of the second pass read and waiting for its rows to be written.
    struct ParsedAirport {
        const std::string* ident = nullptr;
        const std::string* file = nullptr;
        bool kept = false; // false: left out without a place, nothing to write
        bool placed = false;
        AVPositioned::Type type = AVPositioned::AIRPORT;
        std::string name;
        KSGeod position;
        std::vector<PendingRow> rows;
        std::vector<PendingComm> comms;
    };

    using Fields = std::vector<std::string>;
    // "file:line" of a line, put together only when a message names it.
    struct LinePlace {
        const std::string& file;
        uint32_t line;
        friend std::ostream& operator<<(std::ostream& out, const LinePlace& place)
        {
            return out << place.file << ":" << place.line;
        }
    };

    /// Reads the kept lines of one airport into `out`; touches no cache.
    void parseAirport(const std::string& ident, const PendingAirport& airport, ParsedAirport& out);
    /// Writes an airport read by parseAirport into the cache.
    void writeAirport(const ParsedAirport& airport);
    std::string_view textOf(const PendingLine& line) const { return {_text.data() + line.offset, line.length}; }
    /// The words of a line of the second pass, valid until the next line is split.
    const Fields& fieldsOf(const PendingLine& line);
    void readAirportHeader(uint32_t rowCode, const Fields& fields);
    void closeAirport(ParsedAirport& out);
    void addCoordinate(double latDeg, double lonDeg);

    void readRunwayV810(const LinePlace& prefix, const Fields& fields);
    void readRunwayV850(const LinePlace& prefix, const Fields& fields);
    void readWaterRunway(const LinePlace& prefix, const Fields& fields);
    void readHelipad(const LinePlace& prefix, const Fields& fields);
    void readViewpoint(const LinePlace& prefix, const Fields& fields);
    void readCommStation(const LinePlace& prefix, uint32_t rowCode, const Fields& fields);
    void addRunwayPair(const LinePlace& prefix, const std::string& ident1, const KSGeod& end1,
                       const std::string& ident2, const KSGeod& end2, double width, double threshold1,
                       double stopway1, double threshold2, double stopway2, int surface);

    NavDataCache* _cache;
    // The kept airports by ident, and the same in the order first read (an element of the map
    // stays where it is as the map grows): the second pass walks them without a lookup.
    std::unordered_map<std::string, PendingAirport> _airports;
    std::vector<const std::pair<const std::string, PendingAirport>*> _order;
    std::vector<std::string> _files; // the files read, as messages name them
    Fields _fields;                   // the words of the line being stored
    std::string _text;                // the kept lines' texts

    std::string _currentIdent;
    std::string _currentFile;
    bool _airportOpen = false;
    AVPositioned::Type _airportType = AVPositioned::AIRPORT;
    std::string _airportName;
    std::vector<PendingRow> _rows;
    double _elevationFt = 0.0;
    // Sum of the unit vectors of the runway ends and helipads read for the open airport.
    double _sumX = 0.0, _sumY = 0.0, _sumZ = 0.0;
    int _count = 0;
    bool _hasTower = false;
    KSGeod _tower;
    std::vector<PendingComm> _comms;
};

} // namespace aerovane
