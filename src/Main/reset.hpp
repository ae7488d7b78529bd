#pragma once
// Reset and reposition. A reset brings the running simulator back to the state of a fresh
// start without ending the process or closing the window: it keeps the subsystems "time",
// "tilepull", "events" and "lighting", the viewer and every property with the preserve
// attribute; it removes every other subsystem, replaces the property tree, reads the
// configuration and options again, resolves the aircraft again and builds a new renderer.
// The start-up state machine then re-runs its position and creation states, so the other
// subsystems are made anew. A reposition moves the aircraft to newly chosen presets while
// every subsystem stays; only the flight model and the subsystems that depend on the
// position are re-initialised.
//
// Listeners that live for the whole process but listen on the property tree (the log's
// file-and-line switch on "/sim/log-file-line", for one) are registered with
// avKeepListenerOverResets: the reset attaches them to the new tree and tells them its value.
//
// Threads: main thread only.

#include <string>

class KSPropertyChangeListener;

/// Runs the whole reset inside one idle call of the state machine.
void avStartReset();
void avStartReposition();
/// True while avStartReset runs.
bool avResetInProgress();

/// The listener (owned by the caller, alive until avForgetListenerOverResets) is attached
/// to `path` of every new tree a reset makes, once the new tree's configuration is read.
void avKeepListenerOverResets(KSPropertyChangeListener* listener, const std::string& path);
void avForgetListenerOverResets(KSPropertyChangeListener* listener);
