#include "src/FDM/Tessim/io/output_type.hpp"

#include "keelson/misc/strutils.hpp"

#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/io/output_file.hpp"
#include "src/FDM/Tessim/io/output_socket.hpp"
#include "src/FDM/Tessim/io/output_sources.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace Tessim {

const AVOutputSources& FindOutputSources(AVFDMExec* exec)
{
    static const AVOutputSources none;
    for (int i = 0; exec && i < AVFDMExec::eNumStandardModels; ++i)
        if (auto* sources = dynamic_cast<const AVOutputSources*>(exec->GetModel(i)))
            return *sources;
    return none;
}

KSSharedPtr<AVTemplateFunc> FindAppliedTemplate(Element* p, AVFDMExec* exec)
{
    const std::string name = p->GetAttribute("apply");
    auto f = exec->FindTemplateFunc(name);
    if (!f)
        std::cerr << p->SourceLocation() << "  No function by the name " << name
                  << " has been defined. This property will not be logged. You should check your configuration file."
                  << std::endl;
    return f;
}

AVOutputType::AVOutputType(AVFDMExec* exec) : AVModel(exec)
{
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVOutputType" << std::endl;
}

AVOutputType::~AVOutputType()
{
    PropertyManager->UntieOwner(this);
    PropertyManager->UntieOwner(&enabled);
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVOutputType" << std::endl;
}

bool AVOutputType::ResetToStart()
{
    const bool ok = AVModel::ResetToStart();
    ForgetNodes();
    PrintDebug(2);
    return ok;
}

bool AVOutputType::Load(Element* el)
{
    static const struct { const char* element; int bit; } groups[] = {
        {"simulation", ssSimulation}, {"aerosurfaces", ssAerosurfaces}, {"rates", ssRates},
        {"velocities", ssVelocities}, {"forces", ssForces}, {"moments", ssMoments}, {"atmosphere", ssAtmosphere},
        {"massprops", ssMassProps}, {"position", ssPropagate}, {"coefficients", ssAeroFunctions},
        {"ground_reactions", ssGroundReactions}, {"fcs", ssFCS}, {"propulsion", ssPropulsion}};
    for (const auto& g : groups) {
        std::string text = el->FindElementText(g.element);
        if (g.bit == ssAeroFunctions && text != "ON")
            text = el->FindElementText("aerodynamics");
        if (text == "ON")
            SubSystems |= g.bit;
    }
    for (Element* p = el->FindChild("property"); p; p = el->FindNextChild("property")) {
        const std::string path = p->GetDataLine();
        KSPropertyNode* node = PropertyManager->HasNode(path) ? PropertyManager->GetNode(path) : nullptr;
        if (!node) {
            std::cerr << p->SourceLocation() << "\n  No property by the name " << path
                      << " has been defined. This property will \n"
                         "  not be logged. You should check your configuration file."
                      << std::endl;
            continue;
        }
        if (p->HasAttribute("apply")) {
            auto f = FindAppliedTemplate(p, FDMExec);
            if (!f)
                continue;
            OutputParameters.push_back(new AVFunctionValue(node, f));
        } else {
            OutputParameters.push_back(new AVPropertyValue(node));
        }
        OutputCaptions.push_back(p->GetAttribute("caption"));
    }
    SetRateHz(el->HasAttribute("rate") ? el->GetAttributeNumber("rate") : 1.0);
    return true;
}

void AVOutputType::SetIndex(int index)
{
    const std::string base = "simulation/output[" + std::to_string(index) + "]";
    PropertyManager->Tie(base + "/log_rate_hz", this, &AVOutputType::GetRateHz, &AVOutputType::SetRateHz);
    PropertyManager->Tie(base + "/enabled", &enabled);
    outputIndex = index;
}

void AVOutputType::SetRateHz(double rateHz)
{
    double r = rateHz > 1000.0 ? 1000.0 : std::max(0.0, rateHz);
    if (!(r > 0.0)) {
        rate = 1;
        enabled = false;
        return;
    }
    enabled = true;
    const double dt = FDMExec->GetDeltaT();
    const double frames = dt > 0.0 ? std::floor(1.0 / (r * dt) + 0.5) : 1.0;
    // Faster than the frame rate: every frame (a divider of 0 would never write).
    rate = frames < 1.0 ? 1u : static_cast<unsigned>(std::min(frames, 4.0e9));
}

double AVOutputType::GetRateHz() const
{
    const double dt = FDMExec->GetDeltaT();
    return dt > 0.0 ? 1.0 / (rate * dt) : 0.0;
}

void AVOutputType::SetOutputProperties(const std::vector<KSPropertyNode*>& nodes)
{
    for (KSPropertyNode* node : nodes) {
        OutputParameters.push_back(new AVPropertyValue(node));
        OutputCaptions.emplace_back();
    }
}

bool AVOutputType::RunOutput()
{
    if (AVModel::Run(false))
        return true;
    if (!enabled)
        return true;
    EvaluatePreFunctions();
    Print();
    EvaluatePostFunctions();
    PrintDebug(4);
    return false;
}

