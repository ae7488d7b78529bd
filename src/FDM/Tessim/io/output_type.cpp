#include "src/FDM/Tessim/io/output_type.hpp"

#include "keelson/misc/strutils.hpp"

#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/io/output_file.hpp"
#include "src/FDM/Tessim/io/output_socket.hpp"
#include "src/FDM/Tessim/io/output_sources.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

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
    PropertyManager->Tie("simulation/force-output", this, &AVOutput::GetForceOutput, &AVOutput::SetForceOutput, false);
    PropertyManager->SetReadable("simulation/force-output", false);
    PrintDebug(0);
}

AVOutput::~AVOutput()
{
    PropertyManager->UntieOwner(this);
    outputs.clear();
    PrintDebug(1);
}

void AVOutput::PrintDebug(int from)
{
    if (DebugLevel <= 0 || !(DebugLevel & 2))
        return;
    if (from == 0)
        std::cout << "Instantiated: AVOutput" << std::endl;
    else if (from == 1)
        std::cout << "Destroyed:    AVOutput" << std::endl;
}

std::unique_ptr<AVOutputType> AVOutput::MakeOutput(const std::string& type) const
{
    if (type == "CSV" || type == "TABULAR")
        return std::make_unique<AVOutputTextFile>(FDMExec);
    if (type == "SOCKET")
        return std::make_unique<AVOutputSocket>(FDMExec);
    if (type == "AEROVANE")
        return std::make_unique<AVOutputAV>(FDMExec);
    return nullptr;
}

bool AVOutput::LoadElement(Element* el, const KSPath& directory)
{
    includePath = directory;
    if (!AVModel::MergeModelElement(el, false))
        return false;
    const size_t n = outputs.size();
    if (DebugLevel > 0)
        std::cout << std::endl << "  Output data set: " << n << "  " << std::endl;
    const std::string type = keelson::strutils::uppercase(el->GetAttribute("type"));
    if (type == "TERMINAL" || type == "NONE")
        return false;
    std::unique_ptr<AVOutputType> output = MakeOutput(type);
    if (!output) {
        std::cerr << el->SourceLocation() << "Unknown type of output specified in config file" << std::endl;
        return false;
    }
    output->SetIndex(static_cast<int>(n));
    output->LoadPreFunctions(el, FDMExec, "");
    output->Load(el);
    output->LoadPostFunctions(el, FDMExec, "");
    outputs.push_back(std::move(output));
    return true;
}

bool AVOutput::LoadDirectivesFile(const KSPath& path)
{
    AVXMLParse parser;
    Element_ptr document;
    try {
        document = LoadTessimDocument(path, parser, true);
    } catch (const ks_exception& e) {
        std::cerr << e.getFormattedMessage() << std::endl;
    }
    bool ok = false;
    if (document) {
        try {
            ok = LoadElement(document.get(), KSPath());
        } catch (const ks_exception& e) {
            std::cerr << e.getFormattedMessage() << std::endl;
            ok = false;
        }
    }
    if (!ok)
        std::cerr << std::endl << "Aircraft output element has problems in file " << path << std::endl;
    return ok;
}

bool AVOutput::AddOutput(int subSystems, const std::string& protocol, const std::string& type, const std::string& port,
                         const std::string& name, double rateHz, const std::vector<KSPropertyNode*>& properties)
{
    const size_t n = outputs.size();
    if (DebugLevel > 0)
        std::cout << std::endl << "  Output data set: " << n << std::endl;
    const std::string kind = keelson::strutils::uppercase(type);
    std::unique_ptr<AVOutputType> output = MakeOutput(kind);
    if (!output) {
        if (kind != "TERMINAL" && kind != "NONE")
            std::cerr << "Unknown type of output specified in config file" << std::endl;
        return false;
    }
    if (kind == "TABULAR")
        static_cast<AVOutputTextFile*>(output.get())->SetDelimiter("\t");
    output->SetIndex(static_cast<int>(n));
    output->SetOutputName(kind == "SOCKET" || kind == "AEROVANE" ? name + ":" + port + "/" + protocol : name);
    output->SetRateHz(rateHz);
    output->SetSubSystems(subSystems);
    output->SetOutputProperties(properties);
    outputs.push_back(std::move(output));
    return true;
}

bool AVOutput::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    bool ok = true;
    for (auto& output : outputs)
        ok = output->ResetToStart() && ok;
    return ok;
}

[[gnu::hot]] bool AVOutput::Run(bool holding)
{
    if (FDMExec->GetTrimStatus())
        return true;
    if (AVModel::Run(holding))
        return true;
    if (holding)
        return false;
    if (!enabled)
        return true;
    for (auto& output : outputs)
        output->RunOutput();
    return false;
}

KSPath AVOutput::ResolveModelPath(const KSPath& file) const
{
    if (!includePath.isNull()) {
        const KSPath found = ResolveXMLFilePath(includePath, file.utf8Str());
        if (!found.isNull())
            return found;
    }
    return AVModel::ResolveModelPath(file);
}

void AVOutput::StartNewOutputs()
{
    for (auto& output : outputs)
        output->StartNewOutput();
}

void AVOutput::TriggerOutput(int n)
{
    if (n >= 0 && static_cast<size_t>(n) < outputs.size())
        outputs[size_t(n)]->Print();
}

void AVOutput::PrintAll()
{
    for (auto& output : outputs)
        output->Print();
}

void AVOutput::SetAllRatesHz(double rate)
{
    for (auto& output : outputs)
        output->SetRateHz(rate);
}

bool AVOutput::RenameOutput(unsigned n, const std::string& name)
{
    if (n >= outputs.size())
        return false;
    outputs[n]->SetOutputName(name);
    return true;
}

std::string AVOutput::OutputNameAt(unsigned n) const { return n < outputs.size() ? outputs[n]->GetOutputName() : std::string(); }

bool AVOutput::ToggleOutput(int n)
{
    if (n < 0 || static_cast<size_t>(n) >= outputs.size())
        return false;
    AVOutputType* output = outputs[size_t(n)].get();
    if (output->IsEnabled())
        output->Disable();
    else
        output->Enable();
    return output->IsEnabled();
}

} // namespace Tessim
