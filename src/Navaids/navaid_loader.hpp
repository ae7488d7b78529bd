#pragma once
// Readers of the navaid, fix and point-of-interest data files, run by the cache rebuild:
//
// - NavaidDatReader: nav.dat files (nine fields below version 1100, eleven from it on) and
//   the carrier navaid file (every row a mobile TACAN). It drops duplicates (same type, ident
//   and name within 10 NM; a same-ident navaid of the type already stored nearby), gives
//   ranges below 1 NM their defaults, links a DME to the VOR, ILS or NDB whose station it
//   shares (by "VOR-DME", "VORTAC", "DME-ILS" or "NDB-DME" in its name) and attaches ILS
//   parts and markers to their runways.
// - FixDatReader: fix.dat files; a fix within 15 NM of an accepted one of the same ident
//   is dropped.
// - readPOIFile: countries, cities, towns and villages.
//
// A bad row (short, a number that does not read, an unknown row code, a line too long) is
// logged with its file and line and skipped; the rest of the file is read. A file that does
// not open, a damaged gzip stream or an unreadable format version throws (ks_io_exception,
// ks_format_exception), which ends the rebuild.
//
// Threads: the cache rebuild's thread (the channel table: the start-up step's, the main
// thread).

#include "src/Navaids/positioned.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/misc/path.hpp"

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

class NavDataCache;
class AVTacanChannelTable;

class NavaidDatReader
{
public:
    NavaidDatReader();

    /// One nav.dat file; `before` and `total` are bytes of the group, for the progress report.
    void readNavaidFile(const KSPath& path, uint64_t before, uint64_t total);
    void readCarrierNavaidFile(const KSPath& path);
    /// One line; the new row id, 0 when the line stored nothing. `forcedType` 0: the row
    /// code decides.
    PositionedID parseNavaidLine(const std::string& line, const std::string& path, uint32_t lineNumber,
                                 AVPositioned::Type forcedType, uint32_t version);

    static double defaultRangeNm(const std::string& ident, AVPositioned::Type type);
    /// Fills the table from the TACAN channel file; false when it does not open.
    static bool readTacanChannelFile(const KSPath& path, AVTacanChannelTable& table);

private:
    bool isSuspectedDuplicate(AVPositioned* found, AVPositioned::Type type, const std::string& name, int32_t freq);
    void readLines(std::istream& in, const std::string& path, uint32_t firstLine, AVPositioned::Type forcedType,
                   uint32_t version, uint64_t before, uint64_t total, void* stream);

    using Key = std::tuple<int32_t, std::string, std::string>;
    std::multimap<Key, KSGeod> _accepted;
    NavDataCache* _cache;
};

class FixDatReader
{
public:
    FixDatReader();
    void readFixFile(const KSPath& path, uint64_t before, uint64_t total);

private:
    NavDataCache* _cache;
    std::unordered_multimap<std::string, KSGeod> _accepted;
};

/// The point type of a code (10 country, 12 city, 13 town, 14 village); INVALID otherwise.
AVPositioned::Type poiTypeForCode(int code);
/// Reads the point-of-interest file; false when it does not open.
bool readPOIFile(const KSPath& path);
/// One record of the stream; its row id, 0 for a comment, a bad record or the end. `line`
/// counts the records read, for messages.
PositionedID readPOIFromStream(std::istream& in, NavDataCache* cache, AVPositioned::Type forcedType,
                               const std::string& path = {}, uint32_t line = 0);
