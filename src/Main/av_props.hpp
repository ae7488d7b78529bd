#pragma once
// Helpers that read and write the global property tree by path. They address the root of
// the global state object (theGlobalState, which must exist) and add only defaults, the
// root and a few log lines to what the tree itself does. Also here: the log class and
// priority settings by name, the reader of property-list files by data-root-relative or
// plain path, and the authors of the current aircraft.
//
// Threads: main thread only, like the tree.

#include "keelson/props/props.hpp"

#include <cstdint>
#include <string>

class KSPropertyChangeListener;

// ---- Lookup -------------------------------------------------------------------------------

KSPropertyNode* avGetNode(const std::string& path, bool create = false);
KSPropertyNode* avGetNode(const std::string& path, int index, bool create);
bool avHasNode(const std::string& path);
void avAddChangeListener(KSPropertyChangeListener* listener, const std::string& path);
void avAddChangeListener(KSPropertyChangeListener* listener, const std::string& path, int index);

// ---- Typed reads: the default when no node is there; nothing is created -------------------

bool avGetBool(const std::string& path, bool defaultValue = false);
int avGetInt(const std::string& path, int defaultValue = 0);
int64_t avGetLong(const std::string& path, int64_t defaultValue = 0);
float avGetFloat(const std::string& path, float defaultValue = 0.0f);
double avGetDouble(const std::string& path, double defaultValue = 0.0);
std::string avGetString(const std::string& path, const std::string& defaultValue = "");

// ---- Typed writes: the node is made when missing; false when it refused the value --------

bool avSetBool(const std::string& path, bool value);
bool avSetInt(const std::string& path, int value);
bool avSetLong(const std::string& path, int64_t value);
bool avSetFloat(const std::string& path, float value);
bool avSetDouble(const std::string& path, double value);
bool avSetString(const std::string& path, const std::string& value);

// ---- Attributes and ties of existing nodes (never created here) ---------------------------

void avSetArchiveFlag(const std::string& path, bool state = true);
void avSetReadableFlag(const std::string& path, bool state = true);
void avSetWritableFlag(const std::string& path, bool state = true);
void avUntie(const std::string& path);

// ---- Log settings by name -------------------------------------------------------------------

/// One entry of the table of log class names users give to --log-class and
/// /sim/logging/classes.
struct AVLogClassName {
    const char* name;
    uint32_t bits;
};
/// The table, ended by an entry with an empty name that never matches.
extern const AVLogClassName kLogClassNames[];

/// Replaces the class mask by the classes the text names ("none", "all" or empty, or names
/// separated by "|" or ","). A text that names no known class keeps the previous mask.
void avApplyLogClasses(const char* text);
/// Adds one named class to the mask; an unknown name is warned about.
void avEnableLogClassByName(const std::string& name);
/// The enabled classes' names joined by "|"; valid until the next call.
const char* avLogClassesText();
/// Sets the minimum priority from "bulk", "debug", "info", "warn" or "alert" (empty: info);
/// null does nothing; an unknown name is warned about and the priority stays.
void avApplyLogPriority(const char* text);
/// The name of the current minimum priority.
const char* avLogPriorityName();

// ---- Files and aircraft data ------------------------------------------------------------------

/// Reads a property-list file into `startNode`: with `inDataRoot` the text names a file
/// below the data root. False after the error was shown to the user; what was read before
/// the error stays.
bool avReadPropertyFile(const std::string& path, KSPropertyNode* startNode, bool inDataRoot,
                        int defaultMode = 0);

/// The names of /sim/authors/author[*]/name joined by ", ", or /sim/author without that node.
std::string avGetAircraftAuthors();
