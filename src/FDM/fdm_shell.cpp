/*
 * Turns the text in /sim/flight-model into one running flight model and steps it, falling back to
 * the null model whenever the wanted one cannot be had. init builds the model without starting it;
 * update holds back the model's own init and bind until position and scenery are ready, then
 * passes in wind, atmosphere and AI wakes before stepping it. The NaN check that ends a step sets
 * _failureLatch, which makes update return at once until init clears it. Makers come from a table
 * keyed by kind, so they must be registered before init looks them up. reinit is shutdown,
 * restoring the saved /fdm values, then init, in that order.
 */
#include "src/FDM/fdm_shell.hpp"

#include "src/FDM/null_fdm.hpp"
#include "src/FDM/ufo.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/message_box.hpp"
#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/option_services.hpp"
#include "src/Main/standins.hpp"
#include "src/Time/model_rate.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <cmath>
#include <cstdlib>
#include <map>

namespace {

std::map<std::string, AVFlightModelMaker>& makers()
{
    // A function-local static is built on first use, so a registration that runs during static
    // initialisation of another object file still finds a constructed table.
    static std::map<std::string, AVFlightModelMaker> table;
    return table;
}

// Kinds whose models land with later work; until then the null model stands in.
const char* const kSelectable[] = {"heronsim", "tes", "ada", "acms", "balloon", "magic", "zelsim"};

KSSubsystemMgr::Registrant<FDMShell> registerShell(KSSubsystemMgr::FDM);

// The preserved state of /fdm: what can be read of it (a model's write-only commands, such
// as a request to trim, hold no state).
bool saveFdmState(const KSPropertyNode* fdm, KSPropertyNode* saved)
{
    return copyPropertiesIf(fdm, saved, [](const KSPropertyNode* n) { return n->getAttribute(KSPropertyNode::READ); });
}

} // namespace

// Keeps this object file (and so the registration above) in every program that links the
// library; the executable asks for it by name.
extern "C" void ks_link_fdm_shell_registration() {}

// A null maker may be stored, but createFlightModel treats it like a missing one and runs the null
// model.
void avRegisterFlightModel(const std::string& kind, AVFlightModelMaker maker) { makers()[kind] = maker; }

// The fixed names must match exactly, while "network" and "pipe" are matched as prefixes because
// their arguments follow in the same text. On false, kind is left as the caller had it, but args
// has already been reset.
bool avParseFlightModel(const std::string& name, double dt, std::string& kind, AVFlightModelArgs& args)
{
    // Starting from fresh defaults keeps host, ports or pipe names of an earlier parse from
    // leaking into this one.
    args = AVFlightModelArgs();
    args.dt = dt;
    if (name == "ufo" || name == "null") {
        kind = name;
        return true;
    }
    // The caller gets "null" back as the kind, so createFlightModel needs no case for this name.
    if (name == "external") {
        kind = "null";
        return true;
    }
    if (name.rfind("network", 0) == 0) {
        kind = "network";
        // "network,host,out,in,commands,": each field counts only when a comma ends it.
        const std::string text = name.size() > 8 ? name.substr(8) : std::string();
        // For "network,h,1,2," the text is "h,1,2,": host becomes "h", the first two ports 1 and
        // 2, and pos then stands at the end, so the third port keeps 5503. With "network,h" no
        // comma follows the host, so all defaults stay. An empty field between two commas reads as
        // 0, not as the default.
        size_t pos = 0;
        size_t comma = text.find(',', pos);
        if (comma != std::string::npos) {
            args.host = text.substr(pos, comma - pos);
            pos = comma + 1;
            for (int& port : args.ports) {
                comma = text.find(',', pos);
                if (comma == std::string::npos) {
                    // A last field without its comma is still meant ("network,h,1,2,3").
                    if (pos < text.size())
                        port = std::atoi(text.c_str() + pos);
                    break;
                }
                port = std::atoi(text.substr(pos, comma - pos).c_str());
                pos = comma + 1;
            }
        }
        return true;
    }
    if (name.rfind("pipe", 0) == 0) {
        kind = "pipe";
        const std::string text = name.size() > 5 ? name.substr(5) : std::string();
        // Only the first comma splits: "pipe,a,b,c" gives pipeName "a" and protocol "b,c". Without
        // a comma the whole text is the protocol and pipeName stays empty.
        const size_t comma = text.find(',');
        if (comma == std::string::npos) {
            args.protocol = text;
        } else {
            args.pipeName = text.substr(0, comma);
            args.protocol = text.substr(comma + 1);
        }
        return true;
    }
    // A name from this list parses even when no maker is registered for it; createFlightModel
    // finds that out later.
    for (const char* k : kSelectable)
        if (name == k) {
            kind = name;
            return true;
        }
    return false;
}

