/*
 * Models the lift of gas cells and the air-filled ballonets inside them, and sums their forces,
 * masses and inertias for the vehicle. On each Run the model steps its cells: a cell finds its
 * temperature, pressure and contents from the ambient air, then steps its ballonets, which read
 * the pressure and temperature just set, and last derives volume, lift, mass and inertia. In the
 * other direction a cell uses the volume and heat flow its ballonets left in the previous frame.
 * Cells and ballonets read the ambient air through a pointer to one shared input struct, so it
 * must hold real values before Load as well as before Run.
 */
#include "src/FDM/Tessim/vehicle/gas_cell.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"

#include <cmath>
#include <iostream>

namespace Tessim {

namespace {

// Weight in lbs of one slug at standard gravity, used for reports and mass moments: 2 slug give
// about 64.35 lbs. Buoyancy uses the local gravity from the inputs instead.
constexpr double kSlugToLb = 32.174049;

// Looked up on every call; the cast gives null when the executive has no mass balance or a model
// of another type in that place.
const AVMassBalance* massBalanceOf(AVFDMExec* exec)
{
    return dynamic_cast<const AVMassBalance*>(exec->GetModel(AVFDMExec::eMassBalance));
}

// The share of a mass m at r in the vehicle's inertia, as the mass balance computes it. Without a
// mass balance the result is a default matrix, so callers need no check of their own.
AVMatrix33 pointInertia(AVFDMExec* exec, double m, const AVColumnVector3& r)
{
    const AVMassBalance* mb = massBalanceOf(exec);
    return mb ? mb->GetPointMassInertia(m, r) : AVMatrix33();
}

// The envelope of a cell or ballonet: location and the three axes are required.
AVEnvelope readEnvelope(Element* el, const char* what, AVColumnVector3& location, double& maxVolume)
{
    // Two units live side by side from here on: the location is kept in inches, the radii and
    // widths in feet.
    Element* loc = el->FindChild("location");
    if (!loc)
        throw el->Error(std::string("No location found for this ") + what + ".");
    location = loc->FindElementVectorInUnit("IN");
    // Each axis needs a radius or a width, either will do; the one not given counts as 0 below.
    const bool complete = (el->FindChild("x_radius") || el->FindChild("x_width")) &&
                          (el->FindChild("y_radius") || el->FindChild("y_width")) &&
                          (el->FindChild("z_radius") || el->FindChild("z_width"));
    if (!complete)
        throw el->Error(std::string(what) == "gas cell" ? "Gas cell shape must be given." : "Ballonet shape must be given.");
    AVEnvelope e;
    auto ft = [el](const char* name) { return el->FindChild(name) ? el->FindElementValueInUnit(name, "FT") : 0.0; };
    e.Xr = ft("x_radius");
    e.Yr = ft("y_radius");
    e.Zr = ft("z_radius");
    e.Xw = ft("x_width");
    e.Yw = ft("y_width");
    e.Zw = ft("z_width");
    // Only a warning: such a shape still flies with the general volume formula, but
    // AVEnvelope::Inertia fills in no terms for it.
    if (!e.IsEllipsoid() && !e.IsCylinder())
        std::cerr << "Warning: Unsupported " << what << " shape." << std::endl;
    maxVolume = e.Volume();
    // An envelope without volume would give infinite pressures.
    if (!(maxVolume > 0.0))
        throw el->Error(std::string("The ") + what + " has no volume: give its radii or widths.");
    return e;
}

// Settings as read from the definition. The defaults mean no allowed overpressure, no valve and no
// stated fullness.
struct EnvelopeSettings {
    double maxOverpressure = 0.0, fullness = 0.0, valveCoefficient = 0.0;
    bool fullnessGiven = false;
};

double readFullness(Element* el, const char* what, bool& given);

// The relief limit, the initial fullness and the valve of a cell or ballonet.
EnvelopeSettings readSettings(Element* el, const char* what)
{
    EnvelopeSettings s;
    if (el->FindChild("max_overpressure"))
        s.maxOverpressure = el->FindElementValueInUnit("max_overpressure", "LBS/FT2");
    s.fullness = readFullness(el, what, s.fullnessGiven);
    // A negative coefficient becomes 0, which both Calculate methods take as having no valve.
    if (el->FindChild("valve_coefficient"))
        s.valveCoefficient = std::max(0.0, el->FindElementValueInUnit("valve_coefficient", "FT4*SEC/SLUG"));
    return s;
}

// The initial fraction filled. Only a fullness above 0 sets it: without one, and for 0 or a
// refused negative value, the envelope starts full at ambient pressure.
double readFullness(Element* el, const char* what, bool& given)
{
    given = false;
    if (!el->FindChild("fullness"))
        return 0.0;
    const double f = el->FindElementNumber("fullness");
    if (f < 0.0) {
        std::cerr << "Warning: Invalid initial " << what << " fullness value." << std::endl;
        return 0.0;
    }
    // Values above 1 are accepted and mean a start under pressure; initialState limits them.
    given = f > 0.0;
    return f;
}

// The initial amount of gas at pressure p and temperature T in an envelope of maxV.
void initialState(bool given, double fullness, double maxV, double maxOver, double T, double& p, double& n,
                  double& V)
{
    // On entry p is the surrounding pressure, on return the envelope's own. T and p must be above
    // zero, as both end up as divisors.
    const double R = AVGasCell::R;
    if (given) {
        V = fullness * maxV;
        n = V * p / (R * T);
        // The pressure if the gas spread over the whole envelope, which equals fullness * p. With
        // p = 2000 and maxOver = 100, a fullness of 0.5 gives 1000, so p stays 2000 and V is half
        // of maxV; 1.04 gives 2080, which becomes p; 1.2 gives 2400, so n is cut to what fits at
        // 2100.
        const double pFull = n * R * T / maxV;
        if (pFull > p + maxOver) {
            n = (p + maxOver) * maxV / (R * T);
            p = p + maxOver;
        } else {
            p = std::max(p, pFull);
        }
    } else {
        n = p * maxV / (R * T);
    }
    // Recomputed because n and p may both have changed above; in the overpressure cases it comes
    // out as maxV.
    V = n * R * T / p;
}

// Collects the functions under `heat`; Calculate adds up their values as rates of heat flow. With
// no such element the list stays empty, which a cell and a ballonet treat differently.
void readHeat(AVFDMExec* exec, Element* el, std::vector<AVFunction_ptr>& functions)
{
    if (Element* heat = el->FindChild("heat"))
        for (Element* f = heat->FindChild("function"); f; f = heat->FindNextChild("function"))
            functions.emplace_back(new AVFunction(exec, f));
}

// The level is a bit mask: 3 switches on bits 1 and 2. The test for a positive level matters,
// since a negative number has high bits set and would otherwise pass.
bool debugBit(int bit) { return AVTesBase::DebugLevel > 0 && (AVTesBase::DebugLevel & bit); }

// Here 0 stands for construction and 1 for destruction; other values print nothing.
void printLife(const char* name, int from)
{
    if (!debugBit(2))
        return;
    if (from == 0)
        std::cout << "Instantiated: " << name << std::endl;
    else if (from == 1)
        std::cout << "Destroyed:    " << name << std::endl;
}

// The state of an envelope, as a cell or a ballonet describes itself.
struct EnvelopeReport {
    // Filled by position, and all five are doubles, so a changed order compiles without complaint
    // and prints wrong figures.
    double contents, temperature, pressure, volume, mass;
};

// Ends with the heading for heat transfer because both constructors print before they call
// readHeat; output made while the functions load then falls under it.
void printInitial(const char* indent, const char* what, const std::string& heldGas, const char* valveName,
                  const AVColumnVector3& xyz, double maxVolume, double maxOverpressure, double valveCoefficient,
                  const EnvelopeReport& r)
{
    std::ostream& out = std::cout;
    out << indent << what << " holds " << r.contents << " mol " << heldGas << '\n'
        << indent << "  " << (std::string(what) == "Gas cell" ? "Cell location" : "Location")
        << " (X, Y, Z) (in.): " << xyz(1) << ", " << xyz(2) << ", " << xyz(3) << '\n'
        << indent << "  Maximum volume: " << maxVolume << " ft3\n"
        << indent << "  Relief valve release pressure: " << maxOverpressure << " lbs/ft2\n"
        << indent << "  " << valveName << " valve coefficient: " << valveCoefficient << " ft4*sec/slug\n"
        << indent << "  Initial temperature: " << r.temperature << " Rankine\n"
        << indent << "  Initial pressure: " << r.pressure << " lbs/ft2\n"
        << indent << "  Initial volume: " << r.volume << " ft3\n"
        << indent << "  Initial mass: " << r.mass << " slug mass\n"
        << indent << "  Initial weight: " << r.mass * kSlugToLb << " lbs force\n"
        << indent << "  Heat transfer: " << std::endl;
}

// A cell passes an empty heldGas, as its heading already carries the gas type.
void printCurrent(const std::string& heading, const char* heldGas, const char* indent, const EnvelopeReport& r)
{
    std::cout << heading << r.contents << " mol " << heldGas << '\n'
              << indent << "Temperature: " << r.temperature << " Rankine\n"
              << indent << "Pressure: " << r.pressure << " lbs/ft2\n"
              << indent << "Volume: " << r.volume << " ft3\n"
              << indent << "Mass: " << r.mass << " slug mass\n"
              << indent << "Weight: " << r.mass * kSlugToLb << " lbs force" << std::endl;
}

} // namespace

double AVEnvelope::Volume() const
{
    if (IsEllipsoid())
        return 12.566370614359172 * Xr * Yr * Zr / 3.0;
    if (IsCylinder())
        return M_PI * Yr * Zr * Xw;
    return 4.0 * M_PI / 3.0 * Xr * Yr * Zr + M_PI * Yr * Zr * Xw + M_PI * Xr * Zr * Yw + M_PI * Xr * Yr * Zw +
           2.0 * Xr * Yw * Zw + 2.0 * Yr * Xw * Zw + 2.0 * Zr * Xw * Yw + Xw * Yw * Zw;
}

// Inertia about the envelope's own centre for a mass spread evenly through it; callers add the
// term for its location. The cylinder lies along x, and the long decimal is 1/12.
AVMatrix33 AVEnvelope::Inertia(double m) const
{
    AVMatrix33 J;
    if (IsEllipsoid()) {
        J(1, 1) = 0.2 * m * (Yr * Yr + Zr * Zr);
        J(2, 2) = 0.2 * m * (Xr * Xr + Zr * Zr);
        J(3, 3) = 0.2 * m * (Xr * Xr + Yr * Yr);
    } else if (IsCylinder()) {
        J(1, 1) = 0.5 * m * Yr * Zr;
        J(2, 2) = J(3, 3) = 0.25 * m * Yr * Zr + 0.08333333333333333 * m * Xw * Xw;
    }
    return J;
}

AVGasCell::AVGasCell(AVFDMExec* exec, Element* el, int num, const AVBuoyantInputs* input)
    : AVForce(exec), PropertyManager(exec->GetPropertyManager()), in(input), CellNum(num)
{
    SetTransformType(tLocalBody);
    type = el->GetAttribute("type");
    // Any other name gives ttUNKNOWN, which MolarMass and Calculate treat like air.
    Type = type == "HYDROGEN" ? ttHYDROGEN : type == "HELIUM" ? ttHELIUM : type == "AIR" ? ttAIR : ttUNKNOWN;
    shape = readEnvelope(el, "gas cell", vXYZ, MaxVolume);
    const EnvelopeSettings settings = readSettings(el, "gas cell");
    MaxOverpressure = settings.maxOverpressure;
    ValveCoefficient = settings.valveCoefficient;
    SetLocation(vXYZ);
    // The ambient state at load time is the starting state, so the inputs must be filled before
    // the cell is built.
    Temperature = in->Temperature;
    Pressure = in->Pressure;
    initialState(settings.fullnessGiven, settings.fullness, MaxVolume, MaxOverpressure, Temperature, Pressure, Contents,
                 Volume);
    Mass = MolarMass() * Contents;

    const std::string base = IndexedPropertyName("buoyant_forces/gas-cell", CellNum);
    PropertyManager->Tie(base + "/max_volume-ft3", &MaxVolume, false);
    // The largest volume is fixed by the shape, so it is closed to writing. Contents and
    // valve_open are the useful ones to set from outside; volume and buoyancy are overwritten by
    // the next Calculate.
    PropertyManager->GetNode(base + "/max_volume-ft3")->setAttribute(KSPropertyNode::WRITE, false);
    PropertyManager->Tie(base + "/temp-R", &Temperature, false);
    PropertyManager->Tie(base + "/pressure-psf", &Pressure, false);
    PropertyManager->Tie(base + "/volume-ft3", &Volume, false);
    PropertyManager->Tie(base + "/buoyancy-lbs", &Buoyancy, false);
    PropertyManager->Tie(base + "/contents-mol", &Contents, false);
    PropertyManager->Tie(base + "/valve_open", &ValveOpen, false);
    PrintDebug(0);
    try {
        readHeat(exec, el, HeatTransferCoeff);
        double ballonetVolume = 0.0;
        for (Element* b = el->FindChild("ballonet"); b; b = el->FindNextChild("ballonet")) {
            // The ballonet's constructor reads this cell's number, temperature and pressure, so
            // those must be set before this loop.
            Ballonets.push_back(std::make_unique<AVBallonet>(exec, b, int(Ballonets.size()), this, in));
            ballonetVolume += Ballonets.back()->GetMaxVolume();
        }
        // Ballonets that fill the whole cell would leave the gas no room at all.
        if (ballonetVolume >= MaxVolume)
            throw el->Error("The ballonets of gas cell " + std::to_string(CellNum) + " fill its whole volume.");
    } catch (...) {
        // A constructor that throws gets no destructor call, so the ties are undone here;
        // otherwise the property tree would keep pointers into a dead object. A newly tied member
        // must be added both here and in the destructor.
        PropertyManager->UntieOwner(&MaxVolume);
        for (double* p : {&Temperature, &Pressure, &Volume, &Buoyancy, &Contents, &ValveOpen})
            PropertyManager->UntieOwner(p);
        throw;
    }
}

AVGasCell::~AVGasCell()
{
    PrintDebug(1);
    for (const void* p : {static_cast<const void*>(&MaxVolume), static_cast<const void*>(&Temperature),
                          static_cast<const void*>(&Pressure), static_cast<const void*>(&Volume),
                          static_cast<const void*>(&Buoyancy), static_cast<const void*>(&Contents),
                          static_cast<const void*>(&ValveOpen)})
        PropertyManager->UntieOwner(p);
}

void AVGasCell::PrintDebug(int from) const
{
    if (AVTesBase::DebugLevel <= 0)
        return;
    const EnvelopeReport r{Contents, Temperature, Pressure, Volume, Mass};
    if (debugBit(1) && from == 0)
        printInitial("    ", "Gas cell", type, "Manual", vXYZ, MaxVolume, MaxOverpressure, ValveCoefficient, r);
    printLife("AVGasCell", from);
    if (debugBit(8))
        printCurrent("      " + type + " cell holds ", "", "      ", r);
}

double AVGasCell::MolarMass() const
{
    switch (Type) {
    case ttHYDROGEN: return M_hydrogen;
    case ttHELIUM: return M_helium;
    default: return M_air;
    }
}

// Advances the cell by dt seconds. The order counts: temperature, pressure, manual valve,
// ballonets, relief, and only then the volume and all that follows from it.
void AVGasCell::Calculate(double dt)
{
    const double AirTemperature = in->Temperature, AirPressure = in->Pressure, AirDensity = in->Density;
    const double g = in->gravity;
    const double OldTemperature = Temperature, OldPressure = Pressure;
    double VolumeBallonets = 0.0, dU = 0.0;
    // The ballonets have not been stepped yet, so these are their values from the previous frame.
    for (const auto& b : Ballonets) {
        VolumeBallonets += b->GetVolume();
        dU += b->GetHeatFlow();
    }
    // Without heat functions the gas simply follows the air temperature. An empty cell does the
    // same, which also avoids dividing by zero contents.
    if (HeatTransferCoeff.empty() || Contents <= 0.0) {
        Temperature = AirTemperature;
    } else {
        double dQ = 0.0;
        for (const AVFunction_ptr& f : HeatTransferCoeff)
            dQ += f->GetValue();
        // Molar heat capacity at constant volume in units of R: 1.5 for a monatomic gas, 2.5 for
        // diatomic ones.
        const double c = Type == ttHELIUM ? 1.5 : 2.5;
        // Every heat flow is a rate: the ballonets' too is taken over the time step.
        Temperature += (dQ * dt - dVolumeIdeal * OldPressure - dU * dt) / (c * Contents * R);
    }
    const double nRT = Contents * R * Temperature;
    // The pressure the gas would have if it filled all the room the ballonets leave.
    const double pFill = nRT / (MaxVolume - VolumeBallonets);
    // Kept between ambient and the relief limit. With air at 2000 and a limit of 50, a pFill of
    // 1500 gives 2000 (a slack cell), 2030 stays, and 2100 gives 2050.
    Pressure = pFill > AirPressure + MaxOverpressure ? AirPressure + MaxOverpressure : std::max(AirPressure, pFill);
    if (ValveCoefficient > 0.0 && ValveOpen > 0.0) {
        const double V = nRT / Pressure;
        const double rho = V > 0.0 ? MolarMass() * Contents / V : 0.0;
        // What drives gas out of the valve: the static head of the lighter gas over the full
        // height of the cell, plus the overpressure. Thanks to the head, a slack cell at ambient
        // pressure vents too.
        const double dp = (AirDensity - rho) * g * (2.0 * shape.Zr + shape.Zw) + Pressure - AirPressure;
        // The valve passes a volume; Pressure / (Temperature * R) turns it into moles.
        Contents -= dp * ValveOpen * ValveCoefficient * dt * Pressure / (Temperature * R);
        if (Contents < 0.0)
            Contents = 0.0;
    }
    // Counted afresh, since stepping the ballonets changes their volumes and with them the room
    // for the gas.
    VolumeBallonets = 0.0;
    for (const auto& b : Ballonets) {
        b->Calculate(dt);
        VolumeBallonets += b->GetVolume();
    }
    // Relief acts at once, with no flow rate: what does not fit at the limit is gone. If the gas
    // would reach 2100 against a limit of 2050, contents shrink by the factor 2050/2100.
    if (Contents * R * Temperature / (MaxVolume - VolumeBallonets) > AirPressure + MaxOverpressure)
        Contents = (AirPressure + MaxOverpressure) * (MaxVolume - VolumeBallonets) / (Temperature * R);
    Volume = Contents * R * Temperature / Pressure + VolumeBallonets;
    // Volume change from temperature and pressure alone, at the present contents, so vented gas
    // does not count as work. The next frame's temperature step uses it.
    dVolumeIdeal = (Temperature / Pressure - OldTemperature / OldPressure) * Contents * R;
    Buoyancy = Volume * AirDensity * g;
    // Local axes with z down, so lift is negative. The weight of the gas is not taken off here; it
    // reaches the vehicle through GetGasMass.
    vFn = AVColumnVector3(0.0, 0.0, -Buoyancy);
    const double m = MolarMass() * Contents;
    gasCellJ = shape.Inertia(m);
    Mass = m;
    gasCellJ += pointInertia(fdmex, m, vXYZ);
    // Inches times lbs, unlike the inertia, which is built from the mass in slugs.
    gasCellM = vXYZ * (m * kSlugToLb);
    // Mass, moment and inertia of a cell include its ballonets' air. GetInertia already holds each
    // ballonet's location term, so none is added here.
    for (const auto& b : Ballonets) {
        const double ma = b->GetContents() * M_air;
        Mass += ma;
        gasCellM += b->GetXYZ() * (ma * kSlugToLb);
        gasCellJ += b->GetInertia();
    }
}

AVBallonet::AVBallonet(AVFDMExec* fdm, Element* el, int num, AVGasCell* parent, const AVBuoyantInputs* input)
    : PropertyManager(fdm->GetPropertyManager()), in(input), Parent(parent), exec(fdm)
{
    shape = readEnvelope(el, "ballonet", vXYZ, MaxVolume);
    const EnvelopeSettings settings = readSettings(el, "ballonet");
    MaxOverpressure = settings.maxOverpressure;
    ValveCoefficient = settings.valveCoefficient;
    // A ballonet starts from the cell's state, not the ambient one, because the cell's gas
    // surrounds it.
    Temperature = parent->GetTemperature();
    Pressure = parent->GetPressure();
    initialState(settings.fullnessGiven, settings.fullness, MaxVolume, MaxOverpressure, Temperature, Pressure, Contents,
                 Volume);
    PrintDebug(0);
    readHeat(fdm, el, HeatTransferCoeff);
    if (Element* blower = el->FindChild("blower_input"))
        if (Element* f = blower->FindChild("function"))
            BlowerInput = new AVFunction(fdm, f);
    const std::string base =
        IndexedPropertyName(IndexedPropertyName("buoyant_forces/gas-cell", parent->GetCellNumber()) + "/ballonet", num);
    // Tied last, after everything that can throw on a bad element, so a failed construction leaves
    // no ties behind and needs no cleanup like the cell's.
    PropertyManager->Tie(base + "/max_volume-ft3", &MaxVolume, false);
    PropertyManager->GetNode(base + "/max_volume-ft3")->setAttribute(KSPropertyNode::WRITE, false);
    PropertyManager->Tie(base + "/temp-R", &Temperature, false);
    PropertyManager->Tie(base + "/pressure-psf", &Pressure, false);
    PropertyManager->Tie(base + "/volume-ft3", &Volume, false);
    PropertyManager->Tie(base + "/contents-mol", &Contents, false);
    PropertyManager->Tie(base + "/valve_open", &ValveOpen, false);
}

AVBallonet::~AVBallonet()
{
    PrintDebug(1);
    for (const double* p : {&MaxVolume, &Temperature, &Pressure, &Volume, &Contents, &ValveOpen})
        PropertyManager->UntieOwner(p);
}

void AVBallonet::PrintDebug(int from) const
{
    if (AVTesBase::DebugLevel <= 0)
        return;
    const EnvelopeReport r{Contents, Temperature, Pressure, Volume, Contents * AVGasCell::M_air};
    if (debugBit(1) && from == 0)
        printInitial("      ", "Ballonet", "air", "Relief", vXYZ, MaxVolume, MaxOverpressure, ValveCoefficient, r);
    printLife("AVBallonet", from);
    if (debugBit(8))
        printCurrent("        Ballonet holds ", "air", "        ", r);
}

// Called by the parent cell once its own temperature and pressure for the frame are set. Unlike a
// cell, a ballonet without heat functions does not follow the air temperature; its air still cools
// and warms as it expands and shrinks.
void AVBallonet::Calculate(double dt)
{
    const double R = AVGasCell::R;
    const double ParentPressure = Parent->GetPressure(), AirPressure = in->Pressure;
    const double OldTemperature = Temperature, OldPressure = Pressure;
    // Kept as a member and as a rate: the parent takes it from its own heat balance in the next
    // frame.
    dU = 0.0;
    for (const AVFunction_ptr& f : HeatTransferCoeff)
        dU += f->GetValue();
    if (Contents <= 0.0)
        Temperature = Parent->GetTemperature();
    else
        Temperature += (dt * dU - dVolumeIdeal * OldPressure) / (2.5 * Contents * R);
    const double pFill = Contents * R * Temperature / MaxVolume;
    // Never below the cell's pressure, which squeezes a slack ballonet: a pFill of 1500 inside a
    // cell at 2000 gives 2000 and a volume of 75% of the maximum. There is no upper clamp; the
    // valve below brings an excess down over time.
    Pressure = pFill >= ParentPressure ? pFill : ParentPressure;
    if (BlowerInput) {
        const double v = BlowerInput->GetValue();
        // The blower only adds air, and nothing happens while dt is 0. Its value is a volume flow,
        // turned into moles at the ballonet's own pressure.
        if (v * dt > 0.0)
            Contents += v * dt * Pressure / (Temperature * R);
    }
    // One valve serves both as manual and relief valve. Above the limit it opens fully whatever
    // ValveOpen says, and it discharges to the outside air, not into the cell.
    if (ValveCoefficient > 0.0 && (ValveOpen > 0.0 || Pressure > AirPressure + MaxOverpressure)) {
        const double f = Pressure > AirPressure + MaxOverpressure ? 1.0 : ValveOpen;
        Contents -= ValveCoefficient * f * (Pressure - AirPressure) * dt * Pressure / (Temperature * R);
        // Venting stops at 1 mol, so the divisions by contents in later frames stay finite.
        if (Contents < 1.0)
            Contents = 1.0;
    }
    Volume = Contents * R * Temperature / Pressure;
    dVolumeIdeal = (Temperature / Pressure - OldTemperature / OldPressure) * Contents * R;
    const double m = Contents * AVGasCell::M_air;
    gasCellJ = shape.Inertia(m);
    gasCellJ += pointInertia(exec, m, vXYZ);
}

AVBuoyantForces::AVBuoyantForces(AVFDMExec* exec) : AVModel(exec)
{
    Name = "AVBuoyantForces";
    PrintDebug(0);
}

AVBuoyantForces::~AVBuoyantForces()
{
    PropertyManager->UntieOwner(this);
    Cells.clear();  // the cells say goodbye before the model does
    PrintDebug(1);
}

void AVBuoyantForces::PrintDebug(int from)
{
    if (debugBit(1) && from == 2)
        std::cout << "\n  Buoyant Forces: " << std::endl;
    printLife("AVBuoyantForces", from);
}

bool AVBuoyantForces::Load(Element* el)
{
    PrintDebug(2);
    if (!MergeModelElement(el))
        return false;
    for (Element* c = el->FindChild("gas_cell"); c; c = el->FindNextChild("gas_cell")) {
        NoneDefined = false;
        // Cells keep the address of `in`, so inputs copied into it later reach them without being
        // passed along.
        Cells.push_back(std::make_unique<AVGasCell>(FDMExec, c, int(Cells.size()), &in));
    }
    LoadPostFunctions(el, FDMExec, "");
    if (!Cells.empty()) {
        using I = double (AVBuoyantForces::*)(int) const;
        const char* const moments[3] = {"moments/l-buoyancy-lbsft", "moments/m-buoyancy-lbsft", "moments/n-buoyancy-lbsft"};
        const char* const forces[3] = {"forces/fbx-buoyancy-lbs", "forces/fby-buoyancy-lbs", "forces/fbz-buoyancy-lbs"};
        // Index i picks the axis, 1 to 3 for x, y and z; the tables count from 0. The null setter
        // means these totals are only read.
        for (int i = 1; i <= 3; ++i) {
            using S = void (AVBuoyantForces::*)(int, double);
            PropertyManager->Tie(moments[i - 1], this, i, static_cast<I>(&AVBuoyantForces::GetMomentComponent),
                                 static_cast<S>(nullptr), false);
            PropertyManager->Tie(forces[i - 1], this, i, static_cast<I>(&AVBuoyantForces::GetForceComponent),
                                 static_cast<S>(nullptr), false);
        }
    }
    return true;
}

bool AVBuoyantForces::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    // Clears the totals alone; contents, temperatures and pressures of the cells are not touched
    // here.
    vTotalForces = vTotalMoments = AVColumnVector3();
    return true;
}

