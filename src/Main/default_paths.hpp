#pragma once
// Where the simulator looks for its folders when neither the command line nor the
// environment names them.
//
//   data root   "../data" beside the folder of the executable (an installed program keeps
//               bin/ and data/ side by side); when that folder does not exist, as in a
//               build tree, the source tree's own data/ folder the build was made from
//   home        $AV_HOME, else ".vanesim" in the user's home folder ($HOME)
//
// Threads: any thread.

#include "keelson/misc/path.hpp"

KSPath avDefaultDataRoot();
KSPath avDefaultHomeDir();
