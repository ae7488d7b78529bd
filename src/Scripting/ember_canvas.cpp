// The script module "canvas". Classes are registered parents first: naming a parent copies
// its members, so every parent is complete before a class names it.

#include "src/Scripting/ember_canvas.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/elements/group.hpp"
#include "keelson/canvas/layout/box_layout.hpp"
#include "keelson/canvas/layout/ember_widget.hpp"
#include "keelson/canvas/layout/layout.hpp"
#include "keelson/canvas/window.hpp"
#include "keelson/ember/bind_hash.hpp"
#include "keelson/ember/bind_object.hpp"
#include "src/Canvas/canvas_mgr.hpp"
#include "src/Canvas/gui_mgr.hpp"
#include "src/Main/globals.hpp"
#include "src/Scripting/ember_bindings.hpp"
#include "src/Scripting/ember_canvas_classes.hpp"
#include "src/Scripting/ember_canvas_values.hpp"
#include "src/Scripting/ember_props.hpp"

#include <limits>

namespace kc = keelson::canvas;
using ember::CallContext;
using ember::Ghost;

namespace {

// Finds a subsystem by the class id that T itself reports, afresh at each call, so no pointer is
// kept from one script call to the next. Callers use the result without testing it: they rely on
// the script error raised here ending the call, and would otherwise go on with a null pointer.
template <typename T>
T* subsystem(emContext* c)
{
    // Missing global state, an unregistered subsystem and one of another type all end up as null
    // here, and so give the script the same error.
    auto* s = theGlobalState ? dynamic_cast<T*>(theGlobalState->getSubsystem(T::staticSubsystemClassId())) : nullptr;
    if (!s) emRuntimeError(c, "Failed to get %s subsystem", T::staticSubsystemClassId());
    return s;
}

emRef newCanvasGhost(const CallContext& cc)
{
    CanvasMgr* mgr = subsystem<CanvasMgr>(cc.c_ctx());
    return ember::toEmber(cc.c_ctx(), mgr->createCanvas(""));
}

// Finds the canvas a property node stands for, in one of two ways. A direct child of the manager's
// property root is taken as the canvas's own node and looked up by its index; any other node is
// read as a description, with a "name" or an "index" child saying which canvas is meant.
emRef getCanvasGhost(const CallContext& cc)
{
    emRef arg = cc.requireArg<emRef>(0);
    KSPropertyNode* node = ghostToPropNode(arg);
    if (!node) emRuntimeError(cc.c_ctx(), "Not a KSPropertyNode ghost.");
    CanvasMgr* mgr = subsystem<CanvasMgr>(cc.c_ctx());

    kc::CanvasPtr canvas;
    if (node->getParent() == mgr->propertyRoot()) {
        // The sign is tested before the cast because -1 as a size_t would become a huge index.
        if (node->getIndex() >= 0) {
            canvas = mgr->getCanvas(size_t(node->getIndex()));
            // The index alone does not identify a canvas: a child of the root with another node
            // name can carry index 2 as well. Comparing the nodes drops the canvas found unless it
            // really belongs to the node passed in.
            if (canvas && canvas->getProps() != node) canvas = {};
        }
    } else if (node->hasValue("name")) {
        // A name takes precedence: when a node has both children, "index" is not read, even if no
        // canvas has that name.
        canvas = mgr->getCanvas(std::string(node->getStringValue("name", "")));
    } else if (node->hasValue("index")) {
        const int index = node->getIntValue("index", 0);
        if (index >= 0) canvas = mgr->getCanvas(size_t(index));
    }
    return ember::toEmber(cc.c_ctx(), canvas);
}

/// The GUI with its desktop: before its initialisation and after its shutdown the GUI has no
/// desktop to hold windows, which scripts are told as they are of a missing GUI.
GUIMgr* desktopGui(emContext* c)
{
    GUIMgr* gui = subsystem<GUIMgr>(c);
    if (!gui->getDesktop()) emRuntimeError(c, "Failed to get %s subsystem", GUIMgr::staticSubsystemClassId());
    return gui;
}

// Converts argument 0 to a window; nil comes through as an empty pointer, not as an error.
kc::WindowPtr windowArg(const CallContext& cc)
{
    return Ghost<kc::Window>::fromEmberStrict(cc.c_ctx(), cc.requireArg<emRef>(0));
}

/// A layout index: truncated toward zero; anything at or below -1 lies beyond every layout.
size_t layoutIndex(const CallContext& cc, size_t n)
{
    const int64_t v = ember::canvasWholeNumber(cc.requireArg<emRef>(n));
    // For -3 the result is the largest size_t, which fails the `index < count()` test that the
    // callers make before touching the layout.
    return v < 0 ? std::numeric_limits<size_t>::max() : size_t(v);
}

/// An insertion index: negative, or beyond the entry count, appends.
int32_t insertIndex(const kc::BoxLayout& b, const CallContext& cc, size_t n)
{
    const int64_t v = ember::canvasWholeNumber(cc.requireArg<emRef>(n));
    // With 3 entries, 3 stays 3 (behind the last entry) while 4 and -2 both give -1. The bound is
    // tested in 64 bits before narrowing, so 4294967296 also gives -1 instead of wrapping to 0.
    return v < 0 || uint64_t(v) > b.count() ? -1 : int32_t(v);
}

/// An item to add to `layout`: a layout holds no null entries, so nil is refused, and neither
/// the layout itself nor a layout holding it.
kc::LayoutItemRef itemArg(const kc::Layout& layout, const CallContext& cc, size_t n)
{
    kc::LayoutItemRef item = Ghost<kc::LayoutItem>::fromEmberStrict(cc.c_ctx(), cc.requireArg<emRef>(n));
    // Must stay ahead of the cycle test, which dereferences the item.
    if (!item) throw ember::bad_ember_cast("Can not convert to 'canvas.LayoutItem': nil");
    if (kc::isSelfOrParent(*item, layout)) throw ember::bad_ember_cast(kc::kCycleRefused);
    return item;
}

void setCanvasFunctions(ember::Hash& module)
{
    module.set("_newCanvasGhost", ember::NativeCallable(newCanvasGhost));
    module.set("_getCanvasGhost", ember::NativeCallable(getCanvasGhost));
}

void storeAlignments(ember::Hash& module)
{
    using I = kc::LayoutItem;
    // One row per script constant; the two masks are stored as plain numbers like the alignments.
    const std::pair<const char*, int> alignments[] = {
        {"AlignFill", I::AlignFill},       {"AlignLeft", I::AlignLeft},
        {"AlignRight", I::AlignRight},     {"AlignHCenter", I::AlignHCenter},
        {"AlignTop", I::AlignTop},         {"AlignBottom", I::AlignBottom},
        {"AlignVCenter", I::AlignVCenter}, {"AlignCenter", I::AlignCenter},
        {"AlignHorizontal_Mask", I::AlignHorizontal_Mask}, {"AlignVertical_Mask", I::AlignVertical_Mask}};
    for (const auto& [name, value] : alignments) module.set(name, value);
}

// Registers the layout classes from the base down: the item class, then Layout, which copies its
// members, then BoxLayout, which copies those of Layout. Moving a block up would make it copy from
// a parent that is still incomplete.
void registerLayoutClasses(ember::Hash& module)
{
    // "canvas.LayoutItem", then "canvas.Widget" with the module member "Widget".
    kc::initLayoutScriptClasses(module);
    using L = kc::Layout;
    Ghost<L>::init("canvas.Layout")
        .addBase<kc::LayoutItem>()
        .method("addItem", [](L& l, const CallContext& cc) {
            l.addItem(itemArg(l, cc, 0));
            return emNil();
        })
        .method("setSpacing", [](L& l, const CallContext& cc) {
            l.setSpacing(ember::canvasInt(cc.requireArg<emRef>(0)));
            return emNil();
        })
        .method("spacing", [](L& l, const CallContext&) { return emNum(l.spacing()); })
        .method("count", [](L& l, const CallContext&) { return emNum(double(l.count())); })
        .method("itemAt", [](L& l, const CallContext& cc) {
            const size_t index = layoutIndex(cc, 0);
            // An index out of range never reaches itemAt; an empty item is converted instead.
            return ember::toEmber(cc.c_ctx(), index < l.count() ? l.itemAt(index) : kc::LayoutItemRef());
        })
        .method("takeAt", [](L& l, const CallContext& cc) {
            const size_t index = layoutIndex(cc, 0);
            // As with itemAt, an index out of range gives an empty item, and the layout is left as
            // it was.
            return ember::toEmber(cc.c_ctx(), index < l.count() ? l.takeAt(index) : kc::LayoutItemRef());
        })
        .method("removeItem", [](L& l, const CallContext& cc) {
            const kc::LayoutItemRef item = Ghost<kc::LayoutItem>::fromEmberStrict(cc.c_ctx(), cc.requireArg<emRef>(0));
            // nil is accepted and does nothing here, whereas addItem refuses it.
            if (item) l.removeItem(item);
            return emNil();
        })
        .method("clear", [](L& l, const CallContext&) {
            l.clear();
            return emNil();
        });

    // addItem, addStretch, insertItem and insertStretch read their optional arguments
    // themselves: the item first, then the alignment, the stretch and the index.
    using B = kc::BoxLayout;
    Ghost<B>::init("canvas.BoxLayout")
        .addBase<L>()
        .method("addItem", [](B& b, const CallContext& cc) {
            const kc::LayoutItemRef item = itemArg(b, cc, 0);
            // After the item, the optional arguments are converted last to first, so a bad
            // alignment is reported before a bad stretch. Everything is converted before the
            // layout is changed. addItem(item, 2) gives stretch 2 and alignment 0.
            const uint8_t alignment = cc.argc > 2 ? ember::canvasAlignment(cc.args[2]) : 0;
            const int32_t stretch = cc.argc > 1 ? ember::canvasInt(cc.args[1]) : 0;
            b.addItem(item, stretch, alignment);
            return emNil();
        })
        .method("addSpacing", [](B& b, const CallContext& cc) {
            b.addSpacing(ember::canvasInt(cc.requireArg<emRef>(0)));
            return emNil();
        })
        .method("addStretch", [](B& b, const CallContext& cc) {
            b.addStretch(cc.argc > 0 ? ember::canvasInt(cc.args[0]) : 0);
            return emNil();
        })
        .method("insertItem", [](B& b, const CallContext& cc) {
            // The index is argument 0 but the item is read first, so a call with only an index
            // fails for the missing argument 1.
            const kc::LayoutItemRef item = itemArg(b, cc, 1);
            const uint8_t alignment = cc.argc > 3 ? ember::canvasAlignment(cc.args[3]) : 0;
            const int32_t stretch = cc.argc > 2 ? ember::canvasInt(cc.args[2]) : 0;
            const int32_t index = insertIndex(b, cc, 0);
            b.insertItem(index, item, stretch, alignment);
            return emNil();
        })
        .method("insertSpacing", [](B& b, const CallContext& cc) {
            const int32_t size = ember::canvasInt(cc.requireArg<emRef>(1));
            const int32_t index = insertIndex(b, cc, 0);
            b.insertSpacing(index, size);
            return emNil();
        })
        .method("insertStretch", [](B& b, const CallContext& cc) {
            const int32_t stretch = cc.argc > 1 ? ember::canvasInt(cc.args[1]) : 0;
            const int32_t index = insertIndex(b, cc, 0);
            b.insertStretch(index, stretch);
            return emNil();
        })
        .method("setStretch", [](B& b, const CallContext& cc) {
            const int32_t stretch = ember::canvasInt(cc.requireArg<emRef>(1));
            const size_t index = layoutIndex(cc, 0);
            // An index out of range is ignored without an error, though the stretch must still be
            // a valid number.
            if (index < b.count()) b.setStretch(index, stretch);
            return emNil();
        })
        .method("setStretchFactor", [](B& b, const CallContext& cc) {
            const int32_t stretch = ember::canvasInt(cc.requireArg<emRef>(1));
            const kc::LayoutItemRef item = Ghost<kc::LayoutItem>::fromEmberStrict(cc.c_ctx(), cc.requireArg<emRef>(0));
            // nil answers false without asking the layout.
            return ember::toEmberBool(item && b.setStretchFactor(item, stretch));
        })
        .method("stretch", [](B& b, const CallContext& cc) {
            const size_t index = layoutIndex(cc, 0);
            // An index out of range answers 0, which a script cannot tell from an entry whose
            // stretch is 0.
            return emNum(index < b.count() ? b.stretch(index) : 0);
        });
    // Scripts call canvas.HBoxLayout.new(). The object is handed over as a BoxLayout, the class
    // registered above, since the horizontal and vertical kinds have no ghost class of their own
    // here.
    module.createHash("HBoxLayout").set("new", ember::NativeCallable([](const CallContext& cc) {
        return ember::toEmber(cc.c_ctx(), KSSharedPtr<kc::BoxLayout>(new kc::HBoxLayout));
    }));
    module.createHash("VBoxLayout").set("new", ember::NativeCallable([](const CallContext& cc) {
        return ember::toEmber(cc.c_ctx(), KSSharedPtr<kc::BoxLayout>(new kc::VBoxLayout));
    }));
}

void registerWindowClass(ember::Hash& module)
{
    // A window ghost has the element and layout-item members, not the image ones.
    Ghost<kc::Window>::init("canvas.Window")
        .addBase<kc::Element>()
        .addBase<kc::LayoutItem>()
        .member("_node_ghost", [](kc::Window& w, emContext* c) {
            return w.getProps() ? propNodeGhostCreate(c, w.getProps()) : emNil();
        })
        .method("_getCanvasDecoration", [](kc::Window& w, const CallContext& cc) {
            return ember::toEmber(cc.c_ctx(), w.getCanvasDecoration());
        })
        .method("setLayout", [](kc::Window& w, const CallContext& cc) {
            // A layout (no other item); nil takes the layout away.
            w.setLayout(Ghost<kc::Layout>::fromEmberStrict(cc.c_ctx(), cc.requireArg<emRef>(0)));
            return emNil();
        });
    module.set("_newWindowGhost", ember::NativeCallable([](const CallContext& cc) {
        const std::string id = cc.getArg<std::string>(0, "");
        GUIMgr* gui = desktopGui(cc.c_ctx());
        // The last argument makes this a weak ghost: holding it does not keep the window alive.
        return Ghost<kc::Window>::create(cc.c_ctx(), gui->createWindow(id), false);
    }));
    module.set("_getDesktopGhost", ember::NativeCallable([](const CallContext& cc) {
        // Looks up the GUI without the desktop test, so a GUI that has no desktop raises no error
        // here; an empty group pointer is passed on instead. The ghost is a strong one and shows
        // the desktop as a plain group.
        GUIMgr* gui = subsystem<GUIMgr>(cc.c_ctx());
        return Ghost<kc::Group>::create(cc.c_ctx(), kc::GroupPtr(gui->getDesktop().get()), true);
    }));
    module.set("setInputFocus", ember::NativeCallable([](const CallContext& cc) {
        // The argument is converted before the GUI is looked up, so a wrong argument is reported
        // even while there is no GUI. The two pointer functions below keep the same order.
        kc::WindowPtr window = windowArg(cc);
        desktopGui(cc.c_ctx())->setInputFocus(window);
        return emNil();
    }));
    module.set("grabPointer", ember::NativeCallable([](const CallContext& cc) {
        kc::WindowPtr window = windowArg(cc);
        // Scripts get the outcome as the number 1 or 0.
        return emNum(desktopGui(cc.c_ctx())->grabPointer(window) ? 1 : 0);
    }));
    module.set("ungrabPointer", ember::NativeCallable([](const CallContext& cc) {
        kc::WindowPtr window = windowArg(cc);
        desktopGui(cc.c_ctx())->ungrabPointer(window);
        return emNil();
    }));
}

// The constructor of the static object runs during static initialisation and puts the set-up
// function into the binding hooks, so the script system can call it without naming this module.
// The lambda drops the returned nil.
struct HookFiller {
    HookFiller() { avEmberBindingHooks().canvas = [](emRef globals, emContext* c) { setupCanvasModule(globals, c); }; }
} hookFiller;

}  // namespace

// Creates the hash first, since each step below adds to it, then registers the classes in
// dependency order.
emRef setupCanvasModule(emRef globals, emContext* c)
{
    ember::Hash globalHash(globals, c);
    ember::Hash module = globalHash.createHash("canvas");
    // Comes before the element classes because "Canvas" names ember::Object as a parent.
    ember::Object::initGhostClass();
    canvasbind::registerEventClasses(module);
    canvasbind::registerElementClasses(module);
    // This call and the next only set members of the hash and depend on no class.
    setCanvasFunctions(module);
    storeAlignments(module);
    registerLayoutClasses(module);
    // Stays behind both the element and the layout classes: a window copies members from Element
    // and from LayoutItem.
    registerWindowClass(module);
    return emNil();
}

// Only the symbol matters: a reference to it makes the linker take this object file out of a
// static library, and hookFiller comes along with it. Without such a reference the file could be
// left out and the hook would stay unset.
extern "C" void av_link_ember_canvas() {}
