#include "src/Launcher/qml_module.hpp"

#include "src/Launcher/launcher_controller.hpp"

#include <QQmlEngine>
#include <QUrl>

namespace aerovane::launcher {

void registerQmlModule()
{
    static const bool registered = [] {
        LauncherController::registerQmlTypes();
        qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/OverlayShared.qml")), "Aerovane", 1, 0, "OverlayShared");
        return true;
    }();
    (void)registered;
}

} // namespace aerovane::launcher
