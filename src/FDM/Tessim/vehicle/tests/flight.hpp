#pragma once
// Whole definitions flown on an executive in the vehicle tests: loaded from a file of their
// own and started from a place, attitude and body rates through the initial condition.

#include "keelson/misc/path.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/initial_condition.hpp"
#include "src/FDM/Tessim/math/location.hpp"

#include <string>

namespace Tessim::vehicle_tests {

/// Loads the definition in `file` (the model is the file's name without ".xml").
inline bool loadDefinition(AVFDMExec& exec, const std::string& file)
{
    const KSPath path = KSPath::fromUtf8(file);
    const KSPath folder = path.dirPath();
    return exec.LoadModel(folder, folder, folder, KSPath::fromUtf8(path.file()).base(), false);
}

/// Starts the vehicle at rest relative to the earth at `where` (over the executive's spherical
/// earth), with Euler angles local to body and body rates relative to the earth, by the
/// executive's initial run with time frozen.
inline bool startAt(AVFDMExec& exec, const AVLocation& where, const AVColumnVector3& euler = {},
                    const AVColumnVector3& rates = {})
{
    AVInitialCondition* ic = exec.GetIC();
    ic->SetLongitudeRad(where.GetLongitude());
    ic->SetGeocentricLatitudeRad(where.GetLatitude());
    ic->SetAltitudeAboveSeaFt(where.GetRadius() - exec.GetGroundCallback()->SeaLevelRadiusAt(where));
    for (int i = 1; i <= 3; ++i)
        ic->SetEulerAngle(i, euler(unsigned(i)));
    for (int i = 1; i <= 3; ++i)
        ic->SetBodyRate(i, rates(unsigned(i)));
    return exec.RunIC();
}

} // namespace Tessim::vehicle_tests
