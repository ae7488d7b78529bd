/*
 * Runs the basic built-in commands and registers them with the command manager. A command arrives
 * through its row in the table, reads its options from the children of the argument node and acts
 * on property nodes, subsystems or files. Property paths are looked up under the root handed to
 * the command, or in the global tree when there is none. File commands pass the path whitelist
 * before a file is opened. Nothing is kept here between calls: state lives in the property tree
 * and the subsystems. The global state must exist before registration, since its root becomes the
 * manager's implicit root.
 */
#include "src/Main/builtin_commands.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/command_guard.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/http_service.hpp"
#include "src/Main/saved_flight.hpp"
#include "src/Main/scene_services.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/views.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Main/xml_request.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/io/http_client.hpp"
#include "keelson/math/random.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>

namespace {

using Node = KSPropertyNode;

// ---- Argument helpers ---------------------------------------------------------------------

Node* resolveProperty(const Node* arg, Node* root, int index)
{
    // An argument without the wanted property[index] falls back to the path /null, and the lookup
    // creates what is missing. A forgotten property therefore reads and writes the /null node
    // instead of giving the callers a null pointer.
    const std::string path = arg->getStringValue("property[" + std::to_string(index) + "]", "/null");
    Node* node = root ? root->getNode(path, true) : nullptr;
    return node ? node : avGetNode(path, true);
}

Node* resolveTargetProperty(const Node* arg, Node* root) { return resolveProperty(arg, root, 0); }
Node* resolveSecondProperty(const Node* arg, Node* root) { return resolveProperty(arg, root, 1); }

// The argument node as the commands that write into it see it (their `data` or
// `property` results).
Node* writable(const Node* arg) { return const_cast<Node*>(arg); }

std::string withExtension(const std::string& file, const std::string& extension)
{
    // The extension is appended, never swapped: with "sav", "trip" becomes "trip.sav" and
    // "trip.xml" becomes "trip.xml.sav".
    return KSPath(file).extension() == extension ? file : file + "." + extension;
}

// ---- Property commands ------------------------------------------------------------------------

bool doPropertyToggle(const Node* arg, Node* root)
{
    Node* target = resolveTargetProperty(arg, root);
    return target->setBoolValue(!target->getBoolValue());
}

// A value child of the argument wins; only without one is property[1] read as the source. The
// value travels as text.
bool doPropertyAssign(const Node* arg, Node* root)
{
    Node* target = resolveTargetProperty(arg, root);
    const Node* source = arg->getChild("value");
    if (!source)
        source = resolveSecondProperty(arg, root);
    if (!source)
        return false;
    return target->setUnspecifiedValue(std::string(source->getStringValue()));
}

bool doPropertySwap(const Node* arg, Node* root)
{
    Node* a = resolveTargetProperty(arg, root);
    Node* b = resolveSecondProperty(arg, root);
    // Both texts are copied before either node is written, otherwise the second write would put
    // back the value just assigned. If the first node refuses its new text, the second is left as
    // it was.
    const std::string aText = a->getStringValue();
    const std::string bText = b->getStringValue();
    return a->setUnspecifiedValue(bText) && b->setUnspecifiedValue(aText);
}

bool adjustOrMultiply(const Node* arg, Node* root, bool multiply)
{
    Node* target = resolveTargetProperty(arg, root);
    double kept = 0, modifiable = 0;
    avSplitByMask(target->getDoubleValue(), arg->getStringValue("mask", "all"), kept, modifiable);
    if (multiply) {
        modifiable *= arg->getDoubleValue("factor", 1.0);
    } else {
        // A step that is given replaces offset times factor entirely. Without it, offset 2 and
        // factor 0.5 add 1.
        const double step = arg->hasValue("step") ? arg->getDoubleValue("step", 0.0)
                                                  : arg->getDoubleValue("offset", 0.0) * arg->getDoubleValue("factor", 1.0);
        modifiable += step;
    }
    // Bounds apply to the modifiable part, not to the whole value. With mask "decimal", min 0, max
    // 1 and wrap, 3.75 plus 0.5 gives 1.25, which wraps to 0.25, so the property becomes 3.25.
    modifiable = avApplyBounds(modifiable, arg);
    target->setDoubleValue(kept + modifiable);
    return true;
}

bool doPropertyAdjust(const Node* arg, Node* root) { return adjustOrMultiply(arg, root, false); }
bool doPropertyMultiply(const Node* arg, Node* root) { return adjustOrMultiply(arg, root, true); }

// Maps an input setting, such as an axis position, to (shaped setting + offset) * factor. Even
// powers get the sign of the setting back, so both directions stay distinct: setting -0.5 with
// power 2, offset 1 and factor 2 gives (-0.25 + 1) * 2 = 1.5.
bool doPropertyScale(const Node* arg, Node* root)
{
    Node* target = resolveTargetProperty(arg, root);
    const double setting = arg->getDoubleValue("setting", 0.0);
    const double offset = arg->getDoubleValue("offset", 0.0);
    const double factor = arg->getDoubleValue("factor", 1.0);
    // The squared flag only supplies the default: an explicit power overrides it.
    const int power = arg->getIntValue("power", arg->getBoolValue("squared", false) ? 2 : 1);
    const double sign = setting < 0 ? -1.0 : 1.0;
    double s = 0;
    switch (power) {
    case 1: s = setting; break;
    case 2: s = setting * setting * sign; break;
    case 3: s = setting * setting * setting; break;
    case 4: s = setting * setting * setting * setting * sign; break;
    // Powers without a case of their own go through pow. Odd ones already carry the sign of the
    // setting, even ones need it restored.
    default: {
        const double p = std::pow(setting, static_cast<double>(power));
        s = power % 2 != 0 ? p : p * sign;
    }
    }
    return target->setDoubleValue((s + offset) * factor);
}

// The target's type decides how both sides are read, so numbers match by value and not by
// spelling: a double target of 1.5 equals a candidate written "1.50". Float targets are compared
// as floats because 0.1 stored as a float differs from 0.1 as a double. Types without a case are
// compared as text.
bool valuesEqualByType(const Node* target, const Node* candidate)
{
    switch (target->getType()) {
    case Node::BOOL:
        return target->getBoolValue() == candidate->getBoolValue();
    case Node::INT:
        return target->getIntValue() == candidate->getIntValue();
    case Node::LONG:
        return target->getLongValue() == candidate->getLongValue();
    case Node::FLOAT:
        return target->getFloatValue() == candidate->getFloatValue();  // false for NaN
    case Node::DOUBLE:
        return target->getDoubleValue() == candidate->getDoubleValue();
    default:
        return std::string(target->getStringValue()) == candidate->getStringValue();
    }
}

// Finds the current value in the list and moves by offset, which may be negative. The first equal
// entry decides the position, so duplicates cut the cycle short: in the list a, b, a, c the values
// alternate between a and b and never reach c.
bool doPropertyCycle(const Node* arg, Node* root)
{
    Node* target = resolveTargetProperty(arg, root);
    const PropertyList values = arg->getChildren("value");
    const bool wrap = arg->getBoolValue("wrap", true);
    const int offset = arg->getIntValue("offset", 1);
    const int64_t n = static_cast<int64_t>(values.size());
    if (n == 0) {
        KS_LOG(KS_GENERAL, KS_ALERT, "No values for property-cycle");
        return false;
    }
    // A target that matches no entry gets the first one, whatever the offset is.
    int64_t chosen = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (valuesEqualByType(target, values[i].get())) {
            const int64_t c = i + offset;
            // C++ remainders keep the sign of the dividend, hence the added n. With three values,
            // position 0 and offset -1: -1 % 3 is -1, plus 3 is 2, the last entry. Without wrap
            // the position stops at either end. The 64-bit type keeps position plus offset from
            // overflowing.
            chosen = wrap ? ((c % n) + n) % n : std::clamp<int64_t>(c, 0, n - 1);
            break;
        }
    }
    target->setUnspecifiedValue(std::string(values[chosen]->getStringValue()));
    return true;
}

