/*
 * Turns a script document into a list of events and plays that list against the property tree,
 * frame by frame. ReadScript must succeed first: it fixes the clock, has the lent loaders bring in
 * model and initial condition, and lets ReadEvent append one entry per event element. Step then
 * hands each event to StepEvent, which latches the trigger, records start and target values, and
 * writes them once the delay has passed. Load errors are printed through Fail; errors while
 * stepping are kept in a member that blocks further steps until Rewind clears it.
 */
#include "src/FDM/Tessim/script/script.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/strutils.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/host_hooks.hpp"
#include "src/FDM/Tessim/io/input.hpp"
#include "src/FDM/Tessim/io/output_type.hpp"
#include "src/FDM/Tessim/math/location.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace Tessim {

namespace {

constexpr double kRadToDeg = 57.29577951308232;

// Only the text is lowercased, so the searched word must be given in lower case. The match is on a
// substring: "FG_RAMP" and "ramp" both contain "ramp".
bool contains(const std::string& text, const char* what)
{
    return keelson::strutils::lowercase(text).find(what) != std::string::npos;
}

} // namespace

AVScript::AVScript(AVFDMExec* exec) : FDMExec(exec), PropertyManager(exec->GetPropertyManager())
{
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVScript" << std::endl;
}

AVScript::~AVScript()
{
    // Members are destroyed in reverse order of declaration, so without this the script's own
    // properties would go before the events. Clearing here releases conditions, functions and node
    // references first.
    events.clear();
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVScript" << std::endl;
}

// Returns false in every case, so a loading method can report and refuse in a single return
// statement.
bool AVScript::Fail(const std::string& message) const
{
    std::cerr << message << std::endl;
    return false;
}

// A relative path is tried under the root folder first, and the host's look-up is asked only if
// nothing exists there. When both come up empty the path is returned anyway, and ReadScript finds
// out by testing that it exists.
KSPath AVScript::Resolve(const KSPath& script) const
{
    KSPath path = script;
    if (!path.isAbsolute() && !FDMExec->GetRootDir().isNull())
        path = FDMExec->GetRootDir() / script.utf8Str();
    if (!path.exists() && HostHooks().resolveResource) {
        // The host receives the path as the caller wrote it, not the one joined to the root
        // folder.
        const KSPath found = HostHooks().resolveResource(script.utf8Str());
        if (!found.isNull())
            return found;
    }
    return path;
}

