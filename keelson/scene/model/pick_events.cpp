/*
 * Plays pointer events written as lines of text against the pick callbacks of a scene, without a
 * real window or mouse. A target line collects the callbacks of the named objects, at and uv lines
 * set the hit that later events carry, and a press is offered to the targets until one takes it.
 * That callback is then kept under its button and gets the updates, moves and release that follow,
 * so a target must come before a press, and a press before anything meant for a held button. A bad
 * line is recorded and the run goes on. A separate helper applies an animation given as property
 * text to a model.
 */
#include "keelson/scene/model/pick_events.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/animation.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <osg/FrameStamp>
#include <osgGA/GUIEventAdapter>
#include <osgUtil/UpdateVisitor>

#include <cmath>
#include <istream>
#include <ostream>
#include <sstream>

namespace {

// A window that is only its size: what an event needs to be placed in pixels.
class ScriptWindow : public osg::GraphicsContext
{
public:
    // Only the traits are filled in. The overrides below report success and do nothing, so events
    // can refer to a context on a machine without a display.
    ScriptWindow(int width, int height)
    {
        auto* traits = new osg::GraphicsContext::Traits;
        traits->width = width;
        traits->height = height;
        _traits = traits;
    }
    bool valid() const override { return true; }
    bool realizeImplementation() override { return true; }
    bool isRealizedImplementation() const override { return true; }
    void closeImplementation() override {}
    bool makeCurrentImplementation() override { return true; }
    bool makeContextCurrentImplementation(osg::GraphicsContext*) override { return true; }
    bool releaseContextImplementation() override { return true; }
    void bindPBufferToTextureImplementation(GLenum) override {}
    void swapBuffersImplementation() override {}
};

// Collects the nodes that have the name and also carry scene user data. For a pick animation that
// is the main group, which takes over the object's name. All children are traversed, so
// switched-off parts are found too. The pointers are bare and hold only as long as the scene does.
class FindByName : public osg::NodeVisitor
{
public:
    explicit FindByName(const std::string& name) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _name(name) {}
    void apply(osg::Node& node) override
    {
        if (node.getName() == _name && KSSceneUserData::getSceneUserData(&node))
            found.push_back(&node);
        traverse(node);
    }
    std::vector<osg::Node*> found;

private:
    std::string _name;
};

// Turns a list such as "shift+ctrl" into the left shift and left ctrl bits joined; the plain names
// stand for the left keys. One unknown part fails the whole text, and the mask may then be half
// filled, so callers must not use it.
bool parseModifiers(const std::string& text, unsigned& mask)
{
    using E = osgGA::GUIEventAdapter;
    static const std::map<std::string, unsigned> names = {
        {"shift", E::MODKEY_LEFT_SHIFT}, {"right-shift", E::MODKEY_RIGHT_SHIFT}, {"ctrl", E::MODKEY_LEFT_CTRL},
        {"right-ctrl", E::MODKEY_RIGHT_CTRL}, {"alt", E::MODKEY_LEFT_ALT}, {"right-alt", E::MODKEY_RIGHT_ALT},
        {"meta", E::MODKEY_LEFT_META}, {"right-meta", E::MODKEY_RIGHT_META}};
    mask = 0;
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, '+')) {
        auto found = names.find(part);
        if (found == names.end())
            return false;
        mask |= found->second;
    }
    return true;
}



} // namespace

osg::ref_ptr<osg::GraphicsContext> ksSizeOnlyWindow(int width, int height) { return new ScriptWindow(width, height); }

bool ksAnimateFromText(osg::Node* model, KSPropertyNode* modelRoot, const std::string& propertyList)
{
    KSSharedPtr<KSPropertyNode> config = new KSPropertyNode;
    // The parser reports malformed text by throwing; it is caught here so that the caller gets
    // false and the model stays untouched.
    try {
        readProperties(propertyList.data(), int(propertyList.size()), config.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_IO, KS_ALERT, "Animation text: " << e.getFormattedMessage());
        return false;
    }
    KSModelLoadContext context;
    context.modelNode = model;
    context.modelRoot = modelRoot;
    context.configNode = config;
    context.path = "(text)";
    return KSAnimation::animate(context);
}

KSPickEventScript::KSPickEventScript(osg::Node* scene, KSPropertyNode* root, std::ostream* out)
    : _scene(scene), _root(root), _out(out), _window(ksSizeOnlyWindow(800, 600))
{
}

KSPickEventScript::~KSPickEventScript() = default;