FDMShell::FDMShell() : _tanks(avGetNode("/consumables/fuel", true)) {}

FDMShell::~FDMShell() = default;

// Whatever path is taken, _impl ends up non-null. The model is only constructed here; update
// starts it.
void FDMShell::createFlightModel()
{
    // The step length handed to the makers, in seconds: a model rate of 120 Hz gives about
    // 0.00833.
    const double dt = 1.0 / avModelHz();
    const std::string name = avGetString("/sim/flight-model");

    std::string kind;
    AVFlightModelArgs args;
    AVInterface* model = nullptr;
    if (!avParseFlightModel(name, dt, kind, args)) {
        // A bad aircraft file or option must not end the simulator: say so and fly the
        // null model.
        guiErrorMessage("Unrecognized flight model '" + name + "', cannot init flight dynamics model.",
                        ks_exception("The null flight model runs instead."));
        model = new AVNullFDM;
    } else if (kind == "ufo") {
        model = new AVUFO;
    } else if (kind == "null") {
        model = new AVNullFDM;
    } else {
        auto it = makers().find(kind);
        if (it != makers().end() && it->second) {
            // Throwing a ks_exception is how a maker refuses; an exception of another type is not
            // turned into the null model here.
            try {
                model = it->second(args);
            } catch (const ks_exception& e) {
                // The model refused its aircraft (a definition it cannot load): the user is
                // told why and the simulator goes on with the null model.
                guiErrorMessage("The flight model '" + kind + "' cannot fly this aircraft; the null flight model "
                                "runs instead.",
                                e);
                model = new AVNullFDM;
            }
        }
        // Reached with null when the kind has no maker, when the maker itself is null, or when it
        // returned null.
        if (!model) {
            KS_LOG(KS_FLIGHT, KS_ALERT,
                   "The flight model '" << kind << "' is not built yet; the null model runs in its place");
            model = new AVNullFDM;
        }
    }
    _impl = model;
    addCrashReportBreadcrumb("Did create FDM implementation", "info");
}

void FDMShell::init()
{
    _props = theGlobalState->getPropRoot();
    avSetBool("/sim/fdm-initialized", false);
    _wind_north = _props->getNode("environment/wind-from-north-fps", true);
    _wind_east = _props->getNode("environment/wind-from-east-fps", true);
    _wind_down = _props->getNode("environment/wind-from-down-fps", true);
    _control_fdm_atmo = _props->getNode("environment/params/control-fdm-atmosphere", true);
    _temp_degc = _props->getNode("environment/temperature-degc", true);
    _pressure_inhg = _props->getNode("environment/pressure-inhg", true);
    _density_slugft = _props->getNode("environment/density-slugft3", true);
    _data_logging = _props->getNode("/sim/temp/fdm-data-logging", true);
    _replay_active = _props->getNode("/sim/freeze/replay-state", true);
    _max_radius_nm = _props->getNode("fdm/ai-wake/max-radius-nm", true);
    _ai_wake_enabled = _props->getNode("fdm/ai-wake/enabled", true);

    // A failure caught before a reset must not stop the new model, so the latch and its property
    // are cleared before that model is built.
    _failureLatch = false;
    avSetBool("/sim/fdm-nan-failure", false);
    _lastValidPos = KSGeod::fromRadM(0, 0, 0);
    createFlightModel();
}

