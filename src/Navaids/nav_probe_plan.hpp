#pragma once
// nav-probe's flight plan commands; they run on the probe's cache, which is open and the
// process-wide one (rebuilt first from the data files when they changed).
//   plan-events SCRIPT     runs an edit script on a plan and prints each delegate call;
//                          one command a line ('#' starts a comment):
//                            add TEXT [INDEX] | remove INDEX | current INDEX | hold INDEX COUNT
//                            departure ICAO | destination ICAO | route "ICAO ROUTE"
//                            cruise-fl N | cruise-ft N | cruise-kts N | cruise-mach M
//                            activate | sequence | finish | clear | clear-all | clone
//   plan-path FILE         loads a plan file; each leg's course, length and turn
//   route "STRING"         an ICAO route string read into a plan (airways expanded); its legs
//   plan-load FILE         loads a plan file (XML, GPX or text); its header and legs
//   plan-save IN OUT       loads IN and writes it to OUT as a version 2 plan file; the file
//                          named on the command line is written where it is (the write
//                          whitelist guards what commands and scripts save, not this tool)

#include <string>
#include <vector>

bool isPlanProbeCommand(const std::string& command);
/// The exit code; 2 for wrong arguments (after printing the usage).
int runPlanProbeCommand(const std::string& command, const std::vector<std::string>& words);
const char* planProbeUsage();