void AVOutputType::PrintDebug(int code)
{
    if (DebugLevel <= 0)
        return;
    if (code == 2 && (DebugLevel & 1)) {
        static const char* lines[] = {
            "    Simulation parameters logged", "    Aerosurface parameters logged", "    Rate parameters logged",
            "    Velocity parameters logged", "    Force parameters logged", "    Moments parameters logged",
            "    Atmosphere parameters logged", "    Mass parameters logged", "    Coefficient parameters logged",
            "    Propagate parameters logged", "    Ground parameters logged", "    FCS parameters logged",
            "    Propulsion parameters logged"};
        for (int i = 0; i < 13; ++i)
            if (SubSystems & (1 << i))
                std::cout << lines[i] << std::endl;
        if (!OutputParameters.empty()) {
            std::cout << "    Properties logged:" << std::endl;
            for (const auto& p : OutputParameters)
                std::cout << "      - " << p->GetName() << std::endl;
        }
    }
    if (DebugLevel & 2) {
        if (code == 0)
            std::cout << "Instantiated: AVOutputType" << std::endl;
        if (code == 1)
            std::cout << "Destroyed:    AVOutputType" << std::endl;
    }
}

double AVOutputType::Prop(const char* path)
{
    auto it = nodeCache.find(path);
    if (it == nodeCache.end()) {
        KSPropertyNode* node = FDMExec->GetPropertyRoot()->getNode(path);
        it = nodeCache.emplace(path, node).first;
    }
    return it->second ? it->second->getDoubleValue() : 0.0;
}

const AVOutputSources& AVOutputType::Sources() const { return FindOutputSources(FDMExec); }

void AVOutputType::AppendListings(std::string& line, bool values, const std::string& d) const
{
    const AVOutputSources& src = Sources();
    if (SubSystems & ssAeroFunctions) {
        const std::string text = src.GetListing(AVOutputSources::lCoefficients, values, d);
        if (!text.empty())
            line += d + text;
    }
    if (SubSystems & ssFCS) {
        AVFCS* fcs = nullptr;
        for (int i = 0; i < AVFDMExec::eNumStandardModels && !fcs; ++i)
            fcs = dynamic_cast<AVFCS*>(FDMExec->GetModel(i));
        const std::string text = !fcs ? std::string() : values ? fcs->GetComponentValues(d) : fcs->GetComponentNames(d);
        if (!text.empty())
            line += d + text;
    }
    if (SubSystems & ssGroundReactions)
        line += d + src.GetListing(AVOutputSources::lGroundReactions, values, d);
    if ((SubSystems & ssPropulsion) && src.GetNumEngines() > 0)
        line += d + src.GetListing(AVOutputSources::lPropulsion, values, d);
}

// ---- The output model -------------------------------------------------------------------

AVOutput::AVOutput(AVFDMExec* exec) : AVModel(exec)
{
    Name = "AVOutput";
    PropertyManager->Tie("simulation/force-output", this, &AVOutput::GetForceOutput, &AVOutput::SetForceOutput);
}

AVOutput::~AVOutput()
{
    PropertyManager->UntieOwner(this);
    outputs.clear();
}

bool AVOutput::Load(Element* el)
{
    const std::string type = keelson::strutils::uppercase(el->GetAttribute("type"));
    std::unique_ptr<AVOutputType> output;
    if (type == "CSV" || type == "TABULAR")
        output = std::make_unique<AVOutputTextFile>(FDMExec);
    else if (type == "SOCKET")
        output = std::make_unique<AVOutputSocket>(FDMExec);
    else if (type == "AEROVANE")
        output = std::make_unique<AVOutputAV>(FDMExec);
    else if (type == "NONE")
        return false;
    else {
        std::cerr << el->SourceLocation() << "Unknown type of output specified in config file" << std::endl;
        return false;
    }
    output->SetIndex(static_cast<int>(outputs.size()));
    output->LoadPreFunctions(el, FDMExec, "");
    output->Load(el);
    output->LoadPostFunctions(el, FDMExec, "");
    outputs.push_back(std::move(output));
    return true;
}

bool AVOutput::ResetToStart()
{
    bool ok = AVModel::ResetToStart();
    for (auto& output : outputs)
        ok = output->ResetToStart() && ok;
    return ok;
}

bool AVOutput::Run(bool holding)
{
    if (FDMExec->GetTrimStatus() || holding)
        return true;
    if (AVModel::Run(holding))
        return true;
    for (auto& output : outputs)
        output->RunOutput();
    return false;
}

void AVOutput::StartNewOutput()
{
    for (auto& output : outputs)
        output->StartNewOutput();
}

void AVOutput::ForceOutput(int index)
{
    if (index >= 0 && static_cast<size_t>(index) < outputs.size())
        outputs[size_t(index)]->Print();
}

} // namespace Tessim
