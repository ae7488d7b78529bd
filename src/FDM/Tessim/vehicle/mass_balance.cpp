/*
 * Adds up the vehicle's weight, centre of gravity and inertia, once on loading to check the
 * definition and then on each frame that is not held. Load reads the base vehicle and its point
 * masses, forms trial totals and clears the CG and inertia again. Run sums the weights and moments
 * with the tank and gas inputs, sets the CG, moves the vehicle's position when it is held down or
 * on its wheels, and then forms the inertia. The CG must come before the inertia, because the
 * lever arms are measured from it. The inertia and its inverse are rebuilt only when one of their
 * sources has changed.
 */
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace Tessim {

namespace {

// The two factors are reciprocals, so weight and mass convert back and forth without drift beyond
// rounding: 32.174049 lb is 1 slug.
constexpr double kLbToSlug = 0.031080949743067778;
constexpr double kSlugToLb = 32.174049;

// The inverse of a symmetric 3x3 matrix from its cofactors; the zero matrix when singular.
AVMatrix33 symmetricInverse(const AVMatrix33& J)
{
    // The cofactors carry their signs already, so the determinant is a plain sum along the first
    // row. For a diagonal matrix of 2, 4 and 5, c11 is 20, det is 40 and the first entry of the
    // inverse is 20 / 40 = 0.5.
    const double c11 = J(2, 2) * J(3, 3) - J(2, 3) * J(2, 3);
    const double c12 = J(1, 3) * J(2, 3) - J(1, 2) * J(3, 3);
    const double c13 = J(1, 2) * J(2, 3) - J(1, 3) * J(2, 2);
    const double det = J(1, 1) * c11 + J(1, 2) * c12 + J(1, 3) * c13;
    if (det == 0.0)
        return {};
    const double k = 1.0 / det;
    const double c22 = J(1, 1) * J(3, 3) - J(1, 3) * J(1, 3);
    const double c23 = J(1, 2) * J(1, 3) - J(1, 1) * J(2, 3);
    const double c33 = J(1, 1) * J(2, 2) - J(1, 2) * J(1, 2);
    return AVMatrix33(c11, c12, c13, c12, c22, c23, c13, c23, c33) * k;
}

// Whether two sources hold the same bytes, as memcmp would tell, compared eight bytes at a
// time in line: the sources are compared every frame, and a call to memcmp for each 72-byte
// matrix cost more than the comparison itself.
template <typename T>
bool sameBytes(const T& a, const T& b)
{
    // The loop steps by whole 8-byte words and has no tail handling, so a size that is no multiple
    // of 8 would read past the end.
    static_assert(sizeof(T) % sizeof(uint64_t) == 0, "sources are whole doubles");
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    // Differences are gathered over the whole object without an early exit. Being a comparison of
    // bits, it tells 0.0 from -0.0 and finds a NaN equal to an identical NaN.
    uint64_t differ = 0;
    for (size_t i = 0; i < sizeof(T); i += sizeof(uint64_t)) {
        uint64_t u, v;
        // Copying the bytes out avoids reading doubles through an integer pointer, which the
        // aliasing rules of C++ forbid.
        std::memcpy(&u, x + i, sizeof u);
        std::memcpy(&v, y + i, sizeof v);
        differ |= u ^ v;
    }
    return differ == 0;
}

} // namespace

AVMassBalance::AVMassBalance(AVFDMExec* exec) : AVModel(exec)
{
    Name = "AVMassBalance";
    AVPropertyManager* pm = PropertyManager;
    pm->Tie("inertia/mass-slugs", this, &AVMassBalance::GetMass);
    pm->Tie("inertia/weight-lbs", this, &AVMassBalance::GetWeight);
    pm->Tie("inertia/empty-weight-lbs", this, &AVMassBalance::GetEmptyWeight);
    using CgGetter = double (AVMassBalance::*)(int) const;
    // GetXYZcg is overloaded, so the typed pointer picks the version that takes an axis; the
    // number given to Tie is the axis, counted from 1.
    const CgGetter cg = &AVMassBalance::GetXYZcg;
    pm->Tie("inertia/cg-x-in", this, 1, cg);
    pm->Tie("inertia/cg-y-in", this, 2, cg);
    pm->Tie("inertia/cg-z-in", this, 3, cg);
    // The number tied with each inertia property is a row and column written as two digits, which
    // GetJ takes apart.
    const CgGetter j = &AVMassBalance::GetJ;
    pm->Tie("inertia/ixx-slugs_ft2", this, 11, j);
    pm->Tie("inertia/iyy-slugs_ft2", this, 22, j);
    pm->Tie("inertia/izz-slugs_ft2", this, 33, j);
    pm->Tie("inertia/ixy-slugs_ft2", this, 12, j);
    pm->Tie("inertia/ixz-slugs_ft2", this, 13, j);
    pm->Tie("inertia/iyz-slugs_ft2", this, 23, j);
    // The null getter needs the cast so that the compiler can deduce its type. Writing the
    // property runs PrintReport.
    pm->Tie("inertia/print-mass-properties", this, static_cast<int (AVMassBalance::*)() const>(nullptr),
            &AVMassBalance::PrintReport, false);
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVMassBalance" << std::endl;
}

AVMassBalance::~AVMassBalance()
{
    // The point masses are tied under their own addresses, not under this object, so each is
    // untied separately. This has to happen here, while the masses still exist: the vector is
    // destroyed after this body ends.
    PropertyManager->UntieOwner(this);
    for (const auto& p : PointMasses)
        PropertyManager->UntieOwner(p.get());
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVMassBalance" << std::endl;
}

// Splits the code into row and column: 23 / 10 is 2 and 23 % 10 is 3. The xz product is returned
// as stored, since ReadInertiaMatrix does not negate it.
double AVMassBalance::GetJ(int code) const
{
    // The products are published with the signs of the definition: ixy and iyz negated back.
    const double v = mJ(code / 10, code % 10);
    return code == 12 || code == 23 ? -v : v;
}

// Builds the symmetric matrix with ixy and iyz negated and ixz as given, so an ixy of 10 is stored
// as -10 and GetJ(12) gives 10 again. An absent entry counts as 0. The moments are checked for
// sign here, while the products may have either sign.
AVMatrix33 AVMassBalance::ReadInertiaMatrix(Element* el)
{
    auto value = [el](const char* name) {
        return el->FindChild(name) ? el->FindElementValueInUnit(name, "SLUG*FT2") : 0.0;
    };
    // The moments of inertia of a body about its axes are never negative.
    auto moment = [el, &value](const char* name) {
        const double v = value(name);
        if (v < 0.0)
            throw el->FindChild(name)->Error("The moment of inertia " + std::string(name) + " is " +
                                             std::to_string(v) + " slug*ft2; it cannot be negative.");
        return v;
    };
    const double ixx = moment("ixx"), iyy = moment("iyy"), izz = moment("izz");
    const double ixy = value("ixy"), ixz = value("ixz"), iyz = value("iyz");
    return AVMatrix33(ixx, -ixy, ixz, -ixy, iyy, -iyz, ixz, -iyz, izz);
}

// Returns false when the base element cannot be merged and throws when the totals are impossible.
// The weight, CG and inertia formed here serve those checks.
bool AVMassBalance::Load(Element* el)
{
    Name = "Mass Properties Model: " + el->GetAttribute("name");
    if (!MergeModelElement(el))
        return false;
    baseJ = ReadInertiaMatrix(el);
    if (el->FindChild("emptywt"))
        EmptyWeight = el->FindElementValueInUnit("emptywt", "LBS");
    // A location with another name is passed over, and if several are named CG the last one
    // counts.
    for (Element* loc = el->FindChild("location"); loc; loc = el->FindNextChild("location"))
        if (loc->GetAttribute("name") == "CG")
            vbaseXYZcg = loc->FindElementVectorInUnit("IN");
    for (Element* pm = el->FindChild("pointmass"); pm; pm = el->FindNextChild("pointmass"))
        AddPointMass(pm);

    double pointWeights = 0.0;
    for (const auto& p : PointMasses)
        pointWeights += p->Weight;
    // The gas input is a mass in slugs and the other terms are pounds, hence the conversion of
    // this one term.
    Weight = EmptyWeight + in.TanksWeight + pointWeights + in.GasMass * kSlugToLb;
    Mass = Weight * kLbToSlug;
    // A vehicle without weight or inertia would give infinite accelerations: refused here.
    if (!(Weight > 0.0))
        throw el->Error("The total weight of the vehicle is " + std::to_string(Weight) + " lbs; it must be above 0.");
    vPMxyz = AVColumnVector3();
    for (const auto& p : PointMasses)
        vPMxyz += p->Location * p->Weight;
    vXYZcg = (vbaseXYZcg * EmptyWeight + vPMxyz) / Weight;
    ComputeInertia();
    // ComputeInertia has just used the trial CG, so the determinant covers the base vehicle, the
    // point masses and the inertia inputs together.
    const double determinant = mJ.Determinant();
    if (determinant == 0.0)
        throw el->Error("The inertia matrix of the vehicle is singular: give its ixx, iyy and izz.");
    // Moments so large that the matrix overflows, or products of inertia no body can have,
    // would turn every moment into an infinite or undefined rotation.
    if (!(determinant > 0.0) || !std::isfinite(determinant))
        throw el->Error("The inertia matrix of the vehicle (ixx, iyy, izz and their products) is no body's: its "
                        "determinant is " + std::to_string(determinant) + " slug^3*ft^6.");
    // The trial CG and inertia are dropped, while Weight and Mass stay. The flag has to be cleared
    // with the matrices: if the first frame had the same sources as this trial, ComputeInertia
    // would otherwise return early and leave the inertia at zero.
    vXYZcg = AVColumnVector3();
    mJ.Clear();
    mJinv.Clear();
    inertiaFormed = false;
    LoadPostFunctions(el, FDMExec, "");
    if (DebugLevel > 0 && (DebugLevel & 1)) {
        std::cout << std::endl << "  Mass and Balance:" << std::endl;
        const char* names[] = {"baseIxx", "baseIyy", "baseIzz", "baseIxy", "baseIxz", "baseIyz"};
        // Row and column for each name above. The values are printed as stored, so baseIxy shows
        // the opposite sign of the ixy in the definition.
        const int rc[][2] = {{1, 1}, {2, 2}, {3, 3}, {1, 2}, {1, 3}, {2, 3}};
        for (int i = 0; i < 6; ++i)
            std::cout << "    " << names[i] << ": " << baseJ(rc[i][0], rc[i][1]) << " slug-ft2" << std::endl;
        std::cout << "    Empty Weight: " << EmptyWeight << " lbm" << std::endl
                  << "    CG (x, y, z): " << vbaseXYZcg << std::endl;
        for (const auto& p : PointMasses)
            std::cout << "    Point Mass Object: " << p->Weight << " lbs. at X, Y, Z (in.): " << p->Location(1) << "  "
                      << p->Location(2) << "  " << p->Location(3) << std::endl;
    }
    return true;
}

// A form element decides where the mass's own inertia comes from: with one it is computed from the
// shape, without one it is read from the element. The properties are tied after all reading is
// done, so a definition that throws leaves none pointing at a destroyed mass.
void AVMassBalance::AddPointMass(Element* el)
{
    Element* loc = el->FindChild("location");
    const std::string name = el->GetAttribute("name");
    if (!loc)
        throw el->Error("Pointmass " + name + " has no location.");
    auto p = std::make_unique<PointMass>();
    p->Weight = el->FindElementValueInUnit("weight", "LBS");
    p->Location = loc->FindElementVectorInUnit("IN");
    p->Name = name;
    if (Element* form = el->FindChild("form")) {
        const std::string shape = form->GetAttribute("shape");
        // Shape sizes are in feet, unlike the location in inches, because they go straight into
        // slug*ft2. A missing size counts as 0.
        const double radius = form->FindChild("radius") ? form->FindElementValueInUnit("radius", "FT") : 0.0;
        const double length = form->FindChild("length") ? form->FindElementValueInUnit("length", "FT") : 0.0;
        if (shape == "tube" || shape == "cylinder") {
            p->eShapeType = shape == "tube" ? esTube : esCylinder;
            p->Radius = radius;
            p->Length = length;
        } else if (shape == "sphere" || shape == "ball") {
            p->eShapeType = shape == "sphere" ? esSphere : esBall;
            p->Radius = radius;
        }
        p->CalculateShapeInertia();
    } else {
        p->mPMInertia = ReadInertiaMatrix(el);
    }
    // The index is taken before the mass is appended, so the first one gets 0. The raw pointer
    // stays valid when the vector grows, because only the owning pointers move.
    const int n = int(PointMasses.size());
    PointMass* raw = p.get();
    PropertyManager->Tie(IndexedPropertyName("inertia/pointmass-weight-lbs", n), raw, &PointMass::GetWeight,
                         &PointMass::SetWeight);
    PropertyManager->Tie(IndexedPropertyName("inertia/pointmass-location-X-inches", n), raw, &PointMass::GetX,
                         &PointMass::SetX);
    PropertyManager->Tie(IndexedPropertyName("inertia/pointmass-location-Y-inches", n), raw, &PointMass::GetY,
                         &PointMass::SetY);
    PropertyManager->Tie(IndexedPropertyName("inertia/pointmass-location-Z-inches", n), raw, &PointMass::GetZ,
                         &PointMass::SetZ);
    PointMasses.push_back(std::move(p));
}

// Fills the diagonal with the inertia about the mass's own centre, x being the axis of a tube or
// cylinder. SetWeight calls it again, so the inertia follows a weight changed at run time.
void AVMassBalance::PointMass::CalculateShapeInertia()
{
    const double g = kSlugToLb, W = Weight, r = Radius, L = Length;
    switch (eShapeType) {
    case esTube:
        // A thin wall with all its mass at the radius: 1 slug with a radius of 1 ft and a length
        // of 6 ft gives 1 about x and (6 + 36) / 12 = 3.5 across it.
        mPMInertia(1, 1) = W / g * r * r;
        mPMInertia(2, 2) = mPMInertia(3, 3) = (6.0 * r * r + L * L) * W / (12.0 * g);
        break;
    case esCylinder:
        // Solid through: 1 slug with a radius of 1 ft and a length of 3 ft gives 0.5 about x and
        // (3 + 9) / 12 = 1 across it.
        mPMInertia(1, 1) = W / (2.0 * g) * r * r;
        mPMInertia(2, 2) = mPMInertia(3, 3) = (3.0 * r * r + L * L) * W / (12.0 * g);
        break;
    case esSphere:
        // A hollow shell, two thirds of m r^2: 1 slug at 3 ft gives 6.
        mPMInertia(1, 1) = mPMInertia(2, 2) = mPMInertia(3, 3) = 2.0 * (W / (3.0 * g)) * r * r;
        break;
    case esBall:
        // A solid ball, two fifths of m r^2: 1 slug at 5 ft gives 10.
        mPMInertia(1, 1) = mPMInertia(2, 2) = mPMInertia(3, 3) = 2.0 * (W / (5.0 * g)) * r * r;
        break;
    // An inertia read from the definition is kept as it is, even when the weight changes.
    case esUnspecified:
        break;
    }
}

bool AVMassBalance::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    // A zero last CG tells the next Run that there is no earlier one, so the reset itself produces
    // no CG shift.
    vLastXYZcg = vDeltaXYZcg = AVColumnVector3();
    return true;
}

