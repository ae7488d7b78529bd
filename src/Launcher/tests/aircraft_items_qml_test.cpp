// The aircraft pages' package panel (button, hover and size texts and the request by install
// status) and preview pictures (stepping without wrapping), in QML.

#include "src/Launcher/aircraft/aircraft_qml_types.hpp"
#include "src/Launcher/tests/launcher_test_support.hpp"
#include "src/Launcher/tests/quick_test_runner.hpp"

#include <gtest/gtest.h>

namespace {

using avtest::LauncherTest;

TEST_F(LauncherTest, TheAircraftPackagePanelAndPreviewsBehaveInQml)
{
    registerAircraftQmlTypes();
    EXPECT_EQ(avtest::runQmlTest("tst_aircraft_items.qml"), 0);
}

} // namespace