bool doPropertyRandomize(const Node* arg, Node* root)
{
    Node* target = resolveTargetProperty(arg, root);
    const double min = arg->getDoubleValue("min", DBL_MIN);
    const double max = arg->getDoubleValue("max", DBL_MAX);
    target->setDoubleValue(ksRandom() * (max - min) + min);
    return true;
}

// Starts an animation of the target through a list of values, each with either a time or a rate;
// giving both kinds is refused. The values come from the value children or, when there are none,
// from the properties after the first, which is the target itself. There must be exactly as many
// values as times or rates.
bool doPropertyInterpolate(const Node* arg, Node* root)
{
    Node* target = resolveTargetProperty(arg, root);
    if (!target)
        return false;
    const PropertyList times = arg->getChildren("time");
    const PropertyList rates = arg->getChildren("rate");
    if (!times.empty() && !rates.empty())
        return false;
    const size_t count = !times.empty() ? times.size() : rates.size();

    PropertyList targets = arg->getChildren("value");
    if (targets.empty()) {
        const PropertyList properties = arg->getChildren("property");
        if (properties.size() != count + 1)
            return false;
        for (size_t i = 1; i < properties.size(); ++i) {
            // Source properties are looked up in the global tree without being created, so a
            // misspelled path fails here rather than animating toward an empty new node.
            Node* node = avGetNode(properties[i]->getStringValue(), false);
            if (!node) {
                KS_LOG(KS_GENERAL, KS_ALERT, "property-interpolate: no property " << properties[i]->getStringValue());
                return false;
            }
            targets.emplace_back(node);
        }
    }
    if (targets.size() != count)
        return false;

    std::vector<double> durations;
    // Rates are turned into durations segment by segment, each starting where the one before
    // ended. From 0 to 10 at rate 5 takes 2, then from 10 to 4 at rate 3 takes another 2. The sign
    // of a rate does not matter.
    double previous = target->getDoubleValue();
    for (size_t i = 0; i < count; ++i) {
        if (!times.empty()) {
            durations.push_back(times[i]->getDoubleValue());
            continue;
        }
        const double rate = rates[i]->getDoubleValue();
        const double next = targets[i]->getDoubleValue();
        // A zero rate would divide by zero and an infinite or NaN rate has no usable duration, so
        // the whole command is given up before any animation starts.
        if (rate == 0 || !std::isfinite(rate)) {
            KS_LOG(KS_GENERAL, KS_ALERT, "property-interpolate: a rate of " << rate << " never arrives");
            return false;
        }
        durations.push_back(std::fabs((next - previous) / rate));
        previous = next;
    }
    return target->interpolate(arg->getStringValue("type", "numeric"), targets, durations,
                               arg->getStringValue("easing", "linear"));
}