// Gives false after a normal step and true when there are no cells or the base class ends the run.
// While holding it returns before anything changes, so no gas is vented and the last totals stay.
[[gnu::hot]] bool AVBuoyantForces::Run(bool holding)
{
    if (AVModel::Run(holding))
        return true;
    if (holding)
        return false;
    if (NoneDefined)
        return true;
    EvaluatePreFunctions();
    vTotalForces = vTotalMoments = AVColumnVector3();
    for (const auto& c : Cells) {
        c->Calculate(FDMExec->GetDeltaT());
        vTotalForces += c->GetBodyForces();
        vTotalMoments += c->GetMoments();
    }
    EvaluatePostFunctions();
    return false;
}

// Sums what the last Calculate left in the cells, ballonet air included, in slugs.
[[gnu::hot]] double AVBuoyantForces::GetGasMass() const
{
    double m = 0.0;
    for (const auto& c : Cells)
        m += c->GetMass();
    return m;
}

// Rebuilds a member and returns a reference to it, so the next call changes what an earlier caller
// still refers to.
[[gnu::hot]] const AVColumnVector3& AVBuoyantForces::GetGasMassMoment()
{
    vGasCellXYZ = AVColumnVector3();
    for (const auto& c : Cells)
        vGasCellXYZ += c->GetMassMoment();
    return vGasCellXYZ;
}

[[gnu::hot]] const AVMatrix33& AVBuoyantForces::GetGasMassInertia()
{
    if (Cells.empty())
        return gasCellJ;
    // Cleared first because the sum runs into a member that still holds the previous call's
    // result.
    gasCellJ.Clear();
    for (const auto& c : Cells)
        gasCellJ += c->GetInertia();
    return gasCellJ;
}

} // namespace Tessim
