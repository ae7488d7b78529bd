#pragma once
// The surface a bounding-volume hierarchy's triangles stand for, as the ground contact of
// a flight model sees it. The terrain material derives from it and fills the fields from
// its material file; the defaults are hard, dry ground.

#include "keelson/threads/referenced.hpp"

namespace keelson {

class BVHMaterial : public KSReferenced
{
public:
    BVHMaterial() = default;
    virtual ~BVHMaterial() = default;

    bool get_solid() const { return _solid; }
    double get_friction_factor() const { return _friction_factor; }
    double get_rolling_friction() const { return _rolling_friction; }
    double get_bumpiness() const { return _bumpiness; }
    double get_load_resistance() const { return _load_resistance; }

    void set_solid(bool v) { _solid = v; }
    void set_friction_factor(double v) { _friction_factor = v; }
    void set_rolling_friction(double v) { _rolling_friction = v; }
    void set_bumpiness(double v) { _bumpiness = v; }
    void set_load_resistance(double v) { _load_resistance = v; }

protected:
    bool _solid = true;
    double _friction_factor = 1.0;
    double _rolling_friction = 0.02;
    double _bumpiness = 0.0;
    double _load_resistance = 1e30; // pascal
};

} // namespace keelson
