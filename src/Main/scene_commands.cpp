/*
 * Implements the scene and interface commands as small handlers listed in one table, which
 * avRegisterSceneCommands hands to the command manager. A handler reads its arguments from a
 * property node, touches the property tree where needed and passes the real work to
 * avSceneServices(), whose result usually becomes the command's own. Browser requests take a
 * longer path: doOpenBrowser sends a file or an address through its own checks, and both end in
 * avOpenBrowser, which starts the program.
 */
#include "src/Main/scene_commands.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/command_guard.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/scene_services.hpp"
#include "src/Main/notices.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem.hpp"

#include <cctype>
#include <optional>

namespace {

using Node = KSPropertyNode;

constexpr double kMetresToFeet = 3.2808398950131235;
constexpr double kDegToRad = 0.017453292519943295;

// Null selects startBrowser; avOpenBrowser makes that choice at each call.
AVProgramStarter programStarter = nullptr;

AVSceneServices& services() { return avSceneServices(); }

// A missing argument and an empty one both come back as the empty string. For most dialog commands
// that stands for the active dialog, for open-browser it means "not given".
std::string textIfSet(const Node* arg, const char* name)
{
    return arg->hasValue(name) ? std::string(arg->getStringValue(name, "")) : std::string();
}

// The exit signal is raised and the user settings are saved before the main loop is asked to end.
// The status defaults to 0, and the result is that of the service, so it is false while no main
// loop has been installed.
bool doExit(const Node* arg, Node*)
{
    KS_LOG(KS_INPUT, KS_INFO, "Program exit requested.");
    avSetBool("/sim/signals/exit", true);
    theGlobalState->saveUserSettings();
    return services().exitMainLoop(arg->getIntValue("status", 0));
}

bool doReset(const Node*, Node*) { return services().resetIdleState(); }
bool doReposition(const Node*, Node*) { return services().startReposition(); }

// The name has to be in the tree before the reset is requested, since the reset resolves the
// aircraft again.
bool doSwitchAircraft(const Node* arg, Node*)
{
    avSetString("/sim/aircraft", arg->getStringValue("aircraft", ""));
    return services().resetIdleState();
}

// Only stores the path. Without one the current panel path stays, and the command still counts as
// done.
bool doPanelLoad(const Node* arg, Node*)
{
    const std::string path = arg->getStringValue("path", "");
    if (!path.empty())
        avSetString("/sim/panel/path", path);
    return true;
}

bool doPreferencesLoad(const Node*, Node*)
{
    KS_LOG(KS_GENERAL, KS_ALERT, "preferences-load command is deprecated and non-functional");
    return false;
}

bool doToggleFullscreen(const Node*, Node*) { return services().toggleFullScreen(); }
bool doScreenCapture(const Node*, Node*) { return services().queueScreenCapture(); }
bool doHiresScreenCapture(const Node*, Node*) { return services().tiledScreenshot(); }

bool doTileCacheReload(const Node*, Node*)
{
    // Without a freeze flag the simulation counts as running; the flag is not made here.
    Node* master = avGetNode("/sim/freeze/master");
    const bool wasFrozen = master && master->getBoolValue();
    // The simulation is held while the scenery is rebuilt. A freeze that was already on is left
    // alone here and below, so the command never releases a pause someone else set.
    if (master && !wasFrozen)
        master->setBoolValue(true);
    KS_LOG(KS_INPUT, KS_INFO, "ReIniting TileCache");
    KSSubsystem* scenery = theGlobalState->getSubsystem("scenery");
    if (scenery)
        scenery->reinit();
    else
        KS_LOG(KS_INPUT, KS_ALERT, "tile-cache-reload: scenery subsystem not running");
    if (master && !wasFrozen)
        master->setBoolValue(false);
    // False only when there is no scenery subsystem to re-initialise.
    return scenery != nullptr;
}

bool doDialogNew(const Node* arg, Node*) { return services().newDialog(arg); }
bool doDialogShow(const Node* arg, Node*) { return services().showDialog(arg->getStringValue("dialog-name", "")); }
bool doDialogClose(const Node* arg, Node*) { return services().closeDialog(textIfSet(arg, "dialog-name")); }

// Shares updateDialog with doDialogApply; the last argument tells them apart, false for update and
// true for apply.
bool doDialogUpdate(const Node* arg, Node*)
{
    return services().updateDialog(textIfSet(arg, "dialog-name"), arg->getStringValue("object-name", ""), false);
}

bool doDialogApply(const Node* arg, Node*)
{
    return services().updateDialog(textIfSet(arg, "dialog-name"), arg->getStringValue("object-name", ""), true);
}

// The loop variable is unsigned so that UTF-8 bytes pass: 0xC3 is 195 here, while as a signed char
// it would be -61, below 0x20, and every accented name would be refused.
bool hasControlCharacter(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// Expects a file whose links are already resolved and resolves the folder the same way, as
// otherwise a folder reached through a link would never match. A folder that is null or cannot be
// resolved contains nothing.
bool isInside(const KSPath& file, const KSPath& folder)
{
    if (folder.isNull())
        return false;
    const std::optional<std::string> resolved = keelson::platform::resolvePath(folder.utf8Str());
    if (!resolved || resolved->empty())
        return false;
    std::string root = *resolved;
    // The closing slash makes the comparison stop at a folder boundary: with "/data/" the file
    // "/data-old/a.txt" is outside, while with "/data" it would count as inside.
    if (root.back() != '/')
        root += '/';
    return file.utf8Str().compare(0, root.size(), root) == 0;
}

// A document the browser may show: an existing file with a document extension inside the
// data, aircraft or user folders (never a program a downloaded aircraft brought along).
bool openBrowserFile(const std::string& text)
{
    if (hasControlCharacter(text)) {
        KS_LOG(KS_GENERAL, KS_ALERT, "open-browser: refusing a path with control characters");
        return false;
    }
    // A relative name is taken from the data root, not from the working folder.
    KSPath file(text);
    if (!file.isAbsolute() && theGlobalState)
        file = theGlobalState->getDataRoot() / text;
    // Links resolved, so that a link inside a folder cannot lead the browser outside it.
    const std::optional<std::string> resolved = keelson::platform::resolvePath(file.utf8Str());
    if (resolved)
        file = KSPath(*resolved);
    // A path that could not be resolved ends here too, so the checks below always see a resolved
    // name of an existing file.
    if (!resolved || !file.isFile()) {
        mkDialog("Sorry, file not found!");
        KS_LOG(KS_GENERAL, KS_ALERT, "openBrowser: Cannot find requested file '" << text << "'. Sorry, file not found!");
        return false;
    }
    static const char* const kDocumentExtensions[] = {"html", "htm", "txt", "pdf", "png", "jpg"};
    // Taken from the resolved name: a link "help.html" that points to "run.sh" has the extension
    // "sh" and is refused.
    const std::string extension = file.lowerExtension();
    bool document = false;
    for (const char* allowed : kDocumentExtensions)
        document = document || extension == allowed;
    // One enclosing folder is enough. Without a global state there is no folder to compare with,
    // so the file is refused.
    bool inside = false;
    if (theGlobalState) {
        inside = isInside(file, theGlobalState->getDataRoot()) || isInside(file, theGlobalState->getHomeDir());
        for (const KSPath& folder : theGlobalState->getAircraftPaths())
            inside = inside || isInside(file, folder);
    }
    if (!document || !inside) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "open-browser: refusing '" << file.utf8Str()
                                          << "': only documents (html, htm, txt, pdf, png, jpg) inside the data, "
                                             "aircraft or user folders are opened");
        return false;
    }
    // Hands over the resolved path that was checked, not the text of the request.
    return avOpenBrowser(file.utf8Str());
}

