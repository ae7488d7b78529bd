#include "ember_test_util.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "keelson/debug/exception.hpp"
#include "keelson/ember/code.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/libraries.hpp"
#include "keelson/ember/vm.hpp"

TEST(Vm, ProgramsPrintWhatTheLanguageSays) {
    struct Case {
        const char* src;
        const char* output;
    } cases[] = {
        // Numbers, numeric strings and truth.
        {R"(print("5" + 1, " ", 2 * "0x10", " ", 7 / 2, " ", 1 / 0, " ", -"3");)", "6 32 3.5 inf -3\n"},
        {R"(print(!"0", !"0.0", !"", !"abc", !0, !nil);)", "111011\n"},
        {R"(print(0 or "s", " ", nil and 1, " ", 2 and 3, " ", (nil or 0) == 0);)", "s nil 3 1\n"},
        {R"(print(1 < 2, 2 <= 1, "10" > 9, 3 >= 3, 1 == "1", "a" != "a");)", "101110\n"},
        {R"(print(6 & 3, " ", 6 | 3, " ", 6 ^ 3, " ", ~5, " ", 0xFFFFFFFF & 0xFF, " ", 1e20 | 0);)", "2 7 5 -6 255 1661992960\n"},
        // Containers.
        {R"(var v = [1, 2, 3]; print(v[-1], v[0], size([]), size([,1]), size([1,]));)", "31021\n"},
        {R"(var h = {}; print(h["missing"] == nil, " ", size({a: 1, "b": 2, 3: 4}));)", "1 3\n"},
        {R"(var v = [1, 2, 3, 4, 5]; var s = v[1:3] ~ v[:1] ~ v[-2:] ~ v[0, 2]; foreach (x; s) print(x);)",
         "2\n3\n4\n1\n2\n4\n5\n1\n3\n"},
        {R"(var e = []; print(size(e[:]), size([1, 2][:]));)", "02\n"},
        {R"(var v = [1]; foreach (var x; v) { if (x < 4) append(v, x + 1); } print(size(v));)", "4\n"},
        {R"(var s = "abc"; s[0] = 65; print(s, " ", s[1]);)", "Abc 98\n"},
        // Joining across the short and long forms of strings, with numbers and empty sides.
        {R"(var a = "0123456"; var b = a ~ "89abcdef"; var c = b ~ ""; var d = "" ~ c ~ 1.5; var e = a ~ a ~ "x";
            var f = 7 ~ ""; a ~= "!"; print(size(b), b, size(c), d, " ", size(e), e, f, a, size("" ~ ""), " ", size(b ~ "g"), b ~ "g");)",
         "15012345689abcdef15012345689abcdef1.5 1501234560123456x70123456!0 16012345689abcdefg\n"},
        // Functions, closures, arguments.
        {R"(var f = func(a, b = 10, c = nameAsString) { return a ~ b ~ c; } print(f(1), f(1, 2), f(1, 2, 3));)",
         "110nameAsString12nameAsString123\n"},
        {R"(var f = func(a, b) { return size(arg); } print(f(1, 2), f(1, 2, 3, 4));)", "02\n"},
        {R"(var f = func { return size(arg); } print(f(), f(1, 2));)", "02\n"},
        {R"(var f = func(x, y = 5) { return x - y; } print(f(y: 1, x: 10), " ", f(x: 3));)", "9 -2\n"},
        {R"(var f = func(x, cb = func(v) { v * 2 }) { cb(x) }; print(f(21));)", "42\n"},
        {R"(var mk = func(n) { return func { n += 1 } }; var a = mk(0); a(); print(a());)", "2\n"},
        {R"(var empty = func {}; print(empty() == nil, " ", func { 7 }());)", "1 7\n"},
        // Objects and "me".
        {R"(var A = {hi: func { "A:" ~ me.n }}; var B = {parents: [A]}; var o = {parents: [B], n: 1}; print(o.hi());)",
         "A:1\n"},
        {R"(var P = {v: 1}; var o = {parents: [P]}; o.v += 5; print(o.v, P.v);)", "61\n"},
        {R"(var o = {v: 1, w: 2}; for (var i = 0; i < 63; i += 1) o = {parents: [o], w: 3}; print(o.v, o.w, o.parents == nil);)",
         "130\n"},
        {R"(var A = {a: 1}; var B = {b: 2}; var o = {parents: [{parents: [A, B]}]}; print(o.a, o.b, contains(o, "a"));)", "120\n"},
        {R"(var o = {f: func { me == nil }}; var g = o.f; print(o.f(), " ", g == o.f);)", "0 1\n"},
        // Control flow.
        {R"(var n = 0; for (;;) { n += 1; } print(n);)", "0\n"},
        {R"(var s = ""; foreach (var i; [1, 2, 3]) { foreach (var j; [1, 2, 3]) { if (j == 2) break; s ~= i ~ j; } } print(s);)",
         "112131\n"},
        {R"(var s = ""; while (outer; 1) { for (var i = 0; i < 5; i += 1) { if (i == 3) break outer; s ~= i; } } print(s);)",
         "012\n"},
        // An inner loop's update clause is in the outer loop's body: the outer loop's break.
        {R"(var n = 0; while (outer; 1) { for (; 1; break outer) n += 1; } print(n);)", "1\n"},
        {R"(var f = func { foreach (var a; [1]) foreach (var b; [2]) return a + b; }; print(f());)", "3\n"},
        {R"(var s = ""; for (var i = 0; i < 5; i += 1) { if (i == 2) continue; s ~= i; } print(s);)", "0134\n"},
        {R"(var v = [1, 2, 3]; var got = foreach (var x; v) { if (x == 2) break; }; print(size(got));)", "3\n"},
        {R"(var x = 5; var r = if (x > 3) { "big" } elsif (x > 1) { "mid" } else { "small" }; print(r);)", "big\n"},
        {R"(if (0) print("no"); else if (1) print("nested") else print("x");)", "nested\n"},
        {R"(var (a, b) = [1, 2]; (a, b) = (b, a); print(a, b); var v = [0, 0]; (v[0], v[1]) = (7, 8); print(v[0] + v[1]);)",
         "21\n15\n"},
        {R"(var t = 0; forindex (var i; [5, 6, 7]) t += i; print(t);)", "3\n"},
        {"print(\"a\" \n \"b\", `c`);", "ab99\n"},
        // Numeric strings through the machine's fused forms of common sequences.
        {R"(var x = "5"; x += 1; var s = "3"; print(x, " ", s * 2, s - 1, s + 1, s / 2);)", "6 6241.5\n"},
        {R"(var n = 0; while (n < "3") n += 1; var m = 0; for (var i = 0; i <= 4; i += 1) m += i; print(n, m);)", "310\n"},
        {R"(var a = 2; var b = 3; var t = 0; if (a != b) t = a * b; if (a == 2) t += 1; print(t, a - 1);)", "71\n"},
        {R"(var f = func { var k = 0; var v = []; for (var i = 0; i < 40; i += 1) { v ~= [k]; k = i; } size(v) ~ k }; print(f(), f());)",
         "40394039\n"},
        {R"(var a = 1; var f = func(b) { a = a + b; a ~= "!"; var c = b; c /= 4; a ~ c }; print(f(2), a);)", "3!0.53!\n"},
        // "e op x" with x an outer name, numbers and numeric strings on either side, an op a
        // jump lands on (the join of a choice), which stays two words, and ops that start
        // fused forms of their own ("x = e op k" statements).
        {R"(var k = "3"; var t = 2; var u = 5; var f = func(a) { (a * k) ~ ":" ~ (a + k) ~ ":" ~ (a - k) ~ ":" ~ (a / k) };
            var g = func(c) { 3 * (c ? t : u) }; print(f(6), " ", f("6"), " ", g(1), g(0), " ", f(6), g(1));)",
         "18:9:3:2 18:9:3:2 615 18:9:3:26\n"},
        {R"(var k = 2; var f = func(a) { var x = 0; x = a * k + 1; var y = 0; y = a / k - 3; var z = 0; z = a - k;
            x ~ ":" ~ y ~ ":" ~ z }; print(f(5), " ", f(5), " ", f("5"));)",
         "11:-0.5:3 11:-0.5:3 11:-0.5:3\n"},
        // "x = e op k" statements, and a statement setting x followed by one reading it.
        {R"(var m = 1; var y = "9"; y = m * y - 1; var z = "3"; z = m * z * 2; var k = 5; k = m * k / 2;
            var t = "a"; t ~= "b"; t; var u = y; u = u * 3; u; var f = func(d) { var n = d; n += 1; return n; };
            print(y, z, k, t, u, f(1), f("4"));)",
         "862.5ab2425\n"},
        {R"(var a = 2; var b = "3"; var t = ""; var x = 0; x = a * b + 1; t ~= x; x = a + b - 1; t ~= x; x = b - a * 2; t ~= x;
            x = a / b / 2; t ~= x; x = a - b * 0.5; t ~= x; x = b * a - 1; t ~= x; x = a - b + 1; print(t, " ", x);)",
         "74-10.33333333333333330.55 0\n"},
        // "x = a op (b op k) [op k2]" of two slots, in each of its forms, with numeric strings,
        // an outer variable assigned in a function, one slot in every place, and a value
        // chosen by a test that jumps to the second load.
        {R"(var a = 3; var b = 4; var x = 0; var t = "";
            x = a + b * 2; t ~= x ~ ","; x = a * (b + 1); t ~= x ~ ","; x = a + b * 2 - 1; t ~= x ~ ",";
            x = a / (b - 1) * 3; t ~= x ~ ","; x = a - (b + 1) + 1; t ~= x ~ ","; x = a * (b - 0.5) / 4; t ~= x ~ ",";
            x = x + x * 2 - 1; print(t, x);)",
         "11,15,10,3,-1,2.625,6.875\n"},
        {R"(var g = 5; var c = 0;
            var f = func(a, b) { var x = 0; var n = 0; for (var i = 0; i < 4; i += 1) {
                x = a + b * 2 - 1; n = n + i * 2 - 1; g = g + i * 2 - 1; c = (i ? a : n) + b * 2 - 1; } return x ~ " " ~ n; };
            print(f(1, 2), " ", f("3", "4"), " ", f(1.5, "0x10"), " ", g, " ", c);)",
         "4 8 10 8 32.5 8 29 32.5\n"},
        // The same with "op 1" as a step (x * 1, x / 1 and x + -0 are x, zeros keep their
        // sign) and with "a + b * k" beside the other pairs, in slots and bound names.
        {R"(var f = func(z, m) { var a = z * m; var b = z * m; var x = 0; var t = "";
                x = a + b * 1; t ~= 1 / x; x = a - b * 1; t ~= 1 / x; x = a * (b / 1) / 1; t ~= 1 / x;
                x = a + b * 2 * 1; t ~= 1 / x; x = z - (b + 1) - 1; t ~= x; x = a * (m - 1) * 1; t ~= x;
                x = z + m * 2 + 1; t ~= x; x = m / (b * 1) - 1; t ~= x; x = z - a * 3 / 1; t ~= 1 / x;
                x = m * (m + 1) + 1; t ~= x; return t; };
            var z = 0; var m = -1; var a = z * m; var b = z * m; var x = 0; var t = "";
            x = a + b * 1; t ~= 1 / x; x = a - b * 1; t ~= 1 / x; x = a * (b / 1) / 1; t ~= 1 / x; x = a + b * 2 * 1; t ~= 1 / x;
            print(f(0, -1), " ", f("0", "-1"), " ", t);)",
         "-infinfinf-inf-20-1infinf1 -infinfinf-inf-20-1infinf1 -infinfinf-inf\n"},
        // Counted loops, whose step, jump back and test run as one instruction.
        {R"(var s = ""; for (var i = "1"; i < 4; i += 1) s ~= i; for (var j = 0; j < 10; j += 1) { j += 2; s ~= j; } print(s);)",
         "12325811\n"},
        {R"(var i = 0; var f = func { for (i = 0; i <= 3; i += 1) {} }; f(); var n = 0; for (var k = -3; k < -1; k += 1) n += 1; for (var k = 5; k > 4; k += 1) { n += 1; if (k > 7) break; } print(i, n);)",
         "46\n"},
        {R"(var g = func { var s = 0; for (var i = 0; i < 5; i = i + 1) { if (i == 2) var l = caller(0)[0]; s += i; } s ~ l.i };
            print(g());)", "105\n"},
        // Stack-top arithmetic with a constant and stack-top tests, on numbers and numeric
        // strings; two-slot and slot-constant pushes of slots with and without a local.
        {R"(var q = 7; var two = func(a, b) { a ~ "," ~ b ~ ";" };
            var f = func(s) { if (s) var q = 1; var o = {v: s ? "5" : 4}; var t = (o.v * 2) ~ (o.v - 0.1) ~ (o.v / 8) ~ (o.v + 0.5);
                if (o.v > 4) t ~= "!"; while (o.v * 1 < 4.5) o.v = o.v + 1; return t ~ two(s, q) ~ two(q, 3) ~ o.v; };
            var a = 1; var b = "x"; print(f(0), " ", f(1), " ", two(a, b), two(b, 2));)",
         "83.90.54.50,7;7,3;5 104.90.6255.5!1,1;1,3;5 1,x;x,2;\n"},
        {R"(var n = 0; for (var k = 5; k >= 5; k += 1) { n += 1; if (k > 6) break; } for (var i = 0.5; i < 2.7; i += 1) n += i;
            for (var i = 0; i <= 0.1; i += 1) n += 10;
            var f = func { var m = 0; for (var k = -2; k > -3; k += 1) { m += 1; if (k >= 0) break; } for (var i = "0"; i < 2; i += 1) m += i; m };
            print(n, " ", f());)", "17.5 4\n"},
        // Slot tests against a constant (kept as a float, or not: 0.1, 1e300) and against a
        // slot, in each order, with numbers, numeric strings, NaN and zeros of both signs.
        {R"(var nan = (1 / 0) - (1 / 0);
            var f = func(a, b) { var t = "";
                if (a < 2) t ~= "a"; if (a <= 2) t ~= "b"; if (a > 2) t ~= "c"; if (a >= 2) t ~= "d";
                if (a < 0.1) t ~= "e"; if (a >= 1e300) t ~= "f"; if (a > -0.5) t ~= "g";
                if (a < b) t ~= "h"; if (a <= b) t ~= "i"; if (a > b) t ~= "j"; if (a >= b) t ~= "k";
                return t ~ "."; };
            print(f(2, 3), f("2", 2), f(0.05, "0.05"), f(-1, -2), f(1e300, 1e300), f(nan, 1), f(1, nan), f(-0, 0));)",
         "bdghi.bdgik.abegik.abejk.cdfgik..abg.abegik.\n"},
        // Slot op constant in each form, a slot that reads an outer variable, and two-slot and
        // string tests of loops.
        {R"(var g = func(a) { return (a + 2) ~ "," ~ (a - 0.5) ~ "," ~ (a * 3) ~ "," ~ (a / 4) ~ "," ~ (a - 0.1) ~ "," ~
                (a * 1e300) ~ "," ~ (a + 1) ~ "," ~ (a - 1) ~ "," ~ 1 / (a * -2); };
            print(g(2), " ", g("8"), " ", g(-0));
            var q = 5; var h = func(s) { if (s) var q = 1; var t = q < 2 ? "<" : ">"; if (q <= 1) t ~= "!"; return t ~ (q - 1) ~ (q * 2); };
            print(h(0), " ", h(1));
            var n = 3; var i = 0; var t = ""; while (i < n) { t ~= i; i += 1; } while (i >= "1") i -= 1; print(t, i);)",
         "4,1.5,6,0.5,1.9,2e+300,3,1,-0.25 10,7.5,24,2,7.9,8e+300,9,7,-0.0625 2,-0.5,0,0,-0.1,0,1,-1,-inf\n>410 <!02\n0120\n"},
    };
    for (const Case& k : cases) EXPECT_EQ(run(k.src), k.output) << k.src;
}

