#pragma once
// Lighter-than-air lift: AVGasCell, an ideal gas in an envelope of fixed maximum volume (its
// amount, temperature, pressure between ambient and a relief limit, manual valve, buoyancy,
// mass and inertia about the CG); AVBallonet, an air bag inside a cell filled by a blower and
// emptied by a valve; AVBuoyantForces (executive model 12), which owns the cells, steps them
// and sums their forces, moments, masses and inertias.
//
// Errors: a cell or ballonet without location or shape, an envelope without volume and
// ballonets that fill their whole cell are located errors that refuse the aircraft.

#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/models/model.hpp"
#include "src/FDM/Tessim/vehicle/force.hpp"

#include <memory>
#include <vector>

namespace Tessim {

class AVGasCell;

/// The ambient air the cells see, filled before every run.
struct AVBuoyantInputs {
    double Pressure = 2116.228, Temperature = 518.67, Density = 0.0023769, gravity = 32.174049;
};

/// The envelope of a cell or ballonet: semi-axes and straight widths (ft).
struct AVEnvelope {
    double Xr = 0, Yr = 0, Zr = 0, Xw = 0, Yw = 0, Zw = 0;
    bool IsEllipsoid() const { return Xr != 0 && Yr != 0 && Zr != 0 && Xw == 0 && Yw == 0 && Zw == 0; }
    bool IsCylinder() const { return Xr == 0 && Yr != 0 && Zr != 0 && Xw != 0 && Yw == 0 && Zw == 0; }
    double Volume() const;
    AVMatrix33 Inertia(double m) const;
};

class AVBallonet : public AVTesBase
{
public:
    AVBallonet(AVFDMExec* exec, Element* el, int num, AVGasCell* parent, const AVBuoyantInputs* in);
    ~AVBallonet() override;
    void Calculate(double dt);
    double GetVolume() const { return Volume; }
    double GetMaxVolume() const { return MaxVolume; }
    double GetHeatFlow() const { return dU; }
    double GetContents() const { return Contents; }
    const AVColumnVector3& GetXYZ() const { return vXYZ; }
    const AVMatrix33& GetInertia() const { return gasCellJ; }
    /// Debug bits 1 (the initial state, from 0), 2 (life) and 8 (the current state).
    void PrintDebug(int from) const;

private:
    AVPropertyManager* PropertyManager;
    const AVBuoyantInputs* in;
    AVGasCell* Parent;
    AVFDMExec* exec;
    AVEnvelope shape;
    double MaxVolume = 0, MaxOverpressure = 0, ValveCoefficient = 0;
    AVColumnVector3 vXYZ;
    std::vector<AVFunction_ptr> HeatTransferCoeff;
    AVFunction_ptr BlowerInput;
    double Pressure = 0, Contents = 0, Volume = 0, dVolumeIdeal = 0, dU = 0, Temperature = 0, ValveOpen = 0;
    AVMatrix33 gasCellJ;
};

class AVGasCell : public AVForce
{
public:
    enum GasType { ttUNKNOWN = 0, ttHYDROGEN, ttHELIUM, ttAIR };
    static constexpr double R = 3.4071;            // ft lbf / (mol R)
    static constexpr double M_air = 0.0289644 / 14.59390294;  // slug/mol: 28.9644 g/mol, dry air
    static constexpr double M_hydrogen = 1.3841e-4;
    static constexpr double M_helium = 2.7409e-4;

    AVGasCell(AVFDMExec* exec, Element* el, int num, const AVBuoyantInputs* in);
    ~AVGasCell() override;
    void Calculate(double dt);

    double GetMass() const { return Mass; }
    const AVMatrix33& GetInertia() const { return gasCellJ; }
    const AVColumnVector3& GetMassMoment() const { return gasCellM; }
    double GetPressure() const { return Pressure; }
    double GetTemperature() const { return Temperature; }
    double GetVolume() const { return Volume; }
    double GetContents() const { return Contents; }
    double GetBuoyancy() const { return Buoyancy; }
    double GetMaxVolume() const { return MaxVolume; }
    size_t NumBallonets() const { return Ballonets.size(); }
    int GetCellNumber() const { return CellNum; }
    AVBallonet* GetBallonet(size_t i) const { return Ballonets[i].get(); }
    double MolarMass() const;
    /// Debug bits 1 (the initial state, from 0), 2 (life) and 8 (the current state).
    void PrintDebug(int from) const;

private:
    AVPropertyManager* PropertyManager;
    const AVBuoyantInputs* in;
    GasType Type = ttUNKNOWN;
    std::string type;
    int CellNum;
    AVEnvelope shape;
    double MaxVolume = 0, MaxOverpressure = 0, ValveCoefficient = 0;
    AVColumnVector3 vXYZ;
    std::vector<AVFunction_ptr> HeatTransferCoeff;
    std::vector<std::unique_ptr<AVBallonet>> Ballonets;
    double Pressure = 0, Contents = 0, Volume = 0, dVolumeIdeal = 0, Temperature = 0, Buoyancy = 0, ValveOpen = 0,
           Mass = 0;
    AVMatrix33 gasCellJ;
    AVColumnVector3 gasCellM;
};

class AVBuoyantForces : public AVModel
{
public:
    explicit AVBuoyantForces(AVFDMExec* exec);
    ~AVBuoyantForces() override;
    bool Load(Element* el);
    bool ResetToStart() override;
    bool Run(bool holding) override;
    /// Debug bits 1 (the section header, from 2) and 2 (life).
    void PrintDebug(int from) override;

    const AVColumnVector3& GetForces() const { return vTotalForces; }
    const AVColumnVector3& GetMoments() const { return vTotalMoments; }
    double GetForceComponent(int i) const { return vTotalForces(i); }
    double GetMomentComponent(int i) const { return vTotalMoments(i); }
    double GetGasMass() const;
    const AVColumnVector3& GetGasMassMoment();
    const AVMatrix33& GetGasMassInertia();
    size_t NumCells() const { return Cells.size(); }
    AVGasCell* GetCell(size_t i) const { return Cells[i].get(); }

    AVBuoyantInputs in;

private:
    std::vector<std::unique_ptr<AVGasCell>> Cells;
    AVColumnVector3 vTotalForces, vTotalMoments, vGasCellXYZ;
    AVMatrix33 gasCellJ;
    bool NoneDefined = true;
};

} // namespace Tessim
