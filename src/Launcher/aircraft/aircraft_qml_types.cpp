/*
 * Makes the aircraft models and image items known to QML, and must run before any page importing
 * these modules is loaded. The models are uncreatable: QML can use instances handed over by C++
 * but not declare its own.
 */
#include "src/Launcher/aircraft/aircraft_qml_types.hpp"

#include "src/Launcher/aircraft/aircraft_proxy_model.hpp"
#include "src/Launcher/aircraft/preview_image_item.hpp"
#include "src/Launcher/aircraft/recent_aircraft_model.hpp"
#include "src/Launcher/aircraft/states_model.hpp"
#include "src/Launcher/aircraft/thumbnail_image_item.hpp"

#include <QQmlEngine>

void registerAircraftQmlTypes()
{
    // The initialiser of a function-local static runs once, so further calls register nothing
    // again.
    static const bool registered = [] {
        const char* uri = "Aerovane.Launcher";
        qmlRegisterUncreatableType<AircraftProxyModel>(uri, 1, 0, "AircraftProxyModel", QStringLiteral("no"));
        qmlRegisterUncreatableType<RecentAircraftModel>(uri, 1, 0, "RecentAircraftModel", QStringLiteral("no"));
        qmlRegisterUncreatableType<StatesModel>(uri, 1, 0, "StatesModel", QStringLiteral("no"));
        qmlRegisterType<ThumbnailImageItem>(uri, 1, 0, "ThumbnailImage");
        qmlRegisterType<PreviewImageItem>(uri, 1, 0, "PreviewImage");
        qmlRegisterType<PixmapImageItem>("Aerovane", 1, 0, "PixmapImage");
        return true;
    }();
    (void)registered;
}