void FDMShell::postinit()
{
    // This copy is taken while the model is not yet started; update replaces it once the model has
    // been initialised and bound.
    _initialFdmProperties = new KSPropertyNode;
    KSPropertyNode* fdm = _props ? _props->getNode("fdm", true) : nullptr;
    if (!fdm || !saveFdmState(fdm, _initialFdmProperties.get()))
        KS_LOG(KS_FLIGHT, KS_ALERT, "Failed to save initial FDM property state");
    // Without the AI manager the pointer stays null and update skips the wake step; the rest of
    // the flight model runs as usual.
    _ai_mgr = dynamic_cast<AVAIManager*>(theGlobalState->getSubsystem("ai-model"));
    if (!_ai_mgr)
        KS_LOG(KS_FLIGHT, KS_DEV_ALERT, "FDM connection to the AI manager: FAILED");
}

void FDMShell::reinit()
{
    // The old model has to be unbound first, so that the restored values land in plain properties
    // and not in the members of a model about to go. shutdown leaves _initialFdmProperties alone
    // because it is needed right after.
    shutdown();
    KSPropertyNode* fdm = avGetNode("/fdm", true);
    if (_initialFdmProperties && copyProperties(_initialFdmProperties.get(), fdm))
        KS_LOG(KS_FLIGHT, KS_INFO, "Preserved state restored successfully");
    else
        KS_LOG(KS_FLIGHT, KS_WARN, "FDM: Some errors restoring preserved state");
    init();
}

void FDMShell::shutdown()
{
    if (_impl) {
        avSetBool("/sim/fdm-initialized", false);
        // Tied properties point into the model's members, so they are untied before the reference
        // to the model is dropped.
        _impl->unbind();
        _impl.reset();
    }
    _props.reset();
    _wind_north.reset();
    _wind_east.reset();
    _wind_down.reset();
    _control_fdm_atmo.reset();
    _temp_degc.reset();
    _pressure_inhg.reset();
    _density_slugft.reset();
    _data_logging.reset();
    _replay_active.reset();
}

void FDMShell::bind()
{
    _tanks.bind();
    // A model that has not been started is skipped here, and only the tanks are bound; update
    // binds the model itself right after initialising it.
    if (_impl && _impl->is_inited()) {
        if (_impl->is_bound())
            throw ks_exception("FDMShell::bind of bound AVInterface impl");
        _impl->bind();
    }
}

void FDMShell::unbind()
{
    if (_impl)
        _impl->unbind();
    _tanks.unbind();
}

