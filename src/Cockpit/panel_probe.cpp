// panel-probe: draws a 2-D panel offscreen and writes it as PNG.
//
//   panel-probe --panel FILE [--av-root DIR] [--size WxH] [--set PATH=VALUE]... [--out OUT.png]
//               [--click X,Y]...
//
// FILE is a panel file on disk or a path in the aircraft and data folders. The panel is drawn
// as the screen panel of a window of the given size (1024x768) after the --set values are
// written; OUT.png (panel.png) gets the frame. --click presses and releases mouse button 0 at
// window pixel (X, Y), y from the top edge, before the frame is drawn, and prints the panel
// point and each binding of the action that took it. Starts its own Xvfb when no display is
// set.

#include "src/Cockpit/panel/panel_io.hpp"
#include "src/Cockpit/panel/panel_offscreen.hpp"
#include "src/Cockpit/panel/text_layer.hpp"

#include "src/GUI/fonts/font_cache.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/props/props_io.hpp"

#include <osgDB/WriteFile>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Exit code 2 marks a bad command line; run() returns 1 when the work itself fails.
int usage()
{
    std::cerr << "usage: panel-probe --panel FILE [--av-root DIR] [--size WxH] [--set PATH=VALUE]... "
                 "[--out OUT.png] [--click X,Y]...\n";
    return 2;
}

bool parsePair(const std::string& text, char separator, int& a, int& b)
{
    // The %c catches trailing characters: 640x480 converts two fields and passes, while 640x480p
    // converts three and 640 only one, so both are refused.
    char extra = 0;
    const std::string format = std::string("%d") + separator + "%d%c";
    return std::sscanf(text.c_str(), format.c_str(), &a, &b, &extra) == 2;
}

struct Options {
    std::string panel, root = VANESIM_SOURCE_DATA_DIR, out = "panel.png";
    int width = 1024, height = 768;
    std::vector<std::pair<std::string, std::string>> sets;
    std::vector<std::pair<int, int>> clicks;
};

// A path that exists on disk wins; otherwise loadPanel() gets it. Null means failure, and a read
// error has by then been printed here, ahead of run()'s own message.
KSSharedPtr<AVPanel> readPanelFile(const std::string& path)
{
    const KSPath file(path);
    if (!file.exists())
        return loadPanel(path);
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    try {
        readProperties(file, root.get());
    } catch (const ks_exception& e) {
        std::cerr << "panel-probe: " << e.getFormattedMessage() << "\n";
        return nullptr;
    }
    return readPanel(root.get());
}

void click(AVPanel& panel, int x, int y)
{
    int px = 0, py = 0;
    if (!panel.screenToPanel(x, y, px, py)) {
        std::cout << "click " << x << "," << y << ": the window has no size\n";
        return;
    }
    std::cout << "click " << x << "," << y << " panel " << px << "," << py << "\n";
    // The action is looked up before the click is sent, since its bindings may change properties
    // that the conditions read. It is the first one hit by button 0 whose condition holds. The
    // point is made relative to the instrument: (130, 70) on an instrument at (100, 50) is tested
    // as (30, 20).
    AVPanelInstrument* instrument = panel.instrumentAt(px, py);
    const AVPanelAction* taken = nullptr;
    if (instrument && instrument->test())
        for (const auto& action : instrument->actions())
            if (action->hits(0, px - instrument->getX(), py - instrument->getY()) && action->test()) {
                taken = action.get();
                break;
            }
    // Press and release are sent even when no action was found, and before the bindings are
    // printed, so the property values shown are those left after both.
    panel.handlePanelClick(0, 0, px, py);
    panel.handlePanelClick(0, 1, px, py);
    if (!taken) {
        std::cout << "no action\n";
        return;
    }
    for (int list = 0; list < 2; ++list)
        for (const auto& binding : taken->bindings(list)) {
            std::cout << (list ? "release " : "press ") << binding->getCommandName();
            if (const KSPropertyNode* arg = binding->getArg(); arg && arg->hasValue("property")) {
                const std::string path = arg->getStringValue("property");
                std::cout << " " << path << " = " << avGetString(path, "");
            }
            std::cout << "\n";
        }
}

