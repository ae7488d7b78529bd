// Tests that open real windows: each starts its own X server (Xvfb) with the screen it
// needs, a fresh global state, and ends both.
#pragma once

#include "src/Main/tests/test_support.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/process.hpp"
#include "keelson/platform/virtual_display.hpp"

#include <gtest/gtest.h>

#include <osg/Image>
#include <osgDB/ReadFile>

#include <sstream>
#include <string>
#include <vector>

namespace avtest {

/// What a program prints (standard output and error together); its status.
inline int runTool(const std::vector<std::string>& argv, std::string* output = nullptr)
{
    return keelson::platform::runProgram(argv, output);
}

/// The value after "<label>:" in xwininfo's report, or -1.
inline int xwininfoValue(const std::string& report, const std::string& label)
{
    const size_t at = report.find(label + ":");
    return at == std::string::npos ? -1 : std::stoi(report.substr(at + label.size() + 1));
}

/// The whole screen as ImageMagick's import sees it, read past the scene graph's object
/// cache (the program's default caches every file read, so a second screenshot under the
/// same name would give the first again); null when import failed.
inline osg::ref_ptr<osg::Image> screenshot(const std::string& file)
{
    if (runTool({"import", "-window", "root", file}) != 0)
        return nullptr;
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    return osgDB::readRefImageFile(file, options.get());
}

struct WindowGeometry {
    int x = -1, y = -1, width = -1, height = -1;
};

inline WindowGeometry windowGeometry(const std::string& name)
{
    std::string report;
    runTool({"xwininfo", "-name", name}, &report);
    return {xwininfoValue(report, "Absolute upper-left X"), xwininfoValue(report, "Absolute upper-left Y"),
            xwininfoValue(report, "Width"), xwininfoValue(report, "Height")};
}

class DisplayTest : public GlobalsTest
{
protected:
    void startDisplay(const std::string& screen)
    {
        // The cameras' pipelines come from the data folder's compositor files.
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        static const bool dataFound = [] {
            keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
            return true;
        }();
        (void)dataFound;
        display = keelson::platform::VirtualDisplay::start(screen);
        ASSERT_TRUE(display) << "Xvfb could not be started";
    }
    void TearDown() override
    {
        GlobalsTest::TearDown();
        display.reset();
    }
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
};

} // namespace avtest
