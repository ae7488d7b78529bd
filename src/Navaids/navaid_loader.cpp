#include "src/Navaids/navaid_loader.hpp"

#include "src/Navaids/dat_file.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navlist.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/strutils.hpp"

#include <cerrno>
#include <cmath>
#include <set>

using aerovane::readDataLine;

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kFeetToMetres = 0.3048;
constexpr double kMetresToNm = 0.0005399568034557235;
constexpr int kStageNavaids = 3;
constexpr int kStageFixes = 4;
constexpr int kStagePois = 5;

std::set<int32_t>& ignoredRowCodes()
{
    static std::set<int32_t> codes;
    return codes;
}

double distanceNm(const KSGeod& a, const KSGeod& b)
{
    return (KSVec3<double>::fromGeod(a) - KSVec3<double>::fromGeod(b)).length() * kMetresToNm;
}

AVPositioned::Type typeForRowCode(int32_t code)
{
    switch (code) {
    case 2: return AVPositioned::NDB;
    case 3: return AVPositioned::VOR;
    case 4: return AVPositioned::ILS;
    case 5: return AVPositioned::LOCALIZER;
    case 6: return AVPositioned::GLIDESLOPE;
    case 7: return AVPositioned::OUTER_MARKER;
    case 8: return AVPositioned::MIDDLE_MARKER;
    case 9: return AVPositioned::INNER_MARKER;
    case 12: case 13: return AVPositioned::DME;
    default: return AVPositioned::INVALID;
    }
}

bool isMarker(AVPositioned::Type type)
{
    return type == AVPositioned::OUTER_MARKER || type == AVPositioned::MIDDLE_MARKER
           || type == AVPositioned::INNER_MARKER;
}

bool isRunwayNavaid(AVPositioned::Type type)
{
    return type == AVPositioned::ILS || type == AVPositioned::LOCALIZER || type == AVPositioned::GLIDESLOPE;
}

std::string firstWordUpper(const std::string& text)
{
    const std::vector<std::string> words = aerovane::splitWords(text);
    return words.empty() ? std::string() : keelson::strutils::uppercase(words[0]);
}

[[noreturn]] void throwOpenError(const KSPath& path)
{
    const std::string error = keelson::strutils::errorString(errno);
    throw ks_io_exception("Cannot open file (" + error + ")", ks_location(path.utf8Str()));
}

void checkReadError(std::istream& in, const KSPath& path)
{
    auto* gz = dynamic_cast<ks_gzifstream*>(&in);
    if (in.bad() || (gz && gz->buffer().readFailed())) {
        const std::string error = keelson::strutils::errorString(errno);
        KS_LOG(KS_NAVAID, KS_ALERT, "Error while reading '" << path.utf8Str() << "': " << error);
        throw ks_io_exception("Error reading file (" + error + ")", ks_location(path.utf8Str()));
    }
}

int progressPercent(uint64_t before, ks_gzifstream& in, uint64_t total)
{
    if (total == 0)
        return 0;
    int64_t offset = 0;
    try {
        offset = in.compressedOffset();
    } catch (const ks_exception&) {
        offset = 0;
    }
    const uint64_t done = before + static_cast<uint64_t>(std::max<int64_t>(0, offset));
    return static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
}

} // namespace

// ---- Navaids ------------------------------------------------------------------------------

NavaidDatReader::NavaidDatReader() : _cache(NavDataCache::instance()) {}

double NavaidDatReader::defaultRangeNm(const std::string& ident, AVPositioned::Type type)
{
    KS_LOG(KS_NAVAID, KS_DEBUG, "navaid " << ident << " has no range set, using defaults");
    switch (type) {
    case AVPositioned::NDB:
    case AVPositioned::VOR:
    case AVPositioned::DME:
        return 50.0;
    case AVPositioned::TACAN:
    case AVPositioned::MOBILE_TACAN:
        return 250.0;
    default:
        return 18.0;
    }
}

