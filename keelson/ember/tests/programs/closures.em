# Closures: counters with their own state, adders, and functions kept in a vector.
var makeCounter = func(start, step = 1) {
    var n = start;
    return func { n += step; return n; };
}
var a = makeCounter(0);
var b = makeCounter(100, 10);
for (var i = 0; i < 3; i += 1) print(a(), " ", b());
var adders = [];
for (var i = 1; i <= 4; i += 1) {
    var make = func(k) { return func(x) { return x + k; } };
    append(adders, make(i * 3));
}
foreach (var f; adders) print(f(10));
var compose = func(f, g) { return func(x) { return f(g(x)); } };
var twice = compose(adders[0], adders[1]);
print(twice(1));
var acc = (func {
    var total = 0;
    return { add: func(x) { total += x; return total; }, get: func { return total; } };
})();
acc.add(5); acc.add(7);
print("total ", acc.get());