void FDMShell::update(double dt)
{
    if (!_impl || _failureLatch)
        return;

    if (!_impl->is_inited()) {
        // The start point comes from the presets, since the model has no position of its own
        // before its init.
        const KSGeod start = KSGeod::fromDegM(avGetDouble("/sim/presets/longitude-deg"),
                                              avGetDouble("/sim/presets/latitude-deg"), 0);
        AVScenery* scenery = theGlobalState->getScenery();
        if (avGetBool("/sim/position-finalized") && scenery && scenery->scenery_available(start, 1000.0)) {
            KS_LOG(KS_FLIGHT, KS_INFO, "Scenery loaded, will init FDM");
            addCrashReportBreadcrumb("Doing init+bind of the FDM", "info");
            _impl->init();
            // A model may already have bound itself inside init; unbinding first keeps its
            // properties from being tied twice.
            if (_impl->is_bound())
                _impl->unbind();
            _impl->bind();
            // Set after bind, so whoever reacts to these flags finds the model's properties
            // already in place.
            avSetBool("/sim/fdm-initialized", true);
            avSetBool("/sim/signals/fdm-initialized", true);
            // The state the model starts from replaces the one taken before it existed: copying
            // into that one would meet the read-only values it copied then.
            _initialFdmProperties = new KSPropertyNode;
            if (!saveFdmState(_props->getNode("fdm", true), _initialFdmProperties.get()))
                KS_LOG(KS_FLIGHT, KS_ALERT, "Failed to save initial FDM property state");
        }
    }
    // Tested again because the block above may just have started the model. If it did not, there
    // is nothing to step yet.
    if (!_impl->is_inited())
        return;

    if (_ai_mgr && _ai_wake_enabled->getBoolValue()) {
        // Nautical miles to metres, to match the distance below, which is turned from feet into
        // metres: 2 nm gives 3704.
        const double range = _max_radius_nm->getDoubleValue() * 1852.0;
        for (const KSSharedPtr<AVAIBase>& object : _ai_mgr->get_ai_list()) {
            // The try block sits inside the loop, so one failing AI object costs just its own
            // wake. It is marked for removal and not erased, which leaves the list being walked
            // unchanged.
            try {
                const auto* aircraft = dynamic_cast<const AVAIAircraft*>(object.get());
                if (!object->isa(AVAIBase::otAircraft) || !aircraft)
                    continue;
                const double distance = _ai_mgr->calcRangeFt(_impl->getCartPosition(), aircraft) * 0.3048;
                if (!aircraft->getNoRoll() && aircraft->getSpeed() > 0 && distance < range)
                    _impl->getWakeGroup().addAIAircraft(aircraft);
            } catch (const ks_exception& e) {
                KS_LOG(KS_FLIGHT, KS_WARN,
                       "caught exception updating AI model:" << object->getName() << ", which will be killed.\n\tError:"
                                                             << e.getFormattedMessage());
                object->markForRemoval(true);
            }
        }
    }

    _impl->set_Velocities_Local_Airmass(_wind_north->getDoubleValue(), _wind_east->getDoubleValue(),
                                        _wind_down->getDoubleValue());
    if (_control_fdm_atmo->getBoolValue()) {
        // Celsius to Rankine, and inches of mercury to pounds per square foot: 15 degrees gives
        // 288.15 * 1.8 = 518.67, and 29.92 inHg gives about 2116.1. Density is already in slugs
        // per cubic foot and passes unchanged.
        _impl->set_Static_temperature((_temp_degc->getDoubleValue() + 273.15) * 1.8);
        _impl->set_Static_pressure(_pressure_inhg->getDoubleValue() * 70.726566);
        _impl->set_Density(_density_slugft->getDoubleValue());
    }

    const bool doLog = _data_logging->getBoolValue();
    // The model is told only when the setting changes, because the call is a toggle request and
    // not a per-step input.
    if (doLog != _dataLogging) {
        _dataLogging = doLog;
        _impl->toggle_data_logging(doLog);
    }

    // 0 steps the model and 3 reinitialises it; with other values the model is not stepped and
    // keeps its state.
    switch (_replay_active->getIntValue()) {
    case 0:
        _impl->update(dt);
        break;
    case 3:
        _impl->reinit();
        break;
    default:
        break;
    }
    validateState();
}

void FDMShell::validateState()
{
    if (_failureLatch)
        return;
    // The position is read from the global state, while the speed checked further down comes from
    // the model itself.
    const KSGeod pos = theGlobalState->getAircraftPosition();
    if (std::isnan(pos.getLatitudeDeg()) || std::isnan(pos.getLongitudeDeg()) || std::isnan(pos.getElevationM())) {
        KS_LOG(KS_FLIGHT, KS_ALERT,
               "FDM position became invalid. Last valid position was:"
                   << "lon = " << _lastValidPos.getLongitudeDeg() << "deg, lat = " << _lastValidPos.getLatitudeDeg()
                   << "deg, elev = " << _lastValidPos.getElevationM() << "m");
        _failureLatch = true;
    } else {
        // Replaced only when all three coordinates are numbers, so the alert above can still name
        // the last good place.
        _lastValidPos = pos;
    }
    if (std::isnan(_impl->get_V_true_kts())) {
        KS_LOG(KS_FLIGHT, KS_ALERT, "FDM velocity became invalid");
        _failureLatch = true;
    }
    // Runs once per failure: the latch makes update return before it gets here again. Both freeze
    // properties are set because the model can no longer move the aircraft.
    if (_failureLatch) {
        reportExceptionToCrashReports("FDM NaN check failed");
        modalMessageBox("Flight dynamics error",
                        "The flight dynamics model (FDM) has become invalid. The simulation will be stopped, so you "
                        "can restart at a new location.",
                        "");
        avSetBool("/sim/fdm-nan-failure", true);
        avSetBool("/sim/freeze/master", true);
        avSetBool("/sim/freeze/clock", true);
    }
}
