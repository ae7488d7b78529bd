#!/usr/bin/env python3
"""Instruction counts of Ember against Lua 5.4 under callgrind, for judging speed work on a
machine shared with other builds (instruction counts do not move with the load; wall time
does). The cases are those of ember_bench, scaled down to run quickly under valgrind. Each
program runs as a whole process (ember_run against lua5.4); the start-up of each process
(an empty program) is measured too and taken off, so the ratio is that of the work alone.

    bench/ember/instruction_ratios.py build/release/bench/ember/ember_run [CASE...]
"""
import os
import re
import subprocess
import sys
import tempfile

CASES = {
    "fib20": (
        """var fib = func(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
print(fib(20));""",
        """local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print(fib(20))"""),
    "arith_loop_3e5": (
        """var s = 0;
for (var i = 0; i < 300000; i += 1) { s = s + i * 2 - 1; }
print(s);""",
        """local s = 0
for i = 0, 300000 - 1 do s = s + i * 2 - 1 end
print(s)"""),
    "method_calls_1e5": (
        """var Base = { value: func { return me.n; } };
var Middle = { parents: [Base], twice: func { return me.value() * 2; } };
var obj = { parents: [Middle], n: 3 };
var sum = 0;
for (var i = 0; i < 100000; i += 1) sum += obj.twice();
print(sum);""",
        """local Base = {} Base.__index = Base
function Base.value(self) return self.n end
local Middle = setmetatable({}, Base) Middle.__index = Middle
function Middle.twice(self) return self:value() * 2 end
local obj = setmetatable({ n = 3 }, Middle)
local sum = 0
for i = 0, 100000 - 1 do sum = sum + obj:twice() end
print(sum)"""),
    "closure_calls_1e5": (
        """var counter = func(step) { var n = 0; return func(d) { n += d * step; return n; }; };
var next = counter(2);
var s = 0;
for (var i = 0; i < 100000; i += 1) s = next(1);
print(s);""",
        """local function counter(step) local n = 0 return function(d) n = n + d * step return n end end
local next = counter(2)
local s = 0
for i = 0, 100000 - 1 do s = next(1) end
print(s)"""),
    "vector_push_pop_1e5": (
        """var v = [];
for (var i = 0; i < 100000; i += 1) append(v, i);
var s = 0;
for (var i = 0; i < 100000; i += 1) s += v[i];
while (size(v) > 0) s -= pop(v);
print(s);""",
        """local v = {}
for i = 0, 100000 - 1 do table.insert(v, i) end
local s = 0
for i = 0, 100000 - 1 do s = s + v[i + 1] end
while #v > 0 do s = s - table.remove(v) end
print(s)"""),
    "string_methods_2e4": (
        """var text = "the quick brown fox jumps over the lazy dog";
var total = 0;
for (var i = 0; i < 500; i += 1) {
    for (var j = 0; j < 40; j += 1) {
        var w = substr(text, j, 4);
        total += find("o", w) + size(sprintf("%d:%s", j, w));
    }
}
print(total);""",
        """local text = "the quick brown fox jumps over the lazy dog"
local total = 0
for i = 0, 500 - 1 do
  for j = 0, 39 do
    local w = string.sub(text, j + 1, j + 4)
    local at = string.find(w, "o", 1, true)
    total = total + (at and at - 1 or -1) + #string.format("%d:%s", j, w)
  end
end
print(total)"""),
    "string_build_1e5": (
        """var all = "";
for (var a = 0; a < 10; a += 1) {
    var mid = "";
    for (var b = 0; b < 100; b += 1) {
        var piece = "";
        for (var c = 0; c < 100; c += 1) piece ~= "x";
        mid ~= piece;
    }
    all ~= mid;
}
print(size(all));""",
        """local all = ""
for a = 0, 9 do
  local mid = ""
  for b = 0, 99 do
    local piece = ""
    for c = 0, 99 do piece = piece .. "x" end
    mid = mid .. piece
  end
  all = all .. mid
end
print(#all)"""),
}


def big_script():
    """The 1 MB script of ember_bench's compile case (compiled and its functions defined)."""
    ember, lua = [], []
    size, n = 0, 0
    while size < 1000000:
        e = ("f_%d = func(a, b) {\n"
             "    var x = a * 2 + b - %d;\n"
             "    if (x > 10) { x = x - 1; } else { x = x + 1; }\n"
             "    var v = [1, 2, 3, x];\n"
             "    var h = {k: x, name: \"item %d\"};\n"
             "    for (var i = 0; i < 3; i += 1) { x += v[i]; }\n"
             "    return x ~ h.name;\n"
             "};\n") % (n, n, n)
        lua.append("function f_%d(a, b)\n"
                   "    local x = a * 2 + b - %d\n"
                   "    if x > 10 then x = x - 1 else x = x + 1 end\n"
                   "    local v = {1, 2, 3, x}\n"
                   "    local h = {k = x, name = \"item %d\"}\n"
                   "    for i = 0, 2 do x = x + v[i + 1] end\n"
                   "    return x .. h.name\n"
                   "end\n" % (n, n, n))
        ember.append(e)
        size += len(e)
        n += 1
    return "".join(ember), "".join(lua)


def count(cmd, workdir):
    out = os.path.join(workdir, "cg.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + cmd,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with open(out) as f:
        for line in f:
            m = re.match(r"summary:\s+(\d+)", line)
            if m:
                return int(m.group(1))
    raise RuntimeError("no summary in callgrind output")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    ember_run = sys.argv[1]
    cases = dict(CASES)
    cases["compile_1MB"] = big_script()
    wanted = sys.argv[2:] or list(cases)
    with tempfile.TemporaryDirectory() as d:
        def run(name, ember, lua):
            em, lu = os.path.join(d, name + ".em"), os.path.join(d, name + ".lua")
            with open(em, "w") as f:
                f.write(ember)
            with open(lu, "w") as f:
                f.write(lua)
            return count([ember_run, em], d), count(["lua5.4", lu], d)

        base_e, base_l = run("empty", "print(0);", "print(0)")
        print("%-22s %14s %14s %8s   (start-up taken off: Ember %d, Lua %d)"
              % ("case", "Ember", "Lua 5.4", "ratio", base_e, base_l))
        for name in wanted:
            e, l = run(name, *cases[name])
            e, l = e - base_e, l - base_l
            print("%-22s %14d %14d %8.2f" % (name, e, l, e / l))
    return 0


if __name__ == "__main__":
    sys.exit(main())
