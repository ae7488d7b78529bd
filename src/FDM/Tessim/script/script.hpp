#pragma once
// AVScript: a run script drives a Tessim run without the simulator. It names the aircraft and
// the initialization file, sets the start and end time and the time step, declares properties
// of its own, and holds events: when an event's condition becomes true it sets properties at
// once or gradually (step, ramp, exponential approach), after an optional delay, and may print
// a notification with chosen values, also as a KML placemark.
//
// The executive steps it once per frame after advancing the time; Step returning false ends
// the run (past the end time, or the script stopped on an error).
//
// Loading the aircraft and the initial condition are the executive's: it hands its loaders in
// (SetLoaders). Script paths resolve against the executive's root folder, then through the
// host's resource look-up; outputs of a script obey the data streams' settings.
//
// Errors: a malformed script is refused at load with its location (a "set" needs a value or a
// function); an error while running (a target property that does not exist, a failing
// function) stops the script with its message and never leaves the frame.
// Threads: the executive's thread.

#include "keelson/misc/path.hpp"
#include "src/FDM/Tessim/math/condition.hpp"
#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/xml/declared_properties.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tessim {

class AVFDMExec;
class AVInput;
class AVOutput;
class AVPropertyManager;

class AVScript : public AVTesBase
{
public:
    enum ScriptActionKind { FG_RAMP = 1, FG_STEP = 2, FG_EXP = 3 };
    enum ScriptValueKind { FG_VALUE = 1, FG_DELTA = 2, FG_BOOL = 3 };

    /// What the executive lends the script for loading.
    struct Loaders {
        std::function<bool(const std::string& aircraft)> loadModel;
        std::function<bool(const KSPath& initFile)> loadInitialCondition;
        AVInput* input = nullptr;
        AVOutput* output = nullptr;
    };

    explicit AVScript(AVFDMExec* exec);
    ~AVScript() override;
    AVScript(const AVScript&) = delete;
    AVScript& operator=(const AVScript&) = delete;

    void SetLoaders(Loaders loaders) { this->loaders = std::move(loaders); }
    /// Loads the script, then the aircraft, initial condition, inputs and outputs it names.
    bool ReadScript(const KSPath& script, double deltaT = 0.0, const KSPath& initFile = KSPath());
    /// One frame of event processing.
    bool Step();
    void Rewind();
    void PrintSummary() const;

    const std::string& GetName() const { return scriptName; }
    double GetStartTime() const { return startTime; }
    double GetEndTime() const { return endTime; }
    size_t NumEvents() const { return events.size(); }
    /// Why the script stopped while running (empty while it runs).
    const std::string& GetError() const { return error; }

private:
    struct Setting {
        KSPropertyNode_ptr target;
        std::string targetName;
        int action = FG_STEP;
        int valueKind = FG_VALUE;
        double setValue = 0.0;
        double tc = 1.0;
        double newValue = 0.0;
        double oldValue = 0.0;
        double valueSpan = 0.0;
        bool transiting = false;
        AVFunction_ptr function;
    };
    struct ScriptEvent {
        std::unique_ptr<AVCondition> condition;
        bool persistent = false;
        bool continuous = false;
        bool triggered = false;
        bool notify = false;
        bool notifyKML = false;
        bool notified = false;
        double delay = 0.0;
        double startTime = 0.0;
        double timeSpan = 0.0;
        std::string name;
        std::string description;
        std::vector<Setting> sets;
        std::vector<AVParameter_ptr> notifyValues;
        std::vector<std::string> captions;
    };

    bool Fail(const std::string& message) const;
    KSPath Resolve(const KSPath& script) const;
    bool ReadEvent(Element* el);
    void StepEvent(size_t index, ScriptEvent& event, double t);
    void Notify(size_t index, const ScriptEvent& event, double t) const;

    AVFDMExec* FDMExec;
    AVPropertyManager* PropertyManager;
    Loaders loaders;
    std::string scriptName;
    double startTime = 0.0;
    double endTime = 0.0;
    std::vector<ScriptEvent> events;
    AVDeclaredProperties localProperties;
    std::string error;
};

} // namespace Tessim
