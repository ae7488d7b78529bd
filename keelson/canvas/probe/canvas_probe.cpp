// canvas-probe: runs the canvas element tree from the command line.
//
//   canvas-probe tree FILE.xml   the elements a property file makes, in drawing order, with
//                                their matrix (a b c d e f), clip and visibility
//   canvas-probe keys            the key table: code, X11 keysym, name, location
//   canvas-probe render FILE.xml [--frames N] [--out OUT.png] [--fonts DIR]
//                                a canvas whose properties the file holds (size, background,
//                                elements), drawn N frames (2) offscreen and its texture
//                                written as PNG (canvas.png); fonts from DIR (the data
//                                folder's Fonts). Pictures named relative to FILE are read
//                                beside it; http(s) pictures are downloaded before the first
//                                frame. Starts its own Xvfb when no display is set.
//                                The canvas is the probe's desktop: its "window" children are
//                                canvas windows; a window's "content" child holds the
//                                properties of the canvas it shows and its "decoration" child
//                                what is drawn in its decoration's border group.
//                                --content-out C.png also writes the first window's content.
//   canvas-probe subscribe FILE.xml [--out OUT.png] [--fonts DIR]
//                                the same canvas as render, written as the first image a
//                                render-to-image subscriber of it gets (RGB)
//   canvas-probe svg "TEXT"      the segments of a path text (probe/svg_command.cpp)
//   canvas-probe layout FILE.xml the cells of the box layouts a property file describes
//                                (probe/layout_command.cpp)
//

#include "keelson/canvas/canvas_image_callback.hpp"
#include "keelson/canvas/canvas_mgr.hpp"
#include "keelson/canvas/elements/group.hpp"
#include "keelson/canvas/keyboard_event.hpp"
#include "keelson/canvas/probe/offscreen_viewer.hpp"
#include "keelson/canvas/probe/probe_adapter.hpp"
#include "keelson/canvas/window.hpp"
#include "keelson/debug/exception.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/props/props_io.hpp"

#include <osgDB/WriteFile>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace keelson::canvas;

namespace keelson::canvas::probe {
int svg(const std::string& text);
int layout(const std::string& file);
}

namespace {

class ProbeRoot : public Group
{
public:
    explicit ProbeRoot(KSPropertyNode* node) : Group(CanvasWeakPtr(), node) {}
};

int usage()
{
    std::cerr << "usage: canvas-probe tree FILE.xml | canvas-probe keys\n"
                 "       canvas-probe render FILE.xml [--frames N] [--out OUT.png] [--fonts DIR] [--content-out C.png]\n"
                 "       canvas-probe subscribe FILE.xml [--out OUT.png] [--fonts DIR]\n"
                 "       canvas-probe svg TEXT\n"
                 "       canvas-probe layout FILE.xml\n";
    return 2;
}

void printElement(Element& element, int depth)
{
    const KSPropertyNode* props = element.getProps();
    const osg::Matrix m = element.getTransformMatrix();
    char matrix[160];
    std::snprintf(matrix, sizeof matrix, "%g %g %g %g %g %g", m(0, 0), m(0, 1), m(1, 0), m(1, 1), m(3, 0), m(3, 1));
    std::cout << std::string(2 * static_cast<size_t>(depth), ' ') << (depth ? props->getDisplayName() : "root");
    const std::string id = props->getStringValue("id", "");
    if (!id.empty())
        std::cout << " id=" << id;
    std::cout << " matrix=[" << matrix << "]";
    if (const RelativeScissor* s = element.scissor())
        std::cout << " clip=[" << s->x() << " " << s->y() << " " << s->width() << " " << s->height()
                  << " frame " << s->frame() << "]";
    else
        std::cout << " clip=none";
    std::cout << (element.isVisible() ? " visible" : " hidden") << "\n";
    if (auto* group = dynamic_cast<Group*>(&element))
        for (size_t i = 0; i < group->numChildren(); ++i)
            if (ElementPtr child = group->getChildByIndex(i))
                printElement(*child, depth + 1);
}

int tree(const std::string& file)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    KSSharedPtr<ProbeRoot> group(new ProbeRoot(root.get()));
    osg::ref_ptr<osg::MatrixTransform> sceneNode = group->releaseSceneNode();
    int status = 0;
    try {
        // Reading into the root group's node makes the elements as the nodes arrive.
        readProperties(KSPath(file), root.get());
        group->update(0);
        printElement(*group, 0);
    } catch (const ks_exception& e) {
        std::cerr << "canvas-probe: " << e.getFormattedMessage() << "\n";
        status = 1;
    }
    group->onDestroy();
    return status;
}

