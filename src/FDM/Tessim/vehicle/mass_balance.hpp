#pragma once
// AVMassBalance: the vehicle's mass (executive model 6): empty weight, CG and inertia, point
// masses with shapes, plus each frame's tank and gas contents; the total weight, mass, CG,
// inertia about the CG and its inverse. It converts structural points (inches, x aft, z up)
// into body-axes lever arms from the current CG (feet) and gives the parallel-axis inertia of
// a mass at a structural point. While the vehicle is held down or on its wheels a moving CG
// moves the vehicle's reference position, so the airframe itself stays put.
//
// Errors: a malformed definition (a point mass without location, a total weight of 0, a
// singular inertia) throws AVElementError from Load, located at the element.

#include "src/FDM/Tessim/models/model.hpp"

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace Tessim {

/// What the mass balance asks of the propagation: given the offset d (ft, body axes) from the
/// new centre of gravity to the old one, move the vehicle's position by -d, refreshing nothing
/// else, so the airframe stays where it is.
class AVLocationShift
{
public:
    virtual ~AVLocationShift() = default;
    virtual void ShiftLocationInBodyAxes(const AVColumnVector3& delta) = 0;
};

/// What the mass balance asks of the ground reactions.
class AVWeightOnWheels
{
public:
    virtual ~AVWeightOnWheels() = default;
    virtual bool HasWeightOnWheels() const = 0;
};

class AVMassBalance : public AVModel
{
public:
    enum PointMassShape { esUnspecified = 0, esTube, esCylinder, esSphere, esBall };

    explicit AVMassBalance(AVFDMExec* exec);
    ~AVMassBalance() override;

    bool Load(Element* el);
    bool ResetToStart() override;
    bool Run(bool holding) override;

    AVColumnVector3 StructuralPointToBody(const AVColumnVector3& r) const
    {
        return AVColumnVector3((vXYZcg(1) - r(1)) * 0.08333333333333333, (r(2) - vXYZcg(2)) * 0.08333333333333333,
                               (vXYZcg(3) - r(3)) * 0.08333333333333333);
    }
    AVMatrix33 GetPointMassInertia(double mass, const AVColumnVector3& r) const;

    double GetMass() const { return Mass; }
    double GetWeight() const { return Weight; }
    double GetEmptyWeight() const { return EmptyWeight; }
    const AVColumnVector3& GetXYZcg() const { return vXYZcg; }
    double GetXYZcg(int axis) const { return vXYZcg(axis); }
    const AVColumnVector3& GetDeltaXYZcg() const { return vDeltaXYZcg; }
    const AVMatrix33& GetJ() const { return mJ; }
    const AVMatrix33& GetJinv() const { return mJinv; }
    size_t NumPointMasses() const { return PointMasses.size(); }
    std::string MassPropertiesReport() const;
    void PrintMassPropertiesReport(int) const;
    /// The setter of "inertia/print-mass-properties".
    void PrintReport(int n) { PrintMassPropertiesReport(n); }

    struct Inputs {
        double GasMass = 0.0;
        double TanksWeight = 0.0;
        AVColumnVector3 GasMoment;
        AVMatrix33 GasInertia;
        AVColumnVector3 TanksMoment;
        AVMatrix33 TankInertia;
    } in;

private:
    struct PointMass {
        PointMassShape eShapeType = esUnspecified;
        AVColumnVector3 Location;
        double Weight = 0.0, Radius = 0.0, Length = 0.0;
        std::string Name;
        AVMatrix33 mPMInertia;
        void CalculateShapeInertia();
        double GetWeight() const { return Weight; }
        void SetWeight(double w)
        {
            Weight = w;
            CalculateShapeInertia();
        }
        double GetLocation(int axis) const { return Location(axis); }
        void SetLocation(int axis, double v) { Location(axis) = v; }
        double GetX() const { return Location(1); }
        double GetY() const { return Location(2); }
        double GetZ() const { return Location(3); }
        void SetX(double v) { Location(1) = v; }
        void SetY(double v) { Location(2) = v; }
        void SetZ(double v) { Location(3) = v; }
    };

    static AVMatrix33 ReadInertiaMatrix(Element* el);
    void AddPointMass(Element* el);
    AVMatrix33 CalculatePMInertias();
    void ComputeInertia();
    double GetJ(int code) const;

    /// What the inertia is formed from, compared bit for bit with what formed it last: an
    /// unchanged vehicle keeps its inertia and inverse.
    struct InertiaSource {
        AVMatrix33 base, tanks, gas;
        AVColumnVector3 baseCG, cg;
        double emptyWeight = 0.0;
    };
    struct PointMassSource {
        AVMatrix33 inertia;
        AVColumnVector3 location;
        double weight = 0.0;
    };
    bool InertiaSourceChanged();

    double Weight = 0.0, EmptyWeight = 0.0, Mass = 0.0;
    AVMatrix33 mJ, mJinv, pmJ, baseJ;
    InertiaSource inertiaSource;
    std::vector<PointMassSource> pointMassSources;
    bool inertiaFormed = false;
    /// A model of a slot seen through one of its interfaces, cast again only when the slot
    /// holds another model (or another kind at the same place).
    template <typename Interface>
    struct CastModel {
        const AVModel* model = nullptr;
        const std::type_info* type = nullptr;
        Interface* as = nullptr;
        void Update(AVModel* m)
        {
            const std::type_info* t = m ? &typeid(*m) : nullptr;
            if (m == model && t == type)
                return;
            model = m;
            type = t;
            as = dynamic_cast<Interface*>(m);
        }
    };
    CastModel<AVWeightOnWheels> groundModel;
    CastModel<AVLocationShift> propagateModel;
    AVColumnVector3 vXYZcg, vLastXYZcg, vDeltaXYZcg, vDeltaXYZcgBody, vbaseXYZcg, vPMxyz;
    std::vector<std::unique_ptr<PointMass>> PointMasses;
};

} // namespace Tessim
