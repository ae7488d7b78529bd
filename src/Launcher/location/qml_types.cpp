/*
 * Makes the location types known to QML under the module name and version the caller passes. Types
 * that pages may declare are registered as creatable; Units and LegsModel are visible by name but
 * cannot be instantiated there. The value types go to Qt's meta-type system instead.
 */
#include "src/Launcher/location/qml_types.hpp"

#include "src/Launcher/location/airport_diagram.hpp"
#include "src/Launcher/location/carrier_diagram.hpp"
#include "src/Launcher/location/navaid_diagram.hpp"
#include "src/Launcher/location/location_map.hpp"
#include "src/Launcher/location/navaid_search_model.hpp"
#include "src/Launcher/location/carriers_model.hpp"
#include "src/Launcher/location/positioned.hpp"
#include "src/Launcher/location/units.hpp"
#include "src/Launcher/location/legs_model.hpp"
#include "src/Launcher/location/route_diagram.hpp"

#include <QQmlEngine>

namespace aerovane::launcher {

void registerLocationQmlTypes(const char* uri, int major, int minor)
{
    // Pages can use the enum values, while an attempt to create a Units object reports the given
    // text.
    qmlRegisterUncreatableType<Units>(uri, major, minor, "Units", QStringLiteral("Only for enum"));
    qmlRegisterType<UnitsModel>(uri, major, minor, "UnitsModel");
    qmlRegisterType<QmlPositioned>(uri, major, minor, "Positioned");
    qmlRegisterType<NavaidSearchModel>(uri, major, minor, "NavaidSearch");
    qmlRegisterType<CarriersLocationModel>(uri, major, minor, "CarriersModel");
    qmlRegisterType<AirportDiagram>(uri, major, minor, "AirportDiagram");
    qmlRegisterType<LocationMapDiagram>(uri, major, minor, "LocationMap");
    qmlRegisterType<CarrierDiagram>(uri, major, minor, "CarrierDiagram");
    qmlRegisterType<NavaidDiagram>(uri, major, minor, "NavaidDiagram");
    qmlRegisterType<RouteDiagram>(uri, major, minor, "RouteDiagram");
    qmlRegisterUncreatableType<LegsModel>(uri, major, minor, "LegsModel", QStringLiteral("singleton"));
    qRegisterMetaType<QmlGeod>("QmlGeod");
    qRegisterMetaType<QuantityValue>("QuantityValue");
    // The stream operators must be registered before a QVariant holding a QuantityValue is saved
    // or restored, since Qt cannot stream a custom type without them.
    qRegisterMetaTypeStreamOperators<QuantityValue>("QuantityValue");
}

} // namespace aerovane::launcher
