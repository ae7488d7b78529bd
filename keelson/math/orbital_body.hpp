#pragma once

// Bodies of the solar system from mean orbital elements (epoch 2000 January 0.0 UT, linear
// rates per day): the sun, the moon and the planets Mercury to Neptune. Each update solves
// Kepler's equation and turns the orbit into ecliptic and equatorial coordinates of date.
// Angles are radians; dates are modified Julian dates (Julian date - 2415020).
//
// Main thread only, like the ephemeris that owns them.

namespace keelson::astro {
// Days since 2000 January 0.0 UT of a modified Julian date.
inline double dayNumber(double mjd) { return mjd - 36523.5; }
// Obliquity of the ecliptic (radians) on day number d.
double obliquity(double d);
// Eccentric anomaly for mean anomaly M (radians) and eccentricity e.
double eccentricAnomaly(double M, double e);
} // namespace keelson::astro

class Star;

class OrbitalBody {
public:
    OrbitalBody(double N0, double N1, double i0, double i1, double w0, double w1, double a0, double a1, double e0,
                double e1, double M0, double M1);
    // Also computes the current elements for the date at once.
    OrbitalBody(double N0, double N1, double i0, double i1, double w0, double w1, double a0, double a1, double e0,
                double e1, double M0, double M1, double mjd);
    virtual ~OrbitalBody() = default;

    void position(double& ra, double& dec) const;
    void position(double& ra, double& dec, double& mag) const;

    double rightAscension() const { return _rightAscension; }
    double declination() const { return _declination; }
    double magnitude() const { return _magnitude; }
    // Current elements: node, inclination, perihelion argument and mean anomaly (radians),
    // mean distance, eccentricity.
    double N() const { return _N; }
    double i() const { return _i; }
    double w() const { return _w; }
    double a() const { return _a; }
    double e() const { return _e; }
    double M() const { return _M; }
    double r() const { return _r; }   // heliocentric distance (the moon: geocentric, earth radii)
    double R() const { return _R; }   // geocentric distance (planets)
    double s() const { return _s; }   // the sun's distance (planets)
    double FV() const { return _FV; } // phase angle, degrees (planets)
    double lonEcl() const { return _lonEcl; }
    double latEcl() const { return _latEcl; }

protected:
    // The elements for a date, and the obliquity of the ecliptic (radians) then.
    double updateOrbElements(double mjd);
    // Shared planet path: position seen from the earth, distances and phase angle.
    void updatePlanetPosition(double mjd, const Star& sun);

    double _N0, _N1, _i0, _i1, _w0, _w1, _a0, _a1, _e0, _e1, _M0, _M1;
    double _N = 0.0, _i = 0.0, _w = 0.0, _a = 0.0, _e = 0.0, _M = 0.0;
    double _rightAscension = 0.0, _declination = 0.0;
    double _r = 0.0, _R = 0.0, _s = 0.0, _FV = 0.0;
    double _magnitude = 0.0;
    double _lonEcl = 0.0, _latEcl = 0.0;
};

// The sun.
class Star : public OrbitalBody {
public:
    Star();
    explicit Star(double mjd);

    void updatePosition(double mjd);

    // The sun's own ecliptic longitude (radians).
    double lonEcl() const { return _sunLonEcl; }
    double xs() const { return _xs; } // ecliptic rectangular, astronomical units
    double ys() const { return _ys; }
    double ye() const { return _ye; } // equatorial rectangular
    double ze() const { return _ze; }
    double distance() const { return _distance; }

private:
    double _sunLonEcl = 0.0, _xs = 0.0, _ys = 0.0, _ye = 0.0, _ze = 0.0, _distance = 0.0;
};

// The moon, seen from an observer on the earth's surface.
class MoonPos : public OrbitalBody {
public:
    MoonPos();
    explicit MoonPos(double mjd);

    // lst: local sidereal time in hours; latDeg: the observer's geodetic latitude in degrees.
    void updatePosition(double mjd, double lst, double latDeg, const Star& sun);

    double xg() const { return _xg; } // geocentric ecliptic rectangular, earth radii
    double yg() const { return _yg; }
    double ye() const { return _ye; } // equatorial rectangular
    double ze() const { return _ze; }
    double distance() const { return _distance; } // earth radii, perturbed
    double age() const { return _age; }           // moon's minus sun's ecliptic longitude, not reduced
    double phase() const { return _phase; }       // illuminated fraction, 0 to 1
    double logBrightness() const { return _logBrightness; }
    double brightnessFactor() const { return _brightnessFactor; } // 0 to 1, 1 at full moon

private:
    double _xg = 0.0, _yg = 0.0, _ye = 0.0, _ze = 0.0, _distance = 0.0;
    double _age = 0.0, _phase = 0.0, _logBrightness = 0.0, _brightnessFactor = 0.0;
};

#define KS_DECLARE_PLANET(NAME)                                                                                        \
    class NAME : public OrbitalBody {                                                                                  \
    public:                                                                                                            \
        NAME();                                                                                                        \
        explicit NAME(double mjd);                                                                                     \
        void updatePosition(double mjd, const Star& sun);                                                              \
    };

KS_DECLARE_PLANET(Mercury)
KS_DECLARE_PLANET(Venus)
KS_DECLARE_PLANET(Mars)
KS_DECLARE_PLANET(Jupiter)
KS_DECLARE_PLANET(Saturn)
KS_DECLARE_PLANET(Uranus)
KS_DECLARE_PLANET(Neptune)

#undef KS_DECLARE_PLANET
