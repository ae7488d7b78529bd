/*
 * Loads HUD layouts from property files, follows the properties below /sim/hud and draws the
 * current layout in 2D or 3D. A change there reaches valueChanged(), which loads a layout when
 * needed, applies the palette entry and copies the settings into plain members that the draw code
 * reads. load() fills a new Layout, imports included, and swaps it in when the outermost file is
 * done. draw() takes its own references to the layout and font under _layoutLock, so a reload
 * during a frame cannot destroy what is being drawn. Both ways of drawing set up their matrices
 * and then share drawCommon().
 */
#include "src/Instrumentation/HUD/hud.hpp"

#include "src/Instrumentation/HUD/hud_gl.hpp"
#include "src/Instrumentation/HUD/hud_items.hpp"

#include "src/GUI/fonts/font_cache.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Viewer/view.hpp"
#include "src/Viewer/view_mgr.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osg/Matrixd>

#include <algorithm>
#include <cmath>

namespace {

KSSubsystemMgr::Registrant<HUD> registrant(KSSubsystemMgr::GENERAL);

// Replaces viewManagerView() as the source of view parameters while it is not null.
HUD::ViewParams (*viewSource)() = nullptr;

constexpr const char* kDefaultLayout = "Huds/default.xml";
constexpr const char* kDefaultFont = "Helvetica.txf";

float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// Starts from the defaults of ViewParams and overwrites what is available, so a missing view
// manager or view still gives a complete set.
HUD::ViewParams viewManagerView()
{
    HUD::ViewParams params;
    auto* mgr = dynamic_cast<AVViewMgr*>(theGlobalState ? theGlobalState->getSubsystem("view-manager") : nullptr);
    aerovane::View* view = mgr ? mgr->get_current_view() : nullptr;
    const double aspect = aerovane::View::aspect_ratio();
    if (aspect > 0 && std::isfinite(aspect))
        params.aspectRatio = aspect;
    if (view) {
        params.vfov = view->vertical_fov();
        params.headingOffset = view->getHeadingOffset_deg();
        params.pitchOffset = view->pitch_offset();
    }
    return params;
}

/// Layout names come from properties that other programs can write: only relative names
/// without ".." components, looked up below the resource folders, are read.
bool isAcceptableLayoutName(const std::string& file)
{
    if (file.empty() || file.front() == '/' || file.front() == '\\' || file.find(':') != std::string::npos)
        return false;
    // Whole components are compared, with both kinds of slash as separators: "a/../b.xml" is
    // refused, while "a..b.xml" passes.
    std::size_t start = 0;
    while (start <= file.size()) {
        std::size_t end = file.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = file.size();
        if (file.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// An absent value leaves the target untouched; the fallback stands in just for a value that is NaN
// or infinite.
void copyIfPresent(const KSPropertyNode* entry, const char* name, KSPropertyNode* target, double fallback)
{
    const KSPropertyNode* child = entry->getNode(name);
    if (!child || !child->hasValue())
        return;
    const double v = child->getDoubleValue();
    target->setDoubleValue(std::isfinite(v) ? v : fallback);
}

} // namespace

void HUD::setViewSource(ViewParams (*source)()) { viewSource = source; }

HUD::HUD()
    : _path(avGetNode("/sim/hud/current-path", true)),
      _currentColor(avGetNode("/sim/hud/current-color", true)),
      _visibility(avGetNode("/sim/hud/visibility[1]", true)),
      _3DenabledNode(avGetNode("/sim/hud/enable3d[1]", true)),
      _antialiasing(avGetNode("/sim/hud/color/antialiased", true)),
      _transparency(avGetNode("/sim/hud/color/transparent", true)),
      _red(avGetNode("/sim/hud/color/red", true)),
      _green(avGetNode("/sim/hud/color/green", true)),
      _blue(avGetNode("/sim/hud/color/blue", true)),
      _alpha(avGetNode("/sim/hud/color/alpha", true)),
      _alphaClampNode(avGetNode("/sim/hud/color/alpha-clamp", true)),
      _brightness(avGetNode("/sim/hud/color/brightness", true)),
      _widthNode(avGetNode("/sim/startup/xsize", true)),
      _heightNode(avGetNode("/sim/startup/ysize", true)),
      _unitsNode(avGetNode("/sim/startup/units", true)),
      _layout(std::make_shared<Layout>())
{
    KS_LOG(KS_COCKPIT, KS_INFO, "Initializing HUD Instrument");
    if (KSPropertyNode* hud = avGetNode("/sim/hud"))
        hud->addChangeListener(this);
}

HUD::~HUD()
{
    if (KSPropertyNode* hud = avGetNode("/sim/hud"))
        hud->removeChangeListener(this);
    deleteItems();
}

// Looks the named font up in the cache and puts it in place of the current one, which becomes null
// if the cache has none. A new name clears _fontReported, so that it can be reported in its turn.
// The lock covers the swap alone, because draw() copies _font under it.
void HUD::bindFont()
{
    const std::string name = avGetString("/sim/hud/font/name", kDefaultFont);
    const float size = avGetFloat("/sim/hud/font/size", 8.0f);
    std::shared_ptr<Font> font;
    if (void* tex = AVFontCache::instance()->getTexFont(name, 15.0f, 0.0f))
        font = makeTexFont(tex, std::isfinite(size) && size > 0 ? size : 8.0f);
    if (name != _fontName)
        _fontReported = false;
    _fontName = name;
    _fontMissing = !font;
    std::lock_guard<std::mutex> lock(_layoutLock);
    _font = std::move(font);
}

void HUD::reportMissingFont()
{
    // Told once per name, when the HUD is to be seen: the GUI loads its texture fonts after
    // the HUD starts, and runs without a window never load them.
    if (!_fontMissing || _fontReported || !_visible)
        return;
    _fontReported = true;
    KS_LOG(KS_COCKPIT, KS_ALERT, "HUD: /sim/hud/font/name is not a texture font: '" << _fontName
           << "'; the HUD draws nothing until it names one");
}

// Takes ownership of the font and stops the font properties from replacing it. Passing null gives
// that up: _ownFont becomes false and _fontMissing true, so update() looks in the cache again.
void HUD::setFont(std::unique_ptr<Font> font)
{
    std::lock_guard<std::mutex> lock(_layoutLock);
    _font = std::move(font);
    _ownFont = _font != nullptr;
    _fontMissing = !_font;
}

void HUD::init()
{
    if (!_font)
        bindFont();
    // With this cleared, the notification fired below makes valueChanged() load the layout if the
    // HUD is visible; if it is hidden, the load waits until it is shown.
    _loaded = false;
    currentColorChanged();
    _path->fireValueChanged();
}

void HUD::reinit()
{
    deleteItems();
    _path->fireValueChanged();
}

void HUD::update(double dt)
{
    _timer += dt;
    // The GUI may load its texture fonts after the HUD started: pick the font up then.
    if (_fontMissing && !_ownFont && AVFontCache::instance()->getTexFont(_fontName, 15.0f, 0.0f))
        bindFont();
    reportMissingFont();
}

void HUD::valueChanged(KSPropertyNode* node)
{
    // Handling a change writes to nodes below /sim/hud itself, such as the colours or enable3d,
    // and each write can call back here. Those nested calls are dropped; the outer call reads the
    // results in readCachedState().
    if (_listenerActive)
        return;
    _listenerActive = true;
    _visible = _visibility->getBoolValue();
    const int pathIndex = _path->getIntValue();
    // A notification from current-path forces a load even when the index is the same, which is how
    // init() and reinit() get one by firing the node.
    const bool pathChanged = node && std::string_view(node->getNameString()) == "current-path";
    // A path changed while hidden is loaded when the HUD is shown again.
    if (_visible && (pathChanged || !_loaded || pathIndex != _loadedPath))
        loadLayout(pathIndex);
    if (node && std::string_view(node->getNameString()) == "current-color")
        currentColorChanged();
    if (node && node->getParent() && std::string_view(node->getParent()->getNameString()) == "font" && !_ownFont)
        bindFont();
    // Must follow the layout and the palette, since both can change the properties it copies.
    readCachedState();
    reportMissingFont();
    _listenerActive = false;
}

void HUD::readCachedState()
{
    _width = _widthNode->getIntValue();
    _height = _heightNode->getIntValue();
    _3DenabledCached = _3DenabledNode->getBoolValue();
    _transparent = _transparency->getBoolValue();
    _antialiased = _antialiasing->getBoolValue();
    const float brightness = _brightness->getFloatValue();
    // NaN is neither below 0 nor above 1: it draws as 0.
    auto component = [](float v) { return std::isnan(v) ? 0.0f : clamp01(v); };
    // Brightness scales the three colours but not alpha, and the product is then limited: red 0.8
    // at brightness 0.75 gives 0.6, and red 1 at brightness 1.5 gives 1.
    _r = component(_red->getFloatValue() * brightness);
    _g = component(_green->getFloatValue() * brightness);
    _b = component(_blue->getFloatValue() * brightness);
    _a = component(_alpha->getFloatValue());
    _alphaClamp = component(_alphaClampNode->getFloatValue());
    const char* units = _unitsNode->getStringValue();
    _units = units && std::string_view(units) == "feet" ? FEET : METER;
}

void HUD::loadLayout(int pathIndex)
{
    std::string file = kDefaultLayout;
    const KSPropertyNode* pathNode = avGetNode("/sim/hud/path", std::max(pathIndex, 0), false);
    if (pathIndex >= 0 && pathNode && pathNode->hasValue()) {
        file = pathNode->getStringValue();
        KS_LOG(KS_INSTRUMENTS, KS_INFO, "will load Hud from " << file);
    }
    // Set before the load and whatever it returns, so a layout that fails is not tried again at
    // every property change. A notification from current-path, a different index or reinit()
    // starts another attempt.
    _loaded = true;
    _loadedPath = pathIndex;
    load(file, 320.0f, 240.0f, 0, "");
}

void HUD::currentColorChanged()
{
    const int n = std::max(_currentColor->getIntValue(), 0);
    KSPropertyNode* palette = avGetNode("/sim/hud/palette", true);
    const KSPropertyNode* entry = palette->getNode("color", n, false);
    // A palette without this entry leaves the present colours in force.
    if (!entry)
        return;
    copyIfPresent(entry, "red", _red.get(), 1.0);
    copyIfPresent(entry, "green", _green.get(), 1.0);
    copyIfPresent(entry, "blue", _blue.get(), 1.0);
    copyIfPresent(entry, "alpha", _alpha.get(), 0.67);
    copyIfPresent(entry, "alpha-clamp", _alphaClampNode.get(), 0.01);
    copyIfPresent(entry, "brightness", _brightness.get(), 0.75);
    if (const KSPropertyNode* c = entry->getNode("antialiased"); c && c->hasValue())
        _antialiasing->setBoolValue(c->getBoolValue());
    if (const KSPropertyNode* c = entry->getNode("transparent"); c && c->hasValue())
        _transparency->setBoolValue(c->getBoolValue());
}

void HUD::deleteItems()
{
    // Declared outside the locked block, so that if this is the last reference the items are
    // destroyed after the lock is released. An empty Layout takes its place, so _layout can be
    // used without a null check.
    std::shared_ptr<Layout> old;
    {
        std::lock_guard<std::mutex> lock(_layoutLock);
        old = std::move(_layout);
        _layout = std::make_shared<Layout>();
    }
    _loaded = false;
    // A frame still drawing holds its own reference: the items go when it ends.
}

// The returned reference keeps the layout alive after the lock is released, even if another one is
// swapped in.
std::shared_ptr<HUD::Layout> HUD::currentLayout() const
{
    std::lock_guard<std::mutex> lock(_layoutLock);
    return _layout;
}

std::size_t HUD::numItems() const { return currentLayout()->items.size(); }
std::size_t HUD::numLadders() const { return currentLayout()->ladders.size(); }

// Reads one file and calls itself for each import. x and y are the origin for its items, and
// import offsets add up: from 320, an import with x-offset 10 that imports another with 5 places
// the latter's items from 335. At the outermost level, a name that is refused or not found returns
// before a new layout is begun, so the old one stays.
int HUD::load(const std::string& file, float x, float y, int level, const std::string& indent)
{
    if (!isAcceptableLayoutName(file)) {
        if (file.empty()) {
            KS_LOG(KS_INPUT, KS_ALERT, "HUD: invalid filename " << file);
        } else {
            KS_LOG(KS_INPUT, KS_ALERT, "HUD: Cannot find configuration file '" << file
                   << "'. (only names inside the resource folders are read)");
        }
        return NOT_FOUND;
    }
    const KSPath path = theGlobalState ? theGlobalState->resolveResourcePath(file) : KSPath();
    if (path.isNull()) {
        KS_LOG(KS_INPUT, KS_ALERT, "HUD: Cannot find configuration file '" << file << "'.");
        return NOT_FOUND;
    }

    // Set by the outermost call alone. In an import it stays null, which tells Publish to do
    // nothing, and the items go into the layout that _building already points to.
    std::shared_ptr<Layout> fresh;
    if (level == 0 || !_building) {
        KS_LOG(KS_INPUT, KS_INFO, "\nload " << file);
        fresh = std::make_shared<Layout>();
        _building = fresh.get();
    } else if (level > kMaxNesting) {
        KS_LOG(KS_INPUT, KS_ALERT, "HUD: files nested more than " << kMaxNesting << " levels");
        return NESTED_TOO_DEEP;
    }
    // The layout being filled goes live when the outermost load ends, whatever it answers.
    struct Publish {
        HUD& hud;
        std::shared_ptr<Layout>& fresh;
        ~Publish()
        {
            if (!fresh)
                return;
            hud._building = nullptr;
            // Declared before the lock, so it is destroyed after it: the old items are released
            // once the mutex is free.
            std::shared_ptr<Layout> old;
            std::lock_guard<std::mutex> lock(hud._layoutLock);
            old = std::move(hud._layout);
            hud._layout = std::move(fresh);
        }
    } publish{*this, fresh};

    ks_ifstream input(path);
    if (!input.is_open() || !input.good()) {
        KS_LOG(KS_INPUT, KS_ALERT, "HUD: Cannot read configuration from '" << path.utf8Str() << "'");
        return UNREADABLE;
    }
    KSPropertyNode_ptr root(new KSPropertyNode);
    try {
        readProperties(input, root.get(), path.utf8Str());
    } catch (const ks_exception& e) {
        input.close();
        guiErrorMessage("HUD: Error ", e);
        return MALFORMED;
    }

    _building->clip = std::make_unique<ClipBox>(avGetNode("/sim/hud/clipping"), x, y);

    int result = LOAD_OK;
    const int n = root->nChildren();
    for (int i = 0; i < n; ++i) {
        KSPropertyNode* child = root->getChild(i);
        const std::string name = child->getNameString();
        std::string desc;
        if (child->hasValue("name"))
            desc = std::string(": \"") + child->getStringValue("name") + "\"";
        if (name == "name")
            continue;
        if (name == "enable3d") {
            _3DenabledNode->setBoolValue(child->getBoolValue());
            continue;
        }
        if (name == "import") {
            const std::string importPath = child->getStringValue("path", "");
            KS_LOG(KS_INPUT, KS_INFO, indent << "|__import " << importPath << desc);
            // The bar continues in the log's tree only while this file has more children to list.
            const std::string childIndent = indent + (i + 1 < n ? "|    " : "     ");
            const float dx = child->getFloatValue("x-offset", 0.0f);
            const float dy = child->getFloatValue("y-offset", 0.0f);
            // A failed import does not stop the rest of this file; its code is merged into the
            // result with a bitwise or.
            result |= load(importPath, x + (std::isfinite(dx) ? dx : 0.0f), y + (std::isfinite(dy) ? dy : 0.0f),
                           level + 1, childIndent);
            continue;
        }
        KS_LOG(KS_INPUT, KS_INFO, indent << "|__" << name << desc);
        std::unique_ptr<Item> item;
        if (name == "label")
            item = std::make_unique<Label>(this, child, x, y);
        else if (name == "tape")
            item = std::make_unique<Tape>(this, child, x, y);
        else if (name == "gauge")
            item = std::make_unique<Gauge>(this, child, x, y);
        else if (name == "dial")
            item = std::make_unique<Dial>(this, child, x, y);
        else if (name == "turn-bank-indicator")
            item = std::make_unique<TurnBankIndicator>(this, child, x, y);
        else if (name == "aiming-reticle")
            item = std::make_unique<AimingReticle>(this, child, x, y);
        else if (name == "runway")
            item = std::make_unique<Runway>(this, child, x, y);
        else if (name == "ladder") {
            _building->ladders.push_front(std::make_unique<Ladder>(this, child, x, y));
            continue;
        } else {
            KS_LOG(KS_INPUT, KS_INFO, indent << "      \\...unsupported!");
            continue;
        }
        // Added at the front, so items are drawn in the reverse of the order in which they were
        // read. Ladders are kept in a list of their own because they are drawn after everything
        // else.
        _building->items.push_front(std::move(item));
    }
    input.close();
    KS_LOG(KS_INPUT, KS_INFO, indent);
    return result;
}

// ---- drawing (draw thread) ------------------------------------------------------------------

void HUD::draw(osg::State&)
{
    if (!_directGL)
        _directGL = makeDirectHUDGL();
    draw(*_directGL);
}

void HUD::draw(HUDGL& gl) { draw(gl, viewSource ? viewSource() : viewManagerView()); }

void HUD::draw(HUDGL& gl, const ViewParams& view)
{
    std::shared_ptr<Layout> layout;
    std::shared_ptr<Font> font;
    {
        std::lock_guard<std::mutex> lock(_layoutLock);
        layout = _layout;
        font = _font;
    }
    if (!_visible || !font || (layout->items.empty() && layout->ladders.empty()))
        return;
    // These raw pointers are valid for this call alone; the two local references keep their
    // targets alive. The return above comes before they and the frame's GL are set, so it leaves
    // nothing to clear.
    _frameLayout = layout.get();
    _frameFont = font.get();
    _textList.setFont(_frameFont);
    Item::setFrameGL(&gl);
    if (_3DenabledCached) {
        draw3D(gl, view);
    } else {
        const float normal = 640.0f / 480.0f;
        const double aspect = view.aspectRatio > 0 && std::isfinite(view.aspectRatio) ? view.aspectRatio : 0.75;
        // aspectRatio is height over width, and current its inverse. The 640 by 480 plane stays
        // whole and centred, and the extra room goes to the longer direction. At 0.5625, current
        // is 1.778 and adjust about 106.7, so x runs from -106.7 to 746.7, and 853.3 / 480 is
        // again 1.778.
        const float current = float(1.0 / aspect);
        if (current > normal) {
            const float adjust = (current / normal) * 320.0f - 320.0f;
            draw2D(gl, -adjust, 0.0f, 640.0f + adjust, 480.0f);
        } else {
            // The taller case: at 0.8, current is 1.25 and adjust 16, so y runs from -16 to 496.
            const float adjust = (normal / current) * 240.0f - 240.0f;
            draw2D(gl, 0.0f, -adjust, 640.0f, 480.0f + adjust);
        }
        gl.viewport(0, 0, _width, _height);
    }
    Item::setFrameGL(nullptr);
    _frameLayout = nullptr;
    _frameFont = nullptr;
}

// Saves both matrix stacks and restores them, leaving GL_MODELVIEW as the current mode. The pops
// must name their stack first, because drawCommon() runs between them and the pushes.
void HUD::draw2D(HUDGL& gl, float x0, float y0, float x1, float y1)
{
    gl.matrixMode(GL_PROJECTION);
    gl.pushMatrix();
    gl.loadIdentity();
    gl.ortho(x0, x1, y0, y1, -1.0, 1.0);
    gl.matrixMode(GL_MODELVIEW);
    gl.pushMatrix();
    gl.loadIdentity();
    drawCommon(gl);
    gl.matrixMode(GL_PROJECTION);
    gl.popMatrix();
    gl.matrixMode(GL_MODELVIEW);
    gl.popMatrix();
}

// Puts the HUD plane at a fixed place one unit ahead, between the near plane at 0.1 and the far
// one at 10, and turns the eye by the view's offsets. Looking aside therefore moves the HUD across
// the window.
void HUD::draw3D(HUDGL& gl, const ViewParams& view)
{
    const double aspect = view.aspectRatio > 0 && std::isfinite(view.aspectRatio) ? view.aspectRatio : 0.75;
    gl.matrixMode(GL_PROJECTION);
    gl.pushMatrix();
    const osg::Matrixd projection = osg::Matrixd::perspective(view.vfov, 1.0 / aspect, 0.1, 10.0);
    gl.loadMatrix(projection.ptr());

    gl.matrixMode(GL_MODELVIEW);
    gl.pushMatrix();
    constexpr double kDegToRad = 0.017453292384743690;
    const double h = view.headingOffset * kDegToRad;
    const double p = view.pitchOffset * kDegToRad;
    double up = std::tan(p);
    // Near 90 degrees up or down the tangent grows without bound. The limit keeps the direction
    // finite and off the up vector (0, 1, 0), with which lookAt() could not form a sideways axis.
    if (std::fabs(up) > 9999.0 || !std::isfinite(up))
        up = std::copysign(9999.0, up);
    const osg::Matrixd lookAt =
        osg::Matrixd::lookAt(osg::Vec3d(0, 0, 0), osg::Vec3d(-std::sin(h), up, -std::cos(h)), osg::Vec3d(0, 1, 0));
    gl.loadMatrix(lookAt.ptr());
    // The unit square spans 55 degrees at 4:3: tan(27.5 deg) across, three quarters of it up.
    const double plane[16] = {0.52056706, 0, 0, 0, 0, 0.3904253, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    gl.multMatrix(plane);
    // The last transform given is the first applied: the plane's centre goes to the origin at z
    // -1, the scale makes its half width and half height 1, and the matrix above gives its final
    // size. The corner (640, 480) becomes (1, 1, -1), then about (0.52, 0.39, -1).
    gl.scale(1.0f / 320.0f, 1.0f / 240.0f, 1.0f);
    gl.translate(-320.0f, -240.0f, -1.0f);
    drawCommon(gl);
    gl.matrixMode(GL_PROJECTION);
    gl.popMatrix();
    gl.matrixMode(GL_MODELVIEW);
    gl.popMatrix();
}

// The alpha setting counts in antialiased mode alone; color3 sets an alpha of 1.
void HUD::setColor(HUDGL& gl) const
{
    if (_antialiased)
        gl.color4(_r, _g, _b, _a);
    else
        gl.color3(_r, _g, _b);
}

void HUD::drawCommon(HUDGL& gl)
{
    Layout& layout = *_frameLayout;
    // The three lists live on between frames, so they are emptied before the items draw and sent
    // to GL after them.
    _textList.erase();
    _lineList.erase();
    _stippleLineList.erase();

    gl.disable(GL_DEPTH_TEST);
    gl.disable(GL_LIGHTING);
    gl.enable(GL_BLEND);
    // With GL_ONE the HUD's colour is added to the scene and the scene is not dimmed; otherwise
    // alpha mixes the two.
    gl.blendFunc(GL_SRC_ALPHA, _transparent ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    if (_antialiased) {
        gl.enable(GL_LINE_SMOOTH);
        gl.enable(GL_ALPHA_TEST);
        // Fragments whose alpha is not above _alphaClamp are dropped, such as the faintest edges
        // of smoothed lines.
        gl.alphaFunc(GL_GREATER, _alphaClamp);
        gl.hint(GL_LINE_SMOOTH_HINT, GL_DONT_CARE);
    }
    setColor(gl);
    if (layout.clip)
        layout.clip->set(gl);

    for (const std::unique_ptr<Item>& item : layout.items)
        if (item->isEnabled())
            item->draw();

    _textList.draw(gl);
    if (!_lineList.empty())
        _lineList.draw(gl);
    if (!_stippleLineList.empty()) {
        gl.enable(GL_LINE_STIPPLE);
        gl.lineStipple(1, 0x00FF);
        _stippleLineList.draw(gl);
        gl.disable(GL_LINE_STIPPLE);
    }
    for (const std::unique_ptr<Item>& ladder : layout.ladders)
        if (ladder->isEnabled())
            ladder->draw();

    if (layout.clip)
        layout.clip->unset(gl);
    if (_antialiased) {
        gl.disable(GL_ALPHA_TEST);
        gl.disable(GL_LINE_SMOOTH);
    }
    if (_transparent)
        gl.blendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Depth test and lighting are switched on whatever they were before, and blending stays
    // enabled: the caller's own settings are not saved here.
    gl.enable(GL_DEPTH_TEST);
    gl.enable(GL_LIGHTING);
}
// Has no work to do when called. A reference to this symbol makes a linker take this object from a
// static library, and with it the registrant above.
extern "C" void av_link_hud() {}