// The order of the steps matters: clock and time step are set before the model loads, the model
// comes before its initial condition, and the script's own properties come before the events that
// may refer to them. A deltaT of 0 means that the script's own step is used.
bool AVScript::ReadScript(const KSPath& script, double deltaT, const KSPath& initFileOverride)
{
    const KSPath path = Resolve(script);
    AVXMLParse parser;
    Element_ptr document;
    try {
        document = path.exists() ? LoadTessimDocument(path, parser, false) : Element_ptr();
    } catch (const ks_exception& e) {
        // A file that is no XML document is refused like a missing one, with the reader's message.
        return Fail(e.getFormattedMessage() + "\nFile: " + script.utf8Str() + " could not be loaded.");
    }
    if (!document)
        return Fail("File: " + script.utf8Str() + " could not be loaded.");
    if (document->GetName() != "runscript")
        return Fail("File: " + script.utf8Str() + " is not a script file");
    try {
        scriptName = document->GetAttribute("name");
        Element* run = document->FindChild("run");
        if (!run)
            return Fail("No \"run\" element found in script.");
        startTime = run->HasAttribute("start") ? run->GetAttributeNumber("start") : 0.0;
        // The executive and the ground callback each hold a time, so both are set to the script's
        // start. Rewind repeats the same pair.
        FDMExec->SetSimTime(startTime);
        if (FDMExec->GetGroundCallback())
            FDMExec->GetGroundCallback()->SetTime(startTime);
        if (!run->HasAttribute("end"))
            return Fail("An end time (duration) for the script must be specified in the script <run> element.");
        endTime = run->GetAttributeNumber("end");
        double dt = deltaT;
        if (dt != 0.0) {
            std::cout << "\nOverriding simulation step size from the command line. New step size is: " << dt
                      << " seconds (" << 1.0 / dt << " Hz)\n"
                      << std::endl;
        } else {
            dt = run->GetAttributeNumber("dt");
        }
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // steps. It covers the override as well as the script's value, and protects the divisions
        // by dt further on.
        if (!(dt > 0.0) || !std::isfinite(dt))
            return Fail(run->SourceLocation() + "The time step of a script must be a positive number of seconds.");
        FDMExec->SetDeltaT(dt);
        // Step ends the run when the time exceeds endTime, so the margin lets the frame at the end
        // time run despite rounding in the summed time. With end 10 and dt 0.1 the limit is
        // 10.099: the frame at 10.0 runs, the one at 10.1 does not. GetEndTime and the summary
        // give this extended value.
        endTime += 0.99 * dt;

        Element* use = document->FindChild("use");
        if (!use)
            return Fail("No \"use\" directives in the script file.");
        const std::string aircraft = use->GetAttribute("aircraft");
        if (aircraft.empty())
            return Fail("Aircraft must be specified in use element.");
        // An unset loader skips this step, and likewise for the initial condition. Inputs and
        // outputs differ: an element of that kind without a loader refuses the script.
        if (loaders.loadModel && !loaders.loadModel(aircraft))
            return false;
        std::string initFile = use->GetAttribute("initialize");
        if (!initFileOverride.isNull()) {
            std::cout << "\nThe initialization file specified in the script file (" << initFile
                      << ") has been overridden with a specified file (" << initFileOverride.utf8Str() << ")."
                      << std::endl;
            initFile = initFileOverride.utf8Str();
        }
        if (initFile.empty())
            return Fail("Initialization file must be specified in use element.");
        if (loaders.loadInitialCondition && !loaders.loadInitialCondition(KSPath::fromUtf8(initFile)))
            return Fail("Initialization unsuccessful");

        for (Element* el = document->FindChild("input"); el; el = document->FindNextChild("input"))
            if (!loaders.input || !loaders.input->Load(el))
                return false;
        for (Element* el = document->FindChild("output"); el; el = document->FindNextChild("output"))
            if (!loaders.output || !loaders.output->Load(el))
                return false;

        // Debug output is turned off while the properties are declared. The level has to be
        // restored on the exception path too, or the rest of the program would stay silent.
        const int16_t level = DebugLevel;
        DebugLevel = 0;
        try {
            localProperties.Load(run, PropertyManager, true);
        } catch (...) {
            DebugLevel = level;
            throw;
        }
        DebugLevel = level;

        for (Element* el = run->FindChild("event"); el; el = run->FindNextChild("event"))
            if (!ReadEvent(el))
                return false;
    } catch (const AVElementError& e) {
        return Fail(e.getFormattedMessage());
    } catch (const ks_exception& e) {
        return Fail(e.getFormattedMessage());
    }
    PrintSummary();
    return true;
}

