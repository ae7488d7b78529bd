#pragma once
// Readers of typed expression trees from configuration elements (a property subtree read
// from XML). Each reader builds a tree of its own type only:
//
//   <sum>
//     <property>/controls/flight/elevator</property>
//     <prod> <value>0.5</value> <property>trim</property> </prod>
//     <clip> <clipMin>0</clipMin> <clipMax>1</clipMax> <property>x</property> </clip>
//   </sum>
//
// Elements: value, property, abs/fabs, sqr, clip (clipMin, clipMax), div, mod, sum,
// difference/dif, prod/product, min, max, table (entry children with ind and dep, plus one
// input), acos, asin, atan, ceil, cos, cosh, deg2rad, exp, floor, log, log10, rad2deg, sin,
// sinh, sqrt, tan, tanh, atan2, pow. Paths of `property` are resolved from the input root
// (an absolute path from the tree root) and made when missing.
//
// A malformed element is logged (io, alert), once for the failing element and once for
// each element around it, and gives null. A malformed property path is thrown as text by
// the property tree and passes through.
//
// Threads: the thread that loads the configuration (the main thread).

#include "keelson/structure/expression.hpp"

/// Parses the leading number of a text as T (stream extraction: leading blanks skipped, the
/// rest ignored). False, with "Cannot read string content." logged, when there is none.
bool ksParseValue(const char* text, int& value);
bool ksParseValue(const char* text, float& value);
bool ksParseValue(const char* text, double& value);

/// New, unowned trees (count 0), or null after the messages above.
KSExpression<int>* ksReadIntExpression(KSPropertyNode* inputRoot, const KSPropertyNode* configNode);
KSExpression<float>* ksReadFloatExpression(KSPropertyNode* inputRoot, const KSPropertyNode* configNode);
KSExpression<double>* ksReadDoubleExpression(KSPropertyNode* inputRoot, const KSPropertyNode* configNode);
