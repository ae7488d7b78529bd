#pragma once
// AVOutputType: the base of the Tessim outputs (text files, socket lines, the native
// flight-dynamics packet). It reads the part of an "output" element that every kind shares:
// the groups of standard values, extra properties (optionally through a template function)
// with their captions, and the rate; it ties "simulation/output[n]/log_rate_hz" and
// ".../enabled" so the rate and the on/off state change while running, and performs the
// output step. AVOutput, the executive's output model, owns the outputs of a definition.
//
// Rates: a rate of 0 or less disables the output; above 1000 Hz it is 1000; a rate faster
// than the frame rate writes every frame.
//
// Errors: an unknown property or template is reported with the element's location and left
// out; loading goes on. Threads: the executive's thread.

#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/models/model.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tessim {

class AVOutputSources;

/// The template function a logged property's "apply" attribute names; reports a name that
/// is not registered (with the element's location) and returns null then.
KSSharedPtr<AVTemplateFunc> FindAppliedTemplate(Element* property, AVFDMExec* exec);

class AVOutputType : public AVModel
{
public:
    enum eSubSystems {
        ssSimulation = 1, ssAerosurfaces = 2, ssRates = 4, ssVelocities = 8, ssForces = 16, ssMoments = 32,
        ssAtmosphere = 64, ssMassProps = 128, ssAeroFunctions = 256, ssPropagate = 512, ssGroundReactions = 1024,
        ssFCS = 2048, ssPropulsion = 4096
    };

    explicit AVOutputType(AVFDMExec* exec);
    ~AVOutputType() override;

    bool ResetToStart() override;
    void PrintDebug(int code) override;
    virtual void SetOutputName(const std::string& name) { Name = name; }
    virtual std::string GetOutputName() const { return Name; }
    virtual bool Load(Element* el);
    /// Writes one record.
    virtual void Print() = 0;
    virtual void StartNewOutput() {}

    void SetIndex(int index);
    int GetIndex() const { return outputIndex; }
    void SetRateHz(double rateHz);
    double GetRateHz() const;
    void SetSubSystems(int subSystems) { SubSystems = subSystems; }
    int GetSubSystems() const { return SubSystems; }
    void SetOutputProperties(const std::vector<KSPropertyNode*>& nodes);
    /// The output step; true when nothing was written.
    bool RunOutput();
    bool IsEnabled() const { return enabled; }
    void Enable() { enabled = true; }
    void Disable() { enabled = false; }

protected:
    /// The value of a property below the executive's root, 0 when it does not exist (yet).
    double Prop(const char* path);
    const AVOutputSources& Sources() const;
    /// Appends the listings of the coefficient, flight-control, ground-reaction and propulsion
    /// groups that are set (names or values), each after the delimiter.
    void AppendListings(std::string& line, bool values, const std::string& delimiter) const;
    /// Forgets the looked-up nodes (a reset may have brought new properties).
    void ForgetNodes() { nodeCache.clear(); }

    int outputIndex = 0;
    int SubSystems = 0;
    std::vector<AVParameter_ptr> OutputParameters;
    std::vector<std::string> OutputCaptions;
    bool enabled = true;

private:
    std::unordered_map<const void*, KSPropertyNode*> nodeCache;
};

/// The executive's output model (model 15): one output per "output" element of a definition
/// or an output-directives file, of the kind its "type" names ("CSV", "TABULAR", "SOCKET",
/// "AEROVANE", compared in upper case). Each frame every output runs at its own rate, unless
/// the executive trims or holds or the manager is disabled; "simulation/force-output" makes
/// one output write at once. Files go where the outputs' own rules put them (the output
/// folder, through the write whitelist).
class AVOutput : public AVModel
{
public:
    explicit AVOutput(AVFDMExec* exec);
    ~AVOutput() override;
    /// Creates the output an element describes, `directory` being where the files it names
    /// are looked up first; false for an unknown, "TERMINAL" or "NONE" type.
    bool LoadElement(Element* el, const KSPath& directory);
    bool Load(Element* el) { return LoadElement(el, KSPath()); }
    /// Reads an output-directives file (its root is the "output" element).
    bool LoadDirectivesFile(const KSPath& path);
    /// Adds an output without an element; false for an unknown type.
    bool AddOutput(int subSystems, const std::string& protocol, const std::string& type, const std::string& port,
                   const std::string& name, double rateHz, const std::vector<KSPropertyNode*>& properties);
    bool ResetToStart() override;
    /// One step of every output; true when the step was skipped (trimming, holding, disabled).
    bool Run(bool holding) override;
    KSPath ResolveModelPath(const KSPath& file) const override;
    void PrintDebug(int from) override;
    /// Starts the next numbered file of every file output (a reset in start-new-output mode).
    void StartNewOutputs();
    void StartNewOutput() { StartNewOutputs(); }
    /// Output `n` writes one record now (nothing for an index out of range).
    void TriggerOutput(int n);
    void ForceOutput(int n) { TriggerOutput(n); }
    void PrintAll();
    void SetAllRatesHz(double rate);
    bool RenameOutput(unsigned n, const std::string& name);
    std::string OutputNameAt(unsigned n) const;
    /// Flips output n's own switch and returns it (false for an index out of range).
    bool ToggleOutput(int n);
    void Enable() { enabled = true; }
    void Disable() { enabled = false; }
    bool IsEnabled() const { return enabled; }
    size_t NumOutputs() const { return outputs.size(); }
    AVOutputType* GetOutput(size_t i) const { return i < outputs.size() ? outputs[i].get() : nullptr; }

private:
    std::unique_ptr<AVOutputType> MakeOutput(const std::string& type) const;
    int GetForceOutput() const { return -1; }
    void SetForceOutput(int index) { TriggerOutput(index); }
    std::vector<std::unique_ptr<AVOutputType>> outputs;
    KSPath includePath;
    bool enabled = true;
};

} // namespace Tessim