void NavaidDatReader::readNavaidFile(const KSPath& path, uint64_t before, uint64_t total)
{
    const std::string file = path.utf8Str();
    ks_gzifstream in(path);
    if (!in.is_open())
        throwOpenError(path);
    std::string line;
    bool tooLong = false;
    readDataLine(in, line, tooLong);
    checkReadError(in, path);
    const bool haveSecond = readDataLine(in, line, tooLong);
    checkReadError(in, path);
    const std::vector<std::string> words = haveSecond ? aerovane::splitWords(line, 2) : std::vector<std::string>{};
    const std::string text = keelson::strutils::stripTrailingNewlines(line);
    if (words.empty()) {
        KS_LOG(KS_NAVAID, KS_ALERT, file << ": unable to parse format version: empty line");
        throw ks_format_exception(file + ": unable to parse format version: empty line", text);
    }
    uint32_t version = 0;
    try {
        version = keelson::strutils::readNonNegativeInt<uint32_t>(words[0]);
    } catch (const ks_exception& e) {
        KS_LOG(KS_NAVAID, KS_ALERT,
               file << ": unable to parse format version (" << e.getMessage() << "): " << text);
        throw ks_format_exception(file + ": unable to parse format version", text);
    }
    KS_LOG(KS_NAVAID, KS_INFO, "nav.dat format version (" << file << "): " << version);
    readLines(in, file, 3, AVPositioned::INVALID, version, before, total, &in);
    checkReadError(in, path);
}

void NavaidDatReader::readCarrierNavaidFile(const KSPath& path)
{
    KS_LOG(KS_NAVAID, KS_DEBUG, "Opening file: " << path);
    ks_gzifstream in(path);
    if (!in.is_open())
        throwOpenError(path);
    readLines(in, path.utf8Str(), 1, AVPositioned::MOBILE_TACAN, 810, 0, 0, nullptr);
    checkReadError(in, path);
}

void NavaidDatReader::readLines(std::istream& in, const std::string& path, uint32_t firstLine,
                                AVPositioned::Type forcedType, uint32_t version, uint64_t before, uint64_t total,
                                void* stream)
{
    std::string line;
    bool tooLong = false;
    for (uint32_t number = firstLine; readDataLine(in, line, tooLong); ++number) {
        if (tooLong)
            KS_LOG(KS_NAVAID, KS_WARN, path << ":" << number << ": line too long, skipped");
        else
            parseNavaidLine(line, path, number, forcedType, version);
        if (stream && number % 100 == 0 && _cache)
            _cache->reportRebuildProgress(kStageNavaids,
                                          progressPercent(before, *static_cast<ks_gzifstream*>(stream), total));
    }
}