// Builds the event in a local variable and appends it only when it is complete, so a refused event
// never reaches the list. Refusal takes two forms: a false return for a missing or bad condition,
// and an exception for a bad set, which ReadScript turns into a refusal.
bool AVScript::ReadEvent(Element* el)
{
    ScriptEvent event;
    event.name = el->GetAttribute("name");
    event.persistent = el->GetAttribute("persistent") == "true";
    event.continuous = el->GetAttribute("continuous") == "true";
    Element* condition = el->FindChild("condition");
    if (!condition)
        return Fail("No condition specified in script event " + event.name);
    try {
        event.condition = std::make_unique<AVCondition>(condition, PropertyManager);
    } catch (const AVElementError& e) {
        std::cout << "\n" << e.getFormattedMessage() << "\n" << std::endl;
        return false;
    }
    if (el->FindChild("delay"))
        event.delay = el->FindElementNumber("delay");
    if (Element* notify = el->FindChild("notify")) {
        event.notify = true;
        event.notifyKML = notify->GetAttribute("format") == "kml";
        if (Element* description = notify->FindChild("description"))
            event.description = description->GetDataLine();
        // notifyValues and captions are parallel: Notify pairs them by index, so each pass must
        // append to both or to neither.
        for (Element* p = notify->FindChild("property"); p; p = notify->FindNextChild("property")) {
            const std::string path = p->GetDataLine();
            if (p->HasAttribute("apply")) {
                auto f = FindAppliedTemplate(p, FDMExec);
                if (!f)
                    continue;  // nothing recorded, so later captions stay with their own values
                event.notifyValues.push_back(new AVFunctionValue(path, PropertyManager, f));
            } else {
                event.notifyValues.push_back(new AVPropertyValue(path, PropertyManager));
            }
            // Without a caption the property path serves as the label.
            const std::string caption = p->GetAttribute("caption");
            event.captions.push_back(caption.empty() ? path : caption);
        }
    }
    for (Element* s = el->FindChild("set"); s; s = el->FindNextChild("set")) {
        Setting set;
        set.targetName = s->GetAttribute("name");
        if (set.targetName.empty())
            throw s->Error("A set in script event " + event.name + " names no property.");
        // A property that does not exist yet leaves the target null and is no error here.
        // StepEvent looks it up when the event fires, so a property created after loading can
        // still be set.
        if (PropertyManager->HasNode(set.targetName))
            set.target = PropertyManager->GetNode(set.targetName);
        // A non-empty value attribute takes precedence; a function beside it is not read.
        if (!s->GetAttribute("value").empty()) {
            set.setValue = s->GetAttributeNumber("value");
        } else if (Element* function = s->FindChild("function")) {
            set.function = new AVFunction(FDMExec, function, "");
        } else {
            throw s->Error("The set of " + set.targetName + " in script event " + event.name +
                           " has neither a value nor a function.");
        }
        const std::string type = s->GetAttribute("type");
        set.valueKind = contains(type, "delta") ? FG_DELTA : contains(type, "bool") ? FG_BOOL : FG_VALUE;
        const std::string action = s->GetAttribute("action");
        // An action that is missing or matches none of the words counts as a step.
        set.action = contains(action, "ramp") ? FG_RAMP
                     : contains(action, "step") ? FG_STEP
                     : contains(action, "exp")  ? FG_EXP
                                                : FG_STEP;
        set.tc = s->GetAttribute("tc").empty() ? 1.0 : s->GetAttributeNumber("tc");
        // StepEvent divides by tc for ramps and exponentials, so it must be above zero there; the
        // negated test also catches NaN. A step does not use tc, hence the exception for it.
        if (!(set.tc > 0.0) && set.action != FG_STEP)
            throw s->Error("The time constant of a ramp or an exponential approach must be positive.");
        event.sets.push_back(std::move(set));
    }
    events.push_back(std::move(event));
    return true;
}

