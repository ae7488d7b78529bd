#pragma once
// The handlers of the option table's Handler rows: each takes the option's value text and
// returns an OptionResult. Most only write presets into the property tree; the position,
// the flight model, the instruments, the environment and the I/O subsystem read them later.
//
// Threads: main thread only.

#include "src/Main/options.hpp"

#include <string>

// ---- Start position, speed and radios ------------------------------------------------------
void clearLocationPresets();
OptionResult handleAirport(const std::string& value);
OptionResult handleRunway(const std::string& value);
OptionResult handleParking(const std::string& value);
OptionResult handleVor(const std::string& value);
OptionResult handleNdb(const std::string& value);
OptionResult handleFix(const std::string& value);
OptionResult handleCarrier(const std::string& value);
OptionResult handleCarrierPosition(const std::string& value);
OptionResult handleLongitude(const std::string& value);
OptionResult handleLatitude(const std::string& value);
OptionResult handleAltitude(const std::string& value);
OptionResult handleUBody(const std::string& value);
OptionResult handleVBody(const std::string& value);
OptionResult handleWBody(const std::string& value);
OptionResult handleVNorth(const std::string& value);
OptionResult handleVEast(const std::string& value);
OptionResult handleVDown(const std::string& value);
OptionResult handleCalibratedAirspeed(const std::string& value);
OptionResult handleMach(const std::string& value);
OptionResult handleClimbRate(const std::string& value);
OptionResult handleNav1(const std::string& value);
OptionResult handleNav2(const std::string& value);
OptionResult handleAdf1(const std::string& value);
OptionResult handleAdf2(const std::string& value);
OptionResult handleAdfRemoved(const std::string& value);
OptionResult handleDme(const std::string& value);

// ---- Weather, time and display ------------------------------------------------------------
OptionResult handleMetar(const std::string& value);
OptionResult handleVisibility(const std::string& value);
OptionResult handleVisibilityMiles(const std::string& value);
OptionResult handleRandomWind(const std::string& value);
OptionResult handleWind(const std::string& value);
OptionResult handleTurbulence(const std::string& value);
OptionResult handleCeiling(const std::string& value);
OptionResult handleFailure(const std::string& value);
OptionResult handleEnableFreeze(const std::string& value);
OptionResult handleDisableFreeze(const std::string& value);
OptionResult handleTimeOffset(const std::string& value);
OptionResult handleStartDateSystem(const std::string& value);
OptionResult handleStartDateLatitude(const std::string& value);
OptionResult handleStartDateGmt(const std::string& value);
OptionResult handleFieldOfView(const std::string& value);
OptionResult handleViewOffset(const std::string& value);
OptionResult handleGeometry(const std::string& value);
OptionResult handleBitsPerPixel(const std::string& value);
OptionResult handleEnhancedLightingRemoved(const std::string& value);

// ---- Files, logging, network and start-up ---------------------------------------------------
/// Requests a console window the first time in the process; shared with "-c"/"--console".
void avRequestConsoleOnce();
OptionResult handleConsole(const std::string& value);
OptionResult handleDisableGui(const std::string& value);
OptionResult handleIgnoreAutosave(const std::string& value);
OptionResult handleProp(const std::string& value);
OptionResult handleLoadTape(const std::string& value);
OptionResult handleSceneryPath(const std::string& value);
OptionResult handleDataPath(const std::string& value);
OptionResult handleAddon(const std::string& value);
OptionResult handleAllowEmberRead(const std::string& value);
OptionResult handleScenario(const std::string& value);
OptionResult handleLivery(const std::string& value);
OptionResult handleWaypoint(const std::string& value);
OptionResult handleHttpd(const std::string& value);
OptionResult handleFlightPlan(const std::string& value);
OptionResult handleAero(const std::string& value);
OptionResult handleJpgHttpdRemoved(const std::string& value);
OptionResult handleProxy(const std::string& value);
OptionResult handleCallsign(const std::string& value);
OptionResult handleLogLevel(const std::string& value);
OptionResult handleLogClass(const std::string& value);
OptionResult handleLogDir(const std::string& value);
OptionResult handleTraceRead(const std::string& value);
OptionResult handleTraceWrite(const std::string& value);

/// The text logged for an applied option: the value, or asterisks for a value that holds a
/// secret (the proxy's password).
std::string avLoggableOptionValue(const std::string& name, const std::string& value);
/// The proxy's authentication property never goes to the autosave file.
inline constexpr const char* kProxyAuthenticationProperty = "/sim/presets/proxy/authentication";
/// Clears the archive attributes of the proxy's authentication, however it was set.
void avKeepProxyCredentialsUnsaved();
