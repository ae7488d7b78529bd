// tessim-probe: runs pieces of the Tessim library from the command line, so their checks
// can be made from outside a test program.
//
//   tessim-probe xml-dump FILE            the element tree of a file
//   tessim-probe convert VALUE FROM TO    a value converted between two units
//   tessim-probe value FILE PATH UNIT     the number of the element at PATH (child names
//                                         below the root, joined by "/") in UNIT
//   tessim-probe includes FILE            the tree after every "file" include is followed
//   tessim-probe table FILE KEYS...       the first table of a file (the root or a child of
//                                         it) looked up at each key set: "row[,column[,table]]"
//   tessim-probe function FILE [PREFIX]   every function of a file (the root's "function"
//                                         children) loaded and evaluated once: "name = value",
//                                         then the properties they publish
//   tessim-probe fcs FILE [--dt=S] [--frames=N] [--engines=N] [--set=PROPERTY=VALUE]...
//                    [--print=PROPERTY,...]
//                                         loads the system, autopilot or flight_control
//                                         elements of a file (or the file's root element)
//                                         into a flight-control model, sets the properties,
//                                         runs the frames and prints the chosen properties
//                                         after each frame as CSV ("time" first)
//   tessim-probe io FILE [--frames=N] [--dt=S] [--hold] [--out=FOLDER]
//                                         runs the outputs and inputs of a definition
//   tessim-probe script FILE [--aircraft=FOLDER] [--dt=S] [--print=PROPERTY,...]
//                                         runs a run script on a full executive (its aircraft
//                                         from FOLDER, else the script's folder), printing the
//                                         chosen properties
//   tessim-probe trim MODE (--toy [--speed=FT_PER_S] | FOLDER MODEL INITFILE [--set=PROPERTY=VALUE]...)
//                    [--axis=STATE,CONTROL]...
//                                         trims the toy aircraft or a definition (loaded as "run"
//                                         loads it) and prints the reports and trimmed values
//   tessim-probe vehicle FILE [--dt=S] [--frames=N] [--ecef=X,Y,Z] [--eci-velocity=X,Y,Z]
//                    [--set=PROPERTY=VALUE]... [--print=PROPERTY,...]
//                                         the vehicle state of a definition (its mass_balance
//                                         when it has one) placed at an ECEF position (ft) with
//                                         an inertial velocity (ft/s), in the standard
//                                         atmosphere, falling under gravity alone for the
//                                         frames; the chosen properties after each frame as CSV.
//                                         A definition with `aerodynamics` flies freely under
//                                         all its forces on an executive instead, and so does
//                                         one with `ground_reactions`, which stands on its
//                                         contacts (a whole definition: metrics, mass_balance,
//                                         ground_reactions). It starts at the position of --ecef
//                                         changed by its `initialize` element when it has one
//                                         (the quantities of an initialisation file: longitude,
//                                         latitude, altitudeMSL, phi, theta, psi, ubody...); one
//                                         with contacts is seated on them unless --ecef or an
//                                         initialize element places it. The flight model's
//                                         messages go to standard error
//   tessim-probe run FOLDER MODEL INITFILE [--frames=N] [--dt=S] [--query=TEXT]... [--catalog=TEXT]...
//                    [--set=PROPERTY=VALUE]... [--trim=MODE]
//                                         loads the aircraft MODEL (in FOLDER or FOLDER/MODEL) into
//                                         an executive, applies the initialisation file ("-": none),
//                                         runs the frames and prints each query: a property's value,
//                                         or else the catalogue entries holding the text
//
// A configuration error prints its located message on standard error; the status is then 1.

#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/initial_condition.hpp"
#include "src/FDM/Tessim/exec_probe.hpp"
#include "src/FDM/Tessim/io/io_probe.hpp"
#include "src/FDM/Tessim/script/script_probe.hpp"
#include "src/FDM/Tessim/trim/trim_probe.hpp"
#include "src/FDM/Tessim/propulsion/propulsion.hpp"
#include "src/FDM/Tessim/vehicle/atmosphere.hpp"
#include "src/FDM/Tessim/vehicle/auxiliary.hpp"
#include "src/FDM/Tessim/vehicle/setup.hpp"
#include "src/FDM/Tessim/vehicle/inertial.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"
#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/xml/element.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <cstdio>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace Tessim;

