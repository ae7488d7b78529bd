// The "canvas" module's classes: every input is one call of a bound method of a canvas, a
// group, a text, an image, an event or a layout, or of an element's data, with any object as
// `me` and arguments of any kind, over a small canvas made at start (groups, a text in DejaVu
// Sans, two small images, a custom event, a listener) and a box of three items. The call
// returns or raises a script error; either is a normal end. What a call adds (children,
// listeners, data values, items) is taken away after it, so inputs stay apart.
//
// Input: byte 0 picks the method, byte 1 the object it is called on, byte 2 the argument
// count (0-4); each argument is a kind byte and its value:
//   0  one of the fixed values (nil, numbers, NaN, strings, hashes, vectors, ghosts, functions)
//   1  a double of 8 raw bytes (any NaN, infinity or subnormal)
//   2  a 32-bit integer
//   3  a string of up to 31 bytes
//   4  a vector of up to four fixed values

#include "fuzz/ember_call_args.hpp"
#include "fuzz/globals_support.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/elements/group.hpp"
#include "src/Canvas/canvas_mgr.hpp"
#include "src/Canvas/canvas_system_adapter.hpp"
#include "src/Main/builtin_commands.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/ember/containers.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char* const kSetup = R"(
var c = canvas._newCanvasGhost();
var n = props.wrapNode(c._node_ghost);
n.setValues({size: [64, 32], view: [64, 32]});
var g = c._createGroup("g");
var inner = g._createChild("group", "inner");
var t = g._createChild("text", "t");
props.wrapNode(t._node_ghost).setValues({font: "DejaVuSans.ttf", "character-size": 12, text: "ab\ncde"});
var i = inner._createChild("image", "i");
props.wrapNode(i._node_ghost).setValues({size: [16, 8]});
var p = g._createChild("path", "p");
var e = canvas.CustomEvent.new("ping", {detail: {a: 1}, bubbles: 1});
g.addEventListener("ping", func(ev) ev.detail.a);
globals.fz_values = [nil, 0, -1, 0.5, 1e300, -1e300, nan, "", "ping", "click", "group", "text", "image", "#ff0000",
                     "nosuchcolour", {}, {parents: [g]}, {parents: [{}]}, [], [0, 0], [1, 2, 3], [0, 0, 4, 4],
                     [-5, -5, 100, 100], [1, 0, 0, 1], [nan, 0], c, g, inner, t, i, p, e, e.detail,
                     c._node_ghost, t._node_ghost, g._getCanvas(), func(x) 0, func die("cb"),
                     canvas.CustomEvent.new("click"), canvas.HBoxLayout.new(),
                     "3000000000", "1e3", "0x1A", " 42", "my-key", "myKey", "a/b", "../x", {a: 1, b: nil},
                     {k: [1]}, {"a-b": 2}];
globals.fz_box = canvas.VBoxLayout.new();
globals.fz_items = [canvas.Widget.new({}), canvas.Widget.new({}), canvas.HBoxLayout.new()];
append(fz_values, fz_box, fz_items[0], fz_items[2]);
globals.fz_objects = [nil, c, g, inner, t, i, p, e, e.detail, g._getCanvas(), {parents: [t]}, {},
                      fz_box, fz_items[0], fz_items[2]];
globals.fz_methods = [c._createGroup, c._getGroup, c.addEventListener, c.dispatchEvent, c.setLayout,
                      c.setFocusElement, c.clearFocusElement, g._getParent, g._getCanvas, g.addEventListener,
                      g.setFocus, g.dispatchEvent, g.getBoundingBox, g.getTightBoundingBox, g._createChild,
                      g._getChild, g._getElementById, t.heightForWidth, t.maxWidth, t.lineCount, t.lineLength,
                      t.getNearestCursor, t.getCursorPos, i.fillRect, i.setPixel, i.dirtyPixels,
                      e.stopPropagation, e.preventDefault, canvas.CustomEvent.new,
                      t.data, fz_box.addItem, fz_box.insertItem, fz_box.addStretch, fz_box.insertStretch,
                      fz_box.addSpacing, fz_box.insertSpacing, fz_box.setStretch, fz_box.setStretchFactor,
                      fz_box.stretch, fz_box.itemAt, fz_box.takeAt, fz_box.removeItem, fz_box.clear, fz_box.count,
                      fz_box.setSpacing, fz_box.setGeometry, fz_box.geometry, fz_box.setContentsMargins,
                      fz_box.setAlignment, fz_box.setVisible, fz_box.setParent, fz_box.setCanvas, fz_box.sizeHint,
                      fz_box.maximumSize, fz_box.heightForWidth, canvas.grabPointer, canvas._newWindowGhost];
