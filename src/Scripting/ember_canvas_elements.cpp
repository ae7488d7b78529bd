// The canvas and element classes of the "canvas" module: a canvas and its element tree,
// event listeners made from script functions, and the text and image elements' own methods.
// Elements reach scripts as strong ghosts of their most derived class, the canvas of an
// element as a weak one.

#include "src/Scripting/ember_canvas_classes.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/custom_event.hpp"
#include "keelson/canvas/event.hpp"
#include "keelson/canvas/elements/group.hpp"
#include "keelson/canvas/elements/image.hpp"
#include "keelson/canvas/elements/text.hpp"
#include "keelson/canvas/layout/layout.hpp"
#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/bind_hash.hpp"
#include "keelson/ember/bind_object.hpp"
#include "keelson/structure/property_based_mgr.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "src/Scripting/ember_canvas_values.hpp"
#include "src/Scripting/ember_props.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

namespace kc = keelson::canvas;
using ember::CallContext;
using ember::Ghost;

namespace canvasbind {

namespace {

// Interpreter contexts for listener calls, which a dispatch makes one per element on its
// path. A context is handed back with its cache of free objects: a fresh one starts without
// it, and every call would allocate its frame from the heap anew (and run the collector
// far more often). Listeners that dispatch in turn each take their own.
class ListenerContext
{
public:
    ListenerContext() : _c(take()) {}
    ~ListenerContext()
    {
        if (_c->child)
            emFreeContext(_c->child);
        _c->nFrames = _c->opCount = _c->nMarks = _c->nTemps = 0;
        _c->error[0] = 0;
        _c->dieArg = emNil();
        _c->userData = nullptr;
        if (idle().size() < kIdle)
            idle().push_back(_c);
        else
            emFreeContext(_c);
    }
    ListenerContext(const ListenerContext&) = delete;
    ListenerContext& operator=(const ListenerContext&) = delete;
    emContext* get() const { return _c; }

private:
    static constexpr size_t kIdle = 4;
    static std::vector<emContext*>& idle()
    {
        thread_local std::vector<emContext*> contexts;
        return contexts;
    }
    static emContext* take()
    {
        std::vector<emContext*>& contexts = idle();
        if (contexts.empty())
            return emNewContext();
        emContext* c = contexts.back();
        contexts.pop_back();
        return c;
    }
    emContext* _c;
};

// The event a script dispatches reaches its listeners as the script's own ghost of it (one
// ghost for the whole path, not a new one for each listener, and equal to the one the
// script holds). The calling frame keeps the ghost alive while the dispatch runs; a
// listener that dispatches in turn opens a scope of its own.
class DispatchScope
{
public:
    DispatchScope(const kc::Event* event, emRef ghost) : _event(event), _ghost(ghost), _outer(top()) { top() = this; }
    ~DispatchScope() { top() = _outer; }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

