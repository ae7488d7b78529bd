/*
 * Owns the tanks and engines of an aircraft: builds them from the XML configuration, steps them,
 * draws their fuel and sums forces, moments and tank mass properties. Load creates tanks before
 * engines, because a feed names a tank by its index. Run updates each engine, takes what it burned
 * from its tanks and adds its forces, then refreshes the tanks and totals. Commands arrive through
 * the properties that bind ties, and StartEnginesRunning settles the thrust outside the normal
 * step.
 */
#include "src/FDM/Tessim/propulsion/propulsion.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/host_hooks.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/propulsion/electric.hpp"
#include "src/FDM/Tessim/propulsion/piston.hpp"
#include "src/FDM/Tessim/propulsion/rocket.hpp"
#include "src/FDM/Tessim/propulsion/turbine.hpp"
#include "src/FDM/Tessim/propulsion/turboprop.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/xml/element.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <iomanip>
#include <iostream>
#include <sstream>

namespace Tessim {

namespace {

// One pound of weight is 1/32.174 slug, so 60 lb of fuel counts as about 1.86 slugs.
constexpr double kLbsToSlugs = 0.031080949743067778;

// "propulsion/set-running": a write starts engines, and an index past the last engine is
// refused to its writer instead of ending the simulation.
class SetRunningRequest : public KSRawValue<int>
{
public:
    explicit SetRunningRequest(AVPropulsion& p) : propulsion(p) {}
    int getValue() const override { return 0; }
    bool setValue(int n) override
    {
        // Negative numbers pass: StartEnginesRunning takes them as all engines.
        if (n >= int(propulsion.GetNumEngines())) {
            std::cerr << "Tried to initialize a non-existent engine!" << std::endl;
            return false;
        }
        propulsion.StartEnginesRunning(n);
        return true;
    }
    // The copy refers to the same AVPropulsion, which must therefore outlive the tie; its
    // destructor unties by owner.
    std::unique_ptr<KSRaw> clone() const override { return std::make_unique<SetRunningRequest>(propulsion); }

private:
    AVPropulsion& propulsion;
};

} // namespace

AVPropulsion::AVPropulsion(AVFDMExec* exec) : AVModel(exec)
{
    Name = "AVPropulsion";
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVPropulsion" << std::endl;
}

AVPropulsion::~AVPropulsion()
{
    PropertyManager->UntieOwner(this);
    Engines.clear();
    Tanks.clear();
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVPropulsion" << std::endl;
}

bool AVPropulsion::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    engineForces = engineMoments = AVColumnVector3();
    for (auto& tank : Tanks)
        tank->ResetToInitial();
    // These nodes stay null until bind has run, and Load calls bind only when it meets an engine.
    if (totalFuel)
        totalFuel->setDoubleValue(0.0);
    if (totalOxidizer)
        totalOxidizer->setDoubleValue(0.0);
    if (dumpNode)
        dumpNode->setBoolValue(false);
    if (refuelNode)
        refuelNode->setBoolValue(false);
    for (auto& engine : Engines)
        engine->ResetToInitial();
    return true;
}

// While engine and thruster files are read, the aircraft's own Engines folder wins over the shared
// engine path, and the host's resolver is asked last. A null path means not found.
KSPath AVPropulsion::ResolveModelPath(const KSPath& file) const
{
    if (!readingEngineFiles)
        return AVModel::ResolveModelPath(file);
    KSPath found = ResolveXMLFilePath(FDMExec->GetFullAircraftPath() / "Engines", file.utf8Str());
    if (found.isNull() && !FDMExec->GetEnginePath().isNull())
        found = ResolveXMLFilePath(FDMExec->GetEnginePath(), file.utf8Str());
    if (found.isNull() && HostHooks().resolveResource)
        found = HostHooks().resolveResource(file.utf8Str());
    return found;
}

std::vector<KSPath> AVPropulsion::AllowedFolders() const
{
    std::vector<KSPath> folders = AVModel::AllowedFolders();
    if (!FDMExec->GetEnginePath().isNull())
        folders.push_back(FDMExec->GetEnginePath());
    return folders;
}

