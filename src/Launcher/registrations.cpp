// Enters the launcher into the start-up: the Qt application initialiser, the box asked while
// another copy holds the user folder, the launcher before a flight and inside one
// ("open-launcher"), and the application's end.

#include "src/Launcher/launcher_app.hpp"

#include "src/Main/option_services.hpp"
#include "src/Main/startup_services.hpp"

extern "C" void av_link_launcher_registrations() {}

namespace {

const bool registered = [] {
    using aerovane::launcher::runLauncherDialog;
    using aerovane::launcher::runInAppLauncherDialog;
    using aerovane::launcher::shutdownQtApp;
    avSetAppInitialiser(aerovane::launcher::initApp);
    AVStartupServices& services = avStartupServices();
    services.showLockFileDialog = [] { return int(aerovane::launcher::showLockFileDialog()); };
    services.runLauncher = runLauncherDialog;
    services.runInAppLauncher = runInAppLauncherDialog;
    services.shutdownLauncherApp = shutdownQtApp;
    return true;
}();

} // namespace