// ---- Simulation control ---------------------------------------------------------------------

AVReplayControl* replayControl() { return dynamic_cast<AVReplayControl*>(theGlobalState->getSubsystem("replay")); }

// Logs under the command's name when replay is missing and returns null. The callers test the
// pointer before using it, so their command then answers false.
AVReplayControl* requireReplay(const char* command)
{
    AVReplayControl* replay = replayControl();
    if (!replay)
        KS_LOG(KS_GENERAL, KS_ALERT, command << ": replay subsystem not running");
    return replay;
}

bool doNull(const Node*, Node*) { return true; }

// The cast also gives null when a subsystem is registered under the name but does not implement
// the handler interface, so both cases end in the same message.
bool doEmber(const Node* arg, Node* root)
{
    auto* scripts = dynamic_cast<AVScriptCommandHandler*>(theGlobalState->getSubsystem("ember"));
    if (!scripts) {
        KS_LOG(KS_GUI, KS_ALERT, "do_ember command: Ember subsystem not found");
        return false;
    }
    return scripts->handleCommand(arg, root);
}

// Toggles the pause unless the arguments force a direction; when both are forced, playing wins.
bool doPause(const Node* arg, Node*)
{
    const bool forcePause = arg->getBoolValue("force-pause", false);
    const bool forcePlay = arg->getBoolValue("force-play", false);
    // One frozen flag is enough to count as paused, and so is a missing one. Both flags are then
    // written together, which brings them back in step.
    const bool paused = avGetBool("/sim/freeze/master", true) || avGetBool("/sim/freeze/clock", true);
    const bool resume = forcePlay ? true : forcePause ? false : paused;
    AVReplayControl* replay = replayControl();
    // Resuming during a replay has to go through the replay subsystem, which clears the freeze
    // flags itself. In all other cases, including a pause during replay, the flags are set here.
    if (resume && avGetInt("/sim/freeze/replay-state", 0) > 0 && replay) {
        replay->start(false);
    } else {
        avSetBool("/sim/freeze/master", !resume);
        avSetBool("/sim/freeze/clock", !resume);
    }
    avSceneServices().syncPauseMessage();
    return true;
}