namespace {

int usage()
{
    std::cerr << "usage: tessim-probe xml-dump FILE | convert VALUE FROM TO | value FILE PATH UNIT | includes FILE"
                 " | table FILE KEYS... | function FILE [PREFIX]"
                 " | fcs FILE [--dt=S] [--frames=N] [--engines=N] [--set=P=V]... [--print=P,...]"
                 " | io FILE [--frames=N] [--dt=S] [--hold] [--out=FOLDER]"
                 " | script FILE [--aircraft=FOLDER] [--dt=S] [--print=P,...]"
                 " | trim MODE (--toy [--speed=FT_PER_S] | FOLDER MODEL INITFILE [--set=P=V]...) [--axis=S,C]..."
                 " | vehicle FILE [--dt=S] [--frames=N] [--ecef=X,Y,Z] [--eci-velocity=X,Y,Z] [--set=P=V]..."
                 " [--print=P,...]"
                 " | run FOLDER MODEL INITFILE [--frames=N] [--dt=S] [--query=TEXT]... [--catalog=TEXT]..."
              << std::endl;
    return 2;
}

std::string numberText(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.16g", v);
    return buffer;
}

Element_ptr load(const std::string& file)
{
    AVXMLParse parser;
    Element_ptr root = LoadTessimDocument(KSPath::fromUtf8(file), parser, true);
    if (!root)
        throw ks_io_exception("Could not open file: " + file);
    return root;
}

// Every property the functions made, with its value; "tied" for a published function, "read-only"
// for a folded one.
void listProperties(KSPropertyNode* node, const std::string& rootPath)
{
    for (int i = 0; i < node->nChildren(); ++i) {
        KSPropertyNode* child = node->getChild(i);
        const std::string path = GetPathWithoutPrefix(child, rootPath);
        if (child->nChildren() > 0) {
            listProperties(child, rootPath);
            continue;
        }
        if (path.rfind("simulation/", 0) == 0 || path == "forces/hold-down")
            continue;  // the executive's own
        std::cout << "property " << path << " = " << numberText(child->getDoubleValue())
                  << (child->isTied() ? " (tied)" : "")
                  << (!child->getAttribute(KSPropertyNode::WRITE) ? " (read-only)" : "") << std::endl;
    }
}

void followIncludes(AVIncludeLoader& loader, Element* el)
{
    for (unsigned i = 0; i < el->GetNumChildren(); ++i) {
        Element* child = el->GetChild(i);
        Element* opened = loader.Open(child);
        if (opened && opened != child && opened->GetParent() == child)
            continue;  // attached below the child: its own includes are its file's business
        if (opened == child)
            followIncludes(loader, child);
    }
}

// The shortest text that reads back as the same double.
std::string shortestText(double v)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

std::string option(const std::string& arg, const char* name)
{
    const std::string prefix = std::string("--") + name + "=";
    return arg.compare(0, prefix.size(), prefix) == 0 ? arg.substr(prefix.size()) : std::string("\x01");
}

// The options of the frame-running commands.
struct FrameOptions {
    double dt = 1.0 / 120.0;
    int frames = 1, engines = 0;
    AVColumnVector3 ecef{AVFDMExec::kReferenceRadius, 0, 0}, velocity;
    bool ecefGiven = false, velocityGiven = false;
    std::vector<std::pair<std::string, double>> sets;
    std::vector<std::string> prints;
};

AVColumnVector3 vectorOf(const std::string& text)
{
    const std::vector<std::string> parts = AVTesBase::SplitText(text, ',');
    AVColumnVector3 v;
    for (size_t i = 0; i < parts.size() && i < 3; ++i)
        v(unsigned(i + 1)) = std::atof(parts[i].c_str());
    return v;
}

bool parseFrameOptions(int argc, char** argv, bool vehicle, FrameOptions& o)
{
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string v;
        if ((v = option(arg, "dt")) != "\x01")
            o.dt = std::atof(v.c_str());
        else if ((v = option(arg, "frames")) != "\x01")
            o.frames = std::atoi(v.c_str());
        else if (!vehicle && (v = option(arg, "engines")) != "\x01")
            o.engines = std::atoi(v.c_str());
        else if (vehicle && (v = option(arg, "ecef")) != "\x01") {
            o.ecef = vectorOf(v);
            o.ecefGiven = true;
        } else if (vehicle && (v = option(arg, "eci-velocity")) != "\x01") {
            o.velocity = vectorOf(v);
            o.velocityGiven = true;
        }
        else if ((v = option(arg, "set")) != "\x01" && v.find('=') != std::string::npos)
            o.sets.emplace_back(v.substr(0, v.find('=')), std::atof(v.substr(v.find('=') + 1).c_str()));
        else if ((v = option(arg, "print")) != "\x01")
            for (const std::string& p : AVTesBase::SplitText(v, ','))
                o.prints.push_back(p);
        else
            return false;
    }
    return true;
}