PositionedID NavaidDatReader::parseNavaidLine(const std::string& line, const std::string& path, uint32_t lineNumber,
                                              AVPositioned::Type forcedType, uint32_t version)
{
    if (!line.empty() && line[0] == '#')
        return 0;
    const bool newLayout = version >= 1100;
    const std::vector<std::string> fields = aerovane::splitWords(line, newLayout ? 11 : 9);
    if (fields.empty())
        return 0;
    if (fields.size() == 1) {
        if (fields[0] != "99")
            KS_LOG(KS_NAVAID, KS_WARN,
                   path << ":" << lineNumber << ": malformed line: only one field, but it is not '99'");
        return 0;
    }
    // A version 1100 row without its name field is as short as an old one with too few.
    if (fields.size() < (newLayout ? 11u : 9u)) {
        KS_LOG(KS_NAVAID, KS_WARN,
               path << ":" << lineNumber << ": invalid line (at least " << (newLayout ? 11 : 9)
                    << " fields are required)");
        return 0;
    }

    int32_t rowCode = 0, elevationFt = 0, freq = 0, range = 0;
    double lat = 0, lon = 0, multiuse = 0;
    const char* bad = nullptr;
    if (!aerovane::leadingInt(fields[0], rowCode))
        bad = "row code";
    else if (!aerovane::leadingDouble(fields[1], lat) || std::fabs(lat) > 90.0)
        bad = "latitude";
    else if (!aerovane::leadingDouble(fields[2], lon) || std::fabs(lon) > 180.0)
        bad = "longitude";
    else if (!aerovane::leadingInt(fields[3], elevationFt))
        bad = "elevation";
    else if (!aerovane::leadingInt(fields[4], freq))
        bad = "frequency";
    else if (!aerovane::leadingInt(fields[5], range))
        bad = "range";
    else if (!aerovane::leadingDouble(fields[6], multiuse))
        bad = "multiuse";
    if (bad) {
        KS_LOG(KS_NAVAID, KS_WARN,
               path << ":" << lineNumber << ": unable to parse (no valid " << bad << "): '"
                    << keelson::strutils::stripTrailingNewlines(line).substr(0, 200) << "'");
        return 0;
    }

    const std::string& ident = fields[7];
    std::string name;
    if (!newLayout)
        name = fields[8];
    else if ((rowCode == 2 || rowCode == 3 || rowCode == 12 || rowCode == 13) && fields[8] == "ENRT")
        name = fields[10];
    else
        name = fields[8] + " " + fields[10];
    name = keelson::strutils::simplify(name);

    KSGeod pos = KSGeod::fromRadM(lon * kDegToRad, lat * kDegToRad, elevationFt * kFeetToMetres);

    AVPositioned::Type type = forcedType;
    if (type == AVPositioned::INVALID) {
        type = typeForRowCode(rowCode);
        if (type == AVPositioned::INVALID) {
            if (ignoredRowCodes().insert(rowCode).second)
                KS_LOG(KS_NAVAID, KS_WARN,
                       path << ":" << lineNumber << ": unrecognized row code " << rowCode
                            << ", ignoring this line and all further lines with the same code");
            return 0;
        }
    }
    if (type == AVPositioned::NDB) {
        if (freq > INT32_MAX / 100 || freq < 0) {
            KS_LOG(KS_NAVAID, KS_WARN, path << ":" << lineNumber << ": unable to parse (no valid frequency)");
            return 0;
        }
        freq *= 100;
    }

    const Key key{type, ident, name};
    for (auto [it, end] = _accepted.equal_range(key); it != end; ++it) {
        if (distanceNm(pos, it->second) <= 10.0) {
            KS_LOG(KS_NAVAID, KS_INFO,
                   path << ":" << lineNumber << ": skipping navaid '" << name << "' (already defined nearby)");
            return 0;
        }
    }
    _accepted.emplace(key, pos);

    if (_cache) {
        AVPositioned::TypeFilter sameType(type);
        AVPositionedRef found = _cache->findClosestWithIdent(ident, pos, &sameType);
        if (found && distanceNm(found->geod(), pos) <= 10.0 && isSuspectedDuplicate(found.get(), type, name, freq)) {
            KS_LOG(KS_NAVAID, KS_INFO,
                   path << ":" << lineNumber << ": skipping navaid '" << name << "' (nearby suspected duplicate '"
                        << found->name() << "')");
            return 0;
        }
    }

    if (isMarker(type)) {
        const auto [airport, runway] = _cache->findAirportRunway(name);
        if (airport == 0 || runway == 0) {
            KS_LOG(KS_NAVAID, KS_INFO,
                   path << ":" << lineNumber << ": couldn't find matching runway for marker '" << name
                        << "', skipping.");
            return 0;
        }
        if (elevationFt < 1) {
            if (AVPositionedRef rwy = _cache->loadById(runway))
                pos.setElevationM(rwy->geod().getElevationM());
        }
        return _cache->insertNavaid(type, std::string(), name, pos, 0, 0, 0.0, airport, runway);
    }

    if (range < 1)
        range = static_cast<int32_t>(defaultRangeNm(ident, type));

    AVPositionedRef partner;
    if (type == AVPositioned::DME) {
        std::vector<AVPositioned::Type> partnerTypes;
        if (name.find("VOR-DME") != std::string::npos)
            partnerTypes = {AVPositioned::VOR};
        else if (name.find("DME-ILS") != std::string::npos)
            partnerTypes = {AVPositioned::ILS, AVPositioned::LOCALIZER};
        else if (name.find("VORTAC") != std::string::npos)
            partnerTypes = {AVPositioned::VOR};
        else if (name.find("NDB-DME") != std::string::npos)
            partnerTypes = {AVPositioned::NDB};
        if (!partnerTypes.empty()) {
            AVPositioned::TypeFilter filter(partnerTypes);
            AVPositionedRef found = _cache->findClosestWithIdent(ident, pos, &filter);
            if (!found) {
                KS_LOG(KS_NAVAID, KS_INFO,
                       path << ":" << lineNumber << ": couldn't find any colocated navaid for DME '" << ident
                            << "' (" << name << ")");
            } else if (firstWordUpper(found->name()) == firstWordUpper(name)) {
                partner = found;
            } else {
                KS_LOG(KS_NAVAID, KS_INFO,
                       path << ":" << lineNumber << ": DME '" << ident << "' (" << name
                            << "): while looking for a colocated navaid, found that the closest match has wrong "
                               "name: '"
                            << found->ident() << "' (" << found->name() << ")");
            }
        }
    }

    PositionedID airport = 0, runway = 0;
    if (isRunwayNavaid(type)) {
        std::tie(airport, runway) = _cache->findAirportRunway(name);
        if (airport == 0 || runway == 0) {
            KS_LOG(KS_NAVAID, KS_INFO,
                   path << ":" << lineNumber << ": couldn't find matching runway for ILS/LOC/GS navaid '" << name
                        << "', ignoring it.");
            return 0;
        }
    }

    const PositionedID id = _cache->insertNavaid(type, ident, name, pos, freq, range, multiuse, airport, runway);
    if (type == AVPositioned::ILS || type == AVPositioned::LOCALIZER)
        _cache->setRunwayILS(runway, id);
    if (partner)
        _cache->setNavaidColocated(partner->guid(), id);
    return id;
}

