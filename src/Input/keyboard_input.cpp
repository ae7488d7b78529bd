/*
 * Publishes key events to the property tree and fires the bindings that match them. The
 * constructor claims the process-wide pointer, init() registers the static handler that reaches
 * it, and postinit() fills the key table. For an event, processKey() writes the tied event fields,
 * lets listeners change them, reads them back and then looks up the bindings. The lastState of a
 * key's button links presses with releases.
 */
#include "src/Input/keyboard_input.hpp"

#include "src/Input/input_modifiers.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"
#include "src/Main/globals.hpp"
#include "src/Viewer/av_os.hpp"

#include "keelson/debug/logstream.hpp"

#include <cctype>

AVKeyboardInput* AVKeyboardInput::s_keyboard = nullptr;

namespace {

int currentModifiers() { return avInputModifiers(); }

const char* const kModule = "__kbd";

} // namespace

AVKeyboardInput::AVKeyboardInput() : _keys(kKeys)
{
    _eventNode = avGetNode("/devices/status/keyboard/event", true);
    if (!s_keyboard)
        s_keyboard = this;
}

AVKeyboardInput::~AVKeyboardInput()
{
    // The ties hold pointers to this object's fields, so they are dropped before the fields go.
    _tied.Untie();
    if (s_keyboard == this)
        s_keyboard = nullptr;
}

// The shift drops the release bit: shift and ctrl, 2 + 4 = 6, read as 3.
int AVKeyboardInput::getModifiers() { return currentModifiers() >> 1; }
bool AVKeyboardInput::getModShift() { return (currentModifiers() & KEYMOD_SHIFT) != 0; }
bool AVKeyboardInput::getModCtrl() { return (currentModifiers() & KEYMOD_CTRL) != 0; }
bool AVKeyboardInput::getModAlt() { return (currentModifiers() & KEYMOD_ALT) != 0; }
bool AVKeyboardInput::getModMeta() { return (currentModifiers() & KEYMOD_META) != 0; }
bool AVKeyboardInput::getModSuper() { return (currentModifiers() & KEYMOD_SUPER) != 0; }
bool AVKeyboardInput::getModHyper() { return (currentModifiers() & KEYMOD_HYPER) != 0; }

void AVKeyboardInput::keyHandler(int key, int modifiers, int x, int y)
{
    if (s_keyboard)
        s_keyboard->processKey(key, modifiers, x, y);
}

void AVKeyboardInput::init() { avRegisterKeyHandler(&AVKeyboardInput::keyHandler); }

void AVKeyboardInput::postinit()
{
    KS_LOG(KS_INPUT, KS_DEBUG, "Initializing key bindings");
    // Asked for without creating it first, so that a missing node can be reported; the second call
    // then makes an empty one for the loops below.
    KSPropertyNode* config = avGetNode("/input/keyboard");
    if (!config) {
        KS_LOG(KS_INPUT, KS_WARN, "No key bindings (/input/keyboard)!!");
        config = avGetNode("/input/keyboard", true);
    }

    auto* scripts = theGlobalState ? dynamic_cast<AVScriptCommandHandler*>(theGlobalState->getSubsystem("ember"))
                                   : nullptr;
    for (KSPropertyNode_ptr& block : config->getChildren("ember")) {
        block->setStringValue("module", kModule);
        if (scripts)
            scripts->handleCommand(block.get(), nullptr);
    }

    for (KSPropertyNode_ptr& child : config->getChildren("key")) {
        const int n = child->getIndex();
        KS_LOG(KS_INPUT, KS_DEBUG, "Binding key " << n);
        if (n < 0 || n >= kKeys) {
            KS_LOG(KS_INPUT, KS_WARN, "Key binding " << n << " out of range");
            continue;
        }
        AVButton& b = _keys[size_t(n)];
        b.bindings[0].clear();
        b.repeatable = child->getBoolValue("repeatable", false);
        b.lastState = 0;
        readBindings(child.get(), b.bindings, 0, kModule);
    }
}