// Only web addresses go to the opener as addresses: any other scheme could name a local
// program or a handler the desktop runs.
bool openBrowserAddress(const std::string& text)
{
    if (hasControlCharacter(text) || !(startsWithNoCase(text, "http://") || startsWithNoCase(text, "https://"))) {
        KS_LOG(KS_GENERAL, KS_ALERT, "open-browser: refusing '" << text << "': only http and https addresses are opened");
        return false;
    }
    return avOpenBrowser(text);
}

// A path takes precedence: when both arguments are given, the address is ignored even if the file
// is refused. With neither, the command fails.
bool doOpenBrowser(const Node* arg, Node*)
{
    const std::string path = textIfSet(arg, "path");
    if (!path.empty())
        return openBrowserFile(path);
    const std::string url = textIfSet(arg, "url");
    if (!url.empty())
        return openBrowserAddress(url);
    return false;
}

bool doGuiRedraw(const Node*, Node*) { return services().redrawGui(); }

bool doAddModel(const Node* arg, Node*)
{
    Node* models = avGetNode("/models", true);
    // Finds the lowest free index. With model[0] and model[2] present the new model becomes
    // model[1], so gaps left by removed models are filled again.
    int index = 0;
    while (models->getChild("model", index))
        ++index;
    Node* model = models->getChild("model", index, true);
    copyProperties(arg, model);
    // An elevation in metres replaces any value in feet copied from the arguments: 100 m becomes
    // about 328.08 ft. This must come before the "load" child, because the model is read when that
    // child appears.
    if (model->hasValue("elevation-m"))
        model->setDoubleValue("elevation-ft", model->getDoubleValue("elevation-m", 0.0) * kMetresToFeet);
    // The model manager loads a model when a "load" child appears under its node.
    model->getChild("load", 0, true);
    // The child is only a signal and is taken away once its appearance has been noticed.
    model->removeChildren("load");
    // The path of the new node goes back to the caller through its own argument node, which is why
    // the const is cast away.
    const_cast<Node*>(arg)->setStringValue("property", model->getPath(true));
    return true;
}