bool NavaidDatReader::isSuspectedDuplicate(AVPositioned* found, AVPositioned::Type type, const std::string& name,
                                           int32_t freq)
{
    if (isMarker(type) || isRunwayNavaid(type)) {
        const auto [airport, runway] = _cache->findAirportRunway(name);
        return runway != 0 && _cache->findNavaidForRunway(runway, type) != 0;
    }
    if (type == AVPositioned::DME) {
        auto* dme = dynamic_cast<AVNavRecord*>(found);
        return dme && dme->frequency() == freq;
    }
    return true;
}

bool NavaidDatReader::readTacanChannelFile(const KSPath& path, AVTacanChannelTable& table)
{
    KS_LOG(KS_NAVAID, KS_DEBUG, "opening file: " << path);
    ks_gzifstream in(path);
    if (!in.is_open()) {
        KS_LOG(KS_NAVAID, KS_ALERT, "Cannot open file: " << path);
        return false;
    }
    std::string line;
    bool tooLong = false;
    readDataLine(in, line, tooLong);  // the header
    while (readDataLine(in, line, tooLong)) {
        if (tooLong)
            continue;
        const std::vector<std::string> words = aerovane::splitWords(line);
        // Pairs may also share a line: a channel word, then its frequency.
        for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
            int32_t freq = 0;
            if (!aerovane::leadingInt(words[i + 1], freq))
                return true;
            table.addChannel(KSSharedPtr<AVTacanChannel>(new AVTacanChannel(words[i], freq)));
        }
    }
    return true;
}

// ---- Fixes --------------------------------------------------------------------------------

FixDatReader::FixDatReader() : _cache(NavDataCache::instance()) {}