TEST(Vm, RuntimeErrorsCarryTextFileAndLine) {
    struct Case {
        const char* src;
        const char* error;
        std::vector<int> lines;  // innermost frame first
    } cases[] = {
        {"var x = nil + 1;", "nil used in numeric context", {1}},
        {"var z = nil;\nz += 1;", "nil used in numeric context", {2}},
        {"y += 1;", "undefined symbol: y", {1}},
        {"var q = nil;\nif (q < 2) 1;", "nil used in numeric context", {2}},
        {"var w = [];\nwhile (w * 2 > 1) 1;", "non-scalar in numeric context", {2}},
        {"var f = func {\n  return [] * 2;\n};\nf();", "non-scalar in numeric context", {2, 4}},
        {"var g = func { nil + 1 };\nvar h = func { g() };\nh();", "nil used in numeric context", {1, 2, 3}},
        {"print(\"abc\" + 1);", "non-numeric string in numeric context: 'abc'", {1}},
        {"if ([]) 1;", "non-scalar used in boolean context", {1}},
        {"[1] ~ 1;", "non-scalar in string context", {1}},
        {"var v = [1, 2];\nv[2];", "vector index 2 out of bounds (size: 2)", {2}},
        {"var v = [1, 2]; v[-3] = 1;", "vector index -1 out of bounds (size: 2)", {1}},
        {"var v = [1]; v[1e300];", "vector index 2147483647 out of bounds (size: 1)", {1}},
        {"\"ab\"[5];", "string index 5 out of bounds (size: 2)", {1}},
        {"var h = {}; h[[]] = 1;", "container index not scalar", {1}},
        {"var x = 1; x[0];", "extract from non-container", {1}},
        {"var x = 1; x[0] = 2;", "insert into non-container", {1}},
        {"var h = {}; var k = \"key\"; h[k] = 1; k[0] = 65;", "cannot change immutable string", {1}},
        {"undefinedName;", "undefined symbol: undefinedName", {1}},
        // "e op x" with x an outer name that is no number, after a value that is none, and
        // undefined.
        {"var h = {};\nvar f = func {\n  2 * h;\n};\nf();", "non-scalar in numeric context", {3, 5}},
        {"var q = 2;\nvar f = func {\n  [] - q;\n};\nf();", "non-scalar in numeric context", {3, 5}},
        {"var f = func {\n  nil +\n q;\n};\nf();", "undefined symbol: q", {3, 5}},
        {"var o = {};\no.missing;", "No such member: missing", {2}},
        {"var o = {parents: 5}; o.x;", "object \"parents\" field not vector", {1}},
        {"var a = {}; a.parents = [a]; a.x;", "too many parents", {1}},
        {"1 .x;", "non-objects have no members", {1}},
        {"var n = 5; n.x = 1;", "non-object does not have member: x", {1}},
        {"foreach (var x; {}) 1;", "foreach enumeration of non-vector", {1}},
        {"var (a, b) = [1];", "short or invalid multi-assignment vector", {1}},
        {"var s = 5; s[1:2];", "cannot slice non-vector", {1}},
        {"[1, 2][0:5];", "slice index 5 out of bounds (size: 2)", {1}},
        {"var x = 3; x();", "function/method call on uncallable object", {1}},
        {"var f = func(a, b) {}; f(1);", "too few function args (have 1 need 2)", {1}},
        {"var f = func(a, b) {}; f(b: 1);", "Missing arg: a", {1}},
        {"print(x: 1);", "native functions have no named arguments", {1}},
        {"var v = []; setsize(v, -1);", "size cannot be negative", {1}},
        {"for (var i = 0; i < 3;\n i += 1) i = \"x\";", "non-numeric string in numeric context: 'x'", {2}},
        {"var z = nil; var y = 2;\nz = z * y;", "nil used in numeric context", {2}},
        {"var t = [];\nt ~= 1;", "non-scalar in string context", {2}},
        {"var o = {v: nil}; var y = 0;\ny = o.v\n - 1;", "nil used in numeric context", {3}},
        {"var o = {v: \"q\"}; var y = 0;\ny = o.v\n * 2;", "non-numeric string in numeric context: 'q'", {3}},
        {"var t = [];\nt ~= 1;\nt;", "non-scalar in string context", {2}},
        {"var a = 1; var n = nil; var t = 0;\nt = a +\n n - 1;", "nil used in numeric context", {3}},
        {"var a = nil; var b = 2; var x = 0;\nx = a +\n b * 2 - 1;", "nil used in numeric context", {3}},
        {"var a = 1; var b = \"q\"; var x = 0;\nx = a - b\n * 2;", "non-numeric string in numeric context: 'q'", {3}},
        {"var a = 1; var b = []; var x = 0;\nx = a - (b\n + 1) * 3;", "non-scalar in numeric context", {3}},
        {"var f = func(a, b) {\n  var x = 0;\n  x = a * (b + 1);\n  return x;\n};\nf(2, nil);", "nil used in numeric context", {3, 6}},
        {"var s = 0; var t = 1;\nfor (var i = 0; i < 3; i += 1) {\n  if (i == 2) t = \"z\";\n  s = s + t * 2 - 1;\n}",
         "non-numeric string in numeric context: 'z'", {4}},
        // Slot tests and slot arithmetic with a constant or a second slot, on values that are
        // no numbers and on a slot with no local.
        {"var f = func(a) {\n  if (a <= 2.5) 1;\n};\nf(nil);", "nil used in numeric context", {2, 4}},
        {"var f = func(a) {\n  if (a < 0.1) 1;\n};\nf({});", "non-scalar in numeric context", {2, 4}},
        {"var f = func(a, b) {\n  while (a >= b) 1;\n};\nf(1, []);", "non-scalar in numeric context", {2, 4}},
        {"var f = func(a, b) {\n  while (a > b) 1;\n};\nf(\"y\", 1);", "non-numeric string in numeric context: 'y'", {2, 4}},
        {"var f = func(a) {\n  return a * 3;\n};\nf([]);", "non-scalar in numeric context", {2, 4}},
        {"var f = func(a) {\n  return a - 0.1;\n};\nf(\"x\");", "non-numeric string in numeric context: 'x'", {2, 4}},
        {"var f = func(s) { if (s) var q = 1;\n return q + 2; };\nf(0);", "undefined symbol: q", {2, 3}},
        {"var f = func(s) { if (s) var q = 1;\n if (q > 2) 1; };\nf(0);", "undefined symbol: q", {2, 3}},
        {"var o = {v: nil};\nprint(o.v\n * 2);", "nil used in numeric context", {3}},
        {"var o = {v: \"q\"};\nprint(o.v\n - 0.1);", "non-numeric string in numeric context: 'q'", {3}},
        {"var f = func(a) {\n  if (a.x > 1) 1;\n};\nf({x: \"q\"});", "non-numeric string in numeric context: 'q'", {2, 4}},
        {"var f = func(a) {\n  if (a.x <= 0.25) 1;\n};\nf({x: []});", "non-scalar in numeric context", {2, 4}},
        {"var f = func(s) { if (s) var q = 1;\n print(s, q); };\nf(0);", "undefined symbol: q", {2, 3}},
        // Member reads and method calls of slots and of other values, with and without arguments.
        {"var o = {};\no.m();", "No such member: m", {2}},
        {"var o = {};\no.m(1, 2);", "No such member: m", {2}},
        {"var o = {m: 1};\no.m();", "function/method call on uncallable object", {2}},
        {"var o = {m: func(a) {}};\no.m();", "too few function args (have 0 need 1)", {2}},
        {"var f = func(o) {\n  o.m()\n};\nf({parents: [{}]});", "No such member: m", {2, 4}},
        {"var f = func(o) {\n  o.x\n};\nf(nil);", "non-objects have no members", {2, 4}},
        {"[1][0]\n.m();", "non-objects have no members", {1}},
        {"var f = func(s) { if (s) var q = {};\n q.m() };\nf(0);", "undefined symbol: q", {2, 3}},
        {"var f = func(s) { if (s) var q = {};\n q.x };\nf(0);", "undefined symbol: q", {2, 3}},
        {"var o = {m: func { me.n.k() }, n: 2};\no.m();", "non-objects have no members", {1, 2}},
        {"var f = func(s) { if (s) var q = {};\n return q; };\nf(0);", "undefined symbol: q", {2, 3}},
        {"var f = func(a, b) { a + b };\nvar g = func { f(1,\n nil) };\ng();", "nil used in numeric context", {1, 3, 4}},
        // A variable raised by one as a function's last statement, and as a statement, where
        // it is no number, undefined or a global holding none.
        {"var f = func(a) {\n  a += 1\n};\nf(nil);", "nil used in numeric context", {2, 4}},
        {"var f = func {\n  undefinedCount += 1\n};\nf();", "undefined symbol: undefinedCount", {2, 4}},
        {"var n = \"q\";\nvar f = func {\n  n += 1\n};\nf();", "non-numeric string in numeric context: 'q'", {3, 5}},
        {"var n = [];\nvar f = func {\n  n += 1;\n};\nf();", "non-scalar in numeric context", {3, 5}},
    };
    for (const Case& k : cases) {
        ember_host::RunResult r = ember_host::runScript("err.em", k.src);
        ASSERT_FALSE(r.ok) << k.src;
        EXPECT_EQ(r.error, k.error) << k.src;
        std::vector<int> lines;
        for (const auto& t : r.trace) {
            lines.push_back(t.line);
            EXPECT_EQ(t.file, "err.em");
        }
        EXPECT_EQ(lines, k.lines) << k.src;
    }
}

