// hud-probe: draws frames of a HUD layout from the command line.
//
//   hud-probe LAYOUT.xml [--set PATH=VALUE ...] [--frames N] [--dump LISTS.txt] [--out HUD.png]
//             [--airport ID [--runway ID] [--view DISTANCE_M,HEIGHT_M]] [--home DIR]
//
// The layout file is read as the HUD reads its own (imports resolve next to it and in the
// data folder, $AV_ROOT or the source tree's). Each --set writes a property before the first
// frame. Every frame's lines, stippled lines, texts (with their boxes) and the strokes drawn
// at once are written to the dump, in HUD plane coordinates; with --out the last frame is
// drawn into a 640 x 480 picture (on its own Xvfb when no display is set).
//
// With --airport the runway outline has that airport's runway (--runway names one, else the
// wind's) and a camera of the probe's own: on the extended centreline, 1500 m before the
// runway's start and 80 m above it unless --view places it, looking at the runway's middle
// with a view 40 degrees high; the camera and the outline's six window points are printed.
// The navigation cache is built in the home folder (a temporary one unless --home).
#include "src/Instrumentation/HUD/hud.hpp"
#include "src/Instrumentation/HUD/hud_gl.hpp"
#include "src/Instrumentation/HUD/hud_items.hpp"

#include "src/GUI/fonts/font_cache.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/scene/util/project_to_window.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/debug/exception.hpp"
#include "keelson/scene/util/pbuffer_context.hpp"

#include <osg/GraphicsContext>
#include <osg/Image>
#include <osgDB/WriteFile>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

// Returns the exit code for bad arguments, 2, so that main() can pass it on; failures after
// parsing give 1.
int usage()
{
    std::cerr << "usage: hud-probe LAYOUT.xml [--set PATH=VALUE ...] [--frames N] [--dump LISTS.txt] [--out HUD.png]\n"
                 "                 [--airport ID [--runway ID] [--view DISTANCE_M,HEIGHT_M]] [--home DIR]\n";
    return 2;
}

/// Forwards to the real GL (when there is a context) and writes what is drawn to the dump,
/// mapped through the model-view translations and rotations the items make.
class DumpGL final : public HUDGL
{
public:
    // Both pointers are borrowed and either may be null: without a real GL only the dump is
    // written, without a stream calls are just forwarded.
    DumpGL(HUDGL* real, std::ostream* out) : _real(real), _out(out) {}

