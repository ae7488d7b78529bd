/*
 * Builds a panel from its file, draws its face and turns clicks into bindings. doMouseAction
 * converts window pixels to panel units and passes them to doLocalMouseAction, which fires the
 * hot-spot hit and remembers it in _held; update repeats its bindings until a release clears it.
 * _held points into the hot-spot vector, so that vector must not change once loadPanel has filled
 * it.
 */
#include "src/Model/panel.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

#include <osg/BlendFunc>
#include <osg/Depth>
#include <osg/Texture2D>
#include <osgDB/ReadFile>

#include <algorithm>
#include <climits>

namespace {

constexpr double kFirstRepeat = 0.5;
constexpr double kRepeatEvery = 0.1;

/// A name in the aircraft folder or the data folder; empty when it is in neither (names that
/// lead out of those folders are refused there).
KSPath resolvePanelFile(const std::string& name)
{
    if (name.empty() || !theGlobalState)
        return {};
    KSPath found = theGlobalState->resolveInAircraftDir(name);
    if (found.isNull() || !found.exists())
        return {};
    return found;
}

osg::ref_ptr<osg::Geometry> makeFace(int x, int y, int w, int h)
{
    osg::ref_ptr<osg::Geometry> face = osg::createTexturedQuadGeometry(
        osg::Vec3(float(x), float(y), 0), osg::Vec3(float(w), 0, 0), osg::Vec3(0, float(h), 0));
    face->setUseDisplayList(false);
    face->setDataVariance(osg::Object::STATIC);
    return face;
}

bool inside(const AVPanel::HotSpot& spot, int x, int y)
{
    // Left and lower edges belong to the rectangle, right and upper ones do not: x 0 with w 10
    // covers 0 to 9, so adjoining spots never share a point. A spot with zero width or height is
    // never hit.
    return x >= spot.x && x < spot.x + spot.w && y >= spot.y && y < spot.y + spot.h;
}

} // namespace

int AVPanel::getXOffset() const { return avGetInt("/sim/panel/x-offset", 0); }
int AVPanel::getYOffset() const { return avGetInt("/sim/panel/y-offset", 0); }

float AVPanel::getAspectScale() const
{
    const float w = float(avGetInt("/sim/startup/xsize", 1024));
    const float h = float(avGetInt("/sim/startup/ysize", 768));
    // Falling back to 1 also keeps the divisions in doMouseAction valid.
    if (w <= 0 || h <= 0)
        return 1.0f;
    // Compares the window with 4:3 and so takes the larger of h/768 and w/1024. A window of 1920 x
    // 1080 is wider and gives 1920/1024 = 1.875; one of 800 x 1000 is narrower and gives 1000/768,
    // about 1.3.
    return w / h / 1.3333334f < 1.0f ? h / 768.0f : w / 1024.0f;
}

void AVPanel::getLogicalExtent(int& xMin, int& yMin, int& xMax, int& yMax) const
{
    // The bounds start inverted so that the first rectangle replaces them. If none is added they
    // stay inverted, which the last test turns into an all-zero extent.
    xMin = yMin = INT_MAX;
    xMax = yMax = INT_MIN;
    auto add = [&](int x, int y, int w, int h) {
        xMin = std::min(xMin, x);
        yMin = std::min(yMin, y);
        xMax = std::max(xMax, x + w);
        yMax = std::max(yMax, y + h);
    };
    if (_face)
        add(_faceX, _faceY, _faceW, _faceH);
    for (const HotSpot& spot : _hotSpots)
        add(spot.x, spot.y, spot.w, spot.h);
    if (xMin > xMax)
        xMin = yMin = xMax = yMax = 0;
}

void AVPanel::draw(osg::RenderInfo& renderInfo)
{
    if (!_face)
        return;
    osg::State& state = *renderInfo.getState();
    // Set on every draw because setDepthTest may change the flag at any time. loadPanel makes the
    // state set together with the face, so the test above covers both.
    _faceState->setMode(GL_DEPTH_TEST, _depthTest ? osg::StateAttribute::ON : osg::StateAttribute::OFF);
    state.pushStateSet(_faceState.get());
    state.apply();
    _face->draw(renderInfo);
    state.popStateSet();
    // Popping changes only OSG's stack; this second apply puts the earlier state back into GL for
    // whatever is drawn next.
    state.apply();
}