TEST(Vm, StackLimitsRaiseErrors) {
    ember_host::RunResult deep = ember_host::runScript("deep.em", "var f = func(n) { f(n + 1) };\nf(0);");
    EXPECT_EQ(deep.error, "call stack overflow");
    EXPECT_EQ(deep.trace.size(), 128u);
    EXPECT_EQ(deep.trace.back().line, 2);

    // 127 frames fit beside the top level.
    EXPECT_EQ(run("var f = func(n) { n > 0 ? f(n - 1) + 1 : 0 }; print(f(126));"), "126\n");

    ember_host::RunResult marks = ember_host::runScript(
        "marks.em", "var g = func(n) { while (1) { while (1) { g(n + 1) } } };\ng(0);");
    EXPECT_EQ(marks.error, "mark stack overflow");
    EXPECT_EQ(marks.trace.size(), 66u);  // the 65th call opens the 129th loop

    std::string args = "var f = func { size(arg) }; f(";
    for (int i = 0; i < 520; ++i) args += "1,";
    args += ");";
    EXPECT_EQ(ember_host::runScript("args.em", args).error, "stack overflow");
}

// A function longer than the fused tests can name targets in (their targets are kept in
// bytes in one word): its tests run as the plain words.
TEST(Vm, TestsAndJumpsOfLongFunctions) {
    std::string src = "var f = func(a) { var t = 0;";
    for (int i = 0; i < 6000; ++i) src += " t += 1;";
    src += R"( if (a < 2) return "lt" ~ t; if (a >= t) return "ge"; return "mid"; }; print(f(1), f(7000), f(3));)";
    EXPECT_EQ(run(src), "lt6000gemid\n");
}

// Every part of an if chain, each part taken in turn: as statements and as the value of a
// function's last statement, with braced and unbraced bodies, with and without else.
TEST(Vm, EveryPartOfAnIfChainRuns) {
    for (int parts = 1; parts <= 4; ++parts) {
        for (bool withElse : {false, true}) {
            for (bool braced : {false, true}) {
                auto chain = [&](bool printing) {
                    auto body = [&](const std::string& name) {
                        const std::string s = printing ? "print(\"" + name + "\");" : "\"" + name + "\";";
                        return braced ? "{ " + s + " }" : s;
                    };
                    std::string c = "if (x == 0) " + body("p0");
                    for (int i = 1; i <= parts; ++i)
                        c += " elsif (x == " + std::to_string(i) + ") " + body("p" + std::to_string(i));
                    if (withElse) c += " else " + body("pe");
                    return c;
                };
                for (int pick = 0; pick <= parts + 1; ++pick) {
                    const std::string taken = pick <= parts ? "p" + std::to_string(pick) : withElse ? "pe" : "";
                    const std::string x = "var x = " + std::to_string(pick) + ";\n";
                    EXPECT_EQ(run(x + chain(true) + "\nprint(\"end\");"), (taken.empty() ? "" : taken + "\n") + "end\n")
                        << chain(true) << " with x = " << pick;
                    const std::string fn = "var f = func(x) { " + chain(false) + " };\nprint(f(" + std::to_string(pick) + "));";
                    EXPECT_EQ(run(fn), (taken.empty() ? "nil" : taken) + "\n") << fn;
                }
            }
        }
    }
}

// Statement forms of more than two parts, with the later parts doing the work.
TEST(Vm, LaterPartsOfManyPartFormsRun) {
    struct Case {
        const char* src;
        const char* output;
    } cases[] = {
        {R"(var x = 3;
            if (x == 1) { print("one"); } elsif (x == 2) { print("two"); } elsif (x == 3) { print("three"); } else { print("else"); }
            if (0) { } elsif (0) { } else { print("else runs"); }
            print("end");)",
         "three\nelse runs\nend\n"},
        {R"(var f = func(x) { if (x == 0) return "a"; elsif (x == 1) return "b"; elsif (x == 2) return "c"; else return "d"; return "after"; };
            print(f(0), f(1), f(2), f(3));)",
         "abcd\n"},
        {R"(var s = "";
            for (var i = 0; i < 6; i += 1) { if (i == 0) s ~= "z"; elsif (i == 1) continue; elsif (i == 2) s ~= "t"; elsif (i == 4) break; else s ~= i; }
            print(s);)",
         "zt3\n"},
        {R"(var s = ""; foreach (var i; [0, 1, 2, 3]) { if (i == 0) { s ~= "a"; } elsif (i == 1) { s ~= "b"; } elsif (i == 2) { if (0) s ~= "x"; elsif (1) s ~= "c"; } else { s ~= "d"; } } print(s);)",
         "abcd\n"},
        {R"(var x = 2; var r = if (x == 0) { "a" } elsif (x == 1) { "b" } elsif (x == 2) { "c" } else { "d" }; print(r);)", "c\n"},
        {R"(var t = func(x) { x == 0 ? "a" : x == 1 ? "b" : x == 2 ? "c" : "d" }; print(t(0), t(1), t(2), t(3));)", "abcd\n"},
        {R"(print(0 or nil or 3, " ", 1 and 2 and 0, " ", 10 - 3 - 2, " ", 100 / 10 / 2, " ", "a" ~ "b" ~ "c");)", "3 0 5 5 abc\n"},
        {R"(var (a, b, c) = [1, 2, 3]; (a, b, c) = (c, a, b); print(a, b, c); var d = var e = var g = 4; print(d + e + g);)", "312\n12\n"},
        {R"(var f = func(a, b = 2, c = 3, rest...) { a ~ b ~ c ~ size(rest) }; print(f(1), " ", f(1, 5, 6, 7, 8), " ", f(c: 9, a: 1));)",
         "1230 1562 1290\n"},
        {R"(var f = func(a, b, c, d) { d }; var h = {a: 1, b: 2, c: 3, d: 4}; var v = [1, 2, 3, 4]; print(f(1, 2, 3, 4), h.c + h.d, v[3], size(v[0, 2, 3]));)",
         "4743\n"},
        {R"(var o = {a: {b: {c: {d: 5}}}}; o.a.b.c.d += 1; print(o.a.b.c.d);)", "6\n"},
        {R"(var s = ""; for (var i = 0; i < 3; i += 1) foreach (var j; [0, 1, 2]) while (1) { s ~= i ~ j; break; } print(s);)",
         "000102101112202122\n"},
    };
    for (const Case& k : cases) EXPECT_EQ(run(k.src), k.output) << k.src;
}

// "x += 1" as a function's last statement returns the new value and leaves it in x, wherever
// x lives: a parameter, a global read and written through its entry, an outer variable, a
// global holding a numeric string, and a frame whose locals a closure shares.
TEST(Vm, RaisingByOneAsTheLastStatementReturnsTheNewValue) {
    struct Case {
        const char* src;
        const char* output;
    } cases[] = {
        {"var f = func(a) { a += 1 }; print(f(4), \" \", f(-0.5));", "5 0.5\n"},
        {"var heard = 0; var f = func { heard += 1 }; var s = \"\"; for (var i = 0; i < 3; i += 1) s ~= f(); print(s, \" \", heard);",
         "123 3\n"},
        {"var heard = 0; var f = func { heard += 1; }; f(); f(); print(heard);", "2\n"},
        {"var heard = 0.25; var f = func(n, l, mode, below) { heard += 1 }; print(f(1, 2, 3, 4), \" \", heard);", "1.25 1.25\n"},
        {"var mk = func { var n = 10; func { n += 1 } }; var g = mk(); g(); print(g());", "12\n"},
        {"var n = \"7\"; var f = func { n += 1 }; print(f(), \" \", typeof(n));", "8 scalar\n"},
        {"var f = func(a) { var g = func { a }; a += 1 }; print(f(1));", "2\n"},
        {"var h = {c: 1}; var f = func { h.c += 1 }; print(f(), h.c);", "22\n"},
        {"var n = 1; var f = func { n += 1 }; n = 9; print(f()); var n = 40; print(f(), \" \", n);", "10\n41 41\n"},
    };
    for (const Case& k : cases) EXPECT_EQ(run(k.src), k.output) << k.src;
}

