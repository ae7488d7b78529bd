#pragma once

// A geodetic position on the WGS84 ellipsoid kept with the sines and cosines of its latitude
// and longitude, from which earth-centred points near it turn back into geodetic positions
// at a fraction of KSGeodesy::cartToGeod's cost: the many points of a formation around its
// leader, converted every frame.
//
// Near the reference (within about 6 km of it across and north, at latitudes within 89.5
// degrees) the latitude comes from two Newton steps of the ellipsoid's equation started at the
// reference's own latitude, its sine and cosine turned from the reference's by their series,
// and the longitude from the reference's plus the small angle between the two meridians: the
// position is cartToGeod's to within a few nanometres (the angles within a few units in their
// last place), with four square roots and seven divisions where cartToGeod takes two arc
// tangents and a cube root besides. Any other point, and any input that is no finite number,
// takes cartToGeod itself, to the bit.
//
// Pure; any thread may use a reference it holds.

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"

class KSNearGeodetic {
public:
    explicit KSNearGeodetic(const KSGeod& reference);

    const KSGeod& reference() const { return _reference; }

    /// The geodetic position of an earth-centred point (m), as KSGeodesy::cartToGeod gives it
    /// to within a few nanometres.
    KSGeod toGeod(const KSVec3<double>& cart) const;

private:
    KSGeod _reference;
    double _sinLat, _cosLat, _sinLon, _cosLon;
    bool _usable;  // the reference is finite and off the poles' caps
};
