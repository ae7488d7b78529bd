#pragma once
// The script module "http": http.load(url) downloads into memory, http.save(url, path) into
// a file the write whitelist allows; both give a request object ("http.MemoryRequest",
// "http.FileRequest", both "http.Request") with the parts of its URL, its status and ready
// state, and the methods done, fail and always (callbacks, in registration order, each
// called with the request) and abort. Requests go to the simulator's "http" subsystem,
// whose update finishes them and runs their callbacks: nothing waits.
//
// Only "http" and "https" URLs are fetched. A file download goes to the path the whitelist
// gave, never into folders whose files the simulator runs (Ember script folders, scenario
// folders, script and script-test files); the file is made new (never through a link) as
// "<name>.part" beside the target and renamed over it when the download completed, and the
// target is checked again when the file is made and when it is renamed.
//
// A script error inside a callback that runs at once (inside done, fail or always) fails
// that call; one inside a callback run later is logged, and the other callbacks and the
// client go on. Callbacks of a script system that has shut down are not run.
//
// Threads: main thread only.

#include "keelson/ember/value.hpp"

#include <string>

struct emContext;

/// Registers the three request classes and puts the module "http" (load, save) into the
/// globals, replacing any "http"; returns nil.
emRef initEmberHTTP(emRef globals, emContext* c);

/// Why a script may not download into the canonical path (a folder the simulator runs
/// scripts or scenarios from, or a script file); empty when it may.
std::string avScriptDownloadRefusal(const std::string& canonicalPath);