    void viewport(int x, int y, int w, int h) override { fwd([&](HUDGL& g) { g.viewport(x, y, w, h); }); }
    void enable(GLenum cap) override
    {
        // Remembered because dumpPrimitive() labels line pairs as stippled or plain; enabling
        // another capability leaves the flag as it is.
        _stipple = _stipple || cap == GL_LINE_STIPPLE;
        // The clip box's four planes are axis-aligned and loaded before any rotation.
        if (cap == GL_CLIP_PLANE3 && _out)
            *_out << "clip " << -_planes[2][3] + _planes[2][4] << " " << _planes[3][3] + _planes[3][4] << " "
                  << -_planes[1][3] + _planes[1][5] << " " << _planes[0][3] + _planes[0][5] << "\n";
        fwd([&](HUDGL& g) { g.enable(cap); });
    }
    void disable(GLenum cap) override
    {
        _stipple = _stipple && cap != GL_LINE_STIPPLE;
        // Only plane 0 writes the mark, so switching off the whole box gives one row and not four.
        if (cap == GL_CLIP_PLANE0 && _out)
            *_out << "unclip\n";
        fwd([&](HUDGL& g) { g.disable(cap); });
    }
    void blendFunc(GLenum s, GLenum d) override { fwd([&](HUDGL& g) { g.blendFunc(s, d); }); }
    void alphaFunc(GLenum f, float r) override { fwd([&](HUDGL& g) { g.alphaFunc(f, r); }); }
    void hint(GLenum t, GLenum m) override { fwd([&](HUDGL& g) { g.hint(t, m); }); }
    void color3(float r, float g, float b) override { fwd([&](HUDGL& x) { x.color3(r, g, b); }); }
    void color4(float r, float g, float b, float a) override { fwd([&](HUDGL& x) { x.color4(r, g, b, a); }); }
    void lineWidth(float w) override { fwd([&](HUDGL& g) { g.lineWidth(w); }); }
    void pointSize(float s) override { fwd([&](HUDGL& g) { g.pointSize(s); }); }
    void lineStipple(int f, unsigned short p) override { fwd([&](HUDGL& g) { g.lineStipple(f, p); }); }
    void clipPlane(int i, const double p[4]) override
    {
        // The translation of this moment is stored with the plane, since later calls change _m.
        // enable() needs it to put the edges in HUD plane coordinates: d 50 in plane 2 with a
        // shift of 320 gives the edge at 270.
        if (i >= 0 && i < 4)
            _planes[std::size_t(i)] = {p[0], p[1], p[2], p[3], _m.e, _m.f};
        fwd([&](HUDGL& g) { g.clipPlane(i, p); });
    }
    void pushAttrib(GLbitfield b) override { fwd([&](HUDGL& g) { g.pushAttrib(b); }); }
    void popAttrib() override { fwd([&](HUDGL& g) { g.popAttrib(); }); }
    void matrixMode(GLenum m) override
    {
        // Only model-view calls may touch _m and _stack; projection changes are forwarded without
        // being recorded.
        _modelview = m == GL_MODELVIEW;
        fwd([&](HUDGL& g) { g.matrixMode(m); });
    }
    void pushMatrix() override
    {
        if (_modelview)
            _stack.push_back(_m);
        fwd([&](HUDGL& g) { g.pushMatrix(); });
    }
    void popMatrix() override
    {
        // A pop without a matching push leaves _m alone but is still forwarded.
        if (_modelview && !_stack.empty()) {
            _m = _stack.back();
            _stack.pop_back();
        }
        fwd([&](HUDGL& g) { g.popMatrix(); });
    }
    void loadIdentity() override
    {
        if (_modelview)
            _m = Affine{};
        fwd([&](HUDGL& g) { g.loadIdentity(); });
    }
    void ortho(double l, double r, double b, double t, double n, double f) override
    {
        fwd([&](HUDGL& g) { g.ortho(l, r, b, t, n, f); });
    }
    // Loaded, multiplied and scaled matrices are passed on without entering _m, so the dumped
    // coordinates do not reflect them.
    void loadMatrix(const double m[16]) override { fwd([&](HUDGL& g) { g.loadMatrix(m); }); }
    void multMatrix(const double m[16]) override { fwd([&](HUDGL& g) { g.multMatrix(m); }); }
    void scale(float x, float y, float z) override { fwd([&](HUDGL& g) { g.scale(x, y, z); }); }
    void translate(float x, float y, float z) override
    {
        if (_modelview) {
            // The shift is applied along the current axes, as OpenGL does. After a turn of 90
            // degrees (a 0, b 1, c -1, d 0) a translation by 10, 0 moves the origin by 0, 10.
            _m.e += _m.a * x + _m.c * y;
            _m.f += _m.b * x + _m.d * y;
        }
        fwd([&](HUDGL& g) { g.translate(x, y, z); });
    }
    void rotate(float deg, float x, float y, float z) override
    {
        // Only turns about the z axis are recorded, with a negative z reversing the direction.
        if (_modelview && z != 0.0f) {
            const double r = deg * 3.14159265358979323846 / 180.0 * (z < 0 ? -1 : 1);
            const double c = std::cos(r), s = std::sin(r);
            // The old values are copied first because each new coefficient needs two of them.
            const Affine m = _m;
            _m.a = m.a * c + m.c * s;
            _m.b = m.b * c + m.d * s;
            _m.c = -m.a * s + m.c * c;
            _m.d = -m.b * s + m.d * c;
        }
        fwd([&](HUDGL& g) { g.rotate(deg, x, y, z); });
    }
    void begin(GLenum mode) override
    {
        _mode = mode;
        _points.clear();
        fwd([&](HUDGL& g) { g.begin(mode); });
    }
    void vertex(float x, float y) override
    {
        // Points are mapped as they arrive, with the matrix of that moment. The real GL gets the
        // raw pair below because it applies its own matrix.
        _points.push_back({_m.a * x + _m.c * y + _m.e, _m.b * x + _m.d * y + _m.f});
        fwd([&](HUDGL& g) { g.vertex(x, y); });
    }
    void end() override
    {
        dumpPrimitive();
        fwd([&](HUDGL& g) { g.end(); });
    }
    void beginText(const HUD::Font& font) override { fwd([&](HUDGL& g) { g.beginText(font); }); }
    void putText(const HUD::Font& font, float x, float y, float size, const char* text) override
    {
        if (_out) {
            // The box is measured around the text's own origin and then moved to the mapped
            // position. It is not turned, so under a rotation it still describes upright text.
            const HUD::TextBox box = font.bbox(text, size);
            const double px = _m.a * x + _m.c * y + _m.e, py = _m.b * x + _m.d * y + _m.f;
            *_out << "text " << px << " " << py << " " << size << " box " << box.left + px << " " << box.right + px
                  << " " << box.bottom + py << " " << box.top + py << " \"" << text << "\"\n";
        }
        fwd([&](HUDGL& g) { g.putText(font, x, y, size, text); });
    }
    void endText(const HUD::Font& font) override { fwd([&](HUDGL& g) { g.endText(font); }); }

private:
    // Maps x to a*x + c*y + e and y to b*x + d*y + f; the defaults are the identity.
    struct Affine {
        double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    };
    // The single place that checks for a missing GL, so the overrides can forward without a test
    // of their own.
    template <class F>
    void fwd(F f)
    {
        if (_real)
            f(*_real);
    }
    void dumpPrimitive()
    {
        if (!_out)
            return;
        // Separate lines get one row per pair, and an odd last point is dropped as OpenGL drops
        // it. The other modes put all their points on one row.
        if (_mode == GL_LINES) {
            for (std::size_t i = 0; i + 1 < _points.size(); i += 2)
                *_out << (_stipple ? "stipple " : "line ") << _points[i][0] << " " << _points[i][1] << " "
                      << _points[i + 1][0] << " " << _points[i + 1][1] << "\n";
            return;
        }
        const char* name = _mode == GL_LINE_STRIP  ? "strip"
                           : _mode == GL_LINE_LOOP ? "loop"
                           : _mode == GL_TRIANGLES ? "triangles"
                           : _mode == GL_QUADS     ? "quads"
                                                   : "points";
        *_out << name;
        for (const auto& p : _points)
            *_out << " " << p[0] << " " << p[1];
        *_out << "\n";
    }

