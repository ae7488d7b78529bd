/*
 * Loads a table of reference points and finds the one closest to a given position. The container's
 * constructor reads the whole file, cuts it into lines, strips comments and hands what is left of
 * each line to the KSTimeZone constructor, which splits the fields and has parseCoordinates turn
 * the second one into a position. Positions are kept as cartesian vectors, so nearestZone is a
 * plain scan over squared distances.
 */
#include "keelson/timing/timezone.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

namespace {

// The table's lines, or nothing when the file cannot be opened. Read in binary mode, so a
// carriage return before a newline stays part of its line.
std::optional<std::string> readTableFile(const std::string& path)
{
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the slice so that atof gets a terminated string. parseCoordinates runs allDigits over the
// same ranges first, so a zero result means the digits were zeros.
double sliceValue(const std::string& text, std::size_t pos, std::size_t len)
{
    return std::atof(text.substr(pos, len).c_str());
}

bool allDigits(const std::string& text, std::size_t pos, std::size_t len)
{
    // A range that runs past the end of the text fails instead of being cut short.
    for (std::size_t i = pos; i < pos + len; ++i)
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

} // namespace

std::optional<KSGeod> KSTimeZone::parseCoordinates(const std::string& c)
{
    // +DDMM+DDDMM (11 characters) or +DDMMSS+DDDMMSS (15).
    const bool seconds = c.size() >= 13;
    const std::size_t latLen = seconds ? 7 : 5;
    const std::size_t lonLen = seconds ? 8 : 6;
    if (c.size() < latLen + lonLen)
        return std::nullopt;
    if (!allDigits(c, 1, latLen - 1) || !allDigits(c, latLen + 1, lonLen - 1))
        return std::nullopt;
    // "+5230+01322" gives 52 + 30/60 = 52.5 and 13 + 22/60 = 13.3667.
    double lat = sliceValue(c, 1, 2) + sliceValue(c, 3, 2) / 60.0;
    double lon = sliceValue(c, latLen + 1, 3) + sliceValue(c, latLen + 4, 2) / 60.0;
    if (seconds) {
        lat += sliceValue(c, 5, 2) / 3600.0;
        lon += sliceValue(c, latLen + 6, 2) / 3600.0;
    }
    // The sign is applied after minutes and seconds are added: "-3352" is -(33 + 52/60) =
    // -33.8667, while negating the degrees alone would give -32.1333.
    if (c[0] == '-')
        lat = -lat;
    if (c[latLen] == '-')
        lon = -lon;
    return KSGeod::fromDeg(lon, lat);
}

KSTimeZone::KSTimeZone(const std::string& line)
{
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos)
        throw ks_format_exception("time zone line without three fields", line, "KSTimeZone");
    // The name ends at a further tab, so extra columns are ignored.
    std::size_t nameEnd = line.find_first_of("\t\n", tab2 + 1);
    if (nameEnd == std::string::npos)
        nameEnd = line.size();
    _countryCode = line.substr(0, tab1);
    const std::string coordinates = line.substr(tab1 + 1, tab2 - tab1 - 1);
    _description = line.substr(tab2 + 1, nameEnd - tab2 - 1);
    const std::optional<KSGeod> position = parseCoordinates(coordinates);
    if (!position || _description.empty())
        throw ks_format_exception("time zone line with malformed coordinates or name", line, "KSTimeZone");
    _referencePoint = KSVec3<double>::fromGeod(*position);
}

KSTimeZone::KSTimeZone(const KSGeod& position, const std::string& countryCode, const std::string& description)
    : _referencePoint(KSVec3<double>::fromGeod(position)), _countryCode(countryCode), _description(description)
{
}

KSTimeZoneContainer::KSTimeZoneContainer(const std::string& fileName)
{
    std::optional<std::string> text = readTableFile(fileName);
    if (!text)
        throw ks_exception("Unable to open time zone file '" + fileName + "'");
    std::size_t pos = 0, lineNumber = 0;
    while (pos < text->size()) {
        std::size_t end = text->find('\n', pos);
        if (end == std::string::npos)
            end = text->size();
        std::string line = text->substr(pos, end - pos);
        // For a last line without a newline this is size + 1, which ends the loop.
        pos = end + 1;
        // Counts blank and comment lines too, so the number in the warning matches the line in the
        // file.
        ++lineNumber;
        line = line.substr(0, line.find('#'));
        if (line.empty())
            continue;
        try {
            _zones.push_back(std::make_unique<KSTimeZone>(line));
        } catch (const ks_exception& e) {
            KS_LOG(KS_EVENT, KS_WARN, fileName << ":" << lineNumber << ": " << e.getMessage() << ", line skipped");
        }
    }
}

KSTimeZoneContainer::~KSTimeZoneContainer() = default;

const KSTimeZone* KSTimeZoneContainer::nearestZone(const KSGeod& position) const
{
    const KSVec3<double> q = KSVec3<double>::fromGeod(position);
    const KSTimeZone* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const auto& zone : _zones) {
        // Squared straight-line distances rank the zones as true distances would, with no special
        // case at the date line or the poles.
        const double d = distSqr(q, zone->referencePoint());
        // The strict comparison keeps the earlier zone on a tie. The container owns the result.
        if (!best || d < bestDistance) {
            best = zone.get();
            bestDistance = d;
        }
    }
    return best;
}