// The lever arm is taken from the current vXYZcg, which must be up to date. A mass of 2 slugs
// lying 12 in forward of the CG has the arm (1, 0, 0) ft and adds 0 about x and 2 about both y and
// z.
AVMatrix33 AVMassBalance::GetPointMassInertia(double mass, const AVColumnVector3& r) const
{
    const AVColumnVector3 v = StructuralPointToBody(r);
    const double x = v(1), y = v(2), z = v(3);
    return AVMatrix33(mass * (y * y + z * z), -mass * x * y, -mass * x * z, -mass * x * y, mass * (x * x + z * z),
                      -mass * y * z, -mass * x * z, -mass * y * z, mass * (x * x + y * y));
}

AVMatrix33 AVMassBalance::CalculatePMInertias()
{
    if (PointMasses.empty())
        return pmJ;
    pmJ.Clear();
    for (const auto& p : PointMasses) {
        // Two parts for each mass: the transfer from its location to the CG, then the inertia
        // about its own centre.
        pmJ += GetPointMassInertia(p->Weight * kLbToSlug, p->Location);
        pmJ += p->mPMInertia;
    }
    return pmJ;
}

// Brings the stored copies up to date as it compares, so a second call with nothing moved returns
// false. Each source is visited even after a change is found; a skipped one would keep an old copy
// and report a change again next time.
[[gnu::hot]] bool AVMassBalance::InertiaSourceChanged()
{
    // Each source against its last copy, bit for bit, copied again only when it moved.
    bool changed = !inertiaFormed;
    auto keep = [&changed](auto& last, const auto& now) {
        if (!sameBytes(last, now)) {
            last = now;
            changed = true;
        }
    };
    InertiaSource& last = inertiaSource;
    keep(last.base, baseJ);
    keep(last.tanks, in.TankInertia);
    keep(last.gas, in.GasInertia);
    keep(last.baseCG, vbaseXYZcg);
    // The CG is a source in its own right, since moving it changes the lever arm of the base
    // vehicle and of each point mass.
    keep(last.cg, vXYZcg);
    keep(last.emptyWeight, EmptyWeight);
    if (pointMassSources.size() != PointMasses.size()) {
        pointMassSources.resize(PointMasses.size());  // after a load only
        changed = true;
    }
    for (size_t i = 0; i < PointMasses.size(); ++i) {
        const PointMass& p = *PointMasses[i];
        // Gathers just the fields that enter the inertia, so that they can be compared as bytes;
        // the name and shape stay out.
        const PointMassSource pm{p.mPMInertia, p.Location, p.Weight};
        if (!sameBytes(pm, pointMassSources[i])) {
            pointMassSources[i] = pm;
            changed = true;
        }
    }
    inertiaFormed = true;
    return changed;
}