int keys()
{
    for (const KeyTableRow& row : keyTable()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", row.code);
        std::cout << code << " XK_" << row.keysym << " \"" << row.name << "\" " << int(row.location) << "\n";
    }
    return 0;
}

struct RenderOptions {
    std::string file;
    int frames = 2;
    std::string out = "canvas.png";
    std::string fonts = sourceFontDir();
    std::string contentOut;
    bool subscribe = false;
};

// The windows on the desktop canvas, in drawing order.
std::vector<WindowPtr> desktopWindows(Canvas& desktop)
{
    std::vector<WindowPtr> windows;
    GroupPtr root = desktop.getRootGroup();
    for (size_t i = 0; root && i < root->numChildren(); ++i)
        if (auto* window = dynamic_cast<Window*>(root->getChildByIndex(i).get()))
            windows.emplace_back(window);
    return windows;
}

// Gives every window the canvas its "content" child describes; after one frame (whose
// update makes the decorations) its "decoration" child is drawn in the decoration's border
// group. A frame, not an update alone: a fresh canvas draws once, in the frame after it was
// built.
void buildWindows(CanvasMgr& mgr, Canvas& desktop, OffscreenViewer& offscreen)
{
    const std::vector<WindowPtr> windows = desktopWindows(desktop);
    for (const WindowPtr& window : windows)
        if (const KSPropertyNode* content = window->getProps()->getChild("content")) {
            CanvasPtr canvas = mgr.createCanvas();
            copyProperties(content, canvas->getProps());
            window->setCanvasContent(canvas);
        }
    if (windows.empty())
        return;
    desktop.enableRendering(true);
    mgr.update(0);
    offscreen.frame();
    for (const WindowPtr& window : windows)
        if (const KSPropertyNode* border = window->getProps()->getChild("decoration"))
            if (CanvasPtr decoration = window->getCanvasDecoration())
                copyProperties(border, decoration->getOrCreateGroup("decoration")->getProps());
}

// The first image a subscriber of the canvas gets: subscribed again after the update that
// switched render-to-image on, frames drawn at 60 per second of a driven clock until it
// arrives (at most 100).
osg::ref_ptr<osg::Image> subscribed(CanvasMgr& mgr, Canvas& canvas, OffscreenViewer& offscreen)
{
    struct Receiver : CanvasImageReadyListener {
        void imageReady(osg::ref_ptr<osg::Image> delivered) override { image = delivered; }
        osg::ref_ptr<osg::Image> image;
    } receiver;
    double now = 0;
    CanvasImageCallback::setClock([&now] { return now; });
    bool waiting = false;
    for (int i = 0; i < 100 && !receiver.image; ++i, now += 1.0 / 60) {
        if (!waiting)
            waiting = canvas.subscribe(&receiver);
        mgr.update(1.0 / 60);
        offscreen.frame();
    }
    canvas.unsubscribe(&receiver);
    CanvasImageCallback::setClock(nullptr);
    return receiver.image;
}

// The texture of the first window's content canvas as PNG.
bool writeContent(Canvas& desktop, OffscreenViewer& offscreen, const std::string& out)
{
    const std::vector<WindowPtr> windows = desktopWindows(desktop);
    CanvasPtr content = windows.empty() ? CanvasPtr() : windows.front()->getCanvasContent().lock();
    osg::ref_ptr<osg::Image> image = content && content->getTexture() ? offscreen.readBack(content->getTexture()) : nullptr;
    if (!image || !image->data()) {
        std::cerr << "canvas-probe: no window content to write\n";
        return false;
    }
    if (!osgDB::writeImageFile(*image, out)) {
        std::cerr << "canvas-probe: cannot write " << out << "\n";
        return false;
    }
    std::cout << "wrote " << out << " " << image->s() << "x" << image->t() << "\n";
    return true;
}

