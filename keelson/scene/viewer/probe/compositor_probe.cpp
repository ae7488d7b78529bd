// compositor-probe: a compositor file from the command line.
//
//   compositor-probe dump FILE [--viewport WxH] [--set PATH=VALUE]...
//       the pass cameras: name, type, render order, cull mask, viewport, where they draw,
//       bindings and attachments with the buffers' formats (GL enumerants in hex)
//   compositor-probe update [--fovy DEG --aspect A --near N --far F] [--eye X Y Z] [--frames N]
//       the shared uniforms after each of N updates with that projection and eye
//   compositor-probe render FILE --png OUT [--size WxH] [--scene box|shadow|lamp|cut-out|tree|building]
//                    [--texture IMAGE] [--set PATH=VALUE]...
//       one frame of a test scene drawn through the compositor, written as PNG; needs an X
//       display. "box" (the default): a lit box under a sun, drawn without effects;
//       "shadow": a box over ground, both with the project's effects, the sun above;
//       "lamp": that ground at night with a point light near it; "cut-out": that ground
//       under a sheet textured with IMAGE, whose cut-out parts cast no shadow; "tree": that
//       ground with a tree whose sprite is IMAGE; "building": that ground with a building
//
// Properties are set as the simulator sets them (/sim/version/compositor-support true),
// then by --set.
//
// Names of effects and shaders are found in the data folder (--data DIR, by default the
// source tree's) and its Compositor folder, as the simulator finds them.

#include "keelson/debug/exception.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/viewer/compositor.hpp"
#include "keelson/scene/viewer/compositor_pass.hpp"
#include "keelson/scene/viewer/probe/probe_scene.hpp"

#include <osg/Texture>
#include <osgDB/WriteFile>

#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using keelson::compositor::Compositor;
using keelson::compositor::Pass;