// The element itself, or the root of the file its `file` attribute names, attached as its
// child. Files come only from the allowed folders. Each use reads its own tree: an engine
// finds its placement and feeds through the parent of its definition.
Element* AVPropulsion::OpenModelFile(Element* el)
{
    const std::string name = el->GetAttribute("file");
    if (name.empty())
        return el;
    const KSPath wanted = KSPath::fromUtf8(name);
    // An absolute path is turned into a null one and so fails like a missing file. A path from the
    // host's resolver has to pass the folder test too.
    const KSPath path = wanted.isAbsolute() ? KSPath() : ResolveModelPath(wanted);
    if (path.isNull() || !IsInsideFolders(path, AllowedFolders()))
        throw el->Error("Could not open file: " + name);
    AVXMLParse parser;
    Element_ptr root = LoadTessimDocument(path, parser, false);
    if (!root)
        throw el->Error("Could not open file: " + name);
    // root is a local reference, so the element must hang in el's tree before the raw pointer is
    // returned. The parent link lets a definition read settings placed around it, as a propeller
    // does for sense.
    el->AddChild(root.get());
    root->SetParent(el);
    return root.get();
}

bool AVPropulsion::Load(Element* el)
{
    if (DebugLevel > 0 && (DebugLevel & 1))
        std::cout << "\n  Propulsion:\n";
    // The merge below may open other files, which the base class's rule must find; the flag goes
    // up just before the engine files are read.
    readingEngineFiles = false;
    Name = "Propulsion Model: " + el->GetAttribute("name");
    try {
        if (!MergeModelElement(el))
            return false;
        // The last fuel tank sets the density handed to the engines: tanks of 6.0 and then 6.7
        // give 6.7. Without a fuel tank 6.0 stands.
        double fuelDensity = 6.0;
        for (Element* t = el->FindChild("tank"); t; t = el->FindNextChild("tank")) {
            Tanks.push_back(std::make_unique<AVTank>(FDMExec, t, int(Tanks.size())));
            switch (Tanks.back()->GetType()) {
            case AVTank::ttFuel:
                fuelDensity = Tanks.back()->GetDensity();
                break;
            case AVTank::ttOxidizer:
                break;
            default:
                throw t->Error("Unknown tank type specified.");
            }
        }
        readingEngineFiles = true;
        for (Element* e = el->FindChild("engine"); e; e = el->FindNextChild("engine")) {
            OpenModelFile(e);
            Element* thruster = e->FindChild("thruster");
            if (!thruster)
                throw e->Error("No thruster definition supplied with engine definition.");
            OpenModelFile(thruster);
            // A feed must name one of the tanks above.
            for (Element* f = e->FindChild("feed"); f; f = e->FindNextChild("feed")) {
                // With two tanks, 0 and 1 are accepted and 2 is refused. Comparing as double
                // avoids converting a huge number to int before it is checked.
                const double n = f->GetDataNumber();
                if (n < 0.0 || n >= double(Tanks.size()))
                    throw f->Error("Engine feed " + f->GetDataLine() + " names no tank of this aircraft");
            }
            const int number = int(Engines.size());
            // OpenModelFile hung the file's root below e, so a definition in a file and one
            // written in place are found alike. The kind's flag is raised before bind, which reads
            // the flags to choose the commands it publishes.
            if (Element* k0 = e->FindChild("piston_engine")) {
                hasPistonEngine = true;
                if (!propertiesBound)
                    bind();
                Engines.push_back(std::make_unique<AVPiston>(FDMExec, k0, number, in));
            } else if (Element* k2 = e->FindChild("turbine_engine")) {
                hasTurbineEngine = true;
                if (!propertiesBound)
                    bind();
                Engines.push_back(std::make_unique<AVTurbine>(FDMExec, k2, number, in));
            } else if (Element* k1 = e->FindChild("turboprop_engine")) {
                hasTurbopropEngine = true;
                if (!propertiesBound)
                    bind();
                Engines.push_back(std::make_unique<AVTurboProp>(FDMExec, k1, number, in));
            } else if (Element* k = e->FindChild("rocket_engine")) {
                hasRocketEngine = true;
                if (!propertiesBound)
                    bind();
                Engines.push_back(std::make_unique<AVRocket>(FDMExec, k, number, in));
            } else if (Element* k3 = e->FindChild("electric_engine")) {
                hasElectricEngine = true;
                if (!propertiesBound)
                    bind();
                Engines.push_back(std::make_unique<AVElectric>(FDMExec, k3, number, in));
            } else {
                throw e->Error("Unknown engine type");
            }
        }
        SumTankInertias();
        if (el->FindChild("dump-rate"))
            DumpRate = el->FindElementValueInUnit("dump-rate", "LBS/MIN");
        if (el->FindChild("refuel-rate"))
            RefuelRate = el->FindElementValueInUnit("refuel-rate", "LBS/MIN");
        for (auto& engine : Engines)
            engine->SetFuelDensity(fuelDensity);
        LoadPostFunctions(el, FDMExec, "");
    } catch (const AVElementError& e) {
        std::cerr << e.getFormattedMessage() << std::endl;
        return false;
    } catch (const std::exception& e) {
        std::cerr << el->SourceLocation() << e.what() << std::endl;
        return false;
    }
    // These vectors are indexed by engine number, so they need an entry per engine before
    // StartEnginesRunning writes to them.
    in.throttleCommands.resize(Engines.size(), 0.0);
    in.throttlePositions.resize(Engines.size(), 0.0);
    in.mixtureCommands.resize(Engines.size(), 0.0);
    in.mixturePositions.resize(Engines.size(), 0.0);
    in.propellerAdvance.resize(Engines.size(), 0.0);
    in.propellerFeather.resize(Engines.size(), false);
    return true;
}

