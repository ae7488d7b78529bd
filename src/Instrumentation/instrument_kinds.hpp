#pragma once
// The table of instrument kinds by element name: each instrument kind joins it from its own
// source file with an AVInstrumentKindRegistrant, giving the element name of the aircraft's
// instrumentation file, how to make the instrument from its element and its minimum update
// interval. Tools and the instrument manager create instruments through it.
//
// Threads: filled during static initialisation, read on the main thread afterwards.

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <functional>
#include <string>
#include <vector>

struct AVInstrumentKind {
    std::string element;
    std::function<KSSharedPtr<KSSubsystem>(KSPropertyNode* element)> make;
    double minInterval = 0;
};

/// Adds a kind; a second kind of the same element name replaces the first.
void avRegisterInstrumentKind(AVInstrumentKind kind);
/// The kind of that element name (compared exactly), or null.
const AVInstrumentKind* avFindInstrumentKind(const std::string& element);
std::vector<std::string> avInstrumentKindNames();

/// Registers `T`, constructed from its element, under an element name.
template <class T>
struct AVInstrumentKindRegistrant {
    AVInstrumentKindRegistrant(const char* element, double minInterval = 0)
    {
        avRegisterInstrumentKind({element, [](KSPropertyNode* e) { return KSSharedPtr<KSSubsystem>(new T(e)); }, minInterval});
    }
};

/// Creates one member per known child of `root` in `group`, named as the instrument manager
/// names them: "instrument-" + position + "-" + name (the element's "name", else its element
/// name), then "[" + number + "]" when "number" is above 0. Unknown elements are logged
/// (class instruments, alert) and still take a position; the cockpit displays' elements
/// ("radar", "groundradar", "air-ground-radar", "navigation-display") are skipped silently.
/// Sets `*builtGps` once a "gps" element has been added. Answers how many were created; an
/// exception of a constructor leaves the members made before it in the group.
int avBuildInstruments(KSSubsystemGroup& group, KSPropertyNode* root, bool* builtGps = nullptr);
