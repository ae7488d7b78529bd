/*
 * Registers the Qt application environment during static initialisation; GoogleTest then owns it.
 */
#include "src/Launcher/location/tests/gui_app.hpp"

namespace {
[[maybe_unused]] ::testing::Environment* const theApp = ::testing::AddGlobalTestEnvironment(new loctest::OffscreenApp);
}