[[gnu::hot]] void AVMassBalance::ComputeInertia()
{
    if (!InertiaSourceChanged())
        return;
    mJ = baseJ;
    // baseJ is taken about the base CG and is carried over to the current one by the empty weight.
    // This term is zero while the two coincide.
    mJ += GetPointMassInertia(EmptyWeight * kLbToSlug, vbaseXYZcg);
    mJ += CalculatePMInertias();
    mJ += in.TankInertia;
    mJ += in.GasInertia;
    mJinv = symmetricInverse(mJ);
}

// Returns true when the base model says to skip this frame, false otherwise. Load has refused a
// total weight of 0, by which the CG is divided here.
[[gnu::hot]] bool AVMassBalance::Run(bool holding)
{
    if (AVModel::Run(holding))
        return true;
    if (holding)
        return false;
    EvaluatePreFunctions();
    double pointWeights = 0.0;
    vPMxyz = AVColumnVector3();
    for (const auto& p : PointMasses) {
        pointWeights += p->Weight;
        vPMxyz += p->Location * p->Weight;
    }
    Weight = in.TanksWeight + EmptyWeight + pointWeights + in.GasMass * kSlugToLb;
    Mass = Weight * kLbToSlug;
    vXYZcg = (vbaseXYZcg * EmptyWeight + vPMxyz + in.TanksMoment + in.GasMoment) / Weight;
    // With no earlier CG the current one stands in, giving a shift of zero instead of a jump from
    // the structural origin.
    if (vLastXYZcg.Magnitude() == 0.0)
        vLastXYZcg = vXYZcg;
    vDeltaXYZcg = vXYZcg - vLastXYZcg;
    // Both points are measured from the new CG, so the second term is zero. If the CG moves 12 in
    // aft, from x 100 to 112, the result is (1, 0, 0) ft: the old CG lies 1 ft ahead of the new
    // one. The last CG may be overwritten only after both differences are taken.
    vDeltaXYZcgBody = StructuralPointToBody(vLastXYZcg) - StructuralPointToBody(vXYZcg);
    vLastXYZcg = vXYZcg;
    groundModel.Update(FDMExec->GetModel(AVFDMExec::eGroundReactions));
    if (FDMExec->GetHoldDown() || (groundModel.as && groundModel.as->HasWeightOnWheels())) {
        propagateModel.Update(FDMExec->GetModel(AVFDMExec::ePropagate));
        // A model in the propagation slot that does not offer AVLocationShift gives null and is
        // left alone.
        if (propagateModel.as)
            propagateModel.as->ShiftLocationInBodyAxes(vDeltaXYZcgBody);
    }
    ComputeInertia();
    EvaluatePostFunctions();
    return false;
}