bool doReplay(const Node*, Node*)
{
    AVReplayControl* replay = requireReplay("replay");
    return replay && replay->start(false);
}

bool doSaveTape(const Node* arg, Node*)
{
    AVReplayControl* replay = requireReplay("save-tape");
    return replay && replay->saveTape(arg);
}

bool doLoadTape(const Node* arg, Node*)
{
    AVReplayControl* replay = requireReplay("load-tape");
    return replay && replay->loadTape(arg);
}

// The view being left gets its heading offset cleared first, while it is still the current one;
// after the step, current_view would refer to another view.
bool nextOrPreviousView(bool next)
{
    AVViewMgrInterface* views = theGlobalState->getViewManager();
    if (!views)
        return false;
    if (AVViewInterface* view = views->current_view())
        view->setHeadingOffset_deg(0);
    if (next)
        views->step_next_view();
    else
        views->step_prev_view();
    return true;
}

bool doViewCycle(const Node*, Node*) { return nextOrPreviousView(true); }

// Setter tied to /command/view/next. Only writing true steps the view, so a binding that writes
// false on release does not step a second time.
void setViewNext(bool value)
{
    if (value)
        nextOrPreviousView(true);
}

void setViewPrev(bool value)
{
    if (value)
        nextOrPreviousView(false);
}

bool doDataLoggingCommit(const Node*, Node*)
{
    KSSubsystem* logger = theGlobalState->getSubsystem("logger");
    if (!logger) {
        KS_LOG(KS_GENERAL, KS_ALERT, "data-logging-commit: logger subsystem not running");
        return false;
    }
    logger->reinit();
    return true;
}

bool doLogLevel(const Node* arg, Node*)
{
    // The level is the argument node's own value, not that of a child, and the class mask is set
    // to all classes along with it.
    ksLogStream().setLogLevels(KS_ALL, static_cast<int32_t>(arg->getIntValue()));
    return true;
}

bool doProfiler(const Node*, Node*)
{
    KS_LOG(KS_GENERAL, KS_WARN, "No profiling support! Install gperftools and reconfigure/rebuild vanesim.");
    return false;
}

// ---- Saved flights and property-list files ----------------------------------------------------

bool doLoad(const Node* arg, Node*)
{
    const KSPath path(withExtension(arg->getStringValue("file", "vanesim.sav"), "sav"));
    // From here on the file is opened through the path the whitelist returned, not the one asked
    // for; a null path means refusal. The requested path is kept for messages.
    const KSPath allowed = avValidatePath(path, false);
    if (allowed.isNull()) {
        KS_LOG(KS_IO, KS_ALERT, "load: reading '" << path.utf8Str() << "' denied (unauthorized access)");
        return false;
    }
    ks_ifstream input(allowed, std::ios::in | std::ios::binary);
    if (!input.is_open() || !avLoadFlight(input)) {
        KS_LOG(KS_INPUT, KS_WARN, "Cannot load flight from " << path);
        return false;
    }
    input.close();
    KS_LOG(KS_INPUT, KS_INFO, "Restored flight from " << path);
    return true;
}

bool doSave(const Node* arg, Node*)
{
    const KSPath path(withExtension(arg->getStringValue("file", "vanesim.sav"), "sav"));
    const KSPath allowed = avValidatePath(path, true);
    if (allowed.isNull()) {
        KS_LOG(KS_IO, KS_ALERT, "save: writing '" << path.utf8Str() << "' denied (unauthorized access)");
        return false;
    }
    const bool writeAll = arg->getBoolValue("write-all", false);
    KS_LOG(KS_INPUT, KS_INFO, "Saving flight");
    ks_ofstream output(allowed, std::ios::out | std::ios::trunc | std::ios::binary);
    if (output.is_open() && avSaveFlight(output, writeAll)) {
        // Buffered data may reach the disk only on closing, so a full disk can show up this late.
        // The stream is tested after the close, and success is reported only then.
        output.close();
        if (output) {
            KS_LOG(KS_INPUT, KS_INFO, "Saved flight to " << path);
            return true;
        }
    }
    KS_LOG(KS_INPUT, KS_ALERT, "Cannot save flight to " << path);
    return false;
}

