// Enters the launcher into the start-up: the Qt application initialiser, the box asked while
// another copy holds the user folder, the launcher before a flight and inside one
// ("open-launcher"), the application's end, and the data folder's set-up dialog and the file
// dialog scripts open.

#include "src/Launcher/launcher_app.hpp"
#include "src/Launcher/qt_file_dialog.hpp"
#include "src/Launcher/setup_root_dialog.hpp"

#include "src/Main/option_services.hpp"
#include "src/Main/startup_services.hpp"

#include <memory>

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
    AVDataRootDialog& dataRoot = avDataRootDialog();
    dataRoot.restoreUserSelectedRoot = [](KSPath& path) { return int(SetupRootDialog::restoreUserSelectedRoot(path)); };
    dataRoot.runDialog = [](bool usingDefaultRoot) { return SetupRootDialog::runDialog(usingDefaultRoot); };
    avFileDialogFactory() = [](AVFileDialog::Usage usage) { return std::make_shared<QtFileDialog>(usage); };
    return true;
}();

} // namespace