    HUDGL* _real;
    std::ostream* _out;
    bool _stipple = false;
    // OpenGL starts in model-view mode, so recording is on before the first matrixMode() call.
    bool _modelview = true;
    Affine _m;
    std::vector<Affine> _stack;
    GLenum _mode = GL_LINES;
    std::vector<std::array<double, 2>> _points;
    std::array<std::array<double, 6>, 4> _planes{}; // a, b, c, d and the translation then
};

struct Options {
    std::string layout;
    std::vector<std::pair<std::string, std::string>> sets;
    int frames = 1;
    std::string dump;
    std::string out;
    std::string airport;
    std::string runway;
    std::string home;
    double viewDistance = 1500, viewHeight = 80;
};

// Fills the options and returns false on the first thing it cannot accept. The layout has to be
// the first argument.
bool parse(int argc, char** argv, Options& o)
{
    if (argc < 2)
        return false;
    o.layout = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option takes a value, so a last argument standing alone is an error.
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (arg == "--set") {
            // The split is at the first equals sign: /a/b=x=y sets /a/b to x=y. The path must
            // start with a slash, while the value may be empty.
            const std::size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0 || value[0] != '/')
                return false;
            o.sets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (arg == "--frames") {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            // A character left over, as in 12x, fails on *end, and an empty value parses as 0 and
            // fails the lower bound.
            if (!end || *end || n < 1 || n > 100000)
                return false;
            o.frames = int(n);
        } else if (arg == "--dump") {
            o.dump = value;
        } else if (arg == "--out") {
            o.out = value;
        } else if (arg == "--airport") {
            o.airport = value;
        } else if (arg == "--runway") {
            o.runway = value;
        } else if (arg == "--home") {
            o.home = value;
        } else if (arg == "--view") {
            char* end = nullptr;
            o.viewDistance = std::strtod(value.c_str(), &end);
            // The first number has to stop exactly at the comma, as in 1500,80.
            if (!end || *end != ',')
                return false;
            const char* rest = end + 1;
            o.viewHeight = std::strtod(rest, &end);
            // end == rest catches a missing height. strtod also accepts inf and nan, which the
            // finite tests reject.
            if (!end || *end || end == rest || !std::isfinite(o.viewDistance) || !std::isfinite(o.viewHeight) ||
                std::fabs(o.viewDistance) > 1e6 || std::fabs(o.viewHeight) > 1e5)
                return false;
        } else {
            return false;
        }
    }
    // A runway name means nothing without its airport.
    return !(o.airport.empty() && (!o.runway.empty()));
}