void AVPropulsion::bind()
{
    propertiesBound = true;
    AVPropertyManager* pm = PropertyManager;
    const bool turbine = hasTurbineEngine || hasTurbopropEngine;
    pm->TieAccessor("propulsion/set-running", SetRunningRequest(*this), false, true, this);
    if (turbine || hasPistonEngine)
        pm->Tie("propulsion/starter_cmd", this, &AVPropulsion::GetStarterCommand, &AVPropulsion::SetStarterCommand);
    if (turbine)
        pm->Tie("propulsion/cutoff_cmd", this, &AVPropulsion::GetCutoffCommand, &AVPropulsion::SetCutoffCommand);
    // The null getter makes the property write-only; the cast gives the template the getter's
    // type, which a bare nullptr cannot.
    if (hasPistonEngine)
        pm->Tie("propulsion/magneto_cmd", this, static_cast<int (AVPropulsion::*)() const>(nullptr),
                &AVPropulsion::SetMagnetoCommand);
    pm->Tie("propulsion/active_engine", this, &AVPropulsion::GetActiveEngine, &AVPropulsion::SetActiveEngine);
    pm->Tie("forces/fbx-prop-lbs", this, 1, &AVPropulsion::GetForceComponent);
    pm->Tie("forces/fby-prop-lbs", this, 2, &AVPropulsion::GetForceComponent);
    pm->Tie("forces/fbz-prop-lbs", this, 3, &AVPropulsion::GetForceComponent);
    pm->Tie("moments/l-prop-lbsft", this, 1, &AVPropulsion::GetMomentComponent);
    pm->Tie("moments/m-prop-lbsft", this, 2, &AVPropulsion::GetMomentComponent);
    pm->Tie("moments/n-prop-lbsft", this, 3, &AVPropulsion::GetMomentComponent);
    totalFuel = pm->GetNode("propulsion/total-fuel-lbs", true);
    totalOxidizer = pm->GetNode("propulsion/total-oxidizer-lbs", true);
    refuelNode = pm->GetNode("propulsion/refuel", true);
    dumpNode = pm->GetNode("propulsion/fuel_dump", true);
}

// Returns true only when the base class's Run does. While holding, no engine is updated, no fuel
// is drawn and the last forces stay in place.
[[gnu::hot]] bool AVPropulsion::Run(bool holding)
{
    if (AVModel::Run(holding))
        return true;
    if (holding)
        return false;
    EvaluatePreFunctions();
    engineForces = engineMoments = AVColumnVector3();
    for (auto& engine : Engines) {
        // The update comes before the draw, which asks the engine what it burned. A starved flag
        // raised by the draw is therefore there for the next step's update.
        engine->UpdateEngine();
        DrawFuelForEngine(engine.get());
        engineForces += engine->GetBodyForces();
        engineMoments += engine->GetMoments();
    }
    double fuel = 0.0, oxidizer = 0.0;
    for (auto& tank : Tanks) {
        tank->Update(in.modelTimeStep, in.totalTemperatureC);
        (tank->GetType() == AVTank::ttFuel ? fuel : oxidizer) += tank->GetContents();
    }
    if (totalFuel)
        totalFuel->setDoubleValue(fuel);
    if (totalOxidizer)
        totalOxidizer->setDoubleValue(oxidizer);
    // Refuelling and dumping come after the totals were written, so their effect shows in the
    // totals one step later.
    if (refuelNode && refuelNode->getBoolValue())
        RefuelTanks(in.modelTimeStep);
    if (dumpNode && dumpNode->getBoolValue())
        DumpTankFuel(in.modelTimeStep);
    EvaluatePostFunctions();
    return false;
}