globals.fz_restore = func {
    fz_box.clear();
    fz_box.setParent(nil);
    fz_box.show();
    foreach (var w; fz_items) { w.setParent(nil); w.show(); fz_box.addItem(w); }
};
fz_restore();
size(fz_methods) ~ " " ~ size(fz_objects) ~ " " ~ size(fz_values);
)";

struct Scripts {
    AVEmberSys* sys = nullptr;
    CanvasMgr* canvases = nullptr;
    int methods = 0, objects = 0, values = 0;
    int groupChildren = 0, rootChildren = 0;
};

const Scripts& scripts()
{
    static const Scripts s = [] {
        const fuzz::GlobalState& g = fuzz::globalState();
        keelson::Dir(g.data / "Ember").create(0755);
        keelson::Dir(g.data / "Fonts").create(0755);
        {
            std::ifstream in(std::string(FUZZ_SOURCE_DIR) + "/data/Ember/props.emb", std::ios::binary);
            std::ofstream((g.data / "Ember" / "props.emb").utf8Str(), std::ios::binary) << in.rdbuf();
            std::ifstream font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
            std::ofstream((g.data / "Fonts" / "DejaVuSans.ttf").utf8Str(), std::ios::binary) << font.rdbuf();
        }
        avInitAllowedPaths();
        avRegisterBasicCommands();
        keelson::canvas::Canvas::setSystemAdapter(std::make_shared<canvas::AVCanvasSystemAdapter>());
        Scripts out;
        out.canvases = new CanvasMgr;
        g.globals->addSubsystem("Canvas", out.canvases, KSSubsystemMgr::DISPLAY, 0.0);
        out.canvases->init();
        out.sys = new AVEmberSys;
        g.globals->addSubsystem("ember", out.sys, KSSubsystemMgr::INIT);
        out.sys->init();
        emHash_putSymbol(out.sys->context(), out.sys->globals(), "nan", emNum(std::nan("")));
        std::string result, errors;
        if (!out.sys->parseAndRun(kSetup, result, errors))
            __builtin_trap();  // no fixture, no fuzzing
        std::istringstream(result) >> out.methods >> out.objects >> out.values;
        if (out.methods <= 0 || out.objects <= 0 || out.values <= 0)
            __builtin_trap();
        KSPropertyNode* canvasNode = out.canvases->getCanvas(size_t(0))->getProps();
        out.rootChildren = canvasNode->nChildren();
        out.groupChildren = canvasNode->getChild("group", 0)->nChildren();
        return out;
    }();
    return s;
}

/// Removes the data values kept on the elements below `node`.
void dropData(KSPropertyNode* node)
{
    for (int i = node->nChildren() - 1; i >= 0; --i) {
        KSPropertyNode* child = node->getChild(i);
        if (child->getNameString().rfind("data-", 0) == 0)
            node->removeChild(child);
        else
            dropData(child);
    }
}

/// Takes away what one call added to the fixture: listeners beyond the first, new children,
/// data values; the layout gets its items back.
void restore(const Scripts& s)
{
    KSSharedPtr<keelson::canvas::Canvas> canvas = s.canvases->getCanvas(size_t(0));
    KSPropertyNode* root = canvas->getProps();
    KSPropertyNode* g = root->getChild("group", 0);
    while (g->nChildren() > s.groupChildren)
        g->removeChild(g->getChild(g->nChildren() - 1));
    while (root->nChildren() > s.rootChildren)
        root->removeChild(root->getChild(root->nChildren() - 1));
    canvas->getRootGroup()->clearEventListener();
    dropData(g);
    std::string out, errors;
    s.sys->parseAndRun("canvas._getCanvasGhost(fz_values[33])._getGroup(\"g\").addEventListener(\"ping\", func 0);"
                       "fz_restore(); nil",
                       out, errors);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Scripts& s = scripts();
    emContext* c = s.sys->context();
    emRef globals = s.sys->globals();
    fuzz::Reader in {data, size};
    const int method = in.byte() % s.methods;
    const int object = in.byte() % s.objects;
    const int argc = in.byte() % 5;
    fuzz::buildCallArgs(c, globals, in, argc, s.values, 5);
    std::string out, errors;
    s.sys->parseAndRun("call(fz_methods[" + std::to_string(method) + "], fz_args, fz_objects[" + std::to_string(object) +
                           "], nil, var err = []); size(err)",
                       out, errors);
    restore(s);
    // What the call dropped is released here, as the simulator's frame does.
    s.sys->update(0);
    return 0;
}
