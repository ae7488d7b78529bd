// The event classes of the "canvas" module. Events are handed to scripts as strong ghosts
// of their most derived class; the elements an event names are weak ghosts, so an event
// kept by a script never keeps a removed element alive.

#include "src/Scripting/ember_canvas_classes.hpp"

#include "keelson/canvas/custom_event.hpp"
#include "keelson/canvas/device_event.hpp"
#include "keelson/canvas/event.hpp"
#include "keelson/canvas/keyboard_event.hpp"
#include "keelson/canvas/mouse_event.hpp"
#include "keelson/ember/bind_ghost.hpp"

#include <map>
#include <string>

namespace kc = keelson::canvas;
using ember::CallContext;
using ember::Ghost;

namespace canvasbind {

/// The script view of one custom event's detail: reads and writes act on the event itself,
/// so every view of one event sees the same values.
class CustomEventDetailWrapper : public KSReferenced
{
public:
    // The counted reference keeps the event alive for as long as a script holds this detail
    // object, even when nothing else holds the event any more.
    explicit CustomEventDetailWrapper(KSSharedPtr<kc::CustomEvent> event) : _event(std::move(event)) {}

    // Gives false and leaves `value` as it was for a key the detail does not have; the `_get` hook
    // below passes that false on. The lookup uses find() so that reading an unknown key does not
    // add an empty entry, as operator[] would.
    bool get(const std::string& key, std::string& value) const
    {
        if (!_event) return false;
        auto it = _event->detail.find(key);
        if (it == _event->detail.end()) return false;
        value = it->second;
        return true;
    }
    // Adds the key or replaces its value in the event's own map. The only refusal is a wrapper
    // without an event.
    bool set(const std::string& key, const std::string& value)
    {
        if (!_event) return false;
        _event->detail[key] = value;
        return true;
    }

private:
    KSSharedPtr<kc::CustomEvent> _event;
};

namespace {

// The element is locked for this call only. One that is already gone gives an empty pointer, and
// that is what the ghost is then made from.
emRef elementGhost(emContext* c, const kc::ElementWeakPtr& element)
{
    return Ghost<kc::Element>::create(c, element.lock(), false);
}

// Integers of 32 bits and floats widen to double without loss, so one helper serves coordinates,
// codes and counts alike.
emRef number(double d) { return emNum(d); }

// Runs for canvas.CustomEvent.new(type[, options]). An empty type gives nil and no event. With
// options {bubbles: 1, detail: {a: "b"}} the event bubbles and its map holds a = "b"; without
// options it does not bubble and its detail is empty.
emRef newCustomEvent(const CallContext& cc)
{
    const std::string type = cc.requireArg<std::string>(0);
    if (type.empty()) return emNil();
    kc::CustomEvent::StringMap detail;
    bool bubbles = false;
    // Options that are no hash, and a detail that is none, are ignored.
    if (cc.argc >= 2 && emIsHash(cc.args[1])) {
        const emRef d = emHash_get(cc.args[1], "detail");
        if (emIsHash(d)) detail = ember::fromEmber<kc::CustomEvent::StringMap>(cc.c_ctx(), d);
        bubbles = emTrue(emHash_get(cc.args[1], "bubbles")) != 0;
    }
    return ember::toEmber(cc.c_ctx(), KSSharedPtr<kc::CustomEvent>(new kc::CustomEvent(type, bubbles, detail)));
}

}  // namespace

// Classes are set up base first: Event, then CustomEvent and DeviceEvent, then KeyboardEvent and
// MouseEvent. Each addBase thus names a class that has been through its own init; keep to that
// when adding one.
void registerEventClasses(ember::Hash& module)
{
    using E = kc::Event;
    // Members are computed at each read. A script that reads `target` twice may find the element
    // the first time and not the second, since elementGhost locks the weak pointer anew.
    Ghost<E>::init("canvas.Event")
        .member("type", [](E& e, emContext* c) { return ember::toEmber(c, E::typeToStr(e.getType())); })
        .member("target", [](E& e, emContext* c) { return elementGhost(c, e.getTarget()); })
        .member("currentTarget", [](E& e, emContext* c) { return elementGhost(c, e.getCurrentTarget()); })
        .member("defaultPrevented", [](E& e, emContext*) { return ember::toEmberBool(e.defaultPrevented()); })
        .method("stopPropagation", [](E& e, const CallContext&) {
            e.stopPropagation();
            return emNil();
        })
        .method("preventDefault", [](E& e, const CallContext&) {
            e.preventDefault();
            return emNil();
        });

    using CE = kc::CustomEvent;
    // Reading `detail` makes a new wrapper each time, so two reads give two objects over one map.
    // Assigning to `detail` hands over a whole new map, while assigning to a key of it changes one
    // entry.
    Ghost<CE>::init("canvas.CustomEvent")
        .addBase<E>()
        .member(
            "detail",
            [](CE& e, emContext* c) {
                // The count lives in the event itself, so a shared pointer made from the plain
                // reference joins the owners it already has.
                return ember::toEmber(c, KSSharedPtr<CustomEventDetailWrapper>(new CustomEventDetailWrapper(KSSharedPtr<CE>(&e))));
            },
            // A value that is no hash throws before the detail is touched; the member write
            // turns that into a script error.
            [](CE& e, emContext* c, emRef v) { e.setDetail(ember::fromEmber<CE::StringMap>(c, v)); });

    using W = CustomEventDetailWrapper;
    // Any name a script uses on the detail object is a key of the map, with no fixed members.
    // Values are kept as texts: what a script assigns goes through fromEmberString first.
    Ghost<W>::init("canvas.CustomEventDetail")
        ._get([](W& w, emContext* c, const std::string& key, emRef& out) {
            std::string value;
            if (!w.get(key, value)) return false;
            out = ember::toEmber(c, value);
            return true;
        })
        ._set([](W& w, emContext* c, const std::string& key, emRef v) { return w.set(key, ember::fromEmberString(c, v)); });

    // Of the classes set up here, this is the one that gets a `new` in the module.
    module.createHash("CustomEvent").set("new", ember::NativeCallable(newCustomEvent));

    using D = kc::DeviceEvent;
    Ghost<D>::init("canvas.DeviceEvent")
        .addBase<E>()
        .member("modifiers", [](D& e, emContext*) { return number(e.modifiers()); })
        .member("ctrlKey", [](D& e, emContext*) { return ember::toEmberBool(e.ctrlKey()); })
        .member("shiftKey", [](D& e, emContext*) { return ember::toEmberBool(e.shiftKey()); })
        .member("altKey", [](D& e, emContext*) { return ember::toEmberBool(e.altKey()); })
        .member("metaKey", [](D& e, emContext*) { return ember::toEmberBool(e.metaKey()); });

    using K = kc::KeyboardEvent;
    Ghost<K>::init("canvas.KeyboardEvent")
        .addBase<D>()
        .member("key", [](K& e, emContext* c) { return ember::toEmber(c, e.key()); })
        .member("location", [](K& e, emContext*) { return number(static_cast<int>(e.location())); })
        .member("repeat", [](K& e, emContext*) { return ember::toEmberBool(e.repeat()); })
        .member("charCode", [](K& e, emContext*) { return number(e.charCode()); })
        .member("keyCode", [](K& e, emContext*) { return number(e.keyCode()); });

    using M = kc::MouseEvent;
    // Each position is split into two plain numbers, so a script gets a snapshot and cannot move
    // the event through them. `click_count` is spelled with an underscore unlike its neighbours;
    // scripts depend on the exact names.
    Ghost<M>::init("canvas.MouseEvent")
        .addBase<D>()
        .member("screenX", [](M& e, emContext*) { return number(e.screen_pos.x()); })
        .member("screenY", [](M& e, emContext*) { return number(e.screen_pos.y()); })
        .member("clientX", [](M& e, emContext*) { return number(e.client_pos.x()); })
        .member("clientY", [](M& e, emContext*) { return number(e.client_pos.y()); })
        .member("localX", [](M& e, emContext*) { return number(e.local_pos.x()); })
        .member("localY", [](M& e, emContext*) { return number(e.local_pos.y()); })
        .member("deltaX", [](M& e, emContext*) { return number(e.delta.x()); })
        .member("deltaY", [](M& e, emContext*) { return number(e.delta.y()); })
        .member("button", [](M& e, emContext*) { return number(e.button); })
        .member("buttons", [](M& e, emContext*) { return number(e.buttons); })
        .member("click_count", [](M& e, emContext*) { return number(e.click_count); });
}

}  // namespace canvasbind