int render(const RenderOptions& options)
{
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    const std::optional<std::string> current = keelson::platform::getEnv("DISPLAY");
    if (!current || current->empty()) {
        display = keelson::platform::VirtualDisplay::start();
        if (!display) {
            std::cerr << "canvas-probe: no display and Xvfb could not be started\n";
            return 1;
        }
    }
    std::unique_ptr<OffscreenViewer> offscreen = OffscreenViewer::create();
    if (!offscreen) {
        std::cerr << "canvas-probe: no offscreen drawing context on this display\n";
        return 1;
    }
    auto adapter = std::make_shared<ProbeAdapter>(options.fonts, offscreen->root.get());
    // Pictures named relative to the file are read beside it.
    adapter->setImageDir(KSPath(options.file).realpath().dir());
    adapter->setDataDir(VANESIM_SOURCE_DATA_DIR);
    setSystemAdapter(adapter);
    // The canvas drawn is the probe's desktop: it may hold windows.
    Group::staticInit();
    childFactories().try_emplace(Window::TYPE_NAME, &Window::create);
    int status = 0;
    {
        KSPropertyNode_ptr root(new KSPropertyNode);
        CanvasMgr mgr(root->getNode("canvas/by-index", true));
        mgr.init();
        // Window decorations are canvases of this manager.
        adapter->setSubsystem("Canvas", &mgr);
        CanvasPtr canvas = mgr.createCanvas();
        try {
            readProperties(KSPath(options.file), canvas->getProps());
        } catch (const ks_exception& e) {
            std::cerr << "canvas-probe: " << e.getFormattedMessage() << "\n";
            status = 1;
        }
        if (status == 0) {
            // Downloads the elements started while the file was read; each transfer gives
            // up by itself when its server stalls (the client's low-speed limit).
            while (adapter->httpClient().hasActiveRequests())
                adapter->httpClient().update(50);
            const KSPropertyNode* props = canvas->getProps();
            buildWindows(mgr, *canvas, *offscreen);
            osg::ref_ptr<osg::Image> image;
            if (options.subscribe) {
                image = subscribed(mgr, *canvas, *offscreen);
            } else {
                for (int i = 0; i < options.frames; ++i) {
                    // Nothing shows the texture here (which would ask for it): every frame
                    // draws, so that what the elements did in one update is drawn by the next.
                    canvas->enableRendering(true);
                    mgr.update(1.0 / 60);
                    offscreen->frame();
                }
                if (canvas->getTexture())
                    image = offscreen->readBack(canvas->getTexture());
                if (!options.contentOut.empty() && !writeContent(*canvas, *offscreen, options.contentOut))
                    status = 1;
            }
            std::cout << "status " << props->getIntValue("status") << " " << props->getStringValue("status-msg") << "\n";
            if (!image || !image->data()) {
                std::cerr << "canvas-probe: the canvas has no picture (status " << props->getIntValue("status") << ")\n";
                status = 1;
            } else if (!osgDB::writeImageFile(*image, options.out)) {
                std::cerr << "canvas-probe: cannot write " << options.out << "\n";
                status = 1;
            } else {
                std::cout << "wrote " << options.out << " " << image->s() << "x" << image->t() << "\n";
            }
        }
        mgr.shutdown();
        adapter->setSubsystem("Canvas", nullptr);
    }
    setSystemAdapter(nullptr);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && (std::string(argv[1]) == "render" || std::string(argv[1]) == "subscribe")) {
        RenderOptions options;
        options.file = argv[2];
        options.subscribe = std::string(argv[1]) == "subscribe";
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            if (i + 1 >= argc)
                return usage();
            const std::string value = argv[++i];
            if (arg == "--frames") {
                try {
                    options.frames = std::stoi(value);
                } catch (const std::exception&) {
                    return usage();
                }
                if (options.frames < 1 || options.frames > 100000)
                    return usage();
            } else if (arg == "--out") {
                options.out = value;
            } else if (arg == "--fonts") {
                options.fonts = value;
            } else if (arg == "--content-out") {
                options.contentOut = value;
            } else {
                return usage();
            }
        }
        return render(options);
    }
    if (argc == 3 && std::string(argv[1]) == "tree")
        return tree(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "keys")
        return keys();
    if (argc == 3 && std::string(argv[1]) == "svg")
        return probe::svg(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "layout")
        return probe::layout(argv[2]);
    return usage();
}
