// gui-probe: the GUI manager outside the simulator.
//   gui-probe [--av-root DIR] [--home DIR] [--aircraft-dir DIR] [--addon DIR]... ACTION...
// Actions, run in order on one GUI manager:
//   list-dialogs               every registered dialog name with its file
//   run CMD [key=value]...     runs the command with those arguments; prints its result
//   open                       the open dialogs and the current dialog
//   layout FILE                lays the dialog file out at its preferred size (measuring
//                              with PUI's default font at 15 points) and prints every
//                              widget's geometry
// Without --home a temporary user folder (removed at the end) holds the navigation cache.

#include "src/GUI/dialogs/layout.hpp"
#include "src/GUI/new_gui.hpp"

#include "src/Addons/addon_manager.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/scene_commands.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <plib/pu.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Walks the tree depth first and prints the nodes that carry an "x" child. Indentation grows by
// two spaces only below a printed node, so grouping nodes without geometry add no level.
void printGeometry(const KSPropertyNode* node, const std::string& indent)
{
    if (node->getChild("x"))
        std::cout << indent << (node->getNameString().empty() ? "dialog" : node->getPath()) << "\t"
                  << node->getIntValue("x") << " " << node->getIntValue("y") << " " << node->getIntValue("width")
                  << " " << node->getIntValue("height") << "\n";
    // Children without children of their own are plain values such as "x" or "width", not widgets.
    for (int i = 0; i < node->nChildren(); ++i)
        if (node->getChild(i)->nChildren() > 0)
            printGeometry(node->getChild(i), node->getChild("x") ? indent + "  " : indent);
}

// Works on the property tree alone, without globals or a GUI manager. The layout is built on the
// tree, and printGeometry then reads the geometry back from the same tree. Answers 1 when the file
// cannot be read.
int layoutFile(const std::string& file)
{
    KSPropertyNode_ptr tree(new KSPropertyNode);
    try {
        readProperties(KSPath(file), tree.get());
    } catch (const ks_throwable& e) {
        std::cerr << "gui-probe: " << e.getFormattedMessage() << "\n";
        return 1;
    }
    // Installed before the layout is built and asked for its size, since text widths decide how
    // large widgets want to be.
    AVDialogLayout::setMeasure([](const char* text) { return puGetDefaultLegendFont().getFloatStringWidth(text); }, 15);
    AVDialogLayout layout(tree.get());
    int w = 0, h = 0;
    {
        const AVDialogLayout::Pass pass;
        layout.preferredSize(w, h);
        // The size just computed is handed back as the space available, so nothing is stretched or
        // squeezed to fit a window.
        layout.arrange(0, 0, w, h);
    }
    printGeometry(tree.get(), "");
    return 0;
}

// Answers the exit status 2, so callers can return it directly; a file or add-on that fails to
// load gives 1 instead.
int usage()
{
    std::cerr << "usage: gui-probe [--av-root DIR] [--home DIR] [--aircraft-dir DIR] [--addon DIR]... "
                 "(list-dialogs | run CMD [key=value]... | open)... | layout FILE\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string root, home, aircraft;
    std::vector<std::string> addonFolders;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the word after the option and moves i onto it; the loop's own ++i then steps past
        // it. For "--home DIR open", i goes from 0 to 1 here and to 2 in the loop, where "open"
        // ends the options. False when the option is the last word.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string addon;
        if (a == "--av-root") {
            if (!value(root))
                return usage();
        } else if (a == "--home") {
            if (!value(home))
                return usage();
        } else if (a == "--aircraft-dir") {
            if (!value(aircraft))
                return usage();
        } else if (a == "--addon") {
            if (!value(addon))
                return usage();
            addonFolders.push_back(addon);
        } else {
            // The first word that is not a known option starts the actions, and i keeps pointing
            // at it. A misspelt option therefore ends up in the action loop, which answers with
            // the usage text.
            break;
        }
    }
    if (i >= args.size())
        return usage();
    // Handled before any global state or user folder is made, and only as the first action. Words
    // after the file are ignored.
    if (args[i] == "layout")
        return i + 1 < args.size() ? layoutFile(args[i + 1]) : usage();

    // Declared ahead of the globals and the cache so that it is destroyed after them: the folder
    // is removed only once nothing uses it any more.
    std::unique_ptr<keelson::Dir> tmp;
    KSPath homePath(home);
    if (home.empty()) {
        tmp = std::make_unique<keelson::Dir>(keelson::Dir::tempDir("gui-probe"));
        tmp->setRemoveOnDestroy();
        homePath = tmp->path();
    } else {
        keelson::Dir(homePath).create(0755);
    }
    auto globals = std::make_unique<AVGlobals>();
    theGlobalState = globals.get();
    // The home folder has to be known before the navigation cache is created below, because the
    // cache lives in it.
    globals->setHomeDir(homePath);
    if (!root.empty())
        globals->setDataRoot(KSPath(root));
    if (!aircraft.empty())
        avSetString("/sim/aircraft-dir", aircraft);
    aerovane::addons::AddonManager::createInstance();
    for (const std::string& folder : addonFolders) {
        try {
            aerovane::addons::AddonManager::instance()->registerAddon(KSPath(folder));
        } catch (const ks_throwable& e) {
            std::cerr << "gui-probe: " << e.getFormattedMessage() << "\n";
            return 1;
        }
    }
    std::unique_ptr<NavDataCache> cache(NavDataCache::createInstance());
    avRegisterBasicCommands();
    avRegisterSceneCommands();

    KSSharedPtr<NewGUI> gui(new NewGUI);
    globals->getSubsystemMgr()->add("gui", gui, KSSubsystemMgr::INIT, 0.0);
    // Initialised directly, as the subsystem manager is never told to initialise its members here.
    gui->init();

    int status = 0;
    while (i < args.size()) {
        const std::string action = args[i++];
        if (action == "list-dialogs") {
            for (const auto& [name, file] : gui->dialogFiles())
                std::cout << name << "\t" << file.utf8Str() << "\n";
        } else if (action == "open") {
            for (const auto& [name, dialog] : gui->openDialogs())
                std::cout << "open\t" << name << "\n";
            std::cout << "current-dialog\t" << avGetString("/sim/gui/dialogs/current-dialog", "") << "\n";
        } else if (action == "run" && i < args.size()) {
            const std::string command = args[i++];
            KSPropertyNode_ptr arg(new KSPropertyNode);
            // Arguments end at the first word without "=" or with nothing before it, and that word
            // becomes the next action. The split is at the first "=", so "a=b=c" sets "a" to
            // "b=c".
            for (; i < args.size(); ++i) {
                const size_t eq = args[i].find('=');
                if (eq == std::string::npos || eq == 0)
                    break;
                arg->setStringValue(args[i].substr(0, eq), args[i].substr(eq + 1));
            }
            // A command that answers false is only reported; the exit status stays 0 and the next
            // action runs.
            const bool done = KSCommandMgr::instance()->execute(command, arg.get(), globals->getPropRoot());
            std::cout << command << "\t" << (done ? "true" : "false") << "\n";
        } else {
            // Also reached by "run" without a command. Actions before this one have already taken
            // effect, and the loop is left rather than the function so that the teardown below
            // still happens.
            status = usage();
            break;
        }
    }
    // Teardown runs against the order of creation: the GUI first, then the cache, the add-ons and
    // the globals they were set up with.
    gui->shutdown();
    globals->getSubsystemMgr()->remove("gui");
    cache.reset();
    aerovane::addons::AddonManager::reset();
    globals.reset();
    theGlobalState = nullptr;
    return status;
}