// Returns false in every case, so that runLine can log, record and leave in one statement.
bool KSPickEventScript::fail(const std::string& message)
{
    const std::string text = "event line " + std::to_string(_lineNumber) + ": " + message;
    KS_LOG(KS_INPUT, KS_WARN, text);
    _errors.push_back(text);
    return false;
}

// Returns the number of lines that failed. The line number, targets and held buttons are members
// and are not reset, so a second run carries on from the first.
int KSPickEventScript::run(std::istream& in)
{
    int bad = 0;
    std::string line;
    while (std::getline(in, line))
        bad += runLine(line) ? 0 : 1;
    return bad;
}

osg::ref_ptr<osgGA::GUIEventAdapter> KSPickEventScript::event(double x, double y, unsigned modifiers) const
{
    osg::ref_ptr<osgGA::GUIEventAdapter> ea = new osgGA::GUIEventAdapter;
    const osg::GraphicsContext::Traits* traits = _window->getTraits();
    ea->setGraphicsContext(_window.get());
    // The input range equals the window size and y grows upward, so script positions are pixels
    // from the lower left corner. In the starting window of 800 by 600, the point 400, 300
    // normalises to 0, 0.
    ea->setInputRange(0, 0, float(traits->width), float(traits->height));
    ea->setMouseYOrientation(osgGA::GUIEventAdapter::Y_INCREASING_UPWARDS);
    ea->setX(float(x));
    ea->setY(float(y));
    ea->setModKeyMask(modifiers);
    return ea;
}

void KSPickEventScript::press(int button, double x, double y, unsigned modifiers)
{
    osg::ref_ptr<osgGA::GUIEventAdapter> ea = event(x, y, modifiers);
    ea->setEventType(osgGA::GUIEventAdapter::PUSH);
    // Targets are asked in the order they were collected, not by priority, and the first to accept
    // ends the search. If none accepts, nothing is stored and the later release reaches nobody.
    for (const auto& callback : _targets)
        if (callback->buttonPressed(button, *ea, _info)) {
            _pressed[button].push_back(callback);
            return;
        }
}

void KSPickEventScript::release(int button, double x, double y, unsigned modifiers)
{
    osg::ref_ptr<osgGA::GUIEventAdapter> ea = event(x, y, modifiers);
    ea->setEventType(osgGA::GUIEventAdapter::RELEASE);
    std::vector<KSSharedPtr<KSPickCallback>> pressed;
    // The list is emptied before the calls, so the button already counts as free while the
    // callbacks run.
    pressed.swap(_pressed[button]);
    for (const auto& callback : pressed)
        callback->buttonReleased(int(modifiers), *ea, &_info);
}

void KSPickEventScript::update(double dt, unsigned modifiers)
{
    // Held callbacks run before the scene is traversed, so update callbacks in the scene see the
    // property changes of the same step. The copy keeps the inner loop valid should a callback
    // lead to a change of the list.
    for (auto& [button, callbacks] : _pressed) {
        const auto held = callbacks;
        for (const auto& callback : held)
            callback->update(dt, int(modifiers));
    }
    _time += dt;
    if (!_scene)
        return;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    // Each update gets a new frame number, as scene callbacks that act once per frame would ignore
    // a repeated one.
    stamp->setFrameNumber(++_frame);
    stamp->setSimulationTime(_time);
    stamp->setReferenceTime(_time);
    osgUtil::UpdateVisitor visitor;
    visitor.setFrameStamp(stamp.get());
    _scene->accept(visitor);
}

