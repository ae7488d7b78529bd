#pragma once
// A minimal host for running Ember scripts outside the simulator: the script runner, the
// benchmarks and the interpreter's tests use it. It offers the built-in libraries, print
// and open, collects what the script prints, and reports errors with their stack trace.
// Not a user feature; the simulator's script system is the real host.

#include <iosfwd>
#include <string>
#include <vector>

namespace ember_host {

struct TraceLine {
    std::string file;
    int line;
};

struct RunResult {
    bool ok = false;
    std::string output;            // what the script printed (empty when printed live)
    std::string error;             // error text of a failed compile or run
    int errorLine = 0;             // line of a compile error
    std::vector<TraceLine> trace;  // innermost frame first, for runtime errors
};

// Compiles and runs the text as the file `fileName`. With `live`, what the script prints
// goes there line by line as it runs (so a run that fails or is killed still shows what
// came before) instead of into the result's output.
RunResult runScript(const std::string& fileName, const std::string& text, std::ostream* live = nullptr);

// The error in the runner's layout: "file:line: text" for compile errors; the text and
// one "  at file, line N" / "  called from: file, line N" line per frame otherwise.
std::string describeError(const RunResult& r);

}  // namespace ember_host
