#pragma once
// Which commands run script code: the script commands ("ember...") and "dialog-new", whose
// description carries open, close and binding scripts. The servers refuse them while
// "/sim/secure-flag" is true.

#include <string>

inline bool avCommandRunsScript(const std::string& name)
{
    return name.rfind("ember", 0) == 0 || name == "dialog-new";
}