// Recursion through natives that call back into scripts ends with the catchable
// "call stack overflow" of a script error, on the main thread and on script threads.
TEST(Vm, RecursionThroughNativesEndsWithAScriptError) {
    const char* overflowing[] = {
        "var f = func { call(f); }; f();",
        "var g = func(a, b) { return size(sort([2, 1], g)); }; sort([2, 1], g);",
        "var h = func { call(func { sort([1, 2], func(a, b) { h(); 0 }) }); }; h();",
        "var f = func(n) { call(f, [n + 1], nil, {}); }; f(0);",  // a hash is no error vector
    };
    for (const char* src : overflowing) {
        ember_host::RunResult r = ember_host::runScript("deep.em", std::string("print(\"before\");\n") + src);
        EXPECT_FALSE(r.ok) << src;
        EXPECT_EQ(r.error, "call stack overflow") << src;
        EXPECT_EQ(r.output, "before\n") << src;
        EXPECT_FALSE(r.trace.empty()) << src;
    }
    struct Case {
        const char* src;
        const char* output;
    } caught[] = {
        {R"(var f = func { call(f); }; var err = []; call(f, [], nil, nil, err); print(err[0]);)", "call stack overflow\n"},
        {R"(var depth = 0; var f = func { depth += 1; call(f); }; call(f, nil, nil, nil, var e = []);
            print(e[0], " ", depth > 20, " ", depth <= 200);)",
         "call stack overflow 1 1\n"},
        {R"(var g = func(a, b) { size(sort([2, 1], g)) }; var e = []; call(sort, [[2, 1], g], nil, nil, e); print(e[0]);)",
         "call stack overflow\n"},
        // The limit is per thread and is given back: a later deep recursion reaches it again.
        {R"(var f = func { call(f); }; for (var i = 0; i < 3; i += 1) { var e = []; call(f, [], nil, nil, e); print(e[0]); })",
         "call stack overflow\ncall stack overflow\ncall stack overflow\n"},
        {R"(var done = thread.newsem(); var seen = [];
            thread.newthread(func {
                var f = func { call(f); };
                var e = []; call(f, [], nil, nil, e); append(seen, e[0]);
                var g = func(a, b) { size(sort([2, 1], g)) };
                e = []; call(sort, [[2, 1], g], nil, nil, e); append(seen, e[0]);
                thread.semup(done);
            });
            thread.semdown(done); print(seen[0], "/", seen[1]);)",
         "call stack overflow/call stack overflow\n"},
        // Nesting well inside the limit works.
        {R"(var f = func(n) { n > 0 ? call(f, [n - 1]) + 1 : 0 }; print(f(100));)", "100\n"},
    };
    for (const Case& k : caught) EXPECT_EQ(run(k.src), k.output) << k.src;
    emWaitForScriptThreads();
}

namespace {

// Runs the text under a step budget: "ok", the script's error, or "host: " and the failure
// the interpreter reported to its host (memory refused).
std::string runBudgeted(const std::string& src, int64_t steps) {
    emInterpScope counted;
    emContext* c = emNewContext();
    std::string result;
    const emRef file = emStr_fromData(emNewString(c), "budget.em", 9);
    int line = 0;
    const emRef code = emParseCode(c, file, 1, src.data(), int(src.size()), &line);
    if (emIsNil(code)) {
        result = std::string("parse: ") + c->error;
    } else {
        const emRef globals = emInitCoreLib(c);
        emSetStepBudget(steps);
        try {
            emCall(c, code, 0, nullptr, emNil(), globals);
            result = emGetError(c) ? emGetError(c) : "ok";
        } catch (const ks_exception& e) {
            result = std::string("host: ") + e.getMessage();
        }
        emSetStepBudget(-1);
    }
    emFreeContext(c);
    return result;
}

}  // namespace

TEST(Vm, StepBudgetEndsRunawayScripts) {
    struct Case {
        const char* src;
        const char* result;
    } cases[] = {
        {"while (1) {}", "step budget exhausted"},
        {"for (var i = 0; 1; i += 1) continue;", "step budget exhausted"},
        {"for (var i = 0; i < 1e9; i += 1) {}", "step budget exhausted"},
        {"var f = func(n) { if (n > 0) { f(n - 1); f(n - 1); } }; f(40);", "step budget exhausted"},
        {"var s = \"ab\"; for (var i = 0; i < 40; i += 1) s ~= s;", "host: out of memory"},
        {"var v = setsize([], 1e9);", "host: out of memory"},
        // Within the budget a script runs as without one.
        {"var n = 0; for (var i = 0; i < 500; i += 1) n += i; if (n != 124750) die(\"sum\");", "ok"},
    };
    for (const Case& k : cases) EXPECT_EQ(runBudgeted(k.src, 1000), k.result) << k.src;
    // The budget is the thread's and lasts until it is set again: no limit after -1.
    EXPECT_EQ(runBudgeted("for (var i = 0; i < 100000; i += 1) {}", -1), "ok");
    // Under a time limit (the clock standing still) the budget runs in slices; it counts
    // the same, also when it is larger than one slice.
    emSetClock([] { return 0.0; });
    emSetTimeLimit(10);
    for (const Case& k : cases) EXPECT_EQ(runBudgeted(k.src, 1000), k.result) << "timed: " << k.src;
    EXPECT_EQ(runBudgeted("for (var i = 0; i < 200000; i += 1) {}", 200001), "ok");
    EXPECT_EQ(runBudgeted("for (var i = 0; i < 200000; i += 1) {}", 199000), "step budget exhausted");
    emSetTimeLimit(0);
    emSetClock(nullptr);
}

namespace {

// A clock that a second passes on at every reading.
double g_seconds = 0;
double tickingClock() { return g_seconds += 1.0; }

struct TimedResult {
    std::string error;  // "" when the script ran to its end
    int line = 0;       // of the innermost frame
};

TimedResult runTimed(const std::string& src, double limit, emClockFn clock = tickingClock) {
    emSetClock(clock);
    emSetTimeLimit(limit);
    ember_host::RunResult r = ember_host::runScript("timed.em", src);
    emSetTimeLimit(0);
    emSetClock(nullptr);
    return {r.ok ? "" : r.error, r.trace.empty() ? 0 : r.trace.front().line};
}

}  // namespace

TEST(Vm, TimeLimitStopsLongScriptsWhereTheyRun) {
    struct Case {
        const char* src;
        const char* error;
        int line;
    } cases[] = {
        // A loop's jump back has the line of its body's last statement, or of its header.
        {"var n = 0;\nwhile (1) {\n    n += 1;\n}", "time limit of 3 s exceeded", 3},
        {"for (var i = 0; 1; i += 1)\n    continue;", "time limit of 3 s exceeded", 2},
        {"var f = func(n) {\n    if (n > 0) { f(n - 1); f(n - 1); }\n};\nf(40);", "time limit of 3 s exceeded", 2},
        // Calls nested through a native share the outermost call's time: catching the error
        // does not let the script go on.
        {"while (1)\n    call(func { while (1) {} });", "time limit of 3 s exceeded", 2},
        {"var v = [];\nwhile (1) v = setsize([], 10000);", "time limit of 3 s exceeded", 2},
        // Within a slice the clock is not read again: a short script ends however slow it is.
        {"var s = 0;\nfor (var i = 0; i < 10000; i += 1) s += i;\nif (s != 49995000) die(\"sum\");", "", 0},
    };
    for (const Case& k : cases) {
        const TimedResult r = runTimed(k.src, 3);
        EXPECT_EQ(r.error, k.error) << k.src;
        EXPECT_EQ(r.line, k.line) << k.src;
    }
    // Each outermost call has its own time, and with no limit the clock is never read.
    EXPECT_EQ(runTimed("for (var i = 0; i < 2e5; i += 1) {}", 5).error, "");
    EXPECT_EQ(runTimed("for (var i = 0; i < 2e5; i += 1) {}", 5).error, "");
    EXPECT_EQ(runTimed("for (var i = 0; i < 2e5; i += 1) {}", 0, [] { return std::nan(""); }).error, "");
    EXPECT_EQ(runTimed("for (var i = 0; i < 2e5; i += 1) {}", std::nan("")).error, "");
    // The thread's state is whole again after a stopped call.
    EXPECT_EQ(run("var n = 0; for (var i = 0; i < 300000; i += 1) n += 1; print(n);"), "300000\n");
}

TEST(Vm, LongStringsAreAScriptErrorWhereTheyAreMade) {
    emSetMaxStringBytes(1 << 20);
    struct Case {
        const char* src;
        const char* error;
        int line;
    } cases[] = {
        {"var s = \"ab\";\nwhile (1)\n    s ~= s;", "string too long: 2097152 bytes (limit 1048576)", 3},
        {"var b =\n    bits.buf(2000000);", "string too long: 2000000 bytes (limit 1048576)", 2},
        {"var s = bits.buf(1048576);\nvar t = s ~ \".\";", "string too long: 1048577 bytes (limit 1048576)", 2},
    };
    for (const Case& k : cases) {
        ember_host::RunResult r = ember_host::runScript("long.em", k.src);
        EXPECT_EQ(r.ok ? "" : r.error, k.error) << k.src;
        EXPECT_EQ(r.trace.empty() ? 0 : r.trace.front().line, k.line) << k.src;
    }
    // Host code making one outside any script hears of it as a failure.
    {
        emInterpScope counted;
        emContext* c = emNewContext();
        EXPECT_THROW(emStr_buf(emNewString(c), 2000000), ks_exception);
        EXPECT_EQ(emStr_len(emStr_buf(emNewString(c), 1 << 20)), 1 << 20);
        emFreeContext(c);
    }
    // The limit is held within what a string can be.
    emSetMaxStringBytes(0);
    EXPECT_EQ(emGetMaxStringBytes(), int64_t(EM_LARGE_STRING));
    emSetMaxStringBytes(int64_t(1) << 40);
    EXPECT_EQ(emGetMaxStringBytes(), 0x7fffffff);
    emSetMaxStringBytes(EM_DEFAULT_MAX_STRING);
    EXPECT_EQ(run("var s = \"ab\"; for (var i = 0; i < 20; i += 1) s ~= s; print(size(s));"), "2097152\n");
}

// Every jump back in prepared code is a loop jump, which counts a step and serves pending
// collections: the jumps of break and continue go back to their loop's exit test and
// continue stub.
TEST(Vm, EveryJumpBackIsASafePoint) {
    const char* programs[] = {
        "while (1) { if (x) continue; break; }",
        "for (var i = 0; i < 3; i += 1) { if (i) continue; }",
        "foreach (var v; [1]) { break; }",
        "while (outer; 1) { for (; 1; break outer) { continue outer; } }",
        "var f = func { forindex (var i; [1, 2]) { if (i) break; continue; } };",
    };
    for (const char* src : programs) {
        emInterpScope counted;
        emContext* c = emNewContext();
        int line = 0;
        const emRef code = emParseCode(c, emStr_fromData(emNewString(c), "jumps.em", 8), 1, src, int(std::strlen(src)), &line);
        ASSERT_TRUE(emIsCode(code)) << src << ": " << c->error;
        std::vector<emCodeObj*> todo{emCodeObjOf(code)};
        int back = 0;
        while (!todo.empty()) {
            emCodeObj* k = todo.back();
            todo.pop_back();
            for (int i = 0; i < k->nConstants; ++i)
                if (emIsCode(k->constants[i])) todo.push_back(emCodeObjOf(k->constants[i]));
            for (int p = 0; p < k->nWords; p += emOpHasOperand(k->code[p]) ? 2 : 1) {
                const uint16_t op = k->code[p];
                if ((op == opJump || op == opLoopJump) && k->code[p + 1] <= p) {
                    ++back;
                    EXPECT_EQ(k->xcode[p], opLoopJump) << src << " at " << p;
                }
            }
        }
        EXPECT_GT(back, 1) << src;
        emFreeContext(c);
    }
}

