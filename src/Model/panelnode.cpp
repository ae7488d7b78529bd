/*
 * Draws a 2D panel in the scene through one matrix, which takes panel units to the node's frame; a
 * pick comes back through its inverse. Property listeners only drop the panel or mark the bound
 * stale; the switch callback then loads what is missing during the update traversal and sets
 * visibility. A model panel has no such callback, so it is loaded while it is built. Ownership
 * runs one way, from switch to geode to drawable, and the links back are observers.
 */
#include "src/Model/panelnode.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/views.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <osg/BlendFunc>
#include <osg/PrimitiveSet>
#include <osg/RenderInfo>
#include <osg/State>

#include <cmath>

namespace {

constexpr const char* kClickCommand = "panel-mouse-click";
constexpr unsigned kPanelMask = 0x60;

// A missing corner or coordinate counts as 0, so an element without corners yields zero-length
// edges, which fitToQuad catches.
osg::Vec3f corner(const KSPropertyNode* element, const char* name)
{
    const KSPropertyNode* c = element->getChild(name);
    if (!c)
        return {};
    return osg::Vec3f(c->getFloatValue("x-m", 0), c->getFloatValue("y-m", 0), c->getFloatValue("z-m", 0));
}

} // namespace

class PanelPathListener : public KSPropertyChangeListener
{
public:
    explicit PanelPathListener(AVPanelNode* node) : _node(node) {}
    void valueChanged(KSPropertyNode* node) override { _node->changePanelPath(node->getStringValue()); }

private:
    AVPanelNode* _node;
};

class PanelTransformListener : public KSPropertyChangeListener
{
public:
    explicit PanelTransformListener(AVPanelNode* node) : _node(node) {}
    // The main panel's offsets and scale are read afresh on each matrix request, so only OSG's
    // cached bound goes stale here.
    void valueChanged(KSPropertyNode*) override { _node->dirtyBound(); }

private:
    AVPanelNode* _node;
};

AVPanelNode::AVPanelNode()
{
    // Registering comes first because it throws when the name is taken: at that point no property
    // holds a listener of this half-built node, whose destructor would not run.
    KSCommandMgr::instance()->addCommand(kClickCommand, this, &AVPanelNode::mouseClickCommand);
    _pathNode = avGetNode("/sim/panel/path", true);
    _pathListener = std::make_unique<PanelPathListener>(this);
    _pathNode->addChangeListener(_pathListener.get());
    _panelPath = _pathNode->getStringValue();
    _transformListener = std::make_unique<PanelTransformListener>(this);
    for (const char* path : {"/sim/panel/x-offset", "/sim/panel/y-offset", "/sim/startup/xsize", "/sim/startup/ysize"}) {
        KSPropertyNode* node = avGetNode(path, true);
        node->addChangeListener(_transformListener.get());
        _watched.emplace_back(node);
    }
    setupDrawable();
}

// A false _mainPanel keeps the destructor away from the command and from _pathNode, which stays
// null here.
AVPanelNode::AVPanelNode(KSPropertyNode* element) : _mainPanel(false), _resizeToWindow(false)
{
    setupDrawable();
    _panelPath = element->getStringValue("path", "");
    _bottomLeft = corner(element, "bottom-left");
    _topLeft = corner(element, "top-left");
    _bottomRight = corner(element, "bottom-right");
    _depthTest = element->getBoolValue("depth-test", false);
}

AVPanelNode::~AVPanelNode()
{
    if (_mainPanel) {
        if (KSCommandMgr* commands = KSCommandMgr::instance())
            commands->removeCommand(kClickCommand);
        // The listeners are members, freed after this body, and point back to this node; they must
        // be taken off while both still exist.
        _pathNode->removeChangeListener(_pathListener.get());
        for (const auto& node : _watched)
            node->removeChangeListener(_transformListener.get());
    }
}

void AVPanelNode::setupDrawable()
{
    // Without a display list, drawImplementation runs on every draw. DYNAMIC makes OSG's threaded
    // viewers finish drawing this object before the next update, which may replace _panel.
    setUseDisplayList(false);
    setDataVariance(osg::Object::DYNAMIC);
    osg::StateSet* state = getOrCreateStateSet();
    state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
}

// The caller must already hold this node in a ref_ptr and take geode() into one right afterwards,
// because release() leaves the geode alive with a reference count of zero. An owning _geode would
// form a cycle with the drawable inside it.
void AVPanelNode::makeGeode()
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(this);
    geode->setNodeMask(kPanelMask);
    KSSceneUserData::getOrCreateSceneUserData(geode.get())->setPickCallback(new AVPanelPickCallback(this));
    _geode = geode;
    geode.release();
}

