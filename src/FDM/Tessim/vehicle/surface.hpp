#pragma once
// AVSurface: what the ground under a contact is like: friction factors for static (and side)
// and rolling friction, the largest load it bears, how bumpy it is and whether it is solid at
// all (water is not, for a wheel). The ground reactions hold the surface under the whole
// vehicle, which the host's ground query writes from the terrain material; every contact unit
// holds its own copy, refreshed each frame it is down.
//
// Properties: "ground/..." for the ground, "gear/unit[n]/..." for a wheel and
// "contact/unit[n]/..." for a structure point.
// Threads: the executive's thread.

#include <string>

namespace Tessim {

class AVFDMExec;
class AVPropertyManager;

class AVSurface
{
public:
    enum SurfaceKind { Gear = 0, Contact = 1, Ground = 2 };

    AVSurface(AVFDMExec* exec, int index = -1);
    virtual ~AVSurface() = default;

    /// Solid, friction factors 1, no load limit, no bumps (kind and index stay).
    void ResetToDefaults();

    void SetStaticFrictionFactor(double f) { staticFrictionFactor = f; }
    void SetRollingFrictionFactor(double f) { rollingFrictionFactor = f; }
    void SetMaximumForce(double f) { maximumForce = f; }
    void SetBumpiness(double b) { bumpiness = b; }
    void SetSolid(bool s) { solid = s; }
    /// Where the bump height is taken (in the unit of the writer's position).
    void SetPosition(const double position[3]);

    double GetStaticFrictionFactor() const { return staticFrictionFactor; }
    double GetRollingFrictionFactor() const { return rollingFrictionFactor; }
    double GetMaximumForce() const { return maximumForce; }
    double GetBumpiness() const { return bumpiness; }
    bool GetSolid() const { return solid; }
    SurfaceKind GetSurfaceKind() const { return surfaceKind; }
    int GetIndex() const { return index; }

    /// Height (ft) the ground rises at the bump position: a fixed pattern of sines repeating
    /// every 10 units, scaled by the bumpiness; 0 below a bumpiness of 0.001.
    double BumpHeight() const;

    /// Ties solid, bumpiness, maximum force and the two friction factors under the prefix of
    /// the kind and index; nothing without a property manager.
    void BindProperties();
    std::string ColumnNames(const std::string& delimiter) const;
    std::string ColumnValues(const std::string& delimiter) const;

protected:
    /// The surface's values copied from another (the unit takes the ground's each frame).
    void CopySurface(const AVSurface& from)
    {
        staticFrictionFactor = from.staticFrictionFactor;
        rollingFrictionFactor = from.rollingFrictionFactor;
        maximumForce = from.maximumForce;
        solid = from.solid;
    }

    SurfaceKind surfaceKind = Gear;
    double staticFrictionFactor = 1.0;
    double rollingFrictionFactor = 1.0;
    double maximumForce;
    double bumpiness = 0.0;
    bool solid = true;
    int index;
    double bumpPosition[3] = {0.0, 0.0, 0.0};
    AVPropertyManager* propertyManager;
};

} // namespace Tessim
