#pragma once
// A replayable script of mouse events for the pickable objects of a model, as the mouse
// input would deliver them: presses are offered to the callbacks of the target object in
// order until one takes it; updates, moves and the release go to the callbacks that took
// the press. Events are real scene-graph GUI events (window of 800 x 600 pixels unless
// told otherwise, y up) with the scene graph's modifier masks.
//
//   # a comment
//   window 800 600            the window the events come from
//   target master-switch      the object (its main group) the next events are on
//   at 0.1 0 0.2              the hit point in the object's frame (metres)
//   uv 0.5 0.25               the hit's texture coordinates
//   press 0 400 300 alt       button, window x, y, modifiers (shift, ctrl, alt, meta,
//   move 412 300              right-shift, right-ctrl, right-alt, joined by '+')
//   update 0.125 shift        time step in seconds (also runs an update traversal)
//   release 0 412 300
//   wheel up 400 300          a wheel step: press and release of button 3 (up) or 4
//   hover 400 300
//   set /controls/x 0         a property below the model's root
//   print /controls/x         writes "/controls/x = value" to the output
//
// A line that does not parse (unknown word, unknown button or modifier, a number that is
// not one, an unknown target) is logged, counted and skipped; the rest goes on.
//
// Threads: the thread that owns the scene (the main thread, or a probe's only thread).

#include "keelson/props/props.hpp"
#include "keelson/scene/model/pick_callback.hpp"

#include <osg/GraphicsContext>
#include <osg/Node>
#include <osg/ref_ptr>

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

/// A graphics context that is only a window size: what a synthesised event needs to be
/// placed in pixels.
osg::ref_ptr<osg::GraphicsContext> ksSizeOnlyWindow(int width, int height);

/// Applies one "animation" element, given as property-list text, to a model (for probes,
/// tests and benchmarks); false for an unknown type or text that does not parse.
bool ksAnimateFromText(osg::Node* model, KSPropertyNode* modelRoot, const std::string& propertyList);

class KSPickEventScript
{
public:
    KSPickEventScript(osg::Node* scene, KSPropertyNode* root, std::ostream* out = nullptr);
    ~KSPickEventScript();

    /// Runs one line; false (logged) when it does not parse.
    bool runLine(const std::string& line);
    /// Runs every line; the number of lines skipped.
    int run(std::istream& in);
    const std::vector<std::string>& errors() const { return _errors; }

private:
    bool fail(const std::string& message);
    osg::ref_ptr<osgGA::GUIEventAdapter> event(double x, double y, unsigned modifiers) const;
    void press(int button, double x, double y, unsigned modifiers);
    void release(int button, double x, double y, unsigned modifiers);
    void update(double dt, unsigned modifiers);

    osg::ref_ptr<osg::Node> _scene;
    KSSharedPtr<KSPropertyNode> _root;
    std::ostream* _out;
    osg::ref_ptr<osg::GraphicsContext> _window;
    std::vector<KSSharedPtr<KSPickCallback>> _targets;
    std::map<int, std::vector<KSSharedPtr<KSPickCallback>>> _pressed;
    KSPickCallback::Info _info;
    double _time = 0;
    unsigned _frame = 0;
    int _lineNumber = 0;
    std::vector<std::string> _errors;
};
