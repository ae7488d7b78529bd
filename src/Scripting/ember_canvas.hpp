#pragma once
// The script module "canvas": canvases, their elements, canvas events, layouts and the
// windows of the canvas GUI as ghost classes, with the module functions that make and find
// canvases and windows. The module looks the "Canvas" and "CanvasGUI" subsystems up at
// every call, so it can be set up before either exists.
//
// Threads: main thread (set-up inside the script system's init, functions inside scripts).

#include "keelson/ember/value.hpp"

struct emContext;

/// Stores a new hash "canvas" in the global namespace (replacing what was there), registers
/// the module's classes afresh and fills the hash. Returns nil.
emRef setupCanvasModule(emRef globals, emContext* c);