// The CSV of the chosen properties: a header, then one row per frame with the frame's time.
struct Csv {
    std::vector<KSPropertyNode*> nodes;
    Csv(AVPropertyManager* pm, const std::vector<std::string>& prints)
    {
        std::cout << "time";
        for (const std::string& p : prints) {
            nodes.push_back(pm->GetNode(p, true));
            std::cout << "," << p;
        }
        std::cout << std::endl;
    }
    void row(double time) const
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.12g", time);
        std::cout << text;
        for (KSPropertyNode* node : nodes)
            std::cout << "," << shortestText(node->getDoubleValue());
        std::cout << std::endl;
    }
};

int runFcs(int argc, char** argv)
{
    FrameOptions o;
    if (!parseFrameOptions(argc, argv, false, o))
        return usage();
    const double dt = o.dt;
    const KSPath file = KSPath::fromUtf8(argv[2]);
    Element_ptr root = load(argv[2]);
    AVFDMExec exec;
    exec.SetAircraftPath(file.dirPath());
    exec.SetDeltaT(dt);
    AVFCS fcs(&exec);
    fcs.ResetToStart();
    for (int e = 0; e < o.engines; ++e)
        fcs.AddEngine();
    std::vector<Element*> systems;
    const std::string& top = root->GetName();
    if (top == "system" || top == "autopilot" || top == "flight_control") {
        systems.push_back(root.get());
    } else {
        for (const char* kind : {"system", "autopilot", "flight_control"})
            for (Element* el = root->FindChild(kind); el; el = root->FindNextChild(kind))
                systems.push_back(el);
    }
    for (Element* el : systems)
        if (!fcs.LoadSystem(el))
            return 1;
    AVPropertyManager* pm = exec.GetPropertyManager();
    for (const auto& [path, value] : o.sets)
        pm->GetNode(path, true)->setDoubleValue(value);
    const Csv csv(pm, o.prints);
    for (int f = 0; f < o.frames; ++f) {
        exec.IncrTime();
        fcs.Run(false);
        csv.row((f + 1) * dt);  // the frame's time, not a running sum
    }
    return 0;
}

// A whole definition on the executive, flying freely under all its forces or standing on its
// contacts.
int runFreeFlight(const FrameOptions& o, Element* root, const std::string& file)
{
    if (o.velocityGiven) {
        std::cerr << "A definition in free flight starts from its initialize element, not from --eci-velocity."
                  << std::endl;
        return 2;
    }
    AVFDMExec exec(nullptr);
    exec.SetDeltaT(o.dt);
    if (!LoadDefinitionFile(exec, KSPath::fromUtf8(file)))
        return 1;
    AVPropertyManager* pm = exec.GetPropertyManager();
    for (const auto& [name, value] : o.sets)
        pm->GetNode(name, true)->setDoubleValue(value);
    AVLocation where(o.ecef);
    Element* start = root->FindChild("initialize");
    if (root->FindChild("ground_reactions") && !start && !o.ecefGiven) {
        bool seated = false;
        where = SeatOnGround(exec, where, AVQuaternion(), &seated);
        if (!seated)
            std::cerr << "The contacts cannot carry the vehicle's weight: it starts with its lowest contact on the "
                         "ground."
                      << std::endl;
    }
    PlaceInitialCondition(exec, where);
    if (start && !exec.GetIC()->ReadFormat1(start))
        return 1;
    auto messages = [] {
        while (AVTesBase::Message* m = AVTesBase::NextMessage())
            std::cerr << m->text << (m->type == AVTesBase::Message::eBool ? (m->bVal ? " 1" : " 0") : "") << std::endl;
    };
    if (!exec.RunIC())
        return 1;
    messages();
    const Csv csv(pm, o.prints);
    for (int f = 0; f < o.frames; ++f) {
        if (!exec.Run())
            return 1;
        csv.row((f + 1) * o.dt);
        messages();
    }
    return 0;
}

