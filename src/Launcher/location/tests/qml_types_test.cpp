/*
 * Checks the launcher's types as QML sees them: an engine compiles small components from strings,
 * and the created objects are read back through their C++ class or by property name. The types
 * must be registered before the first component is compiled, because the import of the module is
 * resolved against that registration. One component is meant to be refused.
 */
#include "src/Launcher/location/qml_types.hpp"
#include "src/Launcher/location/units.hpp"
#include "src/Launcher/location/tests/gui_app.hpp"

#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <memory>

// QML pages make a unit chooser and read the enumerations through the module's names.
TEST(LocationQmlTypesTest, UnitsModelFromQml)
{
    aerovane::launcher::registerLocationQmlTypes("Aerovane", 1, 0);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The mode is in place before onCompleted runs, so Mach is chosen from the speed units.
    component.setData("import QtQml 2.2\nimport Aerovane 1.0\n"
                      "UnitsModel { mode: Units.Speed; Component.onCompleted: selectedUnit = Units.Mach }",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    auto* model = qobject_cast<UnitsModel*>(object.get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->mode(), Units::Speed);
    EXPECT_EQ(model->selectedUnit(), Units::Mach);
    EXPECT_EQ(model->shortText(), "M");

    QQmlComponent positioned(&engine);
    // NaN is no row id; assigning it must leave the wrapper empty.
    positioned.setData("import QtQml 2.2\nimport Aerovane 1.0\nPositioned { guid: 0; Component.onCompleted: guid = NaN }", QUrl());
    std::unique_ptr<QObject> empty(positioned.create());
    ASSERT_NE(empty, nullptr) << positioned.errorString().toStdString();
    EXPECT_EQ(empty->property("valid").toBool(), false);
    EXPECT_EQ(empty->property("ident").toString(), QString());

    QQmlComponent units(&engine);
    // Units only carries enumerations, so creating one must fail with the registered reason.
    units.setData("import QtQml 2.2\nimport Aerovane 1.0\nQtObject { property var u: Units {} }", QUrl());
    std::unique_ptr<QObject> refused(units.create());
    EXPECT_EQ(refused, nullptr);
    EXPECT_TRUE(units.errorString().contains("Only for enum")) << units.errorString().toStdString();

    QQmlComponent search(&engine);
    search.setData("import QtQml 2.2\nimport Aerovane 1.0\n"
                   "NavaidSearch { airportsOnly: true; maxResults: 5; Component.onCompleted: setSearch(\"ZZZZ\", NavaidSearch.Airplane) }",
                   QUrl());
    std::unique_ptr<QObject> searchModel(search.create());
    ASSERT_NE(searchModel, nullptr) << search.errorString().toStdString();
    EXPECT_EQ(searchModel->property("maxResults").toInt(), 5);
    // No event loop has run since the search began, so it still counts as active.
    EXPECT_TRUE(searchModel->property("isSearchActive").toBool());
}