void AVKeyboardInput::bind()
{
    _tied.setRoot(avGetNode("/devices/status", true));
    _tied.Tie("keyboard", &AVKeyboardInput::getModifiers);
    _tied.Tie("keyboard/shift", &AVKeyboardInput::getModShift);
    _tied.Tie("keyboard/ctrl", &AVKeyboardInput::getModCtrl);
    _tied.Tie("keyboard/alt", &AVKeyboardInput::getModAlt);
    _tied.Tie("keyboard/meta", &AVKeyboardInput::getModMeta);
    _tied.Tie("keyboard/super", &AVKeyboardInput::getModSuper);
    _tied.Tie("keyboard/hyper", &AVKeyboardInput::getModHyper);

    // These ties point straight at the event fields, so what a listener writes is what
    // processKey() reads back.
    KSPropertyNode* e = _eventNode.get();
    _tied.Tie(e->getNode("key", true), KSRawValuePointer<int>(&_eventKey));
    _tied.Tie(e->getNode("pressed", true), KSRawValuePointer<bool>(&_eventPressed));
    _tied.Tie(e->getNode("modifier", true), KSRawValuePointer<int>(&_eventModifier));
    _tied.Tie(e->getNode("modifier/shift", true), KSRawValuePointer<bool>(&_eventShift));
    _tied.Tie(e->getNode("modifier/ctrl", true), KSRawValuePointer<bool>(&_eventCtrl));
    _tied.Tie(e->getNode("modifier/alt", true), KSRawValuePointer<bool>(&_eventAlt));
    _tied.Tie(e->getNode("modifier/meta", true), KSRawValuePointer<bool>(&_eventMeta));
    _tied.Tie(e->getNode("modifier/super", true), KSRawValuePointer<bool>(&_eventSuper));
    _tied.Tie(e->getNode("modifier/hyper", true), KSRawValuePointer<bool>(&_eventHyper));
}

void AVKeyboardInput::unbind() { _tied.Untie(); }

// Keys are handled as their events arrive, so a frame has nothing to do.
void AVKeyboardInput::update(double) {}

void AVKeyboardInput::processKey(int k, int m, int, int)
{
    if (k < 0 || k >= kKeys) {
        KS_LOG(KS_INPUT, KS_DEBUG, "Key value " << k << " out of range");
        return;
    }
    _eventKey = k;
    _eventModifier = m >> 1;
    _eventPressed = (m & KEYMOD_RELEASED) == 0;
    // The single flags come from the current modifier state, while _eventModifier comes from the
    // event's own m.
    const int held = currentModifiers();
    _eventShift = (held & KEYMOD_SHIFT) != 0;
    _eventCtrl = (held & KEYMOD_CTRL) != 0;
    _eventAlt = (held & KEYMOD_ALT) != 0;
    _eventMeta = (held & KEYMOD_META) != 0;
    _eventSuper = (held & KEYMOD_SUPER) != 0;
    _eventHyper = (held & KEYMOD_HYPER) != 0;

    _eventNode->fireValueChanged();

    // Listeners may have changed the fields, so the range is checked again before k indexes the
    // table. An event ended here leaves lastState alone.
    k = _eventKey;
    if (k < 0 || k >= kKeys)
        return;
    if (_eventModifier < 0 || _eventModifier > 63)
        return;
    // Rebuilt from the modifier and pressed fields alone; 3 with pressed false gives 7. The limit
    // of 63 keeps m within 0..127.
    m = (_eventModifier << 1) | (_eventPressed ? 0 : KEYMOD_RELEASED);

    AVButton& b = _keys[size_t(k)];
    if ((m & KEYMOD_RELEASED) == 0) {
        KS_LOG(KS_INPUT, KS_DEBUG, "User pressed key " << k << " with modifiers " << m);
        if (b.lastState != 0 && !b.repeatable)
            return;
        fireBindingList(lookupKeyBindings(k, m));
        b.lastState = 1;
    } else {
        KS_LOG(KS_INPUT, KS_DEBUG, "User released key " << k << " with modifiers " << m);
        // A release counts only after a press that got this far; if a listener swallowed the
        // press, the release fires nothing.
        if (b.lastState == 0)
            return;
        fireBindingList(lookupKeyBindings(k, m));
        b.lastState = 0;
    }
}

// Tries the exact combination, then drops modifiers step by step; a pass either returns or clears
// bits, so the loop ends. Key 65 ('A') released with ctrl and shift has m = 7 and tries 7, 3 and
// 1. The list returned may be empty.
const AVCommonInput::BindingList& AVKeyboardInput::lookupKeyBindings(int k, int m)
{
    const BindingTable& table = _keys[size_t(k)].bindings;
    for (;;) {
        if (!table[size_t(m)].empty())
            return table[size_t(m)];
        if (m & (KEYMOD_CTRL | KEYMOD_ALT)) {
            m &= ~(KEYMOD_CTRL | KEYMOD_ALT);
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(k & 0xff);
        if ((m & KEYMOD_SHIFT) && (std::isupper(c) || std::ispunct(c))) {
            m &= ~KEYMOD_SHIFT;
            continue;
        }
        return table[size_t(m)];
    }
}