std::string AVMassBalance::MassPropertiesReport() const
{
    std::ostringstream os;
    os << std::endl << "  Mass Properties Report (English units: lbf, in, slug-ft^2)" << std::endl;
    os << std::string(34, ' ') << "    Weight    CG-X    CG-Y" << "    CG-Z         Ixx         Iyy         Izz"
       << "         Ixy         Ixz         Iyz" << std::endl;
    os << std::fixed << std::setprecision(1);
    // The products appear with the signs they have in the matrix, not those GetJ publishes.
    auto inertia = [&os](const AVMatrix33& m) {
        os << std::setw(12) << m(1, 1) << std::setw(12) << m(2, 2) << std::setw(12) << m(3, 3) << std::setw(12)
           << m(1, 2) << std::setw(12) << m(1, 3) << std::setw(12) << m(2, 3);
    };
    os << std::left << std::setw(34) << "    Base Vehicle " << std::right << std::setw(10) << EmptyWeight << std::setw(8)
       << vbaseXYZcg(1) << std::setw(8) << vbaseXYZcg(2) << std::setw(8) << vbaseXYZcg(3);
    inertia(baseJ);
    os << std::endl;
    for (size_t i = 0; i < PointMasses.size(); ++i) {
        const PointMass& p = *PointMasses[i];
        os << std::left << std::setw(4) << i << std::setw(30) << p.Name << std::right << std::setw(10) << p.Weight
           << std::setw(8) << p.Location(1) << std::setw(8) << p.Location(2) << std::setw(8) << p.Location(3);
        inertia(p.mPMInertia);
        os << std::endl;
    }
    os << "    " << std::setw(136) << " " << std::endl;
    // The widths 30 and 14 fill the same 44 columns as the 34 and 10 used for the base vehicle, so
    // the totals line up.
    os << std::left << std::setw(30) << "    Total: " << std::right << std::setw(14) << Weight << std::setw(8)
       << vXYZcg(1) << std::setw(8) << vXYZcg(2) << std::setw(8) << vXYZcg(3);
    inertia(mJ);
    os << std::endl;
    return os.str();
}

// The argument is ignored, so any value written to the property prints the report.
void AVMassBalance::PrintMassPropertiesReport(int) const { std::cout << MassPropertiesReport(); }

} // namespace Tessim
