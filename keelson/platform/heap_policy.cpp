#include "keelson/platform/heap_policy.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace keelson::platform {

namespace {

bool setPolicy()
{
#if defined(__GLIBC__)
    // Each setting also stops glibc from moving the thresholds by itself. mallopt answers 1
    // when it took a setting.
    bool took = mallopt(M_MMAP_THRESHOLD, int(kHeapPolicy.mmapThreshold)) == 1;
    took = mallopt(M_TRIM_THRESHOLD, int(kHeapPolicy.trimThreshold)) == 1 && took;
    took = mallopt(M_TOP_PAD, int(kHeapPolicy.topPad)) == 1 && took;
    return took;
#else
    return false;
#endif
}

} // namespace

bool applyHeapPolicy()
{
    static const bool applied = setPolicy();
    return applied;
}

} // namespace keelson::platform
