#pragma once
// Widget kinds that live outside the dialog builder (the moving map, the waypoint list):
// their library registers a factory for an element name from a static object, and the
// builder makes such a widget for every element of that name. The builder then gives it its
// user data, legend, label, colours and bindings as for any widget; a kind that takes its
// `property` as a settings node of its own gets no property link.
//
// Threads: registration from static initialisers; look-ups on the main thread.

#include <string>

class puObject;
class KSPropertyNode;

namespace dialog_widgets {

struct Kind {
    /// Makes the widget at (x, y) with the given size from its description.
    puObject* (*make)(KSPropertyNode* description, int x, int y, int width, int height) = nullptr;
    /// The widget reads its `property` itself: no property link is made.
    bool ownsProperty = false;
    /// When set, used in place of `make`: the widget also learns its dialog's script module.
    puObject* (*makeInDialog)(KSPropertyNode* description, int x, int y, int width, int height,
                              const std::string& module) = nullptr;
};

void registerKind(const std::string& name, Kind kind);
/// The kind of that element name; null when none is registered.
const Kind* findKind(const std::string& name);

} // namespace dialog_widgets
