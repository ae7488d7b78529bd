/*
 * Keeps the sun, moon, seven planets and star catalogue, and moves all but the stars to a given
 * moment. update() repositions the bodies, then copies the planets' results into the array that
 * planets() returns.
 */
#include "keelson/math/ephemeris.hpp"

KSEphemeris::KSEphemeris(const std::string& directory)
    : _sun(std::make_unique<Star>()),
      _moon(std::make_unique<MoonPos>()),
      _mercury(std::make_unique<Mercury>()),
      _venus(std::make_unique<Venus>()),
      _mars(std::make_unique<Mars>()),
      _jupiter(std::make_unique<Jupiter>()),
      _saturn(std::make_unique<Saturn>()),
      _uranus(std::make_unique<Uranus>()),
      _neptune(std::make_unique<Neptune>()),
      _stars(std::make_unique<StarCatalog>(directory))
{
}

KSEphemeris::~KSEphemeris() = default;

void KSEphemeris::update(double mjd, double lst, double lat)
{
    // The sun goes first because the moon and the planets take it as an input; moved later, it
    // would leave them working from the previous update.
    _sun->updatePosition(mjd);
    _moon->updatePosition(mjd, lst, lat, *_sun);
    _mercury->updatePosition(mjd, *_sun);
    _venus->updatePosition(mjd, *_sun);
    _mars->updatePosition(mjd, *_sun);
    _jupiter->updatePosition(mjd, *_sun);
    _saturn->updatePosition(mjd, *_sun);
    _uranus->updatePosition(mjd, *_sun);
    _neptune->updatePosition(mjd, *_sun);

    _nplanets = kPlanetCount;
    // This order is what planets() promises: index 0 is Mercury, index 6 Neptune.
    const OrbitalBody* bodies[kPlanetCount] = {_mercury.get(), _venus.get(), _mars.get(), _jupiter.get(),
                                               _saturn.get(),  _uranus.get(), _neptune.get()};
    for (int i = 0; i < kPlanetCount; ++i) {
        double ra, dec, mag;
        bodies[i]->position(ra, dec, mag);
        _planets[size_t(i)] = KSVec3<double>(ra, dec, mag);
    }
}
