// What the input tests share: a fresh global state, and a command that records the "tag"
// and "offset" of every binding that fires it, so a test reads which lists fired in order.
#pragma once

#include "src/Main/tests/test_support.hpp"

#include "keelson/structure/command_mgr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace avinputtest {

struct Fired {
    std::string tag;
    double offset;
    double setting = -99;
};

inline std::vector<Fired>& fired()
{
    static std::vector<Fired> list;
    return list;
}

inline bool recordCommand(const KSPropertyNode* arg, KSPropertyNode*)
{
    fired().push_back(
        {arg->getStringValue("tag", ""), arg->getDoubleValue("offset", -99), arg->getDoubleValue("setting", -99)});
    return true;
}

inline std::vector<std::string> firedTags()
{
    std::vector<std::string> tags;
    for (const Fired& f : fired())
        tags.push_back(f.tag);
    return tags;
}

/// A binding of the recording command with that tag.
inline std::string rec(const std::string& tag)
{
    return "<binding><command>test-record</command><tag>" + tag + "</tag></binding>";
}

class InputTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        fired().clear();
        KSCommandMgr::instance()->addCommand("test-record", &recordCommand);
    }
    void TearDown() override
    {
        KSCommandMgr::instance()->removeCommand("test-record");
        fired().clear();
        avtest::GlobalsTest::TearDown();
    }
    KSPropertyNode* props() { return globals->getPropRoot(); }
};

} // namespace avinputtest