namespace {

// The tanks of one kind that may feed the engine at the first priority level that has fuel.
void FindFeedingTanks(const AVEngine* engine, const std::vector<std::unique_ptr<AVTank>>& tanks, int kind,
                      int fromPriority, std::vector<AVTank*>& feed)
{
    feed.clear();
    const int levels = int(tanks.size());
    // Levels run from 1 to the number of tanks, and the search stops at the first one that yields
    // a tank. With priorities 1, 1 and 2 the third tank feeds once the first two are deselected or
    // down to their unusable fuel. Priority 0 takes a tank out of use.
    for (int p = fromPriority; p <= levels && feed.empty(); ++p)
        for (unsigned j = 0; j < engine->GetNumSourceTanks(); ++j) {
            const int n = engine->GetSourceTank(j);
            if (n < 0 || n >= int(tanks.size()))
                continue;
            AVTank* t = tanks[n].get();
            if (t->GetPriority() != 0 && t->GetType() == kind && t->GetContents() > t->GetUnusable() &&
                t->GetSelected() && t->GetPriority() == p)
                feed.push_back(t);
        }
}

// Draws `amount` evenly from the feeding tanks; what a tank cannot give (it reached its
// unusable fuel) is drawn from the others, then from the next priority level.
void DrawFrom(const AVEngine* engine, const std::vector<std::unique_ptr<AVTank>>& tanks, int kind,
              std::vector<AVTank*>& feed, double amount)
{
    // The cap on rounds guarantees an end even if the tanks give nothing; three tanks allow 16
    // rounds.
    for (int round = 0; amount > 0.0 && !feed.empty() && round < 4 * int(tanks.size()) + 4; ++round) {
        const double share = amount / double(feed.size());
        const int priority = feed.front()->GetPriority();
        for (AVTank* t : feed) {
            // RemoveFuel may take less than asked, so the real change is measured. Of 6 lb shared
            // by two tanks, one with 1 lb of usable fuel gives 1 and the other 3; the 2 lb left
            // are asked of the second tank in the next round.
            const double before = t->GetContents();
            t->RemoveFuel(share);
            amount -= before - t->GetContents();
        }
        if (amount <= 1e-12 * share)
            break;
        // Starts at the current level, since the earlier ones had no tank to offer.
        FindFeedingTanks(engine, tanks, kind, priority, feed);
    }
}

} // namespace

// Decides whether the engine is starved and, if not, takes its burn from the tanks. Under fuel
// freeze or during a trim it does neither and leaves the starved flag alone.
void AVPropulsion::DrawFuelForEngine(AVEngine* engine)
{
    if (FuelFreeze || FDMExec->GetTrimStatus())
        return;
    FindFeedingTanks(engine, Tanks, AVTank::ttFuel, 1, fuelFeed);
    // Only a rocket that feeds from an oxidizer tank in use can starve for want of oxidizer; one
    // without such a tank, like a solid motor, needs fuel alone.
    bool hasOxidizerTanks = false, oxidizerStarved = true;
    const bool rocket = engine->GetType() == AVEngine::etRocket;
    if (rocket) {
        for (unsigned j = 0; j < engine->GetNumSourceTanks(); ++j) {
            const int n = engine->GetSourceTank(j);
            if (n >= 0 && n < int(Tanks.size()) && Tanks[n]->GetType() == AVTank::ttOxidizer && Tanks[n]->GetPriority() != 0)
                hasOxidizerTanks = true;
        }
        FindFeedingTanks(engine, Tanks, AVTank::ttOxidizer, 1, oxidizerFeed);
        oxidizerStarved = oxidizerFeed.empty() || fuelFeed.empty();
    }
    const bool starved = fuelFeed.empty() || (hasOxidizerTanks && oxidizerStarved);
    engine->SetFuelStarved(starved);
    if (starved)
        return;
    DrawFrom(engine, Tanks, AVTank::ttFuel, fuelFeed, engine->ComputeFuelBurned());
    if (rocket) {
        const double oxidizer = engine->ComputeOxidizerBurned();
        DrawFrom(engine, Tanks, AVTank::ttOxidizer, oxidizerFeed, oxidizer);
    }
}

