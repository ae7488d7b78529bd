// Tests that start the real program: HOME, AV_HOME and AV_ROOT point into the test's
// temporary folders (never the user's real home) for as long as the test runs.
#pragma once

#include "src/Main/tests/test_support.hpp"

#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace avtest {

class ProgramEnvironmentTest : public GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        keelson::Dir(root / "user").create(0755);
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"HOME", (root / "user").utf8Str()},
                                          {"AV_HOME", home.utf8Str()},
                                          {"AV_ROOT", VANESIM_SOURCE_DATA_DIR}}) {
            saved.emplace_back(name, keelson::platform::getEnv(name.c_str()));
            keelson::platform::setEnv(name, value);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved) {
            if (value)
                keelson::platform::setEnv(name, *value);
            else
                keelson::platform::unsetEnv(name);
        }
        GlobalsTest::TearDown();
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

} // namespace avtest