namespace {

// What the command line asked for. parse fills one in a single walk over argv and main only reads
// it, so a field whose option is absent keeps the default given here. The angle is in degrees.
struct Arguments {
    std::string command;
    std::string file;
    std::string png;
    std::string data = VANESIM_SOURCE_DATA_DIR;
    std::string scene = "box";
    std::string texture; // the cut-out scene's sheet
    int width = 0; // 0: the command's own default
    int height = 0;
    double fovy = 60.0, aspect = 4.0 / 3.0, zNear = 1.0, zFar = 10000.0;
    osg::Vec3d eye{0.0, 0.0, 0.0};
    int frames = 1;
    // Kept in command-line order, since main applies them one after another and a path given twice
    // must end with its later value.
    std::vector<std::pair<std::string, std::string>> settings;
};

// Returns the exit status as well as printing, so that main can end with it directly. Wrong usage
// gives 2, while a file, display or image that fails gives 1.
int usage()
{
    std::cerr << "usage: compositor-probe dump FILE [--viewport WxH] [--set PATH=VALUE]...\n"
                 "       compositor-probe update [--fovy DEG --aspect A --near N --far F] [--eye X Y Z] [--frames N]\n"
                 "       compositor-probe render FILE --png OUT [--size WxH] [--scene box|shadow|lamp|cut-out|tree|building]\n"
                 "                        [--texture IMAGE] [--set PATH=VALUE]...\n"
                 "       (every command also takes --data DIR)\n";
    return 2;
}

// Succeeds only when sscanf converts both numbers and both are above zero: 1280x720 gives 1280 and
// 720, while 1280 alone converts one number and fails. Refusing zero keeps 0 free to mean that no
// size was given.
bool readSize(const char* text, int& width, int& height)
{
    return std::sscanf(text, "%dx%d", &width, &height) == 2 && width > 0 && height > 0;
}

bool parse(int argc, char** argv, Arguments& args)
{
    if (argc < 2)
        return false;
    args.command = argv[1];
    int i = 2;
    // Every command but update needs its file right after the command, before any option. For
    // "dump a.xml --set /x=1" the file is argv[2] and the option loop starts at 3; for update it
    // starts at 2.
    if (args.command != "update") {
        if (argc < 3)
            return false;
        args.file = argv[i++];
    }
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        // An option that takes a value matches only when another argument follows. A lone --png at
        // the end therefore falls through the whole chain to the last branch and is refused, and
        // argv is not read past its end.
        const bool hasValue = i + 1 < argc;
        if ((option == "--viewport" || option == "--size") && hasValue) {
            if (!readSize(argv[++i], args.width, args.height))
                return false;
        } else if (option == "--png" && hasValue) {
            args.png = argv[++i];
        } else if (option == "--scene" && hasValue) {
            args.scene = argv[++i];
            if (args.scene != "box" && args.scene != "shadow" && args.scene != "lamp" && args.scene != "cut-out" &&
                args.scene != "tree" && args.scene != "building")
                return false;
        } else if (option == "--texture" && hasValue) {
            args.texture = argv[++i];
        } else if (option == "--data" && hasValue) {
            args.data = argv[++i];
        } else if (option == "--set" && hasValue) {
            const std::string setting = argv[++i];
            // The first equals sign splits the setting, so a value may hold more of them: /a=b=c
            // sets /a to b=c. Text without one is refused.
            const size_t equals = setting.find('=');
            if (equals == std::string::npos)
                return false;
            args.settings.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
        } else if (option == "--fovy" && hasValue) {
            args.fovy = std::atof(argv[++i]);
        } else if (option == "--aspect" && hasValue) {
            args.aspect = std::atof(argv[++i]);
        } else if (option == "--near" && hasValue) {
            args.zNear = std::atof(argv[++i]);
        } else if (option == "--far" && hasValue) {
            args.zFar = std::atof(argv[++i]);
        } else if (option == "--frames" && hasValue) {
            args.frames = std::atoi(argv[++i]);
        } else if (option == "--eye" && i + 3 < argc) {
            // Three values must follow, hence the i + 3 test. With --eye at index 2 the numbers
            // are at 3, 4 and 5; i becomes 5 here and the loop's own step moves it to 6.
            args.eye.set(std::atof(argv[i + 1]), std::atof(argv[i + 2]), std::atof(argv[i + 3]));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// Uses a stream of its own, so the hexadecimal base and the fill do not stick to the caller's
// stream. The digits are a minimum width: 0x100 prints as 0x0100, 0xffffff with eight digits as
// 0x00FFFFFF, and a longer number is not cut.
std::string hex(unsigned value, int digits = 4)
{
    std::ostringstream out;
    out << "0x" << std::uppercase << std::hex << std::setw(digits) << std::setfill('0') << value;
    return out.str();
}

const char* componentName(osg::Camera::BufferComponent component)
{
    static const std::map<osg::Camera::BufferComponent, const char*> names = {
        {osg::Camera::DEPTH_BUFFER, "depth"},
        {osg::Camera::STENCIL_BUFFER, "stencil"},
        {osg::Camera::PACKED_DEPTH_STENCIL_BUFFER, "packed-depth-stencil"},
        {osg::Camera::COLOR_BUFFER, "color"},
        {osg::Camera::COLOR_BUFFER0, "color0"},
        {osg::Camera::COLOR_BUFFER1, "color1"},
        {osg::Camera::COLOR_BUFFER2, "color2"},
        {osg::Camera::COLOR_BUFFER3, "color3"},
        {osg::Camera::COLOR_BUFFER4, "color4"},
        {osg::Camera::COLOR_BUFFER5, "color5"},
        {osg::Camera::COLOR_BUFFER6, "color6"},
        {osg::Camera::COLOR_BUFFER7, "color7"},
    };
    auto it = names.find(component);
    return it == names.end() ? "?" : it->second;
}

void describeTexture(const osg::Texture* texture, std::ostream& out)
{
    out << texture->className() << " " << texture->getTextureWidth() << "x" << texture->getTextureHeight() << "x"
        << texture->getTextureDepth() << " internal-format " << hex(unsigned(texture->getInternalFormat()))
        << " source-format " << hex(unsigned(texture->getSourceFormat())) << " source-type "
        << hex(unsigned(texture->getSourceType()));
}

// Reads the cameras as Compositor::build left them. Nothing is updated or drawn first, so what a
// pass takes over from the view camera each frame does not show. The cull mask printed is the
// pass's own setting, not the camera's.
void dump(const Compositor& compositor, std::ostream& out)
{
    out << "compositor \"" << compositor.getName() << "\" passes " << compositor.getNumPasses() << "\n";
    for (size_t i = 0; i < compositor.getNumPasses(); ++i) {
        const Pass* pass = compositor.getPass(i);
        const osg::Camera* camera = pass->camera.get();
        out << "pass \"" << pass->name << "\" type " << pass->type << " scheme \"" << pass->effectScheme
            << "\" order " << camera->getRenderOrderNum() << " cull-mask " << hex(pass->cullMask, 8);
        if (const osg::Viewport* viewport = camera->getViewport())
            out << " viewport " << viewport->x() << " " << viewport->y() << " " << viewport->width() << " "
                << viewport->height();
        else
            out << " viewport none";
        out << " target "
            << (camera->getRenderTargetImplementation() == osg::Camera::FRAME_BUFFER_OBJECT ? "fbo" : "window")
            << " clear-mask " << hex(camera->getClearMask()) << "\n";
        if (const osg::StateSet* ss = camera->getStateSet()) {
            // The list reaches to the highest unit in use and may have gaps. An empty unit gives
            // null, which the cast passes on, and the loop skips it.
            for (unsigned unit = 0; unit < ss->getTextureAttributeList().size(); ++unit) {
                const auto* texture = dynamic_cast<const osg::Texture*>(
                    ss->getTextureAttribute(unit, osg::StateAttribute::TEXTURE));
                if (!texture)
                    continue;
                out << "  binding unit " << unit << " ";
                describeTexture(texture, out);
                out << "\n";
            }
        }
        for (const auto& [component, attachment] : camera->getBufferAttachmentMap()) {
            out << "  attachment " << componentName(component) << " ";
            if (attachment._texture.valid())
                describeTexture(attachment._texture.get(), out);
            else
                out << "internal-format " << hex(attachment._internalFormat);
            out << "\n";
        }
    }
}

/// Negative zero prints as 0.
float shown(float value)
{
    return value == 0.0f ? 0.0f : value;
}

// Prints the values the uniforms hold at the moment, one uniform to a line. Each case reads with
// the C++ type that matches the GL type; a type without a case prints only its name.
void printUniforms(const Compositor& compositor, std::ostream& out)
{
    for (size_t i = 0; i < Compositor::TOTAL_UNIFORMS; ++i) {
        const osg::Uniform* u = compositor.getUniform(i);
        out << u->getName() << " =";
        // Nine significant digits are enough to tell any two floats apart.
        out << std::setprecision(9);
        switch (u->getType()) {
        case osg::Uniform::FLOAT: {
            float v = 0;
            u->get(v);
            out << " " << shown(v);
            break;
        }
        case osg::Uniform::FLOAT_VEC2: {
            osg::Vec2f v;
            u->get(v);
            out << " " << shown(v.x()) << " " << shown(v.y());
            break;
        }
        case osg::Uniform::FLOAT_VEC3: {
            osg::Vec3f v;
            u->get(v);
            out << " " << shown(v.x()) << " " << shown(v.y()) << " " << shown(v.z());
            break;
        }
        case osg::Uniform::FLOAT_MAT4: {
            osg::Matrixf m;
            u->get(m);
            // OSG matrices act on row vectors, so a translation is found in the fourth row, the
            // last four of the sixteen numbers.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    out << " " << shown(m(r, c));
            break;
        }
        default:
            break;
        }
        out << "\n";
    }
}

// Returns null after a message when the file cannot be read, which main turns into exit status 1.
// Only ks_exception is caught here.
KSSharedPtr<KSPropertyNode> readFile(const std::string& file)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    try {
        readProperties(KSPath::fromUtf8(file), root.get(), 0, true);
    } catch (const ks_exception& e) {
        std::cerr << "compositor-probe: cannot read " << file << ": " << e.getFormattedMessage() << "\n";
        return nullptr;
    }
    return root;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (!parse(argc, argv, args))
        return usage();

    // Declared before any window or compositor, so that the property tree outlives them.
    KSSharedPtr<KSPropertyNode> properties = new KSPropertyNode;
    properties->setBoolValue("/sim/version/compositor-support", true);
    for (const auto& [path, value] : args.settings)
        properties->setStringValue(path, value);
    keelson::setPropertyRoot(properties.get());
    keelson::ResourceManager::instance()->addBasePath(KSPath(args.data));
    keelson::ResourceManager::instance()->addBasePath(KSPath(args.data + "/Compositor"), 100);

    if (args.command == "update") {
        // No graphics context is given, so this command needs no display, and it reads no file:
        // the compositor is constructed directly rather than through Compositor::build.
        osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
        osg::ref_ptr<osg::Viewport> viewport = new osg::Viewport(0, 0, 1920, 1080);
        osg::ref_ptr<Compositor> compositor = new Compositor(view.get(), nullptr, viewport.get());
        const osg::Matrixd projection = osg::Matrixd::perspective(args.fovy, args.aspect, args.zNear, args.zFar);
        // The eye shifts the view without turning it: an eye at (1, 2, 3) moves the world by (-1,
        // -2, -3) and looks along -Z.
        const osg::Matrixd viewMatrix = osg::Matrixd::translate(-args.eye);
        // The same two matrices go in on each round, so a uniform that changes between rounds does
        // not owe it to them. A count of zero prints nothing.
        for (int frame = 0; frame < args.frames; ++frame) {
            compositor->update(viewMatrix, projection);
            std::cout << "update " << frame + 1 << "\n";
            printUniforms(*compositor, std::cout);
        }
        return 0;
    }

    KSSharedPtr<KSPropertyNode> root = readFile(args.file);
    if (!root)
        return 1;
    if (args.command == "dump") {
        osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
        // A width of 0 means that no size was given, since readSize refuses it; dump then uses
        // 1920 by 1080 and render 640 by 480.
        osg::ref_ptr<osg::Viewport> viewport =
            new osg::Viewport(0, 0, args.width ? args.width : 1920, args.height ? args.height : 1080);
        osg::ref_ptr<Compositor> compositor = Compositor::build(view.get(), nullptr, viewport.get(), root.get(), nullptr);
        dump(*compositor, std::cout);
        return 0;
    }
    if (args.command == "render") {
        if (args.png.empty())
            return usage();
        keelson::compositor::probe::CompositorWindow window(args.width ? args.width : 640,
                                                            args.height ? args.height : 480);
        if (!window.open()) {
            std::cerr << "compositor-probe: no graphics context (is DISPLAY set?)\n";
            return 1;
        }
        if (!window.attach(root.get()))
            return 1;
        namespace probe = keelson::compositor::probe;
        // Each ref_ptr returned by a scene function lives until the end of this full expression,
        // by which time the viewer holds its own reference. Taking the bare pointer in a separate
        // statement would free the scene first.
        window.setScene(args.scene == "shadow"    ? probe::makeShadowScene().get()
                        : args.scene == "lamp"    ? probe::makeLampScene().get()
                        : args.scene == "cut-out" ? probe::makeCutOutScene(args.texture).get()
                        : args.scene == "tree"    ? probe::makeTreeScene(args.texture).get()
                        : args.scene == "building" ? probe::makeBuildingScene().get()
                                                  : probe::makeBoxScene().get());
        // Three frames go through the compositor and each is read into the same image, so the file
        // shows the third.
        osg::ref_ptr<osg::Image> image = window.draw(3);
        if (!image) {
            std::cerr << "compositor-probe: no pass draws to the window\n";
            return 1;
        }
        if (!osgDB::writeImageFile(*image, args.png)) {
            std::cerr << "compositor-probe: could not write " << args.png << "\n";
            return 1;
        }
        // The size printed is that of the viewport read back, which belongs to the pass camera and
        // need not equal --size.
        std::cout << "wrote " << args.png << " " << image->s() << "x" << image->t() << "\n";
        return 0;
    }
    return usage();
}