// RefuelRate is in lb per minute for the whole aircraft, shared by the tanks not yet full. At 6000
// lb/min, dt = 1/120 s and two such tanks, each gets 6000 / 60 / 120 / 2 = 0.417 lb.
void AVPropulsion::RefuelTanks(double dt)
{
    unsigned n = 0;
    for (auto& t : Tanks)
        n += t->GetPctFull() < 99.99;
    if (n == 0)
        return;
    const double each = RefuelRate / 60.0 * dt / n;
    for (auto& t : Tanks)
        if (t->GetPctFull() < 99.99)
            t->AddFuel(each);
}

// Shares DumpRate in the same way, but among the tanks above their standpipe level, which is where
// dumping ends for a tank.
void AVPropulsion::DumpTankFuel(double dt)
{
    unsigned n = 0;
    for (auto& t : Tanks)
        n += t->GetContents() > t->GetStandpipe();
    if (n == 0)
        return;
    const double each = DumpRate / 60.0 * dt / n;
    for (auto& t : Tanks)
        if (t->GetContents() > t->GetStandpipe())
            t->RemoveFuel(each);
}

[[gnu::hot]] double AVPropulsion::SumTankWeights() const
{
    double w = 0.0;
    for (const auto& t : Tanks)
        w += t->GetContents();
    return w;
}

// Sums location times weight; divided by SumTankWeights this gives the tanks' centre of gravity.
// The reference is to a member that the next call overwrites.
[[gnu::hot]] const AVColumnVector3& AVPropulsion::SumTankMoments()
{
    tankMoment = AVColumnVector3();
    for (const auto& t : Tanks)
        tankMoment += t->GetCurrentLocation() * t->GetContents();
    return tankMoment;
}

[[gnu::hot]] const AVMatrix33& AVPropulsion::SumTankInertias()
{
    if (Tanks.empty())
        return tankInertiaSum;
    tankInertiaSum = AVMatrix33(0, 0, 0, 0, 0, 0, 0, 0, 0);
    // Each tank adds the inertia of its contents as a point mass at its location, plus its own
    // inertia. If no mass balance model is found, the point-mass part is left out.
    const auto* mb = dynamic_cast<const AVMassBalance*>(FDMExec->GetModel(AVFDMExec::eMassBalance));
    for (const auto& t : Tanks) {
        if (mb)
            tankInertiaSum += mb->GetPointMassInertia(t->GetContents() * kLbsToSlugs, t->GetCurrentLocation());
        tankInertiaSum(1, 1) += t->GetIxx();
        tankInertiaSum(2, 2) += t->GetIyy();
        tankInertiaSum(3, 3) += t->GetIzz();
    }
    return tankInertiaSum;
}

void AVPropulsion::SetFuelFreeze(bool f)
{
    FuelFreeze = f;
    for (auto& e : Engines)
        e->SetFuelFreeze(f);
}

// A negative n starts every engine, 0 or more just that one, and an index past the end returns
// false. An engine that is started gets full throttle and mixture.
bool AVPropulsion::StartEnginesRunning(int n)
{
    if (n >= int(Engines.size())) {
        std::cerr << "Tried to initialize a non-existent engine!" << std::endl;
        return false;
    }
    for (unsigned i = 0; i < Engines.size(); ++i) {
        if (n >= 0 && unsigned(n) != i)
            continue;
        in.throttleCommands[i] = in.throttlePositions[i] = in.mixtureCommands[i] = in.mixturePositions[i] = 1.0;
        Engines[i]->StartRunning();
    }
    // RunEnginesToSteadyThrust follows Run, where true means the work was not done, so its result
    // is negated.
    return !RunEnginesToSteadyThrust();
}

// Steps the engines without drawing fuel until their thrust stops changing. Time step and trim
// status are borrowed for this and put back at the end, so an added early return has to restore
// them.
bool AVPropulsion::RunEnginesToSteadyThrust()
{
    const bool trimStatus = FDMExec->GetTrimStatus();
    engineForces = engineMoments = AVColumnVector3();
    if (AVModel::Run(false))
        return true;
    FDMExec->SetTrimStatus(true);
    in.modelTimeStep = 0.5;
    double previousThrust = 0.0;
    for (auto& engine : Engines) {
        int steady = 0;
        // At 0.5 s a step this allows 3000 s per engine. Thrust counts as steady after 121 steps
        // in a row, about 60 s, that each change it by less than 0.0001; one larger change starts
        // the count again, so a brief plateau does not end the run.
        for (int j = 0; j < 6000; ++j) {
            engine->UpdateEngine();
            const double thrust = engine->GetThrust();
            if (std::fabs(previousThrust - thrust) < 0.0001) {
                if (++steady > 120)
                    break;
            } else {
                steady = 0;
            }
            previousThrust = thrust;
        }
        engineForces += engine->GetBodyForces();
        engineMoments += engine->GetMoments();
    }
    FDMExec->SetTrimStatus(trimStatus);
    in.modelTimeStep = FDMExec->GetDeltaT();
    return false;
}

