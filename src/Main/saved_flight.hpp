#pragma once
// Saved flights: the archived part of the global property tree as a property-list document.
// Saving and loading both force three start-position presets (not on the ground, no trim,
// speed given by body velocities), so a restored flight starts in the air as it was.
//
// Loading overlays the document on the running tree. Nodes the document creates take the
// document's attributes; nodes that already exist keep their own, so a file can never make a
// read-only property writable (or change how it may be read or traced). The settings only the
// user gives (servers, downloads: user_settings.hpp) are skipped with a log line.
//
// Threads: main thread only.

#include <iosfwd>

/// Writes the archived nodes (every node with `writeAll`); false after the error was shown.
bool avSaveFlight(std::ostream& output, bool writeAll = false);
/// Reads a document and copies it into the global tree; false after the error was shown,
/// with the tree unchanged.
bool avLoadFlight(std::istream& input);