// Inputs the fuzzer once found to crash, hang or exhaust memory: each ends under the fuzz
// target's budget and leaves the interpreter usable.
TEST(Vm, FuzzFoundInputsEnd) {
    const std::filesystem::path dir = std::filesystem::path(KS_TEST_DIR) / "fuzz_cases";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(runBudgeted(src, 5000), "") << entry.path();
    }
    EXPECT_EQ(run("print(1 + 1);"), "2\n");
}

TEST_F(EmberTest, RefusedAllocationKeepsTheStringWhole) {
    // A string rebuilt in place (the result is one of its operands) whose new bytes are
    // refused keeps its old ones: it must never point at freed memory.
    const std::string big(100000, 'x');
    emRef s = str(big);
    emSetStepBudget(0);
    EXPECT_THROW(emStr_concat(s, s, s), ks_exception);
    emSetStepBudget(-1);
    EXPECT_EQ(text(s), big);
    emStr_concat(s, s, s);
    EXPECT_EQ(emStr_len(s), 200000);
}

// A call's locals start empty even when the hash of an earlier call is reused, and locals
// that a script can still reach (closures, caller, compile) are never reused.
TEST(Vm, EachCallHasItsOwnLocals) {
    struct Case {
        const char* src;
        const char* output;
    } cases[] = {
        {R"(var keep = []; var f = func(x) { append(keep, caller(0)[0]); x }; f(1); f(2); print(keep[0].x, keep[1].x);)", "12\n"},
        {R"(var g = func(v) { compile("v") }; var a = g(5); var b = g(6); print(a(), b());)", "56\n"},
        {R"(var mk = func(n) { var m = n * 2; func { m } }; var a = mk(1); var b = mk(2); print(a(), b());)", "24\n"},
        {R"(var f = func(n) { var t = n; if (n > 0) f(n - 1); t }; print(f(5), f(0));)", "50\n"},
        {R"(var o = {m: func(x) { me.v = x; me }}; var a = o.m(1).v; var b = o.m(2).v; print(a, b);)", "12\n"},
        {R"(var f = func(a, b = 9) { var s = size(arg) ~ a ~ b; s }; print(f(1), f(1, 2, 3, 4), f(5));)", "019212059\n"},
        // Parameter lists that bind in order: repeated names, "me", "arg", and stores of
        // reused locals too small for the next call.
        {R"(var f = func(a, a) { a }; var o = {m: func(me) { me }}; print(f(1, 2), o.m(5));)", "25\n"},
        {R"(var f = func(arg) { arg }; var g = func(arg) { size(arg) }; print(f(7), g([1, 2], 3));)", "71\n"},
        {R"(var one = func(a) { a }; var five = func(a, b, c, d, e) { a + b + c + d + e }; one(1); print(five(1, 2, 3, 4, 5), one(9));)",
         "159\n"},
        {R"(var o = {n: 1, add: func(a, b) { me.n + a + b }}; print(o.add(2, 3), o.add(4, 5));)", "610\n"},
        // A local made in one call hides the outer variable only in that call.
        {R"(var n = 1; var f = func(make) { if (make) var n = 5; n }; print(f(0), f(1), f(0));)", "151\n"},
        {R"(var c = 0; var g = func(local) { if (local) var c = 0; c += 1; c }; print(g(0), g(1), g(0), c);)", "1122\n"},
        // A call's "arg" is there for whatever reaches the frame: caller, closures, compile.
        {R"(var peek = func { var l = caller(1)[0]; typeof(l["arg"]) ~ size(l["arg"]) }; var f = func { peek() }; print(f());)",
         "vector0\n"},
        {R"(var f = func { func(x) { size(arg) + x } }; print(f()(5));)", "5\n"},
        {R"(var nsOf = func(fn) { typeof(closure(fn)["arg"]) }; var f = func { nsOf(compile("1")) }; print(f());)", "vector\n"},
        // Arguments a function's own code never names are there too, in order, when the
        // frame is reached later: after calls of its own that got arguments they do not
        // read either, through a closure, as a method's, and past named parameters.
        {R"(var peek = func { caller(1)[0]["arg"] }; var inner = func { 0 };
            var f = func { inner(7, 8, 9); inner("x"); peek() }; var a = f(1, "b", [3]);
            print(size(a), a[0], a[1], a[2][0], " ", size(f()), size(f(5)));)",
         "31b3 01\n"},
        {R"(var f = func { func(x) { arg[0] ~ arg[1] ~ x } }; print(f("p", "q")(5));)", "pq5\n"},
        {R"(var info = func { var l = caller(1)[0]; (l["me"] == o) ~ size(l["arg"]) ~ l["arg"][2] };
            var o = {m: func { info() }}; print(o.m(4, 5, 6));)",
         "136\n"},
        {R"(var peek = func { caller(1)[0]["arg"] }; var f = func(a, b = 2) { var v = peek(); a ~ b ~ size(v) ~ v[0] ~ v[1] };
            print(f(1, 0, "r", "s"));)",
         "102rs\n"},
        {R"(var keep = []; var f = func { append(keep, caller(0)[0]) }; f(1); f(2, 3); print(size(keep[0].arg), keep[1].arg[1]);)",
         "13\n"},
        // "return x" of a slot in each of its states: a value, the rest vector, a frame
        // shared with a closure, and a name the call did not make (the outer one).
        {R"(var f = func(x) { return x; }; var g = func { return arg; }; print(f(3), size(g(1, 2)));)", "32\n"},
        {R"(var f = func(x) { var h = func { x += 1 }; h(); return x; }; print(f(4));)", "5\n"},
        {R"(var q = 5; var f = func(s) { if (s) var q = 1; return q; }; print(f(0), f(1), f(0));)", "515\n"},
    };
    for (const Case& k : cases) EXPECT_EQ(run(k.src), k.output) << k.src;
    ember_host::RunResult r = ember_host::runScript("fresh.em", "var f = func(set) { if (set) var mine = 7; mine };\nf(1);\nf(0);");
    EXPECT_EQ(r.error, "undefined symbol: mine");
    ASSERT_EQ(r.trace.size(), 2u);
    EXPECT_EQ(r.trace[0].line, 1);
    EXPECT_EQ(r.trace[1].line, 3);
}

// Keys written as strings (not names) are found by member and variable lookups alike.
TEST(Vm, StringKeysMatchNames) {
    struct Case {
        const char* src;
        const char* output;
    } cases[] = {
        {R"(var o = {}; o["n"] = 5; print(o.n); o.n = 6; print(o["n"]);)", "5\n6\n"},
        {R"(var P = {}; P["v"] = 7; var o = {parents: [P]}; print(o.v);)", "7\n"},
        {R"(var h = {}; h["parents"] = [{x: 3}]; print(h.x);)", "3\n"},
        {R"(var f = func { var s = "k"; var k = 4; k }; print(f());)", "4\n"},
        {R"(var ns = {}; ns["z"] = 1; var f = bind(func { z = 5; }, ns); f(); print(ns.z, size(ns));)", "51\n"},
        {R"(var f = func { caller(0)[0]["w"] = 2; w += 1; w }; print(f());)", "3\n"},
        {R"(print(call(func { q * 2 }, nil, nil, {"q": 9}));)", "18\n"},
        // A local made through another function's string key hides the outer variable.
        {R"(var x = 1; var setter = func(l) { l["x"] = 2; }; var f = func { setter(caller(0)[0]); x }; print(f(), x);)", "21\n"},
        {R"(var x = 1; var setter = func(l) { l["x"] = 2; }; var f = func { setter(caller(0)[0]); x = 3; x }; print(f(), x);)", "31\n"},
    };
    for (const Case& k : cases) EXPECT_EQ(run(k.src), k.output) << k.src;
}

// A name found two or three namespaces out (a closure's outer call, the top level) is read
// and written there through the instruction's kept position until a nearer namespace gains
// the name, which then hides it, and again once that one loses it; the position also holds
// while the outer namespace grows into new stores.
TEST(Vm, NamesFurtherOutAreHiddenByNearerOnes) {
    struct Case {
        const char* src;
        const char* output;
    } cases[] = {
        {R"(var n = 0; var mk = func { var own = 1; func { n += 1; n } }; var f = mk(); f(); f(); var ns = closure(f, 0);
            ns.n = 100; print(f(), " ", n); delete(ns, "n"); print(f(), " ", n);)",
         "101 2\n3 3\n"},
        {R"(var g = 5; var a = func { var x = 1; var b = func { var y = 2; func { g } }; b() }; var h = a(); var s = h();
            closure(h, 1).g = 7; s ~= h(); closure(h, 0).g = 9; s ~= h(); delete(closure(h, 0), "g"); s ~= h();
            delete(closure(h, 1), "g"); s ~= h(); print(s);)",
         "57975\n"},
        {R"(var t = 0; var mk = func { var k = 0; func(d) { t += d; t } }; var f = mk(); var top = caller(0)[0]; var s = 0;
            for (var i = 0; i < 40; i += 1) { top["v" ~ i] = i; s += f(1); } print(s, " ", t, " ", f(0));)",
         "820 40 40\n"},
    };
    for (const Case& k : cases) EXPECT_EQ(run(k.src), k.output) << k.src;
}

// Reads and writes of a name kept for the function that read it: `made` defines mk, whose
// closures get, set and inc read, write and count up g, and `named` (run once they are made)
// names `holder`, the namespace that holds g. Each change runs after three rounds of reads;
// then the reads the change kept (t), the closure's read and the holder's own are printed.
struct KeptChange {
    const char* change;
    const char* output;  // t, then the closure's read, then the holder's
};

void expectKeptNamesFollow(const std::string& made, const std::string& named, const char* holder,
                           const std::vector<KeptChange>& changes)
{
    // inc counts up as written, and again as "g += d * one" (d its local, one a name of the
    // top level), whose read and write of g are one instruction.
    const std::string plainInc = "func { g += 1; g }";
    const size_t incAt = made.find(plainInc);
    ASSERT_NE(incAt, std::string::npos);
    std::string fusedMade = "var one = 1;" + made;
    fusedMade.replace(incAt + 12, plainInc.size(), "func { var d = 1; g += d * one; g }");
    for (const std::string& m : {made, fusedMade}) {
        const std::string prelude = m + R"(
            var r = mk(); var get = r[0]; var set = r[1]; var inc = r[2];
            var try = func(fn) { var e = []; var v = call(fn, nil, nil, nil, e); size(e) ? e[0] : v };
            var t = "";
            for (var i = 0; i < 3; i += 1) { t ~= get(); inc(); }
        )" + named + "\n";
        for (const KeptChange& k : changes) {
            const std::string src = prelude + k.change + "\nprint(t, \" \", try(get), \" \", contains(" + holder +
                                    ", \"g\") ? " + holder + ".g : \"none\");";
            EXPECT_EQ(run(src), std::string(k.output) + "\n") << m << "\n" << k.change;
        }
    }
}

