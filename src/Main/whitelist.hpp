#pragma once
// The whitelist of files that scripts, commands and add-on code may read and write on the
// user's behalf. avInitAllowedPaths builds a read list and a write list of patterns from the
// folders of the global state and proves with a few probes that the user's home folder is
// not reachable from outside its allowed parts; avValidatePath answers for one path.
//
// Paths are compared in their canonical form with symbolic links resolved, and the patterns
// are made of canonical folder names too: a link inside an allowed folder that points
// elsewhere is judged by where it points, so it cannot carry a read or write outside.
//
// The simulator's own logs in the home folder ("vanesim.log", "vanesim_" + number + ".log") are
// never writable through this list, although "*.log" would admit them.
//
// A pattern is a canonical path in which the first "*" stands for any run of characters
// (including "/" and none); everything else compares literally.
//
// Threads: the lists are built on the main thread at start-up and reset, and only read
// afterwards; avValidatePath takes no lock.

#include "keelson/misc/path.hpp"

#include <string>
#include <vector>

/// Rebuilds both lists; a failed probe or an empty folder ends the program through
/// fatalMessageBoxThenThrow.
void avInitAllowedPaths();

/// The canonical path when `path` may be written (`write`) or read; the null path otherwise.
KSPath avValidatePath(const KSPath& path, bool write);
KSPath avValidatePath(const std::string& path, bool write);
/// avValidatePath for a path already in its canonical form (keelson::platform::resolvePath's
/// answer): the patterns are matched without resolving it again.
KSPath avValidateCanonicalPath(const std::string& canonical, bool write);

/// The current lists (for reports and tests).
const std::vector<std::string>& avAllowedReadPatterns();
const std::vector<std::string>& avAllowedWritePatterns();

/// One step of a first-order lag from `current` towards `target`; `ratio` is the elapsed
/// time divided by the time constant.
double avGetLowPass(double current, double target, double ratio);