    /// The ghost of `event` held by the innermost script dispatch, or nil.
    static emRef ghostOf(const kc::Event* event)
    {
        const DispatchScope* s = top();
        return s && s->_event == event ? s->_ghost : emNil();
    }

private:
    static const DispatchScope*& top()
    {
        thread_local const DispatchScope* innermost = nullptr;
        return innermost;
    }
    const kc::Event* _event;
    emRef _ghost;
    const DispatchScope* _outer;
};

}  // namespace

kc::Element::EventListener listenerFromEmber(emRef function)
{
    // nil is refused too: an empty listener would fail at every event.
    if (!emIsCode(function) && !emIsFunc(function) && !emIsCCode(function)) throw ember::bad_ember_cast("not a function");
    // The function stays protected from the collector while any copy of the listener lives.
    auto held = std::make_shared<const ember::internal::ValueHolder>(function);
    return [held](const kc::EventPtr& event) {
        ListenerContext ctx;
        emContext* c = ctx.get();
        emRef arg = DispatchScope::ghostOf(event.get());
        if (emIsNil(arg))
            arg = ember::toEmber(c, event);
        emCallInContext(c, held->value, emNil(), 1, &arg, emNil());
        // The script system's error handler has logged the failure; the dispatch logs it
        // again as the element's and goes on with the next listener.
        if (const char* error = emGetError(c)) throw std::runtime_error(error);
    };
}

namespace {

emRef nodeGhost(emContext* c, KSPropertyNode* node) { return node ? propNodeGhostCreate(c, node) : emNil(); }

/// A canvas object argument of class T: a ghost of T or of a class derived from it, or a
/// hash leading to one. nil is refused where the operation needs an object.
template <typename T>
KSSharedPtr<T> objectArg(const CallContext& cc, size_t n, bool nilAllowed)
{
    const emRef v = cc.requireArg<emRef>(n);
    if (emIsNil(v) && !nilAllowed) {
        const auto* d = Ghost<T>::descriptor();
        throw ember::bad_ember_cast("Can not convert to '" + (d ? d->name : std::string("unknown")) + "': nil");
    }
    return Ghost<T>::fromEmberStrict(cc.c_ctx(), v);
}

/// dispatchEvent(event) of a canvas or an element.
template <typename Target>
emRef dispatchFromScript(Target& target, const CallContext& cc)
{
    const emRef v = cc.requireArg<emRef>(0);
    // A script's own event is nearly always a custom one: its ghost is taken as it is, not
    // through the walk over every event class.
    KSSharedPtr<kc::Event> event;
    const auto* custom = Ghost<kc::CustomEvent>::descriptor();
    if (custom && emIsGhost(v) && emGhost_type(v) == custom->strongType)
        event = static_cast<kc::CustomEvent*>(emGhost_ptr(v));
    else
        event = objectArg<kc::Event>(cc, 0, false);
    // Only a ghost of the event itself stands for it (a hash leading to it does not): a
    // ghost converts to its own object or to none. Event ghosts are always strong.
    const bool own = emIsGhost(v);
    DispatchScope scope(own ? event.get() : nullptr, own ? v : emNil());
    return ember::toEmberBool(target.dispatchEvent(event));
}

emRef addListener(const CallContext& cc, kc::Element* element, kc::Canvas* canvas)
{
    // The listener first: with fewer than two arguments the missing one is #1.
    kc::Element::EventListener listener = listenerFromEmber(cc.requireArg<emRef>(1));
    const std::string type = cc.requireArg<std::string>(0);
    const bool added = canvas ? canvas->addEventListener(type, listener) : element->addEventListener(type, listener);
    return ember::toEmberBool(added);
}

/// A line or character index: negative means none (out of range), never a wrapped index.
size_t indexArg(const CallContext& cc, size_t n)
{
    const double d = ember::fromEmberDouble(cc.requireArg<emRef>(n));
    if (std::isnan(d)) throw ember::bad_ember_cast("Not a number");
    if (d < 0 || d >= 18446744073709551615.0) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(d);
}

osg::Vec2f positionArg(const CallContext& cc, size_t n)
{
    const osg::Vec2f p = cc.requireArg<osg::Vec2f>(n);
    if (!std::isfinite(p.x()) || !std::isfinite(p.y())) throw ember::bad_ember_cast("Not a finite position");
    return p;
}

kc::IntRect intRect(const KSRect<int>& r) { return kc::IntRect{r.l(), r.t(), r.r(), r.b()}; }

// --- Data values: script values kept as "data-" children of an object's node -------------

/// A data value as it is to be stored: removed (nil), a 32-bit long, a double or a text.
struct DataValue {
    enum Kind { Remove, Long, Double, Text } kind = Remove;
    int64_t l = 0;
    double d = 0;
    std::string text;
};

/// Whether a text is a plain decimal number (an optional sign, digits with at most one
/// point, an optional exponent): hexadecimal, "inf" and "nan" stay texts.
bool isDecimal(std::string_view t)
{
    size_t i = 0;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == t.size();
}

DataValue numberValue(double d)
{
    DataValue v;
    if (std::trunc(d) == d && d >= -2147483648.0 && d <= 2147483647.0) {
        v.kind = DataValue::Long;
        v.l = int64_t(d);
    } else {
        // Whole numbers beyond 32 bits keep their value as a double rather than saturating.
        v.kind = DataValue::Double;
        v.d = d;
    }
    return v;
}

DataValue dataValue(emRef value)
{
    if (emIsNil(value)) return {};
    if (emIsNum(value)) return numberValue(ember::fromEmberDouble(value));
    if (!emIsString(value)) throw ember::bad_ember_cast("Not a number, string or nil");
    DataValue v;
    v.kind = DataValue::Text;
    v.text = ember::fromEmber<std::string>(nullptr, value);
    if (isDecimal(v.text)) {
        const double d = std::strtod(v.text.c_str(), nullptr);
        if (std::isfinite(d)) {
            DataValue n = numberValue(d);
            // A text with a point or an exponent is a double even when whole ("2.0", "1e3").
            if (n.kind == DataValue::Long && v.text.find_first_of(".eE") != std::string::npos) {
                n.kind = DataValue::Double;
                n.d = d;
            }
            return n;
        }
    }
    return v;
}

/// Whether a data key holds none of '/', '[', ']' and no "..", read in one pass: a key that
/// does could name a node other than one child of the element's node.
bool isPlainDataKey(const std::string& key)
{
    char last = 0;
    for (const char c : key) {
        if (c == '/' || c == '[' || c == ']' || (c == '.' && last == '.')) return false;
        last = c;
    }
    return true;
}

/// The node name of a data key ("myKey": "data-my-key"), or empty when the key is refused: a
/// key must name one plain child of the element's node.
std::string dataName(const std::string& key)
{
    // Made in place and handed back as made: the name is built once for every key of a call.
    std::string name = isPlainDataKey(key) ? PropertyBasedElement::dataKeyToAttributeName(key) : std::string();
    if (name.empty()) KS_LOG(KS_GENERAL, KS_WARN, "Invalid data-prop name: " << key);
    return name;
}

/// A value converted and its key checked, waiting to be stored. Made in the list from the
/// key, name and value an entry's reading left, each moved once.
struct PendingData {
    PendingData(std::string&& k, std::string&& n, DataValue&& v)
        : key(std::move(k)), name(std::move(n)), value(std::move(v))
    {
    }
    std::string key, name;
    DataValue value;
};

void storeData(KSPropertyNode* node, const std::string& key, const std::string& name, const DataValue& value)
{
    if (!node) return;
    try {
        if (value.kind == DataValue::Remove) {
            if (KSPropertyNode* child = node->getChild(name, 0, false)) node->removeChild(child);
            return;
        }
        KSPropertyNode* child = node->getChild(name, 0, true);
        switch (value.kind) {
        case DataValue::Long: child->setLongValue(value.l); break;
        case DataValue::Double: child->setDoubleValue(value.d); break;
        case DataValue::Text: child->setStringValue(value.text); break;
        case DataValue::Remove: break;
        }
    } catch (const std::string& what) {
        // A key whose name no node may have (a blank, for one).
        KS_LOG(KS_GENERAL, KS_WARN, "Invalid data-prop name: " << key << ": " << what);
    }
}

std::string keyText(emContext* c, emRef key)
{
    if (emIsString(key)) {
        const emStringObj* s = emStrObj(key);
        return std::string(emStrDataFast(s), size_t(emStrLenFast(s)));
    }
    return ember::fromEmberString(c, key);
}

emRef dataMethod(PropertyBasedElement& e, const CallContext& cc)
{
    if (cc.argc > 0 && emIsHash(cc.args[0])) {
        // Every value is converted before anything is stored: a bad one stores nothing. The
        // entries are read in place: nothing runs a script before the stores.
        std::vector<PendingData> pending;
        if (emHashStore* st = emHashObjOf(cc.args[0])->store) {
            pending.reserve(size_t(st->size));
            const int cells = 2 << st->lgsz;
            for (int i = 0; i < cells; ++i) {
                const int32_t at = emHashCells(st)[i];
                if (at < 0) continue;
                const emHashEntry& entry = emHashEntries(st)[at];
                std::string key = keyText(cc.c_ctx(), entry.key);
                DataValue value = dataValue(entry.value);
                std::string name = dataName(key);
                if (!name.empty()) pending.emplace_back(std::move(key), std::move(name), std::move(value));
            }
        }
        for (const PendingData& d : pending) storeData(e.getProps(), d.key, d.name, d.value);
        return cc.me;
    }
    const std::string key = cc.getArg<std::string>(0, "");
    if (key.empty()) return emNil();
    if (cc.argc == 1) {
        if (dataName(key).empty()) return emNil();
        KSPropertyNode* node = e.dataPropNode(key, false);
        return node ? ember::toEmber(cc.c_ctx(), std::string(node->getStringValue())) : emNil();
    }
    const DataValue value = dataValue(cc.args[1]);
    const std::string name = dataName(key);
    if (!name.empty()) storeData(e.getProps(), key, name, value);
    return cc.me;
}

void registerCanvas()
{
    using C = kc::Canvas;
    Ghost<C>::init("Canvas")
        .addBase<PropertyBasedElement>()
        .addBase<ember::Object>()
        .member("_node_ghost", [](C& canvas, emContext* c) { return nodeGhost(c, canvas.getProps()); })
        .member("size_x", [](C& canvas, emContext*) { return emNum(canvas.getSizeX()); })
        .member("size_y", [](C& canvas, emContext*) { return emNum(canvas.getSizeY()); })
        // A live canvas always has its root group; one being taken down answers nil.
        .method("_createGroup", [](C& canvas, const CallContext& cc) {
            const std::string name = cc.getArg<std::string>(0, "");
            return canvas.getRootGroup() ? ember::toEmber(cc.c_ctx(), canvas.createGroup(name)) : emNil();
        })
        .method("_getGroup", [](C& canvas, const CallContext& cc) {
            const std::string name = cc.requireArg<std::string>(0);
            return canvas.getRootGroup() ? ember::toEmber(cc.c_ctx(), canvas.getGroup(name)) : emNil();
        })
        .method("addEventListener", [](C& canvas, const CallContext& cc) { return addListener(cc, nullptr, &canvas); })
        .method("dispatchEvent", [](C& canvas, const CallContext& cc) {
            return dispatchFromScript(canvas, cc);
        })
        .method("setLayout", [](C& canvas, const CallContext& cc) {
            canvas.setLayout(objectArg<kc::Layout>(cc, 0, false));
            return emNil();
        })
        .method("setFocusElement", [](C& canvas, const CallContext& cc) {
            canvas.setFocusElement(objectArg<kc::Element>(cc, 0, true));
            return emNil();
        })
        .method("clearFocusElement", [](C& canvas, const CallContext&) {
            canvas.clearFocusElement();
            return emNil();
        });
}

void registerElement()
{
    using E = kc::Element;
    Ghost<E>::init("canvas.Element")
        .addBase<PropertyBasedElement>()
        .member("_node_ghost", [](E& e, emContext* c) { return nodeGhost(c, e.getProps()); })
        .method("_getParent", [](E& e, const CallContext& cc) { return ember::toEmber(cc.c_ctx(), e.getParent()); })
        .method("_getCanvas", [](E& e, const CallContext& cc) {
            return Ghost<kc::Canvas>::create(cc.c_ctx(), e.getCanvas().lock(), false);
        })
        .method("addEventListener", [](E& e, const CallContext& cc) { return addListener(cc, &e, nullptr); })
        .method("setFocus", [](E& e, const CallContext&) {
            e.setFocus();
            return emNil();
        })
        .method("dispatchEvent", [](E& e, const CallContext& cc) {
            return dispatchFromScript(e, cc);
        })
        .method("getBoundingBox", [](E& e, const CallContext& cc) { return ember::toEmber(cc.c_ctx(), e.getBoundingBox()); })
        .method("getTightBoundingBox", [](E& e, const CallContext& cc) {
            return ember::toEmber(cc.c_ctx(), e.getTightBoundingBox());
        });

    using G = kc::Group;
    Ghost<G>::init("canvas.Group")
        .addBase<E>()
        .method("_createChild", [](G& g, const CallContext& cc) {
            const std::string id = cc.getArg<std::string>(1, "");
            const std::string type = cc.requireArg<std::string>(0);
            kc::ElementPtr child;
            try {
                child = g.createChild(type, id);
            } catch (const std::string& what) {
                // The property tree refuses a name no node may have, before adding anything.
                throw ember::bad_ember_cast(what);
            }
            return ember::toEmber(cc.c_ctx(), child);
        })
        .method("_getChild", [](G& g, const CallContext& cc) {
            KSPropertyNode* node = ghostToPropNode(cc.requireArg<emRef>(0));
            if (!node) throw ember::bad_ember_cast("Not a KSPropertyNode ghost.");
            return ember::toEmber(cc.c_ctx(), g.getChild(node));
        })
        .method("_getElementById", [](G& g, const CallContext& cc) {
            return ember::toEmber(cc.c_ctx(), g.getElementById(cc.requireArg<std::string>(0)));
        });
}

void registerText()
{
    using T = kc::Text;
    Ghost<T>::init("canvas.Text")
        .addBase<kc::Element>()
        .method("heightForWidth", [](T& t, const CallContext& cc) { return emNum(t.heightForWidth(cc.requireArg<int>(0))); })
        .method("maxWidth", [](T& t, const CallContext&) { return emNum(t.maxWidth()); })
        .method("lineCount", [](T& t, const CallContext&) { return emNum(double(t.lineCount())); })
        .method("lineLength", [](T& t, const CallContext& cc) {
            const size_t line = indexArg(cc, 0);
            return emNum(double(line < t.lineCount() ? t.lineLength(line) : 0));
        })
        .method("getNearestCursor", [](T& t, const CallContext& cc) {
            return ember::toEmber(cc.c_ctx(), t.getNearestCursor(positionArg(cc, 0)));
        })
        .method("getCursorPos", [](T& t, const CallContext& cc) {
            // Last to first, as every bound method converts its arguments.
            const size_t character = indexArg(cc, 1);
            const size_t line = indexArg(cc, 0);
            return ember::toEmber(cc.c_ctx(), t.getCursorPos(line, character));
        });
}

void registerImage()
{
    using I = kc::Image;
    // Each argument is converted as soon as it is known to be there, so a bad earlier one
    // fails before a missing later one is noticed.
    Ghost<I>::init("canvas.Image")
        .addBase<kc::Element>()
        .method("fillRect", [](I& image, const CallContext& cc) {
            const kc::IntRect rect = intRect(cc.requireArg<KSRect<int>>(0));
            const ember::CanvasColor color = cc.requireArg<ember::CanvasColor>(1);
            if (color.isText)
                image.fillRect(rect, color.text);
            else
                image.fillRect(rect, color.rgba);
            return emNil();
        })
        .method("setPixel", [](I& image, const CallContext& cc) {
            const int x = cc.requireArg<int>(0);
            const int y = cc.requireArg<int>(1);
            const ember::CanvasColor color = cc.requireArg<ember::CanvasColor>(2);
            if (color.isText)
                image.setPixel(x, y, color.text);
            else
                image.setPixel(x, y, color.rgba);
            return emNil();
        })
        .method("dirtyPixels", [](I& image, const CallContext&) {
            image.dirtyPixels();
            return emNil();
        });
}

}  // namespace

void registerElementClasses(ember::Hash&)
{
    Ghost<PropertyBasedElement>::init("PropertyBasedElement").method("data", dataMethod);
    registerCanvas();
    registerElement();
    registerText();
    registerImage();
}

}  // namespace canvasbind
