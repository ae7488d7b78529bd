#pragma once
// Reading and writing the scene graph's text format (.osg) for the node classes of this
// library.

#include <osgDB/Input>
#include <osgDB/Output>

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

/// Writes "keyword" and the three components of `v`, each followed by a blank, on a line of
/// its own; `precision` above 0 writes them at that precision and restores the output's.
template <typename Vec>
void ksWriteOsgVec3(osgDB::Output& fw, const char* keyword, const Vec& v, std::streamsize precision = 0)
{
    const std::streamsize previous = precision > 0 ? fw.precision(precision) : fw.precision();
    fw.indent() << keyword << " ";
    for (int i = 0; i < 3; ++i)
        fw << v[i] << " ";
    fw << std::endl;
    fw.precision(previous);
}
