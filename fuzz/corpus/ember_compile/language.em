var v = [1, 2, 3, "four", nil];
var h = {a: 1, "b": 2, 3: [4]};
var f = func(a, b = 2, rest...) { return a + b ~ size(rest); }
var o = {parents: [{hi: func { "hi " ~ me.n }}], n: 1};
for (var i = 0; i < 3; i += 1) { if (i == 1) continue; v[i] = i * 2; }
foreach (var x; v) { if (x == nil) break; }
forindex (var i; v) v[i] = v[i];
while (outer; 0) { break outer; }
var (a, b) = [1, 2]; (a, b) = (b, a);
var s = v[1:2] ~ v[:1] ~ v[-1:];
var t = (a > b) ? a : b;
var bits = (6 & 3) | (1 ^ 2) | ~5;
var r = if (a) { 1 } elsif (b) { 2 } else { 3 };
h.a += 1; h["b"] ~= "x"; a -= 1; a *= 2; a /= 3;
print(f(y: 1, a: 2), o.hi(), `c`, 0x1F, 1e-3, "esc\n\t\"", 'single');