osg::ref_ptr<osg::Switch> AVPanelNode::createMainPanel()
{
    osg::ref_ptr<AVPanelNode> node = new AVPanelNode;
    node->makeGeode();
    osg::ref_ptr<osg::Geode> geode = node->geode();
    osg::ref_ptr<osg::Switch> panelSwitch = new osg::Switch;
    osg::StateSet* state = panelSwitch->getOrCreateStateSet();
    state->setRenderBinDetails(1000, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    state->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    state->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA), osg::StateAttribute::ON);
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
    state->setMode(GL_FOG, osg::StateAttribute::OFF);
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    panelSwitch->addChild(geode.get());
    panelSwitch->setUpdateCallback(new AVPanelSwitchCallback(node.get()));
    // A switch whose child is off has no bound; the update traversal must still reach it.
    panelSwitch->setCullingActive(false);
    return panelSwitch;
}

// A failed load still gives a geode, with an empty node in it. The result has a reference count of
// zero, so the caller has to take ownership.
osg::Node* AVPanelNode::createModelPanel(KSPropertyNode* element)
{
    if (!element)
        return nullptr;
    osg::ref_ptr<AVPanelNode> node = new AVPanelNode(element);
    node->loadPanelIfNeeded();
    node->makeGeode();
    osg::ref_ptr<osg::Geode> geode = node->geode();
    return geode.release();
}

// Only drops the old panel; the next loadPanelIfNeeded reads the new file. After a failed load
// _panelPath is empty, so setting the same path again counts as a change and gets another try.
void AVPanelNode::changePanelPath(const std::string& path)
{
    if (path == _panelPath)
        return;
    _panelPath = path;
    _panel = nullptr;
}

void AVPanelNode::loadPanelIfNeeded()
{
    if (_panelPath.empty() || _panel)
        return;
    _panel = loadPanel(_panelPath);
    if (!_panel) {
        KS_LOG(KS_COCKPIT, KS_WARN, "failed to read panel from:" << _panelPath);
        _panelPath.clear();
        return;
    }
    _panel->setDepthTest(_depthTest);
    fitToQuad();
}

// OSG multiplies row vectors, so rows 0 to 2 are the images of the x, y and z axes and row 3 is
// the origin. With bottom-left (0,0,0), bottom-right (0.4,0,0), top-left (0,0.2,0) and a panel of
// 800 by 400, both edge rows come to 0.0005 per unit, and panel point (400,200) lands on
// (0.2,0.1,0), the middle of the quad.
void AVPanelNode::fitToQuad()
{
    const float width = float(_panel->getWidth()), height = float(_panel->getHeight());
    _panel->getExtent(_xMin, _yMin, _xMax, _yMax);
    if (_xMin > _xMax || _yMin > _yMax)
        _xMin = _yMin = _xMax = _yMax = 0;  // a panel without instruments covers nothing
    const osg::Vec3f a = _bottomRight - _bottomLeft, b = _topLeft - _bottomLeft, c = a ^ b;
    if (a.length2() == 0 || b.length2() == 0) {
        _quadMatrix.makeIdentity();
    } else {
        _quadMatrix.set(a.x(), a.y(), a.z(), 0, b.x(), b.y(), b.z(), 0, c.x(), c.y(), c.z(), 0, _bottomLeft.x(),
                        _bottomLeft.y(), _bottomLeft.z(), 1);
    }
    for (int col = 0; col < 4; ++col) {
        _quadMatrix(0, col) /= width;
        _quadMatrix(1, col) /= height;
    }
    dirtyBound();
}

// The left factor applies first, so the offset is not scaled: with s = 0.5 and offset (10,20),
// panel point (100,40) goes to (60,40).
osg::Matrixd AVPanelNode::panelToNodeMatrix() const
{
    if (!_panel)
        return osg::Matrixd::identity();
    if (_resizeToWindow) {
        const double s = _panel->getAspectScale();
        return osg::Matrixd::scale(s, s, 1) * osg::Matrixd::translate(_panel->getXOffset(), _panel->getYOffset(), 0);
    }
    return _quadMatrix;
}

void AVPanelNode::drawImplementation(osg::RenderInfo& renderInfo) const
{
    if (!_panel)
        return;
    osg::State& state = *renderInfo.getState();
    // A new matrix object each time matters, as OSG skips applying a pointer it already has.
    // Nothing is restored afterwards because OSG applies each render leaf's own matrix.
    osg::ref_ptr<osg::RefMatrixd> modelView = new osg::RefMatrixd(panelToNodeMatrix() * state.getModelViewMatrix());
    state.applyModelViewMatrix(modelView.get());
    _panel->draw(state);
}

