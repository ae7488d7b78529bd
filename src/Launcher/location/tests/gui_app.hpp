#pragma once
// One Qt GUI application for the whole test program, on the offscreen platform, made before
// the first test and ended after the last: pixmaps, fonts and painted items need it, and Qt
// allows one application object at a time.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace loctest {

class OffscreenApp : public ::testing::Environment
{
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
#if defined(__SANITIZE_ADDRESS__)
        // Qt's offscreen platform never frees the screen it makes with the application.
        __lsan::ScopedDisabler platformAllocations;
#endif
        _app = std::make_unique<QGuiApplication>(_argc, _argv);
    }
    void TearDown() override { _app.reset(); }

private:
    int _argc = 1;
    char _name[32] = "av_launcher_location_tests";
    char* _argv[2] = {_name, nullptr};
    std::unique_ptr<QGuiApplication> _app;
};

} // namespace loctest