// The file of airport data named `kind` for the airport, looked up under the Airports
// folder of each scenery folder as I/C/A/ICAO.kind; null when none exists.
KSPath findAirportDataFile(const std::string& icao, const std::string& kind)
{
    // The first three characters name the nested folders below, so a shorter identifier has no
    // location. Only letters and digits are accepted, which keeps separators and dots from the
    // identifier out of the path. The cast is needed because isalnum is undefined for negative
    // char values.
    if (icao.size() < 3)
        return {};
    for (char c : icao)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return {};
    // For EDDF, both "groundnet" and "groundnet.xml" lead to Airports/E/D/D/EDDF.groundnet.xml.
    // The scenery folders are tried in their order and the first that has the file wins.
    const std::string suffix = KSPath(kind).extension() == "xml" ? kind : kind + ".xml";
    const std::string relative = std::string("Airports/") + icao[0] + "/" + icao[1] + "/" + icao[2] + "/" + icao + "." + suffix;
    for (const KSPath& folder : theGlobalState->getSceneryPaths()) {
        const KSPath candidate = folder / relative;
        if (candidate.exists())
            return candidate;
    }
    return {};
}

// Finds the file in one of three ways: an airport identifier selects airport data in the scenery
// folders, an absolute path is taken as it is, and any other name goes through the resource
// lookup. With quiet set, missing files are not logged, while refusals and read errors drop to
// developer warnings.
bool doLoadXml(const Node* arg, Node*)
{
    const std::string filename = arg->getStringValue("filename", "");
    if (filename.empty())
        return false;
    const bool quiet = arg->getBoolValue("quiet", false);
    const std::string icao = arg->getStringValue("icao", "");
    KSPath path(withExtension(filename, "xml"));

    if (!icao.empty()) {
        const KSPath found = findAirportDataFile(icao, path.utf8Str());
        if (found.isNull()) {
            if (!quiet)
                KS_LOG(KS_IO, KS_INFO, "loadxml: failed to find airport data for " << path << " at ICAO:" << icao);
            return false;
        }
        path = found;
    } else if (!path.isAbsolute()) {
        const KSPath resolved = theGlobalState->resolveResourcePath(path.utf8Str());
        if (resolved.isNull()) {
            if (!quiet)
                KS_LOG(KS_IO, KS_ALERT, "loadxml: Cannot find XML property file '" << path.utf8Str() << "'.");
            return false;
        }
        path = resolved;
    }

    if (!path.exists()) {
        if (!quiet)
            KS_LOG(KS_IO, KS_WARN, "loadxml: no such file:" << path);
        return false;
    }
    // The whitelist check comes after the lookups so that it judges the file that will really be
    // read, not the name given in the arguments.
    const KSPath allowed = avValidatePath(path, false);
    if (allowed.isNull()) {
        KS_LOG(KS_IO, quiet ? KS_DEV_WARN : KS_ALERT,
               "loadxml: reading '" << path.utf8Str() << "' denied (unauthorized directory - authorization no longer "
                                       "follows symlinks; to authorize reading additional directories, pass "
                                       "them to --allow-ember-read)");
        return false;
    }

    // Without a targetnode the contents land in the argument's own data child, where the caller
    // can pick them up after the command.
    Node* target = arg->hasValue("targetnode") ? avGetNode(arg->getStringValue("targetnode", ""), true)
                                               : writable(arg)->getNode("data", true);
    try {
        readProperties(allowed, target, KSPropertyNode::READ, false);
    } catch (const ks_exception& e) {
        KS_LOG(KS_IO, quiet ? KS_DEV_WARN : KS_WARN, "loadxml exception: " << e.getFormattedMessage());
        return false;
    }
    return true;
}

bool doSaveXml(const Node* arg, Node*)
{
    const std::string filename = arg->getStringValue("filename", "");
    if (filename.empty())
        return false;
    const KSPath path(withExtension(filename, "xml"));
    const KSPath allowed = avValidatePath(path, true);
    if (allowed.isNull()) {
        KS_LOG(KS_IO, KS_ALERT,
               "savexml: writing to '" << path.utf8Str() << "' denied (unauthorized directory - authorization no longer follows symlinks)");
        return false;
    }
    // A named source node is created when missing, but the argument's data child is only looked
    // up; without either there is nothing to write and the command fails.
    const Node* source = arg->hasValue("sourcenode") ? avGetNode(arg->getStringValue("sourcenode", ""), true)
                                                     : arg->getChild("data");
    if (!source)
        return false;
    try {
        writeProperties(allowed, source, true, KSPropertyNode::ARCHIVE);
    } catch (const ks_exception& e) {
        KS_LOG(KS_IO, KS_WARN, "savexml: " << e.getFormattedMessage());
        return false;
    }
    return true;
}

