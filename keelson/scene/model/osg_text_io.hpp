#pragma once
// Reading the scene graph's text format (.osg) for the node classes of this library.

#include <osgDB/Input>

/// Reads "keyword" followed by `n` numbers into `out` and moves past them. `present` says
/// whether the keyword was there; false when it is there with too few numbers.
inline bool ksReadOsgNumbers(osgDB::Input& fr, const char* keyword, int n, double* out, bool& present)
{
    present = false;
    if (!fr[0].matchWord(keyword))
        return true;
    for (int i = 0; i < n; ++i)
        if (!fr[i + 1].getFloat(out[i]))
            return false;
    fr += n + 1;
    present = true;
    return true;
}
