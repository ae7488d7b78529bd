#pragma once
// The GL driver keeps a few blocks for the life of the process (and is unloaded before the
// leak check can name it): what it allocates while windows open and frames draw is not ours.
// KS_GL_DRIVER_ALLOCATIONS at the top of a scope keeps the leak check out of that scope.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KS_GL_DRIVER_ALLOCATIONS __lsan::ScopedDisabler ks_lsan_disabler_
#else
#define KS_GL_DRIVER_ALLOCATIONS
#endif