int run(const Options& options)
{
    // Declared first so that it is destroyed last, after everything in this function that may use
    // the display.
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    const std::optional<std::string> current = keelson::platform::getEnv("DISPLAY");
    if (!current || current->empty()) {
        display = keelson::platform::VirtualDisplay::start();
        if (!display) {
            std::cerr << "panel-probe: no display and Xvfb could not be started\n";
            return 1;
        }
    }
    keelson::Dir home = keelson::Dir::tempDir("panel-probe");
    home.setRemoveOnDestroy();
    auto globals = std::make_unique<AVGlobals>();
    theGlobalState = globals.get();
    globals->setHomeDir(home.path());
    globals->setDataRoot(KSPath(options.root));
    avRegisterBasicCommands();
    // From here on a failure sets the status and falls through instead of returning, so the
    // teardown below still runs.
    int status = 0;
    {
        std::unique_ptr<AVPanelOffscreen> offscreen = AVPanelOffscreen::create(options.width, options.height);
        if (!offscreen) {
            std::cerr << "panel-probe: no offscreen drawing context on this display\n";
            status = 1;
        }
        // Written before the panel is read, so the reading and everything after it sees these
        // values.
        for (const auto& [path, value] : options.sets)
            avSetString(path, value);
        KSSharedPtr<AVPanel> panel = status ? nullptr : readPanelFile(options.panel);
        if (!status && !panel) {
            std::cerr << "panel-probe: no panel from " << options.panel << "\n";
            status = 1;
        }
        if (!status) {
            // Written after the --set values, so --size decides these two paths, and before the
            // clicks, which are given in pixels of a window of this size.
            avSetInt("/sim/startup/xsize", options.width);
            avSetInt("/sim/startup/ysize", options.height);
            for (const auto& [x, y] : options.clicks)
                click(*panel, x, y);
            // Comes after the clicks so that the texts show what the clicks changed.
            avRefreshPanelTexts(*panel);
            osg::ref_ptr<osg::Image> image = offscreen->drawPanel(*panel);
            if (!image || !image->data()) {
                std::cerr << "panel-probe: the frame could not be read\n";
                status = 1;
            } else if (!osgDB::writeImageFile(*image, options.out)) {
                std::cerr << "panel-probe: cannot write " << options.out << "\n";
                status = 1;
            } else {
                std::cout << "wrote " << options.out << " " << image->s() << "x" << image->t() << "\n";
            }
        }
        // The offscreen context goes last, so that what the panel, the textures and the fonts
        // release is released while it still exists.
        panel = nullptr;
        AVPanelTextureCache::clear();
        AVFontCache::shutdown();
        offscreen.reset();
    }
    // The global pointer is cleared only after the object is gone, so code run by its destruction
    // can still reach it.
    globals.reset();
    theGlobalState = nullptr;
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option takes a value, so a lone last word is refused before its name is looked at.
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (arg == "--panel") {
            options.panel = value;
        } else if (arg == "--av-root") {
            options.root = value;
        } else if (arg == "--out") {
            options.out = value;
        } else if (arg == "--size") {
            if (!parsePair(value, 'x', options.width, options.height) || options.width < 1 || options.height < 1 ||
                options.width > 8192 || options.height > 8192)
                return usage();
        } else if (arg == "--set") {
            // Splits at the first equals sign: /a/b=c=d sets /a/b to c=d, and /a/b= sets an empty
            // string. The path has to start with a slash.
            const size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0 || value[0] != '/')
                return usage();
            options.sets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (arg == "--click") {
            int x = 0, y = 0;
            if (!parsePair(value, ',', x, y))
                return usage();
            options.clicks.emplace_back(x, y);
        } else {
            return usage();
        }
    }
    // The panel is the one option that has no default.
    if (options.panel.empty())
        return usage();
    return run(options);
}
