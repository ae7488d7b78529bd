#pragma once
// FDMShell, the "flight" subsystem: owns the one flight model chosen from /sim/flight-model,
// waits with its initialisation until the start position is final and the scenery around
// it is loaded, then initialises and binds it and drives it once per fdm step: wind and
// (optionally) atmosphere in, data logging, replay state, nearby AI wakes, and a check for
// invalid (NaN) results that stops the model until a reset. It also owns the fuel tanks.
//
// The models live in libraries of their own that derive from the interface here; each
// registers a maker under its model kind (avRegisterFlightModel), so this library links
// none of them. A kind without a maker, an unknown name, and a maker that refuses its
// aircraft by throwing a ks_exception (reported to the user with its cause) run the null
// model.
//
// Threads: main thread only.

#include "src/FDM/flight.hpp"
#include "src/FDM/tank_properties.hpp"

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <memory>
#include <string>

class AVAIManager;

/// What a model maker gets from the flight-model text.
struct AVFlightModelArgs {
    double dt = 0;
    std::string host = "localhost";           // network
    int ports[3] = {5501, 5502, 5503};        // network: data out, data in, commands
    std::string pipeName;                     // pipe
    std::string protocol;                     // pipe
};

using AVFlightModelMaker = AVInterface* (*)(const AVFlightModelArgs& args);

/// Registers the maker of a model kind: "network", "pipe", "heronsim", "tes", "ada",
/// "acms", "balloon", "magic", "zelsim". A later registration replaces an earlier one.
void avRegisterFlightModel(const std::string& kind, AVFlightModelMaker maker);

/// The model kind and its arguments for a /sim/flight-model text; false for an unknown
/// name. "ufo", "null" and "external" are kinds of their own.
bool avParseFlightModel(const std::string& name, double dt, std::string& kind, AVFlightModelArgs& args);

class FDMShell : public KSSubsystem
{
public:
    FDMShell();
    ~FDMShell() override;

    static const char* staticSubsystemClassId() { return "flight"; }

    void init() override;
    void postinit() override;
    void reinit() override;
    void shutdown() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    /// The current flight model, or null.
    AVInterface* getInterface() const { return _impl.get(); }
    TankPropertiesList& getTanks() { return _tanks; }

private:
    void createFlightModel();
    void validateState();

    TankPropertiesList _tanks;
    KSSharedPtr<AVInterface> _impl;
    KSPropertyNode_ptr _props;
    bool _dataLogging = false;
    bool _failureLatch = false;
    KSGeod _lastValidPos;
    KSPropertyNode_ptr _wind_north, _wind_east, _wind_down;
    KSPropertyNode_ptr _control_fdm_atmo, _temp_degc, _pressure_inhg, _density_slugft;
    KSPropertyNode_ptr _data_logging, _replay_active;
    KSPropertyNode_ptr _initialFdmProperties;
    KSSharedPtr<AVAIManager> _ai_mgr;
    KSPropertyNode_ptr _max_radius_nm, _ai_wake_enabled;
};