// Reads the first word, then lets the matching branch take the rest from the same stream, so the
// order in which the helpers are called is the order of the words in the line. Blank lines and
// lines starting with # succeed without effect but still count in the numbering.
bool KSPickEventScript::runLine(const std::string& text)
{
    ++_lineNumber;
    std::istringstream line(text);
    std::string word;
    if (!(line >> word) || word[0] == '#')
        return true;

    // For a wheel line the word up gives button 3 and down gives 4. Other lines need a whole
    // number from 0 to 15; text such as "2x" is refused because the conversion stops before its
    // end.
    auto readButton = [&](int& button) {
        std::string b;
        if (!(line >> b))
            return false;
        if (word == "wheel") {
            if (b != "up" && b != "down")
                return false;
            button = b == "up" ? 3 : 4;
            return true;
        }
        char* end = nullptr;
        const long value = std::strtol(b.c_str(), &end, 10);
        if (*end || value < 0 || value > 15)
            return false;
        button = int(value);
        return true;
    };
    // Stops at the first missing or non-finite number. Callers read into locals, so a failed line
    // leaves the stored state alone.
    auto readNumbers = [&](std::initializer_list<double*> values) {
        for (double* v : values)
            if (!(line >> *v) || !std::isfinite(*v))
                return false;
        return true;
    };
    // Modifiers are optional: at the end of the line the mask is 0 and the read succeeds. Only an
    // unknown name fails.
    auto readModifiers = [&](unsigned& mask) {
        std::string mods;
        mask = 0;
        return !(line >> mods) || parseModifiers(mods, mask);
    };

    if (word == "window") {
        double w = 0, h = 0;
        // The limits are checked before the conversion to int, and the minimum of 1 keeps the
        // input range of the events from being empty.
        if (!readNumbers({&w, &h}) || w < 1 || h < 1 || w > 1e5 || h > 1e5)
            return fail("window needs a width and a height in pixels");
        _window = ksSizeOnlyWindow(int(w), int(h));
        return true;
    }
    if (word == "target") {
        std::string name;
        if (!(line >> name))
            return fail("target needs an object name");
        FindByName find(name);
        if (_scene)
            _scene->accept(find);
        if (find.found.empty())
            return fail("no pickable object '" + name + "'");
        // Cleared only after the search succeeded, so an unknown name leaves the former targets in
        // place. Buttons already held stay with the callbacks that took them.
        _targets.clear();
        for (osg::Node* node : find.found) {
            const KSSceneUserData* data = KSSceneUserData::getSceneUserData(node);
            for (size_t i = 0; i < data->getNumPickCallbacks(); ++i)
                _targets.emplace_back(data->getPickCallback(i));
        }
        return true;
    }
    if (word == "at") {
        double x, y, z;
        if (!readNumbers({&x, &y, &z}))
            return fail("at needs three numbers");
        _info.local = KSVec3<double>(x, y, z);
        return true;
    }
    if (word == "uv") {
        double u, v;
        if (!readNumbers({&u, &v}))
            return fail("uv needs two numbers");
        _info.uv.set(u, v);
        return true;
    }
    if (word == "press" || word == "release" || word == "wheel") {
        int button = 0;
        double x, y;
        unsigned mods;
        if (!readButton(button))
            return fail("unknown button in '" + text + "'");
        if (!readNumbers({&x, &y}) || !readModifiers(mods))
            return fail("'" + word + "' needs a window position and known modifiers");
        // A wheel line passes both tests: "wheel up 100 200" presses button 3 and releases it at
        // the same point, so nothing stays held for the next update.
        if (word != "release")
            press(button, x, y, mods);
        if (word != "press")
            release(button, x, y, mods);
        return true;
    }
    if (word == "move" || word == "hover") {
        double x, y;
        unsigned mods;
        if (!readNumbers({&x, &y}) || !readModifiers(mods))
            return fail("'" + word + "' needs a window position and known modifiers");
        osg::ref_ptr<osgGA::GUIEventAdapter> ea = event(x, y, mods);
        if (word == "move") {
            ea->setEventType(osgGA::GUIEventAdapter::DRAG);
            // Moves go only to callbacks that hold a button, whatever the current targets are; a
            // hover goes to the targets until one takes it.
            for (auto& [button, callbacks] : _pressed) {
                const auto held = callbacks;
                for (const auto& callback : held)
                    callback->mouseMoved(*ea, &_info);
            }
        } else {
            for (const auto& callback : _targets)
                if (callback->hover(osg::Vec2d(x, y), _info))
                    break;
        }
        return true;
    }
    if (word == "update") {
        double dt;
        unsigned mods;
        // A step of 0 is allowed: it still counts a frame and traverses the scene without moving
        // time on.
        if (!readNumbers({&dt}) || dt < 0 || !readModifiers(mods))
            return fail("update needs a time step of 0 or more seconds");
        update(dt, mods);
        return true;
    }
    if (word == "set" || word == "print") {
        std::string path, value;
        if (!(line >> path) || !_root)
            return fail(word + " needs a property path");
        if (word == "set") {
            // The value is a single word, as reading stops at white space.
            if (!(line >> value))
                return fail("set needs a value");
            _root->setStringValue(path, value);
        } else if (_out) {
            *_out << path << " = " << _root->getStringValue(path, "") << "\n";
        }
        return true;
    }
    return fail("unknown event '" + word + "'");
}
