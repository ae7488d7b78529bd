#include "keelson/canvas/system_adapter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using keelson::canvas::SystemAdapter;

class CountingAdapter : public SystemAdapter
{
public:
    osg::ref_ptr<osgText::Font> getFont(const std::string&) const override { return nullptr; }
    void addCamera(osg::Camera*) const override {}
    void removeCamera(osg::Camera*) const override { ++removed; }
    osg::ref_ptr<osg::Image> getImage(const std::string&) const override { return nullptr; }
    KSSubsystem* getSubsystem(const std::string&) const override { return nullptr; }
    HTTP::Client* getHTTPClient() const override { return nullptr; }
    static inline int removed = 0;
};

// What a canvas does when its render target goes from an exit handler (the program's, which
// shuts the subsystems down when it ends through exit()).
void removeACameraAtExit()
{
    if (keelson::canvas::SystemAdapterPtr adapter = keelson::canvas::systemAdapter())
        adapter->removeCamera(nullptr);
    std::_Exit(CountingAdapter::removed == 1 ? 0 : 3);
}

TEST(SystemAdapterDeathTest, TheHandleStillServesAnExitHandlerRegisteredBeforeItWasSet)
{
    // A fresh process: the handler is registered before the handle is first made, so it runs
    // after every function static made since.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(removeACameraAtExit);
            keelson::canvas::setSystemAdapter(std::make_shared<CountingAdapter>());
            std::exit(1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