// Once the simulator is initialised, new presets need a full reset to take effect; before that,
// setting the position is enough.
bool doPresetsCommit(const Node*, Node*)
{
    return avGetBool("/sim/initialized", false) ? services().resetIdleState() : services().initPosition();
}

// The prefix names a family of properties: "<prefix>-button" and "<prefix>-guard". With a closed
// guard the press does nothing but still counts as handled. A guarded button therefore takes two
// clicks: the first release sets the guard to 1, and the second press sets the button to 1.
bool doPressCockpitButton(const Node* arg, Node*)
{
    const std::string prefix = arg->getStringValue("prefix", "");
    if (arg->getBoolValue("guarded", false) && avGetDouble(prefix + "-guard", 0.0) < 1)
        return true;  // the guard is closed
    double value = 1;
    // A latching button flips at each press, from 0 to 1 and from 1 back to 0; a plain one goes to
    // 1 and waits for its release.
    if (arg->getBoolValue("latching", false))
        value = avGetDouble(prefix + "-button", 0.0) > 0 ? 0 : 1;
    avSetDouble(prefix + "-button", value);
    // The discrete property mirrors the button as a boolean and has to change together with it.
    avSetBool(arg->getStringValue("discrete", ""), value > 0);
    return true;
}

bool doReleaseCockpitButton(const Node* arg, Node*)
{
    const std::string prefix = arg->getStringValue("prefix", "");
    if (arg->getBoolValue("guarded", false) && avGetDouble(prefix + "-guard", 0.0) < 1) {
        avSetDouble(prefix + "-guard", 1);  // the first release lifts the guard
        return true;
    }
    // A latching button keeps its state on release; only the next press changes it.
    if (arg->getBoolValue("latching", false))
        return true;
    avSetDouble(prefix + "-button", 0);
    avSetBool(arg->getStringValue("discrete", ""), false);
    return true;
}

bool doDumpSceneGraph(const Node* arg, Node*)
{
    return services().dumpSceneGraph(arg ? arg->getStringValue("filename", "") : "");
}

bool doDumpTerrainBranch(const Node* arg, Node*)
{
    const bool dumped = services().dumpTerrainGraph(arg ? arg->getStringValue("filename", "") : "");
    const double lon = avGetDouble("/position/longitude-deg", 0.0);
    const double lat = avGetDouble("/position/latitude-deg", 0.0);
    const KSVec3<double> center = KSVec3<double>::fromGeod(KSGeod::fromRad(lon * kDegToRad, lat * kDegToRad));
    KS_LOG(KS_INPUT, KS_INFO, "Model parameters:");
    KS_LOG(KS_INPUT, KS_INFO, "Center: " << center.x() << ", " << center.y() << ", " << center.z());
    KS_LOG(KS_INPUT, KS_INFO, "Rotation: " << lat << ", " << lon);
    return dumped;
}

bool doPrintVisibleScene(const Node*, Node*) { return services().logVisibleScene(); }
bool doReloadShaders(const Node*, Node*) { return services().reloadShaderPrograms(); }

// The file name is relative to the data root. If the property is empty, the path is the data root
// itself, which the standard service rejects as a folder.
bool doReloadMaterials(const Node*, Node*)
{
    KS_LOG(KS_INPUT, KS_INFO, "Reloading Materials");
    const KSPath& dataRoot = theGlobalState->getDataRoot();
    const KSPath path = dataRoot / avGetString("/sim/rendering/materials-file", "");
    if (services().reloadMaterials(dataRoot, path))
        return true;
    KS_LOG(KS_GENERAL, KS_ALERT, "Error loading materials file " << path);
    return false;
}

