// A test suite that draws: one virtual display for the whole suite, and each test skipped
// when none could be started, except on CI, which installs Xvfb with the build's packages:
// there a display that does not start is a fault to see, not a reason to draw nothing.
#pragma once

#include "keelson/platform/environment.hpp"
#include "keelson/platform/virtual_display.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace keelson::testing {

class DisplaySuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { display = keelson::platform::VirtualDisplay::start(); }
    static void TearDownTestSuite() { display.reset(); }
    void SetUp() override
    {
        if (display)
            return;
        const std::optional<std::string> ci = keelson::platform::getEnv("CI");
        if (ci && *ci == "true")
            FAIL() << "Xvfb could not be started (CI=true: it is installed there)";
        GTEST_SKIP() << "Xvfb could not be started";
    }
    static inline std::unique_ptr<keelson::platform::VirtualDisplay> display;
};

} // namespace keelson::testing