/// The navigation cache of the home folder, built when it has to be.
std::unique_ptr<NavDataCache> openNavCache()
{
    std::unique_ptr<NavDataCache> cache;
    try {
        // The unique_ptr takes over the raw pointer, so an exception during the rebuild below
        // still frees the cache.
        cache.reset(NavDataCache::createInstance());
        // rebuild() is polled until it reports done, with a short sleep so that the wait does not
        // keep a processor busy.
        if (cache->isRebuildRequired())
            while (cache->rebuild() != REBUILD_DONE)
                keelson::platform::sleepMilliseconds(20);
        // A failed build also ends the loop, so the error text has to be checked before the cache
        // is handed out; the caller sees failure as null.
        if (!cache->lastRebuildError().empty()) {
            std::cerr << "hud-probe: the navigation cache could not be built: " << cache->lastRebuildError() << "\n";
            cache.reset();
        }
    } catch (const ks_exception& e) {
        std::cerr << "hud-probe: no navigation cache: " << e.getFormattedMessage() << "\n";
        cache.reset();
    }
    return cache;
}

// Kept outside main() because the camera source is installed as a plain function, which cannot
// carry the matrices itself. main() fills them before installing it.
osg::Matrixd probeView, probeProjection;
bool probeCamera(osg::Matrixd& modelView, osg::Matrixd& projection)
{
    modelView = probeView;
    projection = probeProjection;
    return true;
}

