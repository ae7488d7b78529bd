#pragma once
// The user's preferred interface languages as the system states them, best first.
//
// On Linux they come from the environment, in the order gettext uses: the ":"-separated
// list in LANGUAGE, then LC_ALL, LC_MESSAGES and LANG. Each entry is kept as written
// ("de_CH.UTF-8"), without an "@modifier"; "POSIX" counts as "C"; empty entries and
// repeats are left out.
//
// Threads: any thread; reads the process environment.

#include <string>
#include <vector>

namespace keelson::platform {

std::vector<std::string> preferredLanguages();

} // namespace keelson::platform
