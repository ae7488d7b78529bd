/*
 * Registers the QML types of one module and lets other code contribute more, whether it asks
 * before or after that moment. Early registrars wait in a list that the registration empties;
 * later ones run at once. Both entry points share one state, whose flag goes from false to true
 * and is not set back.
 */
#include "src/GUI/quick/qml_module.hpp"

#include "src/GUI/quick/dialog_state_controller.hpp"
#include "src/GUI/quick/qml_instance.hpp"
#include "src/GUI/quick/qml_property_node.hpp"
#include "src/GUI/quick/window_manager.hpp"

#include <QtQml>

#include <utility>
#include <vector>

namespace {

struct ModuleState {
    bool registered = false;
    std::vector<AVQmlTypeRegistrar> pending;
};

ModuleState& moduleState()
{
    // Built on first use, so a registrar may be added even while other static objects are still
    // being initialised.
    static ModuleState state;
    return state;
}

// The engine calls these when it first needs the singleton and owns the result, so two engines
// have separate objects.
QObject* makeSystem(QQmlEngine*, QJSEngine*) { return new AVQmlInstance; }
QObject* makeWindowManager(QQmlEngine* engine, QJSEngine*) { return new AVQQWindowManager(engine); }

void registerOwnTypes(const char* uri, int major, int minor)
{
    qmlRegisterSingletonType<AVQmlInstance>(uri, major, minor, "System", makeSystem);
    qmlRegisterSingletonType<AVQQWindowManager>(uri, major, minor, "WindowManager", makeWindowManager);
    qmlRegisterType<AVQmlPropertyNode>(uri, major, minor, "Property");
    qmlRegisterType<DialogStateController>(uri, major, minor, "DialogStateController");
}

} // namespace

void avAddQmlModuleTypes(AVQmlTypeRegistrar registrar)
{
    // Empty registrars are dropped here, so the loop over the waiting ones can call each without a
    // test.
    if (!registrar)
        return;
    ModuleState& state = moduleState();
    if (state.registered)
        registrar(kAVQmlModuleUri, kAVQmlModuleMajor, kAVQmlModuleMinor);
    else
        state.pending.push_back(std::move(registrar));
}

void avRegisterQmlModule()
{
    ModuleState& state = moduleState();
    if (state.registered)
        return;
    // Set before any registrar runs, so one that calls this function again returns at once.
    state.registered = true;
    registerOwnTypes(kAVQmlModuleUri, kAVQmlModuleMajor, kAVQmlModuleMinor);
    // A registrar may add further registrars; those run at once (the module is registered).
    std::vector<AVQmlTypeRegistrar> pending = std::move(state.pending);
    state.pending.clear();
    for (const AVQmlTypeRegistrar& registrar : pending)
        registrar(kAVQmlModuleUri, kAVQmlModuleMajor, kAVQmlModuleMinor);
}

bool avQmlModuleRegistered() { return moduleState().registered; }
