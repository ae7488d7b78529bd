#pragma once
// The QML module "Aerovane" 1.0: the types the simulator's Qt Quick UIs import. The module
// holds this folder's singletons "System" and "WindowManager" and its types "Property" and
// "DialogStateController"; other libraries (the launcher) add their own types to it through
// avAddQmlModuleTypes, so the module is registered in one place, once per process, whatever
// opens the first QML engine.
//
// Threads: main thread (Qt's type registration is not thread-safe).

#include <functional>

inline constexpr char kAVQmlModuleUri[] = "Aerovane";
inline constexpr int kAVQmlModuleMajor = 1;
inline constexpr int kAVQmlModuleMinor = 0;

/// Registers the types of a further library under (uri, major, minor).
using AVQmlTypeRegistrar = std::function<void(const char* uri, int major, int minor)>;

/// Adds types to the module. The registrar runs when the module is registered, after the
/// module's own types and the registrars added before it; when the module is registered
/// already it runs at once.
void avAddQmlModuleTypes(AVQmlTypeRegistrar registrar);

/// Registers the module: its own types in the order System, WindowManager, Property,
/// DialogStateController, then the added types. Only the first call does anything.
void avRegisterQmlModule();

/// Whether avRegisterQmlModule has run in this process.
bool avQmlModuleRegistered();
