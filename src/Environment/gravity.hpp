#pragma once
// Normal gravity at a geodetic position. The process has one model, Somigliana's formula on
// the GRS 80 ellipsoid with a height correction, reached through Gravity::instance().
// Pure computation; any thread may call it.

#include "keelson/math/geod.hpp"

namespace Environment {

class Gravity
{
public:
    virtual ~Gravity() = default;
    /// m/s² at the position (latitude and elevation; the longitude is not used).
    virtual double getGravity(const KSGeod& position) const = 0;
    static const Gravity* instance();
};

class Somigliana : public Gravity
{
public:
    double getGravity(const KSGeod& position) const override;
};

} // namespace Environment
