/*
 * Registers the launcher's QML types by handing a function to the shared module and then having
 * that module and the controller's types registered.
 */
#include "src/Launcher/qml_module.hpp"

#include "src/GUI/quick/qml_module.hpp"
#include "src/Launcher/launcher_controller.hpp"
#include "src/Launcher/location/qml_types.hpp"
#include "src/Launcher/qml_items.hpp"
#include "src/Launcher/tips.hpp"

#include <QQmlEngine>
#include <QUrl>

namespace aerovane::launcher {

void registerQmlModule()
{
    // The initialiser of a function-local static runs once, so later calls do nothing.
    static const bool registered = [] {
        // The launcher's share of "Aerovane" 1.0 joins the module's one registration point.
        avAddQmlModuleTypes([](const char* uri, int major, int minor) {
            qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/OverlayShared.qml")), uri, major, minor,
                                     "OverlayShared");
            registerLocationQmlTypes(uri, major, minor);
            registerQmlItemTypes(uri, major, minor);
            registerTipTypes(uri, major, minor);
        });
        // Comes after the function above was added, so that the launcher's types are in place when
        // the module registers.
        avRegisterQmlModule();
        LauncherController::registerQmlTypes();
        return true;
    }();
    (void)registered;
}

} // namespace aerovane::launcher