void AVPanelNode::accept(osg::PrimitiveFunctor& functor) const
{
    const osg::Matrixd m = panelToNodeMatrix();
    osg::Vec3 corners[4] = {osg::Vec3(float(_xMin), float(_yMin), 0) * m, osg::Vec3(float(_xMax), float(_yMin), 0) * m,
                            osg::Vec3(float(_xMax), float(_yMax), 0) * m, osg::Vec3(float(_xMin), float(_yMax), 0) * m};
    functor.setVertexArray(4, corners);
    functor.drawArrays(GL_QUADS, 0, 4);
}

osg::BoundingBox AVPanelNode::computeBoundingBox() const
{
    const osg::Matrixd m = panelToNodeMatrix();
    osg::BoundingBox box;
    box.expandBy(osg::Vec3(float(_xMin), float(_yMin), 0) * m);
    box.expandBy(osg::Vec3(float(_xMax), float(_yMin), 0) * m);
    box.expandBy(osg::Vec3(float(_xMin), float(_yMax), 0) * m);
    return box;
}

// The view number rule holds for any panel, the heading rule only for one with autohide. When the
// heading rule applies, a missing view hides the panel, and so does an offset of 0.5 degrees.
bool AVPanelNode::shouldShow()
{
    if (!_panel)
        return false;
    if (!_viewRule) {
        _viewRule = avGetNode("/sim/panel/hide-nonzero-view", true);
        _headingOffsetRule = avGetNode("/sim/panel/hide-nonzero-heading-offset", true);
    }
    if (_viewRule->getBoolValue() && avGetInt("/sim/current-view/view-number", 0) != 0)
        return false;
    if (!_panel->getAutohide() || !_headingOffsetRule->getBoolValue())
        return true;
    AVViewInterface* view = theGlobalState ? theGlobalState->getCurrentView() : nullptr;
    if (!view)
        return false;
    return view->getHeadingOffset_deg() == 0;
}

// Passes on 0 for a press and 1 for a release, as the pick callback does, but in window pixels; a
// missing "is-down" counts as a release.
bool AVPanelNode::mouseClickCommand(const KSPropertyNode* arg, KSPropertyNode*)
{
    if (!_panel || !arg)
        return false;
    return _panel->handleScreenClick(arg->getIntValue("button", 0), arg->getBoolValue("is-down", false) ? 0 : 1,
                                 arg->getIntValue("x-pos", 0), arg->getIntValue("y-pos", 0));
}

void AVPanelSwitchCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    auto* panelSwitch = static_cast<osg::Switch*>(node);
    osg::ref_ptr<AVPanelNode> panel;
    if (!_node.lock(panel))
        return;
    if (!_visibility)
        _visibility = avGetNode("/sim/panel/visibility", true);
    if (!_visibility->getBoolValue()) {
        panelSwitch->setValue(0, false);
        return;
    }
    // Loading goes before the rules, since shouldShow refuses a node without a panel.
    panel->loadPanelIfNeeded();
    const bool show = panel->shouldShow();
    panelSwitch->setValue(0, show);
    if (show)
        traverse(node, nv);
}

bool AVPanelPickCallback::buttonPressed(int button, const osgGA::GUIEventAdapter&, const Info& info)
{
    osg::ref_ptr<AVPanelNode> node;
    AVPanel* panel = _node.lock(node) ? node->getPanel() : nullptr;
    if (!panel)
        return false;
    _button = button;
    const osg::Vec3d local(info.local.x(), info.local.y(), info.local.z());
    const osg::Vec3d p = local * osg::Matrixd::inverse(node->panelToNodeMatrix());
    _x = float(p.x());
    _y = float(p.y());
    _z = float(p.z());
    KS_LOG(KS_INSTRUMENTS, KS_DEBUG, "panel pick: [ " << _x << ", " << _y << ", " << _z << " ]");
    return panel->handlePanelClick(button, 0, int(_x), int(_y));
}

void AVPanelPickCallback::update(double dt, int)
{
    osg::ref_ptr<AVPanelNode> node;
    if (AVPanel* panel = _node.lock(node) ? node->getPanel() : nullptr)
        panel->updateClickRepeat(dt);
}

// The release repeats the button and point stored at the press, so the panel gets a matching pair
// even if the pointer has moved off since.
void AVPanelPickCallback::buttonReleased(int, const osgGA::GUIEventAdapter&, const Info*)
{
    osg::ref_ptr<AVPanelNode> node;
    if (AVPanel* panel = _node.lock(node) ? node->getPanel() : nullptr)
        panel->handlePanelClick(_button, 1, int(_x), int(_y));
}