// Returns true while the run should go on. An error is sticky: after the frame that failed, each
// later call returns false at once.
bool AVScript::Step()
{
    if (!error.empty())
        return false;
    const double t = FDMExec->GetSimTime();
    if (t > endTime)
        return false;
    try {
        // Events run in the order of the script, so the writes of an earlier event are made before
        // the next condition is evaluated. An exception leaves the loop, and the remaining events
        // of that frame are skipped.
        for (size_t i = 0; i < events.size(); ++i)
            StepEvent(i, events[i], t);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (const std::string& text) {
        error = text;
    }
    if (!error.empty()) {
        std::cerr << "\nA problem occurred in the execution of the script. " << error
                  << "\nThe script " << scriptName << " stops here." << std::endl;
        return false;
    }
    return true;
}

// Works in two stages. The first watches the condition and, on the frame it becomes true, records
// what each setting starts from and aims at. The second writes values on this and later frames for
// as long as the event stays triggered.
void AVScript::StepEvent(size_t index, ScriptEvent& event, double t)
{
    if (event.condition->Evaluate()) {
        // The latch makes the capture happen once per firing. For an event neither persistent nor
        // continuous it is released only by Rewind, so such an event fires once and finishes its
        // ramp even if the condition turns false.
        if (!event.triggered) {
            for (Setting& set : event.sets) {
                if (!set.target) {
                    if (!PropertyManager->HasNode(set.targetName))
                        throw AVEvaluationError("No property, \"" + set.targetName + "\" is defined.");
                    set.target = PropertyManager->GetNode(set.targetName);
                }
                // Start values of all settings are read before the second stage writes any of
                // them. A function is evaluated here, at firing and not after the delay. Example:
                // a delta of 5 on a property at 20 gives newValue 25 and valueSpan 5.
                set.oldValue = set.target->getDoubleValue();
                if (set.function)
                    set.setValue = set.function->GetValue();
                set.newValue = set.valueKind == FG_DELTA ? set.oldValue + set.setValue : set.setValue;
                event.startTime = t + event.delay;
                set.valueSpan = set.newValue - set.oldValue;
                set.transiting = true;
            }
            // An event without settings acts when it fires.
            if (event.sets.empty())
                event.startTime = t + event.delay;
            event.triggered = true;
        }
    } else if (event.persistent || event.continuous) {
        // Re-arms the event for the next time the condition is true. It also makes the test below
        // return, so a pending delay or a ramp under way is dropped when the condition turns
        // false.
        event.triggered = false;
        event.notified = false;
    }
    // The comparison is strict, so an event without delay acts in the frame it fires. Fired at 10
    // with a delay of 2, it first writes in the frame at or after 12.
    if (!event.triggered || t < event.startTime)
        return;
    for (Setting& set : event.sets) {
        if (!set.transiting)
            continue;
        event.timeSpan = t - event.startTime;
        double value = set.newValue;
        switch (set.action) {
        // Here tc is the full duration. From 20 with a span of 5 and tc 2, one second in gives 1 /
        // 2 * 5 + 20 = 22.5. The first frame past tc writes newValue exactly and then ends the
        // transition, while a continuous event goes on writing it.
        case FG_RAMP:
            if (event.timeSpan <= set.tc)
                value = event.timeSpan / set.tc * set.valueSpan + set.oldValue;
            else if (!event.continuous)
                set.transiting = false;
            break;
        // Writes once and is done, unless the event is continuous: then it writes in each frame
        // while the condition holds, with a function evaluated afresh.
        case FG_STEP:
            if (event.continuous && set.function)
                value = set.function->GetValue();
            if (!event.continuous)
                set.transiting = false;
            break;
        // Approaches newValue without a fixed end, so transiting stays set and the property is
        // written in each frame while the event is triggered. From 20 with a span of 5, the value
        // after one tc is about 23.16.
        case FG_EXP:
            value = (1.0 - std::exp(-event.timeSpan / set.tc)) * set.valueSpan + set.oldValue;
            break;
        }
        set.target->setDoubleValue(value);
    }
    // Comes after the writes, so the printed values are read once the settings of this frame are
    // in place. The flag limits it to one notification per firing.
    if (event.notify && !event.notified) {
        Notify(index, event, t);
        event.notified = true;
    }
}

void AVScript::Notify(size_t index, const ScriptEvent& event, double t) const
{
    // The text is collected first and printed in one go, so a value that throws leaves no
    // half-written notification on the output.
    std::ostringstream out;
    if (event.notifyKML) {
        out << "\n<Placemark>\n"
            << "  <name> " << t << " seconds </name>\n"
            << "  <description>\n  <![CDATA[\n"
            << "  <b>" << event.name << " (Event " << index << ") executed at time: " << t << "</b><br/>\n";
        if (!event.description.empty())
            out << "    " << event.description << "\n";
        for (size_t j = 0; j < event.notifyValues.size(); ++j)
            out << "    " << event.captions[j] << " = " << event.notifyValues[j]->GetValue() << " <br/>\n";
        KSPropertyNode* root = FDMExec->GetPropertyRoot();
        const double lon = root->getDoubleValue("position/long-gc-rad");
        const double lat = root->getDoubleValue("position/lat-geod-rad");
        double altitude = 0.0;
        // Height above sea level is the vehicle's radius minus the sea level radius at the same
        // position, turned from feet into the metres KML expects: 1000 ft become 304.8. Without a
        // ground callback the altitude stays 0.
        if (AVGroundCallback* ground = FDMExec->GetGroundCallback()) {
            AVLocation here;
            here.SetPositionGeodetic(lon, lat, 0.0);
            altitude = (root->getDoubleValue("position/radius-to-vehicle-ft") - ground->SeaLevelRadiusAt(here)) * 0.3048;
        }
        out << "  ]]>\n  </description>\n  <Point>\n    <altitudeMode> absolute </altitudeMode>\n"
            << "    <extrude> 1 </extrude>\n"
            << "    <coordinates>" << lon * kRadToDeg << "," << lat * kRadToDeg << "," << altitude
            << "</coordinates>\n  </Point>\n</Placemark>\n\n";
    } else {
        out << "\n" << event.name << " (Event " << index << ") executed at time: " << t << "\n";
        if (!event.description.empty())
            out << "    " << event.description << "\n";
        for (size_t j = 0; j < event.notifyValues.size(); ++j)
            out << "    " << event.captions[j] << " = " << event.notifyValues[j]->GetValue() << "\n";
        out << "\n";
    }
    std::cout << out.str() << std::flush;
}

// Prepares the loaded script for another run without reading it again. The settings' transiting
// flags can stay as they are: nothing is written before an event triggers, and triggering sets
// them anew. Clearing the error lets Step work again.
void AVScript::Rewind()
{
    localProperties.RestoreInitialValues();
    FDMExec->SetSimTime(startTime);
    if (FDMExec->GetGroundCallback())
        FDMExec->GetGroundCallback()->SetTime(startTime);
    for (ScriptEvent& event : events) {
        event.triggered = false;
        event.notified = false;
        event.startTime = 0.0;
    }
    error.clear();
}

// Prints only when the lowest bit of DebugLevel is set. ReadScript calls it last, when the events
// are complete.
void AVScript::PrintSummary() const
{
    if (DebugLevel <= 0 || !(DebugLevel & 1))
        return;
    const double dt = FDMExec->GetDeltaT();
    std::ostringstream out;
    out << "\nScript: \"" << scriptName << "\"\n"
        << "  begins at " << startTime << " seconds and runs to " << endTime << " seconds with dt = "
        << std::setprecision(6) << dt << " (" << std::ceil(1.0 / dt) << " Hz)\n\n";
    for (size_t i = 0; i < events.size(); ++i) {
        const ScriptEvent& e = events[i];
        out << "Event " << i;
        if (!e.name.empty())
            out << " (" << e.name << ")";
        out << ":\n  "
            << (e.persistent   ? "Whenever triggered, executes once"
                : e.continuous ? "While true, always executes"
                               : "When first triggered, executes once");
        out << e.condition->PrintText("  ") << "\n  Actions taken";
        if (e.delay > 0.0)
            out << " (after a delay of " << e.delay << " secs)";
        out << ":\n    {";
        for (const Setting& s : e.sets) {
            if (s.target) {
                out << "\n      set " << GetPathWithoutPrefix(s.target.get(), "/fdm/tessim/") << " to ";
                // A function's setValue is 0 until the event first fires, which is how the summary
                // after loading tells it from a constant. A constant of 0 is still printed as a
                // number, since it has no function.
                if (s.setValue != 0.0 || !s.function)
                    out << s.setValue;
                else
                    out << "function value";
            } else {
                out << "\n      set " << s.targetName << " to function value (Late Bound)";
            }
            out << (s.valueKind == FG_DELTA ? " (delta" : " (constant");
            if (s.action == FG_RAMP)
                out << " via ramp with time constant " << s.tc << ")";
            else if (s.action == FG_STEP)
                out << " via step)";
            else
                out << " via exponential approach with time constant " << s.tc << ")";
        }
        out << "\n    }\n";
        if (e.notify && !e.notifyValues.empty()) {
            out << (e.notifyKML ? "  Notifications (KML Format):" : "  Notifications:") << "\n    {\n";
            for (const auto& v : e.notifyValues)
                if (auto* pv = dynamic_cast<AVPropertyValue*>(v.get()))
                    out << "      " << pv->GetReadableName() << "\n";
            out << "    }\n";
        }
        out << "\n";
    }
    std::cout << out.str() << std::flush;
}

} // namespace Tessim
