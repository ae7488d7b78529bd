#pragma once

// The table of time zones, each with a reference point: the nearest reference point to a
// position names the zone whose compiled file gives the local time there (zonefile.hpp).
// The table is read once and then only read; main thread only.
//
// Table format ("zone.tab"): "#" starts a comment; other lines hold three TAB-separated
// fields: country code, ISO 6709 coordinates (+DDMM+DDDMM or +DDMMSS+DDDMMSS) and the zone
// name, which is also the path of its compiled file below the zone directory.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"

class KSTimeZone {
public:
    // One table line; throws ks_format_exception when it lacks a field or its coordinates
    // are malformed.
    explicit KSTimeZone(const std::string& line);
    KSTimeZone(const KSGeod& position, const std::string& countryCode, const std::string& description);

    // Earth-centred cartesian position of the zone's coordinates (metres).
    const KSVec3<double>& referencePoint() const { return _referencePoint; }
    const std::string& countryCode() const { return _countryCode; }
    // The zone's name, such as "Europe/Berlin".
    const std::string& description() const { return _description; }

    // The position of ISO 6709 coordinates "+DDMM+DDDMM" or "+DDMMSS+DDDMMSS".
    static std::optional<KSGeod> parseCoordinates(const std::string& text);

private:
    KSVec3<double> _referencePoint;
    std::string _countryCode;
    std::string _description;
};

class KSTimeZoneContainer {
public:
    // Reads the table file; throws ks_exception "Unable to open time zone file '<name>'" when
    // it cannot be opened. Malformed lines are logged and skipped.
    explicit KSTimeZoneContainer(const std::string& fileName);
    ~KSTimeZoneContainer();
    KSTimeZoneContainer(const KSTimeZoneContainer&) = delete;
    KSTimeZoneContainer& operator=(const KSTimeZoneContainer&) = delete;

    // The zone whose reference point is nearest (ties to the earlier line); null when the
    // table is empty.
    const KSTimeZone* nearestZone(const KSGeod& position) const;

    std::size_t size() const { return _zones.size(); }
    const KSTimeZone& zone(std::size_t i) const { return *_zones[i]; }

private:
    std::vector<std::unique_ptr<KSTimeZone>> _zones;
};
