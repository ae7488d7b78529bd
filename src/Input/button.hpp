#pragma once
// Bindings and buttons: how every input device turns its configuration into bindings and
// how a two-state control (a key, a mouse or joystick button, an axis pushed past a
// threshold) fires them.
//
// A configuration node holds "binding" children and modifier blocks ("mod-up", "mod-shift",
// "mod-ctrl", "mod-alt", "mod-meta", "mod-super", "mod-hyper") that nest and accumulate
// their bits. The bindings land in a table of 128 lists, one per modifier combination
// (1 release, 2 shift, 4 ctrl, 8 alt, 16 meta, 32 super, 64 hyper), so that finding the list
// for a modifier state is a plain index.
//
// A button fires its press list on a press (again on every update while held when it is
// repeatable) and its release list (the combination OR 1) on a release.
//
// Threads: main thread only; commands run synchronously inside AVButton::update.

#include "keelson/structure/binding.hpp"

#include <array>
#include <string_view>
#include <string>

class AVCommonInput
{
public:
    using BindingList = KSBindingList;
    static constexpr int kModifierCombinations = 128;
    using BindingTable = std::array<BindingList, kModifierCombinations>;

    enum ModifierBits {
        KEYMOD_RELEASED = 1,
        KEYMOD_SHIFT = 2,
        KEYMOD_CTRL = 4,
        KEYMOD_ALT = 8,
        KEYMOD_META = 16,
        KEYMOD_SUPER = 32,
        KEYMOD_HYPER = 64,
    };

    /// Appends the node's bindings to the list for `modifiers` and those of its modifier
    /// blocks (the first of each name) to the lists of the accumulated bits. A non-empty
    /// `module` becomes the "module" of every binding whose command is exactly "ember".
    /// Relative property paths in the arguments are taken from the global root.
    static void readBindings(KSPropertyNode* node, BindingTable& table, int modifiers, const std::string& module);
};

class AVButton : public AVCommonInput
{
public:
    AVButton();
    virtual ~AVButton();

    /// Reads `repeatable` (keeping the current value as its default) and the bindings of
    /// the node into list 0 and the modifier lists; a null node is logged at debug.
    void init(KSPropertyNode* node, const std::string& name, const std::string& module);
    /// Fires the press or release list of `modifiers` when the state calls for it, each
    /// binding receiving x / y as its "offset" (the joysticks pass -1, -1: offset 1).
    void update(int modifiers, bool pressed, int x = -1, int y = -1);

    bool repeatable = false;
    float intervalSec = 0;
    float delaySec = 0;
    float releaseDelaySec = 0;
    float elapsed = 0;
    int lastState = 0;
    BindingTable bindings;
};