// Hands a remote XML request to the HTTP service. True means the request was passed on, not that
// the fetch worked: the outcome is left to the complete, failure and status nodes.
bool doXmlHttpRequest(const Node* arg, Node*)
{
    AVHTTPService* http = avHTTPService();
    if (!http) {
        KS_LOG(KS_IO, KS_ALERT, "xmlhttprequest: HTTP client not running");
        return false;
    }
    const std::string url = arg->getStringValue("url", "");
    if (url.empty())
        return false;
    // The scheme is checked before any node is created, so a refused address leaves the property
    // tree untouched.
    if (!HTTP::Client::isAllowedScheme(HTTP::Request::schemeOf(url))) {
        KS_LOG(KS_IO, KS_ALERT, "xmlhttprequest: only http and https addresses are fetched, not '" << url << "'");
        return false;
    }
    Node* target = arg->hasValue("targetnode") ? avGetNode(arg->getStringValue("targetnode", ""), true)
                                               : writable(arg)->getNode("data", true);
    KSSharedPtr<RemoteXMLRequest> request(new RemoteXMLRequest(url, target));
    if (const Node* body = arg->getChild("body"))
        request->setBodyData(body);
    if (arg->hasValue("complete"))
        request->setCompleteNode(avGetNode(arg->getStringValue("complete", ""), true));
    if (arg->hasValue("failure"))
        request->setFailureNode(avGetNode(arg->getStringValue("failure", ""), true));
    if (arg->hasValue("status"))
        request->setStatusNode(avGetNode(arg->getStringValue("status", ""), true));
    // The body and the result nodes must be attached before this call, since the service takes
    // over the request from here.
    http->makeRequest(request);
    return true;
}

// ---- Table ------------------------------------------------------------------------------------

} // namespace

// Each handler is a template argument of the guard, which yields a plain function pointer of the
// row's type. A handler entered without the guard would lose its protection against exceptions.
// The null row must stay last, because registration loops until it meets a null name.
const AVCommandRow kBuiltinCommands[] = {
    {"null", avGuardedCommand<doNull>},
    {"ember", avGuardedCommand<doEmber>},
    {"pause", avGuardedCommand<doPause>},
    {"load", avGuardedCommand<doLoad>},
    {"save", avGuardedCommand<doSave>},
    {"save-tape", avGuardedCommand<doSaveTape>},
    {"load-tape", avGuardedCommand<doLoadTape>},
    {"view-cycle", avGuardedCommand<doViewCycle>},
    {"property-toggle", avGuardedCommand<doPropertyToggle>},
    {"property-assign", avGuardedCommand<doPropertyAssign>},
    {"property-adjust", avGuardedCommand<doPropertyAdjust>},
    {"property-multiply", avGuardedCommand<doPropertyMultiply>},
    {"property-swap", avGuardedCommand<doPropertySwap>},
    {"property-scale", avGuardedCommand<doPropertyScale>},
    {"property-cycle", avGuardedCommand<doPropertyCycle>},
    {"property-randomize", avGuardedCommand<doPropertyRandomize>},
    {"property-interpolate", avGuardedCommand<doPropertyInterpolate>},
    {"data-logging-commit", avGuardedCommand<doDataLoggingCommit>},
    {"log-level", avGuardedCommand<doLogLevel>},
    {"replay", avGuardedCommand<doReplay>},
    {"loadxml", avGuardedCommand<doLoadXml>},
    {"savexml", avGuardedCommand<doSaveXml>},
    {"xmlhttprequest", avGuardedCommand<doXmlHttpRequest>},
    {"profiler-start", avGuardedCommand<doProfiler>},
    {"profiler-stop", avGuardedCommand<doProfiler>},
    {nullptr, nullptr},
};

