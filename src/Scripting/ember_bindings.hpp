#pragma once
// The script bindings other subsystems contribute to the global namespace (navigation,
// flight plans, positioned objects, canvas, GUI file dialogs, aircraft history, clipboard,
// conditions, HTTP, paths, string methods, unit tests, add-ons). The script system calls
// each hook at its fixed step of init, update and shutdown; a hook nobody has filled does
// nothing. A subsystem fills its hooks at start-up, before the script system initialises.
//
// Threads: filled and called on the main thread.

#include "keelson/ember/value.hpp"

#include <functional>

struct emContext;
class AVEmberSys;

struct AVEmberBindingHooks {
    /// (global namespace, system context)
    using Setup = std::function<void(emRef globals, emContext* c)>;
    using Step = std::function<void()>;

    /// Fills the hash in which methods called on strings are looked up.
    std::function<void(emRef globals, emRef stringMethods, emContext* c)> stringMethods;
    Setup unitTest;
    Setup navigation;
    Setup flightPlan;
    Setup positioned;
    Setup aircraft;
    std::function<void(AVEmberSys* sys)> clipboard;
    Setup canvas;
    Setup condition;
    Setup http;
    Setup path;
    Setup addons;
    /// After the modules have loaded (the navigation bindings need the module "geo").
    Setup postInitNavigation;
    Setup postInitFileDialog;
    /// Every frame, when a clipboard exists.
    Step clipboardUpdate;
    Step shutdownNavigation;
    Step shutdownFlightPlan;
    /// Removes the unit-test commands.
    Step teardownUnitTest;
};

/// The process-wide hooks.
AVEmberBindingHooks& avEmberBindingHooks();
