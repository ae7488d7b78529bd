#pragma once
// The scene and interface commands: ending the program, reset, reposition and aircraft
// switching, full screen and screenshots, dialogs, the web browser and the launcher,
// cockpit buttons with guards, scene and terrain dumps, and reloading tiles, shaders and
// materials. Most of them check their arguments and hand the work to the part that owns it
// through avSceneServices() (scene_services.hpp); they fail while that part is missing.
//
// Threads: main thread only.

#include "src/Main/builtin_commands.hpp"

#include <string>
#include <vector>

extern const AVCommandRow kSceneCommands[];

/// Registers the table with the command manager; a name already registered throws.
void avRegisterSceneCommands();

/// "open-browser" hands on only "http" and "https" addresses and existing documents (html,
/// htm, txt, pdf, png, jpg) inside the data, aircraft or user folders ("path" relative to the
/// data folder, links resolved); anything else, or text with control characters, is refused
/// with a message and false.
///
/// Opens a file or address in the web browser: the browser chosen with --browser-app, else
/// the desktop's opener ("xdg-open"), started with the text as its one argument and never
/// through a shell. A text beginning with "-" (which the browser would read as an option)
/// is refused. Whether the browser was started.
bool avOpenBrowser(const std::string& pathOrAddress);

/// Starts a program from its argument vector; whether it started.
using AVProgramStarter = bool (*)(const std::vector<std::string>& argv);
/// Replaces how avOpenBrowser starts the browser (tests); null restores the default.
void avSetProgramStarter(AVProgramStarter starter);