void AVPanel::update(double dt)
{
    if (!_held || !_held->repeatable)
        return;
    _heldFor += dt;
    // A loop rather than a single test, so a long frame catches up: 0.75 s after the press it has
    // fired at 0.5, 0.6 and 0.7, and the next is due at 0.8.
    while (_heldFor >= _nextRepeat) {
        fireBindingList(_held->bindings);
        _nextRepeat += kRepeatEvery;
    }
}

bool AVPanel::doMouseAction(int button, int updown, int x, int y)
{
    const float scale = getAspectScale();
    const int windowHeight = avGetInt("/sim/startup/ysize", 768);
    // Offsets are in window pixels, as they come off before the scaling, and y is flipped to count
    // from the bottom. With no offsets in a 1920 x 1080 window, a click at (960, 540) becomes
    // (512, 288).
    const int px = int((float(x) - float(getXOffset())) / scale);
    const int py = int((float(windowHeight - y) - float(getYOffset())) / scale);
    return doLocalMouseAction(button, updown, px, py);
}

bool AVPanel::doLocalMouseAction(int button, int updown, int x, int y)
{
    // Any button's release ends the hold, wherever the pointer is. The result is false because no
    // binding runs.
    if (updown == 1) {
        _held = nullptr;
        return false;
    }
    // Where hot-spots overlap, the first one in file order wins.
    for (const HotSpot& spot : _hotSpots)
        if (spot.button == button && inside(spot, x, y)) {
            fireBindingList(spot.bindings);
            _held = &spot;
            _heldFor = 0;
            _nextRepeat = kFirstRepeat;
            return true;
        }
    return false;
}

KSSharedPtr<AVPanel> loadPanel(const std::string& path)
{
    const KSPath file = resolvePanelFile(path);
    if (file.isNull()) {
        KS_LOG(KS_COCKPIT, KS_ALERT, "Missing panel file: " << path);
        return nullptr;
    }
    KSSharedPtr<KSPropertyNode> config = new KSPropertyNode;
    try {
        readProperties(file, config.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_COCKPIT, KS_ALERT, "Error reading panel: " << e.getFormattedMessage());
        return nullptr;
    }
    KSSharedPtr<AVPanel> panel = new AVPanel;
    panel->_width = std::max(1, config->getIntValue("w", 1024));
    panel->_height = std::max(1, config->getIntValue("h", 768));
    panel->_autohide = config->getBoolValue("autohide", true);

    const std::string background = config->getStringValue("background", "");
    // Without a background there is no face: draw does nothing, but the hot-spots still take
    // clicks.
    if (!background.empty()) {
        panel->_faceX = config->getIntValue("x", 0);
        panel->_faceY = config->getIntValue("y", 0);
        panel->_faceW = config->getIntValue("bg-w", panel->_width);
        panel->_faceH = config->getIntValue("bg-h", panel->_height);
        panel->_face = makeFace(panel->_faceX, panel->_faceY, panel->_faceW, panel->_faceH);
        panel->_faceState = new osg::StateSet;
        const KSPath image = resolvePanelFile(background);
        // An unreadable image costs a warning, not the panel; the quad is then drawn without a
        // texture.
        osg::ref_ptr<osg::Image> texels = image.isNull() ? nullptr : osgDB::readRefImageFile(image.utf8Str());
        if (texels) {
            osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(texels.get());
            // Keeps OSG from rescaling the image to power-of-two sizes.
            texture->setResizeNonPowerOfTwoHint(false);
            panel->_faceState->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);
        } else {
            KS_LOG(KS_COCKPIT, KS_WARN, "panel " << path << ": cannot read its background " << background);
        }
        panel->_faceState->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    }
    KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    for (const auto& node : config->getChildren("hotspot")) {
        AVPanel::HotSpot spot;
        spot.x = node->getIntValue("x", 0);
        spot.y = node->getIntValue("y", 0);
        spot.w = node->getIntValue("w", 0);
        spot.h = node->getIntValue("h", 0);
        spot.button = node->getIntValue("button", 0);
        spot.repeatable = node->getBoolValue("repeatable", false);
        // Bindings get the global property tree as their root, not the configuration tree they are
        // read from.
        spot.bindings = readBindingList(node->getChildren("binding"), root);
        panel->_hotSpots.push_back(std::move(spot));
    }
    return panel;
}
