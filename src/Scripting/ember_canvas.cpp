// The script module "canvas" as far as layouts go: the class "Object" host objects extend,
// "canvas.LayoutItem" and the script-backed widget "canvas.Widget". Fills the script
// system's canvas hook from a static object; programs that link the library keep it.

#include "keelson/canvas/layout/ember_widget.hpp"
#include "keelson/ember/bind_hash.hpp"
#include "keelson/ember/bind_object.hpp"
#include "src/Scripting/ember_bindings.hpp"

namespace {

void initCanvasScriptModule(emRef globals, emContext* c)
{
    ember::Object::initGhostClass();
    ember::Hash globalHash(globals, c);
    ember::Hash canvas = globalHash.createHash("canvas");
    keelson::canvas::initLayoutScriptClasses(canvas);
}

struct HookFiller {
    HookFiller() { avEmberBindingHooks().canvas = initCanvasScriptModule; }
} hookFiller;

}  // namespace

extern "C" void av_link_ember_canvas() {}
