#pragma once
// The simulator's central properties before any option file or option is read, and the
// default download and texture-cache folders that option processing, start-up and the
// launcher fall back on.
//
// Threads: main thread only.

#include "keelson/misc/path.hpp"

#include <string>

/// Writes the default values, the read-only /sim/version nodes, then the proxy named by the
/// environment variable http_proxy.
void setDefaultProperties();
/// Ties the property (below the global root) to a getter and setter; a failure is logged.
void tieToIntFunctions(const std::string& path, int (*getter)(), void (*setter)(int), bool useDefault);
/// "Downloads" in the user-data folder (the global state's home, else $AV_HOME or
/// ~/.vanesim); composes the path only.
KSPath defaultDownloadDir();
/// defaultDownloadDir()/TextureCache, whatever --download-dir says.
KSPath defaultTextureCacheDir();
