#pragma once
// The start-up state machine. Start-up is spread over many frames so that the window keeps
// drawing (the splash with its progress text) while data loads: avStartupStep is the frame
// loop's idle handler from the main initialisation on and performs at most one step of a
// numbered machine per call, then hands the idle slot to the per-frame main loop.
//
//   start-up  0 graphics ready -> 2 scenery sync -> 3 navigation data (repeats) ->
//             4 general initialisation, commands -> 5 position, time, scenery ->
//             7 create subsystems -> 8 bind -> 9 init (repeats) -> 10 post-init ->
//             900 renderer, session count -> 1000 main loop
//   reset     2000 (avResetIdleState) -> reset -> 2005 -> 2007 -> 8 -> 9 -> 10 -> 900 -> 1000
//
// Services of other parts (splash, GUI, crash reports, renderer, idle slot) are reached
// through avStartupServices() (startup_services.hpp).
//
// Threads: main thread only.

#include "keelson/structure/main_loop_notifications.hpp"

#include <cstdint>

/// One step of the machine.
void avStartupStep();
/// Sets the state to 2000 (reset) and makes avStartupStep the idle handler again.
void avResetIdleState();

int32_t avIdleState();
/// For tests and tools that start from a chosen state.
void avSetIdleState(int32_t state);

/// Crash-report tags for the graphics driver, and the outdated-driver warning.
void avReportGraphicsInfo();
/// Reads Video/<vendor>/<renderer>.xml into /sim/rendering when no autosave file exists yet.
void avReadVideoSettings();
/// Adds the scenery-synchronisation folder as a data path and, unless the home is read-only,
/// makes the "tilepull" subsystem.
void avInitTilepull();

/// The script collector's configuration, made at each entry into the main loop; null before.
Notifications::EmberGarbageCollectionConfigurationNotification* avCollectorConfiguration();
