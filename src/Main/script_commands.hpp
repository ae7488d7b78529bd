#pragma once
// Which commands run script code: the script commands ("ember..."), "dialog-new", whose
// description carries open, close and binding scripts, and "reload-quick-gui", which runs
// the root QML's scripts again. The servers refuse them while "/sim/secure-flag" is true.

#include <string>

inline bool avCommandRunsScript(const std::string& name)
{
    return name.rfind("ember", 0) == 0 || name == "dialog-new" || name == "reload-quick-gui";
}