// A name found beyond the defining call's namespace (here the top level, seen from closures
// made in mk) is kept for the function that read it; every change that could make another
// entry the answer is seen on the next read, whoever made it.
TEST(Vm, KeptOuterNamesFollowEveryChange) {
    expectKeptNamesFollow(R"(
        var g = 1;
        var top = caller(0)[0];
        var mk = func { var own = 0; [func { g }, func(v) { g = v; }, func { g += 1; g }] };)",
                          "", "top", {
        // The value written at the top, by another closure, or by the reader's neighbour.
        {"g = 7;", "123 7 7"},
        {"set(9); t ~= get(); set(10);", "1239 10 10"},
        {"inc(); t ~= get(); inc();", "1235 6 6"},
        // The name deleted, and deleted then made again (a new entry).
        {R"(delete(top, "g");)", "123 undefined symbol: g none"},
        {R"(delete(top, "g"); top.g = 11;)", "123 11 11"},
        {R"(delete(top, "g"); g = 12;)", "123 12 12"},
        // A nearer namespace (the one the closures were made in) gains the name, then loses it.
        {"closure(get, 0).g = 20; set(21);", "123 21 4"},
        {R"(closure(get, 0).g = 20; t ~= get(); delete(closure(get, 0), "g"); set(22);)", "12320 22 22"},
        // The top level's store, or the nearer one's, replaced as it fills up: a write through
        // the closure lands in the store the top level reads.
        {R"(for (var i = 0; i < 40; i += 1) top["k" ~ i] = i; set(13);)", "123 13 13"},
        {R"(var h = closure(get, 0); for (var i = 0; i < 40; i += 1) h["k" ~ i] = i; set(14);)", "123 14 14"},
        // The same code bound to other namespaces: each function object finds its own.
        {R"(var b = bind(get, {}, bind(mk, {g: "B"})); for (var i = 0; i < 3; i += 1) t ~= b() ~ get();)",
         "123B4B4B4 4 4"},
        {R"(var b = bind(get, {}, bind(mk, {g: "B"})); var s = ""; for (var i = 0; i < 3; i += 1) s ~= b();
            for (var i = 0; i < 3; i += 1) s ~= get(); t ~= s;)", "123BBB444 4 4"},
        {R"(var b = bind(get, {g: "N"}, mk); t ~= b() ~ b() ~ b(); set(5);)", "123NNN 5 5"},
    });
}

// A name of the namespace the function was defined in (the call that made the closures) is
// kept for the function that read it, as names further out are: every change that could make
// another entry the answer, or the entry another's, is seen on the next read.
TEST(Vm, KeptNamesOfTheDefiningCallFollowEveryChange) {
    expectKeptNamesFollow(R"(
        var mk = func { var g = 1; var own = 0; [func { g }, func(v) { g = v; }, func { g += 1; g }] };)",
                          "var ns = closure(get, 0);", "ns", {
        // The value written through the namespace, by another closure, or by the reader's neighbour.
        {"ns.g = 7;", "123 7 7"},
        {"set(9); t ~= get(); set(10);", "1239 10 10"},
        {"inc(); t ~= get(); inc();", "1235 6 6"},
        // The name deleted, and deleted then made again (a new entry, by name and by string).
        {R"(delete(ns, "g");)", "123 undefined symbol: g none"},
        {R"(delete(ns, "g"); ns.g = 11;)", "123 11 11"},
        {R"(delete(ns, "g"); ns["g"] = 12; t ~= get(); ns.g = 13;)", "12312 13 13"},
        // Another name deleted: the store is made again, every entry at a new place.
        {R"(delete(ns, "own"); set(14);)", "123 14 14"},
        // The store replaced as it fills up: a write through the closure lands in the store
        // the namespace reads.
        {R"(for (var i = 0; i < 40; i += 1) ns["k" ~ i] = i; set(15);)", "123 15 15"},
        {R"(for (var i = 0; i < 40; i += 1) { ns["k" ~ i] = i; t ~= get(); } set(16);)",
         "1234444444444444444444444444444444444444444 16 16"},
        // The same code bound to another namespace, and made again by another call: each
        // function object finds its own.
        {R"(var b = bind(get, {g: "B"}); for (var i = 0; i < 3; i += 1) t ~= b() ~ get();)", "123B4B4B4 4 4"},
        {R"(var r2 = mk(); for (var i = 0; i < 3; i += 1) t ~= r2[2]() ~ get(); set(r2[0]());)", "123243444 4 4"},
    });
}

// "x = a op (b op o)" with o an outer name, and x an outer variable too (a counter's
// "n += d * step"): worked out in one instruction where a, b and o hold numbers, and word by
// word otherwise, with the same results and the same errors. Outputs made by the
// interpreter running the words one by one.
TEST(Vm, OuterVariablesRaisedByExpressionsOfNames) {
    struct Case {
        const char* src;
        const char* output;
    } cases[] = {
        // Counters made by separate calls each keep their own n; 0 + -0 is 0.
        {R"(var counter = func(step) { var n = 0; return func(d) { n += d * step; return n; }; };
            var a = counter(2); var b = counter(-0.5); var s = "";
            for (var i = 0; i < 3; i += 1) s ~= a(1) ~ "," ~ b(i) ~ ";";
            print(s, a(0.25), " ", b(1e300), " ", 1 / counter(-1)(0));)",
         "2,0;4,-0.5;6,-1.5;6.5 -5e+299 inf\n"},
        // n written by one closure and read by another, written by a third, and through the
        // namespace the closures share.
        {R"(var mk = func(step) { var n = 0; [func(d) { n += d * step; n }, func { n }, func(v) { n = v; }] };
            var r = mk(3); var inc = r[0]; var get = r[1]; var set = r[2]; var t = "";
            for (var i = 0; i < 3; i += 1) { t ~= inc(1) ~ get(); }
            set(100); t ~= inc(2) ~ get(); var ns = closure(inc, 0); ns.n = -1; t ~= inc(1) ~ ns.n; print(t);)",
         "33669910610622\n"},
        // A loop making one closure per pass through a call: each has the n of its own call.
        {R"(var mk = func(n) { var step = 10; func(d) { n += d * step; n } };
            var fs = []; for (var i = 0; i < 4; i += 1) append(fs, mk(i));
            var t = ""; foreach (var f; fs) t ~= f(1) ~ ","; foreach (var f; fs) t ~= f(2) ~ ","; print(t);)",
         "10,11,12,13,30,31,32,33,\n"},
        // Every op in either place, a target other than the first name, a slot of the frame.
        {R"(var mk = func(step) { var n = 0; var m = 1;
                func(d) { n -= d / step; m *= d - step; var q = 0; q = n + d * step; var z = n; z /= d + step;
                    n ~ ":" ~ m ~ ":" ~ q ~ ":" ~ z } };
            var f = mk(4); print(f(2), " ", f(8), " ", f(-0), " ", f(4));)",
         "-0.5:-2:7.5:-0.08333333333333333 -2.5:-8:29.5:-0.2083333333333333 -2.5:32:-2.5:-0.625 -3.5:0:12.5:-0.4375\n"},
        // Numeric strings anywhere: the result is a number.
        {R"(var mk = func(step) { var n = "5"; func(d) { n += d * step; n } };
            var f = mk("2"); var g = mk(2); print(f(1), " ", f("0x10"), " ", g("3"), " ", typeof(f(0)));)",
         "7 39 11 scalar\n"},
        // Values that are no numbers, and names gone from the namespace after the counter ran.
        {R"(var mk = func(step) { var n = 0; func(d) { n += d * step; n } };
            var try = func(fn, a) { var e = []; var v = call(fn, [a], nil, nil, e); size(e) ? e[0] : v };
            var f = mk(nil); print(try(f, 1));
            var g = mk(1); g(1); print(try(g, []));
            var h = mk(1); h(1); closure(h, 0).n = "x"; print(try(h, 1));
            var k = mk(1); k(1); k(1); delete(closure(k, 0), "n"); print(try(k, 1));
            var u = mk(1); u(1); u(1); delete(closure(u, 0), "step"); print(try(u, 1), " ", try(k, 1));)",
         "nil used in numeric context\nnon-scalar in numeric context\nnon-numeric string in numeric context: 'x'\n"
         "undefined symbol: n\nundefined symbol: step undefined symbol: n\n"},
        // A local made in one call hides the outer n in that call only.
        {R"(var n = 100;
            var mk = func(step) { func(make, d) { if (make) var n = 1; n += d * step; n } };
            var f = mk(2); print(f(0, 1), " ", f(1, 1), " ", f(0, 1), " ", n);)",
         "102 3 104 104\n"},
        // The frame shared with a closure made after the statement, and the form as a
        // function's last statement.
        {R"(var mk = func(step) { var n = 0; func(d) { n += d * step; var h = func { n }; h() } };
            var f = mk(3); print(f(1), f(1), f(2));
            var g = func(step) { var n = 1; var w = func(d) { n *= d + step; }; w(2); w(3); n }; print(" ", g(1));)",
         "3612\n 12\n"},
        // Names of the top level, read by closures of two calls, through its store's growth
        // and a nearer namespace that gains the name.
        {R"(var total = 0; var step = 2;
            var mk = func { func(d) { total += d * step; total } };
            var f = mk(); var g = mk(); var t = "";
            for (var i = 0; i < 3; i += 1) t ~= f(1) ~ g(i) ~ ",";
            var top = caller(0)[0]; for (var i = 0; i < 40; i += 1) top["k" ~ i] = i; t ~= f(1);
            closure(f, 0).total = 50; t ~= "," ~ f(1) ~ "," ~ g(1) ~ "," ~ total; print(t);)",
         "22,46,812,14,52,16,16\n"},
    };
    for (const Case& k : cases) EXPECT_EQ(run(k.src), k.output) << k.src;
    // An error of the statement is raised from its line.
    ember_host::RunResult r = ember_host::runScript("count.em", R"(var mk = func(step) { var n = 0; func(d) {
        n += d * step;
        n } };
        var f = mk(1); f(1); f(1);
        delete(closure(f, 0), "n");
        f(2);)");
    EXPECT_EQ(r.error, "undefined symbol: n");
    ASSERT_EQ(r.trace.size(), 2u);
    EXPECT_EQ(r.trace[0].line, 2);
    EXPECT_EQ(r.trace[1].line, 6);
}

// Order tests of a name against a constant or another name, as loop and if tests.
TEST(Vm, OrderTestsOfNames) {
    EXPECT_EQ(run(R"(var t = ""; var a = 1; var b = 2;
        if (a < b) t ~= "a"; if (a <= b) t ~= "b"; if (a > b) t ~= "c"; if (a >= b) t ~= "d";
        if (b >= 2) t ~= "e"; if (b > 2) t ~= "f"; if (a <= 0) t ~= "g"; if (a < 1.5) t ~= "h";
        var n = "3"; var k = 0; while (k < n) k += 1; var m = "10"; print(t, k, a < m ? "lt" : "ge");)"),
              "abeh3lt\n");
    struct Case {
        const char* src;
        const char* error;
        int line;
    } cases[] = {
        {"var q = nil;\nwhile (q < 1) 1;", "nil used in numeric context", 2},
        {"var q = 1;\nif (q < nope) 1;", "undefined symbol: nope", 2},
        {"var q = 1;\nif (nope >= q) 1;", "undefined symbol: nope", 2},
        {"var s = \"x\";\nif (s >= 1) 1;", "non-numeric string in numeric context: 'x'", 2},
        {"var s = [];\nvar q = 1;\nfor (; q > s;) 1;", "non-scalar in numeric context", 3},
    };
    for (const Case& k : cases) {
        ember_host::RunResult r = ember_host::runScript("cmp.em", k.src);
        EXPECT_EQ(r.error, k.error) << k.src;
        ASSERT_FALSE(r.trace.empty()) << k.src;
        EXPECT_EQ(r.trace[0].line, k.line) << k.src;
    }
}

