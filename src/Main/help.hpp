#pragma once
// Reports that end the program instead of starting the simulation: the usage text (built
// from "options.xml" of the data root and the locale's "options" texts), the version text,
// the JSON report of the installation and the list of installed aircraft. The members of
// Options that print them are defined in help.cpp too.
//
// Waiting for a key after the usage text and the aircraft list only happens when standard
// input is an interactive terminal, so a script or a closed input never hangs.
//
// Threads: main thread only.

#include "keelson/misc/path.hpp"

#include <string>
#include <vector>

struct cJSON;

/// "all" and "alpha" 0, "beta" 1, "early-production" 2, "production" 3; anything else 0.
int aircraftStatusLevel(const std::string& status);

/// Lists the aircraft ("-set.xml" files) in the folders and their immediate subfolders whose
/// status is at least /sim/aircraft-min-status.
class ShowAircraft
{
public:
    explicit ShowAircraft(int minStatus) : _minStatus(minStatus) {}
    void show(const PathList& dirs);
    /// Adds one line for the aircraft file (or none); always 0, to go on.
    int visit(const KSPath& path);
    const std::vector<std::string>& lines() const { return _lines; }

private:
    int visitDir(const KSPath& dir, int depth);

    int _maxDepth = 2;
    int _minStatus;
    std::vector<std::string> _lines;
};

void showAvailableAircraft(const PathList& dirs);

/// A JSON array of the paths' UTF-8 texts.
cJSON* pathsToJsonArray(const PathList& paths);

/// Lays out one option of the usage text: the label ("name:key=arg, -short") with its
/// translated description lines, wrapped at 47 characters from column 32.
std::string formatUsageOption(const std::string& label, const std::vector<std::string>& lines);

/// Waits for one character from standard input, only when it is an interactive terminal.
void avWaitForKeyIfInteractive();
