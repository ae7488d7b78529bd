#pragma once
// A 2D instrument panel in the scene: AVPanelNode is a drawable that draws an AVPanel, offers
// the panel's rectangle to intersection tests and turns picks into the panel's mouse
// actions. Two kinds:
//
//   main panel   drawn over the whole window (the renderer puts createMainPanel's switch in
//                the GUI camera); follows /sim/panel/path, shown by /sim/panel/visibility and
//                the view rules (hide-nonzero-view, hide-nonzero-heading-offset with the
//                panel's autohide); clicked through the command "panel-mouse-click" and picks
//   model panel  mapped onto a quad of a 3D model (the model loader's panel hook,
//                createModelPanel): <panel><path/><bottom-left/><top-left/><bottom-right/>
//                <depth-test/></panel>, corners in metres with x-m, y-m, z-m
//
// The panel file is loaded on first need (main) or at creation (model); a file that cannot
// be read is reported once, its path cleared, and the node stays empty: it draws nothing,
// is hidden and ignores clicks.
//
// Threads: construction, listeners, the command and picks on the main thread; the switch
// callback in the update traversal; drawing on the draw thread with what the update left.

#include "src/Cockpit/panel/panel_io.hpp"

#include "keelson/props/props.hpp"
#include "keelson/scene/model/pick_callback.hpp"

#include <osg/Drawable>
#include <osg/Geode>
#include <osg/Matrixd>
#include <osg/NodeCallback>
#include <osg/observer_ptr>
#include <osg/Switch>

#include <memory>
#include <string>

class PanelPathListener;
class PanelTransformListener;

class AVPanelNode : public osg::Drawable
{
public:
    /// The main panel's switch (render bin 1000, blending, no culling, fog or depth test),
    /// holding the node's geode. One main panel at a time: a second one throws, as its
    /// command name is taken.
    static osg::ref_ptr<osg::Switch> createMainPanel();
    /// The model library's panel hook: the geode of a model panel from its element, its panel
    /// loaded at once.
    static osg::Node* createModelPanel(KSPropertyNode* element);

    /// A main panel node.
    AVPanelNode();
    /// A model panel node from its element.
    explicit AVPanelNode(KSPropertyNode* element);

    osg::Object* cloneType() const override { return nullptr; }
    osg::Object* clone(const osg::CopyOp&) const override { return nullptr; }
    bool isSameKindAs(const osg::Object* object) const override
    {
        return dynamic_cast<const AVPanelNode*>(object) != nullptr;
    }
    const char* libraryName() const override { return "aerovane"; }
    const char* className() const override { return "AVPanelNode"; }

    void drawImplementation(osg::RenderInfo& renderInfo) const override;
    bool supports(const osg::PrimitiveFunctor&) const override { return true; }
    void accept(osg::PrimitiveFunctor& functor) const override;
    osg::BoundingBox computeBoundingBox() const override;

    AVPanel* getPanel() const { return _panel.get(); }
    const std::string& getPanelPath() const { return _panelPath; }
    void changePanelPath(const std::string& path);
    /// Loads the panel when a path is set and none is loaded.
    void loadPanelIfNeeded();
    /// The main panel's view rules.
    bool shouldShow();
    /// Panel units to the node's frame.
    osg::Matrixd panelToNodeMatrix() const;
    /// The geode holding this node (node mask 0x60, the pick callback in its user data).
    osg::Geode* geode() const { return _geode.get(); }

    /// "panel-mouse-click": button, is-down, x-pos, y-pos in window pixels.
    bool mouseClickCommand(const KSPropertyNode* arg, KSPropertyNode* root);

protected:
    ~AVPanelNode() override;

private:
    void setupDrawable();
    void fitToQuad();
    void makeGeode();

    bool _mainPanel = true;
    KSSharedPtr<AVPanel> _panel;
    std::string _panelPath;
    bool _resizeToWindow = true;
    bool _depthTest = false;
    osg::Vec3f _bottomLeft, _topLeft, _bottomRight;
    int _xMin = 0, _yMin = 0, _xMax = 0, _yMax = 0;
    osg::Matrixd _quadMatrix;
    std::unique_ptr<PanelTransformListener> _transformListener;
    std::unique_ptr<PanelPathListener> _pathListener;
    KSSharedPtr<KSPropertyNode> _headingOffsetRule, _viewRule;
    KSSharedPtr<KSPropertyNode> _pathNode;
    std::vector<KSSharedPtr<KSPropertyNode>> _watched;
    osg::observer_ptr<osg::Geode> _geode;  // the geode holds this node
};

/// The main panel's switch callback: the panel loads, shows and is traversed only while
/// /sim/panel/visibility is true and the view rules let it show.
class AVPanelSwitchCallback : public osg::NodeCallback
{
public:
    explicit AVPanelSwitchCallback(AVPanelNode* node) : _node(node) {}
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

private:
    osg::observer_ptr<AVPanelNode> _node;
    KSSharedPtr<KSPropertyNode> _visibility;
};

/// Picks on a panel's geode become the panel's mouse actions, in panel units.
class AVPanelPickCallback : public KSPickCallback
{
public:
    explicit AVPanelPickCallback(AVPanelNode* node) : KSPickCallback(2), _node(node) {}
    bool buttonPressed(int button, const osgGA::GUIEventAdapter& event, const Info& info) override;
    void update(double dt, int keyModState) override;
    void buttonReleased(int keyModState, const osgGA::GUIEventAdapter& event, const Info* info) override;

private:
    osg::observer_ptr<AVPanelNode> _node;
    int _button = 0;
    float _x = 0, _y = 0, _z = 0;
};