// Two results are kept apart: the command fails only when the launcher could not be shown, while
// closing it without accepting succeeds and causes no reset.
bool doOpenLauncher(const Node*, Node*)
{
    bool accepted = false;
    if (!services().runInAppLauncher(accepted))
        return false;
    if (accepted)
        services().resetIdleState();
    return true;
}

// Gives the platform call the signature of AVProgramStarter, so that avOpenBrowser can choose
// between it and a replacement.
bool startBrowser(const std::vector<std::string>& argv) { return keelson::platform::startDetached(argv); }

} // namespace

// The row of nulls ends the table, and registration stops at the first null name, so new rows
// belong above it.
const AVCommandRow kSceneCommands[] = {
    {"exit", avGuardedCommand<doExit>},
    {"reset", avGuardedCommand<doReset>},
    {"reposition", avGuardedCommand<doReposition>},
    {"switch-aircraft", avGuardedCommand<doSwitchAircraft>},
    {"panel-load", avGuardedCommand<doPanelLoad>},
    {"preferences-load", avGuardedCommand<doPreferencesLoad>},
    {"toggle-fullscreen", avGuardedCommand<doToggleFullscreen>},
    {"screen-capture", avGuardedCommand<doScreenCapture>},
    {"hires-screen-capture", avGuardedCommand<doHiresScreenCapture>},
    {"tile-cache-reload", avGuardedCommand<doTileCacheReload>},
    {"dialog-new", avGuardedCommand<doDialogNew>},
    {"dialog-show", avGuardedCommand<doDialogShow>},
    {"dialog-close", avGuardedCommand<doDialogClose>},
    {"dialog-update", avGuardedCommand<doDialogUpdate>},
    {"dialog-apply", avGuardedCommand<doDialogApply>},
    {"open-browser", avGuardedCommand<doOpenBrowser>},
    {"gui-redraw", avGuardedCommand<doGuiRedraw>},
    {"add-model", avGuardedCommand<doAddModel>},
    {"presets-commit", avGuardedCommand<doPresetsCommit>},
    {"press-cockpit-button", avGuardedCommand<doPressCockpitButton>},
    {"release-cockpit-button", avGuardedCommand<doReleaseCockpitButton>},
    {"dump-scenegraph", avGuardedCommand<doDumpSceneGraph>},
    {"dump-terrainbranch", avGuardedCommand<doDumpTerrainBranch>},
    {"print-visible-scene", avGuardedCommand<doPrintVisibleScene>},
    {"reload-shaders", avGuardedCommand<doReloadShaders>},
    {"reload-materials", avGuardedCommand<doReloadMaterials>},
    {"open-launcher", avGuardedCommand<doOpenLauncher>},
    {nullptr, nullptr},
};

// Rows are registered in table order. If one throws because its name is taken, the rows before it
// stay registered.
void avRegisterSceneCommands()
{
    KS_LOG(KS_GENERAL, KS_BULK, "Initializing scene built-in commands:");
    KSCommandMgr* commands = KSCommandMgr::instance();
    for (const AVCommandRow* row = kSceneCommands; row->name; ++row) {
        KS_LOG(KS_GENERAL, KS_BULK, "  " << row->name);
        commands->addCommandObject(row->name, std::make_unique<KSCommandMgr::FunctionCommand>(row->handler));
    }
}

bool avOpenBrowser(const std::string& text)
{
    // Documents arrive here with an absolute path, so the dash test concerns direct callers. It
    // matters because the text is passed on as a bare program argument.
    if (text.empty() || text[0] == '-') {
        KS_LOG(KS_GENERAL, KS_ALERT, "open-browser: refusing '" << text << "'");
        return false;
    }
    std::string browser = theGlobalState ? theGlobalState->getBrowserApp() : std::string();
    if (browser.empty())
        browser = "xdg-open";
    // Browser and text are separate arguments, so "my file.html" stays one name in spite of the
    // space.
    const bool started = (programStarter ? programStarter : startBrowser)({browser, text});
    if (!started)
        KS_LOG(KS_GENERAL, KS_ALERT, "open-browser: could not start " << browser);
    else if (avGetBool("/sim/gui/show-browser-open-hint", true))
        mkDialog("The file is shown in your web browser window.");
    return started;
}

void avSetProgramStarter(AVProgramStarter starter) { programStarter = starter; }