// Locals kept in slots and locals kept in a namespace hash read and write alike, also when
// the hash changes under a running frame (keys deleted or added through caller()).
TEST(Vm, SlotsAndNamespacesAgree) {
    struct Case {
        const char* src;
        const char* output;
    } cases[] = {
        {R"(var x = 5; var f = func { var x = 1; var l = caller(0)[0]; x; delete(l, "x"); x }; print(f());)", "5\n"},
        {R"(var t = 3; t += 1; var ns = caller(0)[0]; delete(ns, "t"); t = 9; print(ns.t, size(keys(ns)) > 3);)", "91\n"},
        {R"(var f = func(a) { var b = a * 2; var l = caller(0)[0]; l["c"] = 7; b += 1; l.b ~ c ~ a };
            print(f(4));)", "974\n"},
        {R"(var g = func { var n = 0; for (var i = 0; i < 50; i += 1) { caller(0)[0]["v" ~ i] = i; n += i; } n ~ v49 };
            print(g());)", "122549\n"},
        {R"(var h = func(k) { var m = k; func { m += 1 }() ~ m }; print(h(1));)", "22\n"},
        {R"(var o = {f: func { var me2 = me; func { me.n }() ~ me2.n }}; o.n = 3; print(o.f());)", "33\n"},
        // Top-level loops, whose locals are the host's namespace, while the namespace grows
        // into new stores, loses keys or gains them: through an index store, a native, a
        // script run in it by a native, a closure over the top level, and another thread.
        {R"(var s = 0; var ns = caller(0)[0]; for (var i = 0; i < 40; i += 1) { ns["k" ~ i] = i; s += i; } print(s, " ", k39, " ", ns.s);)",
         "780 39 780\n"},
        {R"(var a = 1; var s = 0; var ns = caller(0)[0];
            for (var i = 0; i < 6; i += 1) { if (i == 3) delete(ns, "a"); s += i; if (i == 3) a = 10; s += a; } print(s, " ", ns.a);)",
         "48 10\n"},
        {R"(var a = 1; var s = 0; var ns = caller(0)[0];
            for (var i = 0; i < 6; i += 1) { if (i == 3) delete(ns, "a"); ns["k" ~ i] = i; s = s + i * 2 - 1; }
            print(s, " ", ns.s, " ", contains(ns, "a"), " ", k5);)",
         "24 24 0 5\n"},
        {R"(var s = 0; var ns = caller(0)[0]; for (var i = 0; i < 30; i += 1) { call(compile("v" ~ i ~ " = " ~ i ~ ";"), nil, nil, ns); s += i; }
            print(s, " ", v29, " ", ns.s);)",
         "435 29 435\n"},
        {R"(var n = 0; var add = func(d) { n += d; }; var s = 0; for (var i = 0; i < 5; i += 1) { add(i); s += n; n += 100; } print(n, " ", s);)",
         "510 1020\n"},
        {R"(var grow = func(k) { caller(1)[0]["g" ~ k] = k; }; var s = 0; for (var i = 0; i < 30; i += 1) { grow(i); s += i; } print(s, " ", g29);)",
         "435 29\n"},
        // A closure's outer names (its defining call's hash, read through the instruction's
        // cache) while that hash gains and loses keys between calls and in the middle of
        // one (its store replaced between the read and the write of "n += ..."), and
        // through recursion of the closure itself.
        {R"(var mk = func(step) { var n = 0; return func(d) { n += d * step; return n; }; }; var c = mk(2); var ns = closure(c, 0);
            var s = 0; for (var i = 0; i < 40; i += 1) { ns["k" ~ i] = i; s += c(1); }
            delete(ns, "k0"); delete(ns, "step"); ns.step = 5; print(s, " ", c(1), " ", c(2), " ", ns.n);)",
         "1640 85 95 95\n"},
        {R"(var mk = func { var n = 1; var grow = func(k) { var h = closure(grow, 0); for (var j = 0; j < k; j += 1) h["g" ~ j] = j; return 1; };
            return func(d) { var a = n; n += grow(60) * d; return a ~ ":" ~ n ~ ":" ~ size(keys(closure(grow, 0))); }; };
            var f = mk(); print(f(2), " ", f(3));)",
         "1:3:63 3:6:63\n"},
        {R"(var mk = func(k) { var depth = 0; var r = func(n) { depth += 1; n < 1 ? k : r(n - 1) + k }; r }; var r = mk(3);
            print(r(10), " ", closure(r, 0).depth, " ", r(0));)",
         "33 11 3\n"},
        // One function's code run with namespaces of other layouts: a position found in one
        // does not answer for another, for names only read and for absent slots (read and
        // written); a namespace without store yet; a frame's own hash hiding the name
        // for one call of a function whose other calls read it outside.
        {R"(var f = func { x ~ y }; var g1 = bind(f, {x: 1, y: 2}); var g2 = bind(f, {y: 20, x: 10});
            print(g1(), " ", g2(), " ", g1(), " ", g2());)",
         "12 1020 12 1020\n"},
        {R"(var f = func(d) { t += d; t }; var a = bind(f, {t: 1, u: 0}); var b = bind(f, {u: 5, w: 6, t: 100});
            print(a(1), " ", b(1), " ", a(1), " ", b(2));)",
         "2 101 3 103\n"},
        {R"(var h = {}; var f = bind(func { x }, h); var err = []; call(f, nil, nil, nil, err); h.x = 3;
            print(err[0], " ", f(), " ", err[2]);)",
         "undefined symbol: x 3 1\n"},
        {R"(var x = "out"; var g = func(add) { if (add) caller(0)[0]["x"] = "in"; x };
            print(g(0), " ", g(1), " ", g(0), " ", g(1));)",
         "out in out in\n"},
        // (Every top-level name is made before the thread starts, which only reads the
        // namespace until the main thread waits for it.)
        {R"(var s = 0; var i = 0; var ns = caller(0)[0]; var go = thread.newsem(); var done = thread.newsem();
            thread.newthread(func { thread.semdown(go); for (var j = 0; j < 40; j += 1) ns["t" ~ j] = j; thread.semup(done); });
            for (i = 0; i < 10; i += 1) { s += i; if (i == 4) { thread.semup(go); thread.semdown(done); } s += 1; }
            print(s, " ", t39, " ", ns.s);)",
         "55 39 55\n"},
    };
    for (const Case& k : cases) EXPECT_EQ(run(k.src), k.output) << k.src;
    emWaitForScriptThreads();
    ember_host::RunResult r = ember_host::runScript(
        "gone.em", "var a = 1;\nvar ns = caller(0)[0];\nfor (var i = 0; i < 3; i += 1) {\n    if (i == 1) delete(ns, \"a\");\n    var b = a;\n}");
    EXPECT_EQ(r.error, "undefined symbol: a");
    ASSERT_FALSE(r.trace.empty());
    EXPECT_EQ(r.trace[0].line, 5);
    // An outer name a call deletes from the closure's hash fails where it is next read.
    ember_host::RunResult outer = ember_host::runScript(
        "outer.em", "var mk = func(step) { var drop = func { delete(closure(drop, 0), \"step\"); 0 };\n"
                    "    return func(d) { var x = d * step + drop();\n        return x + step; }; };\nprint(mk(2)(1));");
    EXPECT_EQ(outer.error, "undefined symbol: step");
    ASSERT_EQ(outer.trace.size(), 2u);
    EXPECT_EQ(outer.trace[0].line, 3);
    EXPECT_EQ(outer.trace[1].line, 4);
}

namespace {

// A native that collects in the middle of a script.
emRef collectNow(emContext*, emRef, int, emRef*) {
    emGC();
    return emNil();
}

}  // namespace

// Collections in the middle of top-level loops release the stores that hashes left behind
// (the namespace's own among them): the loop's locals read and write on in the live store.
TEST(Vm, TopLevelLocalsSurviveTheReleaseOfStores) {
    const char* sources[] = {
        R"(var s = 0; var h = {}; var j = 0;
           for (var i = 0; i < 30; i += 1) { h["k" ~ i] = i; s += i; j += 1; if (j == 4) { j = 0; collect(); } s += 1; }
           if (s != 465 or size(h) != 30) die("s " ~ s);)",
        R"(var s = 0; var ns = caller(0)[0]; for (var i = 0; i < 30; i += 1) { ns["n" ~ i] = i; collect(); s += i; }
           if (s != 435 or ns.s != 435 or n29 != 29) die("s " ~ s);)",
        // A closure's outer names while its defining hash grows, with collections between
        // its calls and inside them.
        R"(var mk = func(step) { var n = 0; return func(d) { n += d * step; if (d == 2) collect(); return n + step; }; };
           var c = mk(3); var ns = closure(c, 0); var s = 0;
           for (var i = 0; i < 30; i += 1) { ns["g" ~ i] = i; s += c(i - int(i / 2) * 2 + 1); collect(); }
           if (s != 2160 or ns.n != 135 or size(ns) != 32) die("s " ~ s);)",
    };
    for (const char* src : sources) {
        emInterpScope counted;
        emContext* c = emNewContext();
        int line = 0;
        const std::string text = src;
        const emRef code = emParseCode(c, emStr_fromData(emNewString(c), "gc.em", 5), 1, text.data(), int(text.size()), &line);
        ASSERT_FALSE(emIsNil(code)) << c->error;
        const emRef globals = emInitCoreLib(c);
        emHash_putSymbol(c, globals, "collect", emNewFunc(c, emNewCCode(c, collectNow)));
        const uint64_t before = emGCCount();
        emCall(c, code, 0, nullptr, emNil(), globals);
        EXPECT_EQ(emGetError(c) ? std::string(emGetError(c)) : "ok", "ok") << src;
        EXPECT_GE(emGCCount(), before + 30 / 4) << src;
        emFreeContext(c);
    }
}

