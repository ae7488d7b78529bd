#pragma once

// Where the sun, the moon and the planets Mercury to Neptune stand in the sky, and the
// catalogue of fixed stars. One instance per simulator, updated every frame on the main
// thread with the modified Julian date and local sidereal time of the simulated time.

#include <array>
#include <memory>
#include <string>

#include "keelson/math/orbital_body.hpp"
#include "keelson/math/star_catalog.hpp"
#include "keelson/math/vec3.hpp"

class KSEphemeris {
public:
    static constexpr int kPlanetCount = 7;

    // directory: the folder holding the "stars" file (the data folder's "Astro").
    explicit KSEphemeris(const std::string& directory);
    ~KSEphemeris();
    KSEphemeris(const KSEphemeris&) = delete;
    KSEphemeris& operator=(const KSEphemeris&) = delete;

    // mjd: days since 1899-12-31 12:00 UT; lst: local sidereal time, hours; lat: the
    // observer's geodetic latitude, degrees.
    void update(double mjd, double lst, double lat);

    const Star& sun() const { return *_sun; }
    const MoonPos& moon() const { return *_moon; }
    const Mercury& mercury() const { return *_mercury; }
    const Venus& venus() const { return *_venus; }
    const Mars& mars() const { return *_mars; }
    const Jupiter& jupiter() const { return *_jupiter; }
    const Saturn& saturn() const { return *_saturn; }
    const Uranus& uranus() const { return *_uranus; }
    const Neptune& neptune() const { return *_neptune; }

    int planetCount() const { return _nplanets; }
    // (right ascension, declination, magnitude) of Mercury, Venus, Mars, Jupiter, Saturn,
    // Uranus and Neptune, in that order.
    const std::array<KSVec3<double>, kPlanetCount>& planets() const { return _planets; }

    int starCount() const { return _stars->numStars(); }
    const std::vector<KSVec3<double>>& stars() const { return _stars->getStars(); }

private:
    std::unique_ptr<Star> _sun;
    std::unique_ptr<MoonPos> _moon;
    std::unique_ptr<Mercury> _mercury;
    std::unique_ptr<Venus> _venus;
    std::unique_ptr<Mars> _mars;
    std::unique_ptr<Jupiter> _jupiter;
    std::unique_ptr<Saturn> _saturn;
    std::unique_ptr<Uranus> _uranus;
    std::unique_ptr<Neptune> _neptune;
    int _nplanets = kPlanetCount;
    std::array<KSVec3<double>, kPlanetCount> _planets {};
    std::unique_ptr<StarCatalog> _stars;
};