void FixDatReader::readFixFile(const KSPath& path, uint64_t before, uint64_t total)
{
    const std::string file = path.utf8Str();
    ks_gzifstream in(path);
    if (!in.is_open())
        throwOpenError(path);
    std::string line;
    bool tooLong = false;
    for (int i = 0; i < 2; ++i) {
        readDataLine(in, line, tooLong);
        checkReadError(in, path);
    }
    for (uint32_t number = 3; readDataLine(in, line, tooLong); ++number) {
        if (tooLong) {
            KS_LOG(KS_NAVAID, KS_WARN, file << ": malformed line #" << number << ": line too long, skipped");
            continue;
        }
        const std::vector<std::string> words = aerovane::splitWords(line);
        if (words.empty())
            continue;
        if (words.size() == 1) {
            if (words[0] == "99")
                break;
            KS_LOG(KS_NAVAID, KS_WARN, file << ": malformed line #" << number << ": only one field, but it is not '99'");
            continue;
        }
        if (words.size() == 2) {
            KS_LOG(KS_NAVAID, KS_WARN,
                   file << ": malformed line #" << number << ": expected at least 3 fields, but got 2");
            continue;
        }
        if (words.size() == 4 || words.size() >= 7)
            KS_LOG(KS_NAVAID, KS_INFO,
                   file << ": line #" << number
                        << ": ignoring extra fields, past the first three (expected 3 or 5 or 6 fields, but got "
                        << words.size() << ")");
        double lat = 0, lon = 0;
        if (!aerovane::leadingDouble(words[0], lat) || !aerovane::leadingDouble(words[1], lon) || std::fabs(lat) > 90.0
            || std::fabs(lon) > 180.0) {
            KS_LOG(KS_NAVAID, KS_WARN,
                   file << ": malformed line #" << number << ": error parsing coordinates: " << words[0] << " "
                        << words[1]);
            continue;
        }
        const std::string& ident = words[2];
        const KSGeod pos = KSGeod::fromRad(lon * kDegToRad, lat * kDegToRad);
        bool tooClose = false;
        for (auto [it, end] = _accepted.equal_range(ident); it != end && !tooClose; ++it)
            tooClose = distanceNm(pos, it->second) < 15.0;
        if (tooClose) {
            KS_LOG(KS_NAVAID, KS_INFO, file << ":" << number << ": skipping fix " << ident << " (already defined nearby)");
        } else {
            _cache->insertFix(ident, pos);
            _accepted.emplace(ident, pos);
        }
        if (number % 100 == 0)
            _cache->reportRebuildProgress(kStageFixes, progressPercent(before, in, total));
    }
    checkReadError(in, path);
}

// ---- Points of interest -------------------------------------------------------------------

AVPositioned::Type poiTypeForCode(int code)
{
    switch (code) {
    case 10: return AVPositioned::COUNTRY;
    case 12: return AVPositioned::CITY;
    case 13: return AVPositioned::TOWN;
    case 14: return AVPositioned::VILLAGE;
    default: return AVPositioned::INVALID;
    }
}

PositionedID readPOIFromStream(std::istream& in, NavDataCache* cache, AVPositioned::Type forcedType,
                               const std::string& path, uint32_t line)
{
    // One record a line: reading line by line keeps a bad record from swallowing the next.
    std::string text;
    bool tooLong = false;
    if (!aerovane::readDataLine(in, text, tooLong))
        return 0;
    const std::string stripped = keelson::strutils::strip(text);
    if (stripped.empty() || stripped[0] == '#')
        return 0;
    const std::vector<std::string> words = aerovane::splitWords(stripped, 4);
    int32_t code = 0;
    double lat = 0, lon = 0;
    if (tooLong || words.size() < 3 || !aerovane::leadingInt(words[0], code) || !aerovane::leadingDouble(words[1], lat)
        || !aerovane::leadingDouble(words[2], lon) || std::fabs(lat) > 90.0 || std::fabs(lon) > 180.0) {
        KS_LOG(KS_NAVAID, KS_WARN, path << ":" << line << ": malformed point of interest, skipped");
        return 0;
    }
    AVPositioned::Type type = forcedType != AVPositioned::INVALID ? forcedType : poiTypeForCode(code);
    if (type == AVPositioned::INVALID) {
        KS_LOG(KS_NAVAID, KS_WARN, path << ":" << line << ": Unknown POI type " << code << ", skipped");
        return 0;
    }
    const std::string name = words.size() > 3 ? keelson::strutils::strip(words[3]) : std::string();
    return cache->createPOI(type, name, KSGeod::fromRad(lon * kDegToRad, lat * kDegToRad));
}

bool readPOIFile(const KSPath& path)
{
    ks_gzifstream in(path);
    if (!in.is_open()) {
        KS_LOG(KS_NAVAID, KS_ALERT, "Cannot open file: " << path);
        return false;
    }
    NavDataCache* cache = NavDataCache::instance();
    uint32_t records = 0;
    while (in.good()) {
        readPOIFromStream(in, cache, AVPositioned::INVALID, path.utf8Str(), records + 1);
        ++records;
        if (records % 100 == 0)
            cache->reportRebuildProgress(kStagePois, static_cast<int>(std::min<uint64_t>(100, records * 100ull / 769019u)));
    }
    checkReadError(in, path);
    return true;
}
