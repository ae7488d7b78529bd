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

namespace kc = keelson::canvas;
using ember::CallContext;
using ember::Ghost;

namespace {

template <typename T>
T* subsystem(emContext* c)
{
    auto* s = theGlobalState ? dynamic_cast<T*>(theGlobalState->getSubsystem(T::staticSubsystemClassId())) : nullptr;
    if (!s) emRuntimeError(c, "Failed to get %s subsystem", T::staticSubsystemClassId());
    return s;
}

emRef newCanvasGhost(const CallContext& cc)
{
    CanvasMgr* mgr = subsystem<CanvasMgr>(cc.c_ctx());
    return ember::toEmber(cc.c_ctx(), mgr->createCanvas(""));
}

emRef getCanvasGhost(const CallContext& cc)
{
    emRef arg = cc.requireArg<emRef>(0);
    KSPropertyNode* node = ghostToPropNode(arg);
    if (!node) emRuntimeError(cc.c_ctx(), "Not a KSPropertyNode ghost.");
    CanvasMgr* mgr = subsystem<CanvasMgr>(cc.c_ctx());

    kc::CanvasPtr canvas;
    if (node->getParent() == mgr->propertyRoot()) {
        if (node->getIndex() >= 0) {
            canvas = mgr->getCanvas(size_t(node->getIndex()));
            if (canvas && canvas->getProps() != node) canvas = {};
        }
    } else if (node->hasValue("name")) {
        canvas = mgr->getCanvas(std::string(node->getStringValue("name", "")));
    } else if (node->hasValue("index")) {
        const int index = node->getIntValue("index", 0);
        if (index >= 0) canvas = mgr->getCanvas(size_t(index));
    }
    return ember::toEmber(cc.c_ctx(), canvas);
}

kc::WindowPtr windowArg(const CallContext& cc)
{
    return Ghost<kc::Window>::fromEmberStrict(cc.c_ctx(), cc.requireArg<emRef>(0));
}

void setCanvasFunctions(ember::Hash& module)
{
    module.set("_newCanvasGhost", ember::NativeCallable(newCanvasGhost));
    module.set("_getCanvasGhost", ember::NativeCallable(getCanvasGhost));
}

void storeAlignments(ember::Hash& module)
{
    using I = kc::LayoutItem;
    const std::pair<const char*, int> alignments[] = {
        {"AlignFill", I::AlignFill},       {"AlignLeft", I::AlignLeft},
        {"AlignRight", I::AlignRight},     {"AlignHCenter", I::AlignHCenter},
        {"AlignTop", I::AlignTop},         {"AlignBottom", I::AlignBottom},
        {"AlignVCenter", I::AlignVCenter}, {"AlignCenter", I::AlignCenter},
        {"AlignHorizontal_Mask", I::AlignHorizontal_Mask}, {"AlignVertical_Mask", I::AlignVertical_Mask}};
    for (const auto& [name, value] : alignments) module.set(name, value);
}

void registerLayoutClasses(ember::Hash& module)
{
    // "canvas.LayoutItem", then "canvas.Widget" with the module member "Widget".
    kc::initLayoutScriptClasses(module);
    Ghost<kc::Layout>::init("canvas.Layout").addBase<kc::LayoutItem>();
    Ghost<kc::BoxLayout>::init("canvas.BoxLayout").addBase<kc::Layout>();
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
    Ghost<kc::Window>::init("canvas.Window").addBase<kc::Element>().addBase<kc::LayoutItem>();
    module.set("_newWindowGhost", ember::NativeCallable([](const CallContext& cc) {
        GUIMgr* gui = subsystem<GUIMgr>(cc.c_ctx());
        const std::string id = cc.getArg<std::string>(0, "");
        return Ghost<kc::Window>::create(cc.c_ctx(), gui->createWindow(id), false);
    }));
    module.set("_getDesktopGhost", ember::NativeCallable([](const CallContext& cc) {
        GUIMgr* gui = subsystem<GUIMgr>(cc.c_ctx());
        return Ghost<kc::Group>::create(cc.c_ctx(), kc::GroupPtr(gui->getDesktop().get()), true);
    }));
    module.set("setInputFocus", ember::NativeCallable([](const CallContext& cc) {
        kc::WindowPtr window = windowArg(cc);
        subsystem<GUIMgr>(cc.c_ctx())->setInputFocus(window);
        return emNil();
    }));
    module.set("grabPointer", ember::NativeCallable([](const CallContext& cc) {
        kc::WindowPtr window = windowArg(cc);
        return emNum(subsystem<GUIMgr>(cc.c_ctx())->grabPointer(window) ? 1 : 0);
    }));
    module.set("ungrabPointer", ember::NativeCallable([](const CallContext& cc) {
        kc::WindowPtr window = windowArg(cc);
        subsystem<GUIMgr>(cc.c_ctx())->ungrabPointer(window);
        return emNil();
    }));
}

struct HookFiller {
    HookFiller() { avEmberBindingHooks().canvas = [](emRef globals, emContext* c) { setupCanvasModule(globals, c); }; }
} hookFiller;

}  // namespace

emRef setupCanvasModule(emRef globals, emContext* c)
{
    ember::Hash globalHash(globals, c);
    ember::Hash module = globalHash.createHash("canvas");
    ember::Object::initGhostClass();
    canvasbind::registerEventClasses(module);
    canvasbind::registerElementClasses(module);
    setCanvasFunctions(module);
    storeAlignments(module);
    registerLayoutClasses(module);
    registerWindowClass(module);
    return emNil();
}

extern "C" void av_link_ember_canvas() {}
