#pragma once
// One tank of the propulsion system: a liquid fuel or oxidizer tank, or the solid propellant
// grain of a rocket motor. It holds its contents against a capacity and an unusable remainder,
// moves its centre of gravity between its empty and full locations, computes the local inertia
// of its contents and follows a simple heat exchange with the outside air.

#include "src/FDM/Tessim/math/column_vector3.hpp"
#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

#include <memory>
#include <string>

namespace Tessim {

class AVFDMExec;
class Element;

class AVTank : public AVTesBase
{
public:
    enum TankKind { ttUnknown = 0, ttFuel, ttOxidizer };
    enum GrainKind { gtUnknown = 0, gtCylindrical, gtEndBurning, gtFunction };

    /// Reads a `tank` element; a malformed definition is an AVElementError at its element.
    AVTank(AVFDMExec* exec, Element* el, int tankNumber);
    ~AVTank() override;

    /// Draws fuel, never below the unusable fuel; returns the new contents.
    double RemoveFuel(double amount);
    /// Fills the tank; returns what did not fit.
    double AddFuel(double amount);
    /// External flow and heat exchange of one step; returns the temperature (°C, -9999 without).
    double Update(double dt, double tatC);
    void ComputeInertias();
    void ResetToInitial();

    static double DensityOfFuelType(const std::string& name);

    int GetType() const { return TankType; }
    int GetGrainType() const { return GrainType; }
    const std::string& GetTypeName() const { return TypeName; }
    double GetContents() const { return Contents; }
    void SetContents(double amount);
    double GetCapacity() const { return Capacity; }
    double GetPctFull() const { return PctFull; }
    double GetDensity() const { return Density; }
    void SetDensity(double d) { Density = d; }
    double GetUnusableVolume() const { return UnusableVolume; }
    void SetUnusableVolume(double v) { UnusableVolume = v; }
    /// The fuel that cannot be drawn, lbs.
    double GetUnusable() const { return Density * UnusableVolume; }
    double GetStandpipe() const { return Standpipe; }
    int GetPriority() const { return Priority; }
    void SetPriority(int p)
    {
        Priority = p;
        Selected = p > 0;
    }
    bool GetSelected() const { return Selected; }
    double GetTemperature() const { return Temperature; }
    double GetIxx() const { return Ixx; }
    double GetIyy() const { return Iyy; }
    double GetIzz() const { return Izz; }
    double GetExternalFlow() const { return ExternalFlow; }
    void SetExternalFlow(double f) { ExternalFlow = f; }
    const AVColumnVector3& GetLocation() const { return vXYZ; }
    const AVColumnVector3& GetDrainLocation() const { return vXYZ_drain; }
    double GetLocationX() const { return vXYZ(1); }
    double GetLocationY() const { return vXYZ(2); }
    double GetLocationZ() const { return vXYZ(3); }
    void SetLocationX(double v) { vXYZ(1) = v; }
    void SetLocationY(double v) { vXYZ(2) = v; }
    void SetLocationZ(double v) { vXYZ(3) = v; }
    /// The centre of the contents: from the drain location when empty to the location when full.
    AVColumnVector3 GetCurrentLocation() const { return vXYZ_drain + (vXYZ - vXYZ_drain) * (Contents / Capacity); }
    double GetCurrentLocationComponent(int n) const { return GetCurrentLocation()(n); }

private:
    void bind(AVPropertyManager* pm);
    void SetPctFull() { PctFull = 100.0 * Contents / Capacity; }

    AVPropertyManager* PropertyManager = nullptr;
    int TankType = ttUnknown;
    int GrainType = gtUnknown;
    int TankNumber;
    std::string TypeName, GrainTypeName;
    double ixxUnit = 1.0, iyyUnit = 1.0, izzUnit = 1.0;
    AVColumnVector3 vXYZ, vXYZ_drain;
    KSSharedPtr<AVFunction> function_ixx, function_iyy, function_izz;
    double Capacity = 0.00001, UnusableVolume = 0.0, Radius = 0.0, InnerRadius = 0.0, Length = 0.0;
    double Volume = 0.0, Density = 6.6, Ixx = 0.0, Iyy = 0.0, Izz = 0.0, InertiaFactor = 1.0;
    double PctFull = 0.0, Contents = 0.0, InitialContents = 0.0, Area = 1.0;
    double Temperature = -9999.0, InitialTemperature = -9999.0, Standpipe = 0.0, InitialStandpipe = 0.0;
    double ExternalFlow = 0.0;
    bool Selected = true;
    int Priority = 1, InitialPriority = 1;
};

} // namespace Tessim
