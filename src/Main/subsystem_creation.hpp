#pragma once
// Making the simulator's subsystems: avCreateSubsystems adds every subsystem that the
// earlier start-up states have not made, each to its group, always in the same order (the
// order in which the members of a group are updated every frame); avPostInitSubsystems
// adds the script system, post-initialises everything and marks the simulator initialised.
// "time", "tilepull" and "scenery" come from the start-up state machine, "ember" from the
// post-initialisation.
//
// After a first start the groups hold, in this order:
//   init      time, prop-interpolator, gui, ember
//   general   tilepull, properties, airport-dynamics, performance-mon, http, dns,
//             environment, ephemeris, xml-proprules, route-manager, io, logger, controls,
//             input, replay, history, [httpd], tides
//   fdm       flight, systems, instrumentation, xml-autopilot
//   post-fdm  aircraft-performance-db, ATC, mp, swift, ai-model, submodel-mgr, traffic-manager
//   display   scenery, hud, cockpit-displays, Canvas, CanvasGUI, voice, lighting, events,
//             aircraft-model, model-manager, view-manager
//   sound     sound, avcom
// A reset keeps "time", "tilepull", "events" and "lighting" in their places and appends the
// re-created ones behind them; "tides" is made again like every subsystem that is not kept.
//
// Threads: main thread only.

#include "keelson/structure/subsystem.hpp"

#include <string>

/// Loads the material library from "/sim/rendering/materials-file" below the data root and
/// hands it to the global state; a file that cannot be read throws ks_io_exception "Error
/// loading materials file" (no file configured: nothing is loaded).
void avLoadMaterialLibrary();

/// Makes an autopilot group reading the entries named `elementName` under /sim/systems
/// ("autopilot" for "xml-autopilot", "property-rule" for "xml-proprules"). The autopilot's
/// library installs it at program start; without one both groups are stand-ins.
using AVAutopilotGroupMaker = KSSharedPtr<KSSubsystem> (*)(const std::string& elementName);
void avSetAutopilotGroupMaker(AVAutopilotGroupMaker maker);

/// Installs the canvas's process-wide host adapter; the canvas library sets it at program
/// start, and the creation runs it right before "Canvas" is made. Without one the canvases
/// have no host (no fonts, images or renderer).
using AVCanvasAdapterInstaller = void (*)();
void avSetCanvasAdapterInstaller(AVCanvasAdapterInstaller installer);

/// `reset`: called from the reset's creation state; "lighting" and "events" survive a
/// reset and are not made again. Failures propagate as exceptions.
void avCreateSubsystems(bool reset);
void avPostInitSubsystems();

/// One line per group, "  <group>: <member> <member> ...", after a heading line.
std::string avSubsystemDump();
