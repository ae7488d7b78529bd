// Shared pieces of the launcher tests: one Qt application per test program on Qt's
// offscreen platform (the process tests start their own X server instead), and a global
// state whose data folder is the source tree's and whose launcher settings live in the
// test's own home folder.
#pragma once

#include "src/Main/options.hpp"
#include "src/Main/tests/test_support.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QSettings>

namespace avtest {

inline void ensureQtApplication()
{
    if (QCoreApplication::instance())
        return;
    // The platform is named on the application's command line, not in QT_QPA_PLATFORM: the
    // programs the process tests start inherit the environment and would open no window.
    static int argc = 3;
    static char name[] = "av_launcher_tests";
    static char option[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    // The application lives to the end of the test program.
    new QApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Aerovane"));
    QCoreApplication::setApplicationName(QStringLiteral("Aerovane"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

class LauncherTest : public GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        ensureQtApplication();
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(home.utf8Str()));
        Options::reset();
    }
    void TearDown() override
    {
        Options::reset();
        GlobalsTest::TearDown();
    }
    /// The launcher's settings file of this test.
    QString settingsFile() const { return QString::fromStdString((home / "Aerovane" / "Aerovane.ini").utf8Str()); }
};

} // namespace avtest
