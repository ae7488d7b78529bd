#pragma once
// Colours written as text, as the canvas and the property interpolation take them from the
// property tree:
//
//   "#ff8000"  "#ff800080"            two hexadecimal digits per component (red, green, blue,
//                                     alpha), each divided by 255; missing ones keep (0, 0, 0, 1)
//   "rgb(255, 128, 0)"  "rgba(255 0 0 0.5)"
//                                     red, green, blue over 255 and alpha as it stands, split
//                                     at commas and white space; either prefix takes 3 or 4
//   "red"  "silver"  ...              the sixteen basic names, matched exactly (lower case)
//
// Leading and trailing white space is ignored. Values are not clamped (rgb(300,0,0) has a red
// of 1.176). There is no three-digit short form: "#f80" is the pieces "f8" and "0".
//
// Threads: any; the name table is filled once, thread-safely, and only read afterwards.

#include <osg/Vec4>

#include <string_view>

namespace keelson {

/// True when `text` holds a colour, then written to `out`; false leaves `out` unchanged. A
/// functional argument that is not a finite number (red, nan, 1e39) fails the whole text.
bool parseColor(std::string_view text, osg::Vec4& out);

} // namespace keelson
