/*
 * Registers a flight model under the name "pipe" when the program starts and turns the start
 * presets into a list of text commands. The constructor settles the protocol on one of two words,
 * init runs the common start-up and passes initCommands the matching flag, and initCommands
 * rebuilds the list from the property tree with the reset command last. The update step leaves
 * that list alone, so it stands until init runs again.
 */
#include "src/FDM/ExternalPipe/external_pipe.hpp"

#include "src/FDM/fdm_shell.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <cstdio>
#include <iostream>

namespace {

AVInterface* makeExternalPipe(const AVFlightModelArgs& args)
{
    return new AVExternalPipe(args.dt, args.pipeName, args.protocol);
}

struct Registration {
    Registration() { avRegisterFlightModel("pipe", makeExternalPipe); }
} registration;

std::string format(const char* fmt, double value)
{
    // The result is cut at 255 characters if it would be longer; "%.2f" with 1500 gives "1500.00".
    char text[256];
    std::snprintf(text, sizeof(text), fmt, value);
    return text;
}

const char* const kUnknown = "Unknown ExternalPipe protocol.\n  Must be 'binary' or 'property'.\n  (assuming binary)";

} // namespace

extern "C" void ks_link_fdm_externalpipe_models() {}

AVExternalPipe::AVExternalPipe(double dt, const std::string&, const std::string& protocol)
    : AVInterface(dt), _protocol(protocol)
{
    if (_protocol != "binary" && _protocol != "property") {
        KS_LOG(KS_IO, KS_ALERT, "Constructor(): " << kUnknown);
        _protocol = "binary";
    }
}

AVExternalPipe::~AVExternalPipe() { KS_LOG(KS_IO, KS_INFO, "Closing up the ExternalPipe."); }

void AVExternalPipe::init()
{
    common_init();
    if (_protocol == "binary")
        initCommands(false);
    else if (_protocol == "property")
        initCommands(true);
    else
        KS_LOG(KS_IO, KS_ALERT, "Init():  " << kUnknown);
}

void AVExternalPipe::initCommands(bool property)
{
    std::cout << (property ? "init_property()" : "init_binary()") << std::endl;
    // A longitude of 8.5 becomes "init longitude-deg=8.50000000" for the property protocol and the
    // same text without "init " for binary.
    const char* p = property ? "init " : "";
    auto add = [&](const std::string& name, const char* valueFormat, double value) {
        _commands.push_back(p + name + format(valueFormat, value));
    };
    const double weight = avGetDouble("/sim/aircraft-weight-lbs");
    const double cg = avGetDouble("/sim/aircraft-cg-offset-inches");
    // Without this a second init would append to the commands of the first.
    _commands.clear();
    add("longitude-deg=", "%.8f", avGetDouble("/sim/presets/longitude-deg"));
    add("latitude-deg=", "%.8f", avGetDouble("/sim/presets/latitude-deg"));
    add("altitude-ft=", "%.8f", avGetDouble("/sim/presets/altitude-ft"));
    add("ground-m=", "%.8f", runway_altitude * kFtToM);
    add("speed-kts=", "%.8f", avGetDouble("/sim/presets/airspeed-kt"));
    add("heading-deg=", "%.8f", avGetDouble("/sim/presets/heading-deg"));
    if (weight > 1000.0)
        add("aircraft-weight-lbs=", "%.2f", weight);
    // Both limits are exclusive, so an offset of exactly -5 sends no command. The two values are
    // recorded below whether or not their commands were added.
    if (cg > -5.0 && cg < 5.0)
        add("aircraft-cg-offset-inches=", "%.2f", cg);
    _lastWeight = weight;
    _lastCgOffset = cg;
    KS_LOG(KS_IO, KS_ALERT, "before sending reset command.");
    const bool ground = avGetBool("/sim/presets/onground");
    _commands.push_back(property ? (ground ? "reset ground" : "reset air") : (ground ? "reset=ground" : "reset=air"));
    KS_LOG(KS_IO, KS_ALERT, "Remote FDM init() finished.");
}

void AVExternalPipe::update(double)
{
    if (_protocol != "binary" && _protocol != "property")
        KS_LOG(KS_IO, KS_ALERT, "Init():  " << kUnknown);
}
