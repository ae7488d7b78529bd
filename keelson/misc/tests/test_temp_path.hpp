// A path in the temporary folder that belongs to the running test alone. ctest runs every
// test of a test program as a process of its own, side by side with the others, and the tests
// of another build may run on the same machine at the same time: a folder named for the test
// alone would be shared with that other run, each removing what the other wrote. The name
// holds the prefix, the process and the whole test name.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace keelson::testing {

inline std::filesystem::path testTempPath(const std::string& prefix)
{
    std::string name = prefix + std::to_string(::getpid());
    if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info())
        name += std::string("-") + test->test_suite_name() + "." + test->name();
    // Parameterised tests and their suites hold slashes in their names.
    for (char& c : name)
        if (c == '/')
            c = '_';
    return std::filesystem::temp_directory_path() / name;
}

} // namespace keelson::testing
