#pragma once
// The configuration step: before any subsystem exists it prepares the export folders of the
// user-data folder, publishes that folder, sets the unset start values, parses the options
// (first start only), sets the developer mode, reads the data folder's "defaults.xml" and
// then the user's autosave file. A reset runs it again on a fresh property tree without
// parsing options again.
//
// Threads: main thread.

#include "keelson/misc/path.hpp"
#include "keelson/props/props_listener.hpp"

#include <string>

/// 0 to go on, else the option system's result (2 error, 3 stop quietly). A missing or
/// unreadable "defaults.xml" is fatal (throws after the fatal message box). Model debugging
/// output goes to $AV_HOME/Export when "/sim/model-debug-output" is true then.
int avInitConfig(int argc, const char* const* argv, bool reset);

/// The first white-space-delimited word of the data folder's "version" file (plain or
/// gzip-compressed); empty when the file is missing or cannot be opened.
std::string readDataVersion(const KSPath& dataRoot);

/// Shows or hides the source file and line of log entries as /sim/log-file-line says.
class SimLogFileLine : public KSPropertyChangeListener
{
public:
    void valueChanged(KSPropertyNode* node) override;
};