void AVPropulsion::SetStarterCommand(int v)
{
    for (unsigned i = 0; i < Engines.size(); ++i)
        if (Addressed(i))
            Engines[i]->SetStarter(v != 0);
}

// With one engine active, its starter is reported; otherwise 1 means that no starter is off.
int AVPropulsion::GetStarterCommand() const
{
    if (ActiveEngine >= 0)
        return Engines[ActiveEngine]->GetStarter() ? 1 : 0;
    for (const auto& e : Engines)
        if (!e->GetStarter())
            return 0;
    return 1;
}

void AVPropulsion::SetCutoffCommand(int v)
{
    for (unsigned i = 0; i < Engines.size(); ++i) {
        if (!Addressed(i))
            continue;
        if (auto* t = dynamic_cast<AVTurbine*>(Engines[i].get()))
            t->SetCutoff(v != 0);
        else if (auto* tp = dynamic_cast<AVTurboProp*>(Engines[i].get()))
            tp->SetCutoff(v != 0);
    }
}

// Gives 1 if every engine is cut off, 0 if one is not, and -1 if one has no cutoff, whatever the
// others say. With one engine active, only that one counts.
int AVPropulsion::GetCutoffCommand() const
{
    auto cutoff = [](const AVEngine* e) -> int {
        if (const auto* t = dynamic_cast<const AVTurbine*>(e))
            return t->GetCutoff() ? 1 : 0;
        if (const auto* tp = dynamic_cast<const AVTurboProp*>(e))
            return tp->GetCutoff() ? 1 : 0;
        return -1;
    };
    if (ActiveEngine >= 0)
        return cutoff(Engines[ActiveEngine].get());
    int all = 1;
    for (const auto& e : Engines) {
        const int c = cutoff(e.get());
        if (c < 0)
            return -1;
        all &= c;
    }
    return all;
}

void AVPropulsion::SetMagnetoCommand(int v)
{
    for (unsigned i = 0; i < Engines.size(); ++i)
        if (Addressed(i))
            if (auto* piston = dynamic_cast<AVPiston*>(Engines[i].get()))
                piston->SetMagnetos(v);
}

// Engines come first, then tanks by index, the same order as in GetOutputValues, so that each
// heading stands over its value.
std::string AVPropulsion::GetOutputLabels(const std::string& d) const
{
    std::string out;
    for (size_t i = 0; i < Engines.size(); ++i)
        out += (i ? d : "") + Engines[i]->GetOutputLabels(d);
    for (size_t j = 0; j < Tanks.size(); ++j)
        out += d + (Tanks[j]->GetType() == AVTank::ttFuel ? "Fuel Tank " : "Oxidizer Tank ") + std::to_string(j);
    return out;
}

std::string AVPropulsion::GetOutputValues(const std::string& d) const
{
    std::ostringstream out;
    for (size_t i = 0; i < Engines.size(); ++i)
        out << (i ? d : "") << Engines[i]->GetOutputValues(d);
    for (const auto& t : Tanks)
        out << d << t->GetContents();
    return out.str();
}

std::string AVPropulsion::GetTankReport()
{
    SumTankInertias();
    std::ostringstream out;
    for (size_t i = 0; i < Tanks.size(); ++i) {
        const AVTank& t = *Tanks[i];
        const char* kind = t.GetType() == AVTank::ttFuel
                               ? (t.GetGrainType() != AVTank::gtUnknown ? "Solid Fuel" : "Fuel")
                               : t.GetType() == AVTank::ttOxidizer ? "Oxidizer" : "(Unknown tank type)";
        const AVColumnVector3 loc = t.GetCurrentLocation();
        // setw holds for one item, while left and right stay in force, so each row sets left again
        // for its first two columns and right for the numbers.
        out << std::left << std::setw(4) << i << std::setw(30) << kind << std::right << std::setw(10)
            << t.GetContents() << std::setw(8) << loc(1) << std::setw(8) << loc(2) << std::setw(8) << loc(3)
            << std::setw(12) << t.GetIxx() << std::setw(12) << t.GetIyy() << std::setw(12) << t.GetIzz() << "\n";
    }
    return out.str();
}

} // namespace Tessim