int runVehicle(int argc, char** argv)
{
    FrameOptions o;
    if (!parseFrameOptions(argc, argv, true, o))
        return usage();
    const double dt = o.dt;
    Element_ptr root = load(argv[2]);
    if (root->FindChild("aerodynamics") || root->FindChild("ground_reactions"))
        return runFreeFlight(o, root.get(), argv[2]);
    AVFDMExec exec;
    exec.SetAircraftPath(KSPath::fromUtf8(argv[2]).dirPath());
    exec.SetDeltaT(dt);
    AVPropagate propagate(&exec);
    AVInertial inertial(&exec);
    AVMassBalance massBalance(&exec);
    AVStandardAtmosphere atmosphere(&exec);
    AVAuxiliary auxiliary(&exec);
    AVFCS fcs(&exec);
    AVPropulsion propulsion(&exec);
    exec.SetModel(AVFDMExec::ePropagate, &propagate);
    exec.SetModel(AVFDMExec::eAuxiliary, &auxiliary);
    exec.SetModel(AVFDMExec::eAtmosphere, &atmosphere);
    exec.SetModel(AVFDMExec::eInertial, &inertial);
    exec.SetModel(AVFDMExec::eMassBalance, &massBalance);
    propagate.in.DeltaT = dt;
    propagate.in.vOmegaPlanet = inertial.GetPlanetRotation();
    propagate.in.SemiMajor = inertial.GetSemiMajorAxis();
    propagate.in.SemiMinor = inertial.GetSemiMinorAxis();
    propagate.ResetToStart();
    inertial.ResetToStart();
    massBalance.ResetToStart();
    atmosphere.ResetToStart();
    if (Element* mb = root->GetName() == "mass_balance" ? root.get() : root->FindChild("mass_balance"))
        if (!massBalance.Load(mb))
            return 1;
    // The engines and tanks, with a throttle per engine through the flight control.
    fcs.ResetToStart();
    if (Element* p = root->GetName() == "propulsion" ? root.get() : root->FindChild("propulsion")) {
        exec.SetModel(AVFDMExec::ePropulsion, &propulsion);
        exec.SetModel(AVFDMExec::eSystems, &fcs);
        if (!propulsion.Load(p))
            return 1;
        propulsion.ResetToStart();
        for (unsigned e = 0; e < propulsion.GetNumEngines(); ++e)
            fcs.AddEngine();
    }
    auto runPropulsion = [&] {
        if (exec.GetModel(AVFDMExec::ePropulsion) != &propulsion)
            return;
        fcs.Run(false);
        AVPropulsion::Inputs& in = propulsion.in;
        in.pressure = atmosphere.GetPressure();
        in.pressureRatio = atmosphere.GetPressureRatio();
        in.temperature = atmosphere.GetTemperature();
        in.density = atmosphere.GetDensity();
        in.densityRatio = atmosphere.GetDensityRatio();
        in.soundSpeed = atmosphere.GetSoundSpeed();
        in.totalTemperatureC = (atmosphere.GetTemperature() - 491.67) / 1.8;
        in.totalPressure = atmosphere.GetPressure();
        in.throttleCommands = fcs.GetThrottleCmds();
        in.throttlePositions = fcs.GetThrottlePositions();
        in.modelTimeStep = exec.GetDeltaT() * propulsion.GetRate();
        propulsion.Run(false);
        massBalance.in.TanksWeight = propulsion.SumTankWeights();
        massBalance.in.TanksMoment = propulsion.SumTankMoments();
        massBalance.in.TankInertia = propulsion.SumTankInertias();
    };
    AVPropertyManager* pm = exec.GetPropertyManager();
    propagate.SetInertialState(AVLocation(o.ecef), AVQuaternion(), {}, {});
    for (const auto& [path, value] : o.sets)
        pm->GetNode(path, true)->setDoubleValue(value);
    propagate.SetInertialVelocity(o.velocity);
    auto gravity = [&] {
        inertial.in.Position = propagate.GetLocation();
        inertial.Run(false);
        propagate.in.vUVWidot = propagate.GetTec2i() * inertial.GetGravity();
    };
    gravity();
    propagate.InitializeDerivatives();
    const Csv csv(pm, o.prints);
    for (int f = 0; f < o.frames && !exec.Terminated(); ++f) {
        exec.IncrTime();
        propagate.Run(false);
        atmosphere.in.altitudeASL = propagate.GetAltitudeASL();
        atmosphere.Run(false);
        runPropulsion();
        massBalance.Run(false);
        AVAuxiliary::Inputs& a = auxiliary.in;
        a.Pressure = atmosphere.GetPressure();
        a.Density = atmosphere.GetDensity();
        a.DensitySL = atmosphere.GetDensitySL();
        a.Temperature = atmosphere.GetTemperature();
        a.SoundSpeed = atmosphere.GetSoundSpeed();
        a.KinematicViscosity = atmosphere.GetKinematicViscosity();
        a.DistanceAGL = propagate.GetDistanceAGL();
        a.StandardGravity = inertial.GetReferenceGravity();
        a.Mass = massBalance.GetMass();
        a.Tl2b = propagate.GetTl2b();
        a.Tb2l = propagate.GetTb2l();
        a.vPQR = propagate.GetPQR();
        a.vPQRi = propagate.GetPQRi();
        a.vUVW = propagate.GetUVW();
        a.vVel = propagate.GetVel();
        a.vLocation = propagate.GetLocation();
        auxiliary.Run(false);
        gravity();
        csv.row((f + 1) * dt);
    }
    return exec.Terminated() ? 1 : 0;
}