/// A 640 x 480 pbuffer made current, or null.
osg::ref_ptr<osg::GraphicsContext> offscreenContext()
{
    osg::ref_ptr<osg::GraphicsContext> gc = ksCreatePbufferContext(640, 480);
    // The steps run in order and stop at the first failure, so makeCurrent() is tried only on a
    // realized context.
    if (!gc || !gc->realize() || !gc->makeCurrent())
        return nullptr;
    return gc;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
        return usage();
    // A bare file name has no folder part, and the parent folders are needed below, so the path is
    // made absolute first.
    const KSPath layout = KSPath::fromUtf8(options.layout).realpath();
    if (!layout.exists()) {
        std::cerr << "hud-probe: no such layout file: " << options.layout << "\n";
        return 1;
    }

    // What goes wrong with the layout is told on standard error.
    ksLogStream().setLogLevels(KS_INPUT | KS_COCKPIT | KS_INSTRUMENTS, KS_WARN);
    AVGlobals globals;
    // Points at a local of main(), so it is set back to null before main() returns at its normal
    // end.
    theGlobalState = &globals;
    keelson::Dir home = keelson::Dir::tempDir("hud-probe");
    // The temporary folder is made even when --home is given, and goes away when main() ends.
    home.setRemoveOnDestroy();
    if (options.home.empty()) {
        globals.setHomeDir(home.path());
    } else {
        keelson::Dir(KSPath::fromUtf8(options.home)).create(0755);
        globals.setHomeDir(KSPath::fromUtf8(options.home));
    }
    const std::optional<std::string> root = keelson::platform::getEnv("AV_ROOT");
    // A variable that is set but empty counts as unset.
    const KSPath data = KSPath::fromUtf8(root && !root->empty() ? *root : VANESIM_SOURCE_DATA_DIR);
    globals.setDataRoot(data);
    // Layouts are named by their folder and file ("Huds/default.xml"): the folder above the
    // layout's is a resource folder, before the data folder (for the imports of ours).
    const KSPath layoutFolder = layout.dirPath();
    // For /x/Huds/default.xml the name becomes Huds/default.xml and /x is added as a base path, so
    // the two join up to the file again.
    const std::string layoutName = layoutFolder.file() + "/" + layout.file();
    keelson::ResourceManager::instance()->addBasePath(layoutFolder.dirPath(), 10);
    keelson::ResourceManager::instance()->addBasePath(data, 0);
    // The HUD's settings as the program starts with them (palette, font).
    try {
        // The defaults go into a tree of their own, so that just the sim/hud branch reaches the
        // live properties.
        KSPropertyNode_ptr defaults(new KSPropertyNode);
        readProperties(data / "defaults.xml", defaults.get());
        if (KSPropertyNode* settings = defaults->getNode("sim/hud"))
            copyProperties(settings, avGetNode("/sim/hud", true));
    } catch (const ks_exception& e) {
        std::cerr << "hud-probe: " << e.getFormattedMessage() << "\n";
    }
    // The same 640 x 480 is used for the pbuffer, the viewport, the runway point projection and
    // the picture; the places have to change together.
    avSetInt("/sim/startup/xsize", 640);
    avSetInt("/sim/startup/ysize", 480);

    // Declared before the context so that it is destroyed after it: the context must not outlive
    // its display.
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    osg::ref_ptr<osg::GraphicsContext> gc;
    if (!options.out.empty()) {
        const std::optional<std::string> current = keelson::platform::getEnv("DISPLAY");
        if (!current || current->empty()) {
            display = keelson::platform::VirtualDisplay::start("1024x768x24");
            if (!display) {
                std::cerr << "hud-probe: no display and Xvfb could not be started\n";
                return 1;
            }
        }
        // A dump alone never gets here, so it needs neither a display nor a context.
        gc = offscreenContext();
        if (!gc) {
            std::cerr << "hud-probe: no offscreen drawing context on this display\n";
            return 1;
        }
    }
    // Texture fonts are textures: they load once a context is current.
    AVFontCache::instance()->fontFolder();
    if (gc)
        AVFontCache::instance()->loadFonts();

    int status = 0;
    // Declared outside the block below so that it outlives the HUD.
    std::unique_ptr<NavDataCache> navCache;
    {
        // The block ends the HUD's life before the font cache is shut down and the context
        // released.
        auto hud = std::make_unique<HUD>();
        HUD::setViewSource([] { return HUD::ViewParams{}; });
        if (!gc) {
            // No context: measure with the texture font's metrics file only when loaded;
            // otherwise the dump measures nothing (boxes of width 0).
            struct NoFont : HUD::Font {
                HUD::TextBox bbox(const char*, float) const override { return {0, 0, 0, 0}; }
                float gap() const override { return 0; }
            };
            hud->setFont(std::make_unique<NoFont>());
        }
        // Written after the defaults, so a --set wins over them, and before init() and the first
        // frame. Values are stored as strings.
        for (const auto& [path, value] : options.sets)
            avSetString(path, value);
        if (!options.airport.empty()) {
            navCache = openNavCache();
            if (!navCache)
                return 1;
            avSetString("/sim/presets/airport-id", options.airport);
            // The presets have to be in place before findRunway(), which is called without
            // arguments.
            if (!options.runway.empty())
                avSetString("/sim/presets/runway", options.runway);
            const KSSharedPtr<AVRunway> runway = HUD::Runway::findRunway();
            // Only reported: the run goes on and draws the frames without the probe's camera.
            if (!runway) {
                std::cout << "no runway at " << options.airport << "\n";
            } else {
                HUD::Runway::approachCamera(*runway, options.viewDistance, options.viewHeight, 40.0, probeView,
                                            probeProjection);
                HUD::Runway::setCameraSource(probeCamera);
                // The aircraft sits at the camera.
                const KSGeod eye = KSGeodesy::direct(runway->beginPosition(), runway->heading() + 180.0,
                                                     options.viewDistance);
                avSetDouble("/position/latitude-deg", eye.getLatitudeDeg());
                avSetDouble("/position/longitude-deg", eye.getLongitudeDeg());
                // The property is in feet: 80 m become about 262.5.
                avSetDouble("/position/altitude-agl-ft", options.viewHeight / 0.3048);
                avSetDouble("/orientation/heading-deg", runway->heading());
                std::cout << "runway " << options.airport << " " << runway->ident() << " heading " << runway->heading()
                          << " camera " << options.viewDistance << " m before, " << options.viewHeight << " m up\n";
                std::array<HUD::Runway::CartPoint, 6> points;
                if (HUD::Runway::computeRunwayPoints(*runway, points)) {
                    const int32_t viewport[4] = {0, 0, 640, 480};
                    for (std::size_t i = 0; i < points.size(); ++i) {
                        double x = 0, y = 0, z = 0;
                        // A point that cannot be projected is left out; the printed index shows
                        // which ones are missing.
                        if (projectToWindow(points[i][0], points[i][1], points[i][2], probeView, probeProjection,
                                            viewport, x, y, z))
                            std::cout << "point " << i << " " << x << " " << y << " " << z << "\n";
                    }
                }
            }
        }
        // The layout is made entry 0 of the path list and then selected, both before init().
        avGetNode("/sim/hud/path", 0, true)->setStringValue(layoutName);
        avGetNode("/sim/hud/current-path", true)->setIntValue(0);
        hud->init();
        avGetNode("/sim/hud/visibility[1]", true)->setBoolValue(true);
        if (hud->numItems() + hud->numLadders() == 0) {
            std::cerr << "hud-probe: the layout has no items\n";
            // Setting the status instead of returning skips the frames and the picture but still
            // runs the cleanup at the end.
            status = 1;
        }

        std::ofstream dump;
        if (!options.dump.empty()) {
            dump.open(options.dump);
            if (!dump) {
                std::cerr << "hud-probe: cannot write " << options.dump << "\n";
                return 1;
            }
        }
        // With no context this stays null, and DumpGL then only records.
        std::unique_ptr<HUDGL> direct = gc ? makeDirectHUDGL() : nullptr;
        for (int frame = 0; frame < options.frames && status == 0; ++frame) {
            // The time step is fixed, so 60 frames advance the HUD by one second however long they
            // take to draw.
            hud->update(1.0 / 60.0);
            if (gc) {
                glViewport(0, 0, 640, 480);
                glClearColor(0, 0, 0, 1);
                // Clearing in each frame leaves only the last one for the picture.
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            }
            if (dump.is_open())
                dump << "frame " << frame << "\n";
            // A new recorder per frame starts with an identity matrix, an empty stack and no
            // stipple, so nothing recorded in one frame carries into the next.
            DumpGL gl(direct.get(), dump.is_open() ? &dump : nullptr);
            hud->draw(gl);
        }
        if (gc && status == 0) {
            glFinish();
            osg::ref_ptr<osg::Image> image = new osg::Image;
            image->allocateImage(640, 480, 1, GL_RGB, GL_UNSIGNED_BYTE);
            // Rows are read without padding, 640 times 3 or 1920 bytes each, to match the image
            // allocated above.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, image->data());
            if (!osgDB::writeImageFile(*image, options.out)) {
                std::cerr << "hud-probe: cannot write " << options.out << "\n";
                status = 1;
            } else {
                std::cout << "wrote " << options.out << " 640x480\n";
            }
        }
        // Both sources are static settings that would outlast this HUD, so they are cleared while
        // it still exists.
        HUD::setViewSource(nullptr);
        HUD::Runway::setCameraSource(nullptr);
    }
    // The fonts' textures belong to the context, so they are given up before it is released.
    AVFontCache::shutdown();
    if (gc)
        gc->releaseContext();
    theGlobalState = nullptr;
    return status;
}
