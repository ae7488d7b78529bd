#pragma once
// The keyboard: the subsystem "input-keyboard". The window's event handler hands every key
// press and release to the registered key handler as a key code (0..1023) and a modifier
// combination (bit 1 set on a release). Each event is first published under
// /devices/status/keyboard/event, where script listeners may rewrite it or swallow it (a key
// of -1), and then fires the key's bindings, read at post-init from /input/keyboard. The
// current modifier state is readable under /devices/status/keyboard.
//
// Lookup falls back from ctrl and alt (together, as AltGr sends both) and from shift on
// upper-case letters and punctuation; release, meta, super and hyper never fall back.
// A held key's repeated presses fire nothing unless the key is repeatable.
//
// The first keyboard made is the process-wide one that the key handler reaches; destroying
// it clears that pointer, so later key events are ignored.
//
// Threads: main thread only; listeners and bindings run inside processKey.

#include "src/Input/button.hpp"

#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"

#include <vector>

class AVKeyboardInput : public KSSubsystem, public AVCommonInput
{
public:
    static constexpr int kKeys = 1024;
    static const char* staticSubsystemClassId() { return "input-keyboard"; }
    AVKeyboardInput();
    ~AVKeyboardInput() override;

    void init() override;
    void postinit() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    void processKey(int key, int modifiers, int x, int y);
    const BindingList& lookupKeyBindings(int key, int modifiers);

    /// The key's button (key in 0..1023).
    const AVButton& key(int code) const { return _keys[size_t(code)]; }

    static AVKeyboardInput* keyboard() { return s_keyboard; }
    static void keyHandler(int key, int modifiers, int x, int y);

private:
    static int getModifiers();
    static bool getModShift();
    static bool getModCtrl();
    static bool getModAlt();
    static bool getModMeta();
    static bool getModSuper();
    static bool getModHyper();

    std::vector<AVButton> _keys;
    KSPropertyNode_ptr _eventNode;
    int _eventKey = 0;
    int _eventModifier = 0;
    bool _eventPressed = false;
    bool _eventShift = false, _eventCtrl = false, _eventAlt = false;
    bool _eventMeta = false, _eventSuper = false, _eventHyper = false;
    keelson::TiedPropertyList _tied;

    static AVKeyboardInput* s_keyboard;
};