int run(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "xml-dump" && argc == 3) {
        load(argv[2])->Dump();
        return 0;
    }
    if (command == "convert" && argc == 5) {
        const std::string value = argv[2];
        Element_ptr root = new Element("convert");
        Element_ptr child = new Element("value");
        root->AddChild(child.get());
        child->SetParent(root.get());
        child->SetFileName("command line");
        child->SetLineNumber(1);
        child->PutAttribute("unit", argv[3]);
        child->AppendDataLine(value);
        std::cout << numberText(root->FindElementValueInUnit("value", argv[4])) << std::endl;
        return 0;
    }
    if (command == "value" && argc == 5) {
        Element_ptr root = load(argv[2]);
        Element* el = root.get();
        std::string path = argv[3];
        size_t slash;
        while ((slash = path.find('/')) != std::string::npos) {
            el = el->FindChild(path.substr(0, slash));
            if (!el) {
                std::cerr << "No element " << argv[3] << std::endl;
                return 1;
            }
            path.erase(0, slash + 1);
        }
        std::cout << numberText(el->FindElementValueInUnit(path, argv[4])) << std::endl;
        return 0;
    }
    if (command == "includes" && argc == 3) {
        const KSPath file = KSPath::fromUtf8(argv[2]);
        Element_ptr root = load(argv[2]);
        AVFolderIncludeOwner owner(file.dirPath());
        AVIncludeLoader loader(&owner);
        followIncludes(loader, root.get());
        root->Dump();
        return 0;
    }
    if (command == "table" && argc >= 4) {
        Element_ptr root = load(argv[2]);
        Element* el = root->GetName() == "table" ? root.get() : root->FindChild("table");
        if (!el) {
            std::cerr << "No table in " << argv[2] << std::endl;
            return 1;
        }
        AVFDMExec exec;
        KSSharedPtr<AVTable> table = new AVTable(exec.GetPropertyManager(), el);
        for (int i = 3; i < argc; ++i) {
            std::vector<double> keys;
            for (const std::string& key : AVTesBase::SplitText(argv[i], ','))
                keys.push_back(std::atof(key.c_str()));
            double v = 0.0;
            if (table->GetKind() == AVTable::OneD && keys.size() == 1)
                v = table->GetValue(keys[0]);
            else if (table->GetKind() == AVTable::TwoD && keys.size() == 2)
                v = table->GetValue(keys[0], keys[1]);
            else if (table->GetKind() == AVTable::ThreeD && keys.size() == 3)
                v = table->GetValue(keys[0], keys[1], keys[2]);
            else {
                std::cerr << "The table takes " << table->GetKind() + 1 << " keys: " << argv[i] << std::endl;
                return 1;
            }
            std::cout << numberText(v) << std::endl;
        }
        return 0;
    }
    if (command == "function" && (argc == 3 || argc == 4)) {
        const std::string prefix = argc == 4 ? argv[3] : "";
        Element_ptr root = load(argv[2]);
        AVFDMExec exec;
        std::vector<AVFunction_ptr> functions;
        for (Element* f = root->FindChild("function"); f; f = root->FindNextChild("function")) {
            if (f->GetAttribute("type") == "template") {
                exec.AddTemplateFunc(f->GetAttribute("name"), new AVTemplateFunc(&exec, f));
                continue;
            }
            functions.emplace_back(new AVFunction(&exec, f, prefix));
        }
        for (const AVFunction_ptr& f : functions)
            std::cout << (f->GetName().empty() ? "(unnamed)" : f->GetName()) << " = " << numberText(f->GetValue())
                      << std::endl;
        listProperties(exec.GetPropertyRoot(), GetFullPath(exec.GetPropertyRoot()) + "/");
        return 0;
    }
    if (command == "fcs" && argc >= 3)
        return runFcs(argc, argv);
    if (command == "io" && argc >= 3)
        return RunIOProbe(argc, argv);
    if (command == "script" && argc >= 3)
        return RunScriptProbe(argc, argv);
    if (command == "trim" && argc >= 3)
        return RunTrimProbe(argc, argv);
    if (command == "vehicle" && argc >= 3)
        return runVehicle(argc, argv);
    if (command == "run" && argc >= 3)
        return RunExecProbe(argc, argv);
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const AVElementError& e) {
        std::cerr << e.getFormattedMessage() << std::endl;
    } catch (const ks_io_exception& e) {
        std::cerr << e.getFormattedMessage() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
    return 1;
}
