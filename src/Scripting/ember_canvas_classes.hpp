#pragma once
// The class registrations of the "canvas" module, one function per family, called by the
// module's set-up in its fixed order (parents before the classes that name them), and the
// conversion of a script function into a canvas event listener.
//
// Threads: main thread.

#include "keelson/canvas/elements/element.hpp"
#include "keelson/ember/bind_hash.hpp"

namespace canvasbind {

/// "canvas.Event", "canvas.CustomEvent", "canvas.CustomEventDetail", the module member
/// CustomEvent, then the device, keyboard and mouse event classes.
void registerEventClasses(ember::Hash& module);
/// "PropertyBasedElement", "Canvas", "canvas.Element", "canvas.Group", "canvas.Text" and
/// "canvas.Image".
void registerElementClasses(ember::Hash& module);

/// A script function as an element's event listener. Each call runs the function in a
/// fresh context with the event as its one argument; a failing function throws
/// std::runtime_error with its error text (the element's dispatch logs it and goes on).
/// Anything but a function (nil too) throws ember::bad_ember_cast "not a function".
keelson::canvas::Element::EventListener listenerFromEmber(emRef function);

}  // namespace canvasbind