// A member instruction remembers where its last lookup through "parents" found the member.
// Each case fills the cache of one call site (f's x.v()) and then changes what the lookup
// must see; the same site must follow at once. M has room left, so writing it keeps its store.
TEST(Vm, CachedMemberLookupsFollowEveryChange) {
    const std::string prelude = R"(
        var B = {v: func { "B" }};
        var M = {parents: [B], a: 1, b: 2};
        var o = {parents: [M]};
        var f = func(x) { x.v() };
        var try = func(fn) { var e = []; var r = call(fn, nil, nil, nil, e); size(e) ? e[0] : r };
        var t = f(o) ~ f(o);
    )";
    struct Case {
        const char* change;
        const char* output;
    } cases[] = {
        // The member added to the receiver or to a hash on the way, or its value replaced.
        {R"(o.v = func { "o" };)", "BBo"},
        {R"(M.v = func { "M" };)", "BBM"},
        {R"(B.v = func { "b" };)", "BBb"},
        {R"(o["v"] = func { "s" };)", "BBs"},
        // "parents" replaced, changed in place, emptied or deleted, on the receiver or further up.
        {R"(o.parents = [{v: func { "N" }}];)", "BBN"},
        {R"(M.parents = [{v: func { "N" }}];)", "BBN"},
        {R"(o["parents"] = [{v: func { "N" }}];)", "BBN"},
        {R"(o.parents[0] = {v: func { "E" }};)", "BBE"},
        {R"(M.parents[0] = {v: func { "E" }};)", "BBE"},
        {R"(var first = {v: func { "F" }}; setsize(M.parents, 2); M.parents[1] = B; M.parents[0] = first;)", "BBF"},
        {R"(pop(M.parents);)", "BBNo such member: v"},
        {R"(setsize(o.parents, 0);)", "BBNo such member: v"},
        {R"(delete(o, "parents");)", "BBNo such member: v"},
        {R"(delete(M, "parents");)", "BBNo such member: v"},
        {R"(delete(B, "v");)", "BBNo such member: v"},
        // The member deleted from the hash that held it, so the next one in line answers.
        {R"(M.v = func { "M" }; t ~= f(o); delete(M, "v");)", "BBMB"},
        {R"(o.v = func { "o" }; t ~= f(o); t ~= f(o); delete(o, "v");)", "BBooB"},
        // A hash filling up moves its entries to a new store.
        {R"(M.v = func { "M" }; t ~= f(o); for (var i = 0; i < 40; i += 1) M["k" ~ i] = i; M.v = func { "m" };)", "BBMm"},
        // Receivers built alike with other parents, their own member, or many keys.
        {R"(t ~= f({parents: [{v: func { "C" }}]});)", "BBCB"},
        // Instances with parents vectors of their own: alike in the first elements or not,
        // one of them changed afterwards.
        {R"(var mk = func { {parents: [M]} }; var a = mk(); var b = mk(); t ~= f(a) ~ f(b);
            b.parents[0] = {v: func { "X" }}; t ~= f(b) ~ f(a); t ~= f({parents: [M, {v: func { "Z" }}]});)", "BBBBXBBB"},
        {R"(t ~= f({parents: [{v: func { "Y" }}, M]}) ~ f({parents: [{}, M]}) ~ f({parents: [{}, {}, M]});)", "BBYBBB"},
        {R"(var n = {parents: [{}, M]}; t ~= f(n) ~ f({parents: [{}, M]}); n.parents[0].v = func { "W" }; t ~= f(n);)",
         "BBBBWB"},
        {R"(t ~= f({parents: [M], v: func { "own" }});)", "BBownB"},
        {R"(var big = {parents: [M]}; for (var i = 0; i < 40; i += 1) big["k" ~ i] = i; t ~= f(big); big.v = func { "g" }; t ~= f(big);)",
         "BBBgB"},
        // A site meeting other classes in turn, past the point where it stops filling its cache.
        {R"(var A = {v: func { "a" }}; var u = "";
            for (var i = 0; i < 40; i += 1) u ~= f({parents: [(i - int(i / 2) * 2) ? A : B]});
            A.v = func { "c" }; for (var i = 0; i < 4; i += 1) u ~= f({parents: [(i - int(i / 2) * 2) ? A : B]});
            t ~= u;)", "BBBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBcBcB"},
        // A namespace serving as a parent: its variable "parents" is its "parents" entry, written
        // in the frame itself or as an outer variable of a closure.
        {R"(var ns = {parents: [B]}; var p = {parents: [ns]}; t ~= f(p);
            call(func { parents = [{v: func { "P" }}]; }, nil, nil, ns); t ~= f(p);)", "BBBPB"},
        {R"(var mk = func { var parents = [B]; [caller(0)[0], func(p) { parents = p; }] }; var r = mk();
            var q = {parents: [r[0]]}; t ~= f(q); r[1]([{v: func { "Q" }}]); t ~= f(q);)", "BBBQB"},
    };
    for (const Case& k : cases) {
        const std::string src = prelude + k.change + "\nt ~= try(func { f(o) }); print(t);";
        EXPECT_EQ(run(src), std::string(k.output) + "\n") << k.change;
    }
}

// A method called on a string is found in the member table of strings, and its call site
// keeps the entry's position there. Each case fills the cache of one site (f's x.tag()) with
// strings, short and long, then changes the table or brings other receivers to the same
// site: the site must follow at once.
TEST_F(EmberTest, CachedStringMethodsFollowEveryChange) {
    const std::string prelude = R"(
        strings.first = func { "1" };
        strings.tag = func { me ~ "!" };
        var f = func(x) { x.tag() };
        var try = func(fn) { var e = []; var r = call(fn, nil, nil, nil, e); size(e) ? e[0] : r };
        var t = f("s") ~ f("a string longer than fifteen bytes");
    )";
    const std::string filled = "s!a string longer than fifteen bytes!";
    struct Case {
        const char* change;
        const char* output;  // after `filled`, then f("s") once more
    } cases[] = {
        {"", "s!"},
        // The method replaced, deleted, deleted and made again, or another one deleted.
        {R"(strings.tag = func { "B" };)", "B"},
        {R"(strings["tag"] = func { "S" };)", "S"},
        {R"(delete(strings, "tag");)", "No such member: tag"},
        {R"(delete(strings, "tag"); strings.tag = func { "R" };)", "R"},
        {R"(delete(strings, "first");)", "s!"},
        {R"(delete(strings, "first"); strings.tag = func { "F" };)", "F"},
        // The table filling up moves its entries to a new store.
        {R"(for (var i = 0; i < 40; i += 1) strings["k" ~ i] = i; t ~= f("g"); strings.tag = func { "G" };)", "g!G"},
        // Hashes at the same site: with the member at the position the table has it, at
        // another, through parents, or without it; then strings again.
        {R"(t ~= f({first: 0, tag: func { "H" }});)", "Hs!"},
        {R"(t ~= f({tag: func { "O" }});)", "Os!"},
        {R"(t ~= f({parents: [{tag: func { "P" }}]}) ~ f("p");)", "Pp!s!"},
        {R"(t ~= try(func { f({first: 0, other: 1}) });)", "No such member: tags!"},
        {R"(t ~= f({parents: [{tag: func { "P" }}]}); strings.tag = func { "Q" };)", "PQ"},
        // A hash's member found through parents, where the table has "parents" at the
        // position the hash has it: the table's own member answers for strings.
        {R"(strings.parents = []; t ~= f({a: 0, b: 0, parents: [{tag: func { "P" }}]}) ~ f("p");)", "Pp!s!"},
        // A site meeting strings and hashes in turn, past the point where it stops filling.
        {R"(var h = {tag: func { "h" }}; for (var i = 0; i < 40; i += 1) t ~= f((i - int(i / 2) * 2) ? h : "x");
            strings.tag = func { "X" };)",
         "x!hx!hx!hx!hx!hx!hx!hx!hx!hx!hx!hx!hx!hx!hx!hx!hx!hx!hx!hx!hX"},
    };
    const emRef kept = emGlobals()->stringMethods;
    for (const Case& k : cases) {
        const emRef globals = emInitCoreLib(c);
        const int key = emGCSave(globals);
        emHash_putSymbol(c, globals, "strings", emInitStringMethods(c));
        const std::string src = prelude + k.change + "\nt ~= try(func { f(\"s\") }); t;";
        int line = 0;
        const emRef code = emParseCode(c, str("strings.em"), 1, src.data(), int(src.size()), &line);
        ASSERT_TRUE(emIsCode(code)) << c->error;
        const emRef r = emCall(c, code, 0, nullptr, emNil(), globals);
        EXPECT_EQ(emGetError(c) ? std::string(emGetError(c)) : text(r), filled + k.output) << k.change;
        emGCRelease(key);
    }
    emGlobals()->stringMethods = kept;
}

// A host's arguments that the called function's code never names (its "arg" is read only
// through the frame, by another function) are held by the frame alone once its first jump
// drops the call's temporaries: collections while it runs keep them.
TEST_F(EmberTest, UnnamedArgumentsLiveThroughCollections) {
    const std::string src = R"(var peek = func { caller(1)[0]["arg"] };
    func {
        for (var i = 0; i < 3; i += 1) collect();
        var l = peek();
        collect();
        l[0] ~ "," ~ l[1] ~ "," ~ size(l[2]);
    })";
    emRef globals = emInitCoreLib(c);
    emHash_putSymbol(c, globals, "collect", emNewFunc(c, emNewCCode(c, collectNow)));
    const int key = emGCSave(globals);
    int line = 0;
    emRef code = emParseCode(c, str("args.em"), 1, src.data(), int(src.size()), &line);
    ASSERT_TRUE(emIsCode(code)) << c->error;
    const emRef fn = emCall(c, code, 0, nullptr, emNil(), globals);
    ASSERT_TRUE(emIsFunc(fn)) << emGetError(c);
    const int fnKey = emGCSave(fn);
    emRef v = emNewVector(c);
    emVec_append(v, str(std::string(300, 'v')));
    emRef args[3] = {str("first argument"), str(std::string(1000, 's')), v};
    const emRef r = emCall(c, fn, 3, args, emNil(), emNil());
    ASSERT_EQ(emGetError(c), nullptr) << emGetError(c);
    EXPECT_EQ(text(r), "first argument," + std::string(1000, 's') + ",1");
    emGCRelease(fnKey);
    emGCRelease(key);
}

// Functions and namespaces freed by a collection come back at the same addresses: a name
// kept for a freed function is not taken for the new one's, whether it was found in the
// namespace the function was made in or one further out.
TEST_F(EmberTest, KeptOuterNamesEndAtACollection) {
    const char* const makers[] = {"var mk = func(n) { var w = func { func { n } }; w() };",
                                  "var mk = func(n) { func { n } };"};
    emRef globals = emNewHash(c);
    emHash_putSymbol(c, globals, "collect", emNewFunc(c, emNewCCode(c, collectNow)));
    const int key = emGCSave(globals);
    std::string want;
    for (int i = 0; i < 40; ++i) want += std::to_string(i) + std::to_string(i) + std::to_string(i) + ",";
    for (const char* maker : makers) {
        const std::string src = std::string(maker) + R"(
            var t = "";
            for (var i = 0; i < 40; i += 1) { var f = mk(i); t ~= f() ~ f() ~ f() ~ ","; f = nil; collect(); }
            t;)";
        int line = 0;
        emRef code = emParseCode(c, str("kept.em"), 1, src.data(), int(src.size()), &line);
        ASSERT_TRUE(emIsCode(code)) << c->error;
        const emRef r = emCall(c, code, 0, nullptr, emNil(), globals);
        ASSERT_EQ(emGetError(c), nullptr) << emGetError(c);
        EXPECT_EQ(text(r), want) << maker;
    }
    emGCRelease(key);
}

// A collection frees receivers, parents vectors and hashes that cached lookups named; the
// objects made next come back at the same addresses and must not be taken for the old ones.
TEST_F(EmberTest, CachedMemberLookupsEndAtACollection) {
    const std::string src = R"(
        var f = func(x) { x.v() };
        var mk = func(n) { {parents: [{v: func { n }}]} };
        var t = "";
        for (var i = 0; i < 40; i += 1) { t ~= f(mk(i)) ~ ","; collect(); }
        t;)";
    emRef globals = emNewHash(c);
    emHash_putSymbol(c, globals, "collect", emNewFunc(c, emNewCCode(c, collectNow)));
    const int key = emGCSave(globals);
    int line = 0;
    emRef code = emParseCode(c, str("cache.em"), 1, src.data(), int(src.size()), &line);
    ASSERT_TRUE(emIsCode(code)) << c->error;
    const emRef r = emCall(c, code, 0, nullptr, emNil(), globals);
    ASSERT_EQ(emGetError(c), nullptr) << emGetError(c);
    std::string want;
    for (int i = 0; i < 40; ++i) want += std::to_string(i) + ",";
    EXPECT_EQ(text(r), want);
    emGCRelease(key);
}