// The two parts always come from the same truncation, so they add up to the value again and share
// its sign: -3.7 splits into -3 and -0.7. Flooring negative numbers would give -4 and 0.3 instead.
void avSplitByMask(double value, const std::string& mask, double& kept, double& modifiable)
{
    const double integerPart = value < 0 ? std::ceil(value) : std::floor(value);
    if (mask == "integer") {
        modifiable = integerPart;
        kept = value - integerPart;
    } else if (mask == "decimal") {
        kept = integerPart;
        modifiable = value - integerPart;
    } else {
        if (mask != "all")
            KS_LOG(KS_GENERAL, KS_ALERT, "Bad value " << mask << " for mask;" << " assuming 'all'");
        kept = 0;
        modifiable = value;
    }
}

// Wrapping treats max as the same point as min, so a result equal to max becomes min; plain
// clamping keeps max. Either bound may be given alone, but wrap needs both. A NaN fails the finite
// test and both comparisons and comes back unchanged.
double avApplyBounds(double x, const KSPropertyNode* arg)
{
    const KSPropertyNode* min = arg->getChild("min");
    const KSPropertyNode* max = arg->getChild("max");
    if (min && max && arg->getBoolValue("wrap", false)) {
        const double lo = min->getDoubleValue();
        const double hi = max->getDoubleValue();
        const double resolution = arg->getDoubleValue("resolution", 0.0);
        // Wrapping needs a range of positive width (of at least one step) and a finite
        // value; without them the bounds only clamp, below. The remainder is taken in one
        // step rather than by repeated subtraction, which never ends for values far out.
        if (hi > lo && std::isfinite(x) && std::isfinite(hi - lo)) {
            // With a resolution the value also snaps to the nearest step counted from min. For min
            // 0, max 10 and resolution 0.5 the span is 20 steps: 10.2 rounds to step 20 and wraps
            // to 0, while -0.5 is step -1, which becomes step 19, or 9.5.
            if (resolution > 0) {
                const double span = std::floor((hi - lo) / resolution + 0.5);
                double steps = std::floor((x - lo) / resolution + 0.5);
                if (span >= 1 && std::isfinite(steps)) {
                    steps -= span * std::floor(steps / span);
                    // Guards against rounding in the division for very large step counts, which
                    // could leave the remainder at the full span.
                    if (steps >= span)
                        steps -= span;
                    return steps * resolution + lo;
                }
            } else {
                const double width = hi - lo;
                // fmod keeps the sign of its first operand, so values below min need one width
                // added: for 0 to 360, -10 stays -10 and then becomes 350.
                x = lo + std::fmod(x - lo, width);
                if (x < lo)
                    x += width;
                // Adding the width to a tiny negative remainder can round to exactly max, which
                // belongs to min in a wrapped range.
                if (x >= hi)
                    x -= width;
                return x;
            }
        }
    }
    if (min && x < min->getDoubleValue())
        return min->getDoubleValue();
    if (max && x > max->getDoubleValue())
        return max->getDoubleValue();
    return x;
}

// A failed tie is only logged: the node has been created by then and stays in the tree without the
// accessors.
void avTie(const std::string& path, bool (*getter)(), void (*setter)(bool), bool useDefault)
{
    KSPropertyNode* node = avGetNode(path, true);
    if (!node->tie(KSRawValueFunctions<bool>(getter, setter), useDefault))
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "Failed to tie property " << path << " to functions");
}

// Meant to run once, because the second registration of a name throws. The table's strings and
// handlers are static, so the rows outlive the registration.
void avRegisterBasicCommands()
{
    KSCommandMgr* commands = KSCommandMgr::instance();
    commands->setImplicitRoot(theGlobalState->getPropRoot());
    KS_LOG(KS_GENERAL, KS_BULK, "Initializing basic built-in commands:");
    for (const AVCommandRow* row = kBuiltinCommands; row->name; ++row) {
        KS_LOG(KS_GENERAL, KS_BULK, "  " << row->name);
        commands->addCommandObject(row->name, std::make_unique<KSCommandMgr::FunctionCommand>(row->handler));
    }
    avTie("/command/view/next", nullptr, setViewNext);
    avTie("/command/view/prev", nullptr, setViewPrev);
    // The value is written before the attributes are narrowed to reading; in the reverse order the
    // node would refuse the write.
    KSPropertyNode* profiler = theGlobalState->getPropRoot()->getNode("/sim/debug/profiler-available", true);
    profiler->setBoolValue(false);
    profiler->setAttributes(KSPropertyNode::READ);
}
